// The styled text model: construction, flags, text access, style runs and the style table, the change
// event, observers and line backgrounds.
#include "widgets/GTextData.h"

#include "foundation/CXDebug.h"
#include "foundation/CXUnicode.h"
#include "widgets/ntex.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kDefaultFontName = "Times New Roman";
constexpr uint16_t kDefaultSize = 12;

} // namespace

// Compares the fields a caller can set and none of the derived ones (widths, metrics), so
// add_style can tell that two styles may share one table entry.
bool GTextData::SameStyleFields(const ntex_style& a, const ntex_style& b)
{
    return a.font == b.font && a.face == b.face && a.size == b.size && a.color == b.color &&
           a.back_color == b.back_color && a.first_indent == b.first_indent && a.wrap_indent == b.wrap_indent &&
           a.tab_interval == b.tab_interval && a.tabs == b.tabs;
}

// Grows the half-open range lo..hi to take in the line. Widen(7) on an empty range gives 7..8, and
// Widen(3) after it gives 3..8.
void GTextData::line_range::Widen(long line)
{
    // A negative line counts as 0, and the cap at 0xFFFFFFFE keeps n + 1 from wrapping round to 0.
    uint32_t n = line < 0 ? 0u : static_cast<uint32_t>(std::min<long>(line, 0xFFFFFFFEL));
    if (!IsOwed()) {
        lo = n;
        hi = n + 1;
    } else {
        lo = std::min(lo, n);
        hi = std::max(hi, n + 1);
    }
}

GTextData::GTextData()
{
    typing_style.font = kDefaultFontName;
    typing_style.size = kDefaultSize;
    typing_style.color = CXColor(0, 0, 0, 1);
    typing_style.back_color = CXColor(1, 1, 1, 0);
    typing_style.tab_interval = 12;
    // Measured before it is copied into the table, so entry 0 starts with its metrics filled in.
    init_chwidth(&typing_style);
    styles.push_back(typing_style);
    // The second run is a sentinel beyond the text. It gives the last real run an end to read at
    // index i + 1, which is why loops over the runs stop one entry early.
    style_runs = {{0, 0}, {kSentinelOffset, 0}};
    Recalculate(-2);
}

GTextData::~GTextData()
{
    // The change event reads change_stamp: it must go before the field does.
    DeleteGenericEvents();
    delete[] undo_saved_bytes;
}

// --- Flags and width ---------------------------------------------------------------------------------

void GTextData::SetFlags(long f)
{
    flags |= f;
    // Both flags change where lines break, so the whole table is redrawn and laid out again;
    // widening by 0 and by nline() covers it from end to end.
    if (f & (kNoWrap | kCodeMode)) {
        pending_redraw.Widen(0);
        pending_redraw.Widen(nline());
        if (!(flags & kBatch))
            PushRedrawToObservers();
        NoteEditForRelayout(-1, -1);
        QueueRecalculate(0);
    }
}

void GTextData::ClearFlags(long f)
{
    // Leaving code mode lays nothing out: the table still breaks lines by code words, so the next
    // pass, whatever owes it, starts from the top and runs to the end.
    if (f & flags & kCodeMode)
        m_lineTableStale = true;
    // The owed layout is flushed while kBatch still stands; the flag then drops, and the redraw
    // gathered during the batch is pushed once, after the lines are in place.
    if (f & kBatch) {
        FlushRecalculate();
        flags &= ~f;
        PushRedrawToObservers();
    } else {
        flags &= ~f;
    }
    // These flags can move the lines a selection stands on, so each view is told to place it anew.
    if (f & (kNoWrap | kBatch | kCodeMode))
        for (ntex* view : observers)
            view->ObsUpdateSelection();
}

void GTextData::SetWidth(unsigned w)
{
    // Compared in 64 bits, so the unsigned width is not mixed with the signed field. An unchanged
    // width costs no layout.
    if (static_cast<int64_t>(w) == layout_width)
        return;
    layout_width = static_cast<int32_t>(w);
    NoteEditForRelayout(-1, -1);
    QueueRecalculate(0);
}

// --- Text access -------------------------------------------------------------------------------------

CXString GTextData::GetTextRangeAsString(long a, long b) const
{
    // The range is cut to the text; one that ends up empty or reversed answers the empty string.
    a = std::max(a, 0L);
    b = std::min(b, GetTextLength());
    if (a >= b)
        return CXString();
    return CXString(text.GetBuffer() + a, static_cast<unsigned long>(b - a));
}

// Answers the character that byte i belongs to, even from its middle, and sets len to the bytes
// from i to that character's end. With a three-byte character at 10, i = 11 steps back once and
// gives len 2. Outside the text, or on bytes that do not decode, it answers '.' with len 1.
unsigned GTextData::read_utf8(long i, unsigned& len) const
{
    const long length = GetTextLength();
    if (i < 0 || i >= length) {
        len = 1;
        return '.';
    }
    const char* bytes = text.GetBuffer();
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b >= 32 && b <= 126) {
        len = 1;
        return b;
    }
    long lead = i;
    long steps = 0;
    // A UTF-8 character has at most three following bytes, so the search for its first byte can
    // stop after three steps.
    while (lead > 0 && steps < 3 && IsUTF8FollowingByte(bytes[lead])) {
        --lead;
        ++steps;
    }
    unsigned codePoint = 0;
    unsigned long glyphLength = 0;
    if (!GetUTF8Glyph(CXStringArgument(bytes + lead, static_cast<unsigned long>(length - lead)), codePoint,
                      glyphLength)) {
        len = 1;
        return '.';
    }
    // Stray following bytes behind a shorter character make this 0 or less; len is then held at 1,
    // so a caller that advances by len still moves on.
    long rest = static_cast<long>(glyphLength) - steps;
    len = rest > 0 ? static_cast<unsigned>(rest) : 1u;
    return codePoint;
}

// The pointer forms turn p into an offset, so p has to point into this text's own buffer.
unsigned GTextData::read_utf8(const char* p, unsigned& len) const
{
    return read_utf8(static_cast<long>(p - text.GetBuffer()), len);
}

unsigned GTextData::read_utf8(const char* p) const
{
    unsigned len;
    return read_utf8(p, len);
}

// Answers the character after the one at i, or 0 when there is none or it does not decode.
unsigned GTextData::read_following_utf8(long i) const
{
    const long length = GetTextLength();
    if (i < 0 || i >= length)
        return 0;
    const char* bytes = text.GetBuffer();
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    // Two printable ASCII bytes in a row need no decoding; other cases go the long way below.
    if (b >= 32 && b <= 126 && i + 1 < length) {
        unsigned char n = static_cast<unsigned char>(bytes[i + 1]);
        if (n >= 32 && n <= 126)
            return n;
    }
    unsigned len;
    (void)read_utf8(i, len);
    // From the middle of a character len counts just the rest of it, so next still lands on the
    // following character.
    long next = i + len;
    if (next >= length)
        return 0;
    unsigned codePoint;
    unsigned long glyphLength;
    if (!GetUTF8Glyph(CXStringArgument(bytes + next, static_cast<unsigned long>(length - next)), codePoint,
                      glyphLength))
        return 0;
    return codePoint;
}

// Answers the offset of the next character. The count, when given, grows by the bytes passed over
// and not by one per character: a two-byte character at 4 answers 6 and adds 2. At the text's end
// the offset stays and the count is left alone.
long GTextData::next_utf8(long i, int* count) const
{
    const long length = GetTextLength();
    if (i < 0 || i > length) {
        // An offset outside the text is reported and then pulled to the nearer end, so the call
        // still answers a usable offset.
        CXDebugBreak("GTextData::next_utf8> invalid charIndex %d/%d", static_cast<int>(i), static_cast<int>(length));
        if (i < 0)
            i = 0;
        else
            i = length;
    }
    if (i >= length)
        return length;
    const char* bytes = text.GetBuffer();
    long p = i + 1;
    while (p < length && IsUTF8FollowingByte(bytes[p]))
        ++p;
    if (count)
        *count += static_cast<int>(p - i);
    return p;
}

long GTextData::prev_utf8(long i) const
{
    if (i < 1)
        return 0;
    const char* bytes = text.GetBuffer();
    // Starts on the byte before i and walks back to a leading byte: with a two-byte character at
    // 4, an i of 6 looks at 5 and settles on 4. An i past the end counts as the end.
    long p = std::min(i, GetTextLength()) - 1;
    while (p > 0 && !IsUTF8LeadingByte(bytes[p]))
        --p;
    // In an empty text p starts at -1, which becomes 0 here.
    return std::max(p, 0L);
}

const char* GTextData::next_utf8(const char* p) const
{
    return text.GetBuffer() + next_utf8(static_cast<long>(p - text.GetBuffer()));
}

const char* GTextData::prev_utf8(const char* p) const
{
    return text.GetBuffer() + prev_utf8(static_cast<long>(p - text.GetBuffer()));
}

// Looks for a listed word at i. On entry len holds the bytes that may be read, which must not
// reach past the text; on a match it becomes the word's length, otherwise it is unchanged. The
// byte before i is not looked at, so the caller has to start at a word's beginning.
bool GTextData::keyword(long i, long* len) const
{
    const long available = *len;
    if (!keyword_list || !*keyword_list || available <= 0 || i < 0 || i >= GetTextLength())
        return false;
    const char* at = text.GetBuffer() + i;
    // Entries are a length byte followed by that many characters, and a zero length ends the list.
    // The first entry that fits wins.
    for (const unsigned char* entry = *keyword_list; *entry != 0; entry += 1 + *entry) {
        const long n = static_cast<signed char>(*entry);
        if (n <= 0)
            return false; // lengths run from 1 to 127: the list is broken from here
        if (n > available || memcmp(entry + 1, at, static_cast<size_t>(n)) != 0)
            continue;
        // The word has to end here as well: "int" matches in "int x" but not in "into". A word
        // that fills the available bytes counts as followed by a space.
        unsigned char after = n < available ? static_cast<unsigned char>(at[n]) : ' ';
        bool wordByte = (after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z') ||
                        (after >= '0' && after <= '9') || after == '_';
        if (!wordByte) {
            *len = n;
            return true;
        }
    }
    return false;
}

// --- Style runs --------------------------------------------------------------------------------------

void GTextData::find_char_run(long x, long* run) const
{
    // Finds the last real run that starts at or before x by halving. With runs at 0, 5 and 9
    // before the sentinel, x = 5 gives run 1 and x = 8 does too; the text's end falls in the last
    // real run.
    x = std::clamp(x, 0L, GetTextLength());
    long lo = 0;
    // Minus two leaves the sentinel out of the search.
    long hi = static_cast<long>(style_runs.size()) - 2;
    if (hi < 0)
        hi = 0;
    while (lo < hi) {
        long mid = (lo + hi) / 2;
        // When mid equals lo, lo + 1 is what keeps the search moving.
        if (x >= style_runs[static_cast<size_t>(mid + 1)].ch)
            lo = std::max(lo + 1, mid);
        else
            hi = mid;
    }
    *run = lo;
}

const GTextData::ntexi_style* GTextData::GetStyleForCharacterAtIndex(long x) const
{
    style_run r = GetStyleRunForCharacterAtIndex(x);
    // A run naming a style outside the table falls back to the first entry, so callers get a
    // usable pointer as long as the table has one.
    if (r.style < 0 || r.style >= static_cast<int64_t>(styles.size()))
        return &styles.front();
    return &styles[static_cast<size_t>(r.style)];
}

GTextData::style_run GTextData::GetStyleRunForCharacterAtIndex(long x) const
{
    // A sound table has a real run and the sentinel; anything shorter is reported and answered as
    // well as it can be.
    if (style_runs.size() < 2) {
        CXDebugBreak("GTextData::GetStyleRunForCharacterAtIndex");
        return style_runs.empty() ? style_run() : style_runs.front();
    }
    long run;
    find_char_run(x, &run);
    run = std::min(run, static_cast<long>(style_runs.size()) - 2);
    return style_runs[static_cast<size_t>(run)];
}

// Inserts behind run i, at the front for a negative i. The checks below report a table whose first
// run does not start at 0 or whose starts do not strictly rise, an order find_char_run relies on.
void GTextData::add_run(long i, const style_run* r)
{
    size_t at;
    if (i < 0)
        at = 0;
    else if (static_cast<size_t>(i) + 1 > style_runs.size())
        at = style_runs.size();
    else
        at = static_cast<size_t>(i) + 1;
    style_runs.insert(style_runs.begin() + static_cast<long>(at), *r);
    if (style_runs[0].ch != 0)
        CXDebugBreak("ntex::add_run> style_runs[0].ch != 0");
    if (at > 0 && style_runs[at - 1].ch >= r->ch)
        CXDebugBreak("ntex::add_run> err1");
    if (at + 1 < style_runs.size() && style_runs[at + 1].ch <= r->ch)
        CXDebugBreak("ntex::add_run> err2");
}

// The line table refers to runs by number, so removing one means renumbering the lines that name
// it or a later one.
void GTextData::del_run(long i)
{
    if (i < 0 || static_cast<size_t>(i) >= style_runs.size())
        return;
    style_runs.erase(style_runs.begin() + i);
    // Line runs only grow down the table: find the first entry that names run i or a later one.
    auto first = std::lower_bound(hlines.begin(), hlines.end(), i,
                                  [](const tabu& entry, long value) { return entry.run < value; });
    // With run 3 gone, lines naming runs 2, 3 and 4 name 2, 2 and 3: text of the removed run now
    // belongs to the one before it.
    for (auto it = first; it != hlines.end(); ++it)
        if (it->run > 0 && it->run >= i)
            --it->run;
}

void GTextData::combine_styles()
{
    if (style_runs.size() < 3)
        return;
    // Goes from the back, so a deletion does not shift the runs still to be compared. It begins
    // before the sentinel, which stays, and ends at 1, so the run at 0 stays too. Styles A, A, B,
    // A become A, B, A.
    for (long i = static_cast<long>(style_runs.size()) - 2; i >= 1; --i) {
        const style_run& r = style_runs[static_cast<size_t>(i)];
        const style_run& before = style_runs[static_cast<size_t>(i - 1)];
        if (r.style == before.style || r.ch == before.ch)
            del_run(i);
    }
}

// --- Style table -------------------------------------------------------------------------------------

void GTextData::init_chwidth(ntexi_style* s)
{
    // Brings the measuring style in line with the fields. It has to run after a change of font,
    // size or face, as widths and line height would otherwise still be those of the old style.
    CXTextStyle& ts = s->text_style;
    bool flush = false;
    if (ts.m_fontName != s->font) {
        ts.m_fontName = s->font;
        flush = true;
    }
    if (ts.m_size != s->size) {
        ts.m_size = s->size;
        flush = true;
    }
    const uint8_t bold = (s->face & ntex_style::kBold) ? 1 : 0;
    const uint8_t italic = (s->face & ntex_style::kItalic) ? 1 : 0;
    const uint8_t underline = (s->face & ntex_style::kUnderline) ? 1 : 0;
    const uint8_t strike = (s->face & ntex_style::kStrikethrough) ? 1 : 0;
    if (ts.m_bold != bold || ts.m_italic != italic || ts.m_underline != underline || ts.m_strikethrough != strike) {
        ts.m_bold = bold;
        ts.m_italic = italic;
        ts.m_underline = underline;
        ts.m_strikethrough = strike;
        flush = true;
    }
    // Cached widths hold for one font, size and face, so a difference in those drops them; a new
    // colour below leaves them alone.
    if (flush) {
        ts.FlushStyle();
        s->width_cache.clear();
    }
    if (ts.m_color != s->color)
        ts.m_color = s->color;
    CXTextStyle::Metrics metrics;
    // Without metrics the height and ascent become 0, so no values of an earlier font remain.
    if (ts.GetFontMetrics(metrics)) {
        s->line_height = static_cast<int16_t>(metrics.ascent + metrics.descent + metrics.leading);
        s->ascent = static_cast<int16_t>(metrics.ascent);
    } else {
        s->line_height = 0;
        s->ascent = 0;
    }
}

// Answers the index of an equal entry, or appends one. Entries may therefore be shared by several
// runs.
long GTextData::add_style(const ntexi_style* s)
{
    for (size_t i = 0; i < styles.size(); ++i)
        if (SameStyleFields(styles[i], *s))
            return static_cast<long>(i);
    ntexi_style entry;
    // Copies the settable fields alone; the derived ones are worked out for the new entry by
    // init_chwidth.
    static_cast<ntex_style&>(entry) = static_cast<const ntex_style&>(*s);
    init_chwidth(&entry);
    styles.push_back(std::move(entry));
    return static_cast<long>(styles.size()) - 1;
}

void GTextData::create_style(bool defaults)
{
    if (defaults) {
        typing_style.font = kDefaultFontName;
        typing_style.size = kDefaultSize;
        init_chwidth(&typing_style);
    }
    styles.push_back(typing_style);
    // One run covers the whole text with the entry just added, whatever runs stood before.
    style_runs = {{0, static_cast<int64_t>(styles.size()) - 1}, {kSentinelOffset, 0}};
}

// Copies the fields that mode selects and answers whether something changed, so SetStyle can skip
// measuring the typing style again.
bool GTextData::change_style(ntexi_style* dst, const ntex_style* src, long mode)
{
    bool changed = false;
    if ((mode & kStyleModeFont) && dst->font != src->font) {
        dst->font = src->font;
        changed = true;
    }
    if ((mode & kStyleModeFace) && !(mode & kStyleModeToggleFace) && dst->face != src->face) {
        dst->face = src->face;
        changed = true;
    }
    // Toggling takes the place of setting the face: with bold and italic in src, a bold style
    // becomes plain italic.
    if ((mode & kStyleModeToggleFace) && src->face != 0) {
        dst->face ^= src->face;
        changed = true;
    }
    if ((mode & kStyleModeSize) && dst->size != src->size) {
        dst->size = src->size;
        changed = true;
    }
    if ((mode & kStyleModeColor) && dst->color != src->color) {
        dst->color = src->color;
        changed = true;
    }
    if ((mode & kStyleModeBackColor) && dst->back_color != src->back_color) {
        dst->back_color = src->back_color;
        changed = true;
    }
    if ((mode & kStyleModeTabs) && (dst->tabs != src->tabs || dst->tab_interval != src->tab_interval)) {
        dst->tabs = src->tabs;
        dst->tab_interval = src->tab_interval;
        changed = true;
    }
    if ((mode & kStyleModeIndents) &&
        (dst->first_indent != src->first_indent || dst->wrap_indent != src->wrap_indent)) {
        dst->first_indent = src->first_indent;
        dst->wrap_indent = src->wrap_indent;
        changed = true;
    }
    return changed;
}

void GTextData::SetStyle(const ntex_style* src, long mode)
{
    // kFixedTypingStyle protects the typing style alone; selected text is still restyled below.
    if (!(flags & kFixedTypingStyle) && change_style(&typing_style, src, mode))
        init_chwidth(&typing_style);
    if (sel_start >= sel_end)
        return;
    const long length = GetTextLength();
    // Runs are split at both edges so that the change stops exactly at them. With one run at 0 and
    // a selection of 3 to 7 in ten bytes, the runs then start at 0, 3 and 7, and the one at 3 is
    // restyled.
    for (int64_t edge : {sel_start, sel_end}) {
        if (edge >= length)
            continue; // nothing follows the text's end to give a run to
        long r;
        find_char_run(static_cast<long>(edge), &r);
        if (style_runs[static_cast<size_t>(r)].ch != edge) {
            style_run split{edge, style_runs[static_cast<size_t>(r)].style};
            add_run(r, &split);
        }
    }
    long r;
    find_char_run(static_cast<long>(sel_start), &r);
    for (size_t i = static_cast<size_t>(r); i + 1 < style_runs.size(); ++i) {
        if (style_runs[i].ch >= sel_end)
            break;
        if (style_runs[i].ch < sel_start)
            continue;
        // Works on a copy: the entry may be shared with runs outside the selection, which would
        // change with it.
        ntexi_style changed = styles[static_cast<size_t>(style_runs[i].style)];
        change_style(&changed, src, mode);
        style_runs[i].style = add_style(&changed);
    }
    // Neighbours that now have the same style become one run again, which undoes splits that were
    // not needed.
    combine_styles();
    long startLine, endLine;
    OffsetToLine(static_cast<long>(sel_start), &startLine);
    OffsetToLine(static_cast<long>(sel_end), &endLine);
    mark_redraw(endLine);
    mark_redraw(startLine);
    NoteEditForRelayout(endLine, static_cast<long>(sel_end));
    // The first line already owed is passed along, with nline() standing for none, so an earlier
    // request is taken into account.
    QueueRecalculate(RelayoutStartLine(static_cast<long>(sel_start),
                                       pending_recalc.IsOwed() ? static_cast<long>(pending_recalc.lo) : nline()));
    SetChanged();
}

void GTextData::get_style(const ntexi_style* s, ntex_style* style, ntex_style* same)
{
    // 0xFFFF in same->size means that no style has been taken in yet. From the first one on, it is
    // a flag: 1 while the sizes agree, 0 once they differ.
    if (same->size == 0xFFFF) {
        style->face = s->face;
        style->size = s->size;
        same->size = 1;
    } else {
        // Clears the face bits that differ from the previous style and does not set them again.
        // Bold followed by bold italic clears italic and leaves bold marked as common.
        same->face &= ~(style->face ^ s->face);
        style->face = s->face;
        if (style->size != s->size)
            same->size = 0;
    }
    auto merge = [](const CXColor& value, CXColor& answer, CXColor& sameColor) {
        // A red of -1 means nothing seen yet; afterwards white stands for one common colour and
        // black for a mixture.
        if (sameColor.red == -1) {
            answer = value;
            sameColor = CXColor(1, 1, 1);
        } else if (answer != value) {
            sameColor = CXColor(0, 0, 0);
        }
    };
    merge(s->color, style->color, same->color);
    merge(s->back_color, style->back_color, same->back_color);
}

// Gathers the style of the selection run by run, with same telling which parts all the runs share.
// Without a selection it answers the typing style.
void GTextData::GetStyle(ntex_style* style, ntex_style* same) const
{
    // These are the starting marks get_style looks for; its first call replaces them.
    same->face = 0xFFFFFFFFu;
    same->size = 0xFFFF;
    same->color = CXColor(-1, -1, -1, -1);
    same->back_color = CXColor(-1, -1, -1, -1);
    if (sel_start >= sel_end) {
        get_style(&typing_style, style, same);
        return;
    }
    long r;
    find_char_run(static_cast<long>(sel_start), &r);
    for (size_t i = static_cast<size_t>(r); i + 1 < style_runs.size(); ++i) {
        if (style_runs[i].ch >= sel_end)
            break;
        if (style_runs[i + 1].ch <= sel_start)
            continue;
        get_style(&styles[static_cast<size_t>(style_runs[i].style)], style, same);
    }
}

// --- Whole text --------------------------------------------------------------------------------------

void GTextData::SetText(const char* bytes, unsigned len, StScrpRec** scrap)
{
    if (!bytes)
        len = 0;
    // Setting the text it already has changes nothing, so the styles, the selection and the undo
    // state survive.
    if (!scrap && len == text.GetLength() && (len == 0 || memcmp(bytes, text.GetBuffer(), len) == 0))
        return;
    ClearUndo();
    // Counted before the text goes, so the redraw also reaches old lines the new text no longer
    // fills.
    const long oldLines = nline();
    text.Clear();
    if (len > 0) {
        text.Set(CXStringArgument(bytes, len));
        if (text.GetLength() != len)
            text.Clear(); // no room: the growth failure was reported by the buffer
    }
    styles.clear();
    // The cleared table gets the typing style back as entry 0, and one run spreads it over the new
    // text.
    create_style(false);
    sel_start = sel_end = sel_anchor = 0;
    pending_redraw.Widen(0);
    pending_redraw.Widen(oldLines);
    if (!(flags & kBatch))
        PushRedrawToObservers();
    // Owed ranges name lines of the old text, so they are dropped before the new text is laid out.
    pending_recalc.Clear();
    NoteEditForRelayout(-1, -1);
    Recalculate(-2);
}

// --- Observers and the change event ------------------------------------------------------------------

void GTextData::AddObserver(ntex* view)
{
    if (view)
        observers.insert(view);
}

void GTextData::RemoveObserver(ntex* view)
{
    observers.erase(view);
}

void GTextData::SetChanged()
{
    // Under kSilent neither the stamp nor the modified flag moves, so a change made then does not
    // show as an edit.
    if (flags & kSilent)
        return;
    change_stamp = CXGenericEventTimestamp::GetCurrentTimestamp();
    flags |= kModified;
}

CXGenericEvent* GTextData::InternalCreateGenericEvent(unsigned long kind) const
{
    if (kind == 0)
        return new CXGenericEventTimestampVariable(&change_stamp);
    return CXGenericEventSource::InternalCreateGenericEvent(kind);
}

// --- Line backgrounds --------------------------------------------------------------------------------

void GTextData::ClearLineBackground(uint32_t first, uint32_t end)
{
    if (first >= end)
        return;
    // Ranges are half-open, so 2..5 and 5..8 merely touch, while 2..6 and 5..8 overlap. A range
    // that overlaps is removed as a whole, not trimmed.
    line_backgrounds.erase(std::remove_if(line_backgrounds.begin(), line_backgrounds.end(),
                                          [&](const line_background& b) { return b.first < end && first < b.end; }),
                           line_backgrounds.end());
    mark_redraw(first);
    // The end is exclusive, so the last line to redraw is the one before it.
    mark_redraw(static_cast<long>(end) - 1);
}

void GTextData::SetLineBackgroundColor(uint32_t first, uint32_t end, const CXColor& color)
{
    if (first >= end)
        return;
    // Clearing first keeps two backgrounds from claiming the same line.
    ClearLineBackground(first, end);
    line_backgrounds.push_back({first, end, color});
    mark_redraw(first);
    mark_redraw(static_cast<long>(end) - 1);
}
