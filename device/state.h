// The state of a recorder or a player: one numbering for both, one place
// that knows the legal moves.
//
//   Created --init--> Ready --open--> Opening --device started--> Capturing/Playing
//                       ^  \            |  |                            |
//                       |   init        |  +--failed open-----> Ready   |
//                       |               v                               |
//                       +---- Closing <--------------close--------------+
//                                |
//                                +--an open right after--> Opening
//
// Who moves it, and under what:
// - init (a Java thread): Created/Ready -> Ready, outside the lifecycle gate;
//   a recorder uses a compare-and-set so that an open begun meanwhile keeps
//   its state.
// - open and reopen (a Java thread; a recorder's reopen on its driver
//   thread): Ready or Closing -> Opening -> Capturing/Playing, or back to
//   Ready on failure, holding the lifecycle gate.
// - close (a Java thread, or whoever holds the gate when a close was asked
//   for): Opening or Capturing/Playing -> Closing -> Ready, holding the gate.
// - readers, writers, callbacks and the in-call query only read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>

namespace sonorix {

enum class DeviceState : int32_t {
    Created = 0,
    Ready = 1,
    Closing = 2,
    Opening = 3,
    Capturing = 4,  // a recorder's running state
    Playing = 4,    // a player's running state
};
using enum DeviceState;

// Opening or running: what counts as "in a call".
constexpr bool isActive(DeviceState s) { return s == Opening || s == Capturing; }
// Running: capturing or playing.
constexpr bool isRunning(DeviceState s) { return s == Capturing; }
// Closing, opening or running: a device may be open, so the format is fixed.
constexpr bool hasDevice(DeviceState s) { return s == Closing || isActive(s); }

// The state's name ("Capturing" for the running state).
const char* stateName(DeviceState s);
std::ostream& operator<<(std::ostream& os, DeviceState s);

// The moves the diagram above allows. Staying Ready (a second init, a
// failed open after a close) counts as a move.
constexpr bool legalMove(DeviceState from, DeviceState to) {
    switch (to) {
        case Ready: return from != Capturing;  // from Created, Ready, Closing or Opening
        case Opening: return from == Ready || from == Closing;
        case Capturing: return from == Opening;
        case Closing: return isActive(from);
        case Created: return false;
    }
    return false;
}

// Checked in sanitizer and fuzz builds (SONORIX_CHECK_STATES): an illegal
// move aborts with both states on stderr.
void checkMove(DeviceState from, DeviceState to) noexcept;

// The state of one device-owning object. Every change goes through move or
// set; reads are plain atomic loads.
class StateCell {
public:
    DeviceState load(std::memory_order o = std::memory_order_seq_cst) const noexcept { return v_.load(o); }

    // Compare-and-set from `from` to `to`; on failure `from` holds what was
    // there, as with compare_exchange_strong.
    bool move(DeviceState& from, DeviceState to) noexcept {
        DeviceState seen = from;
        if (!v_.compare_exchange_strong(from, to)) return false;
        checkMove(seen, to);
        return true;
    }
    // Moves whatever the state is now.
    void set(DeviceState to) noexcept { checkMove(v_.exchange(to), to); }

private:
    std::atomic<DeviceState> v_{Created};
};

}  // namespace sonorix
