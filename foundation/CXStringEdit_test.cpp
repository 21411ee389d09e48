/*
 * Checks growth, number and UTF-8 writing, editing and copying against exact capacities, lengths
 * and bytes. The tests build their own buffers and share no state. Those that provoke a reported
 * error create a CXDebugCapture before the call and then look for the message with HasBreak. The
 * expected capacities follow from the doubling and rounding in Upsize, so a change there has to be
 * matched here.
 */
#include "foundation/CXDebugCapture.h"
#include "foundation/CXStringEdit.h"
#include "foundation/CXSanitizers.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(CXStringEdit, GrowthAtThe512ByteBoundary)
{
    CXStringEdit edit;
    // Add(char) grows once m_length exceeds m_capacity - 2. The 511th character arrives at length
    // 510 and stays inline; the next arrives at 511, above the limit of 510, and moves the text to
    // the heap.
    for (int i = 0; i < 511; ++i)
        edit.Add('x');
    EXPECT_TRUE(edit.IsInline());
    EXPECT_EQ(edit.GetCapacity(), 512u);
    edit.Add('y');
    EXPECT_FALSE(edit.IsInline());
    EXPECT_EQ(edit.GetCapacity(), 4096u);
    EXPECT_EQ(edit.GetLength(), 512u);
    EXPECT_EQ(edit[511ul], 'y');

    // A 511-byte text at once asks room for 511 bytes and the NUL: 512 is not below 512.
    CXStringEdit once;
    std::string text(511, 'a');
    once.Add(CXStringArgument(text.c_str()));
    EXPECT_EQ(once.GetCapacity(), 4096u);

    // Doubling beyond 4096, in 4096-byte steps.
    std::string more(4096, 'b');
    // The need is 512 + 4096 + 1 = 4609 bytes, and twice 4096 is larger, so the capacity becomes
    // 8192.
    edit.Add(CXStringArgument(more.c_str()));
    EXPECT_EQ(edit.GetCapacity(), 8192u);
}

TEST(CXStringEdit, AddfOfTenThousandCharacters)
{
    CXStringEdit edit;
    std::string text(10000, 'z');
    edit.Addf("%s", text.c_str());
    EXPECT_EQ(edit.GetLength(), 10000u);
    EXPECT_EQ(edit.GetCapacity(), 12288u);
    EXPECT_EQ(std::string(edit.GetCString()), text);

    // The heap buffer is reused, and the old text beyond the new length must no longer show.
    edit.Setf("%d", 7);
    EXPECT_STREQ(edit.GetCString(), "7");
}

TEST(CXStringEdit, GrowthThatCannotBeMetFailsCleanly)
{
    CXDebugCapture capture;
    CXStringEdit edit("abc");
    // The sum wraps to 0 and is caught before the buffer is touched, so the text survives, unlike
    // in the refused allocation below, where Upsize sets the length to 0.
    EXPECT_FALSE(edit.Upsize(ULONG_MAX, 1));
    EXPECT_TRUE(capture.HasBreak("CXStringEdit::Upsize> length overflow"));
    EXPECT_STREQ(edit.GetCString(), "abc");

#if !KOLM_ADDRESS_SANITIZER && !KOLM_THREAD_SANITIZER
    // An allocation the system refuses: reported, the buffer is empty but usable. (The address
    // sanitizer treats such a request as an error of its own.)
    capture.Clear();
    EXPECT_FALSE(edit.Upsize(1ul << 62, 1ul << 61));
    EXPECT_TRUE(capture.HasBreak("CXStringEdit::Upsize> failed to allocate new buffer"));
    EXPECT_EQ(edit.GetLength(), 0u);
    edit.Add(CXStringArgument("ok"));
    EXPECT_STREQ(edit.GetCString(), "ok");
#endif
}

TEST(CXStringEdit, DecimalWriters)
{
    struct Row {
        const char* name;
        long long value;
        int width;
        const char* expected;
    } rows[] = {
        {"negative padded", -7, 4, "-007"},
        {"width below digits", 42, 0, "42"},
        {"negative width", 42, -3, "42"},
        {"zero", 0, 0, "0"},
        {"zero padded", 0, 3, "000"},
        {"most negative", LLONG_MIN, 0, "-9223372036854775808"},
    };
    for (const Row& row : rows) {
        CXStringEdit edit;
        edit.AddInt64(row.value, row.width);
        EXPECT_STREQ(edit.GetCString(), row.expected) << row.name;
    }
    CXStringEdit edit;
    edit.AddUInt64(18446744073709551615ull, 0);
    EXPECT_STREQ(edit.GetCString(), "18446744073709551615");
    edit.Clear();
    edit.AddInt(-7, 4);
    EXPECT_STREQ(edit.GetCString(), "-007");
}

TEST(CXStringEdit, AddGlyphLengths)
{
    // The rows sit on both sides of the length limits in AddGlyph, so an off-by-one there shows as
    // a wrong byte count.
    struct Row {
        unsigned int codePoint;
        unsigned long bytes;
    } rows[] = {{0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4}};
    for (const Row& row : rows) {
        CXStringEdit edit;
        EXPECT_TRUE(edit.AddGlyph(row.codePoint));
        EXPECT_EQ(edit.GetLength(), row.bytes) << std::hex << row.codePoint;
    }
    CXStringEdit edit;
    EXPECT_FALSE(edit.AddGlyph(0x110000));
    EXPECT_EQ(edit.GetLength(), 0u);
    edit.AddGlyph(0x20AC);
    EXPECT_STREQ(edit.GetCString(), "\xE2\x82\xAC");
}

TEST(CXStringEdit, Replace)
{
    CXDebugCapture capture;
    CXStringEdit edit("hello world");
    edit.Replace(0, 5, CXStringArgument("goodbye"));
    EXPECT_STREQ(edit.GetCString(), "goodbye world");
    // Only 5 bytes follow position 8, so the count of 100 is cut to 5 and "world" is replaced.
    edit.Replace(8, 100, CXStringArgument("all"));
    EXPECT_STREQ(edit.GetCString(), "goodbye all");
    edit.Replace(4, 3, CXStringArgument(""));
    EXPECT_STREQ(edit.GetCString(), "good all");

    CXStringEdit shorter("abc");
    shorter.Replace(0, 100, CXStringArgument("whole"));
    EXPECT_STREQ(shorter.GetCString(), "whole");

    // One past the length is refused; a position equal to the length would be accepted and append.
    shorter.Replace(shorter.GetLength() + 1, 0, CXStringArgument("x"));
    EXPECT_TRUE(capture.HasBreak("CXStringEdit::Replace> target area is out of string bounds"));
    shorter.Replace(0, 1, CXStringArgument(shorter.GetBuffer() + 1, 2));
    EXPECT_TRUE(capture.HasBreak("CXStringEdit::Replace> source area is inside string buffer"));
    EXPECT_STREQ(shorter.GetCString(), "whole");
}

TEST(CXStringEdit, CopyFindAndCase)
{
    CXStringEdit edit("Hello World");
    EXPECT_STREQ(edit.Copy(-2, 5).GetCString(), "Hello");
    EXPECT_EQ(edit.Copy(3, 0).GetLength(), 0u);
    EXPECT_EQ(edit.Copy(4, 2).GetLength(), 0u);
    EXPECT_EQ(edit.Find('o', 0), 4u);
    EXPECT_EQ(edit.Find('o', 5), 7u);
    EXPECT_EQ(edit.Find('z', 0), static_cast<unsigned long>(-1));
    edit.ToUpper();
    EXPECT_STREQ(edit.GetCString(), "HELLO WORLD");
    edit.ToLower();
    EXPECT_STREQ(edit.GetCString(), "hello world");
    EXPECT_STREQ((edit + CXStringArgument("!")).GetCString(), "hello world!");
}

TEST(CXStringEdit, CopyOfAHeapBufferOwnsItsStorage)
{
    CXStringEdit big;
    // 1000 bytes exceed the inline space. If the copy shared the heap pointer, both destructors
    // would delete the same memory.
    for (int i = 0; i < 1000; ++i)
        big.Add('k');
    CXStringEdit copy(big);
    EXPECT_NE(copy.GetBuffer(), big.GetBuffer());
    CXStringEdit small("s");
    // The copy must point to its own m_inline, not to the array inside small.
    CXStringEdit smallCopy(small);
    EXPECT_TRUE(smallCopy.IsInline());
    EXPECT_STREQ(smallCopy.GetCString(), "s");
}

TEST(CXStringEdit, NullViewWithLengthIsReported)
{
    CXDebugCapture capture;
    CXStringEdit edit("x");
    // Set empties the text on this error, while Add would leave "x" in place.
    edit.Set(CXStringArgument(nullptr, 3));
    EXPECT_TRUE(capture.HasBreak("CXStringEdit::Set> null string with non-zero length"));
    EXPECT_EQ(edit.GetLength(), 0u);
}

} // namespace
