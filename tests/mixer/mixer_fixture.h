// The simulated mixer with wave fakes of this folder installed in place of
// the simulated wave services. Every test ends with no handle left open.
#pragma once

#include <gtest/gtest.h>

#include "platform/sim/sim.h"
#include "tests/mixer/fake_wave.h"

namespace sonorix::test {

using sim::SimMixer;

class MixerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sim::mixer().reset();
        backend_ = sim::backend();
        backend_.waveIn = &in;
        backend_.waveOut = &out;
        platform::installBackend(&backend_);
    }
    void TearDown() override {
        EXPECT_EQ(mx.openHandles(), 0) << "mixer handles left open";
        EXPECT_TRUE(out.handles.empty()) << "wave-output handles left open";
        platform::installBackend(nullptr);
        sim::mixer().reset();
    }
    // A fresh machine within one test (for tables of cases).
    void clear() {
        EXPECT_EQ(mx.openHandles(), 0);
        EXPECT_TRUE(out.handles.empty());
        mx.reset();
        in.devices.clear();
        out.devices.clear();
        out.opens.clear();
        out.setVolumeCalls = 0;
    }

    struct Output {
        int mixer;
        uint32_t speakers;  // destination line
        uint32_t master;    // its volume control, 0 without one
        uint32_t wave;      // volume control of the wave source line, 0 without one
    };
    // Output device i (the next one) with a mixer of its own: a stereo
    // speakers destination with a master volume and a wave source line.
    Output addOutput(std::vector<uint32_t> waveLevel, std::vector<uint32_t> master = {},
                     uint32_t deviceVolume = 0xFFFFFFFFu) {
        const auto id = uint32_t(out.devices.size());
        FakeDevice d;
        d.name = "Speakers " + std::to_string(id);
        d.volume = deviceVolume;
        out.devices.push_back(d);
        Output o{mx.addMixer(), 0, 0, 0};
        mx.mapWaveOut(id, o.mixer);
        o.speakers = mx.addDestination(o.mixer, platform::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2);
        if (!master.empty()) o.master = mx.addVolume(o.speakers, master);
        const uint32_t src = mx.addSource(o.speakers, platform::MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 2);
        if (!waveLevel.empty()) o.wave = mx.addVolume(src, waveLevel);
        return o;
    }
    // Input device i (the next one) with a mixer of its own: a recording
    // destination with one stereo source line of `type`; returns its control.
    uint32_t addInput(uint32_t type, uint32_t level) {
        const auto id = uint32_t(in.devices.size());
        in.devices.push_back(FakeDevice{"Microphone " + std::to_string(id)});
        const int m = mx.addMixer();
        mx.mapWaveIn(id, m);
        const uint32_t dest = mx.addDestination(m, platform::MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2);
        return mx.addVolume(mx.addSource(dest, type, 2), {level});
    }

    SimMixer& mx = sim::mixer();
    FakeWaveIn in;
    FakeWaveOut out;

private:
    platform::Backend backend_{};
};

}  // namespace sonorix::test
