package voxlane.audio;

import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.Objects;

/**
 * A capture or playback device, by the name the system gives it, as
 * {@link Devices} lists it; or the system's default device of a kind. A
 * {@link Recorder} takes a capture device, a {@link Player} a playback device.
 *
 * <p>The library chooses a device by its name when a recorder or player opens:
 * the whole name first, then ever shorter beginnings of it; a name that
 * matches no device at all opens the default device. A device unplugged
 * since it was listed is thus replaced by the default, not refused.
 *
 * <p>Values are immutable and may be shared between threads.
 */
public final class Device {
    /** What a device does. */
    public enum Kind {
        /** A microphone or line input, for a {@link Recorder}. */
        CAPTURE,
        /** A loudspeaker or headphone output, for a {@link Player}. */
        PLAYBACK
    }

    /** The most bytes of a name the library takes. */
    static final int NAME_MAX_BYTES = 5100;

    private static final Device DEFAULT_CAPTURE = new Device(Kind.CAPTURE, "", true);
    private static final Device DEFAULT_PLAYBACK = new Device(Kind.PLAYBACK, "", true);

    private final Kind kind;
    private final String name;
    private final boolean isDefault;

    private Device(Kind kind, String name, boolean isDefault) {
        this.kind = kind;
        this.name = name;
        this.isDefault = isDefault;
    }

    /**
     * A device by name, for a name known from elsewhere (a setting saved
     * earlier); {@link Devices} lists the present ones.
     * @param kind capture or playback
     * @param name the name, or its beginning
     * @return the device; the default device of the kind for an empty name
     *     or "default"
     */
    public static Device named(Kind kind, String name) {
        Objects.requireNonNull(kind, "kind");
        Objects.requireNonNull(name, "name");
        if (name.isEmpty() || name.equals("default") || name.equals("Default")) {
            return kind == Kind.CAPTURE ? DEFAULT_CAPTURE : DEFAULT_PLAYBACK;
        }
        return new Device(kind, name, false);
    }

    /** @return the system's default capture device */
    public static Device defaultCapture() {
        return DEFAULT_CAPTURE;
    }

    /** @return the system's default playback device */
    public static Device defaultPlayback() {
        return DEFAULT_PLAYBACK;
    }

    /** @return capture or playback */
    public Kind kind() {
        return kind;
    }

    /** @return the name as the system gives it; empty for a default device */
    public String name() {
        return name;
    }

    /** @return true for the system's default device of the kind */
    public boolean isDefault() {
        return isDefault;
    }

    /**
     * The name as the library takes it: UTF-8 on Linux, the system's ANSI
     * code page on Windows.
     */
    byte[] nameBytes() {
        byte[] b = name.getBytes(nameCharset());
        if (b.length > NAME_MAX_BYTES) {
            throw new IllegalArgumentException("a device name has at most " + NAME_MAX_BYTES + " bytes");
        }
        return b;
    }

    static Charset nameCharset() {
        if (System.getProperty("os.name", "").startsWith("Windows")) {
            String ansi = System.getProperty("sun.jnu.encoding");
            if (ansi != null && Charset.isSupported(ansi)) return Charset.forName(ansi);
            return Charset.defaultCharset();
        }
        return StandardCharsets.UTF_8;
    }

    void require(Kind wanted) {
        if (kind != wanted) {
            throw new IllegalArgumentException("'" + this + "' is a " + kind.name().toLowerCase()
                + " device; this needs a " + wanted.name().toLowerCase() + " device");
        }
    }

    @Override
    public boolean equals(Object o) {
        if (!(o instanceof Device)) return false;
        Device d = (Device) o;
        return kind == d.kind && name.equals(d.name) && isDefault == d.isDefault;
    }

    @Override
    public int hashCode() {
        return Objects.hash(kind, name, isDefault);
    }

    /** @return the name, or "default capture device" / "default playback device" */
    @Override
    public String toString() {
        return isDefault ? "default " + kind.name().toLowerCase() + " device" : name;
    }
}
