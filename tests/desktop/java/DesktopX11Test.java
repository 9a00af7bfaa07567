package voxlane.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Nested;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestInstance;
import voxlane.Sonorix;

/**
 * The desktop methods through a real JVM on real X servers. Each scenario
 * runs the library in a JVM of its own ({@link DesktopDriver}) with the
 * display it needs, makes its own titled windows with the x11_window_tool
 * program and checks the results with it (Xlib, a connection of its own).
 * Servers: SONORIX_X_DISPLAY (bare Xvfb), SONORIX_X_WM_DISPLAY (with openbox).
 */
class DesktopX11Test {
    static final int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_MINIMIZE = 6, SW_SHOW = 5, SW_MAXIMIZE = 3;
    static final int SWP_NOSIZE = 1, SWP_NOMOVE = 2, SWP_NOZORDER = 4;
    static final int GWL_STYLE = -16;
    static final long REPLY_TIMEOUT_MS = 15000;
    static int titles = 0;

    static String hex(byte[] b) {
        if (b == null) return "-";
        StringBuilder s = new StringBuilder();
        for (byte x : b) s.append(String.format("%02x", x & 0xFF));
        return s.length() == 0 ? "" : s.toString();
    }

    static byte[] utf8(String s) { return s.getBytes(StandardCharsets.UTF_8); }

    static synchronized String uniqueTitle(String what) {
        return "sonorix java " + what + " " + ProcessHandle.current().pid() + "-" + (titles++);
    }

    /** A child process that answers one line per command line. */
    static final class LineProcess implements AutoCloseable {
        final Process process;
        final BlockingQueue<String> lines = new LinkedBlockingQueue<>();
        final StringBuffer errors = new StringBuffer();
        final Writer in;
        final String name;

        LineProcess(String name, List<String> command, Map<String, String> env, boolean removeDisplay)
            throws IOException {
            this.name = name;
            ProcessBuilder pb = new ProcessBuilder(command);
            if (removeDisplay) pb.environment().remove("DISPLAY");
            pb.environment().putAll(env);
            process = pb.start();
            in = new OutputStreamWriter(process.getOutputStream(), StandardCharsets.UTF_8);
            pump(new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8)), true);
            pump(new BufferedReader(new InputStreamReader(process.getErrorStream(), StandardCharsets.UTF_8)), false);
        }

        private void pump(BufferedReader r, boolean out) {
            Thread t = new Thread(() -> {
                try {
                    String l;
                    while ((l = r.readLine()) != null) {
                        if (out) {
                            lines.add(l);
                        } else {
                            errors.append(l).append('\n');
                            System.err.println("[" + name + "] " + l);  // JNI warnings reach the CTest check
                        }
                    }
                } catch (IOException e) {
                    // the process ended
                }
            });
            t.setDaemon(true);
            t.start();
        }

        /** The next line, failing the test when none comes in time. */
        String next() throws InterruptedException {
            String l = lines.poll(REPLY_TIMEOUT_MS, TimeUnit.MILLISECONDS);
            if (l == null) fail(name + " gave no answer within " + REPLY_TIMEOUT_MS + " ms; stderr:\n" + errors);
            return l;
        }

        String ask(String command) throws IOException, InterruptedException {
            in.write(command + "\n");
            in.flush();
            return next();
        }

        @Override
        public void close() {
            try {
                in.write("quit\n");
                in.flush();
            } catch (IOException e) {
                // already gone
            }
            try {
                if (!process.waitFor(5, TimeUnit.SECONDS)) {
                    process.destroyForcibly();
                    process.waitFor(5, TimeUnit.SECONDS);
                }
            } catch (InterruptedException e) {
                process.destroyForcibly();
                Thread.currentThread().interrupt();
            }
        }
    }

    /** The library in a JVM of its own. */
    static final class Library implements AutoCloseable {
        final LineProcess p;

        Library(String display) throws IOException, InterruptedException, URISyntaxException {
            String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
            String cp = jarOf(Sonorix.class) + File.pathSeparator + jarOf(DesktopDriver.class);
            List<String> cmd = List.of(java, "-Xcheck:jni", "-Djava.awt.headless=" + (display == null),
                "-Djava.library.path=" + System.getProperty("java.library.path"), "-cp", cp,
                DesktopDriver.class.getName());
            Map<String, String> env = new HashMap<>();
            if (display != null) env.put("DISPLAY", display);
            p = new LineProcess("library", cmd, env, display == null);
            assertEquals("R ready", p.next());
        }

        static String jarOf(Class<?> c) throws URISyntaxException {
            return Path.of(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
        }

        long call(String command) throws IOException, InterruptedException {
            String r = p.ask(command);
            assertTrue(r.startsWith("R "), "library answered " + r);
            return Long.parseLong(r.substring(2));
        }

        long find(byte[] title, int len) throws Exception { return call("find " + hex(title) + " " + len); }
        long find(String title) throws Exception { return find(utf8(title), utf8(title).length); }
        long show(String title, int cmd) throws Exception {
            return call("show " + hex(utf8(title)) + " " + utf8(title).length + " " + cmd);
        }
        long move(String title, int x, int y, int w, int h) throws Exception {
            return call("move " + hex(utf8(title)) + " " + utf8(title).length + " " + x + " " + y + " " + w + " " + h);
        }
        long pos(String title, int x, int y, int w, int h, int flags) throws Exception {
            return call("pos " + hex(utf8(title)) + " " + utf8(title).length + " " + x + " " + y + " " + w + " " + h
                        + " " + flags);
        }
        long parent(byte[] child, int clen, byte[] parent, int plen) throws Exception {
            return call("parent " + hex(child) + " " + clen + " " + hex(parent) + " " + plen);
        }

        @Override
        public void close() {
            p.close();
            String err = p.errors.toString();
            assertFalse(err.contains("WARNING in native method") || err.contains("FATAL ERROR"),
                        "JNI complaints:\n" + err);
            assertEquals(0, p.process.exitValue(), "library JVM exit; stderr:\n" + err);
        }
    }

    /** The Xlib probe program on one display. */
    static final class Tool implements AutoCloseable {
        final LineProcess p;

        Tool(String display) throws IOException, InterruptedException {
            String path = System.getenv("SONORIX_X11_TOOL");
            assertNotNull(path, "SONORIX_X11_TOOL is not set");
            p = new LineProcess("tool", List.of(path), Map.of("DISPLAY", display), false);
            assertEquals("ok ready", p.next());
        }

        String ok(String command) throws Exception {
            String r = p.ask(command);
            assertTrue(r.startsWith("ok"), command + ": " + r);
            return r.length() > 3 ? r.substring(3) : "";
        }

        long create(String title, int x, int y, int w, int h) throws Exception {
            return Long.parseLong(ok("create " + hex(utf8(title)) + " " + x + " " + y + " " + w + " " + h));
        }

        Map<String, Long> info(long id) throws Exception {
            Map<String, Long> m = new HashMap<>();
            for (String kv : ok("info " + id).split(" ")) {
                int eq = kv.indexOf('=');
                if (eq > 0) m.put(kv.substring(0, eq), Long.parseLong(kv.substring(eq + 1)));
            }
            return m;
        }

        /** Polls info until pred holds (up to 3 s); the last info for messages. */
        Map<String, Long> until(long id, Predicate<Map<String, Long>> pred) throws Exception {
            Map<String, Long> i = info(id);
            for (int waited = 0; !pred.test(i) && waited < 3000; waited += 20) {
                Thread.sleep(20);
                i = info(id);
            }
            assertTrue(pred.test(i), "window " + id + " never got there: " + i);
            return i;
        }

        @Override
        public void close() { p.close(); }
    }

    static String env(String variable) {
        String v = System.getenv(variable);
        assertNotNull(v, variable + " is not set: start scripts/servers/xvfb.sh");
        return v;
    }

    /** Scenarios on one server; one library JVM and one tool for all of them. */
    @TestInstance(TestInstance.Lifecycle.PER_CLASS)
    abstract static class OnServer {
        Library lib;
        Tool tool;
        boolean wm;
        String display;
        final List<Long> made = new ArrayList<>();

        abstract String variable();

        @BeforeAll
        void start() throws Exception {
            display = env(variable());
            tool = new Tool(display);
            wm = tool.ok("wm").equals("1");
            lib = new Library(display);
        }

        @AfterAll
        void stop() throws Exception {
            for (long w : made) tool.ok("destroy " + w);
            tool.close();
            lib.close();
        }

        long window(String title, int x, int y, int w, int h) throws Exception {
            long id = tool.create(title, x, y, w, h);
            made.add(id);
            return id;
        }

        static boolean viewable(Map<String, Long> i) { return i.get("map") == 2; }

        @Test
        void findHideAndShow() throws Exception {
            String title = uniqueTitle("Anruf – Jürgen");  // UTF-8 bytes
            long w = window(title, 100, 100, 300, 200);
            assertEquals(w, lib.find(title));
            byte[] b = utf8(title);
            byte[] longer = new byte[b.length + 5];
            System.arraycopy(b, 0, longer, 0, b.length);
            longer[b.length] = 'x';
            assertEquals(w, lib.find(longer, b.length));     // only `length` bytes count
            assertEquals(0, lib.find(b, b.length - 1));       // a prefix is another title
            longer[b.length] = 0;
            assertEquals(w, lib.find(longer, b.length + 5));  // up to the NUL

            assertEquals(2, lib.show(title, SW_HIDE));
            tool.until(w, i -> i.get("map") == 0);
            assertEquals(1, lib.show(title, SW_HIDE));
            assertEquals(w, lib.find(title));                 // hidden windows count
            assertEquals(1, lib.show(title, SW_SHOW));
            tool.until(w, OnServer::viewable);
            assertEquals(2, lib.show(title, SW_MINIMIZE));
            tool.until(w, i -> wm ? i.get("wmstate") == 3 : i.get("map") == 0);
            assertEquals(2, lib.show(title, SW_SHOWNORMAL));  // minimized still counts as visible
            tool.until(w, OnServer::viewable);
            assertEquals(2, lib.show(title, SW_MAXIMIZE));
            tool.until(w, i -> i.get("maxv") == 1 && i.get("maxh") == 1);
            assertEquals(2, lib.show(title, SW_SHOWNORMAL));
            tool.until(w, i -> i.get("maxv") == 0);
        }

        @Test
        void moveAndResize() throws Exception {
            String title = uniqueTitle("move");
            long w = window(title, 50, 60, 200, 150);
            assertEquals(1, lib.move(title, 220, 140, 420, 310));
            tool.until(w, i -> i.get("fx") == 220 && i.get("fy") == 140 && i.get("fw") == 420 && i.get("fh") == 310);
            assertEquals(1, lib.pos(title, 0, 0, 300, 250, SWP_NOMOVE | SWP_NOZORDER));
            tool.until(w, i -> i.get("fx") == 220 && i.get("fw") == 300 && i.get("fh") == 250);
            assertEquals(1, lib.pos(title, 10, 20, 0, 0, SWP_NOSIZE));
            tool.until(w, i -> i.get("fx") == 10 && i.get("fy") == 20 && i.get("fw") == 300);
        }

        @Test
        void reparentAndDetach() throws Exception {
            String parentTitle = uniqueTitle("parent");
            String childTitle = uniqueTitle("child");
            long parent = window(parentTitle, 300, 200, 500, 400);
            long child = window(childTitle, 30, 40, 160, 120);
            byte[] c = utf8(childTitle);
            byte[] p = utf8(parentTitle);

            assertEquals(-12, lib.parent(c, c.length, utf8("no such parent"), 14));
            assertEquals(-2, lib.parent(utf8("no such child"), 13, p, p.length));
            assertEquals(1, lib.parent(c, c.length, p, p.length));
            tool.until(child, i -> i.get("parent") == parent && viewable(i));
            assertEquals(1, lib.move(childTitle, 5, 6, 100, 80));  // now inside its parent
            tool.until(child, i -> i.get("px") == 5 && i.get("py") == 6 && i.get("w") == 100);

            assertEquals(1, lib.parent(c, c.length, p, 0));    // length 0: detach
            Map<String, Long> pi = tool.info(parent);
            tool.until(child, i -> !i.get("toplevel").equals(pi.get("toplevel")) && viewable(i)
                                   && (!wm || i.get("wmstate") == 1));
            assertEquals(1, lib.parent(c, c.length, p, p.length));
            tool.until(child, i -> i.get("parent") == parent);
            assertEquals(1, lib.parent(c, c.length, p, -5));   // negative: detach too
            tool.until(child, i -> i.get("parent") != parent && (!wm || i.get("wmstate") == 1));
        }

        @Test
        void aFrameOfTheSameJvm() throws Exception {
            // AWT opens its own connection and error handlers in this JVM.
            String title = uniqueTitle("awt frame");
            assertEquals(1, lib.call("awt " + hex(utf8(title)) + " 60 70 300 200"));
            long w = 0;
            for (int i = 0; i < 150 && w == 0; i++) {
                w = lib.find(title);
                if (w == 0) Thread.sleep(20);
            }
            assertNotEquals(0, w, "AWT frame not found");
            // Under a window manager AWT sets the frame's bounds once more
            // when it learns the frame's insets, undoing a move made before:
            // move once the manager has it and it stands where AWT puts it.
            tool.until(w, i -> viewable(i) && (!wm || i.get("wmstate") == 1) && i.get("fx") == 60
                               && i.get("fy") == 70 && i.get("fw") == 300 && i.get("fh") == 200);
            assertEquals(1, lib.move(title, 210, 160, 360, 260));
            tool.until(w, i -> i.get("fx") == 210 && i.get("fy") == 160 && i.get("fw") == 360 && i.get("fh") == 260);
            assertEquals(2, lib.show(title, SW_HIDE));
            tool.until(w, i -> i.get("map") == 0);
            assertEquals(1, lib.show(title, SW_SHOW));
            tool.until(w, OnServer::viewable);
        }

        @Test
        void styleChangeReportsThePreviousStyle() throws Exception {
            String title = uniqueTitle("style");
            long w = window(title, 10, 10, 200, 100);
            byte[] t = utf8(title);
            assertEquals(1, lib.call("long " + hex(t) + " " + t.length + " " + GWL_STYLE + " " + 0x80000000L));
            tool.until(w, i -> i.get("decor") == 0);
            assertEquals(0, lib.call("long " + hex(t) + " " + t.length + " -21 5"));
        }

        @Test
        void argumentRules() throws Exception {
            String title = uniqueTitle("args");
            window(title, 10, 10, 100, 100);
            byte[] t = utf8(title);
            for (int len : new int[] {0, -1, 1027}) {
                assertEquals(0, lib.find(t, len));
                assertEquals(-1, lib.call("show " + hex(t) + " " + len + " 5"));
            }
            // A short or null array is an empty title; Java sees no exception.
            assertEquals(-4, lib.find(t, t.length + 1));
            assertEquals(-4, lib.find(null, 5));
            assertEquals(-4, lib.call("move - 5 0 0 10 10"));
            assertEquals(-4, lib.find(new byte[] {0, 'a'}, 2));
            byte[] c = t;
            assertEquals(-11, lib.parent(c, c.length, c, 1027));
            assertEquals(-12, lib.parent(c, c.length, new byte[3], 4));  // short parent array: never a detach
            assertEquals(-12, lib.parent(c, c.length, null, 4));
        }

        @Test
        void idleFollowsTheLastInput() throws Exception {
            assertEquals(0, lib.call("idle -1"));
            // Fresh input through the XTEST extension, then idle for more than 1 s.
            long n = System.nanoTime() / 1000;  // somewhere the pointer is not yet
            ProcessBuilder pb = new ProcessBuilder("xdotool", "mousemove", "--sync", Long.toString(7 + n % 500),
                                                   Long.toString(9 + (n / 500) % 400));
            pb.environment().put("DISPLAY", display);
            Process p = pb.redirectErrorStream(true).start();
            p.getInputStream().readAllBytes();
            assertTrue(p.waitFor(10, TimeUnit.SECONDS) && p.exitValue() == 0, "xdotool failed");
            assertEquals(0, lib.call("idle 0"));
            Thread.sleep(1300);
            assertEquals(1, lib.call("idle 0"));
            assertEquals(0, lib.call("idle 3600"));
        }
    }

    @Nested
    class BareXvfb extends OnServer {
        @Override
        String variable() { return "SONORIX_X_DISPLAY"; }

        @Test
        void noWindowManagerHere() { assertFalse(wm); }
    }

    @Nested
    class WithOpenbox extends OnServer {
        @Override
        String variable() { return "SONORIX_X_WM_DISPLAY"; }

        @Test
        void windowsAreFramed() throws Exception {
            assertTrue(wm);
            String title = uniqueTitle("framed");
            long w = window(title, 40, 40, 200, 100);
            assertNotEquals(tool.info(w).get("root"), tool.info(w).get("parent"));
            assertEquals(w, lib.find(title));  // the client, not its frame
        }
    }

    // ---- Without a usable server ------------------------------------------

    @Test
    void noDisplay() throws Exception {
        long start = System.nanoTime();
        try (Library lib = new Library(null)) {
            assertEquals(0, lib.find("anything"));
            assertEquals(-2, lib.show("anything", SW_SHOW));
            assertEquals(-2, lib.move("anything", 0, 0, 10, 10));
            assertEquals(-1, lib.call("idle 0"));
        }
        assertTrue(System.nanoTime() - start < TimeUnit.SECONDS.toNanos(20));
    }

    @Test
    void serverThatNeverAnswers() throws Exception {
        ServerSocket silent = null;
        int display = -1;
        for (int n = 100; n < 900 && silent == null; n++) {
            try {
                silent = new ServerSocket(6000 + n, 16, InetAddress.getLoopbackAddress());
                display = n;
            } catch (IOException busy) {
                // next port
            }
        }
        assertNotNull(silent, "no free port for the silent server");
        try (ServerSocket s = silent; Library lib = new Library("127.0.0.1:" + display)) {
            assertTrue(s.isBound());
            long t0 = System.nanoTime();
            assertEquals(0, lib.find("anything"));
            long first = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - t0);
            assertTrue(first >= 1000 && first < 5000, "first call took " + first + " ms");
            t0 = System.nanoTime();
            assertEquals(-1, lib.call("idle 0"));
            assertEquals(-2, lib.show("anything", SW_SHOW));
            long later = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - t0);
            assertTrue(later < 1000, "later calls took " + later + " ms");
        }
    }

    @Test
    void priorityClassReachesEveryThreadOfTheJvm() throws Exception {
        try (Library lib = new Library(null)) {
            long pid = lib.p.process.pid();
            assertEquals(1, lib.call("prio 128"));
            assertEquals(1, lib.call("prio 128"));
            if (ProcessHandle.current().info().user().orElse("").equals("root")) {
                for (int nice : threadNices(pid)) assertEquals(-10, nice);
            }
            assertEquals(1, lib.call("prio 32"));
            for (int nice : threadNices(pid)) assertEquals(0, nice);
        }
    }

    /** The nice value of every thread of a process, from /proc. */
    static List<Integer> threadNices(long pid) throws IOException {
        List<Integer> nices = new ArrayList<>();
        try (var tasks = Files.list(Path.of("/proc", Long.toString(pid), "task"))) {
            for (Path t : (Iterable<Path>) tasks::iterator) {
                String stat;
                try {
                    stat = Files.readString(t.resolve("stat"));
                } catch (IOException gone) {
                    continue;
                }
                String[] f = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
                nices.add(Integer.parseInt(f[16]));  // field 19 of stat
            }
        }
        assertFalse(nices.isEmpty());
        return nices;
    }
}
