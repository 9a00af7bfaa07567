package voxlane.tests;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;
import voxlane.Sonorix;

/** GUPNP against a gateway that accepts connections and never answers. */
class UpnpSilentGatewayTest {
    @Test
    void silentGatewayIsMinusThreeWithinAFewSeconds() {
        for (int attempt = 0; attempt < 2; attempt++) {
            long t0 = System.nanoTime();
            assertEquals(-3, Sonorix.GUPNP(0, 5060, 0));
            double took = (System.nanoTime() - t0) / 1e9;
            assertTrue(took < 4.0, "took " + took + " s");
        }
        assertEquals(-3, Sonorix.GUPNP(0, 5060, 1));
    }
}
