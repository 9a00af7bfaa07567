// Late packets on a real server (scripts/servers/pulse.sh or pipewire.sh):
// the queue of a player runs dry whenever the next block comes late, and no
// sample of any block may be lost or played twice around that pause.
//
// The stream runs at the servers' own rate (48 kHz), so nothing is
// resampled and every sample reaches the loopback microphone bit for bit.
// Each sample carries its own index (a marker), so a lost sample is counted
// exactly and placed at its block's start or end. Blocks are written by the
// clock, as a network hands them to the softphone: the pacing is the
// behaviour under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pulse/pulse_wave.h"
#include "pulse_backend.h"
#include "pulse_probe.h"

using namespace sonorix::platform;
using namespace std::chrono_literals;
using namespace probe;

namespace {

constexpr uint32_t kRate = 48000;
// Sample n of the stream holds kBase + kStep * (n mod kPeriod): never zero
// (silence is not a marker), and a step of 4 leaves room for a server that
// converts through floating point and back with another scale.
constexpr int kBase = 1000, kStep = 4, kPeriod = 6000;

int16_t mark(uint64_t n) { return int16_t(kBase + kStep * int(n % kPeriod)); }

struct Planned {
    uint32_t frames;
    Clock::duration at;  // when it is written, from the start of the run
    bool silent = false;  // the stream's start: what the recorder hears first is not measured
};

struct Written {
    uint64_t first, end;  // marker indices [first, end)
    Clock::time_point at;
};

struct Tally {
    uint64_t lostAtStart = 0, lostAtEnd = 0, repeated = 0, garbled = 0;
    uint64_t lost() const { return lostAtStart + lostAtEnd; }
};

// Decodes a recording: every marker index written must appear exactly once
// and in order. `where[i]` receives the recorded position of index i.
Tally analyse(const std::vector<int16_t>& got, const std::vector<Written>& blocks, std::vector<int64_t>& where) {
    Tally t;
    const uint64_t total = blocks.empty() ? 0 : blocks.back().end;
    where.assign(total, -1);
    std::vector<uint64_t> missing;
    int64_t last = -1;  // index of the last marker seen
    int prevResidue = -1;
    for (size_t p = 0; p < got.size(); ++p) {
        const int v = got[p];
        if (v == 0) continue;
        const int r = int(std::lround(double(v - kBase) / kStep));
        if (r < 0 || r >= kPeriod || std::abs(v - (kBase + kStep * r)) > 1) {
            ++t.garbled;
            continue;
        }
        int64_t g;
        if (prevResidue < 0) {
            g = r;
        } else {
            const int s = ((r - prevResidue) % kPeriod + kPeriod) % kPeriod;
            if (s == 0 || s > kPeriod / 2) {  // the same sample again, or one from before
                ++t.repeated;
                continue;
            }
            g = last + s;
        }
        for (int64_t i = last + 1; i < g && uint64_t(i) < total; ++i) missing.push_back(uint64_t(i));
        if (uint64_t(g) < total) where[size_t(g)] = int64_t(p);
        last = g;
        prevResidue = r;
    }
    for (int64_t i = last + 1; uint64_t(i) < total; ++i) missing.push_back(uint64_t(i));
    size_t b = 0;
    for (uint64_t i : missing) {
        while (b + 1 < blocks.size() && i >= blocks[b].end) ++b;
        if (i - blocks[b].first < blocks[b].end - i)
            ++t.lostAtStart;
        else
            ++t.lostAtEnd;
    }
    return t;
}

class LatePackets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("SONORIX_PULSE_DIR"), nullptr)
            << "no test server: run scripts/servers/pulse.sh start RUNDIR and source RUNDIR/pulse.env";
        ASSERT_TRUE(rec.ok());
        ASSERT_EQ(out().open(&h, 0, pcm(kRate, 1), probe::Events::callback, ev.instance(), CALLBACK_FUNCTION), 0u);
    }
    void TearDown() override {
        if (h) {
            EXPECT_EQ(out().close(h), 0u);
            EXPECT_TRUE(ev.waitClosed());
        }
    }

    // Writes the plan by the clock; returns once every block is done and
    // the recorder has heard the last one.
    void run(const std::vector<Planned>& plan) {
        auto ring = blocks(48, 0);
        ASSERT_TRUE(rec.waitFor(2s, [](auto& s) { return !s.empty(); })) << "the recorder hears nothing";
        const auto t0 = Clock::now();
        uint64_t next = 0;
        for (size_t k = 0; k < plan.size(); ++k) {
            std::this_thread::sleep_until(t0 + plan[k].at);
            Block& b = *ring[k % ring.size()];
            ASSERT_TRUE(ev.waitFor(2s, [&](auto&) { return !(headerFlags(b.h) & WHDR_INQUEUE); })) << k;
            out().unprepareHeader(h, &b.h);
            auto* s = reinterpret_cast<int16_t*>(b.data);
            ASSERT_LE(plan[k].frames * 2, sizeof b.data);
            for (uint32_t i = 0; i < plan[k].frames; ++i) s[i] = plan[k].silent ? 0 : mark(next + i);
            b.h.dwBufferLength = plan[k].frames * 2;
            b.h.dwFlags = 0;
            ASSERT_EQ(out().prepareHeader(h, &b.h), 0u);
            // What the recorder heard before the first marked block is not
            // ours to count (its first cycles may hold an earlier stream's
            // end).
            if (!plan[k].silent && written.empty()) from = rec.samples().size();
            const auto at = Clock::now();
            ASSERT_EQ(out().write(h, &b.h), 0u);
            if (plan[k].silent) continue;
            written.push_back(Written{next, next + plan[k].frames, at});
            next += plan[k].frames;
        }
        ASSERT_TRUE(ev.waitFor(5s, [&](auto&) { return ev.count(WOM_DONE) == plan.size(); }))
            << ev.count(WOM_DONE) << " of " << plan.size() << " blocks done";
        // Every block comes back once, in the order written.
        size_t k = 0;
        for (auto& e : ev.snapshot()) {
            if (e.msg == WOM_DONE) {
                EXPECT_EQ(e.hdr, &ring[k % ring.size()]->h) << k;
                ++k;
            }
        }
        // The last sample heard, and 10 ms of silence after it.
        const int16_t lastMark = mark(next - 1);
        heardLast = rec.waitFor(2s, [&](const std::vector<int16_t>& s) {
            size_t zeros = 0;
            for (auto i = s.rbegin(); i != s.rend(); ++i) {
                if (*i != 0) return *i == lastMark && zeros >= kRate / 100;
                ++zeros;
            }
            return false;
        });
        rec.stop();
    }

    probe::Recorder rec{"loopmic", kRate};
    probe::Events ev;
    WaveHandle h = nullptr;
    // The recording from the first marked block on.
    std::vector<int16_t> heard() {
        auto s = rec.samples();
        s.erase(s.begin(), s.begin() + ptrdiff_t(std::min(from, s.size())));
        return s;
    }

    std::vector<Written> written;
    size_t from = 0;
    bool heardLast = false;
};

// Where each lost run sits: block, offset in it, length.
std::string losses(const std::vector<Written>& blocks, const std::vector<int64_t>& where) {
    std::string s;
    for (size_t k = 0; k < blocks.size(); ++k) {
        for (uint64_t i = blocks[k].first; i < blocks[k].end;) {
            if (where[i] >= 0) {
                ++i;
                continue;
            }
            uint64_t j = i;
            while (j < blocks[k].end && where[j] < 0) ++j;
            s += " block " + std::to_string(k) + " [" + std::to_string(i - blocks[k].first) + ", " +
                 std::to_string(j - blocks[k].first) + ") of " + std::to_string(blocks[k].end - blocks[k].first) + ";";
            i = j;
        }
    }
    return s;
}

}  // namespace

// Blocks of 40 ms, each written d ms after the one before it has played out
// by the clock, for a table of d: the window right after a server's last
// cycle before the pause (a cycle of 512 to 2048 frames at 48 kHz lasts 11
// to 43 ms) and well past it. The phase of each pause against the server's
// cycle differs from block to block.
TEST_F(LatePackets, BlocksWrittenAfterTheQueueRanDryLoseNoSample) {
    const int lateness[] = {0, 2, 4, 6, 8, 10, 12, 15, 18, 22, 30, 45};
    constexpr int kPerLateness = 4, kBlockMs = 40;
    std::vector<Planned> plan;
    plan.push_back(Planned{kRate / 10, 0ms, true});
    Clock::duration at = 100ms + 50ms;
    std::vector<int> latenessOf;
    for (int d : lateness)
        for (int i = 0; i < kPerLateness; ++i) {
            plan.push_back(Planned{kRate / 1000 * kBlockMs, at});
            latenessOf.push_back(d);
            at += std::chrono::milliseconds(kBlockMs + d);
        }
    run(plan);
    std::vector<int64_t> where;
    Tally all = analyse(heard(), written, where);

    // Per lateness: what was lost, and how late each block's first sample
    // was heard against its write, above the least seen in the run (the
    // recorder's clock and the writer's differ by a constant): the delay a
    // pause adds, including where in the server's cycle the write fell.
    std::vector<double> heardAfter(written.size(), 1e9);
    double least = 1e9;
    for (size_t k = 0; k < written.size(); ++k) {
        const int64_t p = where[written[k].first];
        if (p < 0) continue;
        heardAfter[k] = double(p) * 1000 / kRate -
                        std::chrono::duration<double, std::milli>(written[k].at - written[0].at).count();
        least = std::min(least, heardAfter[k]);
    }
    for (int d : lateness) {
        Tally t;
        double sum = 0, most = 0;
        int n = 0;
        for (size_t k = 0; k < written.size(); ++k) {
            if (latenessOf[k] != d) continue;
            for (uint64_t i = written[k].first; i < written[k].end; ++i) {
                if (where[i] >= 0) continue;
                (i - written[k].first < written[k].end - i ? t.lostAtStart : t.lostAtEnd)++;
            }
            if (heardAfter[k] > 1e8) continue;
            sum += heardAfter[k] - least;
            most = std::max(most, heardAfter[k] - least);
            ++n;
        }
        std::printf("late by %2d ms: %llu samples lost at a start, %llu at an end; start heard later than the "
                    "earliest by %.1f ms on average, %.1f ms at most\n",
                    d, (unsigned long long)t.lostAtStart, (unsigned long long)t.lostAtEnd, n ? sum / n : 0.0,
                    most);
        EXPECT_EQ(t.lost(), 0u) << "late by " << d << " ms";
    }
    EXPECT_TRUE(heardLast);
    EXPECT_EQ(all.lost(), 0u) << losses(written, where);
    EXPECT_EQ(all.repeated, 0u);
    EXPECT_EQ(all.garbled, 0u) << "the path is not bit-exact: the markers cannot be read";
}

// 20 ms blocks as a network delivers them: mostly on time with a few ms of
// jitter, now and then a packet 20 to 80 ms late with the ones behind it
// arriving in a burst right after it.
TEST_F(LatePackets, JitteryStreamOfShortBlocksLosesNoSample) {
    constexpr int kBlocks = 150, kBlockMs = 20;
    std::mt19937 rng(24);
    std::uniform_int_distribution<int> small(0, 6), spike(20, 80), chance(0, 99);
    std::vector<Planned> plan;
    plan.push_back(Planned{kRate / 10, 0ms, true});
    Clock::duration last = 0ms;
    for (int k = 0; k < kBlocks; ++k) {
        const int jitter = chance(rng) < 8 ? spike(rng) : small(rng);
        Clock::duration at = std::chrono::milliseconds(150 + k * kBlockMs + jitter);
        last = std::max(last, at);  // packets stay in order: a late one holds up those behind it
        plan.push_back(Planned{kRate / 1000 * kBlockMs, last});
    }
    run(plan);
    std::vector<int64_t> where;
    Tally t = analyse(heard(), written, where);
    std::printf("%d blocks of %d ms: %llu samples lost at a start, %llu at an end, %llu repeated\n", kBlocks,
                kBlockMs, (unsigned long long)t.lostAtStart, (unsigned long long)t.lostAtEnd,
                (unsigned long long)t.repeated);
    EXPECT_TRUE(heardLast);
    EXPECT_EQ(t.lostAtStart, 0u) << losses(written, where);
    EXPECT_EQ(t.lostAtEnd, 0u) << losses(written, where);
    EXPECT_EQ(t.repeated, 0u);
    EXPECT_EQ(t.garbled, 0u) << "the path is not bit-exact: the markers cannot be read";
}

// A block shorter than the server's first read, alone on a new stream and
// again after a pause (8 kHz, nothing else playing or recording, so the
// server runs its longest cycle): each comes back, though nothing follows
// it to push it through.
TEST(ShortBlocks, AShortBlockAloneOnANewStreamComesBack) {
    ASSERT_NE(std::getenv("SONORIX_PULSE_DIR"), nullptr);
    probe::Events ev;
    WaveHandle h = nullptr;
    ASSERT_EQ(out().open(&h, 0, pcm(8000, 1), probe::Events::callback, ev.instance(), CALLBACK_FUNCTION), 0u);
    auto ring = blocks(2, 320, 0x11);  // 20 ms each
    for (size_t k = 0; k < ring.size(); ++k) {
        ASSERT_EQ(out().prepareHeader(h, &ring[k]->h), 0u);
        ASSERT_EQ(out().write(h, &ring[k]->h), 0u);
        EXPECT_TRUE(ev.waitFor(2s, [&](auto&) { return ev.count(WOM_DONE) == k + 1; })) << "block " << k;
        // A pause: the stream runs dry and sits idle.
        std::this_thread::sleep_for(300ms);  // packets that stop coming: the behaviour under test
    }
    EXPECT_EQ(out().close(h), 0u);
    EXPECT_TRUE(ev.waitClosed());
}
