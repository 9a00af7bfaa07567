#include "enhance/AudioEnch.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "support/log.h"

// Blocks are little-endian PCM handed to speexdsp as native samples.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(spx_int16_t) == sizeof(int16_t));

namespace sonorix {

namespace {

int32_t framesFor(int32_t sampleRate) {
    if (sampleRate <= 8000) return 160;
    if (sampleRate <= 31999) return 320;
    return 640;
}

// Echo canceller filter length in samples; its rate bands are not those of
// the frame size.
int32_t echoTailFor(int32_t sampleRate) {
    if (sampleRate <= 8999) return 7200;
    if (sampleRate <= 30000) return 14400;
    return 21600;
}

void preprocessRequest(SpeexPreprocessState* st, int request, spx_int32_t value) {
    speex_preprocess_ctl(st, request, &value);
}

}  // namespace

float agcTargetLevel(float agcGain, bool agcHigh) {
    const double wide = agcGain;
    int row = 7;
    if (wide < 0.2) row = 0;
    else if (agcGain < 0.5f) row = 1;
    else if (wide < 0.8) row = 2;
    else if (wide < 1.2) row = 3;
    else if (agcGain < 1.5f) row = 4;
    else if (wide < 1.8) row = 5;
    else if (wide < 2.2) row = 6;
    static constexpr float kHigh[8] = {4000, 8000, 16000, 23000, 26000, 29000, 30000, 31500};
    static constexpr float kLow[8] = {2000, 4000, 8000, 12000, 16000, 24000, 26000, 30000};
    return agcHigh ? kHigh[row] : kLow[row];
}

AudioEnch::AudioEnch() = default;

AudioEnch::~AudioEnch() {
    try {
        release();
    } catch (...) {
    }
}

void AudioEnch::destroyStates() noexcept {
    if (echoState_ != nullptr) {
        speex_echo_state_destroy(echoState_);
        echoState_ = nullptr;
    }
    if (preprocessState_ != nullptr) {
        objectId_.store(0, std::memory_order_relaxed);
        speex_preprocess_state_destroy(preprocessState_);
        preprocessState_ = nullptr;
    }
}

int32_t AudioEnch::configure(int32_t agcHigh, int32_t denoise, int32_t agc, int32_t echoCancel,
                             int32_t vad, float agcGain, int32_t sampleRate, int32_t frameBytes) {
    std::lock_guard<std::mutex> g(callLock_);
    return configureLocked(agcHigh, denoise, agc, echoCancel, vad, agcGain, sampleRate, frameBytes);
}

int32_t AudioEnch::configureLocked(int32_t agcHigh, int32_t denoise, int32_t agc, int32_t echoCancel,
                                    int32_t vad, float agcGain, int32_t sampleRate, int32_t frameBytes) {
    try {
        if (configured_) releaseLocked();
        configured_ = false;
        denoise_ = denoise != 0;
        agc_ = agc != 0;
        echoCancel_ = echoCancel != 0;
        vad_ = vad != 0;
        sampleRate_ = sampleRate;
        agcGain_ = agcGain;
        agcLevel_ = 0;

        if (!denoise_ && !agc_ && !echoCancel_ && !vad_) return 0;
        // The library divides by quantities derived from the rate.
        if (sampleRate <= 0) return 0;

        if (frameBytes > 0) {
            frameBytes_ = frameBytes;
            frameSamples_ = frameBytes / 2;
        } else {
            frameSamples_ = framesFor(sampleRate);
            frameBytes_ = 2 * frameSamples_;
        }
        // A frame of no samples crashes the library; one larger than
        // workFrame cannot be held (and could never be processed anyway).
        if (frameSamples_ < 1 || frameBytes_ > kMaxFrameBytes) return 0;

        if (echoCancel_) {
            echoTail_ = echoTailFor(sampleRate);
            echoState_ = speex_echo_state_init(frameSamples_, echoTail_);
            if (echoState_ == nullptr) return 0;
        }
        preprocessState_ = speex_preprocess_state_init(frameSamples_, sampleRate);
        if (preprocessState_ == nullptr) {
            destroyStates();
            return 0;
        }
        objectId_.store(static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(preprocessState_))),
                        std::memory_order_relaxed);

        if (denoise_) preprocessRequest(preprocessState_, SPEEX_PREPROCESS_SET_DENOISE, 1);
        // Gain control: the target is chosen but neither SET_AGC nor
        // SET_AGC_LEVEL is sent. speexdsp's fixed-point build refuses both,
        // and a floating-point build must not change the output level.
        if (agc_) agcLevel_ = agcTargetLevel(agcGain, agcHigh != 0);
        if (vad_) preprocessRequest(preprocessState_, SPEEX_PREPROCESS_SET_VAD, 1);
        if (denoise_) preprocessRequest(preprocessState_, SPEEX_PREPROCESS_SET_DEREVERB, 0);
        if (echoCancel_) {
            spx_int32_t rate = sampleRate;
            speex_echo_ctl(echoState_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
            speex_preprocess_ctl(preprocessState_, SPEEX_PREPROCESS_SET_ECHO_STATE, echoState_);
        }
        configured_ = true;
        return 1;
    } catch (...) {
        destroyStates();
        configured_ = false;
        logLine("WARNING,catch on speex init");
        return 0;
    }
}

int32_t AudioEnch::release() {
    std::lock_guard<std::mutex> g(callLock_);
    return releaseLocked();
}

int32_t AudioEnch::releaseLocked() {
    try {
        if (!configured_) return 1;
        configured_ = false;
        destroyStates();
    } catch (...) {
        logLine("WARNING,catch on speex destroy");
    }
    return 1;
}


int32_t AudioEnch::processFrames(int32_t len, int32_t farLength) {
    const int32_t fb = frameBytes_;
    if (len < 1 || len > kMaxBlockBytes) return len;  // never more than nearBuffer holds
    if (!configured_ || fb > len) return len;

    // Without a canceller a far block is ignored: the frame is copied as for
    // a call without far end.
    const bool cancel = farLength > 0 && echoState_ != nullptr;
    const bool odd = (fb & 1) != 0;
    const int32_t frames = std::min(len / fb, kMaxFrames);
    uint8_t* const nearB = nearBytes();
    uint8_t* const farB = farBytes();
    uint8_t* const workB = reinterpret_cast<uint8_t*>(workFrame_);
    if (cancel) {
        // Far bytes the block does not hold are silence, never leftovers.
        const int32_t have = std::min(farLength, kBufferBytes);
        const int32_t need = frames * fb;
        if (have < need) std::memset(farB + have, 0, size_t(need - have));
    }

    consumed_ = 0;
    int32_t out = 0;
    for (int32_t i = 0; i < frames; ++i) {
        uint8_t* const frame = nearB + consumed_;
        if (cancel) {
            const spx_int16_t* rec = nearBuffer_ + consumed_ / 2;
            const spx_int16_t* play = farBuffer_ + consumed_ / 2;
            if (odd && (consumed_ & 1) != 0) {
                std::memcpy(oddNear_, frame, size_t(2 * frameSamples_));
                std::memcpy(oddFar_, farB + consumed_, size_t(2 * frameSamples_));
                rec = oddNear_;
                play = oddFar_;
            }
            speex_echo_cancellation(echoState_, rec, play, workFrame_);
            // The canceller fills whole samples; an odd frame's last byte
            // passes through rather than keeping an earlier call's byte.
            if (odd) workB[fb - 1] = frame[fb - 1];
        } else {
            std::memcpy(workFrame_, frame, size_t(fb));
        }
        const int voice = speex_preprocess_run(preprocessState_, workFrame_);
        if (voice != 0 || !vad_) {
            // out never passes consumed_, so this overwrites no unread frame.
            std::memmove(nearB + out, workFrame_, size_t(fb));
            out += fb;
        }
        consumed_ += fb;
    }
    return out;
}

int32_t AudioEnch::processBlock(uint8_t* nearBlock, int32_t nearLength, const uint8_t* farBlock,
                                int32_t farLength) {
    return process(
        nearLength, farLength,
        [&](uint8_t* nearB, uint8_t* farB) {
            if (nearBlock == nullptr || (farLength > 0 && farBlock == nullptr)) return false;
            std::memcpy(nearB, nearBlock, size_t(nearLength));
            if (farLength > 0) std::memcpy(farB, farBlock, size_t(std::min(farLength, kBufferBytes)));
            return true;
        },
        [&](const uint8_t* kept, int32_t n) {
            std::memcpy(nearBlock, kept, size_t(n));
            return true;
        });
}

void AudioEnch::logProcessFault() noexcept { logLine("WARNING,catch on speex process"); }

}  // namespace sonorix
