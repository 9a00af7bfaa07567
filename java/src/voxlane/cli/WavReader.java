package voxlane.cli;

import java.io.BufferedInputStream;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;

/**
 * A 16-bit mono PCM WAV file read as a stream: the header is parsed up to
 * the data chunk, the samples are then read block by block, so a file of
 * any length needs no more memory than a block.
 */
final class WavReader implements AutoCloseable {
    /** A data chunk of this size (or 0 in a RIFF size of 0xFFFFFFFF) runs to the end of the file. */
    private static final long UNKNOWN_SIZE = 0xFFFFFFFFL;
    private static final int MAX_FMT_BYTES = 1 << 16;

    final Path path;
    final int sampleRate;
    /** Bytes of PCM the file holds, an even count. */
    final long dataBytes;
    /** What the header announced when the file holds less; -1 when it holds all of it. */
    final long announcedBytes;
    private final InputStream in;
    private long left;

    private WavReader(Path path, int sampleRate, long dataBytes, long announcedBytes, InputStream in) {
        this.path = path;
        this.sampleRate = sampleRate;
        this.dataBytes = dataBytes;
        this.announcedBytes = announcedBytes;
        this.in = in;
        this.left = dataBytes;
    }

    double seconds() {
        return dataBytes / 2.0 / sampleRate;
    }

    boolean truncated() {
        return announcedBytes >= 0;
    }

    /** A sentence for a file shorter than its header says; null when it is whole. */
    String truncationNote() {
        if (!truncated()) return null;
        return String.format("%s is truncated: its header announces %.2f s of audio, the file holds %.2f s;"
                                 + " using what is there", path, announcedBytes / 2.0 / sampleRate, seconds());
    }

    /** Opens a WAV file; refuses anything but 16-bit mono PCM with a clear message. */
    static WavReader open(Path path) throws ToolException {
        long fileSize;
        InputStream in;
        try {
            if (Files.isDirectory(path)) throw new ToolException(path + ": is a folder, not a WAV file");
            fileSize = Files.size(path);
            in = new BufferedInputStream(Files.newInputStream(path), 1 << 16);
        } catch (NoSuchFileException e) {
            throw new ToolException(path + ": no such file");
        } catch (AccessDeniedException e) {
            throw new ToolException(path + ": cannot read (permission denied)");
        } catch (IOException e) {
            throw new ToolException(path + ": cannot read (" + e.getMessage() + ")");
        }
        try {
            return parse(path, fileSize, in);
        } catch (ToolException | RuntimeException e) {
            closeQuietly(in);
            throw e;
        } catch (IOException e) {
            closeQuietly(in);
            throw new ToolException(path + ": cannot read (" + e.getMessage() + ")");
        }
    }

    private static WavReader parse(Path path, long fileSize, InputStream in) throws IOException, ToolException {
        byte[] riff = new byte[12];
        if (in.readNBytes(riff, 0, 12) < 12) throw new ToolException(path + ": not a WAV file");
        ByteBuffer r = ByteBuffer.wrap(riff).order(ByteOrder.LITTLE_ENDIAN);
        if (r.getInt(0) != 0x46464952 || r.getInt(8) != 0x45564157) throw new ToolException(path + ": not a WAV file");
        long pos = 12;
        int rate = -1;
        byte[] head = new byte[8];
        while (true) {
            int got = in.readNBytes(head, 0, 8);
            if (got < 8) {
                throw new ToolException(path + (rate < 0 ? ": no format chunk" : ": no data chunk")
                    + " in this WAV file" + (got > 0 ? " (it ends inside a chunk header)" : ""));
            }
            ByteBuffer h = ByteBuffer.wrap(head).order(ByteOrder.LITTLE_ENDIAN);
            int id = h.getInt(0);
            long size = h.getInt(4) & 0xFFFFFFFFL;
            pos += 8;
            if (id == 0x20746d66) {  // "fmt "
                if (size < 16 || size > MAX_FMT_BYTES || pos + size > fileSize) {
                    throw new ToolException(path + ": broken format chunk");
                }
                byte[] body = in.readNBytes((int) size);
                if (body.length < size) throw new ToolException(path + ": broken format chunk");
                rate = format(path, ByteBuffer.wrap(body).order(ByteOrder.LITTLE_ENDIAN), (int) size);
                pos += size;
                pos += skipPad(in, size);
            } else if (id == 0x61746164) {  // "data"
                if (rate < 0) throw new ToolException(path + ": the data chunk comes before the format chunk");
                long there = fileSize - pos;
                long bytes;
                long announced = -1;
                if (size == UNKNOWN_SIZE) {
                    bytes = there;
                } else {
                    bytes = Math.min(size, there);
                    if (size > there) announced = size & ~1L;
                }
                return new WavReader(path, rate, bytes & ~1L, announced, in);
            } else {
                if (pos + size > fileSize) throw new ToolException(path + ": no data chunk in this WAV file");
                in.skipNBytes(size);
                pos += size;
                pos += skipPad(in, size);
            }
        }
    }

    private static int format(Path path, ByteBuffer b, int size) throws ToolException {
        int tag = b.getShort(0) & 0xFFFF;
        int channels = b.getShort(2) & 0xFFFF;
        int rate = b.getInt(4);
        int bits = b.getShort(14) & 0xFFFF;
        if (tag == 0xFFFE) {
            if (size < 26) throw new ToolException(path + ": broken format chunk");
            tag = b.getShort(24) & 0xFFFF;
        }
        if (tag != 1 || bits != 16 || channels != 1) {
            throw new ToolException(path + ": only 16-bit mono PCM WAV is supported (this file: format "
                + tag + ", " + bits + " bits, " + channels + " channels); convert it first, e.g. "
                + "sox in.wav -b 16 -c 1 out.wav");
        }
        if (rate <= 0) throw new ToolException(path + ": broken format chunk (sample rate " + rate + ")");
        return rate;
    }

    private static long skipPad(InputStream in, long size) throws IOException {
        if ((size & 1) == 0) return 0;
        try {
            in.skipNBytes(1);
        } catch (EOFException e) {
            return 0;
        }
        return 1;
    }

    /**
     * Reads up to len bytes of PCM (an even count) into buf; returns the
     * count, 0 only when len is 0, or -1 at the end of the data.
     */
    int read(byte[] buf, int off, int len) throws ToolException {
        if (left == 0) return -1;
        int want = (int) Math.min(len & ~1, left);
        try {
            int n = in.readNBytes(buf, off, want);
            if (n < want) {
                // The file shrank while it was read: what is there counts.
                left = 0;
                n &= ~1;
                return n == 0 ? -1 : n;
            }
            left -= n;
            return n;
        } catch (IOException e) {
            throw new ToolException(path + ": cannot read (" + e.getMessage() + ")");
        }
    }

    @Override
    public void close() {
        closeQuietly(in);
    }

    private static void closeQuietly(InputStream in) {
        try {
            in.close();
        } catch (IOException e) {
            // nothing was written; nothing to lose
        }
    }
}
