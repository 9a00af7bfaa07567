// Idle time on real headless compositors (scripts/servers/wayland.sh), one
// row each: sway (KDE's idle protocol, a key typed by wtype), KWin
// (ext-idle-notify, activity through KDE's idle protocol) and mutter
// (GNOME's IdleMonitor over its session bus, a key through RemoteDesktop).
// In each: after an injected key the idle time grows with the clock, and a
// second key brings it back under a second.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop/desktop.h"
#include "support/codes.h"
#include "platform/linux/session/session_desktop.h"

namespace sonorix::platform::lnx {
namespace {

using Clock = std::chrono::steady_clock;
using Source = SessionDesktop::Source;

struct Compositor {
    const char* name;
    const char* socketVar;
    Source source;
    std::string (*inject)(const std::string& socket);  // a command that makes one input
};

std::string env(const char* v) {
    const char* s = std::getenv(v);
    return s ? s : "";
}

std::string asUser(const std::string& command) {
    return "setpriv --reuid=" + env("SONORIX_WL_UID") + " --regid=" + env("SONORIX_WL_UID") +
           " --clear-groups " + command;
}

const Compositor kCompositors[] = {
    {"sway", "SONORIX_WL_SWAY", Source::Wayland,
     [](const std::string& s) { return asUser("env WAYLAND_DISPLAY=" + s + " wtype a"); }},
    {"kwin", "SONORIX_WL_KWIN", Source::Wayland,
     [](const std::string& s) { return asUser("env WAYLAND_DISPLAY=" + s + " " + env("SONORIX_KDE_ACTIVITY")); }},
    {"mutter", "SONORIX_WL_MUTTER", Source::Mutter,
     [](const std::string&) {
         return asUser("env DBUS_SESSION_BUS_ADDRESS=" + env("SONORIX_WL_MUTTER_BUS") + " /usr/bin/python3 " +
                       env("SONORIX_MUTTER_KEY"));
     }},
};

// No compositor at the named socket, no X display and no bus: unknown, in
// bounded time. In a child (forked first, while the process has one
// thread): libdbus keeps the first bus address it reads for the life of the
// process.
TEST(WaylandIdleAbsent, UnknownWithoutCompositor) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("WAYLAND_DISPLAY", "/nonexistent/wayland-0", 1);
        unsetenv("DISPLAY");
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        SessionDesktop desktop;
        uint32_t ms = 0;
        Source source = Source::Wayland;
        auto t0 = Clock::now();
        int fails = 0;
        if (desktop.idleMs(&ms, &source)) fails |= 1;
        if (source != Source::Nothing) fails |= 2;
        if (Clock::now() - t0 > std::chrono::milliseconds(SessionDesktop::kConnectMs + 500)) fails |= 4;
        _exit(fails);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit mask of failed checks";
}

class WaylandIdle : public ::testing::TestWithParam<Compositor> {};

// Idle readings are taken every 20 ms: the compositors send no event a
// client could wait for between their notifications.
// Idle time is read against the clock: the readings are samples taken every
// kPoll, and the wait between them is the sampling period, not a guess at
// when something happens.
constexpr auto kPoll = std::chrono::milliseconds(20);

TEST_P(WaylandIdle, GrowsThenDropsAfterAKey) {
    const Compositor& c = GetParam();
    std::string socket = env(c.socketVar);
    if (socket.empty()) GTEST_SKIP() << c.name << " not started (scripts/servers/wayland.sh)";
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    unsetenv("DISPLAY");
    if (c.source == Source::Mutter)
        setenv("DBUS_SESSION_BUS_ADDRESS", env("SONORIX_WL_MUTTER_BUS").c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");

    SessionDesktop desktop;
    uint32_t ms = 0;
    Source source = Source::Nothing;
    ASSERT_TRUE(desktop.idleMs(&ms, &source)) << c.name;
    EXPECT_EQ(source, c.source);

    ASSERT_EQ(std::system(c.inject(socket).c_str()), 0) << c.name << ": input not injected";
    auto key = Clock::now();
    // Under a second at once (KDE's protocol may take a moment to say resumed).
    bool low = false;
    while (Clock::now() - key < std::chrono::milliseconds(900) && !low) {
        ASSERT_TRUE(desktop.idleMs(&ms, &source));
        low = ms < 1000;
        if (!low) std::this_thread::sleep_for(kPoll);  // sampling period: the idle clock over time is what is tested
    }
    EXPECT_TRUE(low) << c.name << ": idle " << ms << " ms just after a key";

    // Then it grows with the clock: readings until 2.5 s after the key,
    // compared with the time since it.
    double worst = 0;
    uint32_t last = 0;
    for (;;) {
        ASSERT_TRUE(desktop.idleMs(&ms, &source));
        double since = std::chrono::duration<double, std::milli>(Clock::now() - key).count();
        if (since > 1500) {
            // Past the notification time: the reading follows the clock,
            // within KWin's ±5 % on the notification and the injection's
            // own latency.
            double err = double(ms) - since;
            worst = std::max(worst, std::abs(err));
            EXPECT_LT(std::abs(err), 0.05 * since + 150) << c.name << " at " << since << " ms";
        }
        EXPECT_GE(ms + 5, last) << c.name << ": idle went back without input";
        last = ms;
        if (since > 2500) break;
        std::this_thread::sleep_for(kPoll);  // sampling period: the idle clock over time is what is tested
    }
    EXPECT_GE(last, 2000u) << c.name;
    std::printf("%s: idle error after 1.5 s at most %.0f ms\n", c.name, worst);

    // A second key: back under a second.
    ASSERT_EQ(std::system(c.inject(socket).c_str()), 0);
    auto key2 = Clock::now();
    low = false;
    while (Clock::now() - key2 < std::chrono::milliseconds(900) && !low) {
        ASSERT_TRUE(desktop.idleMs(&ms, &source));
        low = ms < 1000;
        if (!low) std::this_thread::sleep_for(kPoll);  // sampling period: the idle clock over time is what is tested
    }
    double drop = std::chrono::duration<double, std::milli>(Clock::now() - key2).count();
    EXPECT_TRUE(low) << c.name << ": idle " << ms << " ms after the second key";
    std::printf("%s: back under 1 s %.0f ms after the key\n", c.name, drop);
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandIdle, ::testing::ValuesIn(kCompositors),
                         [](const auto& info) { return std::string(info.param.name); });

// The library's own idle check on sway (no X display): 0 while input is
// fresh, 1 once the idle time passes 0 whole seconds.
TEST(WaylandIdleCheck, ThroughTheLibrary) {
    std::string socket = env("SONORIX_WL_SWAY");
    if (socket.empty()) GTEST_SKIP() << "sway not started (scripts/servers/wayland.sh)";
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_EQ(std::system(kCompositors[0].inject(socket).c_str()), 0);
    EXPECT_EQ(idleCheck(-1), 0);  // known, and -1 is a huge threshold
    EXPECT_EQ(idleCheck(0), 0);
    auto key = Clock::now();
    int r = 0;
    while ((r = idleCheck(0)) == 0 && Clock::now() - key < std::chrono::milliseconds(3000))
        std::this_thread::sleep_for(kPoll);  // sampling period: the answer follows the clock under test
    EXPECT_EQ(r, 1);
    double at = std::chrono::duration<double, std::milli>(Clock::now() - key).count();
    EXPECT_GE(at, 900);
    EXPECT_EQ(idleCheck(5), 0);

    // Windows: with no X display nothing is visible; every window method
    // answers "not found" (sway's own windows are out of reach).
    BytesTitle title("sonorix wayland window");
    EXPECT_EQ(findWindow(title, 22), 0);
    EXPECT_EQ(showWindow(title, 22, platform::kSwHide), codes::window::kNotFound);
    EXPECT_EQ(moveWindow(title, 22, 0, 0, 10, 10), codes::window::kNotFound);
}

}  // namespace
}  // namespace sonorix::platform::lnx
