// The miniupnpc gateway against the test gateway (scripts/servers/gateway.sh),
// run inside its LAN namespace: discovery kept per session, the description
// URL shortcut of the test programs, the calls behind the port mapper, and bounded time for a
// gateway that does not answer.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "net/PortMapper.h"
#include "platform/backend.h"
#include "platform/linux/upnp/upnp_testing.h"

namespace sonorix {
namespace {

using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string u8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Ports of this run, away from the ones the Java suites use, so that a rerun
// against the same gateway finds them free.
uint16_t port(int n) { return static_cast<uint16_t>(20000 + (getpid() % 2000) * 10 + n); }

class GatewayReal : public ::testing::Test {
protected:
    void SetUp() override {
        rootDesc = env("SONORIX_GW_ROOTDESC");
        if (rootDesc.empty()) GTEST_SKIP() << "no test gateway";
        client = env("SONORIX_GW_CLIENT");
        external = env("SONORIX_GW_EXTERNAL");
        platform::lnx::useGatewayDescriptionForTests(rootDesc.c_str());
    }
    void TearDown() override { platform::lnx::useGatewayDescriptionForTests(nullptr); }

    static platform::Gateway& gw() { return platform::gateway(); }

    std::string rootDesc, client, external;
};

TEST_F(GatewayReal, DescriptionUrlSkipsDiscoveryAndTheCollectionWorks) {
    auto session = gw().openSession();
    ASSERT_TRUE(session);
    const auto t = Clock::now();
    auto mappings = session->collection();
    ASSERT_TRUE(mappings);
    EXPECT_LT(secondsSince(t), 0.5);

    std::string local;
    ASSERT_TRUE(session->localAddress(&local));
    EXPECT_EQ(local, client);

    platform::PortMappingEntry entry;
    EXPECT_FALSE(mappings->item(port(0), u"UDP", &entry));
    ASSERT_TRUE(mappings->add(port(0), u"UDP", port(1), u16(client), true, u"voxlane"));
    ASSERT_TRUE(mappings->item(port(0), u"UDP", &entry));
    EXPECT_EQ(entry.internalPort, port(1));
    EXPECT_EQ(u8(entry.internalClient), client);
    EXPECT_FALSE(mappings->item(port(0), u"TCP", &entry));

    // The gateway's external address is a reserved one: still accepted.
    std::u16string text;
    ASSERT_TRUE(mappings->externalAddress(port(0), u"UDP", &text));
    EXPECT_EQ(u8(text), external);
}

TEST_F(GatewayReal, PortMapperMapsThroughTheRealBackend) {
    EXPECT_EQ(upnpMap(port(2), 0), port(2));
    char block[64];
    ASSERT_EQ(copyExternalAddress(block), 64);
    EXPECT_EQ(std::string(block), external);
    EXPECT_EQ(upnpMap(port(2), 1), port(2));  // in place

    auto mappings = gw().openSession()->collection();
    ASSERT_TRUE(mappings);
    platform::PortMappingEntry entry;
    ASSERT_TRUE(mappings->item(port(2), u"UDP", &entry));
    EXPECT_EQ(entry.internalPort, port(2));
    EXPECT_EQ(u8(entry.internalClient), client);  // not the host name's 127.x address
}

TEST_F(GatewayReal, DiscoveryRunsOncePerSession) {
    platform::lnx::useGatewayDescriptionForTests(nullptr);
    auto a = gw().openSession();
    auto t = Clock::now();
    ASSERT_TRUE(a->collection());
    const double first = secondsSince(t);
    EXPECT_GT(first, 0.5);  // multicast discovery waits for answers
    EXPECT_LT(first, 3.5);
    std::string local;
    ASSERT_TRUE(a->localAddress(&local));
    EXPECT_EQ(local, client);

    t = Clock::now();
    ASSERT_TRUE(a->collection());
    EXPECT_LT(secondsSince(t), 0.3);  // the device was kept

    auto b = gw().openSession();
    t = Clock::now();
    ASSERT_TRUE(b->collection());
    EXPECT_GT(secondsSince(t), 0.5);  // a new session discovers again
}

TEST_F(GatewayReal, SilentGatewayGivesNoCollectionInTimeAndIsNotRemembered) {
    platform::lnx::useGatewayDescriptionForTests(env("SONORIX_GW_SILENT").c_str());
    auto session = gw().openSession();
    const auto t = Clock::now();
    EXPECT_FALSE(session->collection());
    EXPECT_LT(secondsSince(t), 3.5);
    std::string local;
    EXPECT_FALSE(session->localAddress(&local));

    platform::lnx::useGatewayDescriptionForTests(rootDesc.c_str());
    EXPECT_TRUE(session->collection());

    // Nothing listening: refused at once.
    platform::lnx::useGatewayDescriptionForTests("http://192.168.77.1:1/rootDesc.xml");
    const auto t2 = Clock::now();
    EXPECT_FALSE(gw().openSession()->collection());
    EXPECT_LT(secondsSince(t2), 1.0);
    // Not an http URL: not used, and no multicast discovery instead.
    platform::lnx::useGatewayDescriptionForTests("file:///etc/passwd");
    const auto t3 = Clock::now();
    EXPECT_FALSE(gw().openSession()->collection());
    EXPECT_LT(secondsSince(t3), 0.5);
}

// Pauses the gateway daemon for the life of the object.
class PausedDaemon {
public:
    PausedDaemon() {
        std::ifstream f(env("SONORIX_GW_DAEMON_PIDFILE"));
        f >> pid_;
        if (pid_ > 1) ok_ = kill(pid_, SIGSTOP) == 0;
    }
    ~PausedDaemon() {
        if (ok_) kill(pid_, SIGCONT);
    }
    bool ok() const { return ok_; }

private:
    pid_t pid_ = 0;
    bool ok_ = false;
};

TEST_F(GatewayReal, GatewayThatStopsAnsweringIsDroppedWithinTheDeadline) {
    auto session = gw().openSession();
    auto mappings = session->collection();
    ASSERT_TRUE(mappings);
    {
        PausedDaemon paused;
        ASSERT_TRUE(paused.ok());
        const auto t = Clock::now();
        platform::PortMappingEntry entry;
        EXPECT_FALSE(mappings->item(port(3), u"UDP", &entry));
        EXPECT_FALSE(mappings->add(port(3), u"UDP", port(3), u16(client), true, u"voxlane"));
        std::u16string text;
        EXPECT_FALSE(mappings->externalAddress(port(3), u"UDP", &text));
        EXPECT_LT(secondsSince(t), 3.0);  // one deadline, then nothing more is tried
    }
    // The session forgets the unresponsive device and finds it again.
    auto again = session->collection();
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->add(port(3), u"UDP", port(3), u16(client), true, u"voxlane"));
}

TEST_F(GatewayReal, PortMapperGivesMinusThreeWhenTheGatewayStopsAnswering) {
    PausedDaemon paused;
    ASSERT_TRUE(paused.ok());
    const auto t = Clock::now();
    EXPECT_EQ(upnpMap(port(4), 1), -3);
    EXPECT_LT(secondsSince(t), 4.0);
}

}  // namespace
}  // namespace sonorix
