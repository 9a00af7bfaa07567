package voxlane.cli;

import java.io.PrintStream;
import java.util.List;
import java.util.function.Supplier;
import voxlane.Sonorix;
import voxlane.audio.PortMapping;
import voxlane.audio.SonorixException;

/** The sonorix command-line tool: devices, recorders, players and enhancers through voxlane.audio. */
public final class Main {
    private Main() {}

    /** A command's work, given its checked arguments. */
    interface Handler {
        int run(Args a, PrintStream out) throws ToolException;
    }

    /** One command: what it takes, its help and its work. */
    static final class Command {
        final Args.Syntax syntax;
        final String summary;
        final Supplier<String> help;
        final boolean usesLibrary;
        final Handler handler;

        Command(Args.Syntax syntax, String summary, String help, boolean usesLibrary, Handler handler) {
            this(syntax, summary, () -> help, usesLibrary, handler);
        }

        Command(Args.Syntax syntax, String summary, Supplier<String> help, boolean usesLibrary, Handler handler) {
            this.syntax = syntax;
            this.summary = summary;
            this.help = help;
            this.usesLibrary = usesLibrary;
            this.handler = handler;
        }
    }

    static final String FALLBACK_HELP =
        "  --fallback        take the default device when the named one does not exist (else that is an error)";

    static final List<Command> COMMANDS = List.of(
        new Command(new Args.Syntax("devices", "sonorix devices", 0, 0, List.of(), List.of()),
            "capture and playback devices, headset guess",
            "Lists the capture and playback devices by the names --mic and --speaker take, and guesses\n"
                + "whether the first one is a headset. Fails when no sound server was reached.",
            true, (a, out) -> devices(out)),
        new Command(new Args.Syntax("enhance", Enhance.USAGE_ARGS, 0, 0,
                                  List.of("--near", "--far", "--out", "--reference"), List.of("--vad", "--no-echo")),
            "offline echo cancellation and noise suppression of a recorded call",
            Enhance::help, true, Enhance::command),
        new Command(new Args.Syntax("record", "sonorix record SECONDS OUT.wav [--mic NAME] [--fallback] [--rate HZ]", 2, 2,
                                  List.of("--mic", "--rate"), List.of("--fallback")),
            "record from a microphone into a WAV file",
            "Records SECONDS of audio (16-bit mono) into OUT.wav, printing the level every second.\n"
                + "  --mic NAME        the capture device, as sonorix devices lists it (default: the default device)\n"
                + FALLBACK_HELP + "\n"
                + "  --rate HZ         8000 to 48000 (default 8000)\n"
                + "Ctrl-C stops early and keeps what was recorded.",
            true, Live::record),
        new Command(new Args.Syntax("play", "sonorix play IN.wav [--speaker NAME] [--fallback]", 1, 1,
                                  List.of("--speaker"), List.of("--fallback")),
            "play a WAV file",
            "Plays a 16-bit mono WAV file at its own rate (8000 to 48000 Hz), printing the queue every second.\n"
                + "  --speaker NAME    the playback device, as sonorix devices lists it (default: the default device)\n"
                + FALLBACK_HELP,
            true, Live::play),
        new Command(new Args.Syntax("call", "sonorix call SECONDS [--far FAR.wav] [--mic NAME] [--speaker NAME] [--fallback]"
                                  + " [--rate HZ] [--out CLEAN.wav]", 1, 1,
                                  List.of("--far", "--mic", "--speaker", "--rate", "--out"), List.of("--fallback")),
            "live loopback call: play, capture, enhance",
            "Plays the far end (FAR.wav looped, or two tones) on the speaker for SECONDS, captures the\n"
                + "microphone and cleans each block against the block played last, as a softphone does.\n"
                + "  --far FAR.wav     the far end (its rate is the call's rate)\n"
                + "  --mic NAME, --speaker NAME   the devices, as sonorix devices lists them\n"
                + FALLBACK_HELP + "\n"
                + "  --rate HZ         8000 to 48000 without --far (default 8000)\n"
                + "  --out CLEAN.wav   keep the cleaned microphone; Ctrl-C ends the call and keeps it",
            true, Live::call),
        new Command(new Args.Syntax("upnp", "sonorix upnp PORT [--release]", 1, 1, List.of(), List.of("--release")),
            "map a UDP port on the gateway, print the external address",
            "Maps UDP PORT (1 to 65535) on the Internet gateway to this host and prints the external\n"
                + "address. The mapping stays on the gateway.\n"
                + "  --release         drop the mapper after mapping (no external address is printed)",
            true, (a, out) -> upnp(a, out)),
        new Command(new Args.Syntax("check-volume", "sonorix check-volume", 0, 0, List.of(), List.of()),
            "put extreme mixer levels back to middle values",
            "Puts playback, recording and master levels that are muted or at an extreme back to middle\n"
                + "values. It changes the system's levels. Fails when no sound server was reached.",
            true, (a, out) -> checkVolume(out)),
        new Command(new Args.Syntax("make-sample", "sonorix make-sample FAR_SPEECH.wav NEAR_SPEECH.wav OUT_DIR", 3, 3,
                                  List.of(), List.of()),
            "build a sample call from two speech recordings",
            SampleCall.HELP, false, SampleCall::command),
        new Command(new Args.Syntax("version", "sonorix version", 0, 0, List.of(), List.of()),
            "the release and the library's interface number",
            "Prints the tool's release and the interface number the native library answers.",
            false, (a, out) -> version(out)));

    static String usage() {
        StringBuilder b = new StringBuilder("usage: sonorix [--log] COMMAND [ARGS]   (sonorix COMMAND --help for each)\n");
        for (Command c : COMMANDS) b.append(String.format("  %-14s %s%n", c.syntax.command, c.summary));
        b.append("  --log          write the library's diagnostic log (" + logLocation() + ")\n");
        b.append("  --version      the release");
        return b.toString();
    }

    private static PrintStream warnings = System.err;

    private static final java.util.Set<String> warned = new java.util.HashSet<>();

    /** Prints a warning line, when there is one, once. */
    static void warn(String line) {
        if (line != null && warned.add(line)) warnings.println("sonorix: warning: " + line);
    }

    /**
     * Entry point.
     * @param args the command and its arguments
     */
    public static void main(String[] args) {
        // A thread of the tool that fails unexpectedly ends the tool with one line too.
        Thread.setDefaultUncaughtExceptionHandler((t, e) -> Runtime.getRuntime().halt(LastResort.report(e, System.err)));
        System.exit(run(args, System.out, System.err));
    }

    static int run(String[] args, PrintStream out, PrintStream err) {
        return run(args, out, err, COMMANDS);
    }

    static int run(String[] args, PrintStream out, PrintStream err, List<Command> commands) {
        warnings = err;
        try {
            return dispatch(args, out, commands);
        } catch (ToolException e) {
            err.println("sonorix: " + e.getMessage());
            return e.exitCode;
        } catch (UnsatisfiedLinkError e) {
            err.println("sonorix: the native library could not be loaded: " + e.getMessage());
            return 3;
        } catch (Throwable e) {
            return LastResort.report(e, err);
        }
    }

    private static int dispatch(String[] args, PrintStream out, List<Command> commands) throws ToolException {
        int at = 0;
        boolean log = false;
        if (at < args.length && args[at].equals("--log")) {
            log = true;
            at++;
        }
        if (at == args.length) throw new ToolException("no command given\n" + usage(), 2);
        String name = args[at];
        switch (name) {
            case "-h": case "--help": case "help":
                out.println(usage());
                return 0;
            case "--version": case "-V":
                return version(out);
            default:
                break;
        }
        Command cmd = commands.stream().filter(c -> c.syntax.command.equals(name)).findFirst()
            .orElseThrow(() -> new ToolException("unknown command '" + name + "'\n" + usage(), 2));
        String[] rest = java.util.Arrays.copyOfRange(args, at, args.length);
        Args a = Args.parse(cmd.syntax, rest);
        if (a.help) {
            out.println("usage: " + cmd.syntax.usage);
            out.println(cmd.help.get());
            return 0;
        }
        if (log) {
            Sonorix.GSetLoglevel(0, 5);
            out.println("diagnostic log: " + logLocation());
        }
        try {
            return cmd.handler.run(a, out);
        } finally {
            if (cmd.usesLibrary) Sonorix.GDestroy();
        }
    }

    /** Where the library writes its diagnostic log, relative to the current folder. */
    static String logLocation() {
        return "voxlanedata/sonorixlog.dat if that folder exists, else sonorixlog.dat, in the current folder";
    }

    static int version(PrintStream out) {
        out.println("sonorix " + Release.VERSION + ", native interface " + Sonorix.GetVersion());
        return 0;
    }

    static int devices(PrintStream out) throws ToolException {
        List<String> capture = Devices.capture();
        List<String> playback = Devices.playback();
        Devices.requireServer(capture, playback);
        out.println("Capture devices (" + capture.size() + "):");
        for (String name : capture) out.println("  " + name);
        out.println("Playback devices (" + playback.size() + "):");
        for (String name : playback) out.println("  " + name);
        voxlane.audio.Devices.Headset h = voxlane.audio.Devices.headsetGuess();
        out.println("Headset: " + (h == voxlane.audio.Devices.Headset.YES ? "yes"
            : h == voxlane.audio.Devices.Headset.NO ? "no" : "no device"));
        return 0;
    }

    static int upnp(Args a, PrintStream out) throws ToolException {
        int port = Args.whole(a.positional(0), "PORT", 1, 65535);
        boolean release = a.flag("--release");
        // One attempt only: with --release it also drops the mapper, which
        // takes the external address it learnt with it. A second attempt
        // could add a second mapping, and mappings are never removed.
        PortMapping m;
        try {
            m = PortMapping.map(port, !release);
        } catch (SonorixException e) {
            throw new ToolException("port mapping failed: " + Live.why(e));
        }
        if (release) {
            out.println("UDP port " + m.externalPort() + " -> this host:" + port
                + " (mapper released; the mapping stays on the gateway)");
            return 0;
        }
        String ext = m.externalAddress().isEmpty() ? "(unknown)" : m.externalAddress();
        out.println("UDP " + ext + ":" + m.externalPort() + " -> this host:" + port);
        return 0;
    }

    static int checkVolume(PrintStream out) throws ToolException {
        // The library's check answers 1 whatever it found: with no device
        // there is nothing it could have checked.
        Devices.requireServer(Devices.capture(), Devices.playback());
        voxlane.audio.Devices.checkVolumes();
        out.println("volume check done: extreme levels of the mixer are back to middle values");
        return 0;
    }
}
