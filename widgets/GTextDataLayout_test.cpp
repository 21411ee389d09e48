// The layout pass and the line table, measured with a fake font: letters 10 points, spaces 5, lines
// 11 high with an ascent of 8; a line's text starts at x = 1 + indent.
#include "widgets/GTextData.h"
#include "widgets/GTextDataTestFixture.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXRandom.h"

#include <gtest/gtest.h>

#include <random>

namespace {

class LayoutTest : public ::testing::Test {
protected:
    FixedFontWorld fonts;
    GTextData data;

    void Hide(long from, long to)
    {
        data.SetSelection(from, to, false);
        ntex_style hidden;
        hidden.face = ntex_style::kHidden;
        data.SetStyle(&hidden, kStyleModeToggleFace);
    }
};

TEST_F(LayoutTest, EmptyTextHasOneLineOfTheFirstStylesHeight)
{
    ASSERT_EQ(data.hlines.size(), 2u);
    EXPECT_EQ(data.hlines[0], (GTextData::tabu{0, 0, 0, 0}));
    EXPECT_EQ(data.hlines[1], (GTextData::tabu{0, 11, 8, 0}));
    EXPECT_EQ(data.total_height, 11);
    EXPECT_EQ(data.styles[0].line_height, 11);
}

struct LineCase {
    const char* name;
    std::string text;
    int width;
    std::vector<int64_t> starts;
};

class LineBreakTest : public LayoutTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineBreakTest, BreaksWhereExpected)
{
    const LineCase& c = GetParam();
    data.SetWidth(static_cast<unsigned>(c.width));
    SetText(data, c.text);
    EXPECT_EQ(LineStarts(data), c.starts);
    EXPECT_EQ(data.total_height, 11 * static_cast<int>(c.starts.size() - 1));
    ExpectModelInvariants(data);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LineBreakTest,
    ::testing::Values(
        LineCase{"CarriageReturnEndsALine", "a\rb", 100, {0, 2, 3}},
        LineCase{"CrLfGivesAnEmptyLineBetween", "a\r\nb", 100, {0, 2, 3, 4}},
        LineCase{"TrailingCrGivesAnEmptyLastLine", "abc\r", 100, {0, 4, 4}},
        // "aaa " ends at 36, "bbb " at 71; "ccc" would end at 101.
        LineCase{"ThirdWordWrapsWithWordsOf30AndSpacesOf5", "aaa bbb ccc ddd", 100, {0, 8, 15}},
        // Nine letters end at 91; the tenth would cross 100.
        LineCase{"OverLongWordBreaksBeforeTheCrossingLetter", std::string(25, 'a'), 100, {0, 9, 18, 25}},
        // A blank that would cross the width goes down with its word...
        LineCase{"BlankCrossingTheWidthGoesDownWithItsWord", "a aaaaaaa b", 90, {0, 2, 11}},
        // ...unless the word began its line: then the blank begins the next one.
        LineCase{"WordThatBeganItsLineKeepsTheLine", "aaaaaaaa b", 85, {0, 8, 10}},
        // A word that moves down and is wider than a whole line breaks there too: no line overflows.
        LineCase{"CarriedWordWiderThanTheLineBreaksToo", "aa ffffff", 60, {0, 3, 8, 9}},
        // The width test starts with a segment's second glyph.
        LineCase{"OneGlyphWiderThanTheLineStays", "ab", 5, {0, 1, 2}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST_F(LayoutTest, NoWrapKeepsLongLinesAndWidensToTheRightEdge)
{
    data.SetFlags(GTextData::kNoWrap);
    SetText(data, std::string(20, 'a') + "\rbb");
    EXPECT_EQ(LineStarts(data), (std::vector<int64_t>{0, 21, 23}));
    EXPECT_EQ(data.layout_width, 201);
}

TEST_F(LayoutTest, IndentsApplyToParagraphStartsAndWrappedLines)
{
    SetText(data, "aaa bbb ccc\rddd");
    data.SetSelection(0, data.GetTextLength(), false);
    ntex_style indents;
    indents.first_indent = 20;
    indents.wrap_indent = 40;
    data.SetStyle(&indents, kStyleModeIndents);
    // First line from 21: "aaa " to 56, "bbb " to 91, "ccc" would cross 100.
    // The wrapped line from 41: "ccc" and the CR. The new paragraph from 21 again.
    EXPECT_EQ(LineStarts(data), (std::vector<int64_t>{0, 8, 12, 15}));
}

TEST_F(LayoutTest, HiddenTextHasNoWidthAndItsLineEndsDoNotBreak)
{
    SetText(data, "aaaa\rbbbbbbbb");
    Hide(4, 13); // the CR and the b letters
    EXPECT_EQ(LineStarts(data), (std::vector<int64_t>{0, 13}));
    EXPECT_EQ(data.total_height, 11);
    EXPECT_EQ(char_width(&data.styles[static_cast<size_t>(data.style_runs[1].style)], 0, 'b', 'b'), 0);
}

TEST_F(LayoutTest, HiddenTextInsideAWordKeepsTheWordTogether)
{
    SetText(data, "aaaaaaaa bbbb");
    Hide(10, 12);
    data.SetWidth(100);
    // Visible: "aaaaaaaa " ends at 86; "b|hidden|b" is 20 wide, and would cross 100 together.
    EXPECT_EQ(LineStarts(data), (std::vector<int64_t>{0, 9, 13}));
}

TEST_F(LayoutTest, TabsAdvanceToStopsThenByTheInterval)
{
    GTextData::ntexi_style style;
    style.tabs = {40, 80};
    style.tab_interval = 12;
    EXPECT_EQ(char_width(&style, 5, 9, 0), 35);
    EXPECT_EQ(char_width(&style, 85, 9, 0), 7);
    EXPECT_EQ(char_width(&style, 92, 9, 0), 12);
    style.tab_interval = 0;
    EXPECT_EQ(char_width(&style, 85, 9, 0), 0) << "no interval: no implicit stops and no division by zero";
}

TEST_F(LayoutTest, GlyphWidthsComeFromTheStyleAndAreCached)
{
    const GTextData::ntexi_style& style = data.styles[0];
    EXPECT_EQ(char_width(&style, 0, 'a', 'b'), 10);
    EXPECT_EQ(char_width(&style, 0, ' ', 0), 5);
    EXPECT_EQ(style.width_cache.count((uint64_t('a') << 32) + 'b'), 1u);
    fonts.Font().m_advances['a'] = 99; // a cached advance is not measured again
    EXPECT_EQ(char_width(&style, 0, 'a', 'b'), 10);
    EXPECT_EQ(char_width(&style, 0, 13, 0), 0);
}

TEST_F(LayoutTest, LineSearchesByOffsetAndByY)
{
    SetText(data, "a\rb\rc");
    long line = -5;
    data.OffsetToLine(data.GetTextLength(), &line);
    EXPECT_EQ(line, 2);
    data.OffsetToLine(2, &line);
    EXPECT_EQ(line, 1);
    data.OffsetToLine(0, &line);
    EXPECT_EQ(line, 0);
    data.locate_line(1000, &line);
    EXPECT_EQ(line, data.nline());
    data.locate_line(-1, &line);
    EXPECT_EQ(line, -1);
    data.locate_line(12, &line);
    EXPECT_EQ(line, 1);
    long start, end;
    data.LineToOffset(1, &start, &end);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 3);
    data.LineToOffset(7, &start, &end);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(end, 5);
}

struct WordCase {
    const char* name;
    std::string text;
    long offset;
    long start;
    long end;
};

class CodeModeWordTest : public LayoutTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(CodeModeWordTest, WordsAreIdentifiersNumbersOrOnePunctuation)
{
    const WordCase& c = GetParam();
    data.SetFlags(GTextData::kCodeMode);
    SetText(data, c.text);
    long start, end;
    data.OffsetToWord(c.offset, &start, &end);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Words, CodeModeWordTest,
    ::testing::Values(WordCase{"IdentifierBeforePlus", "abc+def", 1, 0, 3},
                      WordCase{"PlusAlone", "abc+def", 4, 3, 4},
                      WordCase{"IdentifierAfterPlus", "abc+def", 5, 4, 7},
                      WordCase{"LetterDigitIsOneWord", "x1", 0, 0, 2},
                      WordCase{"DigitsBreakBeforeLetters", "12ab", 1, 0, 2},
                      WordCase{"LettersAfterDigits", "12ab", 3, 2, 4},
                      WordCase{"NonAsciiJoinsIdentifiers", "\xC3\xA9t\xC3\xA9-x", 1, 0, 5}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return std::string(info.param.name); });

TEST_F(LayoutTest, CodeModeBreaksLinesAtWordClasses)
{
    data.SetFlags(GTextData::kCodeMode);
    data.SetWidth(60);
    // "abc" to 31, "+" to 41, "def" would end at 71: it moves down whole. Without code mode the
    // seven bytes are one word, broken where it crosses.
    SetText(data, "abc+def");
    EXPECT_EQ(LineStarts(data), (std::vector<int64_t>{0, 4, 7}));
    data.ClearFlags(GTextData::kCodeMode);
    data.SetWidth(61);
    data.SetWidth(60);
    EXPECT_EQ(LineStarts(data), (std::vector<int64_t>{0, 5, 7}));
}

struct LeftCodeModeCase {
    const char* name;
    long insertAt;
};

class LeftCodeModeTest : public LayoutTest, public ::testing::WithParamInterface<LeftCodeModeCase> {};

// Clearing code mode lays nothing out and leaves the table of code mode behind: the next edit lays
// out the whole text again, the paragraphs before it as well as those after it.
TEST_P(LeftCodeModeTest, EditAfterLeavingCodeModeGivesTheTableOfAFullPass)
{
    data.SetWidth(100);
    SetText(data, "ab\raaaa+bbbb+cccc+dddd+eeee+ffff\rgg\rhh");
    data.SetFlags(GTextData::kCodeMode);
    data.ClearFlags(GTextData::kCodeMode);
    data.SetSelection(GetParam().insertAt, GetParam().insertAt, false);
    data.Insert("x", 1, false);
    const std::vector<int64_t> afterEdit = LineStarts(data);
    data.Recalculate(-1);
    EXPECT_EQ(afterEdit, LineStarts(data));
    ExpectModelInvariants(data);
}

INSTANTIATE_TEST_SUITE_P(Edits, LeftCodeModeTest,
                         ::testing::Values(LeftCodeModeCase{"BeforeTheCode", 0},
                                           LeftCodeModeCase{"AfterTheCode", 39}),
                         [](const ::testing::TestParamInfo<LeftCodeModeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LayoutTest, EditAfterLeavingCodeModeBreaksTheLongParagraphAsProse)
{
    data.SetWidth(100);
    SetText(data, "ab\raaaa+bbbb+cccc+dddd+eeee+ffff\rgg");
    data.SetFlags(GTextData::kCodeMode);
    data.ClearFlags(GTextData::kCodeMode);
    data.SetSelection(0, 0, false);
    data.Insert("x", 1, false);
    EXPECT_EQ(LineStarts(data), (std::vector<int64_t>{0, 4, 13, 22, 31, 34, 36}));
}

TEST_F(LayoutTest, BatchHoldsLayoutUntilCleared)
{
    SetText(data, "aaa bbb");
    data.SetFlags(GTextData::kBatch);
    data.SetWidth(40);
    EXPECT_EQ(LineStarts(data), (std::vector<int64_t>{0, 7}));
    data.ClearFlags(GTextData::kBatch);
    EXPECT_EQ(LineStarts(data), (std::vector<int64_t>{0, 4, 7}));
}

TEST_F(LayoutTest, BadRunGivenToSetLineIsReportedAndStored)
{
    CXDebugCapture capture;
    data.set_line(0, 0, 0, 0, -1);
    ASSERT_EQ(capture.Breaks().size(), 1u);
    EXPECT_NE(capture.Breaks()[0].find("GTextData::set_line"), std::string::npos);
    EXPECT_EQ(data.hlines[0].run, -1);
}

// The relayout after an edit stops early where the old lines still hold; whatever it does must give
// the table a full pass gives. Random edits in prose with several paragraphs, several widths, styles
// of other heights, tabs and hidden text.
TEST_F(LayoutTest, IncrementalRelayoutMatchesAFullPass)
{
    std::mt19937 random(1234);
    const std::string words[] = {"a", "bb", "ccc", "dddd", "eeeee", "\t", "\r", "ffffff", "g\xC3\xA9"};
    for (int width : {60, 100, 173}) {
        data.SetWidth(static_cast<unsigned>(width));
        std::string text;
        for (int i = 0; i < 400; ++i) {
            text += words[random() % 9];
            text += (random() % 7 == 0) ? "\r" : " ";
        }
        SetText(data, text);
        auto editOnce = [&] {
            const long length = data.GetTextLength();
            long a = static_cast<long>(random() % (length + 1));
            long b = random() % 3 == 0 ? std::min<long>(length, a + static_cast<long>(random() % 30)) : a;
            data.SetSelection(a, b, false);
            const unsigned what = random() % 10;
            if (what < 5) {
                const std::string& w = words[random() % 9];
                data.Insert(w.data(), static_cast<long>(w.size()), false);
            } else if (what < 7) {
                data.del(random() % 2 ? 1 : -1);
            } else if (what < 8) {
                ntex_style big;
                big.size = static_cast<uint16_t>(12 + random() % 3);
                data.SetStyle(&big, kStyleModeSize);
            } else if (what < 9) {
                ntex_style hidden;
                hidden.face = ntex_style::kHidden;
                data.SetStyle(&hidden, kStyleModeToggleFace);
            } else {
                data.Undo();
            }
        };
        for (int edit = 0; edit < 300; ++edit) {
            // Now and then several edits in one batch: their layout is owed and done once.
            if (random() % 8 == 0) {
                data.SetFlags(GTextData::kBatch);
                for (int k = 0; k < 4; ++k)
                    editOnce();
                data.ClearFlags(GTextData::kBatch);
            } else {
                editOnce();
            }
            const std::vector<GTextData::tabu> incremental = data.hlines;
            const int32_t height = data.total_height;
            ExpectModelInvariants(data);
            data.Recalculate(-1);
            ASSERT_EQ(incremental.size(), data.hlines.size()) << "width " << width << " edit " << edit;
            for (size_t i = 0; i < incremental.size(); ++i) {
                ASSERT_EQ(incremental[i].start, data.hlines[i].start) << "line " << i << " edit " << edit;
                ASSERT_EQ(incremental[i].top, data.hlines[i].top) << "line " << i << " edit " << edit;
                ASSERT_EQ(incremental[i].ascent, data.hlines[i].ascent) << "line " << i << " edit " << edit;
            }
            ASSERT_EQ(height, data.total_height);
        }
    }
}

} // namespace
