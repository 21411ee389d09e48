#include "ui/NSApplicationDelegateKolm.h"

#include "concurrency/CXMainTickForTesting.h"
#include "concurrency/CXSafePointer.h"
#include "foundation/CXDebugCapture.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/CageFileChooser.h"
#include "platform/qt/CageTestApplication.h"
#include "ui/KolmApplication.h"
#include "ui/KolmApplicationShell.h"
#include "ui/UIWindowSheet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

// --- The entry hooks of this test program -------------------------------------------------------------
// Under names of their own and handed over as the program's main would: the library refers to no
// symbol an application defines, or this program would not link.

namespace {

std::vector<std::string> s_journal;
std::vector<std::string> s_receivedArguments;
std::function<bool()> s_processArgv;
std::function<void()> s_main;
int32_t s_exitCode = 0;

bool TestProcessArgv(int argc, const char* const* argv)
{
    s_journal.push_back("process-argv");
    s_receivedArguments.assign(argv, argv + argc);
    return s_processArgv ? s_processArgv() : true;
}

void TestMain()
{
    s_journal.push_back("main");
    if (s_main)
        s_main();
}

void TestKill()
{
    s_journal.push_back("kill");
    fprintf(stderr, "dided_Kill\n");
}

void HandOverTestHooks()
{
    KolmEntryHooks hooks;
    hooks.processArgv = &TestProcessArgv;
    hooks.main = &TestMain;
    hooks.kill = &TestKill;
    hooks.exitCode = &s_exitCode;
    KolmSetEntryHooks(hooks);
}

void FakeFrameworkStart() { s_journal.push_back("framework-start"); }
void FakeFrameworkStop() { s_journal.push_back("framework-stop"); }

// --- Arguments ------------------------------------------------------------------------------------------

struct ArgumentCase {
    const char* name;
    std::vector<std::string> in;
    std::vector<std::string> out;
};

class KolmArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(KolmArgumentTest, DebugModeAndTheArgumentAfterItAreDropped)
{
    EXPECT_EQ(KolmFilterProcessArguments(GetParam().in), GetParam().out);
}

const ArgumentCase kArgumentCases[] = {
    {"middle", {"a", "-NSDocumentRevisionsDebugMode", "YES", "b"}, {"a", "b"}},
    {"last_alone", {"a", "b", "-NSDocumentRevisionsDebugMode"}, {"a", "b"}},
    {"twice", {"-NSDocumentRevisionsDebugMode", "YES", "a", "-NSDocumentRevisionsDebugMode", "NO", "b"}, {"a", "b"}},
    {"back_to_back", {"-NSDocumentRevisionsDebugMode", "-NSDocumentRevisionsDebugMode", "c"}, {"c"}},
    {"none", {"prog", "--target", "/x"}, {"prog", "--target", "/x"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, KolmArgumentTest, ::testing::ValuesIn(kArgumentCases),
                         [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// --- Start and termination inside the test process --------------------------------------------------

class KolmShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
        s_journal.clear();
        s_processArgv = nullptr;
        s_main = nullptr;
        g_kolmApplication = nullptr;
        KolmSetFrameworkStartStopForTesting(&FakeFrameworkStart, &FakeFrameworkStop);
        HandOverTestHooks();
        KolmResetCallDidedMainForTesting();
        CageApplication::ResetTerminationStateForTesting();
        CageApplication::SetDelegate(&m_delegate);
        g_bHasUserRequestedQuit = false;
    }
    void TearDown() override
    {
        std::vector<CXUIWindow*> windows;
        CXUIWindow::GetWindowList(windows);
        for (CXUIWindow* w : windows)
            w->Kill();
        CageApplication::SetDelegate(nullptr);
        CageApplication::ResetTerminationStateForTesting();
        KolmSetFrameworkStartStopForTesting(nullptr, nullptr);
        g_bHasUserRequestedQuit = false;
        g_kolmApplication = nullptr;
        CageApplication::ProcessEventsForTesting();
    }

    // A window that records its messages in the journal, and may refuse "Close" or ask first.
    class Window : public CXUIWindow {
    public:
        explicit Window(const char* name) : m_name(name) {}
        CXResultCode Message(const CXMessage& message) override
        {
            std::string name = message.GetMessage().GetCString();
            if (name == "Close" || name == "ForceClose")
                s_journal.push_back(name + " " + m_name);
            if (name == "Close" && m_refuse)
                return CXResultCode::OK;
            return CXUIWindow::Message(message);
        }
        std::string m_name;
        bool m_refuse = false;
    };

    Window* MakeWindow(const char* name, bool visible)
    {
        auto* w = new Window(name);
        w->SetBounds(10, 100, 310, 300, UIElement::kAlignNear, UIElement::kAlignNear);
        w->Init();
        if (visible)
            w->SetVisibility(true);
        return w;
    }

    // A sheet shown on the window.
    static UIWindowSheet* ShowSheet(Window* window)
    {
        auto* sheet = new UIWindowSheet(window);
        sheet->SetBounds(0, 0, 100, 50, UIElement::kAlignNear, UIElement::kAlignNear);
        sheet->Init();
        sheet->SetVisibility(true);
        return sheet;
    }

    // One tick of the real delegate's timer handler.
    void Tick() { m_delegate.HandleIdleTimerEvent(); }

    void StartQuit()
    {
        QuitCage();
        CageApplication::ProcessEventsForTesting(); // the platform asks "should terminate"
        ASSERT_TRUE(g_bHasUserRequestedQuit);
        ASSERT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminationPending);
    }

    NSApplicationDelegateKolm m_delegate;
};

TEST_F(KolmShellTest, StartRunsOnceWithTheFilteredArguments)
{
    KolmSetProcessArgumentsForTesting({"prog", "-NSDocumentRevisionsDebugMode", "YES", "--target", "/t"});
    EXPECT_FALSE(m_delegate.ApplicationOpenFile(CXString("/tmp/file")));
    CallDidedMain();
    m_delegate.OpenNewDocumentIfNeeded();
    EXPECT_EQ(s_journal, std::vector<std::string>({"framework-start", "process-argv", "main"}));
    EXPECT_EQ(s_receivedArguments, std::vector<std::string>({"prog", "--target", "/t"}));
}

TEST_F(KolmShellTest, StartWithoutHandedOverHooksIsReportedAndGoesOn)
{
    KolmSetEntryHooks(KolmEntryHooks());
    KolmSetProcessArgumentsForTesting({"prog"});
    CXDebugCapture capture;
    CallDidedMain();
    EXPECT_TRUE(capture.HasBreak("CallDidedMain> no dided_ProcessArgv: the program's main hands the hooks over"));
    EXPECT_TRUE(capture.HasBreak("CallDidedMain> no dided_Main: the program's main hands the hooks over"));
    EXPECT_EQ(s_journal, std::vector<std::string>({"framework-start"}));
}

TEST_F(KolmShellTest, FilesAndUntitledDocumentsGoToTheApplicationObject)
{
    std::vector<std::string> seen;
    class Application : public CXMessageTarget {
    public:
        explicit Application(std::vector<std::string>* seen) : m_seen(seen) {}
        CXResultCode Message(const CXMessage& message) override
        {
            std::string text = message.GetMessage().GetCString();
            if (auto* param = dynamic_cast<const CXMessageStringParam*>(&message))
                text += std::string(" ") + param->GetStringParam(0).GetCString();
            m_seen->push_back(text);
            return text == "open-filepath /ok" ? CXResultCode::OK : CXResultCode::NotImplemented;
        }
        std::vector<std::string>* m_seen;
    } application(&seen);
    KolmSetProcessArgumentsForTesting({"prog"});
    g_kolmApplication = &application;
    EXPECT_TRUE(m_delegate.ApplicationOpenFile(CXString("/ok")));
    EXPECT_FALSE(m_delegate.ApplicationOpenFile(CXString("/no")));
    m_delegate.ApplicationOpenFiles({CXString("/a"), CXString("/b")});
    EXPECT_FALSE(m_delegate.ApplicationOpenUntitledFile());
    EXPECT_TRUE(m_delegate.ApplicationShouldOpenUntitledFile());
    EXPECT_FALSE(m_delegate.ApplicationShouldTerminateAfterLastWindowClosed());
    m_delegate.OpenNewDocumentIfNeeded(); // no visible window: asks for one
    MakeWindow("w", true);
    m_delegate.OpenNewDocumentIfNeeded(); // a visible window: nothing
    EXPECT_EQ(seen, std::vector<std::string>({"open-filepath /ok", "open-filepath /no", "open-filepath /a",
                                              "open-filepath /b", "open-application", "open-application"}));
    g_kolmApplication = nullptr;
}

// A quit whose hold answers that the process must stay closes the windows as any quit does, then
// confirms nothing (the framework runs on, the loop is not left) until the hold lets go.
namespace {
bool s_holding = false;
bool Holding() { return s_holding; }
} // namespace

TEST_F(KolmShellTest, AHeldQuitClosesTheWindowsAndConfirmsOnceTheHoldLetsGo)
{
    MakeWindow("front", true);
    s_holding = true;
    KolmSetQuitHold(&Holding);
    StartQuit();
    for (int tick = 0; tick < 5; ++tick)
        Tick();
    EXPECT_EQ(s_journal, std::vector<std::string>({"Close front"}));
    EXPECT_TRUE(g_bHasUserRequestedQuit);
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminationPending);
    s_holding = false;
    Tick();
    KolmSetQuitHold(nullptr);
    EXPECT_FALSE(g_bHasUserRequestedQuit);
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminating);
    EXPECT_EQ(s_journal, std::vector<std::string>({"Close front", "kill", "framework-stop"}));
}

TEST_F(KolmShellTest, QuitClosesOneWindowPerTickFrontToBackThenConfirms)
{
    MakeWindow("hidden", false);
    MakeWindow("back", true);
    MakeWindow("front", true);
    StartQuit();
    // A second request while one is pending changes nothing.
    QuitCage();
    CageApplication::ProcessEventsForTesting();
    Tick();
    Tick();
    Tick();
    EXPECT_EQ(s_journal, std::vector<std::string>({"Close front", "Close back", "ForceClose hidden"}));
    EXPECT_TRUE(g_bHasUserRequestedQuit);
    Tick();
    EXPECT_FALSE(g_bHasUserRequestedQuit);
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminating);
    // Will-terminate: dided_Kill exactly once, before the framework stops.
    EXPECT_EQ(s_journal, std::vector<std::string>({"Close front", "Close back", "ForceClose hidden", "kill",
                                                   "framework-stop"}));
}

// A quit asked while a file chooser is up (by its key, its menu or the reader, all of which end in
// QuitCage): the chooser answers cancelled, nothing of the quit happens while it holds its caller, and
// the quit then runs as it would have without the chooser.
TEST_F(KolmShellTest, AQuitWithAFileChooserUpCancelsItAndStartsOnceItReturned)
{
    MakeWindow("front", true);
    bool pendingInside = true;
    CageFileChooser::SetRunnerForTesting([&pendingInside](const CageFileChooserRequest&) {
        QuitCage();
        pendingInside = g_bHasUserRequestedQuit;
        CageFileChooserAnswer chosen;
        chosen.accepted = true;
        chosen.entries.push_back(CageFileChooserEntry{true, CXString("/chosen")});
        return chosen;
    });
    const CageFileChooserAnswer answer = CageFileChooser::Run(CageFileChooserRequest());
    CageFileChooser::SetRunnerForTesting(nullptr);
    EXPECT_FALSE(answer.accepted);
    EXPECT_TRUE(answer.entries.empty());
    EXPECT_FALSE(pendingInside);
    EXPECT_FALSE(g_bHasUserRequestedQuit);
    EXPECT_TRUE(s_journal.empty());
    CageApplication::ProcessEventsForTesting(); // the chooser's caller is done: the quit starts
    ASSERT_TRUE(g_bHasUserRequestedQuit);
    CageApplication::ProcessEventsForTesting(); // the platform asks "should terminate"
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminationPending);
    Tick();
    Tick();
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminating);
    EXPECT_EQ(s_journal, std::vector<std::string>({"Close front", "kill", "framework-stop"}));
}

TEST_F(KolmShellTest, WithNoWindowTheFirstTickConfirms)
{
    StartQuit();
    Tick();
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminating);
    EXPECT_EQ(s_journal, std::vector<std::string>({"kill", "framework-stop"}));
}

TEST_F(KolmShellTest, AWindowThatRefusesCloseIsForcedOnItsNextTurn)
{
    Window* stubborn = MakeWindow("stubborn", true);
    stubborn->m_refuse = true;
    MakeWindow("front", true);
    StartQuit();
    Tick(); // Close front
    Tick(); // Close stubborn: refused
    EXPECT_TRUE(stubborn->GetVisibility());
    Tick(); // its next turn: forced
    Tick(); // confirmed
    EXPECT_EQ(s_journal, std::vector<std::string>({"Close front", "Close stubborn", "ForceClose stubborn", "kill",
                                                   "framework-stop"}));
}

// A sheet that was up before the quit (an agreement, a choice) does not hold it: its window is asked
// to close, and closes with it.
TEST_F(KolmShellTest, ASheetUpBeforeTheQuitPassesItToItsWindow)
{
    Window* window = MakeWindow("window", true);
    UIWindowSheet* sheet = ShowSheet(window);
    // The sheet becomes key and so the front window.
    CageApplication::ProcessEventsForTesting();
    ASSERT_EQ(CXUIWindow::GetFrontWindow(false), sheet);
    StartQuit();
    for (int i = 0; i < 4 && CageApplication::GetTerminationState() != CageApplication::kTerminating; ++i) {
        Tick();
        CageApplication::ProcessEventsForTesting(); // the sheet's own close, once its window went
    }
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminating);
    ASSERT_GE(s_journal.size(), 1u);
    EXPECT_EQ(s_journal.front(), "Close window");
}

// A window that refuses "Close" while a sheet of its own is up holds the quit until its user answers;
// the answer that goes on working withdraws the quit.
TEST_F(KolmShellTest, ASheetOnARefusingWindowHoldsTheQuitAndCancelRepliesNo)
{
    Window* window = MakeWindow("window", true);
    window->m_refuse = true;
    UIWindowSheet* sheet = ShowSheet(window);
    CageApplication::ProcessEventsForTesting();
    ASSERT_EQ(CXUIWindow::GetFrontWindow(false), sheet);
    StartQuit();
    Tick();
    Tick();
    Tick();
    EXPECT_EQ(s_journal, std::vector<std::string>({"Close window"})) << "asked once, then waited for";
    EXPECT_TRUE(g_bHasUserRequestedQuit);
    CancelQuitCage();
    EXPECT_FALSE(g_bHasUserRequestedQuit);
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kRunning);
    // Cancelling again sends no reply.
    CancelQuitCage();
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kRunning);
    Tick();
    EXPECT_EQ(s_journal, std::vector<std::string>({"Close window"}));
}

TEST_F(KolmShellTest, ARefusingWindowThatAsksItsUserIsWaitedFor)
{
    // The wizard's way: "Close" shows a question sheet instead of closing.
    Window* window = MakeWindow("window", true);
    window->m_refuse = true;
    StartQuit();
    Tick(); // Close window: refused
    UIWindowSheet* sheet = ShowSheet(window);
    // Whether or not the platform made the sheet key yet, the quit waits for the answer.
    Tick();
    Tick();
    EXPECT_EQ(s_journal, std::vector<std::string>({"Close window"}));
    // The user says quit: the sheet ends and the window closes itself.
    (void)sheet->SendClose();
    window->m_refuse = false;
    (void)window->SendClose();
    Tick();
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminating);
}

TEST_F(KolmShellTest, ASheetWithADeadParentIsClosedLikeAnyWindow)
{
    auto* sheet = new UIWindowSheet(nullptr);
    sheet->Init();
    sheet->SetVisibility(true);
    StartQuit();
    Tick();
    EXPECT_EQ(CXUIWindow::GetFrontWindow(true), nullptr);
}

TEST_F(KolmShellTest, LaunchStartsThePreciseIdleTimer)
{
    KolmSetProcessArgumentsForTesting({"prog"});
    m_delegate.ApplicationDidFinishLaunching();
    ASSERT_NE(m_delegate.GetIdleTimer(), nullptr);
    EXPECT_TRUE(m_delegate.GetIdleTimer()->IsActive());
    EXPECT_TRUE(m_delegate.GetIdleTimer()->IsPrecise());
    EXPECT_EQ(m_delegate.GetIdleTimer()->GetInterval(), 16);
    m_delegate.ApplicationWillTerminate();
    EXPECT_EQ(m_delegate.GetIdleTimer(), nullptr);
}

// --- Whole programs, in child processes ------------------------------------------------------------------

class KolmProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        for (int i = 0; i < 3; ++i) {
            const char* value = getenv(kNames[i]);
            m_had[i] = value != nullptr;
            m_saved[i] = value ? value : "";
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < 3; ++i) {
            if (m_had[i])
                setenv(kNames[i], m_saved[i].c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    static void NoDisplay()
    {
        for (const char* name : kNames)
            unsetenv(name);
    }
    static int Run(std::vector<std::string> arguments)
    {
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // What KolmApplicationMain does with the application's hooks, with this program's.
        HandOverTestHooks();
        return KolmRunApplicationMain(static_cast<int>(arguments.size()), argv.data());
    }

    // What a window run's main does first.
    static void ShowAWindow()
    {
        auto* window = new CXUIWindow();
        window->SetBounds(10, 100, 310, 300, UIElement::kAlignNear, UIElement::kAlignNear);
        window->Init();
        window->SetVisibility(true);
    }

    static constexpr const char* kNames[3] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    bool m_had[3] = {false, false, false};
    std::string m_saved[3];
};

TEST_F(KolmProgramTest, AHeadlessHookRunsWithoutAnyDisplayAndExitsWithItsOwnCode)
{
    NoDisplay();
    s_processArgv = [] {
        // As the headless check does: the answer is the exit code, handed to the shell, which stops
        // the framework and ends the process with it.
        fprintf(stderr, "headless check\n");
        fflush(stderr);
        s_exitCode = 3;
        return false;
    };
    EXPECT_EXIT(exit(Run({"prog", "--checkforpatch"})), ::testing::ExitedWithCode(3), "headless check");
}

TEST_F(KolmProgramTest, AWindowRunWithoutADisplayStopsWithOneClearLine)
{
    NoDisplay();
    EXPECT_EXIT(exit(Run({"prog"})), ::testing::ExitedWithCode(1), "no display: set DISPLAY or WAYLAND_DISPLAY");
}

TEST_F(KolmProgramTest, ArgumentsRefusedEndTheProcessWithZero)
{
    NoDisplay();
    s_processArgv = [] { return false; };
    EXPECT_EXIT(exit(Run({"prog", "--bad"})), ::testing::ExitedWithCode(0), "");
}

TEST_F(KolmProgramTest, AWindowRunQuitsThroughTheProtocolWithTheApplicationsExitCode)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    s_main = [] {
        ShowAWindow();
        s_exitCode = 7;
        QuitCage();
    };
    EXPECT_EXIT(exit(Run({"prog"})), ::testing::ExitedWithCode(7), "dided_Kill");
}

// The program's end seen as its process exits, after everything its main did: the toolkit was ended in
// order (its application object is gone, and with it the display's connection and the toolkit's
// threads), not left to the exit, where those threads would run on through the static destruction.
TEST_F(KolmProgramTest, AWindowRunHasEndedTheToolkitWhenTheProcessExits)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    s_main = [] {
        ShowAWindow();
        // Registered once the toolkit runs: it runs as the process exits, before the handlers and
        // static destructors registered earlier.
        atexit([] {
            const bool running = CageApplication::Exists();
            fprintf(stderr, running ? "the toolkit is still running as the process exits\n" : "the toolkit has ended\n");
            fflush(stderr);
            if (running)
                _exit(93);
        });
        QuitCage();
    };
    EXPECT_EXIT(exit(Run({"prog"})), ::testing::ExitedWithCode(0), "the toolkit has ended");
}

} // namespace
