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
 * the worst gap between captured blocks (from the first block holding the
 * tone). The process's CPU time and resident
 * memory are taken at the start, after the warm-up and at the end.
 *
 *   Soak [--seconds S] [--calls N] [--rates R1,R2,..] [--warmup S] [--ahead BLOCKS]
 *        [--load] [--label TEXT] [--check] [--check-flow] [--header] [--control PROGRAM --control-dir DIR]
 *
 * Call i plays to the i-th speaker and records the i-th microphone of the
 * test server (scripts/servers/pulse.sh), at the rate rates[i % count].
 * --load runs a busy thread per core in a child process for the whole run.
 * --check exits with 1 when a call misses a goal: a glitch, a lost sample, a
 * refused block, a gap of 1.5 block times or more, or no tone at all.
 * --check-flow exits with 1 only when a call's tone never came back or a
 * block was refused: what a short run on a shared machine can assert without
 * the controls, since gaps and glitches there may be the server's.
 * --header prints the table's header and nothing else.
 *
 * --control runs two controls beside the calls, on the same server at the
 * same time (PROGRAM is bench/soak/soak_control): for call i a plain
 * libpulse duplex client doing the same job on the sink "soakctl<i>" and its
 * loopback source "soakctl<i>mic" (scripts/soak.sh loads them), whose
 * recording (in DIR) goes through the same tone check; and a loop that asks
 * to wake every 1 ms and records how late it woke. With the controls the
 * gap goal is relative: under 1.5 block times, or, where the plain client
 * missed that too, at most its worst gap plus 10 ms (one capture fragment,
 * by which the library's block may complete later); a glitch or lost
 * sample of a call is forgiven by --check only where the plain client lost
 * audio in the same row.
 *
 * The writer's lateness (how late its wake-up for a block's due time came)
 * and the write call's own time (GAudioPlayWrite from call to return) are
 * reported apart. Steal: the share of the machine's CPU time the hypervisor
 * took (/proc/stat) from the end of the warm-up to the end of the run.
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
    // Where the plain client missed the gap goal too, the library may be one
    // capture fragment behind it.
    static final double CONTROL_GAP_MARGIN_MS = 10;

    private Soak() {}

    static final class Options {
        double seconds = 60;
        int calls = 1;
        int[] rates = {16000};
        double warmup = -1;
        int ahead = 3;
        boolean load;
        boolean check;
        boolean checkFlow;
        String label = "";
        String control;
        Path controlDir;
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
        long writerLateAt;
        long writeCallNanos;
        long writeCallAt;
        Control control;
        // Reader side.
        long readsWithData;
        final Map<Integer, Long> readErrors = new TreeMap<>();
        long worstGapNanos;
        long worstGapAt;
        long recordingFrom;  // when the recorder opened: its first sample, roughly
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
                case "--check-flow": o.checkFlow = true; break;
                case "--control": o.control = need(v, a); i++; break;
                case "--control-dir": o.controlDir = Path.of(need(v, a)); i++; break;
                default: throw new IllegalArgumentException("unknown argument '" + a + "'");
            }
        }
        if (o.calls < 1 || o.calls > DEVICES.length) {
            throw new IllegalArgumentException("--calls must be 1 to " + DEVICES.length);
        }
        if (o.warmup < 0) o.warmup = Math.min(10, o.seconds / 3);
        if (o.control != null && o.controlDir == null) throw new IllegalArgumentException("--control needs --control-dir");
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
        List<Control> controls = new ArrayList<>();
        Control wake = null;
        try {
            if (o.control != null) {
                double runSeconds = o.seconds + (TAIL_NANOS + TAIL_BLOCKS * 40_000_000L) / 1e9;
                wake = new Control(List.of(o.control, "wake", Double.toString(runSeconds)), null);
                controls.add(wake);
                for (Call c : calls) {
                    Path rec = o.controlDir.resolve("control" + c.slot + ".raw");
                    c.control = new Control(List.of(o.control, "duplex", "soakctl" + c.slot, "soakctl" + c.slot + "mic",
                                                    Integer.toString(c.rate), Integer.toString(c.blockSamples),
                                                    Integer.toString(o.ahead), Double.toString(o.seconds),
                                                    Integer.toString(TAIL_BLOCKS), rec.toString()),
                                            rec);
                    controls.add(c.control);
                }
                for (Control k : controls) k.awaitReady();
            }
            for (Call c : calls) open(c);
            long rssStart = rssKb();
            long t0 = System.nanoTime() + 200_000_000L;  // every call starts together
            Pauses pauses = Pauses.watch(t0);
            long end = t0 + (long) (o.seconds * 1e9);
            long warm = t0 + (long) (o.warmup * 1e9);
            long readEnd = end + TAIL_NANOS + TAIL_BLOCKS * 40_000_000L;
            for (Control k : controls) k.start(t0);
            for (Call c : calls) c.recordingFrom -= t0;
            for (Call c : calls) {
                threads.add(thread(() -> writer(c, t0, end, o.ahead), "soak-writer-" + c.slot, c));
                threads.add(thread(() -> reader(c, t0, readEnd), "soak-reader-" + c.slot, c));
            }
            threads.forEach(Thread::start);
            sleepUntil(warm);
            long cpuWarm = cpuNanos();
            long rssWarm = rssKb();
            long[] statWarm = cpuStat();
            sleepUntil(end);
            long cpuEnd = cpuNanos();
            long rssEnd = rssKb();
            long[] statEnd = cpuStat();
            for (Thread t : threads) t.join();
            for (Control k : controls) k.finish();
            double measured = (end - warm) / 1e9;
            String loadAvg = loadAverage();
            String steal = steal(statWarm, statEnd);
            boolean ok = true, flows = true;
            for (Call c : calls) {
                if (c.failure != null) throw new RuntimeException("call " + c.slot + " failed", c.failure);
                if (c.control != null) c.control.checkRecording(c.rate);
                double cpuMs = (cpuEnd - cpuWarm) / 1e6 / measured / calls.size();
                System.out.println(row(o, c, cpuMs, rssStart, rssWarm, rssEnd, loadAvg, wake, steal));
                System.err.println(details(c, wake) + pauses);
                ok &= meetsGoals(c);
                flows &= flows(c);
            }
            return (o.check && !ok) || (o.checkFlow && !flows) ? 1 : 0;
        } finally {
            for (Control k : controls) k.destroy();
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
        c.recordingFrom = System.nanoTime();  // made relative to the start once it is known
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
            if (b >= ahead && late > c.writerLateNanos) {
                c.writerLateNanos = late;
                c.writerLateAt = due - t0;
            }
            if (toneBlocks < 0) {
                c.tone.fill(buf, buf.length);
            } else {
                Arrays.fill(buf, (byte) 0);
            }
            long w0 = System.nanoTime();
            int r = Sonorix.GAudioPlayWrite(c.slot, buf, buf.length);
            long took = System.nanoTime() - w0;
            if (took > c.writeCallNanos) {
                c.writeCallNanos = took;
                c.writeCallAt = w0 - t0;
            }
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
            c.readsWithData++;
            c.check.feed(buf, n);
            // Gaps count from the first block holding the tone: what came
            // before is the server's start, the same for every client.
            if (c.check.onset() < 0) continue;
            if (last != 0 && now - last > c.worstGapNanos) {
                c.worstGapNanos = now - last;
                c.worstGapAt = now - t0;
            }
            if (last != 0 && (now - last) / 1e6 >= 1.5 * c.blockMillis()) c.longGaps++;
            last = now;
        }
    }

    /** The call ran: its tone came back and no block was refused. */
    static boolean flows(Call c) {
        return c.check.span() > 0 && c.refused.isEmpty();
    }

    static boolean meetsGoals(Call c) {
        boolean clean = c.check.glitches() == 0 && lost(c) == 0;
        if (!clean && c.control != null && c.control.lostAudio()) clean = true;  // the machine, not the library
        return c.check.span() > 0 && clean && c.refused.isEmpty() && c.worstGapNanos / 1e6 < gapGoalMs(c);
    }

    /** Under 1.5 block times; where the plain client missed that too, up to its worst gap plus one fragment. */
    static double gapGoalMs(Call c) {
        double goal = 1.5 * c.blockMillis();
        if (c.control != null) goal = Math.max(goal, c.control.num("worst_gap_ms") + CONTROL_GAP_MARGIN_MS + 1e-9);
        return goal;
    }

    /** Tone samples generated minus those the recording spans: lost (positive) or added (negative). */
    static long lost(Call c) {
        return c.check.lost(c.tone.loudSpan(c.tone.generated()));
    }

    static final String HEADER = String.join("\n",
        "| run | call | rate | blocks written / refused | reads with data / other results | tone samples sent / recorded "
            + "| lost | glitches | worst gap (goal) | write call / writer late, worst "
            + "| plain client: lost / glitches / underruns / worst gap / write call / writer late "
            + "| 1 ms loop: worst late (wakes > 5 ms) | steal | CPU per call-second | RSS start / warm / end (MB) "
            + "| load avg |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|");

    static String row(Options o, Call c, double cpuMs, long rssStart, long rssWarm, long rssEnd, String loadAvg,
                      Control wake, String steal) {
        long sent = c.tone.loudSpan(c.tone.generated());
        double gapMs = c.worstGapNanos / 1e6;
        String plain = "–";
        if (c.control != null) {
            Control k = c.control;
            plain = String.format("%d / %d / %d / %.1f ms / %.1f ms / %.1f ms", k.lost, k.check.glitches(),
                                  (long) k.num("underflows"), k.num("worst_gap_ms"), k.num("write_call_ms"),
                                  k.num("writer_late_ms"));
        }
        String loop = wake == null ? "–"
                                   : String.format("%.1f ms (%d)", wake.num("worst_ms"), (long) wake.num("over5ms"));
        return String.format("| %s | %d | %d Hz | %d / %s | %d / %s | %d / %d | %d | %d | %.1f ms (%.2f blocks; %.1f) "
                                 + "| %.1f / %.1f ms | %s | %s | %s | %.1f ms | %.1f / %.1f / %.1f | %s |",
            o.label.isEmpty() ? o.calls + (o.calls == 1 ? " call" : " calls") + (o.load ? ", load" : "") : o.label,
            c.slot, c.rate, c.written, codes(c.refused), c.readsWithData, codes(c.readErrors), sent, c.check.span(),
            lost(c), c.check.glitches(), gapMs, gapMs / c.blockMillis(), gapGoalMs(c), c.writeCallNanos / 1e6,
            c.writerLateNanos / 1e6, plain, loop, steal, cpuMs, rssStart / 1024.0, rssWarm / 1024.0,
            rssEnd / 1024.0, loadAvg);
    }

    /**
     * Where the worst moments were, for a reader who wants to look closer;
     * times from the common start (a spike's time is its place in the
     * recording from when the recording began, so it comes a capture
     * latency after the instant that made it).
     */
    static String details(Call c, Control wake) {
        StringBuilder s = new StringBuilder();
        s.append(String.format("call %d: tone heard from %.3f s; worst gap at %.3f s, %d gaps of 1.5 blocks or more;"
                                   + " writer late by up to %.1f ms (at %.3f s), write call up to %.1f ms (at %.3f s)",
            c.slot, c.check.onset() / (double) c.rate, c.worstGapAt / 1e9, c.longGaps, c.writerLateNanos / 1e6,
            c.writerLateAt / 1e9, c.writeCallNanos / 1e6, c.writeCallAt / 1e9));
        s.append(String.format("; spans %d / %d, phase drift %.3f samples; latest spikes (the tone's end among them) at",
                               c.tone.loudSpan(c.tone.generated()), c.check.span(), c.check.drift()));
        for (long g : c.check.recentGlitches()) s.append(String.format(" %.3f s", c.recordingFrom / 1e9 + g / (double) c.rate));
        if (c.control != null) {
            Control k = c.control;
            s.append(String.format("%n  plain client %d: worst gap %.1f ms at %.3f s, %d gaps of 1.5 blocks or more;"
                                       + " writer late by up to %.1f ms (at %.3f s), write call up to %.1f ms (at %.3f s);"
                                       + " spikes at",
                c.slot, k.num("worst_gap_ms"), k.num("worst_gap_at_s"), (long) k.num("long_gaps"),
                k.num("writer_late_ms"), k.num("writer_late_at_s"), k.num("write_call_ms"), k.num("write_call_at_s")));
            double from = -k.num("t0_sample") / c.rate;
            for (long g : k.check.recentGlitches()) s.append(String.format(" %.3f s", from + g / (double) c.rate));
        }
        if (wake != null) {
            s.append(String.format("%n  1 ms loop: worst late %.1f ms at %.3f s; %d wakes over 5 ms, %d over 20 ms",
                                   wake.num("worst_ms"), wake.num("worst_at_s"), (long) wake.num("over5ms"),
                                   (long) wake.num("over20ms")));
        }
        return s.toString();
    }

    /**
     * A control program (bench/soak/soak_control): it prints "ready" when set
     * up, takes the start time on its standard input and prints one line of
     * "key=value" results when done.
     */
    static final class Control {
        final Process process;
        final java.io.BufferedReader out;
        final Path recording;
        final Map<String, Double> results = new TreeMap<>();
        ToneCheck check;
        long lost;

        Control(List<String> command, Path recording) throws IOException {
            this.recording = recording;
            this.process = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            this.out = new java.io.BufferedReader(
                new java.io.InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
        }

        void awaitReady() throws IOException {
            String line = out.readLine();
            if (!"ready".equals(line)) throw new IllegalStateException("control " + process.info().arguments()
                                                                        .map(Arrays::toString).orElse("") + ": " + line);
        }

        void start(long t0) throws IOException {
            process.getOutputStream().write((t0 + "\n").getBytes(StandardCharsets.UTF_8));
            process.getOutputStream().flush();
        }

        void finish() throws Exception {
            String line = out.readLine();
            int rc = process.waitFor();
            if (line == null || rc != 0) throw new IllegalStateException("control ended with " + rc + ": " + line);
            for (String kv : line.trim().split(" ")) {
                int eq = kv.indexOf('=');
                results.put(kv.substring(0, eq), Double.parseDouble(kv.substring(eq + 1)));
            }
        }

        double num(String key) {
            Double v = results.get(key);
            if (v == null) throw new IllegalStateException("control gave no " + key);
            return v;
        }

        /** The plain client's recording through the tone check the calls use. */
        void checkRecording(int rate) throws IOException {
            ToneCheck.Tone tone = new ToneCheck.Tone(rate, FREQ_NUM, FREQ_DEN, AMPLITUDE);
            check = new ToneCheck(rate, tone.frequency(), AMPLITUDE, THRESHOLD);
            byte[] buf = new byte[1 << 16];
            try (InputStream in = Files.newInputStream(recording)) {
                int n;
                while ((n = in.readNBytes(buf, 0, buf.length)) > 0) check.feed(buf, n);
            }
            Files.delete(recording);
            lost = check.lost(tone.loudSpan((long) num("generated")));
        }

        boolean lostAudio() {
            return check.glitches() > 0 || lost != 0 || num("underflows") > 0;
        }

        void destroy() {
            if (process.isAlive()) process.destroyForcibly();
        }
    }

    /**
     * The JVM's collections during the run, from its notifications: a pause
     * of the JVM stops the calls' Java threads but neither the library's
     * sound-server thread nor the controls.
     */
    static final class Pauses {
        private final long uptimeAtT0;
        private long count;
        private long longestMs = -1;
        private long longestAt;

        private Pauses(long uptimeAtT0) {
            this.uptimeAtT0 = uptimeAtT0;
        }

        static Pauses watch(long t0) {
            long uptime = ManagementFactory.getRuntimeMXBean().getUptime() + (t0 - System.nanoTime()) / 1_000_000;
            Pauses p = new Pauses(uptime);
            for (java.lang.management.GarbageCollectorMXBean gc : ManagementFactory.getGarbageCollectorMXBeans()) {
                if (!(gc instanceof javax.management.NotificationEmitter)) continue;
                ((javax.management.NotificationEmitter) gc).addNotificationListener((n, h) -> {
                    if (!com.sun.management.GarbageCollectionNotificationInfo.GARBAGE_COLLECTION_NOTIFICATION.equals(
                            n.getType())) return;
                    var info = com.sun.management.GarbageCollectionNotificationInfo.from(
                        (javax.management.openmbean.CompositeData) n.getUserData()).getGcInfo();
                    p.note(info.getDuration(), info.getStartTime());
                }, null, null);
            }
            return p;
        }

        synchronized void note(long ms, long startUptime) {
            count++;
            if (ms > longestMs) {
                longestMs = ms;
                longestAt = startUptime - uptimeAtT0;
            }
        }

        @Override
        public synchronized String toString() {
            if (count == 0) return String.format("%n  JVM: no collection");
            return String.format("%n  JVM: %d collections, the longest %d ms at %.3f s", count, longestMs,
                                 longestAt / 1e3);
        }
    }

    /** The machine's CPU time by /proc/stat's first line: {total, steal}, in ticks. */
    static long[] cpuStat() throws IOException {
        String[] f = Files.readAllLines(Path.of("/proc/stat")).get(0).trim().split("\\s+");
        long total = 0;
        // user nice system idle iowait irq softirq steal (guest time is inside user)
        for (int i = 1; i <= 8 && i < f.length; i++) total += Long.parseLong(f[i]);
        return new long[] {total, f.length > 8 ? Long.parseLong(f[8]) : 0};
    }

    static String steal(long[] a, long[] b) {
        long total = b[0] - a[0];
        return total <= 0 ? "–" : String.format("%.2f %%", 100.0 * (b[1] - a[1]) / total);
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
