/*
 * Checks the tab control against a real native tab view with three pages. The fixture builds the
 * control and its pages before each test; the tests then select by index, by a simulated click,
 * and move the control, comparing page visibility and boxes with what the native view reports.
 * Expected positions are worked out from the native content rectangle, so no tab height is written
 * into the tests.
 */
#include "widgets/UITabControl.h"

#include "platform/qt/NSTabViewCage.h"
#include "widgets/NativeWidgetTestFixture.h"
#include "widgets/UIPanorama.h"

#include <gtest/gtest.h>

namespace {

class UITabControlTest : public NativeWidgetTest {
protected:
    void SetUp() override
    {
        NativeWidgetTest::SetUp();
        // The four numbers are edges, not a size: 310 - 10 by 220 - 20 makes the control 300 by
        // 200.
        m_tabs = Add(new UITabControl(), 10, 20, 310, 220);
        m_pages[0] = m_tabs->CreateTab("General");
        m_pages[1] = m_tabs->CreateTab("Network");
        m_pages[2] = m_tabs->CreateTab("Advanced");
    }

    std::vector<bool> Visible() const
    {
        return {m_pages[0]->GetVisibility(), m_pages[1]->GetVisibility(), m_pages[2]->GetVisibility()};
    }

    // Where every page belongs: the content rectangle added to the control's position.
    Box2i ExpectedPageBox() const
    {
        // Adds before it casts, just as UpdateBounds does, so that the boxes can be compared
        // exactly.
        NSTabViewCage::ContentRect content = m_tabs->GetNativeTabView()->GetContentRect();
        int x = m_tabs->GetX();
        int y = m_tabs->GetY();
        return Box2i(static_cast<int>(x + content.x), static_cast<int>(y + content.y),
                     static_cast<int>(x + (content.x + content.width)), static_cast<int>(y + (content.y + content.height)));
    }

    UITabControl* m_tabs = nullptr;
    UIPanorama* m_pages[3] = {};
};

TEST_F(UITabControlTest, PagesAreSiblingsAndOnlyTheFirstStartsVisible)
{
    NSTabViewCage* view = m_tabs->GetNativeTabView();
    // Stops the test here on null, since the next lines use the pointer.
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->CountTabs(), 3);
    EXPECT_EQ(view->GetTabLabel(1), CXString("Network"));
    EXPECT_EQ(m_tabs->GetPages().size(), 3u);
    for (UIPanorama* page : m_pages) {
        EXPECT_EQ(page->GetParent(), m_parent);
        EXPECT_FALSE(page->SupportsHorizontalScrolling());
        EXPECT_FALSE(page->SupportsVerticalScrolling());
        EXPECT_TRUE(page->HasFixedVirtualSize());
    }
    EXPECT_EQ(Visible(), (std::vector<bool>{true, false, false}));
}

TEST_F(UITabControlTest, SelectingByIndexOrByClickShowsOnlyThatPage)
{
    m_tabs->SelectIndexedTab(2);
    EXPECT_EQ(m_tabs->GetNativeTabView()->GetSelectedTab(), 2);
    EXPECT_EQ(Visible(), (std::vector<bool>{false, false, true}));

    // Drops what the set-up and the first selection recorded, so that the loop below sees only
    // what the click caused.
    m_journal.clear();
    m_tabs->GetNativeTabView()->ClickTabForTesting(1);
    EXPECT_EQ(Visible(), (std::vector<bool>{false, true, false}));
    // A user's choice sends no message (the framework's own window notices aside).
    for (const std::string& name : m_journal)
        EXPECT_EQ(name, "window-changed-event");
}

TEST_F(UITabControlTest, PagesFollowTheContentRectangleOnMoveAndResize)
{
    NSTabViewCage::ContentRect content = m_tabs->GetNativeTabView()->GetContentRect();
    EXPECT_GT(content.y, 0);  // below the tabs
    EXPECT_GT(content.width, 0);
    // 200 is the control's height; the content rectangle counts from the control's own corner.
    EXPECT_LE(content.y + content.height, 200);
    for (UIPanorama* page : m_pages)
        EXPECT_EQ(page->GetBox(), ExpectedPageBox());

    // Now 440 - 40 by 350 - 50, or 400 by 300: both sides grow by 100, and the space taken by the
    // tabs must stay the same.
    m_tabs->SetBounds(40, 50, 440, 350, UIElement::kAlignNear, UIElement::kAlignNear);
    NSTabViewCage::ContentRect larger = m_tabs->GetNativeTabView()->GetContentRect();
    EXPECT_EQ(larger.width - content.width, 100);
    EXPECT_EQ(larger.height - content.height, 100);
    for (UIPanorama* page : m_pages) {
        EXPECT_EQ(page->GetBox(), ExpectedPageBox());
        EXPECT_EQ(page->GetVirtualWidth(), page->GetWidth());
    }
}

} // namespace
