package voxlane.audio;

import java.time.Duration;
import java.util.Objects;
import voxlane.Sonorix;
import voxlane.audio.ResultCodes.RecOpen;
import voxlane.audio.ResultCodes.RecRead;

/**
 * Captures 16-bit little-endian mono PCM from a capture device.
 *
 * <pre>{@code
 * try (Recorder mic = Recorder.open(Device.defaultCapture(), 8000, 640)) {
 *     byte[] block = new byte[mic.blockBytes()];
 *     int n;
 *     while ((n = mic.read(block, 0, block.length, Duration.ofMillis(500))) >= 0) {
 *         // n bytes of audio, or 0 when none came within the time-out
 *     }
 * }
 * }</pre>
 *
 * <p>An open recorder holds one of the library's ten recorder slots, and
 * {@link #close()} gives it back; the device captures from the open on,
 * whether anyone reads or not (the library keeps about ten seconds).
 *
 * <p>Threads: one thread at a time reads; a second reader waits for the first
 * one's call to end. {@link #read} blocks up to its time-out; when other
 * recorders' audio keeps waking the library's wait, up to half as long again.
 * Any thread may call {@link #close()}, also while another thread is blocked
 * in {@code read}: that read then returns -1 at once, and the close itself
 * returns within about 3.1 s even when the driver hangs. The format getters
 * never block.
 */
public final class Recorder implements AutoCloseable {
    /** Block sizes the library takes, in bytes. */
    public static final int MAX_BLOCK_BYTES = 4128;
    /** The smallest read the library makes. */
    private static final int MIN_NATIVE_READ = 10;

    private final int slot;
    private final Device device;
    private final int sampleRate;
    private final int blockBytes;
    private final boolean fellBack;
    private final Guard guard = new Guard();
    private final Object readLock = new Object();
    /** Audio read from the library that the caller's last, shorter read could not take. */
    private byte[] scratch;
    private int pendingOff;
    private int pendingLen;

    private Recorder(int slot, Device device, int sampleRate, int blockBytes, boolean fellBack) {
        this.slot = slot;
        this.device = device;
        this.sampleRate = sampleRate;
        this.blockBytes = blockBytes;
        this.fellBack = fellBack;
        this.scratch = new byte[Math.max(blockBytes, MIN_NATIVE_READ)];
    }

    /**
     * Opens a capture device and starts capturing.
     * @param device a capture device ({@link Devices#capture()}, {@link Device#defaultCapture()})
     * @param sampleRate Hz, above 0 (8000 to 48000 are the rates a call uses)
     * @param blockBytes bytes the device delivers at a time, 1 to {@value #MAX_BLOCK_BYTES};
     *     an even number (whole samples), e.g. 640 for 40 ms at 8000 Hz
     * @return the capturing recorder
     * @throws SonorixException when all ten recorder slots are in use, or the
     *     library could not open or start the device (the code says why)
     * @throws IllegalArgumentException for a playback device or a format out of range
     */
    public static Recorder open(Device device, int sampleRate, int blockBytes) throws SonorixException {
        Objects.requireNonNull(device, "device");
        device.require(Device.Kind.CAPTURE);
        if (sampleRate <= 0) throw new IllegalArgumentException("sample rate " + sampleRate + " Hz: must be above 0");
        if (blockBytes < 1 || blockBytes > MAX_BLOCK_BYTES) {
            throw new IllegalArgumentException("block of " + blockBytes + " bytes: must be 1 to " + MAX_BLOCK_BYTES);
        }
        byte[] name = device.nameBytes();
        int slot = Slots.RECORDERS.take("Recorder.open");
        boolean ok = false;
        try {
            int r = Sonorix.GAudioRecInit(slot, name, name.length, blockBytes, sampleRate);
            if (r != ResultCodes.RecInit.OK) throw new SonorixException("GAudioRecInit", r);
            r = Sonorix.GAudioRecOpen(slot);
            if (r != RecOpen.OK && r != RecOpen.OK_WITHOUT_COMM_DEVICE) throw new SonorixException("GAudioRecOpen", r);
            ok = true;
            return new Recorder(slot, device, sampleRate, blockBytes, r == RecOpen.OK_WITHOUT_COMM_DEVICE);
        } finally {
            if (!ok) {
                Sonorix.GAudioRecClose(slot);
                Slots.RECORDERS.give(slot);
            }
        }
    }

    /**
     * Reads captured audio, oldest first, waiting up to {@code timeout} for some
     * to arrive. Copies at most {@code len} bytes (fewer when less is there).
     * @param b destination
     * @param off where in {@code b} the audio goes
     * @param len the most bytes to copy
     * @param timeout how long to wait for audio when none is there (see the thread
     *     rules above for how much longer a wait may take); zero looks only
     * @return bytes copied (from 1 to {@code len}); 0 when no audio came within
     *     the time-out (or {@code len} is 0); -1 when the recorder is closed,
     *     also by another thread during this call
     * @throws SonorixException when the device stopped capturing or the read failed
     * @throws IndexOutOfBoundsException when {@code off} and {@code len} do not fit {@code b}
     * @throws IllegalArgumentException for a negative time-out
     */
    public int read(byte[] b, int off, int len, Duration timeout) throws SonorixException {
        Objects.checkFromIndexSize(off, len, b.length);
        int ms = millis(timeout);
        synchronized (readLock) {
            if (!guard.enter()) return -1;
            try {
                if (len == 0) return 0;
                if (pendingLen > 0) return takePending(b, off, len);
                long deadline = System.nanoTime() + ms * 1_000_000L;
                while (true) {
                    int n;
                    if (off == 0 && len >= MIN_NATIVE_READ) {
                        // Straight into the caller's array: the library copies to index 0.
                        n = Sonorix.GAudioRecRead(slot, b, len, ms);
                        if (n > 0) return n;
                    } else {
                        int want = Math.max(len, MIN_NATIVE_READ);
                        if (scratch.length < want) scratch = new byte[want];
                        n = Sonorix.GAudioRecRead(slot, scratch, want, ms);
                        if (n > 0) {
                            pendingOff = 0;
                            pendingLen = n;
                            return takePending(b, off, len);
                        }
                    }
                    if (guard.isClosed()) return -1;
                    if (!wokenEarly(n)) return nothingRead(n);
                    // Every recorder of the process shares one wake-up event, so
                    // another recorder's audio ends the library's wait early:
                    // wait on for the rest of the caller's time-out.
                    long left = deadline - System.nanoTime();
                    if (left <= 0) return 0;
                    ms = (int) Math.max(1, left / 1_000_000L);
                }
            } finally {
                guard.leave();
            }
        }
    }

    /** @return true for the answers of a wait that ended without this recorder's audio before its time-out */
    private static boolean wokenEarly(int n) {
        // The store also empties between the library's look and its copy when
        // a close or reopen runs.
        return n == RecRead.WOKEN_WITHOUT_DATA || n == RecRead.DATA_GONE || n == RecRead.COPY_RACED;
    }

    private int takePending(byte[] b, int off, int len) {
        int n = Math.min(len, pendingLen);
        System.arraycopy(scratch, pendingOff, b, off, n);
        pendingOff += n;
        pendingLen -= n;
        return n;
    }

    /** What a read that copied nothing answers, the recorder open. */
    private static int nothingRead(int n) throws SonorixException {
        if (n == RecRead.TIMED_OUT || n == RecRead.NO_DATA_POLLED) return 0;
        throw new SonorixException("GAudioRecRead", n);
    }

    static int millis(Duration timeout) {
        Objects.requireNonNull(timeout, "timeout");
        if (timeout.isNegative()) throw new IllegalArgumentException("negative time-out " + timeout);
        try {
            return (int) Math.min(timeout.toMillis(), Integer.MAX_VALUE);
        } catch (ArithmeticException e) {
            return Integer.MAX_VALUE;
        }
    }

    /** @return the device it was opened on */
    public Device device() {
        return device;
    }

    /** @return samples per second */
    public int sampleRate() {
        return sampleRate;
    }

    /** @return 1: the library captures mono */
    public int channels() {
        return 1;
    }

    /** @return bytes the device delivers at a time */
    public int blockBytes() {
        return blockBytes;
    }

    /**
     * @return true when the system's communication device would not open and
     *     the recorder opened another device (the default, or the named one) instead
     */
    public boolean openedWithoutCommunicationDevice() {
        return fellBack;
    }

    /** @return the library's recorder slot it holds, 0 to 9 (for calls on {@link Sonorix} itself) */
    public int slot() {
        return slot;
    }

    /** @return false once {@link #close()} began */
    public boolean isOpen() {
        return !guard.isClosed();
    }

    /**
     * Stops capturing, closes the device and gives the slot back. A blocked
     * {@link #read} returns -1. Returns within about 3.1 s even when the
     * driver hangs; a second call returns once the first has ended.
     */
    @Override
    public void close() {
        if (!guard.beginClose()) return;
        try {
            Sonorix.GAudioRecClose(slot);
            guard.awaitNoneInside();
            // A read that reached the library after the close made a new,
            // unopened recorder in the slot: it goes too.
            Sonorix.GAudioRecClose(slot);
        } finally {
            Slots.RECORDERS.give(slot);
            guard.closed();
        }
    }

    @Override
    public String toString() {
        return "recorder " + slot + " on " + device + " (" + sampleRate + " Hz, blocks of " + blockBytes + " bytes)"
            + (isOpen() ? "" : ", closed");
    }
}
