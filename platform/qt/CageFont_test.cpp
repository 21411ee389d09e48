#include "platform/qt/CageFont.h"
#include "platform/qt/CageFont_qt.h"
#include "platform/qt/CageTestApplication.h"

#include "foundation/CXStringUTF16.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <QFile>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>

#include <string>

#include <vector>

namespace {

struct FontRef {
    CageFont* font = nullptr;
    explicit FontRef(CageFont* f) : font(f) {}
    ~FontRef()
    {
        if (font)
            font->RemoveReference();
    }
    CageFont* operator->() const { return font; }
};

CageFontRequest Request(const char* name, double size, bool bold = false, bool italic = false)
{
    CageFontRequest r;
    r.name = name;
    r.size = size;
    r.bold = bold;
    r.italic = italic;
    return r;
}

class CageFontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(CageEnsureGuiApplicationForTesting()); }
};

std::vector<unsigned short> Units(const char* utf8)
{
    CXStringUTF16 text(utf8);
    return std::vector<unsigned short>(text.GetUnits(), text.GetUnits() + text.Length());
}

} // namespace

TEST_F(CageFontTest, NamesResolveThroughFontconfigAndRepeatRequestsShareTheFont)
{
    FontRef byFamily(CageFont::Create(Request("Liberation Sans", 12)));
    ASSERT_TRUE(byFamily.font);
    EXPECT_STREQ(byFamily->GetFamilyName().GetCString(), "Liberation Sans");
    EXPECT_EQ(byFamily->GetSize(), 12);
    EXPECT_GT(byFamily->GetAscent(), 0);
    EXPECT_GT(byFamily->GetDescent(), 0);

    FontRef again(CageFont::Create(Request("Liberation Sans", 12)));
    EXPECT_EQ(again.font, byFamily.font);

    FontRef byPostScript(CageFont::Create(Request("LiberationSerif-Italic", 12)));
    ASSERT_TRUE(byPostScript.font);
    EXPECT_STREQ(byPostScript->GetFamilyName().GetCString(), "Liberation Serif");

    // A family that is not installed still gives a font (fontconfig's substitute or default).
    FontRef unknown(CageFont::Create(Request("No Such Family 12345", 12)));
    EXPECT_TRUE(unknown.font);

    CageFontRequest system;
    system.name = CageFont::kSystemFontName;
    system.systemUIFont = true;
    system.size = 13;
    system.bold = true;
    FontRef ui(CageFont::Create(system));
    ASSERT_TRUE(ui.font);
    EXPECT_FALSE(ui->GetFamilyName().IsEmpty());

    EXPECT_EQ(CageFont::Create(Request("Liberation Sans", 0)), nullptr);
}

TEST_F(CageFontTest, BoldChoosesTheBoldFaceWithWiderAdvances)
{
    FontRef regular(CageFont::Create(Request("Liberation Sans", 20)));
    FontRef bold(CageFont::Create(Request("Liberation Sans", 20, true)));
    ASSERT_TRUE(regular.font && bold.font);
    ASSERT_NE(regular.font, bold.font);
    std::vector<unsigned short> units = Units("b");
    unsigned short g1 = 0, g2 = 0;
    ASSERT_TRUE(regular->GetGlyphsForCharacters(units.data(), 1, &g1));
    ASSERT_TRUE(bold->GetGlyphsForCharacters(units.data(), 1, &g2));
    double a1 = 0, a2 = 0;
    regular->GetAdvancesForGlyphs(&g1, 1, &a1);
    bold->GetAdvancesForGlyphs(&g2, 1, &a2);
    EXPECT_GT(a2, a1);
}

TEST_F(CageFontTest, GlyphsPerUnitWithSurrogatePairsAndMissingCharacters)
{
    FontRef font(CageFont::Create(Request("DejaVu Sans", 12)));
    ASSERT_TRUE(font.font);
    // "A", U+10FFFD (private use, plane 16: in no installed font), "B".
    std::vector<unsigned short> units = Units("A\xF4\x8F\xBF\xBD" "B");
    ASSERT_EQ(units.size(), 4u);
    unsigned short glyphs[4] = {9, 9, 9, 9};
    EXPECT_FALSE(font->GetGlyphsForCharacters(units.data(), 4, glyphs));
    EXPECT_NE(glyphs[0], 0);
    EXPECT_EQ(glyphs[1], 0);
    EXPECT_EQ(glyphs[2], 0);
    EXPECT_NE(glyphs[3], 0);

    // A lone surrogate maps to nothing.
    unsigned short lone[2] = {0xD800, 'A'};
    EXPECT_FALSE(font->GetGlyphsForCharacters(lone, 2, glyphs));
    EXPECT_EQ(glyphs[0], 0);
    EXPECT_NE(glyphs[1], 0);

    // Glyph 0 advances nothing; advances scale with the size.
    FontRef twice(CageFont::Create(Request("DejaVu Sans", 24)));
    unsigned short g[2] = {0, 0};
    ASSERT_TRUE(font->GetGlyphsForCharacters(units.data(), 1, g));
    double advances[2] = {-1, -1};
    font->GetAdvancesForGlyphs(g, 2, advances);
    EXPECT_GT(advances[0], 0);
    EXPECT_EQ(advances[1], 0);
    double big = 0;
    twice->GetAdvancesForGlyphs(g, 1, &big);
    EXPECT_DOUBLE_EQ(big, 2 * advances[0]);
}

TEST_F(CageFontTest, FallbackFindsAFontThatShowsTheCharacters)
{
    FontRef base(CageFont::Create(Request("Liberation Sans", 12)));
    ASSERT_TRUE(base.font);
    // The snowman and a math bold A (outside the BMP) are not in Liberation Sans.
    for (const char* text : {"\xE2\x98\x83", "\xE2\x98\x83 \xE2\x98\x83", "\xF0\x9D\x90\x80"}) {
        std::vector<unsigned short> units = Units(text);
        std::vector<unsigned short> glyphs(units.size());
        EXPECT_FALSE(base->GetGlyphsForCharacters(units.data(), units.size(), glyphs.data())) << text;
        FontRef fallback(base->CreateForString(units.data(), units.size()));
        ASSERT_TRUE(fallback.font) << text;
        EXPECT_NE(fallback.font, base.font);
        EXPECT_EQ(fallback->GetSize(), 12);
        EXPECT_TRUE(fallback->GetGlyphsForCharacters(units.data(), units.size(), glyphs.data())) << text;
    }
    // Unassigned or private characters and lone surrogates have no font.
    for (const char* text : {"\xCD\xB8", "\xF4\x8F\xBF\xBD"}) {
        std::vector<unsigned short> units = Units(text);
        EXPECT_EQ(base->CreateForString(units.data(), units.size()), nullptr) << text;
    }
    unsigned short lone = 0xDC00;
    EXPECT_EQ(base->CreateForString(&lone, 1), nullptr);
    EXPECT_EQ(base->CreateForString(&lone, 0), nullptr);
}

namespace {

// What a configuration answers for a query: the best match with the font-side rules applied (hinting,
// antialiasing, embolden...), then the files of the whole fallback order.
std::string Answer(FcConfig* config, const char* query)
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(query));
    if (!pattern)
        return "unparsable";
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    std::string answer;
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
        FcChar8* text = FcNameUnparse(match);
        answer = text ? reinterpret_cast<const char*>(text) : "";
        FcStrFree(text);
        FcPatternDestroy(match);
    }
    if (FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result)) {
        for (int i = 0; i < sorted->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
                answer += std::string("\n") + reinterpret_cast<const char*>(file);
        }
        FcFontSetDestroy(sorted);
    }
    FcPatternDestroy(pattern);
    return answer;
}

std::string Folders(FcStrList* list)
{
    std::string folders;
    while (FcChar8* folder = FcStrListNext(list))
        folders += std::string(reinterpret_cast<const char*>(folder)) + "\n";
    FcStrListDone(list);
    return folders;
}

} // namespace

// The program loads fontconfig's configuration itself, the short way; every rule and font must be the
// ones fontconfig's own start loads, or text would look different.
TEST(CageFontConfigurationTest, AnswersAsFontconfigsOwnStart)
{
    FcConfig* ours = CageFontLoadConfigurationForTesting();
    ASSERT_NE(ours, nullptr) << "the short way applies to this system's configuration";
    FcConfig* own = FcInitLoadConfigAndFonts();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(Folders(FcConfigGetFontDirs(ours)), Folders(FcConfigGetFontDirs(own)));
    EXPECT_EQ(Folders(FcConfigGetCacheDirs(ours)), Folders(FcConfigGetCacheDirs(own)));
    // Generic and aliased families, traits, small sizes (their hinting rules), languages, and a family
    // that is not installed.
    for (const char* query :
         {"sans-serif", "serif", "monospace", "system-ui", "Arial", "Helvetica", "Times New Roman", "Courier New",
          "DejaVu Sans", "DejaVu Sans:pixelsize=7", "Liberation Sans:bold:italic", "Sans:weight=40:pixelsize=30",
          "sans-serif:lang=ja", "sans-serif:lang=ar", "serif:lang=fa", "emoji", "No Such Family Anywhere:oblique"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(Answer(ours, query), Answer(own, query));
    }
    FcConfigDestroy(own);
    FcConfigDestroy(ours);
}

// Font files are mapped, not read, and Qt's engines keep pointers into the mapped bytes: an outline
// font taken from a font stays usable after the font and the whole cache are gone.
TEST_F(CageFontTest, OutlineFontOutlivesItsFontAndTheCache)
{
    QRawFont outline;
    std::vector<unsigned short> glyphs(2);
    {
        FontRef font(CageFont::Create(Request("DejaVu Sans", 13)));
        ASSERT_TRUE(font.font);
        ASSERT_TRUE(CageFontRawFont(font.font));
        outline = *CageFontRawFont(font.font);
        const std::vector<unsigned short> units = Units("Wi");
        ASSERT_TRUE(font->GetGlyphsForCharacters(units.data(), units.size(), glyphs.data()));
    }
    CageFont::FlushFontCache();
    ASSERT_TRUE(outline.isValid());
    const QList<quint32> indexes = outline.glyphIndexesForString(QStringLiteral("Wi"));
    ASSERT_EQ(indexes.size(), 2);
    EXPECT_EQ(indexes[0], glyphs[0]);
    EXPECT_FALSE(outline.pathForGlyph(indexes[0]).isEmpty());
    EXPECT_FALSE(outline.alphaMapForGlyph(indexes[1]).isNull());
}

// The units per em come from the file's 'head' table instead of a loaded face: the same number the
// font engine reads, and 0 (ask the engine) for bytes that are no single face or lie about their
// tables.
TEST_F(CageFontTest, UnitsPerEmReadFromTheFileAreTheEnginesAndDamagedTablesAnswerZero)
{
    QByteArray font;
    for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        SCOPED_TRACE(path);
        EXPECT_EQ(CageFontSfntUnitsPerEmForTesting(data),
                  static_cast<unsigned>(QRawFont(data, 16, QFont::PreferNoHinting).unitsPerEm()));
        if (font.isEmpty())
            font = data;
    }
    ASSERT_FALSE(font.isEmpty()) << "the set-up installs fonts-dejavu-core and fonts-liberation2";
    // The offset of the 'head' record's table, to damage it.
    int headRecord = -1;
    for (int at = 12; at + 16 <= font.size() && headRecord < 0; at += 16)
        if (font.mid(at, 4) == "head")
            headRecord = at;
    ASSERT_GT(headRecord, 0);
    auto withU32 = [&](int at, uint32_t value) {
        QByteArray copy = font;
        for (int i = 0; i < 4; ++i)
            copy[at + i] = static_cast<char>(value >> (24 - 8 * i));
        return copy;
    };
    const struct {
        const char* name;
        QByteArray bytes;
    } damaged[] = {
        {"empty", QByteArray()},
        {"header only", font.left(12)},
        {"a font collection", withU32(0, 0x74746366 /* ttcf */)},
        {"more tables than bytes", withU32(4, 0xFFFF0000u | (static_cast<unsigned char>(font[6]) << 8))},
        {"table beyond the end", withU32(headRecord + 8, static_cast<uint32_t>(font.size()))},
        {"table too short", withU32(headRecord + 12, 20)},
        {"length wrapping around", withU32(headRecord + 12, 0xFFFFFFF0u)},
        {"truncated inside the tables", font.left(headRecord + 8)},
    };
    for (const auto& row : damaged) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CageFontSfntUnitsPerEmForTesting(row.bytes), 0u);
    }
}
