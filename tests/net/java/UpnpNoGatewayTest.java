package voxlane.tests;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;
import voxlane.Sonorix;

/** GUPNP where discovery finds no gateway (the WAN side of the test network). */
class UpnpNoGatewayTest {
    @Test
    void noGatewayIsMinusThreeWithinAFewSeconds() {
        for (int attempt = 0; attempt < 2; attempt++) {  // a failed discovery is not kept
            long t0 = System.nanoTime();
            assertEquals(-3, Sonorix.GUPNP(0, 5060, 0));
            double took = (System.nanoTime() - t0) / 1e9;
            assertTrue(took < 4.0, "took " + took + " s");
        }
        // The mapper exists; nothing was captured.
        byte[] b = new byte[64];
        b[0] = 1;
        assertEquals(64, Sonorix.GGetUPNPExtIp(0, b));
        assertEquals(0, b[0]);
        assertEquals(-3, Sonorix.GUPNP(0, 5060, 1));
        assertEquals(-1, Sonorix.GGetUPNPExtIp(0, b));
    }
}
