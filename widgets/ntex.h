// ntex: a view of a styled text model (GTextData). It places the model's lines in a rectangle of its
// owner element, scrolls them, draws them with their style runs, line backgrounds, tabs,
// strikethrough and optional code colouring, draws the selection highlight and a blinking caret,
// measures where any byte offset lies on screen, and keeps track of which lines owe a redraw.
//
// It paints through the drawing context its owner hands to Update and asks the owner to invalidate
// boxes and regions; without an owner those requests go nowhere. The model calls the Obs... operations
// as one of its observers. One model can have several views. A view without a model must be neither
// drawn nor measured (the owner never does).
//
// Coordinates: the text's top-left corner lies at the origin, in owner coordinates; the text area is
// the view box inside the margins, and text is laid out to its width unless the model's width is
// fixed. Line i of the model covers y [hlines[i].top, hlines[i+1].top) in text coordinates.
//
// Main thread only: the owner's draw, input and idle calls and the model's observer calls all arrive
// there.
#pragma once

#include "foundation/Box2.h"
#include "foundation/CXColor.h"
#include "foundation/Vector2.h"
#include "platform/qt/CageRegion.h"
#include "platform/qt/KeyboardModifiers.h"
#include "ui/CXTextStyle.h"
#include "widgets/GTextData.h"

#include <cstdint>

class CageGraf;
class UIElement;

class ntex {
public:
    // View flags.
    static constexpr unsigned kNoCaretUnfocused = 0x10;
    static constexpr unsigned kNoCaret = 0x20;
    static constexpr unsigned kNoVerticalScroll = 0x40;
    static constexpr unsigned kNoHorizontalScroll = 0x80;
    static constexpr unsigned kTransparent = 0x400;
    static constexpr unsigned kBottomAnchored = 0x1000;
    static constexpr unsigned kReadOnly = 0x2000;
    static constexpr unsigned kConstructed = 0x4000;

    // Information codes of SetInfo and GetInfo.
    static constexpr unsigned kInfoKeywords = 0x6B657977;  // "keyw"
    static constexpr unsigned kInfoReference = 0x72656663; // "refc"
    static constexpr unsigned kInfoWidth = 0x77696474;     // "widt"

    // The caret blinks no faster than this.
    static constexpr unsigned kCaretBlinkMilliseconds = 560;

    explicit ntex(Box2i view);
    virtual ~ntex();
    ntex(const ntex&) = delete;
    ntex& operator=(const ntex&) = delete;

    // --- Wiring -------------------------------------------------------------------------------------
    // The element told to invalidate and to re-read the scroll range; not owned; null: nobody.
    void SetOwner(UIElement* owner) { m_owner = owner; }
    UIElement* GetOwner() const { return m_owner; }
    void SetTextData(GTextData* data);
    GTextData* GetTextData() const { return m_textData; }
    void SetView(Box2i view);
    void SetMargins(const Box2i& margins);
    void SetFlags(unsigned set, unsigned clear);
    unsigned GetFlags() const { return m_flags; }
    void SetInfo(unsigned code, long value);
    long GetInfo(unsigned code) const;
    void SetBackgroundColor(const CXColor& color) { m_backgroundColor = color; }

    // --- Scrolling and size -------------------------------------------------------------------------
    void GetScroll(long* x, long* y) const;
    void GetBounds(Box2i& bounds) const;
    void SetScroll(long x, long y);
    void ScrollBy(long dx, long dy);
    void ScrollBox(const Box2i& box, int, int);
    // Scrolls the caret into view.
    void AutoScroll();

    // --- Drawing and caret --------------------------------------------------------------------------
    void Update(CageGraf* graf, const Box2i& box);
    void Idle();
    void show_caret();
    void hide_caret();
    bool draw_caret();
    void draw_caret_now(CageGraf* graf);

    // --- Measuring ----------------------------------------------------------------------------------
    void find_rect(long offset, Box2i* box) const;
    void get_visible_range(long* first, long* last) const;
    void get_box_range(const Box2i& box, long* first, long* last) const;
    CageRegion GetHiliteRgn() const;
    bool IsSelectionVisible() const;

    // --- Observer callbacks (the model calls them) --------------------------------------------------
    void ObsMarkRedraw(unsigned first, unsigned end);
    void ObsScrollChanged();
    void ObsUpdateSelection();
    void ObsCaretMoved();
    void InvalidateBox(const Box2i& box);
    void InvalidateRegion(const CageRegion& region);
    void update_now(bool);

    // --- Pen drawing layer --------------------------------------------------------------------------
    void InternalMoveTo(CageGraf* graf, int x, int y);
    void InternalLineTo(CageGraf* graf, int x, int y);
    void InternalDrawText(CageGraf* graf, const char* text, unsigned from, unsigned to);
    void InternalForegroundColor(CageGraf* graf, const CXColor& color);
    void InternalBackgroundColor(CageGraf* graf, const CXColor& color);
    void InternalEraseRect(CageGraf* graf, const Box2i& box);
    void InternalTextStyle(CageGraf* graf, const ntex_style* style);
    void draw_text_bg(CageGraf* graf, int x1, int x2, int baseline, const GTextData::ntexi_style* style);
    void draw_strikethrough(CageGraf* graf, int x1, int x2, int baseline, const GTextData::ntexi_style* style);
    void draw_text(CageGraf* graf, const char* text, long first, long count);
    void redraw_lines(CageGraf* graf, long first, long last, bool = false);
    void redraw_styled_line(CageGraf* graf, long line);

    // --- Input and hit testing (ntexInput.cpp) --------------------------------------------------------
    // Navigation codes that Key takes besides typed code points.
    static constexpr unsigned kKeyHome = 1;
    static constexpr unsigned kKeyEnd = 4;
    static constexpr unsigned kKeyBackspace = 8;
    static constexpr unsigned kKeyTab = 9;
    static constexpr unsigned kKeyPageUp = 11;
    static constexpr unsigned kKeyPageDown = 12;
    static constexpr unsigned kKeyReturn = 13;
    static constexpr unsigned kKeyEscape = 27;
    static constexpr unsigned kKeyLeft = 28;
    static constexpr unsigned kKeyRight = 29;
    static constexpr unsigned kKeyUp = 30;
    static constexpr unsigned kKeyDown = 31;
    static constexpr unsigned kKeyDelete = 127;
    // Presses this close in time (milliseconds, exclusive) and place (points, inclusive) count as one
    // multiple click; three is the most.
    static constexpr unsigned kMultiClickMilliseconds = 400;
    static constexpr int32_t kMultiClickDistance = 1;

    // The offset whose glyph lies nearest to the left of the point (owner coordinates).
    void locate_char(Vector2i point, long* offset) const;
    // One typed code point or navigation code; false when it is left to others (menus, the window).
    bool Key(unsigned code, const KeyboardModifiers& modifiers);
    void arrow_left(const KeyboardModifiers& modifiers);
    void arrow_right(const KeyboardModifiers& modifiers);
    void arrow_up(const KeyboardModifiers& modifiers);
    void arrow_down(const KeyboardModifiers& modifiers);
    // The offset one line (with option one screen) above or below, aiming at the goal x; edge is true
    // when the move ran into the start or end of the text.
    long up_from(long offset, bool* edge, const KeyboardModifiers& modifiers) const;
    long down_from(long offset, bool* edge, const KeyboardModifiers& modifiers) const;
    // A press (single or repeated) and the mouse held or dragged after it.
    void ClickBegin(Vector2i point, const KeyboardModifiers& modifiers);
    void ClickHold(Vector2i point);
    // Drags the selected text out of the owner; the region is the selection's outline source.
    void Drag(const CageRegion& region);
    int64_t GetClickCount() const { return m_clickCount; }
    int64_t GetClickAnchor() const { return m_clickAnchor; }

    // --- State for the owner and the input half ------------------------------------------------------
    int32_t GetOriginX() const { return m_originX; }
    int32_t GetOriginY() const { return m_originY; }
    const Box2i& GetTextArea() const { return m_textArea; }
    const Box2i& GetMargins() const { return m_margins; }
    bool IsCaretShown() const { return m_caretShown; }
    int32_t GetGoalX() const { return m_goalX; }
    void SetGoalX(int32_t x) { m_goalX = x; }
    const CageRegion& GetPublishedHilite() const { return m_hiliteRegion; }
    // The owed redraw range; first -1 when nothing is owed.
    int64_t GetRedrawFirst() const { return m_redrawFirst; }
    int64_t GetRedrawLast() const { return m_redrawLast; }

    // The monotonic millisecond clock of the caret (null restores CXTime's).
    using Clock = unsigned (*)();
    static void SetClockForTesting(Clock clock);

private:
    // The indent of the line that starts at offset in the given style.
    int32_t LineIndent(long start, const GTextData::ntexi_style* style) const;
    // The run that a walk of the line starts from, checked against the run table.
    long CheckedLineRun(long line) const;
    // The box that a redraw of lines first..last covers (update_now's rule).
    Box2i RedrawBox(long first, long last) const;
    Box2i CaretInvalidBox() const;
    void PaintCaret(CageGraf* graf);
    static unsigned Now();

    UIElement* m_owner = nullptr;
    GTextData* m_textData = nullptr;
    int32_t m_originX = 0;
    int32_t m_originY = 0;
    Box2i m_textArea;
    int64_t m_clickAnchor = 0;
    bool m_caretShown = false;
    unsigned m_caretTime = 0;
    int32_t m_goalX = 0;
    long m_referenceValue = 0;
    int32_t m_lastClickX = 0;
    int32_t m_lastClickY = 0;
    unsigned m_lastClickTime = 0;
    int64_t m_clickCount = 0;
    Box2i m_margins{4, 0, 4, 0};
    CXColor m_backgroundColor{1, 1, 1, 1};
    CageRegion m_hiliteRegion;
    int64_t m_redrawFirst = -1;
    int64_t m_redrawLast = -1;
    unsigned m_flags = kConstructed;
    double m_penX = 0;
    int32_t m_penY = 0;
    CXColor m_eraseColor{1, 1, 1, 1};
    CXTextStyle m_drawingStyle;
};
