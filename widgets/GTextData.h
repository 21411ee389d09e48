// GTextData: the document behind every styled text control. It holds UTF-8 text, the style of every
// byte (a table of distinct styles plus runs that map byte ranges to table entries), the line table
// that its layout pass fills, the selection with its anchor, a one-level undo record that undoes
// itself (so undo and redo alternate), per-line background colours, a keyword list for code colouring,
// and the views (ntex) that observe it.
//
// It draws nothing and receives no events. It tells its observers which lines to redraw, when the
// layout size or the selection changed and when to scroll to the caret, and it stamps a change event
// (kind 0 of its generic events) that the owning control polls.
//
// Text positions are byte offsets. Editing and caret movement work on whole glyphs; offsets given from
// outside are clamped to the text, and broken invariants or bad offsets are reported (CXDebugBreak)
// and clamped. No operation fails to its caller.
//
// Layout is incremental: an edit lays out again from the line before the edited line, and the pass
// stops as soon as it meets a line start that the edit cannot have changed (the line table before the
// edit, shifted by the edit, says where those are), so typing into a large text costs the touched
// lines, a shift of the later line starts and one move of the text's bytes. In no-wrap mode the pass
// runs to the end, because the layout width follows the widest line.
//
// The parts live in three files: the model and its styles (GTextData.cpp), the layout pass and the line
// table (GTextDataLayout.cpp), and editing, selection, undo and the clipboard (GTextDataEdit.cpp).
//
// Main thread only; nothing is locked. The model owns its text, styles, runs, lines, background list
// and undo bytes; it owns neither its observers nor the keyword list.
#pragma once

#include "concurrency/CXGenericEvent.h"
#include "foundation/CXColor.h"
#include "foundation/CXStringEdit.h"
#include "foundation/CXString.h"
#include "platform/qt/KeyboardModifiers.h"
#include "ui/CXTextStyle.h"

#include <cstdint>
#include <deque>
#include <set>
#include <unordered_map>
#include <vector>

class ntex;
// The platform's style scrap of a text paste; only passed through (its presence forces SetText).
struct StScrpRec;

// A style as callers ask for and apply it.
struct ntex_style {
    static constexpr uint32_t kBold = 0x1;
    static constexpr uint32_t kItalic = 0x2;
    static constexpr uint32_t kUnderline = 0x4;
    static constexpr uint32_t kStrikethrough = 0x10000;
    // Hidden text has no width, never breaks a line or a word, and is left out when copying.
    static constexpr uint32_t kHidden = 0x20000;

    CXString font;
    uint32_t face = 0;
    uint16_t size = 0;
    CXColor color;
    // Alpha 0: no background.
    CXColor back_color;
    // Tab-stop x positions in pixels, ascending.
    std::vector<int32_t> tabs;
    // Distance between the implicit tab stops after the last explicit one.
    int32_t tab_interval = 0;
    // Left indent of a line that starts a paragraph (text start, or after CR or LF).
    int32_t first_indent = 0;
    // Left indent of a line that continues a wrapped paragraph.
    int32_t wrap_indent = 0;
};

// change_style's mode bits.
enum : long {
    kStyleModeFont = 0x1,
    kStyleModeFace = 0x2,
    kStyleModeSize = 0x4,
    kStyleModeColor = 0x8,
    kStyleModeToggleFace = 0x20,
    kStyleModeBackColor = 0x40,
    kStyleModeTabs = 0x80,
    kStyleModeIndents = 0x100,
};

class GTextData : public CXGenericEventSource {
public:
    // One entry of the style table: the public fields plus what measuring derives from them.
    struct ntexi_style : ntex_style {
        // Ascent + descent + leading of the font, whole pixels.
        int16_t line_height = 0;
        int16_t ascent = 0;
        // The platform style kept in step with font, size, colour and the bold, italic, underline and
        // strikethrough bits (init_chwidth).
        CXTextStyle text_style;
        // Advances already measured, keyed by (code point << 32) + next code point. Not copied: a copy
        // starts empty. The order of the keys plays no part, so a hash map serves.
        mutable std::unordered_map<uint64_t, float> width_cache;

        ntexi_style() = default;
        ntexi_style(const ntexi_style& other) : ntex_style(other), line_height(other.line_height),
            ascent(other.ascent), text_style(other.text_style) {}
        ntexi_style& operator=(const ntexi_style& other)
        {
            if (this != &other) {
                static_cast<ntex_style&>(*this) = other;
                line_height = other.line_height;
                ascent = other.ascent;
                text_style = other.text_style;
                width_cache.clear();
            }
            return *this;
        }
    };

    // Covers [ch, the next run's ch).
    struct style_run {
        int64_t ch = 0;
        int64_t style = 0;
    };

    // One entry of the line table: line i spans [start, next start) and y [top, next top); ascent is
    // that of line i - 1 (0 in entry 0); run is the style run in force at start or an earlier one.
    struct tabu {
        int64_t start = 0;
        int64_t top = 0;
        int64_t ascent = 0;
        int64_t run = 0;
        bool operator==(const tabu& o) const
        {
            return start == o.start && top == o.top && ascent == o.ascent && run == o.run;
        }
        bool operator!=(const tabu& o) const { return !(*this == o); }
    };

    struct line_background {
        uint32_t first = 0;
        uint32_t end = 0;
        CXColor color;
    };

    // A line range [lo, hi); lo < hi means owed.
    struct line_range {
        uint32_t lo = 0;
        uint32_t hi = 0;
        bool IsOwed() const { return lo < hi; }
        void Widen(long line);
        void Clear() { lo = hi = 0; }
    };

    // flags
    static constexpr long kAutoIndent = 0x1;
    static constexpr long kNoWrap = 0x2;
    static constexpr long kBatch = 0x4;
    static constexpr long kModified = 0x8;
    static constexpr long kCodeMode = 0x80;
    static constexpr long kFixedWidth = 0x100;
    static constexpr long kControlCharacters = 0x200;
    static constexpr long kStrikeToEdge = 0x800;
    static constexpr long kFixedTypingStyle = 0x2000;
    static constexpr long kSilent = 0x4000;

    static constexpr int64_t kSentinelOffset = 0x7FFFFFFF;

    GTextData();
    ~GTextData() override;
    GTextData(const GTextData&) = delete;
    GTextData& operator=(const GTextData&) = delete;

    // --- Flags and width -------------------------------------------------------------------------------
    long GetFlags() const { return flags; }
    void SetFlags(long f);
    void ClearFlags(long f);
    void SetWidth(unsigned w);

    // --- Text access ----------------------------------------------------------------------------------
    long GetTextLength() const { return static_cast<long>(text.GetLength()); }
    CXString GetTextRangeAsString(long a, long b) const;
    const char* GetTextBytes() const { return text.GetBuffer(); }
    unsigned read_utf8(long i, unsigned& len) const;
    unsigned read_utf8(const char* p, unsigned& len) const;
    unsigned read_utf8(const char* p) const;
    unsigned read_following_utf8(long i) const;
    long next_utf8(long i, int* count = nullptr) const;
    long prev_utf8(long i) const;
    const char* next_utf8(const char* p) const;
    const char* prev_utf8(const char* p) const;
    bool keyword(long i, long* len) const;

    // --- Style runs and table --------------------------------------------------------------------------
    void find_char_run(long x, long* run) const;
    const ntexi_style* GetStyleForCharacterAtIndex(long x) const;
    style_run GetStyleRunForCharacterAtIndex(long x) const;
    void add_run(long i, const style_run* r);
    void del_run(long i);
    void combine_styles();
    static void init_chwidth(ntexi_style* s);
    long add_style(const ntexi_style* s);
    void create_style(bool defaults);
    static bool change_style(ntexi_style* dst, const ntex_style* src, long mode);
    void SetStyle(const ntex_style* src, long mode);
    static void get_style(const ntexi_style* s, ntex_style* style, ntex_style* same);
    void GetStyle(ntex_style* style, ntex_style* same) const;
    void* GetStyleList() const { return nullptr; }

    // --- Whole text -----------------------------------------------------------------------------------
    void SetText(const char* bytes, unsigned len, StScrpRec** scrap);

    // --- Observers and change event --------------------------------------------------------------------
    void AddObserver(ntex* view);
    void RemoveObserver(ntex* view);
    void SetChanged();

    // --- Line backgrounds ------------------------------------------------------------------------------
    void ClearLineBackground(uint32_t first, uint32_t end);
    void SetLineBackgroundColor(uint32_t first, uint32_t end, const CXColor& color);

    // --- Layout and the line table (GTextDataLayout.cpp) -----------------------------------------------
    void Recalculate(long from);
    void set_line(long i, long start, long top, long ascent, long run);
    void QueueRecalculate(long line);
    void FlushRecalculate();
    void mark_redraw(long line);
    void PushRedrawToObservers();
    void do_scroll_changed();
    void LineToOffset(long line, long* start, long* end) const;
    void OffsetToLine(long x, long* line) const;
    void locate_line(long y, long* line) const;
    bool word_break(const char* p, long dist, const ntexi_style* s) const;
    bool word_break_glyphs(unsigned head, unsigned cur, const ntexi_style* s) const;
    // Lines in the table (at least 1 once a layout has run).
    long nline() const { return hlines.empty() ? 0 : static_cast<long>(hlines.size()) - 1; }
    // Where an edit's relayout may stop early: line starts after `line` that lie beyond `offset` are
    // known to hold the same text as before the edit. Any other owed layout clears it.
    void NoteEditForRelayout(long line, long offset);
    // The line from which a change at `offset` must be laid out again: the line before the first line
    // of the word that holds it, or an earlier one while that line starts inside a word (a word broken
    // over lines can move up whole once it shrinks). Looks only at lines below validLines.
    long RelayoutStartLine(long offset, long validLines) const;
    // The line that holds x among lines 0 .. validLines - 1 only (entries beyond may be stale); the
    // last of those lines for an x at or past its end.
    long LineOfOffsetWithin(long x, long validLines) const;

    // --- Editing (GTextDataEdit.cpp) -------------------------------------------------------------------
    void SetSelection(long a, long b, bool goal);
    void GetSelection(long* start, long* end) const
    {
        *start = sel_start;
        *end = sel_end;
    }
    long selC() const { return sel_start == sel_anchor ? sel_end : sel_start; }
    void Insert(const char* bytes, long len, bool select);
    void del(long dir);
    void return_key();
    void OffsetToWord(long x, long* start, long* end) const;
    void word_selection(long* start, long* end) const;
    void line_selection(long* start, long* end) const;
    void find_word(long x, long* start, long* end) const;
    long left_of(unsigned long x, const KeyboardModifiers& m) const;
    long right_of(unsigned long x, const KeyboardModifiers& m) const;
    void Undo();
    bool CanUndo() const { return undo_offset != -1; }
    void ClearUndo();
    void Copy() const;
    void Paste();
    bool CanPaste() const;
    void do_hide_caret();
    void do_update_selection();
    void do_caret_moved();
    void do_auto_scroll();

    // --- Fields ---------------------------------------------------------------------------------------
    // Packed keyword list (length byte 1..127 and the bytes, ended by a 0 byte); not owned.
    const unsigned char* const* keyword_list = nullptr;
    std::vector<line_background> line_backgrounds;
    CXStringEdit text;
    line_range pending_redraw;
    line_range pending_recalc;
    std::vector<tabu> hlines;
    // Entries are only appended (SetText clears it); a deque keeps their addresses.
    std::deque<ntexi_style> styles;
    std::vector<style_run> style_runs;
    int32_t layout_width = 100;
    int32_t total_height = 0;
    int64_t sel_start = 0;
    int64_t sel_end = 0;
    int64_t sel_anchor = 0;
    ntexi_style typing_style;
    long flags = 0;
    int64_t undo_offset = -1;
    int64_t undo_inserted_length = 0;
    char* undo_saved_bytes = nullptr;
    int64_t undo_saved_length = 0;
    std::set<ntex*> observers;
    CXGenericEventTimestamp change_stamp;

protected:
    CXGenericEvent* InternalCreateGenericEvent(unsigned long kind) const override;

private:
    // The relayout's early stop (see NoteEditForRelayout): -1 when unknown.
    long m_relayoutStableLine = -1;
    long m_relayoutStableOffset = -1;
    // Set when the early stop is not to be trusted until the next pass (several edits owed, or a
    // layout owed for another reason).
    bool m_relayoutBlocked = false;
    // Set when the table no longer follows the layout rules in force (code mode was left): the next
    // pass is a full one.
    bool m_lineTableStale = false;
    // Scratch of the layout pass, kept to spare allocations.
    std::vector<tabu> m_freshLines;

    void PickUpTypingStyle();

public:
    // Equal in font name, face, size, colours, indents, tab interval and tab stops (add_style's test).
    static bool SameStyleFields(const ntex_style& a, const ntex_style& b);
};

// The advance of ch drawn in the style at pen position x and followed by next: 0 for hidden text and
// line ends, the distance to the next tab stop for a tab, else the measured (and cached) advance.
double char_width(const GTextData::ntexi_style* style, double x, unsigned ch, unsigned next);
