// Wave input and output over the sound server: inputs are the sources that
// are not monitors, outputs the sinks, both in the server's index order and
// asked afresh at every call (a device choice or list asks once for all).
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/linux/pulse/pulse_stream.h"
#include "platform/wave.h"

namespace sonorix::platform::pulse {

// Open streams by handle. A handle is a number, never a pointer, so a stale
// or made-up handle is refused instead of followed.
class StreamTable {
public:
    WaveHandle add(std::shared_ptr<Stream> s);
    std::shared_ptr<Stream> find(WaveHandle h);
    std::shared_ptr<Stream> take(WaveHandle h);

private:
    Mutex mu_;
    std::unordered_map<uintptr_t, std::shared_ptr<Stream>> map_ SONORIX_GUARDED_BY(mu_);
    uintptr_t next_ SONORIX_GUARDED_BY(mu_) = 0;
};

// The product names of device `id` of one direction; MMSYSERR_BADDEVICEID
// when there is no such device (or no server).
uint32_t deviceNames(Direction dir, uint32_t id, char (&a)[kPnameLen], char16_t (&w)[kPnameLen]);
uint32_t deviceCount(Direction dir);
// Every device's names of one direction from one query to the server.
void deviceSnapshot(Direction dir, std::vector<DeviceName>& out);

class PulseWaveIn : public WaveIn {
public:
    uint32_t numDevs() override;
    uint32_t devCapsA(uint32_t id, char (&name)[kPnameLen]) override;
    uint32_t devCapsW(uint32_t id, char16_t (&name)[kPnameLen]) override;
    void devNames(std::vector<DeviceName>& out) override;
    uint32_t open(WaveHandle* out, uint32_t id, const WaveFormat& format, WaveCallback callback,
                  uintptr_t instance, uint32_t flags) override;
    uint32_t prepareHeader(WaveHandle h, WaveHeader* hdr) override;
    uint32_t unprepareHeader(WaveHandle h, WaveHeader* hdr) override;
    uint32_t addBuffer(WaveHandle h, WaveHeader* hdr) override;
    uint32_t start(WaveHandle h) override;
    uint32_t reset(WaveHandle h) override;
    uint32_t close(WaveHandle h) override;

    // The open stream of a handle (tests and benchmarks).
    std::shared_ptr<Stream> stream(WaveHandle h) { return table_.find(h); }

private:
    StreamTable table_;
};

class PulseWaveOut : public WaveOut {
public:
    uint32_t numDevs() override;
    uint32_t devCapsA(uint32_t id, char (&name)[kPnameLen]) override;
    uint32_t devCapsW(uint32_t id, char16_t (&name)[kPnameLen]) override;
    void devNames(std::vector<DeviceName>& out) override;
    uint32_t devSupport(WaveHandle h, uint32_t* support) override;
    uint32_t open(WaveHandle* out, uint32_t id, const WaveFormat& format, WaveCallback callback,
                  uintptr_t instance, uint32_t flags) override;
    uint32_t prepareHeader(WaveHandle h, WaveHeader* hdr) override;
    uint32_t unprepareHeader(WaveHandle h, WaveHeader* hdr) override;
    uint32_t write(WaveHandle h, WaveHeader* hdr) override;
    uint32_t reset(WaveHandle h) override;
    uint32_t close(WaveHandle h) override;
    uint32_t setPlaybackRate(WaveHandle h, uint32_t rate) override;
    uint32_t getVolume(WaveHandle h, uint32_t* volume) override;
    uint32_t setVolume(WaveHandle h, uint32_t volume) override;

    std::shared_ptr<Stream> stream(WaveHandle h) { return table_.find(h); }

private:
    StreamTable table_;
};

}  // namespace sonorix::platform::pulse
