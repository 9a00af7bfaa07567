// Java reads racing the registry's closes, through the native method.
#include "tests/capture/capture_support.h"
#include "tests/support/fake_jni.h"
#include "voxlane_Sonorix.h"

using namespace sonorix;
using namespace sonorix::capture;
using namespace sonorix::testing;

namespace {

class JavaRace : public CaptureTest {};

}  // namespace

TEST_F(JavaRace, JavaReadsRaceRegistryCloses) {
    FakeJni jni;  // used by the reader thread only
    wave().setPace(1);
    std::atomic<bool> stop{false};
    std::atomic<int32_t> bad{0};
    jbyteArray buf = jni.newArray(640);
    std::thread reader([&] {
        while (!stop.load()) {
            int32_t n = Java_voxlane_Sonorix_GAudioRecRead(jni.env(), nullptr, 0, buf, 640, 10);
            if (!validRaceCode(n)) bad.store(n);
        }
    });
    for (int round = 0; round < 25; ++round) {
        auto r = getRecorder(0);
        r->init(kMic, int32_t(std::strlen(kMic)), 640, 8000);
        r->open();
        // Drops the test's own reference first, so that it is the registry and a read in progress
        // that decide how long the recorder lives.
        r.reset();
        // Waits 0 to 6 ms, so the closes land at different points of the reader's 10 ms reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 7));
        EXPECT_EQ(closeRecorder(0), 1);
    }
    stop.store(true);
    // The environment belongs to the reader thread, so it is asked for a pending exception only
    // after the join.
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_FALSE(jni.exceptionPending());
    destroyAll();
    wave().setPace(sim::SimWaveIn::kManual);
    EXPECT_TRUE(wave().quiesce(3000));
    EXPECT_EQ(wave().openHandles(), 0);
}

