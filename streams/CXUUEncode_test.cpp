// CXUUEncode (system/) over memory streams.
#include "streams/CXUUEncode.h"

#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXTestSupport.h"
#include "system/CXMessageDigest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void Fill(CXStreamDynamicBuffer& stream, const std::string& data)
{
    ASSERT_EQ(stream.Write(data.data(), data.size()), data.size());
    stream.Seek(0);
}

struct DecodeRow {
    const char* name;
    std::string text;
    int32_t result;
    std::string bytes; // written before the result, also on failure
};

const DecodeRow kDecodeRows[] = {
    {"Full", "QUJD", CXResultCode::OK, "ABC"},
    {"OnePad", "QUI=", CXResultCode::OK, "AB"},
    {"TwoPads", "QQ==", CXResultCode::OK, "A"},
    {"WhiteSpaceAnywhere", " Q\tU\r\nJ D \n", CXResultCode::OK, "ABC"},
    {"SymbolAfterPad", "QQ==QUJD", CXResultCode::BadFormat, "A"},
    {"PadThenSymbolInOneGroup", "QQ=A", CXResultCode::BadFormat, ""},
    {"PartialGroup", "QUJ", CXResultCode::Eof, ""},
    {"PartialAfterGoodGroup", "QUJDQQ", CXResultCode::Eof, "ABC"},
    {"PadFirst", "=ABC", CXResultCode::BadFormat, ""},
    {"PadSecond", "Q=BC", CXResultCode::BadFormat, ""},
    {"ForeignByte", "QU-D", CXResultCode::BadFormat, ""},
    {"TrailingPadGroup", "QQ==\r\n", CXResultCode::OK, "A"},
    {"Empty", "", CXResultCode::OK, ""},
};

class UUDecode : public testing::TestWithParam<DecodeRow> {};

TEST_P(UUDecode, Rows)
{
    const DecodeRow& row = GetParam();
    CXStreamDynamicBuffer input, output;
    Fill(input, row.text);
    EXPECT_EQ(CXUUEncode::UUDecodeStream(&output, &input), row.result);
    EXPECT_EQ(Contents(output), row.bytes);
}

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const DecodeRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(CXUUEncode, UUDecode, testing::ValuesIn(kDecodeRows),
                         [](const testing::TestParamInfo<DecodeRow>& info) { return info.param.name; });

TEST(CXUUEncode, EncodeMatchesTheStringEncoderAndRoundTrips)
{
    std::string data;
    for (int n = 0; n < 200; ++n) {
        CXStreamDynamicBuffer input, text, back;
        Fill(input, data);
        ASSERT_TRUE(CXUUEncode::UUEncodeStream(&text, &input).IsOK());
        CXString expected = CXMessageDigest::EncodeBase64(CXString(data.data(), static_cast<unsigned long>(data.size())), "");
        ASSERT_EQ(Contents(text), std::string(expected.GetCString(), expected.GetLength())) << n;
        text.Seek(0);
        ASSERT_TRUE(CXUUEncode::UUDecodeStream(&back, &text).IsOK());
        ASSERT_EQ(Contents(back), data) << n;
        data.push_back(static_cast<char>(n * 73 + 5));
    }
}

TEST(CXUUEncode, EncodesOnlyWhatRemainsAfterThePosition)
{
    CXStreamDynamicBuffer input, text;
    Fill(input, "xyABC");
    input.Seek(2);
    ASSERT_TRUE(CXUUEncode::UUEncodeStream(&text, &input).IsOK());
    EXPECT_EQ(Contents(text), "QUJD");
}

// A stream that cannot say how much remains.
class SizelessStream : public CXStream {
public:
    SizelessStream() : CXStream(CAPS_READ | STATE_OPEN) {}
};

TEST(CXUUEncode, InputWithoutSizeIsNotImplementedOnTheInput)
{
    SizelessStream input;
    CXStreamDynamicBuffer output;
    EXPECT_TRUE(CXUUEncode::UUEncodeStream(&output, &input).IsOK());
    EXPECT_EQ(input.GetLastResult(), CXResultCode::NotImplemented);
    SizelessStream input2;
    EXPECT_TRUE(CXUUEncode::UUDecodeStream(&output, &input2).IsOK());
    EXPECT_EQ(input2.GetLastResult(), CXResultCode::NotImplemented);
    EXPECT_EQ(output.GetSize(), 0u);
}

// An output that takes a few bytes and then refuses, recording a failure.
class FullStream : public CXStream {
public:
    explicit FullStream(unsigned long long room) : CXStream(CAPS_WRITE | STATE_OPEN), m_room(room) {}
    unsigned long long VirtualWrite(const void*, unsigned long long size) override
    {
        if (size > m_room) {
            SetLastResult(CXResultCode::DataLost);
            return 0;
        }
        m_room -= size;
        return size;
    }

private:
    unsigned long long m_room;
};

TEST(CXUUEncode, OutputFailureIsAnswered)
{
    CXStreamDynamicBuffer input;
    Fill(input, "ABCABCABC");
    FullStream output(6);
    EXPECT_EQ(CXUUEncode::UUEncodeStream(&output, &input), CXResultCode::DataLost);

    CXStreamDynamicBuffer text;
    Fill(text, "QUJDQUJDQUJD");
    FullStream bytes(4);
    EXPECT_EQ(CXUUEncode::UUDecodeStream(&bytes, &text), CXResultCode::DataLost);
}

} // namespace
