// One enhancer: a speexdsp echo canceller and preprocessor with the buffers
// of one call held inline, so that processing a block allocates nothing.
//
// Calls on one enhancer are serialised: when Java makes configure, process
// and release overlap (a settings thread reconfiguring during a call), the
// later call waits for the other (a process call lasts at most one block of
// frames), then runs with its own result; no state is freed while a frame
// uses it. Different enhancers are independent.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "support/codes.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace sonorix {

// Gain-control target for a level knob, highest row first. The tests against
// 0.5 and 1.5 are made in single precision, the others widen the knob to
// double; a knob that is not a number selects the last row.
float agcTargetLevel(float agcGain, bool agcHigh);

class AudioEnch {
public:
    static constexpr int32_t kMaxBlockBytes = 4000;   // longest near block processed
    static constexpr int32_t kBufferBytes = 4128;     // nearBuffer and farBuffer
    static constexpr int32_t kMaxFrames = 100;        // frames processed per call
    static constexpr int32_t kWorkSamples = 28000;    // workFrame
    static constexpr int32_t kMaxFrameBytes = 2 * kWorkSamples;
    static constexpr int32_t kFailed = codes::enhance::kFailed;  // all frames silent, or failure

    AudioEnch();
    ~AudioEnch();
    AudioEnch(const AudioEnch&) = delete;
    AudioEnch& operator=(const AudioEnch&) = delete;

    // 1 when configured, 0 when all options are off, the rate is 0 or less,
    // the frame size is unusable (below 2 bytes or above kMaxFrameBytes) or
    // the preprocessor could not be made. Any earlier configuration is
    // released first.
    int32_t configure(int32_t agcHigh, int32_t denoise, int32_t agc, int32_t echoCancel, int32_t vad,
                      float agcGain, int32_t sampleRate, int32_t frameBytes);
    // Destroys both library states; always 1.
    int32_t release();

    // GKeltoSpeexProcess: one block with the caller's copies, under the
    // enhancer's claim. nearLength outside 1..4000 is returned as it is,
    // touching nothing. copyIn(near, far) fills nearLength bytes of near and,
    // with farLength above 0, up to kBufferBytes of far (a longer far block
    // is cut to that); false refuses the block (kFailed). Then processFrames
    // runs, and copyOut(near, kept) hands the kept bytes back (false:
    // kFailed). Another call under way on this enhancer is waited for.
    template <class CopyIn, class CopyOut>
    int32_t process(int32_t nearLength, int32_t farLength, CopyIn copyIn, CopyOut copyOut);
    // The same on native memory: nearBlock holds nearLength bytes and gets the
    // kept frames; farBlock holds farLength bytes when farLength is above 0.
    int32_t processBlock(uint8_t* nearBlock, int32_t nearLength, const uint8_t* farBlock,
                         int32_t farLength);
    // The frame loop on nearBuffer and farBuffer: the number of bytes kept at
    // the start of nearBuffer (0 when every frame was dropped), or nearLength
    // for a pass-through. Near frame k is cancelled against far bytes
    // k*frameBytes up to (k+1)*frameBytes; far bytes past farLength are zero.
    int32_t processFrames(int32_t nearLength, int32_t farLength);

    // Low 32 bits of the preprocessor state's address; 0 when none. Safe to
    // ask while another thread configures or processes.
    int32_t objectId() const { return objectId_.load(std::memory_order_relaxed); }

    // State, for callers that fill the buffers themselves and for tests.
    uint8_t* nearBytes() { return reinterpret_cast<uint8_t*>(nearBuffer_); }
    uint8_t* farBytes() { return reinterpret_cast<uint8_t*>(farBuffer_); }
    bool configured() const { return configured_; }
    bool denoise() const { return denoise_; }
    bool echoCancel() const { return echoCancel_; }
    bool agc() const { return agc_; }
    bool vad() const { return vad_; }
    int32_t sampleRate() const { return sampleRate_; }
    int32_t frameSamples() const { return frameSamples_; }
    int32_t frameBytes() const { return frameBytes_; }
    int32_t echoTail() const { return echoTail_; }
    float agcGain() const { return agcGain_; }
    // The gain-control target chosen by the last configure with agc on (0
    // otherwise). It is not handed to speexdsp: gain control stays off.
    float agcLevel() const { return agcLevel_; }
    const SpeexEchoState_* echoState() const { return echoState_; }
    const SpeexPreprocessState_* preprocessState() const { return preprocessState_; }

private:
    int32_t configureLocked(int32_t agcHigh, int32_t denoise, int32_t agc, int32_t echoCancel, int32_t vad,
                             float agcGain, int32_t sampleRate, int32_t frameBytes);
    int32_t releaseLocked();
    static void logProcessFault() noexcept;
    void destroyStates() noexcept;

    std::mutex callLock_;  // held for the whole of each configure, process and release
    std::atomic<int32_t> objectId_{0};

    bool denoise_ = false;
    bool echoCancel_ = false;
    bool agc_ = false;
    bool vad_ = false;
    int32_t sampleRate_ = 0;
    int32_t frameSamples_ = 0;
    int32_t frameBytes_ = 0;
    int16_t workFrame_[kWorkSamples];
    int32_t echoTail_ = 0;
    float agcGain_ = 0;
    float agcLevel_ = 0;
    int32_t consumed_ = 0;
    bool configured_ = false;
    SpeexPreprocessState_* preprocessState_ = nullptr;
    SpeexEchoState_* echoState_ = nullptr;
    // PCM buffers as 16-bit samples so that speexdsp reads them aligned; the
    // block copies treat them as bytes.
    int16_t nearBuffer_[kBufferBytes / 2];
    int16_t farBuffer_[kBufferBytes / 2];
    // Aligned copies of one frame for odd frame sizes, whose frames start at
    // odd byte offsets.
    int16_t oddNear_[kMaxBlockBytes / 2];
    int16_t oddFar_[kMaxBlockBytes / 2];
};

template <class CopyIn, class CopyOut>
int32_t AudioEnch::process(int32_t nearLength, int32_t farLength, CopyIn copyIn, CopyOut copyOut) {
    if (nearLength < 1 || nearLength > kMaxBlockBytes) return nearLength;
    std::lock_guard<std::mutex> g(callLock_);
    try {
        if (!copyIn(nearBytes(), farBytes())) return kFailed;
        const int32_t kept = processFrames(nearLength, farLength);
        if (kept < 1 || kept > kMaxBlockBytes) return kFailed;
        if (!copyOut(static_cast<const uint8_t*>(nearBytes()), kept)) return kFailed;
        return kept;
    } catch (...) {
        logProcessFault();
        return kFailed;
    }
}

}  // namespace sonorix
