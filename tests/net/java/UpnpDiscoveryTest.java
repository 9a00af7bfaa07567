package voxlane.tests;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.Test;
import voxlane.Sonorix;

/** GUPNP finding the test gateway by multicast discovery, once per mapper. */
class UpnpDiscoveryTest {
    @Test
    void discoversOncePerMapper() throws Exception {
        long t0 = System.nanoTime();
        assertEquals(5090, Sonorix.GUPNP(0, 5090, 0));
        double first = (System.nanoTime() - t0) / 1e9;
        assertTrue(first < 4.0, "discovery and map took " + first + " s");

        byte[] b = new byte[64];
        assertEquals(64, Sonorix.GGetUPNPExtIp(0, b));
        assertEquals(UpnpSoap.EXTERNAL, new String(b, 0, UpnpSoap.EXTERNAL.length(), StandardCharsets.US_ASCII));
        assertEquals(0, b[UpnpSoap.EXTERNAL.length()]);

        // The same mapper keeps the gateway it found: no second discovery.
        long t1 = System.nanoTime();
        assertEquals(5090, Sonorix.GUPNP(0, 5090, 1));
        double second = (System.nanoTime() - t1) / 1e9;
        assertTrue(second < 0.5, "kept mapper took " + second + " s");

        UpnpSoap.Entry e = new UpnpSoap().get(5090);
        assertEquals(UpnpSoap.CLIENT, e.client);
        assertEquals(5090, e.internalPort);
    }
}
