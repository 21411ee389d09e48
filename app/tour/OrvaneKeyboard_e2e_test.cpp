// The built program driven from the keyboard alone, as a user without a mouse would: Return for a
// page's or sheet's default button, Escape for its cancelling one, Tab and Shift-Tab to move the focus,
// Space to press the focused control. Each road goes from the program's start to its exit; the sheets
// are answered with Escape; the focus a sheet took comes back to the control that had it. Judged by
// what the user sees (windows and sheets coming and going), what the run leaves on disk and the exit
// status. The mouse is used only to open the application menu's About (the menu bar has no key of its
// own). The display has a window manager (openbox), as a desktop has: every sheet is checked to lie
// inside the window, with no window of its own, and to move with the window.
#include "app/tour/OrvaneDemoWizard.h"
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneE2ETestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <unistd.h>

using namespace orvane_e2e;

namespace {

class OrvaneKeyboardE2E : public OrvaneDesktopTest {
protected:
    void SetUp() override
    {
        OrvaneDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_desktop->StartWindowManager()) << m_desktop->Error();
    }

    // --- Set-ups ---

    void MakeFolder(const std::string& configFile = std::string())
    {
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app, configFile)) << m_desktop->Error();
    }

    void MakeOnlineFolder(const std::string& behaviour)
    {
        MakeFolder(std::string(ORVANE_DEMO_SERVICE_DIR) + "/online-patch-config.txt");
        std::string host;
        ASSERT_TRUE(m_desktop->StartWebService(behaviour, m_app.dataFolder + "/openssl.crt", host))
            << m_desktop->Error();
        std::string config;
        ASSERT_TRUE(ReadFile(m_app.dataFolder + "/patch-config.txt", config));
        config += "\nweb-service-host \"" + host + "\"\n";
        ASSERT_TRUE(WriteFile(m_app.dataFolder + "/patch-config.txt", config));
    }

    void InstallVersion1() { ASSERT_TRUE(CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_target)); }

    void Start(std::vector<std::string> options)
    {
        options.insert(options.end(), {"--target", m_target});
        m_started = RecordClock();
        ASSERT_TRUE(m_desktop->StartProgram(m_app, options, m_home)) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->WaitForWindow(kDemoWindowTitle, kWindowMs, m_window)) << "no wizard window";
    }

    // --- What the user sees ---

    bool Still() { return m_desktop->WaitUntilStill(kStillMs, kSettleMs); }
    bool HasSheet() const
    {
        for (const OrvaneDesktopWindow& window : m_desktop->Windows())
            if (window.title.empty())
                return true;
        return false;
    }
    // Waits for a sheet over the window, and for it to be drawn. A sheet lies inside the window; an open
    // menu, untitled too, is a window of its own and no sheet (it may still be up when the key that
    // opens the sheet has been typed but not yet taken).
    OrvaneDesktopWindow Sheet(int timeoutMilliseconds = kWindowMs)
    {
        OrvaneDesktopWindow window, sheet;
        EXPECT_TRUE(PollUntil([&] { return Current(window, sheet); }, timeoutMilliseconds, 50))
            << "no sheet";
        EXPECT_TRUE(Still());
        return sheet;
    }
    // Waits for a menu of the bar to be open and drawn: an untitled window of the program's own.
    bool MenuOpen()
    {
        const bool open = PollUntil(
            [&] {
                for (const OrvaneDesktopWindow& w : m_desktop->Windows())
                    if (w.title.empty() && w.id != m_window.id && w.topLevel == w.id)
                        return true;
                return false;
            },
            kWindowMs, 50);
        return open && Still();
    }
    bool SheetGone() { return PollUntil([&] { return !HasSheet(); }, kWindowMs, 100); }

    // The program's window and the sheet in it as they are now.
    bool Current(OrvaneDesktopWindow& window, OrvaneDesktopWindow& sheet) const
    {
        bool haveWindow = false, haveSheet = false;
        for (const OrvaneDesktopWindow& w : m_desktop->Windows()) {
            if (w.id == m_window.id)
                window = w, haveWindow = true;
            else if (w.title.empty() && w.topLevel == m_window.id)
                sheet = w, haveSheet = true;
        }
        return haveWindow && haveSheet;
    }
    // A sheet is part of its window: inside it, under its menu bar, no top-level window of its own;
    // moved with the window when the user drags that elsewhere.
    void ExpectSheetInsideTheWindow(const char* which)
    {
        SCOPED_TRACE(which);
        OrvaneDesktopWindow window, sheet;
        ASSERT_TRUE(Current(window, sheet)) << "no sheet inside the window";
        EXPECT_EQ(m_desktop->TopLevelWindowCount(), 1) << "the sheet is a window of its own";
        EXPECT_GE(sheet.x, window.x);
        EXPECT_LE(sheet.x + sheet.width, window.x + window.width);
        EXPECT_GT(sheet.y, window.y) << "over the menu bar";
        EXPECT_LE(sheet.y + sheet.height, window.y + window.height) << "hangs below the window";
        const int dx = window.x > 200 ? -60 : 60, dy = window.y > 200 ? -40 : 40;
        ASSERT_TRUE(m_desktop->MoveWindow(window, window.x + dx, window.y + dy)) << m_desktop->Error();
        OrvaneDesktopWindow moved, movedSheet;
        ASSERT_TRUE(PollUntil([&] { return Current(moved, movedSheet) && (moved.x != window.x || moved.y != window.y); },
                              kWindowMs, 100))
            << "the window did not move";
        EXPECT_EQ(movedSheet.x - moved.x, sheet.x - window.x) << "the sheet stayed behind";
        EXPECT_EQ(movedSheet.y - moved.y, sheet.y - window.y) << "the sheet stayed behind";
        EXPECT_EQ(m_desktop->TopLevelWindowCount(), 1);
        m_window = moved;
    }

    // --- The keyboard ---

    // Types the keys, one after another, into the window once it is drawn (a sheet: into the sheet).
    void Keys(const OrvaneDesktopWindow& window, std::initializer_list<const char*> keys)
    {
        ASSERT_TRUE(Still()) << m_desktop->Error();
        for (const char* key : keys)
            ASSERT_TRUE(m_desktop->Key(window, key)) << key << ": " << m_desktop->Error();
    }
    // Leaves the done page of an installation by keys: the box that starts the product, where it is
    // offered, is reached by Tab and unticked by Space, and Return is Quit's. A program the tests run
    // as root acts for no user and offers no box: it would start nothing.
    void QuitTheDonePage()
    {
        if (geteuid() != 0)
            Keys(m_window, {"Tab", "space"});
        Keys(m_window, {"Return"});
    }
    // The page's default button, once no sheet is over it.
    void Next()
    {
        ASSERT_TRUE(SheetGone());
        Keys(m_window, {"Return"});
    }
    // The account page: the user name field has the focus, Tab goes to the password, Return signs in.
    void SignIn()
    {
        ASSERT_TRUE(SheetGone());
        Keys(m_window, {"ctrl+a"});
        ASSERT_TRUE(m_desktop->Type(kDemoUserName));
        Keys(m_window, {"Tab", "ctrl+a"});
        ASSERT_TRUE(m_desktop->Type(kDemoPassword));
        Keys(m_window, {"Return"});
    }

    OrvaneDesktopExit End() { return m_desktop->WaitForProgram(kExitMs); }

    // The check page's Install by Return, the product laid down, and the done page quit by keys: the
    // program ends with 0 and leaves the product whole.
    void InstallThenQuit()
    {
        Next(); // check page: Install
        const std::vector<std::string> list{"uninstall.dat"};
        ASSERT_TRUE(DonePageCame(m_home, m_target, ORVANE_DEMO_PRODUCT_DIR, list, m_started));
        // The done page: the check box, where it is offered, comes first in its loop; Return is Quit's.
        QuitTheDonePage();
        const OrvaneDesktopExit end = End();
        EXPECT_TRUE(end.exited) << "Return on the done page did not quit";
        EXPECT_EQ(end.exitCode, 0);
        EXPECT_EQ(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list), std::vector<std::string>());
    }

    // The stream road up to its page, signed in from the keyboard; Tab reaches the button that opens
    // the choice of streams, and Space opens it.
    void OpenTheChoiceOfStreams()
    {
        InstallVersion1();
        MakeOnlineFolder("normal");
        Start({"--setstream"});
        Next();   // target page
        SignIn(); // account page
        ASSERT_TRUE(SheetGone());
        Keys(m_window, {"Tab", "space"});
    }

    // The online patch from a service whose data does not match its checksums, up to its failure, whose
    // message sheet Escape dismisses; then the page it leaves is quit with the key.
    void UpToADismissedFailure()
    {
        InstallVersion1();
        MakeOnlineFolder("lie");
        Start({});
        Next();
        SignIn();
        Next();
        Next(); // Update: the data does not match its checksum
        const OrvaneDesktopWindow failure = Sheet(kWorkMs);
        ExpectSheetInsideTheWindow("a failure's message");
        Keys(failure, {"Escape"});
        ASSERT_TRUE(SheetGone()) << "Escape did not dismiss the failure";
        ASSERT_TRUE(PollUntil([&] { return !Exists(m_target + "/patcher-temp"); }, kWorkMs));
    }
    void QuitTheFailedPageWith(const char* key)
    {
        Keys(m_window, {key});
        const OrvaneDesktopExit end = End();
        EXPECT_TRUE(end.exited) << key << " on the failure's page did not quit";
        EXPECT_EQ(end.exitCode, 1);
        EXPECT_EQ(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR), std::vector<std::string>());
    }

    OrvaneDesktopWindow m_window;
    timespec m_started{}; // when the program was started last
};

// The installation with its agreement: declined with Escape, opened again with the focus it gave back,
// agreed with Space on its focused default; the done page's Quit by Return, after Tab and Space clear the check
// box that would start the product.
TEST_F(OrvaneKeyboardE2E, InstallationRoadWithTheAgreement)
{
    MakeFolder();
    Start({});
    // The welcome page's one button takes the focus from Tab; Space presses it.
    Keys(m_window, {"Tab", "space"});
    OrvaneDesktopWindow agreement = Sheet();
    ExpectSheetInsideTheWindow("the agreement");
    Keys(agreement, {"Escape"});
    ASSERT_TRUE(SheetGone()) << "Escape did not decline";
    EXPECT_FALSE(Exists(m_target));
    // The focus came back to the welcome page's button: Space opens the agreement again.
    Keys(m_window, {"space"});
    agreement = Sheet();
    // The sheet opens with the keyboard on its default, Agree: Space presses it.
    Keys(agreement, {"space"});
    ASSERT_TRUE(SheetGone()) << "Space on the agreement's focused default did not agree";
    Next(); // target page
    InstallThenQuit();
}

// Return agrees too: the agreement is the default answer of its sheet.
TEST_F(OrvaneKeyboardE2E, ReturnAgreesToTheAgreement)
{
    MakeFolder();
    Start({});
    Next();
    Keys(Sheet(), {"Return"});
    ASSERT_TRUE(SheetGone()) << "Return did not agree";
    Next(); // target page
    InstallThenQuit();
}

// Return presses the button the focus ring is on: Tab, Tab on the agreement reaches Decline, and Return
// then declines (the welcome page is still there: Return opens the agreement again).
TEST_F(OrvaneKeyboardE2E, ReturnPressesTheFocusedButtonNotTheDefault)
{
    MakeFolder();
    Start({});
    Next();
    Keys(Sheet(), {"Tab", "Tab", "Return"});
    ASSERT_TRUE(SheetGone()) << "Return did nothing";
    Keys(m_window, {"Return"});
    OrvaneDesktopWindow again;
    EXPECT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, again)) << "Return on Decline agreed";
    EXPECT_FALSE(Exists(m_target));
    Keys(again, {"Escape"});
    ASSERT_TRUE(SheetGone());
    Keys(m_window, {"ctrl+q"});
    EXPECT_TRUE(End().exited);
}

// A sign-in that waits on a stalled service is stopped by Escape: the page is given back at once, and
// closing the window then has nothing to ask about.
TEST_F(OrvaneKeyboardE2E, EscapeStopsASignInThatWaits)
{
    InstallVersion1();
    MakeOnlineFolder("stall");
    Start({});
    Next();
    SignIn(); // the request now waits on a service that answers nothing
    ASSERT_TRUE(m_desktop->WaitForServiceLine("held without an answer", kWorkMs)) << m_desktop->Error();
    ASSERT_TRUE(m_desktop->Key(m_window, "Escape"));
    usleep(500 * 1000);
    EXPECT_FALSE(HasSheet());
    ASSERT_TRUE(m_desktop->Key(m_window, "ctrl+w"));
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(10000);
    EXPECT_TRUE(end.exited) << "the sign-in still waited: closing asked";
    EXPECT_EQ(end.exitCode, 1); // a road left before its work
}

// Escape while the update works asks the close question, as the close button does; left open, the
// question goes when the work ends, and the done page is there to quit.
TEST_F(OrvaneKeyboardE2E, EscapeDuringTheWorkAsksAndTheQuestionGoesWhenTheWorkEnds)
{
    InstallVersion1();
    MakeOnlineFolder("slow"); // the patch data is held back for a few seconds
    Start({});
    Next();   // target page
    SignIn(); // account page
    Next();   // stream page
    Next();   // check page: Update
    // At work once the service holds the data back: the Return may reach a busy program late, and an
    // Escape on the check page asks nothing.
    ASSERT_TRUE(m_desktop->WaitForServiceLine("held back", kWorkMs)) << m_desktop->Error();
    // The page at work keeps moving, so there is no still moment: the person sees it as long as the
    // program's key guard lasts before pressing.
    usleep(kStillMs * 1000);
    ASSERT_TRUE(m_desktop->Key(m_window, "Escape"));
    OrvaneDesktopWindow question;
    ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, question)) << "Escape asked nothing";
    EXPECT_EQ(kill(m_desktop->ProgramPid(), 0), 0) << "Escape quit";
    ASSERT_TRUE(DonePageCame(m_home, m_target, ORVANE_DEMO_PRODUCT_V2_DIR, {}, m_started));
    ASSERT_TRUE(SheetGone()) << "the question stayed over the done page";
    Next(); // done page: Quit
    const OrvaneDesktopExit end = End();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);
}

// A second Return typed 0.4 s after the one that signs in was meant for the account page: the stream
// page that the answer brings does not take it, so the stream road's Done is not pressed before the
// person has seen the page. A Return once the page has been seen ends the road.
TEST_F(OrvaneKeyboardE2E, AReturnTypedJustAfterSigningInDoesNotPressTheStreamPage)
{
    InstallVersion1();
    MakeOnlineFolder("normal");
    Start({"--setstream"});
    Next(); // target page
    ASSERT_TRUE(SheetGone());
    Keys(m_window, {"ctrl+a"});
    ASSERT_TRUE(m_desktop->Type(kDemoUserName));
    Keys(m_window, {"Tab", "ctrl+a"});
    ASSERT_TRUE(m_desktop->Type(kDemoPassword));
    ASSERT_TRUE(m_desktop->KeyTwice(m_window, "Return", 400)) << m_desktop->Error();
    usleep(1000 * 1000); // a road ended by that Return would be gone by now
    ASSERT_TRUE(Still());
    // Judged by the window, not the process: an ended program stays a process until it is reaped.
    bool windowThere = false;
    for (const OrvaneDesktopWindow& window : m_desktop->Windows())
        windowThere = windowThere || window.id == m_window.id;
    EXPECT_TRUE(windowThere) << "the second Return pressed the stream page's Done";
    Next(); // stream page: Done
    EXPECT_TRUE(End().exited) << "Return on the stream page, once seen, did not end the road";
}

// A fast typist signs in the moment the account page shows: the Return that brings it, and as soon as
// it is drawn the user name, Tab and the password at 30 to 80 ms a key; then Return. The page came
// because of that Return: every key typed after it reaches the page, the sign-in goes through with no
// refusal, and Return on the stream page it brings ends the road. The fastest types the Return and the
// account in one burst, the first letter right after the Return, without waiting for the page: the
// keys that arrive before the page is there are meant for it all the same.
struct TypistRow {
    int delay;            // between keys, ms
    bool returnInBurst;   // the Return that brings the page is typed with the account
};

class OrvaneTypeAheadE2E : public OrvaneKeyboardE2E, public ::testing::WithParamInterface<TypistRow> {};

TEST_P(OrvaneTypeAheadE2E, TheAccountTypedAsTheSignInPageShowsSignsIn)
{
    const TypistRow& row = GetParam();
    InstallVersion1();
    MakeOnlineFolder("normal");
    Start({"--setstream"});
    ASSERT_TRUE(Still());
    const std::string account = std::string(kDemoUserName) + "\t" + kDemoPassword;
    if (row.returnInBurst) {
        ASSERT_TRUE(m_desktop->KeyThenType(m_window, "Return", account, row.delay)) << m_desktop->Error();
    } else {
        ASSERT_TRUE(m_desktop->KeyThenChange(m_window, "Return", kWindowMs)) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->Type(account, row.delay)) << m_desktop->Error();
    }
    ASSERT_TRUE(m_desktop->Key(m_window, "Return")) << m_desktop->Error(); // Sign In
    ASSERT_TRUE(Still());
    EXPECT_FALSE(HasSheet()) << "the sign-in was refused: typed keys were lost";
    ASSERT_FALSE(HasSheet());
    Next(); // stream page: Done
    const OrvaneDesktopExit end = End();
    EXPECT_TRUE(end.exited) << "the road did not end: the account page never signed in";
    EXPECT_EQ(end.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Typists, OrvaneTypeAheadE2E,
                         ::testing::Values(TypistRow{30, false}, TypistRow{60, false}, TypistRow{80, false},
                                           TypistRow{30, true}),
                         [](const ::testing::TestParamInfo<TypistRow>& info) {
                             return std::to_string(info.param.delay) + "msAKey" +
                                    (info.param.returnInBurst ? "WithTheReturn" : "");
                         });

// A Return held down acts once, on the page it was pressed on: the X server repeats a held key, and
// the pages that its first press brings take none of the repeats. Held on the welcome page, it opens
// the agreement and does not agree; held on the target page, it goes on to the check page and does not
// press Install. A fresh press once the key is let go acts.
TEST_F(OrvaneKeyboardE2E, AReturnHeldDownActsOnlyOnThePageItWasPressedOn)
{
    MakeFolder();
    Start({});
    ASSERT_TRUE(Still());
    ASSERT_TRUE(m_desktop->HoldKey(m_window, "Return", 4000)) << m_desktop->Error();
    ASSERT_TRUE(Still());
    const OrvaneDesktopWindow agreement = Sheet();
    EXPECT_FALSE(Exists(m_target)) << "the held key went on past the agreement";
    Keys(agreement, {"Return"});
    ASSERT_TRUE(SheetGone()) << "a fresh Return did not agree";
    ASSERT_TRUE(Still());
    ASSERT_TRUE(m_desktop->HoldKey(m_window, "Return", 4000)) << m_desktop->Error();
    ASSERT_TRUE(Still());
    EXPECT_FALSE(Exists(m_target)) << "the held key pressed Install";
    EXPECT_EQ(kill(m_desktop->ProgramPid(), 0), 0) << "the program ended";
    InstallThenQuit();
}

// The online patch: the account by Tab between its fields, every page by Return, the done page too.
TEST_F(OrvaneKeyboardE2E, OnlinePatchRoad)
{
    InstallVersion1();
    MakeOnlineFolder("normal");
    Start({});
    Next();   // target page
    SignIn(); // account page
    Next();   // stream page
    Next();   // check page: Update
    ASSERT_TRUE(DonePageCame(m_home, m_target, ORVANE_DEMO_PRODUCT_V2_DIR, {}, m_started));
    Next(); // done page: Quit
    const OrvaneDesktopExit end = End();
    EXPECT_TRUE(end.exited) << "Return on the done page did not quit";
    EXPECT_EQ(end.exitCode, 0);
}

// A failure's message sheet goes with Escape; the page it leaves quits with Return, and with Escape
// too: leaving is all that is left to do there. Either way the road ends with 1 and the product is as
// it was.
TEST_F(OrvaneKeyboardE2E, EscapeDismissesAFailureMessage)
{
    UpToADismissedFailure();
    ASSERT_FALSE(HasFatalFailure());
    QuitTheFailedPageWith("Return");
}

TEST_F(OrvaneKeyboardE2E, EscapeLeavesTheFailedPage)
{
    UpToADismissedFailure();
    ASSERT_FALSE(HasFatalFailure());
    QuitTheFailedPageWith("Escape");
}

// The close question during work: Escape and Return give its safe answer (go on); Quit needs Tab and
// Space (or a click).
TEST_F(OrvaneKeyboardE2E, EscapeKeepsTheWorkGoingAtTheCloseQuestion)
{
    InstallVersion1();
    MakeOnlineFolder("stall");
    Start({});
    Next();
    SignIn(); // the request now waits on a service that answers nothing
    ASSERT_TRUE(m_desktop->WaitForServiceLine("held without an answer", kWorkMs)) << m_desktop->Error();
    ASSERT_TRUE(m_desktop->Key(m_window, "ctrl+w"));
    OrvaneDesktopWindow question;
    ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, question)) << "no close question";
    // The page's spinner keeps the screen moving, so there is no still moment to wait for.
    usleep(500 * 1000);
    ExpectSheetInsideTheWindow("the close question");
    ASSERT_TRUE(m_desktop->Key(question, "Escape"));
    ASSERT_TRUE(SheetGone()) << "Escape did not answer the question";
    usleep(500 * 1000);
    // Still there: the window, and the program that shows it.
    OrvaneDesktopWindow still;
    EXPECT_TRUE(m_desktop->WaitForWindow(kDemoWindowTitle, 0, still));
    EXPECT_EQ(kill(m_desktop->ProgramPid(), 0), 0);
    // Return goes on as well: quitting is never the answer a stray key gives.
    ASSERT_TRUE(m_desktop->Key(m_window, "ctrl+w"));
    ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, question)) << "no close question again";
    usleep(500 * 1000);
    ASSERT_TRUE(m_desktop->Key(question, "Return"));
    ASSERT_TRUE(SheetGone()) << "Return did not answer the question";
    usleep(500 * 1000);
    EXPECT_EQ(kill(m_desktop->ProgramPid(), 0), 0) << "Return quit";
    // Quit has no key of its own: Shift-Tab from the default at the right end reaches it, Space presses
    // it.
    ASSERT_TRUE(m_desktop->Key(m_window, "ctrl+w"));
    ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, question)) << "no close question the third time";
    usleep(500 * 1000);
    ASSERT_TRUE(m_desktop->Key(question, "shift+Tab") && m_desktop->Key(question, "space"));
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(10000);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 1) << "a road left before its work";
    EXPECT_EQ(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR), std::vector<std::string>());
}

// The choice of streams: reached with Tab and Space, left with Escape, opened again from the focus it
// gave back; the road ends with Done, reached by Shift-Tab, and Return.
TEST_F(OrvaneKeyboardE2E, EscapeCancelsTheChoiceOfStreams)
{
    // The stream page reads: the other-stream button, Go Back, Done.
    ASSERT_NO_FATAL_FAILURE(OpenTheChoiceOfStreams());
    const OrvaneDesktopWindow choice = Sheet();
    ExpectSheetInsideTheWindow("the choice of streams");
    Keys(choice, {"Escape"});
    ASSERT_TRUE(SheetGone()) << "Escape did not cancel the choice";
    Keys(m_window, {"space"});
    Keys(Sheet(), {"Escape"});
    ASSERT_TRUE(SheetGone());
    // Return presses the focused button, the other-stream one: Done, the last of the row, is a
    // Shift-Tab away from the first.
    Keys(m_window, {"shift+Tab", "Return"}); // Done
    const OrvaneDesktopExit end = End();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);
}

// A stream chosen from the keyboard: the choice opened with Tab and Space, another stream taken with Up
// and Return. The keyboard is then on Done, the page's default, not on the button that opened the
// choice: the next Return ends the road with the new stream saved, rather than opening the choice again.
TEST_F(OrvaneKeyboardE2E, AfterAStreamIsChosenReturnIsDone)
{
    ASSERT_NO_FATAL_FAILURE(OpenTheChoiceOfStreams());
    const OrvaneDesktopWindow choice = Sheet();
    Keys(choice, {"Up", "Return"}); // from Release to Public Beta
    ASSERT_TRUE(SheetGone()) << "Return did not take the choice";
    Keys(m_window, {"Return"});
    const OrvaneDesktopExit end = End();
    EXPECT_TRUE(end.exited) << "Return did not end the road (it opened the choice again?)";
    EXPECT_EQ(end.exitCode, 0);
    const Record record = ReadRecord(m_home, kDemoBundleId, m_target);
    EXPECT_EQ(record.streamId, "beta");
    EXPECT_EQ(record.streamName, "Public Beta");
}

// About's sheet goes with Escape, and the page's buttons answer the keyboard again.
TEST_F(OrvaneKeyboardE2E, EscapeClosesTheAboutSheet)
{
    MakeFolder();
    Start({});
    ASSERT_TRUE(Still());
    // The application menu, first in the bar, and its first item, About.
    ASSERT_TRUE(m_desktop->Click(m_window, OrvaneDesktopPoint{40, 10, OrvaneDesktopPoint::TopLeft}));
    ASSERT_TRUE(MenuOpen()) << "the click opened no menu";
    // Its first item, About, from the keyboard: the menu has it while it is open.
    ASSERT_TRUE(m_desktop->PressKey("Down") && m_desktop->PressKey("Return")) << m_desktop->Error();
    const OrvaneDesktopWindow about = Sheet();
    ExpectSheetInsideTheWindow("About");
    Keys(about, {"Escape"});
    ASSERT_TRUE(SheetGone()) << "Escape did not close About";
    // The window has the keyboard again: Return opens the agreement, Escape declines it.
    Next();
    Keys(Sheet(), {"Escape"});
    ASSERT_TRUE(SheetGone());
    Keys(m_window, {"ctrl+q"});
    const OrvaneDesktopExit end = End();
    EXPECT_TRUE(end.exited);
    EXPECT_FALSE(Exists(m_target));
}

// The menu bar from the keyboard, as on the Linux desktops: F10 opens the first menu (the application's,
// whose first item is About), Alt and F the File menu (whose first item closes the window).
TEST_F(OrvaneKeyboardE2E, F10AndAltFOpenTheMenus)
{
    MakeFolder();
    Start({});
    ASSERT_TRUE(Still());
    Keys(m_window, {"F10"});
    ASSERT_TRUE(MenuOpen()) << "F10 opened no menu";
    ASSERT_TRUE(m_desktop->PressKey("Down") && m_desktop->PressKey("Return")) << m_desktop->Error();
    const OrvaneDesktopWindow about = Sheet();
    Keys(about, {"Escape"});
    ASSERT_TRUE(SheetGone()) << "Escape did not close About";
    Keys(m_window, {"alt+f"});
    ASSERT_TRUE(MenuOpen()) << "Alt+F opened no menu";
    ASSERT_TRUE(m_desktop->PressKey("Down") && m_desktop->PressKey("Return")) << m_desktop->Error();
    const OrvaneDesktopExit end = End();
    EXPECT_TRUE(end.exited) << "Alt+F did not open the File menu, or its Close did not close the window";
    EXPECT_FALSE(Exists(m_target));
}

} // namespace
