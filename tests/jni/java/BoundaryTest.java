package voxlane.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.Arrays;
import org.junit.jupiter.api.Test;
import voxlane.Sonorix;

/** The native boundary in a real JVM: settings, life cycle, slot guards, bad arrays. */
class BoundaryTest {

    @Test
    void versionAndSettingsEchoTheirArguments() {
        assertEquals(30, Sonorix.GetVersion());
        assertEquals(5, Sonorix.GSetLoglevel(0, 5));
        assertEquals(4, Sonorix.GSetLoglevel(0, 4));
        assertEquals(1, Sonorix.GSetLoglevel(0, 1));
        for (int v : new int[] {0, -1, 3, 7, 8, Integer.MIN_VALUE}) {
            assertEquals(v, Sonorix.GSetJittersize(0, v));
            assertEquals(v, Sonorix.GSetSpeedup(0, v));
        }
        assertEquals(3, Sonorix.GSetJittersize(0, 3));
        assertEquals(1, Sonorix.GSetSpeedup(0, 1));
        assertEquals(1, Sonorix.GInit(0, 1));
        assertEquals(1, Sonorix.GInit(0, 1));  // harmless twice
    }

    @Test
    void utfTestWritesTenBytesAndLeavesTheRest() {
        byte[] buf = new byte[16];
        Arrays.fill(buf, (byte) 0x55);
        assertEquals(10, Sonorix.GUTFTest(0, buf));
        byte[] expected = {0x78, (byte) 0xE1, (byte) 0xF3, (byte) 0xE9, (byte) 0xED, (byte) 0xF3,
                           (byte) 0xFA, (byte) 0xD1, (byte) 0xBF, (byte) 0xBA,
                           0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
        assertArrayEquals(expected, buf);

        byte[] shortBuf = new byte[9];
        assertEquals(0, Sonorix.GUTFTest(0, shortBuf));
        assertArrayEquals(new byte[9], shortBuf);
        assertEquals(0, Sonorix.GUTFTest(0, null));
    }

    @Test
    void closeAndDestroyGuardTheSlotRange() {
        assertEquals(0, Sonorix.GAudioRecClose(12));
        assertEquals(0, Sonorix.GAudioRecClose(-3));
        assertEquals(1, Sonorix.GAudioRecClose(9));
        assertEquals(0, Sonorix.GAudioPlayClose(10));
        assertEquals(1, Sonorix.GAudioPlayClose(9));
        assertEquals(0, Sonorix.GKeltoSpeexDestroy(10));
        assertEquals(0, Sonorix.GKeltoSpeexDestroy(-1));
        assertEquals(1, Sonorix.GKeltoSpeexDestroy(3));
        assertEquals(0, Sonorix.GKeltoSpeexGetObjID(3));  // a new, unconfigured enhancer
        assertEquals(1, Sonorix.GKeltoSpeexDestroy(3));
    }

    @Test
    void destroyLeavesTheLibraryUsable() {
        assertEquals(1, Sonorix.GDestroy());
        assertEquals(0, Sonorix.GGetIfInCall());
        assertEquals(0, Sonorix.GAudioPlayGetQueue(0));
        assertEquals(0, Sonorix.GAudioPlayGetSpeedup(0));
        assertEquals(1, Sonorix.GDestroy());
        assertEquals(30, Sonorix.GetVersion());
    }

    @Test
    void externalAddressNeedsAMapper() {
        byte[] buf = new byte[64];
        Arrays.fill(buf, (byte) 7);
        assertEquals(-1, Sonorix.GGetUPNPExtIp(0, buf));
        byte[] untouched = new byte[64];
        Arrays.fill(untouched, (byte) 7);
        assertArrayEquals(untouched, buf);
    }

    /**
     * Every method that takes an array, given a null array or one shorter than
     * its length: no crash, no exception, no JNI warning (the run uses -Xcheck:jni).
     */
    @Test
    void nullAndShortArraysNeverThrow() {
        byte[][] arrays = {null, new byte[0], new byte[1], new byte[9], new byte[63]};
        int[] lengths = {0, 1, 10, 64, 640, 4000, 4001, 100000, -1};
        for (byte[] a : arrays) {
            for (int n : lengths) {
                assertDoesNotThrow(() -> {
                    Sonorix.GKeltoSpeexProcess(7, a, n, a, n);
                    Sonorix.GAudioRecInit(7, a, n, 640, 8000);
                    Sonorix.GAudioRecRead(7, a, n, 1);
                    Sonorix.GAudioRecDevList(7, a, n);
                    Sonorix.GAudioPlayInit(7, a, n, 8000, 1);
                    Sonorix.GAudioPlayWrite(7, a, n);
                    Sonorix.GAudioPlayDevList(7, a, n);
                    Sonorix.GUTFTest(0, a);
                    Sonorix.GGetUPNPExtIp(0, a);
                    Sonorix.GFindWindow(0, a, n);
                    Sonorix.GShowWindow(0, a, n, 5);
                    Sonorix.GSetWindowLong(0, a, n, -16, 0L);
                    Sonorix.GSetWindowPos(0, a, n, 0, 0, 10, 10, 0);
                    Sonorix.GMoveWindow(0, a, n, 0, 0, 10, 10);
                    Sonorix.GSetParent(0, a, n, a, n);
                }, "array " + (a == null ? "null" : a.length) + ", length " + n);
            }
        }
        Sonorix.GDestroy();
    }
}
