package voxlane.cli;

import java.io.PrintStream;
import java.nio.file.Path;
import voxlane.Sonorix;

/**
 * Offline echo cancellation and noise suppression of a recorded call: the
 * microphone recording is cleaned against what the loudspeaker played, in
 * capture-sized blocks of two frames, exactly as a live call would pass them.
 */
final class Enhance {
    static final int SLOT = 9;

    /** Result of one run over a recording. */
    static final class Result {
        final Wav out;
        final double echoReductionDb;
        final int blocks;
        final int droppedBlocks;

        Result(Wav out, double echoReductionDb, int blocks, int droppedBlocks) {
            this.out = out;
            this.echoReductionDb = echoReductionDb;
            this.blocks = blocks;
            this.droppedBlocks = droppedBlocks;
        }
    }

    private Enhance() {}

    static int frameBytesFor(int rate) {
        if (rate <= 8000) return 320;
        if (rate < 32000) return 640;
        return 1280;
    }

    static Result run(Wav near, Wav far, boolean vad, boolean echo, Progress progress) throws ToolException {
        if (far != null && far.sampleRate != near.sampleRate) {
            throw new ToolException("the far-end recording is at " + far.sampleRate + " Hz but the near end at "
                + near.sampleRate + " Hz; this tool resamples nothing");
        }
        int frame = frameBytesFor(near.sampleRate);
        int block = 2 * frame;
        if (block > 4000) {
            throw new ToolException("sample rate " + near.sampleRate + " Hz needs blocks of " + block
                + " bytes; the enhancer takes at most 4000");
        }
        int ok = Sonorix.GKeltoSpeexInit(SLOT, 0, 1, 0, echo && far != null ? 1 : 0, vad ? 1 : 0, 1.0f,
                                         near.sampleRate, 0);
        if (ok != 1) throw new ToolException("the enhancer refused " + near.sampleRate + " Hz (code " + ok + ")");
        byte[] out = new byte[near.pcm.length];
        byte[] nearBlock = new byte[block];
        byte[] farBlock = new byte[block];
        int blocks = near.pcm.length / block;
        int dropped = 0;
        try {
            for (int b = 0; b < blocks; b++) {
                int off = b * block;
                System.arraycopy(near.pcm, off, nearBlock, 0, block);
                int farLen = 0;
                if (far != null && off < far.pcm.length) {
                    farLen = Math.min(block, far.pcm.length - off);
                    System.arraycopy(far.pcm, off, farBlock, 0, farLen);
                }
                int kept = Sonorix.GKeltoSpeexProcess(SLOT, nearBlock, block, farBlock, farLen);
                if (kept == -91) {
                    if (!vad) throw new ToolException("the enhancer failed (code -91: " + Codes.enhance(-91) + ")");
                    dropped++;
                    continue;  // a silent block stays silent
                }
                if (kept < 0 || kept > block) {
                    throw new ToolException("the enhancer answered " + kept + " for a block of " + block + " bytes");
                }
                // Kept frames first; frames judged silent become silence at the
                // block's end, so the output stays aligned block by block.
                System.arraycopy(nearBlock, 0, out, off, kept);
                if (progress != null) progress.update(b + 1, blocks);
            }
        } finally {
            Sonorix.GKeltoSpeexDestroy(SLOT);
            if (progress != null) progress.done();
        }
        Wav result = new Wav(near.sampleRate, out);
        double erle = far == null ? Double.NaN : echoReduction(near, result, far);
        return new Result(result, erle, blocks, dropped);
    }

    /** Input over output energy, in dB, over the frames where the far end is active. */
    static double echoReduction(Wav in, Wav out, Wav far) {
        int frame = frameBytesFor(in.sampleRate) / 2;
        int n = Math.min(in.samples(), Math.min(out.samples(), far.samples()));
        double farPeak = 0;
        for (int i = 0; i < n; i++) farPeak = Math.max(farPeak, Math.abs((double) far.sample(i)));
        double threshold = farPeak * farPeak * 1e-3;  // 30 dB below the loudest far sample
        double ein = 0;
        double eout = 0;
        for (int f = 0; f + frame <= n; f += frame) {
            double efar = 0;
            for (int i = f; i < f + frame; i++) efar += (double) far.sample(i) * far.sample(i);
            if (efar / frame < threshold) continue;
            for (int i = f; i < f + frame; i++) {
                ein += (double) in.sample(i) * in.sample(i);
                eout += (double) out.sample(i) * out.sample(i);
            }
        }
        if (ein == 0) return Double.NaN;
        return 10 * Math.log10(ein / Math.max(eout, 1.0));
    }

    static int command(String[] args, PrintStream out) throws ToolException {
        Path nearPath = null;
        Path farPath = null;
        Path outPath = null;
        boolean vad = false;
        boolean echo = true;
        for (int i = 1; i < args.length; i++) {
            String a = args[i];
            switch (a) {
                case "--near": nearPath = Path.of(Main.value(args, ++i, a)); break;
                case "--far": farPath = Path.of(Main.value(args, ++i, a)); break;
                case "--out": outPath = Path.of(Main.value(args, ++i, a)); break;
                case "--vad": vad = true; break;
                case "--no-echo": echo = false; break;
                default: throw new ToolException("enhance: unknown argument '" + a + "'\n" + USAGE, 2);
            }
        }
        if (nearPath == null || outPath == null || (echo && farPath == null)) {
            throw new ToolException("enhance: --near, --out and (unless --no-echo) --far are required\n" + USAGE, 2);
        }
        Wav near = Wav.read(nearPath);
        Wav far = farPath != null ? Wav.read(farPath) : null;
        Result r = run(near, far, vad, echo, Progress.forTerminal(out));
        r.out.write(outPath);
        Path png = Plots.pngBeside(outPath);
        Plots.write(png, near, r.out, far);
        out.println("wrote " + outPath + " (" + r.blocks + " blocks of " + 2 * frameBytesFor(near.sampleRate)
            + " bytes at " + near.sampleRate + " Hz" + (vad ? ", " + r.droppedBlocks + " silent blocks" : "") + ")");
        out.println("wrote " + png);
        if (!Double.isNaN(r.echoReductionDb)) {
            out.printf("echo reduction: %.1f dB (input over output energy where the far end is active)%n",
                       r.echoReductionDb);
        }
        return 0;
    }

    static final String USAGE =
        "usage: sonorix enhance --near mic.wav --far speaker.wav --out clean.wav [--vad] [--no-echo]";
}
