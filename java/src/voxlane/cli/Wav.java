package voxlane.cli;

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

    /**
     * Reads a whole WAV file into memory; refuses anything but 16-bit mono
     * PCM, and a file too long to hold, with a clear message. A truncated
     * file is read as far as it goes, with a warning.
     */
    static Wav read(Path path) throws ToolException {
        try (WavReader r = WavReader.open(path)) {
            Main.warn(r.truncationNote());
            if (r.dataBytes > memoryBudget()) {
                throw new ToolException(String.format("%s: %.0f minutes of audio are more than this command holds in"
                    + " memory (up to %d MiB for one file; JAVA_TOOL_OPTIONS=-Xmx8g gives it more)", path,
                    r.seconds() / 60, memoryBudget() >> 20));
            }
            byte[] data = new byte[(int) r.dataBytes];
            int at = 0;
            while (at < data.length) {
                int n = r.read(data, at, data.length - at);
                if (n < 0) break;
                at += n;
            }
            return new Wav(r.sampleRate, at == data.length ? data : java.util.Arrays.copyOf(data, at));
        }
    }

    /** Bytes of PCM one file may take when a command holds whole recordings (several) in memory. */
    static long memoryBudget() {
        return Math.min(Integer.MAX_VALUE - 16, Runtime.getRuntime().maxMemory() / 12);
    }

    void write(Path path) throws ToolException {
        try (WavWriter w = WavWriter.create(path, sampleRate)) {
            w.write(pcm, 0, pcm.length);
        }
    }

}
