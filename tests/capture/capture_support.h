// Shared fixture for the capture suites: a fresh simulation per test, two
// scripted capture devices, a kernel that can be scripted, and helpers to
// read the simulated driver's block pattern back out of captured bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/AudioRec.h"
#include "jni/registry.h"
#include "support/settings.h"
#include "platform/backend.h"
#include "platform/sim/sim.h"

namespace sonorix::testing {

using Clock = std::chrono::steady_clock;

inline long msSince(Clock::time_point t0) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// The blocks of a recorder's current ring, through the device layer's test
// seam (a test may set their headers as a driver would leave them).
inline std::span<WaveBlock> blocksOf(AudioRec& r) {
    device::Ring& ring = device::StreamSeam::ring(r.stream());
    return {ring.blocks.get(), size_t(ring.count)};
}

inline bool waitFor(const std::function<bool()>& done, int ms = 3000) {
    auto t0 = Clock::now();
    while (!done()) {
        if (msSince(t0) > ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

constexpr const char* kLineIn = "Line In (USB Audio)";
constexpr const char* kMic = "Microphone (USB Audio)";

// The sequence number the simulated driver wrote at the start of a block.
inline uint64_t seqAt(const char* p) {
    uint64_t s = 0;
    for (int i = 0; i < 8; ++i) s |= uint64_t(uint8_t(p[i])) << (8 * i);
    return s;
}

// True when [p, p+len) is block `seq` of the default pattern.
// What a read racing a close may answer: data, or one of the codes of a
// recorder that stopped capturing under it.
inline bool validRaceCode(int32_t n) {
    static const std::set<int32_t> codes = {-197, -199, -196, -195, -416, -415, -411, -139, -55};
    return n > 0 || codes.count(n) > 0;
}

inline bool isBlock(const char* p, uint64_t seq, int len) {
    for (int i = 0; i < len; ++i) {
        uint8_t want = i < 8 ? uint8_t(seq >> (8 * i)) : uint8_t(seq);
        if (uint8_t(p[i]) != want) return false;
    }
    return true;
}

// The sim kernel with scriptable events, waits and sleeps. One instance for
// the process: abandoned workers may still call it after their test.
class ScriptKernel : public sim::SimKernel {
public:
    static ScriptKernel& instance() {
        static auto* k = new ScriptKernel;
        return *k;
    }

    void clear() {
        reset();
        failCreates.store(0);
        scriptWait.store(false);
        waitResult.store(platform::WAIT_TIMEOUT);
        waitError.store(0);
        advanceOnWait.store(0);
        waits.store(0);
        sleeps3.store(0);
        threadsMade.store(0);
        std::lock_guard<std::mutex> g(m);
        names.clear();
        onResetEvent = nullptr;
        onRaiseThread = nullptr;
    }

    std::vector<std::string> eventNames() {
        std::lock_guard<std::mutex> g(m);
        return names;
    }

    platform::EventHandle createEvent(const char* name, bool manualReset, bool initialState) override {
        {
            std::lock_guard<std::mutex> g(m);
            names.push_back(name ? name : "(unnamed)");
        }
        if (failCreates.load() > 0) {
            failCreates.fetch_sub(1);
            return nullptr;
        }
        return SimKernel::createEvent(name, manualReset, initialState);
    }

    uint32_t waitEvent(platform::EventHandle e, uint32_t timeoutMs) override {
        waits.fetch_add(1);
        if (!scriptWait.load()) return SimKernel::waitEvent(e, timeoutMs);
        advance(advanceOnWait.load());
        scriptedError = waitError.load();
        return waitResult.load();
    }

    uint32_t lastError() override { return scriptWait.load() ? scriptedError : SimKernel::lastError(); }

    void sleep(uint32_t ms) override {
        if (ms == 3) sleeps3.fetch_add(1);
        SimKernel::sleep(ms);
    }

    platform::ThreadHandle createThread(platform::ThreadJob job, void* arg) override {
        threadsMade.fetch_add(1);
        return SimKernel::createThread(job, arg);
    }

    bool resetEvent(platform::EventHandle e) override {
        runOnce(onResetEvent);
        return SimKernel::resetEvent(e);
    }

    bool raiseThreadAboveNormal() override {
        runOnce(onRaiseThread);
        return SimKernel::raiseThreadAboveNormal();
    }

    // Run once, on the next call of their kernel operation (from any thread),
    // before the operation itself: a way to act in the middle of a read.
    void setOnResetEvent(std::function<void()> f) {
        std::lock_guard<std::mutex> g(m);
        onResetEvent = std::move(f);
    }
    void setOnRaiseThread(std::function<void()> f) {
        std::lock_guard<std::mutex> g(m);
        onRaiseThread = std::move(f);
    }

    std::atomic<int> failCreates{0};  // the next n event creations fail
    std::atomic<bool> scriptWait{false};
    std::atomic<uint32_t> waitResult{platform::WAIT_TIMEOUT};
    std::atomic<uint32_t> waitError{0};
    std::atomic<uint32_t> advanceOnWait{0};  // ms the (set) tick moves per wait
    std::atomic<int> waits{0};
    std::atomic<int> sleeps3{0};
    std::atomic<int> threadsMade{0};

private:
    void runOnce(std::function<void()>& hook) {
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> g(m);
            f.swap(hook);
        }
        if (f) f();
    }

    static thread_local uint32_t scriptedError;
    std::mutex m;
    std::vector<std::string> names;
    std::function<void()> onResetEvent, onRaiseThread;
};

inline thread_local uint32_t ScriptKernel::scriptedError = 0;

// Runs the test in a fresh working directory with logging on.
class LogCapture {
public:
    LogCapture() {
        old_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               ("sonorix-capture-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        level_ = g_settings.logLevel.exchange(5);
    }
    ~LogCapture() {
        g_settings.logLevel.store(level_);
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    std::string text() const {
        std::ifstream in(dir_ / "sonorixlog.dat", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void clear() const { std::filesystem::remove(dir_ / "sonorixlog.dat"); }

private:
    std::filesystem::path old_, dir_;
    int32_t level_;
};

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::installBackend(nullptr);
        sim::resetAll();
        destroyAll();
        ScriptKernel::instance().clear();
        g_settings.priorityClass.store(-1);
        g_settings.useCommunicationDevice.store(true);
        g_settings.logLevel.store(1);
        sim::waveIn().setDevices({{kLineIn}, {kMic}});
        namedEventsBefore_ = platform::PortableKernel::namedEventCount();
    }

    void TearDown() override {
        destroyAll();
        sim::waveIn().reset();  // ends injected delays and closes what is left
        platform::installBackend(nullptr);
        sim::resetAll();
    }

    // The sim backend with the scriptable kernel in place of the sim kernel.
    static void useScriptKernel() {
        static platform::Backend b = sim::backend();
        b.kernel = &ScriptKernel::instance();
        platform::installBackend(&b);
    }
    static ScriptKernel& script() { return ScriptKernel::instance(); }
    static sim::SimWaveIn& wave() { return sim::waveIn(); }

    static std::shared_ptr<AudioRec> initRecorder(const char* name = kMic, int32_t bufferSize = 640,
                                                  int32_t rate = 8000) {
        auto r = std::make_shared<AudioRec>(0);
        EXPECT_EQ(r->init(name, int32_t(std::strlen(name)), bufferSize, rate), 1);
        return r;
    }

    static std::shared_ptr<AudioRec> openRecorder(const char* name = kMic, int32_t bufferSize = 640,
                                                  int32_t rate = 8000) {
        auto r = initRecorder(name, bufferSize, rate);
        EXPECT_EQ(r->open(), 1);
        return r;
    }

    // Everything the recorder took from the driver and the kernel is back.
    void expectNothingHeld(AudioRec& r) {
        EXPECT_TRUE(wave().quiesce(3000));
        EXPECT_EQ(wave().openHandles(), 0);
        EXPECT_EQ(wave().heldBlocks(), 0);
        EXPECT_EQ(r.facts().event, nullptr);
        EXPECT_EQ(platform::PortableKernel::namedEventCount(), namedEventsBefore_);
    }

    int namedEventsBefore_ = 0;
};

}  // namespace sonorix::testing
