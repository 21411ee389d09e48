/*
 * Shows a stored string in a native label, together with attributes translated from the control's
 * effective text style. SetText and CreateCarbonViewRef both end in ApplyText, which does nothing
 * while there is no label; m_text holds the string until then.
 */
#include "widgets/UIStaticTextControl.h"

#include "platform/qt/NSStaticTextCage.h"

UIStaticTextControl::UIStaticTextControl() = default;

UIStaticTextControl::~UIStaticTextControl() = default;

NSStaticTextCage* UIStaticTextControl::GetNativeLabel() const { return static_cast<NSStaticTextCage*>(m_nativeNSView); }

void UIStaticTextControl::CreateCarbonViewRef()
{
    m_nativeNSView = NSStaticTextCage::Create(CageFrame(m_x, m_y, m_width, m_height));
    // Must follow the assignment above, because ApplyText finds the label through m_nativeNSView.
    ApplyText();
    ApplyControlFont();
}

void UIStaticTextControl::SetText(const CXString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    ApplyText();
}

void UIStaticTextControl::ApplyText()
{
    NSStaticTextCage* label = GetNativeLabel();
    if (!label)
        return;
    CXTextStyle style = GetEffectiveTextStyle();
    CXTextStyle::StringAttributes source = style.GetCocoaStringAttributes();
    NSStaticTextCage::Attributes attributes;
    attributes.font = source.font;
    attributes.color = source.color;
    // Anything other than right or centred becomes left.
    attributes.alignment = source.alignment == CXTextStyle::StringAttributes::kRight     ? NSStaticTextCage::Attributes::kRight
                           : source.alignment == CXTextStyle::StringAttributes::kCentred ? NSStaticTextCage::Attributes::kCentred
                                                                                          : NSStaticTextCage::Attributes::kLeft;
    attributes.underline = source.underline;
    attributes.strikethrough = source.strikethrough;
    label->SetAttributedStringValue(m_text, attributes);
}
