#include "worker/OrvaneLauncher.h"

#include "patch/OrvaneTaskTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A copy of a program of the machine's at path, root's or the test's, mode 0755.
bool CopyProgram(const char* from, const std::string& path)
{
    std::string contents;
    FILE* in = fopen(from, "rb");
    if (!in)
        return false;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;)
        contents.append(buffer, n);
    fclose(in);
    const std::string made = path + ".new";
    return OrvaneTestWriteFile(made, contents) && chmod(made.c_str(), 0755) == 0 && rename(made.c_str(), path.c_str()) == 0;
}

// The user the window is started as: nobody when the test is root (the start takes that user's rights
// on), else the test's own.
uid_t WindowsUser()
{
    const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    return nobody ? nobody->pw_uid : geteuid();
}

// Everything fd carries until its end.
std::string ReadToTheEnd(int fd)
{
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The window program is swapped at its path between its check and its start (a member of a group that
// may write the helpers' folder would do so): what starts is the program that was checked.
TEST(OrvaneLauncherWindowStartTest, AProgramSwappedInAfterTheCheckIsNotWhatRuns)
{
    OrvaneTestFolder folder;
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string window = folder / "orvane-patcher-window";
    const std::string swapped = folder / "swapped-in";
    ASSERT_TRUE(CopyProgram("/bin/echo", window));
    ASSERT_TRUE(CopyProgram("/bin/true", swapped));
    bool swappedIn = false;
    OrvaneLauncher::SetBeforeTheWindowStartsForTesting(
        [&] { swappedIn = rename(swapped.c_str(), window.c_str()) == 0; });
    int printed[2];
    ASSERT_EQ(pipe2(printed, O_CLOEXEC), 0);
    CXSpawnRequest request;
    request.m_arguments = {"orvane-patcher-window", "the checked program ran"};
    request.m_stdoutFd = printed[1];
    CXSpawnOutcome outcome;
    CXString why;
    const bool started = OrvaneLauncher::StartUsersWindow(CXFilePath(window.c_str()), WindowsUser(), request, outcome, why);
    OrvaneLauncher::SetBeforeTheWindowStartsForTesting(nullptr);
    close(printed[1]);
    const std::string output = ReadToTheEnd(printed[0]);
    close(printed[0]);
    int status = -1;
    if (started) {
        EXPECT_TRUE(CXSpawn::WaitForChild(outcome.m_pid, status).IsOK());
    }
    EXPECT_TRUE(swappedIn) << "the seam did not swap the program";
    ASSERT_TRUE(started) << why.GetCString();
    EXPECT_EQ(output, "the checked program ran\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The window started for root's half, as a user would drive it: it opens the controlling terminal
// (/dev/tty) and pushes a key into it (TIOCSTI), then tells its session and terminal. Root's half's
// stand-in runs on a pseudo-terminal of the test's, its controlling one. The window started through
// the launcher reaches no terminal and has a session of its own; the same program started in root's
// half's session (the control row) reaches it, so the attack is one that works.
struct TerminalRow {
    const char* name;
    bool throughTheLauncher;
};

class OrvaneLauncherWindowTerminalTest : public ::testing::TestWithParam<TerminalRow> {};

TEST_P(OrvaneLauncherWindowTerminalTest, TheWindowReachesNoTerminalOfRootsHalf)
{
    const TerminalRow row = GetParam();
    std::string legacy;
    if (FILE* file = fopen("/proc/sys/dev/tty/legacy_tiocsti", "r")) {
        legacy.push_back(static_cast<char>(fgetc(file)));
        fclose(file);
    }
    if (!row.throughTheLauncher && legacy == "0")
        GTEST_SKIP() << "the kernel takes no pushed key from an unprivileged process (dev.tty.legacy_tiocsti=0)";
    OrvaneTestFolder folder;
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string window = folder / "orvane-patcher-window";
    char* perl = realpath("/usr/bin/perl", nullptr);
    if (!perl)
        GTEST_SKIP() << "no perl to drive the terminal with";
    ASSERT_TRUE(CopyProgram(perl, window));
    free(perl);
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0) << strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    int printed[2];
    ASSERT_EQ(pipe2(printed, O_CLOEXEC), 0);
    const pid_t half = fork();
    ASSERT_GE(half, 0);
    if (half == 0) {
        // Root's half's stand-in: the pseudo-terminal is its controlling terminal.
        close(printed[0]);
        const int tty = setsid() < 0 ? -1 : open(slave.c_str(), O_RDWR | O_CLOEXEC);
        if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
            _exit(80);
        CXSpawnRequest request;
        request.m_arguments = {"orvane-patcher-window", "-e",
                               "my $t; print open($t, '<', '/dev/tty') ? 'tty ' : 'notty ';"
                               "my $c = 'X'; print $t && ioctl($t, 0x5412, $c) ? 'pushed ' : 'unpushed ';"
                               "open(my $s, '<', '/proc/self/stat'); my @f = split(' ', (split(/\\) /, <$s>))[1]);"
                               "print \"sid=$f[3] tty=$f[4]\\n\";"};
        request.m_stdoutFd = printed[1];
        CXSpawnOutcome outcome;
        CXString why;
        bool started = false;
        if (row.throughTheLauncher) {
            started = OrvaneLauncher::StartUsersWindow(CXFilePath(window.c_str()), WindowsUser(), request, outcome, why);
        } else {
            request.m_executablePath = window.c_str();
            request.m_runAsUser = true;
            request.m_userID = WindowsUser();
            started = CXSpawn::Spawn(request, outcome).IsOK();
        }
        int status = 0;
        _exit(started && CXSpawn::WaitForChild(outcome.m_pid, status).IsOK() ? 0 : 81);
    }
    close(printed[1]);
    const std::string said = ReadToTheEnd(printed[0]);
    close(printed[0]);
    int status = 0;
    ASSERT_EQ(waitpid(half, &status, 0), half);
    close(master);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << said;
    const std::string halfsSession = "sid=" + std::to_string(half) + " ";
    if (row.throughTheLauncher) {
        EXPECT_EQ(said.rfind("notty unpushed sid=", 0), 0u) << said;
        EXPECT_EQ(said.find(halfsSession), std::string::npos) << "the window is in root's half's session: " << said;
        EXPECT_NE(said.find(" tty=0\n"), std::string::npos) << "the window has a controlling terminal: " << said;
    } else {
        EXPECT_EQ(said.rfind("tty pushed " + halfsSession, 0), 0u) << said << " (root's half's stand-in: " << half << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, OrvaneLauncherWindowTerminalTest,
                         ::testing::Values(TerminalRow{"ThroughTheLauncher", true}, TerminalRow{"InRootsHalfsSessionAsAControl", false}),
                         [](const ::testing::TestParamInfo<TerminalRow>& info) { return std::string(info.param.name); });

// What started the road, taken at the launcher's first step: the parent's end is seen from then on.
// (A parent that ended before that step has already handed the process to the reaper: that step comes
// before anything but the program's loading.)
struct StarterRow {
    const char* name;
    bool endedBeforeTheFirstStep;
    bool endsAfterTheFirstStep;
    bool roadEnded;
};

class OrvaneLauncherStarterTest : public ::testing::TestWithParam<StarterRow> {};

TEST_P(OrvaneLauncherStarterTest, TheParentsEndIsSeenFromTheLaunchersFirstStep)
{
    const StarterRow row = GetParam();
    // The launcher, left without its parent, is this process's to reap.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int go[2], told[2], end[2];
    for (int* fds : {go, told, end})
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        close(end[1]);
        close(go[1]);
        close(told[0]);
        if (fork() == 0) {
            // The launcher: its first step once the test says the parent is as the row has it, and
            // its answer once the test says so again.
            char byte;
            (void)!read(go[0], &byte, 1);
            const OrvaneLauncher::Starter starter = OrvaneLauncher::TakeWhatStartedTheRoad();
            (void)!write(told[1], "t", 1);
            (void)!read(go[0], &byte, 1);
            const char answer = starter.parent < 0 ? '?' : OrvaneLauncher::HasTheRoadEnded(starter) ? 'e' : 'r';
            (void)!write(told[1], &answer, 1);
            _exit(0);
        }
        char byte;
        (void)!read(end[0], &byte, 1); // until the test ends this parent
        _exit(0);
    }
    for (const int fd : {end[0], go[0], told[1]})
        close(fd);
    // The parent ends and stays a zombie: the test reaps it only at the end, so its pid stays its own.
    const auto endTheParent = [&] {
        close(end[1]);
        end[1] = -1;
        siginfo_t info = {};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(parent), &info, WEXITED | WNOWAIT), 0);
    };
    if (row.endedBeforeTheFirstStep)
        endTheParent();
    char byte = 0;
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_EQ(read(told[0], &byte, 1), 1);
    if (row.endsAfterTheFirstStep)
        endTheParent();
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_EQ(read(told[0], &byte, 1), 1);
    EXPECT_EQ(byte, row.roadEnded ? 'e' : 'r');
    if (end[1] >= 0)
        close(end[1]);
    for (const int fd : {go[1], told[0]})
        close(fd);
    int status = 0;
    while (waitpid(-1, &status, 0) > 0) {
    }
    (void)prctl(PR_SET_CHILD_SUBREAPER, 0);
}

INSTANTIATE_TEST_SUITE_P(Parents, OrvaneLauncherStarterTest,
                         ::testing::Values(StarterRow{"TheParentRunsOn", false, false, false},
                                           StarterRow{"TheParentEndsAfterTheFirstStep", false, true, true}),
                         [](const ::testing::TestParamInfo<StarterRow>& info) { return std::string(info.param.name); });

} // namespace
