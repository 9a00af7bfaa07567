// Many Java threads at once: recorders, players and enhancers initialised,
// opened, read, written, closed and destroyed, GDestroy and the in-call
// query in between, while the simulated drivers call back and faults come
// and go. Each recorder and player slot has one thread that initialises,
// opens and reads or writes it (the library's contract: one reader per
// recorder, one writer per player); other threads close the same slots,
// destroy everything and query them meanwhile. Enhancer slots are shared
// outright. A watchdog fails the run when any
// call stays inside the library too long (a deadlock or a hung close); every
// close is held to its limit; afterwards the library must work as new.
//
// SONORIX_STRESS_SECONDS sets the length of the run (default 6).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/AudioRec.h"
#include "enhance/AudioEnch.h"
#include "jni/registry.h"
#include "support/settings.h"
#include "platform/sim/sim.h"
#include "playback/AudioPlay.h"
#include "tests/fuzz/fuzz_sim.h"
#include "tests/support/fake_jni.h"
#include "voxlane_Sonorix.h"

namespace sonorix {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FakeJni;

// Read from the steady clock, so a change of the wall clock during the run can neither stretch a
// measured close nor set off the watchdog.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// atoi gives 0 for text that is not a number, so an unset, unreadable, zero or negative setting
// all fall back to 6 seconds.
int stressSeconds() {
    const char* s = std::getenv("SONORIX_STRESS_SECONDS");
    int v = s ? std::atoi(s) : 0;
    return v > 0 ? v : 6;
}

// Limits a single call must keep. A recorder close is at most about 3.1 s
// and a player close about 3.6 s even when every driver call hangs; the
// margins absorb a slow sanitizer build on a loaded machine.
constexpr int64_t kRecCloseLimitMs = 3100 + 1900;
// This comes to 5500 ms and the recorder's limit to 5000 ms, so kDestroyStuckMs below works out at
// 10 * 10500 = 105000 ms.
constexpr int64_t kPlayCloseLimitMs = 3600 + 1900;
// No call may stay longer than this: the watchdog's deadlock limit.
constexpr int64_t kStuckMs = 20000;
// GDestroy closes up to ten recorders and ten players one after the other.
constexpr int64_t kDestroyStuckMs = 10 * (kRecCloseLimitMs + kPlayCloseLimitMs);

// What one worker is doing, for the watchdog.
struct Activity {
    // Written by the worker and read by the watchdog. It is both the start time and the flag that
    // says a call is running, so it must go back to -1 after each call.
    std::atomic<int64_t> since{-1};  // ms; -1 when outside the library
    // Just the pointer is kept, so a name must outlive the run; the callers pass string literals.
    std::atomic<const char*> call{""};
    // Raised after a call returns, so a call still running is not in the count.
    std::atomic<uint64_t> calls{0};
};

// Shared by the workers, the watchdog and the test's own thread. Each worker writes its own
// Activity through atomics and needs no lock; the fault list is written by many threads and has
// the mutex.
class Stress {
public:
    // The vector gets its full size here because an Activity holds atomics and can be neither
    // copied nor moved, so the vector could not grow later.
    explicit Stress(int workers) : activity_(size_t(workers)) {}

    // Runs fn as one library call of worker w, under the watchdog's eye.
    template <class F>
    auto call(int w, const char* name, F&& fn) {
        // w must be below the worker count given to the constructor and belong to one thread
        // alone; two threads on one index would overwrite each other's start times.
        Activity& a = activity_[size_t(w)];
        a.call.store(name);
        // Stored after the name, so when watch() sees this start time it cannot pair it with the
        // name of an earlier call.
        a.since.store(nowMs());
        // The result is kept while the activity is cleared, so fn must return a value; that is why
        // the lambdas that just set driver faults end in return 0.
        auto r = fn();
        a.since.store(-1);
        a.calls.fetch_add(1);
        return r;
    }

    // Callable from any thread. The list stops at 20 entries so that a fault repeated in a tight
    // loop does not flood the report; one entry is enough to fail the test.
    void fault(const std::string& what) {
        std::lock_guard<std::mutex> g(m_);
        if (faults_.size() < 20) faults_.push_back(what);
    }
    // Hands back a copy made under the lock, so the caller can walk it without holding the mutex.
    std::vector<std::string> faults() {
        std::lock_guard<std::mutex> g(m_);
        return faults_;
    }

    // Aborts the whole test run with a report when a call is stuck.
    void watch(const std::atomic<bool>& done) {
        // Polls every 100 ms, so a stuck call is noticed up to about that much after its limit.
        // The loop ends on done, which the test sets after the workers have joined, so calls still
        // finishing after the stop are watched too.
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Taken before the start times are read. A call that begins in between gives a small
            // negative difference, which in signed arithmetic stays under the limit; unsigned
            // values would wrap and abort a healthy run.
            const int64_t now = nowMs();
            for (size_t w = 0; w < activity_.size(); ++w) {
                const int64_t since = activity_[w].since.load();
                const char* name = activity_[w].call.load();
                // The longer limit is chosen by the text of the name, so a GDestroy call must be
                // passed to call() under exactly this name: it gets 105 s where other calls get 20
                // s.
                const int64_t limit = std::string(name) == "GDestroy" ? kDestroyStuckMs : kStuckMs;
                if (since >= 0 && now - since > limit) {
                    std::fprintf(stderr, "watchdog: worker %zu inside %s for %lld ms: deadlock or hang\n", w, name,
                                 (long long)(now - since));
                    // A stuck worker can never be joined, so an ordinary test failure would never
                    // be reported. The message is flushed first because abort ends the process at
                    // once.
                    std::fflush(stderr);
                    std::abort();
                }
            }
        }
    }

    // Adds up the counters one by one, which is no snapshot while workers run; the test calls it
    // after the joins, when the sum is exact.
    uint64_t totalCalls() const {
        uint64_t n = 0;
        for (auto& a : activity_) n += a.calls.load();
        return n;
    }

private:
    // Never resized after construction, so the reference call() holds stays valid while the
    // library call runs.
    std::vector<Activity> activity_;
    // Guards faults_ and nothing else.
    std::mutex m_;
    std::vector<std::string> faults_;
};

bool oneOf(int r, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), r) != codes.end();
}

// Accepts the listed codes and two open-ended bands: -1000 down to -2999, and -5000 down to -6999.
// So -1003 passes, while -3000 and 0 are faults.
bool openCode(int r) {
    return oneOf(r, {1, 2, 777, -777, -776, -4000, -399, -898}) || (r <= -1000 && r > -3000) ||
           (r <= -5000 && r > -7000);
}

class StressTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The slots belong to the process and not to a test, so what an earlier test left is
        // destroyed before the simulated drivers under it are reset.
        Java_voxlane_Sonorix_GDestroy(nullptr, nullptr);
        fuzz::simctl::resetAll();
        fuzz::simctl::setup({2, 2, 1, 2, 1, 0});
    }
    void TearDown() override {
        // Held driver calls are let go first, so that the closes inside GDestroy do not have to
        // wait for them.
        fuzz::simctl::releaseAll();
        Java_voxlane_Sonorix_GDestroy(nullptr, nullptr);
        // An empty string is the passing answer; other text shows up in the failure message. It is
        // asked before resetAll, while the state the test left behind can still be seen.
        EXPECT_EQ(fuzz::simctl::quiet(5000), "");
        fuzz::simctl::resetAll();
        // g_settings outlives the test, so the values are put back here and the next test in the
        // process does not start with those of the worker threads.
        g_settings.jitterSize.store(3);
        g_settings.speedUp.store(1);
        g_settings.priorityClass.store(-1);
    }
};

// Enhancer slots 0 and 1 are shared by every enhancer worker; each also
// has a slot of its own.
int pickSlot(std::mt19937& rng, int own) { return rng() % 3 == 0 ? own : int(rng() % 2); }

// The test thread starts the watchdog and 13 workers, sleeps for the run, stops and joins them,
// then reports the collected faults. A short call on one thread follows, with stricter
// expectations, to show that nothing stayed broken.
TEST_F(StressTest, ManyThreadsOnSharedAndPrivateSlotsWithFaults) {
    constexpr int kCapture = 4, kPlayback = 3, kEnhance = 3, kChaos = 2, kFaults = 1;
    // 4 + 3 + 3 + 2 + 1 = 13. It sizes the watchdog's table, so a new group of threads must be
    // added here as well.
    constexpr int kWorkers = kCapture + kPlayback + kEnhance + kChaos + kFaults;
    const int seconds = stressSeconds();
    Stress st(kWorkers);
    std::atomic<bool> stop{false}, watchDone{false};
    std::atomic<uint64_t> bytesRead{0}, blocksWritten{0}, recCloses{0}, playCloses{0}, destroys{0};
    std::atomic<int64_t> slowestRecClose{0}, slowestPlayClose{0}, slowestDestroy{0};
    // Raises m to v if v is larger. A failed exchange loads the present value into cur, so the
    // test is made again: with m at 40 and threads bringing 70 and 90, if 90 lands first the other
    // sees 90 and gives up.
    auto maxInto = [](std::atomic<int64_t>& m, int64_t v) {
        int64_t cur = m.load();
        while (v > cur && !m.compare_exchange_weak(cur, v)) {
        }
    };

    // Kept out of the threads vector because it must outlive the workers that are joined through
    // it.
    std::thread watchdog([&] { st.watch(watchDone); });
    std::vector<std::thread> threads;
    // Runs on through all the groups, giving each thread its own row in the watchdog's table.
    int w = 0;

    for (int i = 0; i < kCapture; ++i, ++w) {
        // w and i are copied because the loop changes them while the thread runs. The rest is
        // taken by reference and lives in the test until the joins.
        threads.emplace_back([&, w, i] {
            FakeJni jni;
            JNIEnv* env = jni.env();
            // Fixed seeds, with a different one for each thread: the choices repeat from run to
            // run, though the way the threads interleave does not.
            std::mt19937 rng(100 + i);
            jbyteArray name = jni.newArray(7);
            std::memcpy(FakeJni::bytes(name).data(), "default", 7);
            jbyteArray buf = jni.newArray(4000);
            const int slot = i;  // recorder slots 0..3
            while (!stop.load()) {
                int r = st.call(w, "GAudioRecInit",
                                [&] { return Java_voxlane_Sonorix_GAudioRecInit(env, nullptr, slot, name, 7, 640, 8000); });
                if (!oneOf(r, {0, 1, -54})) st.fault("GAudioRecInit -> " + std::to_string(r));
                r = st.call(w, "GAudioRecOpen", [&] { return Java_voxlane_Sonorix_GAudioRecOpen(env, nullptr, slot); });
                // A refused open does not end the round: the reads below run all the same, so
                // reading a recorder that is not open is exercised too.
                if (!openCode(r)) st.fault("GAudioRecOpen -> " + std::to_string(r));
                // 0 to 11 reads; with 0 the close can follow the open directly.
                const int reads = int(rng() % 12);
                for (int k = 0; k < reads && !stop.load(); ++k) {
                    // 10 to 3999 bytes, within the 4000-byte array, and both below and above the
                    // 640 the recorder was initialised with.
                    const int want = 10 + int(rng() % 3990);
                    r = st.call(w, "GAudioRecRead",
                                [&] { return Java_voxlane_Sonorix_GAudioRecRead(env, nullptr, slot, buf, want, 20); });
                    // A read without data must answer with a negative code, so 0 is a fault, as is
                    // more than was asked for. Negative codes pass, because closes and driver
                    // faults are expected here.
                    if (r == 0 || r > want) st.fault("GAudioRecRead -> " + std::to_string(r));
                    if (r > 0) bytesRead.fetch_add(uint64_t(r));
                    if (jni.exceptionPending()) st.fault("a Java exception left pending by a read");
                }
                // One round in four skips the close, so the next init can meet a recorder that is
                // still open.
                if (rng() % 4 != 0) {
                    const int64_t t0 = nowMs();
                    r = st.call(w, "GAudioRecClose", [&] { return Java_voxlane_Sonorix_GAudioRecClose(env, nullptr, slot); });
                    // Measured around the whole call, so any wait for another thread working on
                    // the same slot counts against the limit.
                    const int64_t took = nowMs() - t0;
                    maxInto(slowestRecClose, took);
                    recCloses.fetch_add(1);
                    // 0 passes here while other threads close the same slot; the check on one
                    // thread after the stress insists on 1.
                    if (r != 0 && r != 1) st.fault("GAudioRecClose -> " + std::to_string(r));
                    if (took > kRecCloseLimitMs) st.fault("a recorder close took " + std::to_string(took) + " ms");
                }
                st.call(w, "GGetIfInCall", [&] { return Java_voxlane_Sonorix_GGetIfInCall(env, nullptr); });
            }
        });
    }

    for (int i = 0; i < kPlayback; ++i, ++w) {
        threads.emplace_back([&, w, i] {
            FakeJni jni;
            JNIEnv* env = jni.env();
            std::mt19937 rng(200 + i);
            jbyteArray block = jni.newArray(3999, 7);
            const int slot = i;  // player slots 0..2
            while (!stop.load()) {
                int r = st.call(w, "GAudioPlayInit", [&] {
                    return Java_voxlane_Sonorix_GAudioPlayInit(env, nullptr, slot, nullptr, 0, 8000, 1 + int(rng() % 2));
                });
                if (!oneOf(r, {0, 1, -51})) st.fault("GAudioPlayInit -> " + std::to_string(r));
                r = st.call(w, "GAudioPlayOpen", [&] { return Java_voxlane_Sonorix_GAudioPlayOpen(env, nullptr, slot); });
                if (!oneOf(r, {1, 0, 777, -776, -777, -615, -621})) st.fault("GAudioPlayOpen -> " + std::to_string(r));
                const int writes = int(rng() % 30);
                for (int k = 0; k < writes && !stop.load(); ++k) {
                    // 1 to 3999 bytes, odd lengths included, which end in the middle of a 16-bit
                    // sample.
                    const int len = 1 + int(rng() % 3999);
                    r = st.call(w, "GAudioPlayWrite",
                                [&] { return Java_voxlane_Sonorix_GAudioPlayWrite(env, nullptr, slot, block, len); });
                    if (!oneOf(r, {1, -100, -101, -103, -104, -105, -107, -110, -111, -112, -121}))
                        st.fault("GAudioPlayWrite -> " + std::to_string(r));
                    // The other accepted codes are refusals, so the total printed at the end
                    // covers the writes that returned 1.
                    if (r == 1) blocksWritten.fetch_add(1);
                    const int q = st.call(w, "GAudioPlayGetQueue",
                                          [&] { return Java_voxlane_Sonorix_GAudioPlayGetQueue(env, nullptr, slot); });
                    // There is no error code for the queue: even on a slot that another thread is
                    // closing, the answer must lie between 0 and 90.
                    if (q < 0 || q > 90) st.fault("GAudioPlayGetQueue -> " + std::to_string(q));
                    const int s = st.call(w, "GAudioPlayGetSpeedup",
                                          [&] { return Java_voxlane_Sonorix_GAudioPlayGetSpeedup(env, nullptr, slot); });
                    if (!oneOf(s, {-1, 0, 1})) st.fault("GAudioPlayGetSpeedup -> " + std::to_string(s));
                    // One write in four is followed by a pause, so writes come in bursts far
                    // faster than real time and press on the player's queue.
                    if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                if (rng() % 4 != 0) {
                    const int64_t t0 = nowMs();
                    r = st.call(w, "GAudioPlayClose", [&] { return Java_voxlane_Sonorix_GAudioPlayClose(env, nullptr, slot); });
                    const int64_t took = nowMs() - t0;
                    maxInto(slowestPlayClose, took);
                    playCloses.fetch_add(1);
                    // Unlike the recorder's close, this must return 1 even when another thread has
                    // closed the slot first.
                    if (r != 1) st.fault("GAudioPlayClose -> " + std::to_string(r));
                    if (took > kPlayCloseLimitMs) st.fault("a player close took " + std::to_string(took) + " ms");
                }
            }
        });
    }

    for (int i = 0; i < kEnhance; ++i, ++w) {
        threads.emplace_back([&, w, i] {
            FakeJni jni;
            JNIEnv* env = jni.env();
            std::mt19937 rng(300 + i);
            jbyteArray nearA = jni.newArray(4000, 3), farA = jni.newArray(4000, 5);
            // 0 and -1 are no sample rates; they check that a bad rate is answered with 0 or 1
            // like the others.
            static const int rates[] = {8000, 16000, 32000, 48000, 0, -1};
            while (!stop.load()) {
                // The private slots are 6, 7 and 8. About a third of the draws go there and a
                // third to each of the shared slots 0 and 1.
                const int slot = pickSlot(rng, 6 + i);
                switch (rng() % 5) {
                    case 0:
                    case 1: {
                        const int r = st.call(w, "GKeltoSpeexInit", [&] {
                            return Java_voxlane_Sonorix_GKeltoSpeexInit(env, nullptr, slot, 1, 1, 0, int(rng() % 2),
                                                                        int(rng() % 2), 1.0f, rates[rng() % 6], 0);
                        });
                        if (r != 0 && r != 1) st.fault("GKeltoSpeexInit -> " + std::to_string(r));
                        break;
                    }
                    case 2:
                    case 3: {
                        const int len = 1 + int(rng() % 4000);
                        const int r = st.call(w, "GKeltoSpeexProcess", [&] {
                            return Java_voxlane_Sonorix_GKeltoSpeexProcess(env, nullptr, slot, nearA, len, farA, len);
                        });
                        // Either -91 or between 1 and len bytes; 0 and anything longer than the
                        // input are faults.
                        if (r != -91 && (r < 1 || r > len)) st.fault("GKeltoSpeexProcess -> " + std::to_string(r));
                        break;
                    }
                    default: {
                        const int r = st.call(w, rng() % 2 ? "GKeltoSpeexDestroy" : "GKeltoSpeexGetObjID", [&] {
                            // The object id has no expected value during the run, so the comma
                            // drops it and yields 1; the check below then bears on the destroy
                            // alone.
                            return rng() % 2 ? Java_voxlane_Sonorix_GKeltoSpeexDestroy(env, nullptr, slot)
                                             : (Java_voxlane_Sonorix_GKeltoSpeexGetObjID(env, nullptr, slot), 1);
                        });
                        if (r != 1) st.fault("GKeltoSpeexDestroy -> " + std::to_string(r));
                    }
                }
            }
        });
    }

    // Closes of the slots the other workers use, GDestroy, GInit, the
    // queries and the settings, now and then.
    for (int c = 0; c < kChaos; ++c, ++w) {
        threads.emplace_back([&, w, c] {
            FakeJni jni;
            JNIEnv* env = jni.env();
            std::mt19937 rng(400 + c);
            jbyteArray list = jni.newArray(8192);
            while (!stop.load()) {
                // 2 to 16 ms between actions, which leaves the other workers time to get a slot
                // open before it is closed under them.
                std::this_thread::sleep_for(std::chrono::milliseconds(2 + rng() % 15));
                // Slots 0 to 3 cover all the recorder and player workers and the two shared
                // enhancers.
                const int slot = int(rng() % 4);
                switch (rng() % 12) {
                    case 0: {
                        // Just the first of these threads destroys, so two GDestroy calls never
                        // overlap during the run. It happens in one round of 12 * 3 = 36; at 9 ms
                        // average pause that is about every third of a second, plus the time of
                        // the calls.
                        if (c != 0 || rng() % 3 != 0) break;  // GDestroy now and then
                        const int64_t t0 = nowMs();
                        st.call(w, "GDestroy", [&] { return Java_voxlane_Sonorix_GDestroy(env, nullptr); });
                        // Recorded for the report alone; the one limit on GDestroy is the
                        // watchdog's.
                        maxInto(slowestDestroy, nowMs() - t0);
                        destroys.fetch_add(1);
                        break;
                    }
                    case 1:
                    case 2: {
                        const int64_t t0 = nowMs();
                        const int r = st.call(w, "GAudioRecClose",
                                              [&] { return Java_voxlane_Sonorix_GAudioRecClose(env, nullptr, slot); });
                        // The close may land in the middle of the owner's open, read or close, and
                        // is held to the same limit as the owner's.
                        const int64_t took = nowMs() - t0;
                        maxInto(slowestRecClose, took);
                        recCloses.fetch_add(1);
                        if (r != 0 && r != 1) st.fault("GAudioRecClose -> " + std::to_string(r));
                        if (took > kRecCloseLimitMs) st.fault("a recorder close took " + std::to_string(took) + " ms");
                        break;
                    }
                    case 3:
                    case 4: {
                        const int64_t t0 = nowMs();
                        const int r = st.call(w, "GAudioPlayClose",
                                              [&] { return Java_voxlane_Sonorix_GAudioPlayClose(env, nullptr, slot); });
                        const int64_t took = nowMs() - t0;
                        maxInto(slowestPlayClose, took);
                        playCloses.fetch_add(1);
                        if (r != 1) st.fault("GAudioPlayClose -> " + std::to_string(r));
                        if (took > kPlayCloseLimitMs) st.fault("a player close took " + std::to_string(took) + " ms");
                        break;
                    }
                    case 5: st.call(w, "GKeltoSpeexDestroy", [&] { return Java_voxlane_Sonorix_GKeltoSpeexDestroy(env, nullptr, slot); }); break;
                    case 6: {
                        const int q = st.call(w, "GAudioPlayGetQueue", [&] { return Java_voxlane_Sonorix_GAudioPlayGetQueue(env, nullptr, slot); });
                        if (q < 0 || q > 90) st.fault("GAudioPlayGetQueue -> " + std::to_string(q));
                        const int s = st.call(w, "GAudioPlayGetSpeedup", [&] { return Java_voxlane_Sonorix_GAudioPlayGetSpeedup(env, nullptr, slot); });
                        if (!oneOf(s, {-1, 0, 1})) st.fault("GAudioPlayGetSpeedup -> " + std::to_string(s));
                        break;
                    }
                    case 7:
                        st.call(w, rng() % 2 ? "GAudioRecDevList" : "GAudioPlayDevList", [&] {
                            return rng() % 2 ? Java_voxlane_Sonorix_GAudioRecDevList(env, nullptr, slot, list, 8190)
                                             : Java_voxlane_Sonorix_GAudioPlayDevList(env, nullptr, slot, list, 8190);
                        });
                        break;
                    case 8: st.call(w, "GInit", [&] { return Java_voxlane_Sonorix_GInit(env, nullptr, 0, 1); }); break;
                    // Sizes from -1 to 7, so a negative one is tried as well.
                    case 9: st.call(w, "GSetJittersize", [&] { return Java_voxlane_Sonorix_GSetJittersize(env, nullptr, 0, int(rng() % 9) - 1); }); break;
                    case 10: st.call(w, "GSetProcessPriority", [&] { return Java_voxlane_Sonorix_GSetProcessPriority(env, nullptr, 0, rng() % 2 ? 128 : 32); }); break;
                    default: {
                        const int r = st.call(w, "GGetIfInCall", [&] { return Java_voxlane_Sonorix_GGetIfInCall(env, nullptr); });
                        if (r != 0 && r != 1) st.fault("GGetIfInCall -> " + std::to_string(r));
                    }
                }
            }
        });
    }

    // Driver faults: short ones most of the time, a hang past the close
    // workers' limits now and then, each cleared again soon.
    threads.emplace_back([&, w] {
        std::mt19937 rng(500);
        namespace sc = fuzz::simctl;
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + rng() % 40));
            // 1 to 11 and never 0, which means success in the multimedia API; some cases below
            // pass 0 in its place.
            const uint32_t code = 1 + rng() % 11;
            const bool longHang = rng() % 40 == 0;
            // 0 to 39 ms as a rule. One round in 40 uses 900 ms, which is longer than the 800 ms a
            // player's reset worker is given.
            const uint32_t delay = longHang ? 900 : uint32_t(rng() % 40);
            // Goes through call() as well, so a hang inside the simulation itself is also caught;
            // these calls are part of the printed total.
            st.call(w, "fault", [&] {
                switch (rng() % 12) {
                    case 0: sc::inFailOpen(rng() % 2 ? 0xFFFFFFFFu : 0, rng() % 2 ? code : 0); break;
                    case 1: sc::inFailPrepare(1 + int(rng() % 60), code); break;
                    case 2: sc::inFailAdd(1 + int(rng() % 60), code); break;
                    case 3: sc::inFailStart(rng() % 3 ? 0 : code); break;
                    case 4: sc::inDelay(int(rng() % 4), delay); break;
                    case 5: sc::outFailOpen(rng() % 2 ? 0xFFFFFFFFu : 0, rng() % 2 ? code : 0); break;
                    case 6: sc::outFailPrepare(1, code); break;
                    case 7: sc::outFailWrite(1, code); break;
                    case 8: sc::outBlock(int(rng() % 3), delay); break;
                    case 9: sc::outRefuseRate(rng() % 2); break;
                    case 10: sc::outReleaseBlocked(); sc::inDelay(int(rng() % 4), 0); break;
                    default: sc::outStickBlock(); break;
                }
                return 0;
            });
            if (longHang) {
                // Nothing else is changed for a second, so the 900 ms hang can run its full length
                // against a close before everything is released. The stop flag is not looked at
                // meanwhile, so the join may take that much longer.
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                st.call(w, "fault", [&] {
                    sc::releaseAll();
                    return 0;
                });
            }
        }
    });
    ++w;
    // Catches a thread group whose count and kWorkers have drifted apart.
    ASSERT_EQ(w, kWorkers);

    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop.store(true);
    for (auto& t : threads) t.join();
    // Set after the joins and not before: if a worker hangs, join never returns, and the watchdog
    // is then the one thread that can end the run.
    watchDone.store(true);
    watchdog.join();

    std::printf("stress: %d workers for %d s: %llu calls, %llu bytes read, %llu blocks written, %llu recorder closes "
                "(slowest %lld ms), %llu player closes (slowest %lld ms), %llu GDestroy (slowest %lld ms)\n",
                kWorkers, seconds, (unsigned long long)st.totalCalls(), (unsigned long long)bytesRead.load(),
                (unsigned long long)blocksWritten.load(), (unsigned long long)recCloses.load(),
                (long long)slowestRecClose.load(), (unsigned long long)playCloses.load(),
                (long long)slowestPlayClose.load(), (unsigned long long)destroys.load(),
                (long long)slowestDestroy.load());
    // Each collected fault becomes a test failure here, on the test's own thread, once no worker
    // can add more.
    for (const std::string& f : st.faults()) ADD_FAILURE() << f;

    // The library works as new: a call captures, plays and enhances. The
    // drivers are reset only once nothing of the library runs on them.
    fuzz::simctl::releaseAll();
    EXPECT_EQ(Java_voxlane_Sonorix_GDestroy(nullptr, nullptr), 1);
    EXPECT_EQ(Java_voxlane_Sonorix_GGetIfInCall(nullptr, nullptr), 0);
    EXPECT_EQ(fuzz::simctl::quiet(5000), "") << "devices left open after GDestroy";
    fuzz::simctl::resetAll();
    fuzz::simctl::setup({1, 1, 1, 1, 0, 0});
    // The settings call among the workers left an arbitrary jitter size, so the check starts from
    // a known one.
    g_settings.jitterSize.store(3);
    FakeJni jni;
    JNIEnv* env = jni.env();
    jbyteArray buf = jni.newArray(640);
    EXPECT_EQ(Java_voxlane_Sonorix_GAudioRecInit(env, nullptr, 0, nullptr, 0, 640, 8000), 1);
    EXPECT_EQ(Java_voxlane_Sonorix_GAudioRecOpen(env, nullptr, 0), 1);
    int got = 0;
    // The first blocks may take a while, so failed reads are repeated: 50 tries of 100 ms, about 5
    // s at most, ending with the first one that brings data.
    for (int k = 0; k < 50 && got <= 0; ++k) got = Java_voxlane_Sonorix_GAudioRecRead(env, nullptr, 0, buf, 640, 100);
    EXPECT_GT(got, 0) << "no capture after the stress";
    EXPECT_EQ(Java_voxlane_Sonorix_GAudioPlayInit(env, nullptr, 0, nullptr, 0, 8000, 1), 1);
    EXPECT_EQ(Java_voxlane_Sonorix_GAudioPlayOpen(env, nullptr, 0), 1);
    EXPECT_EQ(Java_voxlane_Sonorix_GAudioPlayWrite(env, nullptr, 0, buf, 640), 1);
    EXPECT_EQ(Java_voxlane_Sonorix_GKeltoSpeexInit(env, nullptr, 0, 1, 1, 0, 1, 0, 1.0f, 8000, 0), 1);
    // The same block serves as near and far end. With no other thread on the slot, the full 640
    // bytes must come back, where the stress also accepted less or -91.
    EXPECT_EQ(Java_voxlane_Sonorix_GKeltoSpeexProcess(env, nullptr, 0, buf, 640, buf, 640), 640);
    // In a call while the recorder and player are open; the last line expects 0 again once they
    // are closed.
    EXPECT_EQ(Java_voxlane_Sonorix_GGetIfInCall(env, nullptr), 1);
    EXPECT_EQ(Java_voxlane_Sonorix_GAudioRecClose(env, nullptr, 0), 1);
    EXPECT_EQ(Java_voxlane_Sonorix_GAudioPlayClose(env, nullptr, 0), 1);
    EXPECT_EQ(Java_voxlane_Sonorix_GKeltoSpeexDestroy(env, nullptr, 0), 1);
    EXPECT_EQ(Java_voxlane_Sonorix_GGetIfInCall(env, nullptr), 0);
}

// The first use of one empty slot by many threads at once creates one
// object: every thread gets the same one, and a close between rounds makes
// the next round create a fresh one.
TEST_F(StressTest, FirstUseOfOneSlotFromManyThreadsCreatesOneObject) {
    constexpr int kThreads = 16, kRounds = 200;
    // Each thread passes this three times a round. All must make the same number of waits, or the
    // rest would block for good.
    std::barrier sync(kThreads);
    // Each thread writes its own element, and the barrier orders those writes before thread 0
    // reads them, so no lock is needed.
    std::vector<const void*> rec(kThreads), play(kThreads), ench(kThreads);
    std::atomic<int> split{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Lines the threads up so that their lookups fall on the empty slot together.
                sync.arrive_and_wait();
                // Slot 5 by its own number, and slot 0 through its aliases.
                const int32_t slot = round % 2 ? 5 : (t % 3 == 0 ? 0 : t % 3 == 1 ? -1 : 12);
                auto r = getRecorder(slot);
                auto p = getPlayer(slot);
                auto e = getEnhancer(slot);
                rec[t] = r.get();
                play[t] = p.get();
                ench[t] = e.get();
                // All 16 threads have stored their pointers once this wait is over.
                sync.arrive_and_wait();
                // One thread compares and closes while the others stand at the next wait, so no
                // lookup runs beside the closes.
                if (t == 0) {
                    for (int k = 1; k < kThreads; ++k)
                        if (rec[k] != rec[0] || play[k] != play[0] || ench[k] != ench[0]) split.fetch_add(1);
                    const int i = mapSlot(slot);
                    // Agreement among the threads is not enough: the object they got must also be
                    // the one the slot still holds, or a later call would reach a different one.
                    if (peekRecorder(i).get() != rec[0] || peekPlayer(i).get() != play[0] ||
                        peekEnhancer(i).get() != ench[0])
                        split.fetch_add(1);
                    // Empties the slot again. Rounds alternate between slots 0 and 5, so each gets
                    // 100 first uses.
                    closeRecorder(i);
                    closePlayer(i);
                    destroyEnhancer(i);
                }
                // Keeps r, p and e of every thread in scope until thread 0 has finished comparing
                // and closing.
                sync.arrive_and_wait();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(split.load(), 0) << "a slot handed out two objects";
}

}  // namespace
}  // namespace sonorix

namespace sonorix {
namespace {

// Java threads that configure and process one enhancer slot at the same
// time: the overlapping calls wait for each other, and no call ever uses
// library states that another call freed (unguarded, a configure racing
// another configure or a process crashed inside speexdsp).
TEST_F(StressTest, OneEnhancerSlotConfiguredAndProcessedFromFourThreads) {
    constexpr int kSlot = 4, kRounds = 1500;
    std::atomic<int> bad{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            FakeJni jni;
            JNIEnv* env = jni.env();
            jbyteArray nearA = jni.newArray(1280, 9), farA = jni.newArray(1280, 4);
            for (int i = 0; i < kRounds; ++i) {
                // With the threads in step, each round has at least one configuring: threads 0 and
                // 3 at i = 0, thread 2 at i = 1, thread 1 at i = 2. So configures meet both each
                // other and processing calls.
                if ((i + t) % 3 == 0) {
                    // A thread configures every third round, which flips the parity of i, so its
                    // rate changes each time: thread 0 uses 8000 at i = 0, 16000 at i = 3 and 8000
                    // at i = 6.
                    const int rate = (i % 2) ? 16000 : 8000;
                    const int r = Java_voxlane_Sonorix_GKeltoSpeexInit(env, nullptr, kSlot, 1, 1, 0, 1, t % 2, 1.0f,
                                                                       rate, 0);
                    if (r != 0 && r != 1) bad.fetch_add(1);
                } else {
                    const int r = Java_voxlane_Sonorix_GKeltoSpeexProcess(env, nullptr, kSlot, nearA, 1280, farA, 1280);
                    // Counted apart and printed, not failed, since how often it happens depends on
                    // timing.
                    if (r == -91) refused.fetch_add(1);
                    else if (r < 1 || r > 1280) bad.fetch_add(1);
                }
                // At i = 499, 999 and 1499, so each thread destroys the slot three times, possibly
                // while others are using it.
                if (i % 500 == 499) Java_voxlane_Sonorix_GKeltoSpeexDestroy(env, nullptr, kSlot);
                // The id is not looked at; the call adds a query to the race.
                Java_voxlane_Sonorix_GKeltoSpeexGetObjID(env, nullptr, kSlot);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    // 1500 divides by 3, so each thread makes exactly 1000 processing calls and the total is 4000.
    std::printf("enhancer: %d of %d processing calls refused or silent\n", refused.load(), 4 * kRounds * 2 / 3);
    // One thread alone is never refused.
    FakeJni jni;
    jbyteArray nearA = jni.newArray(640, 9);
    EXPECT_EQ(Java_voxlane_Sonorix_GKeltoSpeexInit(jni.env(), nullptr, kSlot, 1, 1, 0, 0, 0, 1.0f, 8000, 0), 1);
    // Without a far end, given as null with length 0, the near block must still come back at its
    // full length.
    EXPECT_EQ(Java_voxlane_Sonorix_GKeltoSpeexProcess(jni.env(), nullptr, kSlot, nearA, 640, nullptr, 0), 640);
    EXPECT_NE(Java_voxlane_Sonorix_GKeltoSpeexGetObjID(jni.env(), nullptr, kSlot), 0);
}

}  // namespace
}  // namespace sonorix
