#include "platform/linux/pulse/pulse_stream.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/kernel/realtime.h"
#include "platform/linux/pulse/pulse_util.h"
#include "platform/linux/runtime/runtime_library.h"

namespace sonorix::platform::pulse {

namespace {

bool isLeft(pa_channel_position_t p) {
    return p == PA_CHANNEL_POSITION_FRONT_LEFT || p == PA_CHANNEL_POSITION_REAR_LEFT ||
           p == PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER || p == PA_CHANNEL_POSITION_SIDE_LEFT ||
           p == PA_CHANNEL_POSITION_TOP_FRONT_LEFT || p == PA_CHANNEL_POSITION_TOP_REAR_LEFT;
}

bool isRight(pa_channel_position_t p) {
    return p == PA_CHANNEL_POSITION_FRONT_RIGHT || p == PA_CHANNEL_POSITION_REAR_RIGHT ||
           p == PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER || p == PA_CHANNEL_POSITION_SIDE_RIGHT ||
           p == PA_CHANNEL_POSITION_TOP_FRONT_RIGHT || p == PA_CHANNEL_POSITION_TOP_REAR_RIGHT;
}

// Buffering: playback keeps about 120 ms on the server (at least three
// blocks of the usual 20 to 40 ms), capture hands data on every 10 ms.
constexpr pa_usec_t kPlaybackTarget = 120 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kCaptureFragment = 10 * PA_USEC_PER_MSEC;
// Timing polls: often while blocks wait to be played, rarely otherwise;
// a poll left unanswered this long means the server hangs.
constexpr pa_usec_t kBeatBusy = 10 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kBeatIdle = 200 * PA_USEC_PER_MSEC;
constexpr auto kTimingLimit = std::chrono::milliseconds(3000);
// Silence after the last block before a pause: the server plays at least
// this far past the block's end (a resampler holds about a millisecond of
// it back); the server's cycle is taken for this long until its read index
// shows it.
constexpr pa_usec_t kPadMargin = 2 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kCycleGuess = 10 * PA_USEC_PER_MSEC;
constexpr auto kVolumeLimit = std::chrono::milliseconds(1500);
// PipeWire's pulse server (0.3.65) deletes a stream by clearing its process
// callback before it takes the stream off its data thread: a data thread that
// read the callback just before calls it with no stream and the server
// crashes (seen once in about 2000 to 50 000 quick open/close cycles). The
// server's cork takes the stream off the data thread, waiting for it, before
// it answers: close corks first and waits for the answer this long at most
// (a late answer only brings the old risk back).
constexpr auto kCorkLimit = std::chrono::milliseconds(200);

void markDone(WaveHeader* h) { changeHeaderFlags(*h, WHDR_DONE, WHDR_INQUEUE); }

uint32_t errorOf(int paError) {
    switch (paError) {
        case PA_ERR_NOENTITY:
            return MMSYSERR_BADDEVICEID;
        case PA_ERR_INVALID:
        case PA_ERR_NOTSUPPORTED:
        case PA_ERR_TOOLARGE:
            return WAVERR_BADFORMAT;
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_CONNECTIONTERMINATED:
        case PA_ERR_KILLED:
        case PA_ERR_BADSTATE:
            return MMSYSERR_NODRIVER;
        default:
            return MMSYSERR_ERROR;
    }
}

bool validFormat(const WaveFormat& f, pa_sample_spec& sampleFormat) {
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.wBitsPerSample != 16) return false;
    if (f.nChannels < 1 || f.nChannels > PA_CHANNELS_MAX) return false;
    if (f.nBlockAlign != 2u * f.nChannels) return false;
    if (uint64_t(f.nAvgBytesPerSec) != uint64_t(f.nSamplesPerSec) * f.nBlockAlign) return false;
    sampleFormat.format = PA_SAMPLE_S16LE;
    sampleFormat.rate = f.nSamplesPerSec;
    sampleFormat.channels = uint8_t(f.nChannels);
    return pa_sample_spec_valid(&sampleFormat) != 0;
}

struct SuccessResult {
    bool ok = false;
};
void contextSuccessCb(pa_context*, int success, void* ud) { static_cast<SuccessResult*>(ud)->ok = success != 0; }

struct InputInfo {
    bool got = false;
    pa_cvolume volume{};
    pa_channel_map map{};
};
void sinkInputCb(pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
    if (eol || !i) return;
    auto* r = static_cast<InputInfo*>(ud);
    r->got = true;
    r->volume = i->volume;
    r->map = i->channel_map;
}

}  // namespace

Stream::Stream(Connection& conn, const OpenRequest& req, const pa_sample_spec& sampleFormat)
    : conn_(conn),
      dir_(req.direction),
      cb_(req.callback),
      instance_(req.instance),
      sampleFormat_(sampleFormat),
      frame_(pa_frame_size(&sampleFormat)) {}

Stream::~Stream() {
    if (kickFd_ >= 0) ::close(kickFd_);
}

uint32_t Stream::open(const OpenRequest& req, std::shared_ptr<Stream>& out) {
    if (!lnx::pulseAvailable()) return MMSYSERR_BADDEVICEID;  // no libpulse: as with no devices
    pa_sample_spec sampleFormat{};
    if (!validFormat(req.format, sampleFormat)) return WAVERR_BADFORMAT;
    Connection* conn = Connection::get();
    if (!conn) return MMSYSERR_NODRIVER;
    Deadline deadline = after(kOpenLimit);
    std::shared_ptr<Stream> st;
    try {
        st = std::make_shared<Stream>(*conn, req, sampleFormat);
    } catch (...) {
        return MMSYSERR_NOMEM;
    }

    Connection::Lock lock(*conn);
    Kind kind = req.direction == Direction::Capture ? Kind::Source : Kind::Sink;
    std::vector<Device> all;
    if (!conn->listDevices(lock, kind, deadline, all)) return MMSYSERR_BADDEVICEID;
    std::vector<Device> devices;
    for (auto& d : all)
        if (!d.monitor) devices.push_back(d);

    std::string device;
    bool phone = false;
    if (req.id == WAVE_MAPPER) {
        if (req.flags & WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE) {
            phone = true;
            for (auto& d : devices) {
                if (d.phone) {
                    device = d.name;
                    break;
                }
            }
        }
        if (device.empty() && !conn->defaultName(lock, kind, deadline, device)) return MMSYSERR_BADDEVICEID;
        if (device.empty()) {
            if (devices.empty()) return MMSYSERR_BADDEVICEID;
            device = devices.front().name;
        }
    } else {
        if (req.id >= devices.size()) return MMSYSERR_BADDEVICEID;
        device = devices[req.id].name;
    }
    uint32_t r = st->connect(lock, device.c_str(), phone, deadline);
    if (r != MMSYSERR_NOERROR) {
        st->teardown(lock);
        return r;
    }
    out = std::move(st);
    return MMSYSERR_NOERROR;
}


uint32_t Stream::connect(Connection::Lock& lock, const char* device, bool phoneRole, Deadline deadline) {
    // A capture stream on a connection of its own (see Connection::own).
    ctx_ = dir_ == Direction::Capture ? conn_.own(lock, deadline) : conn_.ready(lock, deadline);
    if (!ctx_) return MMSYSERR_BADDEVICEID;
    pa_context* c = ctx_.get();

    pa_proplist* pl = pa_proplist_new();
    if (!pl) return MMSYSERR_NOMEM;
    pa_proplist_sets(pl, PA_PROP_APPLICATION_NAME, kApplicationName);
    pa_proplist_sets(pl, PA_PROP_APPLICATION_ID, kApplicationId);
    pa_proplist_sets(pl, PA_PROP_MEDIA_NAME, dir_ == Direction::Capture ? "sonorix capture" : "sonorix playback");
    // The library cancels echo itself; the server's filter would fight it.
    pa_proplist_sets(pl, PA_PROP_FILTER_SUPPRESS, "echo-cancel");
    if (phoneRole) pa_proplist_sets(pl, PA_PROP_MEDIA_ROLE, "phone");
    // A mono capture of a stereo source averages the channels (as
    // PulseAudio does) instead of summing them at 1/sqrt(2) each, which
    // would come 3 dB louder on PipeWire. Other servers ignore it.
    if (dir_ == Direction::Capture) pa_proplist_sets(pl, "channelmix.normalize", "true");

    pa_channel_map map;
    if (!pa_channel_map_init_auto(&map, sampleFormat_.channels, PA_CHANNEL_MAP_WAVEEX)) {
        pa_proplist_free(pl);
        return WAVERR_BADFORMAT;
    }
    s_ = pa_stream_new_with_proplist(c, "sonorix", &sampleFormat_, &map, pl);
    pa_proplist_free(pl);
    if (!s_) return errorOf(pa_context_errno(c));
    pa_stream_set_state_callback(s_, stateCb, this);

    // Only the communication device may be routed by the server; a device
    // the caller named stays where it is.
    int flags = PA_STREAM_ADJUST_LATENCY;
    if (!phoneRole) flags |= PA_STREAM_DONT_MOVE;
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int rc;
    if (dir_ == Direction::Capture) {
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(kCaptureFragment, &sampleFormat_));
        pa_stream_set_read_callback(s_, readCb, this);
        rc = pa_stream_connect_record(s_, device, &attr, pa_stream_flags_t(flags | PA_STREAM_START_CORKED));
    } else {
        attr.tlength = uint32_t(pa_usec_to_bytes(kPlaybackTarget, &sampleFormat_));
        // Start as soon as one frame is there, and after an underrun go on
        // with the next block where it left off.
        attr.prebuf = uint32_t(frame_);
        pa_stream_set_write_callback(s_, writeCb, this);
        pa_stream_set_underflow_callback(s_, underflowCb, this);
        rc = pa_stream_connect_playback(s_, device, &attr, pa_stream_flags_t(flags), nullptr, nullptr);
    }
    if (rc < 0) return errorOf(pa_context_errno(c));
    pa_stream* s = s_;
    bool settled = conn_.waitFor(lock, c, deadline, [s] {
        pa_stream_state_t st = pa_stream_get_state(s);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    });
    if (!settled) {
        conn_.unresponsive(c);
        return MMSYSERR_NODRIVER;
    }
    if (pa_stream_get_state(s_) != PA_STREAM_READY) {
        int e = pa_context_errno(c);
        return PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) ? errorOf(e) : MMSYSERR_NODRIVER;
    }
    // Without a stretcher the stream still plays, at the normal rate only.
    if (dir_ == Direction::Playback) stretch_.init(sampleFormat_.rate, sampleFormat_.channels);
    if (const pa_buffer_attr* a = pa_stream_get_buffer_attr(s_)) tlength_ = a->tlength;

    if (dir_ == Direction::Playback) {
        kickFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (kickFd_ < 0) return MMSYSERR_NOMEM;
        kickEvent_ = conn_.api()->io_new(conn_.api(), kickFd_, PA_IO_EVENT_INPUT, kickCb, this);
        if (!kickEvent_) return MMSYSERR_NOMEM;
    }
    beat_ = pa_context_rttime_new(c, pa_rtclock_now() + kBeatIdle, beatCb, this);
    if (!beat_) return MMSYSERR_NOMEM;
    return MMSYSERR_NOERROR;
}

uint32_t Stream::begin(WaveHandle handle) {
    handle_ = handle;
    {
        MutexLock g(mu_);
        postLocked(dir_ == Direction::Capture ? WIM_OPEN : WOM_OPEN, nullptr, false);
    }
    try {
        std::thread([self = shared_from_this()] {
            pthread_setname_np(pthread_self(), self->dir_ == Direction::Capture ? "sonorix-wavein" : "sonorix-waveout");
            lnx::AudioThread rt;  // it blocks once per block: may run real-time
            self->run();
        }).detach();
    } catch (...) {
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

void Stream::run() {
    std::unique_lock<std::mutex> lk(mu_);
    mu_.assertHeld();  // the condition variable's lock
    for (;;) {
        cv_.wait(lk, [this] {
            mu_.assertHeld();
            return closed_ || !notes_.empty();
        });
        if (notes_.empty()) break;  // closed, and everything before it told
        Note n = notes_.front();
        notes_.pop();
        if (n.owned) markDone(n.hdr);
        lk.unlock();
        deliver(n.msg, n.hdr);
        lk.lock();
    }
    bool notify = notifyClose_;
    lk.unlock();
    // The last notification of the handle, after any callback still running
    // when close was called has returned.
    if (notify) deliver(dir_ == Direction::Capture ? WIM_CLOSE : WOM_CLOSE, nullptr);
}

void Stream::deliver(uint32_t msg, WaveHeader* h) {
    if (!cb_) return;
    try {
        cb_(handle_, msg, instance_, reinterpret_cast<uintptr_t>(h), 0);
    } catch (...) {
    }
}

void Stream::postLocked(uint32_t msg, WaveHeader* h, bool owned) {
    if (!notes_.push(Note{msg, h, owned})) {
        // Never expected (notes are bounded by the blocks lent); the block is
        // still handed back.
        if (owned) markDone(h);
        return;
    }
    cv_.notify_one();
}

void Stream::returnAllLocked(bool owned) {
    uint32_t msg = dir_ == Direction::Capture ? WIM_DATA : WOM_DONE;
    for (size_t i = 0; i < queue_.size(); ++i) {
        Entry& e = queue_.at(i);
        if (dir_ == Direction::Capture) {
            // The unfilled rest reads as silence, not as an older block.
            std::memset(e.hdr->lpData + e.fill, 0, e.hdr->dwBufferLength - e.fill);
            e.hdr->dwBytesRecorded = e.fill;
        }
        if (!owned) markDone(e.hdr);
        postLocked(msg, e.hdr, owned);
    }
    queue_.clear();
    if (!owned) {
        // Blocks already waiting for their notification are done now too.
        for (size_t i = 0; i < notes_.size(); ++i) {
            Note& n = notes_.at(i);
            if (n.owned) {
                markDone(n.hdr);
                n.owned = false;
            }
        }
    }
}

void Stream::teardown(Connection::Lock& lock) {
    if (timingOp_) {
        pa_operation_cancel(timingOp_);
        pa_operation_unref(timingOp_);
        timingOp_ = nullptr;
    }
    if (beat_) {
        conn_.api()->time_free(beat_);
        beat_ = nullptr;
    }
    if (kickEvent_) {
        conn_.api()->io_free(kickEvent_);
        kickEvent_ = nullptr;
    }
    if (s_) {
        pa_stream_set_state_callback(s_, nullptr, nullptr);
        pa_stream_set_read_callback(s_, nullptr, nullptr);
        pa_stream_set_write_callback(s_, nullptr, nullptr);
        pa_stream_set_underflow_callback(s_, nullptr, nullptr);
        if (pa_stream_get_state(s_) == PA_STREAM_READY) corkForDelete(lock);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s_))) pa_stream_disconnect(s_);
        pa_stream_unref(s_);
        s_ = nullptr;
    }
    if (ctx_) conn_.dropOwn(lock, ctx_.get());
    ctx_.reset();
}

// Corks the stream and waits, briefly, for the server's answer (see
// kCorkLimit); with the main loop lock held, callbacks already cleared.
void Stream::corkForDelete(Connection::Lock& lock) {
    pa_operation* op = pa_stream_cork(
        s_, 1, [](pa_stream*, int, void* conn) { static_cast<Connection*>(conn)->signal(); }, &conn_);
    if (!op) return;
    conn_.waitFor(lock, ctx_.get(), after(kCorkLimit),
                  [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
}

void Stream::fail() {
    MutexLock g(mu_);
    if (closed_ || failed_) return;
    failed_ = true;
    started_ = false;
    returnAllLocked(true);
}

uint32_t Stream::prepare(WaveHeader* h) {
    if (!h || !h->lpData) return MMSYSERR_INVALPARAM;
    MutexLock g(mu_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    uint32_t f = headerFlags(*h);
    if (f & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    storeHeaderFlags(*h, f | WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

uint32_t Stream::unprepare(WaveHeader* h) {
    if (!h) return MMSYSERR_INVALPARAM;
    MutexLock g(mu_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    uint32_t f = headerFlags(*h);
    if (f & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    storeHeaderFlags(*h, f & ~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

uint32_t Stream::queue(WaveHeader* h) {
    if (!h || !h->lpData || h->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    MutexLock g(mu_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    if (failed_) return MMSYSERR_NODRIVER;
    uint32_t f = headerFlags(*h);
    if (!(f & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (f & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    Entry e{h, 0, 0, Stretch::kUnmapped, 0};
    if (dir_ == Direction::Playback) {
        e.start = nextStart_;
        e.end = nextStart_ + h->dwBufferLength;
    } else {
        h->dwBytesRecorded = 0;
    }
    if (!queue_.push(e)) return MMSYSERR_NOMEM;
    if (dir_ == Direction::Playback) nextStart_ = e.end;
    storeHeaderFlags(*h, (f & ~WHDR_DONE) | WHDR_INQUEUE);
    if (dir_ == Direction::Playback) {
        // Wake the main loop to push the data; no lock of the main loop is
        // taken on this path.
        uint64_t one = 1;
        ssize_t n = ::write(kickFd_, &one, sizeof one);
        (void)n;
    }
    return MMSYSERR_NOERROR;
}

uint32_t Stream::start() {
    Connection::Lock lock(conn_);
    {
        MutexLock g(mu_);
        if (closed_) return MMSYSERR_INVALHANDLE;
        if (failed_ || !s_) return MMSYSERR_NODRIVER;
        if (dir_ == Direction::Playback) return MMSYSERR_NOERROR;
        started_ = true;
    }
    if (pa_operation* op = pa_stream_cork(s_, 0, nullptr, nullptr)) pa_operation_unref(op);
    return MMSYSERR_NOERROR;
}

uint32_t Stream::reset() {
    Connection::Lock lock(conn_);
    {
        MutexLock g(mu_);
        if (closed_) return MMSYSERR_INVALHANDLE;
        started_ = false;
        returnAllLocked(false);
        // Blocks queued from now on start where the server's data ends.
        nextStart_ = pushed_;
        stretch_.discard(pushed_, sent_ - padded_);
    }
    if (dir_ == Direction::Playback) {
        // The flush leaves nothing to pad; what comes next is read at once.
        padTo_ = 0;
        seekOnRead_ = true;
    }
    if (s_ && pa_stream_get_state(s_) == PA_STREAM_READY) {
        if (dir_ == Direction::Capture) {
            if (pa_operation* op = pa_stream_cork(s_, 1, nullptr, nullptr)) pa_operation_unref(op);
        }
        if (pa_operation* op = pa_stream_flush(s_, nullptr, nullptr)) pa_operation_unref(op);
    }
    return MMSYSERR_NOERROR;
}

uint32_t Stream::close(bool notify) {
    Connection::Lock lock(conn_);
    {
        MutexLock g(mu_);
        if (closed_) return MMSYSERR_INVALHANDLE;
        // Nothing is held any more once close returns; the notifications
        // still due follow on the driver thread, the close notification last.
        returnAllLocked(false);
        closed_ = true;
        notifyClose_ = notify;
        cv_.notify_all();
    }
    teardown(lock);
    return MMSYSERR_NOERROR;
}

// The rate is the stretcher's: the samples play faster at their own pitch
// from the next ones taken, and the device's clock stays as it is.
uint32_t Stream::setRate(uint32_t rate) {
    if (dir_ != Direction::Playback) return MMSYSERR_NOTSUPPORTED;
    if (rate == 0) return MMSYSERR_INVALPARAM;
    if (rate < Stretch::kMinRate || rate > Stretch::kMaxRate) return MMSYSERR_NOTSUPPORTED;
    Connection::Lock lock(conn_);
    {
        MutexLock g(mu_);
        if (closed_) return MMSYSERR_INVALHANDLE;
        if (failed_) return MMSYSERR_NODRIVER;
    }
    if (!s_ || pa_stream_get_state(s_) != PA_STREAM_READY) return MMSYSERR_NODRIVER;
    if (!stretch_.ready()) return MMSYSERR_NOTSUPPORTED;
    stretch_.setRate(rate, pushed_, sent_ - padded_);
    return MMSYSERR_NOERROR;
}

uint32_t Stream::getVolume(uint32_t* volume) {
    if (!volume) return MMSYSERR_INVALPARAM;
    if (dir_ != Direction::Playback) return MMSYSERR_NOTSUPPORTED;
    Connection::Lock lock(conn_);
    {
        MutexLock g(mu_);
        if (closed_) return MMSYSERR_INVALHANDLE;
        if (failed_) return MMSYSERR_NODRIVER;
    }
    if (!s_ || pa_stream_get_state(s_) != PA_STREAM_READY) return MMSYSERR_NODRIVER;
    InputInfo info;
    pa_operation* op = pa_context_get_sink_input_info(ctx_.get(), pa_stream_get_index(s_), sinkInputCb, &info);
    if (!conn_.waitOperation(lock, ctx_.get(), op, after(kVolumeLimit)) || !info.got) return MMSYSERR_NODRIVER;
    uint32_t left = 0, right = 0, other = 0;
    bool anyLeft = false, anyRight = false;
    for (unsigned c = 0; c < info.volume.channels && c < info.map.channels; ++c) {
        uint32_t level = volumeToLevel(info.volume.values[c]);
        if (isLeft(info.map.map[c])) {
            left = anyLeft ? std::max(left, level) : level;
            anyLeft = true;
        } else if (isRight(info.map.map[c])) {
            right = anyRight ? std::max(right, level) : level;
            anyRight = true;
        } else {
            other = std::max(other, level);
        }
    }
    if (!anyLeft) left = anyRight ? right : other;
    if (!anyRight) right = anyLeft ? left : other;
    *volume = (right << 16) | left;
    return MMSYSERR_NOERROR;
}

uint32_t Stream::setVolume(uint32_t volume) {
    if (dir_ != Direction::Playback) return MMSYSERR_NOTSUPPORTED;
    uint32_t left = levelToVolume(volume & 0xFFFFu), right = levelToVolume(volume >> 16);
    Connection::Lock lock(conn_);
    {
        MutexLock g(mu_);
        if (closed_) return MMSYSERR_INVALHANDLE;
        if (failed_) return MMSYSERR_NODRIVER;
    }
    if (!s_ || pa_stream_get_state(s_) != PA_STREAM_READY) return MMSYSERR_NODRIVER;
    const pa_channel_map* map = pa_stream_get_channel_map(s_);
    pa_cvolume cv;
    pa_cvolume_init(&cv);
    cv.channels = map->channels;
    for (unsigned c = 0; c < map->channels; ++c) {
        // Channels on neither side (a mono stream's only one) follow the
        // louder side.
        if (isLeft(map->map[c]))
            cv.values[c] = left;
        else if (isRight(map->map[c]))
            cv.values[c] = right;
        else
            cv.values[c] = std::max(left, right);
    }
    SuccessResult r;
    pa_operation* op = pa_context_set_sink_input_volume(ctx_.get(), pa_stream_get_index(s_), &cv, contextSuccessCb, &r);
    if (!conn_.waitOperation(lock, ctx_.get(), op, after(kVolumeLimit))) return MMSYSERR_NODRIVER;
    return r.ok ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

uint32_t Stream::serverIndex() {
    Connection::Lock lock(conn_);
    return s_ ? pa_stream_get_index(s_) : PA_INVALID_INDEX;
}

// ---- main loop thread --------------------------------------------------

void Stream::stateCb(pa_stream* s, void* self) {
    auto* st = static_cast<Stream*>(self);
    st->conn_.signal();
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) st->fail();
}

void Stream::readCb(pa_stream*, size_t, void* self) { static_cast<Stream*>(self)->onRead(); }

void Stream::onRead() {
    MutexLock g(mu_);
    bool posted = false;
    for (;;) {
        const void* data = nullptr;
        size_t len = 0;
        if (pa_stream_peek(s_, &data, &len) < 0 || len == 0) break;
        const char* p = static_cast<const char*>(data);
        size_t off = 0;
        // Data before a block is queued or while stopped is dropped, as a
        // wave driver does on overrun.
        while (started_ && !closed_ && off < len && !queue_.empty()) {
            Entry& e = queue_.front();
            size_t room = e.hdr->dwBufferLength - e.fill;
            size_t take = std::min(room, len - off);
            if (p)
                std::memcpy(e.hdr->lpData + e.fill, p + off, take);
            else
                std::memset(e.hdr->lpData + e.fill, 0, take);  // a hole: silence
            e.fill += uint32_t(take);
            off += take;
            if (e.fill == e.hdr->dwBufferLength) {
                e.hdr->dwBytesRecorded = e.fill;
                WaveHeader* h = e.hdr;
                queue_.pop();
                if (notes_.push(Note{WIM_DATA, h, true}))
                    posted = true;
                else
                    markDone(h);
            }
        }
        pa_stream_drop(s_);
    }
    if (posted) cv_.notify_one();
}

void Stream::writeCb(pa_stream*, size_t, void* self) { static_cast<Stream*>(self)->onWriteRequest(); }

void Stream::underflowCb(pa_stream*, void* self) { static_cast<Stream*>(self)->onWriteRequest(); }

void Stream::kickCb(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
    uint64_t v;
    ssize_t n = ::read(fd, &v, sizeof v);
    (void)n;
    static_cast<Stream*>(self)->feed();
}

// The played position comes from the timing polls alone: after a drain a
// server may count the silence it padded as requested bytes, so the
// writable size would run ahead of what was played.
void Stream::onWriteRequest() {
    if (!s_) return;
    feed();
}

void Stream::notePlayed(int64_t position) {
    if (position <= int64_t(played_)) return;
    played_ = std::min<uint64_t>(uint64_t(position), sent_);
    MutexLock g(mu_);
    retireLocked();
}

// Under mu_: every block whose last whole frame the server has played is done.
void Stream::retireLocked() {
    bool posted = false;
    while (!queue_.empty()) {
        Entry& e = queue_.front();
        if (e.doneAt > played_) break;
        WaveHeader* h = e.hdr;
        queue_.pop();
        if (notes_.push(Note{WOM_DONE, h, true}))
            posted = true;
        else
            markDone(h);
    }
    if (posted) cv_.notify_one();
}

// Hands the server as many whole frames of the queued blocks as it asked for.
void Stream::push() {
    if (!s_ || pa_stream_get_state(s_) != PA_STREAM_READY) return;
    MutexLock g(mu_);
    if (closed_ || failed_) return;
    if (!queue_.empty() && !beatBusy_) {
        // Blocks wait: poll the played position often from now on.
        beatBusy_ = true;
        pa_context_rttime_restart(ctx_.get(), beat_, pa_rtclock_now() + kBeatBusy);
    }
    size_t writable = pa_stream_writable_size(s_);
    if (writable == size_t(-1)) return;
    writable -= writable % frame_;
    if (!sendStretched(writable)) return;
    size_t i = 0;
    while (writable > 0 && i < queue_.size()) {
        Entry& e = queue_.at(i);
        if (pushed_ >= e.end) {
            ++i;
            continue;
        }
        size_t off = size_t(pushed_ - e.start);
        size_t avail = size_t(e.end - pushed_);
        size_t n = std::min(avail, stretch_.inputFor(writable));
        if (n == 0) break;
        n -= n % frame_;
        if (n > 0) {
            if (!send(e.hdr->lpData + off, n, writable)) return;
            pushed_ += n;
            noteTaken(i);
            continue;
        }
        // Less than a frame left in this block: join it with the next ones.
        char frame[2 * PA_CHANNELS_MAX];
        size_t got = 0;
        uint64_t pos = pushed_;
        for (size_t k = i; k < queue_.size() && got < frame_; ++k) {
            Entry& x = queue_.at(k);
            while (pos < x.end && got < frame_) frame[got++] = x.hdr->lpData[pos++ - x.start];
        }
        if (got < frame_) break;  // the rest of the frame is still to come
        if (!send(frame, frame_, writable)) return;
        pushed_ += frame_;
        noteTaken(i);
    }
    flushIfDry(writable);
    padIfDry();
}

// Hands n bytes taken from the blocks on: straight to the server at the
// normal rate, else through the stretcher. false when the server refused.
bool Stream::send(const char* data, size_t n, size_t& writable) {
    if (stretch_.engaged()) {
        stretch_.feed(data, n);
        return sendStretched(writable);
    }
    if (pa_stream_write(s_, data, n, nullptr, 0, takeSeekMode()) < 0) return false;
    sent_ += n;
    writable -= n;
    padTo_ = sent_ + pa_usec_to_bytes(kPadMargin, &sampleFormat_);
    return true;
}

// Under mu_: the stretcher's output, as much as the server takes. Once the
// stretcher has handed out all it held, blocks it played end no later than
// where its output ended.
bool Stream::sendStretched(size_t& writable) {
    while (writable > 0) {
        size_t n = stretch_.take(writable);
        if (n == 0) break;
        if (pa_stream_write(s_, stretch_.data(), n, nullptr, 0, takeSeekMode()) < 0) return false;
        sent_ += n;
        writable -= n;
        padTo_ = sent_ + pa_usec_to_bytes(kPadMargin, &sampleFormat_);
    }
    if (stretch_.settled()) {
        uint64_t end = stretch_.settledOutput() + padded_;
        for (size_t k = 0; k < queue_.size(); ++k) {
            Entry& e = queue_.at(k);
            if (e.doneAt != Stretch::kUnmapped && e.doneAt > end) e.doneAt = end;
        }
        retireLocked();
    }
    return true;
}

// Under mu_: blocks from index `from` whose last whole frame has just been
// taken learn the output offset at which they will have played.
void Stream::noteTaken(size_t from) {
    for (size_t k = from; k < queue_.size(); ++k) {
        Entry& e = queue_.at(k);
        uint64_t endFrame = e.end - e.end % frame_;
        if (endFrame > pushed_) break;
        if (e.doneAt == Stretch::kUnmapped) e.doneAt = stretch_.outputOf(endFrame) + padded_;
    }
}

// Under mu_: every queued byte is taken and the server runs low while the
// stretcher still holds some: force it out rather than leave it unplayed.
void Stream::flushIfDry(size_t& writable) {
    if (!stretch_.engaged() || pushed_ < nextStart_ || !stretch_.holding()) return;
    if (sent_ - played_ > tlength_ / 2) return;
    stretch_.flush();
    sendStretched(writable);
}

void Stream::beatCb(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<Stream*>(self)->heartbeat();
}

// Polls the timing of the stream: the played position while blocks wait,
// and, all the time, whether the server still answers.
void Stream::heartbeat() {
    if (!s_ || !ctx_) return;
    // A failed stream has nothing left to watch; the beat stops.
    if (pa_stream_get_state(s_) != PA_STREAM_READY) return;
    bool busy;
    {
        MutexLock g(mu_);
        busy = dir_ == Direction::Playback && !queue_.empty();
    }
    busy = busy || padding();
    if (timingOp_ && pa_operation_get_state(timingOp_) != PA_OPERATION_RUNNING) {
        pa_operation_unref(timingOp_);
        timingOp_ = nullptr;
    }
    if (timingOp_ && Clock::now() - timingSince_ > kTimingLimit) {
        // Fails every stream of the context, this one included.
        conn_.unresponsive(ctx_.get());
        return;
    }
    if (!timingOp_) {
        timingOp_ = pa_stream_update_timing_info(s_, timingCb, this);
        timingSince_ = Clock::now();
    }
    beatBusy_ = busy;
    pa_context_rttime_restart(ctx_.get(), beat_, pa_rtclock_now() + (busy ? kBeatBusy : kBeatIdle));
}

void Stream::timingCb(pa_stream*, int success, void* self) { static_cast<Stream*>(self)->onTiming(success); }

void Stream::onTiming(int success) {
    if (timingOp_) {
        pa_operation_unref(timingOp_);
        timingOp_ = nullptr;
    }
    if (!success || dir_ != Direction::Playback || !s_) return;
    const pa_timing_info* ti = pa_stream_get_timing_info(s_);
    if (!ti || ti->write_index_corrupt || ti->read_index_corrupt) return;
    // A server that padded the end of our data with silence reads past it:
    // data written at the write index would lose its start.
    if (ti->read_index > ti->write_index) seekOnRead_ = true;
    // What the server still holds is write_index - read_index.
    const int64_t position = int64_t(sent_) - (ti->write_index - ti->read_index);
    const uint64_t before = played_;
    // The server reads in whole cycles: its smallest step while it still
    // holds data is one cycle.
    if (position > int64_t(before) && position < int64_t(sent_)) {
        const uint64_t step = uint64_t(position) - before;
        if (cycle_ == 0 || step < cycle_) cycle_ = step;
    }
    notePlayed(position);
    // A server that sits on data it was given, with nothing more coming,
    // over two polls in a row (ten before it has read anything: a first
    // read may come late), keeps what is short of its cycle. One known to
    // keep that still sits on what it holds needs more than it got (a new
    // stream may ask for more than a cycle at first): each such poll
    // doubles the extra silence.
    bool dry;
    {
        MutexLock g(mu_);
        dry = nextStart_ - pushed_ < frame_;
    }
    if (dry && padding() && played_ == before && sent_ > played_) {
        ++stalls_;
        if (conn_.keepsRemainder(ctx_.get())) {
            if (stalls_ >= 2) padExtra_ = std::min<uint64_t>(std::max<uint64_t>(2 * padExtra_, frame_ * 16), tlength_);
        } else if (stalls_ >= (before > 0 ? 2 : 10)) {
            conn_.noteKeepsRemainder(ctx_.get());
        }
    } else {
        stalls_ = 0;
        if (played_ > before) padExtra_ = 0;
    }
    // What the stretcher holds still has to reach the server when no
    // write request comes, and a dry stream may need silence.
    feed();
}

// ---- running dry ------------------------------------------------------------
// A server may keep a remainder shorter than its processing cycle when a
// stream runs dry, outputting silence until more data comes: the end of the
// last block before a pause would be held back (or never played, nor done).
// A drain would play it out, but a server that pads the drained cycle reads
// past the data it had, and a block written in the moment before the client
// learns of it loses its start. So the stream is never drained. A server
// that plays out all it has (PulseAudio) needs nothing more. Once a server
// has been seen to keep a remainder (two polls without progress while it
// holds data and nothing more comes), every block on it is followed by
// silence: once every block is on the server, each push and each timing
// poll tops what it holds up to a cycle, a poll's time and a margin, until
// it has played past the last block's end and the margin. It never runs
// short inside a block, and a block written meanwhile follows at most that
// much silence: a pause costs at most that delay, and no sample. (Until a
// server is known to keep, the first pause on the connection holds the end
// of its block back until the two polls have found it.)

// Under mu_.
void Stream::padIfDry() {
    if (!conn_.keepsRemainder(ctx_.get()) || !padding() || nextStart_ - pushed_ >= frame_) return;
    if (stretch_.engaged() && stretch_.holding()) return;
    // What the server holds, as of the last poll (the writable size is no
    // measure of it: a server may count silence it made up as requested).
    const uint64_t held = sent_ - played_;
    // Enough that the server cannot run short before the next poll tells
    // what it took: a cycle, a poll's time, and the margin.
    const uint64_t cycle = cycle_ ? cycle_ : pa_usec_to_bytes(kCycleGuess, &sampleFormat_);
    const uint64_t want = cycle + pa_usec_to_bytes(kBeatBusy + kPadMargin, &sampleFormat_) + padExtra_;
    if (held < want) sendSilence(size_t(want - held));
}

bool Stream::sendSilence(size_t n) {
    static const char zeros[4096] = {};
    n -= n % frame_;
    while (n > 0) {
        size_t k = std::min(n, sizeof zeros - sizeof zeros % frame_);
        if (pa_stream_write(s_, zeros, k, nullptr, 0, takeSeekMode()) < 0) return false;
        sent_ += k;
        padded_ += k;
        n -= k;
    }
    return true;
}

void Stream::feed() { push(); }

pa_seek_mode_t Stream::takeSeekMode() {
    if (!seekOnRead_) return PA_SEEK_RELATIVE;
    seekOnRead_ = false;
    return PA_SEEK_RELATIVE_ON_READ;
}

}  // namespace sonorix::platform::pulse
