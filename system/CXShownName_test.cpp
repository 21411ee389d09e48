#include "system/CXShownName.h"

#include "foundation/CXStringEdit.h"
#include "foundation/CXUnicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string S(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

const std::string kEllipsis = "\xe2\x80\xa6";

// Glyphs of a text as CXShownName counts them: code points, a stray byte one of its own.
size_t Glyphs(const std::string& text)
{
    size_t count = 0;
    for (size_t at = 0; at < text.size(); ++count) {
        unsigned int codePoint = 0;
        unsigned long length = 0;
        if (!GetUTF8Glyph(CXStringArgument(text.data() + at, text.size() - at), codePoint, length) || length == 0)
            length = 1;
        at += length;
    }
    return count;
}

TEST(CXShownName, ANameUpToTheLimitIsShownWhole)
{
    for (const std::string& name : {std::string(), std::string("/home/someone/Games/Velmar Demo"),
                                    std::string(kShownNameLimit, 'a'), std::string("/\xc3\xa9t\xc3\xa9")})
        EXPECT_EQ(S(CXShownName(CXString(name.c_str()))), name);
}

struct LongName {
    const char* name;
    std::string text;
};

void PrintTo(const LongName& row, std::ostream* out) { *out << row.name; }

class CXShownNameLong : public ::testing::TestWithParam<LongName> {};

// A longer name keeps its start and its end around one ellipsis, is never longer than the limit, and
// no glyph of it is cut.
TEST_P(CXShownNameLong, KeepsItsStartAndItsEndAroundOneEllipsis)
{
    const std::string& name = GetParam().text;
    const std::string shown = S(CXShownName(CXString(name.data(), static_cast<unsigned long>(name.size()))));
    EXPECT_EQ(Glyphs(shown), kShownNameLimit);
    const size_t mark = shown.find(kEllipsis);
    ASSERT_NE(mark, std::string::npos) << shown;
    EXPECT_EQ(shown.find(kEllipsis, mark + 1), std::string::npos) << "one ellipsis only: " << shown;
    const std::string head = shown.substr(0, mark);
    const std::string tail = shown.substr(mark + kEllipsis.size());
    EXPECT_EQ(name.compare(0, head.size(), head), 0) << shown;
    EXPECT_EQ(name.compare(name.size() - tail.size(), tail.size(), tail), 0) << shown;
    // The end, which names what the path leads to, keeps the larger part.
    EXPECT_GT(Glyphs(tail), Glyphs(head));
    // Every glyph whole: a valid name stays valid.
    CXStringEdit sanitised;
    if (AppendSanitisedUTF8String(sanitised, CXStringArgument(name.data(), name.size()))) {
        EXPECT_TRUE(AppendSanitisedUTF8String(sanitised, CXStringArgument(shown.data(), shown.size()))) << shown;
    }
}

std::string Repeat(const std::string& piece, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, CXShownNameLong,
    ::testing::Values(LongName{"OneOverTheLimit", std::string(kShownNameLimit + 1, 'a')},
                      // As long as a path may be: the reason after it must still be read.
                      LongName{"APathOf4096Bytes", "/" + std::string(4094, 'n') + "/end"},
                      LongName{"TwoByteGlyphs", Repeat("\xc3\xa9", 300)},
                      LongName{"FourByteGlyphs", Repeat("\xf0\x9f\x8e\xae", 200) + "/Spiel"},
                      LongName{"StrayBytes", Repeat("a\xff", 150)}),
    [](const ::testing::TestParamInfo<LongName>& info) { return std::string(info.param.name); });

TEST(CXShownName, APathIsShownByItsNativeText)
{
    const std::string path = "/" + std::string(300, 'p') + "/Velmar Demo";
    const std::string shown = S(CXShownName(CXFilePath(path.c_str())));
    EXPECT_EQ(Glyphs(shown), kShownNameLimit);
    EXPECT_EQ(shown.substr(shown.size() - 12), "/Velmar Demo");
    EXPECT_EQ(shown.substr(0, 4), "/ppp");
}

} // namespace
