package voxlane.tests;

import static org.junit.jupiter.api.Assertions.*;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static voxlane.tests.PulseAudio.*;

import java.io.ByteArrayOutputStream;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import voxlane.Sonorix;
import voxlane.audio.Device;
import voxlane.audio.Devices;
import voxlane.audio.Player;
import voxlane.audio.Recorder;
import voxlane.audio.ResultCodes;
import voxlane.audio.SonorixException;

/**
 * Recorders and players of voxlane.audio on the test server
 * (scripts/servers/pulse.sh, or its PipeWire twin): what "Speakers (Null
 * Output)" plays, "Microphone (Loopback)" captures.
 */
class AudioObjectsTest {
    static final Duration SECOND = Duration.ofSeconds(1);
    /**
     * The longest wait for audio a read should see data within: PipeWire may
     * hold a new capture stream's audio back for seconds on a busy machine and
     * then deliver all of it at once. A read answers as soon as audio is there.
     */
    static final Duration AUDIO_WAIT = Duration.ofSeconds(30);

    @BeforeAll
    static void needServer() {
        String server = System.getenv("PULSE_SERVER");
        if (server == null || server.isEmpty()) System.out.println("SKIPPED: PULSE_SERVER is not set");
        assumeTrue(server != null && !server.isEmpty(), "PULSE_SERVER is not set");
    }

    static Device named(List<Device> list, String name) {
        for (Device d : list) if (d.name().equals(name)) return d;
        throw new AssertionError(name + " is not in " + list);
    }

    /** Reads until {@code bytes} are captured; a time-out is a failure. */
    static byte[] capture(Recorder r, int bytes, int off) throws SonorixException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] buf = new byte[off + 700];
        while (out.size() < bytes) {
            int n = r.read(buf, off, 700, AUDIO_WAIT);
            assertTrue(n > 0, "read answered " + n);
            out.write(buf, off, n);
        }
        return out.toByteArray();
    }

    @Test
    void tryWithResourcesCarriesATone() throws Exception {
        List<Device> mics = Devices.capture();
        List<Device> speakers = Devices.playback();
        assertEquals(List.of("Microphone (Loopback)", "Headset Microphone"), mics.stream().map(Device::name).toList());
        assertEquals(List.of("Speakers (Null Output)", "Headset Earphone", "Digital Output (HDMI) \u2013 \u00dcn\u00efc\u00f8d\u00e9"),
                     speakers.stream().map(Device::name).toList());
        assertThrows(IllegalArgumentException.class, () -> Recorder.open(speakers.get(0), RATE, BLOCK));
        Recorder kept;
        Player keptPlayer;
        try (Recorder mic = Recorder.open(named(mics, "Microphone (Loopback)"), RATE, BLOCK);
             Player speaker = Player.open(named(speakers, "Speakers (Null Output)"), RATE, 1)) {
            kept = mic;
            keptPlayer = speaker;
            assertEquals(1, Sonorix.GGetIfInCall());
            assertEquals(Player.SpeedUp.OFF, speaker.speedUp());
            capture(mic, 8 * BLOCK, 0);  // the stream runs
            // The library reads at least 10 bytes: a shorter read keeps the rest
            // for the next one.
            byte[] small = new byte[BLOCK];
            assertEquals(3, mic.read(small, 0, 3, AUDIO_WAIT));
            assertEquals(7, mic.read(small, 3, 600, AUDIO_WAIT));
            // 1.5 s of a 1 kHz tone, each block written from inside a bigger array.
            Tone t = new Tone(1000, 8000);
            byte[] big = new byte[BLOCK + 11];
            for (int i = 0; i < 38; i++) {
                System.arraycopy(t.next(BLOCK), 0, big, 11, BLOCK);
                assertTrue(speaker.awaitQueue(4, Duration.ofSeconds(2)));
                assertTrue(speaker.write(big, 11, BLOCK));
            }
            // Reads into the middle of an array, in pieces that are not blocks.
            short[] s = samples(capture(mic, 3 * RATE * 2, 5));
            int start = onset(s, 2000, 0);
            assertTrue(start >= 0, "the tone comes back");
            assertTrue(start + 8800 < s.length, "a second of it");
            assertEquals(1000, pitch(s, start + 800, start + 8800), 2, windows(s, start));
            assertEquals(8000 / Math.sqrt(2), level(s, start + 800, start + 8800), 800, windows(s, start));
            assertTrue(speaker.awaitQueue(0, Duration.ofSeconds(3)));
        }
        assertFalse(kept.isOpen());
        assertFalse(keptPlayer.isOpen());
        assertEquals(0, Sonorix.GGetIfInCall(), "closing the objects ended the call");
    }

    @Test
    void doubleCloseAndUseAfterClose() throws Exception {
        Recorder first = Recorder.open(Device.defaultCapture(), RATE, BLOCK);
        Player player = Player.open(Device.defaultPlayback(), RATE, 1);
        first.close();
        first.close();
        player.close();
        player.close();
        byte[] buf = new byte[BLOCK];
        assertEquals(-1, first.read(buf, 0, buf.length, SECOND));
        assertFalse(player.write(buf, 0, buf.length));
        assertThrows(IllegalStateException.class, player::queueLength);
        assertThrows(IllegalStateException.class, player::speedUp);
        assertFalse(player.awaitQueue(0, SECOND));
        assertEquals(0, Sonorix.GGetIfInCall());
        // The slots came back, and closing the old objects again leaves their
        // slots' new owners alone.
        try (Recorder second = Recorder.open(Device.defaultCapture(), RATE, BLOCK);
             Player player2 = Player.open(Device.defaultPlayback(), RATE, 1)) {
            assertEquals(first.slot(), second.slot());
            assertEquals(player.slot(), player2.slot());
            first.close();
            player.close();
            assertTrue(second.read(buf, 0, buf.length, AUDIO_WAIT) > 0);
            assertTrue(player2.write(buf, 0, buf.length));
            assertEquals(1, Sonorix.GGetIfInCall());
        }
    }

    @Test
    void eleventhOpenSaysAllSlotsAreInUse() throws Exception {
        List<Recorder> recorders = new ArrayList<>();
        try {
            for (int i = 0; i < 10; i++) recorders.add(Recorder.open(Device.defaultCapture(), RATE, BLOCK));
            SonorixException e = assertThrows(SonorixException.class,
                                              () -> Recorder.open(Device.defaultCapture(), RATE, BLOCK));
            assertEquals("Recorder.open: all 10 recorder slots are in use", e.getMessage());
            assertTrue(e.code().isEmpty());
            assertThrows(SonorixException.class, Devices::capture);
            // One closed: one open again, on the slot it gave back.
            Recorder r = recorders.get(4);
            r.close();
            Recorder again = Recorder.open(Device.defaultCapture(), RATE, BLOCK);
            recorders.add(again);
            assertEquals(r.slot(), again.slot());
            assertTrue(again.isOpen());
            // Whether it captures is doubleCloseAndUseAfterClose's business: with
            // ten capture streams, PipeWire leaves some without audio for 30 s
            // and more.
        } finally {
            for (Recorder r : recorders) r.close();
        }
        List<Player> players = new ArrayList<>();
        try {
            for (int i = 0; i < 10; i++) players.add(Player.open(Device.defaultPlayback(), RATE, 1));
            SonorixException e = assertThrows(SonorixException.class,
                                              () -> Player.open(Device.defaultPlayback(), RATE, 1));
            assertEquals("Player.open: all 10 player slots are in use", e.getMessage());
            assertThrows(SonorixException.class, Devices::playback);
        } finally {
            for (Player p : players) p.close();
        }
        assertEquals(2, Devices.capture().size(), "the lists have their slots back");
    }

    @Test
    void failedOpensSayWhyInTheTableTextAndGiveTheSlotBack() throws Exception {
        // No device takes 400 kHz.
        for (int i = 0; i < 11; i++) {
            SonorixException e = assertThrows(SonorixException.class,
                                              () -> Recorder.open(Device.defaultCapture(), 400000, BLOCK));
            assertEquals("GAudioRecOpen", e.method());
            int code = e.code().getAsInt();
            assertTrue(code <= ResultCodes.RecOpen.OPEN_FAILED_BASE && code > ResultCodes.RecOpen.OPEN_FAILED_AFTER_COMM_BASE - 1000,
                       "code " + code);
            assertEquals(ResultCodes.text("GAudioRecOpen", code), e.text());
            assertTrue(e.text().startsWith("no capture device could be opened (device error "), e.text());
            assertEquals("GAudioRecOpen answered " + code + ": " + e.text(), e.getMessage());
        }
        SonorixException p = assertThrows(SonorixException.class, () -> Player.open(Device.defaultPlayback(), 400000, 1));
        assertEquals("GAudioPlayOpen answered 0: no playback device could be opened", p.getMessage());
        assertEquals(0, Sonorix.GGetIfInCall());
        List<Recorder> open = new ArrayList<>();
        try {
            for (int i = 0; i < 10; i++) open.add(Recorder.open(Device.defaultCapture(), RATE, BLOCK));
        } finally {
            for (Recorder r : open) r.close();
        }
    }

    @Test
    void readerBlockedInReadReturnsWhenAnotherThreadCloses() throws Exception {
        // 4000-byte blocks at 8 kHz: a block every 250 ms, so a read is
        // blocked waiting for the next one almost all the time.
        Recorder r = Recorder.open(Device.named(Device.Kind.CAPTURE, "Microphone (Loopback)"), RATE, 4000);
        CountDownLatch reading = new CountDownLatch(1);
        AtomicInteger last = new AtomicInteger(1);
        AtomicLong endedAt = new AtomicLong();
        AtomicReference<Throwable> failure = new AtomicReference<>();
        Thread reader = new Thread(() -> {
            try {
                byte[] buf = new byte[4000];
                int n = r.read(buf, 0, buf.length, Duration.ofSeconds(60));
                reading.countDown();
                while (n > 0) n = r.read(buf, 0, buf.length, Duration.ofSeconds(60));
                last.set(n);
            } catch (Throwable t) {
                failure.set(t);
            } finally {
                endedAt.set(System.nanoTime());
                reading.countDown();
            }
        }, "blocked-reader");
        reader.start();
        assertTrue(reading.await(10, TimeUnit.SECONDS), "the first block came");
        long closing = System.nanoTime();
        r.close();
        reader.join(10_000);
        assertFalse(reader.isAlive(), "the reader returned");
        assertNull(failure.get());
        assertEquals(-1, last.get(), "a closed recorder answers -1");
        // Without the wake-up the read would wait for its 60 s; the close's own
        // bound is 3.1 s, and it woke the reader long before that.
        long ms = TimeUnit.NANOSECONDS.toMillis(endedAt.get() - closing);
        assertTrue(ms < 3100, "the reader returned " + ms + " ms after the close began");
        assertEquals(0, Sonorix.GGetIfInCall());
    }
}
