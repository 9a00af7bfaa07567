// Reader, driver callback and closer racing on one recorder (and on two that
// share the named event). Run under ThreadSanitizer as well as AddressSanitizer:
// the assertions here are on codes and end states, the sanitizers check that
// nothing touches freed memory or races.
#include <random>
#include <set>

#include "tests/capture/capture_support.h"
#include "tests/support/gate_kernel.h"

using namespace sonorix;
using namespace sonorix::capture;
using namespace sonorix::testing;

namespace {

class Race : public CaptureTest {};

struct ReaderLoop {
    explicit ReaderLoop(std::function<int32_t()> readOnce)
        : thread([this, readOnce] {
              while (!stop.load()) {
                  int32_t n = readOnce();
                  if (n > 0) bytes += n;
                  if (!validRaceCode(n)) bad.store(n);
              }
          }) {}
    ~ReaderLoop() { join(); }
    void join() {
        stop.store(true);
        if (thread.joinable()) thread.join();
    }
    std::atomic<bool> stop{false};
    std::atomic<int32_t> bad{0};
    std::atomic<long> bytes{0};
    std::thread thread;
};

}  // namespace

TEST_F(Race, ReaderCallbackAndCloser) {
    std::mt19937 rng(7);
    wave().setPace(0);  // the driver fills blocks as fast as they come back
    auto r = initRecorder(kMic, 320);
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(r->open(), 1) << round;
        ReaderLoop reader([&] {
            char buf[2048];
            return r->read(buf, int32_t(sizeof buf), 20);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 15000));
        r->close();
        reader.join();
        EXPECT_EQ(reader.bad.load(), 0) << round;
        EXPECT_EQ(r->currentState(), RecorderState::Ready);
        // No block slipped back to the driver behind the reset: the device closed.
        EXPECT_TRUE(waitFor([&] { return wave().openHandles() == 0; }, 2000)) << round;
        char buf[640];
        EXPECT_EQ(r->read(buf, 640, 5), -199);
    }
    wave().setPace(sim::SimWaveIn::kManual);
    expectNothingHeld(*r);
}

TEST_F(Race, ReopensOnTheCallbackThreadWhileReadingAndClosing) {
    wave().setPace(1);
    auto r = openRecorder();
    ReaderLoop reader([&] {
        char buf[1280];
        return r->read(buf, int32_t(sizeof buf), 30);
    });
    for (int i = 0; i < 12; ++i) {
        // One fault at a time: the next prepare or add, inside a callback.
        size_t opens = wave().opens().size();
        if (i % 2)
            wave().failPrepareOnCall(1, platform::MMSYSERR_NOMEM);
        else
            wave().failAddOnCall(1, platform::MMSYSERR_NOMEM);
        ASSERT_TRUE(waitFor([&] { return wave().opens().size() > opens && r->currentState() == RecorderState::Capturing; }))
            << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    r->close();
    reader.join();
    EXPECT_EQ(reader.bad.load(), 0);
    EXPECT_GT(reader.bytes.load(), 0);
    wave().setPace(sim::SimWaveIn::kManual);
    expectNothingHeld(*r);
}

TEST_F(Race, TwoRecordersSharingTheEventCloseUnderTheirReaders) {
    wave().setPace(2);
    for (int round = 0; round < 10; ++round) {
        auto a = openRecorder(kLineIn);
        auto b = openRecorder(kMic);
        {
            ReaderLoop ra([&] {
                char buf[640];
                return a->read(buf, 640, 25);
            });
            ReaderLoop rb([&] {
                char buf[640];
                return b->read(buf, 640, 25);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + round * 3));
            std::thread closeA([&] { a->close(); });
            b->close();
            closeA.join();
            ra.join();
            rb.join();
            EXPECT_EQ(ra.bad.load(), 0);
            EXPECT_EQ(rb.bad.load(), 0);
        }
    }
    wave().setPace(sim::SimWaveIn::kManual);
    EXPECT_TRUE(wave().quiesce(3000));
    EXPECT_EQ(wave().openHandles(), 0);
    EXPECT_EQ(platform::PortableKernel::namedEventCount(), namedEventsBefore_);
}

// A recorder destroyed while its device's close overran its limit: the core
// (store, lock, event) lives on with the device's callback instance, so a
// late notification finds it, and goes with the device's close notification.
TEST_F(Race, ADestroyedRecorderLivesUntilItsDeviceCloses) {
    auto r = openRecorder();
    ASSERT_EQ(wave().deliver(1), 1);
    std::weak_ptr<const device::Stream> core = r->watchCore();
    wave().delayClose(2500);  // past the close worker's 800 ms limit
    r.reset();                // the destruction's close gives up on it
    EXPECT_FALSE(core.expired()) << "the core went while its device was still open";
    EXPECT_TRUE(wave().quiesce(5000));
    EXPECT_TRUE(waitFor([&] { return core.expired(); })) << "the close notification did not let go";
}
