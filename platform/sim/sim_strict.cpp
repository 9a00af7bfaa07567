/*
 * Checks the strict winmm rules at run time and ends the process with a message on stderr when one
 * is broken. A per-thread depth counter, raised while an InDriverCallback lives, tells waveCall()
 * and Seen::callbackOf() whether they run inside a driver callback.
 */
#include "platform/sim/sim_strict.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/portable/portable_kernel.h"

namespace sonorix::sim::strict {

namespace {
thread_local int t_depth = 0;
}  // namespace

bool fromEnvironment() {
    const char* v = std::getenv("SONORIX_SIM_STRICT");
    return v != nullptr && std::strcmp(v, "winmm") == 0;
}

void fail(const char* what, uint32_t msg) {
    std::fprintf(stderr, "simulated winmm (strict): %s", what);
    if (msg != 0) std::fprintf(stderr, " (message %u)", msg);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    std::abort();
}

InDriverCallback::InDriverCallback() { ++t_depth; }
InDriverCallback::~InDriverCallback() { --t_depth; }

void waveCall(const char* function) {
    if (t_depth == 0) return;
    std::fprintf(stderr, "simulated winmm (strict): %s called inside a driver callback\n", function);
    std::fflush(stderr);
    std::abort();
}

platform::Kernel& threadKernel() {
    // Never deleted, so threads still running at process exit can keep using it.
    static auto* k = new platform::PortableKernel;
    return *k;
}

void Seen::callbackOf(platform::WaveHandle h, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t p2) {
    auto* s = reinterpret_cast<Seen*>(instance);
    if (t_depth != 0) fail("the application's callback runs inside a driver callback", msg);
    if (s->closed.load()) fail("a notification after the close notification", msg);
    if (s->running.fetch_add(1) != 0) fail("two callbacks of one device at once", msg);
    // Set before the callback runs, so a notification that arrives during the close callback is
    // refused too.
    if (msg == s->closeMessage) s->closed.store(true);
    s->callback(h, msg, s->instance, p1, p2);
    // Lowered before the callback is counted, so a full count means none is running.
    s->running.fetch_sub(1);
    if (s->returned)
        s->returned(*s, msg);  // the record may be gone once it has returned
    else
        s->delivered.fetch_add(1);
}

}  // namespace sonorix::sim::strict
