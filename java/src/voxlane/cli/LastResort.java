package voxlane.cli;

import java.io.IOException;
import java.io.PrintStream;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.nio.charset.StandardCharsets;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Set;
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

    /**
     * The log sits in a folder other users may write (the temporary folder):
     * never follow a link there, create it for this user alone, and write only
     * into a file this user owns.
     */
    private static void append(Path log, String text) throws IOException {
        Set<OpenOption> options = Set.of(StandardOpenOption.CREATE, StandardOpenOption.APPEND,
                                         StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
        FileAttribute<?>[] attrs = FileSystems.getDefault().supportedFileAttributeViews().contains("posix")
            ? new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"))}
            : new FileAttribute<?>[0];
        try (SeekableByteChannel out = Files.newByteChannel(log, options, attrs)) {
            String owner = Files.getOwner(log, LinkOption.NOFOLLOW_LINKS).getName();
            if (!owner.equals(System.getProperty("user.name"))) {
                throw new IOException(log + " belongs to " + owner);
            }
            out.write(ByteBuffer.wrap(text.getBytes(StandardCharsets.UTF_8)));
        }
    }

    static int report(Throwable e, PrintStream err) {
        String what = e.getClass().getSimpleName() + (e.getMessage() != null ? ": " + e.getMessage() : "");
        Path log = logFile();
        String where;
        try {
            StringWriter trace = new StringWriter();
            e.printStackTrace(new PrintWriter(trace));
            append(log, Instant.now() + " sonorix " + Release.VERSION + ", thread "
                            + Thread.currentThread().getName() + "\n" + trace + "\n");
            where = "the details are in " + log;
        } catch (IOException | RuntimeException | OutOfMemoryError x) {
            where = "no details kept (cannot write " + log + ")";
        }
        err.println("sonorix: internal error (" + what.replace('\n', ' ') + "); " + where);
        return EXIT;
    }
}
