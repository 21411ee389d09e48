/*
 * Checks the stack formatter's separators, skipping and cache, and the two thread checkers'
 * reports. A CXDebugCapture made at the start of a test collects prints and breaks, so a report
 * can be counted and read. Other threads are joined before their reports are examined.
 */
#include "foundation/CXStackTrace.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXStringEdit.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <string>
#include <thread>

namespace {

const char* const kSeparator = "<|>";

// Counts without overlap: the search goes on behind the part just found.
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

std::string Trace(int skip)
{
    CXStringEdit out;
    CXBacktrace::AppendStackTrace(out, kSeparator, skip);
    return out.GetCString();
}

// The answer must outlive the call, hence the static string; being thread_local, it is not shared
// between threads that report at the same time.
const char* NameByTable(unsigned long threadID)
{
    static thread_local std::string s_name;
    s_name = threadID == static_cast<unsigned long>(pthread_self()) ? "self" : "other";
    return s_name.c_str();
}

} // namespace

TEST(CXBacktraceTest, SeparatorsStandBetweenFramesAndBeforeSkippedOnes)
{
    std::string full = Trace(0);
    ASSERT_FALSE(full.empty());
    EXPECT_NE(full.rfind(kSeparator, 0), 0u) << "the first frame has no separator in front";
    size_t frames = Count(full, kSeparator) + 1;
    EXPECT_GE(frames, 3u);

    // Leaving out frame 0 removes one frame but no separator: n frames have n - 1 separators in
    // full, and the n - 1 frames left still have one each.
    std::string skipped = Trace(1);
    EXPECT_EQ(skipped.rfind(kSeparator, 0), 0u) << "with skip 1 every frame has its separator in front";
    EXPECT_EQ(Count(skipped, kSeparator), frames - 1);

    // The second trace of the same stack comes from the cache and reads the same. One call site for
    // both: a loop whose count the compiler cannot see is not unrolled into two (clang does so).
    std::string twice[2];
    for (volatile int i = 0; i < 2;) {
        twice[i] = Trace(0);
        i = i + 1;
    }
    EXPECT_EQ(twice[0], twice[1]);
    // At most 512 frames are collected, so a skip of 1000 leaves nothing to append.
    EXPECT_EQ(Trace(1000), "");
}

TEST(CXBacktraceTest, LogStackPrintsOneLine)
{
    CXDebugCapture capture;
    CXBacktrace::LogStack();
    ASSERT_EQ(capture.Prints().size(), 1u);
    EXPECT_NE(capture.Prints()[0].find("CXBacktrace::LogStack\n  "), std::string::npos);
}

TEST(CXDebugThreadSafetyScopeTest, NestedScopesOnOneObjectAreReportedOnce)
{
    CXDebugCapture capture;
    CXSetThreadDebugNameFunction(&NameByTable);
    int object = 0;
    {
        CXDebugThreadSafetyScope outer(&object, true);
        {
            CXDebugThreadSafetyScope inner(&object, true);
        }
        // The inner scope cleared the mark: a third scope is not reported.
        CXDebugThreadSafetyScope third(&object, true);
    }
    // Taken back before the ASSERT, which would leave the test on failure and let the name
    // function reach later tests.
    CXSetThreadDebugNameFunction(nullptr);
    // Only inner clashes. When outer ends its mark is already gone, and erasing an absent key does
    // nothing.
    ASSERT_EQ(capture.Breaks().size(), 1u);
    EXPECT_NE(capture.Breaks()[0].find("CXDebugThreadSafetyScope> thread safety check failed: self vs self"), std::string::npos);
}

TEST(CXDebugThreadSafetyScopeTest, DisabledOrNullScopesAndDistinctObjectsNeverReport)
{
    CXDebugCapture capture;
    int a = 0;
    int b = 0;
    CXDebugThreadSafetyScope first(&a, true);
    // The object is already marked by first, so this scope would be reported if it were enabled.
    CXDebugThreadSafetyScope disabled(&a, false);
    CXDebugThreadSafetyScope none(nullptr, true);
    CXDebugThreadSafetyScope other(&b, true);
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST(CXDebugThreadSafetyScopeTest, OverlapAcrossThreadsNamesBothThreads)
{
    CXDebugCapture capture;
    int object = 0;
    unsigned long main = static_cast<unsigned long>(pthread_self());
    CXDebugThreadSafetyScope mine(&object, true);
    // Written by the thread and read only after join, which orders the two.
    unsigned long other = 0;
    std::thread([&] {
        other = static_cast<unsigned long>(pthread_self());
        CXDebugThreadSafetyScope theirs(&object, true);
    }).join();
    // Without a name function the threads are named by number, the current thread first.
    char expected[128];
    // Uses the same %#lx format as the reports, so the numbers compare as text.
    snprintf(expected, sizeof(expected), "thread safety check failed: %#lx vs %#lx", other, main);
    EXPECT_TRUE(capture.HasBreak(expected));
}

TEST(CXDebugSingleThreadedTest, UseOnAnotherThreadIsReported)
{
    CXDebugCapture capture;
    CXDebugSingleThreaded owner;
    owner.DebugCheckCorrectThread();
    EXPECT_TRUE(capture.Breaks().empty());
    std::thread([&] { owner.DebugCheckCorrectThread(); }).join();
    EXPECT_TRUE(capture.HasBreak("DebugCheckCorrectThread> called on wrong thread"));

    // Made on the heap so that its destructor can run on another thread than its constructor;
    // owner, on the stack, ends on the thread that made it.
    auto* made = new CXDebugSingleThreaded;
    std::thread([&] { delete made; }).join();
    EXPECT_TRUE(capture.HasBreak("~CXDebugSingleThreaded> destroyed on wrong thread"));
}
