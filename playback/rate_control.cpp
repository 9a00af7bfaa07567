#include "playback/rate_control.h"

#include <cfloat>
#include <climits>

#include "platform/backend.h"

namespace sonorix::playback {

float jitterFactor(int32_t jitterSize) {
    switch (jitterSize) {
        case 0: return 0.4f;
        case 1: return 0.6f;
        case 2: return 0.85f;
        case 3: return 1.0f;
        case 4: return 1.3f;
        case 5: return 1.8f;
        case 6: return 5.0f;
        case 7: return 12.0f;
        default: return 1.0f;
    }
}

namespace {

constexpr auto R = std::memory_order_relaxed;

// Start levels, tested in order: queue above q1 x k, or above q2 x k with the
// score above b x k; and the hold-off elapsed above hold x k ms.
struct Level {
    float q1, q2, b, hold;
};
constexpr Level kLevels[3] = {{42.0f, 22.0f, 110.0f, 1700.0f},
                              {21.0f, 11.0f, 160.0f, 3500.0f},
                              {15.0f, 8.0f, 400.0f, 20000.0f}};

// Every threshold is the product of a constant and k in single precision.
static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in float");
inline float times(float c, float k) { return c * k; }

}  // namespace

void adjustRate(RateState& s, int32_t q, int32_t jitterSize, int32_t speedUp, SetRateFn setRate,
                void* context) {
    platform::Kernel& kernel = platform::kernel();
    const bool running = s.speedingUp.load(R);
    // With speedUp 0 nothing new starts, but a running speed-up is followed until the queue
    // drains, so the device still gets its normal rate back.
    if (s.rateSupport.load(R) == 0 || (speedUp == 0 && !running)) return;

    const float k = jitterFactor(jitterSize);
    const float fq = float(q);
    int32_t b = s.backlogScore.load(R);
    auto setScore = [&](int32_t v) {
        b = v;
        s.backlogScore.store(v, R);
    };
    bool decay = false;

    if (!running) {
        bool started = false;
        for (const Level& L : kLevels) {
            bool queueLong = fq > times(L.q1, k) || (fq > times(L.q2, k) && float(b) > times(L.b, k));
            if (!queueLong) continue;
            uint32_t hold = s.holdOffTick.load(R);
            // Unsigned subtraction keeps the elapsed time right across a tick wrap: from
            // 0xFFFFFF00 to 0x100 is 512 ms.
            bool heldLongEnough = hold == 0 || float(uint32_t(kernel.tickCount() - hold)) > times(L.hold, k);
            if (!heldLongEnough) continue;
            setScore(int32_t(times(100.0f, k)));
            s.speedingUp.store(true, R);
            uint32_t r = setRate(context, platform::kRateFast);
            // The first attempt settles whether rate changes work; after a refusal, later calls
            // return at the top.
            if (s.rateSupport.load(R) == -1) {
                if (r == 0) {
                    s.rateSupport.store(1, R);
                } else {
                    s.rateSupport.store(0, R);
                    s.speedingUp.store(false, R);
                }
            }
            started = true;
            break;
        }
        if (!started) {
            // With k 1 the score gains one above 10 blocks, holds from 8 to 10, is capped at 90
            // and loses one from 5 to 7, and is halved from 2 to 4.
            if (fq > times(10.0f, k))
                setScore(b < INT32_MAX ? b + 1 : b);
            else
                decay = true;
        }
    } else if (fq < times(4.0f, k)) {
        s.speedingUp.store(false, R);
        s.holdOffTick.store(kernel.tickCount(), R);
        setRate(context, platform::kRateNormal);
        // With k 1 a score of 100 is cut to 60 and leaves 20, unless fewer than 2 blocks remain,
        // which clears it below.
        if (float(b) > times(60.0f, k)) b = int32_t(times(60.0f, k));
        setScore(b / 3);
    } else {
        decay = true;
    }

    if (decay && b > 0) {
        if (fq < times(5.0f, k)) {
            if (float(b) > times(100.0f, k)) b = int32_t(times(100.0f, k));
            setScore(b / 2);
        } else if (fq < times(8.0f, k)) {
            if (float(b) > times(90.0f, k)) b = int32_t(times(90.0f, k));
            setScore(b - 1);
        }
    }

    if (q <= 0 || fq < times(2.0f, k)) {
        s.holdOffTick.store(kernel.tickCount(), R);
        setScore(0);
    }
}

}  // namespace sonorix::playback
