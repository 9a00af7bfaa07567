package voxlane.audio;

import java.time.Duration;
import java.util.Objects;
import voxlane.Sonorix;
import voxlane.audio.ResultCodes.PlayWrite;

/**
 * Plays 16-bit little-endian PCM on a playback device through a queue of
 * blocks.
 *
 * <pre>{@code
 * try (Player speaker = Player.open(Device.defaultPlayback(), 8000, 1)) {
 *     for (byte[] block : blocks) {
 *         speaker.awaitQueue(4, Duration.ofSeconds(1));  // keep about 160 ms ahead
 *         speaker.write(block, 0, block.length);
 *     }
 *     speaker.awaitQueue(0, Duration.ofSeconds(5));      // let it play out
 * }
 * }</pre>
 *
 * <p>An open player holds one of the library's ten player slots, and
 * {@link #close()} gives it back. Each {@link #write} queues one block on the
 * device. While the queue stays long the library plays faster (1.0625 times)
 * until it is short again ({@link #speedUp()}), as a softphone needs when
 * packets arrive in bursts.
 *
 * <p>Threads: one thread at a time writes; a second writer waits for the
 * first one's call to end. {@code write} does not wait for room: a full queue
 * drops the block at once. {@link #awaitQueue} blocks up to its time-out.
 * {@link #queueLength()} and {@link #speedUp()} may be called from any thread
 * and never block. Any thread may call {@link #close()}, also during a write;
 * it returns within about 3.6 s even when the driver hangs.
 */
public final class Player implements AutoCloseable {
    /** The longest block the library queues, in bytes. */
    public static final int MAX_BLOCK_BYTES = 3999;

    /** The playback speed-up state. */
    public enum SpeedUp {
        /** Playing at the normal rate. */
        OFF,
        /** Playing at the fast rate to shorten a long queue. */
        ON,
        /** The device refused a rate change: no speed-up on this player. */
        UNSUPPORTED
    }

    private final int slot;
    private final Device device;
    private final int sampleRate;
    private final int channels;
    private final Guard guard = new Guard();
    private final Object writeLock = new Object();
    private final byte[] scratch = new byte[MAX_BLOCK_BYTES];

    private Player(int slot, Device device, int sampleRate, int channels) {
        this.slot = slot;
        this.device = device;
        this.sampleRate = sampleRate;
        this.channels = channels;
    }

    /**
     * Opens a playback device.
     * @param device a playback device ({@link Devices#playback()}, {@link Device#defaultPlayback()})
     * @param sampleRate Hz per channel, above 0
     * @param channels interleaved channels, 1 or more
     * @return the open player, its queue empty
     * @throws SonorixException when all ten player slots are in use, or the
     *     library could not open the device (the code says why)
     * @throws IllegalArgumentException for a capture device or a format out of range
     */
    public static Player open(Device device, int sampleRate, int channels) throws SonorixException {
        Objects.requireNonNull(device, "device");
        device.require(Device.Kind.PLAYBACK);
        if (sampleRate <= 0) throw new IllegalArgumentException("sample rate " + sampleRate + " Hz: must be above 0");
        if (channels < 1) throw new IllegalArgumentException(channels + " channels: must be 1 or more");
        byte[] name = device.nameBytes();
        int slot = Slots.PLAYERS.take("Player.open");
        boolean ok = false;
        try {
            int r = Sonorix.GAudioPlayInit(slot, name, name.length, sampleRate, channels);
            if (r != ResultCodes.PlayInit.OK) throw new SonorixException("GAudioPlayInit", r);
            r = Sonorix.GAudioPlayOpen(slot);
            if (r != ResultCodes.PlayOpen.OK) throw new SonorixException("GAudioPlayOpen", r);
            ok = true;
            return new Player(slot, device, sampleRate, channels);
        } finally {
            if (!ok) {
                Sonorix.GAudioPlayClose(slot);
                Slots.PLAYERS.give(slot);
            }
        }
    }

    /**
     * Queues one block for playback.
     * @param b PCM in the player's format
     * @param off where the block starts in {@code b}
     * @param len its length, 1 to {@value #MAX_BLOCK_BYTES} bytes
     * @return true when queued; false when it was dropped: the queue was full,
     *     or the player is closed (also by another thread during this call;
     *     {@link #isOpen()} tells which)
     * @throws SonorixException when the device failed (the library reopens it;
     *     later writes may succeed) or the write failed
     * @throws IndexOutOfBoundsException when {@code off} and {@code len} do not fit {@code b}
     * @throws IllegalArgumentException for a length out of range
     */
    public boolean write(byte[] b, int off, int len) throws SonorixException {
        Objects.checkFromIndexSize(off, len, b.length);
        if (len < 1 || len > MAX_BLOCK_BYTES) {
            throw new IllegalArgumentException("block of " + len + " bytes: must be 1 to " + MAX_BLOCK_BYTES);
        }
        synchronized (writeLock) {
            if (!guard.enter()) return false;
            try {
                int r;
                if (off == 0) {
                    r = Sonorix.GAudioPlayWrite(slot, b, len);
                } else {
                    // The library copies from index 0.
                    System.arraycopy(b, off, scratch, 0, len);
                    r = Sonorix.GAudioPlayWrite(slot, scratch, len);
                }
                if (r == PlayWrite.OK) return true;
                if (r == PlayWrite.QUEUE_FULL || guard.isClosed()) return false;
                throw new SonorixException("GAudioPlayWrite", r);
            } finally {
                guard.leave();
            }
        }
    }

    /**
     * @return blocks queued on the device and not yet played
     * @throws IllegalStateException when the player is closed
     */
    public int queueLength() {
        enter();
        try {
            return Sonorix.GAudioPlayGetQueue(slot);
        } finally {
            guard.leave();
        }
    }

    /**
     * @return whether the player plays fast now, or cannot
     * @throws IllegalStateException when the player is closed
     */
    public SpeedUp speedUp() {
        enter();
        try {
            int s = Sonorix.GAudioPlayGetSpeedup(slot);
            return s == 1 ? SpeedUp.ON : s == -1 ? SpeedUp.UNSUPPORTED : SpeedUp.OFF;
        } finally {
            guard.leave();
        }
    }

    /**
     * Waits until at most {@code blocks} blocks are queued. The library gives
     * no signal for this, so the queue is looked at every 5 ms.
     * @param blocks the queue length to wait for; 0 waits until all is played
     * @param timeout the longest wait
     * @return true when the queue got that short; false after the time-out,
     *     or when the player was closed meanwhile
     * @throws IllegalArgumentException for a negative time-out
     */
    public boolean awaitQueue(int blocks, Duration timeout) {
        long deadline = System.nanoTime() + Recorder.millis(timeout) * 1_000_000L;
        while (true) {
            if (!guard.enter()) return false;
            int q;
            try {
                q = Sonorix.GAudioPlayGetQueue(slot);
            } finally {
                guard.leave();
            }
            if (q <= blocks) return true;
            if (System.nanoTime() - deadline >= 0) return false;
            try {
                Thread.sleep(5);  // the polling interval: the library has no queue event
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return false;
            }
        }
    }

    private void enter() {
        if (!guard.enter()) throw new IllegalStateException("player " + slot + " is closed");
    }

    /** @return the device it was opened on */
    public Device device() {
        return device;
    }

    /** @return samples per second per channel */
    public int sampleRate() {
        return sampleRate;
    }

    /** @return interleaved channels */
    public int channels() {
        return channels;
    }

    /** @return the library's player slot it holds, 0 to 9 (for calls on {@link Sonorix} itself) */
    public int slot() {
        return slot;
    }

    /** @return false once {@link #close()} began */
    public boolean isOpen() {
        return !guard.isClosed();
    }

    /**
     * Stops playing (what is queued is dropped), closes the device and gives
     * the slot back. Returns within about 3.6 s even when the driver hangs; a
     * second call returns once the first has ended.
     */
    @Override
    public void close() {
        if (!guard.beginClose()) return;
        try {
            Sonorix.GAudioPlayClose(slot);
            guard.awaitNoneInside();
            // A call that reached the library after the close made a new,
            // unopened player in the slot: it goes too.
            Sonorix.GAudioPlayClose(slot);
        } finally {
            Slots.PLAYERS.give(slot);
            guard.closed();
        }
    }

    @Override
    public String toString() {
        return "player " + slot + " on " + device + " (" + sampleRate + " Hz, " + channels + " channel"
            + (channels == 1 ? "" : "s") + ")" + (isOpen() ? "" : ", closed");
    }
}
