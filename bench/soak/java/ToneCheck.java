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
 * two ends are not glitches. Spikes closer together than a few milliseconds
 * count as one glitch.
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
    private double worstResidual;
    private long worstResidualAt = -1;
    private double pendingResidual;
    private long pendingResidualAt = -1;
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
        this.c2 = 2 * Math.cos(2 * Math.PI * frequency / rate);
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
            // A residual counts once the tone has gone on after it.
            if (pendingResidual > worstResidual) {
                worstResidual = pendingResidual;
                worstResidualAt = pendingResidualAt;
            }
            pendingResidual = 0;
        }
        if (onset >= 0 && n >= onset + settle) {
            double r = Math.abs(x - c2 * x1 + x2);
            if (r > threshold) {
                if (n - lastSpike > merge) {
                    glitches++;
                    recent[recentCount++ % recent.length] = n;
                }
                lastSpike = n;
            }
            if (r > pendingResidual) {
                pendingResidual = r;
                pendingResidualAt = n;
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

    /** The largest residual inside the tone (its end excluded), in sample units. */
    double worstResidual() {
        return worstResidual;
    }

    long worstResidualAt() {
        return worstResidualAt;
    }
}
