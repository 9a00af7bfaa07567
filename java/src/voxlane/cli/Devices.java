package voxlane.cli;

import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import voxlane.Sonorix;

/**
 * The sound devices: their lists, the choice of one by the name the user
 * gave, and opening a recorder or a player on it. Every open of the tool
 * goes through here.
 */
final class Devices {
    static final int REC_SLOT = 0;
    static final int PLAY_SLOT = 0;
    /** The system reports device names of at most this many characters. */
    static final int NAME_CHARS = 31;

    private Devices() {}

    static List<String> capture() {
        byte[] buf = new byte[16380];
        return names(buf, Sonorix.GAudioRecDevList(REC_SLOT, buf, buf.length));
    }

    static List<String> playback() {
        byte[] buf = new byte[16380];
        return names(buf, Sonorix.GAudioPlayDevList(PLAY_SLOT, buf, buf.length));
    }

    static List<String> names(byte[] buf, int n) {
        List<String> list = new ArrayList<>();
        if (n <= 0) return list;
        for (String s : new String(buf, 0, n, StandardCharsets.UTF_16LE).split("\r\n")) {
            if (!s.isEmpty()) list.add(s);
        }
        return list;
    }

    /** One line for no device at all: on Linux, the sound server was not reached. */
    static String noDevicesMessage() {
        String os = System.getProperty("os.name", "");
        if (os.startsWith("Windows")) return "no capture or playback device was found (is a sound device installed?)";
        String server = System.getenv("PULSE_SERVER");
        return "no sound server was reached (PulseAudio or PipeWire's pulse service"
            + (server != null && !server.isEmpty() ? " at PULSE_SERVER=" + server : "")
            + "), or it offers no devices";
    }

    /** Fails with the no-server sentence when neither list has a device. */
    static void requireServer(List<String> capture, List<String> playback) throws ToolException {
        if (capture.isEmpty() && playback.isEmpty()) throw new ToolException(noDevicesMessage());
    }

    /**
     * The device name to hand the library for what the user asked: "" for
     * the default device, else the listed name. The library itself matches
     * names by ever shorter prefixes down to one letter, so an unknown name
     * is refused here unless the user asked for the fallback.
     */
    static String choose(String kind, String asked, List<String> listed, boolean fallback, PrintStream out)
            throws ToolException {
        if (listed.isEmpty()) throw new ToolException(noDevicesMessage());
        if (asked.isEmpty() || asked.equals("default") || asked.equals("Default")) return "";
        for (String name : listed) {
            if (name.equals(asked)) return name;
        }
        // A longer name given in full matches the listed name it was cut to.
        if (asked.length() > NAME_CHARS) {
            for (String name : listed) {
                if (name.length() == NAME_CHARS && asked.startsWith(name)) return name;
            }
        }
        if (fallback) {
            out.println("no " + kind + " device '" + asked + "'; using the default device");
            return "";
        }
        throw new ToolException("no " + kind + " device '" + asked + "' (there are: " + String.join(", ", listed)
            + "; sonorix devices lists them; --fallback takes the default device instead)");
    }

    static String describe(String name) {
        return name.isEmpty() ? "the default device" : "'" + name + "'";
    }

    /** Opens the recorder on the named device ("" the default); says which on out. */
    static void openRecorder(String name, int rate, int blockBytes, PrintStream out) throws ToolException {
        byte[] bytes = name.getBytes(StandardCharsets.UTF_8);
        int r = Sonorix.GAudioRecInit(REC_SLOT, bytes, bytes.length, blockBytes, rate);
        if (r != 1) throw new ToolException("the recorder refused " + rate + " Hz (code " + r + ")");
        r = Sonorix.GAudioRecOpen(REC_SLOT);
        if (r != 1 && r != 2) {
            throw new ToolException("capture open on " + describe(name) + " failed: code " + r + ": " + Codes.recOpen(r));
        }
        out.println("capturing from " + describe(name) + " at " + rate + " Hz");
    }

    static void closeRecorder() {
        Sonorix.GAudioRecClose(REC_SLOT);
    }

    /** Opens the player on the named device ("" the default); says which on out. */
    static void openPlayer(String name, int rate, PrintStream out) throws ToolException {
        byte[] bytes = name.getBytes(StandardCharsets.UTF_8);
        int r = Sonorix.GAudioPlayInit(PLAY_SLOT, bytes, bytes.length, rate, 1);
        if (r != 1) throw new ToolException("the player refused " + rate + " Hz (code " + r + ")");
        r = Sonorix.GAudioPlayOpen(PLAY_SLOT);
        if (r != 1) {
            throw new ToolException("playback open on " + describe(name) + " failed: code " + r + ": "
                + Codes.playOpen(r));
        }
        out.println("playing on " + describe(name) + " at " + rate + " Hz");
    }

    static void closePlayer() {
        Sonorix.GAudioPlayClose(PLAY_SLOT);
    }
}
