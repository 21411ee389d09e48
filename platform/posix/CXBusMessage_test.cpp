#include "platform/posix/CXBusMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// An error answer with words, as a bus sends one: every header field of text, a reply serial, a body.
std::string AnError()
{
    CXBusMessage error;
    error.type = CXBusMessage::kError;
    error.serial = 7;
    error.replySerial = 4;
    error.errorName = "org.a11y.Error";
    error.sender = "org.freedesktop.DBus";
    error.signature = "s";
    CXBusAppendString(error.body, "the words");
    return CXEncodeBusMessage(error);
}

long Decode(const std::string& bytes, CXBusMessage& message)
{
    return CXDecodeBusMessage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), message);
}

void PutU32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

} // namespace

// A message read back is the message written, with its body's string; a variant holding a boolean
// is read as the boolean and nothing else.
TEST(CXBusMessageTest, AMessageReadsBackAsItWasWritten)
{
    const std::string bytes = AnError();
    CXBusMessage read;
    ASSERT_EQ(Decode(bytes + "more", read), static_cast<long>(bytes.size())) << "one message, the next left alone";
    EXPECT_EQ(read.type, CXBusMessage::kError);
    EXPECT_EQ(read.serial, 7u);
    EXPECT_EQ(read.replySerial, 4u);
    EXPECT_EQ(read.errorName, "org.a11y.Error");
    EXPECT_EQ(read.sender, "org.freedesktop.DBus");
    std::string words;
    EXPECT_TRUE(CXBusReadString(read, words));
    EXPECT_EQ(words, "the words");
    bool value = false;
    EXPECT_FALSE(CXBusReadVariantBoolean(read, value)) << "a string is no boolean";

    CXBusMessage on;
    on.type = CXBusMessage::kMethodReturn;
    on.replySerial = 2;
    on.signature = "v";
    CXBusAppendVariantBoolean(on.body, true);
    ASSERT_GT(Decode(CXEncodeBusMessage(on), read), 0);
    EXPECT_TRUE(CXBusReadVariantBoolean(read, value));
    EXPECT_TRUE(value);
    EXPECT_FALSE(CXBusReadString(read, words));
}

// Bytes that are not all there wait for more; bytes that are no message, or one past the limit, or
// whose lengths and strings point past what is there, are refused without being read past.
TEST(CXBusMessageTest, BytesThatAreNoMessageAreRefusedAndCutOnesWaitForMore)
{
    const std::string whole = AnError();
    const struct Row {
        const char* name;
        std::function<std::string()> bytes;
        long expected; // 0: more needed; -1: refused
    } rows[] = {
        {"Nothing", [] { return std::string(); }, 0},
        {"TheFixedPartCut", [&] { return whole.substr(0, 10); }, 0},
        {"TheBodyCut", [&] { return whole.substr(0, whole.size() - 1); }, 0},
        {"NoByteOrder", [&] { return "x" + whole.substr(1); }, -1},
        {"AnotherVersion", [&] { std::string b = whole; b[3] = 2; return b; }, -1},
        {"ABodyPastTheLimit", [&] { std::string b = whole; PutU32(b, 4, static_cast<uint32_t>(kCXBusMessageLimit) + 1); return b; }, -1},
        {"FieldsPastTheLimit", [&] { std::string b = whole; PutU32(b, 12, 0xffffffffu); return b; }, -1},
        // The first field's string length (after its code and signature) pointing past the fields.
        {"AStringPastItsFields", [&] { std::string b = whole; PutU32(b, 20, 0x7ffffff0u); return b; }, -1},
        // The first field's string without its closing zero.
        {"AStringWithoutItsEnd",
         [&] {
             std::string b = whole;
             uint32_t length = 0;
             memcpy(&length, b.data() + 20, 4);
             b[24 + length] = 'x';
             return b;
         },
         -1},
        {"AFieldOfAContainerType", [&] { std::string b = whole; b[18] = 'a'; return b; }, -1},
        {"AKnownFieldOfAnotherType", [&] { std::string b = whole; b[18] = 'u'; return b; }, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CXBusMessage read;
        read.member = "untouched";
        const std::string bytes = row.bytes();
        EXPECT_EQ(Decode(bytes, read), row.expected);
        EXPECT_EQ(read.member, "untouched") << "a refused message changed what it was read into";
    }
}
