// The desktop driver's pictures, of a window that paints itself all the time: each picture is one whole
// frame. A picture read while the display draws shows part of the old frame and part of the new one;
// on a page whose text changes, that is text drawn over text. The window manager the driver starts,
// and what the driver tells when a wait ends in vain.
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneE2ETestSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

using namespace orvane_e2e;

namespace {

// The colours of a PNG picture's pixels (packed 0xRRGGBB); empty when it cannot be read. A picture of
// one grey level comes back from pngtopnm as a grey map (P5), others as colour (P6).
std::set<unsigned> ColoursOfPicture(const std::string& png)
{
    std::set<unsigned> colours;
    FILE* pipe = popen(("pngtopnm '" + png + "'").c_str(), "r");
    if (!pipe)
        return colours;
    char magic[3] = {};
    int width = 0, height = 0, maximum = 0;
    if (fscanf(pipe, "%2s %d %d %d", magic, &width, &height, &maximum) == 4 && maximum == 255 &&
        fgetc(pipe) != EOF) {
        const bool grey = std::string(magic) == "P5";
        if (grey || std::string(magic) == "P6") {
            for (long i = 0; i < static_cast<long>(width) * height; ++i) {
                const int r = fgetc(pipe);
                const int g = grey ? r : fgetc(pipe);
                const int b = grey ? r : fgetc(pipe);
                if (b == EOF)
                    break;
                colours.insert(static_cast<unsigned>(r << 16 | g << 8 | b));
            }
        }
    }
    pclose(pipe);
    return colours;
}

// A display that does not come: an Xvfb that never opens its socket (as one on a machine too loaded to
// start it in time) in the place of the real one. The fixture's set-up is watched (what it reports
// is kept, not reported) with a short wait for the display.
class OrvaneDesktopThatGetsNoDisplay : public OrvaneDesktopTest {
protected:
    void SetUp() override
    {
        Isolation& isolation = Isolation::Get();
        if (!isolation.IsReady()) {
            OrvaneDesktopTest::SetUp(); // as every road without its isolation
            return;
        }
        const std::string bin = isolation.root + "/xvfb-that-never-listens";
        MakeFolders(bin);
        ASSERT_TRUE(WriteFile(bin + "/Xvfb", "#!/bin/sh\nexec sleep 600\n", 0755));
        const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (bin + ":" + path).c_str(), 1);
        m_displayStartMilliseconds = 3000;
        {
            ::testing::ScopedFakeTestPartResultReporter watch(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &m_setUpReported);
            OrvaneDesktopTest::SetUp();
        }
        setenv("PATH", path.c_str(), 1);
        (void)RemoveTree(bin);
    }

    ::testing::TestPartResultArray m_setUpReported;
};

// A road that cannot get its display fails, saying why: a skipped road would pass in the label's
// count for one that ran.
TEST_F(OrvaneDesktopThatGetsNoDisplay, FailsTheRoadWithTheCauseRatherThanSkippingIt)
{
    ASSERT_EQ(m_setUpReported.size(), 1);
    const ::testing::TestPartResult& reported = m_setUpReported.GetTestPartResult(0);
    EXPECT_EQ(reported.type(), ::testing::TestPartResult::kFatalFailure) << reported.message();
    EXPECT_NE(std::string(reported.message()).find("no virtual display: Xvfb did not open its display in 3 s"),
              std::string::npos)
        << reported.message();
}

class OrvaneDesktopPictures : public OrvaneDesktopTest {};

TEST_F(OrvaneDesktopPictures, AWindowThatPaintsAllTheTimeIsPicturedOneWholeFrameAtATime)
{
    const OrvaneDesktopApplicationFolder flicker{m_scratch, ORVANE_FLICKER_WINDOW_PATH, std::string()};
    ASSERT_TRUE(m_desktop->StartProgram(flicker, {}, m_home)) << m_desktop->Error();
    OrvaneDesktopWindow window;
    ASSERT_TRUE(m_desktop->WaitForWindow("flicker", kWindowMs, window)) << m_desktop->Error();
    int black = 0, white = 0;
    for (int n = 0; n < 40; ++n) {
        const std::string picture = m_scratch + "/look-" + std::to_string(n) + ".png";
        ASSERT_TRUE(m_desktop->Picture(&window, picture)) << m_desktop->Error();
        const std::set<unsigned> colours = ColoursOfPicture(picture);
        std::string named;
        for (unsigned colour : colours) {
            char text[16];
            snprintf(text, sizeof text, " %06x", colour);
            named += text;
        }
        ASSERT_EQ(colours.size(), 1u) << picture << " shows parts of two frames:" << named;
        (*colours.begin() == 0 ? black : white) += 1;
    }
    // The window went on painting between the pictures.
    EXPECT_GT(black, 0);
    EXPECT_GT(white, 0);
    (void)m_desktop->KillProgram(SIGKILL);
}

// A text cursor blinks for as long as its field has the focus, so a screen comes to rest around it; a
// mark any wider or taller is a window at work, and the screen does not rest while it changes. The
// mark here changes at every frame: two pictures of it never agree.
TEST_F(OrvaneDesktopPictures, TheScreenComesToRestAroundABlinkingTextCursorOnly)
{
    struct Case {
        const char* mark;
        bool rests;
    };
    const Case cases[] = {{"1x16", true}, {"2x40", true}, {"8x16", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark);
        const OrvaneDesktopApplicationFolder flicker{m_scratch, ORVANE_FLICKER_WINDOW_PATH, std::string()};
        ASSERT_TRUE(m_desktop->StartProgram(flicker, {"--mark", c.mark}, m_home)) << m_desktop->Error();
        OrvaneDesktopWindow window;
        ASSERT_TRUE(m_desktop->WaitForWindow("flicker", kWindowMs, window)) << m_desktop->Error();
        // Coming to rest is waited for as long as any wait for rest; a screen that never rests is
        // watched for a few seconds.
        EXPECT_EQ(m_desktop->WaitUntilStill(kStillMs, c.rests ? kSettleMs : 3000), c.rests) << m_desktop->Error();
        (void)m_desktop->KillProgram(SIGKILL);
    }
}

// The window manager manages every window from the moment the driver has it started: a window the
// program maps at once is shown, however late the window manager's start comes to an end on a busy
// machine. The window manager is held from the moment StartWindowManager returns until the program's
// window exists (a busy machine does the same to it), then let go.
class OrvaneDesktopWindowManager : public OrvaneDesktopTest {};

TEST_F(OrvaneDesktopWindowManager, AWindowMappedRightAfterTheWindowManagerStartedIsShown)
{
    ASSERT_TRUE(m_desktop->StartWindowManager()) << m_desktop->Error();
    pid_t windowManager = -1;
    for (pid_t pid : OwnChildren()) {
        std::string name;
        if (ReadFile("/proc/" + std::to_string(pid) + "/comm", name) && name == "openbox\n")
            windowManager = pid;
    }
    ASSERT_GT(windowManager, 0) << "no window manager among the test's children";
    ASSERT_EQ(kill(windowManager, SIGSTOP), 0);
    const OrvaneDesktopApplicationFolder flicker{m_scratch, ORVANE_FLICKER_WINDOW_PATH, std::string()};
    ASSERT_TRUE(m_desktop->StartProgram(flicker, {}, m_home)) << m_desktop->Error();
    // The window exists (and its map request, sent with it, waits for the window manager).
    const std::string search =
        "DISPLAY=" + m_desktop->Display() + " xdotool search --class '^orvane-flicker-window$' 2>/dev/null";
    const bool created = PollUntil(
        [&] {
            FILE* pipe = popen(search.c_str(), "r");
            char line[64] = {};
            const bool found = pipe && fgets(line, sizeof line, pipe) != nullptr;
            if (pipe)
                pclose(pipe);
            return found;
        },
        kWindowMs);
    usleep(300 * 1000);
    ASSERT_EQ(kill(windowManager, SIGCONT), 0);
    ASSERT_TRUE(created) << "the program made no window";
    OrvaneDesktopWindow window;
    EXPECT_TRUE(m_desktop->WaitForWindow("flicker", kWindowMs, window)) << m_desktop->FailedWaits();
    (void)m_desktop->KillProgram(SIGKILL);
}

// A wait that ends in vain tells what it found: whether the program runs (and where its threads
// stand) or how it ended, what it wrote, the display's windows and a picture of the screen.
class OrvaneDesktopEvidence : public OrvaneDesktopTest {};

TEST_F(OrvaneDesktopEvidence, AWaitInVainSaysWhatTheProgramAndTheDisplayShowed)
{
    struct Case {
        const char* what;
        bool patcher; // else the flicker window
        std::vector<std::string> arguments;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"a program that runs", false, {}, {" is running", "its threads (gdb):", "Thread 1", "#0 ", "flicker"}},
        {"a program that ended", true, {"--nope"}, {" has ended with exit code 2", "unknown option '--nope'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvaneDesktop desktop(OrvaneDesktop::Paths{ORVANE_PATCHER_PATH, ORVANE_DATA_DIR, ORVANE_DEMO_SERVICE_PATH,
                                                   ORVANE_DEMO_SERVICE_DIR});
        ASSERT_TRUE(desktop.StartDisplay()) << desktop.Error();
        const std::string evidence = m_scratch + "/evidence-" + (c.patcher ? "ended" : "running");
        desktop.SetEvidenceFolder(evidence);
        OrvaneDesktopApplicationFolder folder{m_scratch, ORVANE_FLICKER_WINDOW_PATH, std::string()};
        if (c.patcher) {
            ASSERT_TRUE(desktop.MakeApplicationFolder(m_scratch, {}, folder)) << desktop.Error();
        }
        ASSERT_TRUE(desktop.StartProgram(folder, c.arguments, m_home)) << desktop.Error();
        OrvaneDesktopWindow window;
        if (c.patcher) {
            // Ended, and not reaped yet: the wait's account sees how.
            const pid_t pid = desktop.ProgramPid();
            ASSERT_TRUE(PollUntil(
                [&] {
                    siginfo_t info{};
                    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                           info.si_pid == pid;
                },
                kWindowMs));
        } else {
            ASSERT_TRUE(desktop.WaitForWindow("flicker", kWindowMs, window)) << desktop.Error();
        }
        EXPECT_FALSE(desktop.WaitForWindow("no such window", 300, window));
        EXPECT_EQ(desktop.Error(), "no window \"no such window\" appeared in time");
        const std::string told = desktop.FailedWaits();
        EXPECT_EQ(told.rfind("=== no window \"no such window\" appeared in time", 0), 0u) << told;
        for (const std::string& expected : c.told)
            EXPECT_NE(told.find(expected), std::string::npos) << "no \"" << expected << "\" in:\n" << told;
        EXPECT_NE(told.find("the screen: " + evidence + "/wait-1.png"), std::string::npos) << told;
        EXPECT_TRUE(Exists(evidence + "/wait-1.png"));
        EXPECT_NE(told.find("the display's windows"), std::string::npos) << told;
        (void)desktop.KillProgram(SIGKILL);
    }
}

// A program that a fault ends: the account says by which signal, and gives its threads' stacks from
// the core it left, where the program ran.
TEST_F(OrvaneDesktopEvidence, AProgramThatAFaultEndedIsToldWithItsSignalAndItsStacks)
{
    m_desktop->SetEvidenceFolder(m_scratch + "/evidence"); // the account is asked for: no failure's picture
    OrvaneDesktopApplicationFolder folder{m_scratch, ORVANE_FLICKER_WINDOW_PATH, std::string()};
    ASSERT_TRUE(m_desktop->StartProgram(folder, {}, m_home)) << m_desktop->Error();
    OrvaneDesktopWindow window;
    ASSERT_TRUE(m_desktop->WaitForWindow("flicker", kWindowMs, window)) << m_desktop->Error();
    ASSERT_EQ(kill(m_desktop->ProgramPid(), SIGSEGV), 0);
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kWorkMs);
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.signal, SIGSEGV);
    const std::string told = m_desktop->Evidence("at the failure");
    for (const char* expected : {"the program was ended by signal 11 (Segmentation fault), core dumped",
                                 "its threads at the fault (gdb, from its core):", "Thread 1", "#0 "})
        EXPECT_NE(told.find(expected), std::string::npos) << "no \"" << expected << "\" in:\n" << told;
    EXPECT_EQ(told.find("no program started by the driver is running"), std::string::npos) << told;
}

} // namespace
