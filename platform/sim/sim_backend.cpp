/*
 * Builds each simulated service on first use and never destroys it, so references stay valid until
 * the process ends. The backend table points at those same objects, so what a test scripts through
 * the accessors is what users of nativeBackend meet.
 */
#include "platform/sim/sim.h"

namespace sonorix::sim {

SimKernel& kernel() {
    static auto* k = new SimKernel;
    return *k;
}
SimWaveIn& waveIn() {
    static auto* w = new SimWaveIn;
    return *w;
}
SimWaveOut& waveOut() {
    static auto* w = new SimWaveOut;
    return *w;
}
SimMixer& mixer() {
    static auto* m = new SimMixer;
    return *m;
}
SimDesktop& desktop() {
    static auto* d = new SimDesktop;
    return *d;
}
SimGateway& gateway() {
    static auto* g = new SimGateway;
    return *g;
}

const platform::Backend& backend() {
    static const platform::Backend* b =
        new platform::Backend{&waveIn(), &waveOut(), &mixer(), &kernel(), &desktop(), &gateway()};
    return *b;
}

// Resets in place, without replacing objects, so pointers held in the backend table remain good.
void resetAll() {
    kernel().reset();
    waveIn().reset();
    waveOut().reset();
    mixer().reset();
    desktop().reset();
    gateway().reset();
}

}  // namespace sonorix::sim

namespace sonorix::platform {

const Backend& nativeBackend() { return sim::backend(); }

}  // namespace sonorix::platform
