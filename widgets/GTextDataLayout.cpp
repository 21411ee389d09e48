// The layout pass of the styled text model: breaking the text into lines at the layout width, the line
// table and its searches, the word-break rule, glyph widths, and the owed layout and redraw.
#include "widgets/GTextData.h"

#include "foundation/CXDebug.h"
#include "foundation/CXUnicode.h"
#include "widgets/ntex.h"

#include <algorithm>
#include <cmath>

namespace {

inline bool IsHidden(const GTextData::ntexi_style* s)
{
    return (s->face & ntex_style::kHidden) != 0;
}

// Each of the two bytes ends a line by itself, so a 13 followed by a 10 gives two line ends.
inline bool IsLineEnd(unsigned c)
{
    return c == 13 || c == 10;
}

// Line ends count as blanks, so a backward search for the start of a word never crosses into the
// paragraph before.
inline bool IsBlank(unsigned c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

inline bool IsAsciiWordByte(unsigned c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Widths are compared as whole units: 100.9 becomes 100 and still fits a width of 100.
inline int64_t Truncate(double v)
{
    return static_cast<int64_t>(v);
}

// Decodes the glyph at p (an offset below length): printable ASCII straight, else the full reader; a
// byte that starts no valid glyph reads as '.' and steps one byte.
inline unsigned DecodeAt(const char* bytes, long p, long length, long& n)
{
    // Read as unsigned, since a plain char may be negative for bytes from 128 up and would then
    // pass the ASCII test.
    unsigned char b = static_cast<unsigned char>(bytes[p]);
    if (b < 0x80) {
        n = 1;
        return b;
    }
    unsigned codePoint;
    unsigned long glyphLength;
    // The reader gets only the bytes that are left, so a glyph cut off by the end of the text is
    // not read beyond it.
    if (GetUTF8Glyph(CXStringArgument(bytes + p, static_cast<unsigned long>(length - p)), codePoint, glyphLength)) {
        n = static_cast<long>(glyphLength);
        return codePoint;
    }
    // Stepping one byte keeps the layout loop moving through malformed text.
    n = 1;
    return '.';
}

} // namespace

// x is the pen position and matters only for tabs. next is the following glyph, since the advance
// of ch can depend on the pair.
double char_width(const GTextData::ntexi_style* style, double x, unsigned ch, unsigned next)
{
    if (IsHidden(style) || IsLineEnd(ch))
        return 0;
    if (ch == 9) {
        // Takes the first stop in list order that lies beyond x, which is the nearest one as long
        // as the list ascends. A stop exactly at x is passed over.
        for (int32_t stop : style->tabs)
            if (stop > x)
                return stop - x;
        const uint32_t last = style->tabs.empty() ? 0u : static_cast<uint32_t>(style->tabs.back());
        const uint32_t interval = static_cast<uint32_t>(style->tab_interval);
        // Without an interval there are no implicit stops, and the tab takes no room.
        if (interval == 0)
            return 0;
        // Implicit stops repeat from the last explicit one. With the last stop at 100, an interval
        // of 40 and x at 130.2, at is 131 and the tab is 40 - 31 = 9 wide; at exactly 140 it takes
        // the full 40. No stop lies beyond x here, so at - last cannot wrap below zero.
        const uint32_t at = static_cast<uint32_t>(static_cast<int64_t>(std::ceil(x)));
        return static_cast<double>(interval - ((at - last) % interval));
    }
    // Both code points share one key, ch in the upper 32 bits and next in the lower. Tabs never
    // get here, because their width depends on x and cannot be cached.
    const uint64_t key = (static_cast<uint64_t>(ch) << 32) + next;
    auto found = style->width_cache.find(key);
    if (found != style->width_cache.end())
        return found->second;
    CXTextStyle::GlyphMetrics metrics;
    float advance = 0;
    if (style->text_style.GetGlyphMetrics(ch, metrics, next >= 32 ? next : 0))
        advance = static_cast<float>(metrics.advance);
    // A failed lookup is stored too, as width 0, so it is not tried again for the same pair.
    style->width_cache.emplace(key, advance);
    return advance;
}

// --- Word breaks -------------------------------------------------------------------------------------

bool GTextData::word_break_glyphs(unsigned head, unsigned cur, const ntexi_style* s) const
{
    // Hidden text takes no room, so a break inside it would gain nothing.
    if (IsHidden(s))
        return false;
    // A segment that starts with a blank ends before the next glyph, so blanks do not stick to the
    // word after them.
    if (IsBlank(head))
        return true;
    if (IsBlank(cur))
        return true;
    // Outside code mode only blanks separate words.
    if (!(flags & kCodeMode))
        return false;
    // After a letter, an underscore or a non-ASCII glyph, digits still belong to the word: "x1"
    // holds together, while "x(" breaks before the parenthesis.
    if ((head < 128 && (IsAsciiWordByte(head) && !(head >= '0' && head <= '9'))) || head > 127)
        return cur < 128 && !IsAsciiWordByte(cur);
    // A segment that starts with a digit holds digits only, so "12ab" breaks before the "a".
    if (head >= '0' && head <= '9')
        return !(cur >= '0' && cur <= '9');
    // Other punctuation stands alone: "+-" may break between the two.
    return true;
}

bool GTextData::word_break(const char* p, long dist, const ntexi_style* s) const
{
    // dist is how many bytes back the segment began. At 0 the glyph is the segment's own first
    // one, and there is nothing to break from.
    if (dist == 0)
        return false;
    return word_break_glyphs(read_utf8(p - dist), read_utf8(p), s);
}

// --- Line table --------------------------------------------------------------------------------------

void GTextData::set_line(long i, long start, long top, long ascent, long run)
{
    if (i < 0)
        return;
    // New slots are filled with -1 so that they differ from real lines; the equality test below
    // then cannot mistake an unwritten slot for an unchanged one.
    if (hlines.size() < static_cast<size_t>(i) + 1)
        hlines.resize(static_cast<size_t>(i) + 1, tabu{-1, -1, -1, -1});
    tabu value{start, top, ascent, run};
    if (hlines[static_cast<size_t>(i)] == value)
        return;
    if (run < 0)
        CXDebugBreak("GTextData::set_line");
    hlines[static_cast<size_t>(i)] = value;
    // The line before is redrawn as well, because its end and its bottom are read from this entry.
    mark_redraw(i > 0 ? i - 1 : 0);
    mark_redraw(i);
}

void GTextData::mark_redraw(long line)
{
    pending_redraw.Widen(line);
    // In a batch the range only grows and waits. Otherwise observers hear of it at once.
    if (!(flags & kBatch))
        PushRedrawToObservers();
}

void GTextData::PushRedrawToObservers()
{
    if (!pending_redraw.IsOwed())
        return;
    // Copied and cleared before the calls, so that a mark made by an observer during the loop
    // starts a new range instead of being wiped afterwards.
    const line_range range = pending_redraw;
    pending_redraw.Clear();
    for (ntex* view : observers)
        view->ObsMarkRedraw(range.lo, range.hi);
}

void GTextData::do_scroll_changed()
{
    for (ntex* view : observers)
        view->ObsScrollChanged();
}

void GTextData::QueueRecalculate(long line)
{
    pending_recalc.Widen(line);
    if (!(flags & kBatch)) {
        // Only the lowest owed line is needed, since the pass runs forward from there. The debt is
        // cleared first, so that a request made during the pass is kept.
        const long lo = pending_recalc.lo;
        pending_recalc.Clear();
        Recalculate(lo);
    }
}

void GTextData::FlushRecalculate()
{
    if (!pending_recalc.IsOwed())
        return;
    const long lo = pending_recalc.lo;
    pending_recalc.Clear();
    Recalculate(lo);
}

// Tells the next Recalculate from which line and offset the old line starts still hold once
// shifted by the edit. That pass uses the note once and resets it.
void GTextData::NoteEditForRelayout(long line, long offset)
{
    // A second edit before the first one's layout ran leaves stale line starts between the two: the
    // pass must then run to the end.
    if (line < 0 || pending_recalc.IsOwed() || m_relayoutBlocked) {
        m_relayoutStableLine = -1;
        m_relayoutStableOffset = -1;
        // Stays set until a pass has run, so a third edit cannot turn the shortcut on again over
        // stale starts.
        m_relayoutBlocked = true;
        return;
    }
    m_relayoutStableLine = line;
    m_relayoutStableOffset = offset;
}

// Only the first validLines entries are searched, since an edit may have left the later ones out
// of order.
long GTextData::LineOfOffsetWithin(long x, long validLines) const
{
    const long n = std::min(validLines, nline());
    if (n <= 0)
        return 0;
    // The last valid line whose start is at or before x.
    auto begin = hlines.begin();
    auto end = hlines.begin() + n;
    auto it = std::upper_bound(begin, end, x, [](long value, const tabu& e) { return value < e.start; });
    return it == begin ? 0 : static_cast<long>(it - begin) - 1;
}

long GTextData::RelayoutStartLine(long offset, long validLines) const
{
    // The word that holds the change may have been broken over lines; its first line is where it
    // can move up from.
    const char* bytes = text.GetBuffer();
    const long length = GetTextLength();
    long wordStart = std::clamp(offset, 0L, length);
    while (wordStart > 0 && !IsBlank(static_cast<unsigned char>(bytes[wordStart - 1])))
        --wordStart;
    // Goes one line further up, because a word that became shorter may now fit at the end of the
    // line before.
    long from = std::max(LineOfOffsetWithin(wordStart, validLines) - 1, 0L);
    while (from > 0 && static_cast<size_t>(from) < hlines.size()) {
        const int64_t start = hlines[static_cast<size_t>(from)].start;
        // A line whose preceding byte is not a blank begins in the middle of a word, so the search
        // goes on up to the line where that word starts.
        if (start <= 0 || start > length || IsBlank(static_cast<unsigned char>(bytes[start - 1])))
            break;
        --from;
    }
    return from;
}

void GTextData::LineToOffset(long line, long* start, long* end) const
{
    if (line < 0) {
        *start = *end = 0;
    } else if (line < nline()) {
        *start = static_cast<long>(hlines[static_cast<size_t>(line)].start);
        *end = static_cast<long>(hlines[static_cast<size_t>(line) + 1].start) - 1;
    } else {
        *start = *end = GetTextLength();
    }
}

void GTextData::OffsetToLine(long x, long* line) const
{
    // The table holds one entry more than there are lines. The test for 0 comes first, so that
    // entry 1 is not read from a table without lines.
    const long n = nline();
    if (n == 0 || x < hlines[1].start) {
        *line = 0;
        return;
    }
    // The closing entry starts at the text length, so a caret at the very end belongs to the last
    // line.
    if (x >= hlines[static_cast<size_t>(n)].start) {
        *line = n - 1;
        return;
    }
    long lo = 0;
    long hi = n;
    while (lo < hi) {
        long mid = (lo + hi) / 2;
        if (x < hlines[static_cast<size_t>(mid)].start)
            hi = mid;
        else if (x < hlines[static_cast<size_t>(mid) + 1].start) {
            *line = mid;
            return;
        } else
            lo = mid + 1;
    }
    *line = std::min(lo, n - 1);
}

// Gives -1 above the first line and the line count below the last, so callers can tell a miss on
// either side from a hit.
void GTextData::locate_line(long y, long* line) const
{
    const long n = nline();
    if (n == 0 || y < hlines[0].top) {
        *line = -1;
        return;
    }
    if (y >= hlines[static_cast<size_t>(n)].top) {
        *line = n;
        return;
    }
    long lo = 0;
    long hi = n;
    while (lo < hi) {
        long mid = (lo + hi) / 2;
        if (y < hlines[static_cast<size_t>(mid)].top)
            hi = mid;
        else if (y < hlines[static_cast<size_t>(mid) + 1].top) {
            *line = mid;
            return;
        } else
            lo = mid + 1;
    }
    *line = std::min(lo, n - 1);
}

// --- The layout pass ---------------------------------------------------------------------------------

void GTextData::Recalculate(long from)
{
    const long length = GetTextLength();
    const char* bytes = text.GetBuffer();
    const bool noWrap = (flags & kNoWrap) != 0;
    const int64_t width = layout_width;
    // The last entry of the run table only closes it, so the last real run is at size - 2.
    const long lastRun = static_cast<long>(style_runs.size()) - 2;
    if (m_lineTableStale) {
        from = -1;
        m_lineTableStale = false;
    }

    // Where the edit that owes this layout left the old line starts valid (shifted by the edit).
    long stableLine = noWrap ? -1 : m_relayoutStableLine;
    const long stableOffset = m_relayoutStableOffset;
    const long oldSize = static_cast<long>(hlines.size());
    // The note is used up here, before the pass, so that it cannot be applied to a later edit.
    m_relayoutStableLine = -1;
    m_relayoutStableOffset = -1;
    m_relayoutBlocked = false;

    // New entries are gathered apart from hlines, because the old table is still needed to find
    // the resync point and to see which lines changed. The member vector keeps its capacity
    // between passes.
    std::vector<tabu>& fresh = m_freshLines;
    fresh.clear();
    // firstIndex: the first entry this pass writes; index: the entry the next line close writes.
    long firstIndex;
    long index;
    int64_t lineStart;
    int64_t top;
    int64_t lineRun;
    if (from < 0 || oldSize < 2) {
        firstIndex = 0;
        index = 1;
        lineStart = 0;
        top = 0;
        lineRun = 0;
        fresh.push_back({0, 0, 0, 0});
        stableLine = -1;
    } else {
        // The last old entry closes the table and starts no line, hence the limit of oldSize - 2.
        from = std::min(from, oldSize - 2);
        const tabu& entry = hlines[static_cast<size_t>(from)];
        firstIndex = from + 1;
        index = from + 1;
        // The edit may have shortened the text or the run table, so the old start and run are
        // brought back into range.
        lineStart = std::clamp<int64_t>(entry.start, 0, length);
        top = entry.top;
        lineRun = std::clamp<int64_t>(entry.run, 0, std::max(lastRun, 0L));
    }

    long run = static_cast<long>(lineRun);
    // Moves forward only. Code that sends p back has to set run back as well.
    auto advanceRun = [&](long p) {
        while (run < lastRun && style_runs[static_cast<size_t>(run) + 1].ch <= p)
            ++run;
    };
    auto styleOf = [&](long r) -> const ntexi_style* {
        int64_t s = style_runs[static_cast<size_t>(r)].style;
        if (s < 0 || s >= static_cast<int64_t>(styles.size()))
            s = 0;
        return &styles[static_cast<size_t>(s)];
    };
    // The indent of a line that starts at `start`, in the style in force there (the view measures
    // lines from the same style).
    auto indentAt = [&](int64_t start) -> double {
        // Searches both ways from a copy of run, because a word that moves down starts before the
        // glyph being read, possibly in an earlier run.
        long r = run;
        while (r > 0 && style_runs[static_cast<size_t>(r)].ch > start)
            --r;
        while (r < lastRun && style_runs[static_cast<size_t>(r) + 1].ch <= start)
            ++r;
        const ntexi_style* s = styleOf(r);
        bool paragraph = start == 0 || IsLineEnd(static_cast<unsigned char>(bytes[start - 1]));
        return (paragraph && !IsHidden(s)) ? s->first_indent : s->wrap_indent;
    };

    advanceRun(static_cast<long>(lineStart));
    double x = indentAt(lineStart) + 1;
    int64_t lineH = 0, lineA = 0;
    int64_t noteRun = lineRun;
    // The pending segment.
    int64_t segStart = lineStart;
    int64_t segBytes = 0;
    unsigned segFirst = 0;
    double w = 0;
    int64_t segH = 0, segA = 0;
    // A line end closes its line only when the next glyph arrives or the text ends, so both cases
    // go through closeLine.
    bool lineEndPending = false;
    int64_t widest = 0;

    // Every line starts from the same state: its start, the run noted there, x at its indent and
    // nothing gathered. So when a line of this pass starts where an old line after the edit starts,
    // with the same run, everything from there on lays out as it did before: the pass stops.
    long candidateOld = -1;
    bool resynced = false;

    auto closeLine = [&]() {
        // The entry pushed here starts the next line, but its top is the bottom of the line just
        // closed and its ascent belongs to that line too. A line's ascent is therefore found in
        // the entry after it.
        top += lineH;
        fresh.push_back({segStart, top, lineA, noteRun});
        ++index;
        lineStart = segStart;
        lineRun = noteRun;
        lineH = lineA = 0;
        x = indentAt(lineStart) + 1;
        // Old starts at or before the edit prove nothing, so only lines beginning after it are
        // compared.
        if (stableLine >= 0 && lineStart > stableOffset) {
            auto begin = hlines.begin() + (stableLine + 1);
            auto end = hlines.begin() + (oldSize - 1);
            if (begin < end) {
                auto it = std::lower_bound(begin, end, lineStart,
                                           [](const tabu& e, int64_t v) { return e.start < v; });
                // The run must match along with the start; the search itself relies on the old
                // starts being in ascending order.
                if (it != end && it->start == lineStart && it->run == lineRun) {
                    candidateOld = static_cast<long>(it - hlines.begin());
                    resynced = true;
                }
            }
        }
    };
    auto commit = [&]() {
        // Moves the segment into the line for good. Until then its width and height are kept
        // apart.
        x += w;
        lineH = std::max(lineH, segH);
        lineA = std::max(lineA, segA);
        noteRun = run;
        segStart += segBytes;
        segBytes = 0;
        w = 0;
        segH = segA = 0;
    };
    auto join = [&](unsigned c, long n, double cw, const ntexi_style* s) {
        if (segBytes == 0)
            segFirst = c;
        segBytes += n;
        w += cw;
        // Height gathers in the segment first, so a tall word that moves down does not raise the
        // line it leaves.
        segH = std::max<int64_t>(segH, s->line_height);
        segA = std::max<int64_t>(segA, s->ascent);
    };

    long p = static_cast<long>(lineStart);
    while (p < length) {
        long n;
        const unsigned c = DecodeAt(bytes, p, length, n);
        const unsigned c2 = read_following_utf8(p);
        advanceRun(p);
        const ntexi_style* s = styleOf(run);
        double cw = char_width(s, x + w, c, c2);
        if (lineEndPending) {
            closeLine();
            lineEndPending = false;
            if (resynced)
                break;
            // The line has just been closed and x is back at the indent, so a tab gets a different
            // width than the one measured above.
            cw = char_width(s, x + w, c, c2);
        } else if (noWrap) {
            widest = std::max(widest, Truncate(x + w + cw));
        } else if (segBytes > 0 && Truncate(x + w + cw) > width) {
            // Nothing is committed to the line yet, so the word has to be cut. At width 25 with x
            // at 1 and glyphs 10 wide, two glyphs reach 21, the third would reach 31, and the cut
            // falls before it. The segBytes test above leaves at least one glyph on a line.
            if (segStart == lineStart) {
                // A word wider than the line breaks before c, which starts the next line.
                commit();
                closeLine();
                if (resynced)
                    break;
                cw = char_width(s, x + w, c, c2);
            } else {
                // The word moves down whole: it is laid out again from the new line's start, so that
                // it meets the same width tests (and tab stops) as on a line that starts with it.
                closeLine();
                if (resynced)
                    break;
                segBytes = 0;
                w = 0;
                segH = segA = 0;
                // Reading goes back to the word's first byte, with the run noted there. This
                // cannot repeat forever: the word now starts its line, so the next overflow takes
                // the cutting branch.
                p = static_cast<long>(lineStart);
                run = static_cast<long>(noteRun);
                continue;
            }
        }

        // A visible line end belongs to the line it ends. A hidden one falls through and does not
        // break the line.
        if (IsLineEnd(c) && !IsHidden(s)) {
            join(c, n, cw, s);
            commit();
            lineEndPending = true;
        } else if (segBytes == 0 || IsHidden(s)) {
            join(c, n, cw, s);
        } else if (IsBlank(segFirst) || c == 9 || c == 32 || ((flags & kCodeMode) && word_break_glyphs(segFirst, c, s))) {
            // A blank or tab stays with the word before it, so the new line after a wrap starts
            // with the word itself.
            if (c == 9 || c == 32) {
                join(c, n, cw, s);
                if (p + n < length) {
                    const unsigned char after = static_cast<unsigned char>(bytes[p + n]);
                    if (IsLineEnd(after)) {
                        // The line end may lie in another run than the blank, and only that run's
                        // style says whether it is hidden.
                        advanceRun(p + n);
                        const ntexi_style* as = styleOf(run);
                        if (!IsHidden(as)) {
                            join(after, 1, 0, as);
                            // The line end has been taken in here, so p must step over it too.
                            n += 1;
                            lineEndPending = true;
                        }
                    }
                }
                commit();
            } else {
                // The break falls before c, which opens a new segment: in " x" the blank is
                // committed and the "x" starts afresh.
                commit();
                join(c, n, cw, s);
            }
        } else {
            join(c, n, cw, s);
        }
        p += n;
    }

    if (resynced) {
        // fresh.back() is the candidate's entry with this pass's values; the old entries after the
        // candidate stand, moved to follow it.
        const long newIndex = index - 1;
        const long oldIndex = candidateOld;
        // How far the remaining lines move down, or up if negative: one added line of height 20
        // gives 20.
        const int64_t deltaTop = fresh.back().top - hlines[static_cast<size_t>(oldIndex)].top;
        // Compared before the entries are shifted, while the indexes of hlines still refer to the
        // old lines.
        for (long i = firstIndex; i <= newIndex; ++i) {
            const tabu& value = fresh[static_cast<size_t>(i - firstIndex)];
            if (i >= oldSize || hlines[static_cast<size_t>(i)] != value) {
                mark_redraw(i > 0 ? i - 1 : 0);
                mark_redraw(i);
            }
        }
        // Counts the old entries behind the candidate, the closing one included.
        const long tailCount = oldSize - 1 - oldIndex;
        if (newIndex != oldIndex) {
            // Makes the old tail follow directly after newIndex. If the candidate was entry 3 and
            // is now 4, one slot is inserted after 3 and the tail moves up by one.
            if (newIndex < oldIndex)
                hlines.erase(hlines.begin() + newIndex + 1, hlines.begin() + oldIndex + 1);
            else
                hlines.insert(hlines.begin() + oldIndex + 1, static_cast<size_t>(newIndex - oldIndex), tabu());
        }
        for (long i = firstIndex; i <= newIndex; ++i)
            hlines[static_cast<size_t>(i)] = fresh[static_cast<size_t>(i - firstIndex)];
        // Only the tops need changing; the starts were already shifted by the edit.
        if (deltaTop != 0)
            for (long i = newIndex + 1; i <= newIndex + tailCount; ++i)
                hlines[static_cast<size_t>(i)].top += deltaTop;
        // If the tail kept both its indexes and its tops, it looks the same and is not redrawn.
        if (newIndex != oldIndex || deltaTop != 0) {
            mark_redraw(newIndex);
            mark_redraw(newIndex + tailCount);
        }
    } else {
        // A text that ends with a line end gets one more, empty line for the caret.
        if (lineEndPending)
            closeLine();
        int64_t h, a;
        if (lineStart < length) {
            // The last word may still be pending, so its height counts along with what was
            // committed.
            h = std::max(lineH, segH);
            a = std::max(lineA, segA);
        } else {
            // An empty last line has no glyph to measure, so it takes the height of the run that
            // holds the last byte, or of the first run if the text is empty.
            long r = 0;
            if (length > 0)
                find_char_run(length - 1, &r);
            h = styleOf(r)->line_height;
            a = styleOf(r)->ascent;
        }
        top += h;
        // The closing entry: its start is the text length and its top the full height, which the
        // searches and total_height rely on.
        fresh.push_back({length, top, a, noteRun});
        for (long i = firstIndex; i <= index; ++i) {
            const tabu& value = fresh[static_cast<size_t>(i - firstIndex)];
            if (value.run < 0)
                CXDebugBreak("GTextData::set_line");
            if (i >= oldSize || hlines[static_cast<size_t>(i)] != value) {
                if (hlines.size() < static_cast<size_t>(i) + 1)
                    hlines.resize(static_cast<size_t>(i) + 1);
                hlines[static_cast<size_t>(i)] = value;
                mark_redraw(i > 0 ? i - 1 : 0);
                mark_redraw(i);
            }
        }
        // Drops old entries left over when the text now has fewer lines.
        hlines.resize(static_cast<size_t>(index) + 1);
    }

    bool scrollChanged = false;
    // Without wrapping the width is a result of the pass: it becomes that of the widest line
    // measured.
    if (noWrap && widest != layout_width) {
        layout_width = static_cast<int32_t>(widest);
        scrollChanged = true;
    }
    const int64_t finalTop = hlines.back().top;
    if (finalTop != total_height) {
        total_height = static_cast<int32_t>(finalTop);
        scrollChanged = true;
    }
    // Width and height share one notice, sent after the line table is complete.
    if (scrollChanged)
        do_scroll_changed();
}
