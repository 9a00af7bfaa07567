/*
 * Simulates wave-input devices: a client opens a device, prepares and adds blocks and starts it,
 * and a detached thread per open handle fills the blocks in order and reports each through the
 * callback. The thread runs driverLoop() and is paced by deliver() credits or by a time interval.
 * One mutex guards the state and one condition variable announces its changes to the driver
 * threads and to waiting tests. In strict mode open, reset and close notify on the calling thread
 * with the lock held. Closed handles stay listed until the simulator's own reset().
 */
#include "platform/sim/sim_wavein.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/portable/device_thread.h"

namespace sonorix::sim {

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

// The fill byte repeats every 256 blocks, so the first eight bytes also carry the full sequence
// number, lowest byte first. For seq 258 (0x102) the block is filled with 0x02 and begins 02 01 00
// 00 00 00 00 00; a block shorter than eight bytes gets as many of them as fit.
void defaultPattern(uint64_t seq, char* data, uint32_t len) {
    std::memset(data, int(uint8_t(seq)), len);
    for (uint32_t i = 0; i < 8 && i < len; ++i) data[i] = char(uint8_t(seq >> (8 * i)));
}

}  // namespace

// State of one opened device. The handle table, latest_ and the driver thread share ownership, so
// a thread that is still finishing keeps its handle alive after the table is cleared.
struct SimWaveIn::Handle {
    struct Held {
        WaveHeader* hdr;
        char* data;
        uint32_t len;
    };
    uintptr_t value = 0;
    uint64_t deviceUid = 0;
    WaveCallback cb = nullptr;
    uintptr_t instance = 0;
    std::deque<Held> queue;          // held by the driver, filled in order
    std::deque<WaveHeader*> returned;  // done by reset or loss, WIM_DATA pending
    bool started = false;
    bool closed = false;
    bool lost = false;
    bool threadDone = false;
    bool strict = false;
    strict::Seen* seen = nullptr;  // strict mode: what the application got
    uint64_t sent = 0;             // strict mode: notifications sent
    int credits = 0;
    int delivered = 0;
    Clock::time_point nextFill{};

    WaveHandle handle() const { return reinterpret_cast<WaveHandle>(value); }
    bool holds(WaveHeader* hdr) const {
        return std::any_of(queue.begin(), queue.end(), [hdr](const Held& h) { return h.hdr == hdr; });
    }
    // Ends recording without filling: each held block gets length 0 and WHDR_DONE and moves to
    // returned, from where the driver thread or flushReturned() reports it. Clearing started means
    // blocks added later wait for another start().
    void returnAll() {
        for (const Held& h : queue) {
            std::atomic_ref<uint32_t>(h.hdr->dwBytesRecorded).store(0, std::memory_order_relaxed);
            changeHeaderFlags(*h.hdr, WHDR_DONE, WHDR_INQUEUE);
            returned.push_back(h.hdr);
        }
        queue.clear();
        started = false;
    }
};

SimWaveIn::SimWaveIn() { resetScript(); }

SimWaveIn::~SimWaveIn() { reset(); }

// Takes no lock, since reset() already holds it when calling. Strict mode goes back to the
// environment's setting, and seq_ to 0, so block numbers start over.
void SimWaveIn::resetScript() {
    devices_.clear();
    deviceUids_.clear();
    defaultDevice_ = 0;
    commDevice_ = -1;
    pace_ = kManual;
    pattern_ = defaultPattern;
    openFaults_.clear();
    prepareFailAt_ = addFailAt_ = 0;
    prepareFailCode_ = addFailCode_ = startFail_ = 0;
    openDelay_ = resetDelay_ = unprepareDelay_ = closeDelay_ = 0;
    opens_.clear();
    prepares_ = adds_ = unprepares_ = resets_ = closes_ = starts_ = 0;
    seq_ = 0;
    strict_ = strict::fromEnvironment();
    deviceThreads_ = true;
}

void SimWaveIn::setStrictWinmm(bool on, bool deviceThreads) {
    Lock lk(m_);
    strict_ = on;
    deviceThreads_ = deviceThreads;
}

bool SimWaveIn::strictWinmm() {
    Lock lk(m_);
    return strict_;
}

// Needs m_ held by the caller and keeps it during the callback, which therefore must not call
// anything here that locks m_.
void SimWaveIn::notifyHere(Handle& d, uint32_t msg, WaveHeader* hdr) {
    ++d.sent;
    strict::InDriverCallback in;
    d.cb(d.handle(), msg, d.instance, reinterpret_cast<uintptr_t>(hdr), 0);
}

void SimWaveIn::flushReturned(Handle& d) {
    while (!d.returned.empty()) {
        WaveHeader* hdr = d.returned.front();
        d.returned.pop_front();
        notifyHere(d, WIM_DATA, hdr);
    }
}

// Holds when each handle with a Seen record has had its close notification, runs no callback and
// has returned from as many callbacks as were sent. Handles without a record, as in normal mode,
// do not count. Needs m_ held.
bool SimWaveIn::strictQuiet() {
    for (auto& [value, d] : handles_) {
        if (!d->seen) continue;
        if (!d->seen->closed.load() || d->seen->running.load() != 0 || d->seen->delivered.load() != d->sent)
            return false;
    }
    return true;
}

// ---- Script -------------------------------------------------------------

void SimWaveIn::setDevices(std::vector<SimInDevice> devices) {
    Lock lk(m_);
    devices_ = std::move(devices);
    deviceUids_.clear();
    for (size_t i = 0; i < devices_.size(); ++i) deviceUids_.push_back(++nextUid_);
}

void SimWaveIn::setDefaultDevice(uint32_t index) {
    Lock lk(m_);
    defaultDevice_ = index;
}

void SimWaveIn::setCommunicationDevice(uint32_t index) {
    Lock lk(m_);
    commDevice_ = index;
}

// Later devices move down one index: with A, B and C, vanish(1) leaves C at index 1. Handles are
// matched by uid and so keep to their device. A lost handle stays open until closed, and its
// driver thread reports the blocks it held.
void SimWaveIn::vanish(uint32_t index) {
    Lock lk(m_);
    if (index >= devices_.size()) return;
    uint64_t uid = deviceUids_[index];
    devices_.erase(devices_.begin() + index);
    deviceUids_.erase(deviceUids_.begin() + index);
    for (auto& [value, d] : handles_) {
        if (d->deviceUid != uid || d->closed) continue;
        d->lost = true;
        d->returnAll();
    }
    cv_.notify_all();
}

void SimWaveIn::setPace(uint32_t ms) {
    Lock lk(m_);
    pace_ = ms;
    for (auto& [value, d] : handles_) d->nextFill = Clock::now();
    cv_.notify_all();
}

void SimWaveIn::setPattern(Pattern p) {
    Lock lk(m_);
    pattern_ = p ? std::move(p) : Pattern(defaultPattern);
}

// Lets the newest handle fill n blocks and waits for their callbacks. In manual pace, with n = 3
// and two blocks queued, two are filled, the wait times out, the spare credit is dropped so that
// it cannot fill a later block, and the result is 2. The wait also stops if the driver thread
// ends.
int SimWaveIn::deliver(int n, uint32_t timeoutMs) {
    Lock lk(m_);
    std::shared_ptr<Handle> d = latest_;
    if (!d || n <= 0) return 0;
    int before = d->delivered;
    d->credits += n;
    cv_.notify_all();
    bool all = cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                            [&] {
                                // Strict: until the application's callbacks have
                                // returned, not only the driver's.
                                bool got = !d->seen || d->seen->delivered.load() == d->sent;
                                return (d->delivered - before >= n || d->threadDone) && got;
                            });
    if (!all) d->credits = 0;
    return d->delivered - before;
}

// ---- Faults -------------------------------------------------------------

void SimWaveIn::failOpen(uint32_t id, uint32_t code, uint32_t flags) {
    Lock lk(m_);
    if (code == 0)
        openFaults_.erase({id, flags});
    else
        openFaults_[{id, flags}] = code;
}

void SimWaveIn::failPrepareOnCall(int n, uint32_t code) {
    Lock lk(m_);
    // Counted from now: 1 fails the next call, 2 the one after it. The failure happens once.
    prepareFailAt_ = n;
    prepareFailCode_ = code;
}

void SimWaveIn::failAddOnCall(int n, uint32_t code) {
    Lock lk(m_);
    addFailAt_ = n;
    addFailCode_ = code;
}

void SimWaveIn::failStart(uint32_t code) {
    Lock lk(m_);
    startFail_ = code;
}

void SimWaveIn::delayOpen(uint32_t ms) {
    Lock lk(m_);
    openDelay_ = ms;
}
void SimWaveIn::delayReset(uint32_t ms) {
    Lock lk(m_);
    resetDelay_ = ms;
}
void SimWaveIn::delayUnprepare(uint32_t ms) {
    Lock lk(m_);
    unprepareDelay_ = ms;
}
void SimWaveIn::delayClose(uint32_t ms) {
    Lock lk(m_);
    closeDelay_ = ms;
}

// Waits with m_ released, so other calls go on meanwhile and callers must look up their handle
// afterwards. The simulator's reset() ends the wait early by changing generation_, and
// delaysRunning_ lets it see when the delayed call has moved on.
void SimWaveIn::delay(Lock& lk, uint32_t ms) {
    if (ms == 0) return;
    uint64_t gen = generation_;
    ++delaysRunning_;
    cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return generation_ != gen; });
    --delaysRunning_;
    cv_.notify_all();
}

// ---- Observation ----------------------------------------------------------

std::vector<SimWaveIn::OpenCall> SimWaveIn::opens() {
    Lock lk(m_);
    return opens_;
}
int SimWaveIn::prepareCalls() {
    Lock lk(m_);
    return prepares_;
}
int SimWaveIn::addCalls() {
    Lock lk(m_);
    return adds_;
}
int SimWaveIn::unprepareCalls() {
    Lock lk(m_);
    return unprepares_;
}
int SimWaveIn::resetCalls() {
    Lock lk(m_);
    return resets_;
}
int SimWaveIn::closeCalls() {
    Lock lk(m_);
    return closes_;
}
int SimWaveIn::startCalls() {
    Lock lk(m_);
    return starts_;
}
int SimWaveIn::openHandles() {
    Lock lk(m_);
    return int(std::count_if(handles_.begin(), handles_.end(), [](auto& e) { return !e.second->closed; }));
}
int SimWaveIn::heldBlocks() {
    Lock lk(m_);
    size_t n = 0;
    for (auto& [value, d] : handles_) n += d->queue.size();
    return int(n);
}
int SimWaveIn::driverThreads() {
    Lock lk(m_);
    return threads_;
}
int SimWaveIn::callbacksRunning() {
    Lock lk(m_);
    int n = inCallback_;
    for (auto& [value, d] : handles_)
        if (d->seen) n += d->seen->running.load();
    return n;
}
uint64_t SimWaveIn::blocksFilled() {
    Lock lk(m_);
    return seq_;
}

bool SimWaveIn::quiesce(uint32_t timeoutMs) {
    Lock lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
        if (threads_ != 0 || delaysRunning_ != 0) return false;
        for (auto& [value, d] : handles_)
            if (!d->closed) return false;
        return strictQuiet();
    });
}

// Ends delays, closes the open handles and hands back their blocks, then waits up to five seconds
// before clearing the tables and the script. In normal mode the driver threads send the pending
// WIM_DATA and WIM_CLOSE during that wait; in strict mode this thread sends them before it.
void SimWaveIn::reset() {
    Lock lk(m_);
    ++generation_;
    for (auto& [value, d] : handles_) {
        if (d->closed) continue;
        d->returnAll();
        d->closed = true;
        if (d->strict) {
            flushReturned(*d);
            notifyHere(*d, WIM_CLOSE, nullptr);
        }
    }
    cv_.notify_all();
    bool quiet = cv_.wait_for(lk, std::chrono::seconds(5),
                              [&] { return threads_ == 0 && delaysRunning_ == 0 && strictQuiet(); });
    handles_.clear();
    // A device thread that did not get through keeps its record.
    if (quiet) seen_.clear();
    latest_.reset();
    resetScript();
}

// ---- The driver -------------------------------------------------------------

std::shared_ptr<SimWaveIn::Handle> SimWaveIn::find(WaveHandle h) {
    auto it = handles_.find(reinterpret_cast<uintptr_t>(h));
    // A closed handle is still in the table but is treated as unknown, so the wave functions
    // refuse it like one never opened.
    if (it == handles_.end() || it->second->closed) return nullptr;
    return it->second;
}

// Needs m_ held and a block in the queue. The pattern runs under the lock, so it must not call the
// simulator.
void SimWaveIn::fill(Handle& d) {
    Handle::Held b = d.queue.front();
    d.queue.pop_front();
    pattern_(seq_++, b.data, b.len);
    std::atomic_ref<uint32_t>(b.hdr->dwBytesRecorded).store(b.len, std::memory_order_relaxed);
    changeHeaderFlags(*b.hdr, WHDR_DONE, WHDR_INQUEUE);
}

void SimWaveIn::driverLoop(std::shared_ptr<Handle> d) {
    Lock lk(m_);
    // Strict: from under the lock, so that nothing of a handle is sent once
    // its close has been (the ring's callback only records and signals).
    auto notify = [&](uint32_t msg, WaveHeader* hdr) {
        if (d->strict) return notifyHere(*d, msg, hdr);
        ++inCallback_;
        // Normal mode calls back without the lock, so the callback may use the wave functions. The
        // handle's state can have changed when the lock is taken again, so the loop starts over
        // from its checks.
        lk.unlock();
        d->cb(d->handle(), msg, d->instance, reinterpret_cast<uintptr_t>(hdr), 0);
        lk.lock();
        --inCallback_;
        cv_.notify_all();
    };
    if (!d->strict) notify(WIM_OPEN, nullptr);  // strict: sent by open itself
    // Handed-back blocks come first, then the close check, then filling. A handle closed with
    // blocks still to report therefore sends their WIM_DATA before WIM_CLOSE.
    for (;;) {
        if (!d->returned.empty()) {
            WaveHeader* hdr = d->returned.front();
            d->returned.pop_front();
            notify(WIM_DATA, hdr);
            continue;
        }
        if (d->closed) break;
        bool ready = d->started && !d->lost && !d->queue.empty();
        if (!ready) {
            cv_.wait(lk);
            continue;
        }
        if (pace_ == kManual) {
            if (d->credits <= 0) {
                cv_.wait(lk);
                continue;
            }
            --d->credits;
        } else {
            Clock::time_point now = Clock::now();
            if (now < d->nextFill) {
                cv_.wait_until(lk, d->nextFill);
                continue;
            }
            // Keeps an even rhythm but does not catch up on a long stall. With pace 10 and a fill
            // due at 100, filling at 103 sets the next one to 110; filling at 135 sets it to 135,
            // one immediate block instead of three.
            d->nextFill = std::max(d->nextFill + std::chrono::milliseconds(pace_), now);
        }
        WaveHeader* hdr = d->queue.front().hdr;
        fill(*d);
        notify(WIM_DATA, hdr);
        ++d->delivered;
    }
    if (!d->strict) notify(WIM_CLOSE, nullptr);  // strict: sent by close itself
    d->threadDone = true;
    --threads_;
    cv_.notify_all();
}

// ---- platform::WaveIn ---------------------------------------------------------

uint32_t SimWaveIn::numDevs() {
    strict::waveCall("waveInGetNumDevs");
    Lock lk(m_);
    return uint32_t(devices_.size());
}

uint32_t SimWaveIn::devCapsA(uint32_t id, char (&name)[kPnameLen]) {
    strict::waveCall("waveInGetDevCapsA");
    Lock lk(m_);
    if (id >= devices_.size()) return MMSYSERR_BADDEVICEID;
    const SimInDevice& dev = devices_[id];
    if (dev.capsError) return dev.capsError;
    size_t n = std::min(dev.name8.size(), size_t(kPnameLen - 1));
    std::memcpy(name, dev.name8.data(), n);
    name[n] = '\0';
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveIn::devCapsW(uint32_t id, char16_t (&name)[kPnameLen]) {
    strict::waveCall("waveInGetDevCapsW");
    Lock lk(m_);
    if (id >= devices_.size()) return MMSYSERR_BADDEVICEID;
    const SimInDevice& dev = devices_[id];
    if (dev.capsError) return dev.capsError;
    std::u16string w = dev.name16;
    if (w.empty())
        for (unsigned char c : dev.name8) w.push_back(char16_t(c));
    size_t n = std::min(w.size(), size_t(kPnameLen - 1));
    std::memcpy(name, w.data(), n * sizeof(char16_t));
    name[n] = u'\0';
    return MMSYSERR_NOERROR;
}

// Normal mode and strict mode without device threads pass the application's callback to the
// driver. Strict mode with them gives the driver the device thread's callback, and the application
// is called through a Seen record. A null callback gets no record and is left for openDevice() to
// refuse.
uint32_t SimWaveIn::open(WaveHandle* out, uint32_t id, const WaveFormat& format, WaveCallback callback,
                         uintptr_t instance, uint32_t flags) {
    strict::waveCall("waveInOpen");
    strict::Seen* seen = nullptr;
    bool straight = false;
    {
        Lock lk(m_);
        straight = strict_ && !deviceThreads_;
        if (strict_ && deviceThreads_ && callback != nullptr) {
            // Held by pointer, so its address stays valid as the callback instance while seen_
            // grows. The record of a failed open stays until reset() but belongs to no handle, so
            // strictQuiet() passes over it.
            seen_.push_back(std::make_unique<strict::Seen>());
            seen = seen_.back().get();
        }
    }
    if (!seen) return openDevice(out, id, format, callback, instance, flags, straight, nullptr);
    seen->callback = callback;
    seen->instance = instance;
    seen->closeMessage = WIM_CLOSE;
    seen->returned = [this](strict::Seen& sn, uint32_t) {
        Lock lk(m_);
        sn.delivered.fetch_add(1);
        cv_.notify_all();
    };
    return platform::openWithDeviceThread(
        strict::threadKernel(), out, &strict::Seen::callbackOf, reinterpret_cast<uintptr_t>(seen), WIM_CLOSE,
        [&](WaveHandle* o, WaveCallback ring, uintptr_t ringInstance) {
            return openDevice(o, id, format, ring, ringInstance, flags, true, seen);
        },
        [this](WaveHandle h) { return closeDevice(h); });
}

uint32_t SimWaveIn::openDevice(WaveHandle* out, uint32_t id, const WaveFormat& format, WaveCallback callback,
                               uintptr_t instance, uint32_t flags, bool strict, strict::Seen* seen) {
    Lock lk(m_);
    delay(lk, openDelay_);
    uint32_t code = 0;
    if (auto it = openFaults_.find({id, flags}); it != openFaults_.end())
        code = it->second;
    else if (auto any = openFaults_.find({id, kAnyFlags}); any != openFaults_.end())
        code = any->second;
    int64_t target = -1;
    if (code == 0) {
        if (devices_.empty()) {
            code = MMSYSERR_BADDEVICEID;
        } else if (id == WAVE_MAPPER) {
            // The mapper takes the communication device if it is asked for and set, otherwise the
            // default one. An index past the end falls back to device 0: with two devices, a
            // default of 5 opens device 0.
            int64_t want = (flags & WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE) && commDevice_ >= 0
                               ? commDevice_
                               : int64_t(defaultDevice_);
            target = want < int64_t(devices_.size()) ? want : 0;
        } else if (id < devices_.size()) {
            target = id;
        } else {
            code = MMSYSERR_BADDEVICEID;
        }
    }
    if (code == 0 && (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels < 1 ||
                      format.wBitsPerSample != 16 || format.nSamplesPerSec == 0))
        code = WAVERR_BADFORMAT;
    if (code == 0 && (out == nullptr || callback == nullptr)) code = MMSYSERR_INVALPARAM;
    if (code != 0) {
        opens_.push_back({id, flags, code, -1});
        return code;
    }
    auto d = std::make_shared<Handle>();
    d->value = nextHandle_++;
    d->deviceUid = deviceUids_[size_t(target)];
    d->cb = callback;
    d->instance = instance;
    d->strict = strict;
    d->seen = seen;
    try {
        // The new thread begins by locking m_, held here, so it sends nothing until the handle is
        // registered and written to the caller. threads_ goes up only after a successful start, so
        // a failed one leaves the count unchanged.
        std::thread([this, d] { driverLoop(d); }).detach();
    } catch (...) {
        opens_.push_back({id, flags, MMSYSERR_NOMEM, -1});
        return MMSYSERR_NOMEM;
    }
    ++threads_;
    handles_[d->value] = d;
    latest_ = d;
    opens_.push_back({id, flags, 0, int32_t(target)});
    *out = d->handle();
    if (d->strict) notifyHere(*d, WIM_OPEN, nullptr);  // on the opening thread, as winmm does
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveIn::prepareHeader(WaveHandle h, WaveHeader* hdr) {
    strict::waveCall("waveInPrepareHeader");
    Lock lk(m_);
    ++prepares_;
    if (prepareFailAt_ > 0 && --prepareFailAt_ == 0) return prepareFailCode_;
    std::shared_ptr<Handle> d = find(h);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (d->lost) return MMSYSERR_NODRIVER;
    if (!hdr || !hdr->lpData) return MMSYSERR_INVALPARAM;
    changeHeaderFlags(*hdr, WHDR_PREPARED, 0);
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveIn::unprepareHeader(WaveHandle h, WaveHeader* hdr) {
    strict::waveCall("waveInUnprepareHeader");
    Lock lk(m_);
    ++unprepares_;
    delay(lk, unprepareDelay_);
    std::shared_ptr<Handle> d = find(h);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!hdr) return MMSYSERR_INVALPARAM;
    // A lost device is not refused here, so its blocks can still be unprepared after vanish() has
    // handed them back.
    if (d->holds(hdr)) return WAVERR_STILLPLAYING;
    if (headerFlags(*hdr) & WHDR_PREPARED) changeHeaderFlags(*hdr, 0, WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveIn::addBuffer(WaveHandle h, WaveHeader* hdr) {
    strict::waveCall("waveInAddBuffer");
    Lock lk(m_);
    ++adds_;
    if (addFailAt_ > 0 && --addFailAt_ == 0) return addFailCode_;
    std::shared_ptr<Handle> d = find(h);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (d->lost) return MMSYSERR_NODRIVER;
    if (!hdr || !hdr->lpData) return MMSYSERR_INVALPARAM;
    if (!(headerFlags(*hdr) & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (d->holds(hdr)) return WAVERR_STILLPLAYING;
    changeHeaderFlags(*hdr, WHDR_INQUEUE, WHDR_DONE);
    // Pointer and length are copied now, so later changes to the header do not affect the fill.
    // Blocks may be added before start(); they wait in the queue.
    d->queue.push_back({hdr, hdr->lpData, hdr->dwBufferLength});
    cv_.notify_all();
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveIn::start(WaveHandle h) {
    strict::waveCall("waveInStart");
    Lock lk(m_);
    ++starts_;
    std::shared_ptr<Handle> d = find(h);
    if (!d) return MMSYSERR_INVALHANDLE;
    // Stays in force for later calls until failStart(0) or the simulator's own reset, unlike the
    // one-time prepare and add failures.
    if (startFail_) return startFail_;
    if (d->lost) return MMSYSERR_NODRIVER;
    d->started = true;
    d->nextFill = Clock::now() + std::chrono::milliseconds(pace_ == kManual ? 0 : pace_);
    cv_.notify_all();
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveIn::reset(WaveHandle h) {
    strict::waveCall("waveInReset");
    Lock lk(m_);
    ++resets_;
    delay(lk, resetDelay_);
    std::shared_ptr<Handle> d = find(h);
    if (!d) return MMSYSERR_INVALHANDLE;
    // The handle stays open but stopped. In normal mode the driver thread sends the WIM_DATA
    // notifications, so this call can return before they arrive.
    d->returnAll();
    if (d->strict) flushReturned(*d);  // on the resetting thread, as winmm does
    cv_.notify_all();
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveIn::close(WaveHandle h) {
    strict::waveCall("waveInClose");
    return closeDevice(h);
}

uint32_t SimWaveIn::closeDevice(WaveHandle h) {
    Lock lk(m_);
    ++closes_;
    delay(lk, closeDelay_);
    std::shared_ptr<Handle> d = find(h);
    if (!d) return MMSYSERR_INVALHANDLE;
    // Held blocks must be handed back by reset() first; a refused close leaves the handle open. A
    // lost handle has an empty queue and can be closed directly.
    if (!d->queue.empty()) return WAVERR_STILLPLAYING;
    // In strict mode m_ stays held from here to the last notification, so the driver thread cannot
    // send anything after WIM_CLOSE.
    d->closed = true;
    if (d->strict) {  // on the closing thread, as winmm does, and last
        flushReturned(*d);
        notifyHere(*d, WIM_CLOSE, nullptr);
    }
    if (latest_ == d) latest_.reset();
    cv_.notify_all();
    return MMSYSERR_NOERROR;
}

}  // namespace sonorix::sim
