package voxlane.audio;

import java.nio.charset.StandardCharsets;
import voxlane.Sonorix;

/**
 * A UDP port mapped on the Internet gateway (UPnP) to this machine, with the
 * gateway's external address: what a softphone puts in its signalling so that
 * calls from outside reach it.
 *
 * <pre>{@code
 * PortMapping m = PortMapping.map(5060);
 * String contact = m.externalAddress() + ":" + m.externalPort();
 * }</pre>
 *
 * <p>A mapping stays on the gateway (the library never removes one). The
 * library keeps one process-wide mapper, found by the first {@link #map};
 * later maps reuse it unless a map drops it ({@link #map(int, boolean)}).
 *
 * <p>Threads: any thread; calls are serialised. {@link #map} blocks while the
 * gateway is searched for and answers, a few seconds at most when none
 * answers. Values are immutable.
 */
public final class PortMapping {
    private final int internalPort;
    private final int externalPort;
    private final String externalAddress;

    private PortMapping(int internalPort, int externalPort, String externalAddress) {
        this.internalPort = internalPort;
        this.externalPort = externalPort;
        this.externalAddress = externalAddress;
    }

    /**
     * Maps a UDP port: the same external port when it is free, else a random
     * one; then reads the gateway's external address. The mapper stays for
     * the next map.
     * @param port the local port, 1 to 65535
     * @return the mapping
     * @throws SonorixException when no gateway answered or it refused, or the
     *     port and the alternative are taken (the code says which)
     * @throws IllegalArgumentException for a port out of range
     */
    public static PortMapping map(int port) throws SonorixException {
        return map(port, true);
    }

    /**
     * Maps a UDP port as {@link #map(int)} does.
     * @param port the local port, 1 to 65535
     * @param keepMapper false drops the process-wide mapper after the mapping
     *     (the mapping stays); the external address then goes with it and
     *     {@link #externalAddress()} is empty
     * @return the mapping
     * @throws SonorixException when no gateway answered or it refused, or the
     *     port and the alternative are taken (the code says which)
     * @throws IllegalArgumentException for a port out of range
     */
    public static synchronized PortMapping map(int port, boolean keepMapper) throws SonorixException {
        if (port < 1 || port > 65535) throw new IllegalArgumentException("port " + port + ": must be 1 to 65535");
        int external = Sonorix.GUPNP(0, port, keepMapper ? 0 : 1);
        if (external < 0) throw new SonorixException("GUPNP", external);
        if (!keepMapper) return new PortMapping(port, external, "");
        byte[] ip = new byte[64];
        int n = Sonorix.GGetUPNPExtIp(0, ip);
        if (n != ResultCodes.UpnpExtIp.OK) throw new SonorixException("GGetUPNPExtIp", n);
        int len = 0;
        while (len < ip.length && ip[len] != 0) len++;
        return new PortMapping(port, external, new String(ip, 0, len, StandardCharsets.ISO_8859_1));
    }

    /** @return the local port */
    public int internalPort() {
        return internalPort;
    }

    /** @return the port on the gateway's external side */
    public int externalPort() {
        return externalPort;
    }

    /** @return the gateway's external address as it reports it (dotted IPv4); empty when it gave none */
    public String externalAddress() {
        return externalAddress;
    }

    @Override
    public String toString() {
        return "UDP " + externalAddress + ":" + externalPort + " -> this host:" + internalPort;
    }
}
