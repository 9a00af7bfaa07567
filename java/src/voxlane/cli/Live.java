package voxlane.cli;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.concurrent.atomic.AtomicReference;
import voxlane.Sonorix;

/** Live audio: record, play, and a loopback call through the real devices. */
final class Live {
    static final int REC_SLOT = 0;
    static final int PLAY_SLOT = 0;
    static final int ENH_SLOT = 0;
    /** How long a recording waits for audio before it gives up. */
    static final long STALL_NANOS = 5_000_000_000L;

    private Live() {}

    static final class Options {
        String mic = "";
        String speaker = "";
        int rate = 8000;
        Path far;
        Path out;
    }

    static Options options(String[] args, int from, boolean allowFar) throws ToolException {
        Options o = new Options();
        for (int i = from; i < args.length; i++) {
            String a = args[i];
            switch (a) {
                case "--mic": o.mic = Main.value(args, ++i, a); break;
                case "--speaker": o.speaker = Main.value(args, ++i, a); break;
                case "--rate": o.rate = Main.intValue(args, ++i, a); break;
                case "--far":
                    if (!allowFar) throw new ToolException("unknown argument '" + a + "'", 2);
                    o.far = Path.of(Main.value(args, ++i, a));
                    break;
                case "--out":
                    if (!allowFar) throw new ToolException("unknown argument '" + a + "'", 2);
                    o.out = Path.of(Main.value(args, ++i, a));
                    break;
                default: throw new ToolException("unknown argument '" + a + "'", 2);
            }
        }
        if (o.rate < 8000 || o.rate > 48000) throw new ToolException("--rate must be 8000 to 48000 Hz", 2);
        return o;
    }

    static int blockBytes(int rate) {
        return 2 * Enhance.frameBytesFor(rate);  // two frames, 40 ms
    }

    static void openRecorder(String mic, int rate) throws ToolException {
        byte[] name = mic.getBytes(StandardCharsets.UTF_8);
        int r = Sonorix.GAudioRecInit(REC_SLOT, name, name.length, blockBytes(rate), rate);
        if (r != 1) throw new ToolException("the recorder refused " + rate + " Hz (code " + r + ")");
        r = Sonorix.GAudioRecOpen(REC_SLOT);
        if (r != 1 && r != 2) throw new ToolException("capture open failed: code " + r + ": " + Codes.recOpen(r));
    }

    static void openPlayer(String speaker, int rate) throws ToolException {
        byte[] name = speaker.getBytes(StandardCharsets.UTF_8);
        int r = Sonorix.GAudioPlayInit(PLAY_SLOT, name, name.length, rate, 1);
        if (r != 1) throw new ToolException("the player refused " + rate + " Hz (code " + r + ")");
        r = Sonorix.GAudioPlayOpen(PLAY_SLOT);
        if (r != 1) throw new ToolException("playback open failed: code " + r + ": " + Codes.playOpen(r));
    }

    static double levelDb(byte[] pcm, int len) {
        double e = 0;
        int n = len / 2;
        for (int i = 0; i < n; i++) {
            double s = (short) ((pcm[2 * i] & 0xFF) | (pcm[2 * i + 1] << 8));
            e += s * s;
        }
        if (n == 0 || e == 0) return -120;
        return 10 * Math.log10(e / n / (32768.0 * 32768.0));
    }

    static int record(String[] args, PrintStream out) throws ToolException {
        if (args.length < 3) throw new ToolException("usage: sonorix record SECONDS out.wav [--mic NAME] [--rate HZ]", 2);
        int seconds = Main.intValue(args, 1, "SECONDS");
        Path path = Path.of(args[2]);
        Options o = options(args, 3, false);
        openRecorder(o.mic, o.rate);
        ByteArrayOutputStream pcm = new ByteArrayOutputStream();
        try {
            long want = 2L * o.rate * seconds;
            byte[] buf = new byte[blockBytes(o.rate)];
            long nextReport = o.rate * 2L;
            // A device that delivers nothing ends the recording instead of
            // waiting for ever.
            long lastData = System.nanoTime();
            while (pcm.size() < want) {
                int n = Sonorix.GAudioRecRead(REC_SLOT, buf, buf.length, 1000);
                if (n == -416 || n == -195) {
                    if (System.nanoTime() - lastData > STALL_NANOS) {
                        throw new ToolException("capture failed: code " + n + ": " + Codes.recRead(n)
                            + " (no audio for " + STALL_NANOS / 1_000_000_000L + " s)");
                    }
                    continue;
                }
                if (n < 0) throw new ToolException("capture failed: code " + n + ": " + Codes.recRead(n));
                lastData = System.nanoTime();
                pcm.write(buf, 0, n);
                if (pcm.size() >= nextReport) {
                    out.printf("%3d s  level %6.1f dBFS%n", pcm.size() / (2 * o.rate), levelDb(buf, n));
                    nextReport += o.rate * 2L;
                }
            }
        } finally {
            Sonorix.GAudioRecClose(REC_SLOT);
        }
        new Wav(o.rate, pcm.toByteArray()).write(path);
        out.println("wrote " + path);
        return 0;
    }

    static int play(String[] args, PrintStream out) throws ToolException {
        if (args.length < 2) throw new ToolException("usage: sonorix play in.wav [--speaker NAME]", 2);
        Wav wav = Wav.read(Path.of(args[1]));
        Options o = options(args, 2, false);
        openPlayer(o.speaker, wav.sampleRate);
        try {
            int block = blockBytes(wav.sampleRate);
            byte[] buf = new byte[block];
            long t0 = System.currentTimeMillis();
            long nextReport = t0 + 1000;
            for (int off = 0; off < wav.pcm.length; off += block) {
                int len = Math.min(block, wav.pcm.length - off);
                System.arraycopy(wav.pcm, off, buf, 0, len);
                waitForRoom(10);
                int r = Sonorix.GAudioPlayWrite(PLAY_SLOT, buf, len);
                if (r != 1 && r != -105) throw new ToolException("playback failed: code " + r + ": " + Codes.playWrite(r));
                long now = System.currentTimeMillis();
                if (now >= nextReport) {
                    out.printf("%3d s  queue %2d  speed-up %s%n", (now - t0) / 1000, Sonorix.GAudioPlayGetQueue(PLAY_SLOT),
                               speedup(Sonorix.GAudioPlayGetSpeedup(PLAY_SLOT)));
                    nextReport += 1000;
                }
            }
            drain(5000);
        } finally {
            Sonorix.GAudioPlayClose(PLAY_SLOT);
        }
        out.println("played " + args[1]);
        return 0;
    }

    static String speedup(int s) {
        return s == 1 ? "on" : s == -1 ? "unsupported" : "off";
    }

    static void waitForRoom(int maxQueue) {
        long deadline = System.currentTimeMillis() + 5000;
        while (Sonorix.GAudioPlayGetQueue(PLAY_SLOT) >= maxQueue && System.currentTimeMillis() < deadline) {
            sleep(5);
        }
    }

    static void drain(long ms) {
        long deadline = System.currentTimeMillis() + ms;
        while (Sonorix.GAudioPlayGetQueue(PLAY_SLOT) > 0 && System.currentTimeMillis() < deadline) sleep(10);
    }

    static void sleep(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /**
     * A loopback call: the far end (a recording, or a two-tone signal) plays
     * on the speaker, the microphone is captured, and every captured block is
     * cleaned against the block played last, as a softphone does.
     */
    static int call(String[] args, PrintStream out) throws ToolException {
        if (args.length < 2) {
            throw new ToolException("usage: sonorix call SECONDS [--far far.wav] [--mic NAME] [--speaker NAME] "
                + "[--rate HZ] [--out clean.wav]", 2);
        }
        int seconds = Main.intValue(args, 1, "SECONDS");
        Options o = options(args, 2, true);
        Wav far = o.far != null ? Wav.read(o.far) : null;
        int rate = far != null ? far.sampleRate : o.rate;
        int block = blockBytes(rate);
        int ok = Sonorix.GKeltoSpeexInit(ENH_SLOT, 0, 1, 0, 1, 0, 1.0f, rate, 0);
        if (ok != 1) throw new ToolException("the enhancer refused " + rate + " Hz");
        AtomicReference<byte[]> lastPlayed = new AtomicReference<>(new byte[block]);
        AtomicReference<ToolException> playFailure = new AtomicReference<>();
        ByteArrayOutputStream cleaned = new ByteArrayOutputStream();
        openPlayer(o.speaker, rate);
        Thread player = null;
        try {
            openRecorder(o.mic, rate);
            final long end = System.currentTimeMillis() + seconds * 1000L;
            player = new Thread(() -> {
                long pos = 0;
                byte[] buf = new byte[block];
                while (System.currentTimeMillis() < end) {
                    fillFar(far, rate, pos, buf);
                    pos += block;
                    waitForRoom(4);
                    int r = Sonorix.GAudioPlayWrite(PLAY_SLOT, buf, block);
                    if (r != 1 && r != -105) {
                        playFailure.set(new ToolException("playback failed: code " + r + ": " + Codes.playWrite(r)));
                        return;
                    }
                    lastPlayed.set(buf.clone());
                }
            }, "sonorix-call-player");
            player.start();
            byte[] mic = new byte[block];
            long nextReport = System.currentTimeMillis() + 1000;
            int second = 0;
            while (System.currentTimeMillis() < end && playFailure.get() == null) {
                int n = Sonorix.GAudioRecRead(REC_SLOT, mic, block, 500);
                if (n == -416 || n == -195) continue;
                if (n < 0) throw new ToolException("capture failed: code " + n + ": " + Codes.recRead(n));
                double inDb = levelDb(mic, n);
                byte[] ref = lastPlayed.get();
                int kept = Sonorix.GKeltoSpeexProcess(ENH_SLOT, mic, n, ref, ref.length);
                double outDb = kept > 0 ? levelDb(mic, kept) : -120;
                if (kept > 0) cleaned.write(mic, 0, kept);
                long now = System.currentTimeMillis();
                if (now >= nextReport) {
                    out.printf("%3d s  mic %6.1f dBFS  cleaned %6.1f dBFS  queue %2d  speed-up %s%n", ++second, inDb,
                               outDb, Sonorix.GAudioPlayGetQueue(PLAY_SLOT),
                               speedup(Sonorix.GAudioPlayGetSpeedup(PLAY_SLOT)));
                    nextReport += 1000;
                }
            }
            if (playFailure.get() != null) throw playFailure.get();
        } finally {
            if (player != null) {
                try {
                    player.join(10000);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
            Sonorix.GAudioRecClose(REC_SLOT);
            Sonorix.GAudioPlayClose(PLAY_SLOT);
            Sonorix.GKeltoSpeexDestroy(ENH_SLOT);
        }
        if (o.out != null) {
            new Wav(rate, cleaned.toByteArray()).write(o.out);
            out.println("wrote " + o.out);
        }
        out.println("call ended");
        return 0;
    }

    /** Far-end audio at byte position pos: the recording looped, or 440 + 1000 Hz tones. */
    static void fillFar(Wav far, int rate, long pos, byte[] buf) {
        for (int i = 0; i < buf.length / 2; i++) {
            short s;
            long sample = pos / 2 + i;
            if (far != null && far.samples() > 0) {
                s = far.sample((int) (sample % far.samples()));
            } else {
                double t = (double) sample / rate;
                s = (short) (6000 * Math.sin(2 * Math.PI * 440 * t) + 4000 * Math.sin(2 * Math.PI * 1000 * t));
            }
            buf[2 * i] = (byte) s;
            buf[2 * i + 1] = (byte) (s >> 8);
        }
    }
}
