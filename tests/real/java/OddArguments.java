package voxlane.tests;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.LongPredicate;
import java.util.function.LongSupplier;
import voxlane.Sonorix;

/**
 * Odd arguments through the real sound backend, one table per method: each
 * line is a call and the answers it may give. Run in a JVM of its own
 * (RealBackendTest): it prints each case before making it, so a case that
 * ends the JVM is the last one printed. Exits 1 when an answer is not
 * documented, 0 when every one is.
 */
public final class OddArguments {
    private OddArguments() {}

    static final int[] RATES = {Integer.MIN_VALUE, -1, 0, 1, 2, 30, 64, 65, 8000, 44100, 384000, 384001,
                                1_000_000, Integer.MAX_VALUE};
    static final int[] CHANNELS = {Integer.MIN_VALUE, -1, 0, 1, 2, 3, 32, 33, 255, 256, Integer.MAX_VALUE};
    static final int[] BLOCKS = {Integer.MIN_VALUE, -1, 0, 1, 9, 10, 11, 640, 4128, 4129, Integer.MAX_VALUE};
    static final int[] EDGES = {Integer.MIN_VALUE, -1, 0, 1, 2, 3, 9, 10, 3999, 4000, 4001, Integer.MAX_VALUE};
    static final int[] SLOTS = {Integer.MIN_VALUE, -1, 0, 9, 10, Integer.MAX_VALUE};

    static int cases = 0;
    static final List<String> undocumented = new ArrayList<>();

    static void check(String what, LongSupplier call, LongPredicate documented) {
        System.out.println("case " + what);
        System.out.flush();
        long r = call.getAsLong();
        cases++;
        boolean ok = documented.test(r);
        System.out.println("  = " + r + (ok ? "" : "   UNDOCUMENTED"));
        if (!ok) undocumented.add(what + " = " + r);
    }

    static byte[] utf8(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    static byte[] repeat(char c, int n) {
        byte[] b = new byte[n];
        Arrays.fill(b, (byte) c);
        return b;
    }

    /** A player through its whole life with one format. */
    static void playerFormat(int rate, int channels) {
        String f = "player " + rate + " Hz, " + channels + " ch: ";
        byte[] name = utf8("default");
        check(f + "init", () -> Sonorix.GAudioPlayInit(3, name, name.length, rate, channels), r -> Answers.in(r, 1, 0, -51));
        check(f + "open", () -> Sonorix.GAudioPlayOpen(3), Answers::playOpen);
        byte[] block = new byte[3996];
        check(f + "write", () -> Sonorix.GAudioPlayWrite(3, block, block.length), Answers::playWrite);
        check(f + "speed-up", () -> Sonorix.GAudioPlayGetSpeedup(3), r -> Answers.in(r, 1, 0, -1));
        check(f + "queue", () -> Sonorix.GAudioPlayGetQueue(3), r -> r >= 0 && r <= 90);
        check(f + "close", () -> Sonorix.GAudioPlayClose(3), r -> r == 1);
    }

    static void playerName(String label, byte[] name, int length) {
        String f = "player name " + label + ": ";
        check(f + "init", () -> Sonorix.GAudioPlayInit(4, name, length, 8000, 1), r -> Answers.in(r, 1, 0, -51));
        check(f + "open", () -> Sonorix.GAudioPlayOpen(4), Answers::playOpen);
        check(f + "close", () -> Sonorix.GAudioPlayClose(4), r -> r == 1);
    }

    static void recorderFormat(int block, int rate) {
        String f = "recorder " + block + " B, " + rate + " Hz: ";
        byte[] name = utf8("default");
        check(f + "init", () -> Sonorix.GAudioRecInit(3, name, name.length, block, rate), r -> Answers.in(r, 1, 0, -54));
        check(f + "open", () -> Sonorix.GAudioRecOpen(3), Answers::recOpen);
        byte[] buf = new byte[4000];
        check(f + "read", () -> Sonorix.GAudioRecRead(3, buf, buf.length, 100), r -> Answers.recRead(r, buf.length, buf.length));
        check(f + "close", () -> Sonorix.GAudioRecClose(3), r -> r == 1);
    }

    static void recorderName(String label, byte[] name, int length) {
        String f = "recorder name " + label + ": ";
        check(f + "init", () -> Sonorix.GAudioRecInit(4, name, length, 640, 8000), r -> Answers.in(r, 1, 0, -54));
        check(f + "open", () -> Sonorix.GAudioRecOpen(4), Answers::recOpen);
        check(f + "close", () -> Sonorix.GAudioRecClose(4), r -> r == 1);
    }

    public static void main(String[] args) {
        check("GInit", () -> Sonorix.GInit(0, 1), r -> r == 1);
        for (int rate : RATES) playerFormat(rate, 1);
        for (int ch : CHANNELS) playerFormat(8000, ch);
        for (int ch : new int[] {2, 32}) playerFormat(65, ch);

        byte[] bad = {(byte) 0xff, (byte) 0xfe, (byte) 0xc3, (byte) 0x80, (byte) 0xed, (byte) 0xa0, (byte) 0x80};
        byte[] nul = {'a', 0, 'b'};
        Object[][] names = {
            {"empty", new byte[0], 0}, {"Default", utf8("Default"), 7}, {"no such device", utf8("no such device"), 14},
            {"bad UTF-8", bad, bad.length}, {"with NUL", nul, nul.length}, {"5100 bytes", repeat('a', 5100), 5100},
            {"5101 bytes", repeat('a', 5101), 5101}, {"length -1", utf8("default"), -1},
            {"length MIN", utf8("default"), Integer.MIN_VALUE}, {"length over array", utf8("default"), 8},
            {"length MAX", utf8("default"), Integer.MAX_VALUE}, {"null", null, 7},
        };
        for (Object[] n : names) playerName((String) n[0], (byte[]) n[1], (Integer) n[2]);
        for (Object[] n : names) recorderName((String) n[0], (byte[]) n[1], (Integer) n[2]);

        // Writes of every odd length to an open stereo player.
        byte[] name = utf8("default");
        check("stereo player init", () -> Sonorix.GAudioPlayInit(5, name, name.length, 8000, 2), r -> r == 1);
        check("stereo player open", () -> Sonorix.GAudioPlayOpen(5), r -> r == 1);
        byte[] small = new byte[100];
        for (int len : EDGES) {
            check("write length " + len + " of 100 bytes", () -> Sonorix.GAudioPlayWrite(5, small, len), Answers::playWrite);
        }
        check("write null", () -> Sonorix.GAudioPlayWrite(5, null, 10), Answers::playWrite);
        check("stereo player close", () -> Sonorix.GAudioPlayClose(5), r -> r == 1);
        for (int slot : SLOTS) {
            check("player queue of slot " + slot, () -> Sonorix.GAudioPlayGetQueue(slot), r -> r == 0);
            check("player speed-up of slot " + slot, () -> Sonorix.GAudioPlayGetSpeedup(slot), r -> r == 0);
            check("player close of slot " + slot, () -> Sonorix.GAudioPlayClose(slot), r -> Answers.in(r, 0, 1));
        }

        for (int block : BLOCKS) recorderFormat(block, 8000);
        for (int rate : RATES) recorderFormat(640, rate);

        // Reads of every odd size and time-out from an open recorder.
        check("recorder init", () -> Sonorix.GAudioRecInit(5, name, name.length, 640, 8000), r -> r == 1);
        check("recorder open", () -> Sonorix.GAudioRecOpen(5), r -> Answers.in(r, 1, 2));
        byte[] buf = new byte[4000];
        for (int max : EDGES) {
            check("read maxBytes " + max, () -> Sonorix.GAudioRecRead(5, buf, max, 200), r -> Answers.recRead(r, buf.length, max));
        }
        for (int timeout : new int[] {Integer.MIN_VALUE, -1, 0, 1, 300}) {
            check("read time-out " + timeout, () -> Sonorix.GAudioRecRead(5, buf, 640, timeout), r -> Answers.recRead(r, buf.length, 640));
        }
        check("read into null", () -> Sonorix.GAudioRecRead(5, null, 640, 100), r -> r < 0 && Answers.recRead(r, 0, 640));
        check("read into an empty array", () -> Sonorix.GAudioRecRead(5, new byte[0], 640, 100), r -> r < 0 && Answers.recRead(r, 0, 640));
        check("recorder close", () -> Sonorix.GAudioRecClose(5), r -> r == 1);

        for (boolean player : new boolean[] {false, true}) {
            String who = player ? "player" : "recorder";
            for (int arr : new int[] {0, 1, 3, 100}) {
                for (int len : new int[] {Integer.MIN_VALUE, -1, 0, 1, 3, 100, 101, Integer.MAX_VALUE}) {
                    byte[] list = new byte[arr];
                    check(who + " device list into " + arr + " bytes, length " + len,
                        () -> player ? Sonorix.GAudioPlayDevList(0, list, len) : Sonorix.GAudioRecDevList(0, list, len),
                        r -> Answers.devList(r, arr, len, player));
                }
            }
            check(who + " device list into null",
                () -> player ? Sonorix.GAudioPlayDevList(0, null, 100) : Sonorix.GAudioRecDevList(0, null, 100),
                r -> Answers.devList(r, 0, 0, player));
        }

        check("volume check", Sonorix::GAudioCheckVolume, r -> r == 1);
        check("headset guess", Sonorix::GDefDevIsHeadset, r -> Answers.in(r, 1, 0, -1));
        check("in call after all closes", Sonorix::GGetIfInCall, r -> r == 0);
        check("GDestroy", Sonorix::GDestroy, r -> r == 1);

        System.out.println("done: " + cases + " cases, " + undocumented.size() + " undocumented answers");
        for (String u : undocumented) System.out.println("undocumented: " + u);
        System.exit(undocumented.isEmpty() ? 0 : 1);
    }
}
