// Long open/use/close cycles on the simulated backend: 10 000 recorder
// open/read/close cycles, 10 000 player open/write/close cycles, 10 000
// enhancer configure/process/release cycles and 10 000 port mapper
// create/release cycles. After each run nothing may be left: no heap growth
// beyond a small allowance, no thread of the library still running (the
// close workers all end), no file descriptor or named event left open, and
// in the AddressSanitizer build LeakSanitizer finds nothing lost.
//
// SONORIX_LEAK_CYCLES changes the number of cycles of each kind.
#include <dirent.h>
#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/settings.h"
#include "platform/portable/portable_kernel.h"
#include "platform/sim/sim.h"
#include "tests/fuzz/fuzz_sim.h"
#include "tests/support/fake_jni.h"
#include "voxlane_Sonorix.h"

#if defined(__SANITIZE_ADDRESS__)
#define SONORIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONORIX_ASAN 1
#endif
#endif

#ifdef SONORIX_ASAN
#include <sanitizer/lsan_interface.h>
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace sonorix {
namespace {

using testing::FakeJni;

int cycles() {
    const char* s = std::getenv("SONORIX_LEAK_CYCLES");
    const int v = s ? std::atoi(s) : 0;
    return v > 0 ? v : 10000;
}

int countEntries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}
// The opendir of /proc/self/fd holds one descriptor itself; it is in both
// counts alike.
int threads() { return countEntries("/proc/self/task"); }
int fds() { return countEntries("/proc/self/fd"); }

size_t heapInUse() {
#ifdef SONORIX_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Threads come back to `want` within the limit (close workers end by
// themselves a moment after close has returned).
bool threadsSettle(int want, int limitMs = 5000) {
    for (int waited = 0; waited < limitMs; waited += 10) {
        if (threads() <= want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return threads() <= want;
}

struct Figures {
    int threadsBefore, threadsAfter, fdsBefore, fdsAfter;
    long long heapGrowth;
};

class LeakCycles : public ::testing::Test {
protected:
    void SetUp() override {
        Java_voxlane_Sonorix_GDestroy(nullptr, nullptr);
        fuzz::simctl::resetAll();
        fuzz::simctl::setup(kMachine);
    }
    void TearDown() override {
        Java_voxlane_Sonorix_GDestroy(nullptr, nullptr);
        fuzz::simctl::resetAll();
    }

    // Runs `total` cycles split over `workers` threads (each with its own
    // JNI environment and slot), in batches; between batches the simulated
    // drivers drop their records so that only the library can grow. The
    // first batch warms up (first-use allocations, thread caches).
    Figures run(const char* what, int workers, int scratchBytes,
                const std::function<void(JNIEnv*, jbyteArray scratch, int slot, int i)>& cycle) {
        const int total = cycles();
        const int batch = 250;
        const int perWorker = (total + workers - 1) / workers;
        std::barrier sync(workers + 1);
        std::atomic<int> done{0};
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; ++w) {
            pool.emplace_back([&, w] {
                FakeJni jni;
                jbyteArray scratch = jni.newArray(size_t(scratchBytes), 3);
                for (int i = 0; i < perWorker; i += batch) {
                    for (int k = i; k < std::min(i + batch, perWorker); ++k) {
                        cycle(jni.env(), scratch, w, k);
                        EXPECT_FALSE(jni.exceptionPending()) << what << ": a Java exception left pending";
                        done.fetch_add(1);
                    }
                    sync.arrive_and_wait();  // batch done
                    sync.arrive_and_wait();  // drivers reset
                }
            });
        }
        Figures f{};
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0, b = 0; i < perWorker; i += batch, ++b) {
            sync.arrive_and_wait();
            EXPECT_TRUE(threadsSettle(baseThreads_ + workers)) << what << ": close threads still running";
            EXPECT_EQ(fuzz::simctl::quiet(5000), "") << what;
            fuzz::simctl::forgetClosed();
            fuzz::simctl::resetAll();
            fuzz::simctl::setup(kMachine);
            if (b == 0) {
                f.threadsBefore = threads();
                f.fdsBefore = fds();
                heapBefore_ = heapInUse();
            }
            sync.arrive_and_wait();
        }
        for (auto& t : pool) t.join();
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_TRUE(threadsSettle(baseThreads_)) << what << ": threads left running";
        f.threadsAfter = threads() + workers;  // the pool has ended: compare like with like
        f.fdsAfter = fds();
        f.heapGrowth = (long long)heapInUse() - (long long)heapBefore_;
        std::printf("leaks: %s: %d cycles on %d threads in %.1f s; heap %+lld bytes; threads %d -> %d; fds %d -> %d\n",
                    what, done.load(), workers, secs, f.heapGrowth, f.threadsBefore, f.threadsAfter, f.fdsBefore,
                    f.fdsAfter);
        EXPECT_EQ(done.load(), perWorker * workers);
        EXPECT_EQ(f.threadsAfter, f.threadsBefore) << what << ": threads";
        EXPECT_EQ(f.fdsAfter, f.fdsBefore) << what << ": file descriptors";
        EXPECT_LT(f.heapGrowth, 256 * 1024) << what << ": heap grew";
        EXPECT_EQ(platform::PortableKernel::namedEventCount(), 0) << what << ": named events left";
#ifdef SONORIX_ASAN
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << what << ": LeakSanitizer found lost memory";
#endif
        return f;
    }

    static constexpr fuzz::simctl::Setup kMachine{2, 2, 1, 1, 0, 0};
    int baseThreads_ = threads();
    size_t heapBefore_ = 0;
};

TEST_F(LeakCycles, RecorderOpenReadClose) {
    std::atomic<int> noData{0}, badOpen{0};
    // A cycle without data tells its reads: code and time since the open.
    std::mutex failMu;
    std::string failures;
    run("recorder open/read/close", 4, 640, [&](JNIEnv* env, jbyteArray buf, int slot, int i) {
        Java_voxlane_Sonorix_GAudioRecInit(env, nullptr, slot, nullptr, 0, i % 2 ? 320 : 640, 8000);
        const auto t0 = std::chrono::steady_clock::now();
        if (Java_voxlane_Sonorix_GAudioRecOpen(env, nullptr, slot) != 1) badOpen.fetch_add(1);
        // Reads until data comes or a second has passed: a read woken by
        // another recorder's block returns before its time-out, so a count
        // of reads is no bound of the time.
        int r = 0;
        std::string reads;
        while (r <= 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1)) {
            r = Java_voxlane_Sonorix_GAudioRecRead(env, nullptr, slot, buf, 640, 50);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
            char item[48];
            std::snprintf(item, sizeof item, " %d@%lldms", r, static_cast<long long>(ms.count()));
            reads += item;
        }
        if (r <= 0) {
            if (noData.fetch_add(1) < 5) {
                std::lock_guard<std::mutex> g(failMu);
                char head[64];
                std::snprintf(head, sizeof head, "\n  cycle %d, slot %d:", i, slot);
                failures += head;
                failures += reads;
            }
        }
        EXPECT_EQ(Java_voxlane_Sonorix_GAudioRecClose(env, nullptr, slot), 1);
    });
    EXPECT_EQ(badOpen.load(), 0);
    EXPECT_EQ(noData.load(), 0) << "cycles without data (the first five, reads as code@time since the open):"
                                << failures;
}

TEST_F(LeakCycles, PlayerOpenWriteClose) {
    std::atomic<int> badOpen{0}, badWrite{0};
    run("player open/write/close", 4, 3999, [&](JNIEnv* env, jbyteArray b, int slot, int i) {
        Java_voxlane_Sonorix_GAudioPlayInit(env, nullptr, slot, nullptr, 0, 8000, 1 + i % 2);
        if (Java_voxlane_Sonorix_GAudioPlayOpen(env, nullptr, slot) != 1) badOpen.fetch_add(1);
        for (int k = 0; k <= i % 3; ++k)
            if (Java_voxlane_Sonorix_GAudioPlayWrite(env, nullptr, slot, b, 640 + 1000 * k) != 1) badWrite.fetch_add(1);
        EXPECT_EQ(Java_voxlane_Sonorix_GAudioPlayClose(env, nullptr, slot), 1);
    });
    EXPECT_EQ(badOpen.load(), 0);
    EXPECT_EQ(badWrite.load(), 0);
}

TEST_F(LeakCycles, EnhancerConfigureProcessRelease) {
    std::atomic<int> bad{0};
    run("enhancer configure/release", 2, 1280, [&](JNIEnv* env, jbyteArray b, int slot, int i) {
        static const int rates[] = {8000, 16000, 48000};
        // Configure twice now and then: the second replaces the first's states.
        for (int k = 0; k <= i % 2; ++k)
            if (Java_voxlane_Sonorix_GKeltoSpeexInit(env, nullptr, slot, 1, 1, 0, (i + k) % 2, i % 3 == 0, 1.0f,
                                                     rates[i % 3], 0) != 1)
                bad.fetch_add(1);
        const int r = Java_voxlane_Sonorix_GKeltoSpeexProcess(env, nullptr, slot, b, 1280, b, 1280);
        if (r != -91 && (r < 1 || r > 1280)) bad.fetch_add(1);
        if (i % 5 == 0) Java_voxlane_Sonorix_GKeltoSpeexInit(env, nullptr, slot, 0, 0, 0, 0, 0, 0.0f, 8000, 0);
        EXPECT_EQ(Java_voxlane_Sonorix_GKeltoSpeexDestroy(env, nullptr, slot), 1);
    });
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(LeakCycles, PortMapperCreateRelease) {
    std::atomic<int> bad{0};
    run("port mapper create/release", 1, 64, [&](JNIEnv* env, jbyteArray b, int, int i) {
        // Kept for a second call now and then, released by the last.
        if (i % 4 == 0 && Java_voxlane_Sonorix_GUPNP(env, nullptr, 0, 5060, 0) != 5060) bad.fetch_add(1);
        if (Java_voxlane_Sonorix_GUPNP(env, nullptr, 0, 5060, 1) != 5060) bad.fetch_add(1);
        if (Java_voxlane_Sonorix_GGetUPNPExtIp(env, nullptr, 0, b) != -1) bad.fetch_add(1);
    });
    EXPECT_EQ(bad.load(), 0);
}

// A close whose driver calls hang past the workers' limits abandons them;
// once the driver returns, every abandoned worker ends and nothing stays.
TEST_F(LeakCycles, AbandonedCloseWorkersEndOnceTheDriverReturns) {
    FakeJni jni;
    JNIEnv* env = jni.env();
    jbyteArray buf = jni.newArray(640, 1);
    const int before = threads();
    fuzz::simctl::inDelay(1, 1500);   // capture reset
    fuzz::simctl::outBlock(0, 1500);  // playback reset
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(Java_voxlane_Sonorix_GAudioRecInit(env, nullptr, 1, nullptr, 0, 640, 8000), 1);
        ASSERT_EQ(Java_voxlane_Sonorix_GAudioRecOpen(env, nullptr, 1), 1);
        ASSERT_EQ(Java_voxlane_Sonorix_GAudioPlayInit(env, nullptr, 1, nullptr, 0, 8000, 1), 1);
        ASSERT_EQ(Java_voxlane_Sonorix_GAudioPlayOpen(env, nullptr, 1), 1);
        Java_voxlane_Sonorix_GAudioPlayWrite(env, nullptr, 1, buf, 640);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(Java_voxlane_Sonorix_GAudioRecClose(env, nullptr, 1), 1);
        EXPECT_EQ(Java_voxlane_Sonorix_GAudioPlayClose(env, nullptr, 1), 1);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_LT(ms.count(), 3100 + 3600 + 2000) << "closes held past their limits";
    }
    EXPECT_GT(threads(), before) << "the hung resets should still hold their workers";
    fuzz::simctl::releaseAll();
    EXPECT_TRUE(threadsSettle(before)) << threads() - before << " threads still running";
    EXPECT_EQ(fuzz::simctl::quiet(5000), "");
    EXPECT_EQ(platform::PortableKernel::namedEventCount(), 0);
}

}  // namespace
}  // namespace sonorix
