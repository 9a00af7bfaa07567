// The X11 desktop against real servers: a bare Xvfb and one managed by
// openbox (SONORIX_X_DISPLAY, SONORIX_X_WM_DISPLAY from scripts/servers/
// xvfb.sh). Windows are made and checked through a connection of the
// test's own; the desktop under test has its own private connection.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xutil.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <memory>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/linux/x11/x11_desktop.h"
#include "x11_probe.h"

extern char** environ;

namespace sonorix {
namespace {

using platform::lnx::x11::X11Desktop;
using test::X11Probe;
using Info = std::map<std::string, long>;
using Clock = std::chrono::steady_clock;

std::string uniqueTitle(const std::string& what) {
    static std::atomic<int> n{0};
    return "sonorix " + what + " " + std::to_string(getpid()) + "-" + std::to_string(n++);
}

long msSince(Clock::time_point t) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

struct Server {
    const char* name;
    const char* variable;
};
void PrintTo(const Server& s, std::ostream* os) { *os << s.name; }

class X11 : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        const char* d = std::getenv(GetParam().variable);
        ASSERT_TRUE(d && *d) << GetParam().variable << " is not set: start scripts/servers/xvfb.sh";
        display = d;
        probe = std::make_unique<X11Probe>(d);
        ASSERT_TRUE(probe->ok()) << "cannot open " << d;
        wm = probe->windowManager();
        ASSERT_EQ(wm, std::string(GetParam().name) == "openbox") << "server " << d;
        desk = std::make_unique<X11Desktop>(d);
    }
    void TearDown() override {
        desk.reset();
        if (probe)
            for (Window w : made) probe->destroy(w);
    }
    Window make(const std::string& title, int x = 100, int y = 100, int w = 320, int h = 240, bool mapped = true,
                X11Probe::Naming naming = X11Probe::Naming::NetWmName) {
        Window win = probe->create(title, x, y, w, h, mapped, naming);
        made.push_back(win);
        return win;
    }
    Info info(Window w) { return probe->info(w); }
    bool eventually(Window w, std::function<bool(const Info&)> pred) { return probe->waitFor(w, pred); }
    static bool isViewable(const Info& i) { return i.at("map") == IsViewable; }

    std::string display;
    std::unique_ptr<X11Probe> probe;
    std::unique_ptr<X11Desktop> desk;
    std::vector<Window> made;
    bool wm = false;
};

TEST_P(X11, FindsTheClientByItsExactTitle) {
    std::string title = uniqueTitle("find");
    Window w = make(title);
    Window longer = make(title + " more");
    std::string latin1 = uniqueTitle("caf\xE9");  // WM_NAME only, Latin-1
    Window old = make(latin1, 20, 20, 50, 50, true, X11Probe::Naming::WmNameLatin1);
    std::string utf8 = latin1;
    utf8.replace(utf8.find('\xE9'), 1, "\xC3\xA9");

    EXPECT_EQ(desk->findWindow(title.c_str()), w);  // the client, not a frame
    EXPECT_EQ(desk->findWindow((title + " more").c_str()), longer);
    EXPECT_EQ(desk->findWindow(title.substr(0, title.size() - 1).c_str()), 0u);
    EXPECT_EQ(desk->findWindow(utf8.c_str()), old);
    EXPECT_EQ(desk->findWindow(latin1.c_str()), 0u);  // the bytes are taken as UTF-8
    EXPECT_EQ(desk->findWindow("legacy name"), 0u);   // _NET_WM_NAME wins over WM_NAME
    if (wm) {  // really framed
        EXPECT_NE(Window(info(w).at("parent")), Window(info(w).at("root")));
    }
}

TEST_P(X11, FindsWindowsThatWereNeverShown) {
    std::string title = uniqueTitle("never shown");
    Window w = make(title, 10, 10, 50, 50, false);
    EXPECT_EQ(desk->findWindow(title.c_str()), w);
}

TEST_P(X11, HideAndShowReportTheVisibilityBefore) {
    std::string title = uniqueTitle("hide");
    Window w = make(title);
    EXPECT_TRUE(desk->showWindow(w, platform::kSwHide));
    EXPECT_TRUE(eventually(w, [](const Info& i) { return i.at("map") == IsUnmapped && i.at("wmstate") <= 0; }));
    EXPECT_FALSE(desk->showWindow(w, platform::kSwHide));
    EXPECT_EQ(desk->findWindow(title.c_str()), w);  // hidden windows count

    EXPECT_FALSE(desk->showWindow(w, platform::kSwShow));
    EXPECT_TRUE(eventually(w, isViewable));
    EXPECT_TRUE(desk->showWindow(w, platform::kSwShow));
    // An unknown command changes nothing and reports the visibility.
    EXPECT_TRUE(desk->showWindow(w, 77));
    EXPECT_TRUE(isViewable(info(w)));
}

TEST_P(X11, MinimizeCountsAsVisibleAndRestoreBringsItBack) {
    std::string title = uniqueTitle("minimize");
    Window w = make(title);
    EXPECT_TRUE(desk->showWindow(w, platform::kSwMinimize));
    if (wm) {
        EXPECT_TRUE(eventually(w, [](const Info& i) { return i.at("wmstate") == IconicState; }));
    } else {
        EXPECT_TRUE(eventually(w, [](const Info& i) { return i.at("map") == IsUnmapped; }));
    }
    EXPECT_TRUE(desk->showWindow(w, platform::kSwMinimize));  // iconic still counts as visible
    EXPECT_TRUE(desk->showWindow(w, platform::kSwRestore));
    EXPECT_TRUE(eventually(w, [&](const Info& i) { return isViewable(i) && (!wm || i.at("wmstate") == NormalState); }));

    // A hidden window minimized: iconic, never shown in between.
    EXPECT_TRUE(desk->showWindow(w, platform::kSwHide));
    EXPECT_TRUE(eventually(w, [](const Info& i) { return i.at("map") == IsUnmapped; }));
    EXPECT_FALSE(desk->showWindow(w, platform::kSwShowMinimized));
    if (wm) {
        EXPECT_TRUE(eventually(w, [](const Info& i) { return i.at("wmstate") == IconicState; }));
    }
    EXPECT_TRUE(desk->showWindow(w, platform::kSwShowNormal));
    EXPECT_TRUE(eventually(w, isViewable));
}

TEST_P(X11, MaximizeFillsTheScreenAndRestoreUndoesTheState) {
    Window w = make(uniqueTitle("maximize"), 200, 200, 300, 200);
    EXPECT_TRUE(desk->showWindow(w, platform::kSwMaximize));
    int sw = DisplayWidth(probe->display(), DefaultScreen(probe->display()));
    EXPECT_TRUE(eventually(w, [&](const Info& i) {
        return i.at("maxv") == 1 && i.at("maxh") == 1 && i.at("fw") >= sw - 2 && i.at("fx") <= 1;
    })) << "frame " << info(w).at("fx") << "," << info(w).at("fy") << " " << info(w).at("fw");
    EXPECT_TRUE(desk->showWindow(w, platform::kSwRestore));
    EXPECT_TRUE(eventually(w, [](const Info& i) { return i.at("maxv") == 0 && i.at("maxh") == 0; }));
}

TEST_P(X11, MoveWindowPlacesTheOuterFrame) {
    Window w = make(uniqueTitle("move"));
    ASSERT_TRUE(desk->moveWindow(w, 150, 120, 400, 300, true));
    EXPECT_TRUE(eventually(w, [](const Info& i) {
        return i.at("fx") == 150 && i.at("fy") == 120 && i.at("fw") == 400 && i.at("fh") == 300;
    })) << "frame " << info(w).at("fx") << "," << info(w).at("fy") << " " << info(w).at("fw") << "x"
        << info(w).at("fh");
    if (wm) {  // the client is smaller than its frame
        EXPECT_LT(info(w).at("w"), 400);
    }
    // Partly off the screen.
    ASSERT_TRUE(desk->moveWindow(w, -20, -30, 300, 200, true));
    EXPECT_TRUE(eventually(w, [](const Info& i) { return i.at("fx") == -20 && i.at("fy") == -30; }))
        << "frame " << info(w).at("fx") << "," << info(w).at("fy");
    // Sizes below the frame's own give the smallest client, not an error.
    ASSERT_TRUE(desk->moveWindow(w, 40, 30, 0, 0, true));
    EXPECT_TRUE(eventually(w, [](const Info& i) { return i.at("fx") == 40 && i.at("fy") == 30 && i.at("w") >= 1; }))
        << "frame " << info(w).at("fx") << "," << info(w).at("fy");
}

TEST_P(X11, SetWindowPosHonoursItsFlags) {
    Window a = make(uniqueTitle("pos a"), 50, 50, 200, 150);
    Window b = make(uniqueTitle("pos b"), 60, 60, 200, 150);
    ASSERT_GT(info(b).at("stack"), info(a).at("stack"));

    // Size only: the frame keeps its corner.
    Info before = info(a);
    ASSERT_TRUE(desk->setWindowPos(a, 0, 999, 999, 260, 180, platform::kSwpNoMove | platform::kSwpNoZOrder));
    EXPECT_TRUE(eventually(a, [&](const Info& i) {
        return i.at("fw") == 260 && i.at("fh") == 180 && i.at("fx") == before.at("fx") && i.at("fy") == before.at("fy");
    }));
    EXPECT_LT(info(a).at("stack"), info(b).at("stack"));  // SWP_NOZORDER: not raised

    // Move only, and raised to the top of the order.
    ASSERT_TRUE(desk->setWindowPos(a, 0, 300, 310, 1, 1, platform::kSwpNoSize));
    EXPECT_TRUE(eventually(a, [&](const Info& i) {
        return i.at("fx") == 300 && i.at("fy") == 310 && i.at("fw") == 260 && i.at("stack") > info(b).at("stack");
    }));

    // Hide and show through the flags.
    ASSERT_TRUE(desk->setWindowPos(b, 0, 0, 0, 0, 0,
                                   platform::kSwpNoMove | platform::kSwpNoSize | platform::kSwpHideWindow));
    EXPECT_TRUE(eventually(b, [](const Info& i) { return i.at("map") == IsUnmapped; }));
    ASSERT_TRUE(desk->setWindowPos(b, 0, 0, 0, 0, 0,
                                   platform::kSwpNoMove | platform::kSwpNoSize | platform::kSwpShowWindow));
    EXPECT_TRUE(eventually(b, isViewable));
}

TEST_P(X11, SetWindowLongMapsCaptionAndTopmost) {
    using namespace platform;
    Window w = make(uniqueTitle("style"));
    uint32_t style = uint32_t(desk->setWindowLong(w, kGwlStyle, int32_t(kWsPopup | kWsVisible)));
    EXPECT_EQ(style & (kWsVisible | kWsCaption | kWsThickFrame), kWsVisible | kWsCaption | kWsThickFrame);
    EXPECT_EQ(style & (kWsPopup | kWsChild), 0u);
    EXPECT_TRUE(eventually(w, [](const Info& i) { return i.at("decor") == 0; }));
    style = uint32_t(desk->setWindowLong(w, kGwlStyle, int32_t(kWsCaption | kWsSysMenu | kWsVisible)));
    EXPECT_EQ(style & (kWsPopup | kWsCaption), kWsPopup);  // undecorated now
    EXPECT_TRUE(eventually(w, [](const Info& i) { return i.at("decor") == (8 | 2 | 16); }));

    uint32_t ex = uint32_t(desk->setWindowLong(w, kGwlExStyle, int32_t(kWsExTopmost)));
    EXPECT_EQ(ex & kWsExTopmost, 0u);
    EXPECT_TRUE(eventually(w, [](const Info& i) { return i.at("above") == 1; }));
    ex = uint32_t(desk->setWindowLong(w, kGwlExStyle, 0));
    EXPECT_EQ(ex & kWsExTopmost, kWsExTopmost);
    EXPECT_TRUE(eventually(w, [](const Info& i) { return i.at("above") == 0; }));

    EXPECT_EQ(desk->setWindowLong(w, -21, 5), 0);  // no such window value here
}

TEST_P(X11, SetParentEmbedsAndDetaches) {
    std::string childTitle = uniqueTitle("child");
    Window parent = make(uniqueTitle("parent"), 100, 100, 500, 400);
    Window child = make(childTitle, 40, 50, 200, 100);
    Window root = Window(info(child).at("root"));

    EXPECT_EQ(desk->setParent(child, parent), root);  // a top-level window's parent is the desktop
    EXPECT_TRUE(eventually(child, [&](const Info& i) { return Window(i.at("parent")) == parent && isViewable(i); }))
        << "parent " << info(child).at("parent") << " map " << info(child).at("map");
    EXPECT_EQ(info(child).at("px"), 40);  // its position numbers are kept
    EXPECT_EQ(info(child).at("py"), 50);
    // Still found by its title, so that it can be detached again.
    EXPECT_EQ(desk->findWindow(childTitle.c_str()), child);
    // A child window moves within its parent.
    ASSERT_TRUE(desk->moveWindow(child, 5, 6, 120, 80, true));
    EXPECT_TRUE(eventually(child, [](const Info& i) {
        return i.at("px") == 5 && i.at("py") == 6 && i.at("w") == 120 && i.at("h") == 80;
    }));

    EXPECT_EQ(desk->setParent(child, 0), parent);
    EXPECT_TRUE(eventually(child, [&](const Info& i) {
        return Window(i.at("toplevel")) != Window(info(parent).at("toplevel")) && isViewable(i) &&
               (!wm || i.at("wmstate") == NormalState);
    }));
    if (!wm) {
        EXPECT_EQ(Window(info(child).at("parent")), root);
    }
    // Detaching a top-level window leaves it as it is.
    EXPECT_EQ(desk->setParent(child, 0), root);
    // A window cannot become its own parent, nor the child of its child.
    EXPECT_EQ(desk->setParent(child, child), 0u);
}

TEST_P(X11, AWindowThatIsGoneFailsCleanly) {
    Window w = make(uniqueTitle("gone"));
    probe->destroy(w);
    made.clear();
    EXPECT_FALSE(desk->showWindow(w, platform::kSwShow));
    EXPECT_FALSE(desk->moveWindow(w, 1, 1, 10, 10, true));
    EXPECT_FALSE(desk->setWindowPos(w, 0, 1, 1, 10, 10, 0));
    EXPECT_EQ(desk->setWindowLong(w, platform::kGwlStyle, 0), 0);
    EXPECT_EQ(desk->setParent(w, 0), 0u);
    // The connection is still good afterwards.
    std::string title = uniqueTitle("after gone");
    Window w2 = make(title);
    EXPECT_EQ(desk->findWindow(title.c_str()), w2);
}

TEST_P(X11, LastInputIsOnTheLibraryClock) {
    uint32_t tick = 0;
    ASSERT_TRUE(desk->lastInputTick(&tick));
    long idle = probe->idleMs();
    ASSERT_GE(idle, 0);
    uint32_t sinceInput = platform::kernel().tickCount() - tick;
    EXPECT_NEAR(double(sinceInput), double(idle), 250.0);
}

TEST_P(X11, ConcurrentCallersShareTheConnection) {
    std::vector<Window> wins;
    std::vector<std::string> titles;
    for (int i = 0; i < 4; ++i) {
        titles.push_back(uniqueTitle("concurrent"));
        wins.push_back(make(titles.back(), 30 * i, 30 * i, 100, 80));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) {
                if (desk->findWindow(titles[t].c_str()) != wins[t]) ++wrong;
                if (!desk->moveWindow(wins[t], 40 * t, 20 + k, 150, 100, true)) ++wrong;
                uint32_t tick = 0;
                if (!desk->lastInputTick(&tick)) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, X11,
                         ::testing::Values(Server{"bare", "SONORIX_X_DISPLAY"},
                                           Server{"openbox", "SONORIX_X_WM_DISPLAY"}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Without a usable server -------------------------------------------

TEST(X11Unavailable, NoDisplayMeansNoWindowAndNoLastInput) {
    for (const char* name : {"", ":4711", "nohost.invalid:0"}) {
        SCOPED_TRACE(name);
        X11Desktop desk(name);
        auto start = Clock::now();
        uint32_t tick = 0;
        EXPECT_EQ(desk.findWindow("anything"), 0u);
        EXPECT_FALSE(desk.lastInputTick(&tick));
        EXPECT_FALSE(desk.showWindow(0x400001, platform::kSwShow));
        EXPECT_EQ(desk.setParent(0x400001, 0), 0u);
        EXPECT_LT(msSince(start), 3000);
    }
}

// A TCP "X server" that accepts connections and never says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        for (int n = 100; n < 900 && display_ < 0; ++n) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(6000 + n));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0) display_ = n;
        }
    }
    ~SilentServer() { close(fd_); }
    std::string name() const { return "127.0.0.1:" + std::to_string(display_); }
    bool ok() const { return display_ >= 0; }

private:
    int fd_ = -1;
    int display_ = -1;
};

TEST(X11Unavailable, AServerThatNeverAnswersCostsOneDeadlineOnce) {
    SilentServer silent;
    ASSERT_TRUE(silent.ok());
    X11Desktop desk(silent.name().c_str());
    auto start = Clock::now();
    EXPECT_EQ(desk.findWindow("anything"), 0u);
    long first = msSince(start);
    EXPECT_GE(first, 1000);
    EXPECT_LT(first, 4000);
    start = Clock::now();
    uint32_t tick = 0;
    EXPECT_FALSE(desk.lastInputTick(&tick));
    EXPECT_FALSE(desk.moveWindow(0x400001, 0, 0, 10, 10, true));
    EXPECT_LT(msSince(start), 900);  // no second wait (that would cost 1000 ms or more)
}

// ---- A server that goes away -----------------------------------------

// A private Xvfb, for the one test that kills its server.
class OwnXvfb {
public:
    // display: the number to serve, or -1 for any free one.
    explicit OwnXvfb(int display = -1) {
        int p[2];
        if (pipe(p) != 0) return;
        std::string fd = std::to_string(p[1]);
        std::string number = ":" + std::to_string(display);
        std::vector<const char*> argv = {"Xvfb"};
        if (display >= 0) argv.push_back(number.c_str());
        // No reset when the last client leaves: a reset writes the display
        // number again, to a pipe closed by then, and the server dies of it.
        for (const char* a : {"-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24"})
            argv.push_back(a);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, p[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char**>(argv.data()), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(p[1]);
        // The display number when ready, then a newline in a write of its
        // own: closing the pipe before that second write kills the server
        // (SIGPIPE), so read through the newline.
        char buf[32] = {};
        size_t got = 0;
        while (pid_ > 0 && got < sizeof buf - 1 && !std::memchr(buf, '\n', got)) {
            ssize_t n = read(p[0], buf + got, sizeof buf - 1 - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        close(p[0]);
        if (std::memchr(buf, '\n', got)) name_ = ":" + std::to_string(std::atoi(buf));
    }
    ~OwnXvfb() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& name() const { return name_; }
    bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

TEST(X11Lost, ALostServerIsNoWindowAndTheProcessLives) {
    OwnXvfb server;
    ASSERT_FALSE(server.name().empty()) << "could not start Xvfb";
    std::string title = uniqueTitle("lost");
    Window w;
    {
        // A loaded machine may refuse the first connection of a new server.
        std::optional<X11Probe> probe;
        for (int i = 0; i < 40; ++i) {
            probe.emplace(server.name().c_str());
            if (probe->ok()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(probe->ok());
        w = probe->create(title, 0, 0, 50, 50);
        X11Desktop desk(server.name().c_str());
        ASSERT_EQ(desk.findWindow(title.c_str()), w);
        server.stop();
        // Each of these meets the broken connection; none may end the process.
        uint32_t tick = 0;
        EXPECT_EQ(desk.findWindow(title.c_str()), 0u);
        EXPECT_FALSE(desk.lastInputTick(&tick));
        EXPECT_FALSE(desk.showWindow(w, platform::kSwHide));
        EXPECT_FALSE(desk.setWindowPos(w, 0, 0, 0, 1, 1, 0));
        EXPECT_EQ(desk.setParent(w, 0), 0u);
    }
}

// ---- A link dropped inside the open -------------------------------------

// A TCP proxy to a real server that passes the connection set-up through
// and then drops the link: Xlib's open is left waiting for the replies to
// the requests it makes right after the set-up.
class SetupThenDrop {
public:
    explicit SetupThenDrop(int serverDisplay) : server_(serverDisplay) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        for (int n = 100; n < 900 && display_ < 0; ++n) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(6000 + n));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0) display_ = n;
        }
    }
    ~SetupThenDrop() { close(fd_); }
    std::string name() const { return "127.0.0.1:" + std::to_string(display_); }
    bool ok() const { return display_ >= 0; }

    // Serves one client; true when its set-up went through to the server and back.
    bool serveOne() {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return false;
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "/tmp/.X11-unix/X%d", server_);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // The request: 12 bytes, then the padded authorization name and data.
        unsigned char head[12];
        ok = ok && readAll(c, head, sizeof head);
        bool little = head[0] == 'l';
        auto u16 = [little](const unsigned char* p) { return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; };
        std::vector<unsigned char> rest(ok ? pad4(u16(head + 6)) + pad4(u16(head + 8)) : 0);
        ok = ok && readAll(c, rest.data(), rest.size()) && writeAll(s, head, sizeof head) &&
             writeAll(s, rest.data(), rest.size());
        // The reply: 8 bytes, then its length in 4-byte units.
        unsigned char reply[8];
        ok = ok && readAll(s, reply, sizeof reply);
        std::vector<unsigned char> body(ok ? 4u * u16(reply + 6) : 0);
        ok = ok && reply[0] == 1 && readAll(s, body.data(), body.size()) && writeAll(c, reply, sizeof reply) &&
             writeAll(c, body.data(), body.size());
        close(s);
        close(c);
        return ok;
    }

private:
    static size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }
    static bool readAll(int fd, unsigned char* p, size_t n) {
        for (ssize_t got; n > 0; p += got, n -= size_t(got))
            if ((got = read(fd, p, n)) <= 0) return false;
        return true;
    }
    static bool writeAll(int fd, const unsigned char* p, size_t n) {
        for (ssize_t put; n > 0; p += put, n -= size_t(put))
            if ((put = write(fd, p, n)) <= 0) return false;
        return true;
    }
    int server_;
    int fd_ = -1;
    int display_ = -1;
};

// Xlib hands an I/O error inside XOpenDisplay to the process-wide handler
// and then to the new display's exit handler, which by default ends the
// process. The desktop's calls answer "no window" and the process lives;
// the same desktop object and a new one still reach a working server.
TEST(X11Lost, ALinkDroppedInsideTheOpenIsNoWindowAndTheProcessLives) {
    const char* real = std::getenv("SONORIX_X_DISPLAY");
    ASSERT_TRUE(real && *real == ':') << "SONORIX_X_DISPLAY is not set";
    SetupThenDrop proxy(std::atoi(real + 1));
    ASSERT_TRUE(proxy.ok());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);  // a hang ends the child with SIGALRM
        int failures = 0;
        {
            X11Desktop desk(proxy.name().c_str());
            uint32_t tick = 0;
            if (desk.findWindow("anything") != 0) ++failures;
            if (desk.lastInputTick(&tick)) ++failures;
        }
        X11Probe probe(real);
        X11Desktop desk(real);
        std::string title = uniqueTitle("after a drop");
        Window w = probe.ok() ? probe.create(title, 0, 0, 50, 50) : 0;
        if (w == 0 || desk.findWindow(title.c_str()) != w) failures += 10;
        if (w) probe.destroy(w);
        _exit(failures);
    }
    bool served = proxy.serveOne();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(served) << "the proxy did not pass the set-up through";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 is Xlib's exit; else wrong answers (10: no window on the real server)";
}

// ---- A server that comes later, or again -------------------------------

// A display number no server uses now (the socket and lock are not there).
int freeDisplayNumber() {
    for (int n = 500 + getpid() % 300, tries = 0; tries < 300; ++tries, n = 500 + (n - 500 + 1) % 300) {
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (access(sock.c_str(), F_OK) != 0 && access(lock.c_str(), F_OK) != 0) return n;
    }
    return -1;
}

// Why a client cannot reach display :number, for a failure message: the
// answer of a plain connect to its socket and to its abstract twin.
std::string whyUnreachable(int number) {
    std::string out;
    for (bool abstract : {false, true}) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        std::memcpy(a.sun_path + (abstract ? 1 : 0), path.c_str(), path.size());
        const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const int r = connect(fd, reinterpret_cast<sockaddr*>(&a), len);
        out += std::string(abstract ? " abstract " : " socket ") + path + ": " + (r == 0 ? "connects" : std::strerror(errno));
        close(fd);
    }
    return out;
}

// Asks until the desktop finds the window; false after a generous limit.
bool findsInTime(X11Desktop& desk, const std::string& title, Window w) {
    for (auto t0 = Clock::now(); msSince(t0) < 20000; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        if (desk.findWindow(title.c_str()) == w) return true;
    return false;
}

// A softphone started before its desktop: the first questions find no
// server, and answer quickly; once the server is up, it is used. When the
// server is restarted, the new one is used too.
TEST(X11Late, AServerThatStartsAfterTheFirstCallIsUsedFromThenOn) {
    const int number = freeDisplayNumber();
    ASSERT_GE(number, 0);
    const std::string name = ":" + std::to_string(number);
    X11Desktop desk(name.c_str());
    auto start = Clock::now();
    uint32_t tick = 0;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(desk.findWindow("anything"), 0u);
        EXPECT_FALSE(desk.lastInputTick(&tick));
    }
    EXPECT_LT(msSince(start), 3000) << "a missing display must answer fast";

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "a server started late" : "the server restarted");
        OwnXvfb server(number);
        ASSERT_EQ(server.name(), name) << "could not start Xvfb on " << name;
        // A loaded machine may refuse the first connections of a new server.
        std::optional<X11Probe> probe;
        for (int i = 0; i < 100; ++i) {
            probe.emplace(name.c_str());
            if (probe->ok()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(probe->ok()) << "server " << (server.alive() ? "running" : "gone") << ";"
                                 << whyUnreachable(number);
        const std::string title = uniqueTitle("late");
        Window w = probe->create(title, 0, 0, 50, 50);
        EXPECT_TRUE(findsInTime(desk, title, w)) << "the desktop never used the server";
        EXPECT_TRUE(desk.lastInputTick(&tick));
        EXPECT_TRUE(desk.showWindow(w, platform::kSwHide));
        probe.reset();
        server.stop();
        EXPECT_EQ(desk.findWindow(title.c_str()), 0u);
    }
}

// ---- Error handlers of other connections -------------------------------

std::atomic<int> g_foreignErrors{0};
int countingHandler(Display*, XErrorEvent*) {
    ++g_foreignErrors;
    return 0;
}

TEST(X11Handlers, ErrorsOfOtherConnectionsReachTheirHandler) {
    const char* d = std::getenv("SONORIX_X_DISPLAY");
    ASSERT_TRUE(d && *d) << "SONORIX_X_DISPLAY is not set";
    X11Probe probe(d);
    ASSERT_TRUE(probe.ok());
    XErrorHandler before = XSetErrorHandler(countingHandler);  // an application's handler
    X11Desktop desk(d);
    EXPECT_EQ(desk.findWindow("no such title anywhere"), 0u);  // our handlers go in first
    // The application replaces the handler again; our next call puts ours
    // back in front of it.
    EXPECT_NE(XSetErrorHandler(countingHandler), countingHandler);
    EXPECT_EQ(desk.findWindow("no such title anywhere"), 0u);
    g_foreignErrors = 0;
    XMapWindow(probe.display(), 0x1fffff1);  // BadWindow on the application's connection
    XSync(probe.display(), False);
    EXPECT_EQ(g_foreignErrors.load(), 1);
    EXPECT_FALSE(desk.showWindow(0x1fffff1, platform::kSwShow));  // our own errors stay ours
    EXPECT_EQ(g_foreignErrors.load(), 1);
    XSetErrorHandler(before);
}

}  // namespace
}  // namespace sonorix
