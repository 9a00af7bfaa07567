package voxlane.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import voxlane.Sonorix;

/**
 * The capture guards through a real JVM (run with -Xcheck:jni): null and short
 * arrays, reads asking for fewer than 10 bytes, refused block sizes and the
 * mapping of slot numbers. None of these needs a capture device.
 */
class CaptureGuardTest {

    private static final byte[] NAME = "Mic".getBytes(StandardCharsets.UTF_8);

    @AfterEach
    void cleanUp() {
        Sonorix.GDestroy();
    }

    private static byte[] filled(int n) {
        byte[] b = new byte[n];
        Arrays.fill(b, (byte) 0x55);
        return b;
    }

    @Test
    void readsAnswerTheirGuardsAndNeverWriteTheArray() {
        byte[] buf = filled(640);
        assertEquals(-104, Sonorix.GAudioRecRead(4, buf, 9, 10));
        assertEquals(-104, Sonorix.GAudioRecRead(4, buf, -1, 10));
        assertEquals(-104, Sonorix.GAudioRecRead(4, buf, Integer.MIN_VALUE, 10));
        assertEquals(-199, Sonorix.GAudioRecRead(4, buf, 640, 10));  // never initialised
        assertEquals(-199, Sonorix.GAudioRecRead(4, buf, Integer.MAX_VALUE, 10));
        // An array with room for fewer than 10 bytes reads nothing.
        assertEquals(-104, Sonorix.GAudioRecRead(4, null, 640, 10));
        assertEquals(-104, Sonorix.GAudioRecRead(4, new byte[0], 640, 10));
        assertEquals(-104, Sonorix.GAudioRecRead(4, new byte[9], 640, 10));
        assertEquals(-199, Sonorix.GAudioRecRead(4, new byte[10], 640, 10));
        assertEquals(1, Sonorix.GAudioRecInit(4, NAME, NAME.length, 640, 8000));
        assertEquals(-199, Sonorix.GAudioRecRead(4, buf, 640, 1000));  // Ready: at once
        assertEquals(-104, Sonorix.GAudioRecRead(4, new byte[5], 640, 1000));
        assertArrayEquals(filled(640), buf);
    }

    @Test
    void initRefusesBlockSizesThatWouldOverrunABlock() {
        int[][] refused = {{0, 8000}, {-640, 8000}, {4129, 8000}, {Integer.MAX_VALUE, 8000},
                           {640, 0}, {640, -8000}};
        for (int[] c : refused) {
            assertEquals(0, Sonorix.GAudioRecInit(5, NAME, NAME.length, c[0], c[1]),
                         c[0] + " bytes at " + c[1] + " Hz");
        }
        assertEquals(-777, Sonorix.GAudioRecOpen(5));  // still never initialised
        assertEquals(1, Sonorix.GAudioRecInit(5, NAME, NAME.length, 4128, 48000));
        assertEquals(1, Sonorix.GAudioRecInit(5, NAME, NAME.length, 1, 8000));
        // Names: a null array, a length past the array or below 1 are harmless.
        assertEquals(1, Sonorix.GAudioRecInit(5, null, 10, 640, 8000));
        assertEquals(-54, Sonorix.GAudioRecInit(5, new byte[2], 100, 640, 8000));  // shorter than its length
        assertEquals(1, Sonorix.GAudioRecInit(5, NAME, -1, 640, 8000));
        assertEquals(1, Sonorix.GAudioRecInit(5, new byte[6000], 6000, 640, 8000));
    }

    @Test
    void slotsOutsideTheRangeNameSlotZero() {
        assertEquals(-777, Sonorix.GAudioRecOpen(12));  // creates recorder 0, never initialised
        assertEquals(1, Sonorix.GAudioRecInit(-3, NAME, NAME.length, 640, 8000));  // recorder 0
        assertEquals(-777, Sonorix.GAudioRecOpen(1));  // another slot, untouched
        assertEquals(0, Sonorix.GAudioRecClose(12));   // out of range: nothing closed
        assertEquals(0, Sonorix.GAudioRecClose(-3));
        int opened = Sonorix.GAudioRecOpen(0);  // initialised: goes on to the devices
        assertNotEquals(-777, opened);
        assertNotEquals(-776, opened);
        assertEquals(1, Sonorix.GAudioRecClose(0));
        assertEquals(0, Sonorix.GGetIfInCall());
        assertEquals(-777, Sonorix.GAudioRecOpen(0));  // a fresh recorder after the close
    }

    @Test
    void theDeviceListNeverOverrunsTheArray() {
        assertEquals(0, Sonorix.GAudioRecDevList(0, null, 100));
        assertEquals(0, Sonorix.GAudioRecDevList(0, filled(64), 4));
        byte[] tiny = filled(3);
        assertEquals(0, Sonorix.GAudioRecDevList(0, tiny, 100));
        assertArrayEquals(filled(3), tiny);
        byte[] big = new byte[16380];
        int n = Sonorix.GAudioRecDevList(0, big, big.length);
        assertTrue(n >= 0 && n % 2 == 0, "even byte count: " + n);
        if (n > 0) {
            assertEquals('\r', big[n - 4]);
            assertEquals('\n', big[n - 2]);
        }
    }
}
