package voxlane.cli;

import java.io.PrintStream;
import java.util.ArrayList;
import java.util.List;
import voxlane.audio.Device;
import voxlane.audio.Player;
import voxlane.audio.Recorder;
import voxlane.audio.SonorixException;

/**
 * The sound devices: their lists, the choice of one by the name the user
 * gave, and opening a recorder or a player on it. Every open of the tool
 * goes through here.
 */
final class Devices {
    /** The system reports device names of at most this many characters. */
    static final int NAME_CHARS = 31;

    private Devices() {}

    static List<String> capture() throws ToolException {
        try {
            return names(voxlane.audio.Devices.capture());
        } catch (SonorixException e) {
            throw new ToolException("the capture devices could not be listed: " + e.getMessage());
        }
    }

    static List<String> playback() throws ToolException {
        try {
            return names(voxlane.audio.Devices.playback());
        } catch (SonorixException e) {
            throw new ToolException("the playback devices could not be listed: " + e.getMessage());
        }
    }

    static List<String> names(List<Device> devices) {
        List<String> list = new ArrayList<>();
        for (Device d : devices) list.add(d.name());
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

    /** Opens a recorder on the named device ("" the default); says which on out. */
    static Recorder openRecorder(String name, int rate, int blockBytes, PrintStream out) throws ToolException {
        Recorder r;
        try {
            r = Recorder.open(Device.named(Device.Kind.CAPTURE, name), rate, blockBytes);
        } catch (SonorixException e) {
            throw new ToolException("capture open on " + describe(name) + " failed: " + Live.why(e));
        }
        out.println("capturing from " + describe(name) + " at " + rate + " Hz");
        return r;
    }

    /** Opens a mono player on the named device ("" the default); says which on out. */
    static Player openPlayer(String name, int rate, PrintStream out) throws ToolException {
        Player p;
        try {
            p = Player.open(Device.named(Device.Kind.PLAYBACK, name), rate, 1);
        } catch (SonorixException e) {
            throw new ToolException("playback open on " + describe(name) + " failed: " + Live.why(e));
        }
        out.println("playing on " + describe(name) + " at " + rate + " Hz");
        return p;
    }
}
