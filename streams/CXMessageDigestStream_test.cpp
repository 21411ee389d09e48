// The stream forms of CXMessageDigest (system/), tested here where memory streams are at hand, and
// against OpenSSL's MD5 as the reference.
#include "system/CXMessageDigest.h"

#include "foundation/CXDebugCapture.h"
#include "streams/CXStreamDynamicBuffer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <string>

namespace {

std::string Std(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

// The reference digest. It goes through the same SetHex as the code under test, so a mismatch
// points at the digest bytes; the hex form itself is pinned by the literal digests in the tests
// below.
std::string OpenSSLHex(const std::string& data)
{
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    CXString hex;
    hex.SetHex(reinterpret_cast<const char*>(digest), length);
    return Std(hex);
}

void Fill(CXStreamDynamicBuffer& stream, const std::string& data)
{
    ASSERT_EQ(stream.Write(data.data(), data.size()), data.size());
    // Writing leaves the position at the end, and the digest reads from the current position.
    stream.Seek(0);
}

// Repeatable bytes from a 32-bit xorshift: the same seed gives the same data on every run. The
// seed must not be 0, which the shifts would keep at 0 for ever.
std::string Sample(size_t size, uint32_t seed)
{
    std::string s(size, '\0');
    for (auto& c : s) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed);
    }
    return s;
}

TEST(CXMessageDigestStream, AbcFromTheStartMatchesTheStringForm)
{
    CXStreamDynamicBuffer stream;
    Fill(stream, "abc");
    EXPECT_EQ(Std(CXMessageDigest::CreateHexMD5(&stream, 3)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(stream.Tell(), 3u);
}

TEST(CXMessageDigestStream, RangeStartsAtTheCurrentPositionAndStopsAtItsLength)
{
    CXStreamDynamicBuffer stream;
    Fill(stream, "xxabcyy");
    stream.Seek(2);
    EXPECT_EQ(Std(CXMessageDigest::CreateHexMD5(&stream, 3)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(stream.Tell(), 5u);
    // With length 0 the read loop is never entered, so this is the digest of the empty message,
    // although "yy" is still unread.
    EXPECT_EQ(Std(CXMessageDigest::CreateHexMD5(&stream, 0)), "d41d8cd98f00b204e9800998ecf8427e");
}

// Every length across the padding boundaries and the read-buffer boundary, against OpenSSL.
TEST(CXMessageDigestStream, MatchesOpenSSLAcrossBoundaries)
{
    std::string data = Sample(200000, 12345);
    // MD5 padding adds at least 9 bytes: 55 + 9 fills one 64-byte block, while 56 + 9 needs a
    // second; 119 and 120 do the same one block later. 65536 is exactly one read buffer, 65537
    // needs another read for a single byte, and 200000 takes three full reads and one of 3392.
    const size_t lengths[] = {0, 1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 121, 65535, 65536, 65537, 131072, 200000};
    for (size_t length : lengths) {
        CXStreamDynamicBuffer stream;
        Fill(stream, data.substr(0, length));
        std::string expected = OpenSSLHex(data.substr(0, length));
        EXPECT_EQ(Std(CXMessageDigest::CreateHexMD5(&stream, length)), expected) << length;
        EXPECT_EQ(Std(CXMessageDigest::CreateHexMD5(CXString(data.data(), static_cast<unsigned long>(length)))),
                  expected)
            << length;
    }
}

TEST(CXMessageDigestStream, LengthBeyondTheStreamGivesNoDigest)
{
    // Size 0 fails on a first read that returns nothing. Size 70000 gets a full first chunk and
    // falls short only in the second, which asks for 4465 bytes and gets 4464.
    for (size_t size : {size_t(0), size_t(3), size_t(70000)}) {
        CXStreamDynamicBuffer stream;
        Fill(stream, Sample(size, 3));
        CXDebugCapture capture;
        EXPECT_TRUE(CXMessageDigest::CreateHexMD5(&stream, size + 1).IsEmpty()) << size;
        EXPECT_TRUE(capture.HasPrint("fail at")) << size;
        // The failed call has used up the stream, so it is rewound for the second attempt.
        stream.Seek(0);
        EXPECT_TRUE(CXMessageDigest::CreateRawMD5(&stream, size + 100000).IsEmpty()) << size;
    }
}

// A raised stop ends the reading before the next piece: no digest, no "fail at" line (nothing ran
// short), and the stream not read past the piece in hand.
TEST(CXMessageDigestStream, ARaisedStopEndsTheReadingWithoutADigest)
{
    const std::string data = Sample(200000, 7);
    for (bool raised : {false, true}) {
        CXStreamDynamicBuffer stream;
        Fill(stream, data);
        std::atomic<bool> stop(raised);
        CXDebugCapture capture;
        const CXString hex = CXMessageDigest::CreateHexMD5(&stream, data.size(), &stop);
        EXPECT_EQ(Std(hex), raised ? std::string() : OpenSSLHex(data)) << raised;
        // The flag is tested before each read, so one raised beforehand leaves the position at 0;
        // a lowered flag lets the whole range through.
        EXPECT_EQ(stream.Tell(), raised ? 0u : data.size()) << raised;
        EXPECT_FALSE(capture.HasPrint("fail at")) << raised;
    }
}

TEST(CXMessageDigestStream, NullStreamIsReported)
{
    CXDebugCapture capture;
    // The cast selects the stream overload. The hex form passes the null on, which is why the
    // report names CreateRawMD5, and turns the empty raw result into an empty string.
    EXPECT_TRUE(CXMessageDigest::CreateHexMD5(static_cast<CXStream*>(nullptr), 3).IsEmpty());
    EXPECT_TRUE(capture.HasBreak("CXMessageDigest::CreateRawMD5> null stream"));
}

} // namespace
