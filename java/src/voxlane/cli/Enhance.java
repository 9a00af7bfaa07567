package voxlane.cli;

import java.io.PrintStream;
import java.nio.file.Path;
import voxlane.audio.Enhancer;
import voxlane.audio.SonorixException;

/**
 * Offline echo cancellation and noise suppression of a recorded call: the
 * microphone recording is cleaned against what the loudspeaker played, in
 * capture-sized blocks of two frames, exactly as a live call would pass them.
 */
final class Enhance {
    /** Result of one run over a recording. */
    static final class Result {
        final int blocks;
        final int droppedBlocks;

        Result(int blocks, int droppedBlocks) {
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

    /** Reads up to len bytes, as many as there are; returns the count (0 at the end). */
    private static int readFully(WavReader r, byte[] buf, int len) throws ToolException {
        int at = 0;
        while (at < len) {
            int n = r.read(buf, at, len - at);
            if (n < 0) break;
            at += n;
        }
        return at;
    }

    /**
     * Cleans near against far (null: no far end) block by block into out;
     * the output is as long as the input, frames the enhancer drops turned
     * into silence.
     */
    static Result run(WavReader near, WavReader far, WavWriter out, boolean vad, boolean echo, Progress progress)
            throws ToolException {
        if (far != null && far.sampleRate != near.sampleRate) {
            throw new ToolException("the far-end recording is at " + far.sampleRate + " Hz but the near end at "
                + near.sampleRate + " Hz; this tool resamples nothing");
        }
        int frame = frameBytesFor(near.sampleRate);
        int block = 2 * frame;
        Enhancer.Options options = new Enhancer.Options().noiseSuppression(true)
            .echoCancellation(echo && far != null).voiceActivityDetection(vad);
        byte[] nearBlock = new byte[block];
        byte[] farBlock = new byte[block];
        byte[] silence = new byte[block];
        long blocks = near.dataBytes / block;
        int dropped = 0;
        try (Enhancer enhancer = Live.open(options, near.sampleRate)) {
            for (long b = 0; b < blocks; b++) {
                if (readFully(near, nearBlock, block) < block) break;  // the file shrank meanwhile
                int farLen = far != null ? readFully(far, farBlock, block) : 0;
                Enhancer.Result r;
                try {
                    r = enhancer.process(nearBlock, 0, block, farLen > 0 ? farBlock : null, 0, farLen);
                } catch (SonorixException e) {
                    throw new ToolException("the enhancer failed (" + Live.why(e) + ")");
                }
                byte[] kept = r.audio();
                if (!r.voice()) dropped++;
                // Kept frames first; frames judged silent become silence at the
                // block's end, so the output stays aligned block by block.
                out.write(kept, 0, kept.length);
                out.write(silence, 0, block - kept.length);
                if (progress != null) progress.update(b + 1, blocks);
            }
            // The tail shorter than a block is not processed: silence keeps the length.
            out.write(silence, 0, (int) (near.dataBytes - blocks * block));
        } finally {
            if (progress != null) progress.done();
        }
        return new Result((int) blocks, dropped);
    }

    /** No sample above -80 dBFS (a few steps of dither count as silence). */
    static boolean silent(Wav w) {
        for (int i = 0; i < w.samples(); i++) {
            if (Math.abs(w.sample(i)) > 3) return false;
        }
        return true;
    }

    static int command(Args a, PrintStream out) throws ToolException {
        Path nearPath = a.path("--near");
        Path farPath = a.path("--far");
        Path outPath = a.path("--out");
        Path refPath = a.path("--reference");
        boolean vad = a.flag("--vad");
        boolean echo = !a.flag("--no-echo");
        if (nearPath == null || outPath == null || (echo && farPath == null)) {
            throw a.usageError("--near, --out and (unless --no-echo) --far are required");
        }
        if (refPath != null && (farPath == null || !echo)) {
            throw a.usageError("--reference needs --far and echo cancellation: the figures it gives"
                + " are about the far end's echo");
        }
        if (farPath != null && !echo) throw a.usageError("--far has no use with --no-echo");
        Args.checkWritable(outPath);
        try (WavReader near = WavReader.open(nearPath);
             WavReader far = farPath != null ? WavReader.open(farPath) : null) {
            Main.warn(near.truncationNote());
            if (far != null) Main.warn(far.truncationNote());
            if (near.sampleRate < 8000 || near.sampleRate > 48000) {
                throw new ToolException(nearPath + " is at " + near.sampleRate + " Hz; the enhancer runs at 8000 to"
                    + " 48000 Hz (convert it first, e.g. sox in.wav -r 16000 out.wav)");
            }
            int block = 2 * frameBytesFor(near.sampleRate);
            if (near.dataBytes < block) {
                throw new ToolException(String.format("%s holds %.3f s of audio, less than one block of %d ms:"
                    + " nothing to enhance", nearPath, near.seconds(), block / 2 * 1000 / near.sampleRate));
            }
            Result r;
            try (WavWriter w = WavWriter.create(outPath, near.sampleRate)) {
                r = run(near, far, w, vad, echo, Progress.forTerminal(out));
            }
            out.println("wrote " + outPath + " (" + r.blocks + " blocks of " + block + " bytes at " + near.sampleRate
                + " Hz" + (vad ? ", " + r.droppedBlocks + " silent blocks" : "") + ")");
            figures(nearPath, farPath, refPath, outPath, near, far, echo, out);
        }
        return 0;
    }

    /** The PNG and the echo figures, when the recordings fit in memory and say something. */
    private static void figures(Path nearPath, Path farPath, Path refPath, Path outPath, WavReader near,
                                WavReader far, boolean echo, PrintStream out) throws ToolException {
        long need = 2 * near.dataBytes + (far != null ? far.dataBytes : 0) + (refPath != null ? near.dataBytes : 0);
        if (need > 3 * Wav.memoryBudget()) {
            out.printf("no plot and no echo figures: %.0f minutes of audio are more than the tool holds in memory"
                + " for them (JAVA_TOOL_OPTIONS=-Xmx8g gives it more)%n", near.seconds() / 60);
            return;
        }
        Wav in = Wav.read(nearPath);
        Wav cleaned = Wav.read(outPath);
        Wav farWav = far != null ? Wav.read(farPath) : null;
        Wav reference = null;
        if (refPath != null) {
            reference = Wav.read(refPath);
            if (reference.sampleRate != in.sampleRate) {
                throw new ToolException("the reference is at " + reference.sampleRate + " Hz but the near end at "
                    + in.sampleRate + " Hz; this tool resamples nothing");
            }
        }
        String none = null;
        if (farWav != null && echo) {
            if (silent(in)) none = "the microphone recording is silent: there is no echo to measure";
            else if (silent(farWav)) none = "the far end is silent: there is no echo to measure";
            else if (reference != null && silent(reference)) {
                none = "the reference is silent: it holds no near talker to measure against";
            }
        }
        EchoFigures figures = farWav != null && echo && none == null
            ? EchoFigures.measure(in, cleaned, farWav, reference, frameBytesFor(in.sampleRate) / 2)
            : null;
        Path png = Plots.pngBeside(outPath);
        Plots.write(png, in, cleaned, farWav, figures);
        out.println("wrote " + png);
        if (none != null) out.println("no echo figures: " + none);
        if (figures != null) {
            for (String line : figures.lines()) out.println(line);
        }
    }

    static final String USAGE_ARGS =
        "sonorix enhance --near MIC.wav --far SPEAKER.wav --out CLEAN.wav [--reference TALKER.wav] [--vad] [--no-echo]";

    static final String HELP = String.join("\n",
        "Cleans a recorded call offline: the microphone (--near) against what the loudspeaker played",
        "(--far), in the blocks a live call passes, and writes CLEAN.wav and CLEAN.png (waveforms,",
        "spectrograms, the echo figure second by second). 16-bit mono PCM WAV at 8000 to 48000 Hz;",
        "the files must have the same rate (nothing is resampled).",
        "  --reference TALKER.wav   the near talker alone, for the echo figures below",
        "  --vad                    voice activity detection: frames judged silent become silence",
        "  --no-echo                noise suppression only (no --far)");

    static String help() {
        return HELP + "\n" + FIGURES;
    }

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
