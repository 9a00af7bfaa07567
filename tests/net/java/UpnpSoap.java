package voxlane.tests;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * A minimal UPnP client for the tests: reads and makes mappings on the test
 * gateway directly, from a chosen local address (so that it can act for a
 * second host), and asks the WAN side to send a datagram to the gateway.
 */
final class UpnpSoap {
    static String env(String name) {
        String v = System.getenv(name);
        if (v == null || v.isEmpty()) throw new IllegalStateException(name + " is not set (test gateway env)");
        return v;
    }

    static final String CLIENT = env("SONORIX_GW_CLIENT");
    static final String OTHER_CLIENT = env("SONORIX_GW_OTHER_CLIENT");
    static final String EXTERNAL = env("SONORIX_GW_EXTERNAL");

    /** What GetSpecificPortMappingEntry answers, or null for no mapping. */
    static final class Entry {
        final String client;
        final int internalPort;
        final String description;
        final int leaseSeconds;  // remaining
        Entry(String client, int internalPort, String description, int leaseSeconds) {
            this.client = client;
            this.internalPort = internalPort;
            this.description = description;
            this.leaseSeconds = leaseSeconds;
        }
        @Override public String toString() { return client + ":" + internalPort + " (" + description + ")"; }
    }

    private final URI control;
    private final String service;

    UpnpSoap() throws IOException {
        URI root = URI.create(env("SONORIX_GW_ROOTDESC"));
        String desc = http(root, "GET", root.getRawPath(), null, null, CLIENT).body;
        Matcher m = Pattern.compile(
                "<serviceType>(urn:schemas-upnp-org:service:WANIPConnection:\\d)</serviceType>.*?"
                + "<controlURL>([^<]+)</controlURL>", Pattern.DOTALL).matcher(desc);
        if (!m.find()) throw new IOException("no WANIPConnection in " + root);
        service = m.group(1);
        control = root.resolve(m.group(2));
    }

    Entry get(int externalPort) throws IOException {
        Reply r = soap("GetSpecificPortMappingEntry",
                "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + externalPort
                + "</NewExternalPort><NewProtocol>UDP</NewProtocol>", CLIENT);
        if (r.status != 200) return null;
        return new Entry(tag(r.body, "NewInternalClient"), Integer.parseInt(tag(r.body, "NewInternalPort")),
                tag(r.body, "NewPortMappingDescription"), Integer.parseInt(tag(r.body, "NewLeaseDuration")));
    }

    /** Adds a mapping for the host at from (the gateway lets a host map only to itself). */
    void add(int externalPort, String from, int internalPort, String description) throws IOException {
        add(externalPort, from, internalPort, description, 0);
    }

    void add(int externalPort, String from, int internalPort, String description, int leaseSeconds)
            throws IOException {
        Reply r = soap("AddPortMapping",
                "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + externalPort
                + "</NewExternalPort><NewProtocol>UDP</NewProtocol><NewInternalPort>" + internalPort
                + "</NewInternalPort><NewInternalClient>" + from + "</NewInternalClient>"
                + "<NewEnabled>1</NewEnabled><NewPortMappingDescription>" + description
                + "</NewPortMappingDescription><NewLeaseDuration>" + leaseSeconds + "</NewLeaseDuration>", from);
        if (r.status != 200) throw new IOException("AddPortMapping " + externalPort + ": " + r.status + " " + r.body);
    }

    /**
     * Has the WAN side send token to the gateway's external address at
     * externalPort, and waits for it on the socket. Retries a few times.
     */
    static String sendFromWan(DatagramSocket receiver, int externalPort, String token) throws IOException {
        String[] sender = env("SONORIX_GW_WAN_SENDER").split(":");
        InetSocketAddress to = new InetSocketAddress(InetAddress.getByName(sender[0]), Integer.parseInt(sender[1]));
        byte[] trigger = ("SEND " + externalPort + " " + token).getBytes(StandardCharsets.US_ASCII);
        receiver.setSoTimeout(1000);
        try (DatagramSocket s = new DatagramSocket()) {
            for (int attempt = 0; attempt < 5; attempt++) {
                s.send(new DatagramPacket(trigger, trigger.length, to));
                byte[] buf = new byte[256];
                DatagramPacket p = new DatagramPacket(buf, buf.length);
                try {
                    receiver.receive(p);
                    return new String(buf, 0, p.getLength(), StandardCharsets.US_ASCII);
                } catch (SocketTimeoutException e) {
                    // try again
                }
            }
        }
        return null;
    }

    private static String tag(String xml, String name) {
        Matcher m = Pattern.compile("<" + name + ">([^<]*)</" + name + ">").matcher(xml);
        return m.find() ? m.group(1) : "";
    }

    private static final class Reply {
        int status;
        String body;
    }

    private Reply soap(String action, String args, String from) throws IOException {
        String body = "<?xml version=\"1.0\"?>\r\n"
                + "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                + "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
                + "<u:" + action + " xmlns:u=\"" + service + "\">" + args + "</u:" + action + ">"
                + "</s:Body></s:Envelope>\r\n";
        return http(control, "POST", control.getRawPath(), body, "\"" + service + "#" + action + "\"", from);
    }

    private static Reply http(URI uri, String method, String path, String body, String soapAction, String from)
            throws IOException {
        byte[] content = body == null ? new byte[0] : body.getBytes(StandardCharsets.UTF_8);
        StringBuilder head = new StringBuilder();
        head.append(method).append(' ').append(path).append(" HTTP/1.0\r\n");
        head.append("Host: ").append(uri.getHost()).append(':').append(uri.getPort()).append("\r\n");
        head.append("Connection: close\r\n");
        if (body != null) {
            head.append("Content-Type: text/xml; charset=\"utf-8\"\r\n");
            head.append("Content-Length: ").append(content.length).append("\r\n");
            head.append("SOAPAction: ").append(soapAction).append("\r\n");
        }
        head.append("\r\n");
        try (Socket s = new Socket()) {
            s.bind(new InetSocketAddress(InetAddress.getByName(from), 0));
            s.connect(new InetSocketAddress(uri.getHost(), uri.getPort()), 3000);
            s.setSoTimeout(5000);
            OutputStream out = s.getOutputStream();
            out.write(head.toString().getBytes(StandardCharsets.US_ASCII));
            out.write(content);
            out.flush();
            InputStream in = s.getInputStream();
            ByteArrayOutputStream all = new ByteArrayOutputStream();
            byte[] buf = new byte[4096];
            for (int n; (n = in.read(buf)) > 0; ) all.write(buf, 0, n);
            String text = all.toString(StandardCharsets.UTF_8);
            Reply r = new Reply();
            String[] status = text.split("\r\n", 2)[0].split(" ");
            r.status = status.length > 1 ? Integer.parseInt(status[1]) : -1;
            int split = text.indexOf("\r\n\r\n");
            r.body = split < 0 ? "" : text.substring(split + 4);
            return r;
        }
    }
}
