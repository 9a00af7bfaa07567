package voxlane.cli;

/**
 * Echo figures of an enhanced recording, frame by frame in the enhancer's
 * frames, from what the loudspeaker played (far) and, when it is known, the
 * near talker alone as recorded before the echo was added (reference).
 *
 * The enhancer's output lags its input by one frame (the preprocessor's
 * overlap), so input frame f is compared with the output one frame later.
 *
 * A frame's activity is decided from far and reference alone, by fixed
 * rules, never from the output: the far end is active when the far frame's
 * power is within 30 dB of the loudest far frame; the near talker is active
 * within 30 dB of the loudest reference frame and silent more than 40 dB
 * below it. Far-only frames: far active, near silent. Double talk: both
 * active.
 *
 * - Echo reduction (ERLE): 10 log10(E_in / E_out) over the far-only frames,
 *   input and output energies summed; the figure once converged counts the
 *   far-only frames from the convergence time on, so a canceller that
 *   converges later is measured over less; the figure over a fixed window
 *   counts the far-only frames from 5 s after the far end's first active
 *   frame to the near talker's first active frame (the end of the far end's
 *   first stretch), the same frames for every output of the same call.
 * - Near talker survival: the signal-to-distortion ratio of the output
 *   against the reference over the double-talk frames, with the enhancer's
 *   fixed linear filter forgiven: the reference is passed through the short
 *   FIR filter (1 ms before to 8 ms after each sample) that best maps it to
 *   the output in least squares where the near talker talks alone (where
 *   there is under 0.5 s of that, over the double talk itself), and
 *   10 log10(sum (h*ref)^2 / sum (out - h*ref)^2) over the double-talk
 *   frames. The canceller's DC notch, a fixed gain and a sample of delay
 *   are what the near talker always gets, so they do not count; residual
 *   echo, noise and what the suppressor takes from the near talker in
 *   double talk beyond what it takes when the near talker is alone all
 *   count as distortion. The microphone's figure is taken the same way.
 * - Convergence time: from the far end's first active frame to the start of
 *   the first 200 ms window of 1 s of windows whose echo reduction (over
 *   their far-only frames; windows without any are passed over) is at least
 *   20 dB each. The windows are counted from the far end's first active
 *   frame, so the time is a whole number of windows: a resolution of 0.2 s,
 *   0 for an output converged from the start.
 *
 * Without a reference there are no far-only stretches to be sure of; the
 * only figure is input over output energy where the far end is active,
 * double talk included, which mixes the near talker (rightly kept) into the
 * "echo".
 */
final class EchoFigures {
    static final double FAR_ACTIVE_DB = -30;
    static final double NEAR_ACTIVE_DB = -30;
    static final double NEAR_SILENT_DB = -40;
    static final double TARGET_DB = 20;
    static final double HOLD_SECONDS = 1.0;
    static final double WINDOW_SECONDS = 0.2;
    /** The fixed ERLE window starts this long after the far end's first active frame. */
    static final double FIXED_FROM_SECONDS = 5.0;
    /** The near talker's filter: taps from this long before each sample to FILTER_POST_SECONDS after. */
    static final double FILTER_PRE_SECONDS = 0.001;
    static final double FILTER_POST_SECONDS = 0.008;
    /** Under this much of the near talker alone, its filter is fitted over the double talk. */
    static final double MIN_FIT_SECONDS = 0.5;

    enum Kind { SILENT, FAR_ONLY, DOUBLE_TALK, NEAR_ONLY, OTHER }

    final boolean withReference;
    final int frame;
    final int rate;
    /** ERLE over the far-only frames from convergence on; over all of them when it never converged. */
    double erle = Double.NaN;
    /** ERLE over every far-only frame, convergence included. */
    double erleWhole = Double.NaN;
    /** ERLE over the fixed window: 5 s after the far end starts to the near talker's first word. */
    double erleFixed = Double.NaN;
    /** The fixed window's far-only time, in seconds. */
    double fixedSeconds;
    /** Whether the near talker's filter was fitted where it talks alone (else over the double talk). */
    boolean fittedAlone;
    double survivalDb = Double.NaN;
    /** The same ratio for the microphone itself: what the near talker had to start with. */
    double micSurvivalDb = Double.NaN;
    /** Seconds from the far end's first activity to 20 dB held for 1 s; NaN when never reached. */
    double convergenceSeconds = Double.NaN;
    /** Without a reference: input over output energy where the far end is active. */
    double levelReductionDb = Double.NaN;
    /** Per second: ERLE over its far-only frames (with a reference) or the level reduction (without); NaN when none. */
    double[] perSecond = new double[0];
    int farOnlyFrames;
    int doubleTalkFrames;

    private EchoFigures(boolean withReference, int frame, int rate) {
        this.withReference = withReference;
        this.frame = frame;
        this.rate = rate;
    }

    /**
     * @param in        the microphone recording given to the enhancer
     * @param out       the enhancer's output, aligned block by block with in
     * @param far       what the loudspeaker played
     * @param reference the near talker alone, aligned with in; null when unknown
     * @param frame     the enhancer's frame, in samples (also its output delay)
     */
    static EchoFigures measure(Wav in, Wav out, Wav far, Wav reference, int frame) {
        EchoFigures fig = new EchoFigures(reference != null, frame, in.sampleRate);
        int n = Math.min(in.samples(), Math.min(out.samples() - frame, far.samples()));
        if (reference != null) n = Math.min(n, reference.samples());
        int frames = Math.max(0, n / frame);
        double[] ein = new double[frames];
        double[] eout = new double[frames];
        double[] efar = new double[frames];
        double[] eref = new double[frames];
        for (int f = 0; f < frames; f++) {
            for (int i = f * frame; i < (f + 1) * frame; i++) {
                double x = in.sample(i);
                double y = out.sample(i + frame);
                double z = far.sample(i);
                ein[f] += x * x;
                eout[f] += y * y;
                efar[f] += z * z;
                if (reference != null) {
                    double r = reference.sample(i);
                    eref[f] += r * r;
                }
            }
        }
        Kind[] kind = classify(efar, reference != null ? eref : null);
        int perSecondFrames = Math.max(1, fig.rate / frame);
        int seconds = (frames + perSecondFrames - 1) / perSecondFrames;
        fig.perSecond = new double[seconds];
        if (reference == null) {
            fig.levelReductionDb = ratioDb(ein, eout, kind, 0, frames, Kind.FAR_ONLY, Kind.DOUBLE_TALK);
            for (int s = 0; s < seconds; s++) {
                fig.perSecond[s] = ratioDb(ein, eout, kind, s * perSecondFrames,
                                         Math.min(frames, (s + 1) * perSecondFrames), Kind.FAR_ONLY, Kind.DOUBLE_TALK);
            }
            return fig;
        }
        for (Kind k : kind) {
            if (k == Kind.FAR_ONLY) fig.farOnlyFrames++;
            if (k == Kind.DOUBLE_TALK) fig.doubleTalkFrames++;
        }
        for (int s = 0; s < seconds; s++) {
            fig.perSecond[s] = ratioDb(ein, eout, kind, s * perSecondFrames, Math.min(frames, (s + 1) * perSecondFrames),
                                     Kind.FAR_ONLY);
        }
        fig.erleWhole = ratioDb(ein, eout, kind, 0, frames, Kind.FAR_ONLY);
        int converged = convergenceFrame(ein, eout, kind, Math.max(1, (int) Math.round(WINDOW_SECONDS * fig.rate / frame)),
                                         fig.rate, frame, Math.max(0, firstFar(kind)));
        int firstFar = firstFar(kind);
        if (converged >= 0 && firstFar >= 0) {
            fig.convergenceSeconds = Math.max(0, converged - firstFar) * (double) frame / fig.rate;
            fig.erle = ratioDb(ein, eout, kind, converged, frames, Kind.FAR_ONLY);
        } else {
            fig.erle = fig.erleWhole;
        }
        if (firstFar >= 0) {
            int from = firstFar + (int) Math.round(FIXED_FROM_SECONDS * fig.rate / frame);
            int to = firstFar;
            while (to < frames && kind[to] != Kind.DOUBLE_TALK && kind[to] != Kind.NEAR_ONLY) to++;
            for (int f = from; f < to; f++) {
                if (kind[f] == Kind.FAR_ONLY) fig.fixedSeconds += (double) frame / fig.rate;
            }
            if (from < to) fig.erleFixed = ratioDb(ein, eout, kind, from, to, Kind.FAR_ONLY);
        }
        int nearOnly = 0;
        for (Kind k : kind) if (k == Kind.NEAR_ONLY) nearOnly++;
        fig.fittedAlone = (double) nearOnly * frame / fig.rate >= MIN_FIT_SECONDS;
        Kind fitOn = fig.fittedAlone ? Kind.NEAR_ONLY : Kind.DOUBLE_TALK;
        if (fig.doubleTalkFrames > 0) {
            fig.survivalDb = filteredSdr(out, frame, reference, kind, fitOn, frame, fig.rate);
            fig.micSurvivalDb = filteredSdr(in, 0, reference, kind, fitOn, frame, fig.rate);
        }
        return fig;
    }

    /** The first frame where the far end is active; -1 when none. */
    static int firstFar(Kind[] kind) {
        for (int f = 0; f < kind.length; f++) {
            if (kind[f] == Kind.FAR_ONLY || kind[f] == Kind.DOUBLE_TALK || kind[f] == Kind.OTHER) return f;
        }
        return -1;
    }

    /**
     * The signal-to-distortion ratio of y (sample i of the call at y's
     * i + lag) over the double-talk frames against the reference through the
     * FIR filter h fitted in least squares over the frames of kind fitOn:
     * 10 log10(sum (h*ref)^2 / sum (y - h*ref)^2). NaN when the reference
     * is silent there.
     */
    static double filteredSdr(Wav y, int lag, Wav ref, Kind[] kind, Kind fitOn, int frame, int rate) {
        int pre = (int) Math.round(FILTER_PRE_SECONDS * rate);
        int taps = pre + (int) Math.round(FILTER_POST_SECONDS * rate) + 1;
        // Normal equations by the autocorrelation method: the reference and
        // the output with every frame outside the fit set zeroed, whose
        // correlation matrix (Toeplitz) is positive definite.
        int n = kind.length * frame;
        double[] g = new double[n];
        double[] yg = new double[n];
        for (int f = 0; f < kind.length; f++) {
            if (kind[f] != fitOn) continue;
            for (int i = f * frame; i < (f + 1) * frame; i++) {
                g[i] = ref.sample(i);
                yg[i] = y.sample(i + lag);
            }
        }
        double[] r = new double[taps];
        double[] p = new double[taps];
        for (int i = 0; i < n; i++) {
            if (g[i] == 0 && yg[i] == 0) continue;
            for (int k = 0; k < taps; k++) {
                if (i - k >= 0) r[k] += g[i] * g[i - k];
                int m = i - (k - pre);
                if (m >= 0 && m < n) p[k] += yg[i] * g[m];
            }
        }
        if (r[0] <= 0) return Double.NaN;
        double[][] a = new double[taps][taps];
        for (int i = 0; i < taps; i++) {
            for (int j = 0; j < taps; j++) a[i][j] = r[Math.abs(i - j)];
            a[i][i] += 1e-6 * r[0];  // keeps a band-limited reference solvable
        }
        double[] h = solve(a, p);
        double sig = 0;
        double err = 0;
        for (int f = 0; f < kind.length; f++) {
            if (kind[f] != Kind.DOUBLE_TALK) continue;
            for (int i = f * frame; i < (f + 1) * frame; i++) {
                double e = 0;
                for (int t = 0; t < taps; t++) {
                    int m = i - (t - pre);
                    if (m >= 0 && m < n) e += h[t] * ref.sample(m);
                }
                double d = y.sample(i + lag) - e;
                sig += e * e;
                err += d * d;
            }
        }
        if (sig <= 0) return Double.NaN;
        return 10 * Math.log10(sig / Math.max(err, 1.0));
    }

    /** Solves a x = b for a symmetric positive definite a (Cholesky); a is overwritten. */
    static double[] solve(double[][] a, double[] b) {
        int n = b.length;
        for (int j = 0; j < n; j++) {
            double d = a[j][j];
            for (int k = 0; k < j; k++) d -= a[j][k] * a[j][k];
            d = Math.sqrt(Math.max(d, 1e-300));
            a[j][j] = d;
            for (int i = j + 1; i < n; i++) {
                double v = a[i][j];
                for (int k = 0; k < j; k++) v -= a[i][k] * a[j][k];
                a[i][j] = v / d;
            }
        }
        double[] x = new double[n];
        for (int i = 0; i < n; i++) {
            double v = b[i];
            for (int k = 0; k < i; k++) v -= a[i][k] * x[k];
            x[i] = v / a[i][i];
        }
        for (int i = n - 1; i >= 0; i--) {
            double v = x[i];
            for (int k = i + 1; k < n; k++) v -= a[k][i] * x[k];
            x[i] = v / a[i][i];
        }
        return x;
    }

    static Kind[] classify(double[] efar, double[] eref) {
        double farPeak = max(efar);
        double refPeak = eref != null ? max(eref) : 0;
        Kind[] kind = new Kind[efar.length];
        for (int f = 0; f < efar.length; f++) {
            boolean farActive = farPeak > 0 && efar[f] >= farPeak * dbToPower(FAR_ACTIVE_DB);
            if (eref == null) {
                kind[f] = farActive ? Kind.FAR_ONLY : Kind.SILENT;
                continue;
            }
            boolean nearActive = refPeak > 0 && eref[f] >= refPeak * dbToPower(NEAR_ACTIVE_DB);
            boolean nearSilent = refPeak == 0 || eref[f] < refPeak * dbToPower(NEAR_SILENT_DB);
            if (farActive && nearSilent) {
                kind[f] = Kind.FAR_ONLY;
            } else if (farActive && nearActive) {
                kind[f] = Kind.DOUBLE_TALK;
            } else if (nearActive) {
                kind[f] = Kind.NEAR_ONLY;
            } else {
                kind[f] = farActive ? Kind.OTHER : Kind.SILENT;
            }
        }
        return kind;
    }

    /**
     * The first frame of the first window that starts a run of windows, at
     * least HOLD_SECONDS long, each at TARGET_DB or more; -1 when none. The
     * windows follow one another from frame `start`.
     */
    static int convergenceFrame(double[] ein, double[] eout, Kind[] kind, int window, int rate, int frame, int start) {
        int hold = (int) Math.ceil(HOLD_SECONDS * rate / frame);
        int runStart = -1;
        for (int w = start; w + window <= kind.length; w += window) {
            double db = ratioDb(ein, eout, kind, w, w + window, Kind.FAR_ONLY);
            if (Double.isNaN(db)) continue;  // no far-only frame: neither holds nor breaks the run
            if (db < TARGET_DB) {
                runStart = -1;
                continue;
            }
            if (runStart < 0) runStart = w;
            if (w + window - runStart >= hold) return runStart;
        }
        return -1;
    }

    /** 10 log10 of input over output energy over the frames of the given kinds in [from, to); NaN when none. */
    static double ratioDb(double[] ein, double[] eout, Kind[] kind, int from, int to, Kind... kinds) {
        double a = 0;
        double b = 0;
        boolean any = false;
        for (int f = from; f < to; f++) {
            for (Kind k : kinds) {
                if (kind[f] == k) {
                    a += ein[f];
                    b += eout[f];
                    any = true;
                }
            }
        }
        if (!any || a == 0) return Double.NaN;
        return 10 * Math.log10(a / Math.max(b, 1.0));
    }

    private static double max(double[] x) {
        double m = 0;
        for (double v : x) m = Math.max(m, v);
        return m;
    }

    private static double dbToPower(double db) {
        return Math.pow(10, db / 10);
    }

    /** The lines the tool prints. */
    String[] lines() {
        if (!withReference) {
            return new String[] {String.format(
                "level reduction where the far end is active: %.1f dB (input over output energy, double talk included;"
                    + " not an echo figure: give --reference NEAR.wav for those)",
                levelReductionDb)};
        }
        String conv = Double.isNaN(convergenceSeconds)
            ? String.format("not reached (%.0f dB for %.0f s)", TARGET_DB, HOLD_SECONDS)
            : String.format("%.1f s (in steps of %.1f s)", convergenceSeconds, WINDOW_SECONDS);
        String erleLine = Double.isNaN(erle)
            ? "echo reduction where only the far end talks (ERLE): no far-only stretch"
            : String.format("echo reduction where only the far end talks (ERLE): %.1f dB %s, %.1f dB over all %.1f s of it",
                            erle, Double.isNaN(convergenceSeconds) ? "(never converged)" : "once converged", erleWhole,
                            (double) farOnlyFrames * frame / rate);
        String fixedLine = Double.isNaN(erleFixed)
            ? String.format("ERLE over a fixed window: none (the far end's first stretch is under %.0f s)",
                            FIXED_FROM_SECONDS)
            : String.format("ERLE over a fixed window: %.1f dB over %.1f s of far end alone, from %.0f s after it"
                                + " starts to the near talker's first word",
                            erleFixed, fixedSeconds, FIXED_FROM_SECONDS);
        String survival = Double.isNaN(survivalDb)
            ? "near talker in double talk: no double talk"
            : String.format("near talker in double talk: %.1f dB signal-to-distortion over %.1f s"
                                + " (the microphone: %.1f dB), a fixed filter forgiven (fitted %s)",
                            survivalDb, (double) doubleTalkFrames * frame / rate, micSurvivalDb,
                            fittedAlone ? "where the near talker talks alone" : "over the double talk");
        return new String[] {erleLine, fixedLine, survival, "convergence to " + (int) TARGET_DB + " dB: " + conv};
    }
}
