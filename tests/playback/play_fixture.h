// Players on the simulated wave-output driver.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "jni/registry.h"
#include "support/settings.h"
#include "platform/sim/sim.h"
#include "playback/AudioPlay.h"

namespace sonorix::testing {

// Gives the playback tests a known start: no registry players, a reset simulator, fixed settings
// and two output devices with ids 0 and 1. Tests open a player with openPlayer, feed it through
// writeBlock and read the driver's side through out(); tear-down clears players and simulator
// again.
class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        destroyAll();
        sim::resetAll();
        g_settings.jitterSize = 3;
        g_settings.speedUp = 1;
        g_settings.useCommunicationDevice = true;
        g_settings.priorityClass = -1;
        g_settings.logLevel = 1;
        out().setDevices({"Speakers (USB Audio)", "Headphones (USB Audio)"});
    }
    void TearDown() override {
        destroyAll();
        sim::resetAll();
        g_settings.useCommunicationDevice = true;
        g_settings.priorityClass = -1;
    }

    static sim::SimWaveOut& out() { return sim::waveOut(); }

    // A player of the registry, initialised and opened.
    static std::shared_ptr<AudioPlay> openPlayer(int slot = 0, const char* name = "", int32_t rate = 8000,
                                                 int32_t channels = 1) {
        auto p = getPlayer(slot);
        // EXPECT, because gtest's ASSERT cannot be used in a function that returns a value; the
        // player is handed back even after a failed step.
        EXPECT_EQ(p->init(name, int32_t(std::strlen(name)), rate, channels), 1);
        EXPECT_EQ(p->open(), 1);
        return p;
    }

    // The default 640 bytes are 320 samples of 16 bits, 40 ms at 8000 Hz mono. Keep bytes within
    // the 4000 of buf.
    static int32_t writeBlock(AudioPlay& p, int32_t bytes = 640, char fill = 0) {
        char buf[4000];
        std::memset(buf, fill, sizeof buf);
        return p.write(buf, bytes);
    }

    template <class F>
    static double secondsOf(F&& f) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

}  // namespace sonorix::testing
