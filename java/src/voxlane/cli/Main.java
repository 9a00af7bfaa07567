package voxlane.cli;

import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import voxlane.Sonorix;

/** The sonorix command-line tool: every use goes through the library's native methods. */
public final class Main {
    private Main() {}

    static final String USAGE = String.join("\n",
        "usage: sonorix COMMAND [ARGS]",
        "  devices                                   capture and playback devices, headset guess",
        "  enhance --near mic.wav --far speaker.wav --out clean.wav [--reference talker.wav] [--vad] [--no-echo]",
        "                                            offline echo cancellation and noise suppression",
        "                                            (enhance --help: how its echo figures are measured)",
        "  record SECONDS out.wav [--mic NAME] [--rate HZ]",
        "  play in.wav [--speaker NAME]",
        "  call SECONDS [--far far.wav] [--mic NAME] [--speaker NAME] [--rate HZ] [--out clean.wav]",
        "                                            live loopback call: play, capture, enhance",
        "  upnp PORT [--release]                     map a UDP port on the gateway, print the external address",
        "                                            (--release: drop the mapper after mapping; no address)",
        "  check-volume                              put extreme mixer levels back to middle values",
        "  make-sample FAR.wav NEAR.wav OUT_DIR      build a sample call from two speech recordings",
        "  version");

    /**
     * Entry point.
     * @param args the command and its arguments
     */
    public static void main(String[] args) {
        System.exit(run(args, System.out, System.err));
    }

    static int run(String[] args, PrintStream out, PrintStream err) {
        if (args.length == 0 || args[0].equals("-h") || args[0].equals("--help") || args[0].equals("help")) {
            (args.length == 0 ? err : out).println(USAGE);
            return args.length == 0 ? 2 : 0;
        }
        try {
            switch (args[0]) {
                case "version": out.println("sonorix native interface " + Sonorix.GetVersion()); return 0;
                case "devices": return devices(out);
                case "enhance": return Enhance.command(args, out);
                case "record": return Live.record(args, out);
                case "play": return Live.play(args, out);
                case "call": return Live.call(args, out);
                case "upnp": return upnp(args, out);
                case "check-volume": return checkVolume(out);
                case "make-sample": return SampleCall.command(args);
                default: throw new ToolException("unknown command '" + args[0] + "'\n" + USAGE, 2);
            }
        } catch (ToolException e) {
            err.println("sonorix: " + e.getMessage());
            return e.exitCode;
        } catch (UnsatisfiedLinkError e) {
            err.println("sonorix: " + e.getMessage());
            return 3;
        } finally {
            if (!args[0].equals("make-sample") && !args[0].equals("version")) {
                try {
                    Sonorix.GDestroy();
                } catch (UnsatisfiedLinkError | NoClassDefFoundError e) {
                    // already reported above
                }
            }
        }
    }

    static String value(String[] args, int i, String name) throws ToolException {
        if (i >= args.length) throw new ToolException(name + " needs a value", 2);
        return args[i];
    }

    static int intValue(String[] args, int i, String name) throws ToolException {
        String v = value(args, i, name);
        try {
            return Integer.parseInt(v);
        } catch (NumberFormatException e) {
            throw new ToolException(name + " must be a whole number, not '" + v + "'", 2);
        }
    }

    static String[] deviceNames(byte[] buf, int n) {
        if (n <= 0) return new String[0];
        String all = new String(buf, 0, n, StandardCharsets.UTF_16LE);
        return all.isEmpty() ? new String[0] : all.split("\r\n");
    }

    static int devices(PrintStream out) {
        out.println("sonorix native interface " + Sonorix.GetVersion());
        byte[] buf = new byte[16380];
        String[] capture = deviceNames(buf, Sonorix.GAudioRecDevList(0, buf, buf.length));
        out.println("Capture devices (" + capture.length + "):");
        for (String name : capture) out.println("  " + name);
        String[] playback = deviceNames(buf, Sonorix.GAudioPlayDevList(0, buf, buf.length));
        out.println("Playback devices (" + playback.length + "):");
        for (String name : playback) out.println("  " + name);
        int h = Sonorix.GDefDevIsHeadset();
        out.println("Headset: " + (h == 1 ? "yes" : h == 0 ? "no" : "no device"));
        return 0;
    }

    static int upnp(String[] args, PrintStream out) throws ToolException {
        if (args.length < 2) throw new ToolException("usage: sonorix upnp PORT [--release]", 2);
        int port = intValue(args, 1, "PORT");
        if (port < 1 || port > 65535) throw new ToolException("PORT must be 1 to 65535", 2);
        boolean release = args.length > 2 && args[2].equals("--release");
        if (args.length > 2 && !release) throw new ToolException("unknown argument '" + args[2] + "'", 2);
        // One attempt only: with --release it also drops the mapper, which
        // takes the external address it learnt with it. A second attempt
        // could add a second mapping, and mappings are never removed.
        int r = Sonorix.GUPNP(0, port, release ? 1 : 0);
        if (r < 0) throw new ToolException("port mapping failed: code " + r + ": " + Codes.upnp(r));
        if (release) {
            out.println("UDP port " + r + " -> this host:" + port + " (mapper released; the mapping stays on the gateway)");
            return 0;
        }
        byte[] ip = new byte[64];
        int n = Sonorix.GGetUPNPExtIp(0, ip);
        int len = 0;
        while (len < ip.length && ip[len] != 0) len++;
        String ext = n == 64 && len > 0 ? new String(ip, 0, len, StandardCharsets.ISO_8859_1) : "(unknown)";
        out.println("UDP " + ext + ":" + r + " -> this host:" + port);
        return 0;
    }

    static int checkVolume(PrintStream out) {
        Sonorix.GAudioCheckVolume();
        out.println("volume check done");
        return 0;
    }
}
