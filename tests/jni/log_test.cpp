/*
 * Checks `logLine` against real files: which levels write, which folder gets the line, and what
 * happens when the file is missing or cannot be opened. The fixture moves the process into an
 * empty folder and back, so the relative names used by the tests and by the logger meet there. It
 * also restores the global log level, which the tests change.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/settings.h"
#include "support/log.h"

namespace fs = std::filesystem;
using namespace sonorix;

namespace {

// Runs each test in a fresh working directory, since the log path is relative.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("sonorix-log-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        savedLevel_ = g_settings.logLevel.load();
    }
    void TearDown() override {
        g_settings.logLevel.store(savedLevel_);
        // Leaves the folder before deleting it, so the process does not stay in a removed working
        // directory.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // A missing file reads as an empty string, so the tests check absence with `fs::exists`.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path old_, dir_;
    int32_t savedLevel_ = 1;
};

}  // namespace

TEST_F(LogTest, WritesOnlyAboveLevelFour) {
    for (int32_t level : {-3, 0, 1, 4}) {
        g_settings.logLevel.store(level);
        logLine("quiet");
    }
    EXPECT_FALSE(fs::exists("sonorixlog.dat"));
    g_settings.logLevel.store(5);
    logLine("abc");
    // An empty line still writes its line end; a null writes nothing.
    logLine("");
    logLine(nullptr);
    EXPECT_EQ(read("sonorixlog.dat"), std::string("abc\r\n\r\n"));
}

TEST_F(LogTest, PrefersTheDataFolderAndNeverCreatesIt) {
    g_settings.logLevel.store(7);
    logLine("first");
    EXPECT_FALSE(fs::exists("voxlanedata"));
    EXPECT_EQ(read("sonorixlog.dat"), "first\r\n");

    fs::create_directory("voxlanedata");
    logLine("failed to open recorder c");
    logLine("Mic \xC3\xA9");
    EXPECT_EQ(read(fs::path("voxlanedata") / "sonorixlog.dat"), "failed to open recorder c\r\nMic \xC3\xA9\r\n");
    EXPECT_EQ(read("sonorixlog.dat"), "first\r\n");
}

TEST_F(LogTest, AppendsAndRecreatesARemovedFile) {
    g_settings.logLevel.store(5);
    {
        std::ofstream pre("sonorixlog.dat", std::ios::binary);
        pre << "old\n";
    }
    logLine("new");
    EXPECT_EQ(read("sonorixlog.dat"), "old\nnew\r\n");
    // The file coming back shows that no handle is kept open from the earlier line: writes to a
    // deleted file would be lost.
    fs::remove("sonorixlog.dat");
    logLine("again");
    EXPECT_EQ(read("sonorixlog.dat"), "again\r\n");
}

TEST_F(LogTest, UnwritableLocationsDropTheLineQuietly) {
    g_settings.logLevel.store(5);
    // A folder where the fallback file would be makes both opens fail.
    fs::create_directory("sonorixlog.dat");
    logLine("lost");
    EXPECT_TRUE(fs::is_directory("sonorixlog.dat"));
}
