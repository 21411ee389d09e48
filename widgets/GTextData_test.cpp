// The styled text model: construction, glyph access, style runs and the style table, the change
// event and line backgrounds.
#include "widgets/GTextData.h"
#include "widgets/GTextDataTestFixture.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

namespace {

// Exercises the text model through its public state: a test loads text, selects and styles it or
// writes `style_runs` directly, then checks the tables the model keeps. Offsets count bytes, not
// characters. A style run holds a start offset and an index into `styles`; it reaches to the start
// of the next run, and a sentinel entry closes the list. Tests that write `style_runs` themselves
// must therefore keep the starts rising and end with the sentinel. Each test gets a fresh model.
class TextModelTest : public ::testing::Test {
protected:
    // Declared before `data`, so it is constructed first and destroyed last; the model never
    // outlives its fonts.
    FixedFontWorld fonts;
    GTextData data;

    // Varies a copy of style 0 in the face alone and returns the table index, which is what a
    // style run stores. Style 0 itself stays unchanged.
    long AddStyleWithFace(uint32_t face)
    {
        GTextData::ntexi_style s = data.styles[0];
        s.face = face;
        return data.add_style(&s);
    }
};

TEST_F(TextModelTest, NewModelHasOneEmptyLineAndTheDefaultStyle)
{
    EXPECT_EQ(data.GetTextLength(), 0);
    EXPECT_EQ(data.nline(), 1);
    ASSERT_EQ(data.styles.size(), 1u);
    EXPECT_EQ(data.styles[0].font, "Times New Roman");
    EXPECT_EQ(data.styles[0].size, 12);
    EXPECT_EQ(data.styles[0].color, CXColor(0, 0, 0, 1));
    EXPECT_EQ(data.styles[0].back_color, CXColor(1, 1, 1, 0));
    EXPECT_EQ(data.styles[0].tab_interval, 12);
    EXPECT_EQ(data.styles[0].text_style.m_fontName, "Times New Roman");
    // Even an empty text has a run at 0 besides the sentinel, so the end of a run can be read from
    // the entry after it.
    ASSERT_EQ(data.style_runs.size(), 2u);
    EXPECT_EQ(data.style_runs[0].ch, 0);
    EXPECT_EQ(data.style_runs[1].ch, GTextData::kSentinelOffset);
    EXPECT_EQ(data.layout_width, 100);
    EXPECT_EQ(data.undo_offset, -1);
    EXPECT_FALSE(data.CanUndo());
}

// `length` is the number of bytes from `offset` to the end of the glyph, not the size of the whole
// glyph.
struct GlyphCase {
    const char* name;
    long offset;
    unsigned codePoint;
    unsigned length;
};

class ReadGlyphTest : public TextModelTest, public ::testing::WithParamInterface<GlyphCase> {};

// "a", the euro sign (three bytes), an invalid byte, "b".
TEST_P(ReadGlyphTest, ReadsTheGlyphThatHoldsTheByte)
{
    // The literal is split because `b` is a hex digit and would be absorbed into the `\xFF`
    // escape. Byte offsets: a at 0, the euro sign at 1 to 3, the invalid byte at 4, b at 5, length
    // 6.
    SetText(data, "a\xE2\x82\xAC\xFF"
                  "b");
    const GlyphCase& c = GetParam();
    unsigned len = 0;
    EXPECT_EQ(data.read_utf8(c.offset, len), c.codePoint);
    EXPECT_EQ(len, c.length);
}

// Inside the euro sign the code point stays the same while the length shrinks 3, 2, 1. Invalid
// bytes and offsets outside the text read as a dot of length 1, so the length is never zero in
// these cases.
INSTANTIATE_TEST_SUITE_P(Offsets, ReadGlyphTest,
                         ::testing::Values(GlyphCase{"Ascii", 0, 'a', 1}, GlyphCase{"LeadByte", 1, 0x20AC, 3},
                                           GlyphCase{"MiddleOfThreeBytes", 2, 0x20AC, 2},
                                           GlyphCase{"LastOfThreeBytes", 3, 0x20AC, 1},
                                           GlyphCase{"InvalidByte", 4, '.', 1}, GlyphCase{"AtTheLength", 6, '.', 1},
                                           GlyphCase{"Negative", -1, '.', 1}),
                         [](const ::testing::TestParamInfo<GlyphCase>& info) { return std::string(info.param.name); });

TEST_F(TextModelTest, StepsOverWholeGlyphs)
{
    // Glyphs start at 0, 1, 4 and 5; the last takes four bytes, so the length is 9.
    SetText(data, "a\xE2\x82\xAC"
                  "b\xF0\x9F\x98\x80");
    EXPECT_EQ(data.next_utf8(0L), 1);
    EXPECT_EQ(data.next_utf8(1), 4);
    int count = 0;
    EXPECT_EQ(data.next_utf8(5, &count), 9);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(data.next_utf8(9), 9);
    EXPECT_EQ(data.prev_utf8(9), 5);
    EXPECT_EQ(data.prev_utf8(4), 1);
    EXPECT_EQ(data.prev_utf8(0L), 0);
    // An offset past the end counts as the end, giving the same answer as `prev_utf8(9)`.
    EXPECT_EQ(data.prev_utf8(100), 5);
    // Skips the glyph holding the offset and reads the next one: offset 2 lies inside the euro
    // sign, so the answer is b at 4. After the last glyph the answer is 0.
    EXPECT_EQ(data.read_following_utf8(0), 0x20AC);
    EXPECT_EQ(data.read_following_utf8(2), 'b');
    EXPECT_EQ(data.read_following_utf8(5), 0u);
    // Starts after the valid steps, so the two calls below account for both breaks. They still
    // return usable offsets: -3 steps from 0 to 1, and 12 ends at 9.
    CXDebugCapture capture;
    EXPECT_EQ(data.next_utf8(-3), 1);
    EXPECT_EQ(data.next_utf8(12), 9);
    ASSERT_EQ(capture.Breaks().size(), 2u);
    EXPECT_NE(capture.Breaks()[0].find("GTextData::next_utf8> invalid charIndex -3/9"), std::string::npos);
}

TEST_F(TextModelTest, SetTextWithTheSameBytesKeepsEverything)
{
    SetText(data, "hello world");
    data.SetSelection(0, 5, false);
    ntex_style bold;
    bold.face = ntex_style::kBold;
    data.SetStyle(&bold, kStyleModeFace);
    data.SetSelection(2, 4, false);
    // Replaces the two selected bytes, leaving the selection start at 4 and a change that can be
    // undone. Both must survive setting identical text.
    data.Insert("XY", 2, false);
    const auto runs = data.style_runs;
    const size_t styleCount = data.styles.size();
    SetText(data, TextOf(data));
    EXPECT_EQ(data.style_runs.size(), runs.size());
    EXPECT_EQ(data.styles.size(), styleCount);
    EXPECT_EQ(data.sel_start, 4);
    EXPECT_TRUE(data.CanUndo());
    SetText(data, "other");
    EXPECT_EQ(data.style_runs.size(), 2u);
    EXPECT_EQ(data.sel_start, 0);
    EXPECT_FALSE(data.CanUndo());
}

TEST_F(TextModelTest, SetTextStyleTableRestartsWithTheTypingStyle)
{
    SetText(data, "abc");
    data.SetSelection(0, 3, false);
    ntex_style big;
    big.size = 14;
    data.SetStyle(&big, kStyleModeSize);
    SetText(data, "xyz");
    // The old table is dropped, so indexes start again at 0 and the new text's run must point
    // there.
    ASSERT_EQ(data.styles.size(), 1u);
    EXPECT_EQ(data.styles[0].size, 14) << "the typing style became style 0";
    EXPECT_EQ(data.style_runs[0].style, 0);
}

TEST_F(TextModelTest, AddStyleReusesAnEqualEntry)
{
    GTextData::ntexi_style copy = data.styles[0];
    EXPECT_EQ(data.add_style(&copy), 0);
    EXPECT_EQ(data.styles.size(), 1u);
    // Tab stops take part in the comparison, so this copy no longer equals style 0 and gets an
    // entry of its own.
    copy.tabs = {10};
    EXPECT_EQ(data.add_style(&copy), 1);
    EXPECT_EQ(data.add_style(&copy), 1);
    EXPECT_EQ(data.styles.size(), 2u);
    EXPECT_EQ(data.styles[1].line_height, 11) << "a new entry is measured";
}

TEST_F(TextModelTest, CombineStylesMergesEqualNeighbours)
{
    SetText(data, "0123456789ab");
    const long b = AddStyleWithFace(ntex_style::kBold);
    // The runs at 0 and 5 share style 0, so the one at 5 is redundant. The run at 9 differs and
    // stays, as does the sentinel.
    data.style_runs = {{0, 0}, {5, 0}, {9, b}, {GTextData::kSentinelOffset, 0}};
    data.combine_styles();
    ASSERT_EQ(data.style_runs.size(), 3u);
    EXPECT_EQ(data.style_runs[0].ch, 0);
    EXPECT_EQ(data.style_runs[1].ch, 9);
    EXPECT_EQ(data.style_runs[1].style, b);
}

TEST_F(TextModelTest, DeletingARunPullsLineRunsAlong)
{
    SetText(data, "aaa\rbbb\rccc\rddd");
    const long b = AddStyleWithFace(ntex_style::kBold);
    data.style_runs = {{0, 0}, {4, b}, {8, 0}, {GTextData::kSentinelOffset, 0}};
    // The runs were written behind the model's back, so the line entries have to be rebuilt before
    // their run indexes mean anything.
    data.Recalculate(-1);
    auto runsOfLines = [&] {
        std::vector<int64_t> runs;
        for (const auto& entry : data.hlines)
            runs.push_back(entry.run);
        return runs;
    };
    // A line entry names the run in force where its line's last segment was committed: at or before
    // the run that covers its start.
    EXPECT_EQ(runsOfLines(), (std::vector<int64_t>{0, 0, 1, 2, 2}));
    // Entries naming the deleted run fall back to the one before it, and higher indexes drop by
    // one: 1 becomes 0, 2 becomes 1.
    data.del_run(1);
    EXPECT_EQ(runsOfLines(), (std::vector<int64_t>{0, 0, 0, 1, 1}));
}

TEST_F(TextModelTest, FindsTheRunThatCoversAnOffset)
{
    SetText(data, std::string(40, 'x'));
    const long b = AddStyleWithFace(ntex_style::kBold);
    data.style_runs = {{0, 0}, {10, b}, {20, 0}, {30, b}, {GTextData::kSentinelOffset, 0}};
    for (long x : {-5L, 0L, 9L, 10L, 19L, 20L, 29L, 30L, 40L, 99L}) {
        long run = -1;
        data.find_char_run(x, &run);
        // Runs are ten bytes wide, so division gives the index. Offsets outside the text are
        // clamped first: -5 gives run 0, while 99 becomes 40, then 4, and is capped at 3, the last
        // run before the sentinel.
        long expected = std::clamp(x, 0L, 40L) / 10;
        EXPECT_EQ(run, std::min(expected, 3L)) << "offset " << x;
    }
    EXPECT_EQ(data.GetStyleForCharacterAtIndex(15)->face, ntex_style::kBold);
}

TEST_F(TextModelTest, AddRunReportsBrokenOrder)
{
    CXDebugCapture capture;
    // Starts at 0 like the run already there, so inserting it breaks the strictly rising order.
    GTextData::style_run r{0, 0};
    data.add_run(0, &r);
    ASSERT_FALSE(capture.Breaks().empty());
    EXPECT_NE(capture.Breaks()[0].find("ntex::add_run> err1"), std::string::npos);
}

TEST_F(TextModelTest, GetStyleOverBoldAndPlainClearsBoldInSame)
{
    SetText(data, "bold plain");
    data.SetSelection(0, 4, false);
    ntex_style bold;
    bold.face = ntex_style::kBold;
    data.SetStyle(&bold, kStyleModeFace);
    data.SetSelection(0, 10, false);
    ntex_style style, same;
    // `same` works as a mask: a set face bit means the whole selection agrees on it, whether on or
    // off. Italic is absent throughout and so is set, while bold differs and is cleared.
    data.GetStyle(&style, &same);
    EXPECT_EQ(same.face & ntex_style::kBold, 0u);
    EXPECT_NE(same.face & ntex_style::kItalic, 0u);
    EXPECT_EQ(same.size, 1) << "one size throughout";
    EXPECT_EQ(same.color, CXColor(1, 1, 1)) << "one colour throughout";
    data.SetSelection(0, 4, false);
    data.GetStyle(&style, &same);
    EXPECT_NE(same.face & ntex_style::kBold, 0u);
    EXPECT_EQ(style.face, ntex_style::kBold);
}

TEST_F(TextModelTest, ToggledFaceFlipsPerRun)
{
    SetText(data, "abcdef");
    data.SetSelection(0, 3, false);
    ntex_style italic;
    italic.face = ntex_style::kItalic;
    data.SetStyle(&italic, kStyleModeToggleFace);
    data.SetSelection(0, 6, false);
    // Each run flips its own bit: abc loses italic and def gains it. One decision for the whole
    // selection would leave both alike.
    data.SetStyle(&italic, kStyleModeToggleFace | kStyleModeFace);
    EXPECT_EQ(data.GetStyleForCharacterAtIndex(0)->face, 0u);
    EXPECT_EQ(data.GetStyleForCharacterAtIndex(4)->face, ntex_style::kItalic);
    ExpectModelInvariants(data);
}

TEST_F(TextModelTest, KeywordsMatchWholeWordsInListOrder)
{
    // Each word is preceded by its length, and a zero length ends the list.
    static const unsigned char list[] = {2, 'i', 'f', 3, 'f', 'o', 'r', 0};
    const unsigned char* handle = list;
    data.keyword_list = &handle;
    SetText(data, "for iffy if");
    long len = data.GetTextLength();
    // `len` goes in as the bytes available from the offset and comes back as the length of the
    // matched word.
    EXPECT_TRUE(data.keyword(0, &len));
    EXPECT_EQ(len, 3);
    len = data.GetTextLength() - 4;
    EXPECT_FALSE(data.keyword(4, &len)) << "iffy is no keyword";
    len = 2;
    EXPECT_TRUE(data.keyword(9, &len)) << "a keyword that fills the bytes left";
    len = 0;
    EXPECT_FALSE(data.keyword(0, &len));
    data.keyword_list = nullptr;
    len = 3;
    EXPECT_FALSE(data.keyword(0, &len));
}

TEST_F(TextModelTest, ChangesStampTheEventUnlessSilent)
{
    CXGenericEventRef event = data.GetGenericEvent(0);
    EXPECT_FALSE(event.IsSignalled());
    const CXGenericEventTimestamp before = CXGenericEventTimestamp::GetCurrentTimestamp();
    data.Insert("x", 1, false);
    EXPECT_TRUE(event.HasSignalledSince(before));
    EXPECT_TRUE(data.GetFlags() & GTextData::kModified);
    data.ClearFlags(GTextData::kModified);
    data.SetFlags(GTextData::kSilent);
    // A new reference time is needed because the first insert already signalled after `before`.
    const CXGenericEventTimestamp later = CXGenericEventTimestamp::GetCurrentTimestamp();
    data.Insert("y", 1, false);
    EXPECT_FALSE(event.HasSignalledSince(later));
    EXPECT_FALSE(data.GetFlags() & GTextData::kModified);
    SetText(data, "replaced");
    EXPECT_FALSE(event.HasSignalledSince(later)) << "replacing the whole text is no edit";
}

TEST_F(TextModelTest, LineBackgroundsReplaceWhatTheyOverlap)
{
    data.SetLineBackgroundColor(4, 8, CXColor(1, 0, 0));
    data.SetLineBackgroundColor(10, 12, CXColor(0, 1, 0));
    // Overlaps 4 to 8, which is removed whole rather than trimmed to its remainder; the new range
    // goes to the end of the list.
    data.SetLineBackgroundColor(3, 5, CXColor(0, 0, 1));
    ASSERT_EQ(data.line_backgrounds.size(), 2u);
    EXPECT_EQ(data.line_backgrounds[0].first, 10u);
    EXPECT_EQ(data.line_backgrounds[1].first, 3u);
    EXPECT_EQ(data.line_backgrounds[1].end, 5u);
    // An empty range clears nothing, even where it touches the end of 3 to 5.
    data.ClearLineBackground(5, 5);
    EXPECT_EQ(data.line_backgrounds.size(), 2u);
    data.ClearLineBackground(0, 100);
    EXPECT_TRUE(data.line_backgrounds.empty());
}

TEST_F(TextModelTest, TextRangesAreClampedToTheText)
{
    SetText(data, "abcdef");
    EXPECT_EQ(data.GetTextRangeAsString(-4, 3), "abc");
    EXPECT_EQ(data.GetTextRangeAsString(4, 99), "ef");
    // An end before the start yields an empty string.
    EXPECT_EQ(data.GetTextRangeAsString(5, 2), "");
}

} // namespace
