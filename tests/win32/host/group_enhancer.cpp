// The enhancer on a fixed synthetic call: the same fixture, computed the
// same way on every platform, so the Wine run can be compared with the
// Linux run (result codes and lengths exactly, echo reduction in dB).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host.h"

using namespace host;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Deterministic integer noise generator (same sequence everywhere).
struct Lcg {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    // Uniform in [-1, 1), from the top 24 bits.
    double uni() { return double(int32_t(next()) >> 8) / 8388608.0; }
};

// A speech-like far end: voiced syllables (harmonics of a gliding pitch
// under a syllable envelope) with unvoiced noise bursts and pauses.
std::vector<int16_t> farEnd(int rate, int seconds) {
    Lcg g{12345};
    int n = rate * seconds;
    std::vector<int16_t> x(size_t(n), 0);
    int pos = 0;
    while (pos < n) {
        int syll = rate * (120 + int(g.next() % 200)) / 1000;
        int pause = rate * (20 + int(g.next() % 150)) / 1000;
        double f0 = 100.0 + double(g.next() % 120);
        bool voiced = (g.next() % 4) != 0;
        for (int i = 0; i < syll && pos + i < n; ++i) {
            double t = double(i) / rate;
            double env = std::sin(kPi * i / syll);
            double v = 0;
            if (voiced) {
                double f = f0 * (1.0 + 0.1 * t);
                for (int h = 1; h <= 12; ++h) v += std::sin(2 * kPi * f * h * t) / h;
                v *= 0.35;
            } else {
                v = 0.4 * g.uni();
            }
            x[size_t(pos + i)] = int16_t(std::lround(12000.0 * env * v));
        }
        pos += syll + pause;
    }
    return x;
}

// The microphone: the far end through a room (delay plus decaying taps)
// and a little noise of its own.
std::vector<int16_t> nearEnd(const std::vector<int16_t>& far, int rate) {
    Lcg g{999};
    const int d = rate / 100;  // 10 ms acoustic delay
    const double taps[][2] = {{0, 0.45}, {7, -0.2}, {19, 0.12}, {43, -0.07}, {97, 0.04}, {211, -0.02}};
    std::vector<int16_t> y(far.size());
    for (size_t i = 0; i < far.size(); ++i) {
        double v = 0;
        for (const auto& t : taps) {
            long k = long(i) - d - long(t[0] * rate / 8000);
            if (k >= 0) v += t[1] * far[size_t(k)];
        }
        v += 30.0 * g.uni();
        y[i] = int16_t(std::lround(std::max(-32768.0, std::min(32767.0, v))));
    }
    return y;
}

double energy(const int16_t* s, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += double(s[i]) * s[i];
    return e;
}

struct Run {
    std::string name;
    int rate;
    int echo, denoise, vad;
    int framesPerCall;  // near frames per call; the far block is the call's own
    bool silences;      // far end and near end silent every other second
};

uint32_t fnv(uint32_t h, int32_t v) {
    for (int i = 0; i < 4; ++i) h = (h ^ uint32_t((v >> (8 * i)) & 0xFF)) * 16777619u;
    return h;
}

void runFixture(const Run& run) {
    const int seconds = 12;
    std::vector<int16_t> far = farEnd(run.rate, seconds);
    std::vector<int16_t> nearSig = nearEnd(far, run.rate);
    if (run.silences) {
        Lcg g{77};
        for (size_t i = 0; i < far.size(); ++i) {
            if ((i / size_t(run.rate)) % 2 == 1) {
                far[i] = 0;
                nearSig[i] = int16_t(std::lround(20.0 * g.uni()));
            }
        }
    }
    const int slot = 2;
    CHECK_EQ(jcall("GKeltoSpeexInit", api.GKeltoSpeexInit, slot, 0, run.denoise, 0, run.echo, run.vad, 1.0f,
                   run.rate, 0),
             1);
    const int frameSamples = run.rate <= 8000 ? 160 : run.rate < 32000 ? 320 : 640;
    const int block = frameSamples * run.framesPerCall;
    Array nearArr(size_t(block) * 2), farArr(size_t(block) * 2);
    std::vector<int16_t> out(nearSig.size(), 0);
    uint32_t codes = 2166136261u;
    long long kept = 0, dropped = 0;
    const size_t calls = nearSig.size() / size_t(block);
    for (size_t c = 0; c < calls; ++c) {
        std::memcpy(nearArr.data(), &nearSig[c * size_t(block)], size_t(block) * 2);
        std::memcpy(farArr.data(), &far[c * size_t(block)], size_t(block) * 2);
        int r = jcall("GKeltoSpeexProcess", api.GKeltoSpeexProcess, slot, nearArr.get(), block * 2, farArr.get(),
                      run.echo ? block * 2 : 0);
        codes = fnv(codes, r);
        if (r > 0) {
            kept += r;
            // The kept frames of this call, placed where the call's audio was.
            std::memcpy(&out[c * size_t(block)], nearArr.data(), size_t(std::min(r, block * 2)));
        } else {
            ++dropped;
        }
    }
    CHECK(!takePending());
    harness().record("enh." + run.name + ".codes", (long long)codes);
    harness().record("enh." + run.name + ".kept_bytes", kept);
    harness().record("enh." + run.name + ".dropped_calls", dropped);
    if (run.echo) {
        // Echo reduction over the second half, after the canceller adapted.
        size_t from = nearSig.size() / 2, n = calls * size_t(block) - from;
        double erle = 10.0 * std::log10(energy(&nearSig[from], n) / std::max(1.0, energy(&out[from], n)));
        harness().recordDb("enh." + run.name + ".erle", erle);
        harness().note(run.name + ": echo reduction " + std::to_string(erle) + " dB");
        CHECK(erle > 6.0);  // the canceller does cancel
    }
    if (run.vad) {
        harness().note(run.name + ": " + std::to_string(dropped) + " of " + std::to_string(calls) + " calls dropped");
        CHECK(dropped > 0 && dropped < (long long)calls);
    }
    CHECK_EQ(jcall("GKeltoSpeexDestroy", api.GKeltoSpeexDestroy, slot), 1);
}

// The samples of a 16-bit mono PCM WAV file; empty when it is not one.
std::vector<int16_t> readWav(const std::string& path, int* rate) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &b[at], 4); return v; };
    auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, &b[at], 2); return v; };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0) return {};
    bool pcm16 = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t len = u32(at + 4);
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 24 <= b.size()) {
            pcm16 = u16(at + 8) == 1 && u16(at + 10) == 1 && u16(at + 22) == 16;
            *rate = int(u32(at + 12));
        } else if (std::memcmp(&b[at], "data", 4) == 0 && pcm16) {
            size_t n = std::min<size_t>(len, b.size() - at - 8) / 2;
            std::vector<int16_t> s(n);
            std::memcpy(s.data(), &b[at + 8], n * 2);
            return s;
        }
        at += 8 + len + (len & 1);
    }
    return {};
}

// The project's sample call: the same files on both platforms.
void runSampleCall() {
    int rateNear = 0, rateFar = 0;
    std::vector<int16_t> nearSig = readWav(fixtureDir + "/near.wav", &rateNear);
    std::vector<int16_t> far = readWav(fixtureDir + "/far.wav", &rateFar);
    CHECK(!nearSig.empty() && !far.empty() && rateNear == rateFar);
    if (nearSig.empty() || far.empty() || rateNear != rateFar) return;
    const int slot = 3;
    CHECK_EQ(jcall("GKeltoSpeexInit", api.GKeltoSpeexInit, slot, 0, 1, 0, 1, 0, 1.0f, rateNear, 0), 1);
    const int frame = rateNear <= 8000 ? 160 : rateNear < 32000 ? 320 : 640;
    Array nearArr(size_t(frame) * 2), farArr(size_t(frame) * 2);
    size_t calls = std::min(nearSig.size(), far.size()) / size_t(frame);
    uint32_t codes = 2166136261u;
    double in = 0, out = 0;
    for (size_t c = 0; c < calls; ++c) {
        std::memcpy(nearArr.data(), &nearSig[c * size_t(frame)], size_t(frame) * 2);
        std::memcpy(farArr.data(), &far[c * size_t(frame)], size_t(frame) * 2);
        int r = jcall("GKeltoSpeexProcess", api.GKeltoSpeexProcess, slot, nearArr.get(), frame * 2, farArr.get(),
                      frame * 2);
        codes = fnv(codes, r);
        if (c >= calls / 2) {
            in += energy(&nearSig[c * size_t(frame)], size_t(frame));
            if (r > 0) out += energy(reinterpret_cast<const int16_t*>(nearArr.data()), size_t(r) / 2);
        }
    }
    double reduction = 10.0 * std::log10(in / std::max(1.0, out));
    harness().record("enh.sample.codes", (long long)codes);
    harness().recordDb("enh.sample.reduction", reduction);
    harness().note("sample call: " + std::to_string(calls) + " frames, level reduction " + std::to_string(reduction) +
                   " dB");
    CHECK_EQ(jcall("GKeltoSpeexDestroy", api.GKeltoSpeexDestroy, slot), 1);
}

}  // namespace

HOST_GROUP(enhancer) {
    if (!fixtureDir.empty()) runSampleCall();
    const Run runs[] = {
        {"aec8k", 8000, 1, 1, 0, 1, false},
        {"aec8k_two_frames", 8000, 1, 1, 0, 2, false},
        {"aec16k", 16000, 1, 1, 0, 1, false},
        {"vad8k", 8000, 0, 1, 1, 1, true},
    };
    for (const Run& r : runs) runFixture(r);
}
