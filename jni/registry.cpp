#include "jni/registry.h"

#include "device/close.h"
#include "enhance/AudioEnch.h"
#include "jni/in_call.h"
#include "platform/backend.h"

namespace sonorix {

namespace {

template <class T>
class SlotTable {
public:
    template <class Make>
    std::shared_ptr<T> getOrCreate(int32_t slot, Make make) {
        int i = mapSlot(slot);
        std::lock_guard<std::mutex> g(lock_);
        if (!slots_[i]) slots_[i] = make(i);  // stored only once constructed
        return slots_[i];
    }

    std::shared_ptr<T> peek(int i) {
        if (i < 0 || i >= kSlots) return nullptr;
        std::lock_guard<std::mutex> g(lock_);
        return slots_[i];
    }

    // Empties the slot and hands its object to the caller.
    std::shared_ptr<T> take(int i) {
        std::lock_guard<std::mutex> g(lock_);
        return std::move(slots_[i]);
    }

private:
    std::mutex lock_;
    std::array<std::shared_ptr<T>, kSlots> slots_{};
};

// Function-local statics built on first use and never destroyed: unloading
// the library (or a JVM exiting mid-call) runs no destructor here.
SlotTable<RecorderSlot>& recorderSlots() {
    static auto* t = new SlotTable<RecorderSlot>;
    return *t;
}
SlotTable<PlayerSlot>& playerSlots() {
    static auto* t = new SlotTable<PlayerSlot>;
    return *t;
}
SlotTable<AudioEnch>& enhancerSlots() {
    static auto* t = new SlotTable<AudioEnch>;
    return *t;
}

constinit std::atomic<bool> g_deviceSlotsReady{false};
constinit std::atomic<bool> g_enhancerSlotsReady{false};
constinit std::atomic<uint32_t> g_inclose{0};
constinit std::atomic<int32_t> g_incloseinst{-5};

// The device tables are in use: from now on the device layer's priority
// drop asks them whether any recorder or player is still active.
void deviceSlotsInUse() {
    device::setActivityQuery(&isInCall);
    g_deviceSlotsReady.store(true);
}

template <class T, class Slot>
std::shared_ptr<T> objectOf(std::shared_ptr<Slot> s, T Slot::*member) {
    if (!s) return nullptr;
    T* p = &((*s).*member);
    return std::shared_ptr<T>(std::move(s), p);
}

}  // namespace

void readyRegistries() {
    deviceSlotsInUse();
    g_enhancerSlotsReady.store(true);
}

bool deviceSlotsReady() { return g_deviceSlotsReady.load(); }
bool enhancerSlotsReady() { return g_enhancerSlotsReady.load(); }

std::shared_ptr<RecorderSlot> getRecorderSlot(int32_t slot) {
    deviceSlotsInUse();
    return recorderSlots().getOrCreate(slot, [](int i) { return std::make_shared<RecorderSlot>(i); });
}

std::shared_ptr<PlayerSlot> getPlayerSlot(int32_t slot) {
    deviceSlotsInUse();
    return playerSlots().getOrCreate(slot, [](int i) { return std::make_shared<PlayerSlot>(i); });
}

std::shared_ptr<AudioRec> getRecorder(int32_t slot) { return objectOf(getRecorderSlot(slot), &RecorderSlot::rec); }
std::shared_ptr<AudioPlay> getPlayer(int32_t slot) { return objectOf(getPlayerSlot(slot), &PlayerSlot::play); }

std::shared_ptr<AudioEnch> getEnhancer(int32_t slot) {
    g_enhancerSlotsReady.store(true);
    return enhancerSlots().getOrCreate(slot, [](int) { return std::make_shared<AudioEnch>(); });
}

std::shared_ptr<AudioRec> peekRecorder(int slot) { return objectOf(recorderSlots().peek(slot), &RecorderSlot::rec); }
std::shared_ptr<AudioPlay> peekPlayer(int slot) { return objectOf(playerSlots().peek(slot), &PlayerSlot::play); }
std::shared_ptr<AudioEnch> peekEnhancer(int slot) { return enhancerSlots().peek(slot); }

int32_t closePlayer(int32_t slot) {
    if (!slotInRange(slot)) return 0;
    try {
        std::shared_ptr<PlayerSlot> p = playerSlots().take(slot);
        if (p) p->play.close();
        // The last reference (this one, or that of a call still running)
        // destroys and frees the player.
    } catch (...) {
    }
    return 1;
}

int32_t destroyEnhancer(int32_t slot) {
    if (!slotInRange(slot)) return 0;
    try {
        // Released by the last holder's destructor, so a call still
        // processing on another thread keeps its library states.
        enhancerSlots().take(slot).reset();
    } catch (...) {
    }
    return 1;
}

int32_t closeRecorder(int32_t slot) {
    if (!slotInRange(slot)) return 0;
    platform::Kernel& k = platform::kernel();
    uint32_t began = g_inclose.load();
    if (began != 0 && g_incloseinst.load() == slot) {
        if (uint32_t(k.tickCount() - began) <= 9999u) return 0;
    }
    g_inclose.store(k.tickCount());
    g_incloseinst.store(slot);
    try {
        std::shared_ptr<RecorderSlot> r = recorderSlots().take(slot);
        if (r) r->rec.close();
    } catch (...) {
    }
    g_inclose.store(0);
    g_incloseinst.store(-5);
    return 1;
}

void destroyAll() {
    for (int i = 0; i < kSlots; ++i) {
        try {
            enhancerSlots().take(i).reset();
        } catch (...) {
        }
    }
    g_enhancerSlotsReady.store(false);
    if (!g_deviceSlotsReady.load()) return;
    for (int i = 0; i < kSlots; ++i) {
        try {
            std::shared_ptr<RecorderSlot> r = recorderSlots().take(i);
            if (r) r->rec.close();
        } catch (...) {
        }
    }
    for (int i = 0; i < kSlots; ++i) {
        try {
            std::shared_ptr<PlayerSlot> p = playerSlots().take(i);
            if (p) p->play.close();
        } catch (...) {
        }
    }
}

CloseGuard closeGuard() { return {g_inclose.load(), g_incloseinst.load()}; }

}  // namespace sonorix
