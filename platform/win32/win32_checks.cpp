// Compile-time proof that the seam's records and constants are the Win32
// ones, so the backend hands them through without conversion: a WaveHeader
// is a WAVEHDR, a WaveCallback a waveInProc, the constants the SDK's.
#include <cstddef>

#include "platform/kernel.h"
#include "platform/mixer.h"
#include "platform/wave.h"

namespace seam {
namespace p = sonorix::platform;
// The seam's values, read before the SDK turns these names into macros.
constexpr uint32_t kWhdrDone = p::WHDR_DONE, kWhdrPrepared = p::WHDR_PREPARED,
                   kWhdrInqueue = p::WHDR_INQUEUE;
// Once the SDK header is in, p::WAVE_MAPPER would expand to a cast expression after p:: and no
// longer compile. A copy under a name the SDK does not define can still be compared below.
constexpr uint32_t kWaveMapper = p::WAVE_MAPPER, kCallbackFunction = p::CALLBACK_FUNCTION,
                   kCommDevice = p::WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE;
// Message codes that reach a wave callback. The wave backend also passes WIM_CLOSE and WOM_CLOSE
// to openWithDeviceThread as the closing message.
constexpr uint32_t kWomOpen = p::WOM_OPEN, kWomClose = p::WOM_CLOSE, kWomDone = p::WOM_DONE,
                   kWimOpen = p::WIM_OPEN, kWimClose = p::WIM_CLOSE, kWimData = p::WIM_DATA;
// The backend returns winmm's result codes unchanged, and callers such as AudioPlay::openLocked
// compare them with the seam's names. A differing value would make a failure look like another
// one, or like success.
constexpr uint32_t kNoError = p::MMSYSERR_NOERROR, kError = p::MMSYSERR_ERROR,
                   kBadDevice = p::MMSYSERR_BADDEVICEID, kAllocated = p::MMSYSERR_ALLOCATED,
                   kInvalHandle = p::MMSYSERR_INVALHANDLE, kNoDriver = p::MMSYSERR_NODRIVER,
                   kNoMem = p::MMSYSERR_NOMEM, kNotSupported = p::MMSYSERR_NOTSUPPORTED,
                   kInvalFlag = p::MMSYSERR_INVALFLAG, kInvalParam = p::MMSYSERR_INVALPARAM,
                   kBadFormat = p::WAVERR_BADFORMAT, kStillPlaying = p::WAVERR_STILLPLAYING,
                   kUnprepared = p::WAVERR_UNPREPARED;
// Bits of dwSupport, which Win32WaveOut::devSupport hands out as winmm filled it in.
constexpr uint32_t kLrVolume = p::WAVECAPS_LRVOLUME, kPlaybackRate = p::WAVECAPS_PLAYBACKRATE;
// 16 bits wide, like the wFormatTag field it is stored in.
constexpr uint16_t kPcm = p::WAVE_FORMAT_PCM;
// A length in characters that includes the terminating zero; the wave backend's name copies write
// that zero at index kPnameLen - 1.
constexpr int kPname = p::kPnameLen;
// The seam spells the endless timeout INFINITE_WAIT, so this one is compared with an SDK constant
// of another name, INFINITE.
constexpr uint32_t kWaitObject0 = p::WAIT_OBJECT_0, kWaitAbandoned = p::WAIT_ABANDONED,
                   kWaitTimeout = p::WAIT_TIMEOUT, kWaitFailed = p::WAIT_FAILED,
                   kInfinite = p::INFINITE_WAIT;
// Signed here; the largest of the SDK's values, 0x8000 for ABOVE_NORMAL_PRIORITY_CLASS, fits, so
// the comparison below loses nothing.
constexpr int32_t kNormal = p::NORMAL_PRIORITY_CLASS, kIdle = p::IDLE_PRIORITY_CLASS,
                  kHigh = p::HIGH_PRIORITY_CLASS, kRealtime = p::REALTIME_PRIORITY_CLASS,
                  kBelow = p::BELOW_NORMAL_PRIORITY_CLASS, kAbove = p::ABOVE_NORMAL_PRIORITY_CLASS;
// These flags tell winmm how to read the object argument, as a device id or as a handle.
// MIXER_OBJECTF_HMIXER has the top bit set, so the type has to be unsigned.
constexpr uint32_t kMxMixer = p::MIXER_OBJECTF_MIXER, kMxWaveOut = p::MIXER_OBJECTF_WAVEOUT,
                   kMxWaveIn = p::MIXER_OBJECTF_WAVEIN, kMxHmixer = p::MIXER_OBJECTF_HMIXER;
// Win32Mixer writes these straight into winmm's request records: a line type in
// lineByComponentType, the volume control type in lineControlByType.
constexpr uint32_t kDstSpeakers = p::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                   kDstWaveIn = p::MIXERLINE_COMPONENTTYPE_DST_WAVEIN,
                   kSrcLine = p::MIXERLINE_COMPONENTTYPE_SRC_LINE,
                   kSrcMic = p::MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                   kSrcWaveOut = p::MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,
                   kVolume = p::MIXERCONTROL_CONTROLTYPE_VOLUME;
// Mixer calls return these through the same uint32_t as the MMSYSERR codes.
constexpr uint32_t kInvalLine = p::MIXERR_INVALLINE, kInvalControl = p::MIXERR_INVALCONTROL;
}  // namespace seam

#include "platform/win32/win32.h"

using sonorix::platform::WaveFormat;
using sonorix::platform::WaveHeader;

// WaveHeader is WAVEHDR, member by member.
static_assert(sizeof(WaveHeader) == sizeof(WAVEHDR));
// The SDK packs its records to 1 byte; WAVEHDR has no padding on Win64, so
// the offsets agree and the seam's stricter alignment is harmless.
static_assert(alignof(WaveHeader) >= alignof(WAVEHDR));
// Equal sizes alone would not notice two swapped fields of the same width, such as dwBufferLength
// and dwBytesRecorded, so each offset is compared as well.
static_assert(offsetof(WaveHeader, lpData) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(WaveHeader, dwBufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(WaveHeader, dwBytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded));
// Pointer-sized: on Win64 it takes bytes 16 to 23, which puts dwFlags at 24.
static_assert(offsetof(WaveHeader, dwUser) == offsetof(WAVEHDR, dwUser));
// winmm sets WHDR_DONE and WHDR_INQUEUE in this word while it owns the block, so the core must
// look at exactly these bytes.
static_assert(offsetof(WaveHeader, dwFlags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(WaveHeader, dwLoops) == offsetof(WAVEHDR, dwLoops));
// lpNext and reserved belong to winmm and the driver. They have to exist at these places even if
// the core never reads them, or the driver would write over something else.
static_assert(offsetof(WaveHeader, lpNext) == offsetof(WAVEHDR, lpNext));
static_assert(offsetof(WaveHeader, reserved) == offsetof(WAVEHDR, reserved));
// Matching offsets do not prove matching widths: a 16-bit dwFlags followed by two bytes of padding
// would still leave dwLoops at 28.
static_assert(sizeof(WaveHeader::dwBufferLength) == sizeof(WAVEHDR::dwBufferLength));
static_assert(sizeof(WaveHeader::dwUser) == sizeof(WAVEHDR::dwUser));
static_assert(sizeof(WaveHeader::dwFlags) == sizeof(WAVEHDR::dwFlags));

// WaveFormat has WAVEFORMATEX's fields at its offsets (plus the tail padding
// the packed SDK record lacks); the backend copies it field by field.
static_assert(sizeof(WaveFormat) >= sizeof(WAVEFORMATEX));
// The field-by-field copy would survive a different layout; these checks keep the two records from
// drifting apart. The offsets run 0, 2, 4, 8, 12, 14, 16.
static_assert(offsetof(WaveFormat, wFormatTag) == offsetof(WAVEFORMATEX, wFormatTag));
static_assert(offsetof(WaveFormat, nChannels) == offsetof(WAVEFORMATEX, nChannels));
static_assert(offsetof(WaveFormat, nSamplesPerSec) == offsetof(WAVEFORMATEX, nSamplesPerSec));
static_assert(offsetof(WaveFormat, nAvgBytesPerSec) == offsetof(WAVEFORMATEX, nAvgBytesPerSec));
static_assert(offsetof(WaveFormat, nBlockAlign) == offsetof(WAVEFORMATEX, nBlockAlign));
static_assert(offsetof(WaveFormat, wBitsPerSample) == offsetof(WAVEFORMATEX, wBitsPerSample));
// The last field, at 16 and two bytes long, so the packed SDK record ends at 18 bytes, while a
// record aligned to 4 bytes is rounded up to 20.
static_assert(offsetof(WaveFormat, cbSize) == offsetof(WAVEFORMATEX, cbSize));

// The driver callback: the same arguments as a waveInProc / waveOutProc on
// Win64 (one calling convention), so the core's function is passed as is.
static_assert(sizeof(HWAVEIN) == sizeof(sonorix::platform::WaveHandle));
// A callback's message is a UINT and its instance and two parameters are DWORD_PTR. Were a width
// to differ, the reinterpret_cast of the callback in the open calls would still compile, and the
// arguments would arrive wrong.
static_assert(sizeof(DWORD_PTR) == sizeof(uintptr_t) && sizeof(UINT) == sizeof(uint32_t));
// The layout checks above count on this too: with 8-byte pointers WAVEHDR is 48 bytes without
// gaps. On 32-bit x86 a plain function and a CALLBACK function also differ in calling convention.
static_assert(sizeof(void*) == 8, "the DLL is built for x86-64 only");

// From here on the bare names are the SDK's macros and the seam:: names the copies taken earlier.
// A constant added to the seam needs both a copy above and a comparison here.
static_assert(seam::kWhdrDone == WHDR_DONE && seam::kWhdrPrepared == WHDR_PREPARED &&
              seam::kWhdrInqueue == WHDR_INQUEUE);
static_assert(seam::kWaveMapper == WAVE_MAPPER && seam::kCallbackFunction == CALLBACK_FUNCTION &&
              seam::kCommDevice == WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE);
static_assert(seam::kWomOpen == WOM_OPEN && seam::kWomClose == WOM_CLOSE && seam::kWomDone == WOM_DONE &&
              seam::kWimOpen == WIM_OPEN && seam::kWimClose == WIM_CLOSE && seam::kWimData == WIM_DATA);
static_assert(seam::kNoError == MMSYSERR_NOERROR && seam::kError == MMSYSERR_ERROR &&
              seam::kBadDevice == MMSYSERR_BADDEVICEID && seam::kAllocated == MMSYSERR_ALLOCATED &&
              seam::kInvalHandle == MMSYSERR_INVALHANDLE && seam::kNoDriver == MMSYSERR_NODRIVER &&
              seam::kNoMem == MMSYSERR_NOMEM && seam::kNotSupported == MMSYSERR_NOTSUPPORTED &&
              seam::kInvalFlag == MMSYSERR_INVALFLAG && seam::kInvalParam == MMSYSERR_INVALPARAM &&
              seam::kBadFormat == WAVERR_BADFORMAT && seam::kStillPlaying == WAVERR_STILLPLAYING &&
              seam::kUnprepared == WAVERR_UNPREPARED);
static_assert(seam::kLrVolume == WAVECAPS_LRVOLUME && seam::kPlaybackRate == WAVECAPS_PLAYBACKRATE);
// The name copies in the wave backend rely on the second half: source and destination arrays must
// have the same number of characters.
static_assert(seam::kPcm == WAVE_FORMAT_PCM && seam::kPname == MAXPNAMELEN);
// WAIT_FAILED and INFINITE are both 0xFFFFFFFF in the SDK. That is no clash, since one is a result
// and the other a timeout argument.
static_assert(seam::kWaitObject0 == WAIT_OBJECT_0 && seam::kWaitAbandoned == WAIT_ABANDONED &&
              seam::kWaitTimeout == WAIT_TIMEOUT && seam::kWaitFailed == WAIT_FAILED &&
              seam::kInfinite == INFINITE);
static_assert(seam::kNormal == NORMAL_PRIORITY_CLASS && seam::kIdle == IDLE_PRIORITY_CLASS &&
              seam::kHigh == HIGH_PRIORITY_CLASS && seam::kRealtime == REALTIME_PRIORITY_CLASS &&
              seam::kBelow == BELOW_NORMAL_PRIORITY_CLASS && seam::kAbove == ABOVE_NORMAL_PRIORITY_CLASS);
static_assert(seam::kMxMixer == MIXER_OBJECTF_MIXER && seam::kMxWaveOut == MIXER_OBJECTF_WAVEOUT &&
              seam::kMxWaveIn == MIXER_OBJECTF_WAVEIN && seam::kMxHmixer == MIXER_OBJECTF_HMIXER);
// A wrong value here would not fail loudly at run time: winmm would look for another kind of line
// and might find one.
static_assert(seam::kDstSpeakers == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS &&
              seam::kDstWaveIn == MIXERLINE_COMPONENTTYPE_DST_WAVEIN &&
              seam::kSrcLine == MIXERLINE_COMPONENTTYPE_SRC_LINE &&
              seam::kSrcMic == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE &&
              seam::kSrcWaveOut == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT &&
              seam::kVolume == MIXERCONTROL_CONTROLTYPE_VOLUME);
static_assert(seam::kInvalLine == MIXERR_INVALLINE && seam::kInvalControl == MIXERR_INVALCONTROL);
