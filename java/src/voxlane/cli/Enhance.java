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
        final int blocks;
        final int droppedBlocks;

        Result(Wav out, int blocks, int droppedBlocks) {
            this.out = out;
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
        return new Result(new Wav(near.sampleRate, out), blocks, dropped);
    }

    static int command(String[] args, PrintStream out) throws ToolException {
        Path nearPath = null;
        Path farPath = null;
        Path outPath = null;
        Path refPath = null;
        boolean vad = false;
        boolean echo = true;
        for (int i = 1; i < args.length; i++) {
            String a = args[i];
            switch (a) {
                case "-h":
                case "--help":
                    out.println(USAGE);
                    out.println(FIGURES);
                    return 0;
                case "--near": nearPath = Path.of(Main.value(args, ++i, a)); break;
                case "--far": farPath = Path.of(Main.value(args, ++i, a)); break;
                case "--out": outPath = Path.of(Main.value(args, ++i, a)); break;
                case "--reference": refPath = Path.of(Main.value(args, ++i, a)); break;
                case "--vad": vad = true; break;
                case "--no-echo": echo = false; break;
                default: throw new ToolException("enhance: unknown argument '" + a + "'\n" + USAGE, 2);
            }
        }
        if (nearPath == null || outPath == null || (echo && farPath == null)) {
            throw new ToolException("enhance: --near, --out and (unless --no-echo) --far are required\n" + USAGE, 2);
        }
        if (refPath != null && (farPath == null || !echo)) {
            throw new ToolException("enhance: --reference needs --far and echo cancellation: the figures it gives"
                + " are about the far end's echo\n" + USAGE, 2);
        }
        Wav near = Wav.read(nearPath);
        Wav far = farPath != null ? Wav.read(farPath) : null;
        Wav reference = refPath != null ? Wav.read(refPath) : null;
        if (reference != null && reference.sampleRate != near.sampleRate) {
            throw new ToolException("the reference is at " + reference.sampleRate + " Hz but the near end at "
                + near.sampleRate + " Hz; this tool resamples nothing");
        }
        Result r = run(near, far, vad, echo, Progress.forTerminal(out));
        r.out.write(outPath);
        EchoFigures figures = far != null && echo
            ? EchoFigures.measure(near, r.out, far, reference, frameBytesFor(near.sampleRate) / 2)
            : null;
        Path png = Plots.pngBeside(outPath);
        Plots.write(png, near, r.out, far, figures);
        out.println("wrote " + outPath + " (" + r.blocks + " blocks of " + 2 * frameBytesFor(near.sampleRate)
            + " bytes at " + near.sampleRate + " Hz" + (vad ? ", " + r.droppedBlocks + " silent blocks" : "") + ")");
        out.println("wrote " + png);
        if (figures != null) {
            for (String line : figures.lines()) out.println(line);
        }
        return 0;
    }

    static final String USAGE =
        "usage: sonorix enhance --near mic.wav --far speaker.wav --out clean.wav [--reference talker.wav] [--vad] [--no-echo]";

    /** How the echo figures are measured, for the tool's help. */
    static final String FIGURES = String.join("\n",
        "Echo figures, in the enhancer's frames, the output taken one frame later (the enhancer's delay):",
        "  far active: far frame within 30 dB of the loudest far frame; with --reference (the near talker",
        "  alone, as recorded before the echo was added), near active within 30 dB of its loudest frame,",
        "  near silent more than 40 dB below it. Far only: far active, near silent. Double talk: both active.",
        "  ERLE: 10 log10(E_in / E_out) over the far-only frames: once converged (the far-only frames",
        "    from the convergence time on), over all of them, and over a fixed window: from 5 s after the",
        "    far end's first active frame to the near talker's first active frame, the same frames for any",
        "    output of the same call (the figure once converged counts less of a slower canceller).",
        "  Near talker in double talk: signal-to-distortion over the double-talk frames with a fixed",
        "    linear filter forgiven: h is the FIR filter (1 ms before to 8 ms after each sample) that maps",
        "    the reference best to the output in least squares where the near talker talks alone (over",
        "    the double talk when that is under 0.5 s); 10 log10(sum (h*ref)^2 / sum (out - h*ref)^2).",
        "    The canceller's DC notch and a fixed gain are not counted; residual echo, noise and what the",
        "    suppressor takes from the near talker in double talk beyond that all are. The microphone's",
        "    figure, taken the same way, is printed beside it.",
        "  Convergence: from the far end's first active frame to the first of 1 s of 200 ms windows",
        "    each with an ERLE of 20 dB or more (windows without far-only frames are passed over); the",
        "    windows start at the far end's first active frame, so the time is in steps of 0.2 s, 0 when",
        "    converged from the start.",
        "  Without --reference: input over output energy where the far end is active, double talk",
        "    included (not an echo figure). The PNG plots the figure second by second.");
}
