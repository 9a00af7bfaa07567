package voxlane.tests;

import java.nio.charset.StandardCharsets;
import java.util.Random;
import java.util.concurrent.atomic.AtomicLong;
import voxlane.Sonorix;

/**
 * Random calls of the native methods with random and edge arguments, for a
 * seed: the same seed gives the same calls. Each call is printed before it
 * is made and its answer after, so the last lines of a JVM that died name
 * the call; an undocumented answer or a call that does not return within
 * its bound ends the run with the seed. GUPNP is left out: each call
 * searches the network for seconds (the gateway suite covers it).
 *
 * <p>Arguments: seed, number of calls.
 */
public final class RealFuzz {
    static final int[] EDGE = {Integer.MIN_VALUE, -1, 0, 1, 2, 9, 10, 64, 65, 3999, 4000, 4128, 4129, 5100, 5101,
                               Integer.MAX_VALUE};
    static final int[] RATES = {Integer.MIN_VALUE, -1, 0, 1, 2, 63, 64, 65, 8000, 16000, 44100, 48000, 384000, 384001,
                                Integer.MAX_VALUE};
    // A call that takes longer than this hangs (the longest bounded one, a
    // close, returns within about 3.6 s).
    static final long HUNG_MS = 20_000;

    final Random rnd;
    long calls = 0;
    String current = "";
    final AtomicLong started = new AtomicLong(0);

    RealFuzz(long seed) {
        rnd = new Random(seed);
    }

    int pick(int... values) {
        return values[rnd.nextInt(values.length)];
    }

    /** Mostly the edges, sometimes any int. */
    int edgeOr(int[] edges) {
        return rnd.nextInt(4) == 0 ? rnd.nextInt() : edges[rnd.nextInt(edges.length)];
    }

    int slot() {
        int r = rnd.nextInt(10);
        return r < 8 ? r % 3 : pick(Integer.MIN_VALUE, -1, 9, 10, Integer.MAX_VALUE);
    }

    /** An array of a random size (sometimes null); its content random. */
    byte[] array(int typical) {
        int k = rnd.nextInt(12);
        if (k == 0) return null;
        int n = k == 1 ? 0 : k == 2 ? rnd.nextInt(16) : k < 6 ? typical : rnd.nextInt(typical * 2 + 1);
        byte[] b = new byte[n];
        rnd.nextBytes(b);
        return b;
    }

    int lengthFor(byte[] a) {
        int k = rnd.nextInt(4);
        int n = a == null ? 0 : a.length;
        return k < 2 ? n : k == 2 ? n + pick(-1, 1, 2) : edgeOr(EDGE);
    }

    byte[] deviceName() {
        switch (rnd.nextInt(6)) {
            case 0: return "default".getBytes(StandardCharsets.UTF_8);
            case 1: return new byte[0];
            case 2: return "no such device".getBytes(StandardCharsets.UTF_8);
            default: return array(64);
        }
    }

    static String show(byte[] a) {
        return a == null ? "null" : "byte[" + a.length + "]";
    }

    void call(String what, java.util.function.LongSupplier c, java.util.function.LongPredicate documented) {
        current = what;
        System.out.println("#" + calls + " " + what);
        System.out.flush();
        started.set(System.nanoTime());
        long r = c.getAsLong();
        started.set(0);
        System.out.println("  = " + r);
        calls++;
        if (!documented.test(r)) {
            System.out.println("UNDOCUMENTED answer " + r + " of call #" + (calls - 1) + ": " + what);
            System.out.flush();
            System.exit(1);
        }
    }

    void step() {
        int s = slot();
        switch (rnd.nextInt(32)) {
            case 0: { int l = edgeOr(EDGE); call("GInit(0, " + l + ")", () -> Sonorix.GInit(0, l), r -> r == 1); break; }
            case 1: { int j = edgeOr(EDGE); call("GSetJittersize(0, " + j + ")", () -> Sonorix.GSetJittersize(0, j), r -> r == j); break; }
            case 2: { int u = pick(0, 1, -1, 7); call("GSetSpeedup(0, " + u + ")", () -> Sonorix.GSetSpeedup(0, u), r -> r == u); break; }
            case 3: call("GetVersion()", Sonorix::GetVersion, r -> r == 30); break;
            case 4: { byte[] a = array(10); call("GUTFTest(0, " + show(a) + ")", () -> Sonorix.GUTFTest(0, a), r -> r == (a != null && a.length >= 10 ? 10 : 0)); break; }
            case 5: {
                int rate = edgeOr(RATES), frame = edgeOr(EDGE), on = rnd.nextInt(32);
                call("GKeltoSpeexInit(" + s + ", opts " + on + ", " + rate + ", " + frame + ")",
                    () -> Sonorix.GKeltoSpeexInit(s, on & 1, on & 2, on & 4, on & 8, on & 16, 1.0f, rate, frame), r -> Answers.in(r, 0, 1));
                break;
            }
            case 6: {
                byte[] near = array(640), far = array(640);
                int nl = lengthFor(near), fl = lengthFor(far);
                call("GKeltoSpeexProcess(" + s + ", " + show(near) + ", " + nl + ", " + show(far) + ", " + fl + ")",
                    () -> Sonorix.GKeltoSpeexProcess(s, near, nl, far, fl),
                    r -> r == -91 || r == nl || (r >= 0 && near != null && r <= Math.min(nl, near.length)));
                break;
            }
            case 7: call("GKeltoSpeexDestroy(" + s + ")", () -> Sonorix.GKeltoSpeexDestroy(s), r -> Answers.in(r, 0, 1)); break;
            case 8: case 9: {
                byte[] n = deviceName();
                int nl = lengthFor(n), block = edgeOr(EDGE), rate = edgeOr(RATES);
                call("GAudioRecInit(" + s + ", " + show(n) + ", " + nl + ", " + block + ", " + rate + ")",
                    () -> Sonorix.GAudioRecInit(s, n, nl, block, rate), r -> Answers.in(r, 1, 0, -54));
                break;
            }
            case 10: call("GAudioRecOpen(" + s + ")", () -> Sonorix.GAudioRecOpen(s), Answers::recOpen); break;
            case 11: case 12: {
                byte[] b = array(4000);
                int max = lengthFor(b), t = pick(-1, 0, 1, 50, 200);
                call("GAudioRecRead(" + s + ", " + show(b) + ", " + max + ", " + t + ")",
                    () -> Sonorix.GAudioRecRead(s, b, max, t), r -> Answers.recRead(r, b == null ? 0 : b.length, max));
                break;
            }
            case 13: call("GAudioRecClose(" + s + ")", () -> Sonorix.GAudioRecClose(s), r -> Answers.in(r, 0, 1)); break;
            case 14: case 15: {
                byte[] n = deviceName();
                int nl = lengthFor(n), rate = edgeOr(RATES), ch = rnd.nextInt(3) == 0 ? edgeOr(EDGE) : pick(1, 2);
                call("GAudioPlayInit(" + s + ", " + show(n) + ", " + nl + ", " + rate + ", " + ch + ")",
                    () -> Sonorix.GAudioPlayInit(s, n, nl, rate, ch), r -> Answers.in(r, 1, 0, -51));
                break;
            }
            case 16: call("GAudioPlayOpen(" + s + ")", () -> Sonorix.GAudioPlayOpen(s), Answers::playOpen); break;
            case 17: case 18: case 19: {
                byte[] b = array(640);
                int len = lengthFor(b);
                call("GAudioPlayWrite(" + s + ", " + show(b) + ", " + len + ")", () -> Sonorix.GAudioPlayWrite(s, b, len), Answers::playWrite);
                break;
            }
            case 20: call("GAudioPlayGetSpeedup(" + s + ")", () -> Sonorix.GAudioPlayGetSpeedup(s), r -> Answers.in(r, 1, 0, -1)); break;
            case 21: call("GAudioPlayGetQueue(" + s + ")", () -> Sonorix.GAudioPlayGetQueue(s), r -> r >= 0 && r <= 90); break;
            case 22: call("GAudioPlayClose(" + s + ")", () -> Sonorix.GAudioPlayClose(s), r -> Answers.in(r, 0, 1)); break;
            case 23: {
                byte[] b = array(400);
                int len = lengthFor(b);
                boolean player = rnd.nextBoolean();
                call((player ? "GAudioPlayDevList(" : "GAudioRecDevList(") + s + ", " + show(b) + ", " + len + ")",
                    () -> player ? Sonorix.GAudioPlayDevList(s, b, len) : Sonorix.GAudioRecDevList(s, b, len),
                    r -> Answers.devList(r, b == null ? 0 : b.length, len, player));
                break;
            }
            case 24:
                if (rnd.nextInt(8) == 0) call("GAudioCheckVolume()", Sonorix::GAudioCheckVolume, r -> r == 1);
                else call("GDefDevIsHeadset()", Sonorix::GDefDevIsHeadset, r -> Answers.in(r, 1, 0, -1));
                break;
            case 25: call("GGetIfInCall()", Sonorix::GGetIfInCall, r -> Answers.in(r, 0, 1)); break;
            case 26: { int sec = edgeOr(EDGE); call("GGetIfIdle(0, " + sec + ")", () -> Sonorix.GGetIfIdle(0, sec), r -> Answers.in(r, 1, 0, -1)); break; }
            case 27: { int p = pick(32, 128, 64, 0, -1, 256, 16384, 32768); call("GSetProcessPriority(0, " + p + ")", () -> Sonorix.GSetProcessPriority(0, p), r -> Answers.in(r, 0, 1)); break; }
            case 28: {
                byte[] t = array(40);
                int tl = lengthFor(t);
                switch (rnd.nextInt(5)) {
                    case 0: call("GFindWindow(0, " + show(t) + ", " + tl + ")", () -> Sonorix.GFindWindow(0, t, tl), r -> r >= 0 || r == -4); break;
                    case 1: { int c = rnd.nextInt(12); call("GShowWindow(0, " + show(t) + ", " + tl + ", " + c + ")", () -> Sonorix.GShowWindow(0, t, tl, c), Answers::window); break; }
                    case 2: call("GSetWindowLong(0, " + show(t) + ", " + tl + ", -16, 0)", () -> Sonorix.GSetWindowLong(0, t, tl, -16, 0L), Answers::window); break;
                    case 3: { int x = edgeOr(EDGE); call("GMoveWindow(0, " + show(t) + ", " + tl + ", " + x + ", ...)", () -> Sonorix.GMoveWindow(0, t, tl, x, x, x, x), Answers::window); break; }
                    default: { byte[] p = array(40); int pl = lengthFor(p); call("GSetParent(0, " + show(t) + ", " + tl + ", " + show(p) + ", " + pl + ")", () -> Sonorix.GSetParent(0, t, tl, p, pl), Answers::setParent); }
                }
                break;
            }
            case 29: { int x = edgeOr(EDGE); byte[] t = array(40); int tl = lengthFor(t); call("GSetWindowPos(0, " + show(t) + ", " + tl + ", " + x + ", ...)", () -> Sonorix.GSetWindowPos(0, t, tl, x, x, x, x, rnd.nextInt()), Answers::window); break; }
            case 30: { byte[] a = array(64); call("GGetUPNPExtIp(0, " + show(a) + ")", () -> Sonorix.GGetUPNPExtIp(0, a), r -> Answers.in(r, 64, -1, -2)); break; }
            default:
                if (rnd.nextInt(4) == 0) call("GDestroy()", Sonorix::GDestroy, r -> r == 1);
                else call("GSetLoglevel(0, 1)", () -> Sonorix.GSetLoglevel(0, 1), r -> r == 1);
        }
    }

    public static void main(String[] args) throws Exception {
        long seed = Long.parseLong(args[0]);
        long n = Long.parseLong(args[1]);
        RealFuzz f = new RealFuzz(seed);
        System.out.println("seed " + seed + ", " + n + " calls");
        Thread watchdog = new Thread(() -> {
            while (true) {
                long t = f.started.get();
                if (t != 0 && System.nanoTime() - t > HUNG_MS * 1_000_000L) {
                    System.out.println("HUNG: call #" + f.calls + " did not return within " + HUNG_MS + " ms: " + f.current);
                    System.out.flush();
                    Runtime.getRuntime().halt(2);
                }
                try {
                    Thread.sleep(200);  // the watchdog's polling period, not a synchronisation
                } catch (InterruptedException e) {
                    return;
                }
            }
        });
        watchdog.setDaemon(true);
        watchdog.start();
        for (long i = 0; i < n; i++) f.step();
        System.out.println("GDestroy = " + Sonorix.GDestroy());
        System.out.println("done: seed " + seed + ", " + f.calls + " calls, every answer documented");
    }
}
