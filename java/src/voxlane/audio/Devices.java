package voxlane.audio;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import voxlane.Sonorix;

/**
 * The system's capture and playback devices, the headset guess and the mixer
 * check.
 *
 * <p>Threads: every method may be called from any thread, also while
 * recorders and players run. A list takes a free slot of its kind for the
 * length of the call (the library lists through a slot) and gives it back;
 * it blocks for as long as the system takes to name its devices, well under a
 * second on a working system.
 */
public final class Devices {
    /** Room for the longest list the library writes (8190 UTF-16 units). */
    private static final int LIST_BYTES = 16380;

    private Devices() {}

    /**
     * @return the capture devices in the system's order, named as the system names them
     * @throws SonorixException when all ten recorder slots are in use
     */
    public static List<Device> capture() throws SonorixException {
        int slot = Slots.RECORDERS.take("Devices.capture");
        try {
            byte[] buf = new byte[LIST_BYTES];
            int n = Sonorix.GAudioRecDevList(slot, buf, buf.length);
            return parse(Device.Kind.CAPTURE, buf, n);
        } finally {
            // The list made a recorder in the slot; it goes with the slot.
            Sonorix.GAudioRecClose(slot);
            Slots.RECORDERS.give(slot);
        }
    }

    /**
     * @return the playback devices in the system's order, named as the system names them
     * @throws SonorixException when all ten player slots are in use, or the list failed
     */
    public static List<Device> playback() throws SonorixException {
        int slot = Slots.PLAYERS.take("Devices.playback");
        try {
            byte[] buf = new byte[LIST_BYTES];
            int n = Sonorix.GAudioPlayDevList(slot, buf, buf.length);
            if (n < 0) throw new SonorixException("GAudioPlayDevList", n);
            return parse(Device.Kind.PLAYBACK, buf, n);
        } finally {
            Sonorix.GAudioPlayClose(slot);
            Slots.PLAYERS.give(slot);
        }
    }

    /** A list as the library writes it: UTF-16LE names, each followed by CR LF. */
    static List<Device> parse(Device.Kind kind, byte[] buf, int n) {
        List<Device> out = new ArrayList<>();
        if (n <= 0) return Collections.unmodifiableList(out);
        String all = new String(buf, 0, Math.min(n, buf.length) & ~1, StandardCharsets.UTF_16LE);
        for (String name : all.split("\r\n")) {
            if (!name.isEmpty()) out.add(Device.named(kind, name));
        }
        return Collections.unmodifiableList(out);
    }

    /** The answer of {@link #headsetGuess()}. */
    public enum Headset {
        /** The first capture device's name (else the first playback device's) contains "head". */
        YES,
        /** It does not. */
        NO,
        /** There is no device to guess from. */
        NO_DEVICE
    }

    /**
     * Guesses from the first capture device's name, or the first playback
     * device's when there is no capture device, whether the user wears a
     * headset (the name contains "head").
     * @return the guess
     */
    public static Headset headsetGuess() {
        int h = Sonorix.GDefDevIsHeadset();
        return h == 1 ? Headset.YES : h == 0 ? Headset.NO : Headset.NO_DEVICE;
    }

    /**
     * Puts extreme playback, recording and master levels (muted, almost
     * silent, or at the very top) back to middle values, on every device.
     * Blocks while the mixer answers.
     */
    public static void checkVolumes() {
        Sonorix.GAudioCheckVolume();
    }
}
