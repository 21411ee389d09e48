/*
 * Checks what reaches the native label from the control: text set before the view exists, repeated
 * text, and style attributes. The tests read the label itself, not the control's stored copy, so
 * they cover the whole path through ApplyText.
 */
#include "widgets/UIStaticTextControl.h"

#include "platform/qt/NSStaticTextCage.h"
#include "widgets/NativeWidgetTestFixture.h"

#include <gtest/gtest.h>

namespace {

using UIStaticTextControlTest = NativeWidgetTest;

TEST_F(UIStaticTextControlTest, TextSetBeforeTheViewIsShownInAPlainLabel)
{
    auto* text = new UIStaticTextControl();
    text->SetText("Ready <b>now</b>");
    Add(text);
    NSStaticTextCage* label = text->GetNativeLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->IsPlainReadOnlyLabelForTesting());
    EXPECT_EQ(label->GetStringValue(), CXString("Ready <b>now</b>"));  // never markup
}

TEST_F(UIStaticTextControlTest, TheSameTextTwiceReachesTheViewOnce)
{
    UIStaticTextControl* text = Add(new UIStaticTextControl());
    NSStaticTextCage* label = text->GetNativeLabel();
    // Read after Add because creating the view already applies the text once; only the sets made
    // from here on are counted.
    uint64_t before = label->GetSetCountForTesting();
    text->SetText("Downloading");
    text->SetText("Downloading");
    EXPECT_EQ(label->GetSetCountForTesting(), before + 1);
    EXPECT_EQ(label->GetStringValue(), CXString("Downloading"));
}

TEST_F(UIStaticTextControlTest, TheStyleShowsWithTheNextText)
{
    UIStaticTextControl* text = Add(new UIStaticTextControl());
    CXTextStyle style;
    style.m_underline = 1;
    style.m_strikethrough = 1;
    // The style's number 1 is expected to arrive at the label as kCentred.
    style.m_alignment = 1;
    style.m_color = CXColor(1, 0, 0, 1);
    style.m_size = 17;
    text->SetTextStyle(style);
    // Differs from the initial empty text, so SetText does not return early and the new style is
    // read.
    text->SetText("Warning");
    NSStaticTextCage* label = text->GetNativeLabel();
    EXPECT_TRUE(label->IsUnderlinedForTesting());
    EXPECT_TRUE(label->IsStruckOutForTesting());
    EXPECT_EQ(label->GetAlignmentForTesting(), NSStaticTextCage::Attributes::kCentred);
    EXPECT_EQ(label->GetTextColorForTesting(), CXColor(1, 0, 0, 1));
    EXPECT_EQ(label->GetFontSize(), 17);
}

} // namespace
