// The playback stretcher on its own (no server): pitch and length of a tone
// at the fast rate, the hand-over in and out without a gap or a click, the
// input-to-output mapping the stream retires blocks by, and no allocation
// once it is open.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/pulse/pulse_stretch.h"
#include "platform/wave.h"
#include "pulse_probe.h"

using namespace sonorix::platform;
using namespace sonorix::platform::pulse;

// Counts heap allocations of this thread while armed (plain builds only: the
// sanitizers own malloc).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STRETCH_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define STRETCH_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef STRETCH_COUNTS_ALLOCATIONS
#define STRETCH_COUNTS_ALLOCATIONS 1
#endif

// Every format a stream may be opened with either gets a stretcher that
// works or none (the stream then plays at the normal rate): never a fault.
TEST(Stretch, FormatsOutsideItsLimitsGetNoStretcher) {
    struct Case {
        uint32_t rate, channels;
        bool ready;
    } cases[] = {{0, 1, false},  {1, 1, false},     {2, 2, false},     {64, 1, false},
                 {65, 1, true},  {65, 32, true},    {8000, 0, false},  {8000, 33, false},
                 {400, 1, true}, {384000, 2, true}, {384000, 32, true}};
    for (const Case& c : cases) {
        Stretch st;
        EXPECT_EQ(st.init(c.rate, c.channels), c.ready) << c.rate << " Hz, " << c.channels << " channels";
        EXPECT_EQ(st.ready(), c.ready);
        st.setRate(kRateFast, 0, 0);
        EXPECT_EQ(st.engaged(), c.ready) << c.rate << " Hz, " << c.channels << " channels";
        if (!c.ready) continue;
        std::vector<int16_t> zeros(Stretch::kFeedFrames * c.channels, 0);
        st.feed(reinterpret_cast<const char*>(zeros.data()), zeros.size() * 2);
        st.flush();
        while (st.take(Stretch::kFeedFrames * 2 * c.channels) > 0) {
        }
        EXPECT_FALSE(st.holding()) << c.rate << " Hz, " << c.channels << " channels";
    }
}

#if STRETCH_COUNTS_ALLOCATIONS
namespace {
thread_local bool g_armed = false;
thread_local long g_allocations = 0;
}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_realloc(void*, size_t);
void* __libc_calloc(size_t, size_t);
void* malloc(size_t n) {
    if (g_armed) ++g_allocations;
    return __libc_malloc(n);
}
void* realloc(void* p, size_t n) {
    if (g_armed) ++g_allocations;
    return __libc_realloc(p, n);
}
void* calloc(size_t a, size_t b) {
    if (g_armed) ++g_allocations;
    return __libc_calloc(a, b);
}
}
#endif

namespace {

std::vector<int16_t> tone(double freq, double amplitude, uint32_t rate, uint32_t channels, size_t frames) {
    std::vector<int16_t> s(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            s[i * channels + c] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * freq * double(i) / rate)));
    return s;
}

// The stream's push, in short: held output first, then input for the room
// left, straight through while bypassed.
struct Pipe {
    Stretch st;
    uint32_t channels;
    size_t frame;
    uint64_t in = 0;  // input offset (bytes)
    std::vector<int16_t> out;
    Pipe(uint32_t rate, uint32_t ch) : channels(ch), frame(2u * ch) { EXPECT_TRUE(st.init(rate, ch)); }
    uint64_t sent() const { return out.size() * 2; }
    void drain(size_t& room) {
        while (room > 0) {
            size_t n = st.take(room);
            if (n == 0) break;
            append(st.data(), n);
            room -= n;
        }
    }
    void append(const char* p, size_t n) {
        size_t at = out.size();
        out.resize(at + n / 2);  // outside the armed windows only (reserved)
        std::memcpy(out.data() + at, p, n);
    }
    // Offers `frames` of input with `room` bytes of server room; returns the
    // input bytes taken.
    size_t push(const int16_t* data, size_t frames, size_t room) {
        drain(room);
        size_t bytes = frames * frame, done = 0;
        while (room > 0 && done < bytes) {
            size_t n = std::min(bytes - done, st.inputFor(room));
            if (n == 0) break;
            const char* p = reinterpret_cast<const char*>(data) + done;
            if (st.engaged()) {
                st.feed(p, n);
                drain(room);
            } else {
                append(p, n);
                room -= n;
            }
            done += n;
            in += n;
        }
        return done;
    }
    // Plays `src` from its start in pieces of `piece` frames, as a server
    // asking for `room` bytes at a time would.
    void play(const std::vector<int16_t>& src, size_t piece, size_t room) {
        size_t pos = 0, total = src.size() / channels;
        while (pos < total) {
            size_t n = std::min(piece, total - pos);
            size_t took = push(src.data() + pos * channels, n, room) / frame;
            pos += took;
            if (took == 0) {  // room was filled by held output only
                size_t r = room;
                drain(r);
            }
        }
    }
};

std::vector<int16_t> channel0(const std::vector<int16_t>& s, uint32_t channels) {
    std::vector<int16_t> c(s.size() / channels);
    for (size_t i = 0; i < c.size(); ++i) c[i] = s[i * channels];
    return c;
}

struct Format {
    uint32_t rate, channels;
};

class StretchTone : public ::testing::TestWithParam<Format> {};

// Normal, fast, normal: the fast part keeps the tone's pitch and plays
// 1/1.0625 as long; no gap or click at either switch; the tail the stretcher
// held is out once the rate is normal again and the mapping is exact.
TEST_P(StretchTone, FastPartKeepsPitchAndHandsOverSeamlessly) {
    const auto [rate, ch] = GetParam();
    const double amp = 8000;
    const size_t second = rate;
    std::vector<int16_t> src = tone(1000, amp, rate, ch, 6 * second);
    Pipe p(rate, ch);
    p.out.reserve(src.size() + 4096);
    const size_t piece = rate / 50, room = piece * p.frame;  // 20 ms at a time

    std::vector<int16_t> a(src.begin(), src.begin() + long(second * ch));
    std::vector<int16_t> b(src.begin() + long(second * ch), src.begin() + long(5 * second * ch));
    std::vector<int16_t> c(src.begin() + long(5 * second * ch), src.end());
    p.play(a, piece, room);
    EXPECT_EQ(p.sent(), p.in);
    p.st.setRate(kRateFast, p.in, p.sent());
    const size_t fastFrom = p.out.size() / ch;
    p.play(b, piece, room);
    p.st.setRate(kRateNormal, p.in, p.sent());
    const size_t fastTo = p.out.size() / ch;
    p.play(c, piece, room);
    EXPECT_FALSE(p.st.engaged()) << "the tail is out and the stream bypasses the stretcher";
    EXPECT_TRUE(p.st.settled());
    // The mapping is exact after the tail: input and output run one to one.
    EXPECT_EQ(p.st.outputOf(p.in), p.sent());

    const std::vector<int16_t> left = channel0(p.out, ch);
    EXPECT_NEAR(probe::frequency(left, rate, fastFrom + second / 10, fastTo), 1000, 5);
    EXPECT_EQ(probe::clicks(left, rate, 1000, amp), 0);
    // All of the input came out, the four fast seconds in 1/1.0625 of the
    // time (within 3 ms).
    EXPECT_NEAR(double(p.out.size() / ch), 2.0 * second + 4.0 * second / 1.0625, 0.003 * second);
}

INSTANTIATE_TEST_SUITE_P(Formats, StretchTone,
                         ::testing::Values(Format{8000, 1}, Format{16000, 1}, Format{48000, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.channels) + "ch";
                         });

// Input that stops while stretching: a flush forces out what the stretcher
// holds, blocks map to no later than the end of that output, and stretching
// goes on from an exact mapping when input comes again.
TEST(Stretch, FlushWhenInputRunsOutPlaysEverythingHeld) {
    const uint32_t rate = 8000;
    Pipe p(rate, 1);
    p.out.reserve(4 * rate);
    std::vector<int16_t> src = tone(1000, 8000, rate, 1, rate);
    p.st.setRate(kRateFast, 0, 0);
    p.play(src, 160, 320);
    ASSERT_TRUE(p.st.holding()) << "a stretcher keeps some input back";
    const uint64_t end = p.in;
    const uint64_t estimate = p.st.outputOf(end);
    EXPECT_GT(estimate, p.sent()) << "the last input has not come out yet";
    p.st.flush();
    size_t room = 1 << 20;
    p.drain(room);
    EXPECT_FALSE(p.st.holding());
    ASSERT_TRUE(p.st.settled());
    EXPECT_EQ(p.st.settledOutput(), p.sent());
    EXPECT_NEAR(double(p.sent()), double(end) / 1.0625, 80) << "within 5 ms of a second at 1.0625";
    EXPECT_NEAR(double(estimate), double(p.sent()), 80 * 2) << "the linear mapping stays within 10 ms";
    // Still fast, now mapped from the flush point.
    EXPECT_TRUE(p.st.engaged());
    EXPECT_EQ(p.st.outputOf(end), p.sent());
    EXPECT_EQ(p.st.outputOf(end + 1700), p.sent() + 1600);
}

// A reset drops what the stretcher holds and restarts the mapping at the
// given offsets, at the rate in force.
TEST(Stretch, DiscardDropsHeldAudioAndRestartsTheMapping) {
    Pipe p(8000, 1);
    p.out.reserve(16000);
    std::vector<int16_t> src = tone(440, 8000, 8000, 1, 4000);
    p.st.setRate(kRateFast, 0, 0);
    p.play(src, 160, 320);
    ASSERT_TRUE(p.st.holding());
    p.st.discard(5000, 7000);
    EXPECT_FALSE(p.st.holding());
    size_t room = 4096;
    EXPECT_EQ(p.st.take(room), 0u);
    EXPECT_EQ(p.st.outputOf(5000 + 170), 7000u + 160u);
    // Back to normal with nothing held: bypassed at once, one to one.
    p.st.setRate(kRateNormal, 5000, 7000);
    room = 4096;
    p.st.take(room);
    EXPECT_FALSE(p.st.engaged());
    EXPECT_EQ(p.st.outputOf(5000 + 170), 7000u + 170u);
}

// Every format a stream may be opened with either gets a stretcher that
// works or none (the stream then plays at the normal rate): never a fault.
TEST(Stretch, FormatsOutsideItsLimitsGetNoStretcher) {
    struct Case {
        uint32_t rate, channels;
        bool ready;
    } cases[] = {{0, 1, false},  {1, 1, false},     {2, 2, false},     {64, 1, false},
                 {65, 1, true},  {65, 32, true},    {8000, 0, false},  {8000, 33, false},
                 {400, 1, true}, {384000, 2, true}, {384000, 32, true}};
    for (const Case& c : cases) {
        Stretch st;
        EXPECT_EQ(st.init(c.rate, c.channels), c.ready) << c.rate << " Hz, " << c.channels << " channels";
        EXPECT_EQ(st.ready(), c.ready);
        st.setRate(kRateFast, 0, 0);
        EXPECT_EQ(st.engaged(), c.ready) << c.rate << " Hz, " << c.channels << " channels";
        if (!c.ready) continue;
        std::vector<int16_t> zeros(Stretch::kFeedFrames * c.channels, 0);
        st.feed(reinterpret_cast<const char*>(zeros.data()), zeros.size() * 2);
        st.flush();
        while (st.take(Stretch::kFeedFrames * 2 * c.channels) > 0) {
        }
        EXPECT_FALSE(st.holding()) << c.rate << " Hz, " << c.channels << " channels";
    }
}

#if STRETCH_COUNTS_ALLOCATIONS
// Once open, nothing on the way allocates: feeding any size the stream may
// offer, taking, switching rates (the slowest and fastest included),
// flushing and discarding.
TEST(Stretch, NothingAllocatesAfterInit) {
    for (Format f : {Format{8000, 1}, Format{48000, 2}}) {
        Pipe p(f.rate, f.channels);
        std::vector<int16_t> src = tone(700, 8000, f.rate, f.channels, 3 * f.rate);
        p.out.reserve(12 * src.size());
        g_allocations = 0;
        g_armed = true;
        for (uint32_t r : {kRateFast, kRateNormal, Stretch::kMinRate, Stretch::kMaxRate, kRateFast}) {
            p.st.setRate(r, p.in, p.sent());
            p.play(src, Stretch::kFeedFrames, Stretch::kFeedFrames * p.frame * 3);
            p.play(src, 37, 100 * p.frame);
            p.st.flush();
            size_t room = 1 << 20;
            p.drain(room);
        }
        p.st.discard(p.in, p.sent());
        g_armed = false;
        EXPECT_EQ(g_allocations, 0) << f.rate << " Hz";
    }
}
#endif

}  // namespace
