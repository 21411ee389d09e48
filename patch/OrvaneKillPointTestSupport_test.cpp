// The support that kills a child at its file-system calls: the child it forks starts whole.
#include "patch/OrvaneKillPointTestSupport.h"

#include "foundation/CXSanitizers.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

using namespace orvane_test;

// Another thread of the test that works holding a lock as it ends (as a task's thread does after
// its last report): the child is forked only once that thread is gone, so its work takes the lock.
TEST(KillPointSupport, TheChildIsForkedOnlyWhenNoOtherThreadRuns)
{
    std::mutex shared;
    std::atomic<bool> taken{false};
    std::thread ending([&] {
        std::lock_guard<std::mutex> guard(shared);
        taken = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) {
        }
    });
    while (!taken)
        std::this_thread::yield();
    const KillPointRun run = RunKilledAtCall(0, [&] {
        std::lock_guard<std::mutex> guard(shared);
        return 7;
    });
    ending.join();
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.exitCode, 7) << "the child's work hung on a lock of a thread it does not have";
}

// Threads of the test that wait (as a pool's idle threads do) stay while the child is forked; the
// child's own threads start and end cleanly beside the copies of theirs it does not have. (In a
// thread-sanitizer build a thread of the child on the stack of one of those once ended the child
// with "dup thread with used id".)
TEST(KillPointSupport, TheChildStartsThreadsOfItsOwnBesideTheTestsWaitingOnes)
{
    std::mutex lock;
    std::condition_variable changed;
    bool over = false;
    std::vector<std::thread> waiting;
    for (int i = 0; i < 4; ++i)
        waiting.emplace_back([&] {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return over; });
        });
    const KillPointRun run = RunKilledAtCall(0, [] {
        int ran = 0;
        for (int round = 0; round < 4; ++round) {
            std::vector<std::thread> own;
            std::atomic<int> count{0};
            for (int i = 0; i < 4; ++i)
                own.emplace_back([&] { ++count; });
            for (std::thread& thread : own)
                thread.join();
            ran += count;
        }
        return ran == 16 ? 0 : 1;
    });
    {
        std::lock_guard<std::mutex> guard(lock);
        over = true;
    }
    changed.notify_all();
    for (std::thread& thread : waiting)
        thread.join();
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.exitCode, 0) << "the child's threads did not run cleanly";
}

// A sanitizer's report in the child fails the test that ran it, with the report: the thread sanitizer
// goes on after a race and the child ends with its work's own answer, 0; the address sanitizer ends
// the child at its first report.
TEST(KillPointSupport, ASanitizerReportInTheChildFailsTheTest)
{
#if KOLM_THREAD_SANITIZER
    const char* sanitizer = "ThreadSanitizer";
    const std::function<int()> work = [] {
        (void)WriteOneIntFromTwoThreads(true);
        return 0;
    };
#elif KOLM_ADDRESS_SANITIZER
    const char* sanitizer = "AddressSanitizer";
    const std::function<int()> work = [] {
        volatile char* volatile stale = static_cast<volatile char*>(malloc(16));
        free(const_cast<char*>(stale));
        return stale[0] == 0x7f ? 0 : 0; // read after the free
    };
#else
    GTEST_SKIP() << "only a sanitizer build reports";
    const char* sanitizer = "";
    const std::function<int()> work;
#endif
    KillPointRun run;
    EXPECT_NONFATAL_FAILURE(run = RunKilledAtCall(0, work), "a sanitizer reported in the child");
    EXPECT_NE(run.sanitizerReport.find(sanitizer), std::string::npos) << run.sanitizerReport;
}

// With KOLM_KILL_TABLE_RACE=1 every child races before its work, so a table's line counts the children
// the thread sanitizer reported in: work without a race of its own gets a report, and none without the
// switch.
TEST(KillPointSupport, TheRaceSwitchPutsARaceBeforeEachChildsWork)
{
    if (!KOLM_THREAD_SANITIZER)
        GTEST_SKIP() << "only the thread sanitizer reports the race and goes on with the work";
    struct Unset {
        ~Unset() { unsetenv("KOLM_KILL_TABLE_RACE"); }
    } unset;
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        if (on)
            setenv("KOLM_KILL_TABLE_RACE", "1", 1);
        KillPointRun run;
        {
            ::testing::TestPartResultArray failures;
            const ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            run = RunKilledAtCall(0, [] { return 7; });
        }
        EXPECT_EQ(run.exitCode, 7);
        EXPECT_EQ(run.sanitizerReport.find("ThreadSanitizer: data race") != std::string::npos, on) << run.sanitizerReport;
    }
}

// A race in a child forked while the test has other live threads (a pool's idle ones wait, as here) is
// reported, whichever of the child's threads makes the second of the racing writes: its first thread,
// or one it started. (The sanitizer's own hook on fork took such a child for one that would soon exec
// and checked neither: no child was reported.)
TEST(KillPointSupport, ARaceInAChildForkedBesideALiveThreadIsReported)
{
    if (!KOLM_THREAD_SANITIZER)
        GTEST_SKIP() << "only the thread sanitizer reports the race and goes on with the work";
    std::mutex lock;
    std::condition_variable changed;
    bool over = false;
    std::vector<std::thread> waiting;
    for (int i = 0; i < 2; ++i)
        waiting.emplace_back([&] {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return over; });
        });
    const struct {
        const char* name;
        std::function<int()> work;
    } rows[] = {
        {"the child's first thread writes second", [] { return WriteOneIntFromTwoThreads(true) == 2 ? 0 : 1; }},
        {"a thread the child started writes second",
         [] {
             alignas(64) int shared = 0; // apart from the flag, as in WriteOneIntFromTwoThreads
             alignas(64) std::atomic<bool> written{false};
             std::thread later([&] {
                 while (!written.load(std::memory_order_relaxed))
                     std::this_thread::yield();
                 shared = 2;
             });
             shared = 1;
             written.store(true, std::memory_order_relaxed);
             later.join();
             return shared == 2 ? 0 : 1;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int reported = 0;
        for (int child = 0; child < 5; ++child) {
            ::testing::TestPartResultArray failures;
            KillPointRun run;
            {
                const ::testing::ScopedFakeTestPartResultReporter intercept(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
                run = RunKilledAtCall(0, row.work);
            }
            EXPECT_GE(run.besideThreads, 2);
            EXPECT_EQ(run.exitCode, 0);
            if (run.sanitizerReport.find("ThreadSanitizer: data race") != std::string::npos)
                ++reported;
            EXPECT_EQ(failures.size(), run.sanitizerReport.empty() ? 0 : 1) << "a report fails the test that ran the child";
        }
        EXPECT_EQ(reported, 5) << "children reported of 5";
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        over = true;
    }
    changed.notify_all();
    for (std::thread& thread : waiting)
        thread.join();
}

// Work that races on its first steps and then writes a few files: a report of the race in the child
// comes with calls of the sanitizer's own (it reads the program's symbols, opens and writes its
// report), which are not the work's. The work counts the same kill points with the race and without
// it, and a report that comes is whole, never cut short by a kill at one of its own calls.
TEST(KillPointSupport, ARaceReportInTheChildAddsNoKillPoints)
{
    if (!KOLM_THREAD_SANITIZER)
        GTEST_SKIP() << "only the thread sanitizer reports the race and goes on with the work";
    const char* temporary = getenv("TMPDIR");
    std::string base = std::string(temporary && *temporary ? temporary : "/tmp") + "/kolm-killrace-XXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    auto work = [&base](bool race) {
        const int shared = WriteOneIntFromTwoThreads(race);
        for (int i = 0; i < 3; ++i) {
            FILE* out = fopen((base + "/file" + std::to_string(i)).c_str(), "we");
            if (!out || fputs("whole", out) < 0 || fclose(out) != 0)
                return 1;
        }
        return shared == 0 ? 1 : 0;
    };
    struct Counted {
        int points = 0, runs = 0, reported = 0;
    };
    auto count = [&](bool race) {
        Counted counted;
        for (int at = 1;; ++at) {
            ::testing::TestPartResultArray failures;
            KillPointRun run;
            {
                const ::testing::ScopedFakeTestPartResultReporter intercept(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
                run = RunKilledAtCall(at, [&] { return work(race); });
            }
            ++counted.runs;
            if (!run.sanitizerReport.empty()) {
                ++counted.reported;
                EXPECT_NE(run.sanitizerReport.find("SUMMARY: ThreadSanitizer: data race"), std::string::npos)
                    << "killed at call " << at << ", the report is not whole:\n" << run.sanitizerReport;
            }
            if (!race) {
                EXPECT_EQ(failures.size(), 0) << "killed at call " << at << ": a report without a race";
            }
            if (!run.killed) {
                EXPECT_EQ(run.exitCode, 0);
                break;
            }
            ++counted.points;
            if (at > 200) {
                ADD_FAILURE() << "the work never ends";
                break;
            }
        }
        return counted;
    };
    const Counted calm = count(false), racing = count(true);
    printf("%d kill points without the race, %d with it; %d of %d racing children reported\n", calm.points,
           racing.points, racing.reported, racing.runs);
    EXPECT_GE(calm.points, 3 * 2) << "an open and a write for each file at least";
    EXPECT_EQ(racing.points, calm.points) << "the sanitizer's own calls were counted as the work's";
    EXPECT_EQ(racing.reported, racing.runs) << "a racing child went unreported";
    for (int i = 0; i < 3; ++i)
        (void)unlink((base + "/file" + std::to_string(i)).c_str());
    (void)rmdir(base.c_str());
}

// A kill table fails at the kill point where the work leaves damage, where the run again is refused
// or fails, and where something is left after it: each judged on a small work (a file written beside
// its place, then renamed into it) whose table is otherwise sound.
TEST(KillPointSupport, AKillTableFailsOnDamageOnARefusedRunAgainAndOnALeftover)
{
    const char* temporary = getenv("TMPDIR");
    std::string base = std::string(temporary && *temporary ? temporary : "/tmp") + "/kolm-killtable-XXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    const std::string staged = base + "/file.new", file = base + "/file";
    auto write = [&] {
        FILE* out = fopen(staged.c_str(), "we");
        if (!out || fputs("whole", out) < 0 || fclose(out) != 0)
            return 1;
        return rename(staged.c_str(), file.c_str()) == 0 ? 0 : 1;
    };
    auto read = [](const std::string& path) {
        std::string text;
        if (FILE* in = fopen(path.c_str(), "re")) {
            char buffer[64];
            text.assign(buffer, fread(buffer, 1, sizeof buffer, in));
            fclose(in);
        }
        return text;
    };
    const struct {
        const char* name;
        const char* fault;    // which judgment finds something: damage, refused, failed, leftover
        const char* message;  // what its failure says
    } rows[] = {
        {"Damage", "damage", "left damage: torn"},
        {"Refused", "refused", "the run again: refused: not taken"},
        {"Failed", "failed", "the run again: broke"},
        {"Leftover", "leftover", "the run again left: staged file"},
        {"None", "", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string fault = row.fault;
        int killedRuns = 0;
        bool damageTold = false;
        KillTable table;
        table.what = std::string("a file written and renamed (") + row.name + ")";
        table.lay = [&] {
            (void)unlink(staged.c_str());
            (void)unlink(file.c_str());
        };
        table.work = write;
        // The sound judgments, each of which the row's fault turns at the second kill point.
        table.damage = [&] {
            const std::string text = read(file);
            if (fault == "damage" && killedRuns == 2 && !damageTold) {
                damageTold = true;
                return std::string("torn");
            }
            return text.empty() || text == "whole" ? std::string() : "the file reads '" + text + "'";
        };
        table.runAgain = [&]() -> std::string {
            ++killedRuns;
            const bool wrote = write() == 0;
            if (killedRuns == 2 && fault == "refused")
                return "refused: not taken";
            if (killedRuns == 2 && fault == "failed")
                return "broke";
            return wrote ? std::string() : "the write failed";
        };
        table.leftover = [&] {
            if (fault == "leftover" && killedRuns == 2)
                return std::string("staged file");
            return access(staged.c_str(), F_OK) == 0 ? "the staged file" : std::string();
        };
        table.morePointsThan = 2;
        // Each row's fault is found once, at the second kill point: exactly one failure.
        if (row.message) {
            EXPECT_NONFATAL_FAILURE(RunKillTable(table), row.message);
        } else {
            const KillTableCounts counts = RunKillTable(table);
            EXPECT_EQ(counts.refused + counts.failed + counts.damaged + counts.leftovers, 0);
            // One child per kill point and the one not killed; the work has no race to report.
            EXPECT_EQ(counts.children, counts.points + 1);
            EXPECT_EQ(counts.reported, 0);
        }
    }
    (void)unlink(staged.c_str());
    (void)unlink(file.c_str());
    (void)rmdir(base.c_str());
}

// A table's line of counts gives, in a thread-sanitizer build, the children the sanitizer reported a
// race in and those forked beside another live thread, as the run counted them, never a figure written
// down once; in any other build it says nothing of races.
TEST(KillPointSupport, ATableLineGivesTheChildrenASanitizerReportedInAsCounted)
{
    KillTableCounts counts;
    counts.points = 20;
    counts.children = 21;
    counts.reported = 20;
    EXPECT_EQ(KillTableLine("a table", counts, true),
              "a table: 20 kill points, 0 refused, 0 failed, 0 damaged, 0 leftovers; "
              "the thread sanitizer reported a race in 20 of 21 children (0 forked beside another live thread)");
    counts.reported = 0;
    counts.beside = 21;
    EXPECT_EQ(KillTableLine("a table", counts, true),
              "a table: 20 kill points, 0 refused, 0 failed, 0 damaged, 0 leftovers; "
              "the thread sanitizer reported a race in 0 of 21 children (21 forked beside another live thread)");
    EXPECT_EQ(KillTableLine("a table", counts, false), "a table: 20 kill points, 0 refused, 0 failed, 0 damaged, 0 leftovers");
}
