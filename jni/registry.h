// Slot registries: three tables of ten slots for recorders, players and
// enhancers. A slot holds a shared reference; every call holds its own
// reference for its length, so a close or destroy on one thread never frees
// an object another thread is still using. The table lock is held only to
// copy, store or take out a pointer (and to construct on first use, so two
// racing first uses never create two objects).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "capture/AudioRec.h"
#include "device/WaveBlock.h"
#include "playback/AudioPlay.h"

namespace sonorix {

class AudioEnch;

constexpr int kSlots = 10;

// What a device slot holds: the object and the scratch buffer between it and
// the Java array (one reader per recorder, one writer per player).
struct RecorderSlot {
    explicit RecorderSlot(int32_t slot) : rec(slot) {}
    AudioRec rec;
    char readBuf[capture::kReadBufBytes];
};
struct PlayerSlot {
    explicit PlayerSlot(int32_t slot) : play(slot) {}
    AudioPlay play;
    char writeBuf[kWaveBlockBytes] = {};
};

// 0..9 as they are; any other value (taken as unsigned 32-bit) is slot 0.
constexpr int mapSlot(int32_t slot) { return uint32_t(slot) <= 9u ? slot : 0; }
constexpr bool slotInRange(int32_t slot) { return uint32_t(slot) <= 9u; }

std::shared_ptr<RecorderSlot> getRecorderSlot(int32_t slot);
std::shared_ptr<PlayerSlot> getPlayerSlot(int32_t slot);
// The objects alone (sharing the slot's ownership).
std::shared_ptr<AudioRec> getRecorder(int32_t slot);
std::shared_ptr<AudioPlay> getPlayer(int32_t slot);
std::shared_ptr<AudioEnch> getEnhancer(int32_t slot);

// The object in a slot without creating one (null when empty).
std::shared_ptr<AudioRec> peekRecorder(int slot);
std::shared_ptr<AudioPlay> peekPlayer(int slot);
std::shared_ptr<AudioEnch> peekEnhancer(int slot);

int32_t closeRecorder(int32_t slot);
int32_t closePlayer(int32_t slot);
int32_t destroyEnhancer(int32_t slot);
void destroyAll();

// GInit: readies both device tables and the enhancer table.
void readyRegistries();

bool deviceSlotsReady();
bool enhancerSlotsReady();

// Recorder close guard, exposed for tests.
struct CloseGuard {
    uint32_t inclose;
    int32_t incloseinst;
};
CloseGuard closeGuard();

}  // namespace sonorix
