/*
 * Runs the tree utilities on small trees, built in memory or parsed from configuration text, and
 * checks the outcome in three ways. Key order is read as one joined string, captured debug output
 * is compared line by line, and node pointers are compared to tell a shared node from a copied
 * one. The comparison is mostly driven by a table whose rows run once silently and once with
 * reporting; its fixture derives from the common one to get the same setup.
 */
#include "datanodes/DNTreeUtils.h"

#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "datanodes/TextConfig.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

DNValueRef NewContainer() { return DNValueRef::SwallowNew(new DNMemoryValue()); }

// In this text a line holds a key and an optional value, and braces hold the children of a
// container. A bare key gives a child without a value.
DNValueRef FromText(const char* text) { return TextConfig::FromString(CXString(text)); }

// The keys of a container's children in order, as text.
std::string Keys(const DNValueRef& node)
{
    std::string out;
    for (DNIteratorRef it = node->GetFirst(); !it->IsNULL(); it->Inc())
        out += std::string(out.empty() ? "" : ",") + it->GetKey()->AsString(CXString("<none>")).GetCString();
    return out;
}

// The part of a debug line after its time prefix.
std::vector<std::string> Lines(const CXDebugCapture& capture)
{
    std::vector<std::string> lines;
    // The prefix takes nine characters. A line no longer than that is kept whole, so it still
    // shows up in a failed comparison.
    for (const std::string& line : capture.Prints())
        lines.push_back(line.size() > 9 ? line.substr(9) : line);
    return lines;
}

// The setup runs once per suite. DNCompareTest is a suite of its own, so DNTranslatorInit is
// called again for it in the same process.
class DNTreeUtilsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { DNTranslatorInit(); }
};

// ---- PrintRecurse ----

TEST_F(DNTreeUtilsTest, PrintRecursePrintsLeavesContainersAndIndents)
{
    DNValueRef root = NewContainer();
    root->SetByKey(DNRawData("count"), DNRawData::FromInt(3));
    DNValueRef inner = NewContainer();
    inner->SetByKey(DNRawData("flag"), DNRawData::FromBool(true));
    root->SetByKey(DNRawData("inner"), inner);
    // One child with a value but no key, then one with a key but no value, to get "<null>" on
    // either side of the line.
    DNIteratorRef bare = root->AddLast();
    bare->SetValue(DNRawData("v"));
    root->AddLast()->SetKey(DNRawData("empty"));

    CXDebugCapture capture;
    PrintRecurse(root, CXString());
    const std::vector<std::string> expected = {"k: count  v: 3", "k: inner", " k: flag  v: True", "k: <null>  v: v",
                                               "k: empty  v: <null>"};
    EXPECT_EQ(expected, Lines(capture));
}

TEST_F(DNTreeUtilsTest, PrintRecurseShowsLargeValuesShort)
{
    DNValueRef root = NewContainer();
    root->SetByKey(DNRawData("big"), DNRawData(CXString(std::string(300, 'x').c_str())));
    // 256 bytes is the longest value that is still printed; the 300 of the other child lie above
    // the limit. The caller's indent "> " must lead both lines.
    root->SetByKey(DNRawData("edge"), DNRawData(CXString(std::string(256, 'y').c_str())));
    CXDebugCapture capture;
    PrintRecurse(root, CXString("> "));
    std::vector<std::string> lines = Lines(capture);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("> k: big  v: <large>", lines[0]);
    EXPECT_EQ("> k: edge  v: " + std::string(256, 'y'), lines[1]);

    // Emptied first, so that the check below sees only what the call with an empty handle prints.
    capture.Clear();
    PrintRecurse(DNValueRef(), CXString());
    EXPECT_TRUE(capture.Prints().empty());
}

// ---- PruneRecurse ----

TEST_F(DNTreeUtilsTest, PruneRecurseGivesEmptyPositionsLeavesOfTheirOwn)
{
    // Values are missing at two depths, a at the top and c inside b, and the child added next has
    // no key.
    DNValueRef root = FromText("a\nb {\n  c\n  d 1\n}\n");
    root->AddLast()->SetValue(DNRawData("keyless"));
    DNValueRef null = DNValue::GetNULLRef();
    // The starting point must be the shared NULL node, or the pointer checks after the pruning
    // would prove nothing.
    ASSERT_EQ(null.Get(), root->GetByKey(DNRawData("a"))->GetValue().Get());

    PruneRecurse(root);

    DNValueRef a = root->GetByKey(DNRawData("a"))->GetValue();
    EXPECT_NE(null.Get(), a.Get());
    EXPECT_EQ(uint32_t(kDNTypeNone), a->GetType());
    EXPECT_EQ(7, a->AsInt(7)); // readers still answer their defaults
    DNValueRef c = root->GetByKey(DNRawData("b"))->GetValue()->GetByKey(DNRawData("c"))->GetValue();
    EXPECT_NE(null.Get(), c.Get());
    // Position 2 is the keyless child, behind a and b; it cannot be looked up by key.
    DNValueRef keyless = root->GetByIndex(2)->GetKey();
    EXPECT_NE(null.Get(), keyless.Get());
    EXPECT_EQ(uint32_t(kDNTypeNone), keyless->GetType());
    // Nothing was removed or changed otherwise.
    EXPECT_EQ(3u, root->Count());
    EXPECT_EQ(1, root->GetByKey(DNRawData("b"))->GetValue()->GetByKey(DNRawData("d"))->GetValue()->AsInt(0));
}

// ---- Copies ----

TEST_F(DNTreeUtilsTest, CopyTreeMakesIndependentNodesBehindExistingChildren)
{
    DNValueRef source = FromText("a 1\nb {\n  c x\n  d `01 02`\n}\ne\n");
    DNValueRef copy = NewContainer();
    DNCopyTree(copy, source);
    EXPECT_TRUE(DNCompare(copy, source, 0));

    // Overwrites a nested leaf of the copy and then reads the source: if the deep copy had shared
    // the node, the source would read "changed".
    DNValueRef copiedLeaf = copy->GetByKey(DNRawData("b"))->GetValue()->GetByKey(DNRawData("c"))->GetValue();
    ASSERT_EQ(CXResultCode::OK, copiedLeaf->SetRawData(DNRawData("changed")).GetCode());
    EXPECT_EQ(CXString("x"),
              source->GetByKey(DNRawData("b"))->GetValue()->GetByKey(DNRawData("c"))->GetValue()->AsString(CXString()));
    // The child without a value stays on the shared NULL node in the copy too; no empty leaf is
    // made for it.
    EXPECT_EQ(DNValue::GetNULLRef().Get(), copy->GetByKey(DNRawData("e"))->GetValue().Get());

    DNValueRef behind = FromText("first 0\n");
    DNCopyTree(behind, source);
    EXPECT_EQ("first,a,b,e", Keys(behind));
}

TEST_F(DNTreeUtilsTest, CopyIntoItselfDuplicatesOnce)
{
    DNValueRef tree = FromText("a 1\nb {\n  c 2\n}\n");
    DNCopyTree(tree, tree);
    EXPECT_EQ("a,b,a,b", Keys(tree));
    DNValueRef shallow = FromText("x 1\ny 2\n");
    DNShallowCopy(shallow, shallow);
    EXPECT_EQ("x,y,x,y", Keys(shallow));
}

TEST_F(DNTreeUtilsTest, CopyIntoItsOwnChildEnds)
{
    DNValueRef tree = FromText("a 1\nb {\n  c 2\n}\n");
    DNValueRef inner = tree->GetByKey(DNRawData("b"))->GetValue();
    // The source changes while it is copied. First a joins inner, which then holds c, a. Next b is
    // copied, and b is inner itself, so the block gets c, a and is appended as b. Hence inner ends
    // as c, a, b, and the new b holds c, a.
    DNCopyTree(inner, tree);
    EXPECT_EQ("c,a,b", Keys(inner));
    EXPECT_EQ("c,a", Keys(inner->GetByKey(DNRawData("b"))->GetValue()));
}

TEST_F(DNTreeUtilsTest, ShallowCopySharesNodes)
{
    DNValueRef source = FromText("a 1\nb {\n  c x\n}\n");
    DNValueRef copy = NewContainer();
    DNShallowCopy(copy, source);
    EXPECT_EQ(source->GetByKey(DNRawData("b"))->GetValue().Get(), copy->GetByKey(DNRawData("b"))->GetValue().Get());
    DNValueRef leaf = copy->GetByKey(DNRawData("a"))->GetValue();
    // The counterpart of the deep copy test: a write through the copy must be seen in the source.
    ASSERT_EQ(CXResultCode::OK, leaf->SetRawData(DNRawData::FromInt(9)).GetCode());
    EXPECT_EQ(9, source->GetByKey(DNRawData("a"))->GetValue()->AsInt(0));
}

// ---- DNCompare ----

struct CompareCase {
    // Also becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    const char* left;
    const char* right;
    // Given without kDNCompareReport, because the test runs the row without it first.
    int32_t flags;
    bool equal;
    // A line that kDNCompareReport prints (checked with that flag added); empty: no line at all.
    const char* report;
};

// The expected lines show type 2 for integers and type 4 for text. OrderMatters holds the same
// pairs on both sides and fails at the first key, since children are matched by position. The two
// coerced rows mirror each other, so the result must not depend on which side holds the text.
const CompareCase kCompareCases[] = {
    {"Same", "a 1\nb {\n c x\n}\n", "a 1\nb {\n c x\n}\n", 0, true, ""},
    {"OrderMatters", "a 1\nb 2\n", "b 2\na 1\n", 0, false, "DNCompare> keys differ: a [type4], b [type4]"},
    {"IntAgainstText", "a 5\n", "a \"5\"\n", 0, false, "DNCompare> data differs: 5 [type2], 5 [type4]"},
    {"IntAgainstTextCoerced", "a 5\n", "a \"5\"\n", kDNCompareCoerce, true, ""},
    {"TextAgainstIntCoerced", "a \"5\"\n", "a 5\n", kDNCompareCoerce, true, ""},
    {"UnconvertibleCoerced", "a 5\n", "a \"five\"\n", kDNCompareCoerce, false,
     "DNCompare> data differs: 5 [type2], five [type4]"},
    {"RightHasExtraKey", "a 1\nb 2\n", "a 1\nb 2\nc 3\n", 0, false, "DNCompare> right has extra key: 'c'"},
    {"LeftHasExtraKey", "a 1\nb 2\n", "a 1\n", 0, false, "DNCompare> left has extra key: 'b'"},
    {"NestedValueDiffers", "a {\n b 1\n}\n", "a {\n b 2\n}\n", 0, false, "DNCompare> data differs: 1 [type2], 2 [type2]"},
    {"NoValueOnBothSides", "a\n", "a \"\"\n", 0, true, ""},
};

class DNCompareTest : public DNTreeUtilsTest, public testing::WithParamInterface<CompareCase> {};

TEST_P(DNCompareTest, ComparesAndReportsTheFirstDifference)
{
    const CompareCase& row = GetParam();
    DNValueRef left = FromText(row.left);
    DNValueRef right = FromText(row.right);
    CXDebugCapture capture;
    EXPECT_EQ(row.equal, DNCompare(left, right, row.flags));
    // Checked before the second run, while the capture can hold only output of the silent one.
    EXPECT_TRUE(capture.Prints().empty());

    EXPECT_EQ(row.equal, DNCompare(left, right, row.flags | kDNCompareReport));
    std::vector<std::string> lines = Lines(capture);
    if (*row.report) {
        // Searches all lines, because enclosing levels add their own after the innermost one. The
        // message tests for an empty list, as a failure here may mean that nothing was printed.
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), std::string(row.report)))
            << (lines.empty() ? "" : lines.front());
    } else {
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(lines.empty()) << lines.front();
    }
}

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const CompareCase& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Trees, DNCompareTest, testing::ValuesIn(kCompareCases),
                         [](const testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

TEST_F(DNTreeUtilsTest, CompareEmptyHandles)
{
    DNValueRef tree = FromText("a 1\n");
    CXDebugCapture capture;
    EXPECT_TRUE(DNCompare(DNValueRef(), DNValueRef(), kDNCompareReport));
    EXPECT_TRUE(capture.Prints().empty());
    EXPECT_FALSE(DNCompare(tree, DNValueRef(), kDNCompareReport));
    EXPECT_FALSE(DNCompare(DNValueRef(), tree, kDNCompareReport));
    const std::vector<std::string> expected = {"DNCompare> right is null", "DNCompare> left is null"};
    EXPECT_EQ(expected, Lines(capture));
}

TEST_F(DNTreeUtilsTest, CompareExtraKeyPrintsOneLine)
{
    CXDebugCapture capture;
    EXPECT_FALSE(DNCompare(FromText("a 1\nb 2\n"), FromText("a 1\nb 2\nc 3\n"), kDNCompareReport));
    // The surplus child is found at the top level, so no enclosing level adds a line.
    EXPECT_EQ(1u, capture.Prints().size());
}

TEST_F(DNTreeUtilsTest, CompareReportsMatchesWhenAsked)
{
    CXDebugCapture capture;
    EXPECT_TRUE(DNCompare(FromText("a 1\n"), FromText("a 1\n"), kDNCompareReport | kDNCompareReportMatches));
    // Matching keys print no line of their own: the match report is written in the child loop, for
    // values only.
    const std::vector<std::string> expected = {"DNCompare> values match: 1 [type2], 1 [type2] for keys: a, a"};
    EXPECT_EQ(expected, Lines(capture));
    capture.Clear();
    // Without kDNCompareReport the match flag has no effect.
    EXPECT_TRUE(DNCompare(FromText("a 1\n"), FromText("a 1\n"), kDNCompareReportMatches));
    EXPECT_TRUE(capture.Prints().empty());
}

TEST_F(DNTreeUtilsTest, CompareReportsTheWayDown)
{
    CXDebugCapture capture;
    EXPECT_FALSE(DNCompare(FromText("a {\n b 1\n}\n"), FromText("a {\n b 2\n}\n"), kDNCompareReport));
    std::vector<std::string> lines = Lines(capture);
    // One difference gives three lines: the two leaves' data, then the values under b, then the
    // values under a. A container's text is empty, which leaves the double blanks in the last
    // line.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("DNCompare> values differ: 1 [type2], 2 [type2] for keys: b, b", lines[1]);
    EXPECT_EQ("DNCompare> values differ:  [type1],  [type1] for keys: a, a", lines[2]);
}

// ---- Removal and insertion ----

TEST_F(DNTreeUtilsTest, RemoveAllNodesWithKeyMatchesTextKeysOnly)
{
    // The last two x children are neighbours, so a removal that stepped on afterwards would leave
    // one behind. The x inside the container goes with its parent.
    DNValueRef tree = FromText("x 1\ny 2\nx 3\nx {\n  x 4\n}\n");
    DNIteratorRef seven = tree->AddLast();
    seven->SetKey(DNRawData::FromInt(7));
    DNRemoveAllNodesWithKey(tree, CXString("x"));
    EXPECT_EQ("y,7", Keys(tree));
    // The text "7" must not remove the integer key 7, although both read alike.
    DNRemoveAllNodesWithKey(tree, CXString("7"));
    EXPECT_EQ("y,7", Keys(tree));
}

TEST_F(DNTreeUtilsTest, ShuffleInsert)
{
    struct Row {
        int32_t index;
        const char* keys;
    };
    // Middle, front, negative, exactly at the end, and past the end.
    const Row rows[] = {{1, "a,new,b,c"}, {0, "new,a,b,c"}, {-3, "new,a,b,c"}, {3, "a,b,c,new"}, {10, "a,b,c,new"}};
    for (const Row& row : rows) {
        DNValueRef tree = FromText("a 1\nb 2\nc 3\n");
        // New nodes for each row, so the pointer check below speaks of this row's insertion.
        DNValueRef key = DNValueRef::SwallowNew(new DNMemoryDataValue(DNRawData("new")));
        DNValueRef value = DNValueRef::SwallowNew(new DNMemoryDataValue(DNRawData::FromInt(0)));
        DNShuffleInsert(tree, row.index, key, value);
        EXPECT_EQ(row.keys, Keys(tree)) << row.index;
        // The pairs moved with their values.
        EXPECT_EQ(3, tree->GetByKey(DNRawData("c"))->GetValue()->AsInt(-1)) << row.index;
        // The caller's node itself must be in the tree, not a copy.
        EXPECT_EQ(value.Get(), tree->GetByKey(DNRawData("new"))->GetValue().Get()) << row.index;
    }
}

} // namespace
