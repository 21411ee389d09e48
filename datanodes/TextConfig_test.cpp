/*
 * Checks reading and writing of the configuration text by comparing whole results: ReadText turns
 * text into a tree, WriteText turns a tree into text, and Describe renders a tree with its value
 * types as one string that a row can spell out. Tests of reading come first, then single grammar
 * pieces, streams and files, and last writing and round trips. Tables of rows drive the parts that
 * differ only in data, and generated inputs start from fixed seeds, so a failure comes back on the
 * next run. Small derived streams, containers and a message target bring about situations that a
 * plain container or buffer does not. The fixture calls DNTranslatorInit before its tests, and a
 * test that looks at reports creates its CXDebugCapture before the call that may print them.
 */
#include "datanodes/TextConfig.h"

#include "concurrency/CXMessage.h"
#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "datanodes/DNTreeUtils.h"
#include "foundation/CXDebugCapture.h"
#include "foundation/CXTestTemporary.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamStaticBuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

DNValueRef NewContainer() { return DNValueRef::SwallowNew(new DNMemoryValue()); }

// Takes the length from the string instead of stopping at a zero byte, so that values such as 1,
// zero, x compare in full.
std::string Bytes(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

// A compact picture of a tree with its types: {key=value, ...}; values are "-" (none), i:int,
// l:int64, f:float, s:"string", x:HEX, il:1,2 (int list), fl:1.5,2 (float list), b:1 (boolean),
// or {...} for a container. Keys that are not strings show as <type:text>.
std::string Describe(const DNValueRef& node);

// Calls Describe for a container, and Describe calls back for each key that is not a string and
// for each value, so the two recurse together down the tree. Numbers are copied out with memcpy
// because the bytes of a string carry no promise of alignment.
std::string DescribeLeaf(const DNValueRef& node)
{
    // The local data holds the bytes that p points into, so it has to live until the function
    // returns.
    DNRawData data = node->AsRawData();
    const CXString& bytes = data.GetDataString();
    const char* p = bytes.GetCString();
    const unsigned long n = bytes.GetLength();
    char buffer[64];
    switch (node->GetType()) {
    case kDNTypeNone:
        return "-";
    case kDNTypeFolder:
        return Describe(node);
    // The fixed-size cases copy 4 or 8 bytes without looking at n, so they need a node whose data
    // is at least as long as its type says. The test that writes an int of three bytes describes
    // only the tree read back, where the value is gone.
    case kDNTypeInt: {
        int32_t v;
        memcpy(&v, p, 4);
        return std::string("i:").append(std::to_string(v));
    }
    case kDNTypeInt64: {
        int64_t v;
        memcpy(&v, p, 8);
        return std::string("l:").append(std::to_string(v));
    }
    case kDNTypeFloat: {
        float v;
        memcpy(&v, p, 4);
        snprintf(buffer, sizeof buffer, "f:%g", static_cast<double>(v));
        return buffer;
    }
    case kDNTypeString:
        return "s:\"" + std::string(p, n) + "\"";
    case kDNTypeRaw: {
        std::string out = "x:";
        for (unsigned long i = 0; i < n; ++i) {
            // Without the cast a byte of FF would be a negative number where char is signed, and
            // %02X would print it as FFFFFFFF.
            snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned char>(p[i]));
            out += buffer;
        }
        return out;
    }
    case kDNTypeIntList: {
        std::string out = "il:";
        // Each element takes four bytes, so 8 bytes give il:1,2 style output with two numbers; an
        // empty list gives just the prefix.
        for (unsigned long i = 0; i < n / 4; ++i) {
            int32_t v;
            memcpy(&v, p + 4 * i, 4);
            if (i)
                out += ",";
            out += std::to_string(v);
        }
        return out;
    }
    case kDNTypeFloatList: {
        std::string out = "fl:";
        for (unsigned long i = 0; i < n / 4; ++i) {
            float v;
            memcpy(&v, p + 4 * i, 4);
            // The separator goes in front of every element but the first, so 1.5 and 2 come out as
            // fl:1.5,2 with no comma at the end.
            snprintf(buffer, sizeof buffer, "%s%g", i ? "," : "", static_cast<double>(v));
            out += buffer;
        }
        return out;
    }
    case kDNTypeBool:
        // A boolean without any bytes counts as false, and the test of n keeps p[0] from being
        // looked at in that case.
        return n && p[0] ? "b:1" : "b:0";
    default:
        // A type without a case of its own shows its number, so a comparison fails with a readable
        // hint rather than with an empty text.
        return std::string("?").append(std::to_string(node->GetType()));
    }
}

// Walks the children in their stored order and keeps duplicates, so a comparison of two
// descriptions also checks order: a 1 followed by a 2 gives {a=i:1, a=i:2}.
std::string Describe(const DNValueRef& node)
{
    std::string out = "{";
    bool first = true;
    for (DNIteratorRef it = node->GetFirst(); !it->IsNULL(); it->Inc()) {
        if (!first)
            out += ", ";
        first = false;
        DNValueRef key = it->GetKey();
        // Only string keys are printed bare. An int key 12 would show as <i:12>, which tells it
        // apart from the string key 12 that the reader makes of a numeric name.
        if (key->GetType() == kDNTypeString)
            out += Bytes(key->AsRawData().GetDataString());
        else
            out.append("<").append(DescribeLeaf(key)).append(">");
        out.append("=").append(DescribeLeaf(it->GetValue()));
    }
    return out + "}";
}

// Passes the size along, so a text with a zero byte reaches the reader whole.
DNValueRef ReadText(const std::string& text)
{
    DNValueRef root = NewContainer();
    TextConfig::Read(root, text.data(), text.size());
    return root;
}

std::string WriteText(const DNValueRef& root)
{
    CXStreamDynamicBuffer buffer;
    TextConfig::Write(root, buffer);
    const auto& bytes = buffer.GetBuffer();
    // The text ends at GetSize, not at the end of the underlying buffer, so any spare room in the
    // buffer stays out of the comparison.
    return std::string(bytes.begin(), bytes.begin() + static_cast<long>(buffer.GetSize()));
}

class TextConfigTest : public testing::Test {
protected:
    // GoogleTest calls this once for each suite built on the fixture. The parameterised suite
    // inherits it, so DNTranslatorInit can run more than once in one process and has to bear that.
    static void SetUpTestSuite() { DNTranslatorInit(); }
};

// ---- Reading: texts and the trees they give ----

struct ReadCase {
    // Also serves as the test's name in GoogleTest, so it must be unique in the table and made of
    // letters and digits without blanks.
    const char* name;
    std::string text;
    // The expected result in the form Describe gives. The row with the zero byte leaves it empty,
    // because the test checks that row by hand.
    const char* tree;
    // A debug line the text must bring (empty: none may be printed).
    const char* print;
};

const char kErrorInData[] = "TextConfig::Parse> error in data";
const char kNullAddLast[] = "DNValue::AddLast> Called on NULL Value";

// A literal becomes a number only in its plain spelling: 7 is an int but 007 and -0 stay text,
// 2147483647 is an int, 2147483648 an int64, and 9223372036854775808 is text again. Lists are
// laxer: 0.5 alone is text while 0.5, 1 is a float list. Where a delimited value breaks off, the
// remaining bytes are read as further entries: of the hex value 0g the bad pair stays unread, so a
// gets no value and the next name starts at 0g. Blocks and quotes left open at the end keep what
// was read.
const ReadCase kReadCases[] = {
    {"Int", "a 1", "{a=i:1}", ""},
    {"NegativeInt", "a -7", "{a=i:-7}", ""},
    {"Zero", "a 0", "{a=i:0}", ""},
    {"MinusZeroIsText", "a -0", "{a=s:\"-0\"}", ""},
    {"LeadingZeroIsText", "a 007", "{a=s:\"007\"}", ""},
    {"Int64", "a 4294967296", "{a=l:4294967296}", ""},
    {"NegativeInt64", "a -2147483649", "{a=l:-2147483649}", ""},
    {"LargestInt", "a 2147483647", "{a=i:2147483647}", ""},
    {"SmallestInt", "a -2147483648", "{a=i:-2147483648}", ""},
    {"JustBeyondInt", "a 2147483648", "{a=l:2147483648}", ""},
    {"TenDigitsBeyondInt", "a 9999999999", "{a=l:9999999999}", ""},
    {"LargestInt64", "a 9223372036854775807", "{a=l:9223372036854775807}", ""},
    {"JustBeyondInt64IsText", "a 9223372036854775808", "{a=s:\"9223372036854775808\"}", ""},
    {"BeyondInt64IsText", "a 99999999999999999999", "{a=s:\"99999999999999999999\"}", ""},
    {"Float", "a 1.25", "{a=f:1.25}", ""},
    {"FloatWithoutIntegerPart", "a .5", "{a=f:0.5}", ""},
    {"NegativeFloat", "a -3.75", "{a=f:-3.75}", ""},
    {"FloatWithLeadingZeroIsText", "a 0.5", "{a=s:\"0.5\"}", ""},
    {"FloatWithTrailingZeroIsText", "a 1.50", "{a=s:\"1.50\"}", ""},
    {"FloatEndingInPointIsText", "a 2.", "{a=s:\"2.\"}", ""},
    {"IntList", "a 1, 2, 3", "{a=il:1,2,3}", ""},
    {"IntListWithoutBlanks", "a 1,5", "{a=il:1,5}", ""},
    {"FloatList", "a 1.5, 2", "{a=fl:1.5,2}", ""},
    {"FloatListWithLeadingZero", "a 0.5, 1", "{a=fl:0.5,1}", ""},
    {"NumbersWithoutCommaAreText", "a 1 2", "{a=s:\"1 2\"}", ""},
    {"TrailingCommaIsText", "a 1, 2,", "{a=s:\"1, 2,\"}", ""},
    {"WordIsText", "a True", "{a=s:\"True\"}", ""},
    {"LiteralKeepsSemicolonAndInnerBlanks", "a  hello world ; not a comment  ",
     "{a=s:\"hello world ; not a comment\"}", ""},
    {"LiteralWithBracesAndDollar", "a x{y}$z\"", "{a=s:\"x{y}$z\"\"}", ""},
    {"DoubleBraceStartsALiteral", "a {{x", "{a=s:\"{{x\"}", ""},
    {"NumericNameIsAStringKey", "12 5", "{12=i:5}", ""},
    {"NameAlone", "a", "{a=-}", ""},
    {"NameWithBlanks", "a   \t", "{a=-}", ""},
    {"Block", "a {\nb 1\n}", "{a={b=i:1}}", ""},
    {"BraceOnALaterLine", "a\n\n  {\nb 1\n}", "{a={b=i:1}}", ""},
    {"EmptyBlock", "a {}", "{a={}}", ""},
    {"NestedBlocks", "a {\n b {\n  c x\n }\n d 2\n}\ne 3", "{a={b={c=s:\"x\"}, d=i:2}, e=i:3}", ""},
    {"HexOnTheNextLine", "a\n`0102`", "{a=x:0102}", ""},
    {"HexOpenedOnTheNextLine", "a\n`\n0102\n`", "{a=x:0102}", ""},
    {"Hex", "a `01 ff`", "{a=x:01FF}", ""},
    {"HexAcrossRows", "a `00 01\n   02`\nb 1", "{a=x:000102, b=i:1}", ""},
    {"BadHexDigit", "a `0g`", "{a=-, 0g`=-}", ""},
    {"OddHexDigits", "a `010`", "{a=x:01, 0`=-}", ""},
    {"UnclosedHex", "a `0102", "{a=x:0102}", ""},
    {"CommentBeforeBrace", "a\n; note\n{\nb 1\n}", "{a=-, {=-, b=i:1}", ""},
    {"CommentBeforeBraceWithFinalLineEnd", "a\n; note\n{\nb 1\n}\n", "{a=-, {=-, b=i:1}", kErrorInData},
    {"BraceBelongsToTheName", "a{\nb 1\n}", "{a{=-, b=i:1}", ""},
    {"BlockOnOneLineStaysOpen", "a { b 1 }\nc 2", "{a={b=s:\"1 }\", c=i:2}}", ""},
    {"Verbatim", "a {{{\nline \"q\" {x} `y`\n}}}\nb 1", "{a=s:\"\nline \"q\" {x} `y`\n\", b=i:1}", ""},
    {"VerbatimOnTheNextLine", "a\n{{{v}}}", "{a=s:\"v\"}", ""},
    {"UnclosedVerbatim", "a {{{abc\n}}", "{a=s:\"abc\n}}\"}", ""},
    {"MetaBlockIsDropped", "$meta {\nkind 1\n}", "{}", kNullAddLast},
    {"DirectiveBlockOnALaterLine", "$other\n\n{\n}\nb 2", "{b=i:2}", ""},
    {"DirectiveWithoutBlock", "$other value", "{value=-}", ""},
    {"DuplicateNamesStay", "a 1\na 2", "{a=i:1, a=i:2}", ""},
    {"StrayBraceEndsTheText", "}\na 1", "{}", kErrorInData},
    {"FinalBraceAlone", "a 1\n}", "{a=i:1}", ""},
    {"CrLfLineEnds", "a {\r\nb 1\r\n\r\n}\r\nc 2\r\n", "{a={b=i:1}, c=i:2}", ""},
    {"CrLineEnds", "a {\rb 1\r}\rc 2\r", "{a={b=i:1}, c=i:2}", ""},
    {"UnclosedBlocks", "a {\nb {\nc 1", "{a={b={c=i:1}}}", ""},
    {"EmptyText", "", "{}", ""},
    {"OnlyComments", "; one\n  ;two\n", "{}", ""},
    {"ZeroByteInALiteralKeepsTheText", std::string("a 1\0x", 5), "", ""},
    // Quotes.
    {"EmptyQuotesSetNoValue", "a \"\"", "{a=-}", ""},
    {"DoubledQuote", "a \"say \"\"hi\"\" \\n\"", "{a=s:\"say \"hi\" \\n\"}", ""},
    {"QuotedName", "\"my key\" 5", "{my key=i:5}", ""},
    {"EmptyQuotedName", "\"\" 5", "{=i:5}", ""},
    {"EntryAfterAQuotedValue", "a \"x\" b 2", "{a=s:\"x\", b=i:2}", ""},
    {"UnclosedQuoteTakesTheRest", "a \"open\nb 2", "{a=s:\"open\nb 2\"}", ""},
    {"QuoteOnTheNextLineIsAName", "a\n\"quoted\"", "{a=-, quoted=-}", ""},
    {"QuotedNumberIsText", "a \"123\"", "{a=s:\"123\"}", ""},
    {"QuoteKeepsLineEnds", "a \"l1\r\nl2\"", "{a=s:\"l1\r\nl2\"}", ""},
};

class TextConfigReadTest : public TextConfigTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(TextConfigReadTest, GivesTheTree)
{
    const ReadCase& row = GetParam();
    // Has to exist before the read, since the checks below look at what the read printed.
    CXDebugCapture capture;
    DNValueRef root = ReadText(row.text);
    // The expected tree is a C string and would end at the zero byte, so this row compares type
    // and bytes directly. It returns early and therefore makes no check of the printed lines.
    if (std::string(row.name) == "ZeroByteInALiteralKeepsTheText") {
        ASSERT_EQ(1u, root->Count());
        DNValueRef value = root->GetFirst()->GetValue();
        EXPECT_EQ(uint32_t(kDNTypeString), value->GetType());
        EXPECT_EQ(std::string("1\0x", 3), Bytes(value->AsRawData().GetDataString()));
        return;
    }
    EXPECT_EQ(row.tree, Describe(root));
    // A row that names a report allows exactly that one line, so a second report fails the test
    // even when the expected one is there.
    if (*row.print) {
        EXPECT_TRUE(capture.HasPrint(row.print)) << "expected a print of " << row.print;
        EXPECT_EQ(1u, capture.Prints().size());
    } else {
        // The message after the macro is evaluated only when the check fails, that is when there
        // is at least one print, so front() is not called on an empty list.
        EXPECT_TRUE(capture.Prints().empty()) << capture.Prints().front();
    }
}

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const ReadCase& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Texts, TextConfigReadTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The reader types literals from the bytes where they lie; whatever it makes must be what the
// literal typing itself gives for the same text.
TEST_F(TextConfigTest, LiteralsAreTypedAsGetRawDataForLiteralTypesThem)
{
    // The integers sit on both sides of the int and int64 limits, followed by near misses such as
    // a lone sign, two points or an exponent. The last two hold digits outside ASCII and a
    // no-break space in UTF-8, which a byte-wise reader must treat just as the typing function
    // does. None starts with a quote, a backquote or braces, so each one takes the literal path of
    // the reader.
    const char* const literals[] = {
        "0", "1", "-1", "9", "10", "-10", "123456789", "1234567890", "2147483647", "2147483648", "-2147483648",
        "-2147483649", "4294967295", "99999999999", "-99999999999", "9223372036854775807", "9223372036854775808",
        "-9223372036854775808", "-9223372036854775809", "00", "01", "-0", "-01", "--1", "1-", "+1", "1e5", "1.25",
        ".5", "-.5", "-3.75", "0.5", "1.50", "2.", ".", "-.", "1..2", "1.2.3", "3.14159265358979", "1.00001",
        "123456789.123456789", "340282366920938463463374607431768211456.5", "0.0000001", ".0000001",
        "1, 2", "1,2,3", "1.5, 2", "0.5,0.25", "1,", ",1", "1, x", "word", "True", "-", "-x", "1 2", "12ab",
        "١٢", "1\xC2\xA0",
    };
    std::vector<std::string> all(std::begin(literals), std::end(literals));
    // Decimals of every length and point position, read by the reader itself or by strtof.
    uint64_t state = 0x2545F4914F6CDD1Dull;
    // A xorshift generator: it must start from a state other than zero, because zero would only
    // ever produce zero.
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The remainder is taken before the shift, so a number below 100000000000 is moved right
        // by 0 to 36 bits. That spreads the lengths from 1 to 11 digits: 99999999999 shifted by 36
        // leaves 1.
        std::string digits = std::to_string(state % 100000000000ull >> (state % 37));
        // A zero at the end would often turn the decimal into text, as with 1.50, and leave the
        // float conversion untested. The single digit 0 becomes 7 by the same step, and 120
        // becomes 127.
        if (digits.back() == '0')
            digits.back() = '7';
        // The position runs from 0 to the number of digits, both included, so 123 can become .123,
        // 1.23, 12.3 or 123. with the point last.
        const size_t point = state % (digits.size() + 1);
        std::string number = digits.substr(0, point) + "." + digits.substr(point);
        if (number[0] == '0')
            number[0] = '3';
        all.push_back((state & 1 ? "-" : "") + number);
    }
    for (const std::string& literal : all) {
        DNValueRef root = ReadText("a " + literal);
        // The typing function called directly gives the expected value. Comparing type and stored
        // bytes means that a float must agree in every bit, not just in its printed form.
        DNRawData expected = TextConfig::GetRawDataForLiteral(CXString(literal.c_str()));
        DNRawData got = root->GetFirst()->GetValue()->AsRawData();
        EXPECT_EQ(expected.GetTypeID(), got.GetTypeID()) << literal;
        EXPECT_EQ(Bytes(expected.GetDataString()), Bytes(got.GetDataString())) << literal;
    }
}

// Entries of one name share one key node; its count stays exact however many entries hand out its
// references, so that it dies with the last of them.
TEST_F(TextConfigTest, EntriesOfOneNameShareAKeyNodeWhoseCountStaysExact)
{
    // Gives 10000 entries, with name at the even positions and other at the odd ones. The last
    // name entry is therefore at 9998 and holds 4999.
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "name " + std::to_string(i) + "\nother x\n";
    DNValueRef key;
    {
        DNValueRef root = ReadText(text);
        ASSERT_EQ(10000u, root->Count());
        key = root->GetByIndex(0)->GetKey();
        // Compares the addresses of the nodes: two separate nodes with equal text would fail here.
        EXPECT_EQ(key.Get(), root->GetByIndex(9998)->GetKey().Get());
        EXPECT_NE(key.Get(), root->GetByIndex(1)->GetKey().Get());
        // 5000 entries refer to the node and the variable key holds one more reference, which
        // makes 5001. Once root is gone at the end of the scope, only that last one is left.
        EXPECT_EQ(5001, key->GetReferenceCount());
        EXPECT_EQ(4999, root->GetByIndex(9998)->GetValue()->AsInt(0));
    }
    EXPECT_EQ(1, key->GetReferenceCount());
    EXPECT_EQ("name", Bytes(key->AsString(CXString())));
}

// A tree is read on one thread and freed on others, its strings kept beyond it: nothing is freed
// twice or too early (the sanitizer builds watch), and the reader's memory goes once the last
// string does.
TEST_F(TextConfigTest, TreeReadOnOneThreadIsFreedOnAnother)
{
    // The check is relative to this count, so arena chunks that were already alive before the test
    // do not disturb it.
    const uint64_t before = DNNodeArena::GetLiveChunkCount();
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "op {\n  path \"dir/file " + std::to_string(i) + "\"\n  size " + std::to_string(i * 1000) + "\n}\n";
    for (int round = 0; round < 10; ++round) {
        DNValueRef root = ReadText(text);
        // Takes the path of the last operation out of the tree. This string is what must keep its
        // memory alive after the nodes have gone.
        CXString kept = root->GetByIndex(1999)->GetValue()->GetByKey(DNRawData("path"))->GetValue()->AsString(CXString());
        // The tree is moved into the lambda, which is mutable because Clear changes the captured
        // reference. The join must come before the checks, so that the tree is already freed when
        // kept is compared.
        std::thread other([tree = std::move(root)]() mutable { tree.Clear(); });
        other.join();
        EXPECT_EQ("dir/file 1999", Bytes(kept));
        // The tree is freed but kept still exists, so at least one chunk must be alive. The string
        // goes at the end of each round, which is why the count can be back at its start after the
        // loop.
        EXPECT_GT(DNNodeArena::GetLiveChunkCount(), before);
    }
    EXPECT_EQ(DNNodeArena::GetLiveChunkCount(), before);
}

// Names and values too long for the reader's own memory take the heap and read the same.
TEST_F(TextConfigTest, LongNamesAndValues)
{
    const std::string name(300, 'n');
    const std::string word(5000, 'w');
    const std::string quoted(3000, 'q');
    // The same long name appears twice bare and once in quotes, so both ways of reading a name
    // meet a length of 300.
    DNValueRef root = ReadText(name + " " + word + "\n" + name + " \"" + quoted + "\"\n\"" + name + "\" 1\n");
    EXPECT_EQ("{" + name + "=s:\"" + word + "\", " + name + "=s:\"" + quoted + "\", " + name + "=i:1}", Describe(root));
}

TEST_F(TextConfigTest, DuplicateNamesAreFoundFirstByKey)
{
    DNValueRef root = ReadText("a 1\na 2\n");
    EXPECT_EQ(1, root->GetByKey(DNRawData("a"))->GetValue()->AsInt(0));
}

TEST_F(TextConfigTest, EveryEntryOfADroppedBlockReportsTheNullValue)
{
    CXDebugCapture capture;
    DNValueRef root = ReadText("$x {\na 1\nb {\nc 2\n}\n}\nd 3");
    EXPECT_EQ("{d=i:3}", Describe(root));
    // a, b and the c inside b each reach the NULL value.
    size_t count = 0;
    // Counts lines that contain the null report, so the total depends on the three entries only
    // and not on other output.
    for (const auto& line : capture.Prints())
        count += line.find(kNullAddLast) != std::string::npos;
    EXPECT_EQ(3u, count);
}

TEST_F(TextConfigTest, BlocksBeyondTheDepthLimitAreSkippedAndTheRestIsRead)
{
    // Goes 50 levels past the limit. The entry deep lies in the innermost block and thus inside
    // the skipped part.
    const unsigned depth = TextConfig::kMaxDepth + 50;
    std::string text;
    for (unsigned i = 0; i < depth; ++i)
        text += "n {\n";
    text += "deep 1\n";
    // Every opened block gets its closing brace, the skipped ones included. If skipping lost count
    // of them, after would end up inside a block or behind a stray brace and not at the root.
    for (unsigned i = 0; i < depth; ++i)
        text += "}\n";
    text += "after 2";

    CXDebugCapture capture;
    DNValueRef root = ReadText(text);
    EXPECT_TRUE(capture.HasPrint("nested deeper than"));
    // One report covers all 50 skipped levels.
    EXPECT_EQ(1u, capture.Prints().size());
    EXPECT_EQ(2, root->GetByKey(DNRawData("after"))->GetValue()->AsInt(0));

    unsigned levels = 0;
    DNValueRef node = root;
    // Follows n downwards until it no longer leads to a container. The root itself is not counted,
    // so the number of levels is the number of nested blocks that were kept.
    for (;;) {
        DNValueRef child = node->GetByKey(DNRawData("n"))->GetValue();
        if (child->GetType() != kDNTypeFolder)
            break;
        ++levels;
        // Makes sure that the entry of the skipped block was not attached to one of the containers
        // that were kept.
        EXPECT_EQ(child->GetByKey(DNRawData("deep"))->IsNULL(), true);
        node = child;
    }
    EXPECT_EQ(TextConfig::kMaxDepth, levels);
}

TEST_F(TextConfigTest, HostileNestingNeitherRecursesNorHoldsMemoryPerLevel)
{
    // A megabyte of opening braces: read without recursion, skipped levels only counted.
    std::string text;
    text.reserve(4 << 20);
    // Each level takes 4 bytes, so 4194304 bytes give 1048576 opened blocks and fill the reserved
    // space exactly.
    while (text.size() < (4u << 20))
        text += "a {\n";
    CXDebugCapture capture;
    DNValueRef root = ReadText(text);
    // Every later block lies inside the first one, so the root has a single child.
    EXPECT_EQ(1u, root->Count());
}

// A container with a fixed set of keys: it adds no children, so entries only change existing keys.
class FixedKeysValue : public DNMemoryValue {
public:
    // Hands back the null iterator in place of a new child, which is how this container refuses an
    // entry with an unknown name.
    DNIteratorRef AddLast() override { return DNIterator::GetNULLRef(); }
    // Calls the base class by its qualified name, past the override above, so that a test can
    // still put in the fixed keys.
    DNIteratorRef AddLastForSetUp() { return DNMemoryValue::AddLast(); }
};

TEST_F(TextConfigTest, ContainerThatAddsNoChildrenTakesOnlyItsOwnKeys)
{
    auto* fixed = new FixedKeysValue();
    // From here root owns the object; the plain pointer fixed may be used only as long as root
    // lives.
    DNValueRef root = DNValueRef::SwallowNew(fixed);
    DNIteratorRef a = fixed->AddLastForSetUp();
    a->SetKey(DNRawData("a"));
    a->SetValue(DNRawData::FromInt(1));
    DNIteratorRef b = fixed->AddLastForSetUp();
    b->SetKey(DNRawData("b"));
    b->SetValue(NewContainer());

    CXDebugCapture capture;
    const char text[] = "a 5\nzz 1\nb {\nc 7\n}\n";
    // The array ends with a zero byte that is not part of the text, hence one less than its size.
    TextConfig::Read(root, text, sizeof text - 1);
    // The entry for a changes the existing value and the block fills the container already stored
    // under b, while zz vanishes without a report.
    EXPECT_EQ("{a=i:5, b={c=i:7}}", Describe(root));
    EXPECT_TRUE(capture.Prints().empty());
}

// Records the names of the notices it gets.
class NoticeRecorder : public CXMessageTarget {
public:
    NoticeRecorder() : m_pipes(this) {}
    CXResultCode Message(const CXMessage& message) override
    {
        // The notice that a pipe has closed concerns the connection and not the children, so it is
        // left out of the recorded names.
        if (message.GetMessage() != kMessagePipeClosedStr)
            names.push_back(message.GetMessage().GetCString());
        return CXResultCode::OK;
    }
    void Observe(CXMessageTarget* target) { m_pipes.ConnectTo(target); }

    std::vector<std::string> names;

private:
    CXMessagePipeArray m_pipes;
};

// Brings together an int, a quoted text, hex, an empty block, a name without a value and a float
// list, so that both ways of filling a container meet the same mix. Four entries stand at the top
// level.
const char kMixedText[] = "a 1\nb {\n  c \"x\"\n  d `01 02`\n  e {\n  }\n}\nf\ng 1.5, 2\n";

TEST_F(TextConfigTest, ObservedContainerHearsEveryChildAndGetsTheSameTree)
{
    DNValueRef plain = ReadText(kMixedText);
    DNValueRef observed = NewContainer();
    NoticeRecorder recorder;
    // The connection must be made before the read, or the recorder would miss the notices.
    recorder.Observe(observed.Get());
    TextConfig::Read(observed, kMixedText, sizeof kMixedText - 1);
    EXPECT_EQ(Describe(plain), Describe(observed));
    // Only direct children of the observed container are announced to it: c, d and e inside b add
    // nothing to the count.
    EXPECT_EQ(4u, recorder.names.size()); // a, b, f, g
    for (const std::string& name : recorder.names)
        EXPECT_EQ("DNValue::addChild", name);
}

TEST_F(TextConfigTest, ContainerWithAnIteratorOnItGetsTheSameTree)
{
    DNValueRef held = NewContainer();
    held->SetByKey(DNRawData("first"), DNRawData::FromInt(0));
    // The variable is not used again, but it must stay in scope during the read, as the point is a
    // container that has an iterator on it.
    DNIteratorRef onFirst = held->GetFirst();
    TextConfig::Read(held, kMixedText, sizeof kMixedText - 1);

    DNValueRef plain = NewContainer();
    plain->SetByKey(DNRawData("first"), DNRawData::FromInt(0));
    TextConfig::Read(plain, kMixedText, sizeof kMixedText - 1);
    EXPECT_EQ(Describe(plain), Describe(held));
    EXPECT_TRUE(DNCompare(plain, held, 0));
}

TEST_F(TextConfigTest, LargeBlockKeepsItsOrder)
{
    std::string text = "list {\n";
    for (int i = 0; i < 5000; ++i)
        text += "item" + std::to_string(i) + " " + std::to_string(i) + "\n";
    text += "}\n";
    // The root is a temporary that goes at the end of this statement; list holds its own
    // reference, so the block outlives it.
    DNValueRef list = ReadText(text)->GetByKey(DNRawData("list"))->GetValue();
    ASSERT_EQ(5000u, list->Count());
    int i = 0;
    for (DNIteratorRef it = list->GetFirst(); !it->IsNULL(); it->Inc(), ++i) {
        // Asserts instead of expecting, so that one shifted entry stops the test and does not
        // bring thousands of failures.
        ASSERT_EQ(CXString::Fromf("item%d", i), it->GetKey()->AsString(CXString()));
        ASSERT_EQ(i, it->GetValue()->AsInt(-1));
    }
}

TEST_F(TextConfigTest, BlockKeyArrivesAfterItsContents)
{
    // The child's key is set once the block has been read: a lookup from inside the block's
    // container cannot see it yet, but the finished tree has it.
    DNValueRef root = ReadText("outer {\ninner 1\n}");
    DNIteratorRef it = root->GetFirst();
    EXPECT_EQ(CXString("outer"), it->GetKey()->AsString(CXString()));
    EXPECT_EQ(1, it->GetValue()->GetByKey(DNRawData("inner"))->GetValue()->AsInt(0));
}

TEST_F(TextConfigTest, MisuseIsReportedAndChangesNothing)
{
    CXDebugCapture capture;
    // A null container and a null text pointer with a length of 5 each bring one break, which
    // makes the two counted below.
    TextConfig::Read(DNValueRef(), "a 1", 3);
    DNValueRef root = NewContainer();
    TextConfig::Read(root, nullptr, 5);
    EXPECT_EQ(2u, capture.Breaks().size());
    EXPECT_EQ(0u, root->Count());
}

// ---- The grammar pieces ----

TEST_F(TextConfigTest, PiecesLeaveTheCursorAfterWhatTheyRead)
{
    struct Row {
        const char* name;
        // The three parsing functions share this signature, so one loop can run them all.
        bool (*parse)(const char*&, unsigned long&, CXString&);
        std::string text;
        std::string out;
        bool closed;
        size_t consumed;
    };
    // Consumed counts the bytes from the opening delimiter on. In the hex row with a bad pair
    // these are the backquote, 41 and the blank, so 4 bytes, and the pair 4x stays unread. In the
    // row with a doubled quote at the end, the last two quotes stand for one character, so no
    // closing quote is left and closed is false.
    const Row rows[] = {
        {"quote", &TextConfig::ParseQuote, "\"a\"\"b\" rest", "a\"b", true, 6},
        {"quote at end", &TextConfig::ParseQuote, "\"ab\"", "ab", true, 4},
        {"doubled quote at end", &TextConfig::ParseQuote, "\"ab\"\"", "ab\"", false, 5},
        {"unclosed quote", &TextConfig::ParseQuote, "\"ab", "ab", false, 3},
        {"block quote", &TextConfig::ParseBlockQuote, "{{{x}}y}}}z", "x}}y", true, 10},
        {"unclosed block quote", &TextConfig::ParseBlockQuote, "{{{xy", "xy", false, 5},
        {"hex", &TextConfig::ParseHex, "`41 42`x", "AB", true, 7},
        {"hex stops at a bad pair", &TextConfig::ParseHex, "`41 4x`", "A", false, 4},
        {"hex stops before a lone digit", &TextConfig::ParseHex, "`414", "A", false, 3},
    };
    for (const Row& row : rows) {
        const char* cursor = row.text.data();
        unsigned long remaining = row.text.size();
        // Starts with other content to show that the function replaces the text and does not
        // append to it.
        CXString out("stale");
        bool closed = row.parse(cursor, remaining, out);
        EXPECT_EQ(row.out, Bytes(out)) << row.name;
        EXPECT_EQ(row.closed, closed) << row.name;
        EXPECT_EQ(row.consumed, static_cast<size_t>(cursor - row.text.data())) << row.name;
        // Cursor and remaining must move by the same amount, because the next piece is read with
        // both of them.
        EXPECT_EQ(row.text.size() - row.consumed, remaining) << row.name;
    }
}

TEST_F(TextConfigTest, ValueKinds)
{
    struct Row {
        std::string text;
        int kind;
        std::string out;
    };
    // A literal loses the blanks at both ends but keeps inner ones, and it stops at the line end.
    // Two braces are not enough to open a verbatim text, so they are a literal too.
    const Row rows[] = {
        {"\"q\"", TextConfig::kValueText, "q"},
        {"{{{v}}}", TextConfig::kValueText, "v"},
        {"`0A`", TextConfig::kValueHex, "\n"},
        {" lit eral \t\r\nnext", TextConfig::kValueLiteral, "lit eral"},
        {"{{", TextConfig::kValueLiteral, "{{"},
        {"", TextConfig::kValueLiteral, ""},
    };
    for (const Row& row : rows) {
        const char* cursor = row.text.data();
        unsigned long remaining = row.text.size();
        CXString out;
        // No row expects -1, so a call that leaves the kind unset fails.
        int kind = -1;
        TextConfig::ParseTagValue(cursor, remaining, out, kind);
        EXPECT_EQ(row.kind, kind) << row.text;
        EXPECT_EQ(row.out, Bytes(out)) << row.text;
    }
}

TEST_F(TextConfigTest, NameStopsAtBlanksAndLineEndsOnly)
{
    std::string text = "a;{}$\"`b next";
    const char* cursor = text.data();
    unsigned long remaining = text.size();
    CXString name;
    TextConfig::ParseTagName(cursor, remaining, name);
    EXPECT_EQ("a;{}$\"`b", Bytes(name));
    // The blank after the name is left for the caller to consume.
    EXPECT_EQ(' ', *cursor);
}

// ---- Reading from streams ----

// A stream that tells nothing about its size.
class UnsizedStream : public CXStream {
public:
    // Marked as open so that a read does not fail for being closed; what is missing is any
    // capability that tells a size.
    explicit UnsizedStream(uint32_t caps) : CXStream(caps | STATE_OPEN) {}
    unsigned long long VirtualRead(void*, unsigned long long) override { return 0; }
};

// A stream that claims more bytes than it delivers.
class ShortStream : public CXStream {
public:
    // Announces both size capabilities and reports 100 bytes, while VirtualRead hands out 4 bytes
    // in total.
    ShortStream() : CXStream(CAPS_READ | CAPS_SIZE | CAPS_SIZE_REMAINING | STATE_OPEN) {}
    unsigned long long GetSize() const override { return 100; }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        // Gives its text once and then answers 0, so a reader that keeps asking for the rest gets
        // an end and not an endless repeat.
        if (m_sent)
            return 0;
        m_sent = true;
        const char text[] = "a 1\n";
        unsigned long long n = size < 4 ? size : 4;
        memcpy(dst, text, n);
        return n;
    }

private:
    bool m_sent = false;
};

TEST_F(TextConfigTest, StreamThatCannotTellItsSizeGivesAnEmptyTree)
{
    UnsizedStream stream(CXStream::CAPS_READ);
    DNValueRef root = TextConfig::Read(stream);
    // Even a failed read must return a tree that can be used, and the lines below go through the
    // reference.
    ASSERT_TRUE(root);
    EXPECT_EQ(uint32_t(kDNTypeFolder), root->GetType());
    EXPECT_EQ(0u, root->Count());
    EXPECT_EQ(CXResultCode::NotImplemented, stream.GetLastResult().GetCode());
}

TEST_F(TextConfigTest, ShortStreamGivesAnEmptyTree)
{
    ShortStream stream;
    DNValueRef root = TextConfig::Read(stream);
    // The 4 bytes that did arrive spell a valid entry, yet the tree is empty: a text shorter than
    // announced is dropped as a whole.
    EXPECT_EQ(0u, root->Count());
}

TEST_F(TextConfigTest, StreamIsReadFromItsPosition)
{
    const char text[] = "skipped 1\nkept 2\n";
    CXStreamStaticBuffer stream;
    ASSERT_TRUE(stream.Open(CXStringArgument(text, sizeof text - 1)));
    char skip[10];
    // The first line is exactly 10 bytes long with its line end, so the stream now stands at the
    // start of kept.
    ASSERT_EQ(10u, stream.Read(skip, 10));
    DNValueRef root = TextConfig::Read(stream);
    EXPECT_EQ("{kept=i:2}", Describe(root));
}

TEST_F(TextConfigTest, ReadWholeFileTakesOnlyAWholeRegularFileWithinItsLength)
{
    // Held in a std::string because mkdtemp writes the final name over the X characters in place.
    std::string folder = CXTestTemporaryPattern("textconfig-file-XXXXXX");
    ASSERT_TRUE(mkdtemp(folder.data()));
    const std::string path = folder + "/config.txt";
    struct Row {
        const char* name;
        std::string text; // empty: a FIFO in the file's place
        int32_t why;
        const char* tree;
    } rows[] = {
        {"Whole", "a 1\nb {\n c \"x\"\n}\n", CXResultCode::OK, "{a=i:1, b={c=s:\"x\"}}"},
        {"AtTheLimit", "a 1\n" + std::string(60, ' '), CXResultCode::OK, "{a=i:1}"},
        {"PastTheLimit", "a 1\n" + std::string(61, ' '), CXResultCode::DataLost, "{}"},
        {"CutInsideABlock", "a 1\nb {\n c 2\n", CXResultCode::BadFormat, "{}"},
        {"CutInsideAQuote", "a 1\nb \"x", CXResultCode::BadFormat, "{}"},
        {"AFIFO", "", CXResultCode::WrongFormat, "{}"},
    };
    // The limit passed below is 64 bytes. An entry of 4 bytes with 60 blanks just fits, and one
    // more blank gives DataLost. The texts cut inside a block or a quote yield an empty tree,
    // whereas ReadText keeps the entries before the cut.
    for (const Row& row : rows) {
        (void)unlink(path.c_str());
        if (row.text.empty()) {
            // mkfifo fails when the path exists, so the file of the row before has to be removed
            // first. Nobody opens the FIFO for writing, so a reader that opened it in the blocking
            // way would hang here.
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else {
            FILE* file = fopen(path.c_str(), "wb");
            ASSERT_TRUE(file);
            ASSERT_EQ(fwrite(row.text.data(), 1, row.text.size(), file), row.text.size());
            fclose(file);
        }
        // Starts with a code that no row expects, so success too has to be stored by the call.
        CXResultCode why = CXResultCode::InternalFailure;
        DNValueRef root = TextConfig::ReadWholeFile(path.c_str(), 64, &why);
        ASSERT_TRUE(root) << row.name;
        EXPECT_EQ(why.GetCode(), row.why) << row.name;
        EXPECT_EQ(Describe(root), row.tree) << row.name;
    }
    CXResultCode why;
    (void)unlink(path.c_str());
    // A missing file is told apart by its code only; the returned tree can be used and is empty.
    EXPECT_EQ(TextConfig::ReadWholeFile(path.c_str(), 64, &why)->Count(), 0u);
    EXPECT_EQ(why, CXResultCode::NotFound);
    (void)rmdir(folder.c_str());
}

TEST_F(TextConfigTest, FromStringAndOpen)
{
    EXPECT_EQ("{a={b=i:1}}", Describe(TextConfig::FromString(CXString("a {\nb 1\n}"))));
    EXPECT_EQ("{}", Describe(TextConfig::FromString(CXString())));

    TextConfig config;
    // Before Open and after Close the root is the shared null reference and not an empty
    // container.
    EXPECT_EQ(DNValue::GetNULLRef(), config.GetRoot());
    config.Open("x 1", 3);
    EXPECT_EQ("{x=i:1}", Describe(config.GetRoot()));
    config.Close();
    EXPECT_EQ(DNValue::GetNULLRef(), config.GetRoot());
}

// ---- Writing ----

TEST_F(TextConfigTest, WritesTheExactBytesOfASmallTree)
{
    DNValueRef root = NewContainer();
    root->SetByKey(DNRawData("a"), DNRawData::FromInt(1));
    DNValueRef b = NewContainer();
    b->SetByKey(DNRawData("c"), DNRawData("x y"));
    root->SetByKey(DNRawData("b"), b);
    // Lines end with a carriage return alone. The opening brace gets a line of its own, contents
    // are indented by two blanks a level, and an empty line follows each closing brace.
    EXPECT_EQ("a 1\rb\r{\r  c \"x y\"\r}\r\r", WriteText(root));
    EXPECT_EQ("a 1\rb\r{\r  c \"x y\"\r}\r\r", Bytes(TextConfig::ToString(root)));
}

// String lines go out in one piece when they fit a line buffer; longer ones, quotes to double and
// '$' names take the general road. Both must spell the same text.
TEST_F(TextConfigTest, StringLinesOfEveryLengthAndQuoting)
{
    const std::string longText(600, 'v');
    const std::string longQuoted = std::string(300, 'w') + " " + std::string(300, 'w');
    // The long texts of 600 and 601 characters go past a line buffer once without and once with
    // quotes.
    DNValueRef root = NewContainer();
    root->SetByKey(DNRawData("plain"), DNRawData("abc"));
    root->SetByKey(DNRawData("spaced"), DNRawData("a b"));
    root->SetByKey(DNRawData("quote"), DNRawData("say \"hi\""));
    root->SetByKey(DNRawData("long"), DNRawData(CXString(longText.c_str())));
    root->SetByKey(DNRawData("longquoted"), DNRawData(CXString(longQuoted.c_str())));
    root->SetByKey(DNRawData("$dollar"), DNRawData("d"));
    root->SetByKey(DNRawData("a name"), DNRawData("n"));
    EXPECT_EQ(Describe(root), Describe(TextConfig::FromString(TextConfig::ToString(root))));
    // Added only after the round trip check, because an empty string is written as two quotes and
    // read back as no value, so the two descriptions would differ.
    root->SetByKey(DNRawData("empty"), DNRawData(CXString()));
    EXPECT_EQ("plain abc\rspaced \"a b\"\rquote \"say \"\"hi\"\"\"\rlong " + longText + "\rlongquoted \"" + longQuoted +
                  "\"\r\"$dollar\" d\r\"a name\" n\rempty \"\"\r",
              WriteText(root));
}

// Children appended without a key (a list of blocks, as the patch operations are written) have an
// empty name, written as two double quotes, whether the container is walked over its own array or
// through iterators (a derived container class), and read back as children keyed by the empty text.
TEST_F(TextConfigTest, UnkeyedChildrenAreWrittenWithAnEmptyName)
{
    const std::string expected = "list\r{\r  \"\"\r  {\r    command create-file\r  }\r\r  \"\" 7\r  \"\" \"\"\r}\r\r";
    for (bool throughIterators : {false, true}) {
        SCOPED_TRACE(throughIterators ? "through iterators" : "over the array");
        DNValueRef root = NewContainer();
        DNValueRef list = throughIterators ? DNValueRef::SwallowNew(new FixedKeysValue()) : NewContainer();
        root->SetByKey(DNRawData("list"), list);
        // The qualified call gets past the override in FixedKeysValue, whose own AddLast returns
        // the null iterator and adds nothing.
        DNIteratorRef block = static_cast<DNMemoryValue*>(list.Get())->DNMemoryValue::AddLast();
        block->GetValueAdd()->SetByKey(DNRawData("command"), DNRawData("create-file"));
        static_cast<DNMemoryValue*>(list.Get())->DNMemoryValue::AddLast()->SetValue(DNRawData::FromInt(7));
        (void)static_cast<DNMemoryValue*>(list.Get())->DNMemoryValue::AddLast(); // neither key nor value

        CXDebugCapture capture;
        EXPECT_EQ(expected, WriteText(root));
        EXPECT_TRUE(capture.Prints().empty());
        DNValueRef back = TextConfig::FromString(TextConfig::ToString(root));
        // All three children come back although their names are equal: entries with the same empty
        // name are not merged.
        EXPECT_EQ(3u, back->GetByKey(DNRawData("list"))->GetValue()->Count());
    }
}

TEST_F(TextConfigTest, WritesNestedIndentationAndEmptyBlocks)
{
    DNValueRef root = NewContainer();
    DNValueRef outer = NewContainer();
    DNValueRef inner = NewContainer();
    inner->SetByKey(DNRawData("k"), DNRawData("v"));
    outer->SetByKey(DNRawData("inner"), inner);
    outer->SetByKey(DNRawData("empty"), NewContainer());
    root->SetByKey(DNRawData("outer"), outer);
    EXPECT_EQ("outer\r{\r  inner\r  {\r    k v\r  }\r\r  empty\r  {\r  }\r\r}\r\r", WriteText(root));

    // An empty root gives no text at all, while the empty block above keeps its braces. A null
    // reference is written as nothing too.
    EXPECT_EQ("", WriteText(NewContainer()));
    EXPECT_EQ("", Bytes(TextConfig::ToString(DNValueRef())));
    CXStreamDynamicBuffer buffer;
    TextConfig::Write(DNValueRef(), buffer);
    EXPECT_EQ(0u, buffer.GetSize());
}

TEST_F(TextConfigTest, WritesHexRows)
{
    // The first byte is AB, which shows capital digits and a value above 7F; the others equal
    // their position, so a lost or swapped byte is easy to see.
    auto raw = [](unsigned n) {
        std::string bytes;
        for (unsigned i = 0; i < n; ++i)
            bytes += static_cast<char>(i == 0 ? 0xAB : i);
        return DNRawData(CXString(bytes.data(), bytes.size()), kDNTypeRaw);
    };
    DNValueRef root = NewContainer();
    root->SetByKey(DNRawData("r8"), raw(8));
    root->SetByKey(DNRawData("r9"), raw(9));
    root->SetByKey(DNRawData("r17"), raw(17));
    DNValueRef block = NewContainer();
    block->SetByKey(DNRawData("n"), raw(17));
    root->SetByKey(DNRawData("b"), block);
    // Up to 8 bytes stay on the line of the name and 9 move to the next line. A row holds 16
    // bytes, so of 17 the last one wraps. The wrapped row is set in one blank further than the
    // opening backquote, which makes three blanks inside the block.
    EXPECT_EQ("r8 `AB 01 02 03 04 05 06 07`\r"
              "r9\r`AB 01 02 03 04 05 06 07 08`\r"
              "r17\r`AB 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r 10`\r"
              "b\r{\r  n\r  `AB 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r   10`\r}\r\r",
              WriteText(root));
    DNValueRef back = ReadText(WriteText(root));
    EXPECT_TRUE(DNCompare(root, back, 0));
}

TEST_F(TextConfigTest, QuotingRules)
{
    struct Row {
        const char* text;
        bool strict;
        bool quoted;
    };
    // Strict mode quotes blanks, points, commas and semicolons, which the other mode lets through.
    // It also quotes 01 and -0 but not 0 or -5. The dollar sign goes the other way: strict mode
    // passes abc_-#$09, while the loose mode quotes $x.
    const Row rows[] = {
        {"", true, true},           {"", false, true},        {"abc_-#$09", true, false},
        {"a b", true, true},        {"a.b", true, true},      {"a,b", true, true},
        {"a;b", true, true},        {"0", true, false},       {"01", true, true},
        {"-0", true, true},         {"-5", true, false},      {"-05", true, true},
        {"\xc3\xa9", true, true},   {"a b.c,d;e", false, false}, {"a\"b", false, true},
        {"a`b", false, true},       {"a{", false, true},      {"}", false, true},
        {"$x", false, true},        {"a\tb", false, true},    {"\x7f", false, true},
        {"\xc3\xa9", false, true},  {"1.5, 2", false, false}, {"1e+06", false, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.quoted, TextConfig::RequiresQuoting(CXString(row.text), row.strict))
            << "'" << row.text << "' strict " << row.strict;
}

// What comes back when a value is written and read again.
struct RoundTripCase {
    const char* name;
    DNRawData value;
    const char* written;
    const char* readBack;
};

RoundTripCase MakeCase(const char* name, DNRawData value, const char* written, const char* readBack)
{
    return RoundTripCase{name, value, written, readBack};
}

TEST_F(TextConfigTest, ValuesWrittenAndReadBack)
{
    const float one[] = {1.5f};
    const int32_t five[] = {5};
    const int32_t pair[] = {1, 2};
    // A type survives only where its text reads as that type again. The float 2.0 is written as 2
    // and returns as an int, 0.5 returns as text because of its leading zero, True returns as
    // text, a list of one element becomes a plain number, and the int64 7 shrinks to an int. Lines
    // with a string of digits are written without quotes, so they return as numbers.
    const RoundTripCase rows[] = {
        MakeCase("StringOfDigits", DNRawData("123"), "v 123\r", "{v=i:123}"),
        MakeCase("StringWithLeadingZero", DNRawData("0123"), "v \"0123\"\r", "{v=s:\"0123\"}"),
        MakeCase("NegativeDigits", DNRawData("-5"), "v -5\r", "{v=i:-5}"),
        MakeCase("NegativeLeadingZero", DNRawData("-05"), "v \"-05\"\r", "{v=s:\"-05\"}"),
        MakeCase("Blank", DNRawData("hello world"), "v \"hello world\"\r", "{v=s:\"hello world\"}"),
        MakeCase("Point", DNRawData("a.b"), "v \"a.b\"\r", "{v=s:\"a.b\"}"),
        MakeCase("Semicolon", DNRawData("a;b"), "v \"a;b\"\r", "{v=s:\"a;b\"}"),
        MakeCase("LineEnd", DNRawData("l1\nl2"), "v \"l1\nl2\"\r", "{v=s:\"l1\nl2\"}"),
        MakeCase("Quote", DNRawData("say \"hi\""), "v \"say \"\"hi\"\"\"\r", "{v=s:\"say \"hi\"\"}"),
        MakeCase("Braces", DNRawData("{{{x}}}"), "v \"{{{x}}}\"\r", "{v=s:\"{{{x}}}\"}"),
        MakeCase("DollarValue", DNRawData("$v"), "v $v\r", "{v=s:\"$v\"}"),
        MakeCase("EmptyString", DNRawData(""), "v \"\"\r", "{v=-}"),
        MakeCase("NoValue", DNRawData(), "v \"\"\r", "{v=-}"),
        MakeCase("Float", DNRawData::FromFloat(1.5f), "v 1.5\r", "{v=f:1.5}"),
        MakeCase("FloatBelowOne", DNRawData::FromFloat(0.5f), "v 0.5\r", "{v=s:\"0.5\"}"),
        MakeCase("WholeFloat", DNRawData::FromFloat(2.0f), "v 2\r", "{v=i:2}"),
        MakeCase("LargeFloat", DNRawData::FromFloat(1000000.0f), "v 1e+06\r", "{v=s:\"1e+06\"}"),
        MakeCase("Bool", DNRawData::FromBool(true), "v True\r", "{v=s:\"True\"}"),
        MakeCase("IntListOfOne", DNRawData(CXString(reinterpret_cast<const char*>(five), 4), kDNTypeIntList), "v 5\r",
                 "{v=i:5}"),
        MakeCase("IntList", DNRawData(CXString(reinterpret_cast<const char*>(pair), 8), kDNTypeIntList), "v 1, 2\r",
                 "{v=il:1,2}"),
        MakeCase("FloatListOfOne", DNRawData(CXString(reinterpret_cast<const char*>(one), 4), kDNTypeFloatList),
                 "v 1.500000\r", "{v=s:\"1.500000\"}"),
        MakeCase("SmallInt64", DNRawData::FromInt64(7), "v 7\r", "{v=i:7}"),
        MakeCase("Int64", DNRawData::FromInt64(-5000000000LL), "v -5000000000\r", "{v=l:-5000000000}"),
        MakeCase("SmallestInt", DNRawData::FromInt(INT32_MIN), "v -2147483648\r", "{v=i:-2147483648}"),
        MakeCase("LargestInt", DNRawData::FromInt(INT32_MAX), "v 2147483647\r", "{v=i:2147483647}"),
        MakeCase("SmallestInt64", DNRawData::FromInt64(INT64_MIN), "v -9223372036854775808\r",
                 "{v=l:-9223372036854775808}"),
        MakeCase("LargestInt64", DNRawData::FromInt64(INT64_MAX), "v 9223372036854775807\r",
                 "{v=l:9223372036854775807}"),
        // An int of the wrong size has no text: its translator refuses it without a report.
        MakeCase("IntOfThreeBytes", DNRawData(CXString("abc", 3), kDNTypeInt), "v \"\"\r", "{v=-}"),
    };
    for (const RoundTripCase& row : rows) {
        DNValueRef root = NewContainer();
        DNIteratorRef it = root->AddLast();
        it->SetKey(DNRawData("v"));
        // A row without a type leaves the child as AddLast made it, which tests an entry whose
        // value was never set.
        if (row.value.GetTypeID() != kDNTypeNone)
            it->SetValue(row.value);
        std::string text = WriteText(root);
        EXPECT_EQ(row.written, text) << row.name;
        EXPECT_EQ(row.readBack, Describe(ReadText(text))) << row.name;
    }
}

// Floats are spelled by the writer itself; the text must be printf's "%g" of the value, which the
// float translator writes, for every kind of float.
TEST_F(TextConfigTest, FloatsAreWrittenAsPrintfWritesThem)
{
    // Many of these sit where %g changes its form. With six digits it turns to an exponent below
    // 0.0001 and from 1000000 on, after rounding: 999999 stays as it is, while 999999.5 becomes
    // 1e+06. Others are the largest float, the smallest normal one and the smallest above zero.
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1.25f, 1e-4f, 9.99999e-5f, 1e-5f, 123456.0f,
                                 999999.0f, 999999.5f, 1000000.0f, 1234567.0f, 3.4028235e38f, 1.17549435e-38f,
                                 1.4e-45f, 1e-20f, 1e-21f, 0.1f, 0.2f, 0.3f, 2.5e-7f, 65536.0f, 16777216.0f};
    values.push_back(std::numeric_limits<float>::infinity());
    values.push_back(-std::numeric_limits<float>::infinity());
    values.push_back(std::numeric_limits<float>::quiet_NaN());
    // Every exponent with a spread of mantissas, from a fixed seed.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 50000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The low 32 bits are taken as the bytes of a float, so the run can also meet denormal
        // numbers and NaNs.
        const uint32_t bits = static_cast<uint32_t>(state);
        float value;
        memcpy(&value, &bits, 4);
        values.push_back(value);
    }
    DNValueRef root = NewContainer();
    for (float value : values) {
        DNIteratorRef it = root->AddLast();
        it->SetKey(DNRawData("v"));
        it->SetValue(DNRawData::FromFloat(value));
    }
    const std::string text = WriteText(root);
    // All values go out in a single text, and this offset walks along it line by line. After one
    // line of a different length the offset would be wrong for the rest, so the loop asserts and
    // stops at the first mismatch.
    size_t at = 0;
    for (float value : values) {
        char expected[64];
        snprintf(expected, sizeof expected, "v %g\r", static_cast<double>(value));
        const size_t length = strlen(expected);
        ASSERT_EQ(expected, text.substr(at, length)) << "value " << static_cast<double>(value);
        at += length;
    }
    // Shows that nothing follows the last expected line.
    EXPECT_EQ(text.size(), at);
}

TEST_F(TextConfigTest, AwkwardKeysSurviveARoundTrip)
{
    // Held as std::string so that the key with a zero byte keeps all of its 3 bytes. Among the
    // others are names that would open a block, a comment, a quote or a directive if they were
    // written bare.
    const std::string keys[] = {"",   "$dollar", "$meta", "a b",  "{",      "}",     ";c",  "\"q\"",
                                "`",  "0",       "00",    "-0",   "#x",     "\xc3\xbc", "a\rb", "x\ny",
                                "12", std::string("n\0l", 3), "{{{", "a{"};
    DNValueRef root = NewContainer();
    int n = 0;
    for (const std::string& key : keys)
        root->AddLast()->SetKey(DNRawData(CXString(key.data(), key.size())));
    // The values run from 1 to 20 and differ from each other, so two entries that changed places
    // would be noticed.
    for (DNIteratorRef it = root->GetFirst(); !it->IsNULL(); it->Inc())
        it->SetValue(DNRawData::FromInt(++n));

    DNValueRef back = ReadText(WriteText(root));
    EXPECT_TRUE(DNCompare(root, back, kDNCompareReport)) << WriteText(root);
    EXPECT_EQ(std::size(keys), back->Count());
}

TEST_F(TextConfigTest, DollarKeyIsQuotedSoItIsNotReadAsADirective)
{
    DNValueRef root = NewContainer();
    root->SetByKey(DNRawData("$orvane_title"), DNRawData("Patch"));
    DNValueRef block = NewContainer();
    block->SetByKey(DNRawData("x"), DNRawData::FromInt(1));
    root->SetByKey(DNRawData("$block"), block);
    // Without the quotes the reader would take both names for directives and drop the block with
    // its contents.
    EXPECT_EQ("\"$orvane_title\" Patch\r\"$block\"\r{\r  x 1\r}\r\r", WriteText(root));
    EXPECT_EQ("{$orvane_title=s:\"Patch\", $block={x=i:1}}", Describe(ReadText(WriteText(root))));
}

TEST_F(TextConfigTest, IntKeyReadsBackAsAStringKey)
{
    DNValueRef root = NewContainer();
    DNIteratorRef it = root->AddLast();
    it->SetKey(DNRawData::FromInt(7));
    it->SetValue(DNRawData("x"));
    EXPECT_EQ("7 x\r", WriteText(root));
    // The text has no mark for the type of a key. The tree that was written would show this one as
    // <i:7>, the one read back has the string 7.
    EXPECT_EQ("{7=s:\"x\"}", Describe(ReadText(WriteText(root))));
}

TEST_F(TextConfigTest, ValueWithoutTextFormIsWrittenEmptyAfterAReport)
{
    DNValueRef root = NewContainer();
    root->SetByKey(DNRawData("z"), DNRawData(CXString("\x01\x02", 2), kDNTypeCompressed));
    CXDebugCapture capture;
    // The entry keeps its line and its name, and only the value is replaced by two quotes.
    EXPECT_EQ("z \"\"\r", WriteText(root));
    EXPECT_TRUE(capture.HasPrint("DNRawData::Coerce> unable to coerce"));
}

// A container that carries a metadata container of its own.
class ValueWithMeta : public DNMemoryValue {
public:
    DNValueRef GetValueMetaData() override
    {
        // Built afresh for each call, so the caller alone holds the container.
        DNValueRef meta = DNValueRef::SwallowNew(new DNMemoryValue());
        meta->SetByKey(DNRawData("kind"), DNRawData::FromInt(1));
        return meta;
    }
};

TEST_F(TextConfigTest, MetadataContainerIsWrittenFirst)
{
    DNValueRef root = DNValueRef::SwallowNew(new ValueWithMeta());
    root->SetByKey(DNRawData("a"), DNRawData::FromInt(2));
    // The name $meta is written bare here, unlike an ordinary key that starts with a dollar sign,
    // so the reader sees a directive.
    EXPECT_EQ("$meta\r{\r  kind 1\r}\r\ra 2\r", WriteText(root));
}

TEST_F(TextConfigTest, WrittenTextOfAReadTreeIsStable)
{
    // A hand-written layout that the writer would not produce: a comment, an entry right after the
    // opening brace, a verbatim text and uneven indentation. The 17 bytes of blob need a second
    // row when written.
    const std::string text =
        "orvane-version 1\n"
        "datafilechecksum d41d8cd98f00b204e9800998ecf8427e\n"
        "; operations\n"
        "patch-operations\n"
        "{\n"
        "  op { command edit-file\n"
        "source-filepath \"Contents/My App\"\n"
        "flags 0\n"
        "estimated-effort 8589934592\n"
        "size 1.25\n"
        "pair 1, 2\n"
        "blob `00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 10`\n"
        "notes {{{free\ntext}}}\n"
        "}\n"
        "}\n";
    DNValueRef first = ReadText(text);
    std::string written = WriteText(first);
    DNValueRef second = ReadText(written);
    // The first tree already equals the second because no value here changes its type on the way.
    // A quoted 123, for example, would come back as an int and fail this check.
    EXPECT_TRUE(DNCompare(first, second, kDNCompareReport));
    EXPECT_EQ(written, WriteText(second));
}

} // namespace
