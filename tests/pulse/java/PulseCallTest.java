package voxlane.tests;

import static org.junit.jupiter.api.Assertions.*;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static voxlane.tests.PulseAudio.*;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import voxlane.Sonorix;

/**
 * Calls through the real JVM against the PulseAudio test server
 * (scripts/servers/pulse.sh): what the speakers play, "Microphone
 * (Loopback)" captures; what the headset plays, "Headset Microphone"
 * captures. Runs only where PULSE_SERVER names a server.
 */
class PulseCallTest {
    @BeforeAll
    static void needServer() {
        String server = System.getenv("PULSE_SERVER");
        if (server == null || server.isEmpty()) System.out.println("SKIPPED: PULSE_SERVER is not set");
        assumeTrue(server != null && !server.isEmpty(), "PULSE_SERVER is not set");
    }

    @AfterEach
    void cleanUp() {
        Sonorix.GDestroy();
        Sonorix.GSetJittersize(0, 3);
    }

    static void openRecorder(int slot, String name) {
        byte[] n = utf8(name);
        assertEquals(1, Sonorix.GAudioRecInit(slot, n, n.length, BLOCK, RATE));
        assertEquals(1, Sonorix.GAudioRecOpen(slot), "recorder on " + name);
    }

    static void openPlayer(int slot, String name) {
        byte[] n = utf8(name);
        assertEquals(1, Sonorix.GAudioPlayInit(slot, n, n.length, RATE, 1));
        assertEquals(1, Sonorix.GAudioPlayOpen(slot), "player on " + name);
    }

    /** The 250 ms windows of loud audio and their frequencies. */
    static List<Double> windowFrequencies(short[] s) {
        List<Double> f = new ArrayList<>();
        for (int i = 0; i + 2000 <= s.length; i += 2000) {
            if (rms(s, i, i + 2000) > 3000) f.add(frequency(s, i, i + 2000));
        }
        return f;
    }

    @Test
    void deviceListsAndNameChoice() throws Exception {
        assertEquals(List.of("Microphone (Loopback)", "Headset Microphone"), recorders());
        assertEquals(List.of("Speakers (Null Output)", "Headset Earphone", "Digital Output (HDMI) \u2013 \u00dcn\u00efc\u00f8d\u00e9"),
                     players());
        // Names by prefix: each recorder hears its own output only.
        openRecorder(1, "Headset Mic");
        openRecorder(2, "Microphone (Loopback)");
        openPlayer(1, "Headset Earphone");
        openPlayer(2, "Speakers");
        Reader headset = new Reader(1), loop = new Reader(2);
        try {
            sleep(200);
            Tone low = new Tone(500, 6000), high = new Tone(1500, 6000);
            for (int i = 0; i < 25; i++) {
                byte[] a = low.next(BLOCK), b = high.next(BLOCK);
                assertEquals(1, Sonorix.GAudioPlayWrite(1, a, a.length));
                assertEquals(1, Sonorix.GAudioPlayWrite(2, b, b.length));
            }
            assertTrue(drained(1, 3000) && drained(2, 3000));
            sleep(300);
        } finally {
            headset.finish();
            loop.finish();
        }
        short[] h = headset.samples(), l = loop.samples();
        int hs = onset(h, 2000, 0), ls = onset(l, 2000, 0);
        assertTrue(hs >= 0 && ls >= 0, "both recorders hear a tone");
        assertEquals(500, frequency(h, hs + 400, hs + 6400), 2);
        assertEquals(1500, frequency(l, ls + 400, ls + 6400), 2);
    }

    @Test
    void loopbackCallCarriesTheToneAtItsLevel() throws Exception {
        openRecorder(3, "Microphone (Loopback)");
        openPlayer(3, "Speakers (Null Output)");
        assertEquals(1, Sonorix.GGetIfInCall());
        Reader reader = new Reader(3);
        {
            sleep(200);
            reader.arm();
            Tone t = new Tone(1000, 8000);
            assertEquals(50, play(3, t, 2000, 4));
            assertTrue(drained(3, 3000));
            sleep(300);
            reader.finish();
            short[] s = reader.samples();
            int start = onset(s, 2000, 0);
            assertTrue(start >= 0, "the tone comes back");
            assertEquals(1000, frequency(s, start + 800, start + 14800), 2);
            assertEquals(8000 / Math.sqrt(2), rms(s, start + 800, start + 14800), 800);
            // Two seconds, without gaps.
            int loud = 0;
            for (int i = start; i + 80 <= s.length; i += 80) if (rms(s, i, i + 80) > 3000) loud += 80;
            assertEquals(16000, loud, 320);
            System.out.printf("tone written -> read: %.1f ms%n", (reader.firstLoudNanos - reader.armedNanos) / 1e6);
        }
    }

    @Test
    void speedUpReallyPlaysFaster() throws Exception {
        Sonorix.GSetJittersize(0, 0);  // a speed-up from 17 blocks queued, after 0.68 s
        openRecorder(4, "Microphone (Loopback)");
        openPlayer(4, "Speakers (Null Output)");
        Reader reader = new Reader(4);
        {
            sleep(200);
            Tone t = new Tone(1000, 8000);
            long until = System.nanoTime() + 6_000_000_000L, fastSince = 0;
            // Keep 20 blocks queued until the rate control has run fast for 2 s.
            while (System.nanoTime() < until) {
                if (Sonorix.GAudioPlayGetQueue(4) >= 20) {
                    sleep(5);
                    continue;
                }
                byte[] b = t.next(BLOCK);
                assertEquals(1, Sonorix.GAudioPlayWrite(4, b, b.length));
                if (fastSince == 0 && Sonorix.GAudioPlayGetSpeedup(4) == 1) fastSince = System.nanoTime();
                if (fastSince != 0 && System.nanoTime() - fastSince > 2_000_000_000L) break;
            }
            assertNotEquals(0, fastSince, "the rate control sped the device up");
            assertEquals(1, Sonorix.GAudioPlayGetSpeedup(4));
            assertTrue(drained(4, 3000));
            // A short queue ends the speed-up at the next write.
            play(4, t, 1600, 3);
            assertEquals(0, Sonorix.GAudioPlayGetSpeedup(4));
            assertTrue(drained(4, 3000));
            sleep(300);
            reader.finish();
            List<Double> f = windowFrequencies(reader.samples());
            assertTrue(f.size() > 10, "windows " + f);
            // Fast windows play at 1.0625; only the window at each change of
            // rate (into the speed-up and out of it) may read otherwise.
            long fast = f.stream().filter(x -> Math.abs(x - 1062.5) < 3).count();
            assertTrue(fast >= 4, "at least a second at 1.0625: " + f);
            long odd = f.stream().filter(x -> Math.abs(x - 1000) >= 3 && Math.abs(x - 1062.5) >= 3).count();
            assertTrue(odd <= 2, "windows neither at the normal nor at the fast rate: " + f);
            assertEquals(1000, f.get(f.size() - 2), 2, "back at the normal rate: " + f);
        }
    }

    @Test
    void queueFollowsThePlayedBlocks() {
        openPlayer(5, "Speakers (Null Output)");
        Tone t = new Tone(700, 5000);
        for (int i = 0; i < 25; i++) {  // one second
            byte[] b = t.next(BLOCK);
            assertEquals(1, Sonorix.GAudioPlayWrite(5, b, b.length));
        }
        long t0 = System.nanoTime();
        int last = Sonorix.GAudioPlayGetQueue(5);
        assertTrue(last >= 23, "queued " + last);
        long emptyAt = 0;
        while (System.nanoTime() - t0 < 2_000_000_000L) {
            int q = Sonorix.GAudioPlayGetQueue(5);
            double ms = (System.nanoTime() - t0) / 1e6;
            assertTrue(q <= last, "never grows: " + last + " -> " + q);
            assertEquals(25 - ms / 40, q, 5, "at " + (int) ms + " ms");
            last = q;
            if (q == 0) {
                emptyAt = (long) ms;
                if (ms > 1000) break;
            }
            sleep(20);
        }
        assertTrue(emptyAt >= 850 && emptyAt <= 1400, "empty after " + emptyAt + " ms");
    }

    @Test
    void closeAndReopenKeepTheCallGoing() throws Exception {
        for (int round = 0; round < 2; round++) {
            int slot = 6 + round;  // a slot just closed stays guarded for 10 s
            openRecorder(slot, "Microphone (Loopback)");
            openPlayer(slot, "Speakers (Null Output)");
            assertEquals(777, Sonorix.GAudioRecOpen(slot));
            assertEquals(777, Sonorix.GAudioPlayOpen(slot));
            Reader reader = new Reader(slot);
            {
                sleep(150);
                play(slot, new Tone(900, 6000), 600, 4);
                assertTrue(drained(slot, 3000));
                sleep(250);
                reader.finish();
                short[] s = reader.samples();
                int start = onset(s, 2000, 0);
                assertTrue(start >= 0, "round " + round + " hears the tone");
                assertEquals(900, frequency(s, start + 400, start + 4000), 2);
            }
            long t0 = System.nanoTime();
            assertEquals(1, Sonorix.GAudioRecClose(slot));
            assertEquals(1, Sonorix.GAudioPlayClose(slot));
            assertTrue(System.nanoTime() - t0 < 1_000_000_000L, "closes at once");
            assertEquals(0, Sonorix.GGetIfInCall());
        }
    }
}
