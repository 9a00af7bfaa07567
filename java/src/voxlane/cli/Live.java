package voxlane.cli;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.concurrent.atomic.AtomicReference;
import voxlane.audio.Enhancer;
import voxlane.audio.Player;
import voxlane.audio.Recorder;
import voxlane.audio.SonorixException;

/** Live audio: record, play, and a loopback call through the real devices. */
final class Live {
    /** How long a recording waits for audio before it gives up. */
    static final long STALL_NANOS = 5_000_000_000L;
    /** Exit code after Ctrl-C, as a shell reports a program ended by SIGINT. */
    static final int INTERRUPTED = 130;

    private Live() {}

    static int blockBytes(int rate) {
        return 2 * Enhance.frameBytesFor(rate);  // two frames, 40 ms
    }

    static int rate(Args a) throws ToolException {
        return Args.whole(a.value("--rate", "8000"), "--rate", 8000, 48000);
    }

    /** Refuses a file rate the player and the enhancer are not made for. */
    static void checkRate(Path path, int rate) throws ToolException {
        if (rate < 8000 || rate > 48000) {
            throw new ToolException(path + " is at " + rate + " Hz; the tool plays 8000 to 48000 Hz"
                + " (convert it first, e.g. sox in.wav -r 16000 out.wav)");
        }
    }

    static String mic(Args a, PrintStream out) throws ToolException {
        return Devices.choose("capture", a.value("--mic", ""), Devices.capture(), a.flag("--fallback"), out);
    }

    static String speaker(Args a, PrintStream out) throws ToolException {
        return Devices.choose("playback", a.value("--speaker", ""), Devices.playback(), a.flag("--fallback"), out);
    }

    static void checkLength(int seconds, int rate) throws ToolException {
        if (seconds > WavWriter.maxSeconds(rate)) {
            throw new ToolException("a WAV file holds at most " + WavWriter.maxSeconds(rate) + " s at " + rate + " Hz");
        }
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

    /** A library failure as the tool says it: "code N: text", or the text alone. */
    static String why(SonorixException e) {
        return e.code().isPresent() ? "code " + e.code().getAsInt() + ": " + e.text() : e.getMessage();
    }

    static int record(Args a, PrintStream out) throws ToolException {
        int seconds = Args.seconds(a.positional(0));
        Path path = Path.of(a.positional(1));
        int rate = rate(a);
        checkLength(seconds, rate);
        Args.checkWritable(path);
        String mic = mic(a, out);
        boolean stopped = false;
        WavWriter wav = WavWriter.create(path, rate);
        try (Interrupt stop = Interrupt.install()) {
            try (Recorder rec = Devices.openRecorder(mic, rate, blockBytes(rate), out)) {
                long want = 2L * rate * seconds;
                byte[] buf = new byte[rec.blockBytes()];
                long nextReport = rate * 2L;
                // A device that delivers nothing ends the recording instead of
                // waiting for ever.
                long lastData = System.nanoTime();
                while (wav.bytes() < want && !(stopped = stop.requested())) {
                    int n = rec.read(buf, 0, buf.length, Duration.ofSeconds(1));
                    if (n == 0) {
                        if (System.nanoTime() - lastData > STALL_NANOS) {
                            throw new ToolException("capture failed: no audio for " + STALL_NANOS / 1_000_000_000L
                                + " s; " + wav.path + " keeps " + String.format("%.1f s", wav.seconds()));
                        }
                        continue;
                    }
                    if (n < 0) throw new ToolException("capture failed: the recorder was closed");
                    lastData = System.nanoTime();
                    wav.write(buf, 0, (int) Math.min(n, want - wav.bytes()));
                    if (wav.bytes() >= nextReport) {
                        wav.updateHeader();  // a recording cut off any way is still a valid file
                        out.printf("%3d s  level %6.1f dBFS%n", wav.bytes() / (2 * rate), levelDb(buf, n));
                        nextReport += rate * 2L;
                    }
                }
            } catch (SonorixException e) {
                throw new ToolException("capture failed: " + why(e));
            } finally {
                wav.close();
            }
            // Printed before a pending Ctrl-C may end the JVM (Interrupt.close).
            if (stopped) {
                out.printf("stopped: wrote %.1f s to %s%n", wav.seconds(), path);
                return INTERRUPTED;
            }
            out.println("wrote " + path);
            return 0;
        } catch (ToolException e) {
            if (wav.bytes() == 0) deleteQuietly(path);  // nothing recorded: no empty file left behind
            throw e;
        }
    }

    static void deleteQuietly(Path path) {
        try {
            Files.deleteIfExists(path);
        } catch (IOException e) {
            // an empty file stays; the error that led here is reported
        }
    }

    static int play(Args a, PrintStream out) throws ToolException {
        Path path = Path.of(a.positional(0));
        try (WavReader wav = WavReader.open(path)) {
            Main.warn(wav.truncationNote());
            checkRate(path, wav.sampleRate);
            if (wav.dataBytes == 0) throw new ToolException(path + " holds no audio: nothing to play");
            String speaker = speaker(a, out);
            try (Player player = Devices.openPlayer(speaker, wav.sampleRate, out)) {
                int block = blockBytes(wav.sampleRate);
                byte[] buf = new byte[block];
                long t0 = System.currentTimeMillis();
                long nextReport = t0 + 1000;
                int len;
                while ((len = wav.read(buf, 0, block)) > 0) {
                    player.awaitQueue(9, Duration.ofSeconds(5));
                    player.write(buf, 0, len);  // a full queue drops the block, as a late packet
                    long now = System.currentTimeMillis();
                    if (now >= nextReport) {
                        out.printf("%3d s  queue %2d  speed-up %s%n", (now - t0) / 1000, player.queueLength(),
                                   speedup(player.speedUp()));
                        nextReport += 1000;
                    }
                }
                player.awaitQueue(0, Duration.ofSeconds(5));
            } catch (SonorixException e) {
                throw new ToolException("playback failed: " + why(e));
            }
        }
        out.println("played " + path);
        return 0;
    }

    static String speedup(Player.SpeedUp s) {
        return s == Player.SpeedUp.ON ? "on" : s == Player.SpeedUp.UNSUPPORTED ? "unsupported" : "off";
    }

    /**
     * A loopback call: the far end (a recording, or a two-tone signal) plays
     * on the speaker, the microphone is captured, and every captured block is
     * cleaned against the block played last, as a softphone does.
     */
    static int call(Args a, PrintStream out) throws ToolException {
        int seconds = Args.seconds(a.positional(0));
        Path farPath = a.path("--far");
        Path outPath = a.path("--out");
        if (farPath != null && a.has("--rate")) {
            throw a.usageError("--rate has no use with --far: the call runs at the file's rate");
        }
        Wav far = farPath != null ? Wav.read(farPath) : null;
        if (far != null) {
            checkRate(farPath, far.sampleRate);
            if (far.samples() == 0) throw new ToolException(farPath + " holds no audio: nothing to play");
        }
        int rate = far != null ? far.sampleRate : rate(a);
        checkLength(seconds, rate);
        if (outPath != null) Args.checkWritable(outPath);
        String micName = mic(a, out);
        String speaker = speaker(a, out);
        int block = blockBytes(rate);
        AtomicReference<byte[]> lastPlayed = new AtomicReference<>(new byte[block]);
        AtomicReference<ToolException> playFailure = new AtomicReference<>();
        WavWriter cleaned = outPath != null ? WavWriter.create(outPath, rate) : null;
        boolean stopped = false;
        Thread writer = null;
        Enhancer.Options options = new Enhancer.Options().noiseSuppression(true).echoCancellation(true);
        try (Interrupt stop = Interrupt.install()) {
            try (Enhancer enhancer = open(options, rate);
                 Player player = Devices.openPlayer(speaker, rate, out);
                 Recorder rec = Devices.openRecorder(micName, rate, block, out)) {
                final long end = System.currentTimeMillis() + seconds * 1000L;
                writer = new Thread(() -> {
                    try {
                        long pos = 0;
                        byte[] buf = new byte[block];
                        while (System.currentTimeMillis() < end && !stop.requested()) {
                            fillFar(far, rate, pos, buf);
                            pos += block;
                            player.awaitQueue(3, Duration.ofSeconds(5));
                            if (!player.write(buf, 0, block) && !player.isOpen()) return;
                            lastPlayed.set(buf.clone());
                        }
                    } catch (SonorixException e) {
                        playFailure.set(new ToolException("playback failed: " + why(e)));
                    } catch (RuntimeException e) {
                        playFailure.set(new ToolException("playback failed: " + e));
                    }
                }, "sonorix-call-player");
                writer.start();
                byte[] mic = new byte[block];
                long nextReport = System.currentTimeMillis() + 1000;
                int second = 0;
                try {
                    while (System.currentTimeMillis() < end && playFailure.get() == null
                           && !(stopped = stop.requested())) {
                        int n = rec.read(mic, 0, block, Duration.ofMillis(500));
                        if (n == 0) continue;
                        if (n < 0) throw new ToolException("capture failed: the recorder was closed");
                        double inDb = levelDb(mic, n);
                        byte[] ref = lastPlayed.get();
                        byte[] clean;
                        try {
                            clean = enhancer.process(mic, 0, n, ref, 0, ref.length).audio();
                        } catch (SonorixException e) {
                            clean = new byte[0];  // this block is lost; the call goes on
                        }
                        double outDb = clean.length > 0 ? levelDb(clean, clean.length) : -120;
                        if (clean.length > 0 && cleaned != null) cleaned.write(clean, 0, clean.length);
                        long now = System.currentTimeMillis();
                        if (now >= nextReport) {
                            if (cleaned != null) cleaned.updateHeader();
                            out.printf("%3d s  mic %6.1f dBFS  cleaned %6.1f dBFS  queue %2d  speed-up %s%n",
                                       ++second, inDb, outDb, player.queueLength(), speedup(player.speedUp()));
                            nextReport += 1000;
                        }
                    }
                } catch (SonorixException e) {
                    throw new ToolException("capture failed: " + why(e));
                } finally {
                    if (writer != null) {
                        try {
                            writer.join(10000);
                        } catch (InterruptedException e) {
                            Thread.currentThread().interrupt();
                        }
                    }
                }
                if (playFailure.get() != null) throw playFailure.get();
            } finally {
                if (cleaned != null) cleaned.close();
            }
            if (cleaned != null) out.printf("wrote %.1f s to %s%n", cleaned.seconds(), outPath);
            if (stopped) {
                out.println("call stopped");
                return INTERRUPTED;
            }
            out.println("call ended");
            return 0;
        } catch (ToolException e) {
            if (cleaned != null && cleaned.bytes() == 0) deleteQuietly(outPath);
            throw e;
        }
    }

    static Enhancer open(Enhancer.Options options, int rate) throws ToolException {
        try {
            return Enhancer.open(options, rate);
        } catch (SonorixException e) {
            throw new ToolException("the enhancer refused " + rate + " Hz: " + why(e));
        }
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
