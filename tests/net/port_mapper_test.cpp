// The port mapper against the simulated gateway: probe order, the random
// alternative, result codes, the capture of the external address, the copy
// to Java, and the choice of the internal client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "net/PortMapper.h"
#include "platform/sim/sim.h"
#include "tests/support/fake_jni.h"
#include "voxlane_Sonorix.h"

namespace sonorix {
namespace {

using sim::SimMapping;

constexpr const char* kSelf = "192.168.1.20";  // the simulated session's local address
constexpr const char* kOther = "192.168.1.99";

// The mapper lives in process-wide state behind upnpMap and copyExternalAddress, so it outlives a
// test unless it is dropped. With 1 as its second argument upnpMap maps the port and then releases
// the mapper; with 0 the mapper stays for the next call.
class PortMapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drop any mapper left by an earlier test, then start clean.
        sim::resetAll();
        // With no service the releasing call cannot leave a mapping behind. The second reset has
        // to follow it, as it takes back the no-service setting and forgets the calls this
        // clean-up made.
        gw().setNoService(true);
        upnpMap(0, 1);
        sim::resetAll();
    }
    void TearDown() override { SetUp(); }

    static sim::SimGateway& gw() { return sim::gateway(); }

    // Gives "<no mapper>" when the copy is refused, which keeps that case apart from a mapper that
    // has captured no address and gives an empty text.
    static std::string externalText() {
        char block[64];
        if (copyExternalAddress(block) != 64) return "<no mapper>";
        return std::string(block, strnlen(block, sizeof block));
    }
};

// ---- Adding and finding a mapping ------------------------------------------

TEST_F(PortMapperTest, FirstMapAddsUdpMappingAndCapturesTheExternalAddress) {
    EXPECT_EQ(upnpMap(5060, 0), 5060);
    const auto adds = gw().adds();
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].externalPort, 5060);
    EXPECT_EQ(adds[0].protocol, "UDP");
    EXPECT_EQ(adds[0].internalPort, 5060);
    EXPECT_EQ(adds[0].internalClient, kSelf);
    EXPECT_TRUE(adds[0].enabled);
    EXPECT_EQ(adds[0].description, "voxlane");
    EXPECT_EQ(externalText(), "203.0.113.7");
}

TEST_F(PortMapperTest, MappingAlreadyInPlaceIsReturnedWithoutAnAdd) {
    // The description is not the mapper's own "voxlane", yet the mapping counts as ours because
    // client and internal port match.
    gw().putMapping(5060, SimMapping{5060, kSelf, "other tool", true});
    EXPECT_EQ(upnpMap(5060, 0), 5060);
    EXPECT_TRUE(gw().adds().empty());
    EXPECT_EQ(externalText(), "203.0.113.7");  // captured on the in-place path too

    // And the mapper's own mapping is found again by its second map.
    EXPECT_EQ(upnpMap(6000, 0), 6000);
    gw().clearCalls();
    EXPECT_EQ(upnpMap(6000, 0), 6000);
    EXPECT_EQ(gw().count("add"), 0);
    EXPECT_EQ(gw().count("item"), 1);
}

TEST_F(PortMapperTest, OnlyTheLow16BitsOfThePortCount) {
    struct Case {
        int32_t port;
        uint16_t expected;
    };
    // The port is cut to its low 16 bits: 70000 - 65536 = 4464, and -1 has all bits set, giving
    // 65535. Port 0 is passed on like the others.
    for (const Case c : {Case{70000, 4464}, Case{65536 + 5060, 5060}, Case{-1, 65535}, Case{0, 0}}) {
        SCOPED_TRACE(c.port);
        SetUp();
        EXPECT_EQ(upnpMap(c.port, 0), c.expected);
        ASSERT_EQ(gw().adds().size(), 1u);
        EXPECT_EQ(gw().adds()[0].externalPort, c.expected);
        EXPECT_EQ(gw().adds()[0].internalPort, c.expected);
    }
}

// ---- Taken candidates and the random alternative -----------------------------

TEST_F(PortMapperTest, TakenPortMovesToOneRandomAlternative) {
    // r = 16 gives 2080 (2079 if computed in double precision).
    struct Case {
        const char* what;
        std::optional<SimMapping> at5060, at2080;
        int32_t result;
        bool added;
    };
    // A mapping is ours only if it leads both to kSelf and to the wanted internal port, 5060. The
    // external port plays no part, so the entry named ours also counts when it sits at 2080.
    const SimMapping otherPort{5070, kSelf, "x", true};
    const SimMapping otherPort2{5071, kSelf, "x", true};
    const SimMapping otherHost{5060, kOther, "x", true};
    const SimMapping ours{5060, kSelf, "x", true};
    const Case cases[] = {
        {"other internal port, alternative free", otherPort, std::nullopt, 2080, true},
        {"other internal port, alternative already ours", otherPort, ours, 2080, false},
        {"other internal port, alternative taken", otherPort, otherPort2, -1, false},
        {"other host, alternative free", otherHost, std::nullopt, 2080, true},
        {"other host, alternative other host", otherHost, otherHost, -1, false},
        {"other internal port, alternative other host", otherPort, otherHost, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.at5060) gw().putMapping(5060, *c.at5060);
        if (c.at2080) gw().putMapping(2080, *c.at2080);
        gw().queueRandom({16});
        EXPECT_EQ(upnpMap(5060, 0), c.result);
        // One draw and two lookups are the limit: when the alternative is taken as well, the
        // result is -1 and no third port is tried.
        EXPECT_EQ(gw().count("random"), 1);
        EXPECT_EQ(gw().count("item"), 2);
        const auto adds = gw().adds();
        ASSERT_EQ(adds.size(), c.added ? 1u : 0u);
        if (c.added) {
            EXPECT_EQ(adds[0].externalPort, 2080);
            EXPECT_EQ(adds[0].internalPort, 5060);
            EXPECT_EQ(adds[0].internalClient, kSelf);
        }
        // The mapping of the other host or port is left alone.
        EXPECT_EQ(gw().mapping(5060)->internalClient, c.at5060->internalClient);
        EXPECT_EQ(gw().mapping(5060)->internalPort, c.at5060->internalPort);
        // After -1 a mapper exists but has captured nothing, so the text is empty and not "<no
        // mapper>".
        EXPECT_EQ(externalText(), c.result > 0 ? "203.0.113.7" : "");
    }
}

TEST_F(PortMapperTest, RandomAlternativeIsComputedInSinglePrecision) {
    struct Case {
        int32_t r;
        uint16_t port;
    };
    // The table fits 2049 + r * 63486 / 32767 cut to a whole number, where 63486 is 65535 - 2049.
    // For r = 1 that is 2050.94, so 2050. For r = 16 it is 2079.99997; floats near 2080 lie about
    // 0.00024 apart, so the sum rounds to 2080 before the cut.
    for (const Case c : {Case{0, 2049}, Case{1, 2050}, Case{16, 2080}, Case{32, 2111}, Case{64, 2173},
                         Case{16384, 33792}, Case{32767, 65535}}) {
        EXPECT_EQ(PortMapper::randomPort(c.r), c.port) << "r=" << c.r;
    }
    uint16_t last = 0;
    for (int32_t r = 0; r <= 32767; ++r) {
        const uint16_t p = PortMapper::randomPort(r);
        ASSERT_GE(p, 2049);
        // The port must not fall as r grows. A result past 65535 would wrap in uint16_t to a small
        // number and be caught here.
        ASSERT_GE(p, last);
        last = p;
    }
    EXPECT_EQ(last, 65535);
}

TEST_F(PortMapperTest, SeededRandomAlternativesStayInRange) {
    gw().seedRandom(12345);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        gw().putMapping(5060, SimMapping{5070, kOther, "x", true});
        // The mapper is released by this call, yet its mapping is still at the gateway afterwards,
        // as the last check shows. Drawing an alternative from an earlier round again would find
        // it already ours.
        const int32_t port = upnpMap(5060, 1);
        ASSERT_GE(port, 2049);
        ASSERT_LE(port, 65535);
        EXPECT_EQ(gw().mapping(uint16_t(port))->internalClient, kSelf);
    }
}

// ---- Result codes -----------------------------------------------------------

TEST_F(PortMapperTest, FailuresGiveTheirCodes) {
    // No gateway service at all: -3, but a mapper exists.
    gw().setNoService(true);
    EXPECT_EQ(upnpMap(5060, 0), -3);
    EXPECT_EQ(externalText(), "");

    SetUp();
    gw().failAdds(true);
    EXPECT_EQ(upnpMap(5060, 0), -3);
    // The address is asked for only once a mapping is in place, so a refused add leaves it
    // unasked.
    EXPECT_EQ(gw().count("external"), 0);
    EXPECT_EQ(externalText(), "");

    SetUp();
    gw().throwOnItem(true);
    // A throw from the lookup ends the call before any add, unlike a lookup that merely fails,
    // which counts as a free port.
    EXPECT_EQ(upnpMap(5060, 0), -5);
    EXPECT_TRUE(gw().adds().empty());

    SetUp();
    gw().throwOnOpenSession(true);
    // The throw comes while the mapper is being made, so none is left behind, unlike after -3. The
    // Java entry point passes on the same code.
    EXPECT_EQ(upnpMap(5060, 0), -8);
    EXPECT_EQ(Java_voxlane_Sonorix_GUPNP(nullptr, nullptr, 0, 5060, 0), -8);
    EXPECT_EQ(externalText(), "<no mapper>");
}

TEST_F(PortMapperTest, NoCollectionIsMinusThreeAndIsTriedAgainNextTime) {
    gw().failCollections(1);
    // The one planned failure is used up here, and without a collection no port is probed. The
    // mapper and its session survive, so the next call asks that session for the collection again.
    EXPECT_EQ(upnpMap(5060, 0), -3);
    EXPECT_EQ(gw().count("item"), 0);
    EXPECT_EQ(upnpMap(5060, 0), 5060);
    EXPECT_EQ(gw().count("collection"), 2);
    EXPECT_EQ(gw().count("session"), 1);  // one mapper throughout
}

TEST_F(PortMapperTest, FailedLookupCountsAsFreeAndTheAddDecides) {
    gw().putMapping(5060, SimMapping{5070, kOther, "x", true});
    // To the mapper a failed lookup looks like a free port, so it goes straight to the add and
    // draws no alternative.
    gw().failItems(true);
    // The gateway refuses the add over the other host's mapping.
    EXPECT_EQ(upnpMap(5060, 0), -3);
    SetUp();
    gw().failItems(true);
    EXPECT_EQ(upnpMap(5062, 0), 5062);
    EXPECT_EQ(gw().adds().size(), 1u);
}

// ---- The external address ------------------------------------------------------

TEST_F(PortMapperTest, ExternalAddressIsCapturedOncePerMapper) {
    EXPECT_EQ(upnpMap(5060, 0), 5060);
    gw().setExternalAddress(u"198.51.100.9");
    EXPECT_EQ(upnpMap(5062, 0), 5062);
    EXPECT_EQ(externalText(), "203.0.113.7");
    EXPECT_EQ(gw().count("external"), 1);

    // Release keeps the text but GGetUPNPExtIp answers -1; a new mapper
    // empties it and captures afresh.
    EXPECT_EQ(upnpMap(5064, 1), 5064);
    EXPECT_EQ(externalText(), "<no mapper>");
    gw().failExternalAddress(true);
    EXPECT_EQ(upnpMap(5066, 0), 5066);  // capture failure does not change the result
    EXPECT_EQ(externalText(), "");
    gw().failExternalAddress(false);
    EXPECT_EQ(upnpMap(5068, 0), 5068);
    EXPECT_EQ(externalText(), "198.51.100.9");
}

TEST_F(PortMapperTest, ExternalAddressOfSixtyUnitsIsNotStoredAndIsTriedAgain) {
    const std::u16string fiftyNine(59, u'7');
    // 59 + 1 = 60 units is one too many; 59 is the longest text stored. The mapping itself
    // succeeds either way.
    gw().setExternalAddress(fiftyNine + u"8");
    EXPECT_EQ(upnpMap(5060, 0), 5060);
    EXPECT_EQ(externalText(), "");
    gw().setExternalAddress(fiftyNine);
    EXPECT_EQ(upnpMap(5060, 0), 5060);
    EXPECT_EQ(externalText(), std::string(59, '7'));
    EXPECT_EQ(gw().count("external"), 2);

    SetUp();
    gw().setExternalAddress(u"10.0.\u00e90.1");
    EXPECT_EQ(upnpMap(5060, 0), 5060);
    EXPECT_EQ(externalText(), "10.0.?0.1");
}

TEST_F(PortMapperTest, GetExternalAddressCopiesAll64BytesOrNothing) {
    testing::FakeJni jni;
    using F = testing::FakeJni;
    jbyteArray big = jni.newArray(80, 0x55);
    EXPECT_EQ(Java_voxlane_Sonorix_GGetUPNPExtIp(jni.env(), nullptr, 0, big), -1);  // no mapper yet
    // The missing mapper is noticed before the array is looked at, so the environment is not
    // touched at all.
    EXPECT_EQ(jni.jniCalls(), 0);

    ASSERT_EQ(upnpMap(5060, 0), 5060);
    EXPECT_EQ(Java_voxlane_Sonorix_GGetUPNPExtIp(jni.env(), nullptr, 0, big), 64);
    const std::string text = "203.0.113.7";
    // The 11 characters and their terminator fill bytes 0 to 11. Bytes 12 to 63 must be zero, and
    // 64 to 79 keep their fill because exactly 64 bytes are copied.
    EXPECT_EQ(std::memcmp(F::bytes(big).data(), text.c_str(), text.size() + 1), 0);
    for (size_t i = text.size() + 1; i < 64; ++i) EXPECT_EQ(F::bytes(big)[i], 0) << i;
    for (size_t i = 64; i < 80; ++i) EXPECT_EQ(F::bytes(big)[i], 0x55) << i;

    jbyteArray exact = jni.newArray(64, 0x55);
    EXPECT_EQ(Java_voxlane_Sonorix_GGetUPNPExtIp(jni.env(), nullptr, 0, exact), 64);
    EXPECT_EQ(F::bytes(exact)[0], '2');

    // One byte less than the block gives -2 with nothing written and no Java exception left
    // pending; a null array gets the same code.
    jbyteArray shortArray = jni.newArray(63, 0x55);
    EXPECT_EQ(Java_voxlane_Sonorix_GGetUPNPExtIp(jni.env(), nullptr, 0, shortArray), -2);
    EXPECT_EQ(F::bytes(shortArray), std::vector<jbyte>(63, 0x55));
    EXPECT_EQ(Java_voxlane_Sonorix_GGetUPNPExtIp(jni.env(), nullptr, 0, nullptr), -2);
    EXPECT_FALSE(jni.exceptionPending());

    EXPECT_EQ(upnpMap(5060, 1), 5060);
    EXPECT_EQ(Java_voxlane_Sonorix_GGetUPNPExtIp(jni.env(), nullptr, 0, big), -1);
}

// ---- The internal client ----------------------------------------------------------

TEST_F(PortMapperTest, InternalClientIsTheAddressOfTheConnectionToTheGateway) {
    struct Case {
        const char* what;
        std::optional<std::string> session;
        std::optional<std::vector<std::string>> host;
        std::string client;
    };
    using V = std::vector<std::string>;
    const Case cases[] = {
        {"connection address wins over the host name", "10.1.2.3", V{"192.168.1.20"}, "10.1.2.3"},
        {"host name when the connection gives none", std::nullopt, V{"192.168.5.5"}, "192.168.5.5"},
        {"loopback names are skipped", std::nullopt, V{"127.0.1.1", "127.0.0.1", "192.168.5.6"}, "192.168.5.6"},
        {"a loopback connection address is not used", "127.0.0.1", V{"192.168.5.7"}, "192.168.5.7"},
        {"junk is not used", "10.1.2", V{"not an address", "0.0.0.0", "10.9.8.7"}, "10.9.8.7"},
        {"nothing usable: empty client", std::nullopt, V{"127.0.1.1"}, ""},
        {"resolver failure: empty client", "127.1.1.1", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        gw().setSessionLocalAddress(c.session);
        gw().setHostAddresses(c.host);
        upnpMap(5060, 0);
        ASSERT_EQ(gw().adds().size(), 1u);
        EXPECT_EQ(gw().adds()[0].internalClient, c.client);
    }
}

TEST_F(PortMapperTest, LocalAddressIsLookedUpBeforeTheFirstProbeAndKept) {
    gw().putMapping(5060, SimMapping{5060, kSelf, "x", true});
    EXPECT_EQ(upnpMap(5060, 0), 5060);  // in place: decided without an add
    const auto calls = gw().calls();
    const auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
    // A mapping can be judged ours only once the local address is known, hence this order. If
    // "local" were not recorded, its position would be calls.size() and the second check would
    // fail.
    EXPECT_LT(at("collection"), at("local"));
    EXPECT_LT(at("local"), at("item 5060"));

    // The machine's address changes: this mapper keeps the first one.
    gw().setSessionLocalAddress("192.168.1.77");
    EXPECT_EQ(upnpMap(5062, 0), 5062);
    EXPECT_EQ(gw().adds().back().internalClient, kSelf);
    EXPECT_EQ(gw().count("local"), 1);

    // A new mapper looks again.
    upnpMap(5064, 1);
    EXPECT_EQ(upnpMap(5066, 0), 5066);
    EXPECT_EQ(gw().adds().back().internalClient, "192.168.1.77");
}

TEST_F(PortMapperTest, UnknownLocalAddressIsLookedUpAgainAndProvesNothingIsOurs) {
    gw().setSessionLocalAddress(std::nullopt);
    gw().setHostAddresses(std::vector<std::string>{"127.0.1.1"});
    // The client here is empty, just like the unknown local address, so a plain comparison would
    // wrongly call the mapping ours.
    gw().putMapping(5060, SimMapping{5060, "", "x", true});
    gw().queueRandom({16});
    // A mapping cannot be shown to reach this host: taken; the alternative
    // is added with the empty client and the gateway decides.
    EXPECT_EQ(upnpMap(5060, 0), 2080);
    EXPECT_EQ(gw().adds().size(), 1u);

    // The empty result was not kept, so the next map looks the address up again and then
    // recognises the mapping at 5062 without an add.
    gw().setSessionLocalAddress(kSelf);
    gw().putMapping(5062, SimMapping{5062, kSelf, "x", true});
    EXPECT_EQ(upnpMap(5062, 0), 5062);
    EXPECT_EQ(gw().adds().size(), 1u);
    EXPECT_EQ(gw().count("local"), 2);
}

}  // namespace
}  // namespace sonorix
