// Sound through Wine's winmm on the test PulseAudio server: device lists
// checked against winmm's own enumeration, a playback-to-capture round trip
// through the server's loopback microphone, close and reopen, the rate
// control switching itself off (Wine refuses waveOutSetPlaybackRate), the
// volume check and the headset guess.
#ifdef _WIN32

#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

using namespace host;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::u16string join(const std::vector<std::u16string>& names) {
    std::u16string s;
    for (const auto& n : names) s += n + u"\r\n";
    return s;
}

std::vector<std::u16string> inNamesW() {
    std::vector<std::u16string> v;
    for (UINT i = 0; i < waveInGetNumDevs(); ++i) {
        WAVEINCAPSW c{};
        if (waveInGetDevCapsW(i, &c, sizeof c) == MMSYSERR_NOERROR) v.emplace_back(reinterpret_cast<char16_t*>(c.szPname));
    }
    return v;
}

std::vector<std::u16string> outNamesW() {
    std::vector<std::u16string> v;
    for (UINT i = 0; i < waveOutGetNumDevs(); ++i) {
        WAVEOUTCAPSW c{};
        if (waveOutGetDevCapsW(i, &c, sizeof c) == MMSYSERR_NOERROR) v.emplace_back(reinterpret_cast<char16_t*>(c.szPname));
    }
    return v;
}

// The 8-bit product name of the first device whose name contains `part`.
std::string findDevice(bool input, const char* part) {
    UINT n = input ? waveInGetNumDevs() : waveOutGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        char name[MAXPNAMELEN] = {};
        if (input) {
            WAVEINCAPSA c{};
            if (waveInGetDevCapsA(i, &c, sizeof c) != MMSYSERR_NOERROR) continue;
            std::memcpy(name, c.szPname, sizeof name);
        } else {
            WAVEOUTCAPSA c{};
            if (waveOutGetDevCapsA(i, &c, sizeof c) != MMSYSERR_NOERROR) continue;
            std::memcpy(name, c.szPname, sizeof name);
        }
        name[MAXPNAMELEN - 1] = 0;
        if (std::strstr(name, part)) return name;
    }
    return {};
}

std::u16string listFrom(int (*call)(Array&), int* bytes) {
    Array buf(16384, 0);
    *bytes = call(buf);
    if (*bytes <= 0) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), size_t(*bytes) / 2);
}

// Share of the 1 kHz tone in the signal's energy (Goertzel at 8 kHz).
double toneShare(const std::vector<int16_t>& s, size_t from) {
    if (s.size() <= from + 800) return 0;
    double k = 2 * std::cos(2 * kPi * 1000.0 / 8000.0), s1 = 0, s2 = 0, e = 0;
    size_t n = s.size() - from;
    for (size_t i = from; i < s.size(); ++i) {
        double v = s[i] / 32768.0, s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
        e += v * v;
    }
    double p = s1 * s1 + s2 * s2 - k * s1 * s2;  // |X(f)|^2
    return e > 0 ? (2.0 * p / double(n)) / e : 0;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Trip {
    size_t capturedBytes = 0;
    double share = 0;
    int inCallDuring = 0, inCallAfter = 0;
    bool eventDuring = false, eventAfter = true;
    DWORD classDuring = 0, classAfter = 0;
    double recClose = 0, playClose = 0;
};

// Plays a 1 kHz tone to `speakers` in real time while capturing from
// `mic`, then closes both.
Trip roundTrip(const std::string& speakers, const std::string& mic, int seconds) {
    Trip t;
    Array micName = Array::of(mic), spkName = Array::of(speakers);
    CHECK_EQ(jcall("GAudioRecInit", api.GAudioRecInit, 0, micName.get(), int(micName.size()), 320, 8000), 1);
    CHECK_EQ(jcall("GAudioRecOpen", api.GAudioRecOpen, 0), 1);
    CHECK_EQ(jcall("GAudioPlayInit", api.GAudioPlayInit, 0, spkName.get(), int(spkName.size()), 8000, 1), 1);
    CHECK_EQ(jcall("GAudioPlayOpen", api.GAudioPlayOpen, 0), 1);
    t.inCallDuring = jcall("GGetIfInCall", api.GGetIfInCall);
    // The open recorder's data-ready event is a kernel object of its name.
    if (HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, "VLVoIPAudioRead")) {
        t.eventDuring = true;
        CloseHandle(e);
    }

    std::vector<int16_t> captured;
    Array block(320), readBuf(4000);
    long phase = 0;
    auto writeBlock = [&] {
        for (int i = 0; i < 160; ++i, ++phase) {
            int16_t v = int16_t(std::lround(12000 * std::sin(2 * kPi * 1000.0 * double(phase) / 8000.0)));
            std::memcpy(block.data() + 2 * i, &v, 2);
        }
        int r = jcall("GAudioPlayWrite", api.GAudioPlayWrite, 0, block.get(), 320);
        if (r < 0) harness().fail("GAudioPlayWrite gave " + std::to_string(r));
    };
    // 200 ms ahead of the device, so a loaded machine does not starve it.
    constexpr long kLead = 10;
    for (int i = 0; i < kLead; ++i) writeBlock();
    auto t0 = std::chrono::steady_clock::now();
    long written = kLead;
    while (secondsSince(t0) < seconds) {
        while (written < kLead + long(secondsSince(t0) * 50)) {
            writeBlock();
            ++written;
        }
        int r = jcall("GAudioRecRead", api.GAudioRecRead, 0, readBuf.get(), 4000, 100);
        if (r > 0) {
            size_t old = captured.size();
            captured.resize(old + size_t(r) / 2);
            std::memcpy(&captured[old], readBuf.data(), size_t(r / 2) * 2);
        }
    }
    t.capturedBytes = captured.size() * 2;
    t.classDuring = GetPriorityClass(GetCurrentProcess());
    t.share = toneShare(captured, captured.size() / 2);
    auto c0 = std::chrono::steady_clock::now();
    CHECK_EQ(jcall("GAudioRecClose", api.GAudioRecClose, 0), 1);
    t.recClose = secondsSince(c0);
    c0 = std::chrono::steady_clock::now();
    CHECK_EQ(jcall("GAudioPlayClose", api.GAudioPlayClose, 0), 1);
    t.playClose = secondsSince(c0);
    t.inCallAfter = jcall("GGetIfInCall", api.GGetIfInCall);
    t.classAfter = GetPriorityClass(GetCurrentProcess());
    HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, "VLVoIPAudioRead");
    t.eventAfter = e != nullptr;
    if (e) CloseHandle(e);
    return t;
}

}  // namespace

HOST_GROUP(audio) {
    CHECK_EQ(jcall("GInit", api.GInit, 0, 1), 1);
    CHECK(waveInGetNumDevs() > 0 && waveOutGetNumDevs() > 0);

    // Device lists: winmm's names, each followed by CR LF.
    int bytes = 0;
    std::u16string recList = listFrom(
        [](Array& b) { return int(jcall("GAudioRecDevList", api.GAudioRecDevList, 0, b.get(), 8192)); }, &bytes);
    CHECK(bytes > 0);
    CHECK(recList == join(inNamesW()));
    std::u16string playList = listFrom(
        [](Array& b) { return int(jcall("GAudioPlayDevList", api.GAudioPlayDevList, 0, b.get(), 8192)); }, &bytes);
    CHECK(bytes > 0);
    CHECK(playList == join(outNamesW()));

    // The headset guess looks at the first input device that answers.
    {
        WAVEINCAPSA c{};
        int want = -1;
        for (UINT i = 0; i < waveInGetNumDevs(); ++i)
            if (waveInGetDevCapsA(i, &c, sizeof c) == MMSYSERR_NOERROR) {
                want = std::strstr(c.szPname, "head") ? 1 : 0;
                break;
            }
        CHECK_EQ(jcall("GDefDevIsHeadset", api.GDefDevIsHeadset), want);
    }

    const std::string speakers = findDevice(false, "Speakers");
    const std::string mic = findDevice(true, "Microphone");
    harness().note("speakers '" + speakers + "', microphone '" + mic + "'");
    CHECK(!speakers.empty() && !mic.empty());
    if (speakers.empty() || mic.empty()) return;

    for (int pass = 0; pass < 2; ++pass) {  // open, close, then reopen
        Trip t = roundTrip(speakers, mic, pass == 0 ? 3 : 2);
        harness().note("pass " + std::to_string(pass) + ": captured " + std::to_string(t.capturedBytes) +
                       " bytes, tone share " + std::to_string(t.share) + ", closes " + std::to_string(t.recClose) +
                       " s / " + std::to_string(t.playClose) + " s");
        CHECK(t.capturedBytes >= size_t(pass == 0 ? 3 : 2) * 16000 / 2);
        CHECK(t.share > 0.5);
        CHECK_EQ(t.inCallDuring, 1);
        CHECK_EQ(t.inCallAfter, 0);
        CHECK(t.recClose < 3.5 && t.playClose < 3.5);
        CHECK(t.eventDuring);
        CHECK(!t.eventAfter);
        // High priority while in a call, normal again after the last close.
        CHECK_EQ(t.classDuring, DWORD(HIGH_PRIORITY_CLASS));
        CHECK_EQ(t.classAfter, DWORD(NORMAL_PRIORITY_CLASS));
    }

    // Rate control: a long queue asks for a faster rate, Wine refuses, and
    // the control switches itself off for this player.
    {
        Array spkName = Array::of(speakers), block(320, 0);
        CHECK_EQ(jcall("GAudioPlayInit", api.GAudioPlayInit, 1, spkName.get(), int(spkName.size()), 8000, 1), 1);
        CHECK_EQ(jcall("GAudioPlayOpen", api.GAudioPlayOpen, 1), 1);
        CHECK_EQ(jcall("GAudioPlayGetSpeedup", api.GAudioPlayGetSpeedup, 1), 0);
        int speed = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 80 && speed != -1; ++i) {
            jcall("GAudioPlayWrite", api.GAudioPlayWrite, 1, block.get(), 320);
            speed = jcall("GAudioPlayGetSpeedup", api.GAudioPlayGetSpeedup, 1);
        }
        while (speed != -1 && secondsSince(t0) < 5) {
            jcall("GAudioPlayWrite", api.GAudioPlayWrite, 1, block.get(), 320);
            Sleep(10);
            speed = jcall("GAudioPlayGetSpeedup", api.GAudioPlayGetSpeedup, 1);
        }
        CHECK_EQ(speed, -1);
        CHECK(jcall("GAudioPlayGetQueue", api.GAudioPlayGetQueue, 1) > 0);
        CHECK_EQ(jcall("GAudioPlayClose", api.GAudioPlayClose, 1), 1);
    }

    // The volume check puts a near-silent device volume back to half scale,
    // where the device keeps a volume between opens (set by device id).
    {
        WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 22000, 88000, 4, 16, 0};
        auto probeVolume = [&](DWORD* v) {
            HWAVEOUT h = nullptr;
            if (waveOutOpen(&h, 0, &f, 0, 0, 0) != MMSYSERR_NOERROR) return false;
            WAVEOUTCAPSA caps{};
            bool ok = waveOutGetDevCapsA(UINT_PTR(h), &caps, sizeof caps) == MMSYSERR_NOERROR &&
                      (caps.dwSupport & WAVECAPS_LRVOLUME) && waveOutGetVolume(h, v) == MMSYSERR_NOERROR;
            waveOutClose(h);
            return ok;
        };
        DWORD v = 0;
        bool kept = waveOutSetVolume(reinterpret_cast<HWAVEOUT>(UINT_PTR(0)), 0x10001000) == MMSYSERR_NOERROR &&
                    probeVolume(&v) && v == 0x10001000;
        CHECK_EQ(jcall("GAudioCheckVolume", api.GAudioCheckVolume), 1);
        if (kept) {
            CHECK(probeVolume(&v));
            CHECK_EQ(v, DWORD(0x7FFF7FFF));
        } else {
            harness().note("device 0 keeps no volume between opens here: the volume fix is not observable");
        }
    }
    CHECK_EQ(jcall("GDestroy", api.GDestroy), 1);
}

// A short call for the traced run (tests/win32/winmm_trace.py): capture and
// playback together, hung up, and again.
HOST_GROUP(call) {
    CHECK_EQ(jcall("GInit", api.GInit, 0, 1), 1);
    const std::string speakers = findDevice(false, "Speakers");
    const std::string mic = findDevice(true, "Microphone");
    CHECK(!speakers.empty() && !mic.empty());
    if (speakers.empty() || mic.empty()) return;
    for (int pass = 0; pass < 2; ++pass) {
        Trip t = roundTrip(speakers, mic, 2 - pass);
        CHECK(t.capturedBytes >= size_t(2 - pass) * 16000 / 2);
        CHECK(t.share > 0.5);
        CHECK(t.recClose < 3.5 && t.playClose < 3.5);
    }
    CHECK_EQ(jcall("GDestroy", api.GDestroy), 1);
}

#endif  // _WIN32
