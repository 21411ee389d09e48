// The wizard as a user meets it, run as the real program (orvane-patcher-bench: the patcher's entry
// hooks and data folder with a bench driver, see wizard_bench_program.cpp), offscreen.
//
// Start-up: from the exec to the wizard's first painted page, beside a minimal Qt Widgets program
// showing one empty window of the same size (qt_startup_window), in interleaved rounds; the target is
// at most 1.3 times that yardstick. The same minimal program painting one line of text runs beside
// them, to show what text alone costs a Qt program before its first frame.
//
// The administrator's road (run as root, skipped otherwise): from the start to the first painted page
// on a virtual X display whose server runs as a user of the benchmark's own (so that it is not root's),
// of sudo's run of the program (root, SUDO_UID naming that user, in that user's login session stand-in),
// whose launcher starts the window as the user and becomes root's half; beside it the window program
// itself run so (it loads the toolkit as root and then hands its window on, as the program sudo ran
// did before it had a launcher), and the user's own run of the program. The window program is the
// wizard with its first-paint driver.
//
// Peak memory: the whole installation of the demo product (welcome, agreement, target given with
// "--target", check-patch, install, exit) clicked through by the driver, beside the same minimal Qt
// program; each side's peak resident set as wait4 reports it for the child. Every installation is
// checked file by file against the demo product.
//
// The tick: the program started on the patch page ("--start") applies a 512 MiB patch (the trees of
// the whole-patch benchmark) from its own data folder; the driver reports the longest gap between
// two main-thread idle ticks (target under 50 ms), the longest piece of main-thread work (its time on
// a processor between two ticks, target at most 10 ms) and the longest time the progress bar's value
// stood still (target at most 1 s). The patched tree is checked against the new tree. The same run is
// made twice, the figures side by side: the user's own patch (the task in the wizard's process), and
// the root road, where the wizard runs as a user (uid 4242) on a target only root may write, and the
// page's task is the privileged worker started through pkexec, whose progress lines drive the page.
// pkexec is the end-to-end tests' stand-in, laid over /usr/local/bin in a mount namespace of the
// child's own (which also gives the worker a /tmp of the run folder's), and the polkit action names
// the run's copy of the worker, as the end-to-end tests give theirs one (app/OrvaneTestPolkitAction.h).
// That road needs root and the stand-in's build, and is skipped with a message without them; run as
// root with both, a road that cannot be measured fails the benchmark.
//
// Run as root, the wizard registers the demo it installs (a product root's through and through) in
// root's /usr/local/share/applications and keeps its log in root's /tmp/kolm-0, places of the machine:
// the benchmark lays folders of its scratch folder over both, and over polkit's actions, in a mount
// namespace of its own before it starts any program, as the end-to-end tests and the tour do, so that
// a run leaves nothing there.
//
// Every child, the yardsticks' as well as the wizard's, gets the same environment: a scratch HOME, XDG
// folders (XDG_DATA_DIRS among them, so that the wizard finds no product installed on this machine)
// and TMPDIR of its run folder, so that the per-target record each round leaves and the window
// settings stay there. The start-up figure of the minimal program in the environment the benchmark
// itself was started with (system XDG_DATA_DIRS) prints beside, as earlier runs measured it. The
// wizard runs at escalation stage 1: its
// targets are scratch folders that need no administrator rights, so no pkexec is asked (as root the
// program would go on the same way at stage 0). Everything lives in a scratch folder under $TMPDIR,
// /var/tmp unless set (the 512 MiB trees are too large for a memory-backed /tmp), removed at exit.
#include "app/OrvaneTestPolkitAction.h"
#include "app/OrvaneTestRootsPlaces.h"
#include "bench/BenchSupport.h"
#include "bench/PatchTreesSupport.h"
#include "platform/posix/CXTestLoginSession.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kProgram = KOLM_WIZARD_PROGRAM;
const char* const kQtProgram = KOLM_QT_STARTUP_PROGRAM;
const char* const kWorkerProgram = KOLM_WORKER_PROGRAM;
const char* const kPkexecStandin = KOLM_PKEXEC_STANDIN_PROGRAM;
const char* const kLauncherProgram = KOLM_LAUNCHER_PROGRAM;
// The user the wizard runs as on the root road.
constexpr unsigned kTickUser = 4242;
const char* const kDemoProduct = KOLM_DEMO_PRODUCT_DIR;

// The wizard window's size on screen, its menu bar included: the minimal program's window is made
// the same, so that both sides fill and flush a frame of one size.
constexpr const char* kWizardWindowSize = "550x279";
// The wizard's window closed at its first page with nothing done: a road left, which the program ends
// with 1 (0 is for a road that did its work or had none to do). The start-up run ends so.
constexpr int kLeftAtItsFirstPageExitCode = 1;

const size_t kTickPatchBytes = bench::FullOrQuick<size_t>(size_t(512) << 20, size_t(16) << 20);
// Old tree, new tree, data file, the target copy, the files the patch adds, the backups of the
// edited files and the staged replacements, with room to spare.
const unsigned long long kTickPatchFreeBytes = 8ULL * kTickPatchBytes;

// The scratch folder as a resolved path: the program refuses a target reached through a link.
const std::string& ScratchRoot()
{
    static const std::string s_root = [] {
        const std::string& folder = bench::Scratch("wizard_bench");
        char resolved[PATH_MAX];
        return folder.empty() || !realpath(folder.c_str(), resolved) ? std::string() : std::string(resolved);
    }();
    return s_root;
}

std::string RunsRoot();

// A fresh folder inside the scratch folder, with the child's home, XDG folders and TMPDIR.
std::string MakeRunFolder(const std::string& name)
{
    const std::string folder = RunsRoot() + "/" + name;
    if (!bench::Run("rm -rf '" + folder + "'") || mkdir(folder.c_str(), 0755) != 0)
        return {};
    for (const char* sub : {"/home", "/home/.config", "/home/.cache", "/home/.local", "/home/.local/state", "/xdg",
                            "/runtime", "/tmp"})
        if (mkdir((folder + sub).c_str(), 0700) != 0)
            return {};
    return folder;
}

std::vector<std::string> ChildEnvironment(const std::string& folder, const char* mode)
{
    return {"HOME=" + folder + "/home",
            "XDG_CONFIG_HOME=" + folder + "/home/.config",
            "XDG_CACHE_HOME=" + folder + "/home/.cache",
            "XDG_STATE_HOME=" + folder + "/home/.local/state",
            "XDG_DATA_HOME=" + folder + "/xdg",
            "XDG_DATA_DIRS=" + folder + "/none",
            "XDG_RUNTIME_DIR=" + folder + "/runtime",
            "TMPDIR=" + folder + "/tmp",
            "KOLM_WIZARD_BENCH=" + std::string(mode),
            "PKEXEC_UID"};
}

// The stderr lines a failed child left, for the skip message.
std::string Explain(const bench::ChildRun& run, const std::string& stderrPath)
{
    std::string text;
    bench::ReadFile(stderrPath, text);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t lastLine = text.rfind('\n');
    return run.error + (text.empty() ? "" : ": " + text.substr(lastLine == std::string::npos ? 0 : lastLine + 1));
}

// The folder laid over polkit's actions, where the root road names its copy of the worker.
std::string PolkitActions() { return ScratchRoot() + "/polkit-actions"; }

// Root's places laid over by folders of the scratch folder, once per process (see above), polkit's
// actions among them; the empty string when done or not root, otherwise why not.
const std::string& KeepRootsPlacesInScratch()
{
    static const std::string s_why = []() -> std::string {
        if (geteuid() != 0)
            return std::string();
        if (mkdir(PolkitActions().c_str(), 0755) != 0)
            return "cannot make " + PolkitActions() + ": " + strerror(errno);
        if (!OrvaneTestPolkitAction::MakeMountPoint())
            return std::string("cannot make ") + OrvaneTestPolkitAction::kActionsFolder + ": " + strerror(errno);
        // A build in root's home stays where it is under the folder laid over that home.
        std::vector<std::string> keep;
        for (const char* program : {kProgram, kQtProgram, kWorkerProgram, kPkexecStandin, kDemoProduct})
            if (*program)
                keep.push_back(std::filesystem::path(program).parent_path().string());
        return bench::KeepRootsPlacesInScratch({{PolkitActions(), OrvaneTestPolkitAction::kActionsFolder}}, keep);
    }();
    return s_why;
}

// The scratch folder as the programs see it: run as root, through a folder of root's own (a root
// installation is refused below a folder others may change, as /tmp is).
std::string RunsRoot()
{
    static const std::string s_root =
        geteuid() == 0 && KeepRootsPlacesInScratch().empty() ? bench::RootsPlaces().ReachThroughRootsOwn(ScratchRoot())
                                                              : ScratchRoot();
    return s_root;
}

bool HavePrograms(benchmark::State& state)
{
    if (!*kProgram || !*kQtProgram || ScratchRoot().empty()) {
        state.SkipWithError(*kProgram ? "no scratch folder" : "the wizard program is not part of this build");
        return false;
    }
    const std::string& why = KeepRootsPlacesInScratch();
    if (!why.empty()) {
        const std::string text = "run as root, the benchmark keeps root's places in its scratch folder through a "
                                 "mount namespace of its own, and cannot make one: " + why;
        state.SkipWithError(text.c_str());
        return false;
    }
    return true;
}

void BM_WizardStartupToFirstPaint(benchmark::State& state)
{
    if (!HavePrograms(state))
        return;
    const std::string folder = MakeRunFolder("startup");
    if (folder.empty()) {
        state.SkipWithError("cannot make the scratch folders");
        return;
    }
    const std::vector<std::string> environment = ChildEnvironment(folder, "first-paint");
    // Both sides offscreen, a window of the wizard's size (menu bar included), and the clock read
    // the same way: at the first turn of the loop after the first frame is painted and flushed. What
    // differs is what the frame shows: the minimal program an empty window, the wizard its menu bar
    // and first page, whose text needs the font configuration and a font loaded first. The second
    // yardstick, the minimal program painting one line of text, shows what that alone costs Qt.
    const std::vector<std::string> yardstick = {kQtProgram, "--size", kWizardWindowSize, "--frame"};
    std::vector<std::string> yardstickWithText = yardstick;
    yardstickWithText.push_back("--text");
    const std::vector<bench::PairFigures> figures = bench::InterleaveAll(
        state, "wizard start-up to its first painted page", bench::Rounds(20), bench::RatioKind::Time,
        [&](std::string& error) {
            return bench::TimeToFirstPaint({kProgram}, error, environment, kLeftAtItsFirstPageExitCode);
        },
        {{"minimal Qt Widgets program", "yard",
          [&](std::string& error) { return bench::TimeToFirstPaint(yardstick, error, environment); }},
         {"minimal Qt Widgets program with one line of text", "text",
          [&](std::string& error) { return bench::TimeToFirstPaint(yardstickWithText, error, environment); }},
         {"minimal Qt Widgets program in the benchmark's own environment (the earlier figure)", "yard_own_env",
          [&](std::string& error) { return bench::TimeToFirstPaint(yardstick, error); }}});
    if (figures.empty())
        return;
    state.SetLabel("vs minimal Qt Widgets program");
    printf("target: at most 1.3x the empty window; median %.3f %s (beside one line of text: median %.3f; against the "
           "empty window in the benchmark's own environment, the earlier figure: median %.3f)\n",
           figures[0].ratio.median, figures[0].ratio.median <= 1.3 ? "met" : "MISSED",
           figures.size() > 1 ? figures[1].ratio.median : 0.0, figures.size() > 2 ? figures[2].ratio.median : 0.0);
    fflush(stdout);
}
BENCHMARK(BM_WizardStartupToFirstPaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- The administrator's road: sudo's run to the first painted page, beside the user's own ---

// The user root acts for on the administrator's road, an account of the benchmark's own (a scratch
// copy of /etc laid over the real one in this process's mount namespace).
constexpr unsigned kSudoUser = 4246;

// What the administrator's road needs, once per process: the account, a virtual display whose server
// runs as that user (so that it is not root's own), the user's login session, and an application folder
// of the launcher, the wizard with its first-paint driver as the window program, the worker and the
// data. Answers why not ("" when ready).
struct SudoRoad {
    std::string why;
    std::string folder;  // the run folder, the user's
    std::string app;     // the application folder, root's
    std::string session; // the login session's control group
    std::string display; // ":N"
    pid_t server = -1;
};

// The user's X server, ended at the benchmarks' end.
pid_t s_sudoRoadServer = -1;

const SudoRoad& PrepareSudoRoad()
{
    static SudoRoad s_road = []() {
        SudoRoad road;
        if (geteuid() != 0)
            road.why = "the administrator's road needs root (sudo's run is root's)";
        else if (!*kLauncherProgram || !*kWorkerProgram)
            road.why = "the launcher or the worker is not part of this build";
        else if (!bench::HasTool("Xvfb") || !bench::HasTool("setpriv"))
            road.why = bench::HasTool("Xvfb") ? bench::MissingTool("setpriv", "util-linux") : bench::MissingTool("Xvfb", "xvfb");
        if (!road.why.empty())
            return road;
        // The user reaches the application folder and its run folder through the scratch folders.
        for (const std::string& folder : {ScratchRoot(), RunsRoot()})
            if (chmod(folder.c_str(), 0755) != 0) {
                road.why = "cannot open " + folder + " to the user: " + strerror(errno);
                return road;
            }
        road.folder = MakeRunFolder("sudo-road");
        road.app = RunsRoot() + "/sudo-road-app";
        const std::string etc = ScratchRoot() + "/etc";
        std::string passwd, group;
        const std::string id = std::to_string(kSudoUser);
        if (road.folder.empty() || !bench::Run("rm -rf '" + road.app + "' '" + etc + "' && mkdir -p '" + road.app +
                                               "' && cp -a /etc '" + etc + "'") ||
            !bench::ReadFile(etc + "/passwd", passwd) || !bench::ReadFile(etc + "/group", group)) {
            road.why = "cannot make the administrator's road's folders";
            return road;
        }
        (void)unlink((etc + "/passwd").c_str()); // written afresh: the copy may be a link
        (void)unlink((etc + "/group").c_str());
        if (!bench::WriteFile(etc + "/passwd", passwd + "orvanebench:x:" + id + ":" + id + "::" + road.folder + "/home:/bin/sh\n") ||
            !bench::WriteFile(etc + "/group", group + "orvanebench:x:" + id + ":\n") ||
            mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
            road.why = std::string("cannot lay the account's /etc over the real one: ") + strerror(errno);
            return road;
        }
        const std::string data = std::filesystem::path(kProgram).parent_path().string() + "/data";
        // The window program is the wizard with its first-paint driver, under the name the launcher
        // starts; the programs are root's, as installed.
        if (!bench::Run("cp '" + std::string(kLauncherProgram) + "' '" + road.app + "/orvane-patcher' && cp '" + kProgram +
                        "' '" + road.app + "/orvane-patcher-window' && cp '" + kWorkerProgram + "' '" + road.app +
                        "/orvane-patcher-worker' && cp -r '" + data + "' '" + road.app + "/data' && chmod -R go-w,a+rX '" +
                        road.app + "' && chown -R " + id + ":" + id + " '" + road.folder + "'")) {
            road.why = "cannot lay out the application folder " + road.app;
            return road;
        }
        road.session = CXTestLoginSession::SessionFolder(kSudoUser);
        if (road.session.empty()) {
            road.why = "no login session stand-in: " + CXTestLoginSession(kSudoUser).Refusal();
            return road;
        }
        // The user's X server: its number from -displayfd, its socket in the abstract namespace alone
        // (none in /tmp/.X11-unix, no lock file: nothing in the machine's /tmp). It does not reset when
        // its last client leaves, as a desktop's server, which its window manager holds, never does: the
        // launcher's look asks it whose display it is and hangs up just before the window connects.
        int fds[2];
        if (pipe(fds) != 0) {
            road.why = std::string("pipe failed: ") + strerror(errno);
            return road;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string reuid = "--reuid=" + id, regid = "--regid=" + id;
        const char* argv[] = {"setpriv", reuid.c_str(), regid.c_str(), "--clear-groups", "Xvfb", "-displayfd", "3",
                              "-nolisten", "tcp", "-nolisten", "unix", "-nolock", "-noreset", "-screen", "0", "1024x768x24", nullptr};
        const std::string setpriv = bench::ToolPath("setpriv");
        const int spawned = posix_spawn(&road.server, setpriv.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c;
        while (spawned == 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (spawned != 0 || number.empty()) {
            road.why = "the user's Xvfb did not start";
            return road;
        }
        road.display = ":" + number;
        s_sudoRoadServer = road.server;
        return road;
    }();
    return s_road;
}

void EndSudoRoad()
{
    if (s_sudoRoadServer > 0) {
        (void)kill(s_sudoRoadServer, SIGTERM);
        (void)waitpid(s_sudoRoadServer, nullptr, 0);
    }
    s_sudoRoadServer = -1;
}

// From the start to the first painted page of the wizard on the user's X display: sudo's run (root,
// acting for the user through SUDO_UID, in that user's login session) of the launcher, which starts the
// window as the user and becomes root's half; beside it, the same run of the window program itself as
// root (a program that loads the toolkit as root before it hands its window on, as the program sudo
// ran did before the launcher), and the user's own run of the launcher.
void BM_SudoRoadToFirstPaint(benchmark::State& state)
{
    if (!HavePrograms(state))
        return;
    const SudoRoad& road = PrepareSudoRoad();
    if (!road.why.empty()) {
        state.SkipWithError(road.why.c_str());
        return;
    }
    std::vector<std::string> environment = ChildEnvironment(road.folder, "first-paint");
    environment.insert(environment.end(), {"DISPLAY=" + road.display, "WAYLAND_DISPLAY", "XAUTHORITY", "SUDO_UID",
                                           "SUDO_USER", "DBUS_SESSION_BUS_ADDRESS", "LANGUAGE=en"});
    std::vector<std::string> sudos = environment;
    sudos.insert(sudos.end(), {"SUDO_UID=" + std::to_string(kSudoUser), "SUDO_USER=orvanebench"});
    const std::string inSession = "echo $$ >'" + road.session + "/cgroup.procs' && exec \"$@\"";
    const auto sudoRun = [&](const std::string& program) {
        return [&, program](std::string& error) {
            return bench::TimeToFirstPaint({"/bin/sh", "-c", inSession, "sh", program}, error, sudos,
                                           kLeftAtItsFirstPageExitCode, false, road.folder + "/stderr");
        };
    };
    const std::string id = std::to_string(kSudoUser);
    const std::vector<bench::PairFigures> figures = bench::InterleaveAll(
        state, "sudo's run to the first painted page", bench::Rounds(10), bench::RatioKind::Time,
        sudoRun(road.app + "/orvane-patcher"),
        {{"the window program run by sudo (the toolkit loaded as root before the hand-on)", "root_window",
          sudoRun(road.app + "/orvane-patcher-window")},
         {"the user's own run", "user",
          [&](std::string& error) {
              return bench::TimeToFirstPaint({bench::ToolPath("setpriv"), "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                              road.app + "/orvane-patcher"},
                                             error, environment, kLeftAtItsFirstPageExitCode, false, road.folder + "/stderr");
          }}});
    if (figures.empty())
        return;
    state.SetLabel("vs the window program run as root, and the user's own run");
    printf("target: sudo's run at or below the window program run as root; median %.3f %s\n", figures[0].ratio.median,
           figures[0].ratio.median <= 1.0 ? "met" : "MISSED");
    fflush(stdout);
}
BENCHMARK(BM_SudoRoadToFirstPaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// True when every file of the demo product is in the target with the same bytes.
bool MatchesDemoProduct(const std::string& target, std::string& error)
{
    std::error_code failure;
    for (std::filesystem::recursive_directory_iterator it(kDemoProduct, failure), end; !failure && it != end;
         it.increment(failure)) {
        if (!it->is_regular_file())
            continue;
        const std::string relative = std::filesystem::relative(it->path(), kDemoProduct).string();
        if (!bench::SameContent(it->path().string(), target + "/" + relative)) {
            error = target + "/" + relative + " differs from the demo product";
            return false;
        }
    }
    if (failure)
        error = std::string("cannot read ") + kDemoProduct;
    return !failure;
}

// One installation of the demo product into a fresh scratch folder; its peak in KiB, or -1.
long InstallDemo(int round, std::string& error)
{
    const std::string folder = MakeRunFolder("install-" + std::to_string(round));
    if (folder.empty() || mkdir((folder + "/opt").c_str(), 0755) != 0) {
        error = "cannot make the scratch folders";
        return -1;
    }
    const std::string target = folder + "/opt/Velmar Demo";
    const std::string errors = folder + "/stderr.txt";
    const bench::ChildRun run = bench::RunOffscreen({kProgram, "--target", target, "--escalationstage", "1"},
                                                    ChildEnvironment(folder, "install"), errors);
    if (!run.succeeded) {
        error = "the installation did not complete: " + Explain(run, errors);
        return -1;
    }
    if (!MatchesDemoProduct(target, error))
        return -1;
    bench::Run("rm -rf '" + folder + "'");
    return run.peakKiB;
}

// One run of the minimal Qt program in the environment an installation gets; its peak in KiB, or -1.
long QtPeak(int round, std::string& error)
{
    const std::string folder = MakeRunFolder("qt-" + std::to_string(round));
    if (folder.empty()) {
        error = "cannot make the scratch folders";
        return -1;
    }
    const bench::ChildRun run = bench::RunOffscreen({kQtProgram}, ChildEnvironment(folder, "install"));
    bench::Run("rm -rf '" + folder + "'");
    if (!run.succeeded || run.output.empty()) {
        error = run.succeeded ? "the minimal Qt program did not paint" : run.error;
        return -1;
    }
    return run.peakKiB;
}

void BM_DemoInstallationPeakMemory(benchmark::State& state)
{
    if (!HavePrograms(state))
        return;
    const int rounds = bench::Rounds(5);
    std::vector<double> ours, yardstick, ratios;
    std::string error;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < rounds; ++round) {
            // The order alternates, as in the timed pairs; memory hardly depends on it, but the page
            // cache does.
            long installation = -1, qt = -1;
            if (round % 2 == 0) {
                installation = InstallDemo(round, error);
                qt = installation > 0 ? QtPeak(round, error) : -1;
            } else {
                qt = QtPeak(round, error);
                installation = qt > 0 ? InstallDemo(round, error) : -1;
            }
            if (installation <= 0 || qt <= 0) {
                state.SkipWithError(error.c_str());
                return;
            }
            ours.push_back(static_cast<double>(installation) / 1024);
            yardstick.push_back(static_cast<double>(qt) / 1024);
            ratios.push_back(static_cast<double>(installation) / static_cast<double>(qt));
        }
        state.SetIterationTime(bench::Seconds(start) / rounds);
    }
    const bench::Spread oursSpread = bench::SpreadOf(ours), qtSpread = bench::SpreadOf(yardstick),
                        ratioSpread = bench::SpreadOf(ratios);
    state.counters["ours_MiB"] = oursSpread.median;
    state.counters["yard_MiB"] = qtSpread.median;
    state.counters["yard_ratio_min"] = ratioSpread.min;
    state.counters["yard_ratio_median"] = ratioSpread.median;
    state.counters["yard_ratio_max"] = ratioSpread.max;
    state.SetLabel("vs minimal Qt Widgets program");
    printf("peak resident set, whole demo installation vs minimal Qt Widgets program, %d rounds: ours median %.1f MiB "
           "(%.1f-%.1f), Qt median %.1f MiB (%.1f-%.1f); ratio min %.3f median %.3f max %.3f\n",
           rounds, oursSpread.median, oursSpread.min, oursSpread.max, qtSpread.median, qtSpread.min, qtSpread.max,
           ratioSpread.min, ratioSpread.median, ratioSpread.max);
    fflush(stdout);
}
BENCHMARK(BM_DemoInstallationPeakMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The program's data folder for the tick run: a copy of the program with the 512 MiB patch as its
// built-in patch, so that the page takes it from the program's own data folder as it would the
// demo's.
bool MakeTickProgram(const std::string& folder, bench::Trees& trees, std::string& program, std::string& anchor)
{
    program = folder + "/app/orvane-patcher-bench";
    if (mkdir((folder + "/app").c_str(), 0755) != 0 || !bench::Run("cp '" + std::string(kProgram) + "' '" + program + "'"))
        return false;
    trees = bench::MakeTrees(folder + "/app/data", kTickPatchBytes);
    if (!trees.ok)
        return false;
    // The last file is one the patch leaves alone: a fitting anchor for the patch's target.
    anchor = "file-" + std::to_string(kTickPatchBytes / bench::kFileSize - 1) + ".bin";
    return bench::WriteFile(folder + "/app/data/patch-config.txt",
                            "application-bundle-id \"com.example.tick-bench\"\n"
                            "window-name \"Tick Bench\"\n"
                            "installation-folder-name \"Tick Bench\"\n"
                            "patch-anchor-file \"" + anchor + "\"\n"
                            "patch-control-file \"control.txt\"\n"
                            "patch-data-file \"data.bin\"\n"
                            "patch-offline-description \"A 512 MiB patch.\"\n");
}

// The figures of one tick run (see the tagged line of wizard_bench_program.cpp), and what its driver
// said of each tick that missed the mark.
struct TickFigures {
    double values[9] = {};
    long peakKiB = 0;
    std::string misses;
};

// True when this run can take the root road: as root, with the worker and the stand-in pkexec built.
bool CanTakeTheRootRoad() { return *kWorkerProgram && *kPkexecStandin && geteuid() == 0; }

// Lays out the root road of a tick run in folder: the worker beside the program, named by the polkit
// action, the stand-in pkexec (set-user-id root) in bin/, a folder standing for /tmp, and the user's
// own places (user/, as MakeRunFolder makes them) given to the user.
bool MakeWorkerRoad(const std::string& folder, std::string& error)
{
    if (!*kWorkerProgram || !*kPkexecStandin) {
        error = "the worker or the stand-in pkexec is not part of this build";
        return false;
    }
    if (geteuid() != 0) {
        error = "the root road needs root (a user's wizard, a set-user-id pkexec, a mount namespace)";
        return false;
    }
    const std::string bin = folder + "/bin", worker = folder + "/app/orvane-patcher-worker";
    if (!OrvaneTestPolkitAction::Write(PolkitActions(), worker)) {
        error = "cannot write the polkit action naming " + worker + " into " + PolkitActions() + ": " + strerror(errno);
        return false;
    }
    if (!bench::Run("cp '" + std::string(kWorkerProgram) + "' '" + worker + "'") ||
        mkdir(bin.c_str(), 0755) != 0 || !bench::Run("cp '" + std::string(kPkexecStandin) + "' '" + bin + "/pkexec'") ||
        chmod((bin + "/pkexec").c_str(), 04755) != 0 || mkdir((folder + "/root-tmp").c_str(), 0755) != 0 ||
        chmod((folder + "/root-tmp").c_str(), 01777) != 0 || chmod(ScratchRoot().c_str(), 0755) != 0 ||
        mkdir((folder + "/user").c_str(), 0755) != 0) {
        error = "cannot lay out the root road";
        return false;
    }
    for (const char* sub : {"/home", "/home/.config", "/home/.cache", "/home/.local", "/home/.local/state", "/xdg",
                            "/runtime", "/tmp"})
        if (mkdir((folder + "/user" + sub).c_str(), 0700) != 0 ||
            chown((folder + "/user" + sub).c_str(), kTickUser, kTickUser) != 0) {
            error = "cannot lay out the root road";
            return false;
        }
    return true;
}

// One tick run of the wizard at its patch page on a fresh copy of the old tree; false with the error.
bool RunTick(const std::string& folder, const std::string& program, const bench::Trees& trees, bool throughWorker,
             TickFigures& figures, std::string& error)
{
    const std::string target = folder + "/target";
    if (!bench::Run("rm -rf '" + target + "' && cp -a '" + trees.folder + "/old' '" + target + "' && sync")) {
        error = "cannot copy the old tree";
        return false;
    }
    std::vector<std::string> command = {program, "--target", target, "--start", "--escalationstage", "1"};
    if (throughWorker) {
        // The user's wizard at stage 0 on root's target asks pkexec for the worker. The mounts are
        // the child's alone, and gone with it.
        command = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                   "mount --bind \"$1\" /usr/local/bin && mount --bind \"$2\" /tmp && shift 2 && "
                   "exec /usr/bin/setpriv --reuid=" + std::to_string(kTickUser) + " --regid=" + std::to_string(kTickUser) +
                       " --clear-groups \"$@\"",
                   "sh", folder + "/bin", folder + "/root-tmp", program, "--target", target, "--start"};
    }
    const std::string errors = folder + "/stderr.txt";
    const bench::ChildRun run =
        bench::RunOffscreen(command, ChildEnvironment(throughWorker ? folder + "/user" : folder, "tick"), errors);
    bench::ReadFile(errors, figures.misses);
    double* f = figures.values;
    // The figures are on their own tagged line: the program's debug lines share its standard output.
    const size_t line = run.output.find("wizard-bench-tick ");
    if (!run.succeeded || line == std::string::npos ||
        sscanf(run.output.c_str() + line, "wizard-bench-tick %lf %lf %lf %lf %lf %lf %lf %lf %lf", &f[0], &f[1], &f[2],
               &f[3], &f[4], &f[5], &f[6], &f[7], &f[8]) != 9) {
        error = run.succeeded ? "the program ended without its figures (output: \"" + run.output + "\")"
                              : "the patch did not complete: " + Explain(run, errors);
        return false;
    }
    figures.peakKiB = run.peakKiB;
    return bench::MatchesNewTree(trees, target, error);
}

void PrintTick(const char* mode, const TickFigures& figures)
{
    const double* f = figures.values;
    printf("512 MiB patch on the patch page, %s: %.1f s busy (%.1f s of determinate progress), %.0f ticks; longest "
           "tick gap %.1f ms (target under 50: %s); progress bar moved %.0f times, longest still %.0f ms (target at "
           "most 1000: %s); peak %.1f MiB\n",
           mode, f[1], f[2], f[5], f[0], f[0] < 50 ? "met" : "MISSED", f[4], f[3], f[3] <= 1000 ? "met" : "MISSED",
           static_cast<double>(figures.peakKiB) / 1024);
    printf("  longest main-thread piece (its time on a processor between two ticks) %.1f ms, %.3f s into the work "
           "in task state %.0f (target at most 10: %s)\n",
           f[6], f[7], f[8], f[6] <= 10 ? "met" : "MISSED");
    const std::string& misses = figures.misses;
    for (size_t start = 0; start < misses.size();) {
        size_t end = misses.find('\n', start);
        if (end == std::string::npos)
            end = misses.size();
        if (misses.compare(start, 23, "wizard bench: tick gap ") == 0 ||
            misses.compare(start, 32, "wizard bench: main-thread piece ") == 0)
            printf("  %s\n", misses.substr(start, end - start).c_str());
        start = end + 1;
    }
}

void BM_PatchPageTick512MiB(benchmark::State& state)
{
    if (!HavePrograms(state))
        return;
    struct statvfs volume {};
    if (statvfs(ScratchRoot().c_str(), &volume) != 0) {
        state.SkipWithError("cannot read the free space of the scratch folder");
        return;
    }
    const unsigned long long freeBytes = static_cast<unsigned long long>(volume.f_bavail) * volume.f_frsize;
    if (freeBytes < kTickPatchFreeBytes) {
        static std::string s_text;
        s_text = "not enough free space for the 512 MiB patch: " + std::to_string(freeBytes >> 20) + " MiB free in " +
                 ScratchRoot() + ", " + std::to_string(kTickPatchFreeBytes >> 20) +
                 " MiB needed (set TMPDIR to a roomier folder)";
        fprintf(stderr, "%s\n", s_text.c_str());
        state.SkipWithError(s_text.c_str());
        return;
    }
    const std::string folder = MakeRunFolder("tick");
    bench::Trees trees;
    std::string program, anchor;
    if (folder.empty() || !MakeTickProgram(folder, trees, program, anchor)) {
        state.SkipWithError("cannot make the 512 MiB patch");
        return;
    }
    std::string workerError;
    const bool worker = MakeWorkerRoad(folder, workerError);
    TickFigures own, root;
    std::string error;
    for (auto _ : state) {
        if (!RunTick(folder, program, trees, false, own, error))
            break;
        state.SetIterationTime(own.values[1]);
        if (worker && !RunTick(folder, program, trees, true, root, workerError))
            workerError = "through the worker: " + workerError;
    }
    bench::Run("rm -rf '" + folder + "'");
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["max_tick_gap_ms"] = own.values[0];
    state.counters["max_progress_interval_ms"] = own.values[3];
    state.counters["progress_changes"] = own.values[4];
    state.counters["ticks"] = own.values[5];
    state.counters["max_main_thread_piece_ms"] = own.values[6];
    state.counters["peak_MiB"] = static_cast<double>(own.peakKiB) / 1024;
    PrintTick("the user's own patch (the task in the wizard's process)", own);
    if (!workerError.empty()) {
        printf("512 MiB patch on the patch page through the worker: not measured: %s\n", workerError.c_str());
        // As root with the programs built, the road is there to be measured: its failure is the benchmark's.
        if (CanTakeTheRootRoad()) {
            static std::string s_text;
            s_text = "the root road was not measured: " + workerError;
            fflush(stdout);
            state.SkipWithError(s_text.c_str());
            return;
        }
    } else {
        state.counters["worker_max_tick_gap_ms"] = root.values[0];
        state.counters["worker_max_progress_interval_ms"] = root.values[3];
        state.counters["worker_max_main_thread_piece_ms"] = root.values[6];
        PrintTick("the root road (the privileged worker's progress lines)", root);
        printf("side by side, own / worker: longest tick gap %.1f / %.1f ms, longest main-thread piece %.1f / %.1f ms, "
               "longest progress bar stall %.0f / %.0f ms, busy %.1f / %.1f s\n",
               own.values[0], root.values[0], own.values[6], root.values[6], own.values[3], root.values[3],
               own.values[1], root.values[1]);
    }
    fflush(stdout);
}
BENCHMARK(BM_PatchPageTick512MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // The trees of the tick run are too large for a memory-backed /tmp.
    setenv("TMPDIR", "/var/tmp", 0);
    return bench::RunBenchmarks(argc, argv, EndSudoRoad);
}
