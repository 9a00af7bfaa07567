package voxlane.bench;

import static org.junit.jupiter.api.Assertions.*;

import java.util.Random;
import org.junit.jupiter.api.Test;

/** What the soak's tone check sees in recordings with known faults. */
class ToneCheckTest {
    static final int AMP = 8000;

    /**
     * A recording of n tone samples as a sound server hands it back: 300
     * samples of silence, the tone delayed by a fraction of a sample and
     * with a little noise, then silence. fault changes the written samples.
     */
    interface Fault {
        short[] apply(short[] written);
    }

    static ToneCheck.Tone tone(int rate) {
        return new ToneCheck.Tone(rate, 1975, 2, AMP);
    }

    static short[] written(ToneCheck.Tone t, int n) {
        short[] s = new short[n];
        for (int j = 0; j < n; j++) s[j] = t.sample(j);
        return s;
    }

    static ToneCheck record(int rate, short[] played, double delay, long seed) {
        ToneCheck check = new ToneCheck(rate, 987.5, AMP, 0.08);
        Random rnd = new Random(seed);
        for (int i = 0; i < 300; i++) check.feed((short) 0);
        // Linear interpolation for the fractional delay, plus noise of a few steps.
        short prev = 0;
        for (short s : played) {
            double v = (1 - delay) * s + delay * prev + 2 * rnd.nextGaussian();
            check.feed((short) Math.round(v));
            prev = s;
        }
        for (int i = 0; i < 2000; i++) check.feed((short) 0);
        return check;
    }

    static short[] cut(short[] s, int from, int len) {
        short[] out = new short[s.length - len];
        System.arraycopy(s, 0, out, 0, from);
        System.arraycopy(s, from + len, out, from, s.length - from - len);
        return out;
    }

    static short[] insert(short[] s, int at, short[] piece) {
        short[] out = new short[s.length + piece.length];
        System.arraycopy(s, 0, out, 0, at);
        System.arraycopy(piece, 0, out, at, piece.length);
        System.arraycopy(s, at, out, at + piece.length, s.length - at);
        return out;
    }

    @Test
    void faultsAreCountedAndACleanToneIsNot() {
        record Case(String name, int rate, int block, Fault fault, int glitches, int lost) {}
        Case[] cases = {
            new Case("clean 8 kHz", 8000, 320, w -> w, 0, 0),
            new Case("clean 48 kHz", 48000, 1280, w -> w, 0, 0),
            new Case("dropped block", 8000, 320, w -> cut(w, 320 * 40, 320), 1, 320),
            new Case("dropped block 48 kHz", 48000, 1280, w -> cut(w, 1280 * 30, 1280), 1, 1280),
            new Case("repeated block", 16000, 640, w -> insert(w, 640 * 21, java.util.Arrays.copyOfRange(w, 640 * 20, 640 * 21)), 1, -640),
            new Case("gap of silence", 16000, 640, w -> insert(w, 640 * 33 + 17, new short[200]), 1, -200),
            new Case("one sample lost", 8000, 320, w -> cut(w, 9000, 1), 1, 1),
            new Case("two faults", 8000, 320, w -> cut(insert(w, 5000, new short[80]), 20000, 320), 2, 240),
        };
        for (Case c : cases) {
            ToneCheck.Tone t = tone(c.rate);
            int n = c.block * 100;
            short[] played = c.fault.apply(written(t, n));
            for (double delay : new double[] {0, 0.37}) {
                ToneCheck check = record(c.rate, played, delay, 7);
                String what = c.name + ", delay " + delay;
                assertEquals(c.glitches, check.glitches(), what + ": glitches");
                assertEquals(c.lost, check.lost(t.loudSpan(n)), what + ": lost samples");
            }
        }
    }

    @Test
    void aToneThatNeverCameIsNoToneAtAll() {
        ToneCheck check = new ToneCheck(8000, 987.5, AMP, 0.08);
        for (int i = 0; i < 8000; i++) check.feed((short) 0);
        assertEquals(0, check.span());
        assertEquals(0, check.glitches());
    }

    @Test
    void theToneKeepsItsPhaseAcrossBlocksAndLongCalls() {
        ToneCheck.Tone t = tone(48000);
        byte[] buf = new byte[2560];
        ToneCheck.Tone whole = tone(48000);
        long at = 600L * 48000;  // ten minutes in
        for (long j = 0; j < at; j += 1280) t.fill(buf, buf.length);
        t.fill(buf, buf.length);
        for (int i = 0; i < 1280; i++) {
            short s = (short) ((buf[2 * i] & 0xFF) | (buf[2 * i + 1] << 8));
            assertEquals(whole.sample(at + i), s);
        }
        assertEquals(Math.round(AMP * Math.sin(2 * Math.PI * 987.5 * at / 48000)), whole.sample(at), 1);
    }
}
