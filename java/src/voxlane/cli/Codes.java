package voxlane.cli;

import voxlane.audio.ResultCodes;

/** What the library's result codes mean, for one-line failure messages (the build's table). */
final class Codes {
    private Codes() {}

    static String recOpen(int c) {
        return ResultCodes.text("GAudioRecOpen", c);
    }

    static String recRead(int c) {
        return ResultCodes.text("GAudioRecRead", c);
    }

    static String playOpen(int c) {
        return ResultCodes.text("GAudioPlayOpen", c);
    }

    static String playWrite(int c) {
        return ResultCodes.text("GAudioPlayWrite", c);
    }

    static String upnp(int c) {
        return ResultCodes.text("GUPNP", c);
    }

    static String enhance(int c) {
        return ResultCodes.text("GKeltoSpeexProcess", c);
    }
}
