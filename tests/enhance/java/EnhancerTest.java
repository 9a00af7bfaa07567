package voxlane.tests;

import static org.junit.jupiter.api.Assertions.*;

import java.util.Arrays;
import java.util.Random;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import voxlane.Sonorix;

/** The enhancer through the real JVM (run with -Xcheck:jni). */
class EnhancerTest {
    static final int SLOT = 6;

    @AfterEach
    void destroy() {
        assertEquals(1, Sonorix.GKeltoSpeexDestroy(SLOT));
    }

    static int configure(int echoCancel, int vad, int sampleRate) {
        return Sonorix.GKeltoSpeexInit(SLOT, 0, 1, 0, echoCancel, vad, 1.0f, sampleRate, 0);
    }

    static byte[] noise(int n, long seed) {
        byte[] b = new byte[n];
        new Random(seed).nextBytes(b);
        return b;
    }

    @Test
    void configureIdentifyAndDestroy() {
        assertEquals(0, Sonorix.GKeltoSpeexGetObjID(SLOT));
        assertEquals(1, configure(1, 0, 16000));
        assertNotEquals(0, Sonorix.GKeltoSpeexGetObjID(SLOT));
        assertEquals(0, Sonorix.GKeltoSpeexInit(SLOT, 0, 0, 0, 0, 0, 1.0f, 16000, 0));
        assertEquals(0, Sonorix.GKeltoSpeexGetObjID(SLOT));
        assertEquals(1, Sonorix.GKeltoSpeexInit(SLOT, 1, 0, 1, 0, 0, Float.NaN, 8000, 0));
        assertNotEquals(0, Sonorix.GKeltoSpeexGetObjID(SLOT));
        assertEquals(0, configure(1, 0, 0));
        assertEquals(0, configure(1, 0, -16000));
        assertEquals(0, Sonorix.GKeltoSpeexGetObjID(SLOT));
        assertEquals(0, Sonorix.GKeltoSpeexDestroy(10));
        assertEquals(0, Sonorix.GKeltoSpeexDestroy(-1));
        assertEquals(1, configure(1, 0, 8000));
        assertEquals(1, Sonorix.GKeltoSpeexDestroy(SLOT));
        assertEquals(0, Sonorix.GKeltoSpeexGetObjID(SLOT)); // a new, unconfigured enhancer
    }

    @Test
    void lengthsOutsideTheRangeAreReturned() {
        assertEquals(1, configure(1, 0, 8000));
        byte[] near = noise(4100, 1);
        byte[] copy = near.clone();
        for (int len : new int[] {0, -5, 4001, Integer.MIN_VALUE}) {
            assertEquals(len, Sonorix.GKeltoSpeexProcess(SLOT, near, len, near, 640));
            assertEquals(len, Sonorix.GKeltoSpeexProcess(SLOT, null, len, null, 640));
        }
        assertArrayEquals(copy, near);
    }

    @Test
    void passThroughAndWholeFrames() {
        byte[] near = noise(1000, 2);
        byte[] copy = near.clone();
        assertEquals(640, Sonorix.GKeltoSpeexProcess(SLOT, near, 640, null, 0)); // never configured
        assertArrayEquals(copy, near);
        assertEquals(1, configure(1, 0, 8000));
        assertEquals(300, Sonorix.GKeltoSpeexProcess(SLOT, near, 300, near.clone(), 300));
        assertArrayEquals(copy, near);
        assertEquals(960, Sonorix.GKeltoSpeexProcess(SLOT, near, 1000, copy.clone(), 1000));
        assertFalse(Arrays.equals(copy, 0, 960, near, 0, 960));
        assertArrayEquals(Arrays.copyOfRange(copy, 960, 1000), Arrays.copyOfRange(near, 960, 1000));
    }

    @Test
    void shortAndNullArraysAreRefusedUntouched() {
        assertEquals(1, configure(1, 0, 8000));
        byte[] near = noise(640, 3);
        byte[] copy = near.clone();
        byte[] far = noise(640, 4);
        assertEquals(-91, Sonorix.GKeltoSpeexProcess(SLOT, null, 640, far, 640));
        assertEquals(-91, Sonorix.GKeltoSpeexProcess(SLOT, new byte[639], 640, far, 640));
        assertEquals(-91, Sonorix.GKeltoSpeexProcess(SLOT, new byte[0], 1, far, 640));
        assertEquals(-91, Sonorix.GKeltoSpeexProcess(SLOT, near, 640, null, 640));
        assertEquals(-91, Sonorix.GKeltoSpeexProcess(SLOT, near, 640, new byte[639], 640));
        assertEquals(-91, Sonorix.GKeltoSpeexProcess(SLOT, near, 640, new byte[4500], 5000));
        assertArrayEquals(copy, near);
        // Without a far end the far array is not looked at.
        assertEquals(640, Sonorix.GKeltoSpeexProcess(SLOT, near, 640, null, 0));
        assertEquals(640, Sonorix.GKeltoSpeexProcess(SLOT, near, 640, new byte[1], -640));
        // A far block longer than the enhancer's buffer is cut, not refused.
        assertEquals(640, Sonorix.GKeltoSpeexProcess(SLOT, near, 640, noise(6000, 5), 6000));
    }

    @Test
    void silentBlocksAreDroppedWithVad() {
        assertEquals(1, configure(1, 1, 8000));
        byte[] silent = new byte[1280];
        for (int call = 0; call < 5; call++) {
            assertEquals(-91, Sonorix.GKeltoSpeexProcess(SLOT, silent, 1280, new byte[1280], 1280));
        }
        assertArrayEquals(new byte[1280], silent);
    }

    /** A speech-like far end (pulses through a moving resonance, in syllables). */
    static short[] talker(int n, long seed) {
        Random r = new Random(seed);
        short[] out = new short[n];
        double y1 = 0, y2 = 0, phase = 0;
        int i = 0;
        while (i < n) {
            int len = 1000 + r.nextInt(1200);
            double f = 300 + r.nextInt(1500), rad = Math.exp(-Math.PI * 100 / 8000.0);
            double a1 = 2 * rad * Math.cos(2 * Math.PI * f / 8000), a2 = -rad * rad;
            double f0 = 100 + r.nextInt(80);
            for (int k = 0; k < len && i < n; k++, i++) {
                phase += f0 / 8000;
                double x = 0;
                if (phase >= 1) {
                    phase -= 1;
                    x = 4000;
                }
                x += 200 * r.nextGaussian();
                double y = x + a1 * y1 + a2 * y2;
                y2 = y1;
                y1 = y;
                double env = Math.sin(Math.PI * k / len);
                out[i] = (short) Math.max(-32768, Math.min(32767, y * env * 0.5));
            }
        }
        return out;
    }

    static double energy(byte[] pcm, int from, int to) {
        double e = 0;
        for (int i = from; i < to; i += 2) {
            double v = (short) ((pcm[i] & 0xFF) | (pcm[i + 1] << 8));
            e += v * v;
        }
        return e;
    }

    @Test
    void echoIsCancelledInTwoFrameBlocksAndANearTalkerKept() {
        assertEquals(1, configure(1, 0, 8000));
        int n = 8000 * 10;
        short[] far = talker(n, 7);
        // A near talker speaks over the far end from 7 s to 8 s.
        int talkFrom = 8000 * 7, talkTo = 8000 * 8;
        short[] near = talker(talkTo - talkFrom, 9);
        Random r = new Random(8);
        byte[] farPcm = new byte[2 * n], micPcm = new byte[2 * n], outPcm = new byte[2 * n];
        int delay = 8 * 40; // 40 ms
        for (int i = 0; i < n; i++) {
            double echo = (i >= delay ? 0.5 * far[i - delay] : 0)
                    + (i >= delay + 80 ? -0.2 * far[i - delay - 80] : 0) + 30 * r.nextGaussian()
                    + (i >= talkFrom && i < talkTo ? near[i - talkFrom] : 0);
            short m = (short) Math.max(-32768, Math.min(32767, echo));
            farPcm[2 * i] = (byte) far[i];
            farPcm[2 * i + 1] = (byte) (far[i] >> 8);
            micPcm[2 * i] = (byte) m;
            micPcm[2 * i + 1] = (byte) (m >> 8);
        }
        byte[] nearBlock = new byte[640], farBlock = new byte[640];
        for (int at = 0; at + 640 <= micPcm.length; at += 640) {
            System.arraycopy(micPcm, at, nearBlock, 0, 640);
            System.arraycopy(farPcm, at, farBlock, 0, 640);
            assertEquals(640, Sonorix.GKeltoSpeexProcess(SLOT, nearBlock, 640, farBlock, 640));
            System.arraycopy(nearBlock, 0, outPcm, at, 640);
        }
        int from = 2 * 8000 * 6, t0 = 2 * talkFrom, t1 = 2 * talkTo;
        double erle = 10 * Math.log10((energy(micPcm, from, t0) + energy(micPcm, t1, micPcm.length))
                / (energy(outPcm, from, t0) + energy(outPcm, t1, outPcm.length)));
        assertTrue(erle > 15, "echo reduced by only " + erle + " dB");
        // The near talker comes through (one frame late), not muted with the echo.
        double kept = 10 * Math.log10(energy(outPcm, t0 + 320, t1 + 320) / energy(micPcm, t0, t1));
        assertTrue(kept > -6, "near talker " + kept + " dB against the microphone");
    }
}
