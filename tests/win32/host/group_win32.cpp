// Groups that need Windows itself: the export table, the log of speexdsp's
// warnings, windows the host creates, the UPnP NAT service with and without
// COM on the calling thread. The host's own Win32 calls are the oracle.
#ifdef _WIN32

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host.h"

using namespace host;

namespace {

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// The DLL's export directory names the 37 methods, undecorated, and nothing
// else; every one resolves by name.
HOST_GROUP(exports) {
    HMODULE m = GetModuleHandleA(libraryPath.c_str());
    CHECK(m != nullptr);
    if (!m) return;
    auto* base = reinterpret_cast<const unsigned char*>(m);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    CHECK_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    CHECK(dir.VirtualAddress != 0);
    if (dir.VirtualAddress == 0) return;
    auto* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    CHECK_EQ(exp->NumberOfFunctions, DWORD(kMethodCount));
    CHECK_EQ(exp->NumberOfNames, DWORD(kMethodCount));
    auto* names = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
    std::set<std::string> exported, expected;
    for (DWORD i = 0; i < exp->NumberOfNames; ++i) exported.insert(reinterpret_cast<const char*>(base + names[i]));
    for (int i = 0; i < kMethodCount; ++i) expected.insert(methodNames()[i]);
    CHECK(exported == expected);
    for (const auto& n : exported)
        if (!expected.count(n)) harness().fail("unexpected export " + n);
    for (const auto& n : expected) {
        if (!exported.count(n)) harness().fail("missing export " + n);
        CHECK(GetProcAddress(m, n.c_str()) != nullptr);
    }
    // Self-contained: no MinGW runtime DLL beside the system ones.
    for (const char* dll : {"libwinpthread-1.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll"})
        CHECK(GetModuleHandleA(dll) == nullptr);
}

// speexdsp's warnings reach the library's log: full-scale frames make the
// echo canceller reset itself at once, and its warning is one log line.
HOST_GROUP(log) {
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    std::string dir = std::string(tmp) + "sonorix-log-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    CreateDirectoryA((dir + "\\voxlanedata").c_str(), nullptr);
    CHECK(SetCurrentDirectoryA(dir.c_str()) != 0);
    const std::string logFile = dir + "\\voxlanedata\\sonorixlog.dat";
    DeleteFileA(logFile.c_str());

    CHECK_EQ(jcall("GInit", api.GInit, 0, 5), 1);
    CHECK_EQ(jcall("GKeltoSpeexInit", api.GKeltoSpeexInit, 0, 0, 1, 0, 1, 0, 1.0f, 8000, 0), 1);
    Array nearArr(320), farArr(320);
    for (int i = 0; i < 160; ++i) {
        int16_t v = (i & 1) ? 32767 : -32767;
        std::memcpy(nearArr.data() + 2 * i, &v, 2);
        std::memcpy(farArr.data() + 2 * i, &v, 2);
    }
    for (int i = 0; i < 3; ++i)
        CHECK_EQ(jcall("GKeltoSpeexProcess", api.GKeltoSpeexProcess, 0, nearArr.get(), 320, farArr.get(), 320), 320);
    CHECK_EQ(jcall("GKeltoSpeexDestroy", api.GKeltoSpeexDestroy, 0), 1);
    CHECK_EQ(jcall("GSetLoglevel", api.GSetLoglevel, 0, 1), 1);

    std::ifstream f(logFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string line =
        "The echo canceller started acting funny and got slapped (reset). It swears it will behave now.\r\n";
    CHECK(!text.empty());
    CHECK(text.find(line) == 0);
    // Nothing but whole warning lines, nothing added to them.
    CHECK(text.size() % line.size() == 0);
    harness().note("log holds " + std::to_string(text.size() / line.size()) + " warning line(s)");
}

namespace {

LRESULT CALLBACK wndProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

HWND makeWindow(const char* title, bool visible) {
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = wndProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "SonorixHostWindow";
        return RegisterClassA(&wc) != 0;
    }();
    if (!registered) return nullptr;
    return CreateWindowExA(0, "SonorixHostWindow", title, WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 50, 60,
                           200, 150, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

void pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

}  // namespace

// Find, show, move, resize, window values and re-parenting on windows the
// host creates, checked with the host's own user32 queries.
HOST_GROUP(windows) {
    const std::string childTitle = "sonorix host child " + std::to_string(GetCurrentProcessId());
    const std::string parentTitle = "sonorix host parent " + std::to_string(GetCurrentProcessId());
    HWND child = makeWindow(childTitle.c_str(), true);
    HWND parent = makeWindow(parentTitle.c_str(), true);
    CHECK(child != nullptr && parent != nullptr);
    if (!child || !parent) return;
    pump();
    Array ct = Array::of(childTitle), pt = Array::of(parentTitle);
    const int cn = int(ct.size()), pn = int(pt.size());
    auto t0 = std::chrono::steady_clock::now();

    CHECK_EQ(jcall("GFindWindow", api.GFindWindow, 0, ct.get(), cn), jlong(reinterpret_cast<uintptr_t>(child)));
    // A title longer than the array length is looked up only up to the length.
    CHECK_EQ(jcall("GFindWindow prefix", api.GFindWindow, 0, ct.get(), cn - 1), 0);
    // Up to an inner NUL only.
    {
        std::string withNul = childTitle + std::string(1, '\0') + "tail";
        Array a = Array::of(withNul);
        CHECK_EQ(jcall("GFindWindow nul", api.GFindWindow, 0, a.get(), int(a.size())),
                 jlong(reinterpret_cast<uintptr_t>(child)));
    }

    CHECK(IsWindowVisible(child));
    CHECK_EQ(jcall("GShowWindow hide", api.GShowWindow, 0, ct.get(), cn, SW_HIDE), 2);
    CHECK(!IsWindowVisible(child));
    CHECK_EQ(jcall("GShowWindow hide again", api.GShowWindow, 0, ct.get(), cn, SW_HIDE), 1);
    CHECK_EQ(jcall("GShowWindow show", api.GShowWindow, 0, ct.get(), cn, SW_SHOW), 1);
    CHECK(IsWindowVisible(child));
    pump();

    RECT r{};
    CHECK_EQ(jcall("GMoveWindow", api.GMoveWindow, 0, ct.get(), cn, 100, 110, 300, 200), 1);
    GetWindowRect(child, &r);
    CHECK(r.left == 100 && r.top == 110 && r.right - r.left == 300 && r.bottom - r.top == 200);
    CHECK_EQ(jcall("GSetWindowPos", api.GSetWindowPos, 0, ct.get(), cn, 120, 130, 320, 240, SWP_NOACTIVATE), 1);
    GetWindowRect(child, &r);
    CHECK(r.left == 120 && r.top == 130 && r.right - r.left == 320 && r.bottom - r.top == 240);

    // The previous value decides: 0 before the first set, then non-zero.
    CHECK_EQ(jcall("GSetWindowLong first", api.GSetWindowLong, 0, ct.get(), cn, GWLP_USERDATA, 0x1234LL), 0);
    CHECK_EQ(jcall("GSetWindowLong second", api.GSetWindowLong, 0, ct.get(), cn, GWLP_USERDATA,
                   0x7FFF00005678LL),
             1);
    CHECK_EQ(GetWindowLongA(child, GWLP_USERDATA), 0x5678);  // the low 32 bits only

    CHECK_EQ(jcall("GSetParent missing parent", api.GSetParent, 0, ct.get(), cn, ct.get(), 3), -12);
    CHECK_EQ(jcall("GSetParent", api.GSetParent, 0, ct.get(), cn, pt.get(), pn), 1);
    CHECK(GetAncestor(child, GA_PARENT) == parent);
    // A child window is no longer top-level: not found by title.
    CHECK_EQ(jcall("GFindWindow child", api.GFindWindow, 0, ct.get(), cn), 0);
    CHECK_EQ(jcall("GSetParent detach missing", api.GSetParent, 0, ct.get(), cn, pt.get(), 0), -2);
    SetParent(child, nullptr);
    CHECK(GetAncestor(child, GA_PARENT) == GetDesktopWindow());
    // Parent length 0 or negative, or a parent title starting with NUL: the
    // new parent is none (the window stays top-level), never -12.
    Array nulTitle(8, 0);
    nulTitle.data()[1] = 'p';
    for (int len : {0, -5, 8}) {
        CHECK_EQ(jcall("GSetParent none", api.GSetParent, 0, ct.get(), cn, len == 8 ? nulTitle.get() : pt.get(), len),
                 1);
        CHECK(GetAncestor(child, GA_PARENT) == GetDesktopWindow());
    }
    pump();
    double took = secondsSince(t0);
    harness().note("window operations took " + std::to_string(took) + " s");
    CHECK(took < 5.0);  // no blocking hide or reparent

    // Idle time: consistent with the host's own reading.
    LASTINPUTINFO li{sizeof li, 0};
    if (GetLastInputInfo(&li) && li.dwTime != 0) {
        DWORD idleMs = GetTickCount() - li.dwTime;
        int r0 = jcall("GGetIfIdle 0", api.GGetIfIdle, 0, 0);
        if (idleMs > 1500) CHECK_EQ(r0, 1);
        if (idleMs + 500 < 1000) CHECK_EQ(r0, 0);
        CHECK_EQ(jcall("GGetIfIdle -1", api.GGetIfIdle, 0, -1), 0);
        CHECK_EQ(jcall("GGetIfIdle big", api.GGetIfIdle, 0, 1000000), 0);
    } else {
        CHECK_EQ(jcall("GGetIfIdle", api.GGetIfIdle, 0, 0), -1);
    }

    // Process priority class, read back from the system.
    CHECK_EQ(jcall("GSetProcessPriority high", api.GSetProcessPriority, 0, int(HIGH_PRIORITY_CLASS)), 1);
    CHECK_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(HIGH_PRIORITY_CLASS));
    CHECK_EQ(jcall("GSetProcessPriority normal", api.GSetProcessPriority, 0, int(NORMAL_PRIORITY_CLASS)), 1);
    CHECK_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(NORMAL_PRIORITY_CLASS));
    // A refused class is remembered: the same request again answers 1.
    CHECK_EQ(jcall("GSetProcessPriority bad", api.GSetProcessPriority, 0, 0x12345), 0);
    CHECK_EQ(jcall("GSetProcessPriority bad again", api.GSetProcessPriority, 0, 0x12345), 1);
    CHECK_EQ(jcall("GSetProcessPriority normal", api.GSetProcessPriority, 0, int(NORMAL_PRIORITY_CLASS)), 1);

    DestroyWindow(child);
    DestroyWindow(parent);
}

namespace {

struct UpnpResult {
    int first = 0, ext = 0, released = 0, extAfter = 0;
    bool natCreated = false, collectionNull = false;
    double seconds = 0;
};

// One thread's attempt: GUPNP with the mapper kept, the external address,
// GUPNP with release, the external address again.
UpnpResult upnpOn(bool initCom) {
    UpnpResult r;
    std::thread t([&] {
        HRESULT hr = S_OK;
        if (initCom) hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (initCom && SUCCEEDED(hr)) {
            // The host's own look at the service: the object exists, the
            // collection does not (there is no gateway).
            static const CLSID clsid = {0xAE1E00AA, 0x3FD5, 0x403C, {0x8A, 0x27, 0x2B, 0xBD, 0xC3, 0x0C, 0xD0, 0xE1}};
            static const IID iid = {0xB171C812, 0xCC76, 0x485A, {0x94, 0xD8, 0xB6, 0xB3, 0xA2, 0x79, 0x4E, 0x99}};
            IDispatch* nat = nullptr;
            if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, reinterpret_cast<void**>(&nat))) && nat) {
                r.natCreated = true;
                // get_StaticPortMappingCollection is the first method after IDispatch.
                using Get = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, IUnknown**);
                IUnknown* coll = nullptr;
                HRESULT g = reinterpret_cast<Get*>(*reinterpret_cast<void***>(nat))[7](nat, &coll);
                r.collectionNull = coll == nullptr;
                (void)g;
                if (coll) coll->Release();
                nat->Release();
            }
        }
        auto t0 = std::chrono::steady_clock::now();
        Array buf(64, 0x55);
        r.first = jcall("GUPNP", api.GUPNP, 0, 5060, 0);
        r.ext = jcall("GGetUPNPExtIp", api.GGetUPNPExtIp, 0, buf.get());
        if (r.ext == 64) CHECK_EQ(buf.data()[0], 0);  // nothing captured
        r.released = jcall("GUPNP release", api.GUPNP, 0, 70000, 1);
        r.extAfter = jcall("GGetUPNPExtIp after", api.GGetUPNPExtIp, 0, buf.get());
        r.seconds = secondsSince(t0);
        if (initCom && SUCCEEDED(hr)) CoUninitialize();
    });
    t.join();
    return r;
}

}  // namespace

// GUPNP with no gateway: -3 from a thread in a COM apartment (the NAT
// object exists, its collection is null) and from one without COM (the
// library never initialises COM, so the object cannot be created).
HOST_GROUP(upnp) {
    CHECK_EQ(jcall("GGetUPNPExtIp none", api.GGetUPNPExtIp, 0, jbyteArray(nullptr)), -1);
    for (bool com : {true, false}) {
        UpnpResult r = upnpOn(com);
        std::string who = com ? "COM thread" : "thread without COM";
        harness().note(who + ": GUPNP " + std::to_string(r.first) + " in " + std::to_string(r.seconds) + " s");
        CHECK_EQ(r.first, -3);
        CHECK_EQ(r.ext, 64);
        CHECK_EQ(r.released, -3);
        CHECK_EQ(r.extAfter, -1);
        CHECK(r.seconds < 20.0);
        if (com) {
            CHECK(r.natCreated);
            CHECK(r.collectionNull);
        }
    }
    // The library left this thread's COM state alone: initialising it here
    // is still the first initialisation (S_OK, not S_FALSE).
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CHECK_EQ(hr, S_OK);
    if (SUCCEEDED(hr)) CoUninitialize();
}

#endif  // _WIN32
