package voxlane.cli;

import static org.junit.jupiter.api.Assertions.*;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * A failure the tool did not foresee, inside a command: one line on stderr
 * naming the log, the stack trace in that log and nowhere else.
 */
class LastResortTest {
    static Main.Command failing(Throwable t) {
        return new Main.Command(new Args.Syntax("fail", "sonorix fail", 0, 0, List.of(), List.of()), "fails", "fails",
                                false, (a, out) -> {
                                    if (t instanceof RuntimeException) throw (RuntimeException) t;
                                    throw (Error) t;
                                });
    }

    @Test
    void anUnforeseenFailureIsOneLineAndItsTraceGoesToTheLog() throws Exception {
        Path dir = Files.createTempDirectory(Path.of("").toAbsolutePath(), "lastresort");
        System.setProperty("java.io.tmpdir", dir.toString());
        Throwable[] cases = {new IllegalStateException("a state nobody expected"), new OutOfMemoryError("Java heap space"),
                             new NullPointerException()};
        for (Throwable t : cases) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            ByteArrayOutputStream err = new ByteArrayOutputStream();
            int rc = Main.run(new String[] {"fail"}, new PrintStream(out, true, StandardCharsets.UTF_8),
                              new PrintStream(err, true, StandardCharsets.UTF_8), List.of(failing(t)));
            String e = err.toString(StandardCharsets.UTF_8);
            assertEquals(LastResort.EXIT, rc, e);
            String name = t.getClass().getSimpleName();
            assertTrue(e.startsWith("sonorix: internal error (" + name), e);
            assertTrue(e.endsWith("; the details are in " + dir.resolve("sonorix-tool.log") + System.lineSeparator()), e);
            assertEquals(1, e.lines().count(), e);
            assertEquals("", out.toString(StandardCharsets.UTF_8));
            String log = Files.readString(dir.resolve("sonorix-tool.log"));
            assertTrue(log.contains(t.getClass().getName()), log);
            assertTrue(log.contains("at voxlane.cli.LastResortTest"), log);
        }
        // The log is appended to: every failure is kept.
        assertEquals(3, Files.readString(dir.resolve("sonorix-tool.log")).lines()
            .filter(l -> l.contains("sonorix " + Release.VERSION + ", thread")).count());
    }

    @Test
    void aLinkPlantedAtTheLogIsNeverFollowed() throws Exception {
        Path dir = Files.createTempDirectory(Path.of("").toAbsolutePath(), "lastresort");
        System.setProperty("java.io.tmpdir", dir.toString());
        Path victim = Files.writeString(dir.resolve("victim"), "kept\n");
        Files.createSymbolicLink(dir.resolve("sonorix-tool.log"), victim);
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        int rc = Main.run(new String[] {"fail"}, System.out, new PrintStream(err, true, StandardCharsets.UTF_8),
                          List.of(failing(new IllegalStateException("x"))));
        assertEquals(LastResort.EXIT, rc);
        assertTrue(err.toString(StandardCharsets.UTF_8).contains("no details kept"), err.toString(StandardCharsets.UTF_8));
        assertEquals("kept\n", Files.readString(victim));
    }

    @Test
    void aForeseenFailureIsItsOwnLineAndCode() {
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        Main.Command c = new Main.Command(new Args.Syntax("fail", "sonorix fail", 0, 0, List.of(), List.of()), "fails",
                                          "fails", false, (a, out) -> {
                                              throw new ToolException("x.wav: no such file");
                                          });
        int rc = Main.run(new String[] {"fail"}, System.out, new PrintStream(err, true, StandardCharsets.UTF_8),
                          List.of(c));
        assertEquals(1, rc);
        assertEquals("sonorix: x.wav: no such file" + System.lineSeparator(), err.toString(StandardCharsets.UTF_8));
    }
}
