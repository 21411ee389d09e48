// The text view: geometry and measuring, the highlight, the owed redraw, the caret, scrolling, and
// drawing through a recording drawing context with the fake fixed-advance font (letters 10 points,
// spaces 5, lines 11 high with ascent 8). The view box (0, 0, 200, 100) gives the text area
// (4, 0, 196, 100), so a line's first glyph starts at x = 5.
#include "widgets/ntex.h"
#include "widgets/ntexTestFixture.h"

#include "foundation/CXDebugCapture.h"
#include "ui/CageGraf.h"
#include "ui/UIElement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the view's geometry, invalidation and painting without a screen. RecordingGraf turns each
// paint call into a DrawOp in call order, and RecordingOwner keeps the areas the view asks to have
// redrawn, so tests compare plain lists of boxes, texts and colours. Most tests change the model,
// which notifies the view as its observer, and then query the view or have it draw into a fresh
// recorder. The owner's lists pile up from the fixture's set-up on, so tests that look at them
// clear them just before the step of interest.
struct DrawOp {
    std::string kind; // "box", "hilite", "text", "line", "push", "pop"
    Box2i box;
    std::string text;
    CXColor color;
    // Filled in for "hilite" records; the others leave it false.
    bool active = false;
};

// Records what the view paints. Text is measured like the fake font: 10 a glyph, 5 a space.
class RecordingGraf : public CageGraf {
public:
    std::vector<DrawOp> ops;

    void PaintBox(const Box2i& box, const CXColor& color) override { ops.push_back({"box", box, "", color}); }
    void HiliteRegion(const CageRegion& region, bool active) override
    {
        // Just the bounds are kept, so a highlight over several lines shows up as one enclosing
        // box. Tests that need the exact shape compare regions with SameRegion.
        DrawOp op{"hilite", region.GetBounds(), "", CXColor()};
        op.active = active;
        ops.push_back(op);
    }
    void PushClipRegion(const CageRegion& region, const Vector2i&) override
    {
        ops.push_back({"push", region.GetBounds(), "", CXColor()});
    }
    void PopClipRegion() override { ops.push_back({"pop", Box2i(), "", CXColor()}); }
    void DrawText(int x, int y, const CXStringArgument& text, const CXTextStyle& style) override
    {
        // The box has no size and marks the position passed in. The string is cut by its length,
        // because a run can end in the middle of the text.
        ops.push_back({"text", Box2i(x, y, x, y), std::string(text.text, text.length), style.m_color});
    }
    Box2f GetTextDimensions(const CXStringArgument& text, int x, int y, int, int, const CXTextStyle&) override
    {
        float width = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 glyph and add no width, so the two bytes C3
        // A9 measure 10 and not 20.
        for (unsigned long i = 0; i < text.length; ++i)
            if ((static_cast<unsigned char>(text.text[i]) & 0xC0) != 0x80)
                width += text.text[i] == ' ' ? 5 : 10;
        return Box2f(static_cast<float>(x), static_cast<float>(y) - 5, static_cast<float>(x) + width,
                     static_cast<float>(y) + 5);
    }
    void PaintLine(const Vector2i& from, const Vector2i& to, const CXColor& color) override
    {
        ops.push_back({"line", Box2i(from.x, from.y, to.x, to.y), "", color});
    }

    std::vector<DrawOp> OfKind(const std::string& kind) const
    {
        std::vector<DrawOp> found;
        for (const DrawOp& op : ops)
            if (op.kind == kind)
                found.push_back(op);
        return found;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const DrawOp& op : OfKind("text"))
            texts.push_back(op.text);
        return texts;
    }
};

// Boxes and regions go to separate lists because the view reports them through different
// overloads: line and caret redraws arrive as boxes, changes of the highlight as regions.
class RecordingOwner : public UIElement {
public:
    std::vector<Box2i> boxes;
    std::vector<Box2i> regions;
    int scrollMessages = 0;

    void Invalidate(const Box2i& box) override { boxes.push_back(box); }
    void Invalidate(const CageRegion& region) override { regions.push_back(region.GetBounds()); }
    CXResultCode Message(const CXMessage& message) override
    {
        if (message.GetMessage() == "ntex-scroll-changed")
            ++scrollMessages;
        return CXResultCode(CXResultCode::OK);
    }
};

bool SameRegion(const CageRegion& a, const CageRegion& b)
{
    // Two regions are equal when no point belongs to just one of them, however each was put
    // together from boxes.
    return a.ExclusiveOr(b).IsEmpty();
}

class TextViewTest : public NtexTestFixture<RecordingOwner> {
protected:
    TextViewTest() : NtexTestFixture(1000) {}

    // The box is in view coordinates with the scroll already applied, so scrolling by 5 moves its
    // top up by 5.
    Box2i Rect(long offset)
    {
        Box2i box;
        view.find_rect(offset, &box);
        return box;
    }
};

// The layout width is the text area's width: 196 - 4 = 192, and 100 - 8 = 92 for the narrower
// view. With kFixedWidth set, widening the view to 300 no longer lays the text out again.
TEST_F(TextViewTest, WiringSetsTheLayoutWidthToTheTextArea)
{
    EXPECT_EQ(view.GetTextArea(), Box2i(4, 0, 196, 100));
    EXPECT_EQ(data.layout_width, 192);
    EXPECT_EQ(view.GetInfo(ntex::kInfoWidth), 192);
    EXPECT_EQ(data.observers.count(&view), 1u);
    view.SetView(Box2i(0, 0, 100, 50));
    EXPECT_EQ(data.layout_width, 92);
    data.SetFlags(GTextData::kFixedWidth);
    view.SetView(Box2i(0, 0, 300, 50));
    EXPECT_EQ(data.layout_width, 92) << "a fixed width stays";
}

// The glyph box at x 5 is empty, and the caret bar takes the pixel to its left, 4 to 5. It has to
// be painted last or the background would cover it.
TEST_F(TextViewTest, EmptyModelCaretSitsLeftOfAZeroWidthBox)
{
    EXPECT_EQ(Rect(0), Box2i(5, 0, 5, 11));
    data.SetSelection(0, 0, false);
    view.show_caret();
    RecordingGraf graf;
    view.Update(&graf, Box2i(0, 0, 200, 100));
    const std::vector<DrawOp> boxes = graf.OfKind("box");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().box, Box2i(4, 0, 5, 11)) << "the caret bar is the last thing painted";
    EXPECT_EQ(boxes.back().color, CXColor(0, 0, 0));
}

TEST_F(TextViewTest, GlyphBoxesFollowAdvancesTabsAndIndents)
{
    SetText(data, "a\tb c");
    EXPECT_EQ(Rect(0), Box2i(5, 0, 15, 11));
    // The tab at x 15 runs to the next multiple of the interval 12 from the left: 24.
    EXPECT_EQ(Rect(1), Box2i(15, 0, 24, 11));
    // The glyph after the tab starts where the tab ends. From there "b" takes 24 to 34, the space
    // 34 to 39 and "c" 39 to 49.
    EXPECT_EQ(Rect(2).left, 24);
    EXPECT_EQ(Rect(3), Box2i(34, 0, 39, 11));
    EXPECT_EQ(Rect(5), Box2i(49, 0, 49, 11)) << "the text's end has no width";
    data.SetSelection(0, 5, false);
    ntex_style indent;
    indent.first_indent = 20;
    data.SetStyle(&indent, kStyleModeIndents);
    EXPECT_EQ(Rect(0).left, 25);
}

TEST_F(TextViewTest, HighlightOverOneLine)
{
    SetText(data, "aaaa\rbbbb\rcccc");
    data.SetSelection(1, 3, false);
    EXPECT_TRUE(SameRegion(view.GetHiliteRgn(), CageRegion(Box2i(15, 0, 35, 11))));
}

// Offset 5 is the start of the second line, so the selection includes the first line's CR at 4.
// That is shown by filling to the area's right edge, and the second line gets no highlight.
TEST_F(TextViewTest, HighlightEndingAtALineStartReachesTheRightEdge)
{
    SetText(data, "aaaa\rbbbb\rcccc");
    data.SetSelection(1, 5, false);
    EXPECT_TRUE(SameRegion(view.GetHiliteRgn(), CageRegion(Box2i(15, 0, 196, 11))));
}

TEST_F(TextViewTest, HighlightOverThreeLines)
{
    SetText(data, "aaaa\rbbbb\rcccc");
    data.SetSelection(2, 12, false);
    // The lines start at offsets 0, 5 and 10. Offset 2 is at x 25 on the first line, and 12 is at
    // x 25 on the third. Lines entered from above are filled from the area's edge at 4, not from
    // the first glyph at 5.
    CageRegion expected = CageRegion(Box2i(25, 0, 196, 11))
                              .Union(CageRegion(Box2i(4, 11, 196, 22)))
                              .Union(CageRegion(Box2i(4, 22, 25, 33)));
    EXPECT_TRUE(SameRegion(view.GetHiliteRgn(), expected));
    EXPECT_TRUE(SameRegion(view.GetPublishedHilite(), expected)) << "selection changes publish the highlight";
    data.SetSelection(3, 3, false);
    EXPECT_TRUE(view.GetHiliteRgn().IsEmpty());
}

TEST_F(TextViewTest, SelectionChangesInvalidateOnlyWhatChanged)
{
    SetText(data, "aaaa\rbbbb\rcccc");
    data.SetSelection(0, 2, false);
    owner->regions.clear();
    data.SetSelection(0, 3, false);
    ASSERT_EQ(owner->regions.size(), 1u);
    // Growing the selection from 2 to 3 adds the third glyph alone, x 25 to 35. Repainting the
    // part that was already highlighted would be needless.
    EXPECT_EQ(owner->regions[0], Box2i(25, 0, 35, 11));
}

TEST_F(TextViewTest, MarkRedrawMergeRule)
{
    // Pays off what the set-up left owed, so the next notice starts a new range instead of merging
    // with an old one.
    view.update_now(false);
    view.ObsMarkRedraw(3, 5);
    EXPECT_EQ(view.GetRedrawFirst(), 3);
    EXPECT_EQ(view.GetRedrawLast(), 4);
    // The first notice stored one less than its end (5 became 4). A later one that reaches further
    // stores one more than its end (9 becomes 10), so the range grows generously and never loses a
    // line.
    view.ObsMarkRedraw(8, 9);
    EXPECT_EQ(view.GetRedrawFirst(), 3);
    EXPECT_EQ(view.GetRedrawLast(), 10);
    view.ObsMarkRedraw(1, 2);
    EXPECT_EQ(view.GetRedrawFirst(), 1);
}

TEST_F(TextViewTest, OwedRedrawInvalidatesVisibleChangedLinesDownToTheBottomAtTheEnd)
{
    SetText(data, "aaaa\rbbbb\rcccc\rdddd\reeee");
    view.update_now(false);
    owner->boxes.clear();
    data.SetSelection(6, 6, false);
    data.Insert("x", 1, false);
    view.update_now(false);
    ASSERT_FALSE(owner->boxes.empty());
    // The edit marks line 1 twice; the second notice stretches the owed range past the line after.
    EXPECT_EQ(owner->boxes.back(), Box2i(4, 11, 196, 44));
    owner->boxes.clear();
    data.SetSelection(data.GetTextLength(), data.GetTextLength(), false);
    data.Insert("x", 1, false);
    view.update_now(false);
    ASSERT_FALSE(owner->boxes.empty());
    EXPECT_EQ(owner->boxes.back(), Box2i(4, 44, 196, 100)) << "the last line's redraw reaches the area's bottom";
}

// The caret toggles once at least 560 ms have passed since the last change: at 1559 it is still
// shown, at 1560 it goes. The box to repaint starts at 14 because the bar lies one pixel left of
// the glyph box at 15.
TEST_F(TextViewTest, CaretBlinksNoFasterThan560Milliseconds)
{
    SetText(data, "abc");
    data.SetSelection(1, 1, false);
    view.Idle();
    EXPECT_TRUE(view.IsCaretShown());
    s_now += 559;
    view.Idle();
    EXPECT_TRUE(view.IsCaretShown());
    s_now += 1;
    owner->boxes.clear();
    view.Idle();
    EXPECT_FALSE(view.IsCaretShown());
    ASSERT_EQ(owner->boxes.size(), 1u);
    EXPECT_EQ(owner->boxes[0], Box2i(14, 0, 25, 11)) << "one pixel left of the glyph box";
    s_now += 560;
    view.Idle();
    EXPECT_TRUE(view.IsCaretShown());
    data.SetSelection(0, 2, false);
    EXPECT_FALSE(view.IsCaretShown()) << "a selection change hides the caret";
    s_now += 600;
    view.Idle();
    EXPECT_FALSE(view.IsCaretShown()) << "no caret over a selection";
}

TEST_F(TextViewTest, NoCaretFlagKeepsItHiddenAndRemovesAShownOne)
{
    SetText(data, "abc");
    data.SetSelection(1, 1, false);
    view.show_caret();
    ASSERT_TRUE(view.IsCaretShown());
    view.SetFlags(ntex::kNoCaretUnfocused, 0);
    EXPECT_FALSE(view.IsCaretShown());
    // Each step is longer than the blink interval, so any of these calls would bring the caret
    // back if the flag did not hold it off.
    for (int i = 0; i < 5; ++i) {
        s_now += 600;
        view.Idle();
        EXPECT_FALSE(view.IsCaretShown());
    }
    view.show_caret();
    EXPECT_FALSE(view.IsCaretShown());
}

TEST_F(TextViewTest, DrawingOrderIsBackgroundHighlightTextCaret)
{
    SetText(data, "ab\r\ncd");
    data.SetSelection(0, 1, false);
    RecordingGraf graf;
    // The clip is pushed before anything is painted and popped at the end. The background has to
    // precede the highlight, which it would otherwise paint over.
    view.redraw_lines(&graf, 0, 2);
    std::vector<std::string> kinds;
    for (const DrawOp& op : graf.ops)
        kinds.push_back(op.kind);
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ(kinds.front(), "push");
    EXPECT_EQ(kinds[1], "box");
    EXPECT_EQ(kinds[2], "hilite");
    EXPECT_TRUE(graf.OfKind("hilite")[0].active);
    EXPECT_EQ(kinds.back(), "pop");
    EXPECT_EQ(graf.Texts(), (std::vector<std::string>{"ab", "cd"})) << "line ends draw nothing";
    view.SetFlags(ntex::kReadOnly, 0);
    RecordingGraf inactive;
    view.redraw_lines(&inactive, 0, 2);
    EXPECT_FALSE(inactive.OfKind("hilite")[0].active);
}

// The hidden range covers "b", the CR and "c". The hidden CR does not break the line either: "d"
// follows "a" directly at x 15, where on a line of its own it would start at 5.
TEST_F(TextViewTest, HiddenTextDrawsNothing)
{
    SetText(data, "ab\rcd");
    data.SetSelection(1, 4, false);
    ntex_style hidden;
    hidden.face = ntex_style::kHidden;
    data.SetStyle(&hidden, kStyleModeToggleFace);
    data.SetSelection(0, 0, false);
    RecordingGraf graf;
    view.redraw_lines(&graf, 0, data.nline() - 1);
    EXPECT_EQ(graf.Texts(), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(Rect(4).left, 15) << "hidden bytes take no width";
}

// "ab" covers x 5 to 25 and "cd" 30 to 50. The second run is the last on its line, so its colour
// goes on to the area's edge at 196.
TEST_F(TextViewTest, BackgroundOfTheLastRunReachesTheRightEdge)
{
    SetText(data, "ab cd");
    ntex_style back;
    back.back_color = CXColor(1, 1, 0, 1);
    data.SetSelection(0, 2, false);
    data.SetStyle(&back, kStyleModeBackColor);
    data.SetSelection(3, 5, false);
    data.SetStyle(&back, kStyleModeBackColor);
    data.SetSelection(0, 0, false);
    RecordingGraf graf;
    view.redraw_styled_line(&graf, 0);
    std::vector<Box2i> yellow;
    for (const DrawOp& op : graf.OfKind("box"))
        if (op.color == CXColor(1, 1, 0, 1))
            yellow.push_back(op.box);
    ASSERT_EQ(yellow.size(), 2u);
    EXPECT_EQ(yellow[0], Box2i(5, 0, 25, 11)) << "an earlier run's background stops where it ends";
    EXPECT_EQ(yellow[1], Box2i(30, 0, 196, 11));
}

// The line is at half of the height 11, rounded down to 5. Its end point is the last pixel inside
// the text: 34 for text ending at 35, and 195 for the area's edge at 196.
TEST_F(TextViewTest, StrikethroughRunsThroughTheMiddleOfTheLine)
{
    SetText(data, "abc");
    data.SetSelection(0, 3, false);
    ntex_style strike;
    strike.face = ntex_style::kStrikethrough;
    data.SetStyle(&strike, kStyleModeFace);
    RecordingGraf graf;
    view.redraw_styled_line(&graf, 0);
    ASSERT_EQ(graf.OfKind("line").size(), 1u);
    EXPECT_EQ(graf.OfKind("line")[0].box, Box2i(5, 5, 34, 5));
    data.SetFlags(GTextData::kStrikeToEdge);
    RecordingGraf edge;
    view.redraw_styled_line(&edge, 0);
    EXPECT_EQ(edge.OfKind("line")[0].box, Box2i(5, 5, 195, 5));
}

TEST_F(TextViewTest, CodeColouringKeepsCommentMarksInsideStrings)
{
    // Each keyword is preceded by its length, and a zero length ends the list.
    static const unsigned char keywords[] = {3, 'i', 'n', 't', 0};
    const unsigned char* handle = keywords;
    data.SetFlags(GTextData::kCodeMode);
    view.SetInfo(ntex::kInfoKeywords, reinterpret_cast<long>(&handle));
    // The text measures 22 glyphs and 5 spaces, 245 points, and would wrap in the default 192.
    view.SetView(Box2i(0, 0, 400, 100));
    SetText(data, "int print = \"a//b\"; // note");
    RecordingGraf graf;
    view.redraw_styled_line(&graf, 0);
    std::vector<std::pair<std::string, CXColor>> drawn;
    for (const DrawOp& op : graf.OfKind("text"))
        drawn.emplace_back(op.text, op.color);
    const CXColor black(0, 0, 0, 1), blue(0, 0, 1), green(0, 1, 0), red(1, 0, 0);
    // Keywords match as whole words, so the "int" inside "print" stays black, and the slashes
    // inside the quotes do not open a comment.
    std::vector<std::pair<std::string, CXColor>> expected = {
        {"int", blue}, {" print = ", black}, {"\"a//b\"", green}, {"; ", black}, {"// note", red}};
    EXPECT_EQ(drawn, expected);
    // The model outlives this test body, so it must not keep a pointer to the local handle.
    data.keyword_list = nullptr;
}

TEST_F(TextViewTest, BrokenKeywordListIsReportedAndTextDrawnPlain)
{
    // As a signed byte the length 0x90 is -112, which the lookup reports as not positive.
    static const unsigned char keywords[] = {0x90, 'a', 'b', 0};
    const unsigned char* handle = keywords;
    data.SetFlags(GTextData::kCodeMode);
    data.keyword_list = &handle;
    SetText(data, "ab cd");
    // The capture has to exist before drawing starts, as the break is raised while the line is
    // coloured.
    CXDebugCapture capture;
    RecordingGraf graf;
    view.redraw_styled_line(&graf, 0);
    ASSERT_FALSE(capture.Breaks().empty());
    EXPECT_NE(capture.Breaks()[0].find("ntex.keyword: len <= 0"), std::string::npos);
    EXPECT_EQ(graf.Texts(), (std::vector<std::string>{"ab cd"}));
    long len = 5;
    EXPECT_FALSE(data.keyword(0, &len));
    data.keyword_list = nullptr;
}

// The backslash keeps the quote after it from closing the string. Without that rule the first run
// would end after four characters.
TEST_F(TextViewTest, EscapedQuoteStaysInsideTheString)
{
    data.SetFlags(GTextData::kCodeMode);
    SetText(data, "'a\\'b' x");
    RecordingGraf graf;
    view.redraw_styled_line(&graf, 0);
    ASSERT_GE(graf.OfKind("text").size(), 2u);
    EXPECT_EQ(graf.OfKind("text")[0].text, "'a\\'b'");
}

// Two lines are 22 high in an area of 100, so the scroll range shrinks to the single value -78. A
// request for 0 is pulled to it, which puts the text's top at 78 and its end at 100.
TEST_F(TextViewTest, BottomAnchoredShortTextMeetsTheAreasBottom)
{
    SetText(data, "one\rtwo");
    view.SetFlags(ntex::kBottomAnchored, 0);
    Box2i bounds;
    view.GetBounds(bounds);
    EXPECT_EQ(bounds.top, 22 - 100);
    EXPECT_EQ(bounds.bottom, 22 - 100);
    view.SetScroll(0, 0);
    long x, y;
    view.GetScroll(&x, &y);
    EXPECT_EQ(y, 22 - 100);
    EXPECT_EQ(view.GetOriginY(), 78);
}

// The CR after the twentieth line opens an empty one, so there are 21 lines and the largest scroll
// is 231 - 100 = 131. Out-of-range requests are clamped on both axes, and the origin is the
// negated scroll.
TEST_F(TextViewTest, ScrollingMovesTheOriginAndKeepsToTheRange)
{
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "line\r";
    SetText(data, text);
    view.SetScroll(0, 50);
    long x, y;
    view.GetScroll(&x, &y);
    EXPECT_EQ(y, 50);
    EXPECT_EQ(view.GetOriginY(), -50);
    view.SetScroll(-10, 10000);
    view.GetScroll(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 21 * 11 - 100);
    view.SetFlags(ntex::kNoVerticalScroll, 0);
    view.ScrollBy(0, -20);
    view.GetScroll(&x, &y);
    EXPECT_EQ(y, 21 * 11 - 100);
}

TEST_F(TextViewTest, MarginsMoveTheTextWithTheAreaAndKeepTheScroll)
{
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "line\r";
    SetText(data, text);
    const int scrollMessages = owner->scrollMessages;
    // Margins are insets from the view box: 200 - 24 = 176 on the right and 100 - 15 = 85 at the
    // bottom.
    view.SetMargins(Box2i(24, 15, 24, 15));
    EXPECT_EQ(view.GetTextArea(), Box2i(24, 15, 176, 85));
    // At the top still: the first line starts at the area's top, whole and inside it.
    long x = -1, y = -1;
    view.GetScroll(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(Rect(0).top, 15);
    EXPECT_EQ(Rect(0).left, 25);
    EXPECT_EQ(owner->scrollMessages, scrollMessages + 1) << "the scroll range changed with the area";
    // Scrolled, the position stays where it was when the margins change again.
    view.SetMargins(Box2i(4, 0, 4, 0));
    view.SetScroll(0, 5);
    view.SetMargins(Box2i(24, 15, 24, 15));
    view.GetScroll(&x, &y);
    EXPECT_EQ(y, 5);
    // The area's top at 15 less the scroll of 5.
    EXPECT_EQ(Rect(0).top, 10);
}

TEST_F(TextViewTest, TypingBelowTheAreaScrollsTheCaretIntoView)
{
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "line\r";
    SetText(data, text);
    const int before = owner->scrollMessages;
    data.SetSelection(data.GetTextLength(), data.GetTextLength(), false);
    // The insert goes into the empty last line and adds no line, so the view ends at the largest
    // scroll, 131.
    data.Insert("x", 1, false);
    long x, y;
    view.GetScroll(&x, &y);
    EXPECT_EQ(y, 21 * 11 - 100);
    EXPECT_GT(owner->scrollMessages, before);
    EXPECT_TRUE(view.IsSelectionVisible());
}

// The goal is the x of the caret: 5 + 3 * 10 = 35, and 55 once two more glyphs stand before it. An
// edit has to refresh it, or the next up or down move would aim at the old column.
TEST_F(TextViewTest, GoalFollowsTheCaret)
{
    SetText(data, "abcdef");
    data.SetSelection(3, 3, true);
    EXPECT_EQ(view.GetGoalX(), 35);
    data.Insert("xy", 2, false);
    EXPECT_EQ(view.GetGoalX(), 55);
}

} // namespace
