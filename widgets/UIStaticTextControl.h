// UIStaticTextControl: a label drawn by the platform (NSStaticTextCage): plain, non-editable,
// non-selectable text without bezel or background, shown in the control's effective text style (font,
// colour, alignment, underline, strikethrough). The native counterpart of the custom-drawn
// UICageStaticText.
//
// The text may be set before the view exists and is applied when it is made. Setting the text it
// already has sends nothing to the view; a new text rebuilds the shown string from the effective style
// read again, so a style change shows with the next text change. Main thread only.
#pragma once

#include "foundation/CXString.h"
#include "ui/CXUIControl.h"

class NSStaticTextCage;

class UIStaticTextControl : public CXUIControl {
public:
    UIStaticTextControl();
    ~UIStaticTextControl() override;

    void CreateCarbonViewRef() override;

    void SetText(const CXString& text);
    const CXString& GetText() const { return m_text; }
    NSStaticTextCage* GetNativeLabel() const;

private:
    void ApplyText();

    CXString m_text;
};
