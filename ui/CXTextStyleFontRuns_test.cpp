/*
 * Checks how text is split into runs of one font each, and how widths, wrapped heights and
 * shortened texts follow from that split. The fixture installs fake fonts with fixed advances as
 * the font factory, so a style that names no font still measures with the base font and expected
 * results are plain sums. A small holder makes the layout call, turns its runs into strings to
 * compare, and frees the result when it goes out of scope, which the reference count checks depend
 * on. The last test repeats the main cases on installed fonts, where just looser bounds can be
 * checked.
 */
#include "ui/CXTextStyle.h"
#include "ui/CXTextStyleTestFonts.h"

#include "foundation/CXStringUtils.h"
#include "foundation/CXUnicode.h"
#include "platform/qt/CageTestApplication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned kSnowman = 0x2603;   // "☃"
constexpr unsigned kStar = 0x2605;      // "★"
constexpr unsigned kPlane = 0x2708;     // "✈"
constexpr unsigned kSkull = 0x2620;     // "☠": offered by a font that then lacks it
constexpr unsigned kMathA = 0x1D400;    // outside the BMP: two UTF-16 units
constexpr unsigned kUnassigned = 0x378; // in no font

// Encodes code points as UTF-8 through the string editor. A code point the editor refuses fails
// the calling test but does not stop it.
std::string U8(std::initializer_list<unsigned> codePoints)
{
    CXStringEdit edit;
    for (unsigned c : codePoints)
        EXPECT_TRUE(edit.AddGlyph(c));
    // The explicit length makes the copy independent of a terminating zero.
    return std::string(edit.GetBuffer(), edit.GetLength());
}

// Holds the output of one layout call and gives it back in the destructor. The glyph and position
// arrays are indexed by UTF-16 unit, the same unit in which runs state their start and count.
struct Layout {
    std::vector<CXTextStyle::CXTextStyleRun> runs;
    unsigned short* glyphs = nullptr;
    CagePoint* positions = nullptr;
    // The pen's x after the last shown character: the starting x for empty text, but 0 when there
    // is no font.
    double end = 0;
    Layout(const CageFont* font, const std::string& text, double x = 0, double y = 0)
    {
        end = CXTextStyle::CalculateFontRuns(font, CXStringArgument(text.data(), text.size()), x, y, runs, glyphs,
                                             positions);
    }
    ~Layout() { CXTextStyle::FreeFontRuns(runs, glyphs, positions); }
    // The runs that hold units, as "font:start+count".
    std::vector<std::string> Runs(bool withEmpty = false) const
    {
        std::vector<std::string> out;
        for (const auto& run : runs) {
            // Runs without units are left out by default, so most rows don't depend on whether the
            // layout leaves some behind. Passing true asserts that there are none.
            if (run.count == 0 && !withEmpty)
                continue;
            // Counts are UTF-16 units, not characters: the math letter after one ASCII letter
            // gives "Symbols:1+2", and the next letter starts at 3.
            out.push_back(std::string(run.font->GetFamilyName().GetCString()) + ":" + std::to_string(run.start) +
                          "+" + std::to_string(run.count));
        }
        return out;
    }
};

using Runs = std::vector<std::string>;

// A base font with ASCII, the ellipsis and a few multi-byte characters (advance 10); a broad fallback
// font with symbols, the math letter and ASCII (advance 20); a narrow one with the plane only (30);
// and one that claims the skull but has no glyph for it.
class FontRunsTest : public ::testing::Test {
protected:
    FontRunsTest()
    {
        // The last extra character lies outside the BMP, so the base font has a surrogate pair of
        // its own to show, unlike the math letter, which has to fall back.
        base = fonts.Add("Base", 10, AsciiCharacters({0x2026, 0xE9, 0x20AC, 0x1D11E}));
        // ASCII is included so that spaces between two symbols can be shown by this font too; a
        // search succeeds only with a font that answers for all the characters asked for.
        symbols = fonts.Add("Symbols", 20, AsciiCharacters({kSnowman, kStar, kMathA}));
        planes = fonts.Add("Planes", 30, {kPlane});
        liar = fonts.Add("Liar", 40, {});
        liar->m_claims = {kSkull};
        fonts.World().base = base;
        // The order is the search order. A lone skull ends at the first font, which claims it,
        // while a snowman and a plane together match no entry and have to be looked up separately.
        fonts.World().fallbacks = {liar, symbols, planes};
    }
    // Counts searches started, including those that find nothing, because the counter goes up
    // before the fallback list is walked. The cast is needed as World() is not const.
    int Searches() const { return const_cast<FakeFontScope&>(fonts).World().fallbackSearches; }

    FakeFontScope fonts;
    FakeFont* base;
    FakeFont* symbols;
    FakeFont* planes;
    FakeFont* liar;
};

} // namespace

TEST_F(FontRunsTest, EmptyTextAndNoFont)
{
    // Empty text returns the starting x unchanged, which is why the start is 7 and not 0.
    Layout empty(base, "", 7, 3);
    EXPECT_TRUE(empty.runs.empty());
    EXPECT_EQ(empty.end, 7);
    // Without a font the result is 0, not the starting x, and no arrays are allocated.
    Layout noFont(nullptr, "abc", 7, 3);
    EXPECT_TRUE(noFont.runs.empty());
    EXPECT_EQ(noFont.glyphs, nullptr);
    EXPECT_EQ(noFont.positions, nullptr);
    EXPECT_EQ(noFont.end, 0);

    // The style has neither name nor size; the fake factory answers any request with the base
    // font, so three letters measure 3 * 10.
    CXTextStyle style;
    EXPECT_EQ(style.GetTextWidth(""), 0);
    EXPECT_EQ(style.GetTextWidth("abc"), 30);
}

TEST_F(FontRunsTest, TextTheBaseFontShowsIsOneRunWithPenPositions)
{
    Layout layout(base, "abc", 5, 7);
    // Empty runs are included here, so this also proves that plain text leaves no extra run.
    EXPECT_EQ(layout.Runs(true), (Runs{"Base:0+3"}));
    // The pen starts at 5 and moves three times by 10.
    EXPECT_EQ(layout.end, 35);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(layout.positions[i].x, 5 + 10 * i);
        EXPECT_EQ(layout.positions[i].y, 7);
        EXPECT_NE(layout.glyphs[i], 0);
    }
    // One reference belongs to the font scope, the other to the layout, which is still alive here.
    EXPECT_EQ(base->GetReferenceCount(), 2);
}

TEST_F(FontRunsTest, MissingCharactersFallBackAndTheBaseFontResumes)
{
    struct Row {
        const char* name;
        std::string text;
        Runs runs;
        double end;
    };
    // Each end is the sum of the advances, 10 per base character, 20 per symbol and 30 for the
    // plane. The joined stretch gives 10 + 4 * 20 + 10 = 100, as its two spaces are measured in
    // the fallback font. A surrogate pair advances once, so the math letter row is 10 + 20 + 10 =
    // 40, and the last row has four units but three advances.
    const Row rows[] = {
        {"two letters then a missing one", U8({'a', 'b', kSnowman}), {"Base:0+2", "Symbols:2+1"}, 40},
        {"the base font resumes after the stretch", U8({'a', 'b', kSnowman, 'c'}),
         {"Base:0+2", "Symbols:2+1", "Base:3+1"}, 50},
        {"spaces between missing characters join the stretch", U8({'a', kSnowman, ' ', ' ', kStar, 'b'}),
         {"Base:0+1", "Symbols:1+4", "Base:5+1"}, 100},
        {"the remembered fallback serves a later stretch", U8({'a', kSnowman, 'b', kStar, 'c'}),
         {"Base:0+1", "Symbols:1+1", "Base:2+1", "Symbols:3+1", "Base:4+1"}, 70},
        {"a stretch no single font shows is split", U8({kSnowman, kPlane, 'a'}),
         {"Symbols:0+1", "Planes:1+1", "Base:2+1"}, 60},
        {"a surrogate pair falls back as one character", U8({'a', kMathA, 'b'}),
         {"Base:0+1", "Symbols:1+2", "Base:3+1"}, 40},
        {"multi-byte characters the base font shows", U8({0xE9, 0x20AC, 0x1D11E}), {"Base:0+4"}, 30},
    };
    for (const Row& row : rows) {
        // The layout dies at the end of each pass, so its font references are returned before the
        // counts after the loop are read.
        Layout layout(base, row.text);
        EXPECT_EQ(layout.Runs(), row.runs) << row.name;
        EXPECT_EQ(layout.end, row.end) << row.name;
        // Runs never overlap and go in text order.
        uint64_t next = 0;
        for (const auto& run : layout.runs) {
            EXPECT_GE(run.start, next) << row.name;
            next = run.start + run.count;
        }
    }
    // All references went back.
    EXPECT_EQ(symbols->GetReferenceCount(), 1);
    EXPECT_EQ(planes->GetReferenceCount(), 1);
}

TEST_F(FontRunsTest, TheRememberedFallbackSavesSearches)
{
    // The letters between the symbols force three separate stretches. The first one searches and
    // finds the symbol font; the star and the second snowman are then served by that font without
    // a new search.
    Layout layout(base, U8({kSnowman, 'a', kStar, 'b', kSnowman}));
    EXPECT_EQ(layout.Runs(), (Runs{"Symbols:0+1", "Base:1+1", "Symbols:2+1", "Base:3+1", "Symbols:4+1"}));
    EXPECT_EQ(Searches(), 1);
}

TEST_F(FontRunsTest, UnshowableCharactersAreSkippedWithoutAdvance)
{
    struct Row {
        const char* name;
        std::string text;
        // Index of the UTF-16 unit that gets no glyph. It belongs to no run, yet keeps its slot in
        // the arrays, so later indices still match the text.
        size_t skipped;
        Runs runs;
        double end;
    };
    const Row rows[] = {
        {"no font has it", U8({'a', kUnassigned, 'b'}), 1, {"Base:0+1", "Base:2+1"}, 20},
        {"the offered font lacks it", U8({'a', kSkull, 'b'}), 1, {"Base:0+1", "Base:2+1"}, 20},
        {"at the end", U8({'a', 'b', kUnassigned}), 2, {"Base:0+2"}, 20},
        {"at the start", U8({kUnassigned, 'a'}), 0, {"Base:1+1"}, 10},
    };
    for (const Row& row : rows) {
        // The y of 5 makes the check on the skipped slot meaningful: at the start of the text the
        // pen's x is 0 anyway, and only a y of 0 shows that the slot was cleared and not given the
        // pen position.
        Layout layout(base, row.text, 0, 5);
        EXPECT_EQ(layout.Runs(), row.runs) << row.name;
        EXPECT_EQ(layout.end, row.end) << row.name;
        EXPECT_EQ(layout.glyphs[row.skipped], 0) << row.name;
        EXPECT_EQ(layout.positions[row.skipped].x, 0) << row.name;
        EXPECT_EQ(layout.positions[row.skipped].y, 0) << row.name;
    }
    // The search hands out a reference with the font it offers. After the font turns out to lack
    // the glyph, that reference has to be given back, leaving just the scope's own.
    EXPECT_EQ(liar->GetReferenceCount(), 1);
}

TEST_F(FontRunsTest, GlyphMetricsWithAndWithoutAFollowingCharacter)
{
    CXTextStyle style;
    CXTextStyle::GlyphMetrics metrics;
    // The height is ascent + descent + leading, 8 + 2 + 1 = 11, which the fake fonts share.
    ASSERT_TRUE(style.GetGlyphMetrics('a', metrics, 0));
    EXPECT_EQ(metrics.advance, 10);
    EXPECT_EQ(metrics.height, 11);
    // With 0 as the following character, a glyph the base font lacks is not looked up elsewhere.
    // The zeros below also show that a failed call clears the values left by the previous one.
    EXPECT_FALSE(style.GetGlyphMetrics(kSnowman, metrics, 0));
    EXPECT_EQ(metrics.advance, 0);
    EXPECT_EQ(metrics.height, 0);
    // The same character with a following one does use the fallback font, hence the advance of 20.
    ASSERT_TRUE(style.GetGlyphMetrics(kSnowman, metrics, 'b'));
    EXPECT_EQ(metrics.advance, 20);
    EXPECT_EQ(metrics.height, 11);
    ASSERT_TRUE(style.GetGlyphMetrics(kMathA, metrics, 'b'));
    EXPECT_EQ(metrics.advance, 20);
    // A character outside the BMP needs no following character when the base font itself has it.
    ASSERT_TRUE(style.GetGlyphMetrics(0x1D11E, metrics, 0));
    EXPECT_EQ(metrics.advance, 10);
}

TEST_F(FontRunsTest, TextHeightWrapsWordsAndBreaksLongOnes)
{
    CXTextStyle style;
    // Heights are lines times 11. A carriage return and a line feed each end a line, so the pair
    // gives three lines. At width 35 "ab cd" needs 50, so "cd" moves down; at width 25 two letters
    // fit, so five need three lines. A letter wider than the whole width still takes just one
    // line, and a line feed after the broken byte is not counted.
    const struct {
        const char* name;
        const char* text;
        double width;
        double height;
    } rows[] = {
        {"empty", "", 100, 0},
        {"one line", "ab cd", 100, 11},
        {"line feed", "a\nb", 1000, 22},
        {"carriage return and line feed", "a\r\nb", 1000, 33},
        {"word moves to the next line", "ab cd", 35, 22},
        {"a word wider than the width breaks each time it overflows", "aaaaa", 25, 33},
        {"characters without a glyph are skipped", "a\xE2\x98\x83\xE2\x98\x83\xE2\x98\x83", 5, 11},
        {"decoding stops at a broken sequence", "a\xFF\nb", 1000, 11},
    };
    for (const auto& row : rows)
        EXPECT_EQ(style.GetTextHeight(row.text, row.width), row.height) << row.name;
}

TEST_F(FontRunsTest, ReduceKeepsTheHeadOrTheTailWithTheEllipsis)
{
    CXTextStyle style;
    // The ellipsis is 10 wide like a letter. At width 45 three letters and the ellipsis take 40, a
    // fourth would make 50. At 19 the result is empty even though the ellipsis alone would fit.
    // The expected tails are written as two literals because "d", "e" and "f" are hex digits and
    // would otherwise be read as part of the escape before them.
    const struct {
        const char* name;
        int32_t alignment;
        const char* text;
        unsigned width;
        std::string expected;
    } rows[] = {
        {"fits unchanged", 0, "abcdef", 60, "abcdef"},
        {"head", 0, "abcdef", 45, "abc\xE2\x80\xA6"},
        {"centred keeps the head", 1, "abcdef", 45, "abc\xE2\x80\xA6"},
        {"tail", 2, "abcdef", 45, "\xE2\x80\xA6" "def"},
        {"tail for alignment 3", 3, "abcdef", 40, "\xE2\x80\xA6" "def"},
        {"zero width", 0, "abcdef", 0, ""},
        {"zero width, tail", 2, "abcdef", 0, ""},
        {"not even one character and the ellipsis", 0, "abcdef", 19, ""},
        {"one character and the ellipsis", 0, "abcdef", 20, "a\xE2\x80\xA6"},
        {"empty text", 0, "", 0, ""},
    };
    for (const auto& row : rows) {
        // The alignment alone selects the end that is kept, so one style with its font serves all
        // rows.
        style.m_alignment = row.alignment;
        CXString reduced = style.ReduceTextToFitMaximumWidth(row.text, row.width);
        EXPECT_EQ(std::string(reduced.GetCString(), reduced.GetLength()), row.expected) << row.name;
    }
}

// Every width from nothing to the whole text, in both modes, on a text of one-, two-, three- and
// four-byte characters: the answer is whole characters of the text, fits, and is the longest that
// fits (the advances are all 10, so the best answer is known).
TEST_F(FontRunsTest, FittingAtEveryCutPointOfAMultiByteText)
{
    // Neighbouring characters differ in byte length, so a cut that is off by a byte lands inside a
    // character and shows up in the comparison.
    const std::vector<unsigned> characters = {0x20AC, 'a', 0xE9, 0x1D11E, 'b', 0x20AC, 0x1D11E, 0xE9, 'c'};
    std::vector<std::string> pieces;
    for (unsigned c : characters)
        pieces.push_back(U8({c}));
    std::string text;
    for (const auto& p : pieces)
        text += p;
    const std::string ellipsis(kEllipsisStr.GetCString(), kEllipsisStr.GetLength());
    CXTextStyle style;
    const int count = static_cast<int>(characters.size());
    for (int tail = 0; tail < 2; ++tail) {
        style.m_alignment = tail ? 2 : 0;
        // Steps by one unit, up to 100 for nine characters, so widths between two multiples of 10
        // and widths beyond the full text are tried too.
        for (unsigned width = 0; width <= 10u * count + 10; ++width) {
            SCOPED_TRACE((tail ? "tail, width " : "head, width ") + std::to_string(width));
            std::string expected;
            if (width >= 10u * count) {
                expected = text;
            } else if (width >= 20) {
                // One place of 10 goes to the ellipsis: width 45 holds four places and keeps three
                // characters. Below 20 the expected text stays empty.
                int keep = static_cast<int>(width / 10) - 1;
                std::string kept;
                for (int i = 0; i < keep; ++i)
                    kept += tail ? pieces[static_cast<size_t>(count - keep + i)] : pieces[static_cast<size_t>(i)];
                expected = tail ? ellipsis + kept : kept + ellipsis;
            }
            CXString reduced = style.ReduceTextToFitMaximumWidth(CXStringArgument(text.data(), text.size()), width);
            EXPECT_EQ(std::string(reduced.GetCString(), reduced.GetLength()), expected);

            // The counting call measures from the start of the text, so it has an expected value
            // only when the head is kept.
            if (!tail) {
                unsigned long length = style.CountLengthFittingWidth(CXStringArgument(text.data(), text.size()),
                                                                      width, 0x2026);
                // For widths under 20 the expected text is empty and the subtraction wraps to a
                // huge count; substr limits it to the end of the string, so the head is empty as
                // well.
                std::string head = expected == text ? text : expected.substr(0, expected.size() - ellipsis.size());
                EXPECT_EQ(length, head.size());
                // Without a suffix the head alone counts.
                unsigned long bare = style.CountLengthFittingWidth(CXStringArgument(text.data(), text.size()),
                                                                    width, 0);
                // Bytes of the characters that fit with no suffix. At width 45 four fit, 3 + 1 + 2
                // + 4 = 10 bytes, against three characters and 6 bytes when the ellipsis is
                // reserved.
                size_t fit = 0;
                for (int i = 0; i < count && 10u * static_cast<unsigned>(i + 1) <= width; ++i)
                    fit += pieces[static_cast<size_t>(i)].size();
                EXPECT_EQ(bare, fit);
            }
        }
    }
}

TEST_F(FontRunsTest, CountLengthFittingWidthOfTextsThatFitAndDoNot)
{
    CXTextStyle style;
    // The whole text fits exactly, so no room is set aside for the suffix; otherwise the answer
    // would be 2.
    EXPECT_EQ(style.CountLengthFittingWidth("abc", 30, 0x2026), 3u);
    EXPECT_EQ(style.CountLengthFittingWidth("", 0, 0x2026), 0u);
    EXPECT_EQ(style.CountLengthFittingWidth("abc", 5, 0), 0u);
    // The suffix is measured with its own font (the fallback for a character the base lacks).
    EXPECT_EQ(style.CountLengthFittingWidth("abcdef", 40, kSnowman), 2u);
}

// The same operations over the platform's real fonts: Liberation Sans lacks the snowman, which comes
// from another installed font; the unassigned character shows nowhere.
TEST(FontRunsPlatform, RealFontsFallBackSkipAndFit)
{
    // The installed fonts are reached through the GUI application, so it has to exist before the
    // style caches its font.
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    CXTextStyle style;
    style.m_fontName = "Liberation Sans";
    style.m_size = 12;
    style.CacheCoreTextFontRef();
    // The style keeps this font in its cache, so the test does not release it, and the style must
    // outlive its use.
    CageFont* font = style.GetCoreTextFontRef();
    ASSERT_NE(font, nullptr);

    std::string text = U8({'a', 'b', kSnowman, kUnassigned, 'c'});
    Layout layout(font, text);
    ASSERT_EQ(layout.Runs().size(), 3u);
    EXPECT_EQ(layout.Runs()[0], "Liberation Sans:0+2");
    // Which installed font supplies the snowman depends on the machine, so only its place in the
    // text is checked, and that it is not the base font.
    EXPECT_NE(layout.Runs()[1].find(":2+1"), std::string::npos);
    EXPECT_EQ(layout.Runs()[1].find("Liberation Sans"), std::string::npos);
    EXPECT_EQ(layout.Runs()[2], "Liberation Sans:4+1");
    EXPECT_EQ(layout.glyphs[3], 0);
    EXPECT_EQ(layout.positions[3].x, 0);
    // The letter after the skipped character still lies to the right of the snowman, although the
    // slot between them is at 0.
    EXPECT_GT(layout.positions[4].x, layout.positions[2].x);

    double width = style.GetTextWidth("Hello, world");
    // Real advances are not round numbers, so a range is checked instead of an exact width.
    EXPECT_GT(width, 50);
    EXPECT_LT(width, 90);
    // The cast drops the fraction, so the limit is never above half the width and the comparison
    // below holds.
    CXString reduced = style.ReduceTextToFitMaximumWidth("Hello, world", static_cast<unsigned>(width / 2));
    EXPECT_LE(style.GetTextWidth(reduced), width / 2);
    // The ellipsis takes three bytes, so a longer result proves that some of the text was kept.
    EXPECT_GT(reduced.GetLength(), 3u);
    EXPECT_EQ(std::string(reduced.GetCString()).substr(reduced.GetLength() - 3), "\xE2\x80\xA6");
}
