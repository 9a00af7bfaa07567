package voxlane.cli;

import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Random;

/**
 * Builds a sample call from two speech recordings: the far talker is what the
 * loudspeaker plays, twice with a pause between; the microphone hears it
 * through an echo path (a direct delay and a decaying reverberant tail) and
 * background noise, and the near talker over the second time (double talk).
 * The first time through is far end only, long enough for the canceller to
 * converge before the double talk; more far-only speech follows it. Besides
 * far.wav and near.wav (the microphone) it writes reference.wav: the near
 * talker alone, as the microphone got it before echo and noise were added.
 */
final class SampleCall {
    private SampleCall() {}

    static final String HELP = String.join("\n",
        "Builds a sample call in OUT_DIR from two speech recordings (16-bit mono WAV, the same rate,",
        "8000 to 48000 Hz): far.wav (what the loudspeaker plays: the far talker twice), near.wav (the",
        "microphone: the echo of far.wav, noise, and the near talker over the second time) and",
        "reference.wav (the near talker alone), for sonorix enhance --reference.");

    static int command(Args a, PrintStream out) throws ToolException {
        Path farPath = Path.of(a.positional(0));
        Path nearPath = Path.of(a.positional(1));
        Path dir = Path.of(a.positional(2));
        Wav farTalk = Wav.read(farPath);
        Wav nearTalk = Wav.read(nearPath);
        if (farTalk.sampleRate != nearTalk.sampleRate) {
            throw new ToolException("the two recordings must have the same rate (" + farPath + ": "
                + farTalk.sampleRate + " Hz, " + nearPath + ": " + nearTalk.sampleRate + " Hz)");
        }
        if (farTalk.sampleRate < 8000 || farTalk.sampleRate > 48000) {
            throw new ToolException("the recordings are at " + farTalk.sampleRate + " Hz; a sample call is made at"
                + " 8000 to 48000 Hz (convert them first, e.g. sox in.wav -r 16000 out.wav)");
        }
        if (farTalk.samples() < farTalk.sampleRate / 10 || nearTalk.samples() < nearTalk.sampleRate / 10) {
            throw new ToolException("each recording must hold at least 0.1 s of speech");
        }
        try {
            Files.createDirectories(dir);
        } catch (java.io.IOException e) {
            throw new ToolException(dir + ": cannot create (" + e.getMessage() + ")");
        }
        Wav[] call = make(farTalk, nearTalk, 12345L, Progress.forTerminal(out));
        call[0].write(dir.resolve("far.wav"));
        call[1].write(dir.resolve("near.wav"));
        call[2].write(dir.resolve("reference.wav"));
        out.println("wrote " + dir.resolve("far.wav") + ", " + dir.resolve("near.wav") + " and "
            + dir.resolve("reference.wav"));
        return 0;
    }

    /** Returns {far, microphone, reference}. */
    static Wav[] make(Wav farTalk, Wav nearTalk, long seed, Progress progress) {
        int rate = farTalk.sampleRate;
        int talk = farTalk.samples();
        int pause = rate / 2;
        int second = talk + pause;       // where the far talker starts again
        int nearStart = second + 2 * rate;
        int n = Math.max(second + talk, nearStart + nearTalk.samples()) + rate;  // a second of tail
        double[] far = new double[n];
        for (int i = 0; i < talk; i++) {
            far[i] = farTalk.sample(i);
            far[second + i] = farTalk.sample(i);
        }

        // Echo path: 60 ms delay, then a 100 ms tail decaying by 60 dB.
        Random rnd = new Random(seed);
        int delay = rate * 60 / 1000;
        int tail = rate * 100 / 1000;
        double[] h = new double[delay + tail];
        h[delay] = 0.5;
        for (int i = 1; i < tail; i++) {
            h[delay + i] = 0.15 * rnd.nextGaussian() * Math.pow(10, -3.0 * i / tail);
        }
        // The taps that are not zero, in order: the same sums as over all of h.
        int[] taps = new int[h.length];
        int nTaps = 0;
        for (int k = 0; k < h.length; k++) {
            if (h[k] != 0) taps[nTaps++] = k;
        }
        double[] mic = new double[n];
        for (int i = 0; i < n; i++) {
            double s = 0;
            for (int t = 0; t < nTaps && taps[t] <= i; t++) s += h[taps[t]] * far[i - taps[t]];
            mic[i] = s;
            if (progress != null && i % 4096 == 0) progress.update(i, n);
        }
        if (progress != null) {
            progress.update(n, n);
            progress.done();
        }
        double[] reference = new double[n];
        for (int i = 0; i < nearTalk.samples(); i++) reference[nearStart + i] = 0.8 * nearTalk.sample(i);
        for (int i = 0; i < n; i++) mic[i] += reference[i];
        double rms = 0;
        for (double v : far) rms += v * v;
        rms = Math.sqrt(rms / n);
        double noise = rms * Math.pow(10, -25 / 20.0);
        for (int i = 0; i < n; i++) mic[i] += noise * rnd.nextGaussian();
        return new Wav[] {new Wav(rate, Wav.toBytes(clip(far))), new Wav(rate, Wav.toBytes(clip(mic))),
                          new Wav(rate, Wav.toBytes(clip(reference)))};
    }

    private static short[] clip(double[] x) {
        short[] s = new short[x.length];
        for (int i = 0; i < x.length; i++) s[i] = (short) Math.max(-32768, Math.min(32767, Math.round(x[i])));
        return s;
    }
}
