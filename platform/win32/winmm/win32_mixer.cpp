// winmm mixer: line and control lookup and control values. Every query on
// an open mixer passes its handle with MIXER_OBJECTF_HMIXER.
#include "platform/mixer.h"
#include "platform/win32/win32_services.h"

#include "platform/win32/win32.h"

namespace sonorix::platform::win {

namespace {

// winmm's query functions take a general object handle; the cast is only right together with
// MIXER_OBJECTF_HMIXER, which says that it is a mixer handle.
HMIXEROBJ obj(MixerHandle h) { return reinterpret_cast<HMIXEROBJ>(h); }

// Called only after winmm reported success, so on failure the caller's record keeps its old
// contents. Fields of MIXERLINEA not listed here, the names among them, do not cross the seam.
void copyLine(const MIXERLINEA& ml, MixerLine* line) {
    line->dwDestination = ml.dwDestination;
    line->dwSource = ml.dwSource;
    line->dwLineID = ml.dwLineID;
    line->dwComponentType = ml.dwComponentType;
    line->cChannels = ml.cChannels;
    line->cConnections = ml.cConnections;
}

class Win32Mixer : public Mixer {
public:
    uint32_t numDevs() override { return mixerGetNumDevs(); }
    uint32_t open(MixerHandle* out, uint32_t id, uint32_t flags) override {
        if (out == nullptr) return MMSYSERR_INVALPARAM;
        HMIXER h = nullptr;
        // The two zeros are the callback and its instance: no change notifications are asked for.
        MMRESULT r = mixerOpen(&h, id, 0, 0, flags);
        *out = r == MMSYSERR_NOERROR ? h : nullptr;
        // On failure the caller gets winmm's code and a null handle, never a stale one.
        return r;
    }
    uint32_t devCaps(MixerHandle h) override {
        MIXERCAPSA caps{};
        // Only the result code leaves this method; the capabilities are dropped. winmm accepts an
        // open handle in place of a device id here.
        return mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(h), &caps, sizeof caps);
    }
    uint32_t lineByComponentType(MixerHandle h, uint32_t componentType, MixerLine* line) override {
        if (line == nullptr) return MMSYSERR_INVALPARAM;
        MIXERLINEA ml{};
        // winmm rejects a record whose cbStruct is not set, so it is filled in before each query.
        ml.cbStruct = sizeof ml;
        ml.dwComponentType = componentType;
        MMRESULT r = mixerGetLineInfoA(obj(h), &ml, MIXER_GETLINEINFOF_COMPONENTTYPE | MIXER_OBJECTF_HMIXER);
        if (r == MMSYSERR_NOERROR) copyLine(ml, line);
        return r;
    }
    uint32_t sourceLine(MixerHandle h, uint32_t destination, uint32_t source, MixerLine* line) override {
        if (line == nullptr) return MMSYSERR_INVALPARAM;
        MIXERLINEA ml{};
        ml.cbStruct = sizeof ml;
        // Both are zero-based indexes, not line ids. The source index must be below the
        // destination line's cConnections: with 3 connections, 0 to 2 are valid.
        ml.dwDestination = destination;
        ml.dwSource = source;
        MMRESULT r = mixerGetLineInfoA(obj(h), &ml, MIXER_GETLINEINFOF_SOURCE | MIXER_OBJECTF_HMIXER);
        if (r == MMSYSERR_NOERROR) copyLine(ml, line);
        return r;
    }
    uint32_t lineControlByType(MixerHandle h, uint32_t lineId, uint32_t controlType,
                               uint32_t* controlId) override {
        if (controlId == nullptr) return MMSYSERR_INVALPARAM;
        MIXERCONTROLA ctrl{};
        ctrl.cbStruct = sizeof ctrl;
        MIXERLINECONTROLSA mlc{};
        mlc.cbStruct = sizeof mlc;
        mlc.dwLineID = lineId;
        mlc.dwControlType = controlType;
        // Room for one control is enough, because MIXER_GETLINECONTROLSF_ONEBYTYPE asks for a
        // single control of the given type. winmm writes it into ctrl through pamxctrl.
        mlc.cControls = 1;
        mlc.cbmxctrl = sizeof ctrl;
        mlc.pamxctrl = &ctrl;
        MMRESULT r = mixerGetLineControlsA(obj(h), &mlc, MIXER_GETLINECONTROLSF_ONEBYTYPE | MIXER_OBJECTF_HMIXER);
        if (r == MMSYSERR_NOERROR) *controlId = ctrl.dwControlID;
        return r;
    }
    uint32_t getControlValues(MixerHandle h, uint32_t controlId, uint32_t channels, uint32_t* values) override {
        if (values == nullptr || channels == 0) return MMSYSERR_INVALPARAM;
        // values must have room for one entry per channel; winmm writes into it directly.
        MIXERCONTROLDETAILS d = details(controlId, channels, values);
        return mixerGetControlDetailsA(obj(h), &d, MIXER_GETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER);
    }
    uint32_t setControlValues(MixerHandle h, uint32_t controlId, uint32_t channels,
                              const uint32_t* values) override {
        if (values == nullptr || channels == 0) return MMSYSERR_INVALPARAM;
        // The helper is shared with the getter and so takes a non-const pointer; setting only
        // reads the values.
        MIXERCONTROLDETAILS d = details(controlId, channels, const_cast<uint32_t*>(values));
        return mixerSetControlDetails(obj(h), &d, MIXER_SETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER);
    }
    uint32_t close(MixerHandle h) override { return mixerClose(static_cast<HMIXER>(h)); }

private:
    static MIXERCONTROLDETAILS details(uint32_t controlId, uint32_t channels, uint32_t* values) {
        static_assert(sizeof(MIXERCONTROLDETAILS_UNSIGNED) == sizeof(uint32_t));
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof d;
        d.dwControlID = controlId;
        d.cChannels = channels;
        d.cMultipleItems = 0;
        // The size of one entry, not of the whole array: with 2 channels winmm accesses 2 * 4 = 8
        // bytes at paDetails.
        d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
        d.paDetails = values;
        return d;
    }
};

}  // namespace

Mixer* makeMixer() { return new Win32Mixer; }

}  // namespace sonorix::platform::win
