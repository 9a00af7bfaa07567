// Device faults on a real PulseAudio server: the server killed in the middle
// of a call and started again, a source and a sink unloaded and loaded again
// while open. The library must answer with its codes and never hang; its
// reopen paths run; once the device is back and Java opens again, capture
// and playback work again.
//
// The suite starts a private server of its own with scripts/servers/pulse.sh
// (in a folder of its own), so killing it disturbs no other suite. It skips
// itself when pulseaudio is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/settings.h"
#include "tests/support/fake_jni.h"
#include "voxlane_Sonorix.h"

#ifndef SONORIX_SOURCE_DIR
#error "SONORIX_SOURCE_DIR must name the source tree"
#endif

namespace sonorix {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FakeJni;

int64_t msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Limits: a close with every driver call hung, plus margin for a loaded
// sanitizer build; a write may reopen its player (a close and an open).
constexpr int64_t kRecCloseMs = 3100 + 2500;
constexpr int64_t kPlayCloseMs = 3600 + 2500;
constexpr int64_t kWriteMs = 3600 + 5000;
constexpr int64_t kOpenMs = 6000;

std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        const int st = pclose(p);
        if (status) *status = st;
    } else if (status) {
        *status = -1;
    }
    return out;
}

class PulseServer {
public:
    bool start() {
        int st = 0;
        const std::string out =
            run("bash " SONORIX_SOURCE_DIR "/scripts/servers/pulse.sh start '" + dir_ + "' 2>&1", &st);
        if (st != 0) {
            std::fprintf(stderr, "pulse.sh start failed: %s\n", out.c_str());
            return false;
        }
        std::ifstream env(dir_ + "/pulse.env");
        std::string line;
        while (std::getline(env, line)) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            vars_[line.substr(0, eq)] = line.substr(eq + 1);
            setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
        }
        return vars_.count("SONORIX_PULSE_PID") != 0;
    }
    void stop() { run("bash " SONORIX_SOURCE_DIR "/scripts/servers/pulse.sh stop '" + dir_ + "' >/dev/null 2>&1"); }
    // The server dies at once, as after a crash: no goodbye to its clients.
    void kill() {
        const std::string pid = vars_["SONORIX_PULSE_PID"];
        if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) ::kill(pid_t(std::stol(pid)), SIGKILL);
        for (int i = 0; i < 50 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool alive() {
        std::ifstream stat("/proc/" + vars_["SONORIX_PULSE_PID"] + "/stat");
        std::string pid, comm, state;
        return stat >> pid >> comm >> state && state != "Z";
    }
    // pactl against this server; its environment is the process's own.
    std::string pactl(const std::string& args, int* status = nullptr) { return run("timeout 5 pactl " + args + " 2>&1", status); }
    // Index of the loaded module whose arguments contain `needle`, or "".
    std::string moduleIndex(const std::string& module, const std::string& needle) {
        std::istringstream lines(pactl("list short modules"));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find(module) != std::string::npos && line.find(needle) != std::string::npos)
                return line.substr(0, line.find('\t'));
        }
        return "";
    }

    std::string dir_ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/sonorix-devfaults-" +
                       std::to_string(getpid());

private:
    std::map<std::string, std::string> vars_;
};

// Module arguments as pactl gets them through the shell: the property list
// keeps its single quotes, the description its double quotes.
const char* const kSpeakersArgs =
    "sink_name=speakers rate=48000 channels=2 \"sink_properties='device.description=\\\"Speakers (Null Output)\\\"'\"";
const char* const kLoopmicArgs =
    "master=speakers.monitor source_name=loopmic "
    "\"source_properties='device.description=\\\"Microphone (Loopback)\\\"'\"";

class DevFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (run("command -v pulseaudio").empty()) return;
        server_ = new PulseServer;
        ready_ = server_->start();
        // The log shows which open and reopen paths ran.
        logDir_ = server_->dir_ + "/work";
        run("mkdir -p '" + logDir_ + "'");
        if (chdir(logDir_.c_str()) != 0) ready_ = false;
    }
    static void TearDownTestSuite() {
        Java_voxlane_Sonorix_GDestroy(nullptr, nullptr);
        if (server_) {
            server_->stop();
            run("rm -rf '" + server_->dir_ + "'");
        }
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) {
            GTEST_SKIP() << "pulseaudio is not installed";
        }
        ASSERT_TRUE(ready_) << "the private PulseAudio server did not start";
        if (!server_->alive()) {
            ASSERT_TRUE(server_->start());
        }
        Java_voxlane_Sonorix_GSetLoglevel(nullptr, nullptr, 0, 5);
        std::remove("sonorixlog.dat");
        env_ = jni_.env();
        buf_ = jni_.newArray(4000, 0);
        tone_ = jni_.newArray(640, 0);
        auto& b = FakeJni::bytes(tone_);
        for (size_t i = 0; i + 1 < b.size(); i += 2) b[i + 1] = jbyte((i / 16) % 2 ? 40 : -40);  // a loud square wave
    }
    void TearDown() override {
        Java_voxlane_Sonorix_GDestroy(nullptr, nullptr);
        Java_voxlane_Sonorix_GSetLoglevel(nullptr, nullptr, 0, 1);
    }

    jbyteArray name(const char* n) {
        jbyteArray a = jni_.newArray(std::strlen(n));
        std::memcpy(FakeJni::bytes(a).data(), n, std::strlen(n));
        return a;
    }
    int openRecorder(int slot, const char* dev) {
        jbyteArray n = name(dev);
        EXPECT_EQ(Java_voxlane_Sonorix_GAudioRecInit(env_, nullptr, slot, n, jint(std::strlen(dev)), 640, 8000), 1);
        const auto t0 = Clock::now();
        const int r = Java_voxlane_Sonorix_GAudioRecOpen(env_, nullptr, slot);
        EXPECT_LT(msSince(t0), kOpenMs) << "recorder open held";
        return r;
    }
    int openPlayer(int slot, const char* dev) {
        jbyteArray n = name(dev);
        EXPECT_EQ(Java_voxlane_Sonorix_GAudioPlayInit(env_, nullptr, slot, n, jint(std::strlen(dev)), 8000, 1), 1);
        const auto t0 = Clock::now();
        const int r = Java_voxlane_Sonorix_GAudioPlayOpen(env_, nullptr, slot);
        EXPECT_LT(msSince(t0), kOpenMs) << "player open held";
        return r;
    }
    // One read, held to its time-out; its result.
    int read(int slot, int timeoutMs = 200) {
        const auto t0 = Clock::now();
        const int r = Java_voxlane_Sonorix_GAudioRecRead(env_, nullptr, slot, buf_, 640, timeoutMs);
        EXPECT_LT(msSince(t0), timeoutMs * 2 + 1500) << "a read held past its time-out";
        EXPECT_NE(r, 0) << "a read never returns 0";
        return r;
    }
    // Bytes captured within the time given.
    int captureFor(int slot, int ms) {
        int total = 0;
        const auto t0 = Clock::now();
        while (msSince(t0) < ms) {
            const int r = read(slot);
            if (r > 0) total += r;
        }
        return total;
    }
    int write(int slot) {
        const auto t0 = Clock::now();
        const int r = Java_voxlane_Sonorix_GAudioPlayWrite(env_, nullptr, slot, tone_, 640);
        EXPECT_LT(msSince(t0), kWriteMs) << "a write held";
        return r;
    }
    // Writes at about the real-time pace of 8 kHz mono; the results seen.
    std::map<int, int> playFor(int slot, int ms) {
        std::map<int, int> codes;
        const auto t0 = Clock::now();
        while (msSince(t0) < ms) {
            codes[write(slot)]++;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        return codes;
    }
    void closeBoth(int slot) {
        auto t0 = Clock::now();
        EXPECT_EQ(Java_voxlane_Sonorix_GAudioRecClose(env_, nullptr, slot), 1);
        EXPECT_LT(msSince(t0), kRecCloseMs) << "recorder close past its limit";
        t0 = Clock::now();
        EXPECT_EQ(Java_voxlane_Sonorix_GAudioPlayClose(env_, nullptr, slot), 1);
        EXPECT_LT(msSince(t0), kPlayCloseMs) << "player close past its limit";
    }
    static std::string logText() {
        std::ifstream f("sonorixlog.dat");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Reads for ms; the times at which the result changed, as "t=ms:code".
    std::string readTimeline(int slot, int ms, std::map<int, int>* counts) {
        std::string out;
        int last = 1 << 30;
        const auto t0 = Clock::now();
        while (msSince(t0) < ms) {
            const int r = read(slot);
            (*counts)[r]++;
            if (r != last) out += "t=" + std::to_string(msSince(t0)) + ":" + std::to_string(r) + " ";
            last = r;
        }
        return out;
    }
    static std::string show(const std::map<int, int>& codes) {
        std::string s;
        for (auto [c, n] : codes) s += std::to_string(c) + " x" + std::to_string(n) + " ";
        return s;
    }

    static PulseServer* server_;
    static bool ready_;
    static std::string logDir_;
    FakeJni jni_;
    JNIEnv* env_ = nullptr;
    jbyteArray buf_ = nullptr, tone_ = nullptr;
};

PulseServer* DevFaults::server_ = nullptr;
bool DevFaults::ready_ = false;
std::string DevFaults::logDir_;

bool playCode(int r) {
    for (int c : {1, -100, -101, -103, -104, -105, -107, -110, -111, -112, -121})
        if (r == c) return true;
    return false;
}

// A byte count, or a code a read gives while its device fails and reopens.
bool readCode(int r) {
    for (int c : {-197, -199, -196, -195, -416, -415, -411, -139, -55})
        if (r == c) return true;
    return r > 0;
}

int bytesRead(const std::map<int, int>& reads) {
    int n = 0;
    for (auto [c, k] : reads)
        if (c > 0) n += k;
    return n;
}

TEST_F(DevFaults, ServerKilledMidCallAndStartedAgain) {
    ASSERT_EQ(openRecorder(0, "Microphone (Loopback)"), 1);
    ASSERT_EQ(openPlayer(0, "Speakers (Null Output)"), 1);
    const auto before = playFor(0, 400);
    EXPECT_GT(before.count(1) ? before.at(1) : 0, 0) << show(before);
    EXPECT_GT(captureFor(0, 400), 0) << "no capture before the fault";
    EXPECT_EQ(Java_voxlane_Sonorix_GGetIfInCall(env_, nullptr), 1);

    server_->kill();
    ASSERT_FALSE(server_->alive());
    // Java goes on reading and writing: codes, no hang, no crash.
    std::map<int, int> reads, writes;
    std::string timeline;
    const auto t0 = Clock::now();
    int lastRead = 1 << 30, lastWrite = 1 << 30;
    while (msSince(t0) < 2500) {
        const int r = read(0);
        reads[r]++;
        if (r != lastRead) timeline += "t=" + std::to_string(msSince(t0)) + ":read " + std::to_string(r) + " ";
        lastRead = r;
        const int w = write(0);
        EXPECT_TRUE(playCode(w)) << w;
        writes[w]++;
        if (w != lastWrite) timeline += "t=" + std::to_string(msSince(t0)) + ":write " + std::to_string(w) + " ";
        lastWrite = w;
    }
    std::printf("devfaults: server killed: %s\n", timeline.c_str());
    const auto during = playFor(0, 500);
    for (auto [c, n] : during) EXPECT_TRUE(playCode(c)) << c;
    std::printf("devfaults: server killed: reads %s; writes %s then %s; in call %d\n", show(reads).c_str(),
                show(writes).c_str(), show(during).c_str(), Java_voxlane_Sonorix_GGetIfInCall(env_, nullptr));
    EXPECT_EQ(during.count(1), 0u) << "blocks reported queued on a server that is gone: " << show(during);
    for (auto [c, n] : reads) EXPECT_TRUE(readCode(c)) << c;
    // The recorder stopped (a waiting read ends with -197, later ones find
    // it closed), the first failed write made the player reopen, and both
    // reopens (on the driver's and the writer's thread) failed and said so,
    // before Java did anything.
    EXPECT_GT(reads.count(-197) + reads.count(-199), 0u) << show(reads);
    EXPECT_GT(writes.count(-111), 0u) << show(writes);
    const std::string reopenLog = logText();
    EXPECT_NE(reopenLog.find("failed to open recorder a"), std::string::npos) << reopenLog;
    EXPECT_NE(reopenLog.find("failed to open playback"), std::string::npos) << reopenLog;
    // Java hangs up with the server still gone, then opens again: refused.
    closeBoth(0);
    const int recGone = openRecorder(0, "Microphone (Loopback)");
    const int playGone = openPlayer(0, "Speakers (Null Output)");
    EXPECT_LT(recGone, 0) << "a recorder opened without a server";
    EXPECT_EQ(playGone, 0) << "a player opened without a server";
    closeBoth(0);
    const std::string log = logText();
    std::printf("devfaults: open without a server: recorder %d, player %d; log: %s\n", recGone, playGone,
                log.c_str());
    EXPECT_NE(log.find("failed to open recorder a"), std::string::npos);
    EXPECT_NE(log.find("failed to open playback"), std::string::npos);

    // The server comes back; Java opens again and the call works.
    ASSERT_TRUE(server_->start());
    ASSERT_GT(openRecorder(0, "Microphone (Loopback)"), 0);
    ASSERT_EQ(openPlayer(0, "Speakers (Null Output)"), 1);
    const auto after = playFor(0, 600);
    EXPECT_GT(after.count(1) ? after.at(1) : 0, 0) << "playback after the restart: " << show(after);
    EXPECT_GT(captureFor(0, 600), 0) << "no capture after the restart";
    closeBoth(0);
    EXPECT_EQ(Java_voxlane_Sonorix_GGetIfInCall(env_, nullptr), 0);
}

TEST_F(DevFaults, SourceUnloadedAndLoadedWhileOpen) {
    ASSERT_EQ(openRecorder(1, "Microphone (Loopback)"), 1);
    EXPECT_GT(captureFor(1, 400), 0);
    const std::string idx = server_->moduleIndex("module-remap-source", "source_name=loopmic");
    ASSERT_FALSE(idx.empty()) << server_->pactl("list short modules");
    int st = 0;
    server_->pactl("unload-module " + idx, &st);
    ASSERT_EQ(st, 0);
    std::map<int, int> reads;
    const std::string timeline = readTimeline(1, 1500, &reads);
    std::printf("devfaults: source unloaded: reads %s(%s); log: %s\n", show(reads).c_str(), timeline.c_str(),
                logText().c_str());
    // The recorder reopened by itself onto what is left and captures on.
    for (auto [c, n] : reads) EXPECT_TRUE(readCode(c)) << c;
    EXPECT_GT(reads.count(-197) + reads.count(-199), 0u) << timeline;
    EXPECT_GT(bytesRead(reads), 0) << "no capture after the source went: " << timeline;
    server_->pactl(std::string("load-module module-remap-source ") + kLoopmicArgs, &st);
    ASSERT_EQ(st, 0);
    // Java reopens the device by name once it is back.
    auto t1 = Clock::now();
    EXPECT_EQ(Java_voxlane_Sonorix_GAudioRecClose(env_, nullptr, 1), 1);
    EXPECT_LT(msSince(t1), kRecCloseMs);
    ASSERT_EQ(openRecorder(1, "Microphone (Loopback)"), 1);
    EXPECT_GT(captureFor(1, 600), 0) << "no capture once the source is back";
    // The stream reads from the source named (its index in the short lists).
    std::string loopmic;
    {
        std::istringstream lines(server_->pactl("list short sources"));
        std::string line;
        while (std::getline(lines, line))
            if (line.find("\tloopmic\t") != std::string::npos) loopmic = line.substr(0, line.find('\t'));
    }
    ASSERT_FALSE(loopmic.empty());
    bool fromLoopmic = false;
    {
        std::istringstream lines(server_->pactl("list short source-outputs"));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream cols(line);
            std::string index, source;
            cols >> index >> source;
            if (source == loopmic) fromLoopmic = true;
        }
    }
    EXPECT_TRUE(fromLoopmic) << server_->pactl("list short source-outputs");
    t1 = Clock::now();
    EXPECT_EQ(Java_voxlane_Sonorix_GAudioRecClose(env_, nullptr, 1), 1);
    EXPECT_LT(msSince(t1), kRecCloseMs);
}

TEST_F(DevFaults, SinkUnloadedAndLoadedWhileOpen) {
    ASSERT_EQ(openPlayer(2, "Speakers (Null Output)"), 1);
    ASSERT_EQ(openRecorder(2, "Microphone (Loopback)"), 1);  // its master is the sink's monitor
    const auto before = playFor(2, 400);
    EXPECT_GT(before.count(1) ? before.at(1) : 0, 0) << show(before);
    // The remapped microphone goes with its master; unload both.
    const std::string mic = server_->moduleIndex("module-remap-source", "source_name=loopmic");
    const std::string sink = server_->moduleIndex("module-null-sink", "sink_name=speakers");
    ASSERT_FALSE(sink.empty());
    int st = 0;
    if (!mic.empty()) server_->pactl("unload-module " + mic);
    server_->pactl("unload-module " + sink, &st);
    ASSERT_EQ(st, 0);
    const auto during = playFor(2, 1500);
    for (auto [c, n] : during) EXPECT_TRUE(playCode(c)) << c;
    std::map<int, int> reads;
    const std::string timeline = readTimeline(2, 500, &reads);
    std::printf("devfaults: sink unloaded: writes %s; reads %s(%s); log: %s\n", show(during).c_str(),
                show(reads).c_str(), timeline.c_str(), logText().c_str());
    // The player reopened by itself onto the default sink and plays on.
    EXPECT_GT(during.count(1), 0u) << "no playback after the sink went: " << show(during);
    for (auto [c, n] : reads) EXPECT_TRUE(readCode(c)) << c;
    server_->pactl(std::string("load-module module-null-sink ") + kSpeakersArgs, &st);
    ASSERT_EQ(st, 0);
    server_->pactl(std::string("load-module module-remap-source ") + kLoopmicArgs, &st);
    ASSERT_EQ(st, 0);
    server_->pactl("set-default-sink speakers");
    server_->pactl("set-default-source loopmic");
    // A new idle null sink renders ahead; a suspend and resume stops that.
    server_->pactl("suspend-sink speakers 1");
    server_->pactl("suspend-sink speakers 0");
    closeBoth(2);
    ASSERT_EQ(openPlayer(2, "Speakers (Null Output)"), 1);
    ASSERT_EQ(openRecorder(2, "Microphone (Loopback)"), 1);
    const auto after = playFor(2, 600);
    EXPECT_GT(after.count(1) ? after.at(1) : 0, 0) << "playback once the sink is back: " << show(after);
    EXPECT_GT(captureFor(2, 600), 0) << "no capture once the sink and its monitor are back";
    closeBoth(2);
}

}  // namespace
}  // namespace sonorix
