#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/devices.h"

using namespace sonorix;
using namespace sonorix::device;

namespace {

// A wave service with fixed product names; ids listed in `failing` do not answer.
struct FakeDevices {
    std::vector<std::string> names;
    std::vector<uint32_t> failing;
    int countCalls = 0;
    int capsCalls = 0;

    uint32_t numDevs() {
        ++countCalls;
        return uint32_t(names.size());
    }
    bool fails(uint32_t id) const {
        for (auto f : failing)
            if (f == id) return true;
        return false;
    }
    uint32_t devCapsA(uint32_t id, char (&out)[platform::kPnameLen]) {
        ++capsCalls;
        if (id >= names.size() || fails(id)) return 2;
        std::snprintf(out, sizeof out, "%s", names[id].c_str());
        return 0;
    }
    uint32_t devCapsW(uint32_t id, char16_t (&out)[platform::kPnameLen]) {
        ++capsCalls;
        if (id >= names.size() || fails(id)) return 2;
        auto w = widenName(names[id].c_str());
        size_t i = 0;
        for (; w[i] && i < platform::kPnameLen - 1; ++i) out[i] = w[i];
        out[i] = 0;
        return 0;
    }
};

}  // namespace

TEST(ChooseDevice, PassesPickTheFirstMatchInOrder) {
    FakeDevices capture{{"Line In (USB Audio)", "Microphone (USB Audio)"}, {}};
    FakeDevices playback{{"Speakers (USB Audio)", "Headphones (USB Audio)"}, {}};
    struct Case {
        FakeDevices* devices;
        const char* name;
        int32_t id;
    } cases[] = {
        {&capture, "", -1},
        {&capture, "default", -1},
        {&capture, "Default", -1},
        {&capture, "Microphone (USB Audio)", 1},         // exact
        {&capture, "Microphone (USB Audio Device)", 1},  // first 18 characters
        {&capture, "Mic", 1},                            // first 3 characters
        {&capture, "Line", 0},                           // first character onward
        {&capture, "DEFAULT", -1},                       // not special; matches nothing
        {&capture, "xyz", -1},
        {&playback, "Headphones (USB Audio Device)", 1},
        {&playback, "Hea", 1},
        {&playback, "Speakers (USB Audio)", 0},
    };
    // "Microphone (USB Audio Device)" is not an exact match, but shares its first 21 characters
    // with id 1, so the pass on 18 accepts it.
    for (const auto& c : cases) EXPECT_EQ(chooseDevice(*c.devices, c.name), c.id) << c.name;
}

TEST(ChooseDevice, SkipsDevicesThatDoNotAnswer) {
    FakeDevices d{{"Mic A", "Mic B"}, {0}};
    EXPECT_EQ(chooseDevice(d, "Mic A"), 1);  // id 0 is skipped; "Mic B" matches on 3 characters
    FakeDevices none{{}, {}};
    EXPECT_EQ(chooseDevice(none, "Mic"), -1);
}

// A choice or a list looks at the devices once, however many passes it
// makes: on a sound server every query is a round trip (a name matching
// none of N devices cost 10 x (2N + 1) of them).
TEST(ChooseDevice, OneLookAtTheDevicesPerChoiceAndList) {
    FakeDevices d{{"Speakers", "Headphones", "Line out", "HDMI"}, {}};
    EXPECT_EQ(chooseDevice(d, "nothing like it"), -1);
    EXPECT_EQ(d.countCalls, 1);
    EXPECT_EQ(d.capsCalls, 2 * 4);
    DeviceList l;
    listDevices(d, 1000, l);
    EXPECT_EQ(d.countCalls, 2);
    EXPECT_EQ(d.capsCalls, 4 * 4);

    // A service with a snapshot of its own is asked for that alone.
    struct Snapshot : FakeDevices {
        int snapshots = 0;
        void devNames(std::vector<platform::DeviceName>& out) {
            ++snapshots;
            out.assign(names.size(), {});
            for (size_t i = 0; i < names.size(); ++i) {
                out[i].hasA = devCapsA(uint32_t(i), out[i].a) == 0;
                out[i].hasW = devCapsW(uint32_t(i), out[i].w) == 0;
            }
            capsCalls = 0;
        }
    } s;
    s.names = {"Speakers", "Headphones"};
    EXPECT_EQ(chooseDevice(s, "Headphones"), 1);
    EXPECT_EQ(chooseDevice(s, "nothing like it"), -1);
    listDevices(s, 1000, l);
    EXPECT_EQ(l.bytes, 2 * (8 + 2 + 10 + 2));
    EXPECT_EQ(s.snapshots, 3);
    EXPECT_EQ(s.countCalls, 0);
    EXPECT_EQ(s.capsCalls, 0);
}

TEST(ChooseDevice, Utf16PassesMatchNonAsciiNames) {
    // The 8-bit names differ from Java's bytes, the UTF-16 names do not.
    struct Mixed : FakeDevices {
        // Hides the base method, which is not virtual, so it takes effect only where the argument
        // keeps its type Mixed. The names "?0" and "?1" leave the UTF-16 passes to find the match.
        uint32_t devCapsA(uint32_t id, char (&out)[platform::kPnameLen]) {
            if (id >= names.size()) return 2;
            std::snprintf(out, sizeof out, "?%u", id);
            return 0;
        }
    } d;
    d.names = {"Micro", "Mikrofon (\xC3\xBC)"};
    EXPECT_EQ(chooseDevice(d, "Mikrofon (\xC3\xBC)"), 1);
}

TEST(WidenName, DecodesUtf8AndReadsMalformedSequencesAsReplacements) {
    auto w = widenName("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4");
    ASSERT_TRUE(w);
    std::u16string got(w.get());
    EXPECT_EQ(got, u"A\u00e9\u20ac\U0001F3A4");
    struct Case {
        const char* bytes;
        std::u16string wide;
    } cases[] = {
        {"\xC3", u"\uFFFD"},                 // cut short
        {"\xC0\xAF", u"\uFFFD"},             // overlong
        {"\xED\xA0\x80", u"\uFFFD"},         // a surrogate
        {"\xFF", u"\uFFFD"},                 // never a lead byte
        {"a\x80" "b", u"a\uFFFD" "b"},         // a stray continuation
        {"\xF0\x9F\x8E", u"\uFFFD"},         // a pair cut short
        {"", u""},
    };
    for (const Case& c : cases) {
        auto r = widenName(c.bytes);
        ASSERT_TRUE(r) << c.bytes;
        EXPECT_EQ(std::u16string(r.get()), c.wide) << c.bytes;
    }
}

// The backend reads malformed bytes of a description as U+FFFD, and so does
// the choice: Java's name with the same bytes finds that device.
TEST(ChooseDevice, AMalformedNameFindsTheDeviceWhoseNameHasTheSameBytes) {
    struct Replaced : FakeDevices {
        uint32_t devCapsA(uint32_t id, char (&out)[platform::kPnameLen]) {
            if (id >= names.size()) return 2;
            std::snprintf(out, sizeof out, "?%u", id);
            return 0;
        }
        uint32_t devCapsW(uint32_t id, char16_t (&out)[platform::kPnameLen]) {
            static const std::u16string wide[] = {u"Line", u"Mic \uFFFD\uFFFD"};
            if (id >= names.size()) return 2;
            std::copy(wide[id].begin(), wide[id].end(), out);
            out[wide[id].size()] = 0;
            return 0;
        }
    } d;
    d.names = {"Line", "Mic \xFF\xFE"};
    EXPECT_EQ(chooseDevice(d, "Mic \xFF\xFE"), 1);
}

TEST(ListDevicesLimit, StopsAtTheFirstNameThatDoesNotFit) {
    // Each name takes its length plus 2 from a limit of bufferLength minus 4, and bytes is twice
    // the sum. "A" and "BC" take 3 + 4 = 7, below 96 for a buffer of 100, so bytes is 14.
    auto bytes = [](FakeDevices& d, int32_t bufferLength) {
        DeviceList l;
        listDevices(d, bufferLength, l);
        return l.bytes;
    };
    FakeDevices two{{"A", "BC"}, {}};
    EXPECT_EQ(bytes(two, 4), 0);     // limit 0
    EXPECT_EQ(bytes(two, 100), 14);  // both
    FakeDevices first{{"ABCDE", "FG"}, {}};
    EXPECT_EQ(bytes(first, 10), 0);  // 7 >= 6: nothing, FG not tried
    FakeDevices fits{{"ABCDE", "FG"}, {}};
    EXPECT_EQ(bytes(fits, 12), 14);  // 7 < 8 fits, then 11 >= 8 stops
}
