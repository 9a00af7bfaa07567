package voxlane;

import java.io.IOException;
import java.io.InputStream;
import java.net.JarURLConnection;
import java.net.URISyntaxException;
import java.net.URL;
import java.net.URLClassLoader;
import java.net.URLConnection;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.EnumSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.atomic.AtomicLong;
import java.util.jar.Attributes;
import java.util.jar.Manifest;

/**
 * Finds and loads the native library of {@link Sonorix}.
 *
 * <p>An installed library comes first: {@link System#loadLibrary} on
 * {@code java.library.path}. When none is found there, the copy that
 * {@code sonorix-<version>.jar} carries for the running OS and architecture,
 * under {@code voxlane/native/<os>-<arch>/}, is checked against the SHA-256
 * the jar's manifest gives for it, extracted into a folder private to the
 * current user under a name that carries that checksum, checked again and
 * loaded with {@link System#load}. Several JVMs may extract at once: each
 * writes a file of its own and links it into place; the first one stays.
 *
 * <p>The folder is {@code $XDG_CACHE_HOME/sonorix} (or {@code ~/.cache/sonorix})
 * on Linux and {@code %LOCALAPPDATA%\sonorix} on Windows; the system property
 * {@value #FOLDER_PROPERTY} names another one. A folder that is a symbolic
 * link, is not owned by the current user, can be written by others, or lies
 * in a folder that anyone but the user and root could change is refused, and
 * so is an extracted file that others could write or whose content no longer
 * matches its name. A folder that already holds the right file is used
 * without writing to it.
 */
public final class NativeLoader {
    /** Where the jar keeps its native libraries, one folder per platform. */
    public static final String RESOURCE_ROOT = "voxlane/native/";
    /** Manifest attribute of a library's entry: its SHA-256, in hex. */
    public static final String CHECKSUM_ATTRIBUTE = "Sonorix-SHA-256";
    /** The same checksum in a resource beside the library: its name plus this, "HEX  FILE". */
    public static final String CHECKSUM_SUFFIX = ".sha256";
    /** Main manifest attribute: the platforms the jar carries, space separated. */
    public static final String PLATFORMS_ATTRIBUTE = "Sonorix-Native-Platforms";
    /** System property naming the folder for extracted libraries. */
    public static final String FOLDER_PROPERTY = "sonorix.native.dir";

    private static final Set<PosixFilePermission> OWNER_ONLY = PosixFilePermissions.fromString("rwx------");
    private static volatile String loadedFrom = null;

    private NativeLoader() {}

    /**
     * Where the library was loaded from.
     * @return {@code "java.library.path"}, the path of the extracted file, or
     *     null before the library is loaded
     */
    public static String loadedFrom() {
        return loadedFrom;
    }

    /**
     * The platform name of an OS and architecture as the jar's folders use it.
     * @param osName as in the system property {@code os.name}
     * @param osArch as in the system property {@code os.arch}
     * @return for example {@code linux-x86_64} or {@code windows-x86_64}
     */
    public static String platform(String osName, String osArch) {
        String os = osName.toLowerCase(Locale.ROOT);
        if (os.startsWith("linux")) {
            os = "linux";
        } else if (os.startsWith("windows")) {
            os = "windows";
        } else if (os.startsWith("mac") || os.startsWith("darwin")) {
            os = "macos";
        } else {
            os = os.replaceAll("[^a-z0-9]", "");
        }
        String arch = osArch.toLowerCase(Locale.ROOT);
        switch (arch) {
            case "amd64": case "x86_64": case "x86-64": case "x64": arch = "x86_64"; break;
            case "aarch64": case "arm64": arch = "aarch64"; break;
            case "x86": case "i386": case "i486": case "i586": case "i686": arch = "x86"; break;
            default: arch = arch.replaceAll("[^a-z0-9_]", "");
        }
        return os + "-" + arch;
    }

    /** Loads the library named {@code name}, or throws one error saying what was tried where. */
    static void load(String name) {
        UnsatisfiedLinkError onPath;
        try {
            System.loadLibrary(name);
            loadedFrom = "java.library.path";
            return;
        } catch (UnsatisfiedLinkError e) {
            onPath = e;
        }
        String platform = platform(System.getProperty("os.name"), System.getProperty("os.arch"));
        String file = System.mapLibraryName(name);
        String fromJar;
        Throwable cause = onPath;
        try {
            Path extracted = extract(NativeLoader.class.getClassLoader(), platform, file, folder());
            System.load(extracted.toString());
            loadedFrom = extracted.toString();
            return;
        } catch (IOException e) {
            fromJar = e.getMessage();
        } catch (RuntimeException e) {  // a bad folder name, a refused file operation
            fromJar = e.toString();
            cause = e;
        } catch (UnsatisfiedLinkError e) {
            fromJar = "its copy from the jar did not load: " + e.getMessage();
            cause = e;
        }
        UnsatisfiedLinkError clear = new UnsatisfiedLinkError(
            "The native library '" + file + "' could not be loaded. On java.library.path: "
            + onPath.getMessage() + ". In the jar, for " + platform + ": " + fromJar
            + ". Pass -Djava.library.path=<folder holding it>, or put sonorix-<version>.jar,"
            + " which carries it, on the class path.");
        clear.initCause(cause);
        throw clear;
    }

    /** The folder for extracted libraries: the property, else the user's cache folder. */
    static Path folder() throws IOException {
        String named = System.getProperty(FOLDER_PROPERTY);
        if (named != null && !named.isEmpty()) {
            return Path.of(named).toAbsolutePath();
        }
        if (System.getProperty("os.name", "").toLowerCase(Locale.ROOT).startsWith("windows")) {
            String local = System.getenv("LOCALAPPDATA");
            if (local == null || local.isEmpty()) {
                throw new IOException("LOCALAPPDATA is not set: no folder of this user to extract into"
                    + " (set -D" + FOLDER_PROPERTY + "=<folder>)");
            }
            return Path.of(local, "sonorix");
        }
        String cache = System.getenv("XDG_CACHE_HOME");
        Path base = cache != null && Path.of(cache).isAbsolute()
            ? Path.of(cache) : Path.of(System.getProperty("user.home"), ".cache");
        return base.resolve("sonorix");
    }

    /**
     * Extracts the library of a platform from the jar that {@code loader}
     * finds it in, into {@code folder}, and returns the checked file. A
     * folder that already holds the right file is used as it is, so it may
     * be read-only.
     * @throws IOException naming what was looked for where, or which check failed
     */
    static Path extract(ClassLoader loader, String platform, String file, Path folder) throws IOException {
        String resource = RESOURCE_ROOT + platform + "/" + file;
        URL url = loader.getResource(resource);
        if (url == null) {
            throw new IOException("looked for " + resource + " on the class path (" + classPath(loader)
                + "); " + carried(loader));
        }
        Packed packed = read(url, resource);
        String actual = sha256(packed.bytes);
        if (!actual.equals(packed.checksum)) {
            throw new IOException("the copy of " + resource + " in " + packed.jar
                + " does not match its checksum (SHA-256 " + actual + ", the manifest gives "
                + packed.checksum + "): the jar is damaged or was changed; refused");
        }
        Path dir = privateFolder(folder);
        Path target = dir.resolve(checksumName(file, packed.checksum));
        if (!Files.exists(target, LinkOption.NOFOLLOW_LINKS)) {
            place(dir, target, packed);
        }
        checkFile(target, packed.checksum);
        return target;
    }

    /** {@code libsonorix.so} becomes {@code libsonorix-<sha256>.so}. */
    static String checksumName(String file, String checksum) {
        int dot = file.lastIndexOf('.');
        return dot < 0 ? file + "-" + checksum : file.substring(0, dot) + "-" + checksum + file.substring(dot);
    }

    /** Writes a file of this JVM's own, checks it and links it into place. */
    private static void place(Path dir, Path target, Packed packed) throws IOException {
        Path part;
        try {
            part = partFile(dir);
        } catch (FileSystemException e) {  // denied, or a read-only file system
            throw new IOException(refusal(dir, "cannot be written by this user and does not hold "
                + target.getFileName() + " yet (" + e.getMessage() + ")"), e);
        }
        try {
            try (FileChannel out = FileChannel.open(part, StandardOpenOption.WRITE, StandardOpenOption.TRUNCATE_EXISTING)) {
                ByteBuffer buffer = ByteBuffer.wrap(packed.bytes);
                while (buffer.hasRemaining()) {
                    out.write(buffer);
                }
                out.force(true);
            }
            String written = sha256(Files.readAllBytes(part));
            if (!written.equals(packed.checksum)) {
                throw new IOException("writing " + part + " gave SHA-256 " + written + ", expected "
                    + packed.checksum + "; refused");
            }
            // A link never replaces a file another JVM placed first, so a
            // file, once in place, stays the one checked and loaded.
            try {
                Files.createLink(target, part);
            } catch (FileAlreadyExistsException e) {
                // placed by another JVM meanwhile
            } catch (UnsupportedOperationException | FileSystemException e) {
                try {
                    Files.move(part, target, StandardCopyOption.ATOMIC_MOVE);
                } catch (FileAlreadyExistsException | AccessDeniedException again) {
                    // Another JVM placed it first (Windows refuses to replace a loaded DLL).
                    if (!Files.exists(target, LinkOption.NOFOLLOW_LINKS)) {
                        throw again;
                    }
                }
            }
        } finally {
            Files.deleteIfExists(part);
        }
    }

    private static final AtomicLong PARTS = new AtomicLong();
    private static final Set<PosixFilePermission> READ_WRITE = PosixFilePermissions.fromString("rw-------");

    /**
     * A new file of this JVM's own in {@code dir}, for the user alone. Named
     * by process, time and count rather than a secure random name: seeding
     * one without /dev/urandom (a bare root) takes seconds, and a name taken
     * already is simply skipped.
     */
    private static Path partFile(Path dir) throws IOException {
        while (true) {
            Path part = dir.resolve(".extract-" + ProcessHandle.current().pid() + "-" + System.nanoTime() + "-"
                + PARTS.incrementAndGet() + ".part");
            try {
                return Node.UNIX ? Files.createFile(part, PosixFilePermissions.asFileAttribute(READ_WRITE))
                    : Files.createFile(part);
            } catch (FileAlreadyExistsException e) {
                // another JVM's or a left-over name: the next one
            }
        }
    }

    /**
     * The library file must be a regular file of this user that others
     * cannot write, and hold what the jar's manifest says. Its checksum is
     * taken from the file opened once, and the path must still name that
     * same file afterwards. As every folder on the way can be changed only
     * by this user or root (see {@link #privateFolder}), nobody else can
     * make the path name another file before {@link System#load}, which
     * loads by path.
     */
    static void checkFile(Path target, String checksum) throws IOException {
        Node before = Node.of(target);
        if (before == null || !before.regular) {
            throw new IOException(target + " is " + (before != null && before.link ? "a symbolic link" : "not a regular file")
                + "; refused");
        }
        String onDisk;
        try (FileChannel in = FileChannel.open(target, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS)) {
            onDisk = sha256(in);
        }
        Node after = Node.of(target);
        if (!before.sameFile(after)) {
            throw new IOException(target + " was replaced while it was checked; refused");
        }
        if (before.unix) {
            if (before.uid != Identity.uid()) {
                throw new IOException(target + " is owned by user " + before.uid + ", not by this user ("
                    + Identity.uid() + "); refused (remove it to extract it again)");
            }
            if ((before.mode & 022) != 0) {
                throw new IOException(target + " can be written by others (mode " + Integer.toOctalString(before.mode & 07777)
                    + "); refused (remove it to extract it again)");
            }
        }
        if (!onDisk.equals(checksum)) {
            throw new IOException(target + " does not match its checksum (SHA-256 " + onDisk
                + ", expected " + checksum + "): it was changed after it was extracted;"
                + " refused (remove it to extract it again)");
        }
    }

    /** The text of a refused folder: what is wrong, and the way out. */
    private static String refusal(Path folder, String why) {
        return folder + " " + why + "; refused as the folder for native libraries (choose another with -D"
            + FOLDER_PROPERTY + "=<folder>)";
    }

    /**
     * Creates {@code folder} for this user alone when it is missing, and
     * refuses it when it is a link, belongs to someone else or others may
     * write to it, or when a folder above it could be changed by anyone but
     * this user and root: there, another user could rename the folder away
     * and put one of theirs in its place. A folder above that others may
     * write is accepted when it is sticky (as /tmp), since then nobody but
     * its entries' owners may rename them. Nothing is written into a folder
     * that already exists. Returns the folder under its real parent, the
     * path the JVM loads by.
     */
    static Path privateFolder(Path folder) throws IOException {
        folder = folder.toAbsolutePath().normalize();
        boolean unix = Node.UNIX;
        if (!Files.exists(folder, LinkOption.NOFOLLOW_LINKS)) {
            Path parent = folder.getParent();
            try {
                if (parent != null && !Files.isDirectory(parent)) {
                    if (unix) {
                        Files.createDirectories(parent, PosixFilePermissions.asFileAttribute(OWNER_ONLY));
                    } else {
                        Files.createDirectories(parent);
                    }
                }
                if (unix) {
                    Files.createDirectory(folder, PosixFilePermissions.asFileAttribute(OWNER_ONLY));
                } else {
                    Files.createDirectory(folder);
                    ownerOnlyAcl(folder);
                }
            } catch (FileAlreadyExistsException e) {
                // made by another JVM meanwhile: checked below like any other
            } catch (AccessDeniedException e) {
                throw new IOException(refusal(folder, "is missing and cannot be made by this user ("
                    + e.getMessage() + ")"), e);
            }
        }
        Node node = Node.of(folder);
        if (node == null || node.link || !node.directory) {
            throw new IOException(refusal(folder, node != null && node.link ? "is a symbolic link" : "is not a folder"));
        }
        Path parent = folder.getParent();
        Path real = parent == null ? folder : parent.toRealPath().resolve(folder.getFileName());
        if (!unix) {
            windowsOwner(folder);
            return real;
        }
        int me = Identity.uid();
        if (node.uid != me) {
            throw new IOException(refusal(folder, "is owned by " + Identity.name(folder) + ", not by this user"));
        }
        if ((node.mode & 022) != 0) {
            throw new IOException(refusal(folder, "can be written by others ("
                + PosixFilePermissions.toString(Files.getPosixFilePermissions(folder, LinkOption.NOFOLLOW_LINKS)) + ")"));
        }
        for (Path above = real.getParent(); above != null; above = above.getParent()) {
            Node a = Node.of(above);
            if (a == null || !a.directory) {
                throw new IOException(refusal(folder, "lies in " + above + ", which is not a folder"));
            }
            if (a.uid != me && a.uid != 0) {
                throw new IOException(refusal(folder, "lies in " + above + ", which is owned by " + Identity.name(above)
                    + ": that user could put another folder in its place"));
            }
            if ((a.mode & 022) != 0 && (a.mode & 01000) == 0) {
                throw new IOException(refusal(folder, "lies in " + above + ", which can be written by others (mode "
                    + Integer.toOctalString(a.mode & 07777) + ") and is not sticky: another user could put another folder"
                    + " in its place"));
            }
        }
        return real;
    }

    /** What the checks need of a path, read without following a last link. */
    private static final class Node {
        static final boolean UNIX = FileSystems.getDefault().supportedFileAttributeViews().contains("unix");

        final boolean unix, link, directory, regular;
        final int uid, mode;
        final Object key;
        final long size, modified;

        private Node(BasicFileAttributes b, Map<String, Object> u) {
            unix = u != null;
            link = b.isSymbolicLink();
            directory = b.isDirectory();
            regular = b.isRegularFile();
            key = b.fileKey();
            size = b.size();
            modified = b.lastModifiedTime().toMillis();
            uid = u == null ? -1 : (Integer) u.get("uid");
            mode = u == null ? 0 : (Integer) u.get("mode");
        }

        /** The node, or null when the path names nothing. */
        static Node of(Path p) throws IOException {
            try {
                BasicFileAttributes b = Files.readAttributes(p, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
                return new Node(b, UNIX ? Files.readAttributes(p, "unix:uid,mode", LinkOption.NOFOLLOW_LINKS) : null);
            } catch (NoSuchFileException e) {
                return null;
            }
        }

        boolean sameFile(Node o) {
            return o != null && Objects.equals(key, o.key) && size == o.size && modified == o.modified
                && uid == o.uid && mode == o.mode;
        }
    }

    /** The user this JVM runs as, found without writing anything. */
    private static final class Identity {
        private static volatile Integer uid;

        static int uid() throws IOException {
            Integer u = uid;
            if (u == null) {
                u = find();
                uid = u;
            }
            return u;
        }

        private static int find() throws IOException {
            try {
                Class<?> c = Class.forName("com.sun.security.auth.module.UnixSystem");
                Object system = c.getConstructor().newInstance();
                return (int) (long) (Long) c.getMethod("getUid").invoke(system);
            } catch (ReflectiveOperationException | LinkageError | RuntimeException e) {
                // a runtime without that module: ask the kernel through /proc
            }
            Path self = Path.of("/proc/self");
            if (Files.isDirectory(self)) {
                return (Integer) Files.getAttribute(self, "unix:uid");
            }
            throw new IOException("cannot tell which user this JVM runs as (no /proc and no module"
                + " jdk.security.auth); pass -Djava.library.path=<folder holding the library>");
        }

        /** A path's owner by name, for messages. */
        static String name(Path p) {
            try {
                return Files.getOwner(p, LinkOption.NOFOLLOW_LINKS).getName();
            } catch (IOException e) {
                return "another user";
            }
        }
    }

    /** Windows: the folder must be owned by the user this JVM runs as. */
    private static void windowsOwner(Path folder) throws IOException {
        UserPrincipal owner = Files.getOwner(folder, LinkOption.NOFOLLOW_LINKS);
        UserPrincipal me;
        try {
            me = folder.getFileSystem().getUserPrincipalLookupService()
                .lookupPrincipalByName(System.getProperty("user.name"));
        } catch (IOException e) {
            return;  // the user cannot be named: the access list made at creation is what guards it
        }
        if (!owner.equals(me)) {
            throw new IOException(refusal(folder, "is owned by " + owner.getName() + ", not by " + me.getName()));
        }
    }

    /** Windows: the folder's access list grants its owner alone full control. */
    private static void ownerOnlyAcl(Path folder) throws IOException {
        AclFileAttributeView view = Files.getFileAttributeView(folder, AclFileAttributeView.class);
        if (view == null) {
            return;
        }
        AclEntry entry = AclEntry.newBuilder()
            .setType(AclEntryType.ALLOW)
            .setPrincipal(view.getOwner())
            .setPermissions(EnumSet.allOf(AclEntryPermission.class))
            .setFlags(AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT)
            .build();
        view.setAcl(Collections.singletonList(entry));
    }

    /** A library's bytes, the checksum its jar's manifest gives for it, and the jar. */
    private static final class Packed {
        final byte[] bytes;
        final String checksum;
        final String jar;

        Packed(byte[] bytes, String checksum, String jar) {
            this.bytes = bytes;
            this.checksum = checksum;
            this.jar = jar;
        }
    }

    private static Packed read(URL url, String resource) throws IOException {
        URLConnection connection = url.openConnection();
        if (!(connection instanceof JarURLConnection)) {
            throw new IOException(resource + " was found at " + url + ", outside a jar: no manifest"
                + " checksum to check it against; refused");
        }
        JarURLConnection jar = (JarURLConnection) connection;
        jar.setUseCaches(false);
        byte[] bytes;
        Attributes attrs;
        Manifest manifest;
        try (InputStream in = jar.getInputStream()) {
            bytes = in.readAllBytes();
            attrs = jar.getAttributes();
            manifest = jar.getManifest();
        }
        String checksum = attrs == null ? null : attrs.getValue(CHECKSUM_ATTRIBUTE);
        boolean ours = manifest != null && manifest.getMainAttributes().getValue(PLATFORMS_ATTRIBUTE) != null;
        if (checksum == null && !ours) {
            // A jar merged from ours has a manifest of its own: the checksum
            // resource beside the library, in the same jar, stands in.
            checksum = checksumResource(url);
            if (checksum == null || !checksum.matches("[0-9a-f]{64}")) {
                throw new IOException("neither the manifest of " + where(jar.getJarFileURL()) + " nor " + resource
                    + CHECKSUM_SUFFIX + " beside it gives the SHA-256 of " + resource + " (a jar merged from"
                    + " sonorix's must keep that resource); refused");
            }
        }
        if (checksum == null || !checksum.matches("[0-9a-f]{64}")) {
            throw new IOException("the manifest of " + where(jar.getJarFileURL()) + " gives no " + CHECKSUM_ATTRIBUTE
                + " for " + resource + "; refused");
        }
        return new Packed(bytes, checksum, where(jar.getJarFileURL()));
    }

    /** The first word of the checksum resource beside a library, or null when there is none. */
    private static String checksumResource(URL library) throws IOException {
        URLConnection c = new URL(library.toExternalForm() + CHECKSUM_SUFFIX).openConnection();
        c.setUseCaches(false);
        try (InputStream in = c.getInputStream()) {
            String text = new String(in.readNBytes(200), java.nio.charset.StandardCharsets.US_ASCII).trim();
            int end = text.indexOf(' ');
            return end < 0 ? text : text.substring(0, end);
        } catch (java.io.FileNotFoundException e) {
            return null;
        }
    }

    /** A jar's file path when it is a file, else its URL. */
    private static String where(URL jar) {
        try {
            if ("file".equals(jar.getProtocol())) {
                return Path.of(jar.toURI()).toString();
            }
        } catch (URISyntaxException | IllegalArgumentException e) {
            // not a plain file path: named by its URL
        }
        return jar.toString();
    }

    private static String classPath(ClassLoader loader) {
        if (loader instanceof URLClassLoader) {
            return Arrays.toString(((URLClassLoader) loader).getURLs());
        }
        return System.getProperty("java.class.path");
    }

    /** What the jars on the class path carry, from their manifests. */
    private static String carried(ClassLoader loader) {
        List<String> found = new ArrayList<>();
        try {
            for (URL m : Collections.list(loader.getResources("META-INF/MANIFEST.MF"))) {
                URLConnection c = m.openConnection();
                c.setUseCaches(false);
                try (InputStream in = c.getInputStream()) {
                    String platforms = new Manifest(in).getMainAttributes().getValue(PLATFORMS_ATTRIBUTE);
                    if (platforms != null) {
                        String jar = c instanceof JarURLConnection ? where(((JarURLConnection) c).getJarFileURL()) : m.toString();
                        found.add(jar + " carries " + String.join(", ", platforms.trim().split("\\s+")));
                    }
                }
            }
        } catch (IOException e) {
            found.add("its manifests could not be read: " + e.getMessage());
        }
        return found.isEmpty() ? "no jar on it carries native libraries of sonorix" : String.join("; ", found);
    }

    static String sha256(FileChannel in) throws IOException {
        MessageDigest digest = sha256();
        ByteBuffer buffer = ByteBuffer.allocate(1 << 16);
        while (in.read(buffer) >= 0) {
            buffer.flip();
            digest.update(buffer);
            buffer.clear();
        }
        return hex(digest.digest());
    }

    private static MessageDigest sha256() {
        try {
            return MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("SHA-256 is missing from this JVM", e);
        }
    }

    private static String hex(byte[] digest) {
        StringBuilder hex = new StringBuilder(64);
        for (byte b : digest) {
            hex.append(Character.forDigit((b >> 4) & 0xF, 16)).append(Character.forDigit(b & 0xF, 16));
        }
        return hex.toString();
    }

    static String sha256(byte[] bytes) {
        return hex(sha256().digest(bytes));
    }
}
