/*
 * Checks the filter language through a table of small cases, then the descriptor's ordering,
 * equality, superset and substitution rules on hand-made descriptors. The table rows feed one
 * parameterised test, while the case with a NUL inside the filter stands alone because a row's
 * plain C string cannot carry the bytes behind it.
 */
#include "foundation/CXSearchFilterDescriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FilterRow {
    const char* name;
    const char* text;
    const char* filter;
    bool ignoreCase;
    bool substring;
    bool expected;
};

class CXFilterTextTest : public ::testing::TestWithParam<FilterRow> {};

TEST_P(CXFilterTextTest, Decides)
{
    const FilterRow& row = GetParam();
    EXPECT_EQ(CXSearchFilterDescriptor::FilterText(row.text, row.filter, row.ignoreCase, row.substring), row.expected);
}

// Most rows differ from a neighbour in one flag or one character, so a failing name points at one
// rule. "!app, apple", for example, is refused because its negated first term already matches as a
// substring.
const FilterRow kFilterRows[] = {
    {"SubstringMatch", "apple", "ap", false, true, true},
    {"NegatedSubstring", "apple", "!ap", false, true, false},
    {"NoMatch", "apple", "pear", false, true, false},
    {"NegatedNoMatch", "apple", "!pear", false, true, true},
    {"EmptyFilterEmptyText", "", "", false, true, true},
    {"EmptyFilterOtherText", "apple", "", false, true, false},
    {"EitherOfTwoPlain", "pear", "apple, pear", false, false, true},
    {"NeitherOfTwoNegated", "plum", "!apple, !pear", false, false, true},
    {"OneOfTwoNegated", "pear", "!apple, !pear", false, false, false},
    {"FirstMatchDecides", "apple", "!app, apple", false, true, false},
    {"WholeTextWithoutSubstring", "apple", "app", false, false, false},
    {"CaseMatters", "Apple", "apple", false, false, false},
    {"IgnoringCase", "Apple", "apple", true, false, true},
    {"IgnoringCaseSubstring", "Apple", "PL", true, true, true},
    {"QuotedComma", "a,b", "\"a,b\"", false, false, true},
    {"QuotedTailSkipped", "a,b", "\"a,b\"junk, x", false, false, true},
    {"EscapedComma", "a,b", "a\\,b", false, false, true},
    {"TrailingBlanksTrimmed", "pear", "  pear  ", false, false, true},
    {"EscapedBlankKept", "pear ", "pear\\ ", false, false, true},
    {"BlankAfterBang", "apple", "! apple", false, false, false},
    {"TrailingCommaAddsNoTerm", "", "apple,", false, false, false},
    {"EmptyTermMatchesEmptyText", "", "apple,,x", false, false, true},
};

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Rows, CXFilterTextTest, ::testing::ValuesIn(kFilterRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CXFilterTextTest, NulEndsTheFilter)
{
    // The size less the closing NUL is 10 bytes: 4 for "pear", the inner NUL, and 5 for "apple".
    // The given length therefore covers "apple", yet the filter must end before it.
    static const char filter[] = "pear\0apple";
    EXPECT_FALSE(CXSearchFilterDescriptor::FilterText("apple", CXStringArgument(filter, sizeof(filter) - 1), false, true));
    EXPECT_TRUE(CXSearchFilterDescriptor::FilterText("pear", CXStringArgument(filter, sizeof(filter) - 1), false, true));
}

// Terms go in exactly in the order given, which the equality checks depend on.
CXSearchFilterDescriptor Make(int kind, const char* text, std::vector<std::pair<int, const char*>> terms)
{
    CXSearchFilterDescriptor d;
    d.m_kind = kind;
    d.m_text = text;
    for (auto& [field, value] : terms)
        d.m_terms.push_back({field, CXString(value)});
    return d;
}

TEST(CXSearchFilterDescriptorTest, OrderAndEquality)
{
    CXSearchFilterDescriptor unset;
    EXPECT_EQ(unset.m_kind, -1);
    // The kind compares as unsigned: the unset kind sorts last.
    EXPECT_TRUE(Make(1, "z", {}) < unset);
    // Only the text decides here; the extra term on the left has no say.
    EXPECT_TRUE(Make(1, "a", {{1, "x"}}) < Make(1, "b", {}));
    // With kind and text equal neither side sorts before the other, whatever the terms.
    EXPECT_FALSE(Make(1, "a", {{1, "x"}}) < Make(1, "a", {}));

    auto a = Make(1, "t", {{1, "x"}, {2, "y"}});
    auto b = Make(1, "t", {{2, "y"}, {1, "x"}});
    // The same two terms in another order make a different descriptor.
    EXPECT_NE(a, b);
    EXPECT_EQ(a, Make(1, "t", {{1, "x"}, {2, "y"}}));
    EXPECT_NE(a, Make(1, "t", {{1, "x"}}));
}

TEST(CXSearchFilterDescriptorTest, SupersetAndSubstitutions)
{
    auto narrow = Make(1, "t", {{1, "x"}, {2, "y"}});
    auto wide = Make(1, "t", {{1, "x"}, {3, ""}});
    EXPECT_TRUE(wide.IsSuperset(narrow)); // the empty-valued term asks for nothing
    // narrow asks for field 2 with "y", which wide lacks.
    EXPECT_FALSE(narrow.IsSuperset(wide));

    // Field 1 is in both but with the values "x" and "q", so only the term of field 2 survives;
    // kind 1 and text "t" come from the first argument, not 9 and "u".
    auto common = CXSearchFilterDescriptor::CreateSupersetByRemovingTerms(narrow, Make(9, "u", {{2, "y"}, {1, "q"}}));
    EXPECT_EQ(common, Make(1, "t", {{2, "y"}}));

    auto templated = Make(1, "t", {{1, "$(USER)"}, {2, "plain"}});
    templated.ProcessStringSubstitutions({{"USER", "ann"}});
    EXPECT_EQ(templated, Make(1, "t", {{1, "ann"}, {2, "plain"}}));
}

} // namespace
