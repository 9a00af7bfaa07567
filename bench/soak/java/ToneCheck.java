package voxlane.bench;

/**
 * Checks a recorded sine tone for discontinuities, sample by sample and
 * without keeping the recording. A clean tone satisfies
 * x[n] = 2cos(w) x[n-1] - x[n-2]; the residual of that predictor stays at the
 * level of rounding and resampling noise and spikes at a gap, a dropped or
 * repeated piece, a jump or a change of pitch.
 *
 * The tone is taken to start at its first sample above half its amplitude
 * and to end at its last one; the transitions from and to silence at those
 * two ends are not glitches. A stretch without a loud sample for one and a
 * half periods is a gap, whatever the residual says. Spikes and gap samples
 * closer together than 5 ms count as one glitch, so a gap is one glitch
 * however long it lasts.
 */
final class ToneCheck {
    /** A tone of a rational frequency (num / den Hz) with a phase that never drifts. */
    static final class Tone {
        final int rate;
        final long num;
        final long den;
        final int amplitude;
        private long next;

        Tone(int rate, long num, long den, int amplitude) {
            this.rate = rate;
            this.num = num;
            this.den = den;
            this.amplitude = amplitude;
        }

        double frequency() {
            return (double) num / den;
        }

        /** Sample j of the tone, counted from its start. */
        short sample(long j) {
            long period = den * rate;
            double phase = 2 * Math.PI * (double) Math.floorMod(j * num, period) / period;
            return (short) Math.round(amplitude * Math.sin(phase));
        }

        /** Fills len bytes of 16-bit little-endian PCM with the next samples. */
        void fill(byte[] buf, int len) {
            for (int i = 0; i + 1 < len; i += 2) {
                short s = sample(next++);
                buf[i] = (byte) s;
                buf[i + 1] = (byte) (s >> 8);
            }
        }

        /** Samples generated so far. */
        long generated() {
            return next;
        }

        /**
         * Samples from the first to the last sample above half the amplitude
         * when the first n samples are played: what a lossless recording
         * of them spans by the rule ToneCheck applies.
         */
        long loudSpan(long n) {
            long first = -1;
            for (long j = 0; j < n && first < 0; j++) if (Math.abs(sample(j)) > amplitude / 2) first = j;
            if (first < 0) return 0;
            long last = n - 1;
            while (Math.abs(sample(last)) <= amplitude / 2) last--;
            return last - first + 1;
        }
    }

    private final double c2;
    private final double omega;
    private final double period;
    private final double threshold;
    private final int loud;
    private final long settle;
    private final long merge;
    private long index;
    private double x1;
    private double x2;
    private long onset = -1;
    private long lastLoud = -1;
    private long glitches;
    private long lastSpike = Long.MIN_VALUE / 2;
    // Phase checkpoints: the tone's phase (in samples of the written tone,
    // modulo one period) where the check starts and at a loud sample every
    // `settle` samples since, the latest kept; the drift is read at one
    // well inside the tone's end.
    private double startPhase = Double.NaN;
    private long startAt = -1;
    private final double[] phases = new double[8];
    private final long[] phaseAt = new long[8];
    private int phaseCount;
    private long nextCheckpoint;
    // Positions of the latest glitches: those at the tone's end are taken back.
    private final long[] recent = new long[16];
    private int recentCount;

    /**
     * @param rate      samples per second
     * @param frequency the tone's frequency in Hz
     * @param amplitude the tone's peak as written
     * @param threshold residual above which a sample is a spike, as a fraction of the amplitude
     */
    ToneCheck(int rate, double frequency, int amplitude, double threshold) {
        this.omega = 2 * Math.PI * frequency / rate;
        this.period = rate / frequency;
        this.c2 = 2 * Math.cos(omega);
        this.threshold = threshold * amplitude;
        this.loud = amplitude / 2;
        this.settle = Math.max(3, rate / 200);  // 5 ms
        this.merge = Math.max(3, rate / 200);
    }

    void feed(byte[] pcm, int len) {
        for (int i = 0; i + 1 < len; i += 2) feed((short) ((pcm[i] & 0xFF) | (pcm[i + 1] << 8)));
    }

    void feed(short s) {
        long n = index++;
        double x = s;
        if (Math.abs(s) > loud) {
            if (onset < 0) onset = n;
            lastLoud = n;
        }
        if (onset >= 0 && n >= onset + settle) {
            double r = Math.abs(x - c2 * x1 + x2);
            if (n == onset + settle) {
                startPhase = phase(x, x1);
                startAt = n;
                nextCheckpoint = n + settle;
            } else if (n >= nextCheckpoint && Math.abs(s) > loud) {
                phases[phaseCount % phases.length] = phase(x, x1);
                phaseAt[phaseCount % phases.length] = n;
                phaseCount++;
                nextCheckpoint = n + settle;
            }
            // No loud sample for 1.5 periods is a gap, spike or not.
            if (r > threshold || n - lastLoud > 1.5 * period) {
                if (n - lastSpike > merge) {
                    glitches++;
                    recent[recentCount++ % recent.length] = n;
                }
                lastSpike = n;
            }
        }
        x2 = x1;
        x1 = x;
    }

    /** Glitches inside the tone, its end not counted. */
    long glitches() {
        if (onset < 0) return 0;
        long atEnd = 0;
        int kept = Math.min(recentCount, recent.length);
        for (int i = 0; i < kept; i++) if (recent[i] > lastLoud - settle) atEnd++;
        return glitches - atEnd;
    }

    /** Position within the written tone, in samples modulo one period, of a sample x after x1. */
    private double phase(double x, double x1) {
        double theta = Math.atan2(x * Math.sin(omega), x * Math.cos(omega) - x1);
        return ((theta / omega) % period + period) % period;
    }

    /**
     * Samples written minus samples recorded between the start of the check
     * and a point at least 10 ms before the tone's end, known only modulo
     * one period of the tone and given in (-period/2, period/2]; NaN when
     * the tone was too short.
     */
    double drift() {
        int kept = Math.min(phaseCount, phases.length);
        for (int k = 1; k <= kept; k++) {
            int i = (phaseCount - k) % phases.length;
            if (phaseAt[i] > lastLoud - 2 * settle || phaseAt[i] <= startAt) continue;
            double written = phases[i] - startPhase;
            double recorded = phaseAt[i] - startAt;
            return wrap(written - recorded);
        }
        return Double.NaN;
    }

    /** x moved by whole periods into (-period/2, period/2]. */
    double wrap(double x) {
        double w = x - period * Math.floor(x / period);
        return w > period / 2 ? w - period : w;
    }

    /**
     * Samples lost (positive) or added (negative) inside the tone, given
     * `sent`, the span the written tone has by the rule of span(): the
     * difference of the spans gives the whole periods, the phase drift the
     * exact count.
     */
    long lost(long sent) {
        long rough = sent - span();
        double d = drift();
        if (Double.isNaN(d)) return rough;
        return Math.round(rough + wrap(d - rough));
    }

    /** Samples from the first to the last loud sample; 0 when no tone was heard. */
    long span() {
        return onset < 0 ? 0 : lastLoud - onset + 1;
    }

    /** Positions of the latest glitches, oldest first (at most 16). */
    long[] recentGlitches() {
        int kept = Math.min(recentCount, recent.length);
        long[] out = new long[kept];
        for (int i = 0; i < kept; i++) out[i] = recent[(recentCount - kept + i) % recent.length];
        return out;
    }

    long samples() {
        return index;
    }

    long onset() {
        return onset;
    }

}
