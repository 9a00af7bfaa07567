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

void setup(const Setup& s) {
    scriptMixers(s.mixers % 3);
    if (s.windows) {
        sim::desktop().addWindow(kWindowTitles[0]);
        sim::desktop().addWindow(kWindowTitles[1], false);
        sim::desktop().addWindow(kWindowTitles[2]);
        sim::desktop().setLastInput(sim::kernel().tickCount() - 3000);
    }
}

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

void desktopFault(int which) {
    sim::SimDesktop& d = sim::desktop();
    switch (which % 7) {
        case 0: d.failOperations(true); break;
        case 1: d.throwOnCall(true); break;
        case 2: d.setLastInput(std::nullopt); break;
        case 3: d.setLastInput(sim::kernel().tickCount() - 10000); break;
        case 4: d.setLastInput(0); break;
        case 5: d.setLastInput(sim::kernel().tickCount() + 5000); break;  // input "in the future"
        default:
            d.failOperations(false);
            d.throwOnCall(false);
            break;
    }
}
void gatewayFault(int which) {
    sim::SimGateway& g = sim::gateway();
    if (which < 0) {
        g.reset();
        return;
    }
    switch (which % 14) {
        case 0: g.setNoService(true); break;
        case 1: g.throwOnOpenSession(true); break;
        case 2: g.failCollections(2); break;
        case 3: g.failItems(true); break;
        case 4: g.throwOnItem(true); break;
        case 5: g.failAdds(true); break;
        case 6: g.failExternalAddress(true); break;
        case 7: g.setExternalAddress(std::u16string(200, u'9')); break;  // longer than the 64-byte block
        case 8: g.setSessionLocalAddress(std::nullopt); break;
        case 9: g.setHostAddresses(std::nullopt); break;
        case 10: g.setHostAddresses(std::vector<std::string>{"127.0.0.1"}); break;
        case 11: g.putMapping(5060, sim::SimMapping{5060, "192.168.1.99", "other", true}); break;
        case 12: g.queueRandom({0, 32767, -1, INT32_MAX, INT32_MIN}); break;
        default: g.setExternalAddress(u""); break;
    }
}

void releaseAll() {}

std::string quiet(uint32_t) {
    if (int n = sim::mixer().openHandles()) return std::to_string(n) + " mixer handles open";
    return {};
}

void resetAll() { sim::resetAll(); }

}  // namespace sonorix::fuzz::simctl
