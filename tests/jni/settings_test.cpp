// The process-wide settings: their values at load, the setters, and what the
// life-cycle methods leave alone. A binary of its own, so that the first test
// sees the settings as loading left them.
#include <gtest/gtest.h>

#include "support/settings.h"
#include "platform/sim/sim.h"
#include "voxlane_Sonorix.h"

using namespace sonorix;

TEST(Settings, ValuesAtLoad) {
    EXPECT_EQ(g_settings.logLevel.load(), 1);
    EXPECT_EQ(g_settings.jitterSize.load(), 3);
    EXPECT_EQ(g_settings.speedUp.load(), 1);
    EXPECT_TRUE(g_settings.useCommunicationDevice.load());
    EXPECT_EQ(g_settings.priorityClass.load(), -1);
}

TEST(Settings, SettersTakeWholeValuesAndTheLifeCycleKeepsThem) {
    sim::resetAll();
    EXPECT_EQ(Java_voxlane_Sonorix_GSetLoglevel(nullptr, nullptr, 0, -7), -7);
    EXPECT_EQ(Java_voxlane_Sonorix_GSetJittersize(nullptr, nullptr, 0, 0x7FFFFFFF), 0x7FFFFFFF);
    EXPECT_EQ(Java_voxlane_Sonorix_GSetSpeedup(nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(Java_voxlane_Sonorix_GDisableCommDevice(nullptr, nullptr), 1);
    EXPECT_EQ(Java_voxlane_Sonorix_GSetProcessPriority(nullptr, nullptr, 0, 128), 1);
    EXPECT_EQ(g_settings.logLevel.load(), -7);
    EXPECT_EQ(g_settings.jitterSize.load(), 0x7FFFFFFF);
    EXPECT_EQ(g_settings.speedUp.load(), 0);
    EXPECT_FALSE(g_settings.useCommunicationDevice.load());
    EXPECT_EQ(g_settings.priorityClass.load(), 128);

    // GDestroy releases objects only; GInit sets the log level only.
    EXPECT_EQ(Java_voxlane_Sonorix_GDestroy(nullptr, nullptr), 1);
    EXPECT_EQ(Java_voxlane_Sonorix_GInit(nullptr, nullptr, 0, 4), 1);
    EXPECT_EQ(g_settings.logLevel.load(), 4);
    EXPECT_EQ(g_settings.jitterSize.load(), 0x7FFFFFFF);
    EXPECT_EQ(g_settings.speedUp.load(), 0);
    EXPECT_FALSE(g_settings.useCommunicationDevice.load()) << "the communication device came back";
    EXPECT_EQ(g_settings.priorityClass.load(), 128);
}
