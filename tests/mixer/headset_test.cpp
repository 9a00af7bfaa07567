/*
 * Checks how a headset is guessed from wave device names, first by calling the guess directly and
 * then through the native method. Each case fills the fixture's input and output lists and
 * compares the answer: 1 for a headset, 0 for another device, -1 when no device answers or a
 * driver faults.
 */
#include <gtest/gtest.h>

#include "mixer/volume_check.h"
#include "tests/mixer/mixer_fixture.h"
#include "voxlane_Sonorix.h"

namespace sonorix::test {
namespace {

class HeadsetTest : public MixerFixture {};

FakeDevice named(std::string name) { return FakeDevice{std::move(name)}; }
// An error code only passes the turn to the next device, unlike the exception from faulting(),
// which ends the whole guess with -1.
FakeDevice refusing() {
    FakeDevice d;
    d.capsResult = platform::MMSYSERR_NODRIVER;
    return d;
}
FakeDevice faulting() {
    FakeDevice d;
    d.capsThrows = true;
    return d;
}

TEST_F(HeadsetTest, FirstAnsweringDeviceDecidesCaseSensitively) {
    // The 32-character row expects 0 because only 31 characters are read, which cuts its closing
    // "head" to "hea".
    const struct {
        const char* what;
        std::vector<FakeDevice> inputs, outputs;
        int32_t expected;
    } cases[] = {
        {"capital H", {named("Headset Microphone (USB)")}, {named("headset earphone")}, 0},
        {"lower case", {named("headset mic")}, {}, 1},
        {"inside a word", {named("Overhead Mic")}, {}, 1},
        {"only the first input counts", {named("Microphone"), named("headset")}, {}, 0},
        {"a refusing input is skipped", {refusing(), named("headset")}, {}, 1},
        {"outputs when no input answers", {refusing()}, {named("Speakers"), named("headphones")}, 0},
        {"outputs alone", {}, {named("headphones")}, 1},
        {"no devices", {}, {}, -1},
        {"none answers", {refusing()}, {refusing()}, -1},
        {"a fault", {faulting(), named("headset")}, {}, -1},
        // A name that fills all 32 bytes is read as its first 31 characters.
        {"31 characters ending in head", {named("Microphone Array (Realtek) head")}, {}, 1},
        {"32 characters, no terminator", {named("Microphone Array (Realtek)  head")}, {}, 0},
        {"head beyond 32 bytes", {named(std::string(32, 'x') + "head")}, {}, 0},
    };
    for (const auto& c : cases) {
        // Both lists are replaced for each case, so no device carries over from the row before.
        in.devices = c.inputs;
        out.devices = c.outputs;
        EXPECT_EQ(guessHeadset(), c.expected) << c.what;
    }
}

TEST_F(HeadsetTest, NativeMethodForwards) {
    in.devices = {named("USB headset")};
    EXPECT_EQ(Java_voxlane_Sonorix_GDefDevIsHeadset(nullptr, nullptr), 1);
    // The driver's exception must come back as -1 and not escape through the native method.
    in.devices = {faulting()};
    EXPECT_EQ(Java_voxlane_Sonorix_GDefDevIsHeadset(nullptr, nullptr), -1);
}

}  // namespace
}  // namespace sonorix::test
