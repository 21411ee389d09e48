#include "app/DidedMain.h"

#include "app/OrvaneData.h"
#include "app/OrvaneWindowConfiguration.h"
#include "worker/OrvaneElevation.h"
#include "app/OrvaneTestSupport.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/qt/CageApplication.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"
#include "system/CXMessageDigest.h"
#include "platform/posix/CXTestKernelLoginUser.h"
#include "platform/posix/CXTestLoginSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <pwd.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string S(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

int s_exitCode = -1;
void RecordExit(int code) { s_exitCode = code; }

class DidedMainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OrvaneTestInitFramework();
        ResetDidedGlobalsForTesting();
        s_exitCode = -1;
        SetHeadlessExitForTesting(&RecordExit);
        mkdir((m_folder / "data").c_str(), 0755);
        OrvaneTestWriteFile(m_folder / "data/patch-config.txt", "application-bundle-id com.example.main\n");
        SetDataFileStartupDirectoryForTesting(m_folder.FilePath());
        CXFileSystem::SetUserHomeForTesting(m_home.FilePath());
    }
    void TearDown() override
    {
        SetHeadlessExitForTesting(nullptr);
        SetDataFileStartupDirectoryForTesting(CXFilePath());
        CXFileSystem::SetUserHomeForTesting(CXFilePath());
        ResetDidedGlobalsForTesting();
    }
    static bool Process(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "orvane-patcher");
        std::vector<const char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        return dided_ProcessArgv(static_cast<int>(argv.size()), argv.data());
    }

    OrvaneTestFolder m_folder;
    OrvaneTestFolder m_home;
};

TEST_F(DidedMainTest, NoArgumentsLeaveTheStartValues)
{
    EXPECT_TRUE(Process({}));
    EXPECT_EQ(g_escalationStage, 0);
    EXPECT_FALSE(g_guiDefaultTarget);
    EXPECT_FALSE(g_guiShouldStartImmediately);
    EXPECT_FALSE(g_bShouldDeleteSelfOnExit);
    EXPECT_FALSE(g_bShouldSetPatchStreamOnly);
    EXPECT_FALSE(g_bShouldLaunchTargetOnExit);
    EXPECT_FALSE(g_bIsUninstall);
    EXPECT_TRUE(g_bWantDesktopShortcut);
    EXPECT_EQ(S(g_localeCode), "US");
}

TEST_F(DidedMainTest, EveryOptionReachesItsGlobal)
{
    EXPECT_TRUE(Process({"--escalationstage", "2", "--target", "/opt/Game/", "--start", "--selfdeleteonexit", "--setstream",
                         "--launchtargetonexit", "--uninstall", "--no-desktop-shortcut", "--locale", "gb\xc3\xa9"}));
    EXPECT_EQ(g_escalationStage, 2);
    EXPECT_EQ(S(g_guiDefaultTarget.AsString()), "/opt/Game/");
    EXPECT_TRUE(g_guiShouldStartImmediately);
    EXPECT_TRUE(g_bShouldDeleteSelfOnExit);
    EXPECT_TRUE(g_bShouldSetPatchStreamOnly);
    EXPECT_TRUE(g_bShouldLaunchTargetOnExit);
    EXPECT_TRUE(g_bIsUninstall);
    EXPECT_FALSE(g_bWantDesktopShortcut);
    EXPECT_EQ(S(g_localeCode), "GB\xc3\xa9");
}

// A relative --target names a folder below the directory the user ran the program in, also after the
// program has moved to its own folder.
TEST_F(DidedMainTest, ARelativeTargetIsTakenInTheDirectoryTheUserRanTheProgramIn)
{
    const CXFilePath before = CXFileSystem::GetWorkingDirectory();
    ASSERT_EQ(chdir(m_home.Path().c_str()), 0);
    const std::string here = S(CXFileSystem::GetWorkingDirectory().AsString());
    const struct {
        const char* given;
        std::string target;
    } rows[] = {
        {".", here},
        {"Games/Velmar Demo", here + "/Games/Velmar Demo"},
        {"./Games/../Games/x/", here + "/Games/x"},
        {"/opt/Game", "/opt/Game"},
    };
    for (const auto& row : rows) {
        ResetDidedGlobalsForTesting();
        ASSERT_EQ(chdir(here.c_str()), 0);
        EXPECT_TRUE(Process({"--target", row.given}));
        EXPECT_EQ(S(g_guiDefaultTarget.AsString()), row.target) << row.given;
    }
    EXPECT_EQ(chdir(before.c_str()), 0);
}

TEST_F(DidedMainTest, EscalationStageValues)
{
    struct {
        std::vector<std::string> arguments;
        int stage;
    } rows[] = {
        {{"--escalationstage", "x1"}, 0},
        {{"--escalationstage", "99999999999"}, 0},
        {{"--escalationstage", "7"}, 7},
    };
    for (const auto& row : rows) {
        ResetDidedGlobalsForTesting();
        EXPECT_TRUE(Process(row.arguments));
        EXPECT_EQ(g_escalationStage, row.stage) << row.arguments[1];
    }
}

// The command line as GNU programs read it: a value behind '=' or as the next argument, "--" ends the
// options; help, version and every refusal end the process before any option takes effect, a refusal
// with one line that starts with the program's name, names the option and never shows a value.
TEST_F(DidedMainTest, CommandLineTable)
{
    struct Row {
        std::vector<std::string> arguments;
        int exitCode;    // -1: the program goes on
        const char* out; // in the standard output
        const char* err; // the standard error, whole
        std::function<bool()> holds = [] { return true; };
    };
    const Row rows[] = {
        {{"--target=/opt/Game", "--start"}, -1, "", "",
         [] { return S(g_guiDefaultTarget.AsString()) == "/opt/Game" && g_guiShouldStartImmediately; }},
        {{"--target", "/opt/Game"}, -1, "", "", [] { return S(g_guiDefaultTarget.AsString()) == "/opt/Game"; }},
        {{"--target=/opt/a=b", "--locale=de", "--escalationstage=-3"}, -1, "", "",
         [] { return S(g_guiDefaultTarget.AsString()) == "/opt/a=b" && S(g_localeCode) == "DE" && g_escalationStage == -3; }},
        {{"--start", "--"}, -1, "", "", [] { return g_guiShouldStartImmediately; }},
        {{"--target", "--", "-odd"}, -1, "", "",
         [] {
             const std::string target = S(g_guiDefaultTarget.AsString());
             return g_guiDefaultTarget.IsAbsolutePath() && target.size() > 5 && target.substr(target.size() - 5) == "/-odd";
         }},
        {{"--help"}, 0, "--checkforpatch", ""},
        {{"--start", "-h", "--nope"}, 0, "--target=PATH", ""},
        {{"--version"}, 0, "orvane-patcher " ORVANE_VERSION "\n", ""},
        {{"--nope", "--help"}, 2, "", "orvane-patcher: unknown option '--nope' (see orvane-patcher --help)\n"},
        // An unknown one-dash option is named by its letter, without what follows it ("-settings=..."
        // holds a password); a value written behind a long name is never shown either.
        {{"-hsecret"}, 2, "", "orvane-patcher: unknown option '-h...' (see orvane-patcher --help)\n"},
        {{"-settings=c2VjcmV0"}, 2, "", "orvane-patcher: unknown option '-s...' (see orvane-patcher --help)\n"},
        // Control characters are shown escaped: the line stays one line, and no escape sequence reaches
        // the terminal.
        {{"--no\x1b[2Jpe\n"}, 2, "", "orvane-patcher: unknown option '--no\\x1b[2Jpe\\x0a' (see orvane-patcher --help)\n"},
        {{"--settings=c2VjcmV0", "--nope=c2VjcmV0"}, 2, "",
         "orvane-patcher: unknown option '--nope=...' (see orvane-patcher --help)\n"},
        {{"--escalationstage", "-3"}, 2, "", "orvane-patcher: unknown option '-3' (see orvane-patcher --help)\n"},
        {{"--checkforpatch", "-x"}, 2, "", "orvane-patcher: unknown option '-x' (see orvane-patcher --help)\n"},
        {{"--", "--help"}, 2, "", "orvane-patcher: argument 2 is neither an option nor an option's value (see orvane-patcher --help)\n"},
        {{"--target"}, 2, "", "orvane-patcher: option '--target' needs a value (see orvane-patcher --help)\n"},
        {{"--start", "--settings", "--checkforpatch"}, 2, "",
         "orvane-patcher: option '--settings' needs a value (see orvane-patcher --help)\n"},
        {{"--start=yes"}, 2, "", "orvane-patcher: option '--start' takes no value (see orvane-patcher --help)\n"},
        // An override rewrites a named folder's record: without --target it is refused, not dropped.
        {{"--settings=c2VjcmV0"}, 2, "",
         "orvane-patcher: option '--settings' needs the product's folder: --target=PATH (see orvane-patcher --help)\n"},
        {{"--uninstall", "--settings", "c2VjcmV0"}, 2, "",
         "orvane-patcher: option '--settings' needs the product's folder: --target=PATH (see orvane-patcher --help)\n"},
        {{"--start", "c2VjcmV0"}, 2, "",
         "orvane-patcher: argument 2 is neither an option nor an option's value (see orvane-patcher --help)\n"},
    };
    for (const Row& row : rows) {
        ResetDidedGlobalsForTesting();
        s_exitCode = -1;
        g_didedProcessExitCode = 0;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool goesOn = Process(row.arguments);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string name = row.arguments[0] + (row.arguments.size() > 1 ? " " + row.arguments[1] : "");
        EXPECT_EQ(goesOn, row.exitCode < 0) << name;
        EXPECT_EQ(s_exitCode, row.exitCode) << name;
        EXPECT_NE(out.find(row.out), std::string::npos) << name << ": " << out;
        EXPECT_EQ(err, row.err) << name;
        EXPECT_EQ(err.find("c2VjcmV0"), std::string::npos) << err;
        EXPECT_TRUE(row.holds()) << name;
        if (row.exitCode >= 0) {
            // Nothing took effect.
            EXPECT_FALSE(g_guiShouldStartImmediately) << name;
            EXPECT_FALSE(g_guiDefaultTarget) << name;
            EXPECT_EQ(g_escalationStage, 0) << name;
        }
    }
}

// What reaches the terminal is one line that moves nothing there: C0 and C1 controls alike are shown
// escaped (a C1 CSI or NEL in a path would start a sequence or a new line as its C0 forms do), and so
// is a byte that a terminal not in UTF-8 could take for one, and a bidirectional control, which would
// reorder the rest of the line; every other character stays as it is.
TEST(DidedMainEscape, ControlCharactersOfBothSetsAreShownEscaped)
{
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } rows[] = {
        {"Plain", "/home/anna/Spiele/Velmar Demo", "/home/anna/Spiele/Velmar Demo"},
        {"C0", "a\x1b[31m\nb\x7f", "a\\x1b[31m\\x0ab\\x7f"},
        {"C1CSI", "a\xc2\x9b" "31mb", "a\\u009b31mb"},
        {"C1NEL", "a\xc2\x85" "b", "a\\u0085b"},
        {"C1Bounds", "\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},
        {"OtherCharacters", "Zielordner \xe2\x80\x9e\xc3\xa4\xe2\x80\x9c \xf0\x9f\x8e\xae",
         "Zielordner \xe2\x80\x9e\xc3\xa4\xe2\x80\x9c \xf0\x9f\x8e\xae"},
        {"LoneC1Byte", "a\x9b" "b", "a\\x9bb"},
        {"CutSequence", "a\xc3", "a\\xc3"},
        {"OverlongC1", "\xe0\x82\x9b", "\\xe0\\x82\\x9b"},
        // A right-to-left override would show "/opt/Game/txt.exe" as "/opt/Game/exe.txt".
        {"RightToLeftOverride", "/opt/Game/\xe2\x80\xaetxt.exe", "/opt/Game/\\u202etxt.exe"},
        {"EmbeddingsAndOverrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
        {"Isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"Marks", "a\xe2\x80\x8e" "b\xe2\x80\x8f" "c\xd8\x9c" "d", "a\\u200eb\\u200fc\\u061cd"},
        // Their neighbours in the tables stay: the zero-width joiner, the narrow no-break space, an
        // Arabic semicolon and letter.
        {"Neighbours", "\xe2\x80\x8d\xe2\x80\xaf\xd8\x9b\xd8\xa8", "\xe2\x80\x8d\xe2\x80\xaf\xd8\x9b\xd8\xa8"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(EscapeForTerminal(row.text), row.shown) << row.name;
}

// A root run of a test keeps root's temporary files in the application folder's own folder laid over
// root's: the log of a refused --configfolder, which a root run writes there, is found in it. (Made in
// the machine's /tmp/kolm-0 instead, the folder a run makes and takes away again would race with the
// holders of other tests beside it and could stay behind.)
TEST(DidedMainProgram, ARootRunKeepsRootsTemporaryFilesInTheApplicationFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only a root run keeps its files in root's own temporary folder";
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    const OrvaneTestApplicationFolder::Outcome refused = app.Run({"--configfolder=/nonexistent/kolm-test"});
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_TRUE(OrvaneTestFileExists(app.RootTemp() + "/orvane-patcher.log")) << "root's temporary folder: '" << app.RootTemp() << "'";
}

// The built program answers without a display and without opening anything.
TEST(DidedMainProgram, HelpVersionAndUnknownOptionsWithoutADisplay)
{
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    const OrvaneTestApplicationFolder::Outcome help = app.Run({"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.output;
    for (const char* option : {"--target=PATH", "--start", "--uninstall", "--setstream", "--checkforpatch", "--locale=CODE",
                               "--settings=BASE64", "--launchtargetonexit", "--selfdeleteonexit", "--no-desktop-shortcut",
                               "--escalationstage=N", "-h, --help", "--version"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    EXPECT_EQ(help.output.find("no display"), std::string::npos) << help.output;
    EXPECT_EQ(app.Run({"-h"}).output, help.output);
    // Every option of the program's own table is told, one that takes a value with it ("--target=PATH"),
    // and the text ends by naming the manual page, which tells the rest.
    for (const CXCommandLineArguments::OptionDefinition* row = s_optionDefinitions; row->name; ++row) {
        const bool takesValue = row->flags != CXCommandLineArguments::kValueNone;
        const std::string told = "  --" + std::string(row->name) + (takesValue ? "=" : " ");
        EXPECT_NE(help.output.find(told), std::string::npos) << told << " in:\n" << help.output;
    }
    const std::string manual = "orvane-patcher(1).\n";
    EXPECT_TRUE(help.output.size() > manual.size() &&
                help.output.compare(help.output.size() - manual.size(), manual.size(), manual) == 0)
        << help.output;

    const OrvaneTestApplicationFolder::Outcome version = app.Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "orvane-patcher " ORVANE_VERSION "\n");

    const OrvaneTestApplicationFolder::Outcome unknown = app.Run({"--bogus"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.output, "orvane-patcher: unknown option '--bogus' (see orvane-patcher --help)\n");

    // A display that is named but cannot be opened: one line, exit 1, never the toolkit's abort. The
    // last rows give the program a folder where no platform plugin is found at all (the toolkit reads
    // its plugin folder from a "qt.conf" beside the executable).
    struct ClosedDisplay {
        const char* variable;
        bool noPlugins;
    };
    for (const ClosedDisplay& row : {ClosedDisplay{"DISPLAY=:97", false}, ClosedDisplay{"QT_QPA_PLATFORM=nowhere", false},
                                     ClosedDisplay{"WAYLAND_DISPLAY=wayland-97", false},
                                     ClosedDisplay{"DISPLAY=:97", true}, ClosedDisplay{"WAYLAND_DISPLAY=wayland-97", true},
                                     ClosedDisplay{"QT_QPA_PLATFORM=offscreen", true}}) {
        const std::string conf = app.Path() + "/qt.conf";
        if (row.noPlugins)
            OrvaneTestWriteFile(conf, "[Paths]\nPlugins=" + app.Path() + "/no-plugins\n");
        const OrvaneTestApplicationFolder::Outcome closed = app.Run({}, nullptr, {row.variable});
        unlink(conf.c_str());
        const std::string name = std::string(row.variable) + (row.noPlugins ? " without plugins" : "");
        EXPECT_EQ(closed.exitCode, 1) << name << ": " << closed.output;
        // Root takes no toolkit platform but the X display's and none at all: told another, it has no display.
        // A Wayland socket's name root's own runtime folder does not hold is a display that is not root's
        // own, for root acting for nobody (as the test runs): that is said in place of the display's line.
        const bool root = geteuid() == 0;
        const std::string variable = row.variable;
        const std::string said = root && variable == "QT_QPA_PLATFORM=nowhere" ? std::string("orvane-patcher: no display")
                                 : root && variable.rfind("WAYLAND_DISPLAY=", 0) == 0
                                     ? "orvane-patcher: no window with administrator rights on a display that is not root's own (" +
                                           variable + ": no socket of that name in root's own runtime folder)"
                                     : "orvane-patcher: cannot open the display (" + variable + ")";
        EXPECT_EQ(closed.output.rfind(said, 0), 0u) << name << ": " << closed.output;
        EXPECT_EQ(std::count(closed.output.begin(), closed.output.end(), '\n'), 1) << name << ": " << closed.output;
    }

    // A missing value is a usage error, not a window that cannot open.
    const OrvaneTestApplicationFolder::Outcome missing = app.Run({"--target"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.output, "orvane-patcher: option '--target' needs a value (see orvane-patcher --help)\n");

    // Help and version that cannot be written are no success.
    for (const char* option : {"--help", "--version"}) {
        const OrvaneTestApplicationFolder::Outcome full = app.Run({option}, "/dev/full");
        EXPECT_EQ(full.exitCode, 2) << option;
        EXPECT_EQ(full.output, "orvane-patcher: cannot write to the standard output: No space left on device\n") << option;
    }

    // The line about a missing display starts with the program's name too.
    const OrvaneTestApplicationFolder::Outcome window = app.Run({});
    EXPECT_EQ(window.exitCode, 1);
    EXPECT_EQ(window.output.rfind("orvane-patcher: no display", 0), 0u) << window.output;
}

// Every one-line refusal is one line on the terminal: a path's control characters are shown escaped,
// and an option is named without the value written with it, in the single-dash forms too.
TEST(DidedMainProgram, ARefusalIsOneLineWithoutValuesOrRawControlCharacters)
{
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    const OrvaneTestWebService service; // its authority and address only: nothing is asked of it
    app.WriteDataFile("patch-config.txt", "application-bundle-id com.example.main\nweb-service-host \"" +
                                              service.GetHost() + "\"\n");
    app.WriteDataFile("openssl.crt", service.GetAuthorityPEM());
    const std::string odd = "/nowhere/a\x1b[31m\nb\x07";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        const char* says;
    } rows[] = {
        {"SingleDashSettings", {"-settings=c2VjcmV0"}, {}, "unknown option '-s...'"},
        {"SingleDashTarget", {"-target=secret"}, {}, "unknown option '-t...'"},
        {"SingleDashSwitch", {"-start=secret"}, {}, "unknown option '-s...'"},
        {"DoubleDashUnknown", {"--password=secret"}, {}, "unknown option '--password=...'"},
        {"SwitchWithValue", {"--start=secret"}, {}, "option '--start' takes no value"},
        {"CheckTarget", {"--checkforpatch", "--target=" + odd}, {}, "/nowhere/a\\x1b[31m\\x0ab\\x07"},
        {"ConfigurationFolder",
         {"--escalationstage=1", "--configfolder=" + odd},
         {"PKEXEC_UID=" + std::to_string(getuid() + 1)},
         "refusing the configuration folder '/nowhere/a\\x1b[31m"},
    };
    // As root, the instance acting for another user keeps its log in root's own temporary folder: a
    // scratch one here.
    OrvaneTestFolder rootTemp;
    OrvaneTestRootTempMountPoint mountPoint;
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chmod(rootTemp.Path().c_str(), 0700), 0);
        ASSERT_TRUE(mountPoint.Hold()) << strerror(errno);
        app.LayOverRootTemp(rootTemp.Path());
    }
    for (const auto& row : rows) {
        const OrvaneTestApplicationFolder::Outcome outcome = app.Run(row.arguments, nullptr, row.environment);
        EXPECT_NE(outcome.exitCode, 0) << row.name;
        EXPECT_NE(outcome.output.find(row.says), std::string::npos) << row.name << ": " << outcome.output;
        EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1) << row.name << ": " << outcome.output;
        EXPECT_EQ(outcome.output.find('\x1b'), std::string::npos) << row.name << ": " << outcome.output;
        EXPECT_EQ(outcome.output.find("secret"), std::string::npos) << row.name << ": " << outcome.output;
    }
    if (root) {
        EXPECT_NE(OrvaneTestReadFile(rootTemp / "orvane-patcher.log").find("refusing"), std::string::npos);
    }
}

// A refused command line writes nothing: no log in a fresh home (nor in root's own folder for root),
// whatever the parse printed before the refusal.
TEST(DidedMainProgram, ARefusedCommandLineWritesNoLog)
{
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    OrvaneTestFolder scratch;
    for (const char* folder : {"home", "state"})
        mkdir((scratch / folder).c_str(), 0700);
    OrvaneTestFolder rootTemp;
    OrvaneTestRootTempMountPoint mountPoint;
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chmod(rootTemp.Path().c_str(), 0700), 0);
        ASSERT_TRUE(mountPoint.Hold()) << strerror(errno);
        app.LayOverRootTemp(rootTemp.Path());
    }
    const std::vector<std::string> lines[] = {
        {"--no-desktop-shortcut=1"}, {"--target"}, {"stray"},      {"--", "x"}, {"--bogus"},
        {"--checkforpatch", "--target"}, {"--configfolder=rel"},
    };
    for (const std::vector<std::string>& line : lines) {
        const std::string name = line[0] + (line.size() > 1 ? " " + line[1] : "");
        const OrvaneTestApplicationFolder::Outcome outcome =
            app.Run(line, nullptr, {"HOME=" + scratch / "home", "XDG_STATE_HOME=" + scratch / "state"});
        EXPECT_EQ(outcome.exitCode, 2) << name << ": " << outcome.output;
        EXPECT_FALSE(OrvaneTestFileExists(scratch / "state/orvane-patcher")) << name;
        EXPECT_FALSE(OrvaneTestFileExists(scratch / "home/.local")) << name;
        // Root keeps why it refused a configuration folder in its own log.
        if (root && line[0].rfind("--configfolder", 0) != 0) {
            EXPECT_FALSE(OrvaneTestFileExists(rootTemp / "orvane-patcher.log")) << name;
        }
    }
}

// Every road's start takes away the patch log a run killed while it wrote it left staged: a road
// that writes no patch log of its own (the uninstall, the stream change) would leave it for good. A
// staged log of a process that still runs stays.
TEST(DidedMainProgram, EveryRoadsStartTakesAwayAStaleStagedLog)
{
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    OrvaneTestFolder scratch;
    for (const char* folder : {"home", "state", "state/orvane-patcher"})
        mkdir((scratch / folder).c_str(), 0700);
    OrvaneTestFolder rootTemp;
    OrvaneTestRootTempMountPoint mountPoint;
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chmod(rootTemp.Path().c_str(), 0700), 0);
        ASSERT_TRUE(mountPoint.Hold()) << strerror(errno);
        app.LayOverRootTemp(rootTemp.Path());
    }
    // Root's log folder is root's own temporary folder, whatever TMPDIR says: rootTemp laid over it.
    const std::string logs = root ? rootTemp.Path() : scratch / "state/orvane-patcher";
    // A process id that is gone: a child that has ended.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string stale = logs + "/orvane-log.txt." + std::to_string(gone) + ".tmp";
    const std::string running = logs + "/orvane-log.txt." + std::to_string(getpid()) + ".tmp";
    ASSERT_TRUE(OrvaneTestWriteFile(running, "a run at work"));
    for (const std::vector<std::string>& road :
         {std::vector<std::string>{"--uninstall"}, std::vector<std::string>{"--setstream"}, std::vector<std::string>{}}) {
        const std::string name = road.empty() ? "the installation" : road[0];
        ASSERT_TRUE(OrvaneTestWriteFile(stale, "cut")) << name;
        // Without a display the road ends after its start.
        const OrvaneTestApplicationFolder::Outcome outcome =
            app.Run(road, nullptr, {"HOME=" + scratch / "home", "XDG_STATE_HOME=" + scratch / "state"});
        EXPECT_EQ(outcome.exitCode, 1) << name << ": " << outcome.output;
        EXPECT_FALSE(OrvaneTestFileExists(stale)) << name;
        EXPECT_TRUE(OrvaneTestFileExists(running)) << name;
    }
}

// Starts program as root with root's home and temporary folder laid over by scratchHome and
// scratchTemp, in a mount namespace of the program's own, its output in output: the child's pid, or -1.
static pid_t StartAsRootWithScratchPlaces(const std::string& program, char* const argv[], char* const envp[],
                                          const std::string& output, const std::string& scratchHome,
                                          const std::string& rootsHome, const std::string& scratchTemp)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Only system calls from here to the exec: the test process may have threads.
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(scratchHome.c_str(), rootsHome.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(scratchTemp.c_str(), OrvaneTestRootTempMountPoint::kPath, nullptr, MS_BIND, nullptr) != 0)
            _exit(120);
        execve(program.c_str(), argv, envp);
        _exit(127);
    }
    return pid;
}

// Without XDG_RUNTIME_DIR the toolkit would make a runtime folder of its own in the temporary folder
// as the window opens; the program makes none there, and what the toolkit says stays off the terminal.
TEST(DidedMainProgram, AWindowWithoutARuntimeFolderMakesNoneOfItsOwn)
{
    OrvaneTestFolder scratch;
    // The product's record folder is there (a record was kept before): reading it under its lock shows
    // that the window has opened. Root keeps its record in its own home and its log (and the toolkit's
    // runtime folder) in its own temporary folder, whatever the variables say: scratch folders laid over
    // both in a mount namespace of the program's own.
    for (const char* folder : {"home", "tmp", "state", "config", "config/com.velmar.demo", "data", "cache", "root-home",
                               "root-home/.config", "root-home/.config/com.velmar.demo", "root-tmp"})
        mkdir((scratch / folder).c_str(), 0700);
    // A folder holding no record file, lock or backup is one no save reached: a read makes no lock there.
    for (const char* folder : {"config/com.velmar.demo", "root-home/.config/com.velmar.demo"})
        ASSERT_TRUE(OrvaneTestWriteFile(scratch / (std::string(folder) + "/orvane-settings.dat"), ""));
    const bool root = geteuid() == 0;
    OrvaneTestRootTempMountPoint mountPoint;
    std::string rootsHome;
    if (root) {
        ASSERT_TRUE(mountPoint.Hold()) << strerror(errno);
        const passwd* entry = getpwuid(0);
        ASSERT_TRUE(entry && entry->pw_dir);
        rootsHome = entry->pw_dir;
    }
    const std::string config = root ? scratch / "root-home/.config" : scratch / "config";
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool drop = false;
        for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_", "TMPDIR=", "HOME="})
            drop = drop || text.rfind(name, 0) == 0;
        if (!drop)
            environment.push_back(text);
    }
    for (const std::string& text :
         {std::string("QT_QPA_PLATFORM=offscreen"), "HOME=" + scratch / "home", "TMPDIR=" + scratch / "tmp",
          "XDG_STATE_HOME=" + scratch / "state", "XDG_CONFIG_HOME=" + scratch / "config",
          "XDG_DATA_HOME=" + scratch / "data", "XDG_CACHE_HOME=" + scratch / "cache"})
        environment.push_back(text);
    std::vector<char*> envp;
    for (std::string& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = ORVANE_PATCHER_PATH;
    // A folder of the test's own: the default one of root (/opt) is the machine's, where an earlier
    // installation would keep the window from proposing it and reading its record.
    std::string targetOption = "--target";
    std::string target = scratch / "home/Games/Velmar Demo";
    char* argv[] = {program.data(), targetOption.data(), target.data(), nullptr};
    const std::string output = scratch / "output";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (root) {
        const std::string rootHome = scratch / "root-home", rootTemp = scratch / "root-tmp";
        pid = StartAsRootWithScratchPlaces(program, argv, envp.data(), output, rootHome, rootsHome, rootTemp);
        ASSERT_GE(pid, 0);
    } else {
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The window has opened once it has read the record of its product, under the record's lock.
    bool opened = false;
    for (int i = 0; i < 300 && !opened; ++i) {
        const OrvaneTestSnapshot snapshot = OrvaneTestTakeSnapshot(config);
        opened = std::any_of(snapshot.begin(), snapshot.end(),
                             [](const auto& entry) { return entry.first.find("orvane-settings.dat.lock") != std::string::npos; });
        if (!opened)
            usleep(50 * 1000);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(opened);
    for (const auto& entry : OrvaneTestTakeSnapshot(scratch / "tmp"))
        EXPECT_EQ(entry.first.rfind("runtime-", 0), std::string::npos) << entry.first;
    for (const auto& entry : OrvaneTestTakeSnapshot(scratch / "root-tmp"))
        EXPECT_EQ(entry.first.rfind("runtime-", 0), std::string::npos) << entry.first;
    EXPECT_EQ(OrvaneTestReadFile(output), "");
}

// A window run as root reads none of the user's toolkit or font settings that su -m hands it: the
// toolkit's logging rules (through XDG_CONFIG_DIRS or QT_LOGGING_CONF) would write hundreds of debug
// lines into root's log, and fontconfig's configuration (through FONTCONFIG_FILE or FONTCONFIG_PATH)
// names the folders root writes its font caches into. Whoever opens one of the user's files is seen
// as it happens (a watch on each file).
TEST(DidedMainProgram, ARootWindowReadsNoneOfTheUsersToolkitOrFontSettings)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's own places need root";
    constexpr uid_t kUser = 4242;
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> variables; // name, path below the user's folder
        std::vector<std::pair<std::string, std::string>> files;     // path below the user's folder, what it says
    } rows[] = {
        {"ConfigurationFoldersAndFontFile",
         {{"XDG_CONFIG_DIRS", "xdg"}, {"FONTCONFIG_FILE", "fonts.conf"}},
         {{"xdg/QtProject/qtlogging.ini", "[Rules]\n*.debug=true\n"}, {"fonts.conf", ""}}},
        {"LoggingFileAndFontFolder",
         {{"QT_LOGGING_CONF", "logging.ini"}, {"FONTCONFIG_PATH", "fontconfig"}},
         {{"logging.ini", "[Rules]\n*.debug=true\n"}, {"fontconfig/fonts.conf", ""}}},
    };
    const passwd* rootEntry = getpwuid(0);
    ASSERT_TRUE(rootEntry && rootEntry->pw_dir);
    const std::string rootsHome = rootEntry->pw_dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OrvaneTestFolder scratch;
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
        const std::string user = scratch / "someone", rootHome = scratch / "root-home", rootTemp = scratch / "root-tmp";
        for (const std::string& folder : {rootHome, rootHome + "/.config", rootHome + "/.config/com.velmar.demo", rootTemp})
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
        // A record kept before (an empty file of it): reading it under its lock shows the window opened.
        ASSERT_TRUE(OrvaneTestWriteFile(rootHome + "/.config/com.velmar.demo/orvane-settings.dat", ""));
        for (const std::string& folder : {user, user + "/xdg", user + "/xdg/QtProject", user + "/fontconfig"}) {
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
            ASSERT_EQ(chown(folder.c_str(), kUser, kUser), 0) << folder;
        }
        // What the user's fonts.conf would say: the system's configuration, with a cache folder of the
        // user's choosing first.
        const std::string fontsConf = "<?xml version=\"1.0\"?>\n<fontconfig>\n  <cachedir>" + user +
                                      "/font-cache</cachedir>\n  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n</fontconfig>\n";
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0) << strerror(errno);
        std::map<int, std::string> watched;
        for (const auto& [path, says] : row.files) {
            const std::string full = user + "/" + path;
            ASSERT_TRUE(OrvaneTestWriteFile(full, says.empty() ? fontsConf : says)) << full;
            ASSERT_EQ(chown(full.c_str(), kUser, kUser), 0) << full;
            const int id = inotify_add_watch(watch, full.c_str(), IN_OPEN);
            ASSERT_GE(id, 0) << full << ": " << strerror(errno);
            watched[id] = path;
        }
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            bool drop = false;
            for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_", "FONTCONFIG_", "QT_LOGGING"})
                drop = drop || text.rfind(name, 0) == 0;
            if (!drop)
                environment.push_back(text);
        }
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        for (const auto& [name, path] : row.variables)
            environment.push_back(name + "=" + user + "/" + path);
        std::vector<char*> envp;
        for (std::string& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string program = ORVANE_PATCHER_PATH, targetOption = "--target", target = scratch / "Games/Velmar Demo";
        char* argv[] = {program.data(), targetOption.data(), target.data(), nullptr};
        const std::string output = scratch / "output";
        OrvaneTestRootTempMountPoint mountPoint;
        ASSERT_TRUE(mountPoint.Hold()) << strerror(errno);
        const pid_t pid = StartAsRootWithScratchPlaces(program, argv, envp.data(), output, rootHome, rootsHome, rootTemp);
        ASSERT_GE(pid, 0);
        // Until the window has opened (it has read its product's record, under the record's lock):
        // any of the user's files opened is noted.
        std::set<std::string> read;
        bool opened = false;
        const auto noteOpens = [&] {
            alignas(inotify_event) char events[4096];
            for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    read.insert(watched[event->wd]);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
        };
        for (int i = 0; i < 600 && !opened; ++i) {
            noteOpens();
            const OrvaneTestSnapshot snapshot = OrvaneTestTakeSnapshot(rootHome + "/.config");
            opened = std::any_of(snapshot.begin(), snapshot.end(), [](const auto& entry) {
                return entry.first.find("orvane-settings.dat.lock") != std::string::npos;
            });
            if (!opened)
                usleep(50 * 1000);
        }
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        noteOpens();
        close(watch);
        EXPECT_TRUE(opened) << OrvaneTestReadFile(output);
        EXPECT_EQ(read, std::set<std::string>()) << "the user's settings were read";
        EXPECT_FALSE(OrvaneTestFileExists(user + "/font-cache")) << "root's font cache went where the user said";
    }
}

// A relaunch copy left by a run killed on a later page (a half-made one here: its folder, nothing in
// it) is removed at the next start of a window, not only once a run reaches the work page.
TEST_F(DidedMainTest, ALeftoverRelaunchCopyIsRemovedAtTheStart)
{
    mkdir((m_folder / "app").c_str(), 0755);
    OrvaneTestWriteFile(m_folder / "app/orvane-patcher", "#!/bin/sh\nexit 0\n");
    CXFileSystem::SetApplicationFilePathForTesting(m_folder.FilePath("app/orvane-patcher"));
    OrvaneElevation::SetCopyRootForTesting(m_folder.FilePath("copies"));
    mkdir((m_folder / "copies").c_str(), 0755);
    const std::string base = m_folder / "copies/orvane-Ab12Cd";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/orvane-patcher").c_str(), 0755), 0);
    const struct timeval past[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
    for (const std::string& part : {base + "/orvane-patcher", base})
        ASSERT_EQ(utimes(part.c_str(), past), 0);

    EXPECT_TRUE(Process({}));
    EXPECT_FALSE(OrvaneTestFileExists(base));
    OrvaneElevation::SetCopyRootForTesting(CXFilePath());
    CXFileSystem::SetApplicationFilePathForTesting(CXFilePath());
}

// The configuration is read once per start, whichever road the command line takes: the refusals,
// the headless check, the "settings" option and the window all take what the start read.
TEST_F(DidedMainTest, TheConfigurationIsReadOncePerStartOnEveryRoad)
{
    const CXString settings = CXMessageDigest::EncodeBase64(CXString("password new\n"), CXStringArgument(""));
    const std::vector<std::vector<std::string>> roads = {
        {},
        {"--target", "/opt/Game", "--settings", settings.GetCString(), "--start"},
        {"--setstream"},
        {"--uninstall", "--target", "/opt/Game"},
        {"--checkforpatch", "--target", m_folder.Path()},
        {"--bogus"},
        {"--target"},
        {"--help"},
        {"--configfolder", "relative"},
    };
    for (const auto& arguments : roads) {
        const std::string name = arguments.empty() ? "(none)" : arguments[0];
        SCOPED_TRACE(name);
        ResetDidedGlobalsForTesting();
        const int before = OrvaneWindowConfiguration::GetFileReadsForTesting();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        if (Process(arguments))
            ApplySettingsOption();
        (void)::testing::internal::GetCapturedStderr();
        (void)::testing::internal::GetCapturedStdout();
        EXPECT_EQ(OrvaneWindowConfiguration::GetFileReadsForTesting() - before, 1);
    }
    g_didedProcessExitCode = 0;
}

TEST_F(DidedMainTest, HeadlessCheckEndsBeforeLocaleAndUninstallAreRead)
{
    EXPECT_FALSE(Process({"--checkforpatch", "--locale", "de", "--uninstall", "--start"}));
    EXPECT_EQ(s_exitCode, 2); // no target
    EXPECT_EQ(S(g_localeCode), "US");
    EXPECT_FALSE(g_bIsUninstall);
    EXPECT_TRUE(g_guiShouldStartImmediately);
}

TEST_F(DidedMainTest, SettingsWithTargetRewriteTheSavedRecord)
{
    OrvaneData saved;
    saved.m_username = "user";
    saved.m_password = "old";
    saved.m_streamName = "Live";
    ASSERT_TRUE(saved.SaveDataForPatchFilepath("com.example.main", CXFilePath("/opt/Game")));

    const CXString override = CXMessageDigest::EncodeBase64(CXString("password new\nstream-id live\n"), CXStringArgument(""));
    EXPECT_TRUE(Process({"--settings", override.GetCString(), "--target", "/opt/Game/"}));
    // Written once a window can open, not while the command line is read.
    OrvaneData before;
    before.LoadDataForPatchFilepath("com.example.main", CXFilePath("/opt/Game"));
    EXPECT_EQ(S(before.m_password), "old");
    ApplySettingsOption();

    OrvaneData record;
    record.LoadDataForPatchFilepath("com.example.main", CXFilePath("/opt/Game"));
    EXPECT_EQ(S(record.m_username), "user");
    EXPECT_EQ(S(record.m_password), "new");
    EXPECT_EQ(S(record.m_streamId), "live");
    EXPECT_EQ(S(record.m_streamName), "Live");
}

// The record rewritten is the one of the folder the window then works on: an installation named by a
// folder that holds other things goes into the product's own folder inside it, and so does the record.
TEST_F(DidedMainTest, SettingsForAnInstallationRewriteTheRecordOfTheFolderItGoesInto)
{
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch-config.txt",
                                    "application-bundle-id com.example.main\ninstallation-folder-name Game\n"
                                    "patch-is-installation 1\n"));
    const std::string games = m_folder / "Games";
    ASSERT_EQ(mkdir(games.c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(games + "/notes.txt", "mine"));
    const CXString override = CXMessageDigest::EncodeBase64(CXString("password new\n"), CXStringArgument(""));
    ASSERT_TRUE(Process({"--target", games, "--settings", override.GetCString()}));
    ApplySettingsOption();
    OrvaneData record;
    record.LoadDataForPatchFilepath("com.example.main", CXFilePath((games + "/Game").c_str()));
    EXPECT_EQ(S(record.m_password), "new");
    EXPECT_FALSE(OrvaneData::HasRecordForPatchFilepath("com.example.main", CXFilePath(games.c_str())))
        << "a record for a folder the window does not work on";
}

// Refused before anything is read or written: the product found by its bundle id keeps its record.
TEST_F(DidedMainTest, SettingsWithoutTargetChangeNothing)
{
    const CXString override = CXMessageDigest::EncodeBase64(CXString("password new\n"), CXStringArgument(""));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Process({"--settings", override.GetCString()}));
    (void)::testing::internal::GetCapturedStderr(); // the line is the command-line table's
    ApplySettingsOption();
    EXPECT_FALSE(OrvaneTestFileExists(m_home / ".config/com.example.main/orvane-settings.dat"));
}

// Settings given to a run that cannot open its window (no display, or one that does not answer) are
// not written: nothing was installed or patched with them.
TEST(DidedMainProgram, SettingsForAWindowThatCannotOpenAreNotWritten)
{
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    app.WriteDataFile("patch-config.txt", "application-bundle-id com.example.main\n");
    OrvaneTestFolder config;
    // Root keeps its record in its own home, whatever XDG_CONFIG_HOME says: a scratch one here, and
    // its log in a scratch folder laid over its own temporary folder.
    OrvaneTestFolder rootHome;
    OrvaneTestFolder rootTemp;
    OrvaneTestRootTempMountPoint mountPoint;
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(rootTemp.Path().c_str(), 0700), 0);
        ASSERT_TRUE(mountPoint.Hold()) << strerror(errno);
        app.LayOverRootTemp(rootTemp.Path());
        app.LayOverRootHome(rootHome.Path());
    }
    const std::string settings =
        CXMessageDigest::EncodeBase64(CXString("password secret\n"), CXStringArgument("")).GetCString();
    for (const std::string& display : {std::string("NO_DISPLAY=1"), "DISPLAY=" + OrvaneTestSilentDisplay()}) {
        const OrvaneTestApplicationFolder::Outcome outcome =
            app.Run({"--settings=" + settings, "--target=" + config / "product"}, nullptr,
                    {display, "XDG_CONFIG_HOME=" + config.Path()});
        EXPECT_EQ(outcome.exitCode, 1) << display << ": " << outcome.output;
        EXPECT_TRUE(OrvaneTestTakeSnapshot(config.Path()).empty()) << display;
        EXPECT_TRUE(OrvaneTestTakeSnapshot(rootHome.Path()).empty()) << display;
    }
}

// A run that never opens its window (no display, a display no server is there for, one whose
// server takes the connection and never answers, one that answers the first connection and then
// stops, one that answers the first connection and then floods the toolkit's with events, or one
// that sends its set-up's reply a byte a millisecond) says so in its one line, all but the first two
// within their deadline, and leaves every place it would write to as it found them: in a fresh home no log folder,
// no log and no settings appear, and root's own places (its home, its temporary folder: scratch
// folders laid over them here) stay empty too. The toolkit's own words about the display are not kept.
enum class FreshHomeDisplay { kNone, kNoServer, kNeverAnswers, kAnswersOnce, kFloods, kTrickles };

struct FreshHomeRow {
    const char* name;
    bool root;
    FreshHomeDisplay display;
    const char* says;
    int interval = 0; // kFloods: milliseconds between two events
};

constexpr const char* kNoDisplayLine = "orvane-patcher: no display: set DISPLAY or WAYLAND_DISPLAY\n";
constexpr const char* kCannotOpenLine = "orvane-patcher: cannot open the display (DISPLAY=";

const FreshHomeRow kFreshHomeRows[] = {
    {"AUserWithoutADisplay", false, FreshHomeDisplay::kNone, kNoDisplayLine},
    {"AUserWithASilentDisplay", false, FreshHomeDisplay::kNoServer, kCannotOpenLine},
    {"AUserWithADisplayThatNeverAnswers", false, FreshHomeDisplay::kNeverAnswers, kCannotOpenLine},
    {"RootWithoutADisplay", true, FreshHomeDisplay::kNone, kNoDisplayLine},
    {"RootWithASilentDisplay", true, FreshHomeDisplay::kNoServer, kCannotOpenLine},
    {"RootWithADisplayThatNeverAnswers", true, FreshHomeDisplay::kNeverAnswers, kCannotOpenLine},
    {"AUserWithADisplayThatAnswersOnce", false, FreshHomeDisplay::kAnswersOnce, kCannotOpenLine},
    {"RootWithADisplayThatAnswersOnce", true, FreshHomeDisplay::kAnswersOnce, kCannotOpenLine},
    {"AUserWithADisplayThatFloodsEvery1ms", false, FreshHomeDisplay::kFloods, kCannotOpenLine, 1},
    {"AUserWithADisplayThatFloodsEvery10ms", false, FreshHomeDisplay::kFloods, kCannotOpenLine, 10},
    {"AUserWithADisplayThatFloodsEvery50ms", false, FreshHomeDisplay::kFloods, kCannotOpenLine, 50},
    {"RootWithADisplayThatFloodsEvery1ms", true, FreshHomeDisplay::kFloods, kCannotOpenLine, 1},
    {"AUserWithADisplayThatTricklesItsSetUp", false, FreshHomeDisplay::kTrickles, kCannotOpenLine},
    {"RootWithADisplayThatTricklesItsSetUp", true, FreshHomeDisplay::kTrickles, kCannotOpenLine},
};

void PrintTo(const FreshHomeRow& row, std::ostream* out) { *out << row.name; }

class DidedMainFreshHome : public ::testing::TestWithParam<FreshHomeRow> {};

TEST_P(DidedMainFreshHome, ARunThatOpensNoWindowLeavesAFreshHomeAsItWas)
{
    using enum FreshHomeDisplay;
    const FreshHomeRow& row = GetParam();
    constexpr uid_t kUser = 4242;
    const bool root = geteuid() == 0;
    if (row.root && !root)
        GTEST_SKIP() << "root's own places need root";
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    app.WriteDataFile("patch-config.txt", "application-bundle-id com.example.main\n");
    OrvaneTestFolder scratch;
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    const std::string home = scratch / "home", temporary = scratch / "tmp", rootHome = scratch / "root-home",
                      rootTemp = scratch / "root-tmp";
    for (const std::string& folder : {home, temporary, rootHome, rootTemp})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    OrvaneTestRootTempMountPoint mountPoint;
    if (row.root) {
        ASSERT_TRUE(mountPoint.Hold()) << strerror(errno);
        app.LayOverRootTemp(rootTemp);
        app.LayOverRootHome(rootHome);
    } else if (root) {
        // A user of its own, whose fresh home it is.
        for (const std::string& folder : {home, temporary})
            ASSERT_EQ(chown(folder.c_str(), kUser, kUser), 0) << folder;
        app.RunAsUser(kUser);
    }
    // A fresh home: HOME alone, every XDG place (the runtime folder too) left to its default.
    std::vector<std::string> environment = {"HOME=" + home, "TMPDIR=" + temporary, "XDG_CONFIG_HOME=",
                                            "XDG_DATA_HOME=", "XDG_STATE_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR=",
                                            "XAUTHORITY=", "NO_DISPLAY=1"};
    const OrvaneTestNeverAnsweringDisplay neverAnswers;
    const OrvaneTestFakeDisplay answersOnce(OrvaneTestFakeDisplay::kAnswersOnce);
    if (row.display == kAnswersOnce) {
        ASSERT_FALSE(answersOnce.Name().empty());
        environment.push_back("DISPLAY=" + answersOnce.Name());
    }
    const OrvaneTestFakeDisplay speaks(row.display == kTrickles ? OrvaneTestFakeDisplay::kTrickles
                                                                : OrvaneTestFakeDisplay::kServesOnceThenFloods,
                                       row.interval);
    if (row.display == kFloods || row.display == kTrickles) {
        ASSERT_FALSE(speaks.Name().empty());
        environment.push_back("DISPLAY=" + speaks.Name());
    }
    if (row.display == kNoServer)
        environment.push_back("DISPLAY=" + OrvaneTestSilentDisplay());
    if (row.display == kNeverAnswers) {
        ASSERT_FALSE(neverAnswers.Name().empty());
        environment.push_back("DISPLAY=" + neverAnswers.Name());
    }
    // Far past the program's deadline: a run still waiting then waits for ever.
    app.KillAfter(10 * CageApplication::kDisplayAnswerSeconds);
    const OrvaneTestApplicationFolder::Outcome outcome = app.Run({}, nullptr, environment);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
    EXPECT_EQ(outcome.output.rfind(row.says, 0), 0u) << outcome.output;
    if (row.display != kNone && row.display != kNoServer) {
        // The line says how long it waited: a display that keeps the toolkit busy (floods it) is given
        // up past the longer bound of work, unless the program waited idle long enough first.
        auto saysWithin = [&outcome](int seconds) {
            return outcome.output.find("): it did not answer within " + std::to_string(seconds) + " seconds\n") !=
                   std::string::npos;
        };
        EXPECT_TRUE(saysWithin(CageApplication::kDisplayAnswerSeconds) ||
                    (row.display == kFloods && saysWithin(CageApplication::kDisplayBusySeconds)))
            << outcome.output;
    }
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1) << outcome.output;
    for (const std::string& folder : {home, temporary, rootHome, rootTemp}) {
        const OrvaneTestSnapshot left = OrvaneTestTakeSnapshot(folder);
        EXPECT_TRUE(left.empty()) << folder << " holds " << (left.empty() ? "" : left.begin()->first);
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, DidedMainFreshHome, ::testing::ValuesIn(kFreshHomeRows),
                         [](const ::testing::TestParamInfo<FreshHomeRow>& info) { return std::string(info.param.name); });

// "--setstream" reviews the stream of a product updated online. A copy that carries its own
// installation or patch has none: the road is refused with one line and 2 before any option takes
// effect (and before any page); an online copy goes on, and so does a damaged configuration, which
// the window reports.
TEST_F(DidedMainTest, SetStreamOnACopyWithoutAStreamIsRefusedBeforeAnything)
{
    const std::string online = "application-bundle-id com.example.main\n";
    const std::string refusal = "orvane-patcher: option '--setstream': this copy ";
    const std::string help = " (see orvane-patcher --help)\n";
    struct Row {
        const char* name;
        std::string config;
        std::vector<std::string> arguments;
        int exitCode; // -1: the program goes on
        std::string err;
    };
    const Row rows[] = {
        {"Installation", online + "patch-control-file demo.control\npatch-is-installation true\n",
         {"--setstream", "--target", "/opt/Game"}, 2,
         refusal + "installs the product and has no release stream to change" + help},
        {"BuiltInPatch", online + "patch-control-file demo.control\n", {"--setstream"}, 2,
         refusal + "carries its own patch and has no release stream to change" + help},
        {"Online", online, {"--setstream", "--target", "/opt/Game"}, -1, ""},
        {"OnlineInstallationFlagOnly", online + "patch-is-installation true\n", {"--setstream"}, -1, ""},
        {"Damaged", "", {"--setstream"}, -1, ""},
        {"InstallationWithoutSetStream", online + "patch-control-file demo.control\npatch-is-installation true\n",
         {"--target", "/opt/Game"}, -1, ""},
    };
    for (const Row& row : rows) {
        ResetDidedGlobalsForTesting();
        s_exitCode = -1;
        OrvaneTestWriteFile(m_folder / "data/patch-config.txt", row.config);
        ::testing::internal::CaptureStderr();
        const bool goesOn = Process(row.arguments);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(goesOn, row.exitCode < 0) << row.name;
        EXPECT_EQ(s_exitCode, row.exitCode) << row.name;
        EXPECT_EQ(err, row.err) << row.name;
        if (row.exitCode >= 0) {
            EXPECT_FALSE(g_bShouldSetPatchStreamOnly) << row.name << ": nothing took effect";
            EXPECT_FALSE(g_guiDefaultTarget) << row.name << ": nothing took effect";
        }
    }
}

// The built program says so before it looks for a display: no page of the installation is shown.
TEST(DidedMainProgram, SetStreamOnAnInstallingCopyEndsBeforeAnyWindow)
{
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    OrvaneTestFolder home;
    app.WriteDataFile("patch-config.txt", "application-bundle-id com.example.main\npatch-control-file demo.control\n"
                                          "patch-is-installation 1\n");
    const OrvaneTestApplicationFolder::Outcome refused =
        app.Run({"--setstream", "--target", home / "mine"}, nullptr, {"DISPLAY=:97", "XDG_CONFIG_HOME=" + home.Path()});
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_EQ(refused.output, "orvane-patcher: option '--setstream': this copy installs the product and has no release "
                              "stream to change (see orvane-patcher --help)\n");
    EXPECT_TRUE(OrvaneTestTakeSnapshot(home.Path()).empty());

    // An online copy goes on to its window (here: a display that does not answer).
    app.WriteDataFile("patch-config.txt", "application-bundle-id com.example.main\n");
    const OrvaneTestApplicationFolder::Outcome online = app.Run({"--setstream"}, nullptr, {"DISPLAY=:97"});
    EXPECT_EQ(online.exitCode, 1) << online.output;
    EXPECT_EQ(online.output.rfind("orvane-patcher: cannot open the display", 0), 0u) << online.output;
}

// Every refused command line is said wholly in the user's language, from the configuration's own
// texts: the demo's installation, read by a user who asks for German (LANGUAGE alone) or English.
TEST(DidedMainProgram, CommandLineRefusalsSpeakTheUsersLanguage)
{
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    OrvaneTestFolder home;
    app.WriteDataFile("patch-config.txt", OrvaneTestReadFile(ORVANE_DATA_DIR "/patch-config.txt"));
    const struct {
        std::vector<std::string> arguments;
        const char* german;
        const char* english;
    } rows[] = {
        {{"--setstream"},
         "Option '--setstream': diese Kopie installiert das Produkt und hat keinen Release-Stream, der sich "
         "\xc3\xa4ndern lie\xc3\x9f" "e",
         "option '--setstream': this copy installs the product and has no release stream to change"},
        {{"--bogus"}, "unbekannte Option '--bogus'", "unknown option '--bogus'"},
        {{"--target"}, "die Option '--target' braucht einen Wert", "option '--target' needs a value"},
        {{"--start=yes"}, "die Option '--start' nimmt keinen Wert", "option '--start' takes no value"},
        {{"--", "x"}, "das Argument 2 ist weder eine Option noch der Wert einer Option",
         "argument 2 is neither an option nor an option's value"},
        {{"--settings=abc"}, "die Option '--settings' braucht den Ordner des Produkts: --target=PFAD",
         "option '--settings' needs the product's folder: --target=PATH"},
    };
    for (const auto& row : rows) {
        for (const bool german : {true, false}) {
            const OrvaneTestApplicationFolder::Outcome refused =
                app.Run(row.arguments, nullptr,
                        {german ? "LANGUAGE=de" : "LANGUAGE=en", "LC_ALL=", "LC_MESSAGES=", "LANG=", "DISPLAY=:97",
                         "XDG_CONFIG_HOME=" + home.Path()});
            const std::string says = std::string("orvane-patcher: ") + (german ? row.german : row.english) +
                                     (german ? " (siehe orvane-patcher --help)\n" : " (see orvane-patcher --help)\n");
            EXPECT_EQ(refused.exitCode, 2) << row.arguments[0] << ": " << refused.output;
            EXPECT_EQ(refused.output, says) << row.arguments[0] << (german ? " (de)" : " (en)");
        }
    }
    EXPECT_TRUE(OrvaneTestTakeSnapshot(home.Path()).empty());

    // A relaunch's configuration folder that cannot be taken: the refusal and each of its reasons. Run
    // by root, the program runs as a user of its own, whose folders these are.
    constexpr uid_t kUser = 4242;
    const bool root = geteuid() == 0;
    OrvaneTestApplicationFolder user(ORVANE_PATCHER_PATH);
    user.WriteDataFile("patch-config.txt", OrvaneTestReadFile(ORVANE_DATA_DIR "/patch-config.txt"));
    OrvaneTestFolder places;
    ASSERT_EQ(chmod(places.Path().c_str(), 0755), 0);
    const uid_t owner = root ? kUser : geteuid();
    const gid_t group = root ? kUser : getegid();
    for (const auto& [name, mode] : {std::make_pair("read-only", 0500), std::make_pair("mine", 0700)}) {
        ASSERT_EQ(mkdir((places / name).c_str(), 0700), 0);
        ASSERT_EQ(chown((places / name).c_str(), owner, group), 0);
        ASSERT_EQ(chmod((places / name).c_str(), mode), 0);
    }
    ASSERT_TRUE(OrvaneTestWriteFile(places / "file", "x"));
    ASSERT_EQ(symlink((places / "mine").c_str(), (places / "link").c_str()), 0);
    if (root)
        user.RunAsUser(kUser);
    const struct {
        std::string folder;
        const char* german;
        const char* english;
    } folders[] = {
        {"cf", "er ist kein absoluter Pfad", "it is not an absolute path"},
        {places / "missing", "er existiert nicht", "it does not exist"},
        {places / "file", "er ist kein Ordner", "it is not a folder"},
        {places / "link", "er wird über einen symbolischen Link erreicht", "it is reached through a symbolic link"},
        {places / "read-only", "sein Benutzer kann nicht hineinschreiben", "its user cannot write it"},
        {"/etc", "er gehört einem anderen Benutzer (0)", "it belongs to another user (0)"},
    };
    for (const auto& row : folders) {
        for (const bool german : {true, false}) {
            const OrvaneTestApplicationFolder::Outcome refused =
                user.Run({"--configfolder", row.folder}, nullptr,
                         {german ? "LANGUAGE=de" : "LANGUAGE=en", "LC_ALL=", "LC_MESSAGES=", "LANG=", "DISPLAY=:97",
                          "XDG_CONFIG_HOME=" + home.Path()});
            const std::string says =
                german ? "orvane-patcher: der Konfigurationsordner '" + row.folder + "' wird abgelehnt: " + row.german + "\n"
                       : "orvane-patcher: refusing the configuration folder '" + row.folder + "': " + row.english + "\n";
            EXPECT_EQ(refused.exitCode, 2) << row.folder << ": " << refused.output;
            EXPECT_EQ(refused.output, says) << row.folder << (german ? " (de)" : " (en)");
        }
    }
}

// The lines about the display are said in the user's language as the command line's refusals are:
// no display, a display nobody is there for, one that never answers, one that hangs up, one whose
// server refuses the program's authorization (with the server's reason), a Wayland socket that is not
// there (by its path), and the toolkit's platform plugin the display needs, where the toolkit has none.
TEST(DidedMainProgram, TheDisplayLinesSpeakTheUsersLanguage)
{
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    OrvaneTestFolder home;
    app.WriteDataFile("patch-config.txt", OrvaneTestReadFile(ORVANE_DATA_DIR "/patch-config.txt"));
    const OrvaneTestNeverAnsweringDisplay silent;
    ASSERT_FALSE(silent.Name().empty());
    const OrvaneTestFakeDisplay hangsUp(OrvaneTestFakeDisplay::kHangsUp);
    ASSERT_FALSE(hangsUp.Name().empty());
    const OrvaneTestFakeDisplay refuses(OrvaneTestFakeDisplay::kRefuses);
    ASSERT_FALSE(refuses.Name().empty());
    // It answers the program's question and then closes the toolkit's own connection.
    const OrvaneTestFakeDisplay servesThenHangsUp(OrvaneTestFakeDisplay::kServesOnceThenHangsUp);
    ASSERT_FALSE(servesThenHangsUp.Name().empty());
    OrvaneTestWriteFile(home / "cookie", OrvaneTestXAuthority("the program's cookie"));
    const std::string nobody = OrvaneTestSilentDisplay();
    const std::string seconds = std::to_string(CageApplication::kDisplayAnswerSeconds);
    struct Row {
        std::string display;
        std::string german;
        std::string english;
        std::vector<std::string> more{};
    };
    std::vector<Row> rows = {
        {"NO_DISPLAY=1", "kein Bildschirm: setzen Sie DISPLAY oder WAYLAND_DISPLAY", "no display: set DISPLAY or WAYLAND_DISPLAY",
         {"SUDO_UID=", "PKEXEC_UID="}},
        {"DISPLAY=" + nobody,
         "der Bildschirm (DISPLAY=" + nobody + ") l\xc3\xa4sst sich nicht \xc3\xb6" "ffnen: dort antwortet kein "
         "Bildschirm-Server, oder dieses Programm kann ihn nicht erreichen",
         "cannot open the display (DISPLAY=" + nobody + "): no display server answers there, or this program has no "
         "way to reach it"},
        {"DISPLAY=" + silent.Name(),
         "der Bildschirm (DISPLAY=" + silent.Name() + ") l\xc3\xa4sst sich nicht \xc3\xb6" "ffnen: er hat nicht "
         "innerhalb von " + seconds + " Sekunden geantwortet",
         "cannot open the display (DISPLAY=" + silent.Name() + "): it did not answer within " + seconds + " seconds"},
        {"DISPLAY=" + hangsUp.Name(),
         "der Bildschirm (DISPLAY=" + hangsUp.Name() + ") l\xc3\xa4sst sich nicht \xc3\xb6" "ffnen: er hat die Verbindung "
         "ohne Antwort beendet",
         "cannot open the display (DISPLAY=" + hangsUp.Name() + "): it closed the connection without answering"},
        {"DISPLAY=" + servesThenHangsUp.Name(),
         "der Bildschirm (DISPLAY=" + servesThenHangsUp.Name() + ") l\xc3\xa4sst sich nicht \xc3\xb6" "ffnen: er hat "
         "zuerst geantwortet, dann aber die Verbindung des Toolkits ohne Antwort beendet",
         "cannot open the display (DISPLAY=" + servesThenHangsUp.Name() + "): it answered at first, then closed the "
         "toolkit's connection without answering it"},
        {"DISPLAY=" + refuses.Name(),
         "der Bildschirm (DISPLAY=" + refuses.Name() + ") l\xc3\xa4sst sich nicht \xc3\xb6" "ffnen: sein Server hat die "
         "Berechtigung dieses Programms abgelehnt: No protocol specified",
         "cannot open the display (DISPLAY=" + refuses.Name() + "): its server refused this program's authorization: No "
         "protocol specified",
         {"XAUTHORITY=" + home / "cookie"}},
    };
    // A Wayland socket's name, looked for in the runtime folder: root believes none it is handed, and
    // acting for nobody (as the test runs) says that the display is not its own; a user's is where the
    // path is looked for.
    const std::string gone = home / "wayland-gone";
    // Root handed no display by sudo for a user whom no login session proves (the test's process runs
    // in none of that user's): root acts for nobody, and says so with how to run it. No PKEXEC_UID is
    // set beside it: pkexec's variable is read first, and one set but empty names no user, which has
    // root act for itself.
    if (geteuid() == 0)
        rows.push_back({"SUDO_UID=4242",
                        "kein Fenster mit Administratorrechten: kein Bildschirm ist genannt (weder DISPLAY noch "
                        "WAYLAND_DISPLAY), und das Programm handelt f\xc3\xbcr keinen Benutzer, in dessen Sitzung es "
                        "l\xc3\xa4uft: starten Sie es als der Benutzer am Bildschirm, der nach Administratorrechten gefragt "
                        "wird, wo die Arbeit sie braucht, oder mit sudo aus der Sitzung dieses Benutzers",
                        "no window with administrator rights: no display is named (neither DISPLAY nor WAYLAND_DISPLAY), "
                        "and the program acts for no user in whose login session it runs: start it as the user at the "
                        "display, who is asked for administrator rights where the work needs them, or through sudo from "
                        "that user's session"});
    if (geteuid() == 0)
        rows.push_back({"WAYLAND_DISPLAY=wayland-gone",
                        "kein Fenster mit Administratorrechten auf einem Bildschirm, der nicht root geh\xc3\xb6rt "
                        "(WAYLAND_DISPLAY=wayland-gone: kein Socket dieses Namens im eigenen Laufzeitordner von root), und "
                        "das Programm handelt f\xc3\xbcr keinen Benutzer, in dessen Sitzung es l\xc3\xa4uft: starten Sie es "
                        "als der Benutzer an diesem Bildschirm, der nach Administratorrechten gefragt wird, wo die Arbeit sie "
                        "braucht, oder mit sudo aus der Sitzung dieses Benutzers",
                        "no window with administrator rights on a display that is not root's own (WAYLAND_DISPLAY=wayland-gone: "
                        "no socket of that name in root's own runtime folder), and the program acts for no user in whose "
                        "login session it runs: start it as the user at that display, who is asked for administrator rights "
                        "where the work needs them, or through sudo from that user's session",
                        {"XDG_SESSION_TYPE=wayland", "XDG_RUNTIME_DIR=" + home.Path()}});
    else
        rows.push_back({"WAYLAND_DISPLAY=wayland-gone",
                        "der Bildschirm (WAYLAND_DISPLAY=wayland-gone) l\xc3\xa4sst sich nicht \xc3\xb6" "ffnen: unter '" +
                            gone + "' gibt es keinen Wayland-Socket",
                        "cannot open the display (WAYLAND_DISPLAY=wayland-gone): there is no Wayland socket at '" + gone + "'",
                        {"XDG_SESSION_TYPE=wayland", "XDG_RUNTIME_DIR=" + home.Path()}});
    // The toolkit told to find its plugins in a folder that holds none ("qt.conf" beside the executable).
    const size_t withPlugins = rows.size();
    rows.push_back({"DISPLAY=" + refuses.Name(),
                    "der Bildschirm (DISPLAY=" + refuses.Name() + ") l\xc3\xa4sst sich nicht \xc3\xb6" "ffnen: das "
                    "Plattform-Modul 'xcb' des Toolkits, das er braucht, ist nicht installiert",
                    "cannot open the display (DISPLAY=" + refuses.Name() + "): the toolkit's platform plugin 'xcb' it "
                    "needs is not installed"});
    app.KillAfter(10 * CageApplication::kDisplayAnswerSeconds);
    const std::string conf = app.Path() + "/qt.conf";
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (i == withPlugins)
            OrvaneTestWriteFile(conf, "[Paths]\nPlugins=" + app.Path() + "/no-plugins\n");
        for (const bool german : {true, false}) {
            std::vector<std::string> environment = {german ? "LANGUAGE=de" : "LANGUAGE=en", "LC_ALL=", "LC_MESSAGES=", "LANG=",
                                                    row.display, "XDG_CONFIG_HOME=" + home.Path()};
            environment.insert(environment.end(), row.more.begin(), row.more.end());
            const OrvaneTestApplicationFolder::Outcome refused = app.Run({}, nullptr, environment);
            EXPECT_EQ(refused.exitCode, 1) << row.display << ": " << refused.output;
            EXPECT_EQ(refused.output, "orvane-patcher: " + (german ? row.german : row.english) + "\n")
                << row.display << (german ? " (de)" : " (en)");
        }
    }
    unlink(conf.c_str());
    if (geteuid() != 0)
        return;
    // A user's run: the socket's path in the user's runtime folder.
    constexpr uid_t kUser = 4242;
    OrvaneTestApplicationFolder userApp(ORVANE_PATCHER_PATH);
    userApp.WriteDataFile("patch-config.txt", OrvaneTestReadFile(ORVANE_DATA_DIR "/patch-config.txt"));
    userApp.RunAsUser(kUser);
    userApp.KillAfter(10 * CageApplication::kDisplayAnswerSeconds);
    const std::string runtime = userApp.Path() + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(chown(runtime.c_str(), kUser, kUser), 0);
    const OrvaneTestApplicationFolder::Outcome users =
        userApp.Run({}, nullptr,
                    {"LANGUAGE=en", "LC_ALL=", "LC_MESSAGES=", "LANG=", "WAYLAND_DISPLAY=wayland-gone",
                     "XDG_SESSION_TYPE=wayland", "XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime,
                     "XDG_CONFIG_HOME=" + runtime});
    EXPECT_EQ(users.exitCode, 1) << users.output;
    EXPECT_EQ(users.output, "orvane-patcher: cannot open the display (WAYLAND_DISPLAY=wayland-gone): there is no Wayland "
                            "socket at '" + runtime + "/wayland-gone'\n");
}

// Root acting for a user in the user's session draws no window of its own: it reads none of the
// cookie files XAUTHORITY may name (a FIFO would hold it, another user's would be read with root's
// rights) and brings nothing to the display; the window is the user's to draw (a user without an
// account has none, said in one line). Root acting for nobody, on a display of its own, brings its own
// cookie from its own home (or none), whatever XAUTHORITY says: another user's file, or a FIFO.
TEST(DidedMainProgram, ARootWindowReadsNoCookieFileAVariableNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting for a user, and other users' files, need root";
    constexpr uid_t kUser = 4242, kOther = 4343;
    OrvaneTestApplicationFolder app(ORVANE_PATCHER_PATH);
    app.WriteDataFile("patch-config.txt", "application-bundle-id com.example.main\n");
    OrvaneTestFolder scratch;
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    const std::string user = scratch / "user", other = scratch / "other", rootHome = scratch / "root-home",
                      rootTemp = scratch / "root-tmp";
    for (const std::string& folder : {user, other, rootHome, rootTemp})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    ASSERT_EQ(chmod(user.c_str(), 0755), 0);
    ASSERT_EQ(chown(user.c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod(other.c_str(), 0755), 0);
    ASSERT_EQ(chown(other.c_str(), kOther, kOther), 0);
    const std::string mine = "the user's cookie", theirs = "another's cookie", roots = "root's own cookie";
    const auto cookieFile = [](const std::string& path, const std::string& cookie, uid_t owner) {
        OrvaneTestWriteFile(path, OrvaneTestXAuthority(cookie));
        EXPECT_EQ(chmod(path.c_str(), 0600), 0);
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
    };
    cookieFile((user + "/cookie"), mine, kUser);
    cookieFile((user + "/cookie-twice"), mine, kUser);
    ASSERT_EQ(link(((user + "/cookie-twice")).c_str(), ((user + "/second-name")).c_str()), 0);
    cookieFile((other + "/cookie"), theirs, kOther);
    ASSERT_EQ(mkfifo(((user + "/fifo")).c_str(), 0600), 0);
    ASSERT_EQ(chown(((user + "/fifo")).c_str(), kUser, kUser), 0);
    ASSERT_EQ(symlink(((user + "/cookie")).c_str(), ((user + "/link")).c_str()), 0);
    ASSERT_EQ(lchown(((user + "/link")).c_str(), kUser, kUser), 0);
    OrvaneTestRootTempMountPoint mountPoint;
    ASSERT_TRUE(mountPoint.Hold()) << strerror(errno);
    app.LayOverRootTemp(rootTemp);
    app.LayOverRootHome(rootHome);
    // Far past any deadline of the program's: a run still waiting then waits for ever.
    app.KillAfter(6 * CageApplication::kDisplayAnswerSeconds);

    // The display's refusal of what root brings is the server's, with its reason.
    const std::string refused = ": its server refused this program's authorization: No protocol specified\n";
    const struct {
        const char* name;
        bool actsForUser;
        std::string authority; // XAUTHORITY
        bool rootsOwnCookie;   // root's home holds a cookie of root's
        const char* cookie;    // what the toolkit brings (""; none), or null: nothing connects
        std::string says;      // after "cannot open the display (DISPLAY=<name>)"
    } rows[] = {
        {"TheUsersOwnCookie", true, (user + "/cookie"), true, nullptr, ""},
        {"AFifoOfTheUsers", true, (user + "/fifo"), true, nullptr, ""},
        {"AnotherUsersCookie", true, (other + "/cookie"), true, nullptr, ""},
        {"ALinkToTheUsersCookie", true, (user + "/link"), true, nullptr, ""},
        {"ACookieWithASecondName", true, (user + "/second-name"), true, nullptr, ""},
        {"RootActingForNobody", false, (user + "/cookie"), true, "root's own cookie", refused},
        {"RootActingForNobodyAFifoNamed", false, (user + "/fifo"), true, "root's own cookie", refused},
        {"RootActingForNobodyWithoutACookie", false, (other + "/cookie"), false, "", refused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.rootsOwnCookie)
            cookieFile(rootHome + "/.Xauthority", roots, 0);
        else
            unlink((rootHome + "/.Xauthority").c_str());
        const OrvaneTestFakeDisplay display(OrvaneTestFakeDisplay::kRefuses);
        ASSERT_FALSE(display.Name().empty());
        std::vector<std::string> environment = {"DISPLAY=" + display.Name(), "XAUTHORITY=" + row.authority,
                                                "LANGUAGE=en", "LC_ALL=", "LC_MESSAGES=", "LANG="};
        std::unique_ptr<CXTestLoginSession> login;
        if (row.actsForUser) {
            login = std::make_unique<CXTestLoginSession>(kUser);
            ASSERT_TRUE(*login) << login->Refusal();
            environment.push_back("PKEXEC_UID=" + std::to_string(kUser));
        } else {
            environment.push_back("PKEXEC_UID=");
        }
        environment.push_back("SUDO_UID=");
        const OrvaneTestApplicationFolder::Outcome outcome = app.Run({}, nullptr, environment);
        EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
        if (row.actsForUser)
            EXPECT_EQ(outcome.output.rfind("orvane-patcher: cannot show the window with the rights of user " +
                                               std::to_string(kUser) + " on the display (DISPLAY=" + display.Name() + "): ",
                                           0),
                      0u)
                << outcome.output;
        else
            EXPECT_EQ(outcome.output, "orvane-patcher: cannot open the display (DISPLAY=" + display.Name() + ")" + row.says);
        const std::vector<std::string> cookies = display.Cookies();
        if (!row.cookie) {
            EXPECT_TRUE(cookies.empty()) << cookies.size() << " connections";
            continue;
        }
        // The probe brings what the toolkit's connection would bring, and the refusal ends the run there.
        ASSERT_GE(cookies.size(), 1u);
        EXPECT_EQ(cookies.back(), row.cookie);
        for (const std::string& cookie : cookies)
            EXPECT_TRUE(cookie.empty() || cookie == row.cookie) << cookie;
    }
    // Nothing of root's copy stays behind in its own places.
    unlink((rootHome + "/.Xauthority").c_str());
    EXPECT_TRUE(OrvaneTestTakeSnapshot(rootHome).empty());
    EXPECT_TRUE(OrvaneTestTakeSnapshot(rootTemp).empty());
}

// A relaunch keeps the record where its starter keeps it; a root instance acting for a user takes
// that folder only inside the user's home and otherwise ends before anything else happens.
TEST_F(DidedMainTest, TheRelaunchsConfigurationFolderIsTakenOnlyInsideTheUsersHome)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "folders of other users need root";
    // The starters' folders are there: root's own for root on its own, the user's for the user.
    const std::string inside = m_home / "elsewhere/config";
    const std::string usersInside = m_home / "elsewhere/users";
    ASSERT_EQ(chmod(m_home.Path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((m_home / "elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(inside.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(usersInside.c_str(), 0700), 0);
    ASSERT_EQ(chown(usersInside.c_str(), 4242, 4242), 0);
    EXPECT_TRUE(Process({"--configfolder", inside}));
    EXPECT_EQ(std::string(CXFileSystem::GetUserConfigFolderPath().c_str()), inside);

    ResetDidedGlobalsForTesting();
    SetPlatformEnvironmentForTesting([](const char* name) -> const char* {
        return std::string(name) == "PKEXEC_UID" ? "4242" : nullptr;
    });
    SetPlatformUserIDsForTesting(0, 0);
    const CXTestLoginSession login(4242); // pkexec asked in the user's own login session
    CX_ASSERT_LOGIN_SESSION(login);
    // Root's own temporary folder, where the refusal is logged, is the test's.
    SetTempFolderRootForTesting(m_folder.Path().c_str());
    EXPECT_FALSE(Process({"--configfolder", m_folder / "config", "--target", "/opt/Game"}));
    EXPECT_EQ(g_didedProcessExitCode, 2);
    EXPECT_FALSE(g_guiDefaultTarget) << "nothing after the refusal was taken";
    EXPECT_EQ(std::string(CXFileSystem::GetUserConfigFolderPath().c_str()), m_home / ".config");
    g_didedProcessExitCode = 0;
    EXPECT_TRUE(Process({"--configfolder", usersInside}));
    EXPECT_EQ(std::string(CXFileSystem::GetUserConfigFolderPath().c_str()), usersInside);
    SetPlatformEnvironmentForTesting(nullptr);
    ResetPlatformUserIDsForTesting();
    SetTempFolderRootForTesting(nullptr);
}

// A configuration folder a relaunch is told that this user cannot keep records in is refused before
// anything else is taken, with its reason and exit code 2: the work would be done, and its record
// saved nowhere.
TEST_F(DidedMainTest, AConfigurationFolderTheUserCannotUseIsRefusedWithItsReason)
{
    // Root acts for an account of its own making; a user is that user itself, and a folder of
    // another account is made only by root.
    const bool root = geteuid() == 0;
    const uid_t kUser = root ? 4242 : geteuid();
    const gid_t kGroup = root ? 4242 : getegid();
    constexpr uid_t kOther = 4545;
    // The user's places, reachable for the user (the checks look with the user's rights).
    ASSERT_EQ(chmod(m_home.Path().c_str(), 0755), 0);
    const auto makeFolder = [](const std::string& path, uid_t owner, gid_t group, mode_t mode) {
        EXPECT_EQ(mkdir(path.c_str(), mode), 0) << path;
        EXPECT_EQ(chown(path.c_str(), owner, group), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    };
    makeFolder(m_home / "mine", kUser, kGroup, 0700);
    makeFolder(m_home / "read-only", kUser, kGroup, 0500);
    if (root)
        makeFolder(m_home / "theirs", kOther, kOther, 0777);
    ASSERT_TRUE(OrvaneTestWriteFile(m_home / "file", "x"));
    ASSERT_EQ(chown((m_home / "file").c_str(), kUser, kGroup), 0);
    ASSERT_EQ(symlink((m_home / "mine").c_str(), (m_home / "link").c_str()), 0);
    ASSERT_EQ(lchown((m_home / "link").c_str(), kUser, kGroup), 0);
    makeFolder(m_home / "behind", kUser, kGroup, 0700);
    ASSERT_EQ(symlink((m_home / "behind").c_str(), (m_home / "via").c_str()), 0);
    makeFolder(m_home / "behind/config", kUser, kGroup, 0700);
    struct Row {
        const char* name;
        std::string folder;
        const char* reason; // null: taken
    };
    std::vector<Row> rows = {
        {"Relative", "config", "it is not an absolute path"},
        {"Missing", m_home / "missing", "it does not exist"},
        {"NotAFolder", m_home / "file", "it is not a folder"},
        {"NotWritable", m_home / "read-only", "its user cannot write it"},
        {"ALink", m_home / "link", "it is reached through a symbolic link"},
        {"BelowALink", m_home / "via/config", "it is reached through a symbolic link"},
        {"RootsOwn", "/etc", "it belongs to another user (0)"},
    };
    if (root)
        rows.push_back({"AnotherUsers", m_home / "theirs", "it belongs to another user (4545)"});
    rows.push_back({"Fine", m_home / "mine", nullptr});
    SetPlatformUserIDsForTesting(kUser, kUser);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetDidedGlobalsForTesting();
        g_didedProcessExitCode = 0;
        ::testing::internal::CaptureStderr();
        const bool goesOn = Process({"--configfolder", row.folder, "--target", "/opt/Game", "--start"});
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (!row.reason) {
            EXPECT_TRUE(goesOn);
            EXPECT_EQ(said, "");
            EXPECT_EQ(std::string(CXFileSystem::GetUserConfigFolderPath().c_str()), row.folder);
            continue;
        }
        EXPECT_FALSE(goesOn);
        EXPECT_EQ(g_didedProcessExitCode, 2);
        EXPECT_EQ(said, "orvane-patcher: refusing the configuration folder '" + row.folder + "': " + row.reason + "\n");
        EXPECT_FALSE(g_guiDefaultTarget) << "nothing after the refusal is taken";
        EXPECT_FALSE(g_guiShouldStartImmediately);
        EXPECT_EQ(std::string(CXFileSystem::GetUserConfigFolderPath().c_str()), m_home / ".config");
    }
    g_didedProcessExitCode = 0;
    ResetPlatformUserIDsForTesting();
}

// A wizard run as root keeps its record where the password database puts root's home, never where
// HOME or the XDG variables say: su -m and su -p hand root a user's environment, and a link the user
// put at the record folder's name would lead root's writes (a 0600 file of root's, holding the
// password) into another user's folder or into one of root's. Root acting for a user (sudo, pkexec, in
// the user's own login session) reaches that user's folder from the user's home without following a
// link. A SUDO_UID or PKEXEC_UID that su -m kept from the shell it was typed into, naming a user whose
// login session the process does not run in (the first user, or a second one), makes root act for
// nobody, whatever the kernel's login user of the process says: the record stays in root's home, out
// of that user's.
TEST_F(DidedMainTest, ARootWizardKeepsItsRecordWhereThePasswordDatabaseSays)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's own folders and other users' need root";
    constexpr uid_t kUser = 4242;
    constexpr uid_t kVictim = 4545;
    constexpr uid_t kNoLogin = CXTestLoginSession::kUnset;
    const std::string settings =
        CXMessageDigest::EncodeBase64(CXString("username u\npassword s3cret\n"), CXStringArgument("")).GetCString();
    struct Row {
        const char* name;
        const char* variable;  // SUDO_UID or PKEXEC_UID; null: root on its own (su -m)
        const char* actingFor; // its value
        uid_t login;           // whose login session the process runs in
        const char* link;      // what the user put at the record folder's name: "victim", "roots"; null: nothing
        const char* recordIn;  // "roots", "users"; null: none is written
        uid_t kernelLogin = CXTestLoginSession::kUnset; // the kernel's login user, as a process may set it itself
    } rows[] = {
        {"OnItsOwnALinkToAnotherUsersFolder", nullptr, nullptr, kNoLogin, "victim", "roots"},
        {"OnItsOwnALinkToAFolderOfRoots", nullptr, nullptr, kNoLogin, "roots", "roots"},
        {"OnItsOwnNoLink", nullptr, nullptr, kNoLogin, nullptr, "roots"},
        {"ForTheUserALinkToAnotherUsersFolder", "SUDO_UID", "4242", kUser, "victim", nullptr},
        {"ForTheUserNoLink", "SUDO_UID", "4242", kUser, nullptr, "users"},
        {"ForTheUserThroughPkexec", "PKEXEC_UID", "4242", kUser, nullptr, "users"},
        {"ForgedSudoForTheUserWithoutALoginUser", "SUDO_UID", "4242", kNoLogin, nullptr, "roots"},
        {"ForgedPkexecForTheUserWithoutALoginUser", "PKEXEC_UID", "4242", kNoLogin, nullptr, "roots"},
        {"ForgedSudoForTheUserInTheAdministratorsSession", "SUDO_UID", "4242", 4343, nullptr, "roots"},
        {"ForgedSudoForASecondUser", "SUDO_UID", "4545", kUser, nullptr, "roots"},
        {"ForgedPkexecForASecondUser", "PKEXEC_UID", "4545", kUser, nullptr, "roots"},
        // Outside any session, the login user set by the user's own process to the one it names.
        {"ForgedSudoForASecondUserWithTheLoginUserSetToThem", "SUDO_UID", "4545", kNoLogin, nullptr, "roots", kVictim},
        {"ForgedPkexecForASecondUserWithTheLoginUserSetToThem", "PKEXEC_UID", "4545", kNoLogin, nullptr, "roots", kVictim},
        {"SudoForTheUserWithTheLoginUserSetToThem", "SUDO_UID", "4242", kNoLogin, nullptr, "roots", kUser},
        // In the user's session, a login user set to a second user changes nothing.
        {"ForgedSudoForASecondUserInTheUsersSessionLoginUserSetToThem", "SUDO_UID", "4545", kUser, nullptr, "roots",
         kVictim},
        {"SudoForTheUserInTheUsersSessionLoginUserSetToASecond", "SUDO_UID", "4242", kUser, nullptr, "users", kVictim},
        // In a second user's session, a variable naming the user.
        {"ForgedSudoForTheUserInASecondUsersSession", "SUDO_UID", "4242", kVictim, nullptr, "roots"},
    };
    static std::map<std::string, std::string> s_environment;
    SetPlatformEnvironmentForTesting([](const char* name) -> const char* {
        const auto found = s_environment.find(name);
        return found == s_environment.end() ? nullptr : found->second.c_str();
    });
    // The fixture's home seam would hide the rule under test: the homes are the password database's.
    CXFileSystem::SetUserHomeForTesting(CXFilePath());
    SetRunningAsRootForTesting(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OrvaneTestFolder scratch;
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
        const std::string roots = scratch / "root", users = scratch / "user", victims = scratch / "victim",
                          rootsFolder = scratch / "roots-folder";
        ASSERT_EQ(mkdir(roots.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(rootsFolder.c_str(), 0755), 0);
        for (const auto& [home, owner] : {std::pair<std::string, uid_t>{users, kUser}, {victims, kVictim}}) {
            for (const char* sub : {"", "/.config", "/.config/com.example.main"}) {
                if (home == users && std::string(sub) == "/.config/com.example.main")
                    continue;
                ASSERT_EQ(mkdir((home + sub).c_str(), std::string(sub).empty() ? 0755 : 0700), 0);
                ASSERT_EQ(chown((home + sub).c_str(), owner, owner), 0);
            }
        }
        const std::string victimsRecord = victims + "/.config/com.example.main/orvane-settings.dat";
        ASSERT_TRUE(OrvaneTestWriteFile(victimsRecord, "the victim's own record\n"));
        ASSERT_EQ(chown(victimsRecord.c_str(), kVictim, kVictim), 0);
        ASSERT_EQ(chmod(victimsRecord.c_str(), 0600), 0);
        const std::string usersLink = users + "/.config/com.example.main";
        if (row.link) {
            const std::string to = std::string(row.link) == "victim" ? victims + "/.config/com.example.main" : rootsFolder;
            ASSERT_EQ(symlink(to.c_str(), usersLink.c_str()), 0);
            ASSERT_EQ(lchown(usersLink.c_str(), kUser, kUser), 0);
        }
        const OrvaneTestSnapshot victimBefore = OrvaneTestTakeSnapshot(victims);
        SetAccountHomeForTesting(0, roots.c_str());
        SetAccountHomeForTesting(kUser, users.c_str());
        SetAccountHomeForTesting(kVictim, victims.c_str());
        s_environment = {{"HOME", users}, {"XDG_CONFIG_HOME", users + "/.config"}, {"USER", "user"}};
        if (row.variable)
            s_environment[row.variable] = row.actingFor;
        const CXTestLoginSession login(row.login);
        CX_ASSERT_LOGIN_SESSION(login);
        const CXTestKernelLoginUser kernelLogin(row.kernelLogin);
        ASSERT_TRUE(kernelLogin) << "the kernel did not set the login user";

        ResetDidedGlobalsForTesting();
        ASSERT_TRUE(Process({"--target", "/opt/Game", "--settings=" + settings}));
        ApplySettingsOption();

        EXPECT_EQ(OrvaneTestTakeSnapshot(victims), victimBefore) << "another user's folder stays as it was";
        EXPECT_TRUE(OrvaneTestTakeSnapshot(rootsFolder).empty()) << "nothing of root's lands in a folder a link names";
        const std::string rootsRecord = roots + "/.config/com.example.main/orvane-settings.dat";
        const std::string usersRecord = users + "/.config/com.example.main/orvane-settings.dat";
        EXPECT_EQ(OrvaneTestFileExists(rootsRecord), row.recordIn && std::string(row.recordIn) == "roots");
        if (!row.link) {
            EXPECT_EQ(OrvaneTestFileExists(usersRecord), row.recordIn && std::string(row.recordIn) == "users");
        }
        struct stat st;
        if (row.recordIn && lstat(std::string(row.recordIn) == "roots" ? rootsRecord.c_str() : usersRecord.c_str(), &st) == 0) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_uid, std::string(row.recordIn) == "roots" ? 0u : kUser);
            // The record is the one the override wrote, read back as the program reads it.
            OrvaneData record;
            record.LoadDataForPatchFilepath("com.example.main", CXFilePath("/opt/Game"));
            EXPECT_EQ(S(record.m_password), "s3cret");
        }
        ForgetAccountHomesForTesting();
    }
    ResetPlatformUserIDsForTesting();
    SetPlatformEnvironmentForTesting(nullptr);
}

} // namespace
