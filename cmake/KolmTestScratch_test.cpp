// Run by ctest as a hand-started test executable would be: with the real places of a user in its
// environment and no word from ctest that it already is in the scratch folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

TEST(KolmTestScratch, AHandStartedTestRunsInTheBuildsScratchFolders)
{
    const std::string scratch = KOLM_TEST_SCRATCH_DIR;
    const struct {
        const char* name;
        std::string expected;
        mode_t mode;
    } places[] = {
        {"HOME", scratch + "/home", 0},
        {"XDG_CONFIG_HOME", scratch + "/home/.config", 0},
        {"XDG_DATA_HOME", scratch + "/home/.local/share", 0},
        {"XDG_STATE_HOME", scratch + "/home/.local/state", 0},
        {"XDG_CACHE_HOME", scratch + "/home/.cache", 0},
        {"XDG_RUNTIME_DIR", scratch + "/runtime", 0700},
        {"TMPDIR", KOLM_TEST_TMP_DIR, 0},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        const char* value = std::getenv(place.name);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(value), place.expected);
        struct stat facts {};
        ASSERT_EQ(lstat(place.expected.c_str(), &facts), 0);
        EXPECT_TRUE(S_ISDIR(facts.st_mode));
        if (place.mode != 0) {
            EXPECT_EQ(facts.st_mode & 07777, place.mode);
        }
    }
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr);
    EXPECT_STREQ(bus, "disabled:");
}
