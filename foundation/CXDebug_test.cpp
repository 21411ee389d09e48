/*
 * Checks the debug channel from the line format to the routing of breaks. Most tests record lines
 * through CXDebugCapture; the routing test installs its own hooks, because the capture answers
 * every break as handled and could not show a declined one. Standard output is captured where the
 * test is about having no callback.
 */
#include "foundation/CXDebug.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

TEST(CXDebug, LinesCarryTheSecondsPrefix)
{
    CXDebugCapture capture;
    CXDebugPrint("hello %d", 5);
    // The text is copied, not formatted, so its %d must come out literally.
    CXDebugPrintString("ready text %d");
    CXDebugPrintString(nullptr);
    auto prints = capture.Prints();
    ASSERT_EQ(prints.size(), 3u);
    // Eight characters wide, two decimals, a blank.
    const std::string& line = prints[0];
    // 9 characters of prefix plus the 7 of "hello 5".
    ASSERT_EQ(line.size(), 16u) << line;
    for (int i : {0, 1, 2, 3})
        EXPECT_TRUE(line[i] == ' ' || isdigit(static_cast<unsigned char>(line[i]))) << line;
    EXPECT_TRUE(isdigit(static_cast<unsigned char>(line[4])) && line[5] == '.' && line[8] == ' ') << line;
    EXPECT_EQ(line.substr(9), "hello 5");
    EXPECT_EQ(prints[1].substr(9), "ready text %d");
    // A null text leaves the prefix alone.
    EXPECT_EQ(prints[2].size(), 9u);
}

TEST(CXDebug, LongLinesMoveToTheHeap)
{
    CXDebugCapture capture;
    // Well past the 512 bytes inside the line, so the text must be formatted a second time into
    // the heap.
    std::string text(3000, 'L');
    CXDebugPrint("%s|end", text.c_str());
    auto prints = capture.Prints();
    ASSERT_EQ(prints.size(), 1u);
    // Prefix, the 3000 letters and the 4 characters of "|end": nothing is cut at the move.
    EXPECT_EQ(prints[0].size(), 9u + 3000u + 4u);
    EXPECT_EQ(prints[0].substr(prints[0].size() - 4), "|end");
}

// The hooks are plain function pointers and can capture nothing, so their records and the answer
// live at namespace scope.
std::vector<std::string> s_asserted;
bool s_answer = true;
bool AssertHook(const char* line)
{
    s_asserted.emplace_back(line);
    return s_answer;
}
std::vector<std::string> s_console;
void ConsoleHook(const char* line) { s_console.emplace_back(line); }

TEST(CXDebug, AssertCallbackMayTakeTheReport)
{
    CXDebugAssertCallback oldAssert = g_CXDebugAssertCallback;
    CXDebugConsoleOutputCallback oldConsole = g_CXDebugConsoleOutputCallback;
    g_CXDebugAssertCallback = &AssertHook;
    g_CXDebugConsoleOutputCallback = &ConsoleHook;
    s_asserted.clear();
    s_console.clear();

    s_answer = true;
    CXDebugBreak("Class::Method> taken %d", 1);
    EXPECT_EQ(s_asserted.size(), 1u);
    EXPECT_TRUE(s_console.empty());

    // Declining sends the same line on to the console hook; the breakpoint after it does nothing
    // unless a debugger traces the process.
    s_answer = false;
    CXDebugBreak("Class::Method> not taken");
    EXPECT_EQ(s_asserted.size(), 2u);
    ASSERT_EQ(s_console.size(), 1u);
    EXPECT_NE(s_console[0].find("Class::Method> not taken"), std::string::npos);

    // The hooks are global to the process, so later tests would otherwise still report into these
    // vectors.
    g_CXDebugAssertCallback = oldAssert;
    g_CXDebugConsoleOutputCallback = oldConsole;
}

TEST(CXDebug, BreakWithoutCallbacksWritesToStandardOutputAndReturns)
{
    testing::internal::CaptureStdout();
    CXDebugBreak("Test::Break> plain report");
    std::string out = testing::internal::GetCapturedStdout();
    // The newline comes from puts; the break itself adds none.
    EXPECT_NE(out.find("Test::Break> plain report\n"), std::string::npos);
}

TEST(CXDebug, CheckNAN)
{
    CXDebugCapture capture;
    EXPECT_FALSE(CXDebugCheckNAN("f.cpp", 1, 1.0f));
    EXPECT_FALSE(CXDebugCheckNAN("f.cpp", 2, std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(CXDebugCheckNAN("f.cpp", 3, -std::numeric_limits<float>::infinity()));
    EXPECT_TRUE(capture.Breaks().empty());
    EXPECT_TRUE(CXDebugCheckNAN("f.cpp", 4, std::nanf("")));
    EXPECT_TRUE(capture.HasBreak("CheckNAN> NaN value detected at f.cpp:4"));
}

TEST(CXDebug, NotTracedUnderTheTestRunner)
{
    // The tests never run under a debugger in CI; a break must not stop them.
    EXPECT_FALSE(IsDebuggerAttached());
}

} // namespace
