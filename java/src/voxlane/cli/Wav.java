package voxlane.cli;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;

/** 16-bit mono PCM WAV files: the only format the tool reads and writes. */
final class Wav {
    final int sampleRate;
    final byte[] pcm;  // little-endian 16-bit samples

    Wav(int sampleRate, byte[] pcm) {
        this.sampleRate = sampleRate;
        this.pcm = pcm;
    }

    int samples() {
        return pcm.length / 2;
    }

    short sample(int i) {
        return (short) ((pcm[2 * i] & 0xFF) | (pcm[2 * i + 1] << 8));
    }

    static short[] toShorts(byte[] pcm, int offset, int length) {
        short[] s = new short[length / 2];
        for (int i = 0; i < s.length; i++) {
            s[i] = (short) ((pcm[offset + 2 * i] & 0xFF) | (pcm[offset + 2 * i + 1] << 8));
        }
        return s;
    }

    static byte[] toBytes(short[] s) {
        byte[] b = new byte[s.length * 2];
        for (int i = 0; i < s.length; i++) {
            b[2 * i] = (byte) s[i];
            b[2 * i + 1] = (byte) (s[i] >> 8);
        }
        return b;
    }

    /** Reads a WAV file; refuses anything but 16-bit mono PCM with a clear message. */
    static Wav read(Path path) throws ToolException {
        byte[] all;
        try {
            all = Files.readAllBytes(path);
        } catch (NoSuchFileException e) {
            throw new ToolException(path + ": no such file");
        } catch (IOException e) {
            throw new ToolException(path + ": cannot read (" + e.getMessage() + ")");
        }
        ByteBuffer b = ByteBuffer.wrap(all).order(ByteOrder.LITTLE_ENDIAN);
        if (all.length < 12 || b.getInt(0) != 0x46464952 || b.getInt(8) != 0x45564157) {
            throw new ToolException(path + ": not a WAV file");
        }
        // Sizes are unsigned 32-bit and may claim more than the file holds
        // (0xFFFFFFFF for "unknown"): positions are longs and every read is
        // checked against the bytes there are.
        long pos = 12;
        int rate = -1;
        byte[] data = null;
        while (pos + 8 <= all.length) {
            int at = (int) pos;
            int id = b.getInt(at);
            long size = b.getInt(at + 4) & 0xFFFFFFFFL;
            int body = at + 8;
            long end = Math.min(all.length, body + size);
            if (id == 0x20746d66) {  // "fmt "
                if (size < 16 || end < body + 16L) throw new ToolException(path + ": broken format chunk");
                int tag = b.getShort(body) & 0xFFFF;
                int channels = b.getShort(body + 2) & 0xFFFF;
                rate = b.getInt(body + 4);
                int bits = b.getShort(body + 14) & 0xFFFF;
                if (tag == 0xFFFE) {
                    if (size < 26 || end < body + 26L) throw new ToolException(path + ": broken format chunk");
                    tag = b.getShort(body + 24) & 0xFFFF;
                }
                if (tag != 1 || bits != 16 || channels != 1) {
                    throw new ToolException(path + ": only 16-bit mono PCM WAV is supported (this file: format "
                        + tag + ", " + bits + " bits, " + channels + " channels); convert it first, e.g. "
                        + "sox in.wav -b 16 -c 1 out.wav");
                }
            } else if (id == 0x61746164) {  // "data"
                int n = (int) ((end - body) & ~1L);
                data = new byte[n];
                System.arraycopy(all, body, data, 0, n);
            }
            pos = body + size + (size & 1);
        }
        if (rate <= 0 || data == null) throw new ToolException(path + ": no PCM data in this WAV file");
        return new Wav(rate, data);
    }

    void write(Path path) throws ToolException {
        try (OutputStream out = Files.newOutputStream(path)) {
            write(out);
        } catch (IOException e) {
            throw new ToolException(path + ": cannot write (" + e.getMessage() + ")");
        }
    }

    void write(OutputStream out) throws IOException {
        ByteBuffer h = ByteBuffer.allocate(44).order(ByteOrder.LITTLE_ENDIAN);
        h.putInt(0x46464952).putInt(36 + pcm.length).putInt(0x45564157);
        h.putInt(0x20746d66).putInt(16).putShort((short) 1).putShort((short) 1);
        h.putInt(sampleRate).putInt(sampleRate * 2).putShort((short) 2).putShort((short) 16);
        h.putInt(0x61746164).putInt(pcm.length);
        out.write(h.array());
        out.write(pcm);
    }

    static byte[] readAll(InputStream in) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        in.transferTo(out);
        return out.toByteArray();
    }
}
