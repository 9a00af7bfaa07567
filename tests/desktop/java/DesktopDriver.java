package voxlane.tests;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import voxlane.Sonorix;

/**
 * Runs desktop methods of the library in a JVM of its own, so that each test
 * chooses the X display (or none) that the library will see. One command per
 * line on stdin, one "R value" per line on stdout. Byte arrays are hex, "-"
 * for a null array.
 *
 * <pre>
 *   find T LEN | show T LEN CMD | long T LEN INDEX VALUE
 *   pos T LEN X Y W H FLAGS | move T LEN X Y W H | parent C CLEN P PLEN
 *   idle SECONDS | prio CLASS | quit
 *   awt T X Y W H      shows an AWT frame titled T (UTF-8) in this JVM
 * </pre>
 */
public final class DesktopDriver {
    private DesktopDriver() {}

    static byte[] bytes(String hex) {
        if (hex.equals("-")) return null;
        byte[] b = new byte[hex.length() / 2];
        for (int i = 0; i < b.length; i++) b[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        return b;
    }

    /** An application window of this JVM, as the softphone's own would be. */
    static long awtFrame(String title, int x, int y, int w, int h) {
        try {
            java.awt.EventQueue.invokeAndWait(() -> {
                java.awt.Frame f = new java.awt.Frame(title);
                f.setBounds(x, y, w, h);
                f.setVisible(true);
            });
            return 1;
        } catch (Exception e) {
            return 0;
        }
    }

    public static void main(String[] args) throws IOException {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        out.println("R ready");
        String line;
        while ((line = in.readLine()) != null) {
            String[] a = line.trim().split(" ");
            long r;
            switch (a[0]) {
                case "find":
                    r = Sonorix.GFindWindow(0, bytes(a[1]), Integer.parseInt(a[2]));
                    break;
                case "show":
                    r = Sonorix.GShowWindow(0, bytes(a[1]), Integer.parseInt(a[2]), Integer.parseInt(a[3]));
                    break;
                case "long":
                    r = Sonorix.GSetWindowLong(0, bytes(a[1]), Integer.parseInt(a[2]), Integer.parseInt(a[3]),
                                               Long.parseLong(a[4]));
                    break;
                case "pos":
                    r = Sonorix.GSetWindowPos(0, bytes(a[1]), Integer.parseInt(a[2]), Integer.parseInt(a[3]),
                                              Integer.parseInt(a[4]), Integer.parseInt(a[5]),
                                              Integer.parseInt(a[6]), Integer.parseInt(a[7]));
                    break;
                case "move":
                    r = Sonorix.GMoveWindow(0, bytes(a[1]), Integer.parseInt(a[2]), Integer.parseInt(a[3]),
                                            Integer.parseInt(a[4]), Integer.parseInt(a[5]), Integer.parseInt(a[6]));
                    break;
                case "parent":
                    r = Sonorix.GSetParent(0, bytes(a[1]), Integer.parseInt(a[2]), bytes(a[3]),
                                           Integer.parseInt(a[4]));
                    break;
                case "idle":
                    r = Sonorix.GGetIfIdle(0, Integer.parseInt(a[1]));
                    break;
                case "prio":
                    r = Sonorix.GSetProcessPriority(0, Integer.parseInt(a[1]));
                    break;
                case "awt":
                    r = awtFrame(new String(bytes(a[1]), StandardCharsets.UTF_8), Integer.parseInt(a[2]),
                                 Integer.parseInt(a[3]), Integer.parseInt(a[4]), Integer.parseInt(a[5]));
                    break;
                case "quit":
                    out.println("R bye");
                    System.exit(0);  // AWT's threads would keep the JVM alive
                    return;
                default:
                    out.println("E unknown " + a[0]);
                    continue;
            }
            out.println("R " + r);
        }
    }
}
