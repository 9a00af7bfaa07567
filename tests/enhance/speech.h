// Deterministic test signals: a speech-like talker (glottal pulses through
// moving formants, fricatives, syllable envelopes and pauses), a room echo
// path, and PCM helpers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sonorix::test {

// A 64-bit xorshift generator: the same seed gives the same sequence, which is what makes the
// signals below repeatable.
class Rng {
public:
    // The odd multiplier spreads small seeds over the whole word. Adding 1 lets seed 0 start from
    // state 1, because the shifts in next() can never leave state 0.
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }
    // Keeps the top 53 bits and divides by 2^53, so the result is exact in a double and lies in
    // [0, 1).
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // Box-Muller transform of two uniform draws. The floor of 1e-12 keeps the logarithm finite
    // when the first draw is 0 and limits the result to about 7.4 in magnitude.
    double gauss() {
        double u = std::max(uniform(), 1e-12), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    uint64_t s_;
};

// Two-pole resonator with unit gain at its centre frequency.
class Resonator {
public:
    // Changes only the coefficients. The two remembered outputs stay, so a filter retuned for the
    // next syllable rings on from the last one.
    void set(double freq, double bandwidth, double rate) {
        // The pole radius falls as the bandwidth grows: 100 Hz at 8000 Hz gives exp(-0.0393),
        // about 0.961. A positive bandwidth keeps it below 1, so the filter is stable.
        const double r = std::exp(-3.141592653589793 * bandwidth / rate);
        a1_ = 2 * r * std::cos(6.283185307179586 * freq / rate);
        a2_ = -r * r;
        g_ = 1 - r;
    }
    double run(double x) {
        const double y = g_ * x + a1_ * y1_ + a2_ * y2_;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    double a1_ = 0, a2_ = 0, g_ = 1, y1_ = 0, y2_ = 0;
};

// A talker at rate Hz for seconds, scaled to an RMS of rms over its active
// parts. pitch is the mean fundamental in Hz.
inline std::vector<double> speechLike(int rate, double seconds, uint64_t seed, double pitch,
                                      double rms = 3000) {
    Rng rng(seed);
    const auto n = size_t(seconds * rate);
    std::vector<double> out(n, 0.0);
    Resonator f1, f2, f3;
    double phase = 0, glottal = 0;
    size_t i = 0;
    // Truncation makes this 4 to 8, the number of syllables before the next pause.
    int untilPause = int(rng.between(4, 9));
    while (i < n) {
        if (untilPause-- == 0) {
            // The skipped samples keep their initial 0. The index may pass n here, which simply
            // ends the loop.
            i += size_t(rng.between(0.2, 0.5) * rate);  // a pause
            untilPause = int(rng.between(4, 9));
            continue;
        }
        const auto len = size_t(rng.between(0.12, 0.28) * rate);
        const bool voiced = rng.uniform() < 0.8;
        // Keeps each centre frequency below half the sampling rate. At 8000 Hz the cap is 3600,
        // above every range used here.
        const double nyq = 0.45 * rate;
        f1.set(std::min(rng.between(300, 800), nyq), rng.between(60, 120), rate);
        f2.set(std::min(rng.between(900, 2200), nyq), rng.between(80, 150), rate);
        f3.set(std::min(rng.between(2400, 3200), nyq), rng.between(100, 200), rate);
        Resonator hiss;
        hiss.set(std::min(rng.between(2500, 3500), nyq), 1200, rate);
        const double f0a = pitch * rng.between(0.85, 1.15), f0b = pitch * rng.between(0.85, 1.15);
        const double level = rng.between(0.5, 1.0);
        for (size_t k = 0; k < len && i < n; ++k, ++i) {
            const double t = double(k) / double(len);
            const double env = level * std::sin(3.141592653589793 * t);
            double x;
            if (voiced) {
                // Phase counts cycles, and the pitch glides from f0a to f0b. At a steady 125 Hz
                // and 8000 Hz it grows by 1/64, one pulse every 64 samples.
                phase += (f0a + (f0b - f0a) * t) / rate;
                double pulse = 0;
                if (phase >= 1) {
                    // Keeping the fraction instead of resetting to 0 stops rounding from shifting
                    // the average pitch.
                    phase -= 1;
                    pulse = 1;
                }
                glottal = 0.9 * glottal + pulse;  // a soft glottal pulse
                x = f3.run(f2.run(f1.run(glottal * 40)) * 6) * 4 + 0.02 * rng.gauss();
            } else {
                x = hiss.run(rng.gauss()) * 3;
            }
            out[i] = x * env;
        }
    }
    double sum = 0;
    size_t active = 0;
    for (double v : out) {
        if (v != 0) {
            sum += v * v;
            ++active;
        }
    }
    // An all-zero signal has no active sample, so the scale stays 1 and nothing is divided by
    // zero.
    const double scale = active ? rms / std::sqrt(sum / double(active)) : 1;
    for (double& v : out) v *= scale;
    return out;
}

// A room: silence for delay seconds, then reflections decaying by 60 dB over
// tail seconds; overall gain gain.
inline std::vector<double> echoPath(int rate, double delay, double tail, double gain, uint64_t seed) {
    Rng rng(seed);
    const auto d = size_t(delay * rate), t = size_t(tail * rate);
    std::vector<double> h(d + t, 0.0);
    double energy = 0;
    for (size_t k = 0; k < t; ++k) {
        // exp(-6.9) is about 0.001 in amplitude, the 60 dB of decay reached at the end of the
        // tail.
        const double v = rng.gauss() * std::exp(-6.9 * double(k) / double(t));
        h[d + k] = v;
        energy += v * v;
    }
    for (double& v : h) v *= gain / std::sqrt(energy);
    return h;
}

// y = x * h, the first x.size() samples. Only the nonzero taps are used.
inline std::vector<double> convolve(const std::vector<double>& x, const std::vector<double>& h) {
    size_t first = 0;
    while (first < h.size() && h[first] == 0) ++first;
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        // Stops at the newest sample, so x[n - k] never reaches before the start. While n is below
        // first, the loop does not run and y[n] is 0.
        const size_t kmax = std::min(h.size() - 1, n);
        double acc = 0;
        for (size_t k = first; k <= kmax; ++k) acc += h[k] * x[n - k];
        y[n] = acc;
    }
    return y;
}

// Writes 16-bit little-endian samples, two bytes each.
inline std::vector<uint8_t> toPcm(const std::vector<double>& x) {
    std::vector<uint8_t> out(2 * x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        // Clamping comes before the narrowing, so 40000 becomes 32767 instead of wrapping to a
        // negative sample.
        const auto s = int16_t(std::clamp(std::lround(x[i]), -32768L, 32767L));
        out[2 * i] = uint8_t(uint16_t(s) & 0xFF);
        out[2 * i + 1] = uint8_t(uint16_t(s) >> 8);
    }
    return out;
}

// The inverse of toPcm for one sample; i counts samples, not bytes. Bytes FE FF join to 0xFFFE,
// and the cast restores the sign: -2.
inline int16_t sampleAt(const uint8_t* pcm, size_t i) {
    return int16_t(uint16_t(pcm[2 * i]) | uint16_t(pcm[2 * i + 1]) << 8);
}

// Energy of PCM samples [from, to).
inline double energy(const std::vector<uint8_t>& pcm, size_t from, size_t to) {
    // Summed as double, because a single squared sample can already reach 2^30.
    double e = 0;
    for (size_t i = from; i < to; ++i) {
        const double v = sampleAt(pcm.data(), i);
        e += v * v;
    }
    return e;
}

}  // namespace sonorix::test
