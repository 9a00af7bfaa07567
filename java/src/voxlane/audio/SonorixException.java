package voxlane.audio;

import java.io.IOException;
import java.util.OptionalInt;

/**
 * A failure of the sound system, the devices or the network as the library
 * reports it: which native method failed, its result code and the code's text
 * from the library's table ({@link ResultCodes}).
 *
 * <p>The exception is <em>checked</em> (an {@link IOException}): what it reports lies
 * outside the program's control (a headset unplugged, a sound server gone, no
 * Internet gateway, all ten slots of a kind taken), and a caller should decide
 * what to do about it, for instance fall back to the default device or carry
 * on without a port mapping; the compiler makes it decide. Mistakes of the
 * calling program are not reported this way but by the usual unchecked
 * exceptions: {@link IllegalArgumentException} for a format or length out of
 * range, {@link IndexOutOfBoundsException} for offsets outside an array,
 * {@link NullPointerException}, and {@link IllegalStateException} for a closed
 * object.
 */
public class SonorixException extends IOException {
    private static final long serialVersionUID = 1L;

    /** The native method that answered, or the layer's own operation. */
    private final String method;
    /** The native method's answer, where {@link #hasCode} is set. */
    private final int code;
    /** Whether a native answer stands behind this failure. */
    private final boolean hasCode;
    /** The code's text from the result table, or the layer's own words. */
    private final String text;

    /**
     * A native method's failure.
     * @param method the native method's name, e.g. {@code "GAudioRecOpen"}
     * @param code its answer
     */
    public SonorixException(String method, int code) {
        this(method, code, true, ResultCodes.text(method, code));
    }

    /**
     * A failure this layer finds itself, without a native answer.
     * @param method the layer's method, e.g. {@code "Recorder.open"}
     * @param text what went wrong
     */
    public SonorixException(String method, String text) {
        this(method, 0, false, text);
    }

    private SonorixException(String method, int code, boolean hasCode, String text) {
        super(hasCode ? method + " answered " + code + ": " + text : method + ": " + text);
        this.method = method;
        this.code = code;
        this.hasCode = hasCode;
        this.text = text;
    }

    /** @return the native method that failed, or the layer's method when {@link #code()} is empty */
    public String method() {
        return method;
    }

    /** @return the native method's answer; empty for a failure the layer found itself */
    public OptionalInt code() {
        return hasCode ? OptionalInt.of(code) : OptionalInt.empty();
    }

    /** @return the text of the code (from {@link ResultCodes}), or the layer's own text */
    public String text() {
        return text;
    }
}
