#include "widgets/UICheckbox.h"

#include "platform/qt/CageAccessible.h"
#include "platform/qt/NSButtonCageCheckbox.h"
#include "widgets/NativeWidgetTestFixture.h"

namespace {

class UICheckboxTest : public NativeWidgetTest {
protected:
    // A titled box whose every "click" writes down the value the box has by then.
    UICheckbox* AddWatchedBox()
    {
        UICheckbox* box = Add(new UICheckbox());
        box->SetTitle("Launch");
        m_parent->AddMessageHandler([this, box](const CXMessage& message) {
            if (message.GetMessage() == "click" && message.GetSource() == box)
                m_seen.push_back(box->GetCheckValue());
            return CXResultCode(CXResultCode::NotImplemented);
        });
        return box;
    }
    std::vector<bool> m_seen;
};

TEST_F(UICheckboxTest, AValueBeforeInitIsLostAndOneAfterItHolds)
{
    auto* box = new UICheckbox();
    box->SetCheckValue(true);
    EXPECT_FALSE(box->GetCheckValue());
    box->SetTitle("Open the product when done");
    Add(box);
    EXPECT_FALSE(box->GetCheckValue());
    EXPECT_EQ(box->GetNativeCheckbox()->GetTitle(), CXString("Open the product when done"));
    box->SetCheckValue(true);
    EXPECT_TRUE(box->GetCheckValue());
    box->SetTitle("Launch");
    EXPECT_EQ(box->GetNativeCheckbox()->GetTitle(), CXString("Launch"));
    // A partly checked box counts as off.
    box->GetNativeCheckbox()->SetState(NSButtonCageCheckbox::kMixed);
    EXPECT_FALSE(box->GetCheckValue());
    box->SetCheckValue(false);
    EXPECT_FALSE(box->GetCheckValue());
}

TEST_F(UICheckboxTest, AClickTogglesFirstThenReports)
{
    UICheckbox* box = AddWatchedBox();
    box->GetNativeCheckbox()->ClickWithMouseForTesting();
    box->GetNativeCheckbox()->ClickWithMouseForTesting();
    EXPECT_EQ(m_seen, (std::vector<bool>{true, false}));
    EXPECT_EQ(Count("preclick"), 2);

    // A refused press neither toggles nor clicks.
    m_answers["preclick"] = CXResultCode::Cancelled;
    box->GetNativeCheckbox()->ClickWithMouseForTesting();
    EXPECT_EQ(m_seen.size(), 2u);
    EXPECT_FALSE(box->GetCheckValue());
}

// A screen reader's Toggle turns the box over without any click: the box reports it as a click, once,
// with the new value readable; the program's own SetCheckValue reports nothing.
TEST_F(UICheckboxTest, AReadersToggleReportsAsAClickDoes)
{
    UICheckbox* box = AddWatchedBox();
    box->SetCheckValue(true);
    EXPECT_TRUE(m_seen.empty());
    ASSERT_TRUE(CageAccessibleDoActionForTesting(box->GetNativeCheckbox(), "Toggle"));
    ASSERT_TRUE(CageAccessibleDoActionForTesting(box->GetNativeCheckbox(), "Toggle"));
    EXPECT_EQ(m_seen, (std::vector<bool>{false, true}));
    EXPECT_TRUE(box->GetCheckValue());
}

} // namespace
