/*
 * Answers mixer calls by asking the sound server each time, so no volume is kept here. open()
 * turns a device number into a handle that remembers the direction and the device name, and later
 * line and level calls find the device again by that name. A caller normally goes from a line to a
 * control id and then reads or sets its level. The handle map has its own mutex, which is let go
 * before the server is asked.
 */
#include "platform/linux/pulse/pulse_mixer.h"

#include <vector>

#include "platform/linux/pulse/pulse_connection.h"
#include "platform/linux/pulse/pulse_util.h"
#include "platform/wave.h"

namespace sonorix::platform::pulse {

namespace {

constexpr auto kMixerLimit = std::chrono::milliseconds(1500);

// The current state of the named device; false when it is gone.
bool lookup(bool output, const std::string& name, Device& out) {
    // Fetches the whole list again, because numbers can shift when devices come and go while the
    // name stays usable.
    std::vector<Device> list;
    if (!numberedDevices(output ? Kind::Sink : Kind::Source, list)) return false;
    for (auto& d : list) {
        if (d.name == name) {
            out = std::move(d);
            return true;
        }
    }
    return false;
}

struct Success {
    bool ok = false;
};
void successCb(pa_context*, int success, void* ud) { static_cast<Success*>(ud)->ok = success != 0; }

}  // namespace

// The shared pointer keeps the object alive for a running call even if another thread closes the
// handle meanwhile. An unknown or closed handle gives null.
std::shared_ptr<PulseMixer::Object> PulseMixer::find(MixerHandle h) {
    MutexLock g(mu_);
    auto it = map_.find(reinterpret_cast<uintptr_t>(h));
    return it == map_.end() ? nullptr : it->second;
}

// Counts playback devices only; a failed query counts as none.
uint32_t PulseMixer::numDevs() {
    std::vector<Device> list;
    return numberedDevices(Kind::Sink, list) ? uint32_t(list.size()) : 0;
}

uint32_t PulseMixer::open(MixerHandle* out, uint32_t id, uint32_t flags) {
    if (!out) return MMSYSERR_INVALPARAM;
    *out = nullptr;
    bool output;
    // Only bits 28 to 30 choose the kind of device; other flag bits are ignored.
    switch (flags & 0x70000000u) {
        case MIXER_OBJECTF_MIXER:
        case MIXER_OBJECTF_WAVEOUT:
            output = true;
            break;
        case MIXER_OBJECTF_WAVEIN:
            output = false;
            break;
        default:
            return MMSYSERR_INVALFLAG;
    }
    std::vector<Device> list;
    // The id counts within the chosen direction, so id 0 is the first sink or the first source. An
    // unreachable server gives the same error as a number past the end.
    if (!numberedDevices(output ? Kind::Sink : Kind::Source, list) || id >= list.size()) return MMSYSERR_BADDEVICEID;
    try {
        auto obj = std::make_shared<Object>(Object{output, list[id].name});
        MutexLock g(mu_);
        // Handles are made up numbers, not addresses. Each open moves on by 2, so the next handle
        // differs from one just closed.
        next_ += 2;
        uintptr_t h = 0x6000001u + next_;
        map_.emplace(h, std::move(obj));
        *out = reinterpret_cast<MixerHandle>(h);
        return MMSYSERR_NOERROR;
    } catch (...) {
        return MMSYSERR_NOMEM;
    }
}

uint32_t PulseMixer::devCaps(MixerHandle h) { return find(h) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE; }

uint32_t PulseMixer::lineByComponentType(MixerHandle h, uint32_t componentType, MixerLine* line) {
    auto obj = find(h);
    if (!obj) return MMSYSERR_INVALHANDLE;
    if (!line) return MMSYSERR_INVALPARAM;
    // Each direction has exactly one destination type; asking a playback handle for the recording
    // destination is an invalid line.
    uint32_t want = obj->output ? MIXERLINE_COMPONENTTYPE_DST_SPEAKERS : MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    if (componentType != want) return MIXERR_INVALLINE;
    Device d;
    if (!lookup(obj->output, obj->device, d)) return MMSYSERR_NODRIVER;
    *line = MixerLine{0, 0, kDestinationLine, want, d.sampleFormat.channels, 1};
    return MMSYSERR_NOERROR;
}

uint32_t PulseMixer::sourceLine(MixerHandle h, uint32_t destination, uint32_t source, MixerLine* line) {
    auto obj = find(h);
    if (!obj) return MMSYSERR_INVALHANDLE;
    if (!line) return MMSYSERR_INVALPARAM;
    if (destination != 0 || source != 0) return MIXERR_INVALLINE;
    Device d;
    if (!lookup(obj->output, obj->device, d)) return MMSYSERR_NODRIVER;
    // Playback has a single fixed source type. For recording, the port in use decides between line
    // and microphone, so the answer can change when the user switches ports.
    uint32_t type = obj->output ? MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT
                    : isLinePort(d.activePort, d.activePortType) ? MIXERLINE_COMPONENTTYPE_SRC_LINE
                                                                 : MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    *line = MixerLine{0, 0, kSourceLine, type, d.sampleFormat.channels, 0};
    return MMSYSERR_NOERROR;
}

uint32_t PulseMixer::lineControlByType(MixerHandle h, uint32_t lineId, uint32_t controlType, uint32_t* controlId) {
    auto obj = find(h);
    if (!obj) return MMSYSERR_INVALHANDLE;
    if (!controlId) return MMSYSERR_INVALPARAM;
    if (lineId != kDestinationLine && lineId != kSourceLine) return MIXERR_INVALLINE;
    if (controlType != MIXERCONTROL_CONTROLTYPE_VOLUME) return MIXERR_INVALCONTROL;
    // A playback handle has two controls, but both read and set the volume of the same sink, so a
    // change through one shows in the other.
    if (obj->output) {
        *controlId = lineId == kDestinationLine ? kMasterControl : kWaveControl;
    } else {
        // The recording destination itself has no level of its own.
        if (lineId == kDestinationLine) return MIXERR_INVALCONTROL;
        *controlId = kInputControl;
    }
    return MMSYSERR_NOERROR;
}

uint32_t PulseMixer::getControlValues(MixerHandle h, uint32_t controlId, uint32_t channels, uint32_t* values) {
    auto obj = find(h);
    if (!obj) return MMSYSERR_INVALHANDLE;
    if (!values || channels == 0) return MMSYSERR_INVALPARAM;
    bool mine = obj->output ? (controlId == kMasterControl || controlId == kWaveControl) : controlId == kInputControl;
    if (!mine) return MIXERR_INVALCONTROL;
    Device d;
    if (!lookup(obj->output, obj->device, d)) return MMSYSERR_NODRIVER;
    // One channel asks for a single overall level, which is that of the loudest channel. Any other
    // count must match the device: on a stereo device 2 works and 6 is an invalid parameter.
    if (channels == 1) {
        values[0] = volumeToLevel(pa_cvolume_max(&d.volume));
        return MMSYSERR_NOERROR;
    }
    if (channels != d.volume.channels) return MMSYSERR_INVALPARAM;
    for (uint32_t c = 0; c < channels; ++c) values[c] = volumeToLevel(d.volume.values[c]);
    return MMSYSERR_NOERROR;
}

uint32_t PulseMixer::setControlValues(MixerHandle h, uint32_t controlId, uint32_t channels, const uint32_t* values) {
    auto obj = find(h);
    if (!obj) return MMSYSERR_INVALHANDLE;
    if (!values || channels == 0) return MMSYSERR_INVALPARAM;
    bool mine = obj->output ? (controlId == kMasterControl || controlId == kWaveControl) : controlId == kInputControl;
    if (!mine) return MIXERR_INVALCONTROL;
    Device d;
    if (!lookup(obj->output, obj->device, d)) return MMSYSERR_NODRIVER;
    // Starts from the device's present volume, so the channel count is right and a uniform change
    // has a balance to keep: channels at 60000 and 30000 scaled to 40000 become 40000 and 20000.
    pa_cvolume cv = d.volume;
    if (channels == 1) {
        // One uniform level keeps the balance: the loudest channel gets it.
        pa_cvolume_scale(&cv, levelToVolume(values[0]));
    } else {
        if (channels != cv.channels) return MMSYSERR_INVALPARAM;
        for (uint32_t c = 0; c < channels; ++c) cv.values[c] = levelToVolume(values[c]);
    }
    Connection* conn = Connection::get();
    if (!conn) return MMSYSERR_NODRIVER;
    // Taken only after lookup() is done, which locks the main loop itself. A nested lock would
    // stay held while sleepUntil() waits, and the answer could not arrive.
    Connection::Lock lock(*conn);
    ContextRef ctx = conn->ready(lock, after(kMixerLimit));
    if (!ctx) return MMSYSERR_NODRIVER;
    Success r;
    pa_operation* op = obj->output
                           ? pa_context_set_sink_volume_by_name(ctx.get(), obj->device.c_str(), &cv, successCb, &r)
                           : pa_context_set_source_volume_by_name(ctx.get(), obj->device.c_str(), &cv, successCb, &r);
    // Connecting and setting each get a fresh limit after the lookup's own, so a slow server can
    // hold the caller for about 4.5 seconds in all.
    if (!conn->waitOperation(lock, ctx.get(), op, after(kMixerLimit))) return MMSYSERR_NODRIVER;
    // The server did answer here, so a failure means that it refused the change, unlike the
    // missing answer above.
    return r.ok ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

uint32_t PulseMixer::close(MixerHandle h) {
    MutexLock g(mu_);
    // A second close of the same handle finds nothing to erase and reports an invalid handle.
    return map_.erase(reinterpret_cast<uintptr_t>(h)) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

}  // namespace sonorix::platform::pulse
