#include "pulse_probe.h"

#include <algorithm>

using sonorix::platform::WIM_CLOSE;
using sonorix::platform::WIM_OPEN;
using sonorix::platform::WOM_CLOSE;
using sonorix::platform::WOM_OPEN;

#include <pthread.h>
#include <pulse/ext-stream-restore.h>
#include <pulse/simple.h>

#include <cmath>
#include <functional>

namespace probe {

namespace {

// Bounds the connection attempt and each request separately, so a silent server makes a test fail
// instead of hanging it.
constexpr auto kLimit = std::chrono::seconds(5);

// Written by a callback on the mainloop thread and read by the requester, both under the loop
// lock. done says that an answer came, ok that the answer was good.
struct Wait {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool ok = false;
};

void successCb(pa_context*, int success, void* ud) {
    auto* w = static_cast<Wait*>(ud);
    w->ok = success != 0;
    w->done = true;
    pa_threaded_mainloop_signal(w->loop, 0);
}

void fillProps(std::map<std::string, std::string>& out, pa_proplist* pl) {
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(pl, &state)) {
        const char* v = pa_proplist_gets(pl, key);
        // gets returns null for a value that is not valid text, so binary properties are left out
        // of the map.
        if (v) out[key] = v;
    }
}

struct Lists {
    Wait w;
    std::vector<StreamInfo> streams;
    std::vector<DeviceInfo> devices;
};

// A listing ends with eol: 1 when it went through, negative when it failed.
bool ended(Lists* l, int eol) {
    // Zero means that this call carries an entry and more calls follow.
    if (!eol) return false;
    l->w.done = true;
    l->w.ok = eol > 0;
    pa_threaded_mainloop_signal(l->w.loop, 0);
    return true;
}

// Playback and recording infos share these field names; only the device field differs (sink or
// source), so the caller passes it in.
template <class Info>
void addStream(Lists* l, const Info* i, uint32_t device) {
    StreamInfo s;
    s.index = i->index;
    s.device = device;
    fillProps(s.props, i->proplist);
    s.volume = i->volume;
    s.map = i->channel_map;
    s.sampleFormat = i->sample_spec;
    l->streams.push_back(s);
}

void sinkInputCb(pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
    auto* l = static_cast<Lists*>(ud);
    // On the closing call there is no entry behind i, so ended has to be asked before i is
    // touched.
    if (!ended(l, eol)) addStream(l, i, i->sink);
}

void sourceOutputCb(pa_context*, const pa_source_output_info* i, int eol, void* ud) {
    auto* l = static_cast<Lists*>(ud);
    if (!ended(l, eol)) addStream(l, i, i->source);
}

void sinkCb(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    auto* l = static_cast<Lists*>(ud);
    if (ended(l, eol)) return;
    l->devices.push_back(DeviceInfo{i->index, i->name, i->description ? i->description : "", i->volume, false});
}

void sourceCb(pa_context*, const pa_source_info* i, int eol, void* ud) {
    auto* l = static_cast<Lists*>(ud);
    if (ended(l, eol)) return;
    // A source that monitors a sink carries that sink's index here, which sets the last field to
    // true; a real input has PA_INVALID_INDEX.
    l->devices.push_back(DeviceInfo{i->index, i->name, i->description ? i->description : "", i->volume,
                                    i->monitor_of_sink != PA_INVALID_INDEX});
}

struct ModuleWait {
    Wait w;
    // Keeps this value when the request fails or times out, and loadModule then returns it.
    uint32_t index = PA_INVALID_INDEX;
};

void moduleCb(pa_context*, uint32_t idx, void* ud) {
    auto* m = static_cast<ModuleWait*>(ud);
    m->index = idx;
    m->w.ok = idx != PA_INVALID_INDEX;
    m->w.done = true;
    pa_threaded_mainloop_signal(m->w.loop, 0);
}

struct ServerWait {
    Wait w;
    std::string name;
};

void serverCb(pa_context*, const pa_server_info* i, void* ud) {
    auto* r = static_cast<ServerWait*>(ud);
    if (i && i->server_name) r->name = i->server_name;
    r->w.ok = i != nullptr;
    r->w.done = true;
    pa_threaded_mainloop_signal(r->w.loop, 0);
}

void stateCb(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// Call with the loop locked; it is locked again on return. The lock is let go for 1 ms per round,
// because the mainloop thread needs it to run the callback that sets done. done is a reference, so
// each round sees the current value. A null op, a request that could not be started, fails at
// once.
bool waitDone(pa_threaded_mainloop* loop, pa_operation* op, const bool& done) {
    if (!op) return false;
    auto end = Clock::now() + kLimit;
    while (!done && Clock::now() < end) {
        pa_threaded_mainloop_unlock(loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pa_threaded_mainloop_lock(loop);
    }
    // The callback's target lives on the requester's stack. Cancelling stops a late answer from
    // writing there after the requester has returned.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
}

}  // namespace

Client::Client() {
    loop_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(loop_);
    // The loop thread is already running, so the context is made and used only under this lock.
    pa_threaded_mainloop_lock(loop_);
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "sonorix-test-probe");
    pa_context_set_state_callback(ctx_, stateCb, loop_);
    // With no server named, the library's default applies, which PULSE_SERVER can set. NOAUTOSPAWN
    // keeps a missing server missing instead of starting one.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        auto end = Clock::now() + kLimit;
        while (Clock::now() < end) {
            pa_context_state_t s = pa_context_get_state(ctx_);
            // A failed or terminated context will not become ready, so the wait ends early and
            // ready_ stays false.
            if (s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s)) break;
            pa_threaded_mainloop_unlock(loop_);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pa_threaded_mainloop_lock(loop_);
        }
        ready_ = pa_context_get_state(ctx_) == PA_CONTEXT_READY;
    }
    pa_threaded_mainloop_unlock(loop_);
}

Client::~Client() {
    pa_threaded_mainloop_lock(loop_);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    pa_threaded_mainloop_unlock(loop_);
    // Stopping joins the loop thread, which may need the lock to finish, so the lock must be
    // released first. Only after that may the loop be freed.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

// Asks the server afresh on each call. A failed or timed-out request returns whatever entries had
// arrived, so an empty list does not prove that there are no streams.
std::vector<StreamInfo> Client::sinkInputs() {
    Lists l;
    l.w.loop = loop_;
    pa_threaded_mainloop_lock(loop_);
    waitDone(loop_, pa_context_get_sink_input_info_list(ctx_, sinkInputCb, &l), l.w.done);
    pa_threaded_mainloop_unlock(loop_);
    return l.streams;
}

std::vector<StreamInfo> Client::sourceOutputs() {
    Lists l;
    l.w.loop = loop_;
    pa_threaded_mainloop_lock(loop_);
    waitDone(loop_, pa_context_get_source_output_info_list(ctx_, sourceOutputCb, &l), l.w.done);
    pa_threaded_mainloop_unlock(loop_);
    return l.streams;
}

std::vector<DeviceInfo> Client::sinks() {
    Lists l;
    l.w.loop = loop_;
    pa_threaded_mainloop_lock(loop_);
    waitDone(loop_, pa_context_get_sink_info_list(ctx_, sinkCb, &l), l.w.done);
    pa_threaded_mainloop_unlock(loop_);
    return l.devices;
}

std::vector<DeviceInfo> Client::sources() {
    Lists l;
    l.w.loop = loop_;
    pa_threaded_mainloop_lock(loop_);
    waitDone(loop_, pa_context_get_source_info_list(ctx_, sourceCb, &l), l.w.done);
    pa_threaded_mainloop_unlock(loop_);
    return l.devices;
}

// An unknown name gives a default-built DeviceInfo, so check a field of the result before relying
// on it.
DeviceInfo Client::sink(const std::string& name) {
    for (auto& d : sinks())
        if (d.name == name) return d;
    return {};
}

DeviceInfo Client::source(const std::string& name) {
    for (auto& d : sources())
        if (d.name == name) return d;
    return {};
}

StreamInfo Client::sinkInput(uint32_t index) {
    for (auto& s : sinkInputs())
        if (s.index == index) return s;
    return {};
}

StreamInfo Client::sourceOutput(uint32_t index) {
    for (auto& s : sourceOutputs())
        if (s.index == index) return s;
    return {};
}

// start is called with the loop locked and must hand the given Wait to its callback. The result is
// true only when the answer came in time and the server accepted the request.
template <class F>
bool Client::run(F start) {
    Wait w{loop_};
    pa_threaded_mainloop_lock(loop_);
    bool done = waitDone(loop_, start(&w), w.done);
    pa_threaded_mainloop_unlock(loop_);
    return done && w.ok;
}

bool Client::moveSinkInput(uint32_t index, const std::string& sink) {
    return run([&](Wait* w) { return pa_context_move_sink_input_by_name(ctx_, index, sink.c_str(), successCb, w); });
}

bool Client::moveSourceOutput(uint32_t index, const std::string& source) {
    return run(
        [&](Wait* w) { return pa_context_move_source_output_by_name(ctx_, index, source.c_str(), successCb, w); });
}

bool Client::setSinkVolume(const std::string& name, const pa_cvolume& v) {
    return run([&](Wait* w) { return pa_context_set_sink_volume_by_name(ctx_, name.c_str(), &v, successCb, w); });
}

bool Client::setSourceVolume(const std::string& name, const pa_cvolume& v) {
    return run([&](Wait* w) { return pa_context_set_source_volume_by_name(ctx_, name.c_str(), &v, successCb, w); });
}

bool Client::setSinkInputVolume(uint32_t index, const pa_cvolume& v) {
    return run([&](Wait* w) { return pa_context_set_sink_input_volume(ctx_, index, &v, successCb, w); });
}

bool Client::restoredVolume(const std::string& name, pa_cvolume* v) {
    struct Read {
        Lists l;
        const std::string* name;
        pa_cvolume* v;
        bool found = false;
    } r;
    r.l.w.loop = loop_;
    r.name = &name;
    r.v = v;
    auto cb = [](pa_context*, const pa_ext_stream_restore_info* i, int eol, void* ud) {
        auto* r = static_cast<Read*>(ud);
        if (ended(&r->l, eol)) return;
        if (i->name && *r->name == i->name && i->volume.channels > 0) {
            *r->v = i->volume;
            r->found = true;
        }
    };
    pa_threaded_mainloop_lock(loop_);
    waitDone(loop_, pa_ext_stream_restore_read(ctx_, cb, &r), r.l.w.done);
    pa_threaded_mainloop_unlock(loop_);
    return r.l.w.ok && r.found;
}

bool Client::waitRestoredVolume(const std::string& name, const pa_cvolume& want, std::chrono::milliseconds limit) {
    auto changed = [](pa_context*, void* ud) {
        auto* c = static_cast<Client*>(ud);
        std::lock_guard<std::mutex> g(c->restoreMu_);
        ++c->restoreChanges_;
        c->restoreCv_.notify_all();
    };
    pa_threaded_mainloop_lock(loop_);
    pa_ext_stream_restore_set_subscribe_cb(ctx_, changed, this);
    pa_threaded_mainloop_unlock(loop_);
    bool subscribed = run([&](Wait* w) { return pa_ext_stream_restore_subscribe(ctx_, 1, successCb, w); });
    const auto until = Clock::now() + limit;
    bool held = false;
    while (subscribed && !held) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> g(restoreMu_);
            seen = restoreChanges_;
        }
        pa_cvolume v{};
        held = restoredVolume(name, &v) && pa_cvolume_equal(&v, &want);
        if (held) break;
        std::unique_lock<std::mutex> lk(restoreMu_);
        if (!restoreCv_.wait_until(lk, until, [&] { return restoreChanges_ != seen; })) break;
    }
    run([&](Wait* w) { return pa_ext_stream_restore_subscribe(ctx_, 0, successCb, w); });
    pa_threaded_mainloop_lock(loop_);
    pa_ext_stream_restore_set_subscribe_cb(ctx_, nullptr, nullptr);
    pa_threaded_mainloop_unlock(loop_);
    return held;
}

// The index returned is what unloadModule takes; PA_INVALID_INDEX means that nothing was loaded.
uint32_t Client::loadModule(const std::string& name, const std::string& args) {
    ModuleWait m;
    m.w.loop = loop_;
    pa_threaded_mainloop_lock(loop_);
    waitDone(loop_, pa_context_load_module(ctx_, name.c_str(), args.c_str(), moduleCb, &m), m.w.done);
    pa_threaded_mainloop_unlock(loop_);
    return m.index;
}

bool Client::onPipeWire() {
    ServerWait r;
    r.w.loop = loop_;
    pa_threaded_mainloop_lock(loop_);
    waitDone(loop_, pa_context_get_server_info(ctx_, serverCb, &r), r.w.done);
    pa_threaded_mainloop_unlock(loop_);
    // pipewire-pulse calls itself "PulseAudio (on PipeWire x.y.z)".
    return r.name.find("PipeWire") != std::string::npos;
}

bool Client::unloadModule(uint32_t index) {
    return run([&](Wait* w) { return pa_context_unload_module(ctx_, index, successCb, w); });
}

// ---- tones ----------------------------------------------------------------

std::vector<int16_t> tone(double freq, double amplitude, uint32_t rate, uint32_t frames, uint32_t channels,
                          double phase) {
    std::vector<int16_t> out(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        // amplitude is in sample units and must fit 16 bits. With 1000 Hz at a rate of 8000 and
        // phase 0 a period is 8 frames, and frame 2 holds the positive peak.
        auto v = int16_t(std::lround(amplitude * std::sin(phase + 2 * M_PI * freq * i / rate)));
        // Every channel of a frame gets the same value.
        for (uint32_t c = 0; c < channels; ++c) out[size_t(i) * channels + c] = v;
    }
    return out;
}

bool play(const std::string& sink, const std::vector<int16_t>& samples, uint32_t rate, uint32_t channels) {
    pa_sample_spec ss{PA_SAMPLE_S16LE, rate, uint8_t(channels)};
    // Asks for a target buffer of 40 ms, which is 640 bytes for 8000 Hz mono, and leaves the other
    // sizes to the server.
    pa_buffer_attr attr{uint32_t(-1), uint32_t(pa_usec_to_bytes(40000, &ss)), uint32_t(-1), uint32_t(-1),
                        uint32_t(-1)};
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "sonorix-test-player", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &ss,
                                 nullptr, &attr, &err);
    if (!s) return false;
    // The write takes bytes, hence twice the sample count. Draining blocks until the server has
    // played everything, so on success the whole tone has been heard when play returns.
    bool ok = pa_simple_write(s, samples.data(), samples.size() * 2, &err) == 0 && pa_simple_drain(s, &err) == 0;
    pa_simple_free(s);
    return ok;
}

// Records the source's two channels and averages them itself, so what it
// hears does not depend on how a server mixes stereo down to mono.
Recorder::Recorder(const std::string& source, uint32_t rate) : source_(source), rate_(rate) {
    pa_sample_spec ss{PA_SAMPLE_S16LE, rate, 2};
    // Fragments of 10 ms match the pieces that loop reads, so samples arrive steadily rather than
    // in large bursts.
    pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                        uint32_t(pa_usec_to_bytes(10000, &ss))};
    int err = 0;
    simple_ = pa_simple_new(nullptr, "sonorix-test-recorder", PA_STREAM_RECORD, source.c_str(), "listen", &ss,
                            nullptr, &attr, &err);
    ok_ = simple_ != nullptr;
    // Started last, since loop reads from simple_; without a stream there is no thread, and stop
    // copes with that.
    if (ok_) thread_ = std::thread([this] { loop(); });
}

Recorder::~Recorder() {
    // The thread reads from simple_, so it must be joined before the stream is freed.
    stop();
    if (simple_) pa_simple_free(static_cast<pa_simple*>(simple_));
}

// The flag is looked at between reads, so the join waits for the read in progress. Calling it
// again does nothing more, which lets the destructor follow an explicit stop.
void Recorder::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Recorder::loop() {
    std::vector<int16_t> piece(2 * (rate_ / 100));
    int err = 0;
    Clock::time_point last{};
    while (!stop_) {
        if (pa_simple_read(static_cast<pa_simple*>(simple_), piece.data(), piece.size() * 2, &err) < 0) break;
        const auto now = Clock::now();
        std::lock_guard<std::mutex> g(mu_);
        if (last != Clock::time_point{} && now - last > std::chrono::milliseconds(150)) stalls_.push_back(data_.size());
        last = now;
        for (size_t i = 0; i + 1 < piece.size(); i += 2) data_.push_back(int16_t((piece[i] + piece[i + 1]) / 2));
        cv_.notify_all();
    }
    cv_.notify_all();
}

bool Recorder::waitFor(std::chrono::milliseconds limit, const std::function<bool(const std::vector<int16_t>&)>& pred) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return pred(data_); });
}

std::vector<int16_t> Recorder::samples() {
    std::lock_guard<std::mutex> g(mu_);
    return data_;
}

std::vector<size_t> Recorder::stalls() {
    std::lock_guard<std::mutex> g(mu_);
    return stalls_;
}

int clicks(const std::vector<int16_t>& s, uint32_t rate, double freq, double amplitude, size_t from, size_t to) {
    to = std::min(to, s.size());
    // A pure sine satisfies s[i] = c * s[i-1] - s[i-2] at any phase, so r below is near zero until
    // the wave breaks. Rounding to whole samples can add up to 2 to r; an amplitude of at least
    // 100 keeps that within the 2 percent limit.
    const double c = 2 * std::cos(2 * M_PI * freq / rate);
    int n = 0;
    size_t lastAt = 0;
    for (size_t i = from + 2; i < to; ++i) {
        double r = s[i] - c * s[i - 1] + s[i - 2];
        if (std::fabs(r) > 0.02 * amplitude) {
            // One break disturbs several neighbouring samples, so deviations at most 16 samples
            // after the previous one belong to the same click. Deviations at 100, 101, 110 and 130
            // count as 2, since only the last gap, 20, is long enough.
            if (n == 0 || i - lastAt > 16) ++n;
            lastAt = i;
        }
    }
    return n;
}

double frequency(const std::vector<int16_t>& s, uint32_t rate, size_t from, size_t to) {
    // The mean period between rising zero crossings, leaving out periods
    // far from the median: a short gap in the stream (a scheduling hiccup
    // of a loaded machine) does not move it.
    to = std::min(to, s.size());
    std::vector<double> periods;
    double last = -1;
    for (size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            // Places the crossing between the two samples by linear interpolation: -100 at index 9
            // and 300 at index 10 give 9.25. The test above makes the divisor positive.
            double t = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
            if (last >= 0) periods.push_back(t - last);
            last = t;
        }
    }
    // Fewer than two rising crossings leave no period to measure.
    if (periods.empty()) return 0;
    std::vector<double> sorted = periods;
    // Reorders just enough to put the median in the middle. An even count takes the upper of the
    // two middle values.
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0;
    size_t n = 0;
    for (double p : periods) {
        // With periods 8, 8, 8 and 20 the median is 8 and the 20 is dropped; 3 periods over 24
        // samples at 8000 Hz give 1000 Hz.
        if (p > 0.9 * median && p < 1.1 * median) sum += p, ++n;
    }
    return n ? double(rate) * double(n) / sum : 0;
}

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
    to = std::min(to, s.size());
    // An empty window, also one that begins past the end of the samples, counts as silence.
    if (to <= from) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

double level(const std::vector<int16_t>& s, size_t from, size_t to) {
    std::vector<double> w;
    for (size_t i = from; i + 400 <= std::min(to, s.size()); i += 400) w.push_back(rms(s, i, i + 400));
    if (w.empty()) return 0;
    std::nth_element(w.begin(), w.begin() + long(w.size() / 2), w.end());
    return w[w.size() / 2];
}

// Index of the first sample whose magnitude exceeds threshold, in either direction; SIZE_MAX when
// there is none, so compare before using it as an index.
size_t onset(const std::vector<int16_t>& s, int threshold, size_t from) {
    for (size_t i = from; i < s.size(); ++i)
        if (std::abs(int(s[i])) > threshold) return i;
    return SIZE_MAX;
}

// ---- events -----------------------------------------------------------------

void Events::callback(sonorix::platform::WaveHandle, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
    // instance is the Events object's address, passed through the driver when the device was
    // opened, so the object has to outlive the device.
    auto* self = reinterpret_cast<Events*>(instance);
    auto* h = reinterpret_cast<sonorix::platform::WaveHeader*>(p1);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    // After a reset the caller owns the header again while its notification
    // still comes: its flags are read as the driver writes them.
    uint32_t flags = h ? sonorix::platform::headerFlags(*h) : 0;
    // Flags and byte count are copied now, because the hook may hand the header straight back to
    // the driver, which changes them.
    Event e{msg, h, flags, h ? h->dwBytesRecorded : 0, std::this_thread::get_id(), name, Clock::now()};
    // Runs before mu is taken, so the hook can call into the driver without holding the list's
    // lock. It also runs before the event is listed: whoever sees the event there knows that its
    // hook has finished.
    if (self->hook) self->hook(e);
    std::lock_guard<std::recursive_mutex> g(self->mu);
    self->list.push_back(e);
    self->cv.notify_all();
}

Events::~Events() {
    // A device given this instance calls it until its close notification,
    // which may come long after the open notification was due: wait for it
    // whenever the instance was handed out, not only once the open has
    // been seen, so no driver thread calls into a freed object.
    if (!handedOut_) return;
    std::unique_lock<std::recursive_mutex> lk(mu);
    cv.wait_for(lk, std::chrono::seconds(10), [&] {
        for (auto& e : list)
            if (e.msg == WOM_CLOSE || e.msg == WIM_CLOSE) return true;
        return false;
    });
}

bool Events::waitClosed(std::chrono::milliseconds limit) {
    return waitFor(limit, [](auto& l) {
        for (auto& e : l)
            if (e.msg == WOM_CLOSE || e.msg == WIM_CLOSE) return true;
        return false;
    });
}

// The mutex is recursive, so a thread that already holds mu can call this, for instance from
// inside a wait's predicate.
size_t Events::count(uint32_t msg) {
    std::lock_guard<std::recursive_mutex> g(mu);
    size_t n = 0;
    for (auto& e : list) n += e.msg == msg;
    return n;
}

// Returns a copy, which stays unchanged while further events arrive.
std::vector<Event> Events::snapshot() {
    std::lock_guard<std::recursive_mutex> g(mu);
    return list;
}

}  // namespace probe
