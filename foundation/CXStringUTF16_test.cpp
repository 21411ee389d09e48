/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, the two forms of empty text, the
 * handling of undecodable input, and appending. Most results are turned back into UTF-8 and
 * compared as bytes, while unit counts and single units are read directly. Comparing unit pointers
 * shows whether two values share a block or use the common empty unit.
 */
#include "foundation/CXStringUTF16.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A CXStringUTF16 argument reaches this through its implicit conversion to CXString, so each such
// call also runs AsString.
std::string Text(const CXString& s)
{
    return std::string(s.GetCString(), s.GetLength());
}

TEST(CXStringUTF16, RoundTrip)
{
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    CXStringUTF16 emoji("\xF0\x9F\x98\x80");
    ASSERT_EQ(emoji.Length(), 2u);
    EXPECT_EQ(emoji.GetUnits()[0], 0xD83D);
    EXPECT_EQ(emoji.GetUnits()[1], 0xDE00);
    EXPECT_EQ(emoji.GetUnits()[2], 0);
    EXPECT_EQ(Text(emoji), "\xF0\x9F\x98\x80");

    // Glyphs of one, two and three bytes take one unit each, so six bytes become three units.
    CXStringUTF16 mixed(CXString("a\xC3\xA9\xE2\x82\xAC"));
    EXPECT_EQ(mixed.Length(), 3u);
    EXPECT_EQ(Text(mixed), "a\xC3\xA9\xE2\x82\xAC");

    // The literal is split because "\xFFb" would be read as one longer hex escape.
    CXStringUTF16 broken("a\xFF" "b");
    EXPECT_EQ(broken.Length(), 3u);
    EXPECT_EQ(broken.GetUnits()[1], '?');

    CXStringUTF16 copy(mixed);
    copy = emoji;
    // Equal pointers show that the assignment shares the block.
    EXPECT_EQ(static_cast<const unsigned short*>(copy), static_cast<const unsigned short*>(emoji));
}

TEST(CXStringUTF16, EmptyForms)
{
    CXStringUTF16 none;
    EXPECT_EQ(none.Length(), 0u);
    EXPECT_EQ(none.GetUnits(), kEmptyUTF16Str);
    EXPECT_TRUE(Text(none).empty());

    CXStringUTF16 terminatorOnly(static_cast<const unsigned short*>(nullptr), 0);
    EXPECT_EQ(terminatorOnly.Length(), 0u);
    EXPECT_NE(terminatorOnly.GetUnits(), kEmptyUTF16Str); // its own block
    EXPECT_EQ(terminatorOnly.GetUnits()[0], 0);

    EXPECT_EQ(CXStringUTF16(static_cast<const char*>(nullptr)).GetUnits(), kEmptyUTF16Str);
    EXPECT_EQ(CXStringUTF16("").Length(), 0u);

    // The capture must exist before the bad calls, so that their reports can be looked up
    // afterwards.
    CXDebugCapture capture;
    CXStringUTF16 bad(static_cast<const char*>(nullptr), 4);
    EXPECT_TRUE(capture.HasBreak("CXStringUTF16> null utf8 pointer with non-zero length"));
    EXPECT_EQ(bad.Length(), 0u);
    CXStringUTF16 badUnits(static_cast<const unsigned short*>(nullptr), 4);
    EXPECT_TRUE(capture.HasBreak("CXStringEdit::Set> null string with non-zero length"));
    EXPECT_EQ(badUnits.Length(), 0u);
}

TEST(CXStringUTF16, UndecodableRunsBecomeOneQuestionMark)
{
    const unsigned short lone[] = {'a', 0xDC00, 'b'};
    EXPECT_EQ(Text(CXStringUTF16(lone, 3)), "a?b");
    const unsigned short twoInARow[] = {'a', 0xDC00, 0xDC01, 'b'};
    EXPECT_EQ(Text(CXStringUTF16(twoInARow, 4)), "a?b");
    // The decoded 'x' ends the first failed run, so the second bad unit gets its own '?'.
    const unsigned short split[] = {0xDC00, 'x', 0xDC01};
    EXPECT_EQ(Text(CXStringUTF16(split, 3)), "?x?");
    const unsigned short trailingHigh[] = {'a', 0xD83D};
    EXPECT_EQ(Text(CXStringUTF16(trailingHigh, 2)), "a?");
    const unsigned short zeroTerminated[] = {'h', 'i', 0};
    CXStringUTF16 hi(zeroTerminated);
    EXPECT_EQ(hi.Length(), 2u);
    EXPECT_EQ(Text(hi), "hi");
}

TEST(CXStringUTF16, Appending)
{
    CXStringUTF16 text;
    text.AddUnicodeGlyph('a');
    text.AddUnicodeGlyph(0x1F600);
    text.AddUnicodeGlyph(0xD800);   // a surrogate appends nothing
    text.AddUnicodeGlyph(0x110000); // nor does a value beyond Unicode
    EXPECT_EQ(text.Length(), 3u);
    EXPECT_EQ(Text(text), "a\xF0\x9F\x98\x80");

    // Taken before Add, to show that appending builds a new block.
    CXStringUTF16 before(text);
    const unsigned short more[] = {'b', 0xD83D, 0xDE01, 0xDC00, 'c', 0};
    text.Add(more);
    EXPECT_EQ(Text(text), "a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x81"); // stops at the lone low surrogate
    EXPECT_EQ(Text(before), "a\xF0\x9F\x98\x80");                  // the shared block did not change

    CXStringUTF16 edge;
    const unsigned short highAtEnd[] = {'z', 0xD83D, 0};
    edge.Add(highAtEnd); // the high surrogate may not pair with the terminator
    EXPECT_EQ(Text(edge), "z");
    edge.Add(nullptr);
    EXPECT_EQ(edge.Length(), 1u);
}

} // namespace
