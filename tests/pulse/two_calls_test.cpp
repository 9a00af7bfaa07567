// Two calls at once on the real server (scripts/servers/pulse.sh): a player
// and a recorder each on the speakers and on the headset, each recorder read
// by a thread of its own, as two Java reader threads do. A read woken by its
// own recorder's block while the other recorder's reader resets the shared
// data-ready event must not sleep on to its time-out: no read may wait its
// whole time-out while its recorder holds blocks: each block's storage time
// tells a read that slept on held data from a server that delivered at the
// end of the wait. (The worst gap between
// blocks is printed as a figure; it depends on the machine's load.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jni/registry.h"
#include "platform/backend.h"
#include "tests/support/fake_jni.h"
#include "voxlane_Sonorix.h"

namespace {

using Clock = std::chrono::steady_clock;
using sonorix::testing::FakeJni;

constexpr int kBlockBytes = 640;  // 40 ms of 8 kHz mono
constexpr int kBlockMs = 40;
constexpr int kReadTimeoutMs = 200;

int runSeconds() {
    const char* s = std::getenv("SONORIX_TWO_CALLS_SECONDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 30;
}

jbyteArray javaName(FakeJni& jni, const char* n) {
    jbyteArray a = jni.newArray(std::strlen(n));
    std::memcpy(FakeJni::bytes(a).data(), n, std::strlen(n));
    return a;
}

struct Call {
    int slot;
    const char* speaker;
    const char* mic;
};

struct ReaderResult {
    long worstGapMs = 0;
    long worstHeldMs = 0;  // longest a read went on waiting after its data came
    long blocks = 0;
    long late = 0;  // gaps over 1.5 block times
    long failedReads = 0;   // ended without data before their time-out, after the first block; -415 aside
    long timedOut = 0;      // took their whole time-out (a stalled server, or sleptOnData)
    long sleptOnData = 0;   // reads that slept on while their data waited
    long wokenByOther = 0;  // -415: the shared event was set for the other recorder
};

}  // namespace

TEST(TwoCalls, EachRecorderReadByItsOwnThreadGetsEveryBlockInTime) {
    ASSERT_NE(std::getenv("SONORIX_PULSE_DIR"), nullptr)
        << "no test server: run scripts/servers/pulse.sh start RUNDIR and source RUNDIR/pulse.env";
    const Call calls[] = {{1, "Speakers (Null Output)", "Microphone (Loopback)"},
                          {2, "Headset Earphone", "Headset Microphone"}};
    FakeJni setup;
    JNIEnv* env = setup.env();
    for (const Call& c : calls) {
        ASSERT_EQ(Java_voxlane_Sonorix_GAudioPlayInit(env, nullptr, c.slot, javaName(setup, c.speaker),
                                                      jint(std::strlen(c.speaker)), 8000, 1),
                  1);
        ASSERT_GT(Java_voxlane_Sonorix_GAudioPlayOpen(env, nullptr, c.slot), 0) << c.speaker;
        ASSERT_EQ(Java_voxlane_Sonorix_GAudioRecInit(env, nullptr, c.slot, javaName(setup, c.mic),
                                                     jint(std::strlen(c.mic)), kBlockBytes, 8000),
                  1);
        const int opened = Java_voxlane_Sonorix_GAudioRecOpen(env, nullptr, c.slot);
        ASSERT_TRUE(opened == 1 || opened == 2) << c.mic << ": " << opened;
    }

    const auto runFor = std::chrono::seconds(runSeconds());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    ReaderResult results[2];
    for (int i = 0; i < 2; ++i) {
        const int slot = calls[i].slot;
        // The far end of each call: a tone written at real-time pace.
        threads.emplace_back([slot, &stop] {
            FakeJni jni;
            jbyteArray tone = jni.newArray(kBlockBytes);
            auto& b = FakeJni::bytes(tone);
            for (size_t k = 0; k + 1 < b.size(); k += 2) b[k + 1] = jbyte((k / 16) % 2 ? 30 : -30);
            auto next = Clock::now();
            while (!stop.load()) {
                Java_voxlane_Sonorix_GAudioPlayWrite(jni.env(), nullptr, slot, tone, kBlockBytes);
                next += std::chrono::milliseconds(kBlockMs);
                std::this_thread::sleep_until(next);
            }
        });
        threads.emplace_back([slot, runFor, &r = results[i]] {
            FakeJni jni;
            const std::shared_ptr<sonorix::AudioRec> rec = sonorix::peekRecorder(slot);
            ASSERT_NE(rec, nullptr);
            jbyteArray buf = jni.newArray(kBlockBytes);
            // The first block starts the clock: the device's start-up is not
            // what is measured.
            Clock::time_point last{};
            const auto t0 = Clock::now();
            while (Clock::now() - t0 < runFor) {
                const auto before = Clock::now();
                const uint32_t startTick = sonorix::platform::kernel().tickCount();
                const int n = Java_voxlane_Sonorix_GAudioRecRead(jni.env(), nullptr, slot, buf, kBlockBytes,
                                                                 kReadTimeoutMs);
                const auto now = Clock::now();
                const bool wholeTimeOut = now - before >= std::chrono::milliseconds(kReadTimeoutMs);
                const uint32_t endTick = sonorix::platform::kernel().tickCount();
                if (wholeTimeOut) ++r.timedOut;
                if (n > 0) {
                    // A fault if the data came while the read waited and
                    // the read slept on for half its time-out or more
                    // while its recorder held it; a server burst at the
                    // end of the wait is not one.
                    const uint32_t stored = rec->facts().lastReadStoredTick;
                    if (int32_t(stored - startTick) >= 0) {
                        const long held = long(int32_t(endTick - stored));
                        r.worstHeldMs = std::max(r.worstHeldMs, held);
                        if (held >= kReadTimeoutMs / 2) ++r.sleptOnData;
                    }
                }
                if (n <= 0) {
                    // Both recorders set one shared event, so a read may be
                    // woken by the other's block and end without data.
                    if (n == -415) ++r.wokenByOther;
                    else if (!wholeTimeOut && last != Clock::time_point{}) ++r.failedReads;
                    continue;
                }
                if (last != Clock::time_point{}) {
                    const long gap = long(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
                    r.worstGapMs = std::max(r.worstGapMs, gap);
                    if (gap * 2 > kBlockMs * 3) ++r.late;
                }
                last = now;
                r.blocks += (n + kBlockBytes - 1) / kBlockBytes;
            }
        });
    }
    threads[1].join();
    threads[3].join();
    stop = true;
    threads[0].join();
    threads[2].join();

    for (const Call& c : calls) {
        EXPECT_EQ(Java_voxlane_Sonorix_GAudioRecClose(env, nullptr, c.slot), 1);
        EXPECT_EQ(Java_voxlane_Sonorix_GAudioPlayClose(env, nullptr, c.slot), 1);
    }
    Java_voxlane_Sonorix_GDestroy(nullptr, nullptr);

    const long expected = long(runFor.count()) * 1000 / kBlockMs;
    for (int i = 0; i < 2; ++i) {
        const ReaderResult& r = results[i];
        std::printf("reader of %s: %ld blocks, worst gap %ld ms, %ld gaps over %d ms, %ld failed reads, "
                    "%ld woken by the other recorder, %ld took their whole time-out, %ld slept on held data "
                    "(worst %ld ms)\n",
                    calls[i].mic, r.blocks, r.worstGapMs, r.late, kBlockMs * 3 / 2, r.failedReads, r.wokenByOther,
                    r.timedOut, r.sleptOnData, r.worstHeldMs);
        SCOPED_TRACE(calls[i].mic);
        EXPECT_EQ(r.sleptOnData, 0) << "a read slept on for half its time-out or more while its recorder held data";
        EXPECT_EQ(r.failedReads, 0);
        EXPECT_GE(r.blocks, expected * 9 / 10);
    }
}
