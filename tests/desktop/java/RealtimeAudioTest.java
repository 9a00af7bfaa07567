package voxlane.tests;

import static org.junit.jupiter.api.Assertions.*;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static voxlane.tests.PulseAudio.*;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import voxlane.Sonorix;

/**
 * A call in a JVM run as an ordinary user (tests/desktop/realtime_jvm.sh)
 * on a sound server of that user: the library's audio threads (the sound
 * server's main loop, "sonorix-pulse", and one "sonorix-wavein" or "-waveout" thread per
 * open device) run SCHED_RR where rtkit grants it and keep the default
 * policy where it cannot (SONORIX_RT_EXPECT "granted" or "none"); no Java
 * thread is ever made real-time; open and close stay within their bounds
 * and the tone comes through either way.
 */
class RealtimeAudioTest {
    static final int SCHED_OTHER = 0, SCHED_RR = 2;

    record Task(int tid, String name, int policy) {}

    /** The threads of this process with their scheduling policy. */
    static List<Task> tasks() throws IOException {
        List<Task> out = new ArrayList<>();
        try (var dirs = Files.list(Path.of("/proc/self/task"))) {
            for (Path t : (Iterable<Path>) dirs::iterator) {
                try {
                    String name = Files.readString(t.resolve("comm")).trim();
                    String stat = Files.readString(t.resolve("stat"));
                    // Fields after the command's closing parenthesis; policy is field 41.
                    String[] f = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
                    out.add(new Task(Integer.parseInt(t.getFileName().toString()), name, Integer.parseInt(f[38])));
                } catch (IOException gone) {
                    // the thread ended meanwhile
                }
            }
        }
        return out;
    }

    static boolean audio(Task t) {
        return t.name().equals("sonorix-pulse") || t.name().startsWith("sonorix-wave");
    }

    @Test
    void audioThreadsRealTimeWhereGranted() throws Exception {
        String expect = System.getenv("SONORIX_RT_EXPECT");
        assumeTrue(expect != null && System.getenv("PULSE_SERVER") != null, "run by realtime_jvm.sh");
        boolean granted = expect.equals("granted");
        Sonorix.GInit(0, 5);  // the log on: the grant's report goes there

        long t0 = System.nanoTime();
        byte[] mic = utf8("Microphone (Loopback)"), spk = utf8("Speakers");
        assertEquals(1, Sonorix.GAudioRecInit(0, mic, mic.length, BLOCK, RATE));
        assertEquals(1, Sonorix.GAudioRecOpen(0));
        assertEquals(1, Sonorix.GAudioPlayInit(0, spk, spk.length, RATE, 1));
        assertEquals(1, Sonorix.GAudioPlayOpen(0));
        double openMs = (System.nanoTime() - t0) / 1e6;
        Reader reader = new Reader(0);
        Tone tone = new Tone(1000, 8000);
        play(0, tone, 1500, 3);

        // The requests are answered within their time-outs (under 1 s for
        // all three threads): wait for the expected state, bounded.
        long until = System.nanoTime() + 5_000_000_000L;
        List<Task> all = tasks();
        while (System.nanoTime() < until) {
            all = tasks();
            long rr = all.stream().filter(t -> audio(t) && t.policy() == SCHED_RR).count();
            long n = all.stream().filter(RealtimeAudioTest::audio).count();
            if (!granted || (n >= 3 && rr == n)) break;
            play(0, tone, 200, 3);
        }
        play(0, tone, 1000, 3);
        drained(0, 3000);

        long t1 = System.nanoTime();
        assertEquals(1, Sonorix.GAudioPlayClose(0));
        double playCloseMs = (System.nanoTime() - t1) / 1e6;
        reader.finish();
        long t2 = System.nanoTime();
        assertEquals(1, Sonorix.GAudioRecClose(0));
        double recCloseMs = (System.nanoTime() - t2) / 1e6;

        System.out.printf("%s: open %.1f ms, player close %.1f ms, recorder close %.1f ms; threads %s%n", expect,
                          openMs, playCloseMs, recCloseMs, all);
        List<Task> audioThreads = all.stream().filter(RealtimeAudioTest::audio).toList();
        assertTrue(audioThreads.size() >= 3, "the main loop and two device threads: " + all);
        for (Task t : audioThreads)
            assertEquals(granted ? SCHED_RR : SCHED_OTHER, t.policy(), "audio thread " + t);
        for (Task t : all)
            if (!audio(t)) assertEquals(SCHED_OTHER, t.policy(), "not an audio thread: " + t);
        assertTrue(openMs < 2000, "open took " + openMs + " ms");
        assertTrue(playCloseMs < 2000 && recCloseMs < 2000, "close took " + playCloseMs + " / " + recCloseMs + " ms");

        // The tone came through.
        short[] s = reader.samples();
        int loud = 0;
        for (int i = 0; i + 2000 <= s.length; i += 2000)
            if (rms(s, i, i + 2000) > 3000 && Math.abs(frequency(s, i, i + 2000) - 1000) < 20) loud++;
        assertTrue(loud >= 4, "250 ms windows with the tone: " + loud);

        // What was granted is logged once.
        Path log = Path.of("sonorixlog.dat");
        List<String> lines = Files.exists(log)
            ? List.of(Files.readString(log, StandardCharsets.ISO_8859_1).split("\r\n")) : List.of();
        List<String> report = lines.stream().filter(l -> l.startsWith("audio threads")).toList();
        assertEquals(1, report.size(), "log: " + lines);
        assertEquals(granted ? "audio threads real-time, SCHED_RR 20 by rtkit" : "audio threads not real-time",
                     report.get(0));
        Sonorix.GDestroy();
    }
}
