/*
 * Checks the string digests, the keyed digests and both Base64 directions against fixed vectors,
 * and then against each other. Most cases are table rows: a row struct, a parameterised fixture,
 * one test body and an instantiation that names each case after its row. Inputs pass through Bytes
 * and results come back through Std or Hex, so the comparisons are made on std::string and cover
 * zero bytes too.
 */
#include "system/CXMessageDigest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Passes the size along, so a zero byte inside the string does not end it.
CXString Bytes(const std::string& s) { return CXString(s.data(), static_cast<unsigned long>(s.size())); }
std::string Std(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }
// Converts a raw digest in the test itself, so raw results can be compared with the same expected
// text as CreateHexMD5.
std::string Hex(const CXString& raw)
{
    CXString hex;
    hex.SetHex(raw.GetCString(), raw.GetLength());
    return Std(hex);
}

// The name becomes part of the test's name, where googletest accepts only letters, digits and
// underscores, and it must be unique within the table.
struct DigestRow {
    const char* name;
    std::string input;
    const char* hex;
};

// RFC 1321 appendix A.5, and the lengths on either side of the padding boundaries: 55 bytes leave room
// for the 0x80 byte and the 8-byte length in one block, 56 do not; 119/120 are the same boundary one
// block later.
const DigestRow kDigestRows[] = {
    {"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"A", "a", "0cc175b9c0f1b6a831c399e269772661"},
    {"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"MessageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"Alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"AlphaNumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"Digits80", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {"Pad55", std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {"Pad56", std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {"Pad63", std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {"Pad64", std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {"Pad65", std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {"Pad119", std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
    {"Pad120", std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
};

class MD5Vectors : public testing::TestWithParam<DigestRow> {};

// Runs each row through both forms, so an error in the hex conversion can be told from one in the
// hash: the first check fails alone if only CreateHexMD5 is wrong.
TEST_P(MD5Vectors, HexAndRawAgree)
{
    const DigestRow& row = GetParam();
    CXString hex = CXMessageDigest::CreateHexMD5(Bytes(row.input));
    EXPECT_EQ(Std(hex), row.hex);
    CXString raw = CXMessageDigest::CreateRawMD5(Bytes(row.input));
    // Stops the case on a wrong length, before the bytes are compared.
    ASSERT_EQ(raw.GetLength(), 16u);
    EXPECT_EQ(Hex(raw), row.hex);
}

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const DigestRow& row, std::ostream* out) { *out << row.name; }

// The generator replaces the default numeric suffix with the row's name, which lets a single
// vector be picked by a test filter.
INSTANTIATE_TEST_SUITE_P(RFC1321, MD5Vectors, testing::ValuesIn(kDigestRows),
                         [](const testing::TestParamInfo<DigestRow>& info) { return info.param.name; });

TEST(MD5, ZeroBytesInsideTheTextCount)
{
    // The explicit length 3 is needed: built from the literal alone, the string would end at the
    // zero and hold just "a".
    std::string withZero("a\0b", 3);
    // If the text were cut at its zero byte, both sides would be the digest of "a" and this check
    // would fail.
    EXPECT_NE(Std(CXMessageDigest::CreateHexMD5(Bytes(withZero))), Std(CXMessageDigest::CreateHexMD5("a")));
    // md5 of the three bytes 61 00 62
    EXPECT_EQ(Std(CXMessageDigest::CreateHexMD5(Bytes(withZero))), "70350f6027bce3713f6b76473084309b");
}

// Key and text are std::string, so a row can hold repeated or non-text bytes such as sixteen 0x0b.
struct KeyedRow {
    const char* name;
    std::string key;
    std::string text;
    const char* hex;
};

// RFC 2104 / RFC 2202 test cases, and the key-length rules: the empty key acts as 64 zero bytes, a key
// longer than the block acts as its own MD5.
const KeyedRow kKeyedRows[] = {
    {"Rfc2202Case1", std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
    {"Rfc2202Case2", "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    {"Rfc2202Case6", std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {"EmptyKey", "", "abc", "dd2701993d29fdd0b032c233cec63403"},
};

class KeyedMD5Vectors : public testing::TestWithParam<KeyedRow> {};

// Between them the rows take each key path: empty, shorter than a block and, with 80 bytes, longer
// than one.
TEST_P(KeyedMD5Vectors, MatchesReference)
{
    const KeyedRow& row = GetParam();
    EXPECT_EQ(Hex(CXMessageDigest::CreateKeyedMD5(Bytes(row.key), Bytes(row.text))), row.hex);
}

// Must stay in the namespace of KeyedRow, because googletest finds it by argument-dependent
// lookup.
void PrintTo(const KeyedRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(RFC2104, KeyedMD5Vectors, testing::ValuesIn(kKeyedRows),
                         [](const testing::TestParamInfo<KeyedRow>& info) { return info.param.name; });

// Tests the key rules by comparing pairs of calls, so no precomputed digests are needed.
TEST(KeyedMD5, KeyLengthRules)
{
    CXString text("some text");
    // Zero padding makes the empty key and 64 zero bytes the same block, hence the same digest.
    EXPECT_EQ(Std(CXMessageDigest::CreateKeyedMD5(CXString(), text)),
              Std(CXMessageDigest::CreateKeyedMD5(Bytes(std::string(64, '\0')), text)));
    // 65 bytes is the shortest key that gets hashed first; passing its digest as the key must
    // therefore give the same answer.
    std::string longKey(65, 'k');
    CXString hashedKey = CXMessageDigest::CreateRawMD5(Bytes(longKey));
    EXPECT_EQ(Std(CXMessageDigest::CreateKeyedMD5(Bytes(longKey), text)),
              Std(CXMessageDigest::CreateKeyedMD5(hashedKey, text)));
    // 64 bytes is still a block-sized key, used as it stands.
    std::string blockKey(64, 'k');
    // Would fail if the length test in CreateKeyedMD5 became >=, since the 64-byte key would then
    // be hashed as well.
    EXPECT_NE(Std(CXMessageDigest::CreateKeyedMD5(Bytes(blockKey), text)),
              Std(CXMessageDigest::CreateKeyedMD5(CXMessageDigest::CreateRawMD5(Bytes(blockKey)), text)));
}

struct EncodeRow {
    const char* name;
    std::string input;
    std::string separator;
    std::string expected;
};

// The text that 3 * n zero bytes encode to: each group is four symbols of value 0, which is 'A'.
// Groups(19) is thus one full line of 76 characters.
std::string Groups(int n) { return std::string(static_cast<size_t>(n) * 4, 'A'); }

// The zero-filled inputs lie around the 57-byte line: 56 bytes leave 18 full groups and a partial
// one, so no separator appears; 114 bytes make two lines, each followed by its separator.
const EncodeRow kEncodeRows[] = {
    {"Empty", "", "\r\n", ""},
    {"OneByte", "A", "", "QQ=="},
    {"TwoBytes", "AB", "", "QUI="},
    {"ThreeBytes", "ABC", "", "QUJD"},
    {"Rfc4648", "foobar", "", "Zm9vYmFy"},
    // 57 bytes are 19 full groups, 76 characters: the separator follows at the very end.
    {"Exactly76", std::string(57, '\0'), "\r\n", Groups(19) + "\r\n"},
    // 58 bytes: the line, the separator, then the partial group, with no separator after it.
    {"OnePastTheLine", std::string(58, '\0'), "\r\n", Groups(19) + "\r\n" + "AA=="},
    {"NoSeparatorIsOneLine", std::string(58, '\0'), "", Groups(19) + "AA=="},
    {"TwoLines", std::string(114, '\0'), "|", Groups(19) + "|" + Groups(19) + "|"},
    {"JustShort", std::string(56, '\0'), "\r\n", Groups(18) + "AAA="},
};

class Base64Encode : public testing::TestWithParam<EncodeRow> {};

TEST_P(Base64Encode, Text)
{
    const EncodeRow& row = GetParam();
    // The separator is given by pointer and size, so an empty one arrives with length 0, which
    // switches line breaking off.
    CXString out = CXMessageDigest::EncodeBase64(Bytes(row.input),
                                                 CXStringArgument(row.separator.data(), row.separator.size()));
    EXPECT_EQ(Std(out), row.expected);
}

void PrintTo(const EncodeRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Rows, Base64Encode, testing::ValuesIn(kEncodeRows),
                         [](const testing::TestParamInfo<EncodeRow>& info) { return info.param.name; });

// An expected empty string stands both for refused text and for text that decodes to no bytes; the
// result alone does not tell them apart.
struct DecodeRow {
    const char* name;
    std::string text;
    std::string expected;
};

// "QQ" and "QQ==" both give "A", as the end of the text counts like '='. A lone "Q" carries only
// six bits, too few for a byte. In "QUJDQUJD*" six bytes are already decoded when '*' is met, and
// they are dropped with the rest.
const DecodeRow kDecodeRows[] = {
    {"Full", "QUJD", "ABC"},
    {"OnePad", "QUI=", "AB"},
    {"TwoPads", "QQ==", "A"},
    {"UnpaddedTail", "QQ", "A"},
    {"LoneSymbolGivesNothing", "Q", ""},
    {"LineBreakBetweenGroups", "QUJD\r\nQUJD", "ABCABC"},
    {"BlanksAndTabsInsideGroups", " Q U\tJ D ", "ABC"},
    {"PadInTheMiddleShortensItsGroup", "QQ==QUJD", "AABC"},
    {"ZeroBytesSurvive", "AAAA", std::string(3, '\0')},
    {"UrlAlphabetMinusIsBad", "QU-D", ""},
    {"UrlAlphabetUnderscoreIsBad", "QU_D", ""},
    {"BadCharacterAfterGoodGroups", "QUJDQUJD*", ""},
    {"Empty", "", ""},
};

class Base64Decode : public testing::TestWithParam<DecodeRow> {};

TEST_P(Base64Decode, Bytes)
{
    const DecodeRow& row = GetParam();
    EXPECT_EQ(Std(CXMessageDigest::DecodeBase64(Bytes(row.text))), row.expected);
}

void PrintTo(const DecodeRow& row, std::ostream* out) { *out << row.name; }

// The prefix Rows is used for the encoder too; the fixture name keeps the two sets of cases apart.
INSTANTIATE_TEST_SUITE_P(Rows, Base64Decode, testing::ValuesIn(kDecodeRows),
                         [](const testing::TestParamInfo<DecodeRow>& info) { return info.param.name; });

// Needs no expected text: decoding must undo encoding, with the line breaks skipped on the way
// back.
TEST(Base64, RoundTripEveryLengthWithSeparators)
{
    std::string input;
    // At the top of each pass input holds exactly n bytes, from 0 to 299. That covers all three
    // remainders modulo 3 and up to five separators (5 * 57 = 285).
    for (int n = 0; n < 300; ++n) {
        CXString encoded = CXMessageDigest::EncodeBase64(Bytes(input), "\r\n");
        // ASSERT ends the loop at the first bad length, as the longer inputs start with the same
        // bytes and would likely repeat the failure.
        ASSERT_EQ(Std(CXMessageDigest::DecodeBase64(encoded)), input) << "length " << n;
        // Gives 11, 48, 85 and so on, wrapping at 256. As 37 is odd, 256 steps in a row reach
        // every byte value once, so the longer inputs contain them all, zero included.
        input.push_back(static_cast<char>((n * 37 + 11) & 0xFF));
    }
}

} // namespace
