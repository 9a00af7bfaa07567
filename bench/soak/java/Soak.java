package voxlane.bench;

import java.io.IOException;
import java.io.InputStream;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.locks.LockSupport;
import voxlane.Sonorix;

/**
 * A soak run of full-duplex calls through the real JVM and a real sound
 * server. Each call plays a continuous tone into a sink in real time, one
 * block per block time and a few blocks ahead, as packets would arrive, and
 * records the sink's monitor through a recorder on another thread. The
 * recording is checked as it arrives (ToneCheck): glitches, lost samples and
 * the worst gap between captured blocks. The process's CPU time and resident
 * memory are taken at the start, after the warm-up and at the end.
 *
 *   Soak [--seconds S] [--calls N] [--rates R1,R2,..] [--warmup S] [--ahead BLOCKS]
 *        [--load] [--label TEXT] [--check] [--header]
 *
 * Call i plays to the i-th speaker and records the i-th microphone of the
 * test server (scripts/servers/pulse.sh), at the rate rates[i % count].
 * --load runs a busy thread per core in a child process for the whole run.
 * --check exits with 1 when a call misses a goal: a glitch, a lost sample, a
 * refused block, a gap of 1.5 block times or more, or no tone at all.
 * --header prints the table's header and nothing else.
 *
 * CPU per call-second: the process's CPU time from the end of the warm-up
 * to the end of the run (the JVM, the library and its sound-server client
 * threads; the load runs in another process), over the number of calls and
 * the seconds. Memory: VmRSS of the process.
 */
public final class Soak {
    static final String[][] DEVICES = {
        {"Speakers (Null Output)", "Microphone (Loopback)"},
        {"Headset Earphone", "Headset Microphone"},
    };
    // 987.5 Hz: a 40 ms block is 39.5 periods and a 26.7 ms block (48 kHz)
    // 26.33, so a lost or repeated block shifts the phase visibly.
    static final long FREQ_NUM = 1975;
    static final long FREQ_DEN = 2;
    static final int AMPLITUDE = 8000;
    // Through the server's resamplers a clean tone leaves a residual below
    // 1 % of its amplitude; a cut one leaves tens of percent.
    static final double THRESHOLD = 0.08;
    static final int READ_TIMEOUT_MS = 1000;
    static final int TAIL_BLOCKS = 10;
    static final long TAIL_NANOS = 1_000_000_000L;

    private Soak() {}

    static final class Options {
        double seconds = 60;
        int calls = 1;
        int[] rates = {16000};
        double warmup = -1;
        int ahead = 3;
        boolean load;
        boolean check;
        String label = "";
    }

    /** One call: a player and a recorder on the same slot. */
    static final class Call {
        final int slot;
        final int rate;
        final int blockBytes;
        final int blockSamples;
        final ToneCheck.Tone tone;
        final ToneCheck check;
        // Writer side (its own thread until it ends).
        long written;
        final Map<Integer, Long> refused = new TreeMap<>();
        long writerLateNanos;
        // Reader side.
        long readsWithData;
        final Map<Integer, Long> readErrors = new TreeMap<>();
        long worstGapNanos;
        long worstGapAt;
        long longGaps;
        volatile Throwable failure;

        Call(int slot, int rate) {
            this.slot = slot;
            this.rate = rate;
            int frameBytes = rate <= 8000 ? 320 : rate < 32000 ? 640 : 1280;
            this.blockBytes = 2 * frameBytes;  // two frames, as the tool's calls use
            this.blockSamples = frameBytes;
            this.tone = new ToneCheck.Tone(rate, FREQ_NUM, FREQ_DEN, AMPLITUDE);
            this.check = new ToneCheck(rate, tone.frequency(), AMPLITUDE, THRESHOLD);
        }

        double blockMillis() {
            return blockSamples * 1000.0 / rate;
        }

        long blockDue(long t0, long block) {
            return t0 + block * blockSamples * 1_000_000_000L / rate;
        }
    }

    public static void main(String[] args) throws Exception {
        Locale.setDefault(Locale.ROOT);
        if (args.length == 2 && args[0].equals("--burn")) {
            burn(Integer.parseInt(args[1]));
            return;
        }
        if (args.length == 1 && args[0].equals("--header")) {
            System.out.println(HEADER);
            return;
        }
        Options o = parse(args);
        System.exit(run(o));
    }

    static Options parse(String[] args) {
        Options o = new Options();
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            String v = i + 1 < args.length ? args[i + 1] : null;
            switch (a) {
                case "--seconds": o.seconds = Double.parseDouble(need(v, a)); i++; break;
                case "--calls": o.calls = Integer.parseInt(need(v, a)); i++; break;
                case "--rates": {
                    String[] p = need(v, a).split(",");
                    o.rates = new int[p.length];
                    for (int k = 0; k < p.length; k++) o.rates[k] = Integer.parseInt(p[k].trim());
                    i++;
                    break;
                }
                case "--warmup": o.warmup = Double.parseDouble(need(v, a)); i++; break;
                case "--ahead": o.ahead = Integer.parseInt(need(v, a)); i++; break;
                case "--label": o.label = need(v, a); i++; break;
                case "--load": o.load = true; break;
                case "--check": o.check = true; break;
                default: throw new IllegalArgumentException("unknown argument '" + a + "'");
            }
        }
        if (o.calls < 1 || o.calls > DEVICES.length) {
            throw new IllegalArgumentException("--calls must be 1 to " + DEVICES.length);
        }
        if (o.warmup < 0) o.warmup = Math.min(10, o.seconds / 3);
        return o;
    }

    private static String need(String v, String name) {
        if (v == null) throw new IllegalArgumentException(name + " needs a value");
        return v;
    }

    static int run(Options o) throws Exception {
        List<Call> calls = new ArrayList<>();
        for (int i = 0; i < o.calls; i++) calls.add(new Call(i, o.rates[i % o.rates.length]));
        Process load = o.load ? startLoad() : null;
        List<Thread> threads = new ArrayList<>();
        try {
            for (Call c : calls) open(c);
            long rssStart = rssKb();
            long t0 = System.nanoTime() + 200_000_000L;  // every call starts together
            long end = t0 + (long) (o.seconds * 1e9);
            long warm = t0 + (long) (o.warmup * 1e9);
            long readEnd = end + TAIL_NANOS + TAIL_BLOCKS * 40_000_000L;
            for (Call c : calls) {
                threads.add(thread(() -> writer(c, t0, end, o.ahead), "soak-writer-" + c.slot, c));
                threads.add(thread(() -> reader(c, t0, readEnd), "soak-reader-" + c.slot, c));
            }
            threads.forEach(Thread::start);
            sleepUntil(warm);
            long cpuWarm = cpuNanos();
            long rssWarm = rssKb();
            sleepUntil(end);
            long cpuEnd = cpuNanos();
            long rssEnd = rssKb();
            for (Thread t : threads) t.join();
            double measured = (end - warm) / 1e9;
            String loadAvg = loadAverage();
            boolean ok = true;
            for (Call c : calls) {
                if (c.failure != null) throw new RuntimeException("call " + c.slot + " failed", c.failure);
                double cpuMs = (cpuEnd - cpuWarm) / 1e6 / measured / calls.size();
                System.out.println(row(o, c, cpuMs, rssStart, rssWarm, rssEnd, loadAvg));
                System.err.println(details(c));
                ok &= meetsGoals(c);
            }
            return o.check && !ok ? 1 : 0;
        } finally {
            for (Call c : calls) {
                Sonorix.GAudioRecClose(c.slot);
                Sonorix.GAudioPlayClose(c.slot);
            }
            if (load != null) {
                load.destroy();
                load.waitFor();
            }
        }
    }

    static void open(Call c) {
        String[] dev = DEVICES[c.slot];
        byte[] speaker = dev[0].getBytes(StandardCharsets.UTF_8);
        byte[] mic = dev[1].getBytes(StandardCharsets.UTF_8);
        int r = Sonorix.GAudioPlayInit(c.slot, speaker, speaker.length, c.rate, 1);
        if (r == 1) r = Sonorix.GAudioPlayOpen(c.slot);
        if (r != 1) throw new IllegalStateException("player on " + dev[0] + " at " + c.rate + " Hz: code " + r);
        r = Sonorix.GAudioRecInit(c.slot, mic, mic.length, c.blockBytes, c.rate);
        if (r == 1) r = Sonorix.GAudioRecOpen(c.slot);
        if (r != 1) throw new IllegalStateException("recorder on " + dev[1] + " at " + c.rate + " Hz: code " + r);
    }

    static Thread thread(Runnable body, String name, Call c) {
        Thread t = new Thread(() -> {
            try {
                body.run();
            } catch (Throwable e) {
                c.failure = e;
            }
        }, name);
        t.setDaemon(true);
        return t;
    }

    /**
     * Blocks 0 to ahead-1 go out at t0, block b at t0 + (b - ahead) block
     * times: the first block starts playing at t0, so `ahead` blocks are
     * queued just after each write. After the tone come silent blocks at the
     * same pace, which carry the tone's last samples through the server's
     * resamplers.
     */
    static void writer(Call c, long t0, long end, int ahead) {
        byte[] buf = new byte[c.blockBytes];
        long toneBlocks = -1;
        for (long b = 0;; b++) {
            long due = c.blockDue(t0, Math.max(0, b - ahead));
            if (toneBlocks < 0 && due >= end) toneBlocks = b;
            if (toneBlocks >= 0 && b >= toneBlocks + TAIL_BLOCKS) break;
            long late = sleepUntil(due);
            if (b >= ahead) c.writerLateNanos = Math.max(c.writerLateNanos, late);
            if (toneBlocks < 0) {
                c.tone.fill(buf, buf.length);
            } else {
                Arrays.fill(buf, (byte) 0);
            }
            int r = Sonorix.GAudioPlayWrite(c.slot, buf, buf.length);
            if (r == 1) {
                c.written++;
            } else {
                c.refused.merge(r, 1L, Long::sum);
            }
        }
    }

    static void reader(Call c, long t0, long readEnd) {
        byte[] buf = new byte[c.blockBytes];
        long last = 0;
        while (System.nanoTime() < readEnd) {
            int n = Sonorix.GAudioRecRead(c.slot, buf, buf.length, READ_TIMEOUT_MS);
            long now = System.nanoTime();
            if (n <= 0) {
                c.readErrors.merge(n, 1L, Long::sum);
                continue;
            }
            if (last != 0 && now - last > c.worstGapNanos) {
                c.worstGapNanos = now - last;
                c.worstGapAt = now - t0;
            }
            if (last != 0 && (now - last) / 1e6 >= 1.5 * c.blockMillis()) c.longGaps++;
            last = now;
            c.readsWithData++;
            c.check.feed(buf, n);
        }
    }

    static boolean meetsGoals(Call c) {
        return c.check.span() > 0 && c.check.glitches() == 0 && lost(c) == 0 && c.refused.isEmpty()
            && c.worstGapNanos / 1e6 < 1.5 * c.blockMillis();
    }

    /** Tone samples generated minus those the recording spans: lost (positive) or added (negative). */
    static long lost(Call c) {
        return c.check.lost(c.tone.loudSpan(c.tone.generated()));
    }

    static final String HEADER = String.join("\n",
        "| run | call | rate | blocks written / refused | reads with data / other results | tone samples sent / recorded "
            + "| lost | glitches | worst gap | CPU per call-second | RSS start / warm / end (MB) | load avg |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|");

    static String row(Options o, Call c, double cpuMs, long rssStart, long rssWarm, long rssEnd, String loadAvg) {
        long sent = c.tone.loudSpan(c.tone.generated());
        double gapMs = c.worstGapNanos / 1e6;
        return String.format("| %s | %d | %d Hz | %d / %s | %d / %s | %d / %d | %d | %d | %.1f ms (%.2f blocks) "
                                 + "| %.1f ms | %.1f / %.1f / %.1f | %s |",
            o.label.isEmpty() ? o.calls + (o.calls == 1 ? " call" : " calls") + (o.load ? ", load" : "") : o.label,
            c.slot, c.rate, c.written, codes(c.refused), c.readsWithData, codes(c.readErrors), sent, c.check.span(),
            lost(c), c.check.glitches(), gapMs, gapMs / c.blockMillis(), cpuMs, rssStart / 1024.0, rssWarm / 1024.0,
            rssEnd / 1024.0, loadAvg);
    }

    /** Where the worst moments were, for a reader who wants to look closer. */
    static String details(Call c) {
        StringBuilder s = new StringBuilder();
        s.append(String.format("call %d: tone heard from %.3f s; worst gap at %.3f s, %d gaps of 1.5 blocks or more;"
                                   + " writer late by up to %.1f ms; latest spikes (the tone's end among them) at",
            c.slot, c.check.onset() / (double) c.rate, c.worstGapAt / 1e9, c.longGaps, c.writerLateNanos / 1e6));
        s.append(String.format("; spans %d / %d, phase drift %.3f samples", c.tone.loudSpan(c.tone.generated()),
                               c.check.span(), c.check.drift()));
        for (long g : c.check.recentGlitches()) s.append(String.format(" %.3f s", g / (double) c.rate));
        return s.toString();
    }

    static String codes(Map<Integer, Long> m) {
        if (m.isEmpty()) return "0";
        StringBuilder s = new StringBuilder();
        for (Map.Entry<Integer, Long> e : m.entrySet()) {
            if (s.length() > 0) s.append(", ");
            s.append(e.getValue()).append(" × ").append(e.getKey());
        }
        return s.toString();
    }

    /** Sleeps until the nanoTime deadline; returns how late it woke (0 when already past). */
    static long sleepUntil(long deadline) {
        long now;
        while ((now = System.nanoTime()) < deadline) LockSupport.parkNanos(deadline - now);
        return now - deadline;
    }

    static long cpuNanos() {
        return ((com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean())
            .getProcessCpuTime();
    }

    static long rssKb() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        return -1;
    }

    static String loadAverage() throws IOException {
        return Files.readString(Path.of("/proc/loadavg")).split(" ")[0];
    }

    /** A busy thread per core in another JVM, so that its CPU time is not counted as the calls'. */
    static Process startLoad() throws IOException {
        String java = ProcessHandle.current().info().command().orElse("java");
        int cores = Runtime.getRuntime().availableProcessors();
        return new ProcessBuilder(java, "-cp", System.getProperty("java.class.path"), Soak.class.getName(), "--burn",
                                  Integer.toString(cores))
            .redirectOutput(ProcessBuilder.Redirect.DISCARD)
            .redirectError(ProcessBuilder.Redirect.INHERIT)
            .start();
    }

    /** The load's side: spins until its standard input closes (the parent ended). */
    static void burn(int threads) throws IOException {
        for (int i = 0; i < threads; i++) {
            Thread t = new Thread(() -> {
                double x = 1;
                while (true) x = Math.sqrt(x + 1.5) * 1.0000001;
            }, "burn-" + i);
            t.setDaemon(true);
            t.start();
        }
        InputStream in = System.in;
        while (in.read() >= 0) {
            // the parent never writes; end of input means it is gone
        }
        System.exit(0);
    }
}
