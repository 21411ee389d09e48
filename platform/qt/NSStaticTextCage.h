// NSStaticTextCage: the platform's label: plain, non-editable, non-selectable text without bezel or
// background, over a QLabel. The text is shown as an attributed string: a font, a colour, an alignment,
// underline and strikethrough for the whole text, as text styles describe them. The text is never read
// as markup.
//
// A later font (SetFont, from the control's style) changes family and size and keeps the underline and
// strikethrough of the attributed string. Main thread only.
#pragma once

#include "foundation/CXColor.h"
#include "foundation/CXString.h"
#include "platform/qt/CageView.h"

#include <cstdint>

class CageFont;

class NSStaticTextCage : public CageView {
public:
    struct Attributes {
        enum Alignment : int32_t { kLeft = 0, kRight = 1, kCentred = 2 };
        // No reference kept; null keeps the label's font.
        const CageFont* font = nullptr;
        CXColor color;
        Alignment alignment = kLeft;
        bool underline = false;
        bool strikethrough = false;
    };

    static NSStaticTextCage* Create(const CageFrame& frame);
    ~NSStaticTextCage() override;

    void SetAttributedStringValue(const CXString& text, const Attributes& attributes);
    CXString GetStringValue() const;

    bool RespondsToSetFont() const override { return true; }
    void SetFont(const CageFont* font) override;

    // What the label shows now.
    uint64_t GetSetCountForTesting() const { return m_setCount; }
    bool IsUnderlinedForTesting() const;
    bool IsStruckOutForTesting() const;
    int32_t GetAlignmentForTesting() const;
    CXColor GetTextColorForTesting() const;
    bool IsPlainReadOnlyLabelForTesting() const;

private:
    explicit NSStaticTextCage(CageViewPrivate* priv);

    uint64_t m_setCount = 0;
};
