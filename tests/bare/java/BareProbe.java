import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import voxlane.NativeLoader;
import voxlane.Sonorix;

/**
 * Run by scripts/bare-root.sh inside a minimal Debian root, with the one jar
 * and this class on the class path and nothing else. "bare": the root has a
 * JRE only; every method still answers, the sound methods as with no
 * devices, the desktop ones with their failure codes, and the enhancer
 * works. "pulse": the root has libpulse and the test server's socket; the
 * devices are listed and a short loopback call carries a tone. Exits 1 on
 * the first failed check.
 */
public final class BareProbe {
    static final int RATE = 8000;
    static final int BLOCK = 640;  // 40 ms, two enhancer frames

    static void check(boolean ok, String what) {
        System.out.println((ok ? "ok: " : "FAILED: ") + what);
        if (!ok) System.exit(1);
    }

    static List<String> names(byte[] b, int n) {
        List<String> out = new ArrayList<>();
        if (n <= 0) return out;
        for (String s : new String(b, 0, n, StandardCharsets.UTF_16LE).split("\r\n"))
            if (!s.isEmpty()) out.add(s);
        return out;
    }

    static List<String> recorders() {
        byte[] b = new byte[8192];
        return names(b, Sonorix.GAudioRecDevList(0, b, b.length));
    }

    static List<String> players() {
        byte[] b = new byte[8192];
        return names(b, Sonorix.GAudioPlayDevList(0, b, b.length));
    }

    static double energy(short[] s, int from, int to) {
        double e = 0;
        for (int i = from; i < to; i++) e += (double) s[i] * s[i];
        return e;
    }

    static void put(byte[] b, int i, short v) {
        b[2 * i] = (byte) v;
        b[2 * i + 1] = (byte) (v >> 8);
    }

    static short get(byte[] b, int i) {
        return (short) ((b[2 * i] & 0xff) | (b[2 * i + 1] << 8));
    }

    /** Echo of a noise far end through a short room response, no near talker. */
    static void enhancer() {
        check(Sonorix.GKeltoSpeexInit(0, 0, 1, 0, 1, 0, 0f, RATE, 320) == 1, "enhancer configured");
        int samples = BLOCK / 2, blocks = 8 * RATE / samples;
        short[] far = new short[blocks * samples], near = new short[far.length], out = new short[far.length];
        long seed = 12345;
        for (int i = 0; i < far.length; i++) {
            seed = seed * 6364136223846793005L + 1442695040888963407L;
            far[i] = (short) ((seed >> 48) % 6000);
        }
        for (int i = 0; i < near.length; i++) {
            double e = 0;
            if (i >= 24) e += 0.5 * far[i - 24];
            if (i >= 61) e -= 0.2 * far[i - 61];
            if (i >= 130) e += 0.1 * far[i - 130];
            near[i] = (short) e;
        }
        byte[] n = new byte[BLOCK], f = new byte[BLOCK];
        for (int k = 0; k < blocks; k++) {
            for (int i = 0; i < samples; i++) {
                put(n, i, near[k * samples + i]);
                put(f, i, far[k * samples + i]);
            }
            int r = Sonorix.GKeltoSpeexProcess(0, n, BLOCK, f, BLOCK);
            if (r != BLOCK) check(false, "block " + k + " processed: " + r);
            for (int i = 0; i < samples; i++) out[k * samples + i] = get(n, i);
        }
        int from = far.length - 2 * RATE;  // the last 2 s, converged
        double erle = 10 * Math.log10(energy(near, from, far.length) / Math.max(1, energy(out, from, far.length)));
        check(erle > 15, String.format("echo reduced by %.1f dB in the last 2 s", erle));
        check(Sonorix.GKeltoSpeexDestroy(0) == 1, "enhancer destroyed");
    }

    static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    /** 1 s of a 1 kHz tone from the speakers back through their loopback microphone, read for 2 s. */
    static void loopbackCall() throws InterruptedException {
        byte[] mic = ascii("Microphone (Loopback)"), spk = ascii("Speakers (Null Output)");
        check(Sonorix.GAudioRecInit(1, mic, mic.length, BLOCK, RATE) == 1, "recorder set");
        int open = Sonorix.GAudioRecOpen(1);
        check(open == 1 || open == 2, "recorder opened: " + open);
        check(Sonorix.GAudioPlayInit(1, spk, spk.length, RATE, 1) == 1, "player set");
        check(Sonorix.GAudioPlayOpen(1) == 1, "player opened");
        short[] heard = new short[2 * RATE];
        int[] got = {0};
        Thread reader = new Thread(() -> {
            byte[] b = new byte[BLOCK];
            long end = System.nanoTime() + 4_000_000_000L;
            while (got[0] + BLOCK / 2 <= heard.length && System.nanoTime() < end) {
                int r = Sonorix.GAudioRecRead(1, b, b.length, 500);
                for (int i = 0; i + 1 < r && got[0] < heard.length; i += 2) heard[got[0]++] = get(b, i / 2);
            }
        });
        reader.start();
        byte[] b = new byte[BLOCK];
        int phase = 0, written = 0;
        long t0 = System.nanoTime();
        while (written < 25) {
            // A far end sends a block every 40 ms, after a lead of four.
            long due = t0 + (written - 4) * 40_000_000L;
            long wait = due - System.nanoTime();
            if (wait > 0) Thread.sleep(wait / 1_000_000, (int) (wait % 1_000_000));  // the pace under test
            for (int i = 0; i < BLOCK / 2; i++, phase++)
                put(b, i, (short) (8000 * Math.sin(2 * Math.PI * 1000 * phase / RATE)));
            int r = Sonorix.GAudioPlayWrite(1, b, BLOCK);
            if (r != 1) check(false, "block " + written + " queued: " + r);
            written++;
        }
        reader.join();
        // The loudest 250 ms window: a 1 kHz tone has 500 rising zero crossings a second.
        int best = -1;
        double bestE = 0;
        for (int i = 0; i + 2000 <= got[0]; i += 400) {
            double e = energy(heard, i, i + 2000);
            if (e > bestE) {
                bestE = e;
                best = i;
            }
        }
        check(best >= 0 && Math.sqrt(bestE / 2000) > 3000, String.format("the tone came back (rms %.0f)", Math.sqrt(bestE / 2000)));
        int rising = 0;
        for (int i = best + 1; i < best + 2000; i++) if (heard[i - 1] < 0 && heard[i] >= 0) rising++;
        check(Math.abs(rising - 250) <= 3, "at 1 kHz (" + rising + " rising crossings in 250 ms)");
        check(Sonorix.GAudioPlayClose(1) == 1 && Sonorix.GAudioRecClose(1) == 1, "call closed");
    }

    public static void main(String[] args) throws Exception {
        String mode = args.length > 0 ? args[0] : "bare";
        check(Sonorix.GetVersion() == 30, "interface 30");
        java.util.Properties release = new java.util.Properties();
        try (java.io.InputStream in = Sonorix.class.getResourceAsStream("sonorix.properties")) {
            check(in != null, "version resource in the jar");
            release.load(in);
        }
        check("30".equals(release.getProperty("interface")), "the version resource names interface 30");
        System.out.println("release " + release.getProperty("release"));
        System.out.println("loaded from: " + NativeLoader.loadedFrom());
        check(Sonorix.GInit(0, 1) == 1, "GInit");
        List<String> rec = recorders(), play = players();
        System.out.println("recorders: " + rec + ", players: " + play);
        if (mode.equals("bare")) {
            check(rec.isEmpty() && play.isEmpty(), "no devices");
            check(Sonorix.GDefDevIsHeadset() == -1, "headset guess: no device");
            byte[] d = ascii("default");
            check(Sonorix.GAudioRecInit(2, d, d.length, BLOCK, RATE) == 1, "recorder set");
            int r = Sonorix.GAudioRecOpen(2);
            check(r == -2002, "recorder open finds no device: " + r);
            check(Sonorix.GAudioPlayInit(2, d, d.length, RATE, 1) == 1, "player set");
            check(Sonorix.GAudioPlayOpen(2) == 0, "player open finds no device");
            check(Sonorix.GAudioCheckVolume() == 1, "volume check answers");
            check(Sonorix.GGetIfIdle(0, 0) == -1, "idle time not available");
            byte[] t = ascii("no such window");
            check(Sonorix.GFindWindow(0, t, t.length) == 0, "no window found");
            int shown = Sonorix.GShowWindow(0, t, t.length, 1);
            check(shown == -2, "no window to show: " + shown);
        } else {
            check(rec.contains("Microphone (Loopback)") && play.contains("Speakers (Null Output)"),
                  "the test server's devices listed");
            loopbackCall();
        }
        enhancer();
        check(Sonorix.GDestroy() == 1, "GDestroy");
        System.gc();
        check(Sonorix.GetVersion() == 30, "JVM alive after every call");
    }
}
