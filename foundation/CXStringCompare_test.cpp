/*
 * Checks the comparisons against tables of text pairs with their expected answers. ExpectSymmetric
 * runs every row in both directions, so a row also proves that swapping the texts flips the sign.
 * Short extra checks cover sorting a list, the equality wrappers and the flag for text that is
 * already folded.
 */
#include "foundation/CXStringCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The length comes from size(), so a NUL inside a row's text is kept. The view borrows the string,
// which must outlive the comparison.
CXStringArgument View(const std::string& s)
{
    return CXStringArgument(s.data(), s.size());
}

struct OrderRow {
    std::string a;
    std::string b;
    int expected;
};

void ExpectSymmetric(int (*compare)(CXStringArgument, CXStringArgument), const OrderRow& row)
{
    // EXPECT_EQ does not end the test on failure, so the other direction and the later rows still
    // run.
    EXPECT_EQ(compare(View(row.a), View(row.b)), row.expected) << "'" << row.a << "' vs '" << row.b << "'";
    EXPECT_EQ(compare(View(row.b), View(row.a)), -row.expected) << "'" << row.b << "' vs '" << row.a << "'";
}

TEST(CXStringCompare, NaturalOrder)
{
    // Some literals are split because a hex escape takes every hex digit that follows: "\x9Fe"
    // would be one escape. In the wrap row, 18446744073709551617 is 2^64 + 1, so the run is read
    // as 1.
    const OrderRow rows[] = {
        {"a2", "a10", -1},
        {"2", "10", -1},
        {"10", "9", 1},
        {"a007b", "a7c", -1},
        {"a007", "a7", 0},
        {"18446744073709551617", "1", 0}, // the run wraps modulo 2^64
        {"ab", "b", -1},
        {"a", "ab", -1},
        {"a", "b", -1},
        {"A", "a", 0},
        {"", "a", -1},
        {"", "", 0},
        {"-1", "1", -1},
        {"-2", "-1", -1},
        {"-5", "-3", -1},
        {"-3", "2", -1},
        {"x-1", "x1", -1},
        {"-1", "", -1}, // the empty text orders after -1
        {"1", "", -1},
        {"a1", "a", -1}, // a digit orders before the end
        {"-a", "-b", -1},
        {"1", "a", -1},
        {"-", "0", -1},
        {"Window 2", "window 10", -1},
        {"File", "file", 0},
        {"\xC3\x89", "\xC3\xA9", 0},
        {"Stra\xC3\x9F" "e", "STRASSE", 0},
        {"\xFF", "?", 0}, // an undecodable byte compares as '?'
        {"\xFF" "a", "?b", -1},
        {"x\xC3\xA9" "2", "X\xC3\x89" "10", -1}, // numbers still count after folding
        {"_", "a", -1},
    };
    for (const OrderRow& row : rows)
        ExpectSymmetric(&CompareNaturalStrings, row);

    std::vector<std::string> titles{"Window 10", "window 2", "Window 1", "-3", "-12", "0", "alpha"};
    std::sort(titles.begin(), titles.end(), [](const std::string& x, const std::string& y) {
        return CompareNaturalStrings(View(x), View(y)) < 0;
    });
    // No two titles compare equal, so the sorted order is unique although std::sort is not stable.
    EXPECT_EQ(titles, (std::vector<std::string>{"-12", "-3", "0", "alpha", "Window 1", "window 2", "Window 10"}));
}

TEST(CXStringCompare, IgnoringCase)
{
    // The NUL row gives its length, since a std::string built from a bare pointer would stop at
    // the NUL.
    const OrderRow rows[] = {
        {"B", "a", 1},
        {"Content-Length", "content-length", 0},
        {"abc", "abcd", -1},
        {std::string("ab\0x", 4), std::string("AB\0y", 4), 0}, // a NUL at the same place ends it
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", 0},
        {"Stra\xC3\x9F" "e", "STRASSE", 0},
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", 0}, // capital and final sigma
        {"[", "a", -1}, // '[' (0x5B) reads below 'a', not above 'A'
        {"", "\xC3\xA9", -1},
        {"a", "\xC3\xA9", -1},
    };
    for (const OrderRow& row : rows)
        ExpectSymmetric(&CompareStringsIgnoringCase, row);

    EXPECT_TRUE(StringsAreEqualIgnoringCase("Content-Length", "content-length"));
    EXPECT_FALSE(StringsAreEqualIgnoringCase("abc", "abcd"));
    EXPECT_TRUE(StringsAreEqualIgnoringCase("\xC3\x89", "\xC3\xA9"));
    EXPECT_TRUE(StringsAreEqualIgnoringCase("Stra\xC3\x9F" "e", "STRASSE"));
    // With length 0 the null pointer is never read.
    EXPECT_TRUE(StringsAreEqualIgnoringCase("", CXStringArgument(nullptr, 0ul)));
    EXPECT_TRUE(CXString("Developer").EqualsCaseInsensitive("DEVELOPER"));
    EXPECT_FALSE(CXString("Developer").EqualsCaseInsensitive("Developers"));
    // Already folded: the flag skips folding, so only ASCII case is ignored.
    EXPECT_NE(CompareStringsIgnoringCaseHasCaseFolded("\xC3\x89", "\xC3\xA9", true), 0);
}

TEST(CXStringCompare, Bytes)
{
    // Case counts here: 'A' is 65 and 'a' is 97.
    const OrderRow rows[] = {
        {"a", "b", -1},
        {"\xC3", "", -1}, // signed bytes: 0xC3 orders before the end of a text
        {"\xC3", "a", -1},
        {"ab", "a", 1},
        {"abc", "abc", 0},
        {std::string("a\0x", 3), std::string("a\0y", 3), 0},
        {"A", "a", -1},
    };
    for (const OrderRow& row : rows)
        ExpectSymmetric(&CompareStrings, row);
}

} // namespace
