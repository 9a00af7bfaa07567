#include "platform/linux/pulse/pulse_stretch.h"

#include <sonic.h>

#include <algorithm>
#include <vector>

namespace sonorix::platform::pulse {

namespace {

static_assert(Stretch::kMinSampleRate == SONIC_MIN_PITCH);

float speedOf(uint32_t rate) { return float(rate) / float(Stretch::kNormal); }

}  // namespace

Stretch::~Stretch() {
    if (sonic_) sonicDestroyStream(sonic_);
}

bool Stretch::init(uint32_t sampleRate, uint32_t channels) {
    // sonic divides by sampleRate / SONIC_MIN_PITCH (its longest pitch
    // period): below that rate it faults. Such a stream plays unstretched.
    if (sonic_ || sampleRate < kMinSampleRate || channels == 0 || channels > kMaxChannels) return false;
    channels_ = channels;
    frame_ = 2u * channels;
    out_.reset(new (std::nothrow) int16_t[kFeedFrames * channels]);
    sonic_ = out_ ? sonicCreateStream(int(sampleRate), int(channels)) : nullptr;
    if (!sonic_) return false;
    // sonic grows its buffers on demand. Grow them once here to what the
    // slowest rate needs for the largest feed plus what the stretcher may
    // hold and a flush adds, so that later calls never reallocate.
    const size_t held = 2 * (sampleRate / SONIC_MIN_PITCH + 1);
    const size_t warm = kFeedFrames + 4 * held;
    std::vector<int16_t> zeros(warm * channels, 0);
    sonicSetSpeed(sonic_, speedOf(kMinRate));
    bool ok = sonicWriteShortToStream(sonic_, zeros.data(), int(warm)) != 0;
    while (ok && sonicReadShortFromStream(sonic_, out_.get(), int(kFeedFrames)) > 0) {
    }
    ok = ok && sonicFlushStream(sonic_) != 0;
    while (ok && sonicReadShortFromStream(sonic_, out_.get(), int(kFeedFrames)) > 0) {
    }
    sonicSetSpeed(sonic_, 1.0f);
    if (!ok) {
        sonicDestroyStream(sonic_);
        sonic_ = nullptr;
    }
    return ok;
}

void Stretch::setRate(uint32_t rate, uint64_t input, uint64_t output) {
    if (!sonic_ || rate == rate_) return;
    rate_ = rate;
    switch (mode_) {
        case Mode::Bypass:
            // Stretching starts exactly here; the stretcher is empty.
            inBase_ = input;
            outBase_ = output;
            fed_ = taken_ = 0;
            mapRate_ = rate;
            sonicSetSpeed(sonic_, speedOf(rate));
            mode_ = Mode::Stretching;
            return;
        case Mode::Stretching:
            if (rate == kNormal) {
                // At speed 1 the stretcher hands over the input it holds
                // unchanged: it continues where its output stopped.
                sonicSetSpeed(sonic_, 1.0f);
                sonicFlushStream(sonic_);
                flushing_ = true;
                mode_ = Mode::Tail;
            } else {
                // What is held goes out at the old rate, then the new rate
                // begins from an exact mapping.
                if (!flushing_) sonicFlushStream(sonic_);
                flushing_ = true;
                sonicSetSpeed(sonic_, speedOf(rate));
            }
            return;
        case Mode::Tail:
            // Fast again before the tail is out: the tail finishes, then
            // stretching resumes at the new rate.
            sonicSetSpeed(sonic_, speedOf(rate));
            mode_ = Mode::Stretching;
            return;
    }
}

size_t Stretch::inputFor(size_t outputBytes) const {
    if (mode_ == Mode::Bypass) return outputBytes;
    if (mode_ == Mode::Tail || flushing_) return 0;
    uint64_t frames = (uint64_t(outputBytes / frame_) * rate_ + kNormal - 1) / kNormal;
    return size_t(std::min<uint64_t>(frames, kFeedFrames)) * frame_;
}

void Stretch::feed(const char* data, size_t bytes) {
    const size_t frames = std::min(bytes / frame_, kFeedFrames);
    if (frames == 0) return;
    // sonic only reads the samples it is given.
    sonicWriteShortToStream(sonic_, reinterpret_cast<short*>(const_cast<char*>(data)), int(frames));
    fed_ += frames * frame_;
}

size_t Stretch::take(size_t room) {
    if (mode_ == Mode::Bypass) return 0;
    const size_t frames = std::min(room / frame_, kFeedFrames);
    int got = frames ? sonicReadShortFromStream(sonic_, out_.get(), int(frames)) : 0;
    const size_t bytes = size_t(std::max(got, 0)) * frame_;
    taken_ += bytes;
    if (flushing_ && sonicSamplesAvailable(sonic_) == 0) settle();
    return bytes;
}

void Stretch::settle() {
    inBase_ += fed_;
    outBase_ += taken_;
    fed_ = taken_ = 0;
    flushing_ = false;
    settled_ = true;
    mapRate_ = rate_;
    if (mode_ == Mode::Tail) {
        mode_ = Mode::Bypass;
        sonicSetSpeed(sonic_, 1.0f);
    }
}

void Stretch::flush() {
    if (mode_ != Mode::Stretching || flushing_) return;
    sonicFlushStream(sonic_);
    flushing_ = true;
}

bool Stretch::holding() const {
    return mode_ != Mode::Bypass && (fed_ > 0 || sonicSamplesAvailable(sonic_) > 0);
}

void Stretch::discard(uint64_t input, uint64_t output) {
    if (sonic_) {
        sonicFlushStream(sonic_);
        while (sonicReadShortFromStream(sonic_, out_.get(), int(kFeedFrames)) > 0) {
        }
    }
    inBase_ = input;
    outBase_ = output;
    fed_ = taken_ = 0;
    flushing_ = false;
    mapRate_ = rate_;
    if (mode_ == Mode::Tail) mode_ = Mode::Bypass;
    if (sonic_) sonicSetSpeed(sonic_, speedOf(rate_));
}

uint64_t Stretch::outputOf(uint64_t input) const {
    if (input <= inBase_) return outBase_;
    const uint64_t in = input - inBase_;
    if (mode_ == Mode::Bypass) return outBase_ + in;
    return outBase_ + (in / frame_) * kNormal / mapRate_ * frame_;
}

bool Stretch::settled() {
    bool s = settled_;
    settled_ = false;
    return s;
}

}  // namespace sonorix::platform::pulse
