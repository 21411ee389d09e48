/*
 * Drives the stream page inside a real wizard window and checks three places after each step: the
 * window's record, the page's name text and the keyboard focus. A choice reaches the page by two
 * roads, either through the sheet that the page opens or as a message handed straight to it. Each
 * test starts from Open, which leaves the record on "stable" with two streams on offer. The page
 * itself only changes the record, so the one test about saving lets the wizard end and then reads
 * the stored data back.
 */
#include "app/OrvaneWebPageTestFixture.h"

#include "app/OrvaneWindowStreamPage.h"
#include "platform/qt/NSWindowCage.h"
#include "widgets/TextPromptSheet.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIPopupMenuButton.h"
#include "widgets/UIPushButton.h"

namespace {

class OrvaneStreamPageTest : public OrvaneWebPageTest {
protected:
    // The record is filled between opening the window and going to the page, because the tests
    // read the page's texts straight after with no refresh in between. Callers check the result
    // for null before using it.
    OrvaneWindowStreamPage* Open()
    {
        ConfigureOnline();
        m_window = OpenWindow();
        m_window->m_patchData.m_streams = {{"beta", "Public Beta"}, {"stable", "Stable"}};
        m_window->m_patchData.m_streamId = "stable";
        m_window->m_patchData.m_streamName = "Stable";
        m_window->SetPageIndex(OrvaneWindow::kStreamPage);
        return CurrentPage<OrvaneWindowStreamPage>();
    }
    // Skips the sheet, so a test can send ids that the sheet would never list. OK is expected for
    // refused ids too: it says the message was handled, not that the stream changed.
    static void Choose(OrvaneWindowStreamPage* page, const char* id)
    {
        CXMessageStringParam message("user-selected-patch-stream", nullptr, {CXString(id)});
        EXPECT_EQ(page->Message(message), CXResultCode::OK);
    }
};

TEST_F(OrvaneStreamPageTest, TheChoicePreselectsTheCurrentStreamAndAConfirmedOneTakesEffect)
{
    OrvaneWindowStreamPage* page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(S(page->m_streamNameText->GetText()), "stream: Stable");
    EXPECT_EQ(S(page->m_nextButton->GetTitle()), "$orvane_stream_next");

    TextPromptSheet* sheet = page->OpenStreamChoice();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->GetChoicePopUp()->GetSelectedItemIndex(), 1) << "keys in byte order: beta, stable";
    EXPECT_TRUE(sheet->GetChoicePopUp()->HasKeyboardFocus()) << "the choice opens with nothing to show where the keys go";
    sheet->GetChoicePopUp()->SetSelectedItemIndex(0);
    // Button 0 confirms the sheet and button 1 cancels it. Item 0 is "beta", so the record goes
    // from "stable" to "beta".
    sheet->OnButtonClick(0);
    EXPECT_EQ(S(m_window->m_patchData.m_streamId), "beta");
    EXPECT_EQ(S(m_window->m_patchData.m_streamName), "Public Beta");
    EXPECT_EQ(S(page->m_streamNameText->GetText()), "stream: Public Beta");

    // Back and forth again shows the new name.
    m_window->SetPageIndex(OrvaneWindow::kAccountPage);
    m_window->SetPageIndex(OrvaneWindow::kStreamPage);
    // Fetched again, as the pointer from before the page changes may no longer be the current
    // page.
    page = CurrentPage<OrvaneWindowStreamPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(S(page->m_streamNameText->GetText()), "stream: Public Beta");
}

TEST_F(OrvaneStreamPageTest, AnIdThatIsNotOfferedChangesNothing)
{
    OrvaneWindowStreamPage* page = Open();
    ASSERT_NE(page, nullptr);
    const OrvaneData before = m_window->m_patchData;
    Choose(page, "");
    Choose(page, "nightly");
    EXPECT_TRUE(m_window->m_patchData == before);
    EXPECT_EQ(S(page->m_streamNameText->GetText()), "stream: Stable");

    // With no streams on offer the sheet still opens, and confirming it must not empty the stream
    // id.
    m_window->m_patchData.m_streams.clear();
    TextPromptSheet* sheet = page->OpenStreamChoice();
    ASSERT_NE(sheet, nullptr);
    sheet->OnButtonClick(0);
    EXPECT_EQ(S(m_window->m_patchData.m_streamId), "stable");
}

TEST_F(OrvaneStreamPageTest, InSetStreamModeGoingOnEndsTheWizardWithTheChosenStreamSaved)
{
    g_bShouldSetPatchStreamOnly = true;
    OrvaneWindowStreamPage* page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(S(page->m_nextButton->GetTitle()), "$orvane_stream_done");
    Choose(page, "beta");
    Click(page, page->m_nextButton);
    // The window goes away during later ticks, so from here on neither it nor the page may be
    // touched.
    ASSERT_TRUE(TickUntil([this] { return !IsAlive(m_window); }));

    // A fresh record loaded by product id and folder shows what was stored, not what the window
    // held in memory.
    OrvaneData saved;
    saved.LoadDataForPatchFilepath("com.example.product", CXFilePath(m_product.c_str()));
    EXPECT_EQ(S(saved.m_streamId), "beta");
}

// The choice was opened from its button; once it is made the keyboard is on the way on (Done in a
// stream-only run), its focus drawn, as when the page opened: Return goes on rather than into the
// choice again. A cancelled choice leaves the keyboard where it was.
TEST_F(OrvaneStreamPageTest, AfterAChoiceTheWayOnHasTheKeyboard)
{
    g_bShouldSetPatchStreamOnly = true;
    OrvaneWindowStreamPage* page = Open();
    ASSERT_NE(page, nullptr);
    m_window->SetVisibility(true);
    EXPECT_TRUE(page->m_nextButton->HasKeyboardFocus()) << "the page opens on its default";
    // The sheet is opened by a direct call, not a click, so the focus a click would have left is
    // set by hand.
    page->m_changeButton->SetKeyboardFocus();
    ASSERT_TRUE(page->m_changeButton->HasKeyboardFocus());

    TextPromptSheet* sheet = page->OpenStreamChoice();
    ASSERT_NE(sheet, nullptr);
    sheet->GetChoicePopUp()->SetSelectedItemIndex(0);
    sheet->OnButtonClick(0);
    EXPECT_EQ(S(m_window->m_patchData.m_streamId), "beta");
    EXPECT_TRUE(page->m_nextButton->HasKeyboardFocus()) << "the keyboard stayed on the button that opens the choice";
    EXPECT_TRUE(m_window->GetPlatformWindow()->IsShowingKeyboardFocusForTesting());

    page->m_changeButton->SetKeyboardFocus();
    sheet = page->OpenStreamChoice();
    ASSERT_NE(sheet, nullptr);
    sheet->OnButtonClick(1);
    EXPECT_TRUE(page->m_changeButton->HasKeyboardFocus()) << "nothing was chosen";
}

TEST_F(OrvaneStreamPageTest, NextAndBackArePostedPageChanges)
{
    OrvaneWindowStreamPage* page = Open();
    ASSERT_NE(page, nullptr);
    Click(page, page->m_backButton);
    // Back only posts the page change, so the index is read after ticks have run.
    TickFor(2);
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kAccountPage);
}

} // namespace
