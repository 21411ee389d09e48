/*
 * Checks how a sheet behaves through its parent's life: without one, on a page in a window, after
 * the page or the carrying window dies, and with a parent that is hidden or stands in no window.
 * Each test builds real windows through the fixture and reads the platform window's state. Sheets
 * that end themselves are watched through a CXSafePointer, since the raw pointer dangles
 * afterwards.
 */
#include "ui/UIWindowSheet.h"

#include "concurrency/CXMainTickForTesting.h"
#include "concurrency/CXSafePointer.h"
#include "foundation/CXDebugCapture.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/CageTestApplication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A page inside a window: an element that records the messages that reach it.
class Page : public UIElement {
public:
    explicit Page(std::vector<std::string>* journal) : m_journal(journal) {}
    CXResultCode Message(const CXMessage& message) override
    {
        // The journal belongs to the test, so its entries can still be read after the page has
        // been killed.
        m_journal->push_back(message.GetMessage().GetCString());
        // OK is how a test tells that the page answered: a command that finds no one to take it
        // comes back as NotImplemented.
        return CXResultCode::OK;
    }
    std::vector<std::string>* m_journal;
};

class UIWindowSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
    }
    void TearDown() override
    {
        std::vector<CXUIWindow*> windows;
        // The list is copied into a local vector first, so killing windows does not disturb the
        // loop.
        CXUIWindow::GetWindowList(windows);
        for (CXUIWindow* w : windows)
            w->Kill();
        CageApplication::ProcessEventsForTesting();
    }

    // The page becomes the window's child before the window is shown, so a sheet given this page
    // finds the window as its carrier.
    CXUIWindow* MakeWindowWithPage(Page** page)
    {
        auto* window = new CXUIWindow();
        window->SetBounds(100, 100, 500, 400, UIElement::kAlignNear, UIElement::kAlignNear);
        window->Init();
        *page = new Page(&m_journal);
        window->AddChild(*page);
        window->SetVisibility(true);
        return window;
    }

    UIWindowSheet* MakeSheet(UIElement* parent)
    {
        auto* sheet = new UIWindowSheet(parent);
        sheet->SetBounds(0, 0, 200, 100, UIElement::kAlignNear, UIElement::kAlignNear);
        // Init leaves the sheet hidden; each test shows it itself, after arranging the parent's
        // state.
        sheet->Init();
        return sheet;
    }

    std::vector<std::string> m_journal;
};

TEST_F(UIWindowSheetTest, WithoutAParentASheetIsAnOrdinaryWindow)
{
    UIWindowSheet* sheet = MakeSheet(nullptr);
    EXPECT_TRUE(sheet->IsClosable());
    sheet->SetVisibility(true);
    EXPECT_FALSE(sheet->GetPlatformWindow()->IsSheet());
    EXPECT_TRUE(sheet->GetPlatformWindow()->IsVisible());
    CXMessage command("ok-pressed", sheet);
    // With no parent GetMessageParent answers null, so the command has nowhere to go.
    EXPECT_EQ(sheet->Message(command), CXResultCode::NotImplemented);
}

TEST_F(UIWindowSheetTest, ShownOnThePagesWindowAndItsMessagesReachThePage)
{
    Page* page = nullptr;
    CXUIWindow* window = MakeWindowWithPage(&page);
    UIWindowSheet* sheet = MakeSheet(page);
    EXPECT_FALSE(sheet->IsClosable());
    sheet->SetVisibility(true);
    EXPECT_TRUE(sheet->GetPlatformWindow()->IsSheet());
    EXPECT_EQ(sheet->GetPlatformWindow()->GetSheetParent(), window->GetPlatformWindow());
    EXPECT_TRUE(sheet->GetPlatformWindow()->IsWindowModalForTesting());
    CXMessage command("ok-pressed", sheet);
    EXPECT_EQ(sheet->Message(command), CXResultCode::OK);
    EXPECT_EQ(m_journal, std::vector<std::string>({"ok-pressed"}));
    // "Close" ends the sheet and kills it.
    CXSafePointer<UIWindowSheet> pointer(sheet);
    EXPECT_EQ(sheet->SendClose(), CXResultCode::OK);
    EXPECT_FALSE(pointer);
    EXPECT_TRUE(window->GetPlatformWindow()->GetAttachedSheets().empty());
}

TEST_F(UIWindowSheetTest, APageThatDiesLeavesItsSheetAlive)
{
    Page* page = nullptr;
    MakeWindowWithPage(&page);
    UIWindowSheet* sheet = MakeSheet(page);
    sheet->SetVisibility(true);
    // The page alone dies here; its window lives on, so the sheet loses its message parent but not
    // the window under it.
    page->Kill();
    EXPECT_EQ(sheet->GetMessageParent(), nullptr);
    CXMessage command("ok-pressed", sheet);
    EXPECT_EQ(sheet->Message(command), CXResultCode::NotImplemented);
    CXSafePointer<UIWindowSheet> pointer(sheet);
    EXPECT_EQ(sheet->SendClose(), CXResultCode::OK);
    EXPECT_FALSE(pointer);
}

TEST_F(UIWindowSheetTest, AHiddenParentIsReportedAndTheSheetShowsAsAWindow)
{
    Page* page = nullptr;
    MakeWindowWithPage(&page);
    page->SetVisibility(false);
    UIWindowSheet* sheet = MakeSheet(page);
    // The capture has to stand before SetVisibility, which raises the break it is asked about.
    CXDebugCapture capture;
    sheet->SetVisibility(true);
    EXPECT_TRUE(capture.HasBreak("UIWindowSheet::SetVisibility> can't show a sheet on an invisible parent"));
    EXPECT_FALSE(sheet->GetPlatformWindow()->IsSheet());
    EXPECT_TRUE(sheet->GetPlatformWindow()->IsVisible());
}

TEST_F(UIWindowSheetTest, AParentOutsideAnyWindowLeavesTheSheetHidden)
{
    std::vector<std::string> journal;
    // The page is visible but has no window, so the sheet gets past the visibility check, finds no
    // carrier and is hidden again.
    Page loose(&journal);
    UIWindowSheet* sheet = MakeSheet(&loose);
    sheet->SetVisibility(true);
    EXPECT_FALSE(sheet->GetVisibility());
    EXPECT_FALSE(sheet->GetPlatformWindow()->IsVisible());
    // Killed before the page goes out of scope at the end of the test.
    sheet->Kill();
}

TEST_F(UIWindowSheetTest, ASheetWhoseCarrierDiesIsClosed)
{
    Page* page = nullptr;
    CXUIWindow* window = MakeWindowWithPage(&page);
    UIWindowSheet* sheet = MakeSheet(page);
    sheet->SetVisibility(true);
    CXSafePointer<UIWindowSheet> pointer(sheet);
    // The sheet is a root of its own, so it outlives the window; WindowCarrierDidClose hides it
    // and posts the "Close" that the tick below delivers.
    window->Kill();
    // Not left modal over nothing: off its carrier and hidden at once...
    ASSERT_TRUE(pointer);
    EXPECT_FALSE(sheet->GetVisibility());
    EXPECT_FALSE(sheet->GetPlatformWindow()->IsSheet());
    EXPECT_FALSE(sheet->GetPlatformWindow()->IsVisible());
    // ...and closed on the next tick.
    CXMainTickForTesting::Tick();
    EXPECT_FALSE(pointer);
}

} // namespace
