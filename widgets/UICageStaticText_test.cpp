/*
 * Checks the label in two halves. The layout half runs the static LayOutText over a table of rows
 * with a fake font of round metrics, so each expected position can be worked out by hand. The
 * control half puts real controls into the fixture's parent and looks at redraws, minimum sizes,
 * drawing and clicks. There, redraws are counted by a subclass that overrides Invalidate, and
 * messages by the fixture's Count.
 */
#include "widgets/UICageStaticText.h"

#include "ui/CageGraf.h"
#include "widgets/NativeWidgetTestFixture.h"

#include <ostream>

namespace {

// Every byte 10 wide; ascent 10, descent 3, leading 2. Shortening keeps the end behind a "~" (one
// byte, one advance); a width below one advance cannot be shortened at all, so the text comes back
// whole and overflows.
class FakeMeasurer : public UICageStaticText::Measurer {
public:
    // These metrics give the y values in the table: the first baseline is ascent plus descent, 13,
    // and each further line adds all three, 15, so 28 and 43 follow.
    CXTextStyle::Metrics GetFontMetrics() override
    {
        CXTextStyle::Metrics metrics;
        metrics.ascent = 10;
        metrics.descent = 3;
        metrics.leading = 2;
        return metrics;
    }
    unsigned long CountLengthFittingWidth(const CXStringArgument& text, int width) override
    {
        // Returning early keeps a negative width from becoming a huge unsigned count in the cast
        // below.
        if (width <= 0)
            return 0;
        unsigned long fit = static_cast<unsigned long>(width / 10);
        return fit < text.length ? fit : text.length;
    }
    int GetTextWidth(const CXStringArgument& text) override { return static_cast<int>(text.length) * 10; }
    CXString ReduceTextToFitMaximumWidth(const CXStringArgument& text, int width) override
    {
        if (static_cast<int>(text.length) * 10 <= width || width < 10)
            return CXString(text);
        // One advance goes to the "~": "abcdef" at width 40 keeps 40 / 10 - 1 = 3 bytes and
        // becomes "~def". The width < 10 test above also keeps this from reaching -1 before the
        // cast.
        unsigned long keep = static_cast<unsigned long>(width / 10 - 1);
        std::string reduced = "~" + std::string(text.text + text.length - keep, keep);
        return CXString(reduced.c_str());
    }
};

struct ExpectedLine {
    int x;
    int y;
    const char* text;
};

struct LayoutRow {
    const char* name;
    const char* text;
    int width;
    bool wrap;
    int32_t alignment;
    std::vector<ExpectedLine> lines;
};

// GoogleTest picks this up by its name and signature, so a failing row prints its name instead of
// its raw bytes.
void PrintTo(const LayoutRow& row, std::ostream* out) { *out << row.name; }

// Some rows worked out: "one two three" at 90 has room for nine bytes, "one two t", and goes back
// to the blank after "two". Centring halves the rest, (45 - 30) / 2 = 7 and (40 - 60) / 2 = -10.
// Right alignment gives 45 - 20 = 25. For "abc" at width 5, alignment 2 stops at 0 while alignment
// 3 goes to 5 - 30 = -25.
const LayoutRow kLayoutRows[] = {
    {"EmptyTextDrawsNothing", "", 100, false, 0, {}},
    {"ConsecutiveLfGiveAnEmptyLine", "a\n\nb", 100, false, 0, {{0, 13, "a"}, {0, 28, ""}, {0, 43, "b"}}},
    {"FinalLfAddsNoLine", "a\n", 100, false, 0, {{0, 13, "a"}}},
    {"CrStaysInTheLine", "a\rb", 100, false, 0, {{0, 13, "a\rb"}}},
    {"NoWrapOverflows", "abcdefgh", 30, false, 0, {{0, 13, "abcdefgh"}}},
    {"NoBlankBreaksAfterExactlyN", "abcdefgh", 30, true, 0, {{0, 13, "abc"}, {0, 28, "def"}, {0, 43, "gh"}}},
    {"BreaksAtTheLastBlankThatFits", "one two three", 90, true, 0, {{0, 13, "one two"}, {0, 28, "three"}}},
    {"RunOfBlanksIsDropped", "ab    cd", 30, true, 0, {{0, 13, "ab "}, {0, 28, "cd"}}},
    {"BlankAtPositionZeroIsNoBreak", " abcdef", 30, true, 0, {{0, 13, " ab"}, {0, 28, "cde"}, {0, 43, "f"}}},
    {"NotOneGlyphFitsDrawsTheWholeLine", "abc def", 5, true, 0, {{0, 13, "abc def"}}},
    {"CentredTruncatesTowardZero", "abc", 45, false, 1, {{7, 13, "abc"}}},
    {"CentredWiderStartsLeftOfZero", "abcdef", 40, false, 1, {{-10, 13, "abcdef"}}},
    {"CentredWrappedLinesEach", "ab cdef", 45, true, 1, {{12, 13, "ab"}, {2, 28, "cdef"}}},
    {"RightShortensAndAligns", "abcdef", 40, false, 2, {{0, 13, "~def"}}},
    {"RightFitting", "ab", 45, false, 2, {{25, 13, "ab"}}},
    {"RightNeverNegative", "abc", 5, false, 2, {{0, 13, "abc"}}},
    {"KeepStartFitsAtZero", "abcdef", 40, false, 3, {{0, 13, "~def"}}},
    {"KeepStartOverflowMeetsTheRightEdge", "abc", 5, false, 3, {{-25, 13, "abc"}}},
};

class StaticTextLayoutTest : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(StaticTextLayoutTest, Lines)
{
    const LayoutRow& row = GetParam();
    FakeMeasurer measurer;
    std::vector<UICageStaticText::Line> lines;
    UICageStaticText::LayOutText(CXStringArgument(row.text, strlen(row.text)), row.width, row.wrap, row.alignment,
                                 measurer, lines);
    // A wrong count must end the test here, because the loop indexes both vectors with the same i.
    ASSERT_EQ(lines.size(), row.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].x, row.lines[i].x);
        EXPECT_EQ(lines[i].y, row.lines[i].y);
        EXPECT_EQ(lines[i].text, CXString(row.lines[i].text));
    }
}

// The row name becomes part of the test's name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, StaticTextLayoutTest, ::testing::ValuesIn(kLayoutRows),
                         [](const ::testing::TestParamInfo<LayoutRow>& info) { return info.param.name; });

// --- The control ---------------------------------------------------------------------------------------

class CountingStaticText : public UICageStaticText {
public:
    // Counts the request and still passes it on, so the control behaves as it would without the
    // counter.
    void Invalidate() override
    {
        ++m_invalidations;
        UICageStaticText::Invalidate();
    }
    int m_invalidations = 0;
};

using UICageStaticTextTest = NativeWidgetTest;

TEST_F(UICageStaticTextTest, UnchangedTextOrWrapRedrawsNothing)
{
    auto* text = Add(new CountingStaticText());
    // Reset after Add, so that only the setters below are counted.
    text->m_invalidations = 0;
    text->SetText("Hello");
    EXPECT_EQ(text->m_invalidations, 1);
    text->SetText("Hello");
    EXPECT_EQ(text->m_invalidations, 1);
    text->SetText("Hello!");
    EXPECT_EQ(text->m_invalidations, 2);
    text->SetWordWrapEnabled(false);
    EXPECT_EQ(text->m_invalidations, 2);
    text->SetWordWrapEnabled(true);
    EXPECT_EQ(text->m_invalidations, 3);
    // Clickability does not change what is drawn, so the count stays at 3.
    text->SetClickEnabled(true);
    EXPECT_EQ(text->m_invalidations, 3);

    // A long text moves to the heap and is kept whole.
    std::string longText(2000, 'x');
    text->SetText(CXString(longText.c_str()));
    EXPECT_EQ(text->GetText().GetLength(), 2000u);

    // Starting from -1 shows that the zeros below were really written. Wrap is on by now, and the
    // expected minimum is 0 by 0 even for 2000 characters; the next test asks with wrap off and
    // expects more than 0.
    int width = -1, height = -1;
    text->GetMinimumSize(width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    int left = 0, top = 0, right = 0, bottom = 0;
    text->GetMinimumSpacing(left, top, right, bottom);
    EXPECT_EQ((std::vector<int>{left, top, right, bottom}), (std::vector<int>{8, 7, 8, 7}));
}

TEST_F(UICageStaticTextTest, MeasuresAndDrawsWithTheRealFont)
{
    UICageStaticText* text = Add(new UICageStaticText(), 10, 10, 110, 60);
    text->SetText("Checking for patches\nPlease wait");
    int width = 0, height = 0;
    text->GetMinimumSize(width, height);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    EXPECT_GT(text->GetTextBaselineOffset(), 0);
    text->SetWordWrapEnabled(true);
    CXAutoReference<CageGraf> graf = text->GetCageGraf();
    ASSERT_TRUE(graf);
    // No pixels are compared; this only runs the drawing path with a real font, a line feed and
    // wrap on.
    text->Draw(graf.Get());
}

TEST_F(UICageStaticTextTest, ClicksOnlyWhenEnabledAndReleasedInside)
{
    UICageStaticText* text = Add(new UICageStaticText(), 10, 10, 110, 40);
    EXPECT_EQ(text->GetCompositingHint(), UICustomControlBase::kCompositingHintTransparentBackground);
    // Clicks off: the mouse passes through.
    EXPECT_FALSE(text->GetControlRegion(UICustomControlBase::kRegionMouse));
    EXPECT_FALSE(text->ContainsLocal(Vector2i(5, 5)));
    // Calling Track directly goes past the hit test, so this shows that Track itself also honours
    // the disabled state.
    text->Track(Vector2i(5, 5), KeyboardModifiers(), kTrackRelease);
    EXPECT_EQ(Count("click"), 0);

    text->SetClickEnabled(true);
    EXPECT_TRUE(text->ContainsLocal(Vector2i(5, 5)));
    text->Track(Vector2i(5, 5), KeyboardModifiers(), kTrackPress);
    EXPECT_EQ(Count("click"), 0);
    text->Track(Vector2i(500, 5), KeyboardModifiers(), kTrackRelease);
    EXPECT_EQ(Count("click"), 0);
    // No new press comes before this release, yet it counts: in these direct calls the point of
    // the release decides.
    text->Track(Vector2i(5, 5), KeyboardModifiers(), kTrackRelease);
    EXPECT_EQ(Count("click"), 1);
}

} // namespace
