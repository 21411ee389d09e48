// UICageStaticText: the framework's custom-drawn label: a UTF-8 text drawn line by line in the
// control's effective text style, optionally word-wrapped to the control's width, aligned as the style
// says. It paints nothing else, so whatever lies behind it shows through (compositing hint 3).
//
// Lines break at LF (CR stays in the line). With word wrap, a line that does not fit breaks at the last
// blank within the part that fits (inside a word when there is none; never before the first byte), and
// the blanks at the break are dropped; a line of which not even one glyph fits is drawn whole. Centred
// segments wider than the control start left of zero; right-aligned ones are first shortened with an
// ellipsis to fit (alignment 3 keeps the start and lets the end meet the right edge when it still
// overflows).
//
// Clicks: with clicks enabled, a press released inside the control sends "click" (a native-event
// message with the point and modifiers) through its own Message; with clicks off the control is
// transparent to the mouse and presses reach whatever lies behind it. The same text again and an
// unchanged wrap flag redraw nothing. Main thread only.
#pragma once

#include "foundation/CXStringEdit.h"
#include "ui/CXTextStyle.h"
#include "ui/UICustomControl.h"

#include <vector>

class UICageStaticText : public UICustomControl {
public:
    // What the layout needs to know of the text's font, so that it can be run on made-up metrics.
    class Measurer {
    public:
        virtual ~Measurer() = default;
        virtual CXTextStyle::Metrics GetFontMetrics() = 0;
        // The bytes of the text that fit the width (UTF-8 aware), 0 when not even one glyph does.
        virtual unsigned long CountLengthFittingWidth(const CXStringArgument& text, int width) = 0;
        // The width of the text as drawn, truncated toward zero.
        virtual int GetTextWidth(const CXStringArgument& text) = 0;
        // The text shortened with an ellipsis to fit the width (keeping its end for alignments 2 and 3).
        virtual CXString ReduceTextToFitMaximumWidth(const CXStringArgument& text, int width) = 0;
    };
    struct Line {
        int x = 0;
        // The baseline.
        int y = 0;
        CXString text;
    };

    UICageStaticText();
    ~UICageStaticText() override;

    void VirtualSizeChanged() override;
    void GetMinimumSize(int& width, int& height) const override;
    void GetMinimumSpacing(int& left, int& top, int& right, int& bottom) const override;
    void SetTextStyle(const CXTextStyle& style) override;
    void Draw(CageGraf* graf) override;
    CageRegion GetControlRegion(RegionEnum kind) const override;
    bool Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind) override;

    void SetText(const CXString& text);
    CXString GetText() const { return CXString(m_text); }
    // A label that says its text.
    bool DescribeAccessible(CageAccessibleDescription& description) const override;
    void SetWordWrapEnabled(bool enabled);
    bool IsWordWrapEnabled() const { return m_wordWrap; }
    void SetClickEnabled(bool enabled);
    bool IsClickEnabled() const { return m_clickEnabled; }
    // From the top of the control to the first line's baseline: ascent plus descent.
    int GetTextBaselineOffset() const;
    // How tall the text is drawn in the width (wrapped when word wrap is on): from the control's top
    // to the last line's descent; 0 for an empty text. A layout gives the control at least this
    // height, or the text's last lines are cut.
    int GetTextHeightForWidth(int width) const;

    // The lines of the text as drawn into a width with the alignment (before the text offset).
    static void LayOutText(const CXStringArgument& text, int width, bool wordWrap, int32_t alignment,
                           Measurer& measurer, std::vector<Line>& lines);

private:
    CXStringEdit m_text;
    Vector2i m_textOffset;
    bool m_wordWrap = false;
    bool m_clickEnabled = false;
};
