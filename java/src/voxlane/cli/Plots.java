package voxlane.cli;

import java.awt.BasicStroke;
import java.awt.Color;
import java.awt.Font;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Path;
import javax.imageio.ImageIO;

/**
 * A PNG of a recording before and after enhancement: waveforms, spectrograms
 * and, when there is a far end, the echo figure second by second.
 */
final class Plots {
    private static final int WIDTH = 1200;
    private static final int WAVE_H = 140;
    private static final int SPEC_H = 160;
    private static final int LABEL_H = 18;
    private static final int CURVE_H = 160;
    private static final double CURVE_TOP_DB = 50;

    private Plots() {}

    static Path pngBeside(Path wav) {
        String name = wav.getFileName().toString();
        int dot = name.lastIndexOf('.');
        String base = dot > 0 ? name.substring(0, dot) : name;
        Path parent = wav.toAbsolutePath().getParent();
        return parent.resolve(base + ".png");
    }

    static void write(Path png, Wav before, Wav after, Wav far, EchoFigures figures) throws ToolException {
        System.setProperty("java.awt.headless", "true");
        int height = (far != null ? 3 : 2) * (WAVE_H + LABEL_H) + 2 * (SPEC_H + LABEL_H)
            + (figures != null ? CURVE_H + LABEL_H : 0);
        BufferedImage img = new BufferedImage(WIDTH, height, BufferedImage.TYPE_INT_RGB);
        Graphics2D g = img.createGraphics();
        g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
        g.setColor(Color.WHITE);
        g.fillRect(0, 0, WIDTH, height);
        g.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, 12));
        int y = 0;
        if (far != null) y = wave(g, y, far, "far end (loudspeaker)", new Color(120, 120, 120));
        y = wave(g, y, before, "microphone before", new Color(200, 60, 40));
        y = wave(g, y, after, "after enhancement", new Color(30, 110, 200));
        y = spectrogram(g, y, before, "spectrogram before");
        y = spectrogram(g, y, after, "spectrogram after");
        if (figures != null) curve(g, y, figures);
        g.dispose();
        try {
            if (!ImageIO.write(img, "png", png.toFile())) throw new IOException("no PNG writer");
        } catch (IOException e) {
            throw new ToolException(png + ": cannot write (" + e.getMessage() + ")");
        }
    }

    private static int wave(Graphics2D g, int y, Wav w, String label, Color c) {
        g.setColor(Color.BLACK);
        g.drawString(label, 4, y + 13);
        y += LABEL_H;
        g.setColor(new Color(235, 235, 235));
        g.drawLine(0, y + WAVE_H / 2, WIDTH, y + WAVE_H / 2);
        g.setColor(c);
        g.setStroke(new BasicStroke(1f));
        int n = w.samples();
        for (int x = 0; x < WIDTH && n > 0; x++) {
            int a = (int) ((long) x * n / WIDTH);
            int b = Math.max(a + 1, (int) ((long) (x + 1) * n / WIDTH));
            int lo = 0;
            int hi = 0;
            for (int i = a; i < b && i < n; i++) {
                int s = w.sample(i);
                lo = Math.min(lo, s);
                hi = Math.max(hi, s);
            }
            int y0 = y + WAVE_H / 2 - hi * (WAVE_H / 2) / 32768;
            int y1 = y + WAVE_H / 2 - lo * (WAVE_H / 2) / 32768;
            g.drawLine(x, y0, x, y1);
        }
        return y + WAVE_H;
    }

    private static int spectrogram(Graphics2D g, int y, Wav w, String label) {
        g.setColor(Color.BLACK);
        g.drawString(label + " (0 to " + w.sampleRate / 2 + " Hz)", 4, y + 13);
        y += LABEL_H;
        final int fft = 256;
        int n = w.samples();
        double[] re = new double[fft];
        double[] im = new double[fft];
        double[] window = new double[fft];
        for (int i = 0; i < fft; i++) window[i] = 0.5 - 0.5 * Math.cos(2 * Math.PI * i / (fft - 1));
        for (int x = 0; x < WIDTH; x++) {
            int start = (int) ((long) x * Math.max(0, n - fft) / WIDTH);
            for (int i = 0; i < fft; i++) {
                re[i] = (start + i < n ? w.sample(start + i) / 32768.0 : 0) * window[i];
                im[i] = 0;
            }
            fft(re, im);
            for (int row = 0; row < SPEC_H; row++) {
                int bin = (SPEC_H - 1 - row) * (fft / 2) / SPEC_H;
                double p = re[bin] * re[bin] + im[bin] * im[bin];
                double db = 10 * Math.log10(p + 1e-12);  // about -120 .. +20
                float v = (float) Math.max(0, Math.min(1, (db + 90) / 100));
                g.setColor(Color.getHSBColor(0.7f - 0.7f * v, 0.9f, 0.15f + 0.85f * v));
                g.fillRect(x, y + row, 1, 1);
            }
        }
        return y + SPEC_H;
    }

    /** One bar per second, 0 to 50 dB, with the 20 dB mark; seconds without a figure stay empty. */
    private static int curve(Graphics2D g, int y, EchoFigures f) {
        g.setColor(Color.BLACK);
        g.drawString(f.withReference
                         ? "echo reduction (ERLE) per second where only the far end talks, 0 to 50 dB; line at "
                             + (int) EchoFigures.TARGET_DB + " dB"
                         : "input over output energy per second where the far end is active (double talk included),"
                             + " 0 to 50 dB", 4, y + 13);
        y += LABEL_H;
        int n = f.perSecond.length;
        g.setColor(new Color(245, 245, 245));
        g.fillRect(0, y, WIDTH, CURVE_H);
        for (int s = 0; s < n; s++) {
            double db = f.perSecond[s];
            if (Double.isNaN(db)) continue;
            int x0 = s * WIDTH / n;
            int x1 = Math.max(x0 + 1, (s + 1) * WIDTH / n - 1);
            int h = (int) Math.round(Math.max(0, Math.min(CURVE_TOP_DB, db)) / CURVE_TOP_DB * CURVE_H);
            g.setColor(db >= EchoFigures.TARGET_DB ? new Color(40, 150, 80) : new Color(220, 140, 30));
            g.fillRect(x0, y + CURVE_H - h, x1 - x0, h);
        }
        int mark = y + CURVE_H - (int) Math.round(EchoFigures.TARGET_DB / CURVE_TOP_DB * CURVE_H);
        g.setColor(Color.DARK_GRAY);
        g.setStroke(new BasicStroke(1f, BasicStroke.CAP_BUTT, BasicStroke.JOIN_MITER, 1f, new float[] {6f, 4f}, 0f));
        g.drawLine(0, mark, WIDTH, mark);
        g.setStroke(new BasicStroke(1f));
        return y + CURVE_H;
    }

    /** In-place radix-2 FFT. */
    static void fft(double[] re, double[] im) {
        int n = re.length;
        for (int i = 1, j = 0; i < n; i++) {
            int bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) {
                double t = re[i]; re[i] = re[j]; re[j] = t;
                t = im[i]; im[i] = im[j]; im[j] = t;
            }
        }
        for (int len = 2; len <= n; len <<= 1) {
            double ang = -2 * Math.PI / len;
            double wr = Math.cos(ang);
            double wi = Math.sin(ang);
            for (int i = 0; i < n; i += len) {
                double cr = 1;
                double ci = 0;
                for (int k = 0; k < len / 2; k++) {
                    int a = i + k;
                    int b = a + len / 2;
                    double xr = re[b] * cr - im[b] * ci;
                    double xi = re[b] * ci + im[b] * cr;
                    re[b] = re[a] - xr; im[b] = im[a] - xi;
                    re[a] += xr; im[a] += xi;
                    double t = cr * wr - ci * wi;
                    ci = cr * wi + ci * wr;
                    cr = t;
                }
            }
        }
    }
}
