#include "app/OrvaneWebPageTestFixture.h"

#include "app/OrvaneWindowCheckPatchPage.h"
#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/NSButtonCage.h"
#include "system/CXMessageDigest.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIProgressSpinner.h"
#include "widgets/UIPushButton.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kPath = "/streams/getstreamfile.php";

class OrvaneCheckPatchPageTest : public OrvaneWebPageTest {
protected:
    // Opens on the check-patch page with the account and stream in the record and waits for the
    // lookup's end.
    OrvaneWindowCheckPatchPage* OpenAndWait()
    {
        m_window = OpenWindow();
        if (!m_window->m_bIsInstallation && S(m_window->m_targetPath.AsString()) != m_product)
            (void)m_window->SetFilePath(CXFilePath(m_product.c_str()), true);
        m_window->m_patchData.m_username = "ann";
        m_window->m_patchData.m_password = "pw";
        m_window->m_patchData.m_streamId = "beta 2";
        m_window->m_patchData.m_patchControlURI = "https://old/c";
        m_window->m_patchData.m_patchDataURI = "https://old/d";
        m_window->SetPageIndex(OrvaneWindow::kCheckPatchPage);
        OrvaneWindowCheckPatchPage* page = CurrentPage<OrvaneWindowCheckPatchPage>();
        if (!page)
            return nullptr;
        EXPECT_TRUE(page->IsBusy());
        EXPECT_TRUE(page->m_spinner->GetVisibility());
        EXPECT_FALSE(page->m_nextButton->IsEnabled());
        EXPECT_TRUE(page->m_backButton->IsEnabled());
        EXPECT_TRUE(TickUntil([page] { return !page->IsBusy(); }));
        return page;
    }
    std::string AnchorMD5() const
    {
        return S(CXMessageDigest::CreateHexMD5(CXString(OrvaneTestReadFile(m_product + "/bin/tool").c_str())));
    }
    void ConfigWithInstallation()
    {
        ConfigureWith("application-bundle-id com.example.product\npatch-anchor-file bin/tool\n"
                      "installation-folder-name Product\npatch-is-installation 1\n",
                      m_service.GetHost());
    }
    std::string Upper(std::string text) const
    {
        std::transform(text.begin(), text.end(), text.begin(), ::toupper);
        return text;
    }
};

struct LookupRow {
    const char* name;
    int status;
    const char* body;
    const char* message; // "" for none
    const char* status_text;
    bool patchReady;
    // The whole reply as the service writes it, in place of status and body; holdOpen keeps its
    // connection open after it.
    const char* raw = nullptr;
    bool holdOpen = false;
};

// A patch the lookup finds, and that body in replies that carry 4,096 bytes more than they announce.
const std::string kPatchFound = "good 1\npatch-control-file \"https://cdn.example.com/c.txt\"\npatch-data-file "
                                "\"https://cdn.example.com/d.bin\"\ndescription \"$orvane_check_no_patch fixes $1\"\n";
const OrvaneTestLongerReplies kLonger = OrvaneTestMakeLongerReplies(kPatchFound);
const std::string kLongerSaid = "Failed to access patch server. Please check your internet connection or try again "
                                "later.\n\nWhat happened: the reply carries more than the " +
                                std::to_string(kPatchFound.size()) + " bytes it announced.";

class OrvaneCheckPatchPageReplies : public OrvaneCheckPatchPageTest, public ::testing::WithParamInterface<LookupRow> {};

TEST_P(OrvaneCheckPatchPageReplies, Outcome)
{
    const LookupRow& row = GetParam();
    ConfigureOnline();
    if (row.raw)
        m_service.SetRawAnswer(kPath, row.raw, row.holdOpen);
    else
        m_service.SetAnswer(kPath, row.status, row.body);
    OrvaneWindowCheckPatchPage* page = OpenAndWait();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(PromptTexts(), *row.message ? std::vector<std::string>{row.message} : std::vector<std::string>{});
    EXPECT_EQ(S(page->m_statusText->GetText()), row.status_text);
    EXPECT_EQ(page->m_nextButton->IsEnabled(), row.patchReady);
    EXPECT_TRUE(page->m_backButton->IsEnabled());
    EXPECT_FALSE(page->m_spinner->GetVisibility());
    if (row.patchReady) {
        // Enabled after the page opened, the way on takes the keyboard then: Return and the ring agree.
        EXPECT_TRUE(page->m_nextButton->HasKeyboardFocus());
        EXPECT_EQ(S(m_window->m_patchData.m_patchControlURI), "https://cdn.example.com/c.txt");
        EXPECT_EQ(S(m_window->m_patchData.m_patchDataURI), "https://cdn.example.com/d.bin");
    } else {
        // No way on (up to date, or stopped): the way back has the keyboard, where Tab and a reader start.
        EXPECT_TRUE(page->m_backButton->HasKeyboardFocus());
        EXPECT_EQ(S(m_window->m_patchData.m_patchControlURI), "https://old/c") << "failures keep the old addresses";
        EXPECT_EQ(S(m_window->m_patchData.m_patchDataURI), "https://old/d");
    }
    // Closed here, the road ends: after a failure with 1 and its words in one line on standard error,
    // left with a patch found with 1 and why, with no patch needed with 0 and nothing said.
    std::string line = std::string(GetProgramName()) + ": ";
    if (*row.message) {
        std::string words = row.message;
        for (size_t at = words.find("\n\n"); at != std::string::npos; at = words.find("\n\n", at))
            words.replace(at, 2, " ");
        line += "the work failed: " + words;
    } else if (row.patchReady) {
        line += "the window was closed before the update was done";
    } else {
        line.clear();
    }
    g_didedProcessExitCode = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
    const std::string said = testing::internal::GetCapturedStderr();
    CancelQuitCage();
    EXPECT_EQ(g_didedProcessExitCode, line.empty() ? 0 : 1);
    if (line.empty())
        EXPECT_EQ(said.find(std::string(GetProgramName()) + ": "), std::string::npos) << said;
    else
        EXPECT_NE(said.find(line + "\n"), std::string::npos) << said;
    g_didedProcessExitCode = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OrvaneCheckPatchPageReplies,
    ::testing::Values(
        LookupRow{"RequestFailed", 503, "",
                  "Failed to access patch server. Please check your internet connection or try again later.\n\n"
                  "What happened: the server answered HTTP status 503: a failure on the server.",
                  "$orvane_check_patches", false},
        LookupRow{"NoPatchShowsTheStatusOnly", 200, "error no-patches-available\n", "", "$orvane_check_no_patch", false},
        LookupRow{"OtherError", 200, "error closed\ngood 1\n", "check error: closed", "$orvane_check_patches", false},
        LookupRow{"GoodNotOne", 200, "good 0\npatch-control-file \"https://cdn.example.com/c.txt\"\n",
                  "$orvane_check_malformed", "$orvane_check_patches", false},
        LookupRow{"GoodWithoutControlFile", 200, "good 1\npatch-data-file \"https://cdn.example.com/d.bin\"\n",
                  "$orvane_check_malformed", "$orvane_check_patches", false},
        LookupRow{"GoodWithoutDataFile", 200, "good 1\npatch-control-file \"https://cdn.example.com/c.txt\"\n",
                  "$orvane_check_malformed", "$orvane_check_patches", false},
        LookupRow{"PlainHttpAddress", 200,
                  "good 1\npatch-control-file \"http://cdn.example.com/c.txt\"\npatch-data-file \"https://cdn.example.com/d.bin\"\n",
                  "$orvane_check_malformed", "$orvane_check_patches", false},
        LookupRow{"Truncated", 200, "good 1\npatch-control-file \"https://cdn.exa", "$orvane_check_malformed",
                  "$orvane_check_patches", false},
        LookupRow{"PatchWithDescriptionVerbatim", 200,
                  "good 1\npatch-control-file \"https://cdn.example.com/c.txt\"\npatch-data-file "
                  "\"https://cdn.example.com/d.bin\"\ndescription \"$orvane_check_no_patch fixes $1\"\n",
                  "", "$orvane_check_no_patch fixes $1", true},
        // A reply that carries more than it announced is no reply: the exact whole-body 206 is one.
        LookupRow{"WholeBody206", 200, "", "", "$orvane_check_no_patch fixes $1", true, kLonger.exact.c_str()},
        LookupRow{"ChunksLongerThanTheirRange", 200, "", kLongerSaid.c_str(), "$orvane_check_patches", false,
                  kLonger.chunkedLonger.c_str(), true},
        LookupRow{"BytesAfterTheLength", 200, "", kLongerSaid.c_str(), "$orvane_check_patches", false,
                  kLonger.lengthThenMore.c_str()},
        LookupRow{"BytesAfterTheLengthKeptOpen", 200, "", kLongerSaid.c_str(), "$orvane_check_patches", false,
                  kLonger.lengthThenMoreKeptOpen.c_str(), true}),
    [](const ::testing::TestParamInfo<LookupRow>& info) { return std::string(info.param.name); });

// On a page that came by itself, a Return pressed while the look-up runs (Install is not there yet)
// does not press the way on that the look-up's answer brings: the update is not started before the
// person has seen what was found.
TEST_F(OrvaneCheckPatchPageTest, AReturnPressedDuringTheLookUpDoesNotStartWhatItFound)
{
    OrvaneTestHeldInputClock clock;
    ConfigureOnline();
    m_service.SetAnswer(kPath, 200, kPatchFound);
    m_window = OpenWindow();
    (void)m_window->SetFilePath(CXFilePath(m_product.c_str()), true);
    m_window->m_patchData.m_username = "ann";
    m_window->m_patchData.m_password = "pw";
    m_window->m_patchData.m_streamId = "beta 2";
    NSWindowCage* platform = ShowInFront(m_window);
    ASSERT_TRUE(platform->IsKeyWindow());
    m_window->SetPageIndex(OrvaneWindow::kCheckPatchPage);
    auto* page = CurrentPage<OrvaneWindowCheckPatchPage>();
    ASSERT_NE(page, nullptr);
    const int64_t pressed = clock.m_now + 600; // during the look-up
    clock.m_now = pressed + 50;                // its answer comes just after
    ASSERT_TRUE(TickUntil([page] { return !page->IsBusy(); }));
    ASSERT_TRUE(page->m_nextButton->IsEnabled());
    ASSERT_TRUE(page->m_nextButton->HasKeyboardFocus());
    platform->TypeKeyForTesting("\r", pressed);
    TickFor(3); // the posted page change, were there one
    ASSERT_TRUE(IsAlive(m_window));
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kCheckPatchPage) << "a Return pressed during the look-up went on";
    // A key pressed just after the answer came, before anyone could read it, does not either.
    clock.m_now += CageKeyGuard::kGuardMilliseconds - 1;
    platform->TypeKeyForTesting("\r", clock.m_now);
    TickFor(3);
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kCheckPatchPage) << "a Return just after the answer went on";
    EXPECT_TRUE(page->m_nextButton->HasKeyboardFocus());
}

// The page the person's Continue opened: a Return typed after the Continue, for the way on (Update, or
// Install) the check brings, reaches it, whether it arrives once the check ended (within the guard's
// moment of that end) or while the check still runs (it waits, rather than pressing the way back that
// has the focus meanwhile); nothing rings. A check whose end changes the page (nothing to do: the way
// on never comes) takes no Return typed before that end: it rings, and the page stays.
struct ReturnAfterContinueRow {
    const char* name;
    bool builtIn;         // the offline check of a built-in patch, else the online look-up
    const char* answer;   // the look-up's answer (online)
    bool beforeTheAnswer; // the Return arrives while the check runs, else once it ended
    int32_t page;         // where the window is after
    uint64_t bells;
};

class OrvaneCheckPatchPageReturnAfterContinue : public OrvaneCheckPatchPageTest,
                                                public ::testing::WithParamInterface<ReturnAfterContinueRow> {};

TEST_P(OrvaneCheckPatchPageReturnAfterContinue, AReturnTypedAfterContinueReachesTheWayOnTheCheckBrings)
{
    const ReturnAfterContinueRow& row = GetParam();
    OrvaneTestHeldInputClock clock;
    // The page after it is a stand-in: the real one would start the work.
    OrvaneWindow::SetPageFactoryForTesting([](int32_t index, OrvaneWindow* window) -> OrvaneWindowPage* {
        if (index == OrvaneWindow::kCheckPatchPage)
            return OrvaneWindow::CreatePage(index, window);
        return new OrvaneTestPage(window);
    });
    if (row.builtIn)
        ConfigureWith(std::string(kBuiltInConfig) + "patch-anchor-checksum " + AnchorMD5() +
                          "\npatch-offline-description \"Built in\"\n",
                      m_service.GetHost());
    else
        ConfigureOnline();
    m_service.SetAnswer(kPath, 200, row.answer);
    m_window = OpenWindow();
    (void)m_window->SetFilePath(CXFilePath(m_product.c_str()), true);
    m_window->m_patchData.m_username = "ann";
    m_window->m_patchData.m_password = "pw";
    m_window->m_patchData.m_streamId = "beta 2";
    NSWindowCage* platform = ShowInFront(m_window);
    ASSERT_TRUE(platform->IsKeyWindow());
    clock.m_now += 1000; // the window has been seen
    const int64_t continued = clock.m_now;
    platform->TypeKeyForTesting("x", continued); // the person's Continue
    m_window->SetPageIndex(OrvaneWindow::kCheckPatchPage, OrvaneShownBy::kPerson);
    auto* page = CurrentPage<OrvaneWindowCheckPatchPage>();
    ASSERT_NE(page, nullptr);
    const uint64_t bells = NSWindowCage::GetBellsRungForTesting();
    if (row.beforeTheAnswer) {
        ASSERT_TRUE(page->IsBusy());
        ASSERT_TRUE(page->m_backButton->HasKeyboardFocus());
        clock.m_now = continued + 100;
        platform->TypeKeyForTesting("\r", clock.m_now);
        ASSERT_TRUE(IsAlive(m_window));
        EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kCheckPatchPage) << "the Return went back";
        clock.m_now = continued + 250;
        // The check ends, and the Return that waited goes on the platform's next turn.
        ASSERT_TRUE(TickUntil([page] { return !page->IsBusy(); }));
        for (int i = 0; i < 3; ++i)
            CageApplication::ProcessEventsForTesting();
    } else {
        clock.m_now = continued + 250;
        ASSERT_TRUE(TickUntil([page] { return !page->IsBusy(); }));
        clock.m_now = continued + 300;
        platform->TypeKeyForTesting("\r", clock.m_now);
    }
    TickFor(3); // the posted page change
    ASSERT_TRUE(IsAlive(m_window));
    EXPECT_EQ(m_window->m_pageIndex, row.page);
    EXPECT_EQ(NSWindowCage::GetBellsRungForTesting() - bells, row.bells);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OrvaneCheckPatchPageReturnAfterContinue,
    ::testing::Values(
        ReturnAfterContinueRow{"PatchFoundThenReturn", false, kPatchFound.c_str(), false, OrvaneWindow::kPatchPage, 0},
        ReturnAfterContinueRow{"ReturnWhileTheLookUpRuns", false, kPatchFound.c_str(), true, OrvaneWindow::kPatchPage, 0},
        ReturnAfterContinueRow{"BuiltInReadyThenReturn", true, "", false, OrvaneWindow::kPatchPage, 0},
        ReturnAfterContinueRow{"ReturnWhileTheBuiltInCheckRuns", true, "", true, OrvaneWindow::kPatchPage, 0},
        ReturnAfterContinueRow{"ReturnWhileTheLookUpFindsNothingToDo", false, "error no-patches-available\n", true,
                               OrvaneWindow::kCheckPatchPage, 1}),
    [](const ::testing::TestParamInfo<ReturnAfterContinueRow>& info) { return std::string(info.param.name); });

// The look-up ends while the keyboard is on the way back (the way on is not there yet): the page's new
// text is heard with a focus on a control that did not have the keyboard (a reader says nothing of a
// focus told again on the object it is on), described by that text. Up to date, a way back of its
// own takes the place of the one that had the keyboard (which goes); with a patch found, the way on.
struct LookUpEndRow {
    const char* name;
    const char* answer;
    const char* focused; // the title of the control that takes the keyboard
};

class OrvaneCheckPatchPageLookUpEnd : public OrvaneCheckPatchPageTest,
                                      public ::testing::WithParamInterface<LookUpEndRow> {};

TEST_P(OrvaneCheckPatchPageLookUpEnd, TheEndOfTheLookUpIsHeardWithAFocusOnAnotherControl)
{
    ConfigureOnline();
    m_service.SetAnswer(kPath, 200, GetParam().answer);
    m_window = OpenWindow();
    (void)m_window->SetFilePath(CXFilePath(m_product.c_str()), true);
    NSWindowCage* platform = ShowInFront(m_window);
    ASSERT_TRUE(platform->IsKeyWindow());
    m_window->SetPageIndex(OrvaneWindow::kCheckPatchPage);
    auto* page = CurrentPage<OrvaneWindowCheckPatchPage>();
    ASSERT_NE(page, nullptr);
    CageApplication::ProcessEventsForTesting();
    UIPushButton* back = page->m_backButton;
    ASSERT_TRUE(back->HasKeyboardFocus());
    CageAccessibleStartRecordingForTesting();
    ASSERT_TRUE(TickUntil([page] { return !page->IsBusy(); }));
    CageApplication::ProcessEventsForTesting();
    std::vector<CageAccessibleEventRecord> events = CageAccessibleTakeEventsForTesting();
    CageAccessibleStopRecordingForTesting();
    const std::string text = S(page->m_statusText->GetText());
    ASSERT_EQ(text.rfind("$orvane_check_no_patch", 0), 0u) << text;
    EXPECT_FALSE(back->HasKeyboardFocus()) << "the focus stayed on the control a reader is on";
    bool focused = false;
    std::string heard;
    for (const CageAccessibleEventRecord& e : events) {
        heard += S(e.kind) + " " + S(e.role) + " \"" + S(e.name) + "\"\n";
        focused = focused || (e.kind == "focus" && e.role == "push button" && e.name == GetParam().focused);
    }
    EXPECT_TRUE(focused) << heard;
    UIPushButton* now = page->m_nextButton->HasKeyboardFocus() ? page->m_nextButton : page->m_backButton;
    ASSERT_TRUE(now->HasKeyboardFocus());
    EXPECT_EQ(S(now->GetTitle()), GetParam().focused);
    EXPECT_EQ(S(CageAccessibleNodeForTesting(now->GetNativeButton()).description), text);
    EXPECT_EQ(TimesHeardWithTheFocus(page, now, page->m_statusText->GetText()), 1) << "the page's text said twice";
    EXPECT_EQ(back->GetVisibility(), now == page->m_nextButton) << "the way back replaced stays shown";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OrvaneCheckPatchPageLookUpEnd,
    ::testing::Values(LookUpEndRow{"UpToDate", "error no-patches-available\n", "$orvane_check_back"},
                      LookUpEndRow{"PatchFound", kPatchFound.c_str(), "$orvane_check_apply_patch"}),
    [](const ::testing::TestParamInfo<LookUpEndRow>& info) { return std::string(info.param.name); });

// No patch needed: the road is done, and its record is saved now. One that cannot be saved (a link
// where its folder goes) is said on the page below the answer, with why, and the road ends with 1;
// one that is saved is not written again as the window goes.
TEST_F(OrvaneCheckPatchPageTest, NoPatchKeepsTheRecordAndSaysWhenItCannot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a link on root's way needs root";
    ConfigureOnline();
    m_service.SetAnswer(kPath, 200, "error no-patches-available\n");
    std::string folder, elsewhere;
    PlantLinkAtTheRecordFolder(folder, elsewhere);
    ASSERT_FALSE(HasFatalFailure());
    g_didedProcessExitCode = 0;
    OrvaneWindowCheckPatchPage* page = OpenAndWait();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(S(page->m_statusText->GetText()),
              "$orvane_check_no_patch\n\nIts settings could not be saved: '" + folder + "' is a link or not a folder.");
    EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
    CancelQuitCage();
    EXPECT_EQ(g_didedProcessExitCode, 1);
    g_didedProcessExitCode = 0;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "written through the link";
}

// A lookup that a dripping service would hold ends at the exchange's deadline as a failed request,
// and Try Again looks again.
TEST_F(OrvaneCheckPatchPageTest, ADrippingServiceTimesOutAsAFailureWithTryAgain)
{
    ConfigureOnline();
    m_service.SetAnswer(kPath, 200,
                        "good 1\npatch-control-file \"https://cdn.example.com/c.txt\"\npatch-data-file "
                        "\"https://cdn.example.com/d.bin\"\n");
    m_service.SetDripInterval(250);
    OrvaneWebService::SetExchangeDeadlineForTesting(1000);
    OrvaneWindowCheckPatchPage* page = OpenAndWait();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(PromptTexts(), std::vector<std::string>{std::string(OrvaneWindowCheckPatchPage::kRequestFailedText) +
                                                       "\n\nWhat happened: no whole reply came in time."});
    ASSERT_EQ(m_prompts[0].buttons.size(), 2u);
    EXPECT_EQ(S(m_prompts[0].buttons[0]), "Try Again");
    EXPECT_FALSE(page->m_nextButton->IsEnabled());

    m_service.SetDripInterval(0);
    OrvanePrompt::Answer(m_prompts[0], 0);
    EXPECT_TRUE(page->IsBusy());
    EXPECT_TRUE(TickUntil([page] { return !page->IsBusy(); }));
    EXPECT_TRUE(page->m_nextButton->IsEnabled());
    EXPECT_EQ(S(m_window->m_patchData.m_patchDataURI), "https://cdn.example.com/d.bin");
    EXPECT_EQ(m_service.GetRequestLines().size(), 2u);
}

TEST_F(OrvaneCheckPatchPageTest, TheRequestCarriesTheAccountStreamBuildAndLocale)
{
    ConfigureOnline();
    g_localeCode = "FR";
    m_service.SetAnswer(kPath, 200, "error no-patches-available\n");
    ASSERT_NE(OpenAndWait(), nullptr);
    EXPECT_EQ(m_service.GetRequestLines(),
              std::vector<std::string>{"GET " + kPath + "?u=ann&p=pw&stream=beta%202&build=" + AnchorMD5() +
                                       "&loc=FR HTTP/1.1"});
}

TEST_F(OrvaneCheckPatchPageTest, AFreshInstallationWithoutIdSendsAnEmptyBuild)
{
    ConfigWithInstallation();
    m_service.SetAnswer(kPath, 200, "error no-patches-available\n");
    OrvaneWindowCheckPatchPage* page = OpenAndWait();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(S(page->m_nextButton->GetTitle()), "$orvane_check_install");
    ASSERT_EQ(m_service.GetRequestLines().size(), 1u);
    EXPECT_NE(m_service.GetRequestLines()[0].find("&build=&loc=US "), std::string::npos)
        << m_service.GetRequestLines()[0];
}

TEST_F(OrvaneCheckPatchPageTest, AMissingAnchorFileBlocksWithItsPathAndResultCode)
{
    ConfigureOnline();
    OrvaneWindow* window = OpenWindow();
    ASSERT_EQ(unlink((m_product + "/bin/tool").c_str()), 0);
    window->Kill();
    OrvaneWindowCheckPatchPage* page = OpenAndWait();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(S(m_prompts[0].text).rfind("cannot open " + m_product + "/bin/tool (", 0), 0u) << S(m_prompts[0].text);
    EXPECT_NE(S(m_prompts[0].text), "cannot open " + m_product + "/bin/tool (0)");
    EXPECT_EQ(S(page->m_statusText->GetText()), "$orvane_check_invalid_target_3");
    EXPECT_FALSE(page->m_nextButton->IsEnabled());
    EXPECT_EQ(m_service.GetConnectionCount(), 0);
}

struct BuiltInRow {
    const char* name;
    bool upperCase;
    bool ready;
};

class OrvaneCheckPatchPageBuiltIn : public OrvaneCheckPatchPageTest, public ::testing::WithParamInterface<BuiltInRow> {};

TEST_P(OrvaneCheckPatchPageBuiltIn, TheChecksumMustMatchByteForByte)
{
    const BuiltInRow& row = GetParam();
    const std::string checksum = row.upperCase ? Upper(AnchorMD5()) : AnchorMD5();
    ConfigureWith(std::string(kBuiltInConfig) + "patch-anchor-checksum " + checksum +
                      "\npatch-offline-description \"Built in $1\"\n",
                  m_service.GetHost());
    OrvaneWindowCheckPatchPage* page = OpenAndWait();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->m_nextButton->IsEnabled(), row.ready);
    if (row.ready) {
        EXPECT_TRUE(m_prompts.empty());
        EXPECT_EQ(S(page->m_statusText->GetText()), "Built in $1");
        // A description that names a text reads in the user's language.
        CXLocalisedStringLoadPairs(nullptr, {{"Built in $1", "Eingebaut"}});
        page->ReportOfflinePatchReady();
        EXPECT_EQ(S(page->m_statusText->GetText()), "Eingebaut");
    } else {
        EXPECT_EQ(PromptTexts(), std::vector<std::string>{"$orvane_check_invalid_target_2"});
        EXPECT_EQ(S(page->m_statusText->GetText()), "$orvane_check_invalid_target_3");
    }
    EXPECT_EQ(m_service.GetConnectionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, OrvaneCheckPatchPageBuiltIn,
                         ::testing::Values(BuiltInRow{"LowerCaseMatches", false, true},
                                           BuiltInRow{"UpperCaseNeverMatches", true, false}),
                         [](const ::testing::TestParamInfo<BuiltInRow>& info) { return std::string(info.param.name); });

TEST_F(OrvaneCheckPatchPageTest, BackDuringAStalledLookupLeavesAndEndsTheRequestAtOnce)
{
    ConfigureWith(kOnlineConfig, m_silent.GetHost());
    m_window = OpenWindow();
    m_window->m_patchData.m_streamId = "1";
    m_window->SetPageIndex(OrvaneWindow::kCheckPatchPage);
    OrvaneWindowCheckPatchPage* page = CurrentPage<OrvaneWindowCheckPatchPage>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(TickUntil([this] { return m_silent.m_connected.load(); }));
    EXPECT_TRUE(page->IsBusy());

    Click(page, page->m_backButton);
    TickFor(2);
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kStreamPage);

    // The service stays silent: only the lookup's abort ends the request, long before its time-out.
    EXPECT_TRUE(TickUntil([] { return OrvaneWebCall::GetRunningWorkCountForTesting() == 0; }));
    EXPECT_TRUE(TickUntil([this] { return m_silent.m_clientClosed.load(); }));
    TickFor(3);
    EXPECT_TRUE(m_prompts.empty()) << "the dead page's failure is not shown";
}

} // namespace
