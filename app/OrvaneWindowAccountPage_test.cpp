#include "app/OrvaneWebPageTestFixture.h"

#include "app/OrvanePrompt.h"
#include "app/OrvaneWindow.h"
#include "app/OrvaneWindowAccountPage.h"
#include "foundation/CXDebugCapture.h"
#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/NSButtonCage.h"
#include "platform/qt/NSWindowCage.h"
#include "widgets/UIEditTextControl.h"
#include "widgets/UIProgressSpinner.h"
#include "widgets/UIPushButton.h"

namespace {

const std::string kPath = "/streams/velmarstreamcheck.php";

class OrvaneAccountPageTest : public OrvaneWebPageTest {
protected:
    void TearDown() override
    {
        OrvaneWindowAccountPage::SetCancelHeardAfterForTesting(OrvaneWindowAccountPage::kCancelHeardAfterMs);
        OrvaneWebPageTest::TearDown();
    }
    OrvaneWindowAccountPage* Open(const char* username = "ann", const char* password = "pw")
    {
        auto* page = OpenOn<OrvaneWindowAccountPage>(OrvaneWindow::kAccountPage);
        if (page) {
            page->m_usernameField->SetText(username);
            page->m_passwordField->SetText(password);
            (void)Send(page, "UIEditTextControl::text-changed");
        }
        return page;
    }
    // Presses next and ticks until the page is ready again or gone.
    void CheckAndWait(OrvaneWindowAccountPage* page)
    {
        Click(page, page->m_nextButton);
        EXPECT_TRUE(TickUntil([this] {
            auto* current = CurrentPage<OrvaneWindowAccountPage>();
            return !current || !current->IsBusy();
        }));
        TickFor(3); // the posted page change, when there is one
    }
};

struct StreamReplyRow {
    const char* name;
    int status;
    const char* body;
    const char* message; // "" for none
    bool messageWithoutParent;
    int32_t pageAfter;
    const char* streamId;
    const char* streamName;
};

class OrvaneAccountPageReplies : public OrvaneAccountPageTest, public ::testing::WithParamInterface<StreamReplyRow> {};

TEST_P(OrvaneAccountPageReplies, Outcome)
{
    const StreamReplyRow& row = GetParam();
    ConfigureOnline();
    m_service.SetAnswer(kPath, row.status, row.body);
    OrvaneWindowAccountPage* page = Open();
    ASSERT_NE(page, nullptr);
    const OrvaneData before = m_window->m_patchData;
    CheckAndWait(page);

    if (*row.message) {
        ASSERT_EQ(PromptTexts(), std::vector<std::string>{row.message});
        EXPECT_EQ(m_prompts[0].parent == nullptr, row.messageWithoutParent);
    } else {
        EXPECT_TRUE(m_prompts.empty()) << PromptTexts()[0];
    }
    EXPECT_EQ(m_window->m_pageIndex, row.pageAfter);
    if (row.pageAfter == OrvaneWindow::kAccountPage) {
        EXPECT_TRUE(m_window->m_patchData == before) << "a failure leaves the record untouched";
        page = CurrentPage<OrvaneWindowAccountPage>();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->m_nextButton->IsEnabled() && page->m_backButton->IsEnabled() &&
                    page->m_usernameField->IsEnabled() && page->m_passwordField->IsEnabled());
        EXPECT_FALSE(page->m_spinner->GetVisibility());
    } else {
        EXPECT_EQ(S(m_window->m_patchData.m_streamId), row.streamId);
        EXPECT_EQ(S(m_window->m_patchData.m_streamName), row.streamName);
        EXPECT_EQ(S(m_window->m_patchData.m_username), "ann");
        EXPECT_EQ(S(m_window->m_patchData.m_password), "pw");
    }
}

std::string ManyStreams()
{
    std::string body = "good 1\n";
    for (int i = 0; i < 1001; ++i)
        body += "stream \"" + std::to_string(i) + " s\"\n";
    return body;
}
const std::string kManyStreams = ManyStreams();

INSTANTIATE_TEST_SUITE_P(
    Rows, OrvaneAccountPageReplies,
    ::testing::Values(
        // What happened follows the page's sentence: the status the server answered.
        StreamReplyRow{"RequestFailed", 500, "",
                       "$orvane_account_failed\n\nWhat happened: the server answered HTTP status 500: a failure on the server.",
                       false, 2, "", ""},
        StreamReplyRow{"LoginMissing", 200, "error login_details_not_received\n", "$orvane_account_missing", false, 2, "", ""},
        StreamReplyRow{"Incorrect", 200, "error invalid-divovera-details\ngood 1\nstream 1\n", "$orvane_account_incorrect", false, 2, "", ""},
        StreamReplyRow{"NoStreams", 200, "error no-patch-streams\n", "$orvane_account_products", false, 2, "", ""},
        StreamReplyRow{"NoProducts", 200, "error no-products-owned\n", "$orvane_account_products", false, 2, "", ""},
        StreamReplyRow{"OtherError", 200, "error odd-thing\ngood 1\nstream 1\n", "error: odd-thing", false, 2, "", ""},
        StreamReplyRow{"GoodAbsent", 200, "stream 1\n", "$orvane_account_malformed", false, 2, "", ""},
        StreamReplyRow{"GoodZero", 200, "good 0\nstream 1\n", "$orvane_account_malformed", false, 2, "", ""},
        StreamReplyRow{"GoodTwo", 200, "good 2\nstream 1\n", "$orvane_account_malformed", false, 2, "", ""},
        StreamReplyRow{"NotConfigText", 200, "\x01\xff{{{\"", "$orvane_account_malformed", false, 2, "", ""},
        StreamReplyRow{"TooManyStreams", 200, kManyStreams.c_str(), "$orvane_account_malformed", false, 2, "", ""},
        StreamReplyRow{"EmptyListIsUpToDate", 200, "good 1\ndefault-stream 1\n", "$orvane_account_uptodate", true, 2, "", ""},
        StreamReplyRow{"SmallestIdInByteOrder", 200, "good 1\nstream \"9 Nine\"\nstream \"10 Ten\"\nstream \"1 One\"\n", "", false, 3, "1", "One"},
        StreamReplyRow{"TenBeforeNine", 200, "good 1\nstream \"9 Nine\"\nstream \"10 Ten\"\n", "", false, 3, "10", "Ten"},
        StreamReplyRow{"OfferedDefault", 200, "good 1\nstream \"1 One\"\nstream \"2 Two\"\ndefault-stream 2\n", "", false, 3, "2", "Two"},
        StreamReplyRow{"DefaultNotOffered", 200, "good 1\nstream \"5 Five\"\nstream \"6 Six\"\ndefault-stream 2\n", "", false, 3, "5", "Five"},
        StreamReplyRow{"SplitAtFirstBlank", 200, "good 1\nstream \"42 Public Beta 2\"\n", "", false, 3, "42", "Public Beta 2"},
        StreamReplyRow{"BareId", 200, "good 1\nstream 42\n", "", false, 3, "42", ""},
        StreamReplyRow{"RepeatedIdKeepsLastName", 200, "good 1\nstream \"7 Old\"\nstream \"7 New\"\n", "", false, 3, "7", "New"}),
    [](const ::testing::TestParamInfo<StreamReplyRow>& info) { return std::string(info.param.name); });

// A service that drips its reply a byte at a time would hold the page for as long as it likes: the
// exchange's deadline ends the check, the page shows it as a failed request, and Try Again asks again.
TEST_F(OrvaneAccountPageTest, ADrippingServiceTimesOutAsAFailureWithTryAgain)
{
    ConfigureOnline();
    m_service.SetAnswer(kPath, 200, "good 1\nstream \"1 One\"\ndefault-stream 1\n");
    m_service.SetDripInterval(250); // the whole reply would take some twenty seconds
    OrvaneWebService::SetExchangeDeadlineForTesting(1000);
    OrvaneWindowAccountPage* page = Open();
    ASSERT_NE(page, nullptr);
    CheckAndWait(page);
    ASSERT_EQ(PromptTexts(),
              std::vector<std::string>{"$orvane_account_failed\n\nWhat happened: no whole reply came in time."});
    ASSERT_EQ(m_prompts[0].buttons.size(), 2u);
    EXPECT_EQ(S(m_prompts[0].buttons[0]), "Try Again");
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kAccountPage);
    page = CurrentPage<OrvaneWindowAccountPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsBusy());
    EXPECT_TRUE(m_window->m_patchData.m_streamId.IsEmpty());

    // Try Again, the service now prompt: the same check goes through.
    m_service.SetDripInterval(0);
    OrvanePrompt::Answer(m_prompts[0], 0);
    EXPECT_TRUE(TickUntil([this] { return m_window->m_pageIndex == OrvaneWindow::kStreamPage; }));
    EXPECT_EQ(S(m_window->m_patchData.m_streamId), "1");
    EXPECT_EQ(m_service.GetRequestLines().size(), 2u);
}

// A second Return pressed while the sign-in is checked was meant for the account page: the stream page
// that the answer brings takes no key pressed before it came, so its way on is not pressed before the
// person has seen the page. Once it has been seen, Return goes on.
TEST_F(OrvaneAccountPageTest, AReturnPressedDuringTheSignInDoesNotPressTheStreamPagesWayOn)
{
    OrvaneTestHeldInputClock clock;
    ConfigureOnline();
    m_service.SetAnswer(kPath, 200, "good 1\nstream \"1 One\"\ndefault-stream 1\n");
    OrvaneWindowAccountPage* page = Open();
    ASSERT_NE(page, nullptr);
    NSWindowCage* platform = ShowInFront(m_window);
    ASSERT_TRUE(platform->IsKeyWindow());
    clock.m_now += CageKeyGuard::kGuardMilliseconds; // the page has been seen
    Click(page, page->m_nextButton);                  // Sign In
    const int64_t secondReturn = clock.m_now + 400;
    clock.m_now = secondReturn + 50; // the answer comes just after it
    ASSERT_TRUE(TickUntil([this] { return m_window->m_pageIndex == OrvaneWindow::kStreamPage; }));
    platform->TypeKeyForTesting("\r", secondReturn);
    TickFor(3); // the posted page change, were there one
    ASSERT_TRUE(IsAlive(m_window));
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kStreamPage) << "the Return pressed before the page came went on";

    clock.m_now += CageKeyGuard::kGuardMilliseconds;
    m_service.SetAnswer("/streams/getstreamfile.php", 200, "error no-patches-available\n");
    platform->TypeKeyForTesting("\r", clock.m_now);
    EXPECT_TRUE(TickUntil([this] { return m_window->m_pageIndex == OrvaneWindow::kCheckPatchPage; }))
        << "Return on the stream page once seen did not go on";
}

TEST_F(OrvaneAccountPageTest, SavedStreamWinsWhenOfferedAndIsIgnoredOtherwise)
{
    ConfigureOnline();
    m_service.SetAnswer(kPath, 200, "good 1\nstream \"1 One\"\nstream \"3 Three\"\ndefault-stream 1\n");
    OrvaneWindowAccountPage* page = Open();
    ASSERT_NE(page, nullptr);
    m_window->m_patchData.m_streamId = "3";
    CheckAndWait(page);
    EXPECT_EQ(S(m_window->m_patchData.m_streamId), "3");

    m_window->SetPageIndex(OrvaneWindow::kAccountPage);
    page = CurrentPage<OrvaneWindowAccountPage>();
    ASSERT_NE(page, nullptr);
    m_window->m_patchData.m_streamId = "8";
    CheckAndWait(page);
    EXPECT_EQ(S(m_window->m_patchData.m_streamId), "1");
    EXPECT_EQ(m_window->m_patchData.m_streams.size(), 2u);
}

TEST_F(OrvaneAccountPageTest, RequestLineIsPercentEncodedAndThePasswordIsNeverPrinted)
{
    ConfigureOnline();
    m_service.SetAnswer(kPath, 500, "");
    g_localeCode = "DE";
    OrvaneWindowAccountPage* page = Open("Ann Lee", "p\xc3\xa9ss&=+");
    ASSERT_NE(page, nullptr);
    CXDebugCapture capture;
    CheckAndWait(page);
    EXPECT_EQ(m_service.GetRequestLines(),
              std::vector<std::string>{"GET " + kPath + "?u=Ann%20Lee&p=p%c3%a9ss%26%3d%2b&loc=DE&id=com.example.product HTTP/1.1"});
    for (const std::string& line : capture.Prints()) {
        EXPECT_EQ(line.find("p%c3%a9ss"), std::string::npos) << line;
        EXPECT_EQ(line.find("Ann"), std::string::npos) << line;
    }
}

TEST_F(OrvaneAccountPageTest, NextNeedsBothFieldsAndTheCheckIsBusyUntilItsReply)
{
    ConfigureWith(kOnlineConfig, m_silent.GetHost());
    OrvaneWindowAccountPage* page = Open("", "pw");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->m_nextButton->IsEnabled());
    page->m_usernameField->SetText("ann");
    (void)Send(page, "UIEditTextControl::text-changed");
    EXPECT_TRUE(page->m_nextButton->IsEnabled());
    EXPECT_FALSE(page->IsBusy());

    Click(page, page->m_nextButton);
    EXPECT_TRUE(page->IsBusy());
    EXPECT_TRUE(page->m_spinner->GetVisibility());
    EXPECT_FALSE(page->m_nextButton->IsEnabled() || page->m_usernameField->IsEnabled() ||
                 page->m_passwordField->IsEnabled());
    // The way back is the check's Cancel meanwhile.
    EXPECT_TRUE(page->m_backButton->IsEnabled());
    EXPECT_EQ(S(page->m_backButton->GetTitle()), "$orvane_cancel");
    // A text change while checking does not enable next again.
    (void)Send(page, "UIEditTextControl::text-changed");
    EXPECT_FALSE(page->m_nextButton->IsEnabled());
    ASSERT_TRUE(TickUntil([this] { return m_silent.m_connected.load(); }));
    EXPECT_TRUE(page->IsBusy());
}

TEST_F(OrvaneAccountPageTest, BackDuringAStalledCheckEndsTheRequestAtOnceAndDropsTheReply)
{
    ConfigureWith(kOnlineConfig, m_silent.GetHost());
    OrvaneWindowAccountPage* page = Open();
    ASSERT_NE(page, nullptr);
    Click(page, page->m_nextButton);
    ASSERT_TRUE(TickUntil([this] { return m_silent.m_connected.load(); }));

    // The window's own back road (the page killed) must not wait for the check either.
    m_window->SetPageIndex(OrvaneWindow::kTargetPage);
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kTargetPage);

    // The service stays silent: only the check's abort ends the request, long before its time-out.
    EXPECT_TRUE(TickUntil([] { return OrvaneWebCall::GetRunningWorkCountForTesting() == 0; }));
    EXPECT_TRUE(TickUntil([this] { return m_silent.m_clientClosed.load(); }));
    TickFor(5);
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kTargetPage);
}

// A check that waits on a stalled service is stopped by Cancel (Escape's button): the request ends at
// once, the page is given back as it was, and a closing question asked meanwhile goes with the wait.
TEST_F(OrvaneAccountPageTest, CancelStopsAStalledCheckAndGivesThePageBack)
{
    ConfigureWith(kOnlineConfig, m_silent.GetHost());
    OrvaneWindowAccountPage* page = Open();
    ASSERT_NE(page, nullptr);
    Click(page, page->m_nextButton);
    ASSERT_TRUE(TickUntil([this] { return m_silent.m_connected.load(); }));
    ASSERT_TRUE(page->IsBusy());
    EXPECT_EQ(page->m_backButton->GetPushButtonMode(), UIPushButton::kModeCancel) << "Escape has no way out";
    m_window->AskBeforeClosing();
    EXPECT_TRUE(OrvanePrompt::IsShown(m_window, OrvaneWindow::kCloseQuestionKey));

    Click(page, page->m_backButton);
    EXPECT_FALSE(page->IsBusy());
    EXPECT_FALSE(OrvanePrompt::IsShown(m_window, OrvaneWindow::kCloseQuestionKey));
    EXPECT_TRUE(page->m_nextButton->IsEnabled() && page->m_backButton->IsEnabled() &&
                page->m_usernameField->IsEnabled() && page->m_passwordField->IsEnabled());
    EXPECT_EQ(S(page->m_backButton->GetTitle()), "$orvane_account_back");
    EXPECT_NE(page->m_backButton->GetPushButtonMode(), UIPushButton::kModeCancel);
    EXPECT_TRUE(TickUntil([] { return OrvaneWebCall::GetRunningWorkCountForTesting() == 0; }));
    EXPECT_TRUE(TickUntil([this] { return m_silent.m_clientClosed.load(); }));
    TickFor(5);
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kAccountPage) << "Cancel went back a page";
    EXPECT_EQ(m_prompts.size(), 1u) << "only the closing question: the dropped check tells nothing";
}

// While the look-up waits the way back is its Cancel, and the keyboard goes there at once from the field
// it was in (Escape presses it). A reader told of it reads it, and the page around it, over many
// questions while the look-up goes on: one answered meanwhile had "Cancel" said as the stream page
// replaced it. So Cancel is told only once the look-up has run a while (here: at once, or never by
// itself); a look-up over before then is heard as the next page alone, and a Cancel pressed before then
// gives the keyboard back to the user name, told as always.
TEST_F(OrvaneAccountPageTest, CancelIsToldToAReaderOnlyOnceTheLookUpHasRunAWhile)
{
    struct Row {
        const char* name;
        int64_t heardAfterMs;
        bool answered; // else the service stays silent and Escape presses Cancel
        int cancelsHeard;
    };
    const Row rows[] = {{"signed in before Cancel was heard", INT64_MAX, true, 0},
                        {"signed in after Cancel was heard", 0, true, 1},
                        {"Cancel pressed before it was heard", INT64_MAX, false, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (m_window) {
            m_window->SetVisibility(false);
            m_window->Kill();
        }
        if (row.answered) {
            ConfigureOnline();
            m_service.SetAnswer(kPath, 200, "good 1\nstream \"1 One\"\n");
        } else {
            ConfigureWith(kOnlineConfig, m_silent.GetHost());
        }
        OrvaneWindowAccountPage::SetCancelHeardAfterForTesting(row.heardAfterMs);
        OrvaneWindowAccountPage* page = Open();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(ShowInFront(m_window)->IsKeyWindow());
        // Return in the password field signs in.
        page->m_passwordField->SetKeyboardFocus();
        CageApplication::ProcessEventsForTesting();
        ASSERT_TRUE(page->m_passwordField->HasKeyboardFocus());
        CageAccessibleStartRecordingForTesting();
        Click(page, page->m_nextButton);
        EXPECT_TRUE(page->m_backButton->HasKeyboardFocus()) << "the keyboard waits for nobody";
        EXPECT_EQ(S(page->m_backButton->GetTitle()), "$orvane_cancel");
        CageApplication::ProcessEventsForTesting();
        if (row.answered) {
            ASSERT_TRUE(TickUntil([this] { return m_window->m_pageIndex == OrvaneWindow::kStreamPage; }));
        } else {
            ASSERT_TRUE(TickUntil([this] { return m_silent.m_connected.load(); }));
            EXPECT_TRUE(page->m_backButton->GetNativeButton()->TypeKeyEquivalentForTesting("\x1b")) << "Escape does nothing";
            EXPECT_FALSE(page->IsBusy());
            EXPECT_TRUE(page->m_usernameField->HasKeyboardFocus());
        }
        CageApplication::ProcessEventsForTesting();
        const std::vector<CageAccessibleEventRecord> events = CageAccessibleTakeEventsForTesting();
        CageAccessibleStopRecordingForTesting();
        std::string heard;
        int ways = 0;
        for (const CageAccessibleEventRecord& e : events) {
            heard += S(e.kind) + " " + S(e.role) + " \"" + S(e.name) + "\"\n";
            ways += e.kind == "focus" && e.role == "push button" && (e.name == "$orvane_cancel" || e.name == "$orvane_account_back");
        }
        EXPECT_EQ(ways, row.cancelsHeard) << heard;
        if (row.answered) {
            EXPECT_NE(heard.find("focus push button \"$orvane_stream_next\""), std::string::npos) << heard;
        } else {
            EXPECT_NE(heard.find("focus text"), std::string::npos) << heard;
        }
    }
}

TEST_F(OrvaneAccountPageTest, ClosingTheWindowDuringACheckDropsTheReply)
{
    ConfigureOnline();
    m_service.SetAnswer(kPath, 200, "good 1\nstream \"1 One\"\n");
    OrvaneWindowAccountPage* page = Open();
    ASSERT_NE(page, nullptr);
    Click(page, page->m_nextButton);
    // The reply arrives while the page dies: no tick has run it yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_window->SetVisibility(false);
    m_window->Kill();
    EXPECT_TRUE(TickUntil([] { return OrvaneWebCall::GetRunningWorkCountForTesting() == 0; }));
    TickFor(5);
    EXPECT_TRUE(m_prompts.empty());
}

// The page makes its controls top to bottom, but its views join the window newest first: Tab must
// still run down the form as the user sees it, not backwards through the order of joining.
TEST_F(OrvaneAccountPageTest, TabRunsDownTheFormAndShiftTabBack)
{
    ConfigureOnline();
    OrvaneWindowAccountPage* page = Open();
    ASSERT_NE(page, nullptr);
    m_window->SetVisibility(true);
    m_window->GetPlatformWindow()->MakeKeyAndOrderFront();
    ASSERT_TRUE(TickUntil([this] {
        CageApplication::ProcessEventsForTesting();
        return m_window->GetPlatformWindow()->IsKeyWindow();
    }));
    ASSERT_TRUE(TickUntil([page] { return page->m_usernameField->HasKeyboardFocus(); })) << "the page's own first focus";
    ASSERT_TRUE(page->m_nextButton->IsEnabled());
    NSTextFieldCage* username = page->m_usernameField->GetNativeField();
    NSTextFieldCage* password = page->m_passwordField->GetNativeField();

    (void)username->TypeKeyForTesting(NSTextFieldCage::kTestKeyTab, CXString());
    EXPECT_TRUE(page->m_passwordField->HasKeyboardFocus());
    (void)password->TypeKeyForTesting(NSTextFieldCage::kTestKeyTab, CXString());
    EXPECT_TRUE(page->m_backButton->HasKeyboardFocus()) << "the buttons in a row, left to right";

    page->m_passwordField->SetKeyboardFocus();
    (void)password->TypeKeyForTesting(NSTextFieldCage::kTestKeyBacktab, CXString());
    EXPECT_TRUE(page->m_usernameField->HasKeyboardFocus());
    (void)username->TypeKeyForTesting(NSTextFieldCage::kTestKeyBacktab, CXString());
    EXPECT_TRUE(page->m_nextButton->HasKeyboardFocus()) << "backwards from the first stop wraps to the last";
}

// The user name takes the keyboard at the idle pass after the page opens, but not from a field the user
// has already clicked into: on a busy machine the pass may come after the click, and the rest of the
// password would go into the user name, to be read there.
TEST_F(OrvaneAccountPageTest, TheFirstFocusLeavesAFieldTheUserChoseBeforeIt)
{
    ConfigureOnline();
    OrvaneWindowAccountPage* page = Open("", "");
    ASSERT_NE(page, nullptr);
    m_window->SetVisibility(true);
    m_window->GetPlatformWindow()->MakeKeyAndOrderFront();
    page->m_passwordField->SetKeyboardFocus();
    ASSERT_TRUE(page->m_passwordField->HasKeyboardFocus());
    TickFor(5);
    CageApplication::ProcessEventsForTesting();
    EXPECT_TRUE(page->m_passwordField->HasKeyboardFocus()) << "the first focus took the keyboard from the password";
}

TEST_F(OrvaneAccountPageTest, BackPostsThePreviousPage)
{
    ConfigureOnline();
    OrvaneWindowAccountPage* page = Open();
    ASSERT_NE(page, nullptr);
    Click(page, page->m_backButton);
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kAccountPage) << "posted, not at once";
    TickFor(2);
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kTargetPage);
}

} // namespace
