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
 *   far-only frames from the convergence time on.
 * - Near talker survival: the signal-to-distortion ratio of the output
 *   against the reference over the double-talk frames,
 *   10 log10(sum ref^2 / sum (out - ref)^2); everything but the near
 *   talker's own speech (residual echo, noise, the canceller's damage)
 *   counts as distortion.
 * - Convergence time: from the far end's first active frame to the start of
 *   the first 200 ms window of 1 s of windows whose echo reduction (over
 *   their far-only frames; windows without any are passed over) is at least
 *   20 dB each.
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

    enum Kind { SILENT, FAR_ONLY, DOUBLE_TALK, NEAR_ONLY, OTHER }

    final boolean withReference;
    final int frame;
    final int rate;
    /** ERLE over the far-only frames from convergence on; over all of them when it never converged. */
    double erle = Double.NaN;
    /** ERLE over every far-only frame, convergence included. */
    double erleWhole = Double.NaN;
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
        double[] eerr = new double[frames];
        double[] emicErr = new double[frames];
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
                    eerr[f] += (y - r) * (y - r);
                    emicErr[f] += (x - r) * (x - r);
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
                                         fig.rate, frame);
        int firstFar = -1;
        for (int f = 0; f < frames && firstFar < 0; f++) {
            if (kind[f] == Kind.FAR_ONLY || kind[f] == Kind.DOUBLE_TALK) firstFar = f;
        }
        if (converged >= 0 && firstFar >= 0) {
            fig.convergenceSeconds = (double) (converged - firstFar) * frame / fig.rate;
            fig.erle = ratioDb(ein, eout, kind, converged, frames, Kind.FAR_ONLY);
        } else {
            fig.erle = fig.erleWhole;
        }
        double sref = 0;
        double serr = 0;
        double smic = 0;
        for (int f = 0; f < frames; f++) {
            if (kind[f] != Kind.DOUBLE_TALK) continue;
            sref += eref[f];
            serr += eerr[f];
            smic += emicErr[f];
        }
        if (sref > 0) {
            fig.survivalDb = 10 * Math.log10(sref / Math.max(serr, 1.0));
            fig.micSurvivalDb = 10 * Math.log10(sref / Math.max(smic, 1.0));
        }
        return fig;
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
     * least HOLD_SECONDS long, each at TARGET_DB or more; -1 when none.
     */
    static int convergenceFrame(double[] ein, double[] eout, Kind[] kind, int window, int rate, int frame) {
        int hold = (int) Math.ceil(HOLD_SECONDS * rate / frame);
        int runStart = -1;
        for (int w = 0; w + window <= kind.length; w += window) {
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
            : String.format("%.1f s", convergenceSeconds);
        String erleLine = Double.isNaN(erle)
            ? "echo reduction where only the far end talks (ERLE): no far-only stretch"
            : String.format("echo reduction where only the far end talks (ERLE): %.1f dB %s, %.1f dB over all %.1f s of it",
                            erle, Double.isNaN(convergenceSeconds) ? "(never converged)" : "once converged", erleWhole,
                            (double) farOnlyFrames * frame / rate);
        String survival = Double.isNaN(survivalDb)
            ? "near talker in double talk: no double talk"
            : String.format("near talker in double talk: %.1f dB signal-to-distortion over %.1f s"
                                + " (the microphone: %.1f dB)", survivalDb, (double) doubleTalkFrames * frame / rate,
                            micSurvivalDb);
        return new String[] {erleLine, survival, "convergence to " + (int) TARGET_DB + " dB: " + conv};
    }
}
