#include "worker/OrvaneLauncher.h"

#include "patch/OrvaneTaskTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kSwitch = CXCommandLineArguments::kValueNone;
constexpr uint32_t kValue = CXCommandLineArguments::kValueBareWord;

// The window program's table in shape: switches, options with a value, and the headless check.
const CXCommandLineArguments::OptionDefinition kOptions[] = {
    {"target", kValue, "the folder"},
    {"settings", kValue, "the record"},
    {"start", kSwitch, "the work page"},
    {"checkforpatch", kSwitch, "no window"},
    {"uninstall", kSwitch, "uninstall"},
    {nullptr, 0, nullptr},
};

struct CommandLineRow {
    const char* name;
    std::vector<const char*> arguments; // after argv[0]
    bool endsBeforeTheWindow;
};

class OrvaneLauncherCommandLineTest : public ::testing::TestWithParam<CommandLineRow> {};

// Root runs a command line that ends before the window with no display named; every other one gets
// its window. A window run taken for one that ends early would show no window, and the reverse would
// hand a help text's run to the user's window.
TEST_P(OrvaneLauncherCommandLineTest, TellsTheRunsThatEndBeforeAnyWindow)
{
    const CommandLineRow& row = GetParam();
    std::vector<const char*> argv = {"orvane-patcher"};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    EXPECT_EQ(OrvaneLauncher::EndsBeforeTheWindow(static_cast<int>(argv.size()), argv.data(), kOptions), row.endsBeforeTheWindow);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OrvaneLauncherCommandLineTest,
    ::testing::Values(CommandLineRow{"NoOption", {}, false},
                      CommandLineRow{"ATarget", {"--target", "/opt/Velmar"}, false},
                      CommandLineRow{"ATargetAndSettings", {"--target=/opt/Velmar", "--settings=abc", "--start"}, false},
                      CommandLineRow{"ARepeatedOption", {"--start", "--start"}, false},
                      CommandLineRow{"AnOptionAfterTheEnd", {"--", "--help"}, true},
                      CommandLineRow{"Help", {"--help"}, true},
                      CommandLineRow{"HelpShort", {"-h"}, true},
                      CommandLineRow{"HelpAfterAWindowOption", {"--start", "--help"}, true},
                      CommandLineRow{"Version", {"--version"}, true},
                      CommandLineRow{"AnUnknownOption", {"--nope"}, true},
                      CommandLineRow{"AMissingValue", {"--target"}, true},
                      CommandLineRow{"ASwitchWithAValue", {"--start=yes"}, true},
                      CommandLineRow{"AStrayWord", {"word"}, true},
                      CommandLineRow{"SettingsWithoutTarget", {"--settings=abc"}, true},
                      CommandLineRow{"TheHeadlessCheck", {"--checkforpatch", "--target", "/opt/Velmar"}, true}),
    [](const ::testing::TestParamInfo<CommandLineRow>& info) { return std::string(info.param.name); });

// The one rule every program root starts is opened by (the window program, the worker).
struct ProgramRow {
    const char* name;
    bool needsRoot; // another user's file: only root can make one
    // Lays the program out at path (a regular file beside it: real).
    std::function<bool(const std::string& path, const std::string& real)> lay;
    bool trusted;
};

class OrvaneLauncherProgramTest : public ::testing::TestWithParam<ProgramRow> {};

TEST_P(OrvaneLauncherProgramTest, OpensOnlyARegularFileOnlyRootOrTheOwnerMayChange)
{
    const ProgramRow& row = GetParam();
    if (row.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "a file of another user's needs root to be made";
    OrvaneTestFolder folder;
    const std::string real = folder / "real";
    ASSERT_TRUE(OrvaneTestWriteFile(real, "#!/bin/sh\nexit 0\n"));
    ASSERT_EQ(chmod(real.c_str(), 0755), 0);
    const std::string program = folder / "orvane-patcher-window";
    ASSERT_TRUE(row.lay(program, real));
    CXString why;
    const int fd = OrvaneLauncher::OpenTrustedProgram(CXFilePath(program.c_str()), OrvaneLauncher::kWindowTexts, why);
    if (row.trusted) {
        EXPECT_GE(fd, 0) << why.GetCString();
        EXPECT_TRUE(why.IsEmpty()) << why.GetCString();
        struct stat opened, laid;
        EXPECT_TRUE(fd >= 0 && fstat(fd, &opened) == 0 && lstat(program.c_str(), &laid) == 0 && opened.st_ino == laid.st_ino);
    } else {
        EXPECT_EQ(fd, -1);
        EXPECT_NE(std::string(why.GetCString()).find("orvane-patcher-window"), std::string::npos) << why.GetCString();
    }
    if (fd >= 0)
        close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OrvaneLauncherProgramTest,
    ::testing::Values(
        ProgramRow{"ARegularFileOfTheUsers", false,
                   [](const std::string& path, const std::string& real) { return rename(real.c_str(), path.c_str()) == 0; }, true},
        ProgramRow{"ALinkToARegularFile", false,
                   [](const std::string& path, const std::string& real) { return symlink(real.c_str(), path.c_str()) == 0; }, false},
        ProgramRow{"AFolder", false, [](const std::string& path, const std::string&) { return mkdir(path.c_str(), 0755) == 0; }, false},
        ProgramRow{"AFIFO", false, [](const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0755) == 0; }, false},
        ProgramRow{"Missing", false, [](const std::string&, const std::string&) { return true; }, false},
        ProgramRow{"WritableByTheGroup", false,
                   [](const std::string& path, const std::string& real) {
                       return rename(real.c_str(), path.c_str()) == 0 && chmod(path.c_str(), 0775) == 0;
                   },
                   false},
        ProgramRow{"WritableByOthers", false,
                   [](const std::string& path, const std::string& real) {
                       return rename(real.c_str(), path.c_str()) == 0 && chmod(path.c_str(), 0757) == 0;
                   },
                   false},
        ProgramRow{"AnotherUsers", true,
                   [](const std::string& path, const std::string& real) {
                       return rename(real.c_str(), path.c_str()) == 0 && chown(path.c_str(), kOrvaneTestSomebodyElse, 0) == 0;
                   },
                   false}),
    [](const ::testing::TestParamInfo<ProgramRow>& info) { return std::string(info.param.name); });

} // namespace
