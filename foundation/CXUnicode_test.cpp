/*
 * Pins down the UTF-8 and UTF-16 codecs, the case-folding table and the glyph operations of the
 * edit buffer with fixed inputs, many of them malformed on purpose. The wider cases are tables of
 * rows run through one loop, with the row's name or byte printed on failure. Results built in a
 * CXStringEdit are copied into std::string by length, so NUL bytes take part in the comparison.
 * The tests have no shared fixture; each builds the buffers it uses.
 */
#include "foundation/CXUnicode.h"

#include "foundation/CXStringEdit.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

std::string Text(const CXStringEdit& edit)
{
    return std::string(edit.GetBuffer(), edit.GetLength());
}

// The bytes are a std::string because some rows contain a NUL, which a plain C string would end
// at; codePoint and length hold what the reader must put out, also when ok is false.
struct UTF8Row {
    const char* name;
    std::string bytes;
    bool ok;
    unsigned int codePoint;
    unsigned long length;
};

TEST(CXUnicode, GetUTF8GlyphTable)
{
    const UTF8Row rows[] = {
        {"ascii", "a", true, 'a', 1},
        {"nul", std::string(1, '\0'), true, 0, 1},
        {"two bytes", "\xC3\xA9", true, 0xE9, 2},
        {"two bytes then more", "\xC3\xA9x", true, 0xE9, 2},
        {"overlong C0", "\xC0\x80", false, '?', 0},
        {"overlong C1", "\xC1\xBF", false, '?', 0},
        {"surrogate", "\xED\xA0\x80", false, '?', 0},
        {"highest", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
        {"beyond highest", "\xF4\x90\x80\x80", false, '?', 0},
        {"lead F5", "\xF5\x80\x80\x80", false, '?', 0},
        {"truncated three", "\xE2\x82", false, '?', 0},
        {"truncated by NUL", std::string("\xE2\x82\0", 3), false, '?', 0},
        {"lone continuation", "\x80", false, '?', 0},
        {"bad continuation", "\xC3\x41", false, '?', 0},
        {"three-byte overlong NUL", "\xE0\x80\x80", true, 0, 3},
        {"four-byte overlong NUL", "\xF0\x80\x80\x80", true, 0, 4},
        {"euro", "\xE2\x82\xAC", true, 0x20AC, 3},
        {"emoji", "\xF0\x9F\x98\x80", true, 0x1F600, 4},
        {"byte FF", "\xFF", false, '?', 0},
    };
    for (const UTF8Row& row : rows) {
        // Values no row expects, so a read that leaves an output unset is caught in the failing
        // rows too.
        unsigned int codePoint = 1234;
        unsigned long length = 1234;
        bool ok = GetUTF8Glyph(CXStringArgument(row.bytes.data(), row.bytes.size()), codePoint, length);
        EXPECT_EQ(ok, row.ok) << row.name;
        EXPECT_EQ(codePoint, row.codePoint) << row.name;
        EXPECT_EQ(length, row.length) << row.name;
    }
    unsigned int codePoint;
    unsigned long length;
    EXPECT_FALSE(GetUTF8Glyph(CXStringArgument("", 0ul), codePoint, length));
    EXPECT_EQ(codePoint, unsigned('?'));
    // A view shorter than the sequence fails even when the bytes behind it would complete it.
    EXPECT_FALSE(GetUTF8Glyph(CXStringArgument("\xC3\xA9", 1ul), codePoint, length));
}

// The bytes lie at the edges of the ranges. C1, F5 and FF belong to neither class, so leading and
// following are not opposites.
TEST(CXUnicode, ByteClassesAndLengths)
{
    struct Row {
        unsigned char byte;
        bool leading;
        bool following;
        unsigned long announced;
    } rows[] = {
        {0x00, true, false, 1}, {0x7F, true, false, 1}, {0x80, false, true, 1}, {0xBF, false, true, 1},
        {0xC1, false, false, 1}, {0xC2, true, false, 2}, {0xDF, true, false, 2}, {0xE0, true, false, 3},
        {0xEF, true, false, 3}, {0xF0, true, false, 4}, {0xF4, true, false, 4}, {0xF5, false, false, 1},
        {0xFF, false, false, 1},
    };
    for (const Row& row : rows) {
        char c = static_cast<char>(row.byte);
        EXPECT_EQ(IsUTF8LeadingByte(c), row.leading) << int(row.byte);
        EXPECT_EQ(IsUTF8FollowingByte(c), row.following) << int(row.byte);
        unsigned long length = 0;
        // The success flag must agree with IsUTF8LeadingByte for the same byte; on failure the
        // length is still 1, which lets a caller step on.
        EXPECT_EQ(GetUTF8GlyphLengthFromLeadingByte(c, length), row.leading) << int(row.byte);
        EXPECT_EQ(length, row.announced) << int(row.byte);
    }

    EXPECT_EQ(GetUTF8GlyphLength("\xFF"), 1u);
    EXPECT_EQ(GetUTF8GlyphLength(CXStringArgument("", 0ul)), 0u);
    EXPECT_EQ(GetUTF8GlyphLength(static_cast<const char*>(nullptr)), 0u);
    EXPECT_EQ(GetUTF8GlyphLength(""), 0u);
    EXPECT_EQ(GetUTF8GlyphLength("\xE2\x82\xAC!"), 3u);
    EXPECT_EQ(GetUTF8GlyphLength("\xE2\x82"), 1u); // the NUL cuts the sequence short
    EXPECT_EQ(GetUTF8GlyphLength(CXStringArgument("\xF0\x9F\x98\x80", 4ul)), 4u);

    EXPECT_EQ(GetUTF8Glyph("\xC3\xA9"), 0xE9u);
    // The pointer form answers the raw byte of broken text, where the view form answers '?'.
    EXPECT_EQ(GetUTF8Glyph("\xFF"), 0xFFu);
    EXPECT_EQ(GetUTF8Glyph(static_cast<const char*>(nullptr)), 0u);
    EXPECT_EQ(GetUTF8Glyph(""), 0u);
}

TEST(CXUnicode, CountAndSanitise)
{
    EXPECT_EQ(CountUTF8Glyphs("a\xC3\xA9\xFF"), 3);
    EXPECT_EQ(CountUTF8Glyphs(nullptr), 0);
    EXPECT_EQ(CountUTF8Glyphs(""), 0);
    EXPECT_EQ(CountUTF8Glyphs("\xF0\x9F\x98"), 3); // truncated: three stray bytes

    CXStringEdit out;
    EXPECT_TRUE(AppendSanitisedUTF8String(out, CXStringArgument("", 0ul)));
    EXPECT_TRUE(AppendSanitisedUTF8String(out, "a\xC3\xA9"));
    // The literal is split because b is a hex digit and would be read into the FF escape. out
    // still holds the glyphs of the call before, as the function appends.
    EXPECT_FALSE(AppendSanitisedUTF8String(out, "\xFF" "b\xE2\x82"));
    EXPECT_EQ(Text(out), "a\xC3\xA9?b??");

    // Built with an explicit length of 5, since a length found by scanning would end at the NUL
    // after a.
    CXString s(std::string("a\0\xC3\xA9\x80", 5).c_str(), 5ul);
    EXPECT_EQ(s.CountGlyphs(), 4); // the NUL inside counts; the stray byte counts as one
    EXPECT_EQ(CXString().CountGlyphs(), 0);
}

TEST(CXUnicode, UTF16Glyphs)
{
    unsigned int codePoint;
    unsigned long length;
    const unsigned short pair[] = {0xD83D, 0xDE00};
    EXPECT_TRUE(GetUTF16Glyph(pair, 2, codePoint, length));
    EXPECT_EQ(codePoint, 0x1F600u);
    EXPECT_EQ(length, 2u);
    EXPECT_FALSE(GetUTF16Glyph(pair, 1, codePoint, length));
    EXPECT_EQ(codePoint, unsigned('?'));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(GetUTF16Glyph(pair + 1, 1, codePoint, length));
    EXPECT_FALSE(GetUTF16Glyph(nullptr, 3, codePoint, length));
    EXPECT_FALSE(GetUTF16Glyph(pair, 0, codePoint, length));
    // 0041 is no low surrogate, yet its low ten bits are used: 0x10000 + 0xF400 + 0x41 = 0x1F441.
    const unsigned short unchecked[] = {0xD83D, 0x0041};
    EXPECT_TRUE(GetUTF16Glyph(unchecked, 2, codePoint, length));
    EXPECT_EQ(codePoint, 0x10000u + (0x3Du << 10) + 0x41u);
    const unsigned short plain[] = {0xFFFD};
    EXPECT_TRUE(GetUTF16Glyph(plain, 1, codePoint, length));
    EXPECT_EQ(codePoint, 0xFFFDu);
    EXPECT_EQ(length, 1u);

    unsigned long units;
    EXPECT_TRUE(GetUTF16GlyphLengthFromLeadingElement(0xD800, units));
    EXPECT_EQ(units, 2u);
    EXPECT_FALSE(GetUTF16GlyphLengthFromLeadingElement(0xDC00, units));
    EXPECT_TRUE(GetUTF16GlyphLengthFromLeadingElement('a', units));
    EXPECT_EQ(units, 1u);

    // Zeroed, so that the unchanged out[0] after the refused call shows that no half pair was
    // written.
    unsigned short out[2] = {0, 0};
    EXPECT_EQ(PutUTF16Glyph(out, 1, 0x1F600), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(PutUTF16Glyph(out, 2, 0x1F600), 2u);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0xDE00);
    EXPECT_EQ(PutUTF16Glyph(out, 2, 0xD800), 0u);
    EXPECT_EQ(PutUTF16Glyph(out, 2, 0x110000), 0u);
    EXPECT_EQ(PutUTF16Glyph(nullptr, 2, 'a'), 0u);
    EXPECT_EQ(PutUTF16Glyph(out, 0, 'a'), 0u);
    // U+FFFF is the highest code point that fits one unit; 0x10000 needs two.
    EXPECT_EQ(PutUTF16Glyph(out, 1, 0xFFFF), 1u);
    EXPECT_EQ(out[0], 0xFFFF);
}

TEST(CXUnicode, ConvertUTF8ToUTF16)
{
    unsigned short out[8] = {};
    // Four bytes would need two units but only one is free, so a single '?' stands for the whole
    // glyph.
    EXPECT_EQ(ConvertUTF8ToUTF16(out, 1, "\xF0\x9F\x98\x80", 4), 1u);
    EXPECT_EQ(out[0], '?');
    EXPECT_EQ(ConvertUTF8ToUTF16(out, 3, "a\xFF" "b", 3), 3u);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], '?');
    EXPECT_EQ(out[2], 'b');
    EXPECT_EQ(ConvertUTF8ToUTF16(out, 8, "\xF0\x9F\x98\x80\xC3\xA9", 6), 3u);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0xDE00);
    EXPECT_EQ(out[2], 0xE9);
    EXPECT_EQ(ConvertUTF8ToUTF16(out, 2, "abcd", 4), 2u); // room used up
    EXPECT_EQ(ConvertUTF8ToUTF16(nullptr, 8, "abcd", 4), 0u);
    EXPECT_EQ(ConvertUTF8ToUTF16(out, 8, "abcd", 0), 0u);
}

TEST(CXUnicode, CaseFoldingTableMatchesUnicode8)
{
    unsigned long count = 0;
    const CXUnicodeCaseFoldingElement* table = GetUnicodeCaseFoldingElements(count);
    ASSERT_EQ(count, 1351u);
    std::map<char, int> statuses;
    for (unsigned long i = 0; i < count; ++i) {
        ++statuses[table[i].status];
        // The first row has no predecessor. Equal code points are allowed, since U+0130 and U+1E9E
        // have more than one row.
        if (i) {
            ASSERT_LE(table[i - 1].codePoint, table[i].codePoint);
        }
    }
    // The four counts add up to 1351. The size of the map then rules out a fifth status letter.
    EXPECT_EQ(statuses['C'], 1217);
    EXPECT_EQ(statuses['F'], 104);
    EXPECT_EQ(statuses['S'], 28);
    EXPECT_EQ(statuses['T'], 2);
    EXPECT_EQ(statuses.size(), 4u);

    // A plain scan, independent of the order that the folding search relies on.
    auto has = [&](uint32_t codePoint) {
        for (unsigned long i = 0; i < count; ++i)
            if (table[i].codePoint == codePoint)
                return true;
        return false;
    };
    // Presence and absence together fix the data's version: rows up to 8.0 must be there and later
    // ones must not.
    EXPECT_TRUE(has(0x13F8));   // Cherokee small letters, 8.0
    EXPECT_TRUE(has(0xAB70));
    EXPECT_TRUE(has(0x10C80));  // Old Hungarian, 8.0
    EXPECT_TRUE(has(0xA7B6));
    EXPECT_FALSE(has(0xA7AE));  // 9.0
    EXPECT_FALSE(has(0x104B0)); // Osage, 9.0
    EXPECT_FALSE(has(0x1E900)); // Adlam, 9.0
    EXPECT_FALSE(has(0x1C90));  // Georgian Mtavruli, 11.0
}

// Runs the whole-text overload, while FoldGlyph runs the one for a single code point, so table
// lookup and text walking are tested apart.
std::string Fold(const std::string& text)
{
    CXStringEdit out;
    AppendUTF8CaseFolding(out, CXStringArgument(text.data(), text.size()));
    return Text(out);
}

std::string FoldGlyph(unsigned int codePoint)
{
    CXStringEdit out;
    AppendUTF8CaseFolding(out, codePoint);
    return Text(out);
}

TEST(CXUnicode, CaseFolding)
{
    EXPECT_EQ(FoldGlyph('A'), "a");
    EXPECT_EQ(FoldGlyph(0xC9), "\xC3\xA9");
    EXPECT_EQ(FoldGlyph(0x391), "\xCE\xB1");
    EXPECT_EQ(FoldGlyph(0xDF), "ss");
    // The result is two glyphs, i and the combining dot above (CC 87).
    EXPECT_EQ(FoldGlyph(0x130), "i\xCC\x87"); // F, not the Turkic T row
    EXPECT_EQ(FoldGlyph(0x1E9E), "ss");        // F, not the simple S row
    EXPECT_EQ(FoldGlyph(0x3C2), "\xCF\x83");
    EXPECT_EQ(FoldGlyph(0x13F8), "\xE1\x8F\xB0"); // Cherokee small ye folds to its capital
    EXPECT_EQ(FoldGlyph(0xAB70), "\xE1\x8E\xA0");
    EXPECT_EQ(FoldGlyph('7'), "7");
    EXPECT_EQ(FoldGlyph('a'), "a");
    EXPECT_EQ(FoldGlyph(0x104B0), "\xF0\x90\x92\xB0"); // Osage came after 8.0: unchanged
    EXPECT_EQ(FoldGlyph(0x110000), "");

    EXPECT_EQ(Fold("Stra\xC3\x9F" "e"), "strasse");
    // Capital sigma folds to the same small sigma in every position, the final one included,
    // because the folding looks at one code point at a time.
    EXPECT_EQ(Fold("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x83");
    EXPECT_EQ(Fold("\xFF"), "\xFF");
    EXPECT_EQ(Fold("A\xFF" "B"), "a\xFF" "b");
    EXPECT_EQ(Fold(""), "");
}

TEST(CXUnicode, EditBufferGlyphs)
{
    // Glyphs of one, two and three bytes, so an index taken for a byte offset would give wrong
    // answers.
    CXStringEdit edit("a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(edit.CountGlyphs(), 3);
    EXPECT_EQ(edit.GetFirstGlyph(), unsigned('a'));
    EXPECT_EQ(edit.GetLastGlyph(), 0x20ACu);
    EXPECT_EQ(edit.GetIndexedGlyph(1), 0xE9u);
    EXPECT_EQ(edit.GetIndexedGlyph(2), 0x20ACu);
    EXPECT_EQ(edit.GetIndexedGlyph(3), 0u);
    EXPECT_EQ(edit.GetIndexedGlyph(-1), 0u);
    // The range is half open and is cut to the text: a negative start counts as 0 and an end past
    // the last glyph stops at the text's end.
    EXPECT_EQ(Text(edit.CopyGlyphs(1, 3)), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(Text(edit.CopyGlyphs(-4, 1)), "a");
    EXPECT_EQ(Text(edit.CopyGlyphs(2, 2)), "");
    EXPECT_EQ(Text(edit.CopyGlyphs(1, 99)), "\xC3\xA9\xE2\x82\xAC");

    edit.DeleteFirstGlyph();
    EXPECT_EQ(Text(edit), "\xC3\xA9\xE2\x82\xAC");
    edit.DeleteFirstGlyph();
    EXPECT_EQ(Text(edit), "\xE2\x82\xAC");
    edit.DeleteLastGlyph();
    EXPECT_EQ(Text(edit), "");
    edit.DeleteLastGlyph();
    edit.DeleteFirstGlyph();
    EXPECT_EQ(edit.GetLastGlyph(), 0u);
    EXPECT_EQ(edit.GetFirstGlyph(), 0u);
}

TEST(CXUnicode, EditBufferGlyphsOnBrokenText)
{
    // Each row gives one input and what is left after each deletion on a fresh buffer. In C3 A9 80
    // deleting the last glyph takes only the stray 80, while deleting the first takes C3 A9.
    struct Row {
        const char* name;
        std::string before;
        std::string afterDeleteLast;
        std::string afterDeleteFirst;
    } rows[] = {
        {"ends in two-byte glyph", "x\xC3\xA9", "x", "\xC3\xA9"},
        {"stray continuation after glyph", "\xC3\xA9\x80", "\xC3\xA9", "\x80"},
        {"only continuation bytes", "\x80\x81", "", ""},
        {"truncated lead at end", "ab\xE2\x82", "ab", "b\xE2\x82"},
        {"undecodable first byte", "\xFF\x80" "a", "\xFF\x80", "a"},
    };
    for (const Row& row : rows) {
        CXStringEdit last(CXStringArgument(row.before.data(), row.before.size()));
        last.DeleteLastGlyph();
        EXPECT_EQ(Text(last), row.afterDeleteLast) << row.name;
        CXStringEdit first(CXStringArgument(row.before.data(), row.before.size()));
        first.DeleteFirstGlyph();
        EXPECT_EQ(Text(first), row.afterDeleteFirst) << row.name;
    }

    CXStringEdit stray("\x80\x80");
    // No byte here can start a glyph, so the reader answers 0, though CountGlyphs takes each stray
    // byte as one.
    EXPECT_EQ(stray.GetLastGlyph(), 0u);
    EXPECT_EQ(stray.CountGlyphs(), 2);
    CXStringEdit tail("a\xC3\xA9\x80");
    EXPECT_EQ(tail.GetLastGlyph(), 0xE9u); // steps back over the stray byte to the glyph's start
}

} // namespace
