package voxlane.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import voxlane.Sonorix;

/** Helpers of the real sound suites: tones, tone analysis, device lists, a reader thread. */
final class PulseAudio {
    private PulseAudio() {}

    static final int RATE = 8000;
    static final int BLOCK = 640;  // 40 ms of 8 kHz mono

    static byte[] utf8(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    /** Names in a device list: UTF-16LE, each followed by CR LF. */
    static List<String> names(byte[] buf, int n) {
        assertTrue(n >= 0 && n % 2 == 0, "byte count " + n);
        String all = new String(buf, 0, n, StandardCharsets.UTF_16LE);
        assertTrue(all.isEmpty() || all.endsWith("\r\n"), "list ends with CR LF");
        List<String> out = new ArrayList<>();
        for (String s : all.split("\r\n")) if (!s.isEmpty()) out.add(s);
        return out;
    }

    static List<String> recorders() {
        byte[] buf = new byte[4096];
        return names(buf, Sonorix.GAudioRecDevList(0, buf, buf.length));
    }

    static List<String> players() {
        byte[] buf = new byte[4096];
        return names(buf, Sonorix.GAudioPlayDevList(0, buf, buf.length));
    }

    /** A phase-continuous sine, 16-bit little-endian mono. */
    static final class Tone {
        final double freq, amplitude;
        long n;

        Tone(double freq, double amplitude) {
            this.freq = freq;
            this.amplitude = amplitude;
        }

        byte[] next(int bytes) {
            byte[] b = new byte[bytes];
            for (int i = 0; i + 1 < bytes; i += 2, n++) {
                int v = (int) Math.round(amplitude * Math.sin(2 * Math.PI * freq * n / RATE));
                b[i] = (byte) v;
                b[i + 1] = (byte) (v >> 8);
            }
            return b;
        }
    }

    static short[] samples(byte[] b) {
        short[] s = new short[b.length / 2];
        for (int i = 0; i < s.length; i++) s[i] = (short) ((b[2 * i] & 0xFF) | (b[2 * i + 1] << 8));
        return s;
    }

    /** Frequency from the rising zero crossings in [from, to). */
    static double frequency(short[] s, int from, int to) {
        to = Math.min(to, s.length);
        double first = -1, last = -1;
        int crossings = 0;
        for (int i = Math.max(from, 0) + 1; i < to; i++) {
            if (s[i - 1] < 0 && s[i] >= 0) {
                double t = i - 1 + (double) -s[i - 1] / (s[i] - s[i - 1]);
                if (first < 0) first = t;
                last = t;
                crossings++;
            }
        }
        return crossings < 2 ? 0 : (crossings - 1) * RATE / (last - first);
    }

    /**
     * Clicks in a tone of freq and amplitude within [from, to): places where
     * the tone's two-sample recursion misses a sample by more than 2 % of the
     * amplitude, one count per 16 samples (a gap, a phase jump, a step).
     */
    static int clicks(short[] s, double freq, double amplitude, int from, int to) {
        double c = 2 * Math.cos(2 * Math.PI * freq / RATE);
        int n = 0, lastAt = -100;
        for (int i = Math.max(from, 0) + 2; i < Math.min(to, s.length); i++) {
            double r = s[i] - c * s[i - 1] + s[i - 2];
            if (Math.abs(r) > 0.02 * amplitude) {
                if (i - lastAt > 16) n++;
                lastAt = i;
            }
        }
        return n;
    }

    /**
     * The pitch of a tone that starts at {@code start}: the median of the
     * nine 50 ms windows from 50 ms in, so that one silent gap (a loaded
     * server that starved the stream: crossings around a gap read 5 to 17 Hz
     * off) does not decide it. NaN when the recording is shorter.
     */
    static double pitch(short[] s, int start) {
        return pitch(s, start + 400, start + 4000);
    }

    /** The median frequency of the 50 ms windows in [from, to); NaN for fewer than nine. */
    static double pitch(short[] s, int from, int to) {
        return median(s, from, to, true);
    }

    /** The level of a tone in [from, to): the median RMS of the windows {@link #pitch} takes. */
    static double level(short[] s, int from, int to) {
        return median(s, from, to, false);
    }

    private static double median(short[] s, int from, int to, boolean frequency) {
        List<Double> w = new ArrayList<>();
        for (int i = Math.max(from, 0); i + 400 <= Math.min(s.length, to); i += 400)
            w.add(frequency ? frequency(s, i, i + 400) : rms(s, i, i + 400));
        if (w.size() < 9) return Double.NaN;
        java.util.Collections.sort(w);
        return w.get(w.size() / 2);
    }

    /** The frequencies of the 50 ms windows from start on, for a message. */
    static String windows(short[] s, int start) {
        StringBuilder b = new StringBuilder();
        for (int i = start; i + 400 <= Math.min(s.length, start + 4800); i += 400)
            b.append(String.format(" %.0f", frequency(s, i, i + 400)));
        return "50 ms windows from the onset:" + b;
    }

    static double rms(short[] s, int from, int to) {
        to = Math.min(to, s.length);
        double sum = 0;
        for (int i = from; i < to; i++) sum += (double) s[i] * s[i];
        return to > from ? Math.sqrt(sum / (to - from)) : 0;
    }

    /** First sample from {@code from} whose magnitude exceeds threshold; -1 if none. */
    static int onset(short[] s, int threshold, int from) {
        for (int i = Math.max(from, 0); i < s.length; i++) if (Math.abs(s[i]) > threshold) return i;
        return -1;
    }

    /** Reads a recorder slot on a thread of its own until stopped. */
    static final class Reader {
        final int slot;
        final ByteArrayOutputStream data = new ByteArrayOutputStream();
        final List<Integer> errors = new ArrayList<>();
        final AtomicBoolean stop = new AtomicBoolean();
        final Thread thread;
        volatile long firstLoudNanos;
        volatile long armedNanos;
        volatile int lastResult;
        /** Where data came again after 150 ms or more without any: a stalled server (or machine). */
        final List<Integer> stallsAt = new ArrayList<>();
        private long lastDataNanos;

        Reader(int slot) {
            this.slot = slot;
            thread = new Thread(this::run, "reader-" + slot);
            thread.setDaemon(true);  // a failed test must not keep the JVM
            thread.start();
        }

        private void run() {
            byte[] buf = new byte[4 * BLOCK];
            while (!stop.get()) {
                int n = Sonorix.GAudioRecRead(slot, buf, buf.length, 200);
                lastResult = n;
                if (n > 0) {
                    long now = System.nanoTime();
                    synchronized (this) {
                        if (lastDataNanos != 0 && now - lastDataNanos > 150_000_000L) stallsAt.add(data.size() / 2);
                        data.write(buf, 0, n);
                    }
                    lastDataNanos = now;
                    if (armedNanos != 0 && firstLoudNanos == 0) {
                        short[] s = PulseAudio.samples(java.util.Arrays.copyOf(buf, n));
                        if (onset(s, 2000, 0) >= 0) firstLoudNanos = System.nanoTime();
                    }
                } else {
                    synchronized (this) {
                        errors.add(n);
                    }
                    if (n != -416) sleep(20);
                }
            }
        }

        /** Starts timing: the next loud block read sets firstLoudNanos. */
        void arm() {
            firstLoudNanos = 0;
            armedNanos = System.nanoTime();
        }

        synchronized short[] samples() {
            return PulseAudio.samples(data.toByteArray());
        }

        synchronized List<Integer> stalls() {
            return new ArrayList<>(stallsAt);
        }

        /** The reads that failed, as code x count, for a message. */
        synchronized String failedReads() {
            java.util.Map<Integer, Integer> n = new java.util.TreeMap<>();
            for (int e : errors) n.merge(e, 1, Integer::sum);
            return n.toString();
        }

        synchronized int size() {
            return data.size() / 2;
        }

        /** Stops reading; returns once the thread has ended (5 s at most). */
        void finish() {
            stop.set(true);
            try {
                thread.join(5000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    static void sleep(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /**
     * Plays {@code ms} milliseconds of the tone on a player slot in 40 ms
     * blocks, keeping at most {@code ahead} blocks queued; returns the number
     * of writes accepted.
     */
    static int play(int slot, Tone tone, int ms, int ahead) {
        int blocks = ms / 40, written = 0;
        long until = System.nanoTime() + (ms + 5000) * 1_000_000L;
        while (written < blocks && System.nanoTime() < until) {
            if (Sonorix.GAudioPlayGetQueue(slot) >= ahead) {
                sleep(5);
                continue;
            }
            byte[] b = tone.next(BLOCK);
            int r = Sonorix.GAudioPlayWrite(slot, b, b.length);
            assertEquals(1, r, "write " + written);
            written++;
        }
        return written;
    }

    /** Waits until the player's queue is empty. */
    static boolean drained(int slot, long limitMs) {
        long until = System.nanoTime() + limitMs * 1_000_000L;
        while (System.nanoTime() < until) {
            if (Sonorix.GAudioPlayGetQueue(slot) == 0) return true;
            sleep(5);
        }
        return false;
    }
}
