#include "platform/linux/pulse/pulse_wave.h"

#include <vector>

#include "platform/linux/pulse/pulse_util.h"

namespace sonorix::platform::pulse {

WaveHandle StreamTable::add(std::shared_ptr<Stream> s) {
    MutexLock g(mu_);
    // Odd numbers from a base no allocator hands out; 0 is never used.
    next_ += 2;
    // The first handle is 0x5000003, the next 0x5000005. Closing does not give a number back, so
    // an old handle does not come to mean a newer stream.
    uintptr_t h = 0x5000001u + next_;
    map_.emplace(h, std::move(s));
    return reinterpret_cast<WaveHandle>(h);
}

std::shared_ptr<Stream> StreamTable::find(WaveHandle h) {
    MutexLock g(mu_);
    auto it = map_.find(reinterpret_cast<uintptr_t>(h));
    return it == map_.end() ? nullptr : it->second;
}

// Lookup and removal share one lock hold: of two threads closing the same handle, one gets the
// stream and the other null.
std::shared_ptr<Stream> StreamTable::take(WaveHandle h) {
    MutexLock g(mu_);
    auto it = map_.find(reinterpret_cast<uintptr_t>(h));
    if (it == map_.end()) return nullptr;
    std::shared_ptr<Stream> s = std::move(it->second);
    map_.erase(it);
    return s;
}

namespace {

bool listFor(Direction dir, std::vector<Device>& out) {
    return numberedDevices(dir == Direction::Capture ? Kind::Source : Kind::Sink, out);
}

uint32_t openStream(StreamTable& table, Direction dir, WaveHandle* out, uint32_t id, const WaveFormat& format,
                    WaveCallback callback, uintptr_t instance, uint32_t flags) {
    if (!out) return MMSYSERR_INVALPARAM;
    *out = nullptr;
    std::shared_ptr<Stream> s;
    uint32_t r;
    // Callers of the wave interface expect error codes, so an exception must not leave this
    // function.
    try {
        r = Stream::open(OpenRequest{dir, id, format, callback, instance, flags}, s);
    } catch (...) {
        return MMSYSERR_NOMEM;
    }
    if (r != MMSYSERR_NOERROR) return r;
    WaveHandle h;
    try {
        // The table receives a copy of the pointer, so s still holds the stream for the cleanup if
        // the insertion throws.
        h = table.add(s);
    } catch (...) {
        s->close(false);
        return MMSYSERR_NOMEM;
    }
    // The stream must be in the table before this call: it starts the driver thread, whose open
    // notification may lead the callback to use the handle at once.
    r = s->begin(h);
    if (r != MMSYSERR_NOERROR) {
        // The handle is withdrawn first so that no new call can find the stream, which is then
        // closed without a close notification, since the caller never received the handle.
        table.take(h);
        s->close(false);
        return r;
    }
    *out = h;
    return MMSYSERR_NOERROR;
}

}  // namespace

uint32_t deviceCount(Direction dir) {
    std::vector<Device> list;
    // A failed listing counts as no devices.
    return listFor(dir, list) ? uint32_t(list.size()) : 0;
}

uint32_t deviceNames(Direction dir, uint32_t id, char (&a)[kPnameLen], char16_t (&w)[kPnameLen]) {
    std::vector<Device> list;
    // The list is fetched anew on each call, so an id is a position in the current list and may
    // name another device once devices come or go. On failure both name buffers are left
    // untouched.
    if (!listFor(dir, list) || id >= list.size()) return MMSYSERR_BADDEVICEID;
    productNames(list[id].description, a, w);
    return MMSYSERR_NOERROR;
}

void deviceSnapshot(Direction dir, std::vector<DeviceName>& out) {
    out.clear();
    std::vector<Device> list;
    if (!listFor(dir, list)) return;
    out.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        productNames(list[i].description, out[i].a, out[i].w);
        out[i].hasA = out[i].hasW = true;
    }
}

// ---- wave input -----------------------------------------------------------

uint32_t PulseWaveIn::numDevs() { return deviceCount(Direction::Capture); }

uint32_t PulseWaveIn::devCapsA(uint32_t id, char (&name)[kPnameLen]) {
    // Both forms are always produced together; the one not asked for lands in a local buffer and
    // is dropped.
    char16_t w[kPnameLen];
    return deviceNames(Direction::Capture, id, name, w);
}

uint32_t PulseWaveIn::devCapsW(uint32_t id, char16_t (&name)[kPnameLen]) {
    char a[kPnameLen];
    return deviceNames(Direction::Capture, id, a, name);
}

void PulseWaveIn::devNames(std::vector<DeviceName>& out) { deviceSnapshot(Direction::Capture, out); }

uint32_t PulseWaveIn::open(WaveHandle* out, uint32_t id, const WaveFormat& format, WaveCallback callback,
                           uintptr_t instance, uint32_t flags) {
    return openStream(table_, Direction::Capture, out, id, format, callback, instance, flags);
}

uint32_t PulseWaveIn::prepareHeader(WaveHandle h, WaveHeader* hdr) {
    auto s = table_.find(h);
    return s ? s->prepare(hdr) : MMSYSERR_INVALHANDLE;
}

uint32_t PulseWaveIn::unprepareHeader(WaveHandle h, WaveHeader* hdr) {
    auto s = table_.find(h);
    return s ? s->unprepare(hdr) : MMSYSERR_INVALHANDLE;
}

uint32_t PulseWaveIn::addBuffer(WaveHandle h, WaveHeader* hdr) {
    auto s = table_.find(h);
    return s ? s->queue(hdr) : MMSYSERR_INVALHANDLE;
}

uint32_t PulseWaveIn::start(WaveHandle h) {
    auto s = table_.find(h);
    return s ? s->start() : MMSYSERR_INVALHANDLE;
}

uint32_t PulseWaveIn::reset(WaveHandle h) {
    auto s = table_.find(h);
    return s ? s->reset() : MMSYSERR_INVALHANDLE;
}

uint32_t PulseWaveIn::close(WaveHandle h) {
    // Uses take, not find, so the handle is invalid from here on, whatever the stream's close
    // returns.
    auto s = table_.take(h);
    return s ? s->close() : MMSYSERR_INVALHANDLE;
}

// ---- wave output ----------------------------------------------------------

uint32_t PulseWaveOut::numDevs() { return deviceCount(Direction::Playback); }

uint32_t PulseWaveOut::devCapsA(uint32_t id, char (&name)[kPnameLen]) {
    char16_t w[kPnameLen];
    return deviceNames(Direction::Playback, id, name, w);
}

uint32_t PulseWaveOut::devCapsW(uint32_t id, char16_t (&name)[kPnameLen]) {
    char a[kPnameLen];
    return deviceNames(Direction::Playback, id, a, name);
}

void PulseWaveOut::devNames(std::vector<DeviceName>& out) { deviceSnapshot(Direction::Playback, out); }

uint32_t PulseWaveOut::devSupport(WaveHandle h, uint32_t* support) {
    if (!support) return MMSYSERR_INVALPARAM;
    // The handle is only checked for being open; the answer is the same for every stream.
    if (!table_.find(h)) return MMSYSERR_INVALHANDLE;
    constexpr uint32_t kVolume = 0x0004;  // WAVECAPS_VOLUME
    *support = kVolume | WAVECAPS_LRVOLUME | WAVECAPS_PLAYBACKRATE;
    return MMSYSERR_NOERROR;
}

uint32_t PulseWaveOut::open(WaveHandle* out, uint32_t id, const WaveFormat& format, WaveCallback callback,
                            uintptr_t instance, uint32_t flags) {
    return openStream(table_, Direction::Playback, out, id, format, callback, instance, flags);
}

uint32_t PulseWaveOut::prepareHeader(WaveHandle h, WaveHeader* hdr) {
    auto s = table_.find(h);
    return s ? s->prepare(hdr) : MMSYSERR_INVALHANDLE;
}

uint32_t PulseWaveOut::unprepareHeader(WaveHandle h, WaveHeader* hdr) {
    auto s = table_.find(h);
    return s ? s->unprepare(hdr) : MMSYSERR_INVALHANDLE;
}

uint32_t PulseWaveOut::write(WaveHandle h, WaveHeader* hdr) {
    // The block is queued, not played, when this returns, so the header and its data must outlive
    // the call until the block is handed back.
    auto s = table_.find(h);
    return s ? s->queue(hdr) : MMSYSERR_INVALHANDLE;
}

uint32_t PulseWaveOut::reset(WaveHandle h) {
    // Uses find, so the handle stays open and can be written to again after a reset.
    auto s = table_.find(h);
    return s ? s->reset() : MMSYSERR_INVALHANDLE;
}

uint32_t PulseWaveOut::close(WaveHandle h) {
    auto s = table_.take(h);
    return s ? s->close() : MMSYSERR_INVALHANDLE;
}

uint32_t PulseWaveOut::setPlaybackRate(WaveHandle h, uint32_t rate) {
    // The rate is 16.16 fixed point: 0x00018000 asks for one and a half times the normal speed.
    auto s = table_.find(h);
    return s ? s->setRate(rate) : MMSYSERR_INVALHANDLE;
}

uint32_t PulseWaveOut::getVolume(WaveHandle h, uint32_t* volume) {
    auto s = table_.find(h);
    return s ? s->getVolume(volume) : MMSYSERR_INVALHANDLE;
}

uint32_t PulseWaveOut::setVolume(WaveHandle h, uint32_t volume) {
    auto s = table_.find(h);
    return s ? s->setVolume(volume) : MMSYSERR_INVALHANDLE;
}

}  // namespace sonorix::platform::pulse
