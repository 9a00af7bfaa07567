package voxlane.tests;

import static org.junit.jupiter.api.Assertions.*;

import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import voxlane.Sonorix;

/**
 * GUPNP and GGetUPNPExtIp against a real gateway (miniupnpd in the test
 * namespaces), its description URL handed to the library. The mapper is
 * process-wide, so the steps run in order on one mapper until the release.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class UpnpGatewayTest {
    static UpnpSoap gw;

    @BeforeAll
    static void gateway() throws Exception {
        gw = new UpnpSoap();
    }

    static String externalAddress() {
        byte[] b = new byte[64];
        assertEquals(64, Sonorix.GGetUPNPExtIp(0, b));
        int n = 0;
        while (n < 64 && b[n] != 0) n++;
        assertTrue(n < 64, "terminated");
        for (int i = n; i < 64; i++) assertEquals(0, b[i], "byte " + i);
        return new String(b, 0, n, StandardCharsets.US_ASCII);
    }

    @Test @Order(1)
    void noMapperYet() {
        assertEquals(-1, Sonorix.GGetUPNPExtIp(0, new byte[64]));
    }

    @Test @Order(2)
    void firstMapAddsTheMappingAndCapturesTheExternalAddress() throws Exception {
        assertNull(gw.get(5060), "a fresh gateway has no mapping at 5060");
        assertEquals(5060, Sonorix.GUPNP(0, 5060, 0));
        UpnpSoap.Entry e = gw.get(5060);
        assertNotNull(e);
        assertEquals(UpnpSoap.CLIENT, e.client, "the LAN address, not the host name's loopback address");
        assertEquals(5060, e.internalPort);
        assertEquals("voxlane", e.description);
        assertEquals(UpnpSoap.EXTERNAL, externalAddress());
    }

    @Test @Order(3)
    void udpFromTheWanReachesTheClient() throws Exception {
        try (DatagramSocket s = new DatagramSocket(null)) {
            s.bind(new InetSocketAddress(InetAddress.getByName(UpnpSoap.CLIENT), 5060));
            assertEquals("hello-5060", UpnpSoap.sendFromWan(s, 5060, "hello-5060"));
        }
    }

    @Test @Order(4)
    void secondMapFindsTheMappingInPlaceWithoutAnAdd() throws Exception {
        // Give the mapping a short lease: an add by the library (lease 0,
        // which the gateway makes a week) would renew it.
        gw.add(5060, UpnpSoap.CLIENT, 5060, "voxlane", 3600);
        assertTrue(gw.get(5060).leaseSeconds <= 3600);
        assertEquals(5060, Sonorix.GUPNP(0, 5060, 0));
        int lease = gw.get(5060).leaseSeconds;
        assertTrue(lease > 0 && lease <= 3600, "lease " + lease + ": the mapping was added again");
    }

    @Test @Order(5)
    void mappingForAnotherInternalPortMovesToARandomPort() throws Exception {
        gw.add(5060, UpnpSoap.CLIENT, 5070, "other port");
        int port = Sonorix.GUPNP(0, 5060, 0);
        assertTrue(port >= 2049 && port <= 65535 && port != 5060, "random alternative, got " + port);
        UpnpSoap.Entry e = gw.get(port);
        assertEquals(UpnpSoap.CLIENT, e.client);
        assertEquals(5060, e.internalPort);
        assertEquals("voxlane", e.description);
        assertEquals(5070, gw.get(5060).internalPort, "the other mapping is left alone");
    }

    @Test @Order(6)
    void sameInternalPortForAnotherHostIsTaken() throws Exception {
        gw.add(7000, UpnpSoap.OTHER_CLIENT, 7000, "other host");
        int port = Sonorix.GUPNP(0, 7000, 0);
        assertTrue(port >= 2049 && port <= 65535 && port != 7000, "random alternative, got " + port);
        UpnpSoap.Entry e = gw.get(port);
        assertEquals(UpnpSoap.CLIENT, e.client);
        assertEquals(7000, e.internalPort);
        assertEquals(UpnpSoap.OTHER_CLIENT, gw.get(7000).client, "the other host keeps its mapping");
        try (DatagramSocket s = new DatagramSocket(null)) {
            s.bind(new InetSocketAddress(InetAddress.getByName(UpnpSoap.CLIENT), 7000));
            assertEquals("hello-" + port, UpnpSoap.sendFromWan(s, port, "hello-" + port));
        }
    }

    @Test @Order(7)
    void port70000Maps4464() throws Exception {
        assertEquals(4464, Sonorix.GUPNP(0, 70000, 0));
        UpnpSoap.Entry e = gw.get(4464);
        assertEquals(UpnpSoap.CLIENT, e.client);
        assertEquals(4464, e.internalPort);
    }

    @Test @Order(8)
    void badArraysGiveMinusTwo() {
        assertEquals(-2, Sonorix.GGetUPNPExtIp(0, null));
        byte[] shortArray = new byte[63];
        shortArray[0] = 42;
        assertEquals(-2, Sonorix.GGetUPNPExtIp(0, shortArray));
        assertEquals(42, shortArray[0], "nothing copied");
        byte[] longArray = new byte[100];
        longArray[64] = 7;
        assertEquals(64, Sonorix.GGetUPNPExtIp(0, longArray));
        assertEquals(7, longArray[64]);
    }

    @Test @Order(9)
    void releaseEndsTheMapperButNotTheMapping() throws Exception {
        assertEquals(4464, Sonorix.GUPNP(0, 4464, 1));
        assertEquals(-1, Sonorix.GGetUPNPExtIp(0, new byte[64]));
        assertNotNull(gw.get(4464), "mappings are never removed");
        // A new mapper captures the address afresh.
        assertEquals(4464, Sonorix.GUPNP(0, 4464, 0));
        assertEquals(UpnpSoap.EXTERNAL, externalAddress());
        assertEquals(4464, Sonorix.GUPNP(0, 4464, 1));
    }
}
