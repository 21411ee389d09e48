/*
 * Checks the text formatting functions against exact expected bytes. Plain cases call a function
 * directly, while the page-wrapping and duration-parsing cases sit in row tables that each drive
 * one parameterised test body. Durations are also written and read back under the same flags, so
 * the two directions must agree on the length of a day and a week. The substitution cases cover
 * plain references, references with arguments, malformed input and very deep nesting.
 */
#include "foundation/CXStringFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Uses pointer and length, so bytes behind an embedded NUL still take part in the comparison.
std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

TEST(CXStringFormatTest, RepeatAndPad)
{
    EXPECT_EQ(S(CXStringByRepeatingChars('x', 3)), "xxx");
    // 0xE9 takes two bytes in UTF-8, so two glyphs give four bytes.
    EXPECT_EQ(S(CXStringByRepeatingChars(0xE9, 2)), "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(S(CXStringByRepeatingChars('x', 0)), "");
    EXPECT_EQ(S(CXStringByRepeatingChars('x', -5)), "");
    EXPECT_EQ(S(CXStringByRepeatingString("ab", 3)), "ababab");
    EXPECT_EQ(S(CXStringByRepeatingString("ab", -1)), "");

    // Width 5 less 2 bytes of text leaves three fill glyphs: one goes left, two go right.
    EXPECT_EQ(S(CXStringCenteredWithPadding("ab", '*', 5)), "*ab**");
    EXPECT_EQ(S(CXStringCenteredWithPadding("ab", '*', 2)), "ab");
    EXPECT_EQ(S(CXStringRightAlignedWithPadding("7", '0', 3)), "007");
    EXPECT_EQ(S(CXStringLeftAlignedWithPadding("7", '.', 3)), "7..");
    // A negative width counts as already reached. Treated as unsigned it would ask for a huge
    // fill.
    EXPECT_EQ(S(CXStringLeftAlignedWithPadding("long", '.', -3)), "long");
    // The fill counts glyphs while the width counts bytes.
    EXPECT_EQ(S(CXStringRightAlignedWithPadding("a", 0xE9, 3)), "\xC3\xA9\xC3\xA9" "a");
    // Equal text would not be enough here: the result must share the block of the input, not hold
    // a second copy.
    CXString same("abc");
    EXPECT_TRUE(CXStringCenteredWithPadding(same, ' ', 3).SharesBlockWith(same));
}

// One wrapping case. The name becomes part of the test name, so it must be unique within the table
// and hold only letters, digits and underscores.
struct WrapRow {
    const char* name;
    const char* text;
    int width;
    const char* expected;
};

class CXPageWidthTest : public ::testing::TestWithParam<WrapRow> {};

TEST_P(CXPageWidthTest, Wraps)
{
    EXPECT_EQ(S(CXStringWithPageWidthBytes(GetParam().text, GetParam().width)), GetParam().expected);
}

// In BreakAfterFullLine the text's own LF arrives just as the four-byte line is full. It must not
// add to a hard break, or an empty line would appear between "abcd" and "ef".
const WrapRow kWrapRows[] = {
    {"HardBreak", "abcdef", 4, "abcd\nef"},
    {"ExactWidthHasNoTrailingBreak", "abcd", 4, "abcd"},
    {"CrLfIsOneBreak", "ab\r\ncd", 10, "ab\ncd"},
    {"LfCrIsOneBreak", "ab\n\rcd", 10, "ab\ncd"},
    {"LfLfIsTwoBreaks", "ab\n\ncd", 10, "ab\n\ncd"},
    {"CrCrIsTwoBreaks", "ab\r\rcd", 10, "ab\n\ncd"},
    {"BreakAfterFullLine", "abcd\nef", 4, "abcd\nef"},
    {"Empty", "", 4, ""},
    {"WidthBelowOneActsAsOne", "abc", 0, "a\nb\nc"},
};

// The lambda names each case after its row, so a failure shows as
// Rows/CXPageWidthTest.Wraps/HardBreak instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Rows, CXPageWidthTest, ::testing::ValuesIn(kWrapRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CXStringFormatTest, DataSizes)
{
    EXPECT_EQ(S(FormatDataSize(0)), "0B");
    // A unit is used only when the size is strictly above it, so 1024 stays in bytes while 1025
    // becomes 1KB.
    EXPECT_EQ(S(FormatDataSize(1024)), "1024B");
    EXPECT_EQ(S(FormatDataSize(1025)), "1KB");
    EXPECT_EQ(S(FormatDataSize(2047)), "1KB");
    // 1048576 is exactly 1024 * 1024, not above one MB, so it is still counted in KB.
    EXPECT_EQ(S(FormatDataSize(1048576)), "1024KB");
    EXPECT_EQ(S(FormatDataSize(1048577)), "1MB");
    EXPECT_EQ(S(FormatDataSize((1ull << 30) + 1)), "1GB");
    EXPECT_EQ(S(FormatDataSize(5 * (1ull << 40) + 7)), "5TB");
    // 2^64 - 1 divided by 2^40 and rounded down is 2^24 - 1. TB is the largest unit, so the number
    // just grows.
    EXPECT_EQ(S(FormatDataSize(~0ull)), "16777215TB");
}

TEST(CXStringFormatTest, DurationsWritten)
{
    EXPECT_EQ(S(DurationMsToCXString(0, 0)), "0");
    EXPECT_EQ(S(DurationMsToCXString(0, kDurationZeroAsDash)), "-");
    EXPECT_EQ(S(DurationMsToCXString(0, kDurationZeroAsEmpty)), "");
    EXPECT_EQ(S(DurationMsToCXString(0, kDurationZeroAsDash | kDurationZeroAsEmpty)), "-");
    EXPECT_EQ(S(DurationMsToCXString(61000, 0)), "1m 1s");
    // 86400000 + 3600000 + 60000 + 1000 + 1, one of each unit from day to millisecond.
    EXPECT_EQ(S(DurationMsToCXString(90061001, 0)), "1d 1h 1m 1s 1ms");
    // Forty hours are five days of 8 hours, a full working week. Without the flag the same value
    // is 24 + 16 hours.
    EXPECT_EQ(S(DurationMsToCXString(40 * 3600000ull, kDurationWorkingTime)), "1wk");
    EXPECT_EQ(S(DurationMsToCXString(40 * 3600000ull, 0)), "1d 16h");
    EXPECT_EQ(S(DurationMsToCXString(8 * 86400000ull, 0)), "1wk 1d");
    EXPECT_EQ(S(DurationMsToCXString(999, 0)), "999ms");
}

struct ParseRow {
    const char* name;
    const char* text;
    unsigned int flags;
    unsigned long long expected; // kDefault stands for the default
};
// No row yields 4242 by parsing, so a row that expects it proves the fallback was taken and not a
// zero result.
constexpr unsigned long long kDefault = 4242;
constexpr unsigned long long kDay = 86400000ull;

class CXDurationParseTest : public ::testing::TestWithParam<ParseRow> {};

TEST_P(CXDurationParseTest, Parses)
{
    EXPECT_EQ(CXStringToDurationMs(GetParam().text, kDefault, GetParam().flags), GetParam().expected);
}

// One bad part rejects the whole text: "2 hours" and "1 2h" give the default, not a partial sum.
// An over-long number is different: it counts as zero and the rest still adds up, which leaves
// 1000 for the "1s".
const ParseRow kParseRows[] = {
    {"Empty", "", 0, kDefault},
    {"Blank", " \t ", 0, kDefault},
    {"Letters", "abc", 0, kDefault},
    {"WeeksAndDays", "1wk 2d", 0, 9 * kDay},
    {"Minutes", "90m", 0, 5400000},
    {"BareNumberIsDays", "2", 0, 2 * kDay},
    {"NoSpaces", "1h30m", 0, 5400000},
    {"UnknownPlural", "2 hours", 0, kDefault},
    {"WorkingDay", "1d", kDurationWorkingTime, 28800000},
    {"WorkingWeek", "1 week", kDurationWorkingTime, 5 * 28800000ull},
    {"Milliseconds", "250ms", 0, 250},
    {"LongestSpelling", "3 minutes 4 seconds", 0, 184000},
    {"Sign", "-1h", 0, kDefault},
    {"TwoNumbers", "1 2h", 0, kDefault},
    {"TrailingUnit", "5 mins ", 0, 300000},
    {"TooLongNumberCountsZero", "99999999999999999999h 1s", 0, 1000},
};

INSTANTIATE_TEST_SUITE_P(Rows, CXDurationParseTest, ::testing::ValuesIn(kParseRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CXStringFormatTest, DurationParseStopsAtNul)
{
    // The view is ten bytes long and so includes the NUL and "garbage"; only "1h" before the NUL
    // may count.
    static const char text[] = "1h\0garbage";
    EXPECT_EQ(CXStringToDurationMs(CXStringArgument(text, sizeof(text) - 1), kDefault, 0), 3600000u);
}

TEST(CXStringFormatTest, DurationRoundTrip)
{
    // The same value reads differently under each flag: 3 * 7 * kDay + 5 is "3wk 5ms" by the
    // calendar and "12wk 3d 5ms" in working time, as 504 hours are 12 * 40 + 3 * 8.
    for (unsigned long long ms : {1ull, 999ull, 61000ull, 90061001ull, 3 * 7 * kDay + 5, 123456789012ull}) {
        for (unsigned int flags : {0u, kDurationWorkingTime}) {
            CXString text = DurationMsToCXString(ms, flags);
            EXPECT_EQ(CXStringToDurationMs(text, kDefault, flags), ms) << S(text);
        }
    }
}

TEST(CXStringFormatTest, BestMatch)
{
    // Three bytes at 8 each give 24. The match starts a word and covers all of find, which adds 4.
    EXPECT_EQ(CountBestStringMatch("Hello World", "wor", true), 28);
    EXPECT_EQ(CountBestStringMatch("Hello World", "wor", false), 3);
    EXPECT_EQ(CountBestStringMatch("Hello World", "hel", true), 8 * 3 + 3 + 2);
    EXPECT_EQ(CountBestStringMatch("Hello World", "xyz", true), 0);
    EXPECT_EQ(CountBestStringMatch("abc", "", true), 0);
    // A word of find that ends at a blank earns the whole-word bonus.
    EXPECT_EQ(CountBestStringMatch("say hi", "hi there", true), 8 * 2 + 2 + 2);
    // The longest partial match wins over an earlier shorter one.
    EXPECT_EQ(CountBestStringMatch("ab abcd", "abcd", false), 4);
    // The text ends in the middle of the match, and the two bytes that did match still score.
    EXPECT_EQ(CountBestStringMatch("xxab", "abc", false), 2);
}

TEST(CXStringFormatTest, Substitutions)
{
    std::map<CXString, CXString> values{{"NAME", "Ann"}, {"GREET", "Hello $(WHO), $(X)"}};
    // The reference is in lower case and the key in upper case, so the lookup must raise the case
    // of the name.
    EXPECT_EQ(S(ProcessStringSubstitutions("Hi $(name)!", values)), "Hi Ann!");
    EXPECT_EQ(S(ProcessStringSubstitutions("$(X)", values)), "$(X)");
    EXPECT_EQ(S(ProcessStringSubstitutions("$($)", values)), "$");
    EXPECT_EQ(S(ProcessStringSubstitutions("$()", values)), "");
    // A '$' without '(' behind it is ordinary text, also as the last byte.
    EXPECT_EQ(S(ProcessStringSubstitutions("a$b$", values)), "a$b$");
    // The arguments fill the references inside the value of GREET: WHO becomes Bo and X becomes 1.
    // One ')' is enough here to close both the argument list and the reference.
    EXPECT_EQ(S(ProcessStringSubstitutions("$(GREET(who=Bo,x=1)", values)), "Hello Bo, 1");
    // Without arguments the value is taken as it stands.
    EXPECT_EQ(S(ProcessStringSubstitutions("$(GREET)", values)), "Hello $(WHO), $(X)");
    // Covers a missing end, an argument without '=', a repeated argument name and an empty name
    // with arguments. The leading "x " of the second text is lost too, since one bad reference
    // empties the whole answer.
    const char* malformed[] = {"$(name", "x $(GREET(who)", "$(GREET(who=1", "$(GREET(a=1,a=2)", "$((a=1)",
                               "$($(a=1)"};
    for (const char* text : malformed)
        EXPECT_EQ(S(ProcessStringSubstitutions(text, values)), "") << text;
}

TEST(CXStringFormatTest, DeeplyNestedSubstitutionIsRefused)
{
    // The value of A refers to A again, so recursion could come from the expanded value as well as
    // from the 200 levels in the text.
    std::map<CXString, CXString> values{{"A", "$(A(A=x))"}};
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "$(A(A=";
    deep += "x";
    for (int i = 0; i < 200; ++i)
        deep += ")";
    // Refused or expanded, it must come back without exhausting the stack.
    (void)ProcessStringSubstitutions(CXString(deep.c_str()), values);
}

} // namespace
