package voxlane.tests;

import static org.junit.jupiter.api.Assertions.*;
import static voxlane.tests.PulseAudio.*;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.Test;
import voxlane.Sonorix;

/**
 * A call whose sound server is killed: the JVM's PULSE_SERVER names the
 * socket of a private server (SONORIX_PULSE_RUN) that this test starts with
 * scripts/servers/pulse.sh (SONORIX_PULSE_SCRIPT), kills and starts again.
 */
class PulseServerLossTest {
    static final String SCRIPT = System.getenv("SONORIX_PULSE_SCRIPT");
    static final String RUN = System.getenv("SONORIX_PULSE_RUN");

    static long start() throws Exception {
        assertNotNull(SCRIPT, "SONORIX_PULSE_SCRIPT");
        assertNotNull(RUN, "SONORIX_PULSE_RUN");
        Process p = new ProcessBuilder("bash", SCRIPT, "start", RUN).inheritIO().start();
        assertTrue(p.waitFor(20, TimeUnit.SECONDS), "the server starts");
        assertEquals(0, p.exitValue());
        for (String line : Files.readAllLines(Path.of(RUN, "pulse.env"))) {
            if (line.startsWith("SONORIX_PULSE_PID=")) return Long.parseLong(line.substring(18));
        }
        fail("no server PID");
        return -1;
    }

    @AfterAll
    static void stop() throws Exception {
        Sonorix.GDestroy();
        if (SCRIPT != null && RUN != null) {
            new ProcessBuilder("bash", SCRIPT, "stop", RUN).inheritIO().start().waitFor(20, TimeUnit.SECONDS);
        }
    }

    static void openCall(int slot) {
        byte[] r = utf8("Microphone (Loopback)"), p = utf8("Speakers (Null Output)");
        assertEquals(1, Sonorix.GAudioRecInit(slot, r, r.length, BLOCK, RATE));
        assertEquals(1, Sonorix.GAudioRecOpen(slot));
        assertEquals(1, Sonorix.GAudioPlayInit(slot, p, p.length, RATE, 1));
        assertEquals(1, Sonorix.GAudioPlayOpen(slot));
    }

    static void hearsTone(int slot, double freq) throws Exception {
        Reader reader = new Reader(slot);
        sleep(150);
        play(slot, new Tone(freq, 6000), 600, 4);
        assertTrue(drained(slot, 3000));
        sleep(250);
        reader.finish();
        short[] s = reader.samples();
        int start = onset(s, 2000, 0);
        assertTrue(start >= 0, "the tone comes back");
        System.out.println("tone at " + start + ", " + windows(s, start));
        assertEquals(freq, pitch(s, start), 2, windows(s, start));
    }

    @Test
    void aKilledServerEndsTheCallAndABackOneCarriesTheNext() throws Exception {
        long pid = start();
        openCall(1);
        hearsTone(1, 600);

        Reader reader = new Reader(1);
        {
            Tone t = new Tone(600, 6000);
            for (int i = 0; i < 10; i++) {
                byte[] b = t.next(BLOCK);
                assertEquals(1, Sonorix.GAudioPlayWrite(1, b, b.length));
            }
            ProcessHandle server = ProcessHandle.of(pid).orElseThrow();
            assertTrue(server.destroyForcibly());
            long t0 = System.nanoTime();
            // The player's next writes fail, it reopens and finds no device.
            int r = 1;
            while (r == 1 && System.nanoTime() - t0 < 3_000_000_000L) {
                byte[] b = t.next(BLOCK);
                r = Sonorix.GAudioPlayWrite(1, b, b.length);
                if (r == 1) sleep(10);
            }
            assertTrue(r == -107 || r == -110 || r == -111 || r == -104, "write after the kill: " + r);
            byte[] b = t.next(BLOCK);
            assertEquals(-104, Sonorix.GAudioPlayWrite(1, b, b.length));
            // The recorder sees its device fail, reopens, finds none: reads stop.
            while (Sonorix.GGetIfInCall() == 1 && System.nanoTime() - t0 < 4_000_000_000L) sleep(10);
            assertEquals(0, Sonorix.GGetIfInCall(), "nothing open any more");
            long failedMs = (System.nanoTime() - t0) / 1_000_000;
            assertTrue(failedMs < 2000, "the call ended after " + failedMs + " ms");
            sleep(300);
            assertTrue(reader.lastResult < 0, "reads fail: " + reader.lastResult);
            reader.finish();
        }
        assertEquals(0, recorders().size());
        assertEquals(0, players().size());
        byte[] p = utf8("Speakers (Null Output)");
        assertEquals(1, Sonorix.GAudioPlayInit(2, p, p.length, RATE, 1));
        assertEquals(0, Sonorix.GAudioPlayOpen(2), "no device to open");
        long t0 = System.nanoTime();
        assertEquals(1, Sonorix.GAudioRecClose(1));
        assertEquals(1, Sonorix.GAudioPlayClose(1));
        assertEquals(1, Sonorix.GAudioPlayClose(2));
        assertTrue(System.nanoTime() - t0 < 2_000_000_000L, "closes do not hang");

        // The server is back: the next call finds it.
        start();
        assertEquals(2, recorders().size());
        assertEquals(3, players().size());
        openCall(3);
        hearsTone(3, 1100);
    }
}
