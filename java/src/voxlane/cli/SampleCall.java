package voxlane.cli;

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

    static int command(String[] args) throws ToolException {
        if (args.length != 4) {
            throw new ToolException("usage: sonorix make-sample FAR_SPEECH.wav NEAR_SPEECH.wav OUT_DIR", 2);
        }
        Wav farTalk = Wav.read(Path.of(args[1]));
        Wav nearTalk = Wav.read(Path.of(args[2]));
        Path dir = Path.of(args[3]);
        if (farTalk.sampleRate != nearTalk.sampleRate) {
            throw new ToolException("the two recordings must have the same rate");
        }
        try {
            Files.createDirectories(dir);
        } catch (java.io.IOException e) {
            throw new ToolException(dir + ": cannot create (" + e.getMessage() + ")");
        }
        Wav[] call = make(farTalk, nearTalk, 12345L);
        call[0].write(dir.resolve("far.wav"));
        call[1].write(dir.resolve("near.wav"));
        call[2].write(dir.resolve("reference.wav"));
        System.out.println("wrote " + dir.resolve("far.wav") + ", " + dir.resolve("near.wav") + " and "
            + dir.resolve("reference.wav"));
        return 0;
    }

    /** Returns {far, microphone, reference}. */
    static Wav[] make(Wav farTalk, Wav nearTalk, long seed) {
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
        double[] mic = new double[n];
        for (int i = 0; i < n; i++) {
            double s = 0;
            int kmax = Math.min(h.length - 1, i);
            for (int k = 0; k <= kmax; k++) {
                if (h[k] != 0) s += h[k] * far[i - k];
            }
            mic[i] = s;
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
