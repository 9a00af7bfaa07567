package voxlane.cli;

/** What the library's result codes mean, for one-line failure messages. */
final class Codes {
    private Codes() {}

    static String recOpen(int c) {
        if (c == 777) return "already capturing";
        if (c == -777) return "recorder not initialised";
        if (c == -776) return "an open of this recorder is under way";
        if (c == -4000) return "fewer than 3 capture blocks could be queued";
        if (c == -399 || c == -898) return "internal failure while opening";
        if (c <= -6000 && c > -7000) return "the device did not start (device error " + (-6000 - c) + ")";
        if (c <= -5000 && c > -6000) return "the device did not start (device error " + (-5000 - c) + ")";
        if (c <= -2000 && c > -3000) return "no capture device could be opened (device error " + (-2000 - c) + ")";
        if (c <= -1000 && c > -2000) return "no capture device could be opened (device error " + (-1000 - c) + ")";
        return "unknown code";
    }

    static String recRead(int c) {
        switch (c) {
            case -104: return "read size below 10 bytes";
            case -199: case -197: case -196: return "the recorder is not capturing";
            case -195: case -416: return "no audio within the time-out";
            case -415: return "woken without data for this recorder";
            case -414: return "the wait was abandoned";
            case -417: return "the wait failed without a system error";
            case -418: return "the wait ended without a known result";
            case -411: case -139: return "the captured data went away before the copy";
            case -55: return "the recorder closed during the read";
            case -102: case -105: return "internal failure while reading";
            default: return c < 0 ? "the wait failed (system error " + (-c) + ")" : "unknown code";
        }
    }

    static String playOpen(int c) {
        switch (c) {
            case 0: return "no playback device could be opened";
            case 777: return "already playing";
            case -776: return "an open of this player is under way";
            case -777: return "player not initialised";
            case -615: case -621: return "internal failure while opening";
            default: return "unknown code";
        }
    }

    static String playWrite(int c) {
        switch (c) {
            case -100: case -103: return "bad block (length must be 1 to 3999 bytes)";
            case -104: return "the player is not playing";
            case -105: return "the queue is full; block dropped";
            case -107: case -110: case -111: return "the device failed and was reopened";
            case -121: return "the player closed during the write";
            case -101: case -112: return "internal failure while writing";
            default: return "unknown code";
        }
    }

    static String upnp(int c) {
        switch (c) {
            case -1: return "the port and one random alternative are taken by other mappings";
            case -3: return "no UPnP gateway answered, or it refused the mapping";
            case -5: case -8: return "internal failure while mapping";
            default: return "unknown code";
        }
    }

    static String enhance(int c) {
        if (c == -91) return "every frame was judged silent, or processing failed";
        return "unknown code";
    }
}
