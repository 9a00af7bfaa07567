// Device choice, the data-ready event and every result of open.
#include "tests/capture/capture_support.h"

using namespace sonorix;
using namespace sonorix::capture;
using namespace sonorix::testing;
using platform::WAVE_MAPPER;

namespace {

// Flags expected in each recorded open: F for a plain attempt, FC for one that also asks the
// mapper for the default communication device.
constexpr uint32_t F = platform::CALLBACK_FUNCTION;
constexpr uint32_t FC = platform::CALLBACK_FUNCTION | platform::WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE;

class Open : public CaptureTest {};

// One open call the driver should have seen. The result is the driver's own code, 0 for success,
// so the table can show which attempt failed and why.
struct Attempt {
    uint32_t id, flags, result;
};

}  // namespace

TEST_F(Open, EveryResultOfTheThreeAttemptsAndTheirRelease) {
    using sim::SimWaveIn;
    struct Case {
        const char* label;
        const char* name;
        std::function<void(SimWaveIn&)> script;
        int32_t result;
        std::vector<Attempt> attempts;
        std::string log;
    } cases[] = {
        {"named device", kMic, [](SimWaveIn&) {}, 1, {{1, F, 0}}, ""},
        {"busy device 0 falls to 1", kLineIn, [](SimWaveIn& w) { w.failOpen(0, platform::MMSYSERR_ALLOCATED); },
         1, {{0, F, 4}, {1, F, 0}}, ""},
        {"default: communication device", "", [](SimWaveIn&) {}, 1, {{WAVE_MAPPER, FC, 0}}, ""},
        {"communication device fails, mapper opens", "default",
         [](SimWaveIn& w) { w.failOpen(WAVE_MAPPER, platform::MMSYSERR_ALLOCATED, FC); }, 2,
         {{WAVE_MAPPER, FC, 4}, {WAVE_MAPPER, F, 0}}, ""},
        {"nothing opens, named", kMic,
         [](SimWaveIn& w) {
             w.failOpen(1, platform::MMSYSERR_ALLOCATED);
             w.failOpen(0, platform::MMSYSERR_NOMEM);
         },
         -1004, {{1, F, 4}, {0, F, 7}}, "failed to open recorder a\r\n"},
        {"nothing opens after the communication attempt", "Default",
         [](SimWaveIn& w) {
             w.failOpen(WAVE_MAPPER, platform::MMSYSERR_ALLOCATED, FC);
             w.failOpen(WAVE_MAPPER, platform::MMSYSERR_NODRIVER, F);
             w.failOpen(0, platform::MMSYSERR_NOMEM);
         },
         -2006, {{WAVE_MAPPER, FC, 4}, {WAVE_MAPPER, F, 6}, {0, F, 7}}, "failed to open recorder a\r\n"},
        {"no devices", "", [](SimWaveIn& w) { w.setDevices({}); }, -2002,
         {{WAVE_MAPPER, FC, 2}, {WAVE_MAPPER, F, 2}, {0, F, 2}}, "failed to open recorder a\r\n"},
        {"two blocks queued", kMic, [](SimWaveIn& w) { w.failPrepareOnCall(3, platform::MMSYSERR_NOMEM); },
         -4000, {{1, F, 0}}, "failed to open recorder b\r\n"},
        {"first add fails", kMic, [](SimWaveIn& w) { w.failAddOnCall(1, platform::MMSYSERR_NOMEM); }, -4000,
         {{1, F, 0}}, "failed to open recorder b\r\n"},
        {"three blocks are enough", kMic, [](SimWaveIn& w) { w.failAddOnCall(4, platform::MMSYSERR_NOMEM); }, 1,
         {{1, F, 0}}, ""},
        {"start fails", kMic, [](SimWaveIn& w) { w.failStart(platform::MMSYSERR_NOTSUPPORTED); }, -5008,
         {{1, F, 0}}, "failed to open recorder c\r\nMicrophone (USB Audio)\r\n"},
        {"start fails after the communication device failed", "",
         [](SimWaveIn& w) {
             w.failOpen(WAVE_MAPPER, platform::MMSYSERR_ALLOCATED, FC);
             w.failStart(platform::MMSYSERR_NOTSUPPORTED);
         },
         -6008, {{WAVE_MAPPER, FC, 4}, {WAVE_MAPPER, F, 0}}, "failed to open recorder c\r\n\r\n"},
        {"start fails on the communication device", "",
         [](SimWaveIn& w) { w.failStart(platform::MMSYSERR_ERROR); }, -5001, {{WAVE_MAPPER, FC, 0}},
         "failed to open recorder c\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        wave().reset();
        wave().setDevices({{kLineIn}, {kMic}});
        c.script(wave());
        auto r = initRecorder(c.name);
        EXPECT_EQ(r->open(), c.result);
        std::vector<sim::SimWaveIn::OpenCall> opens = wave().opens();
        ASSERT_EQ(opens.size(), c.attempts.size());
        for (size_t i = 0; i < opens.size(); ++i) {
            EXPECT_EQ(opens[i].id, c.attempts[i].id) << i;
            EXPECT_EQ(opens[i].flags, c.attempts[i].flags) << i;
            EXPECT_EQ(opens[i].result, c.attempts[i].result) << i;
        }
        EXPECT_EQ(log.text(), c.log);
        if (c.result == 1 || c.result == 2) {
            EXPECT_EQ(r->currentState(), RecorderState::Capturing);
            EXPECT_NE(r->facts().event, nullptr);
            r->close();
        } else {
            EXPECT_EQ(r->currentState(), RecorderState::Ready);
        }
        // Failures release the device, its blocks and the event at once;
        // a close releases them too.
        expectNothingHeld(*r);
        for (const WaveBlock& b : blocksOf(*r)) EXPECT_EQ(b.header.dwFlags, 0u);
        // A later open finds nothing held and works once the fault is gone.
        wave().reset();
        wave().setDevices({{kLineIn}, {kMic}});
        EXPECT_EQ(r->open(), 1);
        r->close();
        expectNothingHeld(*r);
    }
}

TEST_F(Open, TheCommunicationDeviceIsAskedOnlyForTheMapperWhileEnabled) {
    g_settings.useCommunicationDevice.store(false);
    auto r = openRecorder("");
    ASSERT_EQ(wave().opens().size(), 1u);
    EXPECT_EQ(wave().opens()[0].id, WAVE_MAPPER);
    EXPECT_EQ(wave().opens()[0].flags, F);
    r->close();

    g_settings.useCommunicationDevice.store(true);
    wave().setDevices({});
    auto none = initRecorder("");
    // Changed between init and open, to show that open reads the setting itself: with no devices
    // the result is -1000 - 2, not the -2002 of a failed communication attempt.
    g_settings.useCommunicationDevice.store(false);
    EXPECT_EQ(none->open(), -1002);  // no communication attempt: -1000 - r
}

TEST_F(Open, StateDecidesBeforeAnyDeviceIsTouched) {
    AudioRec fresh(0);
    EXPECT_EQ(fresh.open(), -777);

    auto r = openRecorder(kMic, 640);
    ASSERT_EQ(wave().deliver(3), 3);
    EXPECT_EQ(r->facts().storeLen, 1920);
    EXPECT_EQ(r->open(), 777);  // already capturing: the store is emptied
    EXPECT_EQ(r->facts().storeLen, 0);
    EXPECT_EQ(wave().opens().size(), 1u);
    EXPECT_EQ(r->currentState(), RecorderState::Capturing);
    r->close();

    // An open under way turns a second one away.
    wave().delayOpen(300);
    std::thread first([&] { EXPECT_EQ(r->open(), 1); });
    ASSERT_TRUE(waitFor([&] { return r->currentState() == RecorderState::Opening; }));
    EXPECT_EQ(r->open(), -776);
    first.join();
    EXPECT_EQ(wave().opens().size(), 2u);
    r->close();
    expectNothingHeld(*r);
}

TEST_F(Open, TheDeviceIsChosenByNameThroughThePasses) {
    // Looser comparisons come later. "Microphone (USB Audio Device)" differs from device 1's name
    // as a whole but shares "Microphone (USB Au", its first 18 characters. "Loudspeaker" shares
    // only its L with "Line In", and "xyz" shares nothing, so the mapper is used.
    struct Case {
        const char* name;
        uint32_t id;
    } cases[] = {
        {kMic, 1},
        {kLineIn, 0},
        {"Microphone (USB Audio Device)", 1},  // first 18 characters
        {"Mic", 1},                            // first 3 characters
        {"Loudspeaker", 0},                    // first character
        {"DEFAULT", WAVE_MAPPER},              // not special, matches nothing
        {"xyz", WAVE_MAPPER},
        {"", WAVE_MAPPER},
        {"default", WAVE_MAPPER},
        {"Default", WAVE_MAPPER},
    };
    for (const Case& c : cases) {
        wave().reset();
        wave().setDevices({{kLineIn}, {kMic}});
        auto r = openRecorder(c.name);
        ASSERT_FALSE(wave().opens().empty()) << c.name;
        EXPECT_EQ(wave().opens()[0].id, c.id) << c.name;
        r->close();
    }
}

TEST_F(Open, Utf8NamesMatchTheUtf16ProductNames) {
    // The 8-bit product name is in another code page; Java passes UTF-8.
    wave().setDevices({{kLineIn}, {"Micr\xF3" "fono USB", u"Micr\u00F3fono USB"}});
    // The bytes C3 B3 are U+00F3 in UTF-8, while the 8-bit product name holds the single byte F3.
    // The literal is split because the f that follows is a hex digit and would be read as part of
    // the escape.
    auto r = openRecorder("Micr\xC3\xB3" "fono USB");
    ASSERT_EQ(wave().opens().size(), 1u);
    EXPECT_EQ(wave().opens()[0].id, 1u);  // the exact UTF-16 pass
    r->close();
    // An invalid UTF-8 name skips the UTF-16 passes and falls to the prefixes.
    wave().reset();
    // C3 followed by a space is not valid UTF-8. The two names differ only in their last
    // character, so a three- or one-character prefix fits both and only a longer comparison can
    // pick device 1.
    wave().setDevices({{"Mic\xC3 A", u"Mic\u00C3 A"}, {"Mic\xC3 B", u"Mic\u00C3 B"}});
    auto bad = openRecorder("Mic\xC3 B");
    EXPECT_EQ(wave().opens()[0].id, 1u);  // the exact 8-bit pass still matches
    bad->close();
}

TEST_F(Open, EventsAreTriedByNameThenUnnamedThenNone) {
    useScriptKernel();
    struct Case {
        int failures;
        std::vector<std::string> asked;
        bool event;
    } cases[] = {
        {0, {"VLVoIPAudioRead"}, true},
        {1, {"VLVoIPAudioRead", "Global\\VLVoIP"}, true},
        {2, {"VLVoIPAudioRead", "Global\\VLVoIP", "(unnamed)"}, true},
        {3, {"VLVoIPAudioRead", "Global\\VLVoIP", "(unnamed)"}, false},
    };
    for (const Case& c : cases) {
        script().clear();
        script().failCreates.store(c.failures);
        auto r = openRecorder();  // no event is no failure: reads poll
        EXPECT_EQ(script().eventNames(), c.asked);
        EXPECT_EQ(r->facts().event != nullptr, c.event);
        r->close();
        expectNothingHeld(*r);
    }
}

TEST_F(Open, RecordersShareTheNamedEvent) {
    wave().setDevices({{kLineIn}, {kMic}});
    auto a = openRecorder(kLineIn);
    auto b = openRecorder(kMic);
    EXPECT_NE(a->facts().event, nullptr);
    EXPECT_EQ(a->facts().event, b->facts().event);
    EXPECT_EQ(platform::PortableKernel::namedEventCount(), namedEventsBefore_ + 1);
    a->close();
    EXPECT_EQ(platform::PortableKernel::namedEventCount(), namedEventsBefore_ + 1);  // b still holds it
    b->close();
    expectNothingHeld(*b);
}

TEST_F(Open, TheFormatIsSixteenBitMonoAtTheSampleRate) {
    auto r = openRecorder(kMic, 320, 16000);
    const platform::WaveFormat f = r->facts().format;
    EXPECT_EQ(f.wFormatTag, platform::WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.nSamplesPerSec, 16000u);
    EXPECT_EQ(f.nAvgBytesPerSec, 32000u);
    EXPECT_EQ(f.nBlockAlign, 2);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
    EXPECT_EQ(r->facts().blockCount, 40);
    EXPECT_EQ(wave().heldBlocks(), 40);
    for (const WaveBlock& b : blocksOf(*r)) EXPECT_EQ(b.header.dwBufferLength, 320u);
    r->close();
}

