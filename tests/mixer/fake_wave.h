// Small wave-input and wave-output fakes for the volume check and the
// headset guess: device names, support bits and device volumes, failures
// and faults per device, and a record of the probe opens.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/portable/null_services.h"

namespace sonorix::test {

// One entry of a fake device list. The name comes first, so FakeDevice{"Microphone"} sets it alone
// and leaves defaults that answer every call without a failure or fault.
struct FakeDevice {
    std::string name;                                 // copied as given, up to 32 bytes, no NUL added
    uint32_t capsResult = platform::MMSYSERR_NOERROR;  // answer of devCapsA
    bool capsThrows = false;
    // Output only.
    uint32_t support = platform::WAVECAPS_LRVOLUME;
    // The low 16 bits hold the left channel and the high 16 bits the right, so 0x10000000 means
    // left 0 and right 0x1000.
    uint32_t volume = 0xFFFFFFFFu;
    uint32_t openResult = platform::MMSYSERR_NOERROR;
    bool getVolumeFails = false;
    bool getVolumeThrows = false;
};

// A fault wins over capsResult because it is tested first. On success at most 32 bytes are copied
// and the rest of the buffer is untouched: a 36-byte name loses its last 4 bytes and arrives
// without a terminator, and a shorter one ends cleanly only if the caller zeroed the buffer.
inline uint32_t copyName(const FakeDevice& d, char (&name)[platform::kPnameLen]) {
    if (d.capsThrows) throw std::runtime_error("driver fault");
    if (d.capsResult != platform::MMSYSERR_NOERROR) return d.capsResult;
    std::memcpy(name, d.name.data(), std::min<size_t>(d.name.size(), platform::kPnameLen));
    return platform::MMSYSERR_NOERROR;
}

class FakeWaveIn : public platform::NullWaveIn {
public:
    std::vector<FakeDevice> devices;
    uint32_t numDevs() override { return uint32_t(devices.size()); }
    uint32_t devCapsA(uint32_t id, char (&name)[platform::kPnameLen]) override {
        if (id >= devices.size()) return platform::MMSYSERR_BADDEVICEID;
        return copyName(devices[id], name);
    }
};

class FakeWaveOut : public platform::NullWaveOut {
public:
    struct Open {
        uint32_t id;
        platform::WaveFormat format;
        bool callback;
    };
    std::vector<FakeDevice> devices;
    std::vector<Open> opens;
    // An entry exists just while its handle is open, so an empty map after a test proves that
    // every successful open was closed.
    std::map<uintptr_t, uint32_t> handles;  // open handle -> device id
    int setVolumeCalls = 0;

    uint32_t numDevs() override { return uint32_t(devices.size()); }
    uint32_t devCapsA(uint32_t id, char (&name)[platform::kPnameLen]) override {
        if (id >= devices.size()) return platform::MMSYSERR_BADDEVICEID;
        return copyName(devices[id], name);
    }
    uint32_t open(platform::WaveHandle* out, uint32_t id, const platform::WaveFormat& format,
                  platform::WaveCallback callback, uintptr_t, uint32_t) override {
        if (id >= devices.size()) return platform::MMSYSERR_BADDEVICEID;
        // Recorded before openResult is looked at, so a refused open still counts as a probe,
        // while an id out of range leaves no record.
        opens.push_back({id, format, callback != nullptr});
        if (devices[id].openResult != platform::MMSYSERR_NOERROR) return devices[id].openResult;
        // Numbers are not reused after a close, so a stale handle cannot match a device opened
        // later.
        const uintptr_t h = next_++;
        handles[h] = id;
        *out = reinterpret_cast<platform::WaveHandle>(h);
        return platform::MMSYSERR_NOERROR;
    }
    uint32_t close(platform::WaveHandle h) override {
        // erase returns the number of entries removed, so closing the same handle twice yields
        // MMSYSERR_INVALHANDLE the second time.
        return handles.erase(reinterpret_cast<uintptr_t>(h)) ? platform::MMSYSERR_NOERROR
                                                              : platform::MMSYSERR_INVALHANDLE;
    }
    uint32_t devSupport(platform::WaveHandle h, uint32_t* support) override {
        FakeDevice* d = device(h);
        if (!d) return platform::MMSYSERR_INVALHANDLE;
        *support = d->support;
        return platform::MMSYSERR_NOERROR;
    }
    uint32_t getVolume(platform::WaveHandle h, uint32_t* volume) override {
        FakeDevice* d = device(h);
        if (!d) return platform::MMSYSERR_INVALHANDLE;
        // The handle stays in the map when this throws, so the caller still has to close it.
        if (d->getVolumeThrows) throw std::runtime_error("driver fault");
        if (d->getVolumeFails) return platform::MMSYSERR_NOTSUPPORTED;
        *volume = d->volume;
        return platform::MMSYSERR_NOERROR;
    }
    uint32_t setVolume(platform::WaveHandle h, uint32_t volume) override {
        FakeDevice* d = device(h);
        if (!d) return platform::MMSYSERR_INVALHANDLE;
        ++setVolumeCalls;
        // Stored on the device and not on the handle, so tests can read the new volume after the
        // probe is closed.
        d->volume = volume;
        return platform::MMSYSERR_NOERROR;
    }

private:
    FakeDevice* device(platform::WaveHandle h) {
        auto it = handles.find(reinterpret_cast<uintptr_t>(h));
        // The stored id is not checked again, so devices must not shrink while a handle is open.
        return it == handles.end() ? nullptr : &devices[it->second];
    }
    uintptr_t next_ = 0x100;
};

}  // namespace sonorix::test
