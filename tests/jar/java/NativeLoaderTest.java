package voxlane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.BufferedReader;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.io.RandomAccessFile;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.function.BiFunction;
import java.util.jar.Attributes;
import java.util.jar.Manifest;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The library taken from the one jar: this JVM and the probes it starts run
 * with no java.library.path, so every load here goes through extraction.
 */
class NativeLoaderTest {
    static final String LINUX = "linux-x86_64";
    static final String LINUX_ENTRY = NativeLoader.RESOURCE_ROOT + LINUX + "/libsonorix.so";
    static final String WINDOWS_ENTRY = NativeLoader.RESOURCE_ROOT + "windows-x86_64/sonorix.dll";

    @TempDir
    Path tmp;

    static Path jarOf(Class<?> c) throws Exception {
        return Path.of(c.getProtectionDomain().getCodeSource().getLocation().toURI());
    }

    static Path oneJar() throws Exception {
        Path jar = jarOf(NativeLoader.class);
        assertTrue(jar.getFileName().toString().matches("sonorix-[0-9.]+\\.jar"), "classes come from " + jar);
        return jar;
    }

    static URLClassLoader loaderOf(Path jar) throws IOException {
        return new URLClassLoader(new URL[] {jar.toUri().toURL()}, null);
    }

    static List<String> names(Path dir) throws IOException {
        try (Stream<Path> s = Files.list(dir)) {
            return s.map(p -> p.getFileName().toString()).sorted().collect(Collectors.toList());
        }
    }

    static String manifestChecksum(Path jar, String entry) throws IOException {
        try (ZipFile zip = new ZipFile(jar.toFile())) {
            Manifest m = new Manifest(zip.getInputStream(zip.getEntry("META-INF/MANIFEST.MF")));
            return m.getAttributes(entry).getValue(NativeLoader.CHECKSUM_ATTRIBUTE);
        }
    }

    /** A copy of a jar with each entry passed through {@code edit} (null drops it). */
    static Path rewrite(Path src, Path dst, BiFunction<String, byte[], byte[]> edit) throws IOException {
        try (ZipFile zip = new ZipFile(src.toFile());
             OutputStream file = Files.newOutputStream(dst);
             ZipOutputStream out = new ZipOutputStream(file)) {
            for (ZipEntry e : Collections.list(zip.entries())) {
                byte[] bytes = edit.apply(e.getName(), zip.getInputStream(e).readAllBytes());
                if (bytes != null) {
                    out.putNextEntry(new ZipEntry(e.getName()));
                    out.write(bytes);
                    out.closeEntry();
                }
            }
        }
        return dst;
    }

    static byte[] editManifest(byte[] bytes, java.util.function.Consumer<Manifest> edit) {
        try {
            Manifest m = new Manifest(new ByteArrayInputStream(bytes));
            edit.accept(m);
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            m.write(out);
            return out.toByteArray();
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    @Test
    void thisJvmRunsOnTheLibraryExtractedFromTheJar() throws Exception {
        assertEquals(30, Sonorix.GetVersion());
        String from = NativeLoader.loadedFrom();
        assertNotNull(from);
        Path cache = Path.of(System.getenv("XDG_CACHE_HOME"), "sonorix");
        String sum = manifestChecksum(oneJar(), LINUX_ENTRY);
        assertEquals(cache.resolve("libsonorix-" + sum + ".so").toString(), from);
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(cache)));
    }

    @ParameterizedTest
    @CsvSource({
        "Linux, amd64, linux-x86_64",
        "Windows 10, amd64, windows-x86_64",
        "Windows Server 2022, x86_64, windows-x86_64",
        "Linux, aarch64, linux-aarch64",
        "Mac OS X, aarch64, macos-aarch64",
    })
    void platformNames(String os, String arch, String platform) {
        assertEquals(platform, NativeLoader.platform(os, arch));
    }

    @Test
    void extractsOnceUnderItsChecksumIntoAFolderOfTheUserAlone() throws Exception {
        Path folder = tmp.resolve("cache/sonorix");
        ClassLoader loader = NativeLoader.class.getClassLoader();
        Path lib = NativeLoader.extract(loader, LINUX, "libsonorix.so", folder);
        String sum = manifestChecksum(oneJar(), LINUX_ENTRY);
        assertEquals(folder.resolve("libsonorix-" + sum + ".so"), lib);
        assertEquals(sum, NativeLoader.sha256(Files.readAllBytes(lib)));
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(folder)));
        assertFalse(Files.getPosixFilePermissions(lib).toString().matches(".*(GROUP|OTHERS)_WRITE.*"));
        // Again: the same file, and nothing left behind (no part or probe files).
        long written = Files.getLastModifiedTime(lib).toMillis();
        assertEquals(lib, NativeLoader.extract(loader, LINUX, "libsonorix.so", folder));
        assertEquals(written, Files.getLastModifiedTime(lib).toMillis());
        assertEquals(List.of(lib.getFileName().toString()), names(folder));
    }

    @Test
    void anExtractedFileChangedAfterwardsIsRefused() throws Exception {
        Path folder = tmp.resolve("sonorix");
        ClassLoader loader = NativeLoader.class.getClassLoader();
        Path lib = NativeLoader.extract(loader, LINUX, "libsonorix.so", folder);
        try (RandomAccessFile f = new RandomAccessFile(lib.toFile(), "rw")) {
            f.seek(f.length() / 2);
            int b = f.read();
            f.seek(f.length() / 2);
            f.write(b ^ 0x01);
        }
        IOException e = assertThrows(IOException.class,
            () -> NativeLoader.extract(loader, LINUX, "libsonorix.so", folder));
        assertTrue(e.getMessage().contains(lib + " does not match its checksum"), e.getMessage());
        assertTrue(e.getMessage().contains("changed after it was extracted"), e.getMessage());
    }

    @ParameterizedTest
    @ValueSource(strings = {"library byte", "checksum"})
    void aChangedCopyInTheJarIsRefused(String what) throws Exception {
        Path jar = rewrite(oneJar(), tmp.resolve("changed.jar"), (name, bytes) -> {
            if (what.equals("library byte") && name.equals(LINUX_ENTRY)) {
                bytes[bytes.length / 2] ^= 0x01;
            }
            if (what.equals("checksum") && name.equals("META-INF/MANIFEST.MF")) {
                return editManifest(bytes, m -> m.getEntries().remove(LINUX_ENTRY));
            }
            return bytes;
        });
        Path folder = tmp.resolve("sonorix");
        try (URLClassLoader loader = loaderOf(jar)) {
            IOException e = assertThrows(IOException.class,
                () -> NativeLoader.extract(loader, LINUX, "libsonorix.so", folder));
            String want = what.equals("checksum") ? "gives no " + NativeLoader.CHECKSUM_ATTRIBUTE
                : "does not match its checksum";
            assertTrue(e.getMessage().contains(want), e.getMessage());
            assertTrue(e.getMessage().contains(jar.toString()), e.getMessage());
        }
        assertFalse(Files.exists(folder), "nothing may be extracted from a changed jar");
    }

    @Test
    void aPlatformTheJarLacksIsNamedWithWhereItWasLookedFor() throws Exception {
        // A jar made without the Windows library.
        Path linuxOnly = rewrite(oneJar(), tmp.resolve("linux-only.jar"), (name, bytes) -> {
            if (name.equals(WINDOWS_ENTRY)) {
                return null;
            }
            if (name.equals("META-INF/MANIFEST.MF")) {
                return editManifest(bytes, m -> {
                    m.getEntries().remove(WINDOWS_ENTRY);
                    m.getMainAttributes().put(new Attributes.Name(NativeLoader.PLATFORMS_ATTRIBUTE), LINUX);
                });
            }
            return bytes;
        });
        Path folder = tmp.resolve("sonorix");
        try (URLClassLoader loader = loaderOf(linuxOnly)) {
            IOException e = assertThrows(IOException.class,
                () -> NativeLoader.extract(loader, "windows-x86_64", "sonorix.dll", folder));
            assertTrue(e.getMessage().contains("looked for " + WINDOWS_ENTRY + " on the class path"), e.getMessage());
            assertTrue(e.getMessage().contains(linuxOnly.toString()), e.getMessage());
            assertTrue(e.getMessage().endsWith("carries " + LINUX), e.getMessage());
            assertFalse(Files.exists(folder));
            // It still serves Linux.
            assertTrue(Files.isRegularFile(NativeLoader.extract(loader, LINUX, "libsonorix.so", folder)));
        }
        IOException e = assertThrows(IOException.class, () -> NativeLoader.extract(
            NativeLoader.class.getClassLoader(), "linux-aarch64", "libsonorix.so", folder));
        assertTrue(e.getMessage().contains("looked for voxlane/native/linux-aarch64/libsonorix.so"), e.getMessage());
        assertTrue(e.getMessage().contains(oneJar() + " carries " + LINUX), e.getMessage());
    }

    @ParameterizedTest
    @ValueSource(strings = {"group-writable", "world-writable", "shared tmp", "symbolic link", "file", "other owner"})
    void anUnsafeFolderIsRefused(String kind) throws Exception {
        Path folder = tmp.resolve("sonorix");
        Path inside = folder;
        String want;
        switch (kind) {
            case "group-writable":
                Files.createDirectory(folder, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
                Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("rwxrwx---"));
                want = "can be written by others (rwxrwx---)";
                break;
            case "world-writable":
                Files.createDirectory(folder);
                Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("rwxr-xrwx"));
                want = "can be written by others";
                break;
            case "shared tmp":
                folder = Path.of("/tmp");
                inside = folder;
                want = "can be written by others";
                break;
            case "symbolic link":
                inside = Files.createDirectory(tmp.resolve("private"),
                    PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
                Files.createSymbolicLink(folder, inside);
                want = "is a symbolic link";
                break;
            case "file":
                Files.writeString(folder, "not a folder");
                inside = tmp;
                want = "is not a folder";
                break;
            default:
                assumeTrue(System.getProperty("user.name").equals("root"), "only root can give a folder away");
                Files.createDirectory(folder, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
                UserPrincipal nobody = folder.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("nobody");
                Files.setOwner(folder, nobody);
                want = "is owned by nobody";
        }
        Path at = folder;
        IOException e = assertThrows(IOException.class,
            () -> NativeLoader.extract(NativeLoader.class.getClassLoader(), LINUX, "libsonorix.so", at));
        assertTrue(e.getMessage().startsWith(folder.toString()), e.getMessage());
        assertTrue(e.getMessage().contains(want), e.getMessage());
        assertTrue(e.getMessage().contains("refused"), e.getMessage());
        try (Stream<Path> s = Files.list(inside)) {
            // What the loader writes: the library under its checksum name, part and probe files.
            // (Other programs' files in a shared /tmp may be named sonorix-*.)
            assertFalse(s.anyMatch(p -> p.getFileName().toString().matches("libsonorix-.*|\\.(extract|owner)-.*\\.(part|probe)")),
                "nothing may be written into a refused folder");
        }
    }

    /** Java programs started the way a user starts them: one jar plus their own classes. */
    static Process probe(Path folder, String... jvmAndArgs) throws Exception {
        return probeAs(List.of(), oneJar() + java.io.File.pathSeparator + jarOf(LoadProbe.class), folder, jvmAndArgs);
    }

    /** A probe started through {@code launcher} (e.g. to run it as another user) on the given class path. */
    static Process probeAs(List<String> launcher, String classPath, Path folder, String... jvmAndArgs) throws Exception {
        List<String> cmd = new ArrayList<>(launcher);
        cmd.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        cmd.add("-Xcheck:jni");
        cmd.add("-D" + NativeLoader.FOLDER_PROPERTY + "=" + folder);
        int split = List.of(jvmAndArgs).indexOf("--");
        List<String> jvm = split < 0 ? List.of() : List.of(jvmAndArgs).subList(0, split);
        List<String> args = split < 0 ? List.of(jvmAndArgs) : List.of(jvmAndArgs).subList(split + 1, jvmAndArgs.length);
        cmd.addAll(jvm);
        cmd.add("-cp");
        cmd.add(classPath);
        cmd.add(LoadProbe.class.getName());
        cmd.addAll(args);
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
        pb.environment().remove("LD_LIBRARY_PATH");
        return pb.start();
    }

    static List<String> finish(Process p, BufferedReader out) throws Exception {
        List<String> lines = out.lines().collect(Collectors.toList());
        assertTrue(p.waitFor(120, TimeUnit.SECONDS), "probe did not end");
        assertEquals(0, p.exitValue(), "probe failed: " + lines);
        return lines;
    }

    static BufferedReader reader(Process p) {
        return new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8));
    }

    @Test
    void twoJvmsExtractingAtOnceBothLoadTheSameFile() throws Exception {
        for (int round = 0; round < 4; round++) {
            Path folder = tmp.resolve("round" + round + "/sonorix");
            Path go = tmp.resolve("go" + round);
            Process a = probe(folder, go.toString());
            Process b = probe(folder, go.toString());
            BufferedReader ra = reader(a);
            BufferedReader rb = reader(b);
            assertEquals("ready", ra.readLine());
            assertEquals("ready", rb.readLine());
            Files.createFile(go);
            List<String> la = finish(a, ra);
            List<String> lb = finish(b, rb);
            String sum = manifestChecksum(oneJar(), LINUX_ENTRY);
            String want = "30 " + folder.resolve("libsonorix-" + sum + ".so");
            assertEquals(List.of(want), la, "round " + round);
            assertEquals(List.of(want), lb, "round " + round);
            assertEquals(List.of("libsonorix-" + sum + ".so"), names(folder), "round " + round);
        }
    }

    @Test
    void manyExtractingAtOnceInOneJvmNeverSeeAHalfWrittenFile() throws Exception {
        // The same file-system race as between JVMs, with a much tighter start.
        ClassLoader loader = NativeLoader.class.getClassLoader();
        int threads = 8;
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            for (int round = 0; round < 20; round++) {
                Path folder = tmp.resolve("threads" + round + "/sonorix");
                CyclicBarrier start = new CyclicBarrier(threads);
                List<Future<Path>> results = new ArrayList<>();
                for (int t = 0; t < threads; t++) {
                    results.add(pool.submit(() -> {
                        start.await();
                        return NativeLoader.extract(loader, LINUX, "libsonorix.so", folder);
                    }));
                }
                Path first = results.get(0).get();
                for (Future<Path> r : results) {
                    assertEquals(first, r.get(), "round " + round);
                }
                assertEquals(List.of(first.getFileName().toString()), names(folder), "round " + round);
            }
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void aLibraryOnTheLibraryPathStillWins() throws Exception {
        String dir = System.getenv("SONORIX_BUILT_LIBRARY_DIR");
        assertNotNull(dir, "SONORIX_BUILT_LIBRARY_DIR names the folder of the built libsonorix.so");
        Path folder = tmp.resolve("sonorix");
        Process p = probe(folder, "-Djava.library.path=" + dir, "--");
        assertEquals(List.of("30 java.library.path"), finish(p, reader(p)));
        assertFalse(Files.exists(folder), "nothing is extracted when java.library.path has the library");
    }

    static final String WAY_OUT = "choose another with -D" + NativeLoader.FOLDER_PROPERTY + "=<folder>";

    static boolean root() {
        return System.getProperty("user.name").equals("root");
    }

    static UserPrincipal nobody(Path p) throws IOException {
        return p.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("nobody");
    }

    /** Runs a probe to its end and returns its lines and exit code. */
    static List<String> run(Process p) throws Exception {
        List<String> lines = reader(p).lines().collect(Collectors.toList());
        assertTrue(p.waitFor(120, TimeUnit.SECONDS), "probe did not end");
        lines.add("exit " + p.exitValue());
        return lines;
    }

    /**
     * What the loader does with each kind of folder and file, in the JVM a
     * user starts: the library it loads is one that only this user (or
     * root) could have put there, and a folder it refuses is named with the
     * way out.
     */
    @ParameterizedTest
    @ValueSource(strings = {"world-writable ancestor", "ancestor of another user", "swapped for a link",
        "swapped for a folder of another user", "0666 file", "read-only folder with the right library",
        "first and second run", "two JVMs at once"})
    void loaderCases(String kind) throws Exception {
        String sum = manifestChecksum(oneJar(), LINUX_ENTRY);
        String file = "libsonorix-" + sum + ".so";
        ClassLoader loader = NativeLoader.class.getClassLoader();
        Path folder = tmp.resolve("sonorix");
        String refused = null;  // what the refusal must say, or null when the library loads
        switch (kind) {
            case "world-writable ancestor": {
                // Anyone may rename entries of a non-sticky 0777 folder: the
                // folder below could be swapped between the check and the load.
                Path shared = Files.createDirectory(tmp.resolve("shared"));
                Files.setPosixFilePermissions(shared, PosixFilePermissions.fromString("rwxrwxrwx"));
                folder = shared.resolve("a/sonorix");
                refused = "lies in " + shared + ", which can be written by others (mode 777) and is not sticky";
                break;
            }
            case "ancestor of another user": {
                assumeTrue(root(), "only root can give a folder away");
                Path theirs = Files.createDirectory(tmp.resolve("theirs"));
                Files.setOwner(theirs, nobody(theirs));
                folder = theirs.resolve("sonorix");
                refused = "lies in " + theirs + ", which is owned by nobody";
                break;
            }
            case "swapped for a link": {
                // The folder, swapped for a link to one that holds a planted
                // library under the right name.
                Path planted = Files.createDirectory(tmp.resolve("planted"),
                    PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
                Files.write(planted.resolve(file), new byte[] {0x7f, 'E', 'L', 'F'});
                Files.createSymbolicLink(folder, planted);
                refused = "is a symbolic link";
                break;
            }
            case "swapped for a folder of another user": {
                assumeTrue(root(), "only root can give a folder away");
                NativeLoader.extract(loader, LINUX, "libsonorix.so", folder);
                Files.setOwner(folder.resolve(file), nobody(folder));
                Files.setOwner(folder, nobody(folder));
                refused = "is owned by nobody, not by this user";
                break;
            }
            case "0666 file": {
                Path lib = NativeLoader.extract(loader, LINUX, "libsonorix.so", folder);
                Files.setPosixFilePermissions(lib, PosixFilePermissions.fromString("rw-rw-rw-"));
                refused = lib + " can be written by others (mode 666)";
                break;
            }
            case "read-only folder with the right library": {
                // Run as nobody: root writes anywhere. The folder and the file
                // are nobody's and read-only; no part or probe file is needed.
                assumeTrue(root(), "only root can run a JVM as another user");
                Files.setPosixFilePermissions(tmp, PosixFilePermissions.fromString("rwxr-xr-x"));
                NativeLoader.extract(loader, LINUX, "libsonorix.so", folder);
                Path lib = folder.resolve(file);
                Files.setOwner(lib, nobody(folder));
                Files.setOwner(folder, nobody(folder));
                Files.setPosixFilePermissions(lib, PosixFilePermissions.fromString("r--------"));
                Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("r-x------"));
                // The jars, where nobody can read them (the build tree may be in root's home).
                Path jars = Files.createDirectory(tmp.resolve("jars"));
                Path one = Files.copy(oneJar(), jars.resolve(oneJar().getFileName()));
                Path probes = Files.copy(jarOf(LoadProbe.class), jars.resolve("probes.jar"));
                for (Path p : List.of(jars, one, probes)) {
                    Files.setPosixFilePermissions(p, PosixFilePermissions.fromString(p == jars ? "rwxr-xr-x" : "rw-r--r--"));
                }
                List<String> lines = run(probeAs(List.of("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"),
                    one + java.io.File.pathSeparator + probes, folder));
                assertEquals(List.of("30 " + lib, "exit 0"), lines);
                assertEquals(List.of(file), names(folder));
                return;
            }
            case "first and second run": {
                List<String> first = run(probe(folder));
                assertEquals(List.of("30 " + folder.resolve(file), "exit 0"), first);
                long written = Files.getLastModifiedTime(folder.resolve(file)).toMillis();
                Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("r-x------"));
                List<String> second = run(probe(folder));
                assertEquals(first, second);
                assertEquals(written, Files.getLastModifiedTime(folder.resolve(file)).toMillis());
                assertEquals(List.of(file), names(folder));
                return;
            }
            default: {  // two JVMs at once
                Path go = tmp.resolve("go");
                Process a = probe(folder, go.toString());
                Process b = probe(folder, go.toString());
                BufferedReader ra = reader(a);
                BufferedReader rb = reader(b);
                assertEquals("ready", ra.readLine());
                assertEquals("ready", rb.readLine());
                Files.createFile(go);
                assertEquals(List.of("30 " + folder.resolve(file)), finish(a, ra));
                assertEquals(List.of("30 " + folder.resolve(file)), finish(b, rb));
                assertEquals(List.of(file), names(folder));
                return;
            }
        }
        Path at = folder;
        IOException e = assertThrows(IOException.class, () -> NativeLoader.extract(loader, LINUX, "libsonorix.so", at));
        assertTrue(e.getMessage().contains(refused), e.getMessage());
        assertTrue(e.getMessage().contains("refused"), e.getMessage());
        if (!e.getMessage().startsWith(folder.resolve(file).toString())) {
            assertTrue(e.getMessage().startsWith(folder.toString()), e.getMessage());
            assertTrue(e.getMessage().contains(WAY_OUT), e.getMessage());
        }
        // A JVM started on it loads nothing from there.
        List<String> lines = run(probe(folder));
        assertEquals("exit 1", lines.get(lines.size() - 1), String.join("\n", lines));
        assertTrue(String.join("\n", lines).contains(refused), String.join("\n", lines));
    }

    @Test
    void whenNothingLoadsOneErrorSaysWhatWasLookedForWhere() throws Exception {
        // The jar's folder for extraction is refused: both ways fail.
        Path shared = Path.of("/tmp");
        Process p = probe(shared);
        List<String> lines = reader(p).lines().collect(Collectors.toList());
        assertTrue(p.waitFor(120, TimeUnit.SECONDS));
        assertTrue(p.exitValue() != 0);
        String all = String.join("\n", lines);
        assertTrue(all.contains("The native library 'libsonorix.so' could not be loaded. On java.library.path: "
            + "no sonorix in java.library.path"), all);
        assertTrue(all.contains("In the jar, for linux-x86_64: /tmp can be written by others"), all);
        assertTrue(all.contains("Pass -Djava.library.path=<folder holding it>"), all);
    }
}
