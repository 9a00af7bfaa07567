// The sound backend without a server, with a server that refuses or never
// answers, and with a server that is killed or hangs in the middle of a call.
// Each test starts servers of its own (scripts/servers/pulse.sh) and points
// the library at them through PULSE_SERVER.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pulse/pulse_mixer.h"
#include "platform/linux/pulse/pulse_wave.h"
#include "pulse_backend.h"
#include "pulse_probe.h"

using namespace sonorix::platform;
using namespace sonorix::platform::pulse;
using namespace std::chrono_literals;
using namespace probe;

namespace {


std::string scratch(const std::string& name) {
    const char* base = std::getenv("SONORIX_PULSE_SCRATCH");
    std::string dir = std::string(base ? base : "/tmp/sonorix-pulse-loss") + "/" + name;
    std::string cmd = "mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return "/tmp";
    return dir;
}

// Reaps whatever the scripts left to this process (it is their subreaper).
void reap() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// A private server of this test, stopped at the end.
class Server {
public:
    explicit Server(std::string dir) : dir_(std::move(dir)) {}
    ~Server() { stop(); }
    bool start() {
        const char* script = std::getenv("SONORIX_PULSE_SCRIPT");
        if (!script) return false;
        std::string cmd = std::string("bash '") + script + "' start '" + dir_ + "' >'" + dir_ + "/start.log' 2>&1";
        if (std::system(cmd.c_str()) != 0) return false;
        std::ifstream env(dir_ + "/pulse.env");
        std::string line;
        while (std::getline(env, line)) {
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key.rfind("PULSE_", 0) == 0) setenv(key.c_str(), value.c_str(), 1);
            if (key == "SONORIX_PULSE_PID") pid_ = pid_t(std::stol(value));
        }
        return pid_ > 0;
    }
    void kill9() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    void stop() {
        const char* script = std::getenv("SONORIX_PULSE_SCRIPT");
        if (script) {
            std::string cmd = std::string("bash '") + script + "' stop '" + dir_ + "' >/dev/null 2>&1";
            (void)std::system(cmd.c_str());
        }
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
        reap();
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

// A socket file: bound only (connections refused) or also listening (and
// never answering).
class FakeSocket {
public:
    FakeSocket(const std::string& path, bool listening) : path_(path) {
        ::unlink(path.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && (!listening || ::listen(fd_, 16) == 0);
    }
    ~FakeSocket() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool ok() const { return ok_; }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

// Every call of a machine without a server: nothing there, quickly (under
// the 1 s connection deadline a wait would cost).
void expectNoDevices(long limitMs) {
    auto t0 = Clock::now();
    EXPECT_EQ(inp().numDevs(), 0u);
    EXPECT_EQ(out().numDevs(), 0u);
    EXPECT_EQ(mix().numDevs(), 0u);
    char a[kPnameLen];
    char16_t w[kPnameLen];
    EXPECT_EQ(inp().devCapsA(0, a), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(out().devCapsW(0, w), MMSYSERR_BADDEVICEID);
    WaveHandle h = reinterpret_cast<WaveHandle>(1);
    for (uint32_t flags : {CALLBACK_FUNCTION, CALLBACK_FUNCTION | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE}) {
        EXPECT_EQ(inp().open(&h, WAVE_MAPPER, pcm(8000, 1), probe::Events::callback, 0, flags), MMSYSERR_BADDEVICEID);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(out().open(&h, WAVE_MAPPER, pcm(8000, 1), probe::Events::callback, 0, flags), MMSYSERR_BADDEVICEID);
    }
    EXPECT_EQ(out().open(&h, 0, pcm(8000, 1), nullptr, 0, 0), MMSYSERR_BADDEVICEID);
    MixerHandle m;
    EXPECT_EQ(mix().open(&m, 0, MIXER_OBJECTF_MIXER), MMSYSERR_BADDEVICEID);
    EXPECT_LT(ms(Clock::now() - t0), limitMs);
}

class Loss : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The servers the scripts start are orphans; this process reaps them.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void SetUp() override { ASSERT_NE(std::getenv("SONORIX_PULSE_SCRIPT"), nullptr); }
    void TearDown() override {
        // Let the hold-off after an unanswered server run out.
        std::this_thread::sleep_for(2100ms);
    }
};

}  // namespace

TEST_F(Loss, NoServerRefusedOrSilentMeansNoDevices) {
    std::string dir = scratch("none");
    setenv("PULSE_SERVER", ("unix:" + dir + "/nothing-here").c_str(), 1);
    expectNoDevices(800);

    {
        FakeSocket refused(dir + "/refused", false);
        ASSERT_TRUE(refused.ok());
        setenv("PULSE_SERVER", ("unix:" + dir + "/refused").c_str(), 1);
        expectNoDevices(800);
    }

    // A server that takes the connection and never answers costs one
    // connection deadline; the calls after it fail at once.
    FakeSocket silent(dir + "/silent", true);
    ASSERT_TRUE(silent.ok());
    setenv("PULSE_SERVER", ("unix:" + dir + "/silent").c_str(), 1);
    auto t0 = Clock::now();
    EXPECT_EQ(out().numDevs(), 0u);
    long first = ms(Clock::now() - t0);
    EXPECT_GE(first, 1000);
    EXPECT_LE(first, 2500);
    expectNoDevices(800);
}

TEST_F(Loss, KilledServerFailsTheCallInProgressAndComesBack) {
    Server server(scratch("killed"));
    ASSERT_TRUE(server.start());
    ASSERT_EQ(out().numDevs(), 3u);

    probe::Events capture, playback;
    WaveHandle in = nullptr, pb = nullptr;
    std::vector<std::unique_ptr<Block>> inBlocks, outBlocks;
    std::atomic<uint32_t> requeue{0};
    std::atomic<bool> failed{false};
    std::atomic<WaveHeader*> refused{nullptr};
    // The recorder hands each block straight back, until that fails.
    capture.hook = [&](const probe::Event& e) {
        if (e.msg != WIM_DATA || failed) return;
        storeHeaderFlags(*e.hdr, 0);
        uint32_t r = inp().prepareHeader(in, e.hdr);
        if (r == 0) r = inp().addBuffer(in, e.hdr);
        if (r != 0) {
            requeue = r;
            refused = e.hdr;
            failed = true;
        }
    };
    ASSERT_EQ(inp().open(&in, 0, pcm(8000, 1), probe::Events::callback, capture.instance(), CALLBACK_FUNCTION), 0u);
    for (int i = 0; i < 6; ++i) {
        inBlocks.push_back(std::make_unique<Block>(640));
        ASSERT_EQ(inp().prepareHeader(in, &inBlocks.back()->h), 0u);
        ASSERT_EQ(inp().addBuffer(in, &inBlocks.back()->h), 0u);
    }
    ASSERT_EQ(inp().start(in), 0u);
    ASSERT_EQ(out().open(&pb, 0, pcm(8000, 1), probe::Events::callback, playback.instance(), CALLBACK_FUNCTION), 0u);
    for (int i = 0; i < 30; ++i) {  // 1.2 s
        outBlocks.push_back(std::make_unique<Block>(640));
        ASSERT_EQ(out().prepareHeader(pb, &outBlocks.back()->h), 0u);
        ASSERT_EQ(out().write(pb, &outBlocks.back()->h), 0u);
    }
    ASSERT_TRUE(capture.waitFor(2s, [&](auto&) { return capture.count(WIM_DATA) >= 3; }));

    server.kill9();
    auto t0 = Clock::now();
    // Every block comes back; handing one back again fails, so a recorder
    // reopens, and a write fails, so a player reopens.
    ASSERT_TRUE(playback.waitFor(2s, [&](auto&) { return playback.count(WOM_DONE) == outBlocks.size(); }));
    ASSERT_TRUE(capture.waitFor(2s, [&](auto&) { return failed.load(); }));
    EXPECT_LT(ms(Clock::now() - t0), 1000);
    EXPECT_EQ(requeue.load(), MMSYSERR_NODRIVER);
    // All back, but the one the driver refused; a block handed back just
    // before the loss returns a moment later.
    auto allBack = [&] {
        for (auto& b : inBlocks)
            if (!((headerFlags(b->h) & WHDR_DONE) || &b->h == refused.load())) return false;
        return true;
    };
    EXPECT_TRUE(capture.waitFor(2s, [&](auto&) { return allBack(); }));
    for (auto& b : outBlocks) EXPECT_TRUE(headerFlags(b->h) & WHDR_DONE);
    Block more(640);
    ASSERT_EQ(out().prepareHeader(pb, &more.h), 0u);
    EXPECT_EQ(out().write(pb, &more.h), MMSYSERR_NODRIVER);
    EXPECT_EQ(out().setPlaybackRate(pb, kRateFast), MMSYSERR_NODRIVER);
    uint32_t vol;
    EXPECT_EQ(out().getVolume(pb, &vol), MMSYSERR_NODRIVER);
    expectNoDevices(800);
    // Closing a failed device works and notifies.
    EXPECT_EQ(inp().close(in), 0u);
    EXPECT_EQ(out().close(pb), 0u);
    EXPECT_TRUE(capture.waitFor(1s, [&](auto& l) { return !l.empty() && l.back().msg == WIM_CLOSE; }));
    EXPECT_TRUE(playback.waitFor(1s, [&](auto& l) { return !l.empty() && l.back().msg == WOM_CLOSE; }));

    // A server that is back is found again.
    ASSERT_TRUE(server.start());
    EXPECT_EQ(out().numDevs(), 3u);
    EXPECT_EQ(inp().numDevs(), 2u);
    probe::Events again;
    ASSERT_EQ(out().open(&pb, 0, pcm(8000, 1), probe::Events::callback, again.instance(), CALLBACK_FUNCTION), 0u);
    ASSERT_EQ(out().prepareHeader(pb, &more.h), 0u);
    ASSERT_EQ(out().write(pb, &more.h), 0u);
    EXPECT_TRUE(again.waitFor(2s, [&](auto&) { return again.count(WOM_DONE) == 1; }));
    EXPECT_EQ(out().close(pb), 0u);
    EXPECT_TRUE(again.waitClosed());
}

TEST_F(Loss, HungServerFailsTheCallWithinADeadline) {
    Server server(scratch("hung"));
    ASSERT_TRUE(server.start());
    probe::Events playback, capture;
    WaveHandle pb = nullptr, in = nullptr;
    ASSERT_EQ(out().open(&pb, 0, pcm(8000, 1), probe::Events::callback, playback.instance(), CALLBACK_FUNCTION), 0u);
    ASSERT_EQ(inp().open(&in, 1, pcm(8000, 1), probe::Events::callback, capture.instance(), CALLBACK_FUNCTION), 0u);
    std::vector<std::unique_ptr<Block>> blocks;
    for (int i = 0; i < 40; ++i) {  // 1.6 s
        blocks.push_back(std::make_unique<Block>(640));
        ASSERT_EQ(out().prepareHeader(pb, &blocks.back()->h), 0u);
        ASSERT_EQ(out().write(pb, &blocks.back()->h), 0u);
    }
    Block inBlock(640);
    ASSERT_EQ(inp().prepareHeader(in, &inBlock.h), 0u);
    ASSERT_EQ(inp().addBuffer(in, &inBlock.h), 0u);
    ASSERT_TRUE(playback.waitFor(2s, [&](auto&) { return playback.count(WOM_DONE) >= 2; }));

    server.signal(SIGSTOP);
    auto t0 = Clock::now();
    // No more progress; the backend notices the silence and fails the call.
    ASSERT_TRUE(playback.waitFor(6s, [&](auto&) { return playback.count(WOM_DONE) == blocks.size(); }));
    long failedAfter = ms(Clock::now() - t0);
    EXPECT_GE(failedAfter, 2500);
    EXPECT_LE(failedAfter, 4500);
    EXPECT_TRUE(capture.waitFor(1s, [&](auto&) { return capture.count(WIM_DATA) == 1; }));
    Block more(640);
    ASSERT_EQ(out().prepareHeader(pb, &more.h), 0u);
    EXPECT_EQ(out().write(pb, &more.h), MMSYSERR_NODRIVER);
    // Calls neither hang nor wait again while the server stays silent.
    t0 = Clock::now();
    EXPECT_EQ(out().numDevs(), 0u);
    WaveHandle h;
    EXPECT_EQ(out().open(&h, 0, pcm(8000, 1), nullptr, 0, 0), MMSYSERR_BADDEVICEID);
    EXPECT_LT(ms(Clock::now() - t0), 800);  // no wait of the 1 s connection deadline
    EXPECT_EQ(out().close(pb), 0u);
    EXPECT_EQ(inp().close(in), 0u);
    EXPECT_TRUE(capture.waitClosed());
    EXPECT_TRUE(playback.waitClosed());
    server.signal(SIGCONT);
}
