package voxlane.audio;

import java.util.Arrays;
import java.util.Objects;
import voxlane.Sonorix;

/**
 * Cleans captured speech: cancels the echo of the far end that the
 * loudspeaker played, suppresses noise, controls the gain and detects voice
 * activity, on 16-bit little-endian mono PCM in frames (20 ms by default).
 *
 * <pre>{@code
 * Enhancer.Options o = new Enhancer.Options().echoCancellation(true).noiseSuppression(true);
 * try (Enhancer e = Enhancer.open(o, 8000)) {
 *     Enhancer.Result r = e.process(micBlock, blockPlayedMeanwhile);
 *     send(r.audio());
 * }
 * }</pre>
 *
 * <p>An open enhancer holds one of the library's ten enhancer slots, and
 * {@link #close()} gives it back. The canceller and the noise estimate adapt
 * over the calls of one enhancer; use one enhancer per call, fed with every
 * block in order.
 *
 * <p>Threads: calls on one enhancer are serialised: {@link #process} and
 * {@link #close()} from different threads wait for each other; a process call
 * takes well under a block's time. Different enhancers run in parallel.
 */
public final class Enhancer implements AutoCloseable {
    /** The longest block {@link #process} takes, in bytes. */
    public static final int MAX_BLOCK_BYTES = 4000;

    /**
     * What an enhancer does; everything is off until switched on. An enhancer
     * with every option off passes blocks through unchanged.
     *
     * <p>Not safe for use by several threads; {@link Enhancer#open} takes a copy.
     */
    public static final class Options {
        boolean echoCancellation;
        boolean noiseSuppression;
        boolean voiceActivityDetection;
        boolean gainControl;
        boolean highGain;
        float gain = 1.0f;
        int frameBytes;

        /** All options off, gain 1.0, frames that follow the rate. */
        public Options() {}

        Options(Options o) {
            echoCancellation = o.echoCancellation;
            noiseSuppression = o.noiseSuppression;
            voiceActivityDetection = o.voiceActivityDetection;
            gainControl = o.gainControl;
            highGain = o.highGain;
            gain = o.gain;
            frameBytes = o.frameBytes;
        }

        /**
         * @param on cancel the echo of the far-end block given to {@link Enhancer#process}
         * @return these options
         */
        public Options echoCancellation(boolean on) {
            echoCancellation = on;
            return this;
        }

        /**
         * @param on suppress noise (the library suppresses noise whenever any option is on)
         * @return these options
         */
        public Options noiseSuppression(boolean on) {
            noiseSuppression = on;
            return this;
        }

        /**
         * @param on judge every frame speech or silence, and drop the silent frames
         * @return these options
         */
        public Options voiceActivityDetection(boolean on) {
            voiceActivityDetection = on;
            return this;
        }

        /**
         * Automatic gain control towards a target level.
         * @param on whether the gain is controlled
         * @param gain the knob that selects the target (1.0 the usual; below 0.2 the lowest,
         *     2.2 and above the highest)
         * @param high the higher of the library's two target ladders
         * @return these options
         */
        public Options gainControl(boolean on, float gain, boolean high) {
            gainControl = on;
            this.gain = gain;
            highGain = high;
            return this;
        }

        /**
         * @param bytes bytes per frame, or 0 to follow the rate (320 at 8000 Hz,
         *     640 below 32000 Hz, 1280 from there on); a block shorter than a
         *     frame passes unchanged
         * @return these options
         */
        public Options frameBytes(int bytes) {
            if (bytes < 0) throw new IllegalArgumentException("frame of " + bytes + " bytes");
            frameBytes = bytes;
            return this;
        }

        boolean anyOn() {
            return echoCancellation || noiseSuppression || voiceActivityDetection || gainControl;
        }
    }

    /** The answer of {@link #process}: the cleaned audio and the voice decision. */
    public static final class Result {
        private final byte[] audio;
        private final boolean voice;

        Result(byte[] audio, boolean voice) {
            this.audio = audio;
            this.voice = voice;
        }

        /**
         * @return the cleaned audio, whole frames only; with voice activity
         *     detection the frames judged silent are left out (empty when all were)
         */
        public byte[] audio() {
            return audio;
        }

        /**
         * @return false when voice activity detection judged every frame
         *     silent; true otherwise (always without voice activity detection)
         */
        public boolean voice() {
            return voice;
        }
    }

    private final int slot;
    private final int sampleRate;
    private final Options options;
    private final Guard guard = new Guard();
    private final byte[] near = new byte[MAX_BLOCK_BYTES];
    private final byte[] far = new byte[MAX_BLOCK_BYTES];

    private Enhancer(int slot, int sampleRate, Options options) {
        this.slot = slot;
        this.sampleRate = sampleRate;
        this.options = options;
    }

    /**
     * Makes an enhancer.
     * @param options what it does (copied)
     * @param sampleRate Hz of the audio it gets, above 0
     * @return the enhancer
     * @throws SonorixException when all ten enhancer slots are in use, or the
     *     library refused the configuration
     * @throws IllegalArgumentException for a rate of 0 or less
     */
    public static Enhancer open(Options options, int sampleRate) throws SonorixException {
        Options o = new Options(Objects.requireNonNull(options, "options"));
        if (sampleRate <= 0) throw new IllegalArgumentException("sample rate " + sampleRate + " Hz: must be above 0");
        int slot = Slots.ENHANCERS.take("Enhancer.open");
        boolean ok = false;
        try {
            // With every option off the library refuses the configuration and
            // its enhancer passes blocks through, which is what these options mean.
            if (o.anyOn()) {
                int r = Sonorix.GKeltoSpeexInit(slot, o.highGain ? 1 : 0, o.noiseSuppression ? 1 : 0,
                                                o.gainControl ? 1 : 0, o.echoCancellation ? 1 : 0,
                                                o.voiceActivityDetection ? 1 : 0, o.gain, sampleRate, o.frameBytes);
                if (r != ResultCodes.EnhanceInit.OK) throw new SonorixException("GKeltoSpeexInit", r);
            }
            ok = true;
            return new Enhancer(slot, sampleRate, o);
        } finally {
            if (!ok) {
                Sonorix.GKeltoSpeexDestroy(slot);
                Slots.ENHANCERS.give(slot);
            }
        }
    }

    /**
     * Cleans a whole captured block against the far-end block played meanwhile.
     * @param nearBlock captured audio, 1 to {@value #MAX_BLOCK_BYTES} bytes; left unchanged
     * @param farBlock the far end played meanwhile, or null when none (no echo cancelled)
     * @return the cleaned audio and the voice decision
     * @throws SonorixException when processing failed
     */
    public Result process(byte[] nearBlock, byte[] farBlock) throws SonorixException {
        return process(nearBlock, 0, nearBlock.length, farBlock, 0, farBlock == null ? 0 : farBlock.length);
    }

    /**
     * Cleans a captured block against the far-end block played meanwhile.
     * Only whole frames are processed and returned, and a block shorter than
     * a frame comes back unchanged. The canceller takes the
     * first frame of the far-end block as the reference of every near-end
     * frame: for the best cancellation pass one frame at a time.
     * @param nearBlock captured audio; left unchanged
     * @param nearOff where it starts
     * @param nearLen its length, 1 to {@value #MAX_BLOCK_BYTES} bytes
     * @param farBlock the far end played meanwhile, or null when none
     * @param farOff where it starts
     * @param farLen its length, 0 (no far end) to {@value #MAX_BLOCK_BYTES} bytes
     * @return the cleaned audio and the voice decision
     * @throws SonorixException when processing failed
     * @throws IllegalStateException when the enhancer is closed
     * @throws IndexOutOfBoundsException when an offset and length do not fit their array
     * @throws IllegalArgumentException for a length out of range
     */
    public synchronized Result process(byte[] nearBlock, int nearOff, int nearLen, byte[] farBlock, int farOff,
                                       int farLen) throws SonorixException {
        Objects.checkFromIndexSize(nearOff, nearLen, nearBlock.length);
        if (nearLen < 1 || nearLen > MAX_BLOCK_BYTES) {
            throw new IllegalArgumentException("near-end block of " + nearLen + " bytes: must be 1 to " + MAX_BLOCK_BYTES);
        }
        if (farBlock == null) {
            if (farLen != 0) throw new IllegalArgumentException("no far-end block but a length of " + farLen);
        } else {
            Objects.checkFromIndexSize(farOff, farLen, farBlock.length);
            if (farLen > MAX_BLOCK_BYTES) {
                throw new IllegalArgumentException("far-end block of " + farLen + " bytes: at most " + MAX_BLOCK_BYTES);
            }
        }
        if (!guard.enter()) throw new IllegalStateException("enhancer " + slot + " is closed");
        try {
            // The library reads both blocks from index 0 and writes the result
            // back into the near-end array.
            System.arraycopy(nearBlock, nearOff, near, 0, nearLen);
            if (farLen > 0) System.arraycopy(farBlock, farOff, far, 0, farLen);
            int kept = Sonorix.GKeltoSpeexProcess(slot, near, nearLen, far, farLen);
            if (kept == ResultCodes.Enhance.FAILED) {
                // The same code says "all silent" and "failed": only voice
                // activity detection can mean the first.
                if (options.voiceActivityDetection) return new Result(new byte[0], false);
                throw new SonorixException("GKeltoSpeexProcess", kept);
            }
            if (kept < 0 || kept > nearLen) throw new SonorixException("GKeltoSpeexProcess", kept);
            return new Result(Arrays.copyOf(near, kept), true);
        } finally {
            guard.leave();
        }
    }

    /** @return bytes per frame */
    public int frameBytes() {
        if (options.frameBytes > 0) return options.frameBytes;
        if (sampleRate <= 8000) return 320;
        if (sampleRate < 32000) return 640;
        return 1280;
    }

    /** @return samples per second */
    public int sampleRate() {
        return sampleRate;
    }

    /** @return the library's enhancer slot it holds, 0 to 9 (for calls on {@link Sonorix} itself) */
    public int slot() {
        return slot;
    }

    /** @return false once {@link #close()} began */
    public boolean isOpen() {
        return !guard.isClosed();
    }

    /** Frees the enhancer's state and gives the slot back; waits for a running {@link #process}. */
    @Override
    public synchronized void close() {
        if (!guard.beginClose()) return;
        try {
            Sonorix.GKeltoSpeexDestroy(slot);
        } finally {
            Slots.ENHANCERS.give(slot);
            guard.closed();
        }
    }
}
