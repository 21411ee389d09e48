#include "widgets/UIPopupMenuButton.h"

#include "platform/qt/CageAccessible.h"
#include "platform/qt/NSPopUpButtonCage.h"
#include "widgets/NativeWidgetTestFixture.h"

namespace {

class UIPopupMenuButtonTest : public NativeWidgetTest {
protected:
    static UIPopupMenuButton* MakeWithItems()
    {
        auto* popup = new UIPopupMenuButton();
        for (const char* title : {"Stable", "Beta", "Nightly"})
            popup->GetMenu()->AddMenuItem(title, CXString(), 0);
        return popup;
    }
    // Each "click" of the button writes down the selected index it reads by then.
    std::vector<int32_t>& WatchClicks(UIPopupMenuButton* popup)
    {
        m_parent->AddMessageHandler([this, popup](const CXMessage& message) {
            if (message.GetMessage() == "click" && message.GetSource() == popup)
                m_seen.push_back(popup->GetSelectedItemIndex());
            return CXResultCode(CXResultCode::NotImplemented);
        });
        return m_seen;
    }
    std::vector<int32_t> m_seen;
    static std::vector<bool> Ticks(const UIPopupMenuButton* popup)
    {
        std::vector<bool> ticks;
        for (uint32_t i = 0; i < popup->GetMenu()->CountMenuItems(); ++i)
            ticks.push_back(popup->GetMenu()->GetMenuItemInfo(i)->ticked);
        return ticks;
    }
};

TEST_F(UIPopupMenuButtonTest, AnIndexSetBeforeTheViewIsAppliedWithItsCheckMark)
{
    UIPopupMenuButton* popup = MakeWithItems();
    popup->SetSelectedItemIndex(1);
    EXPECT_EQ(popup->GetSelectedItemIndex(), 1);
    Add(popup);
    EXPECT_EQ(popup->GetNativePopUp()->GetIndexOfSelectedItem(), 1);
    EXPECT_EQ(popup->GetNativePopUp()->GetTitle(), CXString("Beta"));
    EXPECT_EQ(Ticks(popup), (std::vector<bool>{false, true, false}));
}

TEST_F(UIPopupMenuButtonTest, AViewMadeAgainReleasesTheOneItReplaces)
{
    UIPopupMenuButton* popup = Add(MakeWithItems());
    CageView* parentView = GetUIElementCocoaNSView(m_parent);
    const uint64_t widgets = CageView::CountWidgetsForTesting();
    const uint64_t mappings = NativeUIElement::CountNSViewMappings();
    const size_t subviews = parentView->GetSubviews().size();
    popup->CreateCarbonViewRef();
    CageView::FlushDeferredDeletionsForTesting();
    EXPECT_EQ(CageView::CountWidgetsForTesting(), widgets);
    EXPECT_EQ(NativeUIElement::CountNSViewMappings(), mappings - 1);
    EXPECT_EQ(parentView->GetSubviews().size(), subviews - 1);
}

TEST_F(UIPopupMenuButtonTest, NoSelectionMeansNoMark)
{
    UIPopupMenuButton* popup = Add(MakeWithItems());
    EXPECT_EQ(popup->GetSelectedItemIndex(), -1);
    EXPECT_EQ(popup->GetNativePopUp()->GetTitle(), CXString());
    EXPECT_EQ(Ticks(popup), (std::vector<bool>{false, false, false}));
}

TEST_F(UIPopupMenuButtonTest, OneClickPerChoiceWithTheNewIndex)
{
    UIPopupMenuButton* popup = Add(MakeWithItems());
    popup->SetSelectedItemIndex(0);
    int indexSeen = -2;
    m_parent->AddMessageHandler([&](const CXMessage& message) {
        if (message.GetMessage() == "click" && message.GetSource() == popup)
            indexSeen = popup->GetSelectedItemIndex();
        return CXResultCode(CXResultCode::NotImplemented);
    });
    popup->GetNativePopUp()->ChooseItemForTesting(2);
    EXPECT_EQ(Count("click"), 1);
    EXPECT_EQ(indexSeen, 2);
    EXPECT_EQ(popup->GetSelectedItemIndex(), 2);
    EXPECT_EQ(popup->GetNativePopUp()->GetTitle(), CXString("Nightly"));
    // "menu-select" is turned into "click" and goes no further.
    EXPECT_EQ(Count("menu-select"), 0);
}

TEST_F(UIPopupMenuButtonTest, TurningTheCheckOffClearsOnlyTheSelectedMark)
{
    UIPopupMenuButton* popup = Add(MakeWithItems());
    popup->SetSelectedItemIndex(1);
    popup->GetMenu()->TickMenuItem(2, true);  // a mark of the owner's own
    popup->SetSelectedMenuItemChecked(false);
    EXPECT_FALSE(popup->GetSelectedMenuItemChecked());
    EXPECT_EQ(Ticks(popup), (std::vector<bool>{false, false, true}));
    popup->RefreshMenu();
    EXPECT_EQ(Ticks(popup), (std::vector<bool>{false, false, true}));
}

TEST_F(UIPopupMenuButtonTest, PreclickMayDropThePress)
{
    UIPopupMenuButton* popup = Add(MakeWithItems());
    EXPECT_TRUE(popup->GetNativePopUp()->PressForTesting());
    m_answers["preclick"] = CXResultCode::WrongState;
    EXPECT_FALSE(popup->GetNativePopUp()->PressForTesting());
    m_answers["preclick"] = CXResultCode::OK;
    EXPECT_TRUE(popup->GetNativePopUp()->PressForTesting());
    EXPECT_EQ(Count("preclick"), 3);
}

// Opened by the keyboard (Space), the list highlights the current item, so that Return keeps it and Up
// and Down move from it; with nothing chosen yet it highlights nothing.
TEST_F(UIPopupMenuButtonTest, TheOpenListHighlightsTheCurrentItem)
{
    UIPopupMenuButton* popup = Add(MakeWithItems());
    for (const int32_t current : {2, 1, -1}) {
        SCOPED_TRACE(current);
        popup->SetSelectedItemIndex(current);
        int32_t highlighted = -3;
        popup->GetNativePopUp()->TypeKeyForTesting(NSPopUpButtonCage::kKeySpace,
                                                   [&highlighted](int32_t row) { highlighted = row; });
        EXPECT_EQ(highlighted, current);
        EXPECT_EQ(popup->GetSelectedItemIndex(), current) << "the closed list chose";
    }
    EXPECT_EQ(Count("click"), 0);
}

// Up and Down on the closed button change the choice as a pick from the list does (one click each, the
// new index read), and stop at either end.
TEST_F(UIPopupMenuButtonTest, UpAndDownOnTheClosedButtonChangeTheChoice)
{
    UIPopupMenuButton* popup = Add(MakeWithItems());
    popup->SetSelectedItemIndex(0);
    const std::vector<int32_t>& seen = WatchClicks(popup);
    NSPopUpButtonCage* native = popup->GetNativePopUp();
    for (const NSPopUpButtonCage::Key key : {NSPopUpButtonCage::kKeyDown, NSPopUpButtonCage::kKeyDown,
                                              NSPopUpButtonCage::kKeyDown, NSPopUpButtonCage::kKeyUp})
        native->TypeKeyForTesting(key);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 1}));
    EXPECT_EQ(popup->GetSelectedItemIndex(), 1);
    EXPECT_EQ(native->GetTitle(), CXString("Beta"));
    EXPECT_EQ(Ticks(popup), (std::vector<bool>{false, true, false}));
}

// A screen reader's press on an item of the list chooses it as the user's pick does: one click, the new
// index read in it, the title and the mark with the choice.
TEST_F(UIPopupMenuButtonTest, AReadersPressOnAnItemIsOneClickWithTheNewIndex)
{
    UIPopupMenuButton* popup = Add(MakeWithItems());
    popup->SetSelectedItemIndex(0);
    const std::vector<int32_t>& seen = WatchClicks(popup);
    ASSERT_TRUE(CageAccessiblePressItemForTesting(popup->GetNativePopUp(), 2));
    EXPECT_EQ(seen, std::vector<int32_t>{2});
    EXPECT_EQ(popup->GetNativePopUp()->GetTitle(), CXString("Nightly"));
    EXPECT_EQ(Ticks(popup), (std::vector<bool>{false, false, true}));
}

} // namespace
