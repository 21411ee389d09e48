// The text view's input half with the fake fixed-advance font (letters 10 points, spaces 5, lines 11
// high) and a hand-driven clock. The view box (0, 0, 200, 100) gives the text area (4, 0, 196, 100), so
// a line's first glyph covers x 5 to 15, the second 15 to 25, and so on.
#include "widgets/ntex.h"
#include "widgets/ntexTestFixture.h"

#include "ui/UIElement.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how the view turns presses, drags and keys into selections, edits and scrolling. A test
// fills the model, places a selection, sends presses through Click or keys through the view's own
// calls, then reads the result back from the model's bytes and selection or from the view's scroll
// and click state. Expected offsets count bytes and are worked out from the fixed advances, so a
// change of font widths or view box shifts the coordinates used. QuietOwner drops invalidations
// and counts scroll messages, since painting is not checked here.
class QuietOwner : public UIElement {
public:
    int scrollMessages = 0;
    void Invalidate(const Box2i&) override {}
    void Invalidate(const CageRegion&) override {}
    CXResultCode Message(const CXMessage& message) override
    {
        if (message.GetMessage() == "ntex-scroll-changed")
            ++scrollMessages;
        return CXResultCode(CXResultCode::OK);
    }
};

constexpr KeyboardModifiers kNone;
constexpr KeyboardModifiers kShift(KeyboardModifiers::kShift);
constexpr KeyboardModifiers kCommand(KeyboardModifiers::kCommand);
constexpr KeyboardModifiers kOption(KeyboardModifiers::kOption);

class TextInputTest : public NtexTestFixture<QuietOwner> {
protected:
    // Click sets the clock to absolute times, so 10000 matters just to tests that do not press.
    TextInputTest() : NtexTestFixture(10000) {}

    long Hit(int x, int y)
    {
        // -1 is no valid offset, so a call that leaves its output alone cannot pass for a hit at
        // 0.
        long offset = -1;
        view.locate_char(Vector2i(x, y), &offset);
        return offset;
    }
    void Click(int x, int y, unsigned at, KeyboardModifiers modifiers = kNone)
    {
        // The clock has to be set before the press, because the view times each press against the
        // one before it.
        s_now = at;
        view.ClickBegin(Vector2i(x, y), modifiers);
    }
    std::pair<long, long> Selection() const { return {static_cast<long>(data.sel_start), static_cast<long>(data.sel_end)}; }
    long ScrollY() const
    {
        long x, y;
        view.GetScroll(&x, &y);
        return y;
    }
    // Lines "line 0" .. "line n-1", each 6 glyphs and a CR.
    void ManyLines(int n)
    {
        std::string text;
        // The digit wraps at 10 to keep each line at 7 bytes, so line k starts at offset 7k. A CR
        // after the last line would add an empty one.
        for (int i = 0; i < n; ++i)
            text += "line " + std::to_string(i % 10) + (i + 1 < n ? "\r" : "");
        SetText(data, text);
    }
};

// The name becomes the suffix of the generated test's name, so it has to be unique and
// alphanumeric.
struct HitRow {
    const char* name;
    int x;
    int y;
    long expected;
};

class HitTest : public TextInputTest, public ::testing::WithParamInterface<HitRow> {};

// "abcd" CR "xyz": line 0 holds offsets 0-4 (4 is the CR), line 1 offsets 5-7, the text ends at 8.
TEST_P(HitTest, FindsTheOffsetLeftOfThePoint)
{
    SetText(data, "abcd\rxyz");
    EXPECT_EQ(Hit(GetParam().x, GetParam().y), GetParam().expected);
}

// A glyph splits at its middle: the first covers x 5 to 15, so 9 gives offset 0 while 10 and 11
// give 1. Above and below the text x does not count: 60 lies past the end of "abcd" and would give
// 4 on the first line, but at y -3 the answer is 0.
INSTANTIATE_TEST_SUITE_P(Points, HitTest,
                         ::testing::Values(HitRow{"LeftHalfOfAGlyphIsBeforeIt", 9, 5, 0},
                                           HitRow{"RightHalfOfAGlyphIsAfterIt", 11, 5, 1},
                                           HitRow{"ExactlyAtTheMiddleIsAfterIt", 10, 5, 1},
                                           HitRow{"LeftOfTheTextIsTheLineStart", 4, 16, 5},
                                           HitRow{"PastTheLineEndIsBeforeItsLineEnd", 150, 5, 4},
                                           HitRow{"PastTheLastLineEndIsTheTextEnd", 150, 16, 8},
                                           HitRow{"BelowTheLastLineIsTheTextEnd", 20, 50, 8},
                                           HitRow{"AboveTheFirstLineIsTheStart", 60, -3, 0}),
                         [](const ::testing::TestParamInfo<HitRow>& info) { return std::string(info.param.name); });

TEST_F(TextInputTest, AnEmptyTextHitsOffsetZero)
{
    EXPECT_EQ(Hit(50, 50), 0);
}

// 19 glyphs take 190 of the 192 points, so the second line starts at byte 38. No CR ends the first
// line and 38 belongs to the next, so the hit steps back a whole glyph to 36. One byte back, 37,
// would be inside a glyph.
TEST_F(TextInputTest, APointPastALineBrokenInsideAMultiByteGlyphStaysOnAGlyphBoundary)
{
    // 25 two-byte glyphs of 10 points: the word is broken after 19 of them (192 points wide).
    std::string word;
    for (int i = 0; i < 25; ++i)
        word += "\xC3\xA9";
    SetText(data, word);
    ASSERT_GE(data.nline(), 2);
    const long nextStart = static_cast<long>(data.hlines[1].start);
    const long hit = Hit(199, 5);
    EXPECT_EQ(hit, data.prev_utf8(nextStart));
    EXPECT_EQ(hit % 2, 0) << "never inside a glyph";
}

// Each press is compared with the one just before it, not with the first of the series: 1599
// follows 1200 by 399 and counts on, 2100 follows 1700 by 400 and starts over.
TEST_F(TextInputTest, ClicksCountWithinOnePointAndUnder400Milliseconds)
{
    SetText(data, "alpha beta\rgamma");
    Click(30, 5, 1000);
    EXPECT_EQ(view.GetClickCount(), 1);
    Click(32, 5, 1100);
    EXPECT_EQ(view.GetClickCount(), 1) << "two points apart";
    Click(33, 6, 1200);
    EXPECT_EQ(view.GetClickCount(), 2) << "one point apart in both directions";
    EXPECT_EQ(Selection(), std::make_pair(0L, 5L)) << "a double click selects the word";
    Click(33, 6, 1599);
    EXPECT_EQ(view.GetClickCount(), 3) << "399 ms later";
    EXPECT_EQ(Selection(), std::make_pair(0L, 11L)) << "a triple click selects the line with its end";
    Click(33, 6, 1700);
    EXPECT_EQ(view.GetClickCount(), 3) << "a fourth quick click stays a triple click";
    Click(33, 6, 2100);
    EXPECT_EQ(view.GetClickCount(), 1) << "400 ms later";
    EXPECT_EQ(Selection(), std::make_pair(3L, 3L));
}

TEST_F(TextInputTest, TheFirstPressOfAViewIsASingleClick)
{
    SetText(data, "abc");
    // Time 50 at (0, 0) is within 400 ms and one point of an all-zero state, which must not be
    // taken for an earlier press.
    Click(0, 0, 50);
    EXPECT_EQ(view.GetClickCount(), 1);
}

// The word first double-clicked stays selected while the drag adds whole words on either side.
// Offset 9 extends the selection to the end of "beta" at 10; offset 0 is inside "alpha" itself, so
// just that word remains.
TEST_F(TextInputTest, DraggingAfterADoubleClickWidensByWords)
{
    SetText(data, "alpha beta gamma");
    Click(30, 5, 1000); // offset 3, inside "alpha"
    Click(30, 5, 1100);
    view.ClickHold(Vector2i(85, 5)); // offset 9, inside "beta"
    EXPECT_EQ(Selection(), std::make_pair(0L, 10L));
    EXPECT_EQ(data.sel_anchor, 0) << "the anchor stays on the side of the press";
    view.ClickHold(Vector2i(5, 5));
    EXPECT_EQ(Selection(), std::make_pair(0L, 5L));
    EXPECT_EQ(data.sel_anchor, 5) << "dragged before the press, the anchor is the end";
}

// The end farther from the press becomes the anchor. x 139 is left of the middle of the last "o"
// (135 to 145), hence 14 and not 15. The 4000 ms gap keeps the second press from counting as a
// double click.
TEST_F(TextInputTest, ShiftClickExtendsFromTheFarEndOfTheSelection)
{
    SetText(data, "hello world foo");
    data.SetSelection(6, 11, true);
    Click(25, 5, 1000, kShift); // offset 2, before the selection
    EXPECT_EQ(Selection(), std::make_pair(2L, 11L)) << "the end stays";
    EXPECT_EQ(view.GetClickAnchor(), 11);
    data.SetSelection(6, 11, true);
    Click(139, 5, 5000, kShift); // offset 14, after it
    EXPECT_EQ(Selection(), std::make_pair(6L, 14L)) << "the start stays";
    EXPECT_EQ(data.sel_anchor, 6);
}

TEST_F(TextInputTest, HoldingBelowTheAreaScrollsTowardsTheMouse)
{
    ManyLines(30); // 330 points of text in a 100-point area
    Click(10, 5, 1000);
    const int before = owner->scrollMessages;
    // The mouse is 20 points below the area's bottom at 100, and one call scrolls by that
    // distance.
    view.ClickHold(Vector2i(10, 120));
    EXPECT_EQ(ScrollY(), 20);
    EXPECT_GT(owner->scrollMessages, before);
    view.SetFlags(ntex::kNoVerticalScroll, 0);
    view.ClickHold(Vector2i(10, 150));
    EXPECT_EQ(ScrollY(), 20) << "no vertical scrolling by the view";
}

// The answer says whether the key was consumed, not whether the text changed: 'x' is consumed
// without an edit, while Backspace, Return and Delete are passed back.
TEST_F(TextInputTest, ReadOnlyRefusesEditingKeysAndSwallowsTyping)
{
    SetText(data, "abc");
    data.SetSelection(1, 1, true);
    view.SetFlags(ntex::kReadOnly | ntex::kNoCaret, 0);
    EXPECT_FALSE(view.Key(ntex::kKeyBackspace, kNone));
    EXPECT_FALSE(view.Key(ntex::kKeyReturn, kNone));
    EXPECT_FALSE(view.Key(ntex::kKeyDelete, kNone));
    EXPECT_TRUE(view.Key('x', kNone)) << "printable keys are swallowed";
    EXPECT_EQ(TextOf(data), "abc");
    EXPECT_TRUE(view.Key(ntex::kKeyRight, kNone)) << "moving still works";
    EXPECT_EQ(Selection(), std::make_pair(2L, 2L));
}

TEST_F(TextInputTest, KeysLeftToTheWindowAndMenusAnswerFalse)
{
    SetText(data, "abc");
    EXPECT_FALSE(view.Key(ntex::kKeyEscape, kNone));
    EXPECT_FALSE(view.Key('c', kCommand));
    EXPECT_FALSE(view.Key(3, kNone)) << "a control code";
    EXPECT_EQ(TextOf(data), "abc");
}

TEST_F(TextInputTest, ControlCodesOnlyWithTheModelsFlagTabsAlways)
{
    SetText(data, "");
    EXPECT_TRUE(view.Key(ntex::kKeyTab, kNone));
    EXPECT_EQ(TextOf(data), "\t");
    data.SetFlags(GTextData::kControlCharacters);
    EXPECT_TRUE(view.Key(3, kNone));
    EXPECT_EQ(TextOf(data), "\t\x03");
}

TEST_F(TextInputTest, TypedCodePointsAreInsertedAsUtf8)
{
    SetText(data, "");
    EXPECT_TRUE(view.Key(0x20AC, kNone));
    EXPECT_EQ(TextOf(data), "\xE2\x82\xAC");
    // 0x110000 is one past the last Unicode code point, 0x10FFFF.
    EXPECT_TRUE(view.Key(0x110000, kNone)) << "a code point UTF-8 cannot carry still counts as handled";
    EXPECT_EQ(TextOf(data), "\xE2\x82\xAC");
    EXPECT_TRUE(view.IsCaretShown()) << "the caret shows at once after typing";
}

// The accented glyph occupies bytes 1 and 2, and both must go or the text would hold broken UTF-8.
// With a range selected, Delete removes the range instead of the next glyph.
TEST_F(TextInputTest, ForwardDeleteRemovesTheNextGlyphAndNothingAtTheEnd)
{
    SetText(data, "a\xC3\xA9z");
    data.SetSelection(1, 1, true);
    EXPECT_TRUE(view.Key(ntex::kKeyDelete, kNone));
    EXPECT_EQ(TextOf(data), "az");
    data.SetSelection(2, 2, true);
    EXPECT_TRUE(view.Key(ntex::kKeyDelete, kNone));
    EXPECT_EQ(TextOf(data), "az");
    data.SetSelection(0, 2, true);
    EXPECT_TRUE(view.Key(ntex::kKeyDelete, kNone));
    EXPECT_EQ(TextOf(data), "");
}

// A page is the area's height, 100 points. The keys answer true even when the scroll cannot move.
TEST_F(TextInputTest, PagingScrollsAndKeepsTheCaret)
{
    ManyLines(30);
    data.SetSelection(3, 3, true);
    EXPECT_TRUE(view.Key(ntex::kKeyPageUp, kNone));
    EXPECT_EQ(ScrollY(), 0) << "at the top nothing changes";
    EXPECT_TRUE(view.Key(ntex::kKeyPageDown, kNone));
    EXPECT_EQ(ScrollY(), 100);
    EXPECT_EQ(Selection(), std::make_pair(3L, 3L));
    EXPECT_TRUE(view.Key(ntex::kKeyPageUp, kNone));
    EXPECT_EQ(ScrollY(), 0);
    view.SetFlags(ntex::kNoVerticalScroll, 0);
    EXPECT_TRUE(view.Key(ntex::kKeyPageDown, kNone));
    EXPECT_EQ(ScrollY(), 0);
}

// The middle line starts at 4 and has its CR at 8. End stops before the CR, as 9 is already the
// next line's start.
TEST_F(TextInputTest, HomeAndEndGoToTheLineEnds)
{
    SetText(data, "abc\rdefg\rhi");
    data.SetSelection(6, 6, true);
    EXPECT_TRUE(view.Key(ntex::kKeyHome, kNone));
    EXPECT_EQ(Selection(), std::make_pair(4L, 4L));
    EXPECT_TRUE(view.Key(ntex::kKeyEnd, kNone));
    EXPECT_EQ(Selection(), std::make_pair(8L, 8L));
}

TEST_F(TextInputTest, UpOnTheFirstLineGoesToTheStartAndResetsTheGoal)
{
    SetText(data, "abcdef\rxy");
    data.SetSelection(3, 3, true);
    view.arrow_up(kNone);
    EXPECT_EQ(Selection(), std::make_pair(0L, 0L));
    EXPECT_EQ(view.GetGoalX(), 5);
}

// The goal x stays 45 while the caret sits on the short line. The third line starts at 9, so the
// goal gives 9 + 4 = 13; had the goal followed the caret to x 15, the result would be 10.
TEST_F(TextInputTest, DownThroughShortLinesKeepsAimingAtTheGoalColumn)
{
    SetText(data, "abcdef\rx\rabcdef");
    data.SetSelection(4, 4, true); // before 'e', x 45
    view.arrow_down(kNone);
    EXPECT_EQ(Selection(), std::make_pair(8L, 8L)) << "the short line's last offset";
    view.arrow_down(kNone);
    EXPECT_EQ(Selection(), std::make_pair(13L, 13L)) << "back to the fifth column";
    view.arrow_down(kNone);
    EXPECT_EQ(Selection(), std::make_pair(15L, 15L)) << "below the last line: the text's end";
}

TEST_F(TextInputTest, ArrowsCollapseASelectionFirst)
{
    SetText(data, "abcdef\rabcdef");
    data.SetSelection(2, 4, true);
    view.arrow_left(kNone);
    EXPECT_EQ(Selection(), std::make_pair(2L, 2L));
    data.SetSelection(2, 4, true);
    view.arrow_right(kNone);
    EXPECT_EQ(Selection(), std::make_pair(4L, 4L));
    data.SetSelection(2, 4, true);
    // Shift moves the end opposite the anchor, so the anchor is fixed at 2 first. The other end
    // goes from 4 to 5, then down to the same column of the second line, 7 + 5 = 12.
    data.sel_anchor = 2;
    view.arrow_right(kShift);
    EXPECT_EQ(Selection(), std::make_pair(2L, 5L)) << "shift moves the caret end";
    view.arrow_down(kShift);
    EXPECT_EQ(Selection(), std::make_pair(2L, 12L));
}

TEST_F(TextInputTest, OptionDownMovesByScreens)
{
    ManyLines(30);
    data.SetSelection(14, 14, true); // line 2, x 5
    view.arrow_down(kOption);
    long line;
    data.OffsetToLine(static_cast<long>(data.sel_start), &line);
    EXPECT_EQ(line, 9) << "the line at the view's bottom edge (y 100)";
    view.arrow_down(kOption);
    data.OffsetToLine(static_cast<long>(data.sel_start), &line);
    EXPECT_GT(line, 9);
}

// Setting the selection alone leaves the scroll at 0; the key brings the caret into view.
TEST_F(TextInputTest, TypingScrollsTheCaretIntoView)
{
    ManyLines(30);
    data.SetSelection(data.GetTextLength(), data.GetTextLength(), true);
    ASSERT_EQ(ScrollY(), 0);
    EXPECT_TRUE(view.Key('z', kNone));
    EXPECT_EQ(ScrollY(), 330 - 100);
}

} // namespace
