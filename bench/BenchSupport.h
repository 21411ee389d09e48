// Small helpers shared by the benchmarks: running outside tools as yardsticks, a scratch folder that
// goes away however the run ends, and interleaved pairs of timed runs whose ratio is taken pair by
// pair.
//
// Why pairs: the machines these run on are shared, and their speed swings by tens of percent within a
// minute. Two benchmarks run one after the other compare two different machines; one run of ours
// followed at once by one run of the yardstick (the order swapped every round) compares like with
// like, and the spread of the per-pair ratios shows how far the figure can be trusted.
#pragma once

#include "app/OrvaneTestRootsPlaces.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

// Where the program of that name is: on the PATH, else in the system's sbin folders, where Debian
// puts its servers (nginx) and which an ordinary user's PATH leaves out. Empty when it is nowhere.
inline std::string ToolPath(const char* name)
{
    std::string path;
    const std::string command = std::string("command -v ") + name + " 2>/dev/null";
    if (FILE* found = popen(command.c_str(), "r")) {
        char line[4096];
        if (fgets(line, sizeof(line), found))
            path = line;
        pclose(found);
    }
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    if (!path.empty() && path[0] == '/')
        return path;
    for (const char* folder : {"/usr/local/sbin/", "/usr/sbin/", "/sbin/"}) {
        const std::string candidate = folder + std::string(name);
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

// True when a program of that name is there (ToolPath).
inline bool HasTool(const char* name) { return !ToolPath(name).empty(); }

// Says once, on stderr, that a yardstick is missing and how to get it; answers the text for
// SkipWithError.
inline const char* MissingTool(const char* tool, const char* package)
{
    static std::string s_text;
    s_text = std::string("yardstick missing: ") + tool + " is not installed (apt-get install " + package + ")";
    fprintf(stderr, "%s\n", s_text.c_str());
    return s_text.c_str();
}

// Runs a shell command with its output discarded; true when it exits 0. Commands are the
// benchmark's own, built from paths it made itself.
inline bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a program straight (no shell between, so its start costs only its own exec) with its output
// discarded (its standard output written to outputPath, made or emptied, where one is given); true when
// it exits 0. With peakKiB, answers wait4's ru_maxrss of the child, which starts
// from this process's resident set at the spawn (the kernel carries the maximum across the exec): a
// child whose own peak matters reports its VmHWM itself.
namespace detail {
// This process's environment with the changes over it ("NAME=value" sets, a bare "NAME" removes) and,
// for what they do not name, the scratch folder's own home, XDG folders and TMPDIR (ChildPlaces).
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes);
} // namespace detail

inline bool Spawn(const std::vector<std::string>& arguments, long* peakKiB = nullptr,
                  const char* outputPath = nullptr)
{
    // The program keeps its places in the scratch folder: none writes into the real home.
    std::vector<std::string> environment = detail::ChildEnvironment({});
    std::vector<char*> envp;
    for (std::string& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputPath)
        posix_spawn_file_actions_addopen(&actions, 1, outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage usage{};
    pid_t waited;
    while ((waited = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    if (peakKiB)
        *peakKiB = usage.ru_maxrss;
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The same with the program's standard output written to the file at path (made or emptied).
inline bool SpawnWritingTo(const std::vector<std::string>& arguments, const std::string& path)
{
    return Spawn(arguments, nullptr, path.c_str());
}

// The monotonic clock (CLOCK_MONOTONIC) in nanoseconds: the clock the start-up programs print at their
// first paint, so that parent and child read the same one.
inline long long MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// One run of a child program to its end.
struct ChildRun {
    // The monotonic clock just before the spawn.
    long long startNanoseconds = 0;
    // Everything it wrote on standard output.
    std::string output;
    // Its peak resident set (ru_maxrss of wait4: the child's own, or that of a descendant it waited
    // for, whichever is larger; never below this process's resident set at the spawn).
    long peakKiB = 0;
    // Started, and ended by exit with the status asked for (0 unless told otherwise).
    bool succeeded = false;
    // Why not, when it did not.
    std::string error;
};

inline const std::string& Scratch(const char* name);
namespace detail {
inline const std::vector<std::string>& ChildPlaces();
} // namespace detail

// This benchmark's own program, for the children it starts of itself: the kernel's link to it, which
// leads to the same file whatever a mount namespace later laid over or bound again (the path it reads
// as may then lead nowhere, as for a build tree below /tmp bound into a folder laid over /tmp).
inline std::string SelfPath() { return "/proc/self/exe"; }

// Root's places laid over for the benchmark's whole process (see KeepRootsPlacesInScratch).
inline OrvaneTestRootsPlaces& RootsPlaces()
{
    static OrvaneTestRootsPlaces s_roots;
    return s_roots;
}

// Run as root, program code writes into places of the machine whatever its environment says: the
// shell and the program keep their temporary files and log in root's own /tmp/kolm-0, a root wizard
// its record in root's home, a root installation its desktop entry in /usr/local/share. A benchmark
// that starts such code, or runs it in its own process, first lays folders of its scratch folder over
// those places (and over the places of more) in a mount namespace of its own, before it starts any
// program or thread (app/OrvaneTestRootsPlaces.h); whatever it starts afterwards sees that view. keep:
// folders below a place that must stay where they are (the build tree and the source tree always do).
// Done once per process: the first call's places hold, and every call answers its outcome. The empty
// string when done or not root, otherwise why not (then nothing is laid over, and the caller must not
// start the code). RunOffscreen calls it itself; bench/quick-test.sh checks, for every benchmark run
// as root, that nothing reached those places.
inline const std::string& KeepRootsPlacesInScratch(const std::vector<OrvaneTestRootsPlaces::Place>& more = {},
                                                   const std::vector<std::string>& keep = {})
{
    static const std::string s_why = [&]() -> std::string {
        if (geteuid() != 0)
            return std::string();
        const std::string& scratch = Scratch("bench");
        if (scratch.empty())
            return "no scratch folder";
        const std::string share = scratch + "/roots-usr-local-share", rootTemp = scratch + "/roots-tmp",
                          rootHome = scratch + "/roots-home";
        if (mkdir(share.c_str(), 0755) != 0 || mkdir(rootTemp.c_str(), 0700) != 0 || mkdir(rootHome.c_str(), 0700) != 0)
            return "cannot make " + share + ", " + rootTemp + " and " + rootHome + ": " + strerror(errno);
        if (OrvaneTestRootsPlaces::RootsHome().empty())
            return "no home of root's in the password database";
        std::vector<OrvaneTestRootsPlaces::Place> places = {{rootHome, OrvaneTestRootsPlaces::RootsHome()}};
        places.insert(places.end(), more.begin(), more.end());
        std::vector<std::string> kept = keep;
        for (const char* tree : {KOLM_BENCH_BUILD_TREE, KOLM_BENCH_SOURCE_TREE, scratch.c_str()})
            if (std::find(kept.begin(), kept.end(), tree) == kept.end())
                kept.emplace_back(tree);
        return RootsPlaces().LayOver(share, rootTemp, places, kept);
    }();
    return s_why;
}

// Runs a program straight (no shell between) with QT_QPA_PLATFORM=offscreen (none, not offscreen),
// whatever the caller's environment says, and the given changes to the environment ("NAME=value" sets, a bare "NAME"
// removes); its standard output is collected, its standard error goes to stderrPath (/dev/null when
// empty). The child's home, XDG folders (Qt's runtime folder among them) and TMPDIR are scratch ones
// inside the benchmark's scratch folder, unless the changes name their own. exitStatus is the status
// the program ends with when the run goes as it should (a program that ends a road left undone
// with 1, say).
inline ChildRun RunOffscreen(const std::vector<std::string>& arguments, const std::vector<std::string>& changes = {},
                             const std::string& stderrPath = {}, int exitStatus = 0, bool offscreen = true)
{
    ChildRun run;
    if (const std::string& why = KeepRootsPlacesInScratch(); !why.empty()) {
        run.error = "run as root, the benchmark keeps root's places in its scratch folder through a mount namespace "
                    "of its own, and cannot make one: " + why;
        return run;
    }
    std::vector<std::string> allChanges = changes;
    allChanges.push_back(offscreen ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM");
    std::vector<std::string> environment = detail::ChildEnvironment(allChanges);
    std::vector<char*> envp;
    for (std::string& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argumentCopies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (arguments.empty() || pipe(pipeFds) != 0) {
        run.error = "pipe failed";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    const std::string errorPath = stderrPath.empty() ? std::string("/dev/null") : stderrPath;
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    run.startNanoseconds = MonotonicNanoseconds();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        run.error = "cannot start " + arguments[0];
        return run;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            run.output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    pid_t waited;
    while ((waited = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    run.peakKiB = usage.ru_maxrss;
    run.succeeded = waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == exitStatus;
    if (!run.succeeded)
        run.error = arguments[0] + (waited == pid && WIFSIGNALED(status)
                                        ? " was killed by signal " + std::to_string(WTERMSIG(status))
                                        : " did not exit cleanly (status " + std::to_string(WEXITSTATUS(status)) +
                                              (exitStatus ? ", " + std::to_string(exitStatus) + " expected" : "") + ")");
    return run;
}

inline bool ReadFile(const std::string& path, std::string& bytes);

// Starts a program offscreen (or, not offscreen, on the display the changes name) that prints the
// monotonic clock on its standard output at its first paint and then quits (with exitStatus); answers
// the seconds from just before the spawn to that paint, or -1 with the reason in error.
inline double TimeToFirstPaint(const std::vector<std::string>& arguments, std::string& error,
                               const std::vector<std::string>& changes = {}, int exitStatus = 0,
                               bool offscreen = true, const std::string& stderrPath = {})
{
    const ChildRun run = RunOffscreen(arguments, changes, stderrPath, exitStatus, offscreen);
    std::string said;
    if (!stderrPath.empty() && ReadFile(stderrPath, said) && !said.empty())
        said = ": " + said.substr(0, 2000);
    if (!run.succeeded) {
        error = run.error + said;
        return -1;
    }
    // The clock is the line of digits alone: a program's debug lines may share its standard output.
    for (size_t start = 0; start < run.output.size();) {
        size_t end = run.output.find('\n', start);
        if (end == std::string::npos)
            end = run.output.size();
        const std::string line = run.output.substr(start, end - start);
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            return static_cast<double>(atoll(line.c_str()) - run.startNanoseconds) / 1e9;
        start = end + 1;
    }
    error = arguments[0] + " did not paint" + said;
    return -1;
}

inline double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline bool WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

inline bool ReadFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[1 << 16];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

// True when the two files hold the same bytes (compared in pieces, so large files cost no memory).
inline bool SameContent(const std::string& a, const std::string& b)
{
    FILE* fa = fopen(a.c_str(), "rb");
    FILE* fb = fopen(b.c_str(), "rb");
    bool same = fa && fb;
    static char s_left[1 << 16], s_right[1 << 16];
    while (same) {
        size_t na = fread(s_left, 1, sizeof s_left, fa);
        size_t nb = fread(s_right, 1, sizeof s_right, fb);
        if (na != nb || memcmp(s_left, s_right, na) != 0)
            same = false;
        else if (na == 0)
            break;
    }
    if (fa)
        fclose(fa);
    if (fb)
        fclose(fb);
    return same;
}

namespace detail {

// The folder's path in a fixed array: the signal handler below may read nothing that is freed.
inline char g_scratch[512];

// Removes the scratch folder by running rm in a child: fork, exec and wait are safe in a signal
// handler, a recursive walk in this process is not.
inline void RemoveScratch()
{
    if (!g_scratch[0])
        return;
    pid_t child = fork();
    if (child == 0) {
        char rm[] = "rm";
        char rf[] = "-rf";
        char* argv[] = {rm, rf, g_scratch, nullptr};
        execv("/bin/rm", argv);
        _exit(127);
    }
    if (child > 0) {
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    g_scratch[0] = 0;
}

inline void RemoveScratchOnSignal(int signal)
{
    RemoveScratch();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

} // namespace detail

// The benchmark's scratch folder under $TMPDIR (or /tmp), made on first use and removed when the
// process exits normally, returns from main, is interrupted or terminated, or aborts (a failed check
// in a fixture), so that no run leaves its fixtures behind. Empty when it could not be made. Its name,
// "kolm-bench-<name>-XXXXXX", tells a test run's scratch check (cmake/test-scratch.sh) beside it
// that the folder is a benchmark's.
inline const std::string& Scratch(const char* name)
{
    static const std::string s_folder = [name] {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kolm-bench-" + name + "-XXXXXX";
        if (pattern.size() >= sizeof detail::g_scratch || !mkdtemp(pattern.data()))
            return std::string();
        memcpy(detail::g_scratch, pattern.c_str(), pattern.size() + 1);
        std::atexit(detail::RemoveScratch);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGABRT})
            std::signal(signal, detail::RemoveScratchOnSignal);
        return pattern;
    }();
    return s_folder;
}

namespace detail {

// The environment of a child program's own places: HOME, the XDG folders and TMPDIR in a folder
// "child" of the scratch folder, made on first use. Empty when there is no scratch folder.
inline const std::vector<std::string>& ChildPlaces()
{
    static const std::vector<std::string> s_places = [] {
        const std::string& scratch = Scratch("bench");
        if (scratch.empty())
            return std::vector<std::string>();
        const std::string child = scratch + "/child";
        for (const char* sub : {"", "/home", "/home/.config", "/home/.local", "/home/.local/share", "/home/.local/state",
                                "/home/.cache", "/runtime", "/tmp"})
            if (mkdir((child + sub).c_str(), 0700) != 0 && errno != EEXIST)
                return std::vector<std::string>();
        return std::vector<std::string>{"HOME=" + child + "/home",
                                        "XDG_CONFIG_HOME=" + child + "/home/.config",
                                        "XDG_DATA_HOME=" + child + "/home/.local/share",
                                        "XDG_STATE_HOME=" + child + "/home/.local/state",
                                        "XDG_CACHE_HOME=" + child + "/home/.cache",
                                        "XDG_RUNTIME_DIR=" + child + "/runtime",
                                        "TMPDIR=" + child + "/tmp"};
    }();
    return s_places;
}

inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes)
{
    std::vector<std::string> environment;
    std::vector<std::string> allChanges = changes;
    for (const std::string& place : ChildPlaces()) {
        const std::string name = place.substr(0, place.find('=') + 1);
        bool named = false;
        for (const std::string& change : changes)
            named = named || change.compare(0, name.size(), name) == 0 || change + "=" == name;
        if (!named)
            allChanges.push_back(place);
    }
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string& change : allChanges) {
            const std::string name = change.substr(0, change.find('='));
            if (text.compare(0, name.size() + 1, name + "=") == 0)
                replaced = true;
        }
        if (!replaced)
            environment.push_back(text);
    }
    for (const std::string& change : allChanges)
        if (change.find('=') != std::string::npos)
            environment.push_back(change);
    return environment;
}

} // namespace detail

// Points this process's home, XDG folders and runtime folder at the scratch folder's (ChildPlaces),
// for a benchmark whose own code would otherwise reach them (Qt makes a runtime folder in TMPDIR when
// none is named). TMPDIR stays: the scratch folder itself lies there. Call it before any thread runs.
inline void KeepOwnPlacesInScratch()
{
    for (const std::string& place : detail::ChildPlaces()) {
        const size_t equals = place.find('=');
        const std::string name = place.substr(0, equals);
        if (name != "TMPDIR")
            setenv(name.c_str(), place.c_str() + equals + 1, 1);
    }
}

// One figure over the pairs: the smallest, middle and largest value.
struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread SpreadOf(std::vector<double> values)
{
    Spread spread;
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    spread.min = values.front();
    spread.max = values.back();
    const size_t n = values.size();
    spread.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return spread;
}

// How a pair's ratio is read.
enum class RatioKind {
    // Throughput, ours over the yardstick (its time over ours): above 1 is faster.
    Speed,
    // Time, ours over the yardstick: below 1 is faster.
    Time,
};

// A timed side of a pair: answers its seconds, or below 0 on failure (with the reason in error).
using TimedRun = std::function<double(std::string& error)>;

// A yardstick of an interleaved run: its name in the report, a short key for the counters, its run.
struct Yardstick {
    std::string name;
    std::string key;
    TimedRun run;
};

// The figures of one interleaved run, per yardstick: the per-pair ratios and both sides' seconds.
struct PairFigures {
    std::string name;
    Spread ratio, ours, yardstick;
};

// Runs ours and every yardstick once per round, the order rotated every round, for the given number
// of rounds, and reports on the benchmark's counters and on stdout, per yardstick, the min / median /
// max of the ratio taken against ours of the same round, and each side's seconds. Use with
// Iterations(1) and UseManualTime: the iteration's time is the median of ours. Answers the figures,
// empty (and the benchmark skipped with the reason) when a run failed.
inline std::vector<PairFigures> InterleaveAll(benchmark::State& state, const std::string& label, int rounds,
                                              RatioKind kind, const TimedRun& ours,
                                              const std::vector<Yardstick>& yardsticks)
{
    const size_t sides = yardsticks.size() + 1;
    std::vector<std::vector<double>> seconds(sides), ratios(yardsticks.size());
    std::string error;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            std::vector<double> taken(sides, -1);
            for (size_t step = 0; step < sides; ++step) {
                const size_t side = (step + static_cast<size_t>(round)) % sides;
                taken[side] = side == 0 ? ours(error) : yardsticks[side - 1].run(error);
                if (taken[side] <= 0) {
                    state.SkipWithError(error.empty() ? "a run failed" : error.c_str());
                    return {};
                }
            }
            for (size_t side = 0; side < sides; ++side)
                seconds[side].push_back(taken[side]);
            for (size_t y = 0; y < yardsticks.size(); ++y)
                ratios[y].push_back(kind == RatioKind::Speed ? taken[y + 1] / taken[0] : taken[0] / taken[y + 1]);
        }
        state.SetIterationTime(SpreadOf(seconds[0]).median);
    }
    const char* reading = kind == RatioKind::Speed ? "speed ours/yardstick, above 1 is faster"
                                                   : "time ours/yardstick, below 1 is faster";
    std::vector<PairFigures> figures;
    const Spread oursSpread = SpreadOf(seconds[0]);
    state.counters["ours_ms"] = oursSpread.median * 1e3;
    for (size_t y = 0; y < yardsticks.size(); ++y) {
        PairFigures figure{yardsticks[y].name, SpreadOf(ratios[y]), oursSpread, SpreadOf(seconds[y + 1])};
        const std::string& key = yardsticks[y].key;
        state.counters[key + "_ratio_min"] = figure.ratio.min;
        state.counters[key + "_ratio_median"] = figure.ratio.median;
        state.counters[key + "_ratio_max"] = figure.ratio.max;
        state.counters[key + "_ms"] = figure.yardstick.median * 1e3;
        printf("%s vs %s (%s), %d interleaved rounds: ratio min %.3f median %.3f max %.3f; ours median %.1f ms "
               "(%.1f-%.1f), %s median %.1f ms (%.1f-%.1f)\n",
               label.c_str(), figure.name.c_str(), reading, rounds, figure.ratio.min, figure.ratio.median,
               figure.ratio.max, oursSpread.median * 1e3, oursSpread.min * 1e3, oursSpread.max * 1e3, figure.name.c_str(),
               figure.yardstick.median * 1e3, figure.yardstick.min * 1e3, figure.yardstick.max * 1e3);
        figures.push_back(figure);
    }
    fflush(stdout);
    return figures;
}

// The run made in a child forked for each call: every run starts from the state this process had
// (what the benchmark prepared before), whatever earlier runs left in the heap or the caches of the
// C library, and both sides of a pair pay the same for their process. The child sends its seconds
// (or its error) back through a pipe; a child that dies is a failed run.
inline TimedRun InForkedChild(TimedRun run)
{
    return [run](std::string& error) -> double {
        int fds[2];
        if (pipe(fds) != 0) {
            error = "pipe failed";
            return -1;
        }
        fflush(stdout);
        fflush(stderr);
        const pid_t child = fork();
        if (child < 0) {
            close(fds[0]);
            close(fds[1]);
            error = "fork failed";
            return -1;
        }
        if (child == 0) {
            close(fds[0]);
            std::string childError;
            const double seconds = run(childError);
            char message[512];
            const int length = snprintf(message, sizeof(message), "%.9f %s", seconds, childError.c_str());
            if (length > 0)
                (void)!write(fds[1], message, static_cast<size_t>(length) < sizeof(message) ? static_cast<size_t>(length)
                                                                                              : sizeof(message) - 1);
            _exit(0);
        }
        close(fds[1]);
        std::string message;
        char buffer[512];
        for (;;) {
            const ssize_t n = read(fds[0], buffer, sizeof(buffer));
            if (n > 0) {
                message.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        close(fds[0]);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (message.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            error = "the child of a run died";
            return -1;
        }
        const double seconds = strtod(message.c_str(), nullptr);
        const size_t blank = message.find(' ');
        if (seconds <= 0)
            error = blank == std::string::npos ? std::string("a run failed") : message.substr(blank + 1);
        return seconds;
    };
}

// The same with one yardstick, whose counters are named yard_*.
inline bool Interleave(benchmark::State& state, const std::string& label, int rounds, RatioKind kind,
                       const TimedRun& ours, const char* yardstickName, const TimedRun& yardstick)
{
    bool ok = !InterleaveAll(state, label, rounds, kind, ours, {{yardstickName, "yard", yardstick}}).empty();
    if (ok)
        state.SetLabel(std::string("vs ") + yardstickName);
    return ok;
}

// Quick mode ($KOLM_BENCH_QUICK=1, as the test suite runs every benchmark under its label "bench"):
// each benchmark runs once on its smallest workload, to show that it still runs, its yardstick with
// it, and that both sides agree; its figures mean nothing. A benchmark that cannot run fails there.
inline bool Quick()
{
    static const bool s_quick = [] {
        const char* text = getenv("KOLM_BENCH_QUICK");
        return text && *text && strcmp(text, "0") != 0;
    }();
    return s_quick;
}

// A workload's size: the full one, or in quick mode the small one.
template <typename T>
inline T FullOrQuick(T full, T quick)
{
    return Quick() ? quick : full;
}

// Registers the benchmark's arguments (one list per run, each list one run's arguments), from the
// smallest workload up: every one, or in quick mode the first alone. For ->Apply.
inline void AddArguments(benchmark::internal::Benchmark* benchmark, const std::vector<std::vector<int64_t>>& runs)
{
    for (const std::vector<int64_t>& run : runs) {
        benchmark->Args(run);
        if (Quick())
            break;
    }
}

// The number of interleaved rounds: the default (one in quick mode) unless $KOLM_BENCH_ROUNDS says
// otherwise.
inline int Rounds(int fallback)
{
    const char* text = getenv("KOLM_BENCH_ROUNDS");
    int rounds = text ? atoi(text) : 0;
    return rounds > 0 ? rounds : Quick() ? 1 : fallback;
}

// A repeatable stream of pseudo-random numbers (xorshift64) for generated workloads: the same seed
// gives the same workload on every run.
class XorShift64 {
public:
    explicit XorShift64(uint64_t seed) : m_state(seed) {}
    uint64_t operator()()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }

private:
    uint64_t m_state;
};

// The body of a benchmark's main(): runs what the command line selects, then the teardown (servers
// and connections the benchmarks kept open, stopped while their scratch folder still exists).
// A benchmark needs no display: a benchmark program that makes its application object in its own
// process does so offscreen unless the caller chose a platform. Set as the program starts (every
// benchmark includes this header), before any benchmark runs.
inline const bool g_offscreenUnlessChosen = setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0;

inline int RunBenchmarks(int argc, char** argv, const std::function<void()>& teardown = {})
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (teardown)
        teardown();
    return 0;
}

} // namespace bench
