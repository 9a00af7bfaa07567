#include "platform/linux/dbus/mutter_idle.h"

#include <algorithm>

#include "platform/linux/dbus/dbus_client.h"

namespace sonorix::platform::lnx::dbus {

MutterIdle::MutterIdle() = default;
MutterIdle::~MutterIdle() = default;

bool MutterIdle::idleMs(uint32_t* ms) {
    std::lock_guard<std::mutex> g(m_);
    if (!bus_ || !bus_->connected()) bus_ = std::make_unique<Bus>(Bus::Which::Session, kTimeoutMs);
    if (!bus_->connected()) {
        bus_.reset();
        return false;
    }
    Reply r = bus_->call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                         "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, 0, kTimeoutMs);
    if (!r.ok || !r.isNumber || r.number < 0) {
        // A bus that went away is connected to again next time.
        if (r.error == "org.freedesktop.DBus.Error.Disconnected" || r.error == "org.freedesktop.DBus.Error.NoReply")
            bus_.reset();
        return false;
    }
    *ms = uint32_t(std::min<int64_t>(r.number, 0x7FFFFFFF));
    return true;
}

}  // namespace sonorix::platform::lnx::dbus
