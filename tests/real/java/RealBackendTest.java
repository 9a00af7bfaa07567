package voxlane.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import voxlane.Sonorix;

/**
 * Odd and random arguments through the real sound backend, each program in
 * a JVM of its own so that a crash is seen as one: the JVM must live, and
 * every answer must be documented.
 */
class RealBackendTest {
    List<MixerRealTest.Device> sinks, sources;

    /** The programs run the volume check: the shared server's levels are put back afterwards. */
    @BeforeEach
    void needsServer() throws Exception {
        String server = System.getenv("PULSE_SERVER");
        if (server == null || server.isEmpty()) System.out.println("SKIPPED: PULSE_SERVER is not set");
        assumeTrue(server != null && !server.isEmpty(), "PULSE_SERVER is not set");
        sinks = MixerRealTest.devices("sinks");
        sources = MixerRealTest.devices("sources");
    }

    @AfterEach
    void restoreLevels() throws Exception {
        if (sinks != null) MixerRealTest.restore("sinks", sinks);
        if (sources != null) MixerRealTest.restore("sources", sources);
    }

    static Path jarOf(Class<?> c) throws Exception {
        return Path.of(c.getProtectionDomain().getCodeSource().getLocation().toURI());
    }

    static final class Run {
        int exit;
        final List<String> lines = new ArrayList<>();

        String tail(int n) {
            return String.join("\n", lines.subList(Math.max(0, lines.size() - n), lines.size()));
        }
    }

    /** Runs a main class of this jar in a new JVM (one jar plus the test classes). */
    static Run jvm(Class<?> main, long limitSeconds, String... args) throws Exception {
        List<String> cmd = new ArrayList<>(List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
            "-Xcheck:jni", "-cp", jarOf(Sonorix.class) + java.io.File.pathSeparator + jarOf(main), main.getName()));
        cmd.addAll(List.of(args));
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        Run run = new Run();
        try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line; (line = r.readLine()) != null; ) run.lines.add(line);
        }
        // The output ends when the JVM does; the bound is for a JVM that closed it and hung.
        assertTrue(p.waitFor(limitSeconds, TimeUnit.SECONDS), main.getSimpleName() + " did not end");
        run.exit = p.exitValue();
        for (String line : run.lines) {
            assertTrue(!line.contains("WARNING in native method") && !line.contains("FATAL ERROR in native method"),
                "JNI check: " + line);
        }
        return run;
    }

    @Test
    void oddArgumentsOfEveryBackendMethodGetDocumentedAnswers() throws Exception {
        Run run = jvm(OddArguments.class, 600);
        assertEquals(0, run.exit, "the JVM must live and every answer be documented; last lines:\n" + run.tail(30));
        assertTrue(run.tail(1).startsWith("done: "), run.tail(5));
    }

    @Test
    void randomCallsGetDocumentedAnswers() throws Exception {
        String seeds = System.getenv().getOrDefault("SONORIX_REAL_FUZZ_SEEDS", "1 2");
        String calls = System.getenv().getOrDefault("SONORIX_REAL_FUZZ_CALLS", "3000");
        for (String seed : seeds.trim().split("\\s+")) {
            long start = System.nanoTime();
            Run run = jvm(RealFuzz.class, 900, seed, calls);
            String again = "reproduce: SONORIX_REAL_FUZZ_SEEDS=" + seed + " SONORIX_REAL_FUZZ_CALLS=" + calls
                + " (or java -cp <jar>:<tests jar> " + RealFuzz.class.getName() + " " + seed + " " + calls + ")";
            assertEquals(0, run.exit, "seed " + seed + ": exit " + run.exit + "; " + again + "; last lines:\n" + run.tail(40));
            assertTrue(run.tail(1).startsWith("done: seed " + seed), run.tail(5));
            System.out.println("seed " + seed + ": " + calls + " calls in " + (System.nanoTime() - start) / 1_000_000 + " ms");
        }
    }
}
