package voxlane.cli;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * One command's arguments, checked against what the command takes: its
 * positional arguments (a fixed range), options with a value and flags.
 * Anything else is refused with a one-line error; {@code -h} or
 * {@code --help} anywhere asks for the usage and nothing else is checked.
 */
final class Args {
    /** What a command accepts. */
    static final class Syntax {
        final String command;
        final String usage;
        final int minPositional;
        final int maxPositional;
        final Set<String> valued;
        final Set<String> flags;

        Syntax(String command, String usage, int minPositional, int maxPositional, List<String> valued,
             List<String> flags) {
            this.command = command;
            this.usage = usage;
            this.minPositional = minPositional;
            this.maxPositional = maxPositional;
            this.valued = new HashSet<>(valued);
            this.flags = new HashSet<>(flags);
        }
    }

    final Syntax syntax;
    final boolean help;
    private final List<String> positional = new ArrayList<>();
    private final Map<String, String> values = new HashMap<>();
    private final Set<String> flagsGiven = new HashSet<>();

    private Args(Syntax syntax, boolean help) {
        this.syntax = syntax;
        this.help = help;
    }

    /** args[0] is the command itself. */
    static Args parse(Syntax syntax, String[] args) throws ToolException {
        for (int i = 1; i < args.length; i++) {
            if (args[i].equals("-h") || args[i].equals("--help")) return new Args(syntax, true);
        }
        Args a = new Args(syntax, false);
        for (int i = 1; i < args.length; i++) {
            String s = args[i];
            if (isOption(s)) {
                if (syntax.valued.contains(s)) {
                    if (i + 1 >= args.length) throw a.usageError(s + " needs a value");
                    if (a.values.put(s, args[++i]) != null) throw a.usageError(s + " is given twice");
                } else if (syntax.flags.contains(s)) {
                    flagOnce(a, s);
                } else {
                    throw a.usageError("unknown option '" + s + "'");
                }
            } else {
                if (a.positional.size() == syntax.maxPositional) throw a.usageError("unexpected argument '" + s + "'");
                a.positional.add(s);
            }
        }
        if (a.positional.size() < syntax.minPositional) throw a.usageError("missing arguments");
        return a;
    }

    private static void flagOnce(Args a, String s) throws ToolException {
        if (!a.flagsGiven.add(s)) throw a.usageError(s + " is given twice");
    }

    /** Options start with "-"; a negative number is an argument (refused later with a reason). */
    private static boolean isOption(String s) {
        return s.length() > 1 && s.charAt(0) == '-' && !s.matches("-[0-9.]+");
    }

    ToolException usageError(String what) {
        return new ToolException(syntax.command + ": " + what + " (usage: " + syntax.usage
            + "; sonorix " + syntax.command + " --help for more)", 2);
    }

    int count() {
        return positional.size();
    }

    String positional(int i) {
        return positional.get(i);
    }

    boolean flag(String name) {
        return flagsGiven.contains(name);
    }

    String value(String name, String otherwise) {
        return values.getOrDefault(name, otherwise);
    }

    boolean has(String name) {
        return values.containsKey(name);
    }

    Path path(String name) {
        String v = values.get(name);
        return v == null ? null : Path.of(v);
    }

    /** A whole number from lo to hi; the message names the argument. */
    static int whole(String v, String name, int lo, int hi) throws ToolException {
        int n;
        try {
            n = Integer.parseInt(v);
        } catch (NumberFormatException e) {
            throw new ToolException(name + " must be a whole number, not '" + v + "'", 2);
        }
        if (n < lo || n > hi) {
            throw new ToolException(name + " must be " + (hi == Integer.MAX_VALUE ? lo + " or more" : lo + " to " + hi)
                + ", not " + n, 2);
        }
        return n;
    }

    /** Seconds of a recording or a call: 1 to one day. */
    static int seconds(String v) throws ToolException {
        return whole(v, "SECONDS", 1, 86400);
    }

    /**
     * Checks that a file can be written at path before anything is recorded
     * into it: its folder exists and is writable, and it is not a folder.
     */
    static void checkWritable(Path path) throws ToolException {
        Path abs = path.toAbsolutePath();
        if (Files.isDirectory(abs)) throw new ToolException(path + ": is a folder, not a file name");
        Path dir = abs.getParent();
        if (dir == null || !Files.isDirectory(dir)) throw new ToolException(path + ": no such folder " + dir);
        if (Files.exists(abs) ? !Files.isWritable(abs) : !Files.isWritable(dir)) {
            throw new ToolException(path + ": cannot write here (permission denied)");
        }
    }
}
