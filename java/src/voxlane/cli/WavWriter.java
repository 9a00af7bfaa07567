package voxlane.cli;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.FileChannel;
import java.nio.file.AccessDeniedException;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * A 16-bit mono PCM WAV file written as a stream. The header's sizes are
 * brought up to date by {@link #updateHeader} and at close, so a recording
 * that is cut short is still a valid file of what was written.
 */
final class WavWriter implements AutoCloseable {
    /** The most PCM a WAV file can announce (its RIFF size is 32-bit). */
    static final long MAX_DATA_BYTES = 0xFFFFFFFFL - 36;

    final Path path;
    final int sampleRate;
    private final FileChannel ch;
    private final ByteBuffer buf = ByteBuffer.allocate(1 << 16);
    private long bytes;
    private boolean closed;

    private WavWriter(Path path, int sampleRate, FileChannel ch) {
        this.path = path;
        this.sampleRate = sampleRate;
        this.ch = ch;
    }

    static WavWriter create(Path path, int sampleRate) throws ToolException {
        try {
            FileChannel ch = FileChannel.open(path, StandardOpenOption.CREATE, StandardOpenOption.WRITE,
                                              StandardOpenOption.TRUNCATE_EXISTING);
            WavWriter w = new WavWriter(path, sampleRate, ch);
            // Sizes "unknown" until the first update: a file cut before it
            // still reads to its end.
            w.ch.write(header(sampleRate, UNKNOWN), 0);
            w.ch.position(44);
            return w;
        } catch (NoSuchFileException e) {
            throw new ToolException(path + ": cannot write (no such folder)");
        } catch (AccessDeniedException e) {
            throw new ToolException(path + ": cannot write (permission denied)");
        } catch (IOException e) {
            throw new ToolException(path + ": cannot write (" + e.getMessage() + ")");
        }
    }

    /** Whole seconds of audio at rate that one file can hold. */
    static long maxSeconds(int rate) {
        return MAX_DATA_BYTES / (2L * rate);
    }

    long bytes() {
        return bytes;
    }

    double seconds() {
        return bytes / 2.0 / sampleRate;
    }

    synchronized void write(byte[] b, int off, int len) throws ToolException {
        if (bytes + len > MAX_DATA_BYTES) throw new ToolException(path + ": a WAV file holds at most 4 GiB of audio");
        try {
            while (len > 0) {
                int n = Math.min(len, buf.remaining());
                buf.put(b, off, n);
                off += n;
                len -= n;
                bytes += n;
                if (!buf.hasRemaining()) flush();
            }
        } catch (IOException e) {
            throw new ToolException(path + ": cannot write (" + e.getMessage() + ")");
        }
    }

    private void flush() throws IOException {
        buf.flip();
        while (buf.hasRemaining()) ch.write(buf);
        buf.clear();
    }

    /** Writes out what is buffered and puts the sizes so far into the header. */
    synchronized void updateHeader() throws ToolException {
        if (closed) return;
        try {
            flush();
            ch.write(header(sampleRate, bytes), 0);
        } catch (IOException e) {
            throw new ToolException(path + ": cannot write (" + e.getMessage() + ")");
        }
    }

    @Override
    public synchronized void close() throws ToolException {
        if (closed) return;
        try {
            updateHeader();
        } finally {
            closed = true;
            try {
                ch.close();
            } catch (IOException e) {
                throw new ToolException(path + ": cannot write (" + e.getMessage() + ")");
            }
        }
    }

    /** The size a header gives while it is not known, as a recorder writing to a pipe does. */
    static final long UNKNOWN = 0xFFFFFFFFL;

    static ByteBuffer header(int rate, long dataBytes) {
        ByteBuffer h = ByteBuffer.allocate(44).order(ByteOrder.LITTLE_ENDIAN);
        long riff = dataBytes == UNKNOWN ? UNKNOWN : 36 + dataBytes;
        h.putInt(0x46464952).putInt((int) riff).putInt(0x45564157);
        h.putInt(0x20746d66).putInt(16).putShort((short) 1).putShort((short) 1);
        h.putInt(rate).putInt(rate * 2).putShort((short) 2).putShort((short) 16);
        h.putInt(0x61746164).putInt((int) dataBytes);
        h.flip();
        return h;
    }
}
