package voxlane.tests;

import static org.junit.jupiter.api.Assertions.*;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static voxlane.tests.PulseAudio.*;

import java.util.ArrayList;
import java.util.Arrays;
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

    /**
     * The frequencies of the 250 ms windows that are loud throughout, and
     * for 48 samples on either side (16-sample pieces with the tone's level,
     * as in {@link #clicks}): one that holds or touches a silent gap (a
     * loaded server that starved the stream) or the tone's end has no pitch
     * of its own; its crossings around the edge read 5 to 30 Hz off.
     */
    static List<Double> windowFrequencies(short[] s) {
        List<Double> f = new ArrayList<>();
        for (int i = 0; i + 2000 <= s.length; i += 2000) {
            boolean loud = true;
            for (int k = Math.max(0, i - 48); k < Math.min(s.length - 16, i + 2048) && loud; k += 16)
                loud = rms(s, k, k + 16) > 2000;
            // A window with a click has no pitch either; clicks are counted apart.
            if (loud && PulseAudio.clicks(s, 1000, 8000, i, i + 2000) == 0) f.add(frequency(s, i, i + 2000));
        }
        return f;
    }

    /**
     * Clicks of the 1 kHz test tone in [from, to), as in {@link
     * PulseAudio#clicks}, away from silence: the edges of a silent gap (a
     * loaded server that starved the stream, however short; such gaps are
     * counted apart) are not clicks of the tone. Silence is a 16-sample
     * piece (two periods) without the tone's level; 48 samples on either side
     * of one are left out.
     */
    static int clicks(short[] s, int from, int to) {
        from = Math.max(from, 0);
        to = Math.min(to, s.length);
        int n = 0;
        for (int i = from; i + 16 <= to;) {
            if (rms(s, i, i + 16) <= 2000) {
                i += 16;
                continue;
            }
            int end = i;
            while (end + 16 <= to && rms(s, end, end + 16) > 2000) end += 16;
            int a = i == from ? i : i + 48, b = end + 16 > to ? end : end - 48;
            if (b > a) n += PulseAudio.clicks(s, 1000, 8000, a, b);
            i = end;
        }
        return n;
    }

    /** {@link #clicks} in [from, to) outside a second on either side of each stall. */
    static int clicksAwayFrom(List<Integer> stalls, short[] s, int from, int to) {
        int n = 0, a = from;
        for (int at : stalls) {
            if (at - 8000 > a) n += clicks(s, a, Math.min(to, at - 8000));
            a = Math.max(a, at + 8000);
        }
        if (to > a) n += clicks(s, a, to);
        return n;
    }

    /** The index after the last loud 80-sample window; 0 if none. */
    static int lastLoud(short[] s) {
        int end = 0;
        for (int i = 0; i + 80 <= s.length; i += 80) if (rms(s, i, i + 80) > 3000) end = i + 80;
        return end;
    }

    /**
     * From start on: the samples in loud 16-sample pieces, and the silent
     * runs between loud ones.
     */
    static int[] loudSamplesAndGaps(short[] s, int start) {
        int loud = 0, gaps = 0;
        boolean inTone = false, quiet = false;
        for (int i = start; i + 16 <= s.length; i += 16) {
            if (rms(s, i, i + 16) > 2000) {
                loud += 16;
                if (quiet) gaps++;
                inTone = true;
                quiet = false;
            } else if (inTone) {
                quiet = true;
            }
        }
        return new int[] {loud, gaps};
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
        assertEquals(500, pitch(h, hs + 400, hs + 6400), 2, windows(h, hs));
        assertEquals(1500, pitch(l, ls + 400, ls + 6400), 2, windows(l, ls));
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
            assertEquals(1000, pitch(s, start + 800, start + 14800), 2, windows(s, start));
            assertEquals(8000 / Math.sqrt(2), level(s, start + 800, start + 14800), 800, windows(s, start));
            // Two seconds, without gaps.
            int loud = 0;
            for (int i = start; i + 80 <= s.length; i += 80) if (rms(s, i, i + 80) > 3000) loud += 80;
            assertEquals(16000, loud, 320);
            System.out.printf("tone written -> read: %.1f ms%n", (reader.firstLoudNanos - reader.armedNanos) / 1e6);
        }
    }

    /**
     * A burst of 45 blocks ahead of a real-time stream, at the default jitter
     * setting: the rate control catches up at 1.0625 until fewer than 4 blocks
     * are queued, in the time that takes, and the tone keeps its pitch
     * throughout, with no click where the speed-up begins and ends.
     */
    @Test
    void catchUpDrainsABacklogAtTheSamePitch() throws Exception {
        openRecorder(4, "Microphone (Loopback)");
        openPlayer(4, "Speakers (Null Output)");
        Reader reader = new Reader(4);
        {
            sleep(200);
            Tone t = new Tone(1000, 8000);
            for (int i = 0; i < 45; i++) {
                byte[] b = t.next(BLOCK);
                assertEquals(1, Sonorix.GAudioPlayWrite(4, b, b.length));
            }
            // Then one block per 40 ms, by the clock.
            long t0 = System.nanoTime(), fastAt = 0, normalAt = 0;
            int queuedAtFast = 0, writtenFast = 0, queuedAtNormal = 0, heardAtFast = 0, heardAtNormal = 0;
            int queuedAfterNormal = 0;
            int writes = 0;
            // The stream goes on for 40 blocks after the speed-up ends, so
            // that its end plays in the middle of the tone.
            int after = 0;
            for (int k = 1; after < 40 && k < 1500; k++) {
                long due = t0 + k * 40_000_000L;
                while (System.nanoTime() < due) sleep(Math.max(1, (due - System.nanoTime()) / 1_000_000));
                int q = Sonorix.GAudioPlayGetQueue(4);
                byte[] b = t.next(BLOCK);
                assertEquals(1, Sonorix.GAudioPlayWrite(4, b, b.length));
                writes++;
                int fast = Sonorix.GAudioPlayGetSpeedup(4);
                if (fastAt == 0 && fast == 1) {
                    fastAt = System.nanoTime();
                    queuedAtFast = q;
                    heardAtFast = reader.size();
                } else if (normalAt != 0) {
                    after++;
                    assertEquals(0, fast, "no new speed-up right after one");
                } else if (fastAt != 0) {
                    writtenFast++;
                    if (fast == 0) {
                        normalAt = System.nanoTime();
                        queuedAtNormal = q;
                        queuedAfterNormal = Sonorix.GAudioPlayGetQueue(4);
                        heardAtNormal = reader.size();
                    }
                }
            }
            assertNotEquals(0, fastAt, "the rate control sped up");
            assertNotEquals(0, normalAt, "the speed-up ended");
            assertTrue(queuedAtFast >= 43, "a speed-up from a long queue: " + queuedAtFast);
            // The write that ended it saw fewer than 4 queued. Blocks done
            // around it only lower the counts read before and after it, so
            // the count after it, less its own block, is at most what it saw.
            assertTrue(queuedAfterNormal - 1 < 4, "ended by a short queue: " + queuedAtNormal + " before the write, "
                                                      + queuedAfterNormal + " after it");
            double seconds = (normalAt - fastAt) / 1e9;
            // At 1.0625 the queue loses a block per 16 played.
            double needed = (queuedAtFast - queuedAtNormal) * 0.040 / 0.0625;
            System.out.printf("catch-up: %d -> %d queued in %.2f s by the wall clock (1.0625 needs %.2f s)%n",
                              queuedAtFast, queuedAtNormal, seconds, needed);
            assertTrue(drained(4, 3000));
            // The whole tone is in once the recording holds 300 ms of
            // silence after it (bounded for a broken run).
            short[] s = reader.samples();
            for (long until = System.nanoTime() + 10_000_000_000L;
                 s.length - lastLoud(s) < 2400 && System.nanoTime() < until; s = reader.samples())
                sleep(20);
            reader.finish();
            s = reader.samples();
            assertTrue(s.length - lastLoud(s) >= 2400, "the tone has ended in the recording");
            int start = onset(s, 2000, 0);
            assertTrue(start >= 0, "the tone comes back");
            // By the device's clock, which a loaded machine cannot bend: the
            // recording holds the tone as played. Blocks taken while fast
            // (those written meanwhile and the queue's fall) lose 1 - 1/1.0625
            // of their length, the rest plays as written; a stall of the
            // server that starves the stream adds silence, not tone.
            int perBlock = BLOCK / 2;
            long writtenSamples = (long) (45 + writes) * perBlock;
            long fastIn = (long) (writtenFast + queuedAtFast - queuedAtNormal) * perBlock;
            int[] loud = loudSamplesAndGaps(s, start);
            double fastOut = loud[0] - (writtenSamples - fastIn);
            System.out.printf("catch-up by the recording: %d samples taken while fast became %.0f (%.4f); "
                              + "%d silent gaps inside the tone%n", fastIn, fastOut, fastIn / fastOut, loud[1]);
            assertEquals(1.0625, fastIn / fastOut, 0.01, "the speed-up's rate, by the recording");
            List<Double> f = windowFrequencies(Arrays.copyOfRange(s, start + 400, s.length));
            assertTrue(f.size() > 100, "windows " + f.size());
            for (int i = 0; i < f.size(); i++) assertEquals(1000, f.get(i), 5, "window " + i + " of " + f);
            // Where the stream's samples start and stop being stretched: from
            // the write that switched to a second and a half later.
            // A stalled server may lose samples of its own (PipeWire does, a
            // plain client's too): clicks within a second of where data came
            // again after a stall are the server's, counted apart.
            List<Integer> stalls = reader.stalls();
            int in = clicksAwayFrom(stalls, s, Math.max(start, heardAtFast - 4000), heardAtFast + 12000);
            int out = clicksAwayFrom(stalls, s, heardAtNormal - 4000, heardAtNormal + 12000);
            int all = clicksAwayFrom(stalls, s, start + 400, lastLoud(s) - 400);
            int atStalls = clicks(s, start + 400, lastLoud(s) - 400) - all;
            System.out.printf("clicks: %d at the switch in, %d at the switch out, %d in all; %d more at %d stalls%n",
                              in, out, all, atStalls, stalls.size());
            assertTrue(in <= 1 && out <= 1, "clicks at the switches: " + in + ", " + out);
            assertTrue(all <= 3, "clicks in " + (s.length / RATE) + " s of tone: " + all);
        }
    }

    @Test
    void queueFollowsThePlayedBlocks() {
        openRecorder(5, "Microphone (Loopback)");
        openPlayer(5, "Speakers (Null Output)");
        Reader reader = new Reader(5);
        sleep(200);
        Tone t = new Tone(700, 5000);
        for (int i = 0; i < 25; i++) {  // one second
            byte[] b = t.next(BLOCK);
            assertEquals(1, Sonorix.GAudioPlayWrite(5, b, b.length));
        }
        long t0 = System.nanoTime();
        int last = Sonorix.GAudioPlayGetQueue(5);
        assertTrue(last >= 23, "queued " + last);
        // Played blocks by the device's clock, which a stalled server stops
        // too: the tone heard on the loopback so far (it lags what was
        // played by the capture's latency, a block or two).
        double emptyAtHeard = -1, heard = 0;
        while (System.nanoTime() - t0 < 10_000_000_000L) {
            int q = Sonorix.GAudioPlayGetQueue(5);
            heard = loudSamples(reader.samples()) / (BLOCK / 2.0);
            assertTrue(q <= last, "never grows: " + last + " -> " + q);
            assertEquals(25 - heard, q, 5, "with " + String.format("%.1f", heard) + " blocks heard");
            last = q;
            if (q == 0 && emptyAtHeard < 0) emptyAtHeard = heard;
            if (q == 0 && heard >= 24.5) break;
            sleep(20);
        }
        reader.finish();
        System.out.printf("queue empty with %.1f of 25 blocks heard%n", emptyAtHeard);
        assertTrue(heard >= 24.5, "the whole tone is heard: " + heard + " blocks");
        assertTrue(emptyAtHeard >= 20, "empty only once played: " + emptyAtHeard + " blocks heard");
    }

    /** Samples in loud 16-sample pieces (the tone, not the silence around it). */
    static int loudSamples(short[] s) {
        int n = 0;
        for (int i = 0; i + 16 <= s.length; i += 16) if (rms(s, i, i + 16) > 2000) n += 16;
        return n;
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
                assertEquals(900, pitch(s, start), 2, windows(s, start));
            }
            long t0 = System.nanoTime();
            assertEquals(1, Sonorix.GAudioRecClose(slot));
            assertEquals(1, Sonorix.GAudioPlayClose(slot));
            assertTrue(System.nanoTime() - t0 < 1_000_000_000L, "closes at once");
            assertEquals(0, Sonorix.GGetIfInCall());
        }
    }
}
