// GNOME's idle time: org.gnome.Mutter.IdleMonitor's GetIdletime (ms since
// the last input) on the session bus, for a mutter session, which offers no
// Wayland idle protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace sonorix::platform::lnx::dbus {

class Bus;

class MutterIdle {
public:
    static constexpr int kTimeoutMs = 250;
    MutterIdle();
    ~MutterIdle();

    // Milliseconds since the last input; false when no monitor answers.
    bool idleMs(uint32_t* ms);

private:
    std::mutex m_;
    std::unique_ptr<Bus> bus_;
};

}  // namespace sonorix::platform::lnx::dbus
