package voxlane.tests;

import static org.junit.jupiter.api.Assertions.*;

import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import voxlane.Sonorix;
import voxlane.audio.Enhancer;
import voxlane.audio.ResultCodes;
import voxlane.audio.SonorixException;

/** The code table's texts and the enhancer objects: no sound server needed. */
class AudioCodesTest {
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "GAudioRecOpen|-1000|no capture device could be opened (device error 0)",
        "GAudioRecOpen|-1999|no capture device could be opened (device error 999)",
        "GAudioRecOpen|-2032|no capture device could be opened (device error 32)",
        "GAudioRecOpen|-6999|the device did not start (device error 999)",
        "GAudioRecOpen|-4000|fewer than 3 capture blocks could be queued",
        "GAudioRecOpen|-3000|unknown code",
        "GAudioRecOpen|-7000|unknown code",
        "GAudioRecRead|-416|no audio within the time-out",
        "GAudioRecRead|-5|the wait failed (system error 5)",
        "GAudioRecRead|640|unknown code",
        "GAudioPlayWrite|-105|the queue is full; block dropped",
        "GAudioPlayDevList|-52|internal failure while listing the devices",
        "GAudioRecDevList|0|no device name fits, or there is no device",
        "GSetParent|-12|no window has the parent's title",
        "GMoveWindow|-4|the title is empty",
        "GUPNP|-3|no UPnP gateway answered, or it refused the mapping",
        "GUPNP|5060|unknown code",
        "GKeltoSpeexProcess|-91|every frame was judged silent, or processing failed",
        "NoSuchMethod|1|unknown code",
    })
    void textsByMethodAndCode(String method, int code, String text) {
        assertEquals(text, ResultCodes.text(method, code));
    }

    @Test
    void exceptionCarriesMethodCodeAndTableText() {
        SonorixException e = new SonorixException("GAudioRecOpen", -1002);
        assertEquals("GAudioRecOpen answered -1002: no capture device could be opened (device error 2)", e.getMessage());
        assertEquals(-1002, e.code().getAsInt());
        SonorixException own = new SonorixException("Recorder.open", "all 10 recorder slots are in use");
        assertTrue(own.code().isEmpty());
        assertEquals("Recorder.open: all 10 recorder slots are in use", own.getMessage());
    }

    static byte[] noise(int bytes, int amplitude, long seed) {
        Random r = new Random(seed);
        byte[] b = new byte[bytes];
        for (int i = 0; i + 1 < bytes; i += 2) {
            int v = (int) (r.nextGaussian() * amplitude);
            b[i] = (byte) v;
            b[i + 1] = (byte) (v >> 8);
        }
        return b;
    }

    @Test
    void enhancerKeepsWholeFramesAndHonoursOffsets() throws Exception {
        Enhancer.Options o = new Enhancer.Options().noiseSuppression(true).echoCancellation(true);
        byte[] near = noise(1000, 3000, 1);
        byte[] far = noise(320, 3000, 2);
        byte[] nearCopy = near.clone();
        Enhancer.Result a;
        Enhancer.Result b;
        try (Enhancer e1 = Enhancer.open(o, 8000); Enhancer e2 = Enhancer.open(o, 8000)) {
            assertNotEquals(e1.slot(), e2.slot());
            a = e1.process(near, far);
            // The same blocks from inside bigger arrays: the same answer.
            byte[] bigNear = new byte[1200];
            byte[] bigFar = new byte[400];
            System.arraycopy(near, 0, bigNear, 7, near.length);
            System.arraycopy(far, 0, bigFar, 33, far.length);
            b = e2.process(bigNear, 7, near.length, bigFar, 33, far.length);
        }
        assertArrayEquals(nearCopy, near, "the caller's block is left alone");
        assertEquals(960, a.audio().length, "three whole 320-byte frames of 1000 bytes");
        assertTrue(a.voice());
        assertArrayEquals(a.audio(), b.audio());
        assertFalse(java.util.Arrays.equals(a.audio(), java.util.Arrays.copyOf(near, 960)), "the audio was processed");
    }

    @Test
    void enhancerVoiceAnswerAndPassThrough() throws Exception {
        byte[] silence = new byte[640];
        try (Enhancer vad = Enhancer.open(new Enhancer.Options().voiceActivityDetection(true), 8000)) {
            // Every frame silent: no audio and no voice, not a failure.
            Enhancer.Result r = vad.process(silence, null);
            assertFalse(r.voice());
            assertEquals(0, r.audio().length);
        }
        byte[] block = noise(640, 2000, 3);
        try (Enhancer off = Enhancer.open(new Enhancer.Options(), 8000)) {
            Enhancer.Result r = off.process(block, null);
            assertArrayEquals(block, r.audio(), "every option off passes the block through");
            assertTrue(r.voice());
        }
    }

    @Test
    void enhancerSlotsDoubleCloseAndUseAfterClose() throws Exception {
        Enhancer.Options o = new Enhancer.Options().noiseSuppression(true);
        List<Enhancer> open = new ArrayList<>();
        try {
            for (int i = 0; i < 10; i++) open.add(Enhancer.open(o, 16000));
            SonorixException e = assertThrows(SonorixException.class, () -> Enhancer.open(o, 16000));
            assertEquals("Enhancer.open: all 10 enhancer slots are in use", e.getMessage());
            Enhancer third = open.get(3);
            third.close();
            third.close();
            assertFalse(third.isOpen());
            assertThrows(IllegalStateException.class, () -> third.process(new byte[640], null));
            // The slot came back once, and the new owner is not closed by the old one.
            Enhancer again = Enhancer.open(o, 16000);
            open.set(3, again);
            assertEquals(third.slot(), again.slot());
            third.close();
            assertNotEquals(0, Sonorix.GKeltoSpeexGetObjID(again.slot()), "still configured");
            assertEquals(640, again.process(noise(640, 2000, 4), null).audio().length);
            assertThrows(SonorixException.class, () -> Enhancer.open(o, 16000));
        } finally {
            for (Enhancer e : open) e.close();
        }
        assertThrows(IllegalArgumentException.class, () -> Enhancer.open(o, 0));
    }
}
