// Player record, init, device choice and open on the simulated driver.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "play_fixture.h"

using namespace sonorix;
using namespace sonorix::platform;
using sonorix::testing::PlaybackTest;

namespace {

// Checks a player up to the point where it is open: what init keeps of name and format, which
// devices open tries and in what order, and what a failed or repeated open leaves behind. Most
// tests run init, then open, and compare the calls the simulated driver recorded with the expected
// ones. The driver reports an open from its own thread, so a test of notifications has to wait for
// it to go quiet first.
constexpr uint32_t kComm = CALLBACK_FUNCTION | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE;

// Reduces the driver's open log to id and flags in call order. Failed attempts are in the log too,
// which is what lets a test see the whole fallback sequence.
std::vector<std::pair<uint32_t, uint32_t>> openAttempts() {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (auto& c : sim::waveOut().openCalls()) v.push_back({c.id, c.flags});
    return v;
}

using Attempts = std::vector<std::pair<uint32_t, uint32_t>>;

}  // namespace

TEST_F(PlaybackTest, NewPlayerIsCreatedAndRefusesToOpen) {
    AudioPlay p(3);
    EXPECT_EQ(p.currentState(), PlayerState::Created);
    EXPECT_EQ(p.facts().sampleRate, 8000);
    EXPECT_EQ(p.facts().channels, 1);
    EXPECT_STREQ(p.facts().stream.name.c_str(), "");
    EXPECT_EQ(p.open(), -777);
    EXPECT_EQ(p.queueLength(), 0);
    EXPECT_EQ(p.speedupState(), 0);
    EXPECT_TRUE(out().openCalls().empty());
}

TEST_F(PlaybackTest, InitTakesTheNameAndTheFormatOnlyWhenNotRunning) {
    AudioPlay p(0);
    std::string longName(6000, 'x');
    longName[5099] = 'y';
    EXPECT_EQ(p.init(longName.data(), 6000, 16000, 2), 1);
    EXPECT_EQ(p.facts().stream.name.size(), 5100u);
    EXPECT_EQ(p.facts().stream.name[5099], 'y');
    EXPECT_EQ(p.currentState(), PlayerState::Ready);
    EXPECT_EQ(p.init("abc", 0, 16000, 2), 1);
    EXPECT_STREQ(p.facts().stream.name.c_str(), "");

    ASSERT_EQ(p.init("Headphones", 10, 8000, 1), 1);
    ASSERT_EQ(p.open(), 1);
    // Running: only the name changes; the result says whether the format matches.
    EXPECT_EQ(p.init("Speakers", 8, 8000, 1), 1);
    EXPECT_STREQ(p.facts().stream.name.c_str(), "Speakers");
    EXPECT_EQ(p.init("Other", 5, 16000, 1), 0);
    EXPECT_EQ(p.init("Other", 5, 8000, 2), 0);
    EXPECT_EQ(p.facts().sampleRate, 8000);
    EXPECT_EQ(p.facts().channels, 1);
    EXPECT_EQ(p.currentState(), PlayerState::Playing);
}

TEST_F(PlaybackTest, FormatRepairsTheChannelCount) {
    struct Case {
        int32_t rate, channels;
        uint16_t nChannels, align;
        uint32_t avg;
    } cases[] = {{8000, 0, 1, 2, 16000}, {8000, -5, 1, 2, 16000}, {8000, 2, 2, 4, 32000}, {48000, 1, 1, 2, 96000}};
    for (const auto& c : cases) {
        AudioPlay p(0);
        ASSERT_EQ(p.init(nullptr, 0, c.rate, c.channels), 1);
        ASSERT_EQ(p.open(), 1) << c.channels;
        const WaveFormat f = out().openCalls().back().format;
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, c.nChannels);
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(f.nSamplesPerSec, uint32_t(c.rate));
        EXPECT_EQ(f.nBlockAlign, c.align);
        EXPECT_EQ(f.nAvgBytesPerSec, c.avg);
        EXPECT_EQ(f.cbSize, 0);
        EXPECT_EQ(p.facts().channels, int32_t(c.nChannels));
    }
}

TEST_F(PlaybackTest, OpenTriesCommunicationDeviceThenChosenThenFallback) {
    struct Case {
        const char* what;
        const char* name;
        bool useComm;
        std::vector<uint32_t> failing;  // ids whose open fails (WAVE_MAPPER included)
        Attempts attempts;
        int32_t result;
    } cases[] = {
        {"default: communication device first", "", true, {}, {{WAVE_MAPPER, kComm}}, 1},
        {"'default' is the default", "default", true, {}, {{WAVE_MAPPER, kComm}}, 1},
        {"without it: the plain mapper", "", false, {}, {{WAVE_MAPPER, CALLBACK_FUNCTION}}, 1},
        {"unmatched name is the default", "Line Out", true, {}, {{WAVE_MAPPER, kComm}}, 1},
        {"mapper fails: device 0",
         "",
         true,
         {WAVE_MAPPER},
         {{WAVE_MAPPER, kComm}, {WAVE_MAPPER, CALLBACK_FUNCTION}, {0, CALLBACK_FUNCTION}},
         1},
        {"named device 1", "Headphones (USB Audio)", true, {}, {{1, CALLBACK_FUNCTION}}, 1},
        {"device 0 fails: device 1", "Speakers (USB Audio)", true, {0}, {{0, CALLBACK_FUNCTION}, {1, CALLBACK_FUNCTION}}, 1},
        {"device 1 fails: device 0", "Headphones", true, {1}, {{1, CALLBACK_FUNCTION}, {0, CALLBACK_FUNCTION}}, 1},
        {"nothing opens",
         "",
         false,
         {WAVE_MAPPER, 0},
         {{WAVE_MAPPER, CALLBACK_FUNCTION}, {0, CALLBACK_FUNCTION}},
         0},
    };
    for (const auto& c : cases) {
        sim::resetAll();
        out().setDevices({"Speakers (USB Audio)", "Headphones (USB Audio)"});
        for (uint32_t id : c.failing) out().failOpen(id);
        g_settings.useCommunicationDevice = c.useComm;
        AudioPlay p(0);
        ASSERT_EQ(p.init(c.name, int32_t(std::strlen(c.name)), 8000, 1), 1);
        EXPECT_EQ(p.open(), c.result) << c.what;
        EXPECT_EQ(openAttempts(), c.attempts) << c.what;
        EXPECT_EQ(p.currentState(), c.result == 1 ? PlayerState::Playing : PlayerState::Ready) << c.what;
        p.close();
    }
}

TEST_F(PlaybackTest, CommunicationFlagRefusedFallsBackToThePlainMapper) {
    // Fails by flag and not by id, so the second attempt on the same WAVE_MAPPER can succeed.
    out().failOpenWithFlags(WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE);
    out().setDefaultDevice(1);
    auto p = openPlayer();
    EXPECT_EQ(openAttempts(), (Attempts{{WAVE_MAPPER, kComm}, {WAVE_MAPPER, CALLBACK_FUNCTION}}));
    EXPECT_EQ(out().openCalls().back().device, 1);
}

TEST_F(PlaybackTest, ChooseDeviceByPrefix) {
    // This name and the device's share 21 characters and then part, so a match needs neither
    // string to be contained whole in the other.
    EXPECT_EQ(AudioPlay::chooseDevice("Headphones (USB Audio Device)"), 1);
    EXPECT_EQ(AudioPlay::chooseDevice("Hea"), 1);
    EXPECT_EQ(AudioPlay::chooseDevice("Speakers (USB Audio)"), 0);
    EXPECT_EQ(AudioPlay::chooseDevice("Default"), -1);
    EXPECT_EQ(AudioPlay::chooseDevice("xyz"), -1);
    out().vanish(0);  // ids move up
    // The same name now gives 0 instead of 1, so an id is only good for the device list it was
    // looked up in.
    EXPECT_EQ(AudioPlay::chooseDevice("Headphones (USB Audio)"), 0);
    out().setDevices({});
    EXPECT_EQ(AudioPlay::chooseDevice("Hea"), -1);
}

TEST_F(PlaybackTest, FailedOpenLogsTheTextAndTheName) {
    char tmpl[] = "/tmp/sonorix-play-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(tmpl), 0);
    g_settings.logLevel = 5;
    out().setDevices({});
    AudioPlay p(0);
    ASSERT_EQ(p.init("Speakers (Gone)", 15, 8000, 1), 1);
    EXPECT_EQ(p.open(), 0);
    EXPECT_EQ(p.currentState(), PlayerState::Ready);
    g_settings.logLevel = 1;
    std::ifstream f("sonorixlog.dat", std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "failed to open playback\r\nSpeakers (Gone)\r\n");
    std::remove("sonorixlog.dat");
    ASSERT_EQ(chdir(cwd), 0);
    rmdir(tmpl);
}

TEST_F(PlaybackTest, OpenOnAPlayingPlayerChangesNothing) {
    auto p = openPlayer();
    ASSERT_EQ(writeBlock(*p), 1);
    ASSERT_EQ(writeBlock(*p), 1);
    size_t opens = out().openCalls().size();
    EXPECT_EQ(p->open(), 777);
    EXPECT_EQ(p->queueLength(), 2);
    EXPECT_EQ(p->facts().nextBlock, 2);
    EXPECT_EQ(out().openCalls().size(), opens);
    EXPECT_EQ(out().counters().openStreams, 1);
}

TEST_F(PlaybackTest, OpenNotificationRaisesTheDriverThreadOnce) {
    // WOM_OPEN arrives on the driver's thread and raises it once per player.
    auto p = openPlayer();
    // Without this wait the counters could be read before the notification has arrived.
    ASSERT_TRUE(out().waitQuiet());
    EXPECT_EQ(out().counters().openDelivered, 1);
    EXPECT_EQ(sim::kernel().threadRaises(), 1);
    p->close();
    ASSERT_EQ(p->open(), 1);
    ASSERT_TRUE(out().waitQuiet());
    EXPECT_EQ(out().counters().openDelivered, 2);
    // Still 1 after the second WOM_OPEN: the player remembers the raise across close and open. No
    // block is written here, since a first write raises the writer's thread and would add to the
    // count.
    EXPECT_EQ(sim::kernel().threadRaises(), 1);
}
