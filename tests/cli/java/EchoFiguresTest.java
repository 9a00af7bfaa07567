package voxlane.cli;

import static org.junit.jupiter.api.Assertions.*;

import java.util.Random;
import org.junit.jupiter.api.Test;

/**
 * The tool's echo figures on made-up calls with known answers: far end alone
 * from FAR_START to 6 s, double talk from 6 to 8 s, the near talker alone
 * from 8 to 9 s, 1 s of silence. The microphone is the echo (half the far
 * end) plus the near talker. Each "enhancer" output is built by hand from
 * the parts, one frame late as the real one is.
 */
class EchoFiguresTest {
    static final int RATE = 8000;
    static final int FRAME = 160;
    static final int N = 10 * RATE;

    /** What an enhancer makes of sample i, from the parts of the microphone. */
    interface Canceller {
        double out(int i, double ref, double echo, double mic);
    }

    static final class Call {
        final short[] far = new short[N];
        final short[] ref = new short[N];
        final short[] echo = new short[N];
        final short[] mic = new short[N];
        final short[] out = new short[N];

        Call(int farStart, Canceller c) {
            Random rnd = new Random(3);
            for (int i = farStart; i < 8 * RATE; i++) far[i] = (short) Math.round(5000 * rnd.nextGaussian());
            for (int i = 6 * RATE; i < 9 * RATE; i++) ref[i] = (short) Math.round(3000 * rnd.nextGaussian());
            for (int i = 0; i < N; i++) {
                echo[i] = (short) Math.round(0.5 * far[i]);
                mic[i] = (short) (echo[i] + ref[i]);
            }
            for (int i = 0; i + FRAME < N; i++) out[i + FRAME] = (short) Math.round(c.out(i, ref[i], echo[i], mic[i]));
        }

        static Wav wav(short[] s) {
            return new Wav(RATE, Wav.toBytes(s));
        }

        EchoFigures measure(boolean withReference) {
            return EchoFigures.measure(wav(mic), wav(out), wav(far), withReference ? wav(ref) : null, FRAME);
        }
    }

    /** The old test call: the echo passes unchanged until convergedAt, then at echoGainAfter; the talker at 0.9. */
    static Canceller converging(double convergedAt, double echoGainAfter) {
        return (i, ref, echo, mic) -> i >= 6 * RATE ? 0.9 * ref : (i < convergedAt * RATE ? 1 : echoGainAfter) * echo;
    }

    /** The canceller's kind of DC notch: a fixed high-pass, y[n] = x[n] - x[n-1] + 0.9 y[n-1]. */
    static final class Notch {
        private double x1;
        private double y1;

        double next(double x) {
            double y = x - x1 + 0.9 * y1;
            x1 = x;
            y1 = y;
            return y;
        }

        static double[] of(short[] x) {
            Notch n = new Notch();
            double[] y = new double[x.length];
            for (int i = 0; i < x.length; i++) y[i] = n.next(x[i]);
            return y;
        }
    }

    static double db(double a, double b) {
        return 10 * Math.log10(a / b);
    }

    /** Sum of squares of x over [from, to) seconds. */
    static double energy(double[] x, double from, double to) {
        double e = 0;
        for (int i = (int) (from * RATE); i < (int) (to * RATE); i++) e += x[i] * x[i];
        return e;
    }

    static double[] doubles(short[] s) {
        double[] d = new double[s.length];
        for (int i = 0; i < s.length; i++) d[i] = s[i];
        return d;
    }

    @Test
    void figuresWithTheNearTalkerKnown() {
        EchoFigures f = new Call(0, converging(2.0, 0.01)).measure(true);
        assertEquals(40.0, f.erle, 0.1, "converged: the echo 40 dB down");
        // 6 s of echo in, 2 s of it unchanged out: 10 log10(6 / 2).
        assertEquals(10 * Math.log10(6 / 2.0), f.erleWhole, 0.1);
        assertEquals(40.0, f.erleFixed, 0.1, "from 5 s to the near talker's start at 6 s");
        assertEquals(1.0, f.fixedSeconds, 0.03);
        assertEquals(2.0, f.convergenceSeconds, 1e-9);
        // 0.9 of the talker whether it talks alone or over the echo: a fixed
        // gain, which the figure forgives, and no residual echo.
        assertTrue(f.fittedAlone);
        assertTrue(f.survivalDb > 60, "a fixed gain counted as distortion: " + f.survivalDb);
        // The microphone has the talker plus the echo at 5000 * 0.5 against 3000.
        assertEquals(10 * Math.log10(3000.0 * 3000 / (2500.0 * 2500)), f.micSurvivalDb, 0.2);
        assertEquals(6 * RATE / FRAME, f.farOnlyFrames, 1);
        assertEquals(2 * RATE / FRAME, f.doubleTalkFrames, 1);
        assertEquals(10, f.perSecond.length);
        assertEquals(0.0, f.perSecond[0], 0.1);
        assertEquals(40.0, f.perSecond[4], 0.1);
        assertTrue(Double.isNaN(f.perSecond[7]), "double talk has no far-only frame");
        String[] lines = f.lines();
        assertEquals(4, lines.length);
        assertTrue(lines[0].contains("40.0 dB once converged"), lines[0]);
        assertTrue(lines[1].startsWith("ERLE over a fixed window: 40.0 dB over 1.0 s"), lines[1]);
        assertTrue(lines[2].contains("fitted where the near talker talks alone"), lines[2]);
        assertTrue(lines[3].endsWith("2.0 s (in steps of 0.2 s)"), lines[3]);
    }

    /**
     * Two cancellers with answers known without the figures' code: one that
     * removes the echo and keeps the talker exactly, and one that cancels
     * nothing and only applies the fixed notch to the microphone.
     */
    @Test
    void aPerfectCancellerAndOneThatOnlyFilters() {
        // The far end starts 6.5 frames in: a canceller converged from the
        // start converges at 0 s, not before the far end started.
        int farStart = 1040;
        EchoFigures perfect = new Call(farStart, (i, ref, echo, mic) -> ref).measure(true);
        assertEquals(0.0, perfect.convergenceSeconds, 0.0);
        assertTrue(perfect.erle > 100 && perfect.erleWhole > 100 && perfect.erleFixed > 100,
                   perfect.erle + " / " + perfect.erleWhole + " / " + perfect.erleFixed);
        assertTrue(perfect.survivalDb > 100, "the talker exactly: " + perfect.survivalDb);
        assertEquals(10 * Math.log10(3000.0 * 3000 / (2500.0 * 2500)), perfect.micSurvivalDb, 0.2);

        Notch notch = new Notch();
        Call filtering = new Call(farStart, (i, ref, echo, mic) -> notch.next(mic));
        EchoFigures f = filtering.measure(true);
        // The microphone through the notch, frame for frame: what the echo
        // reduction and the talker's ratio must be.
        double[] inMic = doubles(filtering.mic);
        double[] outMic = Notch.of(filtering.mic);
        assertEquals(db(energy(inMic, farStart / (double) RATE, 6), energy(outMic, farStart / (double) RATE, 6)),
                     f.erleWhole, 0.05);
        assertEquals(db(energy(inMic, 5 + farStart / (double) RATE, 6), energy(outMic, 5 + farStart / (double) RATE, 6)),
                     f.erleFixed, 0.1);
        assertTrue(Math.abs(f.erleWhole) < 1, "nothing cancelled: " + f.erleWhole);
        assertTrue(Double.isNaN(f.convergenceSeconds));
        // Forgiven the notch, the talker fares as in the microphone: the
        // notched talker over the notched echo in double talk.
        double expected = db(energy(Notch.of(filtering.ref), 6, 8), energy(Notch.of(filtering.echo), 6, 8));
        assertEquals(expected, f.survivalDb, 0.2);
        assertEquals(f.micSurvivalDb, f.survivalDb, 0.3);
    }

    /** What the figure counts: the talker's loss in double talk beyond its loss alone, and residual echo. */
    @Test
    void theDoubleTalkFigureCountsSuppressionAndEchoButNotAFixedFilter() {
        record Case(String name, Canceller c, double expectedDb) {}
        Notch notch = new Notch();
        Case[] cases = {
            // The talker through the notch, the echo gone: only a fixed filter.
            new Case("notch only", (i, ref, echo, mic) -> notch.next(ref), Double.POSITIVE_INFINITY),
            // Suppressed to 0.7 in double talk, whole alone: 0.3 of the talker is lost.
            new Case("suppressed", (i, ref, echo, mic) -> (i >= 6 * RATE && i < 8 * RATE ? 0.7 : 1.0) * ref,
                     db(1, 0.3 * 0.3)),
            // A tenth of the echo left: the talker over it, 3000 against 250 rms.
            new Case("residual echo", (i, ref, echo, mic) -> ref + 0.1 * echo, db(3000.0 * 3000, 250.0 * 250)),
        };
        for (Case k : cases) {
            EchoFigures f = new Call(0, k.c).measure(true);
            if (Double.isInfinite(k.expectedDb)) {
                assertTrue(f.survivalDb > 50, k.name + ": " + f.survivalDb);
            } else {
                assertEquals(k.expectedDb, f.survivalDb, 0.2, k.name);
            }
        }
    }

    @Test
    void theFixedWindowIsTheSameFramesForEveryOutput() {
        // Converged at 2 s to 40 dB, at 5.5 s falling back to 20 dB: half the
        // window at each, whatever the convergence time says.
        Canceller c = (i, ref, echo, mic) -> i >= 6 * RATE ? ref : (i < 2 * RATE ? 1 : i < 5.5 * RATE ? 0.01 : 0.1) * echo;
        EchoFigures f = new Call(0, c).measure(true);
        assertEquals(db(1, 0.5 * 1e-4 + 0.5 * 1e-2), f.erleFixed, 0.1);
        assertEquals(1.0, f.fixedSeconds, 0.03);
        // The far end's first stretch shorter than 5 s: no fixed window.
        Call shortStretch = new Call(0, c);
        for (int i = 0; i < 2 * RATE; i++) shortStretch.far[i] = 0;
        EchoFigures g = shortStretch.measure(true);
        assertTrue(Double.isNaN(g.erleFixed), "window from 7 s, near talker from 6 s: " + g.erleFixed);
        assertTrue(g.lines()[1].startsWith("ERLE over a fixed window: none"), g.lines()[1]);
    }

    @Test
    void aCancellerThatNeverGetsThereIsSaidToNeverConverge() {
        EchoFigures f = new Call(0, converging(0, 0.5)).measure(true);
        assertTrue(Double.isNaN(f.convergenceSeconds));
        assertEquals(6.0, f.erle, 0.1);
        assertEquals(f.erleWhole, f.erle);
        assertTrue(f.lines()[3].contains("not reached"), f.lines()[3]);
        // 20 dB reached but lost again within the second does not count.
        Call c = new Call(0, converging(2.0, 0.01));
        for (int i = (int) (2.6 * RATE); i < 3 * RATE; i++) c.out[i + FRAME] = (short) Math.round(0.5 * c.far[i]);
        assertEquals(3.0, c.measure(true).convergenceSeconds, 1e-9);
    }

    @Test
    void withoutTheNearTalkerOnlyTheLevelWhereTheFarEndTalks() {
        EchoFigures f = new Call(0, converging(2.0, 0.01)).measure(false);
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
