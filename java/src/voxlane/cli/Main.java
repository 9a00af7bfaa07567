package voxlane.cli;

import java.nio.charset.StandardCharsets;
import voxlane.Sonorix;

/** Command-line front of the library: every use goes through the native methods. */
public final class Main {
    private Main() {}

    /**
     * Entry point.
     * @param args the subcommand and its arguments
     */
    public static void main(String[] args) {
        String cmd = args.length > 0 ? args[0] : "devices";
        switch (cmd) {
            case "devices":
                System.exit(devices());
                break;
            default:
                System.err.println("sonorix: unknown command '" + cmd + "' (try: devices)");
                System.exit(2);
        }
    }

    static String deviceList(byte[] buf, int n) {
        if (n <= 0) return "";
        return new String(buf, 0, n, StandardCharsets.UTF_16LE);
    }

    static int devices() {
        System.out.println("sonorix native interface version " + Sonorix.GetVersion());
        byte[] buf = new byte[16380];
        int n = Sonorix.GAudioRecDevList(0, buf, buf.length);
        System.out.println("Capture devices:");
        for (String name : deviceList(buf, n).split("\r\n")) if (!name.isEmpty()) System.out.println("  " + name);
        n = Sonorix.GAudioPlayDevList(0, buf, buf.length);
        System.out.println("Playback devices:");
        for (String name : deviceList(buf, n).split("\r\n")) if (!name.isEmpty()) System.out.println("  " + name);
        Sonorix.GDestroy();
        return 0;
    }
}
