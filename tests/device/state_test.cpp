// The device state machine: the moves the recorder and the player make are
// the legal ones, the others are refused, and a checked build stops at an
// illegal one.
#include <gtest/gtest.h>

#include <sstream>

#include "capture/AudioRec.h"
#include "device/state.h"
#include "playback/AudioPlay.h"

using namespace sonorix;

TEST(DeviceState, OnlyTheDiagramsMovesAreLegal) {
    struct Move {
        DeviceState from, to;
        bool legal;
    } moves[] = {
        {DeviceState::Created, DeviceState::Ready, true},     {DeviceState::Ready, DeviceState::Ready, true},        {DeviceState::Ready, DeviceState::Opening, true},
        {DeviceState::Closing, DeviceState::Opening, true},   {DeviceState::Opening, DeviceState::Running, true},  {DeviceState::Opening, DeviceState::Ready, true},
        {DeviceState::Opening, DeviceState::Closing, true},   {DeviceState::Running, DeviceState::Closing, true},  {DeviceState::Closing, DeviceState::Ready, true},
        {DeviceState::Created, DeviceState::Opening, false},  {DeviceState::Created, DeviceState::Closing, false},   {DeviceState::Ready, DeviceState::Running, false},
        {DeviceState::Ready, DeviceState::Closing, false},    {DeviceState::Running, DeviceState::Ready, false},   {DeviceState::Running, DeviceState::Opening, false},
        {DeviceState::Closing, DeviceState::Running, false}, {DeviceState::Ready, DeviceState::Created, false},    {DeviceState::Closing, DeviceState::Closing, false},
    };
    for (const Move& m : moves) EXPECT_EQ(legalMove(m.from, m.to), m.legal) << m.from << " -> " << m.to;
}

TEST(DeviceState, PredicatesFollowTheNumbers) {
    for (DeviceState s : {DeviceState::Created, DeviceState::Ready, DeviceState::Closing, DeviceState::Opening,
                          DeviceState::Running}) {
        EXPECT_EQ(isActive(s), int(s) >= 3) << s;
        EXPECT_EQ(hasDevice(s), int(s) >= 2) << s;
        EXPECT_EQ(isRunning(s), int(s) == 4) << s;
    }
}

// One numbering; the recorder and the player name their running state.
TEST(DeviceState, EachFeatureNamesItsRunningState) {
    auto text = [](auto s) {
        std::ostringstream os;
        os << s;
        return os.str();
    };
    EXPECT_EQ(text(DeviceState::Running), "Running (4)");
    EXPECT_EQ(text(RecorderState::Capturing), "Capturing (4)");
    EXPECT_EQ(text(PlayerState::Playing), "Playing (4)");
    EXPECT_EQ(text(PlayerState::Opening), "Opening (3)");
    EXPECT_EQ(text(RecorderState::Closing), "Closing (2)");
    EXPECT_TRUE(isRunning(PlayerState::Playing) && isActive(RecorderState::Opening));
    EXPECT_FALSE(isActive(RecorderState::Closing) || hasDevice(PlayerState::Ready));
}

TEST(DeviceState, MoveIsACompareAndSet) {
    StateCell c;
    DeviceState from = DeviceState::Ready;
    EXPECT_FALSE(c.move(from, DeviceState::Opening));  // still Created
    EXPECT_EQ(from, DeviceState::Created);
    c.set(DeviceState::Ready);
    from = DeviceState::Ready;
    EXPECT_TRUE(c.move(from, DeviceState::Opening));
    EXPECT_EQ(c.load(), DeviceState::Opening);
}

#ifdef SONORIX_CHECK_STATES
TEST(DeviceStateDeathTest, AnIllegalMoveStopsACheckedBuild) {
    EXPECT_DEATH(
        {
            StateCell c;
            c.set(DeviceState::Ready);
            c.set(DeviceState::Running);
        },
        "illegal device state move 1 -> 4");
}
#endif
