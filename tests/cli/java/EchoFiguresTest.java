package voxlane.cli;

import static org.junit.jupiter.api.Assertions.*;

import java.util.Random;
import org.junit.jupiter.api.Test;

/**
 * The tool's echo figures on a made-up call with known answers: far end
 * alone for 6 s, double talk for 2 s, the near talker alone for 1 s, 1 s of
 * silence. The "enhancer" output is built by hand, one frame late as the
 * real one is: the echo passes unchanged for the first 2 s, then 40 dB
 * down; in double talk the near talker comes out at 0.9 of its level.
 */
class EchoFiguresTest {
    static final int RATE = 8000;
    static final int FRAME = 160;

    static final class Call {
        final short[] far = new short[10 * RATE];
        final short[] ref = new short[10 * RATE];
        final short[] mic = new short[10 * RATE];
        final short[] out = new short[10 * RATE];

        Call(double convergedAt, double echoGainAfter) {
            Random rnd = new Random(3);
            for (int i = 0; i < 8 * RATE; i++) far[i] = (short) Math.round(5000 * rnd.nextGaussian());
            for (int i = 6 * RATE; i < 9 * RATE; i++) ref[i] = (short) Math.round(3000 * rnd.nextGaussian());
            for (int i = 0; i < mic.length; i++) mic[i] = (short) Math.round(0.5 * far[i] + ref[i]);
            for (int i = 0; i + FRAME < out.length; i++) {
                double echo = 0.5 * far[i];
                double gain = i < convergedAt * RATE ? 1 : echoGainAfter;
                double y = i >= 6 * RATE ? 0.9 * ref[i] : gain * echo;
                out[i + FRAME] = (short) Math.round(y);
            }
        }

        static Wav wav(short[] s) {
            return new Wav(RATE, Wav.toBytes(s));
        }

        EchoFigures measure(boolean withReference) {
            return EchoFigures.measure(wav(mic), wav(out), wav(far), withReference ? wav(ref) : null, FRAME);
        }
    }

    @Test
    void figuresWithTheNearTalkerKnown() {
        EchoFigures f = new Call(2.0, 0.01).measure(true);
        assertEquals(40.0, f.erle, 0.1, "converged: the echo 40 dB down");
        // 6 s of echo in, 2 s of it unchanged out: 10 log10(6 / 2).
        assertEquals(10 * Math.log10(6 / 2.0), f.erleWhole, 0.1);
        assertEquals(2.0, f.convergenceSeconds, 1e-9);
        assertEquals(20.0, f.survivalDb, 0.1, "0.9 of the talker: 10 % error, 20 dB");
        // The microphone has the talker plus the echo at 5000 * 0.5 against 3000.
        assertEquals(10 * Math.log10(3000.0 * 3000 / (2500.0 * 2500)), f.micSurvivalDb, 0.2);
        assertEquals(6 * RATE / FRAME, f.farOnlyFrames, 1);
        assertEquals(2 * RATE / FRAME, f.doubleTalkFrames, 1);
        assertEquals(10, f.perSecond.length);
        assertEquals(0.0, f.perSecond[0], 0.1);
        assertEquals(40.0, f.perSecond[4], 0.1);
        assertTrue(Double.isNaN(f.perSecond[7]), "double talk has no far-only frame");
        String[] lines = f.lines();
        assertEquals(3, lines.length);
        assertTrue(lines[0].contains("40.0 dB once converged"), lines[0]);
        assertTrue(lines[2].endsWith("2.0 s"), lines[2]);
    }

    @Test
    void aCancellerThatNeverGetsThereIsSaidToNeverConverge() {
        EchoFigures f = new Call(0, 0.5).measure(true);
        assertTrue(Double.isNaN(f.convergenceSeconds));
        assertEquals(6.0, f.erle, 0.1);
        assertEquals(f.erleWhole, f.erle);
        assertTrue(f.lines()[2].contains("not reached"), f.lines()[2]);
        // 20 dB reached but lost again within the second does not count.
        Call c = new Call(2.0, 0.01);
        for (int i = (int) (2.6 * RATE); i < 3 * RATE; i++) c.out[i + FRAME] = (short) Math.round(0.5 * c.far[i]);
        assertEquals(3.0, c.measure(true).convergenceSeconds, 1e-9);
    }

    @Test
    void withoutTheNearTalkerOnlyTheLevelWhereTheFarEndTalks() {
        EchoFigures f = new Call(2.0, 0.01).measure(false);
        // In: 8 s of echo (2500 rms) and 2 s of talker (3000 rms); out: 2 s
        // of echo, 4 s of it 40 dB down and 2 s of 0.9 of the talker.
        double in = 8 * 2500.0 * 2500 + 2 * 3000.0 * 3000;
        double out = 2 * 2500.0 * 2500 * (1 + 2 * 1e-4) + 2 * 0.81 * 3000 * 3000;
        assertEquals(10 * Math.log10(in / out), f.levelReductionDb, 0.2);
        assertTrue(Double.isNaN(f.erle) && Double.isNaN(f.survivalDb) && Double.isNaN(f.convergenceSeconds));
        assertEquals(1, f.lines().length);
        assertTrue(f.lines()[0].startsWith("level reduction where the far end is active"), f.lines()[0]);
    }
}
