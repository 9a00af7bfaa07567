// The state of a recorder or a player: one numbering for both, one place
// that knows the legal moves.
//
//   Created --init--> Ready --open--> Opening --device started--> Running
//                       ^  \            |  |                         |
//                       |   init        |  +--failed open--> Ready   |
//                       |               v                            |
//                       +---- Closing <--------------close-----------+
//                                |
//                                +--an open right after--> Opening
//
// Who moves it, and under what (device::Stream does every move):
// - init (a Java thread): Created/Ready -> Ready, holding the lifecycle gate
//   when it can have it at once; an open or close that holds it leaves the
//   state (and the format) as they are.
// - open and reopen (a Java thread; a reopen on a callback or writing
//   thread): Ready or Closing -> Opening -> running, or back to Ready on
//   failure, holding the gate.
// - close (a Java thread, or whoever holds the gate when a close was asked
//   for): Opening or running -> Closing -> Ready, holding the gate.
// - readers, writers, callbacks and the in-call query only read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <type_traits>

namespace sonorix {

// The device layer's states. A recorder and a player give the running state
// names of their own (RecorderState::Capturing, PlayerState::Playing); the
// numbering is the same for all three.
enum class DeviceState : int32_t {
    Created = 0,
    Ready = 1,
    Closing = 2,
    Opening = 3,
    Running = 4,
};

// Opening or running: what counts as "in a call".
constexpr bool isActive(DeviceState s) { return s == DeviceState::Opening || s == DeviceState::Running; }
constexpr bool isRunning(DeviceState s) { return s == DeviceState::Running; }
// Closing, opening or running: a device may be open, so the format is fixed.
constexpr bool hasDevice(DeviceState s) { return s == DeviceState::Closing || isActive(s); }

// The state's name ("Running" for the running state).
const char* stateName(DeviceState s);
std::ostream& operator<<(std::ostream& os, DeviceState s);

// The moves the diagram above allows. Staying Ready (a second init, a
// failed open after a close) counts as a move.
constexpr bool legalMove(DeviceState from, DeviceState to) {
    switch (to) {
        case DeviceState::Ready: return from != DeviceState::Running;  // from Created, Ready, Closing or Opening
        case DeviceState::Opening: return from == DeviceState::Ready || from == DeviceState::Closing;
        case DeviceState::Running: return from == DeviceState::Opening;
        case DeviceState::Closing: return isActive(from);
        case DeviceState::Created: return false;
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
    std::atomic<DeviceState> v_{DeviceState::Created};
};

// A feature's own state type (the same numbering, its own running name)
// answers the same questions.
template <class S>
concept FeatureState = std::is_enum_v<S> && !std::is_same_v<S, DeviceState> && requires { S::Ready; };
template <FeatureState S>
constexpr bool isActive(S s) { return isActive(DeviceState(int32_t(s))); }
template <FeatureState S>
constexpr bool isRunning(S s) { return isRunning(DeviceState(int32_t(s))); }
template <FeatureState S>
constexpr bool hasDevice(S s) { return hasDevice(DeviceState(int32_t(s))); }

}  // namespace sonorix
