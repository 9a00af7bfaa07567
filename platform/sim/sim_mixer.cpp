/*
 * Keeps scripted mixers, lines and controls in tables linked by ids and answers the platform mixer
 * calls from them. A test adds mixers first, then destination lines, then sources and volume
 * controls, since each step needs an index or id that an earlier one returned. A caller opens a
 * mixer to get a handle, and the later calls turn that handle back into a mixer index, ask
 * injected() for a scripted outcome and only then look at the lines or controls. One mutex guards
 * the whole state, so scripting and mixer calls can come from different threads.
 */
#include "platform/sim/sim_mixer.h"

#include <stdexcept>

#include "platform/wave.h"

namespace sonorix::sim {

using namespace platform;
using Lock = std::lock_guard<std::recursive_mutex>;

// ---- Script ---------------------------------------------------------------

int SimMixer::addMixer() {
    Lock l(m_);
    destinations_.emplace_back();
    return mixers_++;
}

void SimMixer::mapWaveOut(uint32_t waveId, int mixerIndex) {
    Lock l(m_);
    // A repeated waveId moves the device to the new mixer. The index is stored unchecked and must
    // be one that addMixer() returned, because line lookups later index destinations_ with it.
    waveOutMixer_[waveId] = mixerIndex;
}

void SimMixer::mapWaveIn(uint32_t waveId, int mixerIndex) {
    Lock l(m_);
    waveInMixer_[waveId] = mixerIndex;
}

uint32_t SimMixer::addDestination(int mixerIndex, uint32_t componentType, uint32_t channels) {
    Lock l(m_);
    if (mixerIndex < 0 || mixerIndex >= mixers_) throw std::out_of_range("no such mixer");
    const uint32_t id = nextLineId_++;
    auto& dests = destinations_[mixerIndex];
    // The destination number is the count of lines the mixer already has, so it is taken before
    // push_back: the first line gets 0, the second 1.
    lines_[id] = Line{mixerIndex, uint32_t(dests.size()), 0, false, componentType, channels, {}, -1};
    dests.push_back(id);
    return id;
}

uint32_t SimMixer::addSource(uint32_t destinationLineId, uint32_t componentType, uint32_t channels) {
    Lock l(m_);
    // Throws std::out_of_range for an unknown id. The reference stays valid when the new line is
    // inserted below, since std::map does not move its elements.
    auto& dest = lines_.at(destinationLineId);
    if (dest.isSource) throw std::invalid_argument("not a destination line");
    const uint32_t id = nextLineId_++;
    lines_[id] = Line{dest.mixer, dest.destination, uint32_t(dest.sources.size()), true, componentType,
                      channels, {}, -1};
    dest.sources.push_back(id);
    return id;
}

uint32_t SimMixer::addVolume(uint32_t lineId, std::vector<uint32_t> values) {
    Lock l(m_);
    auto& line = lines_.at(lineId);
    if (values.size() == 1) values.assign(line.channels ? line.channels : 1, values[0]);
    const uint32_t id = nextControlId_++;
    controls_[id] = Control{line.mixer, std::move(values)};
    // A line remembers one volume control; adding another makes lineControlByType() answer the
    // newer id, while the older control stays readable by its own.
    line.volumeControl = id;
    return id;
}

std::vector<uint32_t> SimMixer::values(uint32_t controlId) {
    Lock l(m_);
    return controls_.at(controlId).values;
}

void SimMixer::setValues(uint32_t controlId, std::vector<uint32_t> values) {
    Lock l(m_);
    controls_.at(controlId).values = std::move(values);
}

int SimMixer::writes() {
    Lock l(m_);
    return writes_;
}

int SimMixer::openHandles() {
    Lock l(m_);
    return int(handles_.size());
}

int SimMixer::calls(Op op) {
    Lock l(m_);
    return calls_[op];
}

void SimMixer::fail(Op op, uint32_t result, int mixerIndex) {
    Lock l(m_);
    if (result == 0) {
        failures_.erase({op, mixerIndex});
    } else {
        failures_[{op, mixerIndex}] = result;
    }
}

void SimMixer::fault(Op op, int mixerIndex, bool on) {
    Lock l(m_);
    faults_[{op, mixerIndex}] = on;
}

void SimMixer::reset() {
    Lock l(m_);
    mixers_ = 0;
    waveOutMixer_.clear();
    waveInMixer_.clear();
    destinations_.clear();
    lines_.clear();
    controls_.clear();
    handles_.clear();
    // Numbering starts over, so handles and ids handed out before a reset must not be used after
    // it: they can name new objects.
    nextHandle_ = 0x1000;
    nextLineId_ = 100;
    nextControlId_ = 1;
    failures_.clear();
    faults_.clear();
    calls_.clear();
    writes_ = 0;
}

// ---- Helpers ----------------------------------------------------------------

uint32_t SimMixer::injected(Op op, int m) {
    // Counted before the outcome is known, so calls that fail or throw count too.
    ++calls_[op];
    // The mixer's own entries are tried before the kAnyMixer ones, and for each key a fault before
    // a failure. With fail(Op::Open, 5, 2) and fault(Op::Open), opening mixer 2 answers 5 while
    // opening mixer 0 throws. An m of -1 matches only the kAnyMixer entries.
    for (int key : {m, kAnyMixer}) {
        if (auto f = faults_.find({op, key}); f != faults_.end() && f->second) {
            throw std::runtime_error("simulated mixer fault");
        }
        if (auto f = failures_.find({op, key}); f != failures_.end()) return f->second;
    }
    return MMSYSERR_NOERROR;
}

int SimMixer::mixerOf(MixerHandle h) {
    auto it = handles_.find(reinterpret_cast<uintptr_t>(h));
    return it == handles_.end() ? -1 : it->second;
}

void SimMixer::fillLine(uint32_t lineId, MixerLine* line) {
    const Line& l = lines_.at(lineId);
    line->dwDestination = l.destination;
    line->dwSource = l.isSource ? l.source : 0;
    line->dwLineID = lineId;
    line->dwComponentType = l.componentType;
    line->cChannels = l.channels;
    line->cConnections = l.isSource ? 0 : uint32_t(l.sources.size());
}

// ---- platform::Mixer ----------------------------------------------------------

uint32_t SimMixer::numDevs() {
    Lock l(m_);
    if (injected(Op::NumDevs, kAnyMixer) != 0) return 0;  // a failing driver lists no mixers
    return uint32_t(mixers_);
}

uint32_t SimMixer::open(MixerHandle* out, uint32_t id, uint32_t flags) {
    Lock l(m_);
    int m = -1;
    // Other flag bits are ignored. Both wave bits together match no branch and return before
    // injected(), so such a call is neither counted nor made to fail by script.
    const uint32_t kind = flags & (MIXER_OBJECTF_WAVEOUT | MIXER_OBJECTF_WAVEIN);
    if (kind == MIXER_OBJECTF_MIXER) {
        if (id < uint32_t(mixers_)) m = int(id);
    } else if (kind == MIXER_OBJECTF_WAVEOUT) {
        if (auto it = waveOutMixer_.find(id); it != waveOutMixer_.end()) m = it->second;
    } else if (kind == MIXER_OBJECTF_WAVEIN) {
        if (auto it = waveInMixer_.find(id); it != waveInMixer_.end()) m = it->second;
    } else {
        return MMSYSERR_INVALFLAG;
    }
    // For an unknown id m is still -1 here, so a failure set for kAnyMixer is answered before
    // MMSYSERR_BADDEVICEID.
    if (uint32_t r = injected(Op::Open, m)) return r;
    if (m < 0 || out == nullptr) return m < 0 ? MMSYSERR_BADDEVICEID : MMSYSERR_INVALPARAM;
    const uintptr_t h = nextHandle_++;
    handles_[h] = m;
    *out = reinterpret_cast<MixerHandle>(h);
    return MMSYSERR_NOERROR;
}

uint32_t SimMixer::devCaps(MixerHandle h) {
    Lock l(m_);
    const int m = mixerOf(h);
    if (uint32_t r = injected(Op::DevCaps, m)) return r;
    return m < 0 ? MMSYSERR_INVALHANDLE : MMSYSERR_NOERROR;
}

uint32_t SimMixer::lineByComponentType(MixerHandle h, uint32_t componentType, MixerLine* line) {
    Lock l(m_);
    const int m = mixerOf(h);
    if (uint32_t r = injected(Op::LineByType, m)) return r;
    if (m < 0) return MMSYSERR_INVALHANDLE;
    // Only destinations are searched, in the order they were added; the first of two equal types
    // wins.
    for (uint32_t id : destinations_[m]) {
        if (lines_.at(id).componentType == componentType) {
            fillLine(id, line);
            return MMSYSERR_NOERROR;
        }
    }
    return MIXERR_INVALLINE;
}

uint32_t SimMixer::sourceLine(MixerHandle h, uint32_t destination, uint32_t source, MixerLine* line) {
    Lock l(m_);
    const int m = mixerOf(h);
    if (uint32_t r = injected(Op::SourceLine, m)) return r;
    if (m < 0) return MMSYSERR_INVALHANDLE;
    if (destination >= destinations_[m].size()) return MIXERR_INVALLINE;
    const Line& dest = lines_.at(destinations_[m][destination]);
    if (source >= dest.sources.size()) return MIXERR_INVALLINE;
    fillLine(dest.sources[source], line);
    return MMSYSERR_NOERROR;
}

uint32_t SimMixer::lineControlByType(MixerHandle h, uint32_t lineId, uint32_t controlType,
                                     uint32_t* controlId) {
    Lock l(m_);
    const int m = mixerOf(h);
    if (uint32_t r = injected(Op::LineControl, m)) return r;
    if (m < 0) return MMSYSERR_INVALHANDLE;
    auto it = lines_.find(lineId);
    // A line id is valid only through a handle of the mixer that owns the line.
    if (it == lines_.end() || it->second.mixer != m) return MIXERR_INVALLINE;
    if (controlType != MIXERCONTROL_CONTROLTYPE_VOLUME || it->second.volumeControl < 0) {
        return MIXERR_INVALCONTROL;
    }
    *controlId = uint32_t(it->second.volumeControl);
    return MMSYSERR_NOERROR;
}

uint32_t SimMixer::getControlValues(MixerHandle h, uint32_t controlId, uint32_t channels, uint32_t* values) {
    Lock l(m_);
    const int m = mixerOf(h);
    if (uint32_t r = injected(Op::GetValues, m)) return r;
    if (m < 0) return MMSYSERR_INVALHANDLE;
    auto it = controls_.find(controlId);
    if (it == controls_.end() || it->second.mixer != m) return MIXERR_INVALCONTROL;
    const auto& v = it->second.values;
    if (channels == 1) {  // uniform read: the first channel stands for all
        values[0] = v.empty() ? 0 : v[0];
        return MMSYSERR_NOERROR;
    }
    // Otherwise the count must match the stored one: a control holding {10, 20} reads 10 for one
    // channel, both values for two, and refuses three.
    if (channels == 0 || channels != v.size()) return MMSYSERR_INVALPARAM;
    for (uint32_t c = 0; c < channels; ++c) values[c] = v[c];
    return MMSYSERR_NOERROR;
}

uint32_t SimMixer::setControlValues(MixerHandle h, uint32_t controlId, uint32_t channels,
                                    const uint32_t* values) {
    Lock l(m_);
    const int m = mixerOf(h);
    if (uint32_t r = injected(Op::SetValues, m)) return r;
    if (m < 0) return MMSYSERR_INVALHANDLE;
    auto it = controls_.find(controlId);
    if (it == controls_.end() || it->second.mixer != m) return MIXERR_INVALCONTROL;
    auto& v = it->second.values;
    if (channels == 1) {
        // One value is spread over the channels the control already has: writing 5 to {10, 20}
        // gives {5, 5}.
        v.assign(v.size(), values[0]);
    } else if (channels != 0 && channels == v.size()) {
        v.assign(values, values + channels);
    } else {
        return MMSYSERR_INVALPARAM;
    }
    ++writes_;
    return MMSYSERR_NOERROR;
}

uint32_t SimMixer::close(MixerHandle h) {
    Lock l(m_);
    const int m = mixerOf(h);
    // An injected failure leaves the handle open, so openHandles() still counts it.
    if (uint32_t r = injected(Op::Close, m)) return r;
    if (m < 0) return MMSYSERR_INVALHANDLE;
    handles_.erase(reinterpret_cast<uintptr_t>(h));
    return MMSYSERR_NOERROR;
}

}  // namespace sonorix::sim
