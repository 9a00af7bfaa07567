// The pure helpers of the sound backend: product names, level scale, port
// kinds and role lists.
#include <gtest/gtest.h>

#include <pulse/def.h>

#include <cstring>
#include <string>

#include "platform/linux/pulse/pulse_util.h"

using namespace sonorix::platform;
using namespace sonorix::platform::pulse;

namespace {

struct Names {
    std::string a;
    std::u16string w;
};

Names names(const std::string& description) {
    char a[kPnameLen];
    char16_t w[kPnameLen];
    std::memset(a, 'x', sizeof a);
    productNames(description, a, w);
    return {a, w};
}

}  // namespace

TEST(ProductNames, CutTo31CharactersInBothForms) {
    struct Case {
        std::string description;
        std::string a;
        std::u16string w;
    };
    const std::string s31 = "Speakers (Realtek High Definiti";  // 31 characters
    const Case cases[] = {
        {"Speakers (Null Output)", "Speakers (Null Output)", u"Speakers (Null Output)"},
        {"", "", u""},
        {s31, s31, u"Speakers (Realtek High Definiti"},
        {s31 + "on Audio)", s31, u"Speakers (Realtek High Definiti"},
        // 31 characters, 37 bytes: the 8-bit form stops before the byte limit,
        // never inside a character.
        {"Digital Output (HDMI) \u2013 \u00dcn\u00efc\u00f8d\u00e9 Long Name",
         "Digital Output (HDMI) \u2013 \u00dcn\u00ef", u"Digital Output (HDMI) \u2013 \u00dcn\u00efc\u00f8d\u00e9"},
        // A character outside the BMP at units 31-32 is left out whole.
        {std::string(30, 'a') + "\U0001F3A7x", std::string(30, 'a'), std::u16string(30, u'a')},
        {std::string(29, 'a') + "\U0001F3A7x", std::string(29, 'a'), std::u16string(29, u'a') + u"\U0001F3A7"},
        // Malformed bytes read as U+FFFD.
        {"Mic \xff\xfe", "Mic \xef\xbf\xbd\xef\xbf\xbd", u"Mic \uFFFD\uFFFD"},
        {"Cut \xe2\x80", "Cut \xef\xbf\xbd", u"Cut \uFFFD"},
    };
    for (const auto& c : cases) {
        Names n = names(c.description);
        EXPECT_EQ(n.a, c.a) << c.description;
        EXPECT_EQ(n.w, c.w) << c.description;
        EXPECT_LE(n.a.size(), 31u);
        EXPECT_LE(n.w.size(), 31u);
    }
}

TEST(LevelScale, EveryLevelSurvivesTheServerScale) {
    EXPECT_EQ(levelToVolume(0), 0u);
    EXPECT_EQ(levelToVolume(65535), kVolumeNorm);
    EXPECT_EQ(volumeToLevel(0), 0u);
    EXPECT_EQ(volumeToLevel(kVolumeNorm), 65535u);
    EXPECT_EQ(volumeToLevel(3 * kVolumeNorm), 65535u);  // amplified volumes read as full scale
    EXPECT_EQ(levelToVolume(70000), kVolumeNorm);        // levels are clamped to 16 bits
    uint32_t prev = 0;
    for (uint32_t level = 0; level <= 65535; ++level) {
        uint32_t v = levelToVolume(level);
        ASSERT_EQ(volumeToLevel(v), level) << level;
        ASSERT_LE(v, kVolumeNorm);
        if (level) {
            ASSERT_GT(v, prev) << level;
        }
        prev = v;
    }
    // The other way a volume moves by at most one step.
    for (uint32_t v = 0; v <= kVolumeNorm; ++v) {
        uint32_t back = levelToVolume(volumeToLevel(v));
        ASSERT_LE(back > v ? back - v : v - back, 1u) << v;
    }
}

TEST(Ports, LineOnlyForLineInputs) {
    struct Case {
        const char* name;
        int type;
        bool line;
    };
    const Case cases[] = {
        {"analog-input-linein", PA_DEVICE_PORT_TYPE_LINE, true},
        {"analog-input-mic", PA_DEVICE_PORT_TYPE_MIC, false},
        {"analog-input-front-mic", PA_DEVICE_PORT_TYPE_MIC, false},
        {"analog-input-headset-mic", PA_DEVICE_PORT_TYPE_HEADSET, false},
        {"some-line-port", PA_DEVICE_PORT_TYPE_MIC, false},  // the type decides when known
        {"Line In", PA_DEVICE_PORT_TYPE_UNKNOWN, true},
        {"LINE", PA_DEVICE_PORT_TYPE_UNKNOWN, true},
        {"", PA_DEVICE_PORT_TYPE_UNKNOWN, false},  // no port: a microphone
        {"lin", PA_DEVICE_PORT_TYPE_UNKNOWN, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLinePort(c.name, c.type), c.line) << c.name;
}

TEST(Roles, PhoneInTheRoleList) {
    EXPECT_TRUE(hasRole("phone", "phone"));
    EXPECT_TRUE(hasRole("music phone", "phone"));
    EXPECT_TRUE(hasRole("  phone  video", "phone"));
    EXPECT_FALSE(hasRole("headphone", "phone"));
    EXPECT_FALSE(hasRole("phones", "phone"));
    EXPECT_FALSE(hasRole("", "phone"));
}
