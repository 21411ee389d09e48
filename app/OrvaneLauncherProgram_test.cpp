// The program a person types, orvane-patcher, run as a black box from a scratch copy of its
// application folder: it starts the window program beside it, and root starts only one that nobody
// but root and the program's owner may change.
#include "app/OrvaneTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct WindowProgramRow {
    const char* name;
    // Makes the folder's window program one root must refuse (or leaves it as built: nullptr).
    void (*spoil)(const std::string& window);
    bool started;
};

class OrvaneLauncherProgramTest : public ::testing::TestWithParam<WindowProgramRow> {};

// Root's run without a display is root's own: the window program runs, with root's rights, only when
// it is a regular file no link led to that nobody but root and the program's owner may change; else
// one line names it and nothing runs.
TEST_P(OrvaneLauncherProgramTest, RootStartsOnlyAWindowProgramNobodyElseMayChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the window program is weighed only for root's run";
    const WindowProgramRow& row = GetParam();
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    const std::string window = app.Path() + "/orvane-patcher-window";
    ASSERT_TRUE(OrvaneTestFileExists(window)) << "the window program was not copied beside the program";
    if (row.spoil) {
        ASSERT_NO_FATAL_FAILURE(row.spoil(window));
    }
    const OrvaneTestApplicationFolder::Outcome outcome = app.Run({"--version"});
    if (row.started) {
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        EXPECT_EQ(outcome.output, "orvane-patcher " ORVANE_VERSION "\n");
    } else {
        EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
        EXPECT_EQ(outcome.output.rfind("orvane-patcher: the program's window program '", 0), 0u) << outcome.output;
        EXPECT_EQ(outcome.output.find(ORVANE_VERSION), std::string::npos) << outcome.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OrvaneLauncherProgramTest,
    ::testing::Values(WindowProgramRow{"AsBuilt", nullptr, true},
                      WindowProgramRow{"WritableByTheGroup", [](const std::string& w) { ASSERT_EQ(chmod(w.c_str(), 0775), 0); }, false},
                      WindowProgramRow{"WritableByOthers", [](const std::string& w) { ASSERT_EQ(chmod(w.c_str(), 0757), 0); }, false},
                      WindowProgramRow{"AnotherUsers", [](const std::string& w) { ASSERT_EQ(chown(w.c_str(), 4244, 4244), 0); }, false},
                      WindowProgramRow{"ALink",
                                       [](const std::string& w) {
                                           ASSERT_EQ(rename(w.c_str(), (w + "-real").c_str()), 0);
                                           ASSERT_EQ(symlink((w + "-real").c_str(), w.c_str()), 0);
                                       },
                                       false},
                      WindowProgramRow{"Missing", [](const std::string& w) { ASSERT_EQ(unlink(w.c_str()), 0); }, false}),
    [](const ::testing::TestParamInfo<WindowProgramRow>& info) { return std::string(info.param.name); });

// A user's own run is the window program's, as the user started it: its answers and its exit code.
TEST(OrvaneLauncherProgram, AUsersRunIsTheWindowProgramsRun)
{
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    if (geteuid() == 0)
        app.RunAsUser(4244);
    const OrvaneTestApplicationFolder::Outcome version = app.Run({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.output;
    EXPECT_EQ(version.output, "orvane-patcher " ORVANE_VERSION "\n");
    const OrvaneTestApplicationFolder::Outcome refused = app.Run({"--start=yes"});
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_EQ(refused.output.rfind("orvane-patcher: option '--start' takes no value", 0), 0u) << refused.output;
}

// Root's run takes what killed runs of root's roads left in root's places before it goes any way,
// also a way that ends before any window or worker: the staged patch log of a run killed as it made
// it goes from root's log folder.
TEST(OrvaneLauncherProgram, RootsRunTakesWhatKilledRunsLeftWhateverWayItGoes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's places are root's";
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    ASSERT_FALSE(app.RootTemp().empty());
    const pid_t gone = OrvaneTestGoneProcessID();
    ASSERT_GT(gone, 0);
    const std::string staged = app.RootTemp() + "/orvane-log.txt." + std::to_string(gone) + ".tmp";
    ASSERT_TRUE(OrvaneTestWriteFile(staged, "half a log"));
    const OrvaneTestApplicationFolder::Outcome version = app.Run({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.output;
    EXPECT_FALSE(OrvaneTestFileExists(staged)) << "root's run left the staged log of a killed run";
}

} // namespace
