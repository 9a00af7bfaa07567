// The device thread between a driver whose callback may only signal and the
// application's callback: notifications from any thread reach the
// application on one thread of the device, in order; the close notification
// comes last, after a callback that is still running, and is never lost; a
// device whose thread cannot be made is closed again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/portable/device_thread.h"
#include "platform/portable/portable_kernel.h"

using namespace sonorix::platform;

namespace {

constexpr uint32_t kData = 960, kOpen = 958, kClose = 959;

bool waitFor(const std::function<bool()>& done, int ms = 3000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A driver that records the callback it is given; its notifications come
// from whichever thread calls send().
struct FakeDriver {
    WaveCallback ring = nullptr;
    uintptr_t ringInstance = 0;
    int closes = 0;
    WaveHandle handle = reinterpret_cast<WaveHandle>(0x1234);

    uint32_t open(Kernel& k, WaveCallback cb, uintptr_t instance, WaveHandle* out) {
        return openWithDeviceThread(
            k, out, cb, instance, kClose,
            [this](WaveHandle* o, WaveCallback r, uintptr_t ri) {
                ring = r;
                ringInstance = ri;
                *o = handle;
                send(kOpen, 0);  // on the opening thread, inside open
                return MMSYSERR_NOERROR;
            },
            [this](WaveHandle) {
                ++closes;
                send(kClose, 0);
                return MMSYSERR_NOERROR;
            });
    }
    void send(uint32_t msg, uintptr_t p1) { ring(handle, msg, ringInstance, p1, 0); }
};

// The application: what it got, on which thread, and a way to hold one
// callback.
struct App {
    std::mutex m;
    std::vector<std::pair<uint32_t, uintptr_t>> got;
    std::vector<std::thread::id> threads;
    std::atomic<uintptr_t> holdAt{0};
    std::atomic<bool> held{false}, release{false};

    static void callback(WaveHandle, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
        auto* a = reinterpret_cast<App*>(instance);
        {
            std::lock_guard<std::mutex> g(a->m);
            a->got.emplace_back(msg, p1);
            a->threads.push_back(std::this_thread::get_id());
        }
        if (msg == kData && p1 == a->holdAt.load()) {
            a->held = true;
            while (!a->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return got.size();
    }
    bool closed() {
        std::lock_guard<std::mutex> g(m);
        return !got.empty() && got.back().first == kClose;
    }
};

class RefusingKernel : public PortableKernel {
public:
    ThreadHandle createThread(ThreadJob, void*) override { return nullptr; }
};

class DeviceThread : public ::testing::Test {
protected:
    // Opens the fake device; app holds its callback for data p1 == holdAt.
    void open(uintptr_t holdAt) {
        app.holdAt = holdAt;
        WaveHandle h = nullptr;
        ASSERT_EQ(drv.open(k, &App::callback, reinterpret_cast<uintptr_t>(&app), &h), MMSYSERR_NOERROR);
        EXPECT_EQ(h, drv.handle);
    }

    PortableKernel k;
    FakeDriver drv;
    App app;
    int before = deviceThreadsRunning();
};

}  // namespace

TEST_F(DeviceThread, DeliversInOrderOnItsOwnThreadAndTheCloseLast) {
    open(3);
    EXPECT_EQ(deviceThreadsRunning(), before + 1);
    // Data from two other threads (a driver thread, a resetting thread),
    // one after the other.
    std::thread([&] {
        for (uintptr_t i = 1; i <= 3; ++i) drv.send(kData, i);
    }).join();
    ASSERT_TRUE(waitFor([&] { return app.held.load(); }));
    std::thread([&] {
        for (uintptr_t i = 4; i <= 6; ++i) drv.send(kData, i);
    }).join();
    // The close is sent on the closing thread while a callback still runs:
    // it neither waits for it nor overtakes it.
    auto t0 = std::chrono::steady_clock::now();
    drv.send(kClose, 0);
    // Waiting for the held callback would never end (the test releases it
    // later): any bound a loaded machine keeps tells.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(app.count(), 4u);  // open, 1, 2, 3 (held)
    app.release = true;
    ASSERT_TRUE(waitFor([&] { return app.closed(); }));
    ASSERT_TRUE(waitFor([&] { return deviceThreadsRunning() == before; }));

    std::lock_guard<std::mutex> g(app.m);
    std::vector<std::pair<uint32_t, uintptr_t>> want{{kOpen, 0}, {kData, 1}, {kData, 2}, {kData, 3},
                                                     {kData, 4}, {kData, 5}, {kData, 6}, {kClose, 0}};
    EXPECT_EQ(app.got, want);
    for (auto id : app.threads) EXPECT_EQ(id, app.threads.front());
    EXPECT_NE(app.threads.front(), std::this_thread::get_id());
}

TEST_F(DeviceThread, AFullRingLosesDataButNeverTheClose) {
    open(1);
    drv.send(kData, 1);
    ASSERT_TRUE(waitFor([&] { return app.held.load(); }));
    uint64_t lost = deviceThreadOverflows();
    for (uintptr_t i = 2; i < 3000; ++i) drv.send(kData, i);
    drv.send(kClose, 0);
    EXPECT_GT(deviceThreadOverflows(), lost);
    app.release = true;
    ASSERT_TRUE(waitFor([&] { return app.closed(); }));
    ASSERT_TRUE(waitFor([&] { return deviceThreadsRunning() == before; }));
    std::lock_guard<std::mutex> g(app.m);
    // What was kept came in order.
    for (size_t i = 2; i + 1 < app.got.size(); ++i) EXPECT_EQ(app.got[i].second, app.got[i - 1].second + 1);
}

TEST_F(DeviceThread, ADeviceWithoutAThreadIsClosedAgain) {
    RefusingKernel refusing;
    WaveHandle h = reinterpret_cast<WaveHandle>(1);
    EXPECT_EQ(drv.open(refusing, &App::callback, reinterpret_cast<uintptr_t>(&app), &h), MMSYSERR_NOMEM);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(drv.closes, 1);
    EXPECT_EQ(app.count(), 0u);  // the application never hears of that device
    EXPECT_EQ(deviceThreadsRunning(), before);
}

// A driver thread that entered the callback just before the close and gets
// inside only after the device's thread has finished: its notification is
// dropped, reaches no application (not even the next device on the same
// record) and touches nothing freed. Records are recycled, not made anew.
TEST_F(DeviceThread, ALateCallbackAfterTheCloseIsDropped) {
    open(0);
    const uintptr_t first = drv.ringInstance;
    drv.send(kData, 1);
    drv.send(kClose, 0);
    ASSERT_TRUE(waitFor([&] { return app.closed(); }));
    ASSERT_TRUE(waitFor([&] { return deviceThreadsRunning() == before; }));
    const int records = deviceThreadRecords();
    drv.ring(drv.handle, kData, first, 2, 0);  // the late one

    App next;
    WaveHandle h = nullptr;
    ASSERT_EQ(drv.open(k, &App::callback, reinterpret_cast<uintptr_t>(&next), &h), MMSYSERR_NOERROR);
    drv.ring(drv.handle, kData, first, 3, 0);  // late, while the record serves another device
    drv.send(kData, 4);
    drv.send(kClose, 0);
    ASSERT_TRUE(waitFor([&] { return next.closed(); }));
    ASSERT_TRUE(waitFor([&] { return deviceThreadsRunning() == before; }));
    {
        std::lock_guard<std::mutex> g(app.m);
        std::vector<std::pair<uint32_t, uintptr_t>> want{{kOpen, 0}, {kData, 1}, {kClose, 0}};
        EXPECT_EQ(app.got, want);
    }
    {
        std::lock_guard<std::mutex> g(next.m);
        std::vector<std::pair<uint32_t, uintptr_t>> want{{kOpen, 0}, {kData, 4}, {kClose, 0}};
        EXPECT_EQ(next.got, want);
    }
    // Twenty more devices, one after the other, on the records there are.
    for (int i = 0; i < 20; ++i) {
        App a;
        ASSERT_EQ(drv.open(k, &App::callback, reinterpret_cast<uintptr_t>(&a), &h), MMSYSERR_NOERROR);
        drv.send(kClose, 0);
        ASSERT_TRUE(waitFor([&] { return a.closed(); }));
        ASSERT_TRUE(waitFor([&] { return deviceThreadsRunning() == before; }));
    }
    EXPECT_EQ(deviceThreadRecords(), records);
}
