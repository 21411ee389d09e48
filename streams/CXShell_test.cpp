#include "streams/CXShell.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads until the end of the child's output. A non-blocking shell answers 0 while the child is
// still busy; the loop then lets it run (bounded, so a broken child fails the test instead of
// hanging it).
std::string ReadToEnd(CXShell& shell, unsigned long long chunk = 100)
{
    std::string text;
    std::string buffer(chunk, '\0');
    for (int idle = 0; idle < 20000;) {
        unsigned long long n = shell.Read(buffer.data(), chunk);
        text.append(buffer.data(), n);
        if (shell.HasCaps(CXStream::STATE_EOF))
            break;
        if (n == 0) {
            ++idle;
            usleep(500);
        }
    }
    return text;
}

void SetShellScript(CXShell& shell, const char* script)
{
    shell.SetExecutablePath(CXFilePath("/bin/sh"));
    shell.AddArgument("-c");
    shell.AddArgument(script);
}

} // namespace

TEST(CXShellTest, ArgumentListIsSplitLikeACommandLine)
{
    CXShell shell;
    shell.AddArgument("first");
    shell.AddArgumentList("a \"b c\" d\\ e");
    shell.AddArgumentList("");
    ASSERT_EQ(shell.GetArguments().GetCount(), 4u);
    EXPECT_STREQ(shell.GetArguments()[0].GetCString(), "first");
    EXPECT_STREQ(shell.GetArguments()[1].GetCString(), "a");
    EXPECT_STREQ(shell.GetArguments()[2].GetCString(), "b c");
    EXPECT_STREQ(shell.GetArguments()[3].GetCString(), "d e");
}

TEST(CXShellTest, CatRoundTripWithoutBlocking)
{
    CXShell shell;
    EXPECT_TRUE(shell.HasCaps(CXStream::CAPS_READ | CXStream::CAPS_WRITE | CXStream::CAPS_SIZE | CXStream::CAPS_SIZE_REMAINING));
    EXPECT_FALSE(shell.HasCaps(CXStream::STATE_OPEN));
    shell.SetExecutablePath(CXFilePath("/bin/cat"));
    ASSERT_TRUE(shell.Execute().IsOK());
    EXPECT_TRUE(shell.HasCaps(CXStream::STATE_OPEN));
    EXPECT_TRUE(shell.IsExecuting());

    // cat has nothing to say before it gets input: the read returns at once, and that is no failure.
    char buffer[16];
    EXPECT_EQ(shell.Read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(shell.GetLastResult().IsOK());

    EXPECT_EQ(shell.Write("round trip\n", 11), 11u);
    shell.CloseWriting();
    EXPECT_EQ(ReadToEnd(shell), "round trip\n");
    EXPECT_EQ(shell.GetLastResult(), CXResultCode::Eof);
    EXPECT_EQ(shell.GetExitCode(), 0);
    EXPECT_FALSE(shell.IsExecuting());
}

TEST(CXShellTest, CatRoundTripBlockingWithLargeReads)
{
    CXShell shell;
    shell.SetExecutablePath(CXFilePath("/bin/cat"));
    shell.SetBlocking(true);
    ASSERT_TRUE(shell.Execute().IsOK());
    // Below the pipe's capacity, so cat never waits for us while we write.
    std::string sent(20000, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(shell.Write(sent.data(), sent.size()), sent.size());
    shell.CloseWriting();
    // Reads of 5000 bytes go straight into the caller's buffer; reads of 100 go through the
    // stream's own buffer. Both must give the same bytes.
    std::string received = ReadToEnd(shell, 5000);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    EXPECT_EQ(shell.GetExitCode(), 0);
}

TEST(CXShellTest, GetSizeTellsWhatCanBeReadNow)
{
    CXShell shell;
    shell.SetExecutablePath(CXFilePath("/bin/cat"));
    ASSERT_TRUE(shell.Execute().IsOK());
    EXPECT_EQ(shell.GetSize(), 0u);
    EXPECT_EQ(shell.Write("xyz", 3), 3u);
    unsigned long long size = 0;
    for (int i = 0; i < 20000 && size == 0; ++i) {
        size = shell.GetSize();
        if (size == 0)
            usleep(500);
    }
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(shell.GetSize(), 3u); // asking again reads nothing more
    char buffer[3];
    EXPECT_EQ(shell.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
    shell.CloseWriting();
    shell.WaitForProcessExit();
    EXPECT_FALSE(shell.IsExecuting());
}

TEST(CXShellTest, ExitCodes)
{
    CXShell shell;
    SetShellScript(shell, "exit 3");
    ASSERT_TRUE(shell.Execute().IsOK());
    EXPECT_EQ(shell.GetExitCode(), 3);
    // The child is forgotten; its status stays.
    EXPECT_EQ(shell.GetProcessID(), -1);
    EXPECT_EQ(shell.GetExitCode(), 3);

    // A child ended by a signal never reads as success.
    CXShell crashing;
    SetShellScript(crashing, "kill -9 $$");
    ASSERT_TRUE(crashing.Execute().IsOK());
    EXPECT_EQ(crashing.GetExitCode(), 128 + SIGKILL);
}

TEST(CXShellTest, KillEndsASleepingChild)
{
    CXShell shell;
    shell.SetExecutablePath(CXFilePath("/bin/sleep"));
    shell.AddArgument("30");
    ASSERT_TRUE(shell.Execute().IsOK());
    int32_t pid = shell.GetProcessID();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(shell.IsExecuting());
    shell.Kill();
    EXPECT_FALSE(shell.IsExecuting());
    EXPECT_EQ(shell.GetProcessID(), -1);
    EXPECT_EQ(shell.GetExitCode(), 0);
    // Gone and already reaped: no zombie is left behind.
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // Killing again does nothing.
    shell.Kill();
}

TEST(CXShellTest, StandardErrorInterleavedOrDropped)
{
    CXShell interleaved;
    SetShellScript(interleaved, "echo out; echo err >&2");
    interleaved.SetBlocking(true);
    ASSERT_TRUE(interleaved.Execute().IsOK());
    EXPECT_EQ(ReadToEnd(interleaved), "out\nerr\n");

    CXShell dropped;
    // A write to the dropped standard error succeeds (it goes nowhere): a closed descriptor 2
    // would fail it, and the next file the child opened would take its place.
    SetShellScript(dropped, "echo out; echo err >&2; echo $?");
    dropped.SetBlocking(true);
    dropped.SetInterleavedStdErr(false);
    ASSERT_TRUE(dropped.Execute().IsOK());
    EXPECT_EQ(ReadToEnd(dropped), "out\n0\n");
    EXPECT_EQ(dropped.GetExitCode(), 0);
}

TEST(CXShellTest, EnvironmentAndWorkingDirectory)
{
    CXShell shell;
    SetShellScript(shell, "printf '%s|%s|' \"$ONLY\" \"$HOME\"; pwd -P");
    shell.AddEnvironmentVariable("ONLY=set");
    shell.SetBlocking(true);
    ASSERT_TRUE(shell.Execute().IsOK());
    char resolved[PATH_MAX];
    ASSERT_NE(realpath("/bin", resolved), nullptr);
    // Without a working directory the child starts in the executable's folder.
    EXPECT_EQ(ReadToEnd(shell), std::string("set||") + resolved + "\n");

    CXShell elsewhere;
    SetShellScript(elsewhere, "pwd -P");
    elsewhere.SetWorkingDirectory(CXFilePath("/"));
    elsewhere.SetBlocking(true);
    ASSERT_TRUE(elsewhere.Execute().IsOK());
    EXPECT_EQ(ReadToEnd(elsewhere), "/\n");
}

TEST(CXShellTest, SettingsCannotChangeWhileExecuting)
{
    CXShell shell;
    shell.SetExecutablePath(CXFilePath("/bin/cat"));
    ASSERT_TRUE(shell.Execute().IsOK());
    CXDebugCapture capture;
    shell.SetBlocking(true);
    shell.SetInterleavedStdErr(false);
    shell.SetUsePipes(false);
    EXPECT_TRUE(capture.HasBreak("CXShell::SetBlocking> cannot change state while executing"));
    EXPECT_TRUE(capture.HasBreak("CXShell::SetInterleavedStdErr> cannot change state while executing"));
    EXPECT_TRUE(capture.HasBreak("CXShell::SetUsePipes> cannot change state while executing"));
    EXPECT_EQ(shell.Execute(), CXResultCode::WrongState);
    EXPECT_TRUE(capture.HasPrint("CXShell::Execute> already executing"));
    shell.CloseWriting();
    EXPECT_EQ(shell.GetExitCode(), 0);

    // The stored settings count from the next start: no pipes now.
    SetShellScript(shell, "exit 4");
    ASSERT_TRUE(shell.Execute().IsOK());
    EXPECT_EQ(shell.Write("x", 1), 0u);
    EXPECT_EQ(shell.GetLastResult(), CXResultCode::WrongState);
    char c;
    EXPECT_EQ(shell.Read(&c, 1), 0u);
    EXPECT_TRUE(shell.HasCaps(CXStream::STATE_EOF));
    EXPECT_EQ(shell.GetExitCode(), 4);
}

TEST(CXShellTest, ProgramThatCannotStart)
{
    CXShell shell;
    shell.SetExecutablePath(CXFilePath("/no/such/program"));
    CXDebugCapture capture;
    EXPECT_EQ(shell.Execute(), CXResultCode::NotFound);
    // The child existed and ended with the errno as its status.
    EXPECT_EQ(shell.GetExitCode(), ENOENT);

    CXShell badFolder;
    badFolder.SetExecutablePath(CXFilePath("/bin/sh"));
    badFolder.SetWorkingDirectory(CXFilePath("/no/such/folder"));
    EXPECT_EQ(badFolder.Execute(), CXResultCode::NotFound);
    EXPECT_EQ(badFolder.GetExitCode(), ENOENT);
}

TEST(CXShellTest, WritingToAChildThatStoppedReadingFailsQuietly)
{
    CXShell shell;
    SetShellScript(shell, "exec 0<&-; exit 0");
    ASSERT_TRUE(shell.Execute().IsOK());
    shell.WaitForProcessExit();
    // No SIGPIPE ends this process; the failure is recorded.
    std::string data(1000, 'x');
    EXPECT_EQ(shell.Write(data.data(), data.size()), 0u);
    EXPECT_TRUE(shell.GetLastResult().IsFailure());
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(CXShellTest, SecondChildDoesNotHoldTheFirstOnesInput)
{
    CXShell first;
    first.SetExecutablePath(CXFilePath("/bin/cat"));
    first.SetBlocking(true);
    ASSERT_TRUE(first.Execute().IsOK());
    CXShell second;
    second.SetExecutablePath(CXFilePath("/bin/sleep"));
    second.AddArgument("30");
    ASSERT_TRUE(second.Execute().IsOK());
    // If the second child had inherited the first one's input pipe, cat would never see the end.
    EXPECT_EQ(first.Write("alone", 5), 5u);
    first.CloseWriting();
    EXPECT_EQ(ReadToEnd(first), "alone");
    EXPECT_EQ(first.GetExitCode(), 0);
    second.Kill();
}
