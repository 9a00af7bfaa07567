/*
 * Simulates a wave-output driver in memory: blocks go into a queue per stream, finish at a
 * scripted pace and are reported back as WOM_DONE, with no sound made. One mutex, m_, guards the
 * streams, the script and the counters. Each open starts a driver thread that finishes queued
 * blocks and, outside strict mode, calls the callback with the lock released; in strict mode the
 * notification goes out from whichever thread caused it, under the lock. Driver threads sleep on
 * their stream's cv, while blocked calls and waiting tests sleep on changed_. A closed stream
 * stays listed until forgetClosed(), so that late calls on its handle can be recognised and
 * counted.
 */
#include "platform/sim/sim_waveout.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/portable/device_thread.h"

namespace sonorix::sim {

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

// UTF-8 to UTF-16 for the scripted names (invalid bytes become U+FFFD).
std::u16string widen(const std::string& s) {
    // Handles sequences of one to three bytes: C3 A9 gives (3 << 6) | 0x29 = 0xE9. A four-byte
    // sequence matches no branch at any of its bytes and so yields four U+FFFD, and a lead byte
    // cut off by the end of the string yields one.
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu), n = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            n = 3;
        }
        out.push_back(char16_t(cp));
        i += n;
    }
    return out;
}

bool contains(const std::deque<WaveHeader*>& d, WaveHeader* h) { return std::find(d.begin(), d.end(), h) != d.end(); }
bool contains(const std::vector<WaveHeader*>& d, WaveHeader* h) {
    return std::find(d.begin(), d.end(), h) != d.end();
}

}  // namespace

// One opened device. The list and the driver thread share ownership, so the object outlives its
// removal from the list while the thread still runs. Its fields are guarded by the simulation's
// m_.
struct SimWaveOut::Stream {
    // Position in devices_, vanished entries included, not the id the application passed.
    int device = -1;
    WaveFormat format{};
    WaveCallback cb = nullptr;
    uintptr_t instance = 0;
    bool open = true;   // until close (or a simulation reset)
    bool dead = false;  // its device vanished
    std::deque<WaveHeader*> queue;   // written and not finished, in order
    std::vector<WaveHeader*> toStick;  // will stay held once played
    std::vector<WaveHeader*> stuck;    // played but held for good
    struct Msg {
        uint32_t msg;
        uintptr_t param;
    };
    std::deque<Msg> msgs;  // notifications for the driver thread
    // True while a message is off msgs but its callback has not returned; without it quiet() would
    // report calm in the middle of a callback.
    bool delivering = false;
    // Set once the driver thread touches the stream no more; forgetClosed() waits for this before
    // it drops the entry.
    bool threadDone = false;
    bool strict = false;
    strict::Seen* seen = nullptr;  // strict mode: what the application got
    uint64_t sent = 0;             // strict mode: notifications sent
    uint32_t rate = kRateNormal;
    uint32_t volume = 0xFFFFFFFFu;
    // True once headDue has been worked out for the block at the front; finishHead() clears it so
    // that the next block gets its own time.
    bool headStarted = false;
    Clock::time_point headDue{};
    // When the previous block ended on the device clock, which is where the next one starts.
    Clock::time_point lastEnd{};
    std::condition_variable cv;

    // The object's own address serves as the handle, so a handle value stays unique as long as the
    // stream is kept.
    WaveHandle handle() { return this; }
};

SimWaveOut::SimWaveOut() { loadDefaults(); }
SimWaveOut::~SimWaveOut() = default;

// Runs from the constructor and from reset(), which holds m_. It leaves the streams, the
// strict-mode records and releaseGen_ alone; calls still waiting compare against that generation,
// so it must not go back.
void SimWaveOut::loadDefaults() {
    devices_.clear();
    if (const char* env = std::getenv("SONORIX_SIM_WAVEOUT")) {
        std::string all = env;
        size_t start = 0;
        // Splits at each bar and skips empty names: "A||B" gives the two devices A and B, and an
        // empty variable gives none.
        while (start <= all.size() && !all.empty()) {
            size_t bar = all.find('|', start);
            std::string name = all.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            if (!name.empty()) devices_.push_back({name, true});
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
    }
    pace_ = Pace::Hold;
    scale_ = 1.0;
    if (const char* p = std::getenv("SONORIX_SIM_WAVEOUT_PACE")) {
        if (std::strcmp(p, "instant") == 0) {
            pace_ = Pace::Instant;
        } else if (std::strcmp(p, "hold") != 0) {
            // A positive number is the speed of real-time play, so "2" plays twice as fast. Text
            // that does not parse, zero and negative numbers leave the pace at Hold.
            double s = std::atof(p);
            if (s > 0) pace_ = Pace::RealTime, scale_ = s;
        }
    }
    defaultDevice_ = commDevice_ = 0;
    credits_ = 0;
    doneInsideWrite_ = false;
    openRules_.clear();
    prepareCode_ = writeCode_ = 0;
    prepareFails_ = writeFails_ = 0;
    stickNext_ = refuseRate_ = false;
    resetDelay_ = unprepareDelay_ = closeDelay_ = 0;
    openCalls_.clear();
    rateCalls_.clear();
    counters_ = Counters{};
    lastWritten_.clear();
    strict_ = strict::fromEnvironment();
}

void SimWaveOut::setStrictWinmm(bool on) {
    std::lock_guard<std::mutex> g(m_);
    strict_ = on;
}

bool SimWaveOut::strictWinmm() {
    std::lock_guard<std::mutex> g(m_);
    return strict_;
}

// ---- Lookup and driver thread ---------------------------------------------

std::shared_ptr<SimWaveOut::Stream> SimWaveOut::find(WaveHandle h) {
    for (auto& s : streams_) {
        if (s->handle() != h) continue;
        if (s->open) return s;
        ++counters_.staleCalls;
        return nullptr;
    }
    return nullptr;
}

// Turns an id into a position in devices_ by counting present devices only. With A, B, C and A
// vanished, id 0 gives position 1 and id 2 gives -1. Positions never shift on a vanish, so those
// kept in streams stay right.
int SimWaveOut::deviceIndex(uint32_t id) {
    uint32_t n = 0;
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (!devices_[i].present) continue;
        if (n == id) return int(i);
        ++n;
    }
    return -1;
}

// Tells whether another open stream still holds this header, queued or stuck. Callers only count
// that as crossDevice and let the call go on.
bool SimWaveOut::heldElsewhere(Stream& self, WaveHeader* h) {
    for (auto& s : streams_)
        if (s.get() != &self && s->open && (contains(s->queue, h) || contains(s->stuck, h))) return true;
    return false;
}

// Needs m_ held. Outside strict mode the message is only queued, and the driver thread calls the
// application later without the lock, so a callback may call back into the driver.
void SimWaveOut::post(Stream& s, uint32_t msg, uintptr_t param) {
    if (s.strict) {
        // From under the lock, so that nothing of a stream is sent once its
        // close has been (the ring's callback only records and signals).
        ++s.sent;
        strict::InDriverCallback in;
        s.cb(s.handle(), msg, s.instance, param, 0);
        return;
    }
    s.msgs.push_back({msg, param});
    s.cv.notify_all();
}

// Takes the front block off the queue and reports it, for playback and reset alike; the queue must
// not be empty. The flags change before the notification goes out, so the application finds
// WHDR_DONE already set when it hears of the block.
void SimWaveOut::finishHead(Stream& s) {
    WaveHeader* h = s.queue.front();
    s.queue.pop_front();
    s.headStarted = false;
    auto it = std::find(s.toStick.begin(), s.toStick.end(), h);
    // A block marked to stick still gets its WOM_DONE but keeps WHDR_INQUEUE and gains no
    // WHDR_DONE; from then on unprepare and write answer WAVERR_STILLPLAYING for it.
    if (it != s.toStick.end()) {
        s.toStick.erase(it);
        s.stuck.push_back(h);
    } else {
        changeHeaderFlags(*h, WHDR_DONE, WHDR_INQUEUE);
    }
    post(s, WOM_DONE, reinterpret_cast<uintptr_t>(h));
    changed_.notify_all();
}

// The body of a stream's thread. After every step and every wake-up it looks at the whole state
// again from the top, since the lock was given up in between and the pace, queue or stream may
// have changed.
void SimWaveOut::driverLoop(std::shared_ptr<Stream> sp) {
    Stream& s = *sp;
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        if (s.strict && !s.open) {  // its close has sent WOM_CLOSE
            s.threadDone = true;
            changed_.notify_all();
            return;
        }
        // Messages go before playback, so outside strict mode the callback for one block has
        // returned before this thread finishes the next.
        if (!s.msgs.empty()) {
            Stream::Msg m = s.msgs.front();
            s.msgs.pop_front();
            s.delivering = true;
            // The callback runs without m_; holding it would deadlock a callback that calls
            // write() or any other method that locks.
            lk.unlock();
            if (s.cb) s.cb(s.handle(), m.msg, s.instance, m.param, 0);
            lk.lock();
            s.delivering = false;
            if (m.msg == WOM_DONE) ++counters_.doneDelivered;
            if (m.msg == WOM_OPEN) ++counters_.openDelivered;
            if (m.msg == WOM_CLOSE) ++counters_.closeDelivered;
            changed_.notify_all();
            // WOM_CLOSE ends the thread. The waiters notified just above cannot run until the lock
            // is released on return, so they see threadDone as well.
            if (m.msg == WOM_CLOSE) {
                s.threadDone = true;
                return;
            }
            continue;
        }
        // Blocks of a vanished device are not played; they stay queued until a reset hands them
        // back.
        if (s.open && !s.dead && !s.queue.empty()) {
            if (pace_ == Pace::Instant) {
                ++counters_.played;
                finishHead(s);
                continue;
            }
            if (pace_ == Pace::Hold) {
                // Credits are shared by all streams, and those given while nothing is queued are
                // kept for later blocks.
                if (credits_ > 0) {
                    --credits_;
                    ++counters_.played;
                    finishHead(s);
                    continue;
                }
            } else {
                // Real-time play: the front block is given a due time once, then the thread sleeps
                // until it comes or something wakes it earlier.
                Clock::time_point now = Clock::now();
                if (!s.headStarted) {
                    double avg = std::max<double>(1.0, s.format.nAvgBytesPerSec);
                    double speed = scale_ * (double(s.rate) / double(kRateNormal));
                    // Length in seconds at the current speed: 17640 bytes at 176400 bytes per
                    // second last 0.1 s, or 0.05 s at twice kRateNormal. The rate is read here
                    // only, so a later change first counts for the next block.
                    double secs = double(s.queue.front()->dwBufferLength) / avg / std::max(speed, 1e-6);
                    // Back to back: the device clock, not the wake-up of
                    // this thread, sets when the next block starts.
                    s.headDue = s.lastEnd +
                                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
                    s.headStarted = true;
                }
                if (now >= s.headDue) {
                    // Uses the due time rather than now, so late wake-ups do not add up: a 50 ms
                    // block after one due at 100 ms is due at 150 ms, even if the thread woke at
                    // 103 ms.
                    s.lastEnd = s.headDue;
                    ++counters_.played;
                    finishHead(s);
                    continue;
                }
                s.cv.wait_until(lk, s.headDue);
                continue;
            }
        }
        // Nothing to do until a write, a message, a close or a script change signals cv. Spurious
        // wake-ups only cost another pass.
        s.cv.wait(lk);
    }
}

// Needs m_ held. Both sides must be woken: a script change can give driver threads work and can
// also alter the answer of quiet() for those waiting on changed_.
void SimWaveOut::notifyAll() {
    for (auto& s : streams_) s->cv.notify_all();
    changed_.notify_all();
}

// Needs m_ held. Calm means that no notification is pending or running and no block could finish
// right now. Blocks held without credits count as calm, and so do blocks still playing in real
// time.
bool SimWaveOut::quiet() {
    for (auto& s : streams_) {
        // Comes before the threadDone test because in strict mode the driver thread may have ended
        // while the application has yet to get its last notifications.
        if (s->seen && (s->seen->delivered.load() != s->sent || s->seen->running.load() != 0)) return false;
        if (s->threadDone) continue;
        if (!s->msgs.empty() || s->delivering) return false;
        bool due = pace_ == Pace::Instant || (pace_ == Pace::Hold && credits_ > 0);
        if (s->open && !s->dead && !s->queue.empty() && due) return false;
    }
    return true;
}

// Holds a call up for ms, or without limit for kForever, until releaseBlocked() or reset() bumps
// the generation. The lock is released meanwhile, so callers must look up their stream afterwards,
// not before.
bool SimWaveOut::waitBlocked(std::unique_lock<std::mutex>& lk, uint32_t ms) {
    if (ms == 0) return false;
    uint64_t gen = releaseGen_;
    auto released = [&] { return releaseGen_ != gen; };
    ++counters_.blockedNow;
    changed_.notify_all();
    if (ms == kForever)
        changed_.wait(lk, released);
    else
        changed_.wait_for(lk, std::chrono::milliseconds(ms), released);
    // reset() may have cleared the counters while this call slept, so the count is not taken below
    // zero.
    if (counters_.blockedNow > 0) --counters_.blockedNow;
    return true;
}

// ---- The driver -----------------------------------------------------------

uint32_t SimWaveOut::numDevs() {
    strict::waveCall("waveOutGetNumDevs");
    std::lock_guard<std::mutex> g(m_);
    return uint32_t(std::count_if(devices_.begin(), devices_.end(), [](const Device& d) { return d.present; }));
}

uint32_t SimWaveOut::devCapsA(uint32_t id, char (&name)[kPnameLen]) {
    strict::waveCall("waveOutGetDevCapsA");
    std::lock_guard<std::mutex> g(m_);
    int i = deviceIndex(id);
    if (i < 0) return MMSYSERR_BADDEVICEID;
    std::memset(name, 0, sizeof name);
    // The buffer was zeroed and at most kPnameLen - 1 bytes are copied, so even a cut name ends in
    // a null.
    std::memcpy(name, devices_[size_t(i)].name.data(), std::min<size_t>(devices_[size_t(i)].name.size(), kPnameLen - 1));
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveOut::devCapsW(uint32_t id, char16_t (&name)[kPnameLen]) {
    strict::waveCall("waveOutGetDevCapsW");
    std::lock_guard<std::mutex> g(m_);
    int i = deviceIndex(id);
    if (i < 0) return MMSYSERR_BADDEVICEID;
    std::u16string w = widen(devices_[size_t(i)].name);
    std::memset(name, 0, sizeof name);
    std::memcpy(name, w.data(), std::min<size_t>(w.size(), kPnameLen - 1) * sizeof(char16_t));
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveOut::devSupport(WaveHandle h, uint32_t* support) {
    strict::waveCall("waveOutGetDevCaps");
    std::lock_guard<std::mutex> g(m_);
    // A null support pointer gets the same answer as a bad handle.
    if (!find(h) || !support) return MMSYSERR_INVALHANDLE;
    *support = 0x0004u | WAVECAPS_LRVOLUME | (refuseRate_ ? 0u : WAVECAPS_PLAYBACKRATE);
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveOut::open(WaveHandle* out, uint32_t id, const WaveFormat& format, WaveCallback callback,
                          uintptr_t instance, uint32_t flags) {
    strict::waveCall("waveOutOpen");
    // Stays null outside strict mode and for opens without a callback; those go straight to
    // openStream().
    strict::Seen* seen = nullptr;
    {
        std::lock_guard<std::mutex> g(m_);
        if (strict_ && callback != nullptr) {
            // The record is held by pointer, so its address, which becomes the callback's
            // instance, stays the same when seen_ grows.
            seen_.push_back(std::make_unique<strict::Seen>());
            seen = seen_.back().get();
        }
    }
    if (!seen) return openStream(out, id, format, callback, instance, flags, nullptr);
    seen->callback = callback;
    seen->instance = instance;
    seen->closeMessage = WOM_CLOSE;
    // In strict mode deliveries are counted here, because driverLoop() has no messages to count
    // then. It takes m_, so it must not be called by a thread that already holds it.
    seen->returned = [this](strict::Seen& sn, uint32_t msg) {
        std::lock_guard<std::mutex> g(m_);
        sn.delivered.fetch_add(1);
        if (msg == WOM_DONE) ++counters_.doneDelivered;
        if (msg == WOM_OPEN) ++counters_.openDelivered;
        if (msg == WOM_CLOSE) ++counters_.closeDelivered;
        changed_.notify_all();
    };
    return platform::openWithDeviceThread(
        strict::threadKernel(), out, &strict::Seen::callbackOf, reinterpret_cast<uintptr_t>(seen), WOM_CLOSE,
        [&](WaveHandle* o, WaveCallback ring, uintptr_t ringInstance) {
            // Opening and closing go through the inner functions, which take the lock themselves;
            // that is why m_ was released above.
            return openStream(o, id, format, ring, ringInstance, flags, seen);
        },
        [this](WaveHandle h) { return closeStream(h); });
}

uint32_t SimWaveOut::openStream(WaveHandle* out, uint32_t id, const WaveFormat& format, WaveCallback callback,
                                uintptr_t instance, uint32_t flags, strict::Seen* seen) {
    std::lock_guard<std::mutex> g(m_);
    OpenCall call{id, flags, format, MMSYSERR_NOERROR, -1};
    uint32_t code = MMSYSERR_NOERROR;
    // There is no break, so the last matching rule wins. A flag rule matches when every one of its
    // bits is in flags, whatever else is set.
    for (const auto& r : openRules_) {
        if (r.byId ? r.key == id : (flags & r.key) == r.key) code = r.code;
    }
    int device = -1;
    if (code == MMSYSERR_NOERROR) {
        if (id == WAVE_MAPPER) {
            // The mapper's choice is a position in devices_. If that device is gone or was never
            // listed, the first present one is opened instead.
            uint32_t want = (flags & WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE) ? commDevice_ : defaultDevice_;
            if (want < devices_.size() && devices_[want].present) {
                device = int(want);
            } else {
                device = deviceIndex(0);
            }
        } else {
            device = deviceIndex(id);
        }
        if (device < 0) code = MMSYSERR_BADDEVICEID;
    }
    if (code == MMSYSERR_NOERROR) {
        // Accepts 16-bit PCM whose derived fields agree: 44100 Hz stereo needs a block align of 4
        // and 176400 bytes per second.
        const WaveFormat& f = format;
        bool ok = f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16 && f.nChannels >= 1 &&
                  f.nChannels <= 8 && f.nSamplesPerSec >= 1 && f.nSamplesPerSec <= 384000 &&
                  f.nBlockAlign == 2 * f.nChannels && f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
        if (!ok) code = WAVERR_BADFORMAT;
    }
    if (code == MMSYSERR_NOERROR && !out) code = MMSYSERR_INVALPARAM;
    if (code != MMSYSERR_NOERROR) {
        // Failed opens are recorded too, with device -1, so a test can see each attempt.
        call.result = code;
        openCalls_.push_back(call);
        return code;
    }
    auto s = std::make_shared<Stream>();
    s->device = device;
    s->format = format;
    s->cb = callback;
    s->instance = instance;
    s->strict = seen != nullptr;
    s->seen = seen;
    streams_.push_back(s);
    // The new thread first blocks on m_, held here until return, so outside strict mode no
    // callback can come before the caller's handle is written. Strict mode sends WOM_OPEN from
    // this thread, hence after that assignment.
    std::thread(&SimWaveOut::driverLoop, this, s).detach();
    *out = s->handle();
    post(*s, WOM_OPEN, 0);  // strict: on the opening thread, as winmm does
    ++counters_.openStreams;
    call.device = device;
    openCalls_.push_back(call);
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveOut::prepareHeader(WaveHandle h, WaveHeader* hdr) {
    strict::waveCall("waveOutPrepareHeader");
    std::lock_guard<std::mutex> g(m_);
    auto s = find(h);
    if (!s || !hdr) return MMSYSERR_INVALHANDLE;
    if (s->dead) return MMSYSERR_NODRIVER;
    // A positive count falls with each failure, and a negative one fails every call until the
    // script changes. Calls turned away above do not use it up.
    if (prepareFails_ != 0) {
        if (prepareFails_ > 0) --prepareFails_;
        return prepareCode_;
    }
    if (contains(s->queue, hdr)) return WAVERR_STILLPLAYING;
    if (heldElsewhere(*s, hdr)) ++counters_.crossDevice;
    changeHeaderFlags(*hdr, WHDR_PREPARED, 0);
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveOut::unprepareHeader(WaveHandle h, WaveHeader* hdr) {
    strict::waveCall("waveOutUnprepareHeader");
    std::unique_lock<std::mutex> lk(m_);
    // The wait comes before the lookup because another thread may close the stream while the lock
    // is released.
    waitBlocked(lk, unprepareDelay_);
    auto s = find(h);
    if (!s || !hdr) return MMSYSERR_INVALHANDLE;
    ++counters_.unprepares;
    if (contains(s->queue, hdr) || contains(s->stuck, hdr)) return WAVERR_STILLPLAYING;
    changeHeaderFlags(*hdr, 0, WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveOut::write(WaveHandle h, WaveHeader* hdr) {
    strict::waveCall("waveOutWrite");
    std::unique_lock<std::mutex> lk(m_);
    auto s = find(h);
    if (!s || !hdr) return MMSYSERR_INVALHANDLE;
    if (s->dead) return MMSYSERR_NODRIVER;
    if (writeFails_ != 0) {
        if (writeFails_ > 0) --writeFails_;
        return writeCode_;
    }
    if (!(headerFlags(*hdr) & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (contains(s->queue, hdr) || contains(s->stuck, hdr)) return WAVERR_STILLPLAYING;
    if (heldElsewhere(*s, hdr)) ++counters_.crossDevice;
    // Sets WHDR_INQUEUE and clears a WHDR_DONE left from an earlier round, so a reused header does
    // not look finished while it is queued.
    changeHeaderFlags(*hdr, WHDR_INQUEUE, WHDR_DONE);
    // With nothing queued the device clock has fallen behind; without moving it to now, the new
    // block would count as partly or wholly played already.
    if (s->queue.empty()) s->lastEnd = std::max(s->lastEnd, Clock::now());  // after an underrun
    s->queue.push_back(hdr);
    ++counters_.writes;
    counters_.bytesWritten += hdr->dwBufferLength;
    // Keeps only the start of the latest block, at most 4128 bytes, for lastWritten().
    lastWritten_.assign(reinterpret_cast<uint8_t*>(hdr->lpData),
                        reinterpret_cast<uint8_t*>(hdr->lpData) + std::min<uint32_t>(hdr->dwBufferLength, 4128));
    if (stickNext_) {
        stickNext_ = false;
        s->toStick.push_back(hdr);
    }
    if (doneInsideWrite_ && s->strict) {
        while (!s->queue.empty()) {  // sent from this call by finishHead
            ++counters_.played;
            finishHead(*s);
        }
        return MMSYSERR_NOERROR;
    }
    if (doneInsideWrite_) {
        // Everything written so far finishes now; the notifications come
        // from this very call, before it returns.
        int n = 0;
        while (!s->queue.empty()) {
            ++counters_.played;
            finishHead(*s);
            // finishHead() has just queued this notification at the back. It is removed under the
            // same lock, so the driver thread cannot deliver it a second time.
            s->msgs.pop_back();
            ++n;
        }
        lk.unlock();
        for (int i = 0; i < n; ++i)
            if (s->cb) s->cb(s->handle(), WOM_DONE, s->instance, reinterpret_cast<uintptr_t>(hdr), 0);
        lk.lock();
        counters_.doneDelivered += n;
        changed_.notify_all();
        return MMSYSERR_NOERROR;
    }
    s->cv.notify_all();
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveOut::reset(WaveHandle h) {
    strict::waveCall("waveOutReset");
    std::unique_lock<std::mutex> lk(m_);
    waitBlocked(lk, resetDelay_);
    auto s = find(h);
    if (!s) return MMSYSERR_INVALHANDLE;
    // Every queued block now comes back in order through finishHead(), with its own WOM_DONE, and
    // is not counted as played. This also works on a vanished device; stuck blocks stay stuck.
    ++counters_.resets;
    while (!s->queue.empty()) finishHead(*s);
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveOut::close(WaveHandle h) {
    strict::waveCall("waveOutClose");
    return closeStream(h);
}

uint32_t SimWaveOut::closeStream(WaveHandle h) {
    std::unique_lock<std::mutex> lk(m_);
    waitBlocked(lk, closeDelay_);
    auto s = find(h);
    if (!s) return MMSYSERR_INVALHANDLE;
    // Only queued blocks keep a stream from closing; stuck ones do not. The caller has to reset
    // first or wait for the queue to empty.
    if (!s->queue.empty()) return WAVERR_STILLPLAYING;
    // From here find() refuses the handle. Outside strict mode WOM_CLOSE is queued behind the
    // WOM_DONE messages still waiting, so those are delivered first.
    s->open = false;
    ++counters_.closes;
    --counters_.openStreams;
    post(*s, WOM_CLOSE, 0);  // strict: on the closing thread, as winmm does
    s->cv.notify_all();
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveOut::setPlaybackRate(WaveHandle h, uint32_t rate) {
    strict::waveCall("waveOutSetPlaybackRate");
    std::lock_guard<std::mutex> g(m_);
    auto s = find(h);
    if (!s) return MMSYSERR_INVALHANDLE;
    // Recorded before the refusal, so rateCalls() also lists requests that were turned down.
    rateCalls_.push_back(rate);
    if (refuseRate_) return MMSYSERR_NOTSUPPORTED;
    s->rate = rate;
    s->cv.notify_all();
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveOut::getVolume(WaveHandle h, uint32_t* volume) {
    strict::waveCall("waveOutGetVolume");
    std::lock_guard<std::mutex> g(m_);
    auto s = find(h);
    if (!s || !volume) return MMSYSERR_INVALHANDLE;
    *volume = s->volume;
    return MMSYSERR_NOERROR;
}

uint32_t SimWaveOut::setVolume(WaveHandle h, uint32_t volume) {
    strict::waveCall("waveOutSetVolume");
    std::lock_guard<std::mutex> g(m_);
    auto s = find(h);
    if (!s) return MMSYSERR_INVALHANDLE;
    s->volume = volume;
    return MMSYSERR_NOERROR;
}

// ---- Script, faults and observation ---------------------------------------

void SimWaveOut::setDevices(std::vector<std::string> names) {
    std::lock_guard<std::mutex> g(m_);
    devices_.clear();
    for (auto& n : names) devices_.push_back({std::move(n), true});
}

// The index is a position in the scripted list and still counts vanished devices, unlike the ids
// the application uses.
void SimWaveOut::setDefaultDevice(uint32_t index) {
    std::lock_guard<std::mutex> g(m_);
    defaultDevice_ = index;
}

void SimWaveOut::setCommunicationDevice(uint32_t index) {
    std::lock_guard<std::mutex> g(m_);
    commDevice_ = index;
}

// The entry is only marked absent, which keeps later positions valid. Streams on it go dead:
// prepare and write answer MMSYSERR_NODRIVER, and no WOM_DONE is sent for their queued blocks by
// this call.
void SimWaveOut::vanish(uint32_t index) {
    std::lock_guard<std::mutex> g(m_);
    if (index < devices_.size()) devices_[index].present = false;
    for (auto& s : streams_)
        if (s->device == int(index)) s->dead = true;
    notifyAll();
}

void SimWaveOut::holdPlayback() {
    std::lock_guard<std::mutex> g(m_);
    pace_ = Pace::Hold;
    notifyAll();
}

void SimWaveOut::playInstantly() {
    std::lock_guard<std::mutex> g(m_);
    pace_ = Pace::Instant;
    notifyAll();
}

void SimWaveOut::playRealTime(double scale) {
    std::lock_guard<std::mutex> g(m_);
    pace_ = Pace::RealTime;
    scale_ = scale > 0 ? scale : 1.0;
    // The clock of each stream starts again now, so the block at the front plays its full length
    // at the new scale instead of being due from some earlier time.
    for (auto& s : streams_) {
        s->headStarted = false;
        s->lastEnd = Clock::now();
    }
    notifyAll();
}

void SimWaveOut::release(int blocks) {
    std::lock_guard<std::mutex> g(m_);
    // Credits add up: release(2) and then release(3) let five blocks finish in all, across all
    // streams.
    credits_ += blocks;
    notifyAll();
}

bool SimWaveOut::waitQuiet(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    return changed_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return quiet(); });
}

void SimWaveOut::setDoneInsideWrite(bool on) {
    std::lock_guard<std::mutex> g(m_);
    doneInsideWrite_ = on;
}

void SimWaveOut::failOpen(uint32_t id, uint32_t code) {
    std::lock_guard<std::mutex> g(m_);
    openRules_.push_back({true, id, code});
}

void SimWaveOut::failOpenWithFlags(uint32_t flags, uint32_t code) {
    std::lock_guard<std::mutex> g(m_);
    openRules_.push_back({false, flags, code});
}

// Times counts the failing calls; a negative value fails them until it is changed, and 0 turns the
// fault off.
void SimWaveOut::failPrepare(uint32_t code, int times) {
    std::lock_guard<std::mutex> g(m_);
    prepareCode_ = code;
    prepareFails_ = times;
}

void SimWaveOut::failWrite(uint32_t code, int times) {
    std::lock_guard<std::mutex> g(m_);
    writeCode_ = code;
    writeFails_ = times;
}

// Applies to one block only: the next write that is accepted takes the mark and clears it.
void SimWaveOut::stickNextBlock() {
    std::lock_guard<std::mutex> g(m_);
    stickNext_ = true;
}

void SimWaveOut::refuseRate(bool refuse) {
    std::lock_guard<std::mutex> g(m_);
    refuseRate_ = refuse;
}

void SimWaveOut::blockReset(uint32_t ms) {
    std::lock_guard<std::mutex> g(m_);
    resetDelay_ = ms;
}

void SimWaveOut::blockUnprepare(uint32_t ms) {
    std::lock_guard<std::mutex> g(m_);
    unprepareDelay_ = ms;
}

void SimWaveOut::blockClose(uint32_t ms) {
    std::lock_guard<std::mutex> g(m_);
    closeDelay_ = ms;
}

void SimWaveOut::releaseBlocked() {
    std::lock_guard<std::mutex> g(m_);
    // Clearing the delays lets later calls through at once, while the new generation wakes those
    // already waiting. Both are needed.
    resetDelay_ = unprepareDelay_ = closeDelay_ = 0;
    ++releaseGen_;
    changed_.notify_all();
}

// Sends n extra WOM_DONE messages with no header to the most recently opened stream still open.
// They raise doneDelivered but not played; with no open stream nothing happens.
void SimWaveOut::injectDone(int n) {
    std::lock_guard<std::mutex> g(m_);
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
        if (!(*it)->open) continue;
        for (int i = 0; i < n; ++i) post(**it, WOM_DONE, 0);
        return;
    }
}

std::vector<SimWaveOut::OpenCall> SimWaveOut::openCalls() {
    std::lock_guard<std::mutex> g(m_);
    return openCalls_;
}

std::vector<uint32_t> SimWaveOut::rateCalls() {
    std::lock_guard<std::mutex> g(m_);
    return rateCalls_;
}

SimWaveOut::Counters SimWaveOut::counters() {
    std::lock_guard<std::mutex> g(m_);
    return counters_;
}

// The predicate runs with m_ held, so it must judge by the counters it is given and not call this
// object. It is tried before the deadline is checked, so a timeout of 0 still looks once.
bool SimWaveOut::waitUntil(const std::function<bool(const Counters&)>& pred, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Not every counter change notifies: look again every few milliseconds.
    while (!pred(counters_)) {
        if (Clock::now() >= deadline) return false;
        changed_.wait_for(lk, std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<uint8_t> SimWaveOut::lastWritten() {
    std::lock_guard<std::mutex> g(m_);
    return lastWritten_;
}

uint32_t SimWaveOut::currentRate() {
    std::lock_guard<std::mutex> g(m_);
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it)
        if ((*it)->open) return (*it)->rate;
    return kRateNormal;
}

// Returns the whole simulation to its defaults. Waiting calls are released first, then each open
// stream gets its blocks back and a WOM_CLOSE, as if the application had reset and closed it.
void SimWaveOut::reset() {
    std::unique_lock<std::mutex> lk(m_);
    resetDelay_ = unprepareDelay_ = closeDelay_ = 0;
    ++releaseGen_;
    for (auto& s : streams_) {
        if (!s->open) continue;
        while (!s->queue.empty()) finishHead(*s);
        s->open = false;
        post(*s, WOM_CLOSE, 0);
    }
    notifyAll();
    // The wait is bounded because an application callback may hang; the script and counters are
    // cleared either way.
    bool calm = changed_.wait_for(lk, std::chrono::seconds(2), [&] { return quiet(); });
    loadDefaults();
    // A device thread that did not get through keeps its record.
    if (calm) {
        // The streams stay listed and quiet() reads this pointer, so it must be cleared before the
        // records are destroyed.
        for (auto& s : streams_) s->seen = nullptr;
        seen_.clear();
    }
}

// Drops only streams whose thread has ended as well. After that an old handle is simply unknown:
// calls on it no longer count as stale, and a new stream may get the same address.
void SimWaveOut::forgetClosed() {
    std::lock_guard<std::mutex> g(m_);
    std::erase_if(streams_, [](const std::shared_ptr<Stream>& s) { return !s->open && s->threadDone; });
}

}  // namespace sonorix::sim
