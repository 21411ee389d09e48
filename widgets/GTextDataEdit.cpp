// Editing the styled text model: the selection, the one replacement that changes text (Insert),
// deletion and the return key, word and line selection, caret movement, the one-level undo that
// undoes itself, and copy and paste through the clipboard's "TEXT" flavour.
#include "widgets/GTextData.h"

#include "foundation/CXDebug.h"
#include "ui/KolmSoup.h"
#include "widgets/ntex.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

inline bool IsBlank(unsigned c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

// Any code point above 127 counts as part of a word, so accented letters and non-Latin scripts
// move as words, and so does non-ASCII punctuation.
inline bool IsWordGlyph(unsigned c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c > 127;
}

inline bool IsUpper(unsigned c)
{
    return c >= 'A' && c <= 'Z';
}

inline bool IsLower(unsigned c)
{
    return c >= 'a' && c <= 'z';
}

inline bool IsDigit(unsigned c)
{
    return c >= '0' && c <= '9';
}

// Blanks, ',' and ';': one class for sub-word movement.
inline bool IsSeparator(unsigned c)
{
    return IsBlank(c) || c == ',' || c == ';';
}

// ASCII, neither letter nor digit.
inline bool IsAsciiPunctuation(unsigned c)
{
    return c < 128 && !IsUpper(c) && !IsLower(c) && !IsDigit(c);
}

// The string is built on first use and then shared by Copy, Paste and CanPaste, so that writing
// and reading use the same flavour.
const CXString& TextFlavor()
{
    static const CXString s_text("TEXT");
    return s_text;
}

} // namespace

// --- Selection ---------------------------------------------------------------------------------------

void GTextData::PickUpTypingStyle()
{
    // With a fixed typing style the model keeps typing_style as it is, wherever the selection
    // goes.
    if (flags & kFixedTypingStyle)
        return;
    // The glyph before the selection decides, so typing at the end of a bold word stays bold. At
    // offset 0 there is none before, and the style at the text start is taken.
    const ntexi_style* s = GetStyleForCharacterAtIndex(sel_start > 0 ? prev_utf8(static_cast<long>(sel_start)) : 0);
    // Assigning a style empties its width_cache, so an equal style is left in place to keep the
    // advances already measured.
    if (SameStyleFields(*s, typing_style))
        return;
    typing_style = *s;
}

// Takes the ends in either order and clamps them to the text. The anchor is the end that stays put
// while selC gives the moving one: with the anchor at 5, the range 5 to 9 has its caret at 9, and
// the range 2 to 5 has it at 2. If the old anchor is neither end of the new range, the upper end
// becomes the anchor and the caret sits at the lower one.
void GTextData::SetSelection(long a, long b, bool goal)
{
    const long length = GetTextLength();
    long lo = std::clamp(std::min(a, b), 0L, length);
    long hi = std::clamp(std::max(a, b), 0L, length);
    if (lo == hi)
        sel_anchor = lo;
    else if (sel_anchor != lo && sel_anchor != hi)
        sel_anchor = hi;
    // An unchanged range sends no notices at all, not even the caret notice that goal asks for.
    if (lo != sel_start || hi != sel_end) {
        const bool batch = (flags & kBatch) != 0;
        // The views are told to hide the caret while sel_start and sel_end still hold the old
        // position.
        if (!batch)
            do_hide_caret();
        sel_start = lo;
        sel_end = hi;
        if (!batch)
            do_update_selection();
        if (goal)
            do_caret_moved();
    }
    // Done even when the range is unchanged, because the style of the glyph before it may have
    // changed since.
    PickUpTypingStyle();
}

// --- Insert ------------------------------------------------------------------------------------------

void GTextData::Insert(const char* bytes, long len, bool select)
{
    // A null pointer or a negative length turns the call into a plain deletion of the selection.
    if (!bytes || len < 0)
        len = 0;
    if (len == 0)
        bytes = ""; // the buffer copies from it even when there is nothing to copy
    // Returning here, before the undo record is touched, keeps the last real edit undoable after a
    // call that changes nothing.
    if (len == 0 && sel_start == sel_end)
        return;
    const long length = GetTextLength();
    sel_start = std::clamp<int64_t>(sel_start, 0, length);
    sel_end = std::clamp<int64_t>(sel_end, sel_start, length);
    const int64_t selected = sel_end - sel_start;
    // The shift of everything behind the selection: replacing 3 bytes with 5 gives +2, deleting 3
    // gives -3.
    const int64_t d = len - selected;

    // Room first: once runs and lines have moved, the text must follow.
    if (d > 0 && !text.Upsize(text.GetLength(), static_cast<unsigned long>(d) + 1))
        return;
    // Bytes from inside the text would move under the replacement.
    std::vector<char> own;
    if (len > 0 && bytes >= text.GetBuffer() && bytes < text.GetBuffer() + text.GetCapacity()) {
        own.assign(bytes, bytes + len);
        bytes = own.data();
    }

    // The undo record.
    char* saved = nullptr;
    // If the copy cannot be allocated the edit still goes ahead; undoing it then removes the
    // inserted bytes but brings nothing back.
    if (selected > 0) {
        saved = new (std::nothrow) char[static_cast<size_t>(selected)];
        if (saved)
            memcpy(saved, text.GetBuffer() + sel_start, static_cast<size_t>(selected));
        else
            CXDebugBreak("GTextData::Insert> no memory for the undo record");
    }
    delete[] undo_saved_bytes;
    undo_offset = sel_start;
    undo_inserted_length = len;
    undo_saved_bytes = saved;
    undo_saved_length = saved ? selected : 0;

    do_hide_caret();
    // While a layout is owed (batch), only the entries up to the owed start match the text: lines are
    // looked up among those, and the owed layout, which rewrites everything after its start, covers
    // this edit too.
    const bool owed = pending_recalc.IsOwed();
    const long validLines = owed ? static_cast<long>(pending_recalc.lo) : nline();
    const long lineL = LineOfOffsetWithin(static_cast<long>(sel_start), validLines);
    const long lineM = LineOfOffsetWithin(static_cast<long>(sel_end), validLines);
    // Found while the line table still matches the text (the bytes before the edit stay as they are).
    const long relayoutFrom = RelayoutStartLine(static_cast<long>(sel_start), validLines);

    // Runs.
    const long typing = len > 0 ? add_style(&typing_style) : -1;
    long cover;
    find_char_run(static_cast<long>(sel_start), &cover);
    // The last entry of style_runs only closes the final run, so the last real run is at size - 2
    // and the loop below leaves the closing entry's offset alone.
    const long lastRun = static_cast<long>(style_runs.size()) - 2;
    // A pure deletion has typing at -1, which matches no table index, and so takes the other
    // branch. Growing means moving only the later starts: one byte typed at 4 in a run covering 0
    // to 10 moves the next start from 10 to 11.
    if (selected == 0 && style_runs[static_cast<size_t>(cover)].style == typing &&
        (style_runs[static_cast<size_t>(cover)].ch < sel_start || sel_start == 0)) {
        // Typing in the style of the run that covers the caret: the run simply grows. (Splitting it
        // and merging the pieces again would leave the same runs, with line entries pointing early.)
        for (long i = cover + 1; i <= lastRun; ++i)
            style_runs[static_cast<size_t>(i)].ch += d;
    } else {
        // Cutting the run at sel_end makes the replaced range end on a run boundary. Replacing 3
        // to 6 in a single run A with 2 bytes of style B first gives A at 0 and A at 6; the shift
        // by -1 moves the second to 5, and adding B at 3 leaves A 0, B 3, A 5. At the text end
        // nothing follows that would need its own run.
        if (sel_end > 0 && sel_end < length) {
            long r;
            find_char_run(static_cast<long>(sel_end), &r);
            if (style_runs[static_cast<size_t>(r)].ch != sel_end) {
                style_run split{sel_end, style_runs[static_cast<size_t>(r)].style};
                add_run(r, &split);
            }
        }
        long i;
        find_char_run(static_cast<long>(sel_start), &i);
        while (i < static_cast<long>(style_runs.size()) - 1) {
            const style_run& r = style_runs[static_cast<size_t>(i)];
            // Runs that lie wholly inside the selection go. The index stays where it is after a
            // deletion, since the next run has moved into that slot.
            if (r.ch >= sel_start && style_runs[static_cast<size_t>(i) + 1].ch <= sel_end)
                del_run(i);
            else if (r.ch >= sel_end)
                break;
            else
                ++i;
        }
        long first;
        find_char_run(static_cast<long>(sel_start), &first);
        for (size_t k = static_cast<size_t>(first); k + 1 < style_runs.size(); ++k) {
            style_run& r = style_runs[k];
            // A run that still starts inside the selection reaches past sel_end, as the last run
            // does when the selection goes to the text end. Its start moves behind the inserted
            // bytes; runs from sel_end on just shift by d.
            if (r.ch >= sel_start && r.ch < sel_end)
                r.ch = sel_start + len;
            else if (r.ch >= sel_end)
                r.ch += d;
        }
        if (len > 0) {
            long r;
            find_char_run(static_cast<long>(sel_start), &r);
            style_run added{sel_start, typing};
            // For an edit at offset 0 the first run has been moved to len, so the new run has to
            // go in front of it (-1) rather than after it.
            if (style_runs[static_cast<size_t>(r)].ch > sel_start)
                add_run(-1, &added);
            else
                add_run(r, &added);
        }
        combine_styles();
    }

    // Line starts after the replaced bytes move with them.
    if (!owed)
        for (size_t k = static_cast<size_t>(lineM) + 1; k < hlines.size(); ++k)
            hlines[k].start += d;

    // The undo copy, the line lookups and the relayout start needed the old bytes, so the text
    // changes only now; from here on GetTextLength gives the new length.
    text.Replace(static_cast<unsigned long>(sel_start), static_cast<unsigned long>(selected),
                 CXStringArgument(bytes, static_cast<unsigned long>(len)));

    const int64_t c = sel_start + len;
    // With select set, sel_start stays and the inserted text ends up selected, which Undo relies
    // on; otherwise the selection collapses behind it.
    if (!select)
        sel_start = c;
    sel_end = sel_anchor = c;

    // The table has not been laid out again yet. Its shifted starts are good enough to find the
    // caret's line, but while a layout is owed only the valid lines may be asked.
    const long lineC = owed ? LineOfOffsetWithin(static_cast<long>(c), validLines) : [&] {
        long line;
        OffsetToLine(static_cast<long>(c), &line);
        return line;
    }();
    mark_redraw(lineL);
    mark_redraw(lineC);
    // The stop position is given before the layout is queued, so that the pass can use it: beyond
    // c, line starts after lineM hold the same text as before.
    NoteEditForRelayout(lineM, static_cast<long>(c));
    QueueRecalculate(relayoutFrom);

    // In a batch the selection, caret and scroll notices are held back here, while SetChanged
    // below still runs so that the owner sees the edit.
    if (!(flags & kBatch)) {
        do_update_selection();
        do_caret_moved();
    }
    SetChanged();
    if (!(flags & kBatch))
        do_auto_scroll();
}

// A selection is deleted whatever dir says. Otherwise 1 removes the glyph after the caret and -1
// the one before it; at the matching text end, or for another value, nothing happens.
void GTextData::del(long dir)
{
    if (sel_start < sel_end) {
        Insert(nullptr, 0, false);
        return;
    }
    const long caret = static_cast<long>(sel_start);
    long a, b;
    if (dir == 1) {
        if (caret >= GetTextLength())
            return;
        a = caret;
        b = next_utf8(caret);
    } else if (dir == -1) {
        if (caret <= 0)
            return;
        a = prev_utf8(caret);
        b = caret;
    } else {
        return;
    }
    // The range is set directly instead of through SetSelection, so the views get no notice of a
    // passing selection and typing_style is not picked up from the text around it. Insert sends
    // the notices for the final state.
    sel_start = a;
    sel_end = b;
    sel_anchor = a;
    Insert(nullptr, 0, false);
}

void GTextData::return_key()
{
    if (!(flags & kAutoIndent)) {
        Insert("\r", 1, false);
        return;
    }
    // Holds the CR and up to 253 blanks; a longer indent is cut off there.
    char buffer[254];
    buffer[0] = '\r';
    long count = 1;
    long line;
    OffsetToLine(static_cast<long>(sel_start), &line);
    long start, end;
    LineToOffset(line, &start, &end);
    const char* bytes = text.GetBuffer();
    // Stopping at sel_start keeps blanks behind the caret from being copied: in a line that starts
    // with a tab and two spaces, a caret after the first space yields the tab and one space.
    for (long p = start; p < sel_start && count < 254; ++p) {
        if (bytes[p] != ' ' && bytes[p] != '\t')
            break;
        buffer[count++] = bytes[p];
    }
    // Break and indent go in as one replacement, so a single undo removes both.
    Insert(buffer, count, false);
}

// --- Words and lines ---------------------------------------------------------------------------------

namespace {

// The words from `from` onward, up to `limit`, until one ends at or after x. A word runs from its first
// glyph up to the first glyph at which the break rule answers true.
void ScanWords(const GTextData& data, long from, long limit, long x, long* start, long* end)
{
    long w = from;
    while (w < limit) {
        const unsigned head = data.read_utf8(static_cast<const char*>(data.GetTextBytes() + w));
        // Each word takes at least one glyph before the break rule is asked, so the scan always
        // moves forward.
        long p = data.next_utf8(w);
        while (p < limit) {
            const unsigned cur = data.read_utf8(static_cast<const char*>(data.GetTextBytes() + p));
            // Each glyph is judged against the word's first glyph, not against its neighbour.
            if (data.word_break_glyphs(head, cur, data.GetStyleForCharacterAtIndex(p)))
                break;
            p = data.next_utf8(p);
        }
        // An x on the border between two words belongs to the word that ends there: with words 0
        // to 3 and 3 to 7, x = 3 gives 0 to 3.
        if (p >= x) {
            *start = w;
            *end = p;
            return;
        }
        w = p;
    }
    *start = *end = x;
}

} // namespace

void GTextData::OffsetToWord(long x, long* start, long* end) const
{
    x = std::clamp(x, 0L, GetTextLength());
    long line;
    OffsetToLine(x, &line);
    // The scan stays within the line of x, so a word broken over two lines yields only the part on
    // this line. The table has one entry more than lines, which makes line + 1 valid; before any
    // layout the whole text serves as one line.
    const long from = nline() > 0 ? static_cast<long>(hlines[static_cast<size_t>(line)].start) : 0;
    const long limit = nline() > 0 ? static_cast<long>(hlines[static_cast<size_t>(line) + 1].start) : GetTextLength();
    ScanWords(*this, from, limit, x, start, end);
}

void GTextData::word_selection(long* start, long* end) const
{
    // The selection grows to the start of the word at its first end and to the end of the word at
    // its other end; the remaining two results are dropped.
    long s, e, unused;
    OffsetToWord(*start, &s, &unused);
    OffsetToWord(*end, &unused, &e);
    *start = s;
    *end = e;
}

void GTextData::line_selection(long* start, long* end) const
{
    long line;
    OffsetToLine(*start, &line);
    long s, e;
    LineToOffset(line, &s, &e);
    *start = s;
    // The end becomes the start of the following line, so the line's terminator is included. An
    // end that already sits at a line start takes in that whole line too.
    OffsetToLine(*end, &line);
    *end = line + 1 <= nline() ? static_cast<long>(hlines[static_cast<size_t>(line) + 1].start) : GetTextLength();
}

void GTextData::find_word(long x, long* start, long* end) const
{
    x = std::clamp(x, 0L, GetTextLength());
    long line;
    OffsetToLine(x, &line);
    long s, e;
    // Starting one line early and scanning to the text end finds a word whole when it began on the
    // previous line or runs on into the next, which OffsetToWord would cut.
    LineToOffset(line - 1 < 0 ? 0 : line - 1, &s, &e);
    ScanWords(*this, s, GetTextLength(), x, start, end);
}

// --- Caret movement ----------------------------------------------------------------------------------

long GTextData::right_of(unsigned long ux, const KeyboardModifiers& m) const
{
    const long length = GetTextLength();
    // The comparison is done unsigned, so a negative offset passed by a caller arrives as a huge
    // value and ends at the text end.
    long x = static_cast<long>(std::min<unsigned long>(ux, static_cast<unsigned long>(length)));
    if (x >= length)
        return length;
    auto glyph = [&](long p) { return read_utf8(static_cast<const char*>(text.GetBuffer() + p)); };
    if (m.IsSet(KeyboardModifiers::kCommand)) {
        long line;
        OffsetToLine(x, &line);
        long next = line + 1 <= nline() ? static_cast<long>(hlines[static_cast<size_t>(line) + 1].start) : length;
        const long lineStart = static_cast<long>(hlines[static_cast<size_t>(line)].start);
        // Stepping back over one trailing blank keeps the caret on this line: for a line from 10
        // to 18 that ends in CR the result is 17, not the next line's start. Testing a single byte
        // is enough, as no byte of a multi-byte UTF-8 glyph equals a blank.
        if (next > lineStart && IsBlank(static_cast<unsigned char>(text.GetBuffer()[next - 1])))
            --next;
        return next;
    }
    if (m.IsSet(KeyboardModifiers::kOption)) {
        // Non-word glyphs are skipped first, then the word itself, so the caret lands behind the
        // next word: in "a, bc" it goes from 1 to 5.
        while (x < length && !IsWordGlyph(glyph(x)))
            x = next_utf8(x);
        while (x < length && IsWordGlyph(glyph(x)))
            x = next_utf8(x);
        return x;
    }
    if (m.IsSet(KeyboardModifiers::kControl)) {
        const unsigned c = glyph(x);
        if (IsUpper(c)) {
            long p = x;
            long capitals = 0;
            while (p < length && IsUpper(glyph(p))) {
                p = next_utf8(p);
                ++capitals;
            }
            // One capital followed by lower case moves as a unit, so "Hello" is passed whole.
            // After several capitals the last one belongs to the next part: in "XMLFile" the run
            // stops at 4 and one step back gives 3, before the F.
            if (p < length && IsLower(glyph(p))) {
                if (capitals == 1) {
                    while (p < length && IsLower(glyph(p)))
                        p = next_utf8(p);
                    return p;
                }
                return prev_utf8(p);
            }
            return p;
        }
        auto passRun = [&](bool (*inClass)(unsigned)) {
            long p = x;
            while (p < length && inClass(glyph(p)))
                p = next_utf8(p);
            return p;
        };
        if (IsLower(c))
            return passRun(IsLower);
        if (IsDigit(c))
            return passRun(IsDigit);
        if (IsSeparator(c))
            return passRun(IsSeparator);
        // The first glyph is passed whatever it is, which guarantees progress for non-ASCII glyphs
        // as well. Blanks count as ASCII punctuation here, so in "+= x" the caret goes from 0 to
        // 3.
        long p = next_utf8(x);
        while (p < length && IsAsciiPunctuation(glyph(p)))
            p = next_utf8(p);
        return p;
    }
    return next_utf8(x);
}

long GTextData::left_of(unsigned long ux, const KeyboardModifiers& m) const
{
    const long length = GetTextLength();
    long x = static_cast<long>(std::min<unsigned long>(ux, static_cast<unsigned long>(length)));
    if (x == 0)
        return 0;
    // Needs p > 0; the callers test this before each call.
    auto glyphBefore = [&](long p) {
        return read_utf8(static_cast<const char*>(text.GetBuffer() + prev_utf8(p)));
    };
    if (m.IsSet(KeyboardModifiers::kCommand)) {
        long line;
        OffsetToLine(x, &line);
        long s, e;
        LineToOffset(line, &s, &e);
        return s;
    }
    if (m.IsSet(KeyboardModifiers::kOption)) {
        // The mirror of right_of: blanks and punctuation first, then the word, so the caret lands
        // at a word's start.
        while (x > 0 && !IsWordGlyph(glyphBefore(x)))
            x = prev_utf8(x);
        while (x > 0 && IsWordGlyph(glyphBefore(x)))
            x = prev_utf8(x);
        return x;
    }
    if (m.IsSet(KeyboardModifiers::kControl)) {
        const unsigned c = glyphBefore(x);
        auto backRun = [&](long p, bool (*inClass)(unsigned)) {
            while (p > 0 && inClass(glyphBefore(p)))
                p = prev_utf8(p);
            return p;
        };
        if (IsUpper(c))
            return backRun(x, IsUpper);
        if (IsLower(c)) {
            // Takes the lower-case run and at most one capital before it: from the end of "fooBar"
            // the run goes back to 4, and the B makes it 3.
            long p = backRun(x, IsLower);
            if (p > 0 && IsUpper(glyphBefore(p)))
                p = prev_utf8(p);
            return p;
        }
        if (IsDigit(c))
            return backRun(x, IsDigit);
        if (IsSeparator(c))
            return backRun(x, IsSeparator);
        // As in right_of, one glyph is passed unconditionally and then the ASCII punctuation
        // before it.
        return backRun(prev_utf8(x), IsAsciiPunctuation);
    }
    return prev_utf8(x);
}

// --- Undo --------------------------------------------------------------------------------------------

void GTextData::Undo()
{
    if (undo_offset == -1)
        return;
    // The record moves into locals and the fields are cleared first, because Insert frees
    // undo_saved_bytes before it reads its input. Left in place, the bytes to restore would be
    // gone by then.
    const int64_t offset = undo_offset;
    const int64_t inserted = undo_inserted_length;
    char* saved = undo_saved_bytes;
    const int64_t savedLength = undo_saved_length;
    undo_offset = -1;
    undo_inserted_length = 0;
    undo_saved_bytes = nullptr;
    undo_saved_length = 0;
    // Selecting the inserted range lets one Insert do the reversal and record its inverse. After
    // typing "abc" over "xy" at 10, this selects 10 to 13 and puts "xy" back; the new record is
    // offset 10, length 2, saved "abc", so the next call redoes the typing.
    SetSelection(static_cast<long>(offset), static_cast<long>(offset + inserted), false);
    Insert(saved, saved ? static_cast<long>(savedLength) : 0, true);
    delete[] saved;
}

void GTextData::ClearUndo()
{
    delete[] undo_saved_bytes;
    undo_saved_bytes = nullptr;
    undo_saved_length = 0;
    undo_offset = -1;
    undo_inserted_length = 0;
}

// --- Clipboard ---------------------------------------------------------------------------------------

void GTextData::Copy() const
{
    // With nothing selected the clipboard keeps its content.
    if (sel_start >= sel_end)
        return;
    CXStringEdit bytes;
    long r;
    find_char_run(static_cast<long>(sel_start), &r);
    for (size_t i = static_cast<size_t>(r); i + 1 < style_runs.size(); ++i) {
        const int64_t from = std::max(style_runs[i].ch, sel_start);
        const int64_t to = std::min(style_runs[i + 1].ch, sel_end);
        // Each run is clipped to the selection, so the first and last ones contribute only their
        // selected part.
        if (from >= sel_end)
            break;
        if (from >= to)
            continue;
        if (styles[static_cast<size_t>(style_runs[i].style)].face & ntex_style::kHidden)
            continue;
        bytes.Add(CXStringArgument(text.GetBuffer() + from, static_cast<unsigned long>(to - from)));
    }
    KolmSoupClipboard clipboard(true);
    clipboard.AddItem(0, TextFlavor(), bytes.GetBuffer(), static_cast<uint32_t>(bytes.GetLength()));
}

void GTextData::Paste()
{
    KolmSoupClipboard clipboard(false);
    const uint32_t size = clipboard.GetItemFlavorSize(0, TextFlavor());
    if (size == 0)
        return;
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[size]);
    if (!bytes) {
        CXDebugBreak("GTextData::Paste> no memory for %u bytes", size);
        return;
    }
    // A failed read leaves the text, the selection and the undo record as they were.
    if (!clipboard.GetItemFlavorData(0, TextFlavor(), bytes.get(), size).IsOK())
        return;
    // The pasted bytes replace the selection in the current typing style and can be undone in one
    // step.
    Insert(bytes.get(), static_cast<long>(size), false);
}

bool GTextData::CanPaste() const
{
    KolmSoupClipboard clipboard(false);
    return clipboard.GetItemFlavorExists(0, TextFlavor());
}

// --- Observer notices --------------------------------------------------------------------------------

void GTextData::do_hide_caret()
{
    // The batch test sits here because Insert calls this without one; the notices below have none,
    // so their callers decide.
    if (flags & kBatch)
        return;
    // A view must not be erased from the set during its own callback, since that would invalidate
    // the iterator of this loop; the same holds for the loops below.
    for (ntex* view : observers)
        view->hide_caret();
}

void GTextData::do_update_selection()
{
    for (ntex* view : observers)
        view->ObsUpdateSelection();
}

void GTextData::do_caret_moved()
{
    for (ntex* view : observers)
        view->ObsCaretMoved();
}

void GTextData::do_auto_scroll()
{
    for (ntex* view : observers)
        view->AutoScroll();
}
