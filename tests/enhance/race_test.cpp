// A settings thread reconfiguring an enhancer while the call's capture
// thread processes blocks on the same slot: both calls are legitimate, so
// each waits for the other and answers with its own result.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/fake_jni.h"
#include "voxlane_Sonorix.h"

namespace sonorix {
namespace {

using testing::FakeJni;

TEST(EnhancerRace, ConfigureDuringProcessWaitsAndNeitherIsRefused) {
    constexpr int kSlot = 6, kBlocks = 3000, kBytes = 640;
    FakeJni setup;
    ASSERT_EQ(Java_voxlane_Sonorix_GKeltoSpeexInit(setup.env(), nullptr, kSlot, 0, 1, 0, 1, 0, 1.0f, 8000, 0), 1);

    std::atomic<bool> done{false};
    std::atomic<int> configures{0}, refusedConfigures{0}, badBlocks{0};
    std::thread settings([&] {
        FakeJni jni;
        for (int i = 0; !done.load(); ++i) {
            // Echo cancellation toggled, denoise always on: every configure is valid.
            const int r = Java_voxlane_Sonorix_GKeltoSpeexInit(jni.env(), nullptr, kSlot, 0, 1, 0, i % 2, 0, 1.0f,
                                                               8000, 0);
            configures.fetch_add(1);
            if (r != 1) refusedConfigures.fetch_add(1);
        }
    });
    std::thread capture([&] {
        FakeJni jni;
        jbyteArray nearA = jni.newArray(kBytes), farA = jni.newArray(kBytes);
        auto& n = FakeJni::bytes(nearA);
        auto& f = FakeJni::bytes(farA);
        for (int b = 0; b < kBlocks; ++b) {
            for (int k = 0; k + 1 < kBytes; k += 2) {
                n[size_t(k) + 1] = jbyte((k / 20 + b) % 2 ? 20 : -20);
                f[size_t(k) + 1] = jbyte((k / 12) % 2 ? 30 : -30);
            }
            // Without voice detection every frame is kept: the whole block.
            if (Java_voxlane_Sonorix_GKeltoSpeexProcess(jni.env(), nullptr, kSlot, nearA, kBytes, farA, kBytes) !=
                kBytes)
                badBlocks.fetch_add(1);
        }
        done = true;
    });
    capture.join();
    settings.join();

    EXPECT_EQ(badBlocks.load(), 0) << "blocks refused or lost while the enhancer was reconfigured";
    EXPECT_EQ(refusedConfigures.load(), 0) << "of " << configures.load() << " configures";
    EXPECT_GT(configures.load(), 1);
    EXPECT_NE(Java_voxlane_Sonorix_GKeltoSpeexGetObjID(setup.env(), nullptr, kSlot), 0);
    EXPECT_EQ(Java_voxlane_Sonorix_GKeltoSpeexDestroy(setup.env(), nullptr, kSlot), 1);
}

}  // namespace
}  // namespace sonorix
