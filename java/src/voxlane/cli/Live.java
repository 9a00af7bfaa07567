package voxlane.cli;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.atomic.AtomicReference;
import voxlane.Sonorix;

/** Live audio: record, play, and a loopback call through the real devices. */
final class Live {
    static final int ENH_SLOT = 0;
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
            try {
                Devices.openRecorder(mic, rate, blockBytes(rate), out);
                long want = 2L * rate * seconds;
                byte[] buf = new byte[blockBytes(rate)];
                long nextReport = rate * 2L;
                // A device that delivers nothing ends the recording instead of
                // waiting for ever.
                long lastData = System.nanoTime();
                while (wav.bytes() < want && !(stopped = stop.requested())) {
                    int n = Sonorix.GAudioRecRead(Devices.REC_SLOT, buf, buf.length, 1000);
                    if (n == -416 || n == -195) {
                        if (System.nanoTime() - lastData > STALL_NANOS) {
                            throw new ToolException("capture failed: code " + n + ": " + Codes.recRead(n)
                                + " (no audio for " + STALL_NANOS / 1_000_000_000L + " s); " + wav.path + " keeps "
                                + String.format("%.1f s", wav.seconds()));
                        }
                        continue;
                    }
                    if (n < 0) throw new ToolException("capture failed: code " + n + ": " + Codes.recRead(n));
                    lastData = System.nanoTime();
                    wav.write(buf, 0, (int) Math.min(n, want - wav.bytes()));
                    if (wav.bytes() >= nextReport) {
                        wav.updateHeader();  // a recording cut off any way is still a valid file
                        out.printf("%3d s  level %6.1f dBFS%n", wav.bytes() / (2 * rate), levelDb(buf, n));
                        nextReport += rate * 2L;
                    }
                }
            } finally {
                wav.close();
                Devices.closeRecorder();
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
            Devices.openPlayer(speaker, wav.sampleRate, out);
            try {
                int block = blockBytes(wav.sampleRate);
                byte[] buf = new byte[block];
                long t0 = System.currentTimeMillis();
                long nextReport = t0 + 1000;
                int len;
                while ((len = wav.read(buf, 0, block)) > 0) {
                    waitForRoom(10);
                    int r = Sonorix.GAudioPlayWrite(Devices.PLAY_SLOT, buf, len);
                    if (r != 1 && r != -105) {
                        throw new ToolException("playback failed: code " + r + ": " + Codes.playWrite(r));
                    }
                    long now = System.currentTimeMillis();
                    if (now >= nextReport) {
                        out.printf("%3d s  queue %2d  speed-up %s%n", (now - t0) / 1000,
                                   Sonorix.GAudioPlayGetQueue(Devices.PLAY_SLOT),
                                   speedup(Sonorix.GAudioPlayGetSpeedup(Devices.PLAY_SLOT)));
                        nextReport += 1000;
                    }
                }
                drain(5000);
            } finally {
                Devices.closePlayer();
            }
        }
        out.println("played " + path);
        return 0;
    }

    static String speedup(int s) {
        return s == 1 ? "on" : s == -1 ? "unsupported" : "off";
    }

    static void waitForRoom(int maxQueue) {
        long deadline = System.currentTimeMillis() + 5000;
        while (Sonorix.GAudioPlayGetQueue(Devices.PLAY_SLOT) >= maxQueue && System.currentTimeMillis() < deadline) {
            sleep(5);  // the queue has no event to wait on: it is polled
        }
    }

    static void drain(long ms) {
        long deadline = System.currentTimeMillis() + ms;
        while (Sonorix.GAudioPlayGetQueue(Devices.PLAY_SLOT) > 0 && System.currentTimeMillis() < deadline) sleep(10);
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
        int ok = Sonorix.GKeltoSpeexInit(ENH_SLOT, 0, 1, 0, 1, 0, 1.0f, rate, 0);
        if (ok != 1) throw new ToolException("the enhancer refused " + rate + " Hz");
        AtomicReference<byte[]> lastPlayed = new AtomicReference<>(new byte[block]);
        AtomicReference<ToolException> playFailure = new AtomicReference<>();
        WavWriter cleaned = outPath != null ? WavWriter.create(outPath, rate) : null;
        boolean stopped = false;
        Thread player = null;
        try (Interrupt stop = Interrupt.install()) {
            try {
                Devices.openPlayer(speaker, rate, out);
                Devices.openRecorder(micName, rate, block, out);
                final long end = System.currentTimeMillis() + seconds * 1000L;
                player = new Thread(() -> {
                    try {
                        long pos = 0;
                        byte[] buf = new byte[block];
                        while (System.currentTimeMillis() < end && !stop.requested()) {
                            fillFar(far, rate, pos, buf);
                            pos += block;
                            waitForRoom(4);
                            int r = Sonorix.GAudioPlayWrite(Devices.PLAY_SLOT, buf, block);
                            if (r != 1 && r != -105) {
                                playFailure.set(new ToolException("playback failed: code " + r + ": "
                                    + Codes.playWrite(r)));
                                return;
                            }
                            lastPlayed.set(buf.clone());
                        }
                    } catch (RuntimeException e) {
                        playFailure.set(new ToolException("playback failed: " + e));
                    }
                }, "sonorix-call-player");
                player.start();
                byte[] mic = new byte[block];
                long nextReport = System.currentTimeMillis() + 1000;
                int second = 0;
                while (System.currentTimeMillis() < end && playFailure.get() == null && !(stopped = stop.requested())) {
                    int n = Sonorix.GAudioRecRead(Devices.REC_SLOT, mic, block, 500);
                    if (n == -416 || n == -195) continue;
                    if (n < 0) throw new ToolException("capture failed: code " + n + ": " + Codes.recRead(n));
                    double inDb = levelDb(mic, n);
                    byte[] ref = lastPlayed.get();
                    int kept = Sonorix.GKeltoSpeexProcess(ENH_SLOT, mic, n, ref, ref.length);
                    double outDb = kept > 0 ? levelDb(mic, kept) : -120;
                    if (kept > 0 && cleaned != null) cleaned.write(mic, 0, kept);
                    long now = System.currentTimeMillis();
                    if (now >= nextReport) {
                        if (cleaned != null) cleaned.updateHeader();
                        out.printf("%3d s  mic %6.1f dBFS  cleaned %6.1f dBFS  queue %2d  speed-up %s%n", ++second,
                                   inDb, outDb, Sonorix.GAudioPlayGetQueue(Devices.PLAY_SLOT),
                                   speedup(Sonorix.GAudioPlayGetSpeedup(Devices.PLAY_SLOT)));
                        nextReport += 1000;
                    }
                }
                if (playFailure.get() != null) throw playFailure.get();
            } finally {
                if (cleaned != null) cleaned.close();
                if (player != null) {
                    try {
                        player.join(10000);
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                }
                Devices.closeRecorder();
                Devices.closePlayer();
                Sonorix.GKeltoSpeexDestroy(ENH_SLOT);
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
