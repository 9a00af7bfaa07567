/*
 * Scripts the simulated audio, mixer, desktop, kernel and gateway services with the small numbers
 * decoded from an input. The sim accessors hand out shared services, so a call here affects
 * whatever the library does next. An input is meant to run setup on fresh services, then inject
 * faults between the native calls, and end with releaseAll, quiet and resetAll. releaseAll has to
 * come before quiet, which otherwise spends its time-out on calls that are still delayed.
 * Selectors that pick a case are reduced modulo the number of cases, so an arbitrary byte still
 * selects something.
 */
#include "tests/fuzz/fuzz_sim.h"

#include <dirent.h>

#include <chrono>
#include <thread>

#include "platform/mixer.h"
#include "platform/sim/sim.h"

namespace sonorix::fuzz::simctl {

using namespace sonorix::platform;

// The order matters: setup takes the first n names, so a name's position is also its device index.
const char* const kInNames[3] = {"Microphone (USB Audio)", "Line In (USB Audio)", "Headset Microphone"};
const char* const kOutNames[3] = {"Speakers (USB Audio)", "Headphones (USB Audio)", "headset earpiece"};
const char* const kWindowTitles[3] = {"Softphone", "Main Window", "Call - Softphone"};

namespace {

// Builds one mixer for playback and one for capture, both mapped to wave device 0. Kind 0 leaves
// the machine without mixers.
void scriptMixers(uint8_t kind) {
    if (kind == 0) return;
    sim::SimMixer& mx = sim::mixer();
    // Levels that the volume check changes (kind 1) or leaves (kind 2).
    const uint32_t low = kind == 1 ? 3276 : 30000;
    // On the mixer scale of 0 to 65535, 3276 is about 5 % and 64000 about 98 %. Kind 2 uses 30000
    // for both, about 46 %.
    const uint32_t high = kind == 1 ? 64000 : 30000;
    int out = mx.addMixer();
    mx.mapWaveOut(0, out);
    uint32_t spk = mx.addDestination(out, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2);
    // Kind 1 gives the two speaker channels different levels, 3276 and 64000. Kind 2 gives them
    // equal ones.
    mx.addVolume(spk, {low, high});
    mx.addVolume(mx.addSource(spk, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 2), {low});
    int in = mx.addMixer();
    mx.mapWaveIn(0, in);
    uint32_t rec = mx.addDestination(in, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 1);
    mx.addVolume(mx.addSource(rec, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1), {high});
    mx.addSource(rec, MIXERLINE_COMPONENTTYPE_SRC_LINE, 2);  // no volume control
}

}  // namespace

// Adds to what the services already hold, so it expects them fresh. Counts wrap: an inDevices byte
// of 7 gives 7 % 4 = 3 devices.
void setup(const Setup& s) {
    scriptMixers(s.mixers % 3);
    sim::SimWaveIn& in = sim::waveIn();
    std::vector<sim::SimInDevice> ins;
    for (int i = 0; i < s.inDevices % 4; ++i) ins.push_back(sim::SimInDevice{kInNames[i], {}, 0});
    in.setDevices(ins);
    static const uint32_t inPaces[4] = {sim::SimWaveIn::kManual, 1, 5, 20};
    // With the manual pace, blocks arrive through inDeliver.
    in.setPace(inPaces[s.inPace % 4]);
    sim::SimWaveOut& out = sim::waveOut();
    // The count is at most 3, the size of kOutNames, so the end pointer stays within the array.
    out.setDevices(std::vector<std::string>(kOutNames, kOutNames + (s.outDevices % 4)));
    switch (s.outPace % 4) {
        // Held blocks stay with the driver until outRelease hands them back.
        case 0: out.holdPlayback(); break;
        case 1: out.playInstantly(); break;
        case 2: out.playRealTime(20.0); break;
        default: out.playRealTime(1.0); break;
    }
    // Unlike the other setup bytes this one is not reduced: a nonzero value adds all three windows
    // and an idle time of three seconds.
    if (s.windows) {
        sim::desktop().addWindow(kWindowTitles[0]);
        sim::desktop().addWindow(kWindowTitles[1], false);
        sim::desktop().addWindow(kWindowTitles[2]);
        sim::desktop().setLastInput(sim::kernel().tickCount() - 3000);
    }
}

// Here a code of 0 does go through, because it clears an earlier fault for that device id.
void inFailOpen(uint32_t id, uint32_t code) { sim::waveIn().failOpen(id, code); }
// A code of 0 injects nothing (a driver never fails with "no error").
void inFailPrepare(int nth, uint32_t code) {
    if (code) sim::waveIn().failPrepareOnCall(nth, code);
}
void inFailAdd(int nth, uint32_t code) {
    if (code) sim::waveIn().failAddOnCall(nth, code);
}
void inFailStart(uint32_t code) { sim::waveIn().failStart(code); }
void inDelay(int which, uint32_t ms) {
    sim::SimWaveIn& in = sim::waveIn();
    switch (which % 4) {
        case 0: in.delayOpen(ms); break;
        case 1: in.delayReset(ms); break;
        case 2: in.delayUnprepare(ms); break;
        default: in.delayClose(ms); break;
    }
}
void inVanish(uint32_t index) { sim::waveIn().vanish(index); }
void inDeliver(int blocks) { sim::waveIn().deliver(blocks, 100); }

void outFailOpen(uint32_t id, uint32_t code) { sim::waveOut().failOpen(id, code); }
// A code of 0 injects nothing (a driver never fails with "no error").
void outFailPrepare(int times, uint32_t code) {
    if (code) sim::waveOut().failPrepare(code, times);
}
void outFailWrite(int times, uint32_t code) {
    if (code) sim::waveOut().failWrite(code, times);
}
void outStickBlock() { sim::waveOut().stickNextBlock(); }
void outRefuseRate(bool on) { sim::waveOut().refuseRate(on); }
void outBlock(int which, uint32_t ms) {
    switch (which % 3) {
        case 0: sim::waveOut().blockReset(ms); break;
        case 1: sim::waveOut().blockUnprepare(ms); break;
        default: sim::waveOut().blockClose(ms); break;
    }
}
void outReleaseBlocked() { sim::waveOut().releaseBlocked(); }
void outVanish(uint32_t index) { sim::waveOut().vanish(index); }
void outRelease(int blocks) { sim::waveOut().release(blocks); }
void outInjectDone(int n) { sim::waveOut().injectDone(n); }

// A mixer whose close fails keeps its handle: the driver's doing, not the
// library's, so the teardown does not count those handles.
bool g_mixerCloseFaulted = false;

void mixerFault(int op, uint32_t code, bool throws) {
    // An op of 12 becomes 12 % 9 = 3, so the cast stays within the nine operations.
    auto o = sim::SimMixer::Op(op % 9);
    // A later code of 0 for Close does not take the flag back, since a handle may already have
    // been kept by then. Only resetAll clears it.
    if (o == sim::SimMixer::Op::Close && (throws || code)) g_mixerCloseFaulted = true;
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

// Failing and throwing stay on until the default case turns both off. The cases that set the last
// input leave them alone.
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
    // Must come before the modulo: -1 % 14 is -1 in C++, which would land in the default case and
    // set an external address instead of resetting.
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
        // Port 5060 is already mapped for another host when the library looks.
        case 11: g.putMapping(5060, sim::SimMapping{5060, "192.168.1.99", "other", true}); break;
        case 12: g.queueRandom({0, 32767, -1, INT32_MAX, INT32_MIN}); break;
        default: g.setExternalAddress(u""); break;
    }
}

void releaseAll() {
    // Calls already in a capture delay finish it (at most 900 ms).
    for (int which = 0; which < 4; ++which) inDelay(which, 0);
    sim::SimWaveOut& out = sim::waveOut();
    // The block times go to 0 first, so that a call released below, or one made just after, does
    // not block again.
    out.blockReset(0);
    out.blockUnprepare(0);
    out.blockClose(0);
    out.releaseBlocked();
}

// Polls the open handles every 5 ms, then waits for notifications and for capture threads. Each of
// the three stages gets the full timeoutMs, so 1000 can mean about 3 s in all. A time-out of 0
// still checks once.
std::string quiet(uint32_t timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string left;
    for (;;) {
        // Cleared on each pass, so the text returned describes the last look and not handles that
        // have closed since.
        left.clear();
        if (int n = g_mixerCloseFaulted ? 0 : sim::mixer().openHandles()) left += std::to_string(n) + " mixer handles open; ";
        if (int n = sim::waveIn().openHandles()) left += std::to_string(n) + " capture handles open; ";
        const auto c = sim::waveOut().counters();
        if (c.openStreams) left += std::to_string(c.openStreams) + " playback streams open; ";
        if (c.blockedNow) left += std::to_string(c.blockedNow) + " playback driver calls blocked; ";
        if (left.empty() || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (left.empty() && !sim::waveOut().waitQuiet(timeoutMs)) left = "playback notifications pending";
    if (left.empty() && !sim::waveIn().quiesce(timeoutMs)) left = "capture driver threads or delayed calls still running";
    return left;
}

void resetAll() {
    sim::resetAll();
    // The kept handles go with the old simulation, so the next input counts mixer handles again.
    g_mixerCloseFaulted = false;
}

void forgetClosed() { sim::waveOut().forgetClosed(); }

int threadCount() {
    int n = 0;
    // Linux lists one entry per thread here, besides "." and "..". If the directory cannot be
    // opened the result is 0.
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

}  // namespace sonorix::fuzz::simctl
