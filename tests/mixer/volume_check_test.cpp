#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "mixer/CMixer.h"
#include "mixer/volume_check.h"
#include "tests/mixer/mixer_fixture.h"
#include "voxlane_Sonorix.h"

namespace sonorix::test {
namespace {

using namespace platform;
using V = std::vector<uint32_t>;

TEST(LevelConversion, EdgesAndUnknown) {
    const struct {
        uint32_t level, percent;
    } levels[] = {{0, 65535}, {1, 0}, {655, 0}, {656, 1}, {3276, 4}, {5242, 7}, {5243, 8},
                  {62913, 95}, {62914, 96}, {65535, 100}, {65536, 65535}, {0xFFFFFFFFu, 65535}};
    for (auto c : levels) EXPECT_EQ(levelToPercent(c.level), c.percent) << "level " << c.level;

    const struct {
        int32_t percent;
        uint32_t level;
    } percents[] = {{50, 32767}, {76, 49806}, {1, 655}, {100, 65535}, {0, 65535}, {-5, 65535}, {101, 100}};
    for (auto c : percents) EXPECT_EQ(percentToLevel(c.percent), c.level) << "percent " << c.percent;
}

class CMixerTest : public MixerFixture {};

// The search takes the first source line of the type, whether or not it has
// a volume control, and the object is ready with controlId -1: reads are
// unknown and writes go nowhere.
TEST_F(CMixerTest, FirstLineOfTheTypeWinsEvenWithoutVolumeControl) {
    const int m = mx.addMixer();
    mx.mapWaveOut(0, m);
    const uint32_t spk = mx.addDestination(m, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2);
    mx.addVolume(mx.addSource(spk, MIXERLINE_COMPONENTTYPE_SRC_LINE, 2), {3276});
    mx.addSource(spk, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 6);  // no volume control
    const uint32_t later = mx.addVolume(mx.addSource(spk, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 2), {3276});

    CMixer c(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 0, 1);
    EXPECT_TRUE(c.ready);
    EXPECT_EQ(c.channels, 6);
    EXPECT_EQ(c.controlId, -1);
    EXPECT_EQ(c.getPercent(), 65535u);
    c.setPercent(50);
    EXPECT_EQ(mx.writes(), 0);
    EXPECT_EQ(mx.values(later), V({3276, 3276}));
}

TEST_F(CMixerTest, ReadsFirstChannelWritesUniformAndClampsPercent) {
    const Output o = addOutput({3276, 60000});
    CMixer c(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 0, 1);
    ASSERT_TRUE(c.ready);
    EXPECT_EQ(c.channels, 2);
    EXPECT_EQ(c.controlId, int32_t(o.wave));
    EXPECT_EQ(c.getPercent(), 4u);
    c.setPercent(50);
    EXPECT_EQ(mx.values(o.wave), V({32767, 32767}));
    c.setPercent(0);  // clamped to 1 %, never the 65535 of percentToLevel(0)
    EXPECT_EQ(mx.values(o.wave), V({655, 655}));
    c.setPercent(150);
    EXPECT_EQ(mx.values(o.wave), V({65535, 65535}));
}

TEST_F(CMixerTest, NotReadyWhenMixerOrDestinationIsMissing) {
    {  // no mixer for wave-input device 0
        CMixer c(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 0, 0);
        EXPECT_FALSE(c.ready);
        EXPECT_EQ(c.getPercent(), 0u);
    }
    const int m = mx.addMixer();
    mx.mapWaveIn(0, m);
    mx.addVolume(mx.addSource(mx.addDestination(m, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2),
                              MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 2),
                 {3276});
    {  // direction 0 searches the recording destination only
        CMixer c(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 0, 0);
        EXPECT_FALSE(c.ready);
        EXPECT_EQ(c.channels, 0);
        EXPECT_EQ(c.getPercent(), 0u);
        c.setPercent(50);
    }
    EXPECT_EQ(mx.writes(), 0);
    EXPECT_EQ(mx.calls(SimMixer::Op::GetValues), 0);
}

TEST_F(CMixerTest, SearchesThirtySourceLinesAtMost) {
    for (int sources : {30, 31}) {
        clear();
        const int m = mx.addMixer();
        mx.mapWaveIn(0, m);
        const uint32_t dest = mx.addDestination(m, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 1);
        for (int s = 0; s + 1 < sources; ++s) mx.addSource(dest, MIXERLINE_COMPONENTTYPE_SRC_LINE, 1);
        const uint32_t mic = mx.addVolume(mx.addSource(dest, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1), {100});
        CMixer c(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 0, 0);
        EXPECT_TRUE(c.ready);
        EXPECT_EQ(c.controlId, sources == 30 ? int32_t(mic) : -1) << sources << " sources";
    }
}

class VolumeCheckTest : public MixerFixture {};

// Passes 1 and 2 at their thresholds: 7 % or less goes to 50 %, a recording
// level at 96 % or more (or unknown) goes to 76 %.
TEST_F(VolumeCheckTest, PlaybackAndRecordingLevelsAtTheirEdges) {
    const struct {
        bool output;
        uint32_t type, level, after;
    } cases[] = {
        {true, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 3276, 32767},
        {true, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 5242, 32767},
        {true, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 5243, 5243},
        {true, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 0, 0},  // unknown: left alone
        {true, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 65535, 65535},
        {false, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 5242, 32767},
        {false, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 5243, 5243},
        {false, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 62913, 62913},
        {false, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 62914, 49806},
        {false, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 0, 49806},  // unknown counts as 96 % or more
        {false, MIXERLINE_COMPONENTTYPE_SRC_LINE, 3276, 32767},
        {false, MIXERLINE_COMPONENTTYPE_SRC_LINE, 65535, 49806},
        {false, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 3276, 32767},  // type 7 reported as a source line
    };
    for (auto c : cases) {
        clear();
        const uint32_t control = c.output ? addOutput({c.level}).wave : addInput(c.type, c.level);
        checkVolume();
        EXPECT_EQ(mx.values(control), V({c.after, c.after}))
            << (c.output ? "output" : "input") << " type " << std::hex << c.type << std::dec << " level " << c.level;
    }
}

TEST_F(VolumeCheckTest, RecordingLineWithoutVolumeControlIsLeftAlone) {
    in.devices.push_back(FakeDevice{"Microphone"});
    const int m = mx.addMixer();
    mx.mapWaveIn(0, m);
    const uint32_t dest = mx.addDestination(m, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2);
    mx.addSource(dest, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 2);
    const uint32_t second = mx.addVolume(mx.addSource(dest, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 2), {3276});
    checkVolume();
    EXPECT_EQ(mx.writes(), 0);
    EXPECT_EQ(mx.values(second), V({3276, 3276}));
}

// The speakers master: 1..5242 is raised to 32767. The per-channel form
// raises the first channel and writes the others back as read; the uniform
// form sets every channel. In the check the uniform form then reads the
// raised first channel and leaves the rest.
TEST_F(VolumeCheckTest, SpeakersMasterAtItsEdges) {
    const struct {
        V before, perChannel, uniform, check;
    } cases[] = {
        {{5242, 5242}, {32767, 5242}, {32767, 32767}, {32767, 5242}},
        {{1, 1}, {32767, 1}, {32767, 32767}, {32767, 1}},
        {{3276, 40000}, {32767, 40000}, {32767, 32767}, {32767, 40000}},
        {{5243, 5243}, {5243, 5243}, {5243, 5243}, {5243, 5243}},
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
        {{40000, 100}, {40000, 100}, {40000, 100}, {40000, 100}},  // the uniform read sees 40000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "master " << c.before[0] << "," << c.before[1]);
        clear();
        const uint32_t master = addOutput({}, c.before).master;
        fixMasterLevel(0);
        EXPECT_EQ(mx.values(master), c.perChannel);
        mx.setValues(master, c.before);
        fixMasterLevelUniform(0);
        EXPECT_EQ(mx.values(master), c.uniform);
        mx.setValues(master, c.before);
        checkVolume();
        EXPECT_EQ(mx.values(master), c.check);
    }
}

TEST_F(VolumeCheckTest, SpeakersMasterGuards) {
    const uint32_t master = addOutput({}, {3276}).master;
    fixMasterLevel(1);  // beyond the mixer count: not even opened
    EXPECT_EQ(mx.calls(SimMixer::Op::Open), 0);
    fixMasterLevelUniform(1);  // opened by index and refused
    mx.fail(SimMixer::Op::DevCaps, MMSYSERR_ERROR);
    fixMasterLevelUniform(0);  // the mixer must answer its capabilities
    EXPECT_EQ(mx.writes(), 0);
    mx.fail(SimMixer::Op::GetValues, MMSYSERR_ERROR);
    fixMasterLevel(0);
    EXPECT_EQ(mx.writes(), 0);
    EXPECT_EQ(mx.values(master), V({3276, 3276}));
}

TEST_F(VolumeCheckTest, DeviceVolumePerChannel) {
    const struct {
        uint32_t support, volume, after;
    } cases[] = {
        {WAVECAPS_LRVOLUME, 0x10001000, 0x7FFF7FFF},
        {WAVECAPS_LRVOLUME, 0x10000000, 0x7FFF0000},  // left 0: right is tested and raised
        {WAVECAPS_LRVOLUME, 0x00001000, 0x00007FFF},  // right 0: left is tested and raised
        {WAVECAPS_LRVOLUME, 0x20001000, 0x20001000},  // both set and different
        {WAVECAPS_LRVOLUME, 0x147A147A, 0x7FFF7FFF},  // 5242
        {WAVECAPS_LRVOLUME, 0x147B147B, 0x147B147B},  // 5243
        {WAVECAPS_LRVOLUME, 0x0000147B, 0x0000147B},
        {WAVECAPS_LRVOLUME, 0x00000000, 0x00000000},
        {WAVECAPS_PLAYBACKRATE, 0x10001000, 0x10001000},  // no WAVECAPS_LRVOLUME
    };
    for (auto c : cases) {
        clear();
        addOutput({}, {}, c.volume);
        out.devices[0].support = c.support;
        checkVolume();
        EXPECT_EQ(out.devices[0].volume, c.after) << std::hex << "volume 0x" << c.volume << " support " << c.support;
        if (c.support != WAVECAPS_LRVOLUME) {
            EXPECT_EQ(out.setVolumeCalls, 0);
        }
        ASSERT_EQ(out.opens.size(), 1u);
        const auto& o = out.opens[0];
        EXPECT_FALSE(o.callback);
        EXPECT_EQ(o.format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(o.format.nChannels, 2);
        EXPECT_EQ(o.format.nSamplesPerSec, 22000u);
        EXPECT_EQ(o.format.nAvgBytesPerSec, 88000u);
        EXPECT_EQ(o.format.nBlockAlign, 4);
        EXPECT_EQ(o.format.wBitsPerSample, 16);
    }
}

// The first pass handles every output device, the third only devices 0..14.
TEST_F(VolumeCheckTest, TwentyOutputDevicesThirdPassStopsAtFifteen) {
    std::vector<Output> outs;
    for (int i = 0; i < 20; ++i) outs.push_back(addOutput({3276}, {3276}, 0x10001000));
    checkVolume();
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(::testing::Message() << "device " << i);
        EXPECT_EQ(mx.values(outs[i].wave), V({32767, 32767}));
        EXPECT_EQ(mx.values(outs[i].master), i < 15 ? V({32767, 3276}) : V({3276, 3276}));
        EXPECT_EQ(out.devices[i].volume, i < 15 ? 0x7FFF7FFFu : 0x10001000u);
    }
    EXPECT_EQ(out.opens.size(), 15u);
    EXPECT_EQ(out.opens.back().id, 14u);
}

// A faulting or failing mixer driver ends only the step it is in: every other
// step still runs, no handle stays open and the check itself never throws.
TEST_F(VolumeCheckTest, EveryStepIsGuardedOnItsOwn) {
    using Op = SimMixer::Op;
    for (Op op : {Op::Open, Op::DevCaps, Op::LineByType, Op::SourceLine, Op::LineControl, Op::GetValues,
                  Op::SetValues}) {
        for (bool throws : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "op " << int(op) << (throws ? " throws" : " fails"));
            clear();
            const Output broken = addOutput({3276}, {3276}, 0x10001000);
            const Output fine = addOutput({3276}, {3276}, 0x10001000);
            const uint32_t mic = addInput(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 62914);
            if (throws) {
                mx.fault(op, broken.mixer);
            } else {
                mx.fail(op, MMSYSERR_ERROR, broken.mixer);
            }
            EXPECT_NO_THROW(checkVolume());
            EXPECT_EQ(mx.values(fine.wave), V({32767, 32767}));
            EXPECT_EQ(mx.values(fine.master), V({32767, 3276}));
            EXPECT_EQ(mx.values(mic), V({49806, 49806}));
            EXPECT_EQ(out.devices[0].volume, 0x7FFF7FFFu);  // the device volume does not need the mixer
            EXPECT_EQ(out.devices[1].volume, 0x7FFF7FFFu);
            if (op != Op::DevCaps) {
                EXPECT_EQ(mx.values(broken.wave), V({3276, 3276}));
            }
        }
    }
}

TEST_F(VolumeCheckTest, FaultingDeviceVolumeStillClosesTheProbe) {
    addOutput({}, {}, 0x10001000);
    addOutput({}, {}, 0x10001000);
    addOutput({}, {}, 0x10001000);
    out.devices[0].getVolumeThrows = true;
    out.devices[1].openResult = MMSYSERR_ALLOCATED;
    checkVolume();  // the fixture checks that device 0 was closed again
    EXPECT_EQ(out.devices[0].volume, 0x10001000u);
    EXPECT_EQ(out.devices[1].volume, 0x10001000u);
    EXPECT_EQ(out.devices[2].volume, 0x7FFF7FFFu);
}

TEST_F(VolumeCheckTest, NativeMethodAnswersOneWhateverHappens) {
    addOutput({3276}, {3276}, 0x10001000);
    EXPECT_EQ(Java_voxlane_Sonorix_GAudioCheckVolume(nullptr, nullptr), 1);
    EXPECT_EQ(out.devices[0].volume, 0x7FFF7FFFu);
    mx.fault(SimMixer::Op::NumDevs);
    mx.fault(SimMixer::Op::Open);
    out.devices[0].getVolumeThrows = true;
    EXPECT_EQ(Java_voxlane_Sonorix_GAudioCheckVolume(nullptr, nullptr), 1);
    clear();  // no devices at all
    EXPECT_EQ(Java_voxlane_Sonorix_GAudioCheckVolume(nullptr, nullptr), 1);
}

// A driver whose close hangs costs the check the close worker's limit per
// device, and a close that never returns does not hang it: the worker is
// abandoned and closes once the driver lets it.
TEST(VolumeCheckHungClose, EachProbeCloseIsBounded) {
    sim::resetAll();
    platform::installBackend(&sim::backend());
    sim::SimWaveOut& out = sim::waveOut();
    out.setDevices({"Speakers", "Headphones", "Line out"});
    for (uint32_t block : {900u, sim::SimWaveOut::kForever}) {
        SCOPED_TRACE(block == 900u ? "900 ms per close" : "a close that never returns");
        out.blockClose(block);
        auto start = std::chrono::steady_clock::now();
        auto check = std::async(std::launch::async, [] { return Java_voxlane_Sonorix_GAudioCheckVolume(nullptr, nullptr); });
        // Three closes at a limit of 800 ms each, with room for a loaded machine.
        const bool returned = check.wait_for(std::chrono::seconds(6)) == std::future_status::ready;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_TRUE(returned) << "the check still runs after " << ms.count() << " ms";
        out.releaseBlocked();
        EXPECT_EQ(check.get(), 1);
        // The abandoned closes finish once the driver returns.
        EXPECT_TRUE(out.waitUntil([](const sim::SimWaveOut::Counters& c) { return c.openStreams == 0 && c.blockedNow == 0; }))
            << out.counters().openStreams << " streams open";
        EXPECT_EQ(out.counters().closes, block == 900u ? 3 : 6);
    }
    platform::installBackend(nullptr);
    sim::resetAll();
}

}  // namespace
}  // namespace sonorix::test
