package voxlane.cli;

import java.io.IOException;
import java.io.PrintStream;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.time.Instant;

/**
 * What the tool does with a failure it did not foresee: one line for the
 * user, the stack trace appended to a log file whose location that line
 * gives. No stack trace reaches the terminal.
 */
final class LastResort {
    static final int EXIT = 70;

    private LastResort() {}

    static Path logFile() {
        return Path.of(System.getProperty("java.io.tmpdir"), "sonorix-tool.log");
    }

    static int report(Throwable e, PrintStream err) {
        String what = e.getClass().getSimpleName() + (e.getMessage() != null ? ": " + e.getMessage() : "");
        Path log = logFile();
        String where;
        try {
            StringWriter trace = new StringWriter();
            e.printStackTrace(new PrintWriter(trace));
            Files.writeString(log, Instant.now() + " sonorix " + Release.VERSION + ", thread "
                                  + Thread.currentThread().getName() + "\n" + trace + "\n",
                              StandardCharsets.UTF_8, StandardOpenOption.CREATE, StandardOpenOption.APPEND);
            where = "the details are in " + log;
        } catch (IOException | RuntimeException | OutOfMemoryError x) {
            where = "no details kept (cannot write " + log + ")";
        }
        err.println("sonorix: internal error (" + what.replace('\n', ' ') + "); " + where);
        return EXIT;
    }
}
