// Test-side helpers for the real sound tests: an independent libpulse client
// that inspects the server (streams, their properties and volumes, devices),
// tone players and recorders on the server's devices, tone analysis, and a
// small wave-callback recorder.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave.h"

namespace probe {

using Clock = std::chrono::steady_clock;

struct StreamInfo {
    uint32_t index = PA_INVALID_INDEX;
    uint32_t device = PA_INVALID_INDEX;  // sink or source index
    std::map<std::string, std::string> props;
    pa_cvolume volume{};
    pa_channel_map map{};
    pa_sample_spec sampleFormat{};
};

struct DeviceInfo {
    uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    pa_cvolume volume{};
    bool monitor = false;
};

// A libpulse client of its own (not the library's connection).
class Client {
public:
    Client();
    ~Client();
    bool ok() const { return ready_; }

    std::vector<StreamInfo> sinkInputs();
    std::vector<StreamInfo> sourceOutputs();
    std::vector<DeviceInfo> sinks();
    std::vector<DeviceInfo> sources();
    DeviceInfo sink(const std::string& name);
    DeviceInfo source(const std::string& name);
    // The stream of this process with the given server index.
    StreamInfo sinkInput(uint32_t index);
    StreamInfo sourceOutput(uint32_t index);

    bool moveSinkInput(uint32_t index, const std::string& sink);
    bool moveSourceOutput(uint32_t index, const std::string& source);
    bool setSinkVolume(const std::string& name, const pa_cvolume& v);
    bool setSourceVolume(const std::string& name, const pa_cvolume& v);
    bool setSinkInputVolume(uint32_t index, const pa_cvolume& v);
    // The volume module-stream-restore holds under this name, if it has it.
    bool restoredVolume(const std::string& name, pa_cvolume* v);
    // Waits until the module holds `want` under this name, reading its table
    // again at each change it reports; false after `limit`.
    bool waitRestoredVolume(const std::string& name, const pa_cvolume& want, std::chrono::milliseconds limit);
    uint32_t loadModule(const std::string& name, const std::string& args);
    bool unloadModule(uint32_t index);
    // The server is PipeWire's PulseAudio service (which lacks some modules).
    bool onPipeWire();

private:
    template <class F>
    bool run(F start);
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    bool ready_ = false;
    // Changes of the restore table, counted by the main loop's thread.
    std::mutex restoreMu_;
    std::condition_variable restoreCv_;
    uint64_t restoreChanges_ = 0;
};

// Samples of a sine tone, 16-bit, `channels` interleaved copies.
std::vector<int16_t> tone(double freq, double amplitude, uint32_t rate, uint32_t frames, uint32_t channels = 1,
                          double phase = 0);

// Plays samples on a sink through a plain blocking stream.
bool play(const std::string& sink, const std::vector<int16_t>& samples, uint32_t rate, uint32_t channels);

// Records from a source on a thread of its own, with about 10 ms latency.
class Recorder {
public:
    Recorder(const std::string& source, uint32_t rate);
    ~Recorder();
    bool ok() const { return ok_; }
    // Copies of what arrived so far, and the time each 10 ms piece came.
    std::vector<int16_t> samples();
    // Where data came again after 150 ms or more without any (a stalled
    // server), as sample positions.
    std::vector<size_t> stalls();
    // Waits until pred(samples so far) holds or the time is up.
    bool waitFor(std::chrono::milliseconds limit, const std::function<bool(const std::vector<int16_t>&)>& pred);
    void stop();
    uint32_t rate() const { return rate_; }

private:
    void loop();
    std::string source_;
    uint32_t rate_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<int16_t> data_;
    std::vector<size_t> stalls_;
    void* simple_ = nullptr;
    std::thread thread_;
};

// Tone analysis over samples[from, to).
double frequency(const std::vector<int16_t>& s, uint32_t rate, size_t from = 0, size_t to = SIZE_MAX);
double rms(const std::vector<int16_t>& s, size_t from = 0, size_t to = SIZE_MAX);
// A tone's level in [from, to): the median RMS of its 400-sample windows, so
// that a stretch a stalled server left silent does not move it.
double level(const std::vector<int16_t>& s, size_t from, size_t to);
// Clicks in a tone of freq and amplitude: places where the tone's two-sample
// recursion misses a sample by more than 2 % of the amplitude (one count per
// 16 samples), such as a gap, a jump of phase or a step.
int clicks(const std::vector<int16_t>& s, uint32_t rate, double freq, double amplitude, size_t from = 0,
           size_t to = SIZE_MAX);
// Index of the first sample whose magnitude exceeds threshold at or after from; SIZE_MAX if none.
size_t onset(const std::vector<int16_t>& s, int threshold, size_t from = 0);

// Records the notifications of one wave device.
struct Event {
    uint32_t msg;
    sonorix::platform::WaveHeader* hdr;
    uint32_t flagsAtCall;
    uint32_t bytes;  // dwBytesRecorded at the call
    std::thread::id thread;
    std::string threadName;
    Clock::time_point at;
};

class Events {
public:
    // The close notification comes after close returns, on the driver
    // thread: once instance() has been handed to a device, the destructor
    // waits (10 s at most) until it has come, the device's last call.
    ~Events();
    static void callback(sonorix::platform::WaveHandle, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t);
    uintptr_t instance() {
        handedOut_ = true;
        return reinterpret_cast<uintptr_t>(this);
    }
    // Waits until pred(events) holds or the time is up.
    template <class P>
    bool waitFor(std::chrono::milliseconds limit, P pred) {
        std::unique_lock<std::recursive_mutex> lk(mu);
        return cv.wait_for(lk, limit, [&] { return pred(list); });
    }
    size_t count(uint32_t msg);
    // Waits for the close notification (blocks and hooks must outlive it).
    bool waitClosed(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
    std::vector<Event> snapshot();

    // Recursive: predicates of waitFor may call count().
    std::recursive_mutex mu;
    std::condition_variable_any cv;
    std::vector<Event> list;
    // Runs (without the lock) inside the callback when set.
    std::function<void(const Event&)> hook;

private:
    bool handedOut_ = false;
};

}  // namespace probe
