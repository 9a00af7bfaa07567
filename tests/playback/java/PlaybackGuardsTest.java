package voxlane.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import voxlane.Sonorix;

/**
 * The player's guards at the native boundary, in a real JVM against the
 * simulated driver (devices "Speakers (Sim)" and "Headset (Sim)", blocks held
 * until the player closes, so the queue counts every accepted write).
 */
class PlaybackGuardsTest {

    @BeforeEach
    void fresh() {
        Sonorix.GDestroy();
    }

    @AfterEach
    void cleanUp() {
        Sonorix.GDestroy();
    }

    private static void openSlot0() {
        assertEquals(1, Sonorix.GAudioPlayInit(0, new byte[0], 0, 8000, 1));
        assertEquals(1, Sonorix.GAudioPlayOpen(0));
    }

    @Test
    void lengthsOutsideOneTo3999AndShortArraysPlayNothing() {
        openSlot0();
        byte[] block = new byte[3999];
        assertEquals(-100, Sonorix.GAudioPlayWrite(0, null, 640));
        assertEquals(-100, Sonorix.GAudioPlayWrite(0, null, 0));
        assertEquals(-100, Sonorix.GAudioPlayWrite(0, block, 0));
        assertEquals(-100, Sonorix.GAudioPlayWrite(0, block, -1));
        assertEquals(-100, Sonorix.GAudioPlayWrite(0, new byte[4000], 4000));
        assertEquals(0, Sonorix.GAudioPlayGetQueue(0));
        assertEquals(1, Sonorix.GAudioPlayWrite(0, block, 3999));
        assertEquals(1, Sonorix.GAudioPlayGetQueue(0));
        // A length beyond the array: refused, nothing reaches the device.
        assertEquals(-100, Sonorix.GAudioPlayWrite(0, new byte[10], 11));
        assertEquals(-100, Sonorix.GAudioPlayWrite(0, new byte[0], 1));
        assertEquals(-100, Sonorix.GAudioPlayWrite(0, new byte[3998], 3999));
        assertEquals(1, Sonorix.GAudioPlayGetQueue(0));
        // A longer array than the length is fine.
        assertEquals(1, Sonorix.GAudioPlayWrite(0, new byte[4000], 640));
        assertEquals(2, Sonorix.GAudioPlayGetQueue(0));
    }

    @Test
    void slotsOutsideZeroToNineMeanSlotZero() {
        openSlot0();
        byte[] b = new byte[640];
        assertEquals(1, Sonorix.GAudioPlayWrite(10, b, 640));
        assertEquals(1, Sonorix.GAudioPlayWrite(-1, b, 640));
        assertEquals(1, Sonorix.GAudioPlayWrite(0, b, 640));
        assertEquals(3, Sonorix.GAudioPlayGetQueue(0));
        assertEquals(3, Sonorix.GAudioPlayGetQueue(12));
        assertEquals(3, Sonorix.GAudioPlayGetQueue(Integer.MIN_VALUE));
        assertEquals(0, Sonorix.GAudioPlayGetSpeedup(10));
        assertEquals(777, Sonorix.GAudioPlayOpen(99));
        // Slot 5 is a player of its own, never initialised.
        assertEquals(-104, Sonorix.GAudioPlayWrite(5, b, 640));
        assertEquals(0, Sonorix.GAudioPlayGetQueue(5));
        assertEquals(-777, Sonorix.GAudioPlayOpen(5));
        // Close checks the range itself.
        assertEquals(0, Sonorix.GAudioPlayClose(10));
        assertEquals(3, Sonorix.GAudioPlayGetQueue(0));
        assertEquals(1, Sonorix.GAudioPlayClose(0));
        assertEquals(0, Sonorix.GAudioPlayGetQueue(0));
        assertEquals(0, Sonorix.GAudioPlayGetSpeedup(0));
        assertEquals(-104, Sonorix.GAudioPlayWrite(0, b, 640));
    }

    @Test
    void initTakesTheNameOnlyFromAnArrayThatHoldsIt() {
        assertEquals(1, Sonorix.GAudioPlayInit(1, null, 10, 8000, 1));
        assertEquals(-51, Sonorix.GAudioPlayInit(1, new byte[3], 10, 8000, 1));
        byte[] name = "Headset (Sim)".getBytes(StandardCharsets.US_ASCII);
        assertEquals(1, Sonorix.GAudioPlayInit(1, name, name.length, 8000, 2));
        assertEquals(1, Sonorix.GAudioPlayOpen(1));
        assertEquals(1, Sonorix.GAudioPlayInit(1, name, name.length, 8000, 2));
        assertEquals(0, Sonorix.GAudioPlayInit(1, name, name.length, 16000, 2));
        assertEquals(1, Sonorix.GGetIfInCall());
        assertEquals(1, Sonorix.GAudioPlayClose(1));
        assertEquals(0, Sonorix.GGetIfInCall());
    }

    @Test
    void deviceListIsUtf16WithCrLf() {
        byte[] buf = new byte[200];
        Arrays.fill(buf, (byte) 0x55);
        byte[] expected = "Speakers (Sim)\r\nHeadset (Sim)\r\n".getBytes(StandardCharsets.UTF_16LE);
        assertEquals(expected.length, Sonorix.GAudioPlayDevList(0, buf, buf.length));
        assertArrayEquals(expected, Arrays.copyOf(buf, expected.length));
        assertEquals(0x55, buf[expected.length]);
        assertEquals(0, Sonorix.GAudioPlayDevList(0, buf, 4));
        // A limit of 35 - 4 = 31 units: the second name would reach it.
        assertEquals(32, Sonorix.GAudioPlayDevList(0, buf, 35));
        assertEquals(-52, Sonorix.GAudioPlayDevList(0, null, 200));
        assertEquals(-52, Sonorix.GAudioPlayDevList(0, new byte[10], 200));
    }
}
