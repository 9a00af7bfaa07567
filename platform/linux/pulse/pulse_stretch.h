// Playback rate by time-scale modification: a stream at a rate other than
// normal sends its samples through a pitch-keeping speech stretcher (sonic),
// so a catch-up plays the queue faster without raising the voice.
//
// Offsets: the stream takes bytes from its blocks (input offsets) and sends
// bytes to the server (output offsets). `Stretch` owns the one mapping
// between the two: a block is done once the server has played the output
// offset of its end. At the normal rate the mapping is a plain shift; while
// stretching it runs at 1/rate from the point the stretch began, and it is
// made exact again whenever the stretcher has handed out everything it held.
//
// Every buffer is sized in `init` (the stretcher's own ones are grown there
// by a warm-up run); feeding, taking and switching allocate nothing.
// Not thread-safe: the stream calls it under its main loop lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct sonicStreamStruct;

namespace sonorix::platform::pulse {

class Stretch {
public:
    static constexpr uint32_t kNormal = 0x00010000u;
    // Rates the stretcher takes (16.16): half to twice the normal speed.
    static constexpr uint32_t kMinRate = 0x00008000u;
    static constexpr uint32_t kMaxRate = 0x00020000u;
    // Most frames one `feed` may take.
    static constexpr size_t kFeedFrames = 1024;
    static constexpr uint64_t kUnmapped = UINT64_MAX;
    // Sample rates and channel counts the stretcher takes; `init` refuses others.
    static constexpr uint32_t kMinSampleRate = 65;
    static constexpr uint32_t kMaxChannels = 32;

    Stretch() = default;
    ~Stretch();
    Stretch(const Stretch&) = delete;
    Stretch& operator=(const Stretch&) = delete;

    // Creates the stretcher for 16-bit interleaved frames; false when it
    // cannot or the format is outside the limits above (then only the
    // normal rate is available).
    bool init(uint32_t sampleRate, uint32_t channels);
    bool ready() const { return sonic_ != nullptr; }

    // Asks for a rate (16.16), with the stream's input and output offsets
    // now. Leaving the normal rate starts stretching at exactly these
    // offsets; coming back lets what the stretcher holds out unstretched, so
    // the output runs on without a gap, then the stream bypasses it.
    void setRate(uint32_t rate, uint64_t input, uint64_t output);
    uint32_t rate() const { return rate_; }
    // Input must go through feed/take (stretching, or its tail still out).
    bool engaged() const { return mode_ != Mode::Bypass; }
    // Input bytes worth feeding for `outputBytes` of room (whole frames, at
    // most kFeedFrames); the room itself while bypassed.
    size_t inputFor(size_t outputBytes) const;
    // Feeds whole frames (at most kFeedFrames) taken at the next input offset.
    void feed(const char* data, size_t bytes);
    // Copies at most `room` bytes of stretched output into its buffer and
    // returns their count; `data()` points at them.
    size_t take(size_t room);
    const char* data() const { return reinterpret_cast<const char*>(out_.get()); }
    // Forces out what the stretcher holds (the input ran out): the next
    // takes hand it over and the mapping is exact again afterwards.
    void flush();
    // Input held without output yet, or output not taken yet.
    bool holding() const;
    // Drops everything held; the mapping restarts at these offsets.
    void discard(uint64_t input, uint64_t output);

    // The output offset at which input up to `input` has been sent, for an
    // input offset the stream has already fed.
    uint64_t outputOf(uint64_t input) const;
    // True once after the mapping was made exact: output offsets handed out
    // before are at most `settledOutput()`.
    bool settled();
    uint64_t settledOutput() const { return outBase_; }

private:
    enum class Mode { Bypass, Stretching, Tail };
    void settle();

    sonicStreamStruct* sonic_ = nullptr;
    std::unique_ptr<int16_t[]> out_;
    size_t frame_ = 2;
    uint32_t channels_ = 1;
    Mode mode_ = Mode::Bypass;
    uint32_t rate_ = kNormal;
    uint32_t mapRate_ = kNormal;  // the rate of the output since the bases
    bool flushing_ = false;
    bool settled_ = false;
    // Mapping: offsets where the current stretch began, and what has been
    // fed and taken since.
    uint64_t inBase_ = 0, outBase_ = 0;
    uint64_t fed_ = 0, taken_ = 0;
};

}  // namespace sonorix::platform::pulse
