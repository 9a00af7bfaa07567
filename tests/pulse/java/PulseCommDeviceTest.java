package voxlane.tests;

import static org.junit.jupiter.api.Assertions.*;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static voxlane.tests.PulseAudio.*;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import voxlane.Sonorix;

/**
 * The default device with and without the communication device, in a JVM of
 * its own (GDisableCommDevice lasts as long as the library is loaded). The
 * test server's headset is its communication device.
 */
class PulseCommDeviceTest {
    @BeforeAll
    static void needServer() {
        String server = System.getenv("PULSE_SERVER");
        if (server == null || server.isEmpty()) System.out.println("SKIPPED: PULSE_SERVER is not set");
        assumeTrue(server != null && !server.isEmpty(), "PULSE_SERVER is not set");
    }

    /** What each recorder of the last {@link #whoHears} heard, for a message. */
    static final StringBuilder heardWhat = new StringBuilder();

    /** Plays a tone on player `slot` and tells which recorder heard it. */
    static boolean[] whoHears(int player, int[] recorders) throws Exception {
        Reader[] readers = new Reader[recorders.length];
        for (int i = 0; i < recorders.length; i++) readers[i] = new Reader(recorders[i]);
        sleep(200);
        // Two seconds: on PipeWire the monitor of an idle, suspended sink
        // starts delivering only once the sink runs again, some hundred ms
        // into the tone; the check needs half a second of it.
        play(player, new Tone(800, 6000), 2000, 4);
        assertTrue(drained(player, 3000));
        sleep(250);
        boolean[] heard = new boolean[recorders.length];
        heardWhat.setLength(0);
        for (int i = 0; i < recorders.length; i++) {
            readers[i].finish();
            short[] s = readers[i].samples();
            int start = onset(s, 2000, 0);
            heard[i] = start >= 0 && Math.abs(pitch(s, start) - 800) < 3;
            heardWhat.append(String.format("%nrecorder %d: %d samples, onset %d, stalls at %s, failed reads %s, %s",
                    recorders[i], s.length, start, readers[i].stalls(), readers[i].failedReads(),
                    start >= 0 ? windows(s, start) : "-"));
        }
        return heard;
    }

    static void open(int slot, String recorder, String player, int expectRec) {
        byte[] r = utf8(recorder), p = utf8(player);
        assertEquals(1, Sonorix.GAudioRecInit(slot, r, r.length, BLOCK, RATE));
        assertEquals(expectRec, Sonorix.GAudioRecOpen(slot));
        assertEquals(1, Sonorix.GAudioPlayInit(slot, p, p.length, RATE, 1));
        assertEquals(1, Sonorix.GAudioPlayOpen(slot));
    }

    @Test
    void theDefaultIsTheCommunicationDeviceUntilItIsDisabled() throws Exception {
        // Recorder 0 and player 0 on the default: the headset. Recorder 1
        // listens to the speakers, recorder 2 to the headset.
        open(0, "", "default", 1);
        byte[] loop = utf8("Microphone (Loopback)"), head = utf8("Headset Microphone");
        assertEquals(1, Sonorix.GAudioRecInit(1, loop, loop.length, BLOCK, RATE));
        assertEquals(1, Sonorix.GAudioRecOpen(1));
        assertEquals(1, Sonorix.GAudioRecInit(2, head, head.length, BLOCK, RATE));
        assertEquals(1, Sonorix.GAudioRecOpen(2));
        assertArrayEquals(new boolean[] {true, false, true}, whoHears(0, new int[] {0, 1, 2}), heardWhat::toString);
        assertEquals(1, Sonorix.GAudioRecClose(0));
        assertEquals(1, Sonorix.GAudioPlayClose(0));

        // Without it the default is the server's default: the speakers. Fresh
        // recorders: the first round's may still hold the end of its tone.
        assertEquals(1, Sonorix.GAudioRecClose(1));
        assertEquals(1, Sonorix.GAudioRecClose(2));
        assertEquals(1, Sonorix.GDisableCommDevice());
        open(3, "Default", "", 1);
        assertEquals(1, Sonorix.GAudioRecInit(4, loop, loop.length, BLOCK, RATE));
        assertEquals(1, Sonorix.GAudioRecOpen(4));
        assertEquals(1, Sonorix.GAudioRecInit(5, head, head.length, BLOCK, RATE));
        assertEquals(1, Sonorix.GAudioRecOpen(5));
        assertArrayEquals(new boolean[] {true, true, false}, whoHears(3, new int[] {3, 4, 5}), heardWhat::toString);
        Sonorix.GDestroy();
    }
}
