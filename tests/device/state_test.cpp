// The device state machine: the moves the recorder and the player make are
// the legal ones, the others are refused, and a checked build stops at an
// illegal one.
#include <gtest/gtest.h>

#include "device/state.h"

using namespace sonorix;

// Checks the device state rules from three sides: legalMove against a table of moves, the
// predicates against the numeric order of the states, and StateCell's compare-and-set. The death
// test, built only with SONORIX_CHECK_STATES, covers a set that breaks the table.
TEST(DeviceState, OnlyTheDiagramsMovesAreLegal) {
    struct Move {
        DeviceState from, to;
        bool legal;
    } moves[] = {
        {Created, Ready, true},     {Ready, Ready, true},        {Ready, Opening, true},
        {Closing, Opening, true},   {Opening, Capturing, true},  {Opening, Ready, true},
        {Opening, Closing, true},   {Capturing, Closing, true},  {Closing, Ready, true},
        {Created, Opening, false},  {Created, Closing, false},   {Ready, Capturing, false},
        {Ready, Closing, false},    {Capturing, Ready, false},   {Capturing, Opening, false},
        {Closing, Capturing, false}, {Ready, Created, false},    {Closing, Closing, false},
    };
    for (const Move& m : moves) EXPECT_EQ(legalMove(m.from, m.to), m.legal) << m.from << " -> " << m.to;
}

TEST(DeviceState, PredicatesFollowTheNumbers) {
    // Playing and Capturing share the value 4, so one set of predicates and moves serves both
    // directions.
    EXPECT_EQ(int(Playing), 4);
    EXPECT_EQ(Playing, Capturing);
    for (DeviceState s : {Created, Ready, Closing, Opening, Capturing}) {
        EXPECT_EQ(isActive(s), int(s) >= 3) << s;
        EXPECT_EQ(hasDevice(s), int(s) >= 2) << s;
        EXPECT_EQ(isRunning(s), int(s) == 4) << s;
    }
}

TEST(DeviceState, MoveIsACompareAndSet) {
    StateCell c;
    DeviceState from = Ready;
    EXPECT_FALSE(c.move(from, Opening));  // still Created
    EXPECT_EQ(from, Created);
    c.set(Ready);
    // The failed move overwrote from with the state it found, so the expected state must be put
    // back before trying again.
    from = Ready;
    EXPECT_TRUE(c.move(from, Opening));
    EXPECT_EQ(c.load(), Opening);
}

#ifdef SONORIX_CHECK_STATES
TEST(DeviceStateDeathTest, AnIllegalMoveStopsACheckedBuild) {
    // Created to Ready is legal, so the second set is the one that dies: it goes from 1 to 4
    // without passing through Opening.
    EXPECT_DEATH(
        {
            StateCell c;
            c.set(Ready);
            c.set(Capturing);
        },
        "illegal device state move 1 -> 4");
}
#endif
