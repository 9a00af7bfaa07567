#include "tests/fuzz/fuzz_sim.h"

#include "platform/mixer.h"
#include "platform/sim/sim.h"

namespace sonorix::fuzz::simctl {

using namespace sonorix::platform;

const char* const kInNames[3] = {"Microphone (USB Audio)", "Line In (USB Audio)", "Headset Microphone"};
const char* const kOutNames[3] = {"Speakers (USB Audio)", "Headphones (USB Audio)", "headset earpiece"};
const char* const kWindowTitles[3] = {"Softphone", "Main Window", "Call - Softphone"};

namespace {

void scriptMixers(uint8_t kind) {
    if (kind == 0) return;
    sim::SimMixer& mx = sim::mixer();
    // Levels that the volume check changes (kind 1) or leaves (kind 2).
    const uint32_t low = kind == 1 ? 3276 : 30000;
    const uint32_t high = kind == 1 ? 64000 : 30000;
    int out = mx.addMixer();
    mx.mapWaveOut(0, out);
    uint32_t spk = mx.addDestination(out, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2);
    mx.addVolume(spk, {low, high});
    mx.addVolume(mx.addSource(spk, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 2), {low});
    int in = mx.addMixer();
    mx.mapWaveIn(0, in);
    uint32_t rec = mx.addDestination(in, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 1);
    mx.addVolume(mx.addSource(rec, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1), {high});
    mx.addSource(rec, MIXERLINE_COMPONENTTYPE_SRC_LINE, 2);  // no volume control
}

}  // namespace

void setup(const Setup& s) { scriptMixers(s.mixers % 3); }

void inFailOpen(uint32_t, uint32_t) {}
void inFailPrepare(int, uint32_t) {}
void inFailAdd(int, uint32_t) {}
void inFailStart(uint32_t) {}
void inDelay(int, uint32_t) {}
void inVanish(uint32_t) {}
void inDeliver(int) {}

void outFailOpen(uint32_t, uint32_t) {}
void outFailPrepare(int, uint32_t) {}
void outFailWrite(int, uint32_t) {}
void outStickBlock() {}
void outRefuseRate(bool) {}
void outBlock(int, uint32_t) {}
void outReleaseBlocked() {}
void outVanish(uint32_t) {}
void outRelease(int) {}
void outInjectDone(int) {}

void mixerFault(int op, uint32_t code, bool throws) {
    auto o = sim::SimMixer::Op(op % 9);
    if (throws)
        sim::mixer().fault(o);
    else
        sim::mixer().fail(o, code);
}

void kernelRefusePriority(bool on) { sim::kernel().refusePriority(on); }

void kernelTick(int mode, uint32_t value) {
    switch (mode % 3) {
        case 0: sim::kernel().setTick(value); break;
        case 1: sim::kernel().advance(value); break;
        default: sim::kernel().useRealTick(); break;
    }
}

void desktopFault(int) {}
void gatewayFault(int) {}

void releaseAll() {}

std::string quiet(uint32_t) {
    if (int n = sim::mixer().openHandles()) return std::to_string(n) + " mixer handles open";
    return {};
}

void resetAll() { sim::resetAll(); }

}  // namespace sonorix::fuzz::simctl
