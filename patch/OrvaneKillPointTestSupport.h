// Tests of work that must survive a kill at any moment: the work runs in a child process that this
// process traces (ptrace), and the child is killed (SIGKILL, all its threads) as it enters its n-th
// file-system call, counted over all its threads. Killing before call n + 1 is killing after call n,
// so the kill points 1, 2, ... cover every state the work's file-system calls pass through; the
// table ends at the first n the work no longer reaches.
//
// The child is a fork of the test process: the work must not need another thread of the parent.
// The fork waits until no other thread of the parent runs: one still ending (a task's detached
// thread after its last report) may hold a lock at that moment (the thread table's, the
// allocator's), and in the child that lock would stay taken for good with nobody there to release
// it. Threads that wait (a pool's idle ones) are taken as holding none. The child ends with exit_group
// (no exit handlers of the parent run twice).
//
// In a sanitizer build the child's reports go to a file of its own, which the parent reads once the
// child has ended: a report there fails the test that ran the child, with the report in its
// failure. (Left to itself a report would only reach the child's standard error; the thread
// sanitizer goes on after it, and the child's _exit skips the sanitizer's exit code.)
//
// Only the work's own file-system calls are counted: those made from the C library's code. A
// sanitizer that reports makes calls of its own (it opens and writes its report, and gcc's runtime
// reads the program's symbols through the C library the first time it needs them, which is done in
// the child before it is traced): counted, they made the kill land inside the report, which then never
// came, and added points to racing work only. Measured with work that races before its first call
// (the support's test, gcc 12's runtime): before, 60 of 130 racing children went unreported and the
// work counted 129 kill points instead of its 9; since, the count is the same with the race and
// without it (in that test's runs).
//
// In a thread-sanitizer build the child is forked past the sanitizer's hook on fork (ForkTheChild):
// the hook took a child forked while the test process had another live thread (a pool's idle one,
// Qt's) for one that would soon exec and stopped checking it, so a race in the work went unreported in
// most children of the tables. A race the work would run into after its kill point is never reached in
// that child; the run that is not killed reaches it. KOLM_KILL_TABLE_RACE=1 puts a race before each
// child's work, and each table's line of counts gives the children the sanitizer reported it in, as
// that run counted them, and how many of them were forked beside another live thread.
//
// RunKillTable drives a whole table: the work killed at each of its calls in turn, each kill judged,
// the same road run again and judged, the counts told; every table fails on damage, on a refused or
// failed run again and on a leftover in one and the same way.
#pragma once

#include "foundation/CXSanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gnu/libc-version.h>
#include <link.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#if KOLM_ANY_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

namespace orvane_test {

// The calls that reach the file system (by path or by descriptor), as numbered on this machine.
inline const std::set<long>& KillPointCalls()
{
    static const std::set<long> calls = {
        SYS_openat, SYS_unlinkat, SYS_mkdirat, SYS_renameat, SYS_linkat, SYS_symlinkat, SYS_fchmodat, SYS_fchmod,
        SYS_fchownat, SYS_fchown, SYS_ftruncate, SYS_write, SYS_pwrite64, SYS_writev, SYS_fsync, SYS_fdatasync,
        SYS_syncfs, SYS_fallocate, SYS_newfstatat, SYS_statx, SYS_getdents64, SYS_renameat2, SYS_copy_file_range,
        SYS_fsetxattr, SYS_setxattr, SYS_lsetxattr, SYS_fremovexattr, SYS_removexattr, SYS_lremovexattr,
#ifdef SYS_openat2
        SYS_openat2,
#endif
#ifdef SYS_open
        SYS_open, SYS_creat, SYS_unlink, SYS_rmdir, SYS_mkdir, SYS_rename, SYS_link, SYS_symlink, SYS_chmod,
        SYS_chown, SYS_lchown, SYS_truncate,
#endif
    };
    return calls;
}

// Where the C library's code lies in this process (and in a child forked from it, which has the
// same mappings): the work reaches the file system through the C library, while a sanitizer's runtime
// makes calls of its own with its own code (it reads the program's symbols and writes its report as it
// reports). Only calls made from these ranges are counted; empty when the C library is not found.
struct CodeRange {
    uintptr_t begin = 0, end = 0;
};

inline const std::vector<CodeRange>& CLibraryCode()
{
    static const std::vector<CodeRange> ranges = [] {
        struct Search {
            uintptr_t inside = 0;
            std::vector<CodeRange> found;
        } search;
        // A function of the C library that no sanitizer intercepts.
        search.inside = reinterpret_cast<uintptr_t>(&gnu_get_libc_version);
        dl_iterate_phdr(
            [](dl_phdr_info* object, size_t, void* data) {
                auto& search = *static_cast<Search*>(data);
                std::vector<CodeRange> code;
                bool holds = false;
                for (int i = 0; i < object->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& segment = object->dlpi_phdr[i];
                    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X))
                        continue;
                    const CodeRange range{object->dlpi_addr + segment.p_vaddr,
                                          object->dlpi_addr + segment.p_vaddr + segment.p_memsz};
                    holds = holds || (search.inside >= range.begin && search.inside < range.end);
                    code.push_back(range);
                }
                if (!holds)
                    return 0;
                search.found = code;
                return 1;
            },
            &search);
        return search.found;
    }();
    return ranges;
}

// Whether a call entered at this instruction was made by the C library's code (all calls when its
// code was not found).
inline bool CalledFromCLibrary(uint64_t instruction)
{
    const std::vector<CodeRange>& code = CLibraryCode();
    if (code.empty())
        return true;
    for (const CodeRange& range : code)
        if (instruction >= range.begin && instruction < range.end)
            return true;
    return false;
}

struct KillPointRun {
    bool killed = false;   // killed at the call asked for
    int exitCode = -1;     // the work's answer when it ended by itself (-1: it never ended)
    int calls = 0;         // the file-system calls entered
    std::string sanitizerReport; // what a sanitizer reported in the child (a sanitizer build), or empty
    int besideThreads = 0; // the other threads of this process, all waiting, when the child was forked
};

// Two threads write one int: another thread, then this one after a relaxed flag, which orders nothing,
// so with `race` the two writes race whichever comes first. Answers what the int holds at the end. The
// int and the flag lie apart: the thread sanitizer keeps the last few accesses of each 8 bytes, and the
// flag's many reads beside the int pushed the other thread's write out of them (3 of 13 children of a
// table unreported, none since).
inline int WriteOneIntFromTwoThreads(bool race)
{
    alignas(64) int shared = 0;
    alignas(64) std::atomic<bool> written{false};
    std::thread writer([&] {
        shared = 1;
        written.store(true, std::memory_order_relaxed);
    });
    while (!written.load(std::memory_order_relaxed))
        std::this_thread::yield();
    if (race)
        shared = 2;
    writer.join();
    return shared;
}

// Whether every child races before its work (two threads on one int): KOLM_KILL_TABLE_RACE=1 in the
// environment, to count in a thread-sanitizer build how many of the tables' children the sanitizer
// reports a race in. Every report fails its table, and the table's line gives the count.
inline bool ChildrenRaceBeforeTheirWork()
{
    const char* race = getenv("KOLM_KILL_TABLE_RACE");
    return race && std::string(race) == "1";
}

// A child that has not ended after this long is killed: the run then counts as one that hung.
constexpr int kKillPointRunSeconds = 60;

// The other threads of this process and whether each of them waits (sleeps in a call of its own)
// rather than runs; false when they cannot be read.
inline bool ReadOtherThreads(std::map<long, bool>& waiting)
{
    waiting.clear();
    const long self = syscall(SYS_gettid);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.' || atol(entry->d_name) == self)
            continue;
        char stat[512] = {};
        FILE* file = fopen((std::string("/proc/self/task/") + entry->d_name + "/stat").c_str(), "r");
        if (!file)
            continue;  // gone meanwhile
        const size_t size = fread(stat, 1, sizeof stat - 1, file);
        fclose(file);
        const char* state = strrchr(stat, ')');
        if (size == 0 || !state)
            continue;
        waiting[atol(entry->d_name)] = state[1] == ' ' && state[2] == 'S';
    }
    closedir(tasks);
    return true;
}

// Waits until no other thread of this process could be inside a lock: none is left, or those left
// (a pool's idle threads) all wait, the same ones a moment later. A thread that ends (a task's
// detached thread after its last report) runs until it is gone. True when that moment came, false
// after limit; others, when given, is how many other threads were left then.
inline bool WaitUntilNoOtherThreadRuns(std::chrono::seconds limit, int* others = nullptr)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::map<long, bool> before;
    bool quiet = false;
    for (;;) {
        std::map<long, bool> now;
        if (ReadOtherThreads(now)) {
            bool allWait = true;
            for (const auto& thread : now)
                allWait = allWait && thread.second;
            if (now.empty() || (allWait && quiet && now == before)) {
                if (others)
                    *others = static_cast<int>(now.size());
                return true;
            }
            quiet = allWait;
            before = now;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// In a forked child the C library takes back the stacks of the parent's other threads for the
// child's own, so a thread of the child could start on one and carry the id of a thread of the parent,
// which the thread sanitizer still counts as running ("dup thread with used id"). The child's threads
// are given stacks larger than any of those (the usual is 8 MiB), so each gets a fresh one.
inline void UseFreshThreadStacksInThisChild()
{
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0)
        return;
    (void)pthread_attr_setstacksize(&attributes, 64ul << 20);
    (void)pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

// Where a child's sanitizer reports go: "<prefix>.<process id>" (the sanitizer adds the id), for the
// child and for any process it forks without exec.
class ChildSanitizerReports {
public:
    ChildSanitizerReports()
    {
        static std::atomic<unsigned> s_count{0};
        const char* temporary = getenv("TMPDIR");
        m_folder = temporary && *temporary ? temporary : "/tmp";
        m_name = "kolm-killpoint-report-" + std::to_string(getpid()) + "-" + std::to_string(s_count++);
        m_prefix = m_folder + "/" + m_name;
    }

    // In the child, before its work: its reports go to the files of the prefix.
    void RedirectInThisChild() const
    {
#if KOLM_ANY_SANITIZER
        __sanitizer_set_report_path(m_prefix.c_str());
#endif
    }

    // The reports written, each file taken away; empty when there was none.
    std::string Collect() const
    {
        std::string reports;
        if (!KOLM_ANY_SANITIZER)
            return reports;
        DIR* folder = opendir(m_folder.c_str());
        if (!folder)
            return reports;
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.compare(0, m_name.size() + 1, m_name + ".") != 0)
                continue;
            const std::string path = m_folder + "/" + name;
            if (FILE* file = fopen(path.c_str(), "re")) {
                char buffer[4096];
                for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;)
                    reports.append(buffer, got);
                fclose(file);
            }
            (void)unlink(path.c_str());
            if (reports.empty())
                reports = "an empty report file " + path;
        }
        closedir(folder);
        return reports;
    }

private:
    std::string m_folder, m_name, m_prefix;
};

// gcc's sanitizer runtime reads the program's symbols for its reports in the process, through the C
// library, the first time it needs them; read in the child before it is traced, its report makes no
// file-system call of the C library's that would be counted as the work's. (Read once in the test
// process instead, its mappings moved the child's fresh thread stacks onto ids of the parent's threads:
// "dup thread with used id".) (clang's runtime reads them in a program of its own, started
// and spoken to with calls of its own, which are not counted; a child killed mid-question would leave
// that program to the next child, so it is not started here.)
inline void ReadProgramSymbolsForChildReports()
{
#if KOLM_ANY_SANITIZER && !defined(__clang__)
    char place[256];
    __sanitizer_symbolize_pc(__builtin_return_address(0), "%p %F %L", place, sizeof place);
#endif
}

// Forks the child. The thread sanitizer's hook on fork (gcc 12's runtime) takes a child forked while
// this process has another live thread (a pool's idle one, Qt's; "parent had 2 threads" with
// verbosity=1) for one that will soon exec: it stops checking the child's first thread and every thread
// the child starts, so a race in the work goes unreported. In that build the child is forked by the
// system call itself, past the hook, and the sanitizer checks it as it checks this process. What the
// hook guards against, a lock of the sanitizer's or the C library's held by another thread at the
// fork, is what the wait for quiet threads guards against: a thread that waits holds none. The C
// library's own steps after a fork are skipped with it: no fork handlers run in the child, the stacks
// of the other threads are not taken back (so none is reused), and the library's record of the child's
// first thread keeps the id of the forking thread (a signal to itself still reaches the child: the
// library asks the system for the id). Any other build forks as usual.
inline pid_t ForkTheChild()
{
#if KOLM_THREAD_SANITIZER
    return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#else
    return fork();
#endif
}

// Runs work in a traced child, killed on entering file-system call killAt (0: never). A sanitizer's
// report in the child fails the test that runs it.
inline KillPointRun RunKilledAtCall(int killAt, const std::function<int()>& work)
{
    KillPointRun run;
    const ChildSanitizerReports reports;
    if (!WaitUntilNoOtherThreadRuns(std::chrono::seconds(kKillPointRunSeconds), &run.besideThreads)) {
        fprintf(stderr, "RunKilledAtCall: other threads of this process keep running: no child is forked beside them\n");
        return run;
    }
    const pid_t child = ForkTheChild();
    if (child < 0)
        return run;
    if (child == 0) {
        UseFreshThreadStacksInThisChild();
        reports.RedirectInThisChild();
        ReadProgramSymbolsForChildReports();
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        if (ChildrenRaceBeforeTheirWork())
            (void)WriteOneIntFromTwoThreads(true);
        // Straight to the system: the thread sanitizer's exit checks (run from its _exit) would take the
        // parent's threads that had ended but were not yet joined at the fork for threads the child
        // leaked, and the child never joins them; they are the parent's to join.
        syscall(SYS_exit_group, work());
        _exit(1);
    }
    int status = 0;
    if (waitpid(child, &status, __WALL) != child || !WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, __WALL);
        return run;
    }
    ptrace(PTRACE_SETOPTIONS, child, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL));
    ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    const std::set<long>& counted = KillPointCalls();
    bool killing = false;
    // A child that hangs ends the run instead of the test.
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        if (!ended.wait_for(guard, std::chrono::seconds(kKillPointRunSeconds), [&] { return done; }))
            kill(child, SIGKILL);
    });
    for (;;) {
        const pid_t tid = waitpid(-1, &status, __WALL);
        if (tid < 0)
            break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (tid == child) {
                if (WIFEXITED(status) && !killing)
                    run.exitCode = WEXITSTATUS(status);
                break;
            }
            continue;
        }
        if (!WIFSTOPPED(status))
            continue;
        const int signal = WSTOPSIG(status);
        int deliver = 0;
        if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (!killing && ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof(info)), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && counted.count(static_cast<long>(info.entry.nr)) &&
                CalledFromCLibrary(info.instruction_pointer) && ++run.calls == killAt) {
                killing = true;
                run.killed = true;
                kill(child, SIGKILL);
                continue;  // the stopped thread dies where it stands
            }
        } else if (signal == SIGTRAP || signal == SIGSTOP) {
            // A new thread's first stop, or the clone event of its parent: nothing to deliver.
        } else {
            deliver = signal;
        }
        if (!killing)
            ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    ended.notify_one();
    watchdog.join();
    run.sanitizerReport = reports.Collect();
    if (!run.sanitizerReport.empty())
        ADD_FAILURE() << "a sanitizer reported in the child (killed at call " << killAt << "):\n" << run.sanitizerReport;
    return run;
}

// One kill table. The road is laid afresh before each run, the work is killed at call 1, 2, ...,
// and the table ends with the first run the kill no longer reaches, which must have done the work.
struct KillTable {
    std::string what;                             // names the table in its line of counts
    std::function<void()> lay;                    // lays what each run starts from (a fatal failure ends the table)
    std::function<int()> work;                    // the work, in the killed child: 0 when it did its work
    std::function<KillPointRun(int)> runKilledAt; // instead of work, when the child needs more around it
    // What is damaged now, after a kill or the run again (a file not whole, something outside
    // touched): empty when nothing is.
    std::function<std::string()> damage;
    // Whether the kill left anything for the run again (none given: always run again).
    std::function<bool()> leftWork;
    // The same road again, to its end: empty when it did its work, "refused: <why>" when it refused
    // to take up what the kill left, else what went wrong.
    std::function<std::string()> runAgain;
    // What stands after the work was done (after the run again, and after the run not killed) that
    // should not: empty when nothing does.
    std::function<std::string()> leftover;
    int morePointsThan = 0; // the work makes more file-system calls than this
};

struct KillTableCounts {
    int points = 0, refused = 0, failed = 0, damaged = 0, leftovers = 0;
    int children = 0; // the children run: one per kill point, and the one not killed
    int reported = 0; // those a sanitizer reported in (each a failure of the table)
    int beside = 0;   // those forked while this process had another live thread (all of them waiting)
};

// The table's line of counts. In a thread-sanitizer build it gives the children the sanitizer reported
// a race in, as this run counted them, and how many children were forked beside another live thread of
// this process (the children the sanitizer's hook on fork would have stopped checking; see
// ForkTheChild): with KOLM_KILL_TABLE_RACE=1 every child has a race to report.
inline std::string KillTableLine(const std::string& what, const KillTableCounts& counts, bool threadSanitizer)
{
    std::string line = what + ": " + std::to_string(counts.points) + " kill points, " + std::to_string(counts.refused) +
                       " refused, " + std::to_string(counts.failed) + " failed, " + std::to_string(counts.damaged) +
                       " damaged, " + std::to_string(counts.leftovers) + " leftovers";
    if (threadSanitizer)
        line += "; the thread sanitizer reported a race in " + std::to_string(counts.reported) + " of " +
                std::to_string(counts.children) + " children (" + std::to_string(counts.beside) +
                " forked beside another live thread)";
    return line;
}

inline KillTableCounts RunKillTable(const KillTable& table)
{
    KillTableCounts counts;
    auto judge = [&](int at, const char* when, int& count, const std::string& found) {
        if (found.empty())
            return;
        ++count;
        ADD_FAILURE() << table.what << ", killed at call " << at << ", " << when << ": " << found;
    };
    for (int at = 1;; ++at) {
        if (table.lay)
            table.lay();
        if (::testing::Test::HasFatalFailure())
            return counts;
        const KillPointRun run = table.runKilledAt ? table.runKilledAt(at) : RunKilledAtCall(at, table.work);
        ++counts.children;
        if (run.besideThreads > 0)
            ++counts.beside;
        if (!run.sanitizerReport.empty())
            ++counts.reported;
        if (!run.killed) {
            EXPECT_EQ(run.exitCode, 0) << table.what << ": the run that was not killed (" << run.calls << " calls)";
            EXPECT_EQ(table.damage(), "") << table.what << ": the run that was not killed";
            EXPECT_EQ(table.leftover(), "") << table.what << ": the run that was not killed";
            break;
        }
        ++counts.points;
        judge(at, "the kill left damage", counts.damaged, table.damage());
        if (table.leftWork && !table.leftWork())
            continue;
        const std::string failure = table.runAgain();
        judge(at, "the run again", failure.rfind("refused", 0) == 0 ? counts.refused : counts.failed, failure);
        judge(at, "the run again left damage", counts.damaged, table.damage());
        judge(at, "the run again left", counts.leftovers, table.leftover());
    }
    EXPECT_GT(counts.points, table.morePointsThan) << table.what << ": the work makes more file-system calls than that";
    ::testing::Test::RecordProperty("kill_points", counts.points);
    printf("%s\n", KillTableLine(table.what, counts, KOLM_THREAD_SANITIZER).c_str());
    if (KOLM_THREAD_SANITIZER)
        ::testing::Test::RecordProperty("child_races", std::to_string(counts.reported) + " of " +
                                                           std::to_string(counts.children) + " children reported, " +
                                                           std::to_string(counts.beside) + " forked beside another thread");
    return counts;
}

} // namespace orvane_test
