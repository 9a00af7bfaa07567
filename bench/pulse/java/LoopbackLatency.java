package voxlane.bench;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import voxlane.Sonorix;

/**
 * The loopback through the JVM on the sound test server: 20 ms blocks of
 * silence written with GAudioPlayWrite to "Speakers (Null Output)", then a
 * tone; the time from the tone's write until GAudioRecRead on "Microphone
 * (Loopback)" returns it. Prints the median, 90th percentile and maximum.
 */
public final class LoopbackLatency {
    private LoopbackLatency() {}

    static final int RATE = 8000;
    static final int BLOCK = 320;  // 20 ms

    static byte[] utf8(String s) { return s.getBytes(StandardCharsets.UTF_8); }

    static boolean loud(byte[] b, int n) {
        for (int i = 0; i + 1 < n; i += 2) {
            if (Math.abs((short) ((b[i] & 0xff) | (b[i + 1] << 8))) > 3000) return true;
        }
        return false;
    }

    public static void main(String[] args) throws Exception {
        int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 20;
        byte[] mic = utf8("Microphone (Loopback)"), spk = utf8("Speakers (Null Output)");
        if (Sonorix.GAudioRecInit(0, mic, mic.length, BLOCK, RATE) != 1 || Sonorix.GAudioRecOpen(0) != 1
                || Sonorix.GAudioPlayInit(0, spk, spk.length, RATE, 1) != 1 || Sonorix.GAudioPlayOpen(0) != 1) {
            System.out.println("no loopback devices (run against the sound test server)");
            System.exit(1);
        }
        byte[] silence = new byte[BLOCK], tone = new byte[BLOCK], in = new byte[4 * BLOCK];
        for (int i = 0; i < BLOCK / 2; i++) {
            short v = (short) Math.round(8000 * Math.sin(2 * Math.PI * 1000 * i / RATE));
            tone[2 * i] = (byte) v;
            tone[2 * i + 1] = (byte) (v >> 8);
        }
        double[] ms = new double[rounds];
        int got = 0;
        for (int r = 0; r < rounds + 2; r++) {
            // Silence until the loopback is quiet, read as it comes.
            long quietUntil = System.nanoTime() + 300_000_000L;
            while (System.nanoTime() < quietUntil) {
                if (Sonorix.GAudioPlayGetQueue(0) < 3) Sonorix.GAudioPlayWrite(0, silence, BLOCK);
                int n = Sonorix.GAudioRecRead(0, in, in.length, 20);
                if (n > 0 && loud(in, n)) quietUntil = System.nanoTime() + 300_000_000L;
            }
            long t0 = System.nanoTime();
            Sonorix.GAudioPlayWrite(0, tone, BLOCK);
            Sonorix.GAudioPlayWrite(0, tone, BLOCK);
            long seen = 0;
            while (seen == 0 && System.nanoTime() - t0 < 2_000_000_000L) {
                int n = Sonorix.GAudioRecRead(0, in, in.length, 20);
                if (n > 0 && loud(in, n)) seen = System.nanoTime();
            }
            if (r >= 2 && seen != 0) ms[got++] = (seen - t0) / 1e6;  // two rounds warm up
        }
        Sonorix.GAudioPlayClose(0);
        Sonorix.GAudioRecClose(0);
        Sonorix.GDestroy();
        double[] v = Arrays.copyOf(ms, got);
        Arrays.sort(v);
        if (got == 0) {
            System.out.println("JVM loopback: the tone never came back");
            System.exit(1);
        }
        System.out.printf("JVM loopback: median %.1f ms, p90 %.1f ms, max %.1f ms over %d rounds%n",
                v[got / 2], v[Math.min(got - 1, (int) Math.round(0.9 * (got - 1)))], v[got - 1], got);
    }
}
