/*
 * Checks the binary record format byte for byte and the reader's behaviour on damaged or slowly
 * arriving input. Records are written to a growing buffer and compared with literal bytes, or
 * literal bytes are put into a static buffer or a piecewise source and read back. Sized streams
 * let the string reader reject a bad length before touching the body, while the piecewise source
 * makes it rely on the bytes that come. Target strings often start as "stale", so an empty result
 * proves that the reader cleared them.
 */
#include "streams/CXStreamer.h"

#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamStaticBuffer.h"
#include "streams/CXTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef CXStreamer<CXStream, 0> BigEndian;
typedef CXStreamer<CXStream, 1> LittleEndian;

// A stream that cannot tell its size and gives at most `piece` bytes per read (a socket).
using TrickleStream = CXTestPieceSource;

}  // namespace

TEST(CXStreamer, IntegerByteOrders)
{
    CXStreamDynamicBuffer big;
    BigEndian(big) << 0x12345678u << 1.0f << -2 << 0x0102030405060708ull;
    // 1.0f has the bit pattern 0x3F800000 and -2 is 0xFFFFFFFE in two's complement. The explicit
    // length 20 is needed because the expected bytes contain zeros, which would end a plain C
    // string.
    EXPECT_EQ(Contents(big), std::string("\x12\x34\x56\x78"
                                      "\x3F\x80\x00\x00"
                                      "\xFF\xFF\xFF\xFE"
                                      "\x01\x02\x03\x04\x05\x06\x07\x08",
                                      20));
    CXStreamDynamicBuffer little;
    LittleEndian(little) << 0x12345678u << 0x0102030405060708ull;
    EXPECT_EQ(Contents(little), std::string("\x78\x56\x34\x12\x08\x07\x06\x05\x04\x03\x02\x01", 12));
}

TEST(CXStreamer, FieldsReadBackAndAShortReadGivesZero)
{
    CXStreamDynamicBuffer buffer;
    BigEndian writer(buffer);
    writer << -123456 << 4000000000u << 0xFEDCBA9876543210ull << 3.5f;
    // A streamer keeps no position of its own, so one of the other byte order can continue on the
    // same stream right after the first.
    LittleEndian(buffer) << 77u;
    ASSERT_EQ(buffer.Seek(0), 0);
    int i = 0;
    unsigned int u = 0;
    unsigned long long q = 0;
    float f = 0;
    BigEndian reader(buffer);
    reader >> i >> u >> q >> f;
    EXPECT_EQ(i, -123456);
    EXPECT_EQ(u, 4000000000u);
    EXPECT_EQ(q, 0xFEDCBA9876543210ull);
    EXPECT_EQ(f, 3.5f);
    unsigned int little = 0;
    LittleEndian(buffer) >> little;
    EXPECT_EQ(little, 77u);
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::OK);
    // The data is used up, so u must change from 4000000000 to 0: a short read overwrites the
    // target instead of leaving the old value.
    reader >> u;
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::Eof);
}

TEST(CXStreamer, StringPrefixBoundaries)
{
    // The lengths sit at the format's edges. 254 is the last that fits the single byte, since 255
    // is 0xFF, the sign for the long form. 2049 (0x801) is one past the reader's stack buffer, and
    // 70000 (0x11170) needs more than 16 bits of length.
    struct Row {
        const char* name;
        size_t length;
        std::string prefix;
    } rows[] = {
        {"empty", 0, std::string("\x00", 1)},
        {"one", 1, "\x01"},
        {"254", 254, "\xFE"},
        {"255", 255, std::string("\xFF\x00\x00\x00\xFF", 5)},
        {"2049", 2049, std::string("\xFF\x00\x00\x08\x01", 5)},
        {"70000", 70000, std::string("\xFF\x00\x01\x11\x70", 5)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text(row.length, 'x');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('a' + i % 26);
        CXStreamDynamicBuffer buffer;
        BigEndian(buffer) << CXString(text.data(), text.size());
        EXPECT_EQ(Contents(buffer), row.prefix + text);
        ASSERT_EQ(buffer.Seek(0), 0);
        CXString back("stale");
        BigEndian(buffer) >> back;
        EXPECT_EQ(std::string(back.GetCString(), back.GetLength()), text);
        EXPECT_EQ(buffer.GetLastResult(), CXResultCode::OK);
    }
}

TEST(CXStreamer, LostMarkerGivesDataLostAndAnEmptyString)
{
    CXStreamStaticBuffer buffer;
    // The literal is split because a hex escape takes as many hex digits as follow, and a, b and c
    // are hex digits. The marker is tested before the remaining size, so the result is DataLost
    // and not BadFormat.
    ASSERT_TRUE(buffer.Open(CXStringArgument("\xFF\xFF\xFF\xFF\xFF" "abc", 8)));
    CXString text("stale");
    BigEndian(buffer) >> text;
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::DataLost);
}

TEST(CXStreamer, LengthBeyondTheDataIsBadFormatAndReadsNothing)
{
    // The prefix claims 0x20 = 32 bytes where 9 remain. The length is refused before any of the
    // body is read, which leaves the position at 1.
    std::string bytes = std::string("\x20", 1) + "123456789";
    CXStreamStaticBuffer buffer;
    ASSERT_TRUE(buffer.Open(CXStringArgument(bytes.data(), bytes.size())));
    CXString text("stale");
    BigEndian(buffer) >> text;
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::BadFormat);
    EXPECT_EQ(buffer.Tell(), 1u);  // after the prefix

    // A huge long-form length on a sized stream never allocates.
    std::string huge = std::string("\xFF\x7F\xFF\xFF\xF0", 5) + "abc";
    CXStreamStaticBuffer other;
    ASSERT_TRUE(other.Open(CXStringArgument(huge.data(), huge.size())));
    BigEndian(other) >> text;
    EXPECT_EQ(other.GetLastResult(), CXResultCode::BadFormat);
}

TEST(CXStreamer, AFailedStreamReadsEveryLaterStringAsEmpty)
{
    CXStreamDynamicBuffer buffer;
    BigEndian(buffer) << CXString("one") << CXString("two");
    ASSERT_EQ(buffer.Seek(0), 0);
    buffer.SetLastResult(CXResultCode::WrongState);
    CXString a("x"), b("y");
    // The reader takes the length prefix before it tests the result, so after a failure the
    // position no longer marks the start of a string.
    BigEndian(buffer) >> a >> b;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_TRUE(b.IsEmpty());
}

TEST(CXStreamer, UnsizedStreamIsReadAsTheBytesCome)
{
    std::string payload(5000, 'p');
    // 0x1388 is 5000, far more than the 7 bytes a read gives. The second string comes out right
    // only if the first consumed exactly its own bytes.
    std::string bytes = std::string("\xFF\x00\x00\x13\x88", 5) + payload + std::string("\x02", 1) + "ok";
    TrickleStream stream(bytes, 7);
    CXString first, second;
    BigEndian(stream) >> first >> second;
    EXPECT_EQ(first.GetLength(), 5000u);
    EXPECT_EQ(second, "ok");
    EXPECT_EQ(stream.GetLastResult(), CXResultCode::OK);
}

TEST(CXStreamer, UnsizedStreamEndingEarlyGivesAnEmptyStringAndAFailure)
{
    // Claims 0x7FFFFFFF bytes but holds 10: no such allocation, an empty string, a failure.
    std::string bytes = std::string("\xFF\x7F\xFF\xFF\xFF", 5) + "0123456789";
    // The reader grows its buffer by at most 64 KiB at a time. The first step gets 10 bytes, falls
    // short and ends the loop, so the claimed 2 GiB are never requested.
    TrickleStream stream(bytes, 1000);
    CXString text("stale");
    BigEndian(stream) >> text;
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(stream.GetLastResult(), CXResultCode::Eof);
}

TEST(CXStreamer, ShortStringBodyOnASocketIsNotTakenAsComplete)
{
    std::string bytes = std::string("\x05", 1) + "ab";
    TrickleStream stream(bytes, 1);
    CXString text("stale");
    // Two of five bytes arrive before a read gives nothing. They are dropped rather than returned
    // as a shortened string.
    BigEndian(stream) >> text;
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_TRUE(stream.GetLastResult().IsFailure());
}

TEST(CXStreamer, FieldsSplitAcrossPartialReadsAreReassembled)
{
    std::string bytes("\x12\x34\x56\x78\x00\x00\x00\x00\x00\x00\x00\x2A", 12);
    TrickleStream stream(bytes, 3);
    unsigned int a = 0;
    unsigned long long b = 0;
    // With at most 3 bytes per read, a needs at least two reads and b at least three. Stopping at
    // the first partial read would give 0 for both.
    BigEndian(stream) >> a >> b;
    EXPECT_EQ(a, 0x12345678u);
    EXPECT_EQ(b, 42u);
}
