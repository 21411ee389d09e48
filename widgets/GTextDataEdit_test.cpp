// Editing the styled text model: inserting and the bookkeeping of runs, lines and undo, deletion,
// the return key, selection, caret movement, words and lines, and the clipboard.
#include "widgets/GTextData.h"
#include "widgets/GTextDataTestFixture.h"

#include "platform/qt/CageTestApplication.h"
#include "ui/KolmSoup.h"

#include <gtest/gtest.h>

#include <random>

namespace {

constexpr KeyboardModifiers kNone{};
constexpr KeyboardModifiers kCommand{KeyboardModifiers::kCommand};
constexpr KeyboardModifiers kOption{KeyboardModifiers::kOption};
constexpr KeyboardModifiers kControl{KeyboardModifiers::kControl};

// fonts is declared before data, so it is built first and destroyed last; the model can measure
// glyphs through it for its whole life.
class TextEditTest : public ::testing::Test {
protected:
    FixedFontWorld fonts;
    GTextData data;

    // The length goes in explicitly, so glyphs of several bytes count in bytes. What is selected
    // gets replaced, and the caret ends after the new text.
    void Type(const std::string& bytes) { data.Insert(bytes.data(), static_cast<long>(bytes.size()), false); }

    // Styles a range by selecting it first, and leaves that range selected. A test that wants to
    // type at a caret afterwards has to set the selection again.
    void Face(long from, long to, uint32_t face)
    {
        data.SetSelection(from, to, false);
        ntex_style s;
        s.face = face;
        data.SetStyle(&s, kStyleModeFace);
    }
};

TEST_F(TextEditTest, TypingIntoAnEmptyModelThenUndoAndRedo)
{
    Type("abc");
    EXPECT_EQ(TextOf(data), "abc");
    // The run table ends with an entry that closes the last run, so a text in one style has two
    // entries.
    EXPECT_EQ(data.style_runs.size(), 2u) << "the typing style equals style 0 and merges away";
    EXPECT_EQ(data.sel_start, 3);
    EXPECT_EQ(data.sel_end, 3);
    // The undo record describes how to take the edit back: remove 3 bytes at offset 0. Nothing was
    // replaced, so there are no saved bytes.
    EXPECT_EQ(data.undo_offset, 0);
    EXPECT_EQ(data.undo_inserted_length, 3);
    EXPECT_EQ(data.undo_saved_bytes, nullptr);

    data.Undo();
    EXPECT_EQ(TextOf(data), "");
    EXPECT_EQ(data.sel_start, 0);
    EXPECT_EQ(data.sel_end, 0);
    ASSERT_TRUE(data.CanUndo()) << "the undo itself can be undone";

    // One step is kept and Undo exchanges it for its reverse, so a second call works as redo.
    data.Undo();
    EXPECT_EQ(TextOf(data), "abc");
    // Text that undo brings back comes back selected, 0 to 3, whereas typing left a bare caret at
    // 3.
    EXPECT_EQ(data.sel_start, 0);
    EXPECT_EQ(data.sel_end, 3);
    EXPECT_EQ(data.sel_anchor, 3);

    data.Undo();
    EXPECT_EQ(TextOf(data), "");
    ExpectModelInvariants(data);
}

TEST_F(TextEditTest, UndoOfAReplacementRestoresTheReplacedBytes)
{
    SetText(data, "hello world");
    data.SetSelection(6, 11, false);
    Type("there");
    Type("!");
    // Typing "!" took over the single undo record, so this removes only the "!" and leaves "there"
    // in place.
    data.Undo();
    EXPECT_EQ(TextOf(data), "hello there");
    data.SetSelection(0, 5, false);
    data.del(1);
    EXPECT_EQ(TextOf(data), " there");
    data.Undo();
    EXPECT_EQ(TextOf(data), "hello there");
    EXPECT_EQ(data.sel_start, 0);
    EXPECT_EQ(data.sel_end, 5);
    // Undoing the undo repeats the deletion of "hello".
    data.Undo();
    EXPECT_EQ(TextOf(data), " there");
}

TEST_F(TextEditTest, ReplacingASelectionThatCoversTwoRunsExactlyRemovesBoth)
{
    SetText(data, "aaaabbbbcccc");
    Face(0, 4, ntex_style::kBold);
    Face(4, 8, ntex_style::kItalic);
    // Bold from 0, italic from 4, plain from 8, and the closing entry at 12.
    ASSERT_EQ(data.style_runs.size(), 4u);
    data.SetSelection(0, 8, false);
    // Set after the selection, because SetSelection takes the typing style from the text until
    // kFixedTypingStyle is on.
    data.typing_style.face = ntex_style::kUnderline;
    data.SetFlags(GTextData::kFixedTypingStyle);
    Type("x");
    EXPECT_EQ(TextOf(data), "xcccc");
    // The underlined "x" starts at 0, the plain "cccc" at 1, and the closing entry sits at 5.
    // Neither the bold nor the italic run may survive as an empty one.
    ASSERT_EQ(data.style_runs.size(), 3u);
    EXPECT_EQ(data.GetStyleForCharacterAtIndex(0)->face, ntex_style::kUnderline);
    EXPECT_EQ(data.GetStyleForCharacterAtIndex(1)->face, 0u);
    EXPECT_EQ(data.style_runs[1].ch, 1);
    ExpectModelInvariants(data);
}

TEST_F(TextEditTest, InsertingInsideARunSplitsItAroundTheTypingStyle)
{
    SetText(data, "abcdef");
    data.SetSelection(3, 3, false);
    data.SetFlags(GTextData::kFixedTypingStyle);
    data.typing_style.face = ntex_style::kBold;
    Type("XY");
    EXPECT_EQ(TextOf(data), "abcXYdef");
    // The plain run is cut in two: "abc" at 0, bold "XY" at 3, "def" at 5, then the closing entry
    // at 8.
    ASSERT_EQ(data.style_runs.size(), 4u);
    EXPECT_EQ(data.style_runs[1].ch, 3);
    EXPECT_EQ(data.style_runs[2].ch, 5);
    EXPECT_EQ(data.GetStyleForCharacterAtIndex(4)->face, ntex_style::kBold);
    EXPECT_EQ(data.GetStyleForCharacterAtIndex(5)->face, 0u);
    data.Undo();
    EXPECT_EQ(TextOf(data), "abcdef");
    EXPECT_EQ(data.style_runs.size(), 2u) << "the plain pieces merge again";
}

TEST_F(TextEditTest, TypingStyleFollowsTheGlyphBeforeTheSelection)
{
    SetText(data, "plainBOLD");
    Face(5, 9, ntex_style::kBold);
    data.SetSelection(9, 9, false);
    EXPECT_EQ(data.typing_style.face, ntex_style::kBold);
    Type("!");
    EXPECT_EQ(data.GetStyleForCharacterAtIndex(9)->face, ntex_style::kBold);
    data.SetSelection(0, 0, false);
    EXPECT_EQ(data.typing_style.face, 0u) << "offset 0 takes the first run's style";
    // The glyph before offset 6 is the one at 5, the first bold byte.
    data.SetSelection(6, 8, false);
    EXPECT_EQ(data.typing_style.face, ntex_style::kBold);
    data.SetFlags(GTextData::kFixedTypingStyle);
    // Offset 2 lies in the plain part, so without the flag this call would reset the typing style
    // to face 0.
    data.SetSelection(2, 2, false);
    EXPECT_EQ(data.typing_style.face, ntex_style::kBold) << "a fixed typing style stays";
}

TEST_F(TextEditTest, RandomEditsKeepRunsAndLinesConsistent)
{
    // The fixed seed gives the same edits on each run of a build, so the step number in a failure
    // can be reproduced.
    std::mt19937 random(99);
    SetText(data, "The quick brown fox\rjumps over the lazy dog.\r");
    for (int i = 0; i < 2000; ++i) {
        const long length = data.GetTextLength();
        // Offsets run from 0 to the length inclusive; the added one also keeps the modulo from
        // dividing by zero once the text is empty. a may be greater than b, and either may fall
        // inside a glyph of several bytes.
        const long a = static_cast<long>(random() % (length + 1));
        const long b = static_cast<long>(random() % (length + 1));
        data.SetSelection(a, b, false);
        // Values 4 and 5 both reach the default case, so plain typing comes up twice as often as
        // each other kind and the text keeps being refilled.
        const unsigned kind = random() % 6;
        switch (kind) {
        case 0: {
            ntex_style s;
            s.face = 1u << (random() % 3);
            data.SetStyle(&s, kStyleModeToggleFace);
            break;
        }
        case 1:
            data.del(random() % 2 ? 1 : -1);
            break;
        case 2:
            data.Undo();
            break;
        case 3:
            Type("\xF0\x9F\x98\x80");
            break;
        default:
            // One to five copies of a letter, then a blank about three times in four and a line
            // end otherwise, so that words, wraps and paragraphs all change.
            Type(std::string(1 + random() % 5, static_cast<char>('a' + random() % 26)) + (random() % 4 ? " " : "\r"));
        }
        ExpectModelInvariants(data);
        // Stops at the first broken state, since later edits on top of it would only hide which
        // step caused it.
        if (HasFailure())
            FAIL() << "after edit " << i;
    }
}

TEST_F(TextEditTest, BackspaceRemovesAWholeFourByteGlyph)
{
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape before it.
    SetText(data, "a\xF0\x9F\x98\x80"
                  "b");
    // The glyph fills bytes 1 to 4, so offset 5 is just behind it; one step back has to remove
    // four bytes and leave the caret at 1.
    data.SetSelection(5, 5, false);
    data.del(-1);
    EXPECT_EQ(TextOf(data), "ab");
    EXPECT_EQ(data.sel_start, 1);
    data.SetSelection(0, 0, false);
    data.del(1);
    EXPECT_EQ(TextOf(data), "b");
}

TEST_F(TextEditTest, DeletingAtTheEdgesChangesNothing)
{
    SetText(data, "abc");
    data.SetSelection(1, 1, false);
    Type("x");
    // A deletion that removes nothing must leave the undo record alone, or Undo could no longer
    // take back the "x".
    const int64_t undoOffset = data.undo_offset;
    data.SetSelection(0, 0, false);
    data.del(-1);
    data.SetSelection(4, 4, false);
    data.del(1);
    data.del(7);
    EXPECT_EQ(TextOf(data), "axbc");
    EXPECT_EQ(data.undo_offset, undoOffset);
    EXPECT_EQ(data.undo_inserted_length, 1);
}

TEST_F(TextEditTest, ReturnKeyRepeatsTheLinesLeadingBlanks)
{
    SetText(data, "\t\tfoo");
    data.SetSelection(4, 4, false);
    // Without kAutoIndent the key inserts a lone line end.
    data.return_key();
    EXPECT_EQ(TextOf(data), "\t\tfo\ro");
    data.Undo();
    EXPECT_EQ(TextOf(data), "\t\tfoo");
    data.SetFlags(GTextData::kAutoIndent);
    data.SetSelection(4, 4, false);
    data.return_key();
    EXPECT_EQ(TextOf(data), "\t\tfo\r\t\to");
    // The caret was at 4; one line end and two tabs bring it to 7.
    EXPECT_EQ(data.sel_start, 7);
    // Blanks are taken only up to the caret.
    SetText(data, "    x");
    data.SetSelection(2, 2, false);
    data.return_key();
    // Two of the four blanks lie before the caret. The new line gets copies of those two in front
    // of the two that were already behind the caret, which makes four.
    EXPECT_EQ(TextOf(data), "  \r    x");
}

TEST_F(TextEditTest, AutoIndentTakesAtMost253Blanks)
{
    // With kNoWrap only line ends break lines, so all 300 blanks stand at the start of the caret's
    // line whatever the width is.
    data.SetFlags(GTextData::kAutoIndent | GTextData::kNoWrap);
    SetText(data, std::string(300, ' ') + "x");
    data.SetSelection(301, 301, false);
    data.return_key();
    EXPECT_EQ(data.GetTextLength(), 301 + 1 + 253);
}

TEST_F(TextEditTest, SelectionAnchorRule)
{
    SetText(data, "0123456789");
    data.SetSelection(5, 5, false);
    EXPECT_EQ(data.sel_anchor, 5);
    // The old anchor 5 is at neither end of 3 to 7, so the first argument, 7, becomes the anchor.
    // selC() then gives the opposite end, 3.
    data.SetSelection(7, 3, false);
    EXPECT_EQ(data.sel_start, 3);
    EXPECT_EQ(data.sel_end, 7);
    EXPECT_EQ(data.sel_anchor, 7);
    EXPECT_EQ(data.selC(), 3);
    data.SetSelection(7, 9, false);
    EXPECT_EQ(data.sel_anchor, 7) << "an anchor at either end stays";
    EXPECT_EQ(data.selC(), 9);
    // Out of range offsets are clamped to the text, here to 0 and 10.
    data.SetSelection(-4, 99, false);
    EXPECT_EQ(data.sel_start, 0);
    EXPECT_EQ(data.sel_end, 10);
}

// One caret move: text is laid out at width, and the move starts at from and should give to, both
// byte offsets. The name becomes part of the test's name, so it must be unique and hold only
// letters and digits.
struct MoveCase {
    const char* name;
    std::string text;
    int width;
    bool right;
    KeyboardModifiers modifiers;
    long from;
    long to;
};

class CaretMoveTest : public TextEditTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(CaretMoveTest, MovesToTheExpectedOffset)
{
    const MoveCase& c = GetParam();
    data.SetWidth(static_cast<unsigned>(c.width));
    SetText(data, c.text);
    // The start offset is passed in, so no selection is needed. It may lie past the end: 9 in a
    // text of two bytes moves right to 2.
    const long to = c.right ? data.right_of(static_cast<unsigned long>(c.from), c.modifiers)
                            : data.left_of(static_cast<unsigned long>(c.from), c.modifiers);
    EXPECT_EQ(to, c.to);
}

// The control cases show how capitals split a word: in "HTMLParser" a move right from 0 stops at
// 4, before the capital that begins "Parser", and the next one takes that capital with its lower
// case letters to 10.
INSTANTIATE_TEST_SUITE_P(
    Moves, CaretMoveTest,
    ::testing::Values(
        MoveCase{"RightByGlyph", "a\xE2\x82\xAC" "b", 100, true, kNone, 1, 4},
        MoveCase{"LeftByGlyph", "a\xE2\x82\xAC" "b", 100, false, kNone, 4, 1},
        MoveCase{"RightAtTheEnd", "ab", 100, true, kNone, 9, 2},
        MoveCase{"LeftAtTheStart", "ab", 100, false, kCommand, 0, 0},
        MoveCase{"ControlRightFromCapitalsStopsBeforeTheLast", "HTMLParser", 200, true, kControl, 0, 4},
        MoveCase{"ControlRightFromOneCapitalTakesTheLowerCase", "HTMLParser", 200, true, kControl, 4, 10},
        MoveCase{"ControlRightOverDigits", "abc123def", 200, true, kControl, 3, 6},
        MoveCase{"ControlRightOverSeparators", "a, ;b", 200, true, kControl, 1, 4},
        MoveCase{"ControlRightOverPunctuationRun", "a+-*b", 200, true, kControl, 1, 4},
        MoveCase{"ControlLeftOverLowerCaseAndItsCapital", "HTMLParser", 200, false, kControl, 10, 4},
        MoveCase{"ControlLeftOverCapitals", "abcDEF", 200, false, kControl, 6, 3},
        MoveCase{"ControlLeftOverPunctuation", "ab+-*", 200, false, kControl, 5, 2},
        MoveCase{"OptionRightPastBlanksThenTheWord", "one  two three", 200, true, kOption, 3, 8},
        MoveCase{"OptionLeftBackOverTheWord", "one  two three", 200, false, kOption, 9, 5},
        MoveCase{"OptionTreatsNonAsciiAsWord", "x \xC3\xA9t\xC3\xA9 y", 200, true, kOption, 1, 7},
        // "aaa bbb ccc" at 100 wraps after "bbb ": command-right stops before that blank.
        MoveCase{"CommandRightStopsBeforeTheWrappingBlank", "aaa bbb ccc", 100, true, kCommand, 1, 7},
        MoveCase{"CommandRightStopsBeforeTheLineEnd", "ab\rcd", 100, true, kCommand, 0, 2},
        MoveCase{"CommandLeftGoesToTheLineStart", "aaa bbb ccc", 100, false, kCommand, 10, 8},
        MoveCase{"CommandRightOnTheLastLine", "ab\rcd", 100, true, kCommand, 3, 5}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST_F(TextEditTest, WordsAndLines)
{
    SetText(data, "one two\rthree four");
    long start, end;
    data.OffsetToWord(3, &start, &end);
    EXPECT_EQ(start, 0) << "an offset between two words belongs to the word before";
    EXPECT_EQ(end, 3);
    data.OffsetToWord(4, &start, &end);
    EXPECT_EQ(start, 3);
    EXPECT_EQ(end, 4) << "the blank is a word of its own";
    data.OffsetToWord(5, &start, &end);
    EXPECT_EQ(start, 4);
    EXPECT_EQ(end, 7);
    // Each end grows to its own word: 1 lies in "one" and 5 in "two", so the range becomes 0 to 7.
    start = 1;
    end = 5;
    data.word_selection(&start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 7);
    // The range touches both lines, so it grows from the start of the first to the end of the
    // text.
    start = 2;
    end = 10;
    data.line_selection(&start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 18);
    start = end = 1;
    data.line_selection(&start, &end);
    EXPECT_EQ(end, 8) << "the line end is included";
}

TEST_F(TextEditTest, FindWordFindsAWordBrokenOverTwoLines)
{
    data.SetWidth(60);
    SetText(data, std::string(12, 'w') + " x");
    ASSERT_GE(data.nline(), 2);
    // The first word is too wide for the line, so the second entry's start is the place inside the
    // word where it was broken.
    const long second = static_cast<long>(data.hlines[1].start);
    long start, end;
    data.OffsetToWord(second + 1, &start, &end);
    EXPECT_EQ(start, second) << "on its own line the word starts at the wrap";
    // Unlike OffsetToWord, find_word looks across the wrap and returns the whole word, 0 to 12.
    data.find_word(second + 1, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 12);
}

// The clipboard needs a running GUI application. A failed ASSERT in SetUp keeps the test body from
// running without one.
class TextClipboardTest : public TextEditTest {
protected:
    void SetUp() override { ASSERT_TRUE(CageEnsureGuiApplicationForTesting()); }
};

TEST_F(TextClipboardTest, CopySkipsHiddenRunsAndPasteInsertsTheTextBytes)
{
    SetText(data, "visible secret tail");
    // Bytes 8 to 14 are "secret" and the blank after it, so hiding them leaves one blank between
    // the visible words.
    data.SetSelection(8, 15, false);
    ntex_style hidden;
    hidden.face = ntex_style::kHidden;
    data.SetStyle(&hidden, kStyleModeToggleFace);
    data.SetSelection(2, 19, false);
    data.Copy();
    {
        // The inner block ends this clipboard object before the model opens the clipboard again.
        // Passing false leaves the contents in place; the next test passes true to clear them.
        KolmSoupClipboard clipboard(false);
        const uint32_t size = clipboard.GetItemFlavorSize(0, CXString("TEXT"));
        std::string bytes(size, '\0');
        ASSERT_TRUE(clipboard.GetItemFlavorData(0, CXString("TEXT"), bytes.data(), size).IsOK());
        EXPECT_EQ(bytes, "sible tail");
    }
    EXPECT_TRUE(data.CanPaste());
    data.SetSelection(0, 0, false);
    data.Paste();
    // The copy left the hidden word out, but the model still holds it.
    EXPECT_EQ(TextOf(data), "sible tailvisible secret tail");
    EXPECT_EQ(data.sel_start, 10);
}

TEST_F(TextClipboardTest, PastingAnEmptyClipboardInsertsNothing)
{
    { KolmSoupClipboard clear(true); }
    SetText(data, "abc");
    data.SetSelection(1, 2, false);
    EXPECT_FALSE(data.CanPaste());
    // "b" is selected here. A paste with nothing to insert must not delete it, nor leave an undo
    // step behind.
    data.Paste();
    EXPECT_EQ(TextOf(data), "abc");
    EXPECT_FALSE(data.CanUndo());
    data.SetSelection(1, 1, false);
    data.Copy(); // an empty selection copies nothing and leaves the clipboard alone
    EXPECT_FALSE(data.CanPaste());
}

TEST_F(TextEditTest, InsertingBytesFromTheTextItselfIsSafe)
{
    SetText(data, "abcdef");
    data.SetSelection(6, 6, false);
    // The source bytes belong to the very text that the insertion changes, so this checks that
    // they arrive intact even if the buffer grows or moves.
    data.Insert(data.GetTextBytes(), 3, false);
    EXPECT_EQ(TextOf(data), "abcdefabc");
}

} // namespace
