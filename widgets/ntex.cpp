// The text view: wiring to its model and owner, geometry and scrolling, measuring, the caret, the
// owed redraw, and drawing lines with their styles, backgrounds, tabs, strikethrough and code colours.
#include "widgets/ntex.h"

#include "concurrency/CXMessage.h"
#include "foundation/CXDebug.h"
#include "foundation/CXTime.h"
#include "ui/CageGraf.h"
#include "ui/UIElement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Shared by all views. While it is null, Now() reads the real time from CXTime.
ntex::Clock s_clock = nullptr;

// Also the resting colour of the pen: draw_text returns to it after each coloured piece, and
// redraw_styled_line at the end of each line.
constexpr CXColor kBlack(0, 0, 0, 1);
constexpr CXColor kWhite(1, 1, 1, 1);
constexpr CXColor kCommentColor(1, 0, 0);
constexpr CXColor kStringColor(0, 1, 0);
constexpr CXColor kKeywordColor(0, 0, 1);

inline bool IsHidden(const GTextData::ntexi_style* s)
{
    return (s->face & ntex_style::kHidden) != 0;
}

inline bool IsLineEndByte(char b)
{
    return b == 13 || b == 10;
}

// Bytes from 0x80 up, the parts of multi-byte UTF-8 characters, do not count as word bytes, so a
// keyword may begin or end right beside one.
inline bool IsAsciiWordByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Rounds in single precision, halves away from zero.
inline int32_t RoundPixel(double x)
{
    return static_cast<int32_t>(std::round(static_cast<float>(x)));
}

// Drawing cuts fractions off toward zero while find_rect rounds them: x = 10.6 is drawn at 10 but
// boxed at 11.
inline int32_t Trunc(double x)
{
    return static_cast<int32_t>(x);
}

} // namespace

ntex::ntex(Box2i view)
{
    m_textArea = Box2i(view.left + m_margins.left, view.top + m_margins.top, view.right - m_margins.right,
                       view.bottom - m_margins.bottom);
    // The area is built from four plain coordinates, so the view's empty flag has to be carried
    // over separately.
    m_textArea.empty = view.empty;
    // The origin is where the text's top-left corner lies in view coordinates. The scroll position
    // is the area's corner less the origin, so equal values mean it starts at 0, 0.
    m_originX = m_textArea.left;
    m_originY = m_textArea.top;
    m_drawingStyle.m_color = kBlack;
}

ntex::~ntex()
{
    // Detaches this view from the model's observers, so the model does not go on calling a
    // destroyed view. The model itself is not deleted.
    SetTextData(nullptr);
}

// Passing null goes back to the real clock.
void ntex::SetClockForTesting(Clock clock)
{
    s_clock = clock;
}

unsigned ntex::Now()
{
    if (s_clock)
        return s_clock();
    unsigned now;
    CXTime::GetMilliseconds(&now);
    return now;
}

// --- Wiring ------------------------------------------------------------------------------------------

void ntex::SetTextData(GTextData* data)
{
    // The old model must let go of this view before the pointer is replaced, or there would be no
    // way left to unregister from it.
    if (m_textData)
        m_textData->RemoveObserver(this);
    m_textData = data;
    if (!data)
        return;
    // A model with kFixedWidth keeps its own wrap width. For others, margins wider than the view
    // give a negative width, which without the clamp to 0 would become a huge unsigned number.
    if (!(data->GetFlags() & GTextData::kFixedWidth))
        data->SetWidth(static_cast<unsigned>(std::max(m_textArea.Width(), 0)));
    // Registered only after the width is set, so callbacks raised by that first layout do not
    // reach this view.
    data->AddObserver(this);
}

void ntex::SetView(Box2i view)
{
    Box2i area(view.left + m_margins.left, view.top + m_margins.top, view.right - m_margins.right,
               view.bottom - m_margins.bottom);
    area.empty = view.empty;
    if (area == m_textArea)
        return;
    // How far the text origin lies above the bottom edge, taken before anything moves; the
    // bottom-anchored case below needs the old value.
    const int32_t distance = m_textArea.bottom - m_originY;
    // Moving the origin with the area's corner leaves the scroll position as it was.
    m_originX += area.left - m_textArea.left;
    m_originY += area.top - m_textArea.top;
    const bool widthChanged = area.Width() != m_textArea.Width();
    m_textArea = area;
    if (m_textData && widthChanged && !(m_textData->GetFlags() & GTextData::kFixedWidth))
        m_textData->SetWidth(static_cast<unsigned>(std::max(area.Width(), 0)));
    // Keeps the same text at the bottom edge when the height changes. With an area from 0 to 100
    // and the origin at -50, the distance is 150; shrinking the bottom to 80 gives a scroll of 0 -
    // (80 - 150) = 70 instead of 50. The width is set before this, since SetScroll clamps against
    // the new layout.
    if (m_textData && (m_flags & kBottomAnchored) && !(m_flags & kNoVerticalScroll)) {
        long x, y;
        GetScroll(&x, &y);
        SetScroll(x, area.top - (area.bottom - distance));
    }
    ObsScrollChanged();
    // The highlight is kept in view coordinates, so it is worked out again once the area and the
    // scroll position are final.
    if (m_textData)
        ObsUpdateSelection();
}

void ntex::SetMargins(const Box2i& margins)
{
    if (margins == m_margins)
        return;
    const int32_t oldWidth = m_textArea.Width();
    // The text moves with the area's top-left corner, as it does when the view moves: the scroll
    // position (the area's corner less the origin) stays, so a wider top margin does not scroll the
    // first line out of the area.
    m_originX += margins.left - m_margins.left;
    m_originY += margins.top - m_margins.top;
    m_textArea.left += margins.left - m_margins.left;
    m_textArea.top += margins.top - m_margins.top;
    m_textArea.right -= margins.right - m_margins.right;
    m_textArea.bottom -= margins.bottom - m_margins.bottom;
    m_margins = margins;
    if (m_textData && m_textArea.Width() != oldWidth && !(m_textData->GetFlags() & GTextData::kFixedWidth))
        m_textData->SetWidth(static_cast<unsigned>(std::max(m_textArea.Width(), 0)));
    // The scroll range depends on the area's height.
    if (m_textData)
        ObsScrollChanged();
    // The end lies far beyond real line numbers and so marks all lines; update_now cuts the span
    // down to the visible ones.
    ObsMarkRedraw(0, 0x7fffff00);
}

void ntex::SetFlags(unsigned set, unsigned clear)
{
    // A bit given in both arguments ends up cleared.
    m_flags = (m_flags | set) & ~clear;
    // The caret must leave the screen at once, since Idle will not turn it on again while this
    // flag is set. Its box is invalidated only with a model present, because finding it needs the
    // layout.
    if ((set & kNoCaretUnfocused) && m_caretShown) {
        if (m_textData)
            InvalidateBox(CaretInvalidBox());
        m_caretShown = false;
        m_caretTime = Now();
    }
    InvalidateBox(m_textArea);
}

// For keywords the value is a pointer passed as a long. Only the pointer is stored, so the list
// must stay alive while the model uses it, and without a model the call has no effect. The
// reference value is merely kept for GetInfo.
void ntex::SetInfo(unsigned code, long value)
{
    if (code == kInfoKeywords) {
        if (m_textData)
            m_textData->keyword_list = reinterpret_cast<const unsigned char* const*>(value);
    } else if (code == kInfoReference) {
        m_referenceValue = value;
    }
}

// Unknown codes, and the two codes that ask the model when there is none, answer 0.
long ntex::GetInfo(unsigned code) const
{
    if (code == kInfoKeywords)
        return m_textData ? reinterpret_cast<long>(m_textData->keyword_list) : 0;
    if (code == kInfoReference)
        return m_referenceValue;
    if (code == kInfoWidth)
        return m_textData ? m_textData->layout_width : 0;
    return 0;
}

// --- Scrolling and size ------------------------------------------------------------------------------

void ntex::GetScroll(long* x, long* y) const
{
    *x = m_textArea.left - m_originX;
    *y = m_textArea.top - m_originY;
}

// Yields the range of scroll positions, not a rectangle on screen. Text 300 high in an area 100
// high gives 0 to 200. Bottom-anchored text of 40 in the same area gives -60 for both ends: one
// position, with the text resting on the bottom edge.
void ntex::GetBounds(Box2i& bounds) const
{
    // Pending layout has to be finished first, or the width and height read below could be out of
    // date.
    m_textData->FlushRecalculate();
    const int32_t height = m_textArea.Height();
    int32_t left = 0, top = 0;
    int32_t right = m_textData->layout_width + m_textArea.left - m_textArea.right;
    int32_t bottom = m_textData->total_height + m_textArea.top - m_textArea.bottom;
    if ((m_flags & kBottomAnchored) && m_textData->total_height < height)
        top = bottom = m_textData->total_height - height;
    right = std::max(right, left);
    bottom = std::max(bottom, top);
    bounds = Box2i(left, top, right, bottom);
}

void ntex::SetScroll(long x, long y)
{
    m_textData->FlushRecalculate();
    const long maxX = std::max<long>(0, m_textData->layout_width + m_textArea.left - m_textArea.right);
    long minY = 0;
    long maxY = m_textData->total_height + m_textArea.top - m_textArea.bottom;
    // For short bottom-anchored text, 40 high in an area of 100, maxY is -60, so minY becomes -60
    // and the upper end max(-120, -60) = -60. Text taller than the area keeps the plain range from
    // 0 to maxY.
    if (m_flags & kBottomAnchored) {
        const long o = maxY;
        minY = o < 0 ? o : 0;
        maxY = std::max(maxY + minY, minY);
    }
    x = std::clamp(x, 0L, maxX);
    // The lower limit is applied last so that it wins when maxY is below it, as with short text
    // that is not anchored: maxY is negative and y becomes 0. std::clamp requires ordered limits
    // and could not be used here.
    y = std::max(std::min(y, maxY), minY);
    // The owed redraw picks its visible lines and its box from the origin, so it is settled before
    // the origin moves.
    update_now(false);
    long cx, cy;
    GetScroll(&cx, &cy);
    const long dx = x - cx;
    const long dy = y - cy;
    if (dx == 0 && dy == 0)
        return;
    // Scrolling forward moves the text the other way, hence the subtraction.
    m_originX -= static_cast<int32_t>(dx);
    m_originY -= static_cast<int32_t>(dy);
    // The stored highlight moves along with the text; otherwise the next comparison in
    // ObsUpdateSelection would repaint the wrong places.
    m_hiliteRegion = m_hiliteRegion.Translate(Vector2i(static_cast<int32_t>(-dx), static_cast<int32_t>(-dy)));
    if (!(m_textData->GetFlags() & GTextData::kBatch))
        InvalidateBox(m_textArea);
}

// A barred axis gets a delta of zero, yet its current position still passes through the limits in
// SetScroll.
void ntex::ScrollBy(long dx, long dy)
{
    long x, y;
    GetScroll(&x, &y);
    SetScroll(x + ((m_flags & kNoHorizontalScroll) ? 0 : dx), y + ((m_flags & kNoVerticalScroll) ? 0 : dy));
}

// The distances are ignored: nothing is shifted on screen and the whole box is repainted.
void ntex::ScrollBox(const Box2i& box, int, int)
{
    InvalidateBox(box);
}

// Scrolls by the smallest distance that brings the box at selC() into the area, and tells the
// owner only if a scroll was needed.
void ntex::AutoScroll()
{
    if ((m_flags & kNoVerticalScroll) && (m_flags & kNoHorizontalScroll))
        return;
    Box2i b;
    find_rect(m_textData->selC(), &b);
    long dy = 0, dx = 0;
    if (!(m_flags & kNoVerticalScroll)) {
        // The top edge is tested first, so a line taller than the area is aligned by its top when
        // it starts above it.
        if (b.top < m_textArea.top)
            dy = b.top - m_textArea.top;
        else if (b.bottom > m_textArea.bottom)
            dy = b.bottom - m_textArea.bottom;
    }
    if (!(m_flags & kNoHorizontalScroll)) {
        // The caret is drawn one pixel left of its character box, so a box exactly on the left
        // edge still scrolls by one. On the right, with the area ending at 200 and the box at 210,
        // dx is 11 and the box lands at 199, just inside.
        if (b.left <= m_textArea.left)
            dx = b.left - m_textArea.left - 1;
        else if (b.left >= m_textArea.right)
            dx = b.left - m_textArea.right + 1;
    }
    if (dx == 0 && dy == 0)
        return;
    long x, y;
    GetScroll(&x, &y);
    SetScroll(x + dx, y + dy);
    // SetScroll does not notify the owner itself, so it is done here.
    ObsScrollChanged();
}

// --- Measuring ---------------------------------------------------------------------------------------

int32_t ntex::LineIndent(long start, const GTextData::ntexi_style* style) const
{
    // Hidden text gets the wrap indent even at the start of a paragraph. Otherwise a line begins a
    // paragraph at offset 0 or right after a CR or LF, and any other start is a wrapped
    // continuation.
    if (IsHidden(style))
        return style->wrap_indent;
    const bool paragraph = start == 0 || IsLineEndByte(m_textData->GetTextBytes()[start - 1]);
    return paragraph ? style->first_indent : style->wrap_indent;
}

long ntex::CheckedLineRun(long line) const
{
    // The last entry of style_runs only closes the run before it. With three entries the last
    // usable run is 1, and callers may then read run + 1 without leaving the array.
    const long lastRun = static_cast<long>(m_textData->style_runs.size()) - 2;
    long run = static_cast<long>(m_textData->hlines[static_cast<size_t>(line)].run);
    if (run < 0) {
        CXDebugBreak("ntex::find_rect> hlines[line].run < 0");
        run = 0;
    } else if (run > lastRun) {
        // After the debug break the run is clamped and work goes on, so a stale index costs a
        // wrong style and not a read out of bounds.
        CXDebugBreak("ntex::find_rect> hlines[line].run too large");
        run = std::max(lastRun, 0L);
    }
    return run;
}

namespace {

// The line of an offset by the view's rule: 0 before line 1, the last line from its start on.
long ViewLineOf(const GTextData& data, long offset)
{
    const long n = data.nline();
    if (data.hlines.size() < 2 || offset < data.hlines[1].start)
        return 0;
    // Offsets at or past the end of the text belong to the last line and are answered here without
    // asking OffsetToLine.
    if (offset >= data.hlines[static_cast<size_t>(n) - 1].start)
        return n - 1;
    long line;
    data.OffsetToLine(offset, &line);
    return line;
}

const GTextData::ntexi_style* StyleOfRun(const GTextData& data, long run)
{
    int64_t s = data.style_runs[static_cast<size_t>(run)].style;
    // A style index out of range falls back to style 0, so the model needs at least one style. The
    // result points into the model's own vector and holds only while that is unchanged.
    if (s < 0 || s >= static_cast<int64_t>(data.styles.size()))
        s = 0;
    return &data.styles[static_cast<size_t>(s)];
}

} // namespace

// Boxes one character: walks from the start of its line adding up widths, changing style where
// runs begin, then adds the character's own width for the right edge. The top and bottom come from
// this line's entry and the next. The box is in view coordinates.
void ntex::find_rect(long offset, Box2i* box) const
{
    const GTextData& data = *m_textData;
    const long length = data.GetTextLength();
    const long line = ViewLineOf(data, offset);
    // The bottom edge needs the entry after the line. Without one, the answer is a box of no size
    // at the origin.
    if (line + 1 >= static_cast<long>(data.hlines.size())) {
        CXDebugBreak("find_rect: line >= nline");
        *box = Box2i(m_originX, m_originY, m_originX, m_originY);
        return;
    }
    const long lastRun = static_cast<long>(data.style_runs.size()) - 2;
    long run = CheckedLineRun(line);
    const long start = static_cast<long>(data.hlines[static_cast<size_t>(line)].start);
    // Runs that begin at or before the line start are passed over, so the last of them decides the
    // indent.
    while (run < lastRun && data.style_runs[static_cast<size_t>(run) + 1].ch <= start)
        ++run;
    const GTextData::ntexi_style* style = StyleOfRun(data, run);
    // The extra pixel leaves room for the caret, which is drawn just left of the character;
    // redraw_styled_line starts from the same x, so drawn text and boxes agree.
    double x = m_originX + 1 + LineIndent(start, style);
    long p = start;
    while (p < offset && p < length) {
        if (run < lastRun && data.style_runs[static_cast<size_t>(run) + 1].ch <= p) {
            ++run;
            style = StyleOfRun(data, run);
        }
        unsigned len;
        const unsigned glyph = data.read_utf8(p, len);
        // Widths add up as fractions and are rounded only at the end: three characters of 7.4 give
        // 22.2 and thus 22, where rounding each one would give 21.
        x += char_width(style, x, glyph, data.read_following_utf8(p));
        p += len;
    }
    // Moves on to the run of the offset itself, whose first character may bring a new style.
    while (run < lastRun && data.style_runs[static_cast<size_t>(run) + 1].ch <= offset) {
        ++run;
        style = StyleOfRun(data, run);
    }
    box->left = RoundPixel(x);
    box->top = static_cast<int32_t>(data.hlines[static_cast<size_t>(line)].top) + m_originY;
    // At the end of the text there is no character to measure, so right equals left and the box
    // has no width.
    if (offset >= 0 && offset < length) {
        unsigned len;
        const unsigned glyph = data.read_utf8(offset, len);
        x += char_width(style, x, glyph, data.read_following_utf8(offset));
    }
    box->right = RoundPixel(x);
    box->bottom = static_cast<int32_t>(data.hlines[static_cast<size_t>(line) + 1].top) + m_originY;
    // Even a box of no width is not flagged empty, so IsSelectionVisible still counts it as
    // usable.
    box->empty = 0;
}

void ntex::get_box_range(const Box2i& box, long* first, long* last) const
{
    const long n = m_textData->nline();
    if (n == 0) {
        *first = *last = 0;
        return;
    }
    auto lineAt = [&](long y) {
        long line;
        m_textData->locate_line(y - m_originY, &line);
        return std::clamp(line, 0L, n - 1);
    };
    *first = lineAt(box.top);
    *last = lineAt(box.bottom);
}

void ntex::get_visible_range(long* first, long* last) const
{
    get_box_range(m_textArea, first, last);
}

CageRegion ntex::GetHiliteRgn() const
{
    const GTextData& data = *m_textData;
    // An empty selection has no highlight; a caret is handled separately.
    if (data.sel_start >= data.sel_end)
        return CageRegion();
    Box2i a, b;
    find_rect(static_cast<long>(data.sel_start), &a);
    // The right edge is measured at the last selected character, since sel_end itself may already
    // lie on the next line.
    const long before = data.prev_utf8(static_cast<long>(data.sel_end));
    find_rect(before, &b);
    const long l1 = ViewLineOf(data, static_cast<long>(data.sel_start));
    const long l2 = ViewLineOf(data, before);
    // A selection that ends exactly where the next line starts includes the line's end, which is
    // shown by stretching the highlight to the right edge.
    if (l2 + 1 < static_cast<long>(data.hlines.size()) && data.sel_end == data.hlines[static_cast<size_t>(l2) + 1].start)
        b.right = m_textArea.right;
    if (l1 == l2)
        return CageRegion(Box2i(a.left, a.top, b.right, a.bottom));
    // Three parts make up a selection over several lines: full-width lines in between, the first
    // line from its start to the right edge, and the last from the left edge to its end. For two
    // adjacent lines the middle part has no height.
    CageRegion middle(Box2i(m_textArea.left, a.bottom, m_textArea.right, b.top));
    CageRegion firstLine(Box2i(a.left, a.top, m_textArea.right, a.bottom));
    CageRegion lastLine(Box2i(m_textArea.left, b.top, b.right, b.bottom));
    return middle.Union(firstLine).Union(lastLine);
}

bool ntex::IsSelectionVisible() const
{
    const GTextData& data = *m_textData;
    Box2i a, b;
    find_rect(static_cast<long>(data.sel_start), &a);
    find_rect(data.prev_utf8(static_cast<long>(data.sel_end)), &b);
    auto usable = [](const Box2i& box) { return !box.IsFlaggedEmpty() && box.Width() >= 0 && box.Height() >= 0; };
    Box2i u;
    if (usable(a) && usable(b))
        u = Box2i(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                  std::max(a.bottom, b.bottom));
    else if (usable(a))
        u = a;
    else if (usable(b))
        u = b;
    else
        return false;
    const int32_t left = std::max(u.left, m_textArea.left);
    const int32_t right = std::min(u.right, m_textArea.right);
    const int32_t top = std::max(u.top, m_textArea.top);
    const int32_t bottom = std::min(u.bottom, m_textArea.bottom);
    // The overlap must have an area: a box that merely touches the edge counts as out of view.
    return right > left && bottom > top;
}

// --- Observer callbacks ------------------------------------------------------------------------------

void ntex::ObsMarkRedraw(unsigned first, unsigned end)
{
    // A first line of -1 means nothing is owed. The end passed in is exclusive and is stored as an
    // inclusive last line: 2 and 5 become 2 to 4. Later marks widen this one span, which waits
    // until update_now.
    if (m_redrawFirst == -1) {
        m_redrawFirst = first;
        m_redrawLast = static_cast<int64_t>(end) - 1;
        return;
    }
    if (first < m_redrawFirst)
        m_redrawFirst = first;
    if (static_cast<int64_t>(end) >= m_redrawLast)
        m_redrawLast = static_cast<int64_t>(end) + 1;
}

void ntex::ObsScrollChanged()
{
    if (!m_owner)
        return;
    CXMessage message(CXString("ntex-scroll-changed"), m_owner);
    (void)m_owner->Message(message); // a notice: whether anyone handled it does not matter here
}

void ntex::ObsUpdateSelection()
{
    CageRegion fresh = GetHiliteRgn();
    if (!m_hiliteRegion.IsEmpty()) {
        // Only pixels whose highlight changed are repainted: extending a selection by a word
        // touches just that word, and dropping it repaints the whole old region, as the fresh one
        // is empty.
        CageRegion changed = m_hiliteRegion.ExclusiveOr(fresh);
        m_hiliteRegion = fresh;
        InvalidateRegion(changed);
    } else if (!fresh.IsEmpty()) {
        m_hiliteRegion = fresh;
        InvalidateRegion(fresh);
    }
}

void ntex::ObsCaretMoved()
{
    Box2i box;
    find_rect(m_textData->selC(), &box);
    // Kept in view coordinates, so it already contains the horizontal scroll.
    m_goalX = box.left;
}

void ntex::InvalidateBox(const Box2i& box)
{
    if (m_owner)
        m_owner->Invalidate(box);
}

void ntex::InvalidateRegion(const CageRegion& region)
{
    if (m_owner)
        m_owner->Invalidate(region);
}

Box2i ntex::RedrawBox(long first, long last) const
{
    const GTextData& data = *m_textData;
    Box2i top, bottom;
    find_rect(static_cast<long>(data.hlines[static_cast<size_t>(first)].start), &top);
    find_rect(static_cast<long>(data.hlines[static_cast<size_t>(last)].start), &bottom);
    Box2i box(m_textArea.left, top.top, m_textArea.right, bottom.bottom);
    const long length = data.GetTextLength();
    const long finalOffset = last + 1 < data.nline() ? static_cast<long>(data.hlines[static_cast<size_t>(last) + 1].start) - 1
                                                     : length;
    // When the lines reach the end of the text, the box runs on to the bottom of the area, so
    // leftovers of deleted lines are cleared. With 10 bytes, a line whose last offset is 9 is
    // enough, even if an empty line follows the final line break.
    if (finalOffset >= length - 1)
        box.bottom = m_textArea.bottom;
    return box;
}

void ntex::update_now(bool)
{
    if (m_redrawFirst == -1)
        return;
    long vf, vl;
    get_visible_range(&vf, &vl);
    // The owed span is cut to what is visible: a mark over all lines with 10 to 30 in view
    // repaints 10 to 30. If the two do not meet, first exceeds last and nothing is invalidated.
    const long first = std::max<long>(static_cast<long>(m_redrawFirst), vf);
    const long last = std::min<long>(static_cast<long>(m_redrawLast), vl);
    // Forgotten even if none of the lines were visible, since lines scrolled into view later are
    // repainted by the scroll itself.
    m_redrawFirst = m_redrawLast = -1;
    if (first <= last && m_textData->nline() > 0)
        InvalidateBox(RedrawBox(first, last));
}

// --- Caret -------------------------------------------------------------------------------------------

Box2i ntex::CaretInvalidBox() const
{
    Box2i box;
    find_rect(static_cast<long>(m_textData->sel_start), &box);
    // Starts one pixel left of the character, in the column where PaintCaret draws, so hiding the
    // caret erases it.
    return Box2i(box.left - 1, box.top, box.right, box.bottom);
}

void ntex::PaintCaret(CageGraf* graf)
{
    Box2i box;
    find_rect(static_cast<long>(m_textData->sel_start), &box);
    graf->PaintBox(Box2i(box.left - 1, box.top, box.left, box.bottom), CXColor(0, 0, 0));
}

void ntex::Idle()
{
    // During a batch nothing is measured or blinked; owed lines stay marked for a later call.
    if (!m_textData || (m_textData->GetFlags() & GTextData::kBatch))
        return;
    update_now(false);
    const unsigned now = Now();
    // Unsigned subtraction survives the millisecond counter wrapping round: from 0xFFFFFFF0 to
    // 0x10 gives 0x20.
    if (now - m_caretTime < kCaretBlinkMilliseconds)
        return;
    const bool empty = m_textData->sel_start == m_textData->sel_end;
    if (m_caretShown) {
        if (empty)
            InvalidateBox(CaretInvalidBox());
        m_caretShown = false;
        m_caretTime = now;
        return;
    }
    // Checked only after the hiding branch, so these flags stop the caret from coming on but do
    // not keep a visible one from going off.
    if (m_flags & (kNoCaretUnfocused | kNoCaret))
        return;
    if (empty) {
        InvalidateBox(CaretInvalidBox());
        m_caretShown = true;
    }
    // With a range selected the caret stays off, yet the interval still restarts.
    m_caretTime = now;
}

// Brings the caret on at once and restarts the blink interval. If it is already shown, the running
// interval is left alone.
void ntex::show_caret()
{
    if ((m_flags & (kNoCaretUnfocused | kNoCaret)) || m_caretShown)
        return;
    if (m_textData->sel_start == m_textData->sel_end) {
        InvalidateBox(CaretInvalidBox());
        m_caretShown = true;
    } else {
        m_caretShown = false;
    }
    m_caretTime = Now();
}

void ntex::hide_caret()
{
    if (!m_caretShown)
        return;
    if (m_textData->sel_start == m_textData->sel_end)
        InvalidateBox(CaretInvalidBox());
    m_caretShown = false;
    m_caretTime = Now();
}

// Only asks for a repaint, whereas draw_caret_now paints straight away. Neither looks at
// m_caretShown, and both skip a selected range.
bool ntex::draw_caret()
{
    if (m_textData->sel_start == m_textData->sel_end)
        InvalidateBox(CaretInvalidBox());
    return true;
}

void ntex::draw_caret_now(CageGraf* graf)
{
    if (m_textData->sel_start == m_textData->sel_end)
        PaintCaret(graf);
}

// --- Pen drawing layer -------------------------------------------------------------------------------

void ntex::InternalMoveTo(CageGraf*, int x, int y)
{
    m_penX = x;
    m_penY = y;
}

void ntex::InternalLineTo(CageGraf* graf, int x, int y)
{
    // The pen's x can hold a fraction after measured text and is cut to a whole pixel before
    // drawing.
    graf->PaintLine(Vector2i(Trunc(m_penX), m_penY), Vector2i(x, y), m_drawingStyle.m_color);
    m_penX = x;
    m_penY = y;
}

void ntex::InternalDrawText(CageGraf* graf, const char* text, unsigned from, unsigned to)
{
    if (to <= from)
        return;
    CXStringArgument bytes(text + from, to - from);
    const int x = Trunc(m_penX);
    graf->DrawText(x, m_penY, bytes, m_drawingStyle);
    const Box2f measured = graf->GetTextDimensions(bytes, x, m_penY, 10000, 1, m_drawingStyle);
    // The pen moves to the right edge of the measured text, so the pieces draw_text sends one
    // after another join up.
    m_penX = measured.right;
}

void ntex::InternalForegroundColor(CageGraf*, const CXColor& color)
{
    if (m_drawingStyle.m_color != color)
        m_drawingStyle.m_color = color;
}

void ntex::InternalBackgroundColor(CageGraf*, const CXColor& color)
{
    m_eraseColor = color;
}

void ntex::InternalEraseRect(CageGraf* graf, const Box2i& box)
{
    graf->PaintBox(box, m_eraseColor);
}

void ntex::InternalTextStyle(CageGraf*, const ntex_style* style)
{
    CXTextStyle& ds = m_drawingStyle;
    bool flush = false;
    // Each field is compared first, so FlushStyle runs once at most, and only if the font, size or
    // face changed. The colour is set without a flush.
    if (ds.m_fontName != style->font) {
        ds.m_fontName = style->font;
        flush = true;
    }
    if (ds.m_size != style->size) {
        ds.m_size = style->size;
        flush = true;
    }
    const uint8_t bold = (style->face & ntex_style::kBold) ? 1 : 0;
    const uint8_t italic = (style->face & ntex_style::kItalic) ? 1 : 0;
    const uint8_t underline = (style->face & ntex_style::kUnderline) ? 1 : 0;
    const uint8_t strike = (style->face & ntex_style::kStrikethrough) ? 1 : 0;
    if (ds.m_bold != bold || ds.m_italic != italic || ds.m_underline != underline || ds.m_strikethrough != strike) {
        ds.m_bold = bold;
        ds.m_italic = italic;
        ds.m_underline = underline;
        ds.m_strikethrough = strike;
        flush = true;
    }
    if (flush)
        ds.FlushStyle();
    if (ds.m_color != style->color)
        ds.m_color = style->color;
}

void ntex::draw_text_bg(CageGraf* graf, int x1, int x2, int baseline, const GTextData::ntexi_style* style)
{
    // A fully transparent background paints nothing and leaves what lies beneath, such as the line
    // background or the highlight.
    if (!(style->back_color.alpha > 0))
        return;
    InternalBackgroundColor(graf, style->back_color);
    const int top = baseline - style->ascent;
    InternalEraseRect(graf, Box2i(x1, top, x2, top + style->line_height));
    InternalBackgroundColor(graf, kWhite);
}

void ntex::draw_strikethrough(CageGraf* graf, int x1, int x2, int baseline, const GTextData::ntexi_style* style)
{
    if (x1 >= x2)
        return;
    // Half the line height below the line's top: baseline 100, ascent 12 and height 16 give y =
    // 96. Drawing it moves the pen, so callers must place the pen again before more text.
    const int y = baseline - style->ascent + style->line_height / 2;
    InternalMoveTo(graf, x1, y);
    InternalLineTo(graf, x2 - 1, y);
}

void ntex::draw_text(CageGraf* graf, const char* text, long first, long count)
{
    if (count <= 0)
        return;
    // Outside code mode the whole piece goes out in one call, in the style already set.
    if (!(m_textData->GetFlags() & GTextData::kCodeMode)) {
        InternalDrawText(graf, text, static_cast<unsigned>(first), static_cast<unsigned>(first + count));
        return;
    }
    const long end = first + count;
    const unsigned char* const* list = m_textData->keyword_list;
    // Text from f up to j has been scanned but not drawn. A match first draws that part plainly,
    // then its own bytes in colour, and moves both past it. The scan starts fresh with each call
    // and looks no further than its own piece.
    long f = first;
    long j = first;
    auto plain = [&](long upTo) {
        InternalDrawText(graf, text, static_cast<unsigned>(f), static_cast<unsigned>(upTo));
    };
    auto coloured = [&](long from, long to, const CXColor& color) {
        InternalForegroundColor(graf, color);
        InternalDrawText(graf, text, static_cast<unsigned>(from), static_cast<unsigned>(to));
        InternalForegroundColor(graf, kBlack);
    };
    while (j < end) {
        const char b = text[j];
        // Quotes are consumed whole further down, so two slashes inside a string do not get here.
        // A comment takes the rest of the piece.
        if (b == '/' && j + 1 < end && text[j + 1] == '/') {
            plain(j);
            coloured(j, end, kCommentColor);
            return;
        }
        if (b == '"' || b == '\'') {
            plain(j);
            long k = j + 1;
            // A quote that is not closed colours everything up to the end.
            long stop = end;
            while (k < end) {
                // Skips the escaped byte too, so \" does not close the string. k may step past the
                // end, which is harmless as stop already holds it.
                if (text[k] == '\\') {
                    k += 2;
                    continue;
                }
                if (text[k] == b) {
                    stop = k + 1;
                    break;
                }
                ++k;
            }
            coloured(j, stop, kStringColor);
            f = j = stop;
            continue;
        }
        // The start of the piece counts as a word boundary, as does its end below.
        const unsigned char before = j == first ? ' ' : static_cast<unsigned char>(text[j - 1]);
        if (list && *list && !IsAsciiWordByte(before)) {
            bool matched = false;
            // The list is one run of bytes, each entry a length followed by that many letters,
            // closed by a zero length: 2, 'i', 'f', 3, 'f', 'o', 'r', 0.
            for (const unsigned char* entry = *list; *entry != 0; entry += 1 + *entry) {
                const long n = static_cast<signed char>(*entry);
                if (n <= 0) {
                    // Lengths run from 1 to 127: a list past that is broken, and the walk stops.
                    CXDebugBreak("ntex.keyword: len <= 0");
                    break;
                }
                // The length is checked before the bytes, so the comparison stays within the
                // piece.
                if (n > end - j || memcmp(entry + 1, text + j, static_cast<size_t>(n)) != 0)
                    continue;
                const unsigned char after = j + n < end ? static_cast<unsigned char>(text[j + n]) : ' ';
                // Goes on to the next entry instead of giving up: in "int", the entry "in" fails
                // because a 't' follows, and a later entry "int" can still match.
                if (IsAsciiWordByte(after))
                    continue;
                plain(j);
                coloured(j, j + n, kKeywordColor);
                f = j = j + n;
                matched = true;
                break;
            }
            if (matched)
                continue;
        }
        ++j;
    }
    plain(end);
}

// --- Drawing -----------------------------------------------------------------------------------------

void ntex::Update(CageGraf* graf, const Box2i& box)
{
    // Paints only the four margin bands, with the corners in the left and right ones; redraw_lines
    // fills the text area.
    if (!(m_flags & kTransparent)) {
        const Box2i& a = m_textArea;
        const Box2i& m = m_margins;
        graf->PaintBox(Box2i(a.left, a.top - m.top, a.right, a.top), m_backgroundColor);
        graf->PaintBox(Box2i(a.left - m.left, a.top - m.top, a.left, a.bottom + m.bottom), m_backgroundColor);
        graf->PaintBox(Box2i(a.right, a.top - m.top, a.right + m.right, a.bottom + m.bottom), m_backgroundColor);
        graf->PaintBox(Box2i(a.left, a.bottom, a.right, a.bottom + m.bottom), m_backgroundColor);
    }
    long first, last;
    get_box_range(box, &first, &last);
    redraw_lines(graf, first, last);
}

void ntex::redraw_lines(CageGraf* graf, long first, long last, bool)
{
    if ((m_textData->GetFlags() & GTextData::kBatch) || m_textData->nline() == 0)
        return;
    const long n = m_textData->nline();
    first = std::clamp(first, 0L, n - 1);
    last = std::clamp(last, first, n - 1);
    const Box2i r = RedrawBox(first, last);
    // Lines partly scrolled out would otherwise paint over the margins. The early return above
    // comes before this push, so push and pop stay paired.
    graf->PushClipRegion(CageRegion(m_textArea), Vector2i(0, 0));
    if (!(m_flags & kTransparent))
        graf->PaintBox(r, m_backgroundColor);
    // The highlight goes under the text, so it is painted before the lines. Its second argument is
    // false when the view has kNoCaretUnfocused or is read-only.
    if (m_textData->sel_start < m_textData->sel_end)
        graf->HiliteRegion(CageRegion(r).Intersect(m_hiliteRegion), !(m_flags & (kNoCaretUnfocused | kReadOnly)));
    for (long i = first; i <= last; ++i)
        redraw_styled_line(graf, i);
    // The caret comes last, on top of the text.
    if (m_caretShown && m_textData->sel_start == m_textData->sel_end)
        PaintCaret(graf);
    graf->PopClipRegion();
}

void ntex::redraw_styled_line(CageGraf* graf, long line)
{
    const GTextData& data = *m_textData;
    const char* bytes = data.GetTextBytes();
    const long length = data.GetTextLength();
    const long start = static_cast<long>(data.hlines[static_cast<size_t>(line)].start);
    long end = std::min<long>(static_cast<long>(data.hlines[static_cast<size_t>(line) + 1].start), length);
    const long lastRun = static_cast<long>(data.style_runs.size()) - 2;
    long run = CheckedLineRun(line);
    const int lineTop = static_cast<int>(data.hlines[static_cast<size_t>(line)].top) + m_originY;
    const int lineBottom = static_cast<int>(data.hlines[static_cast<size_t>(line) + 1].top) + m_originY;
    // A line's ascent is stored in the entry after it, as its end and bottom are.
    const int baseline = lineTop + static_cast<int>(data.hlines[static_cast<size_t>(line) + 1].ascent);

    // Trailing CR and LF bytes are not drawn: "ab" with CR LF shrinks from 4 bytes to 2. Hidden
    // characters end the trimming, and the loop below skips drawing them anyway.
    while (end > start) {
        if (IsHidden(data.GetStyleForCharacterAtIndex(end - 1)))
            break;
        if (!IsLineEndByte(bytes[end - 1]))
            break;
        --end;
    }

    while (run < lastRun && data.style_runs[static_cast<size_t>(run) + 1].ch <= start)
        ++run;
    const GTextData::ntexi_style* style = StyleOfRun(data, run);
    double x = m_originX + 1 + LineIndent(start, style);

    // Covers the full width of the area for lines from first up to but not including end. Where
    // ranges overlap, the earliest in the list wins.
    for (const GTextData::line_background& background : data.line_backgrounds) {
        if (static_cast<long>(background.first) <= line && line < static_cast<long>(background.end)) {
            graf->PaintBox(Box2i(m_textArea.left, lineTop, m_textArea.right, lineBottom), background.color);
            break;
        }
    }

    InternalTextStyle(graf, style);
    InternalMoveTo(graf, Trunc(x), baseline);
    const bool strikeToEdge = (data.GetFlags() & GTextData::kStrikeToEdge) != 0;
    long s = start;
    double sx = x;
    auto struck = [](const GTextData::ntexi_style* st) { return (st->face & ntex_style::kStrikethrough) != 0; };
    // Draws the pending piece from s to p in the style it was measured with, so it has to run
    // before the style changes. The background comes first and the strikethrough last.
    auto flush = [&](long p) {
        draw_text_bg(graf, Trunc(sx), Trunc(x), baseline, style);
        draw_text(graf, bytes, s, p - s);
        if (struck(style) && Trunc(x) > Trunc(sx))
            draw_strikethrough(graf, Trunc(sx), Trunc(x), baseline, style);
    };

    long p = start;
    while (p < end) {
        // Several runs may start at the same offset. After the first, s equals p, so nothing is
        // drawn twice and the last run's style stays.
        while (run < lastRun && data.style_runs[static_cast<size_t>(run) + 1].ch <= p) {
            ++run;
            if (p > s && !IsHidden(style))
                flush(p);
            style = StyleOfRun(data, run);
            InternalTextStyle(graf, style);
            // Puts the pen back on the summed widths, since after drawing it stands at the
            // measured edge or at the end of a strikethrough.
            InternalMoveTo(graf, Trunc(x), baseline);
            s = p;
            sx = x;
        }
        unsigned len;
        const unsigned glyph = data.read_utf8(p, len);
        x += char_width(style, x, glyph, data.read_following_utf8(p));
        // The tab's width is already in x, so the background covers the gap too. In "ab", tab,
        // "cd", the tab at 2 sends out "ab" and the next piece starts at 3; the tab byte itself is
        // not drawn.
        if (glyph == 9) {
            if (!IsHidden(style)) {
                draw_text_bg(graf, Trunc(sx), Trunc(x), baseline, style);
                if (s < p) {
                    draw_text(graf, bytes, s, p - s);
                    if (struck(style))
                        draw_strikethrough(graf, Trunc(sx), Trunc(x), baseline, style);
                } else if (strikeToEdge && struck(style)) {
                    draw_strikethrough(graf, Trunc(sx), Trunc(x), baseline, style);
                }
            }
            s = p + 1;
            sx = x;
            InternalMoveTo(graf, Trunc(x), baseline);
        }
        p += len;
    }
    if (p > s && !IsHidden(style)) {
        // The background of the last piece runs to the right edge of the area and not just to the
        // end of the text. A line that ends in a tab has no last piece.
        draw_text_bg(graf, Trunc(sx), m_textArea.right, baseline, style);
        draw_text(graf, bytes, s, p - s);
        if (struck(style))
            draw_strikethrough(graf, Trunc(sx), strikeToEdge ? m_textArea.right : Trunc(x), baseline, style);
    }
    InternalForegroundColor(graf, kBlack);
}
