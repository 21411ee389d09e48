// The text view's input half: hit testing, the key table, caret and selection moves, clicks with word
// and line selection by click count, drag scrolling and dragging the selected text out.
#include "widgets/ntex.h"

#include "foundation/CXStringEdit.h"
#include "ui/KolmSoupDrag.h"

#include <algorithm>
#include <cstdlib>

namespace {

// A style index outside the table falls back to style 0, so a run with a bad index is still
// measured. The table must hold at least one style, and run itself is not checked, so callers pass
// a valid run.
const GTextData::ntexi_style* StyleOfRunAt(const GTextData& data, long run)
{
    int64_t s = data.style_runs[static_cast<size_t>(run)].style;
    if (s < 0 || s >= static_cast<int64_t>(data.styles.size()))
        s = 0;
    return &data.styles[static_cast<size_t>(s)];
}

// Either of these keys makes a left or right arrow move the caret even when text is selected;
// without them the arrow only collapses the selection.
constexpr uint32_t kOptionOrControl = KeyboardModifiers::kOption | KeyboardModifiers::kControl;
// Any of these keeps arrow_up and arrow_down from collapsing a selection before they move.
constexpr uint32_t kMoveModifiers =
    KeyboardModifiers::kCommand | KeyboardModifiers::kShift | KeyboardModifiers::kOption | KeyboardModifiers::kControl;

// True when at least one of the given bits is held; a mask of several bits does not ask for all of
// them.
inline bool Holds(const KeyboardModifiers& m, uint32_t bits)
{
    return (m.value & bits) != 0;
}

} // namespace

// --- Hit testing -------------------------------------------------------------------------------------

void ntex::locate_char(Vector2i point, long* offset) const
{
    const GTextData& data = *m_textData;
    const long length = data.GetTextLength();
    // From here y counts from the top of the text, the unit in which the line tops are stored.
    const long y = point.y - m_originY;
    if (data.hlines.size() < 2 || y < data.hlines[0].top) {
        *offset = 0;
        return;
    }
    // Entry n closes the last line: its top is that line's bottom edge. A point on or below it
    // maps to the end of the text.
    const long n = data.nline();
    if (y >= data.hlines[static_cast<size_t>(n)].top) {
        *offset = length;
        return;
    }
    long line;
    data.locate_line(y, &line);
    line = std::clamp(line, 0L, n - 1);
    const long start = static_cast<long>(data.hlines[static_cast<size_t>(line)].start);
    const long x = point.x - m_originX;
    if (x < 1) {
        *offset = start;
        return;
    }
    // The glyph that ends a line (its line end, or the blank it wrapped at) cannot be hit: a click past
    // the end of the line lands before it. Its start, not simply the byte before the next line, so that
    // a line broken after a multi-byte glyph never yields an offset inside that glyph.
    const long last = line + 1 < n ? data.prev_utf8(static_cast<long>(data.hlines[static_cast<size_t>(line) + 1].start))
                                   : length;

    // The last entry of style_runs never becomes the current run; it only bounds the one before
    // it. With 4 entries lastRun is 2.
    const long lastRun = static_cast<long>(data.style_runs.size()) - 2;
    long run = CheckedLineRun(line);
    // Moves on to the run that covers the line's first byte, since the indent below is taken from
    // that run's style.
    while (run < lastRun && data.style_runs[static_cast<size_t>(run) + 1].ch <= start)
        ++run;
    const GTextData::ntexi_style* style = StyleOfRunAt(data, run);
    // The pen runs in owner coordinates, as find_rect and the drawing measure it (tab stops depend on
    // the pen position), so a click lands on the glyph drawn under it.
    double pen = m_originX + 1 + LineIndent(start, style);
    const long px = point.x;
    long p = start;
    while (p < last) {
        // The style must change before the glyph at p is measured. A loop rather than a single
        // test passes over several runs that begin at or before p.
        while (run < lastRun && data.style_runs[static_cast<size_t>(run) + 1].ch <= p) {
            ++run;
            style = StyleOfRunAt(data, run);
        }
        unsigned len;
        const unsigned glyph = data.read_utf8(p, len);
        // The width depends on the pen position, because of tabs, and on the glyph that follows,
        // so glyphs must be measured in order from the start of the line.
        const double width = char_width(style, pen, glyph, data.read_following_utf8(p));
        // The middle of the glyph decides. For a glyph at pen 100 with width 8, x 103 gives the
        // offset before it, while 104 moves on to the next glyph.
        if (pen + width / 2 > px) {
            *offset = p;
            return;
        }
        pen += width;
        p += len;
    }
    *offset = last;
}

// --- Keys --------------------------------------------------------------------------------------------

bool ntex::Key(unsigned code, const KeyboardModifiers& modifiers)
{
    GTextData& data = *m_textData;
    const bool readOnly = (m_flags & kReadOnly) != 0;
    switch (code) {
    case kKeyHome:
        // Home is a left arrow with Command added. The other held modifiers are kept, so Shift
        // with Home extends the selection.
        arrow_left(KeyboardModifiers(modifiers.value | KeyboardModifiers::kCommand));
        break;
    case kKeyEnd:
        arrow_right(KeyboardModifiers(modifiers.value | KeyboardModifiers::kCommand));
        break;
    case kKeyBackspace:
        // Returning false leaves the key to others and skips the redraw and the caret steps at the
        // end.
        if (readOnly)
            return false;
        data.del(-1);
        break;
    case kKeyPageUp:
    case kKeyPageDown: {
        // Paging scrolls only: the caret and the selection stay where they are.
        long x, y;
        GetScroll(&x, &y);
        const long page = (m_flags & kNoVerticalScroll) ? 0 : m_textArea.Height();
        SetScroll(x, code == kKeyPageUp ? y - page : y + page);
        ObsScrollChanged();
        // Returns early because AutoScroll below would bring the caret back into view and undo the
        // paging.
        return true;
    }
    case kKeyReturn:
        if (readOnly)
            return false;
        data.return_key();
        break;
    case kKeyEscape:
        return false;
    case kKeyLeft:
        arrow_left(modifiers);
        break;
    case kKeyRight:
        arrow_right(modifiers);
        break;
    case kKeyUp:
        arrow_up(modifiers);
        break;
    case kKeyDown:
        arrow_down(modifiers);
        break;
    case kKeyDelete:
        if (readOnly)
            return false;
        // Without a selection, the glyph after the caret is selected first and then replaced by
        // nothing; next_utf8 keeps a multi-byte glyph whole. At the end of the text nothing
        // changes, but the key still counts as handled.
        if (data.sel_start < data.sel_end) {
            data.Insert(nullptr, 0, false);
        } else if (data.sel_start < data.GetTextLength()) {
            data.sel_end = data.next_utf8(static_cast<long>(data.sel_start));
            data.Insert(nullptr, 0, false);
        }
        break;
    default:
        // Command keys belong to the menus.
        if (Holds(modifiers, KeyboardModifiers::kCommand))
            return false;
        if (code < 32 && code != kKeyTab && !(data.GetFlags() & GTextData::kControlCharacters))
            return false;
        // A character typed into a read-only view changes nothing yet counts as handled, unlike
        // Backspace, Return and Delete, which return false there.
        if (!readOnly) {
            CXStringEdit bytes;
            // A code point that UTF-8 cannot carry is dropped; the key still counts as handled.
            if (bytes.AddGlyph(code))
                data.Insert(bytes.GetBuffer(), static_cast<long>(bytes.GetLength()), false);
        }
        break;
    }
    update_now(false);
    // The caret shows at once after a key instead of waiting for the next blink.
    show_caret();
    // Comes after the edit or move, because it follows the caret's new place.
    AutoScroll();
    return true;
}

// --- Caret and selection moves -----------------------------------------------------------------------

void ntex::arrow_left(const KeyboardModifiers& modifiers)
{
    GTextData& data = *m_textData;
    // With Shift the anchor stays put and only the caret end moves, so the selection can shrink as
    // well as grow.
    if (Holds(modifiers, KeyboardModifiers::kShift)) {
        const long caret = data.left_of(static_cast<unsigned long>(data.selC()), modifiers);
        data.SetSelection(static_cast<long>(data.sel_anchor), caret, true);
    } else if (data.sel_start < data.sel_end && !Holds(modifiers, kOptionOrControl)) {
        // A plain arrow does not step past the selection: with 10 to 20 selected, the caret lands
        // at 10.
        data.SetSelection(static_cast<long>(data.sel_start), static_cast<long>(data.sel_start), true);
    } else {
        const long caret = data.left_of(static_cast<unsigned long>(data.sel_start), modifiers);
        data.SetSelection(caret, caret, true);
    }
}

// Mirror of arrow_left, working from the selection's end: with 10 to 20 selected, a plain arrow
// puts the caret at 20, and Option or Control moves on from 20.
void ntex::arrow_right(const KeyboardModifiers& modifiers)
{
    GTextData& data = *m_textData;
    if (Holds(modifiers, KeyboardModifiers::kShift)) {
        const long caret = data.right_of(static_cast<unsigned long>(data.selC()), modifiers);
        data.SetSelection(static_cast<long>(data.sel_anchor), caret, true);
    } else if (data.sel_start < data.sel_end && !Holds(modifiers, kOptionOrControl)) {
        data.SetSelection(static_cast<long>(data.sel_end), static_cast<long>(data.sel_end), true);
    } else {
        const long caret = data.right_of(static_cast<unsigned long>(data.sel_end), modifiers);
        data.SetSelection(caret, caret, true);
    }
}

// Unlike arrow_left, a plain press on a selection both collapses it to its start and moves up from
// there. With Shift the move starts at the caret end instead, and the anchor is kept.
void ntex::arrow_up(const KeyboardModifiers& modifiers)
{
    GTextData& data = *m_textData;
    const long startOnEntry = static_cast<long>(data.sel_start);
    if (data.sel_start < data.sel_end && !Holds(modifiers, kMoveModifiers))
        data.SetSelection(startOnEntry, startOnEntry, true);
    bool edge = false;
    if (Holds(modifiers, KeyboardModifiers::kShift)) {
        const long caret = up_from(data.selC(), &edge, modifiers);
        data.SetSelection(caret, static_cast<long>(data.sel_anchor), edge);
    } else {
        const long caret = up_from(startOnEntry, &edge, modifiers);
        data.SetSelection(caret, caret, edge);
    }
}

// Counterpart of arrow_up that leaves from the selection's end. That end is read again after the
// collapse, which left it at the same offset.
void ntex::arrow_down(const KeyboardModifiers& modifiers)
{
    GTextData& data = *m_textData;
    if (data.sel_start < data.sel_end && !Holds(modifiers, kMoveModifiers))
        data.SetSelection(static_cast<long>(data.sel_end), static_cast<long>(data.sel_end), true);
    bool edge = false;
    if (Holds(modifiers, KeyboardModifiers::kShift)) {
        const long caret = down_from(data.selC(), &edge, modifiers);
        data.SetSelection(caret, static_cast<long>(data.sel_anchor), edge);
    } else {
        const long caret = down_from(static_cast<long>(data.sel_end), &edge, modifiers);
        data.SetSelection(caret, caret, edge);
    }
}

// Turns the move into a point, the goal x and a target y, and lets locate_char find the offset
// there. It leaves the selection alone; the caller applies the result.
long ntex::up_from(long offset, bool* edge, const KeyboardModifiers& modifiers) const
{
    const GTextData& data = *m_textData;
    long line = 0;
    if (data.hlines.size() >= 2)
        data.OffsetToLine(offset, &line);
    // The first line, a text without laid-out lines and Command all lead to offset 0. This test
    // also keeps line - 1 below from going negative.
    if (data.hlines.size() < 2 || line == 0 || Holds(modifiers, KeyboardModifiers::kCommand)) {
        *edge = true;
        return 0;
    }
    long y;
    // Option first jumps to the top of the text area, and from there by whole screens. With the
    // area at 10 to 210, a caret top of 90 aims at y 10, while a caret top of 10 aims at -190.
    if (Holds(modifiers, KeyboardModifiers::kOption)) {
        Box2i caret;
        find_rect(offset, &caret);
        if (caret.top > m_textArea.top && caret.top < m_textArea.bottom)
            y = m_textArea.top;
        else
            y = caret.top + m_textArea.top - m_textArea.bottom;
    } else {
        // The origin is added because locate_char expects owner coordinates and subtracts it
        // again.
        y = static_cast<long>(data.hlines[static_cast<size_t>(line) - 1].top) + m_originY;
    }
    *edge = false;
    long found;
    // Aiming at the stored goal x, not at the caret's own x, keeps the column when the move
    // crosses a shorter line.
    locate_char(Vector2i(m_goalX, static_cast<int32_t>(y)), &found);
    return found;
}

// Works as up_from does, towards the end. A target below the last line needs no check here, since
// locate_char answers it with the text length.
long ntex::down_from(long offset, bool* edge, const KeyboardModifiers& modifiers) const
{
    const GTextData& data = *m_textData;
    long line = 0;
    if (data.hlines.size() >= 2)
        data.OffsetToLine(offset, &line);
    if (line + 1 >= data.nline() || Holds(modifiers, KeyboardModifiers::kCommand)) {
        *edge = true;
        return data.GetTextLength();
    }
    long y;
    if (Holds(modifiers, KeyboardModifiers::kOption)) {
        Box2i caret;
        find_rect(offset, &caret);
        // The caret's bottom decides here, not its top. With the area at 10 to 210, a caret at 90
        // to 106 aims at y 210; one at 194 to 210 aims a screen lower, at 394.
        if (caret.bottom > m_textArea.top && caret.bottom < m_textArea.bottom)
            y = m_textArea.bottom;
        else
            y = caret.top + m_textArea.bottom - m_textArea.top;
    } else {
        y = static_cast<long>(data.hlines[static_cast<size_t>(line) + 1].top) + m_originY;
    }
    *edge = false;
    long found;
    locate_char(Vector2i(m_goalX, static_cast<int32_t>(y)), &found);
    return found;
}

// --- Clicks ------------------------------------------------------------------------------------------

void ntex::ClickBegin(Vector2i point, const KeyboardModifiers& modifiers)
{
    GTextData& data = *m_textData;
    const unsigned now = Now();
    // Each axis is tested on its own: after a press at (10, 10), one at (11, 9) is near and one at
    // (12, 10) is not.
    const bool near = std::abs(point.x - m_lastClickX) <= kMultiClickDistance &&
                      std::abs(point.y - m_lastClickY) <= kMultiClickDistance;
    // The very first press of a view is never a repeat, wherever and whenever it falls.
    if (m_clickCount > 0 && near && now - m_lastClickTime < kMultiClickMilliseconds)
        m_clickCount = std::min<int64_t>(m_clickCount + 1, 3);
    else
        m_clickCount = 1;
    // Place and time are renewed by every press, so the limit runs from the previous press:
    // presses at 0, 300 and 600 ms make a triple click.
    m_lastClickX = point.x;
    m_lastClickY = point.y;
    m_lastClickTime = now;

    long offset;
    locate_char(point, &offset);
    // Shift keeps the end of the selection away from the press. With 10 to 20 selected, a press at
    // 5 anchors at 20, and a press at 15 or 30 anchors at 10.
    if (Holds(modifiers, KeyboardModifiers::kShift))
        m_clickAnchor = offset < data.sel_start ? data.sel_end : data.sel_start;
    else
        m_clickAnchor = offset;
    data.sel_anchor = m_clickAnchor;
    // The press itself goes through the drag path, so a second or third click selects its word or
    // line before the mouse moves. The click count and anchor must be set by then.
    ClickHold(point);
}

// Builds the selection anew from the fixed m_clickAnchor on each call, so dragging back shrinks it
// again. ClickBegin must have run first.
void ntex::ClickHold(Vector2i point)
{
    GTextData& data = *m_textData;
    long o;
    locate_char(point, &o);
    const long anchor = static_cast<long>(m_clickAnchor);
    // Noted before the ends are widened to words or lines, which can move the start away from the
    // anchor.
    const bool anchorAtStart = anchor <= o;
    long start = std::min(anchor, o);
    long end = std::max(anchor, o);
    if (m_clickCount == 2)
        data.word_selection(&start, &end);
    else if (m_clickCount >= 3)
        data.line_selection(&start, &end);
    data.SetSelection(start, end, true);
    // The anchor becomes the widened edge on the side where the press began. If a double click at
    // 12 selects the word 10 to 15 and the drag goes left to 3, the anchor is 15, and a later
    // Shift arrow keeps the whole word.
    data.sel_anchor = anchorAtStart ? data.sel_start : data.sel_end;

    // Held outside the text area, the view scrolls towards the mouse; the control calls again while
    // the button stays down, so the text keeps moving.
    long dx = 0, dy = 0;
    // The scroll step equals the distance outside the area, so a mouse 30 below the bottom scrolls
    // by 30 per call and a farther one scrolls faster. A point exactly on the edge does not
    // scroll.
    if (!(m_flags & kNoVerticalScroll)) {
        if (point.y < m_textArea.top)
            dy = point.y - m_textArea.top;
        else if (point.y > m_textArea.bottom)
            dy = point.y - m_textArea.bottom;
    }
    if (!(m_flags & kNoHorizontalScroll)) {
        if (point.x < m_textArea.left)
            dx = point.x - m_textArea.left;
        else if (point.x > m_textArea.right)
            dx = point.x - m_textArea.right;
    }
    if (dx != 0 || dy != 0) {
        long x, y;
        GetScroll(&x, &y);
        SetScroll(x + dx, y + dy);
        ObsScrollChanged();
    }
    show_caret();
}

// --- Dragging the selection out ----------------------------------------------------------------------

void ntex::Drag(const CageRegion& region)
{
    const GTextData& data = *m_textData;
    // Taking the region inset by 2 away from the region itself leaves only a thin band along its
    // edge as the drag outline.
    const CageRegion outline = region.Subtract(region.Inset(Vector2i(2, 2)));
    KolmSoupDrag soup;
    // Both ends are held inside the text, and the end is never below the start, so the byte count
    // cannot go negative. With 50 bytes of text, a selection of 40 to 60 yields 10 bytes and one
    // of 60 to 70 yields none.
    const long from = static_cast<long>(std::clamp<int64_t>(data.sel_start, 0, data.GetTextLength()));
    const long to = static_cast<long>(std::clamp<int64_t>(data.sel_end, from, data.GetTextLength()));
    soup.AddItem(0, CXString("TEXT"), data.GetTextBytes() + from, static_cast<uint32_t>(to - from));
    // The outcome does not matter here: a move is never offered, so the text stays either way.
    (void)soup.TrackDrag(m_owner, outline, Flags<unsigned int>(KolmSoupDrag::kActionCopy), Vector2i(0, 0), nullptr);
}
