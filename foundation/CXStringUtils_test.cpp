/*
 * Exercises the text utilities with literal inputs and compares whole results, lengths and
 * embedded NUL bytes included. Inputs go in as C texts, views, strings or edit buffers, and
 * results come back through small helpers that turn them into std::string. Where a call must
 * report a broken rule, a CXDebugCapture is opened before it and asked afterwards for the message.
 * The tests share no state, but inside a test the output buffers, vectors, cursors and captures
 * are reused, so the order of the statements matters.
 */
#include "foundation/CXStringUtils.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Has the type of the index results, so comparisons are made at full width whether long has 32 or
// 64 bits.
constexpr unsigned long kNotFound = ~0ul;

// Copies by length and not up to the first NUL, so that a result such as "X\0ab" is compared in
// all 4 bytes.
std::string Text(const CXStringEdit& edit)
{
    return std::string(edit.GetBuffer(), edit.GetLength());
}

std::string Text(const CXString& s)
{
    return std::string(s.GetCString(), s.GetLength());
}

// The view borrows the bytes of s. A temporary std::string lasts to the end of the full
// expression, which is enough for a call made inside it; a view kept in a variable would outlive
// such a temporary. Passing the size keeps embedded NUL bytes in the view.
CXStringArgument View(const std::string& s)
{
    return CXStringArgument(s.data(), s.size());
}

std::vector<std::string> Texts(const std::vector<CXString>& pieces)
{
    std::vector<std::string> out;
    for (const CXString& piece : pieces)
        out.push_back(Text(piece));
    return out;
}

TEST(CXStringUtils, ConstantStrings)
{
    // The arrays hold 4 bytes for 3 bytes of glyph, so a string that took in the terminator would
    // have length 4 and fail here.
    EXPECT_EQ(Text(kEllipsisStr), "\xE2\x80\xA6");
    EXPECT_EQ(Text(kAppleSymbolGlyphStr), "\xEF\xA3\xBF");
    EXPECT_EQ(Text(CRLF), "\r\n");
}

TEST(CXStringUtils, StringPos)
{
    CXDebugCapture capture;
    EXPECT_EQ(StringPos("hello", "lo", 0), 3u);
    EXPECT_EQ(StringPos("hello", "lo", 4), kNotFound);
    // A start equal to the length (5) is allowed and merely finds nothing; the first start that is
    // reported is 6.
    EXPECT_EQ(StringPos("hello", "lo", 5), kNotFound);
    EXPECT_TRUE(capture.Breaks().empty());
    EXPECT_EQ(StringPos("hello", "lo", 6), kNotFound);
    EXPECT_TRUE(capture.HasBreak("StringPos> invalid startIndex=6"));
    EXPECT_EQ(StringPos("hello", "", 0), kNotFound);
    EXPECT_EQ(StringPos("", "a", 0), kNotFound);
    // The "lo" at position 3 lies behind the NUL at position 2, so the search never gets there.
    EXPECT_EQ(StringPos(View(std::string("he\0lo", 5)), "lo", 0), kNotFound);
    EXPECT_EQ(StringPos("hello", "hello!", 0), kNotFound); // runs off the end of the text
    EXPECT_EQ(StringPos("hello", View(std::string("ll\0x", 4)), 0), 2u); // find ends at its NUL

    EXPECT_EQ(StringPosChar("hello", 'l', 0), 2u);
    EXPECT_EQ(StringPosChar("hello", 'l', 3), 3u);
    // The NUL that reads at the text's end stops the search before it can count as a match.
    EXPECT_EQ(StringPosChar("hello", '\0', 0), kNotFound);
    EXPECT_EQ(StringPosChar(View(std::string("a\0b", 3)), 'b', 0), kNotFound);
    capture.Clear();
    EXPECT_EQ(StringPosChar("hello", 'h', 9), kNotFound);
    // StringPosChar reports under the name StringPos.
    EXPECT_TRUE(capture.HasBreak("StringPos> invalid startIndex=9"));

    EXPECT_EQ(StringPosIgnoringAsciiCase("hello", "LO", 0), 3u);
    EXPECT_EQ(StringPosIgnoringAsciiCase("HeLLo", "ll", 0), 2u);
    // '{' (0x7B) and '[' (0x5B) differ by 0x20, just as 'a' and 'A' do. Folding by that bit
    // without a letter test would match here at position 1.
    EXPECT_EQ(StringPosIgnoringAsciiCase("a{b", "[", 0), kNotFound);
    // The second bytes, 0xA9 and 0x89, also differ by 0x20, but they are not ASCII letters and
    // must not fold.
    EXPECT_EQ(StringPosIgnoringAsciiCase("\xC3\xA9", "\xC3\x89", 0), kNotFound);
    capture.Clear();
    EXPECT_EQ(StringPosIgnoringAsciiCase("ab", "b", 3), kNotFound);
    EXPECT_TRUE(capture.HasBreak("StringPosIgnoringAsciiCase> invalid startIndex=3"));
}

TEST(CXStringUtils, SplitInTwo)
{
    CXStringEdit left, right;
    EXPECT_TRUE(Split(CXStringEdit("key=value=x"), '=', left, right));
    EXPECT_EQ(Text(left), "key");
    EXPECT_EQ(Text(right), "value=x");
    // right still holds "value=x" from the split above, so finding it empty shows that a failed
    // split overwrites it.
    EXPECT_FALSE(Split(CXStringEdit("key"), '=', left, right));
    EXPECT_EQ(Text(left), "key");
    EXPECT_EQ(Text(right), "");
    // The literal is broken before "b" because b is a hex digit and would otherwise be read as
    // part of the \xAC escape.
    EXPECT_TRUE(Split(CXStringEdit("a\xE2\x82\xAC" "b"), 0x20AC, left, right));
    EXPECT_EQ(Text(left), "a");
    EXPECT_EQ(Text(right), "b");
    // The glyph form stops at a NUL; the separator-text form does not.
    std::string withNul("a\0b=c", 5);
    EXPECT_FALSE(Split(CXStringEdit(View(withNul)), '=', left, right));
    EXPECT_TRUE(Split(CXStringEdit(View(withNul)), "=", left, right));
    EXPECT_EQ(Text(left), std::string("a\0b", 3));
    EXPECT_EQ(Text(right), "c");

    EXPECT_TRUE(Split(CXStringEdit("a::b::c"), "::", left, right));
    EXPECT_EQ(Text(left), "a");
    EXPECT_EQ(Text(right), "b::c");
    EXPECT_TRUE(Split(CXStringEdit("abc"), "", left, right));
    EXPECT_EQ(Text(left), "");
    EXPECT_EQ(Text(right), "abc");
    EXPECT_FALSE(Split(CXStringEdit(""), "", left, right));
    // The single ':' at the end matches only half of the separator, so the text stays whole in
    // left.
    EXPECT_FALSE(Split(CXStringEdit("ab:"), "::", left, right));
    EXPECT_EQ(Text(left), "ab:");
}

TEST(CXStringUtils, SplitIntoVector)
{
    // Each separator closes one piece, and the rest adds a piece only if it is not empty. "a,,b"
    // closes "a" and "" and adds "b", which makes 3; ",," closes two empty pieces and adds
    // nothing, which makes 2.
    struct Row {
        const char* text;
        std::vector<std::string> pieces;
    } rows[] = {
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},
        {",a", {"", "a"}},
        {",", {""}},
        {"", {}},
        {"abc", {"abc"}},
        {",,", {"", ""}},
    };
    // Both overloads must give the same pieces. The vectors are made anew for each row because
    // Split appends to them.
    for (const Row& row : rows) {
        std::vector<CXString> byGlyph, byText;
        Split(row.text, ',', byGlyph);
        Split(row.text, CXStringArgument(","), byText);
        EXPECT_EQ(Texts(byGlyph), row.pieces) << row.text;
        EXPECT_EQ(Texts(byText), row.pieces) << row.text;
    }

    std::vector<CXString> pieces{CXString("kept")};
    Split("x&&y", "&&", pieces);
    EXPECT_EQ(Texts(pieces), (std::vector<std::string>{"kept", "x", "y"}));

    CXDebugCapture capture;
    pieces.clear();
    Split("abc", "", pieces);
    EXPECT_TRUE(capture.HasBreak("Split> null separator"));
    EXPECT_TRUE(pieces.empty());
    Split("abc", View(std::string("\0", 1)), pieces); // compares no bytes: would never end
    EXPECT_TRUE(pieces.empty());
    capture.Clear();
    Split(CXStringArgument(nullptr, 3ul), ',', pieces);
    // The name in the report shows that the glyph overload passes its text through
    // CXStringEdit::Set; the null view then yields no pieces.
    EXPECT_TRUE(capture.HasBreak("CXStringEdit::Set> null string with non-zero length"));
    EXPECT_TRUE(pieces.empty());
}

TEST(CXStringUtils, Join)
{
    // The empty item in the middle still gets a separator on each side, hence ", , " in the
    // result.
    std::vector<CXString> items{CXString("a"), CXString(), CXString("c")};
    CXStringEdit out("> ");
    CXStringJoin(items, ", ", out);
    EXPECT_EQ(Text(out), "> a, , c");
    out.Clear();
    // A null view of length 0 is a valid empty separator, so the items simply run together.
    CXStringJoin(items, CXStringArgument(nullptr, 0ul), out);
    EXPECT_EQ(Text(out), "ac");
    std::vector<CXStringEdit> edits{CXStringEdit("x"), CXStringEdit("y")};
    out.Clear();
    CXStringJoin(edits, "/", out);
    EXPECT_EQ(Text(out), "x/y");
    out.Clear();
    CXStringJoin(CXStringArrayArgument(), "/", out);
    EXPECT_EQ(Text(out), "");

    CXDebugCapture capture;
    CXStringArrayArgument list(items);
    EXPECT_TRUE(list[3].IsEmpty());
    EXPECT_TRUE(capture.HasBreak("CXStringArrayArgument::operator[]> index 3 out of range (3)"));
}

TEST(CXStringUtils, TrimDequoteReplace)
{
    CXStringEdit text("a \t\r\n");
    RemoveTrailingWhitespace(text);
    EXPECT_EQ(Text(text), "a");
    // Vertical tab is whitespace to the C library's isspace but not here, so it stays.
    text = CXStringEdit("a\v");
    RemoveTrailingWhitespace(text);
    EXPECT_EQ(Text(text), "a\v");
    text = CXStringEdit(" \n\tb c ");
    RemoveLeadingWhitespace(text);
    EXPECT_EQ(Text(text), "b c ");
    text = CXStringEdit(" \r\n ");
    RemoveLeadingWhitespace(text);
    EXPECT_EQ(Text(text), "");

    // In the "\"\"" row the two quotes stay, since 2 bytes are below the minimum of 3. Differing
    // or missing quotes leave the text untouched as well.
    struct DequoteRow {
        const char* before;
        unsigned int quote;
        const char* after;
    } dequotes[] = {
        {"\"a\"", '"', "a"}, {"\"\"", '"', "\"\""}, {"\"a", '"', "\"a"}, {"'ab'", '\'', "ab"},
        {"'ab\"", '\'', "'ab\""}, {"\xA7x\xA7", 0xA7, "\xA7x\xA7"},
    };
    for (const DequoteRow& row : dequotes) {
        CXStringEdit edit(row.before);
        Dequote(row.quote, edit);
        EXPECT_EQ(Text(edit), row.after) << row.before;
    }

    // In "aaa" the match at 0 uses up two bytes and the search goes on at 2, where a single "a" is
    // left, giving "ba". In "abc" the inserted "bb" contains the text sought, so searching it
    // again would never end.
    struct ReplaceRow {
        const char* text;
        const char* find;
        const char* with;
        const char* result;
    } replaces[] = {
        {"aaa", "aa", "b", "ba"},
        {"abc", "b", "bb", "abbc"},
        {"abc", "", "x", "abc"},
        {"", "a", "x", ""},
        {"abab", "ab", "", ""},
        {"xyz", "q", "r", "xyz"},
        {"a.b.c", ".", "::", "a::b::c"},
    };
    for (const ReplaceRow& row : replaces) {
        CXStringEdit edit(row.text);
        CXStringReplaceAll(edit, row.find, row.with);
        EXPECT_EQ(Text(edit), row.result) << row.text << " / " << row.find;
    }
    CXStringEdit withNul(View(std::string("ab\0ab", 5)));
    CXStringReplaceAll(withNul, "ab", "X");
    EXPECT_EQ(Text(withNul), std::string("X\0ab", 4));
    // The replacement points into the buffer being changed. The result must be built from the
    // bytes as they were, "a" + "abc" + "c"; writing in place first would alter the replacement
    // while it is still being read.
    CXStringEdit self("abc");
    CXStringReplaceAll(self, "b", CXStringArgument(self.GetBuffer(), 3ul)); // replacement views the text
    EXPECT_EQ(Text(self), "aabcc");
}

TEST(CXStringUtils, CaseCopies)
{
    EXPECT_EQ(AsLowercase("AbC\xC3\x89"), "abc\xC3\x89");
    EXPECT_EQ(AsUppercase("abc"), "ABC");
    EXPECT_EQ(AsLowercaseWithCapitalisedFirstLetter("mONDAY"), "Monday");
    // The first glyph is two bytes long and not a to z, so it is kept, yet the T after it is still
    // lower-cased.
    EXPECT_EQ(AsLowercaseWithCapitalisedFirstLetter("\xC3\xA9T\xC3\x89"), "\xC3\xA9t\xC3\x89");
    EXPECT_EQ(AsLowercaseWithCapitalisedFirstLetter(""), "");
    // 0xFF cannot occur in UTF-8. It passes through as a first glyph of one byte, and the X behind
    // it counts as the rest.
    EXPECT_EQ(Text(AsLowercaseWithCapitalisedFirstLetter("\xFFX")), "\xFFx");
}

TEST(CXStringUtils, IsIntegerAndIsFloat)
{
    // The text is a std::string so that the row with an embedded NUL keeps its 4 bytes. ".5"
    // passes the strict float test because its first digit is 5, and "10" passes because a final 0
    // matters only after a '.'. The lenient test asks for no digit once there is a '.', so "." and
    // "-." pass, but "-" does not.
    struct Row {
        std::string text;
        bool integer;
        bool integerLeadingZero;
        bool floatStrict;
        bool floatLenient;
    } rows[] = {
        {"0", true, true, false, true},
        {"007", false, true, false, true},
        {"-0", false, true, false, true},
        {"-", false, false, false, false},
        {"", false, false, false, false},
        {"12a", false, false, false, false},
        {std::string("12\0x", 4), true, true, true, true},
        {"-12", true, true, true, true},
        {"+1", false, false, false, false},
        {"1.5", false, false, true, true},
        {"1.50", false, false, false, true},
        {"1.", false, false, false, true},
        {"0.5", false, false, false, true},
        {".5", false, false, true, true},
        {"1.2.3", false, false, false, false},
        {".", false, false, false, true},
        {"-.", false, false, false, true},
        {"10", true, true, true, true},
        {"10.0", false, false, false, true},
        {" 1", false, false, false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsInteger(View(row.text), false), row.integer) << row.text;
        EXPECT_EQ(IsInteger(View(row.text), true), row.integerLeadingZero) << row.text;
        EXPECT_EQ(IsFloat(View(row.text), false), row.floatStrict) << row.text;
        EXPECT_EQ(IsFloat(View(row.text), true), row.floatLenient) << row.text;
    }
}

TEST(CXStringUtils, NumberConversionsAtTheLimits)
{
    // "21474836470" is ten times the largest int and would wrap to -10 in 32 bits, so the range
    // has to be tested while the digits are gathered. A lone "-" and a lone NUL give 0 here, not
    // the default.
    struct IntRow {
        std::string text;
        int expected;
    } ints[] = {
        {"2147483647", 2147483647},
        {"2147483648", -1},
        {"-2147483648", INT32_MIN},
        {"-2147483649", -1},
        {"21474836470", -1},
        {"-", 0},
        {"", -1},
        {"12x", -1},
        {std::string("12\0x", 4), 12},
        {std::string("\0", 1), 0},
        {"007", 7},
        {"+5", -1},
    };
    for (const IntRow& row : ints)
        EXPECT_EQ(CXStringToInt(View(row.text), -1), row.expected) << row.text;

    // Unlike CXStringToInt, a lone "-" or a lone NUL gives the default here.
    struct Int64Row {
        std::string text;
        long long expected;
    } int64s[] = {
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", -1},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", -1},
        {"-", -1},
        {std::string("\0", 1), -1},
        {std::string("5\0", 2), 5},
        {"", -1},
        {"-42", -42},
    };
    for (const Int64Row& row : int64s)
        EXPECT_EQ(CXStringToInt64(View(row.text), -1), row.expected) << row.text;

    EXPECT_EQ(CXStringToUInt64("18446744073709551615", 1), UINT64_MAX);
    EXPECT_EQ(CXStringToUInt64("18446744073709551616", 1), 1u);
    // Ten times the maximum would wrap to 18446744073709551606, which looks like a plausible large
    // value; the default 1 shows that the overflow is noticed.
    EXPECT_EQ(CXStringToUInt64("184467440737095516150", 1), 1u);
    EXPECT_EQ(CXStringToUInt64("-1", 1), 1u);
    EXPECT_EQ(CXStringToUInt64("", 1), 1u);
    EXPECT_EQ(CXStringToUInt64(View(std::string("\0", 1)), 1), 1u);
    EXPECT_EQ(CXStringToUInt64(View(std::string("9\0x", 3)), 1), 9u);

    double value = 99;
    EXPECT_TRUE(CXStringToFloatChecked("1.25", value));
    EXPECT_DOUBLE_EQ(value, 1.25);
    EXPECT_TRUE(CXStringToFloatChecked("-.5", value));
    EXPECT_DOUBLE_EQ(value, -0.5);
    EXPECT_TRUE(CXStringToFloatChecked("1.", value));
    EXPECT_DOUBLE_EQ(value, 1.0);
    // A lone '.' counts as a number without digits and reads as 0.
    EXPECT_TRUE(CXStringToFloatChecked(".", value));
    EXPECT_DOUBLE_EQ(value, 0.0);
    // For refused texts just the return value is checked; nothing here fixes what value holds
    // afterwards.
    EXPECT_FALSE(CXStringToFloatChecked("1e5", value));
    EXPECT_FALSE(CXStringToFloatChecked("-", value));
    EXPECT_FALSE(CXStringToFloatChecked("", value));
    EXPECT_FALSE(CXStringToFloatChecked("1.2.3", value));
    EXPECT_DOUBLE_EQ(CXStringToFloat("abc", 7.5), 7.5);
    EXPECT_DOUBLE_EQ(CXStringToFloat("3", 7.5), 3.0);
}

TEST(CXStringUtils, ParseAtCursor)
{
    const char* text = "-12,3";
    const char* cursor = text;
    int value = 99;
    EXPECT_TRUE(ParseSInt32(cursor, &value));
    EXPECT_EQ(value, -12);
    // The cursor moves over the 3 bytes of "-12" and stops on the comma, ready for the caller to
    // test the delimiter.
    EXPECT_EQ(cursor, text + 3);

    const char* bad = "-,";
    cursor = bad;
    EXPECT_FALSE(ParseSInt32(cursor, &value));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(cursor, bad);

    const char* big = "2147483648";
    cursor = big;
    // A non-zero start value makes the 0 below show that a refused number still writes to value.
    value = 5;
    EXPECT_FALSE(ParseSInt32(cursor, &value));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(cursor, big);
    // The magnitude 2147483648 was refused above and is accepted only with the minus sign.
    const char* lowest = "-2147483648]";
    cursor = lowest;
    EXPECT_TRUE(ParseSInt32(cursor, &value));
    EXPECT_EQ(value, INT32_MIN);
    EXPECT_EQ(*cursor, ']');

    long long wide = 1;
    // Leading whitespace is not skipped, so the caller must move the cursor to the number first.
    const char* blank = " 1";
    cursor = blank;
    EXPECT_FALSE(ParseSInt64(cursor, &wide));
    EXPECT_EQ(wide, 0);
    const char* large = "-9223372036854775808x";
    cursor = large;
    EXPECT_TRUE(ParseSInt64(cursor, &wide));
    EXPECT_EQ(wide, INT64_MIN);
    EXPECT_EQ(*cursor, 'x');
    // This is 2^64 + 1, which leaves 1 when kept in 64 bits.
    const char* wraps = "18446744073709551617";
    cursor = wraps;
    EXPECT_TRUE(ParseSInt64(cursor, &wide));
    EXPECT_EQ(wide, 1); // over-long numbers wrap
}

TEST(CXStringUtils, FloatAndFourCharCodeTexts)
{
    EXPECT_EQ(CXStringFromFloat(1.5), "1.5");
    // "%f" writes "2.000000"; dropping the zeros leaves "2.", and then the point goes too.
    EXPECT_EQ(CXStringFromFloat(2.0), "2");
    EXPECT_EQ(CXStringFromFloat(0.1), "0.1");
    EXPECT_EQ(CXStringFromFloat(-0.0), "-0");
    // Only zeros after the point may go: "100.000000" must not shrink to "1".
    EXPECT_EQ(CXStringFromFloat(100.0), "100");
    // Before trimming, "%f" writes 308 bytes here (301 digits, the point and 6 decimals), so a
    // short fixed buffer would not hold it.
    EXPECT_EQ(CXStringFromFloat(1e300).GetLength(), 301u + 0u); // a 1 and 300 digits, no '.'
    EXPECT_EQ(CXStringFromFloat(1.0 / 0.0), "inf");

    EXPECT_EQ(CXStringFromFourCharCode(0x54455854), "TEXT");
    EXPECT_EQ(CXStringFromFourCharCode(0x41420A43), "AB.C");
    EXPECT_EQ(CXStringFromFourCharCode(5), "<<5>>");
    // The lowest code that is shown as characters.
    EXPECT_EQ(CXStringFromFourCharCode(0x20202020), "    ");
    EXPECT_EQ(CXStringFromFourCharCode(0x7F414243), ".ABC");
    // The comparison with 0x20202020 has to be unsigned; as a signed number this code is -1 and
    // would come out as "<<-1>>".
    EXPECT_EQ(CXStringFromFourCharCode(0xFFFFFFFF), "....");
    EXPECT_EQ(FourCharCodeFromCXString("RESV"), 0x52455356u);
    EXPECT_EQ(FourCharCodeFromCXString("RES"), 0u);
    EXPECT_EQ(FourCharCodeFromCXString("\xFF\x01\x02\x03"), 0xFF010203u);
}

TEST(CXStringUtils, Stringify)
{
    CXString out;
    CXStringify(out, true);
    EXPECT_EQ(out, "true");
    CXStringify(out, false);
    EXPECT_EQ(out, "false");
    CXStringify(out, -5);
    EXPECT_EQ(out, "-5");
    // Beyond the largest int: formatted as signed it would read -294967296.
    CXStringify(out, 4000000000u);
    EXPECT_EQ(out, "4000000000");
    CXStringify(out, -9000000000ll);
    EXPECT_EQ(out, "-9000000000");
    // Above the largest signed 64-bit value, so this one needs the unsigned conversion as well.
    CXStringify(out, 18000000000000000000ull);
    EXPECT_EQ(out, "18000000000000000000");
    CXStringify(out, 2.5);
    EXPECT_EQ(out, "2.5");
    CXStringify(out, "literal");
    EXPECT_EQ(out, "literal");
    CXStringify(out, 7ul);
    EXPECT_EQ(out, "7");
    CXStringify(out, CXStringEdit("edit"));
    EXPECT_EQ(out, "edit");
    CXString shared("shared");
    CXStringify(out, shared);
    // Equal text would not be enough here; the block itself must be shared, not copied.
    EXPECT_TRUE(out.SharesBlockWith(shared));
    CXStringify(out, CXStringArgument("view", 2ul));
    EXPECT_EQ(out, "vi");
}

TEST(CXStringUtils, NormaliseLineEndings)
{
    // CR LF and LF CR each count as one break, but in CR CR the second byte does not complete a
    // pair, so two endings are written.
    EXPECT_EQ(NormaliseLineEndings("a\r\nb\n\rc\r\rd", "\n"), "a\nb\nc\n\nd");
    // Two LFs are two breaks, and the CR at the very end counts although no byte follows it.
    EXPECT_EQ(NormaliseLineEndings("a\n\nb\r", "\r\n"), "a\r\n\r\nb\r\n");
    EXPECT_EQ(NormaliseLineEndings("", "\n"), "");
    // An empty ending removes the breaks.
    EXPECT_EQ(NormaliseLineEndings("x\ny", ""), "xy");
}

} // namespace
