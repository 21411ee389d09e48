#include "system/CXLocalisedString.h"

#include "foundation/CXDebugCapture.h"
#include "system/CXFilePath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A minimal stand-in for a data-node tree: a container node holds key-value pairs of leaf nodes and
// answers the operations the loader uses.
class TestIterator;

class TestNode : public DynamicReferenceCount {
public:
    using Ref = CXAutoReference<TestNode, TestNode>;

    static Ref Leaf(const char* text)
    {
        Ref node = Ref::SwallowNew(new TestNode);
        node->m_leaf = true;
        node->m_text = text;
        return node;
    }
    static Ref Container(std::vector<std::pair<const char*, Ref>> pairs)
    {
        Ref node = Ref::SwallowNew(new TestNode);
        for (auto& pair : pairs)
            node->m_pairs.emplace_back(Leaf(pair.first), pair.second);
        return node;
    }
    static Ref Container(std::vector<std::pair<const char*, const char*>> pairs)
    {
        std::vector<std::pair<const char*, Ref>> leaves;
        for (auto& pair : pairs)
            leaves.emplace_back(pair.first, Leaf(pair.second));
        return Container(leaves);
    }

    CXAutoReference<TestIterator, TestIterator> GetFirst();
    // A container has no string form.
    CXString AsString(const CXString& defaultValue) const { return m_leaf ? m_text : defaultValue; }

    bool m_leaf = false;
    CXString m_text;
    std::vector<std::pair<Ref, Ref>> m_pairs;
};

class TestIterator : public DynamicReferenceCount {
public:
    explicit TestIterator(TestNode* node) : m_node(node) {}
    bool IsNULL() const { return m_index >= m_node->m_pairs.size(); }
    TestNode::Ref GetKey() const { return m_node->m_pairs[m_index].first; }
    TestNode::Ref GetValue() const { return m_node->m_pairs[m_index].second; }
    void Inc() { ++m_index; }

private:
    TestNode* m_node;
    size_t m_index = 0;
};

CXAutoReference<TestIterator, TestIterator> TestNode::GetFirst()
{
    return CXAutoReference<TestIterator, TestIterator>::SwallowNew(new TestIterator(this));
}

std::string Text(const CXString& s)
{
    return std::string(s.GetCString(), s.GetLength());
}

// Every test loads under an owner of its own and removes what it loaded.
class CXLocalisedStringTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        CXLocalisedStringUnload(&m_owner);
        CXLocalisedStringUnload(&m_other);
    }
    void Load(std::vector<std::pair<const char*, const char*>> pairs, void* owner = nullptr)
    {
        CXLocalisedStringLoad(owner ? owner : &m_owner, TestNode::Container(pairs));
    }

    int m_owner = 0;
    int m_other = 0;
};

TEST_F(CXLocalisedStringTest, MissingKeyAnswersItselfAndEmptyTextAnswersEmpty)
{
    EXPECT_EQ("$test_nowhere", Text(CXLocalisedString("$test_nowhere")));
    Load({{"$test_empty", ""}, {"$test_word", "Word"}});
    EXPECT_EQ("", Text(CXLocalisedString("$test_empty")));
    EXPECT_EQ("Word", Text(CXLocalisedString("$test_word")));
    // Exact and case-sensitive, the '$' included.
    EXPECT_EQ("test_word", Text(CXLocalisedString("test_word")));
    EXPECT_EQ("$Test_word", Text(CXLocalisedString("$Test_word")));
}

// A text the program names itself reads as its fallback when the table lacks it, never as its key;
// an empty text in the table is still the table's.
TEST_F(CXLocalisedStringTest, FallbackStandsInForAMissingKeyOnly)
{
    EXPECT_EQ("Cancel", Text(CXLocalisedStringOr("$test_cancel", "Cancel")));
    EXPECT_EQ("/a: 3", Text(CXLocalisedStringOr("$test_where", "$1: $2", CXString("/a"), 3)));
    Load({{"$test_cancel", "Abbrechen"}, {"$test_where", "$2 in $1"}, {"$test_empty", ""}});
    EXPECT_EQ("Abbrechen", Text(CXLocalisedStringOr("$test_cancel", "Cancel")));
    EXPECT_EQ("3 in /a", Text(CXLocalisedStringOr("$test_where", "$1: $2", CXString("/a"), 3)));
    EXPECT_EQ("", Text(CXLocalisedStringOr("$test_empty", "fallback")));
}

// A result code reads as words: the product's where it has them, else English; an errno value that
// no name matched by its number.
TEST_F(CXLocalisedStringTest, ResultCodesReadAsWords)
{
    EXPECT_EQ("permission was denied", Text(CXLocalisedResultText(CXResultCode::AccessDenied)));
    EXPECT_EQ("error 4242", Text(CXLocalisedResultText(CXResultCode(4242))));
    Load({{"$result_access_denied", "der Zugriff wurde verweigert"}, {"$result_other", "Fehler $1"}});
    EXPECT_EQ("der Zugriff wurde verweigert", Text(CXLocalisedResultText(CXResultCode::AccessDenied)));
    EXPECT_EQ("Fehler 4242", Text(CXLocalisedResultText(CXResultCode(4242))));
    // Every named code has words of its own, not a number.
    for (int32_t code = CXResultCode::WouldBlockTryAgain; code <= 0; ++code) {
        if (code == -8) // no code has this number
            continue;
        EXPECT_EQ(Text(CXLocalisedResultText(CXResultCode(code))).find_first_of("0123456789"), std::string::npos) << code;
    }
}

// A failed system call's errno reads as words: the product's where it has them, else English, never
// the C library's own text; a value outside the table by its number, in the texts' language.
TEST_F(CXLocalisedStringTest, ErrnoValuesReadAsWords)
{
    EXPECT_EQ("a part of the path is not a folder", Text(CXLocalisedErrnoText(ENOTDIR)));
    EXPECT_EQ("error 4242", Text(CXLocalisedErrnoText(4242)));
    EXPECT_EQ(Text(CXLocalisedErrnoText(EMFILE)), Text(CXLocalisedErrnoText(ENFILE))) << "one cause, one text";
    Load({{"$errno_not_folder", "ein Teil des Pfades ist kein Ordner"}, {"$result_other", "Fehler $1"}});
    EXPECT_EQ("ein Teil des Pfades ist kein Ordner", Text(CXLocalisedErrnoText(ENOTDIR)));
    EXPECT_EQ("Fehler 4242", Text(CXLocalisedErrnoText(4242)));
    // The values file operations meet have words of their own, not a number, and never strerror's.
    // Every value a file, folder or socket call answers, those the result codes pass through raw
    // (ENOSYS, EOPNOTSUPP) and those they fold together (EFBIG with EIO, ELOOP with a time-out) among them.
    for (int error : {ENOENT, EACCES, EPERM, ENOTDIR, EISDIR, ENOSPC, EROFS, EEXIST, ELOOP, EXDEV, EBUSY,
                      ENAMETOOLONG, EIO, EDQUOT, EMFILE, ENFILE, ENOMEM, EFBIG, ENOSYS, EOPNOTSUPP, ENOTSUP, EINVAL,
                      ENOTEMPTY, ETXTBSY, EMLINK, EINTR, EAGAIN, EWOULDBLOCK, ENXIO, ENODEV, ENOMEDIUM, EMEDIUMTYPE,
                      ENOTBLK, E2BIG, ENOEXEC, EBADF, EFAULT, ENOTTY, ESPIPE, EPIPE, ERANGE, EOVERFLOW, EDEADLK,
                      ENOLCK, ENODATA, ESTALE, EUCLEAN, EBADMSG, EILSEQ, ECANCELED, ENOKEY, EREMOTEIO, ENOBUFS,
                      ENOTCONN, ESHUTDOWN, ECONNREFUSED, ECONNRESET, ENETRESET, ECONNABORTED, ETIMEDOUT, EHOSTUNREACH,
                      EHOSTDOWN, ENETUNREACH, ENETDOWN, EADDRINUSE, EADDRNOTAVAIL, EAFNOSUPPORT, EPFNOSUPPORT,
                      EPROTONOSUPPORT, ESOCKTNOSUPPORT, EPROTOTYPE, ENOPROTOOPT, EPROTO, EMSGSIZE, EINPROGRESS,
                      EALREADY, EISCONN, ENOTSOCK, EDESTADDRREQ, ETOOMANYREFS, ENOLINK, EBADFD}) {
        const std::string text = Text(CXLocalisedErrnoText(error));
        EXPECT_EQ(text.find_first_of("0123456789"), std::string::npos) << error << ": " << text;
        EXPECT_NE(text, strerror(error)) << error;
    }
    // An errno value a result code carries unnamed is said the same way.
    EXPECT_EQ("Fehler 4242", Text(CXLocalisedResultText(CXResultCode(4242))));
}

// The cause of a failure is the errno value the system answered when one is known, not the result
// code it maps to: a full disk is not "an input or output error, or the disk is full".
TEST_F(CXLocalisedStringTest, TheSystemsCauseWinsOverItsResultCode)
{
    EXPECT_EQ("the disk is full", Text(CXLocalisedCauseText(CXResultCode::FromPosixErr(ENOSPC), ENOSPC)));
    EXPECT_EQ("a symbolic link is in the way", Text(CXLocalisedCauseText(CXResultCode::FromPosixErr(ELOOP), ELOOP)));
    EXPECT_EQ(Text(CXLocalisedResultText(CXResultCode::DataLost)), Text(CXLocalisedCauseText(CXResultCode::DataLost, 0)));
}

// A count of bytes in the units the user reads, the need rounded up and what is free rounded down.
TEST_F(CXLocalisedStringTest, ByteSizesReadInTheUsersUnits)
{
    const struct {
        unsigned long long bytes;
        bool up;
        const char* english;
        const char* german;
    } rows[] = {
        {0, true, "0 bytes", "0 Bytes"},
        {1023, false, "1023 bytes", "1023 Bytes"},
        {1025, true, "2 KiB", "2 KiB"},
        {1025, false, "1 KiB", "1 KiB"},
        {(1ull << 20) + 1, true, "1.1 MiB", "1,1 MiB"},
        {(1ull << 20) + 1, false, "1.0 MiB", "1,0 MiB"},
        {(3ull << 30) / 2, true, "1.5 GiB", "1,5 GiB"},
        {~0ull, false, "17179869184.0 GiB", "17179869184,0 GiB"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.english, Text(CXLocalisedByteSize(row.bytes, row.up))) << row.bytes;
    Load({{"$decimal_separator", ","}, {"$size_bytes", "$1 Bytes"}});
    for (const auto& row : rows)
        EXPECT_EQ(row.german, Text(CXLocalisedByteSize(row.bytes, row.up))) << row.bytes;
}

// A decimal number takes the separator of the texts' language, whatever the process's number locale.
TEST_F(CXLocalisedStringTest, DecimalsTakeTheTextsSeparator)
{
    EXPECT_EQ("1.5", Text(CXLocalisedDecimal(1.5, 1)));
    Load({{"$decimal_separator", ","}});
    const struct {
        double value;
        int digits;
        const char* text;
    } rows[] = {{1.5, 1, "1,5"}, {1024.25, 2, "1024,25"}, {3.0, 0, "3"}, {-0.75, 1, "-0,8"}};
    for (const auto& row : rows)
        EXPECT_EQ(row.text, Text(CXLocalisedDecimal(row.value, row.digits))) << row.value;
}

TEST_F(CXLocalisedStringTest, LookupSharesTheTablesBlock)
{
    Load({{"$test_shared", "shared text"}});
    CXString a = CXLocalisedString("$test_shared");
    CXString b = CXLocalisedString("$test_shared");
    EXPECT_TRUE(a.SharesBlockWith(b));
}

struct SubstitutionRow {
    const char* name;
    const char* text;
    std::vector<const char*> parameters;
    const char* expected;
};

const SubstitutionRow kSubstitutions[] = {
    {"TwoParameters", "Hello $1, you have $2 files", {"Ann", "3"}, "Hello Ann, you have 3 files"},
    {"TenthBeforeFirst", "$10|$1|$2", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "j|a|b"},
    {"TenWithOneParameter", "$10", {"a"}, "a0"},
    {"LongestNumberThatNamesOne", "$123 $13 $12", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"},
     "l3 a3 l"},
    {"AboveCountStays", "$3 and $1", {"x"}, "$3 and x"},
    {"ZeroAndLoneDollarStay", "$0 $ $$1 $", {"x"}, "$0 $ $x $"},
    {"ParameterHoldingSmallerNumberStays", "$1-$2", {"A", "$1"}, "A-$1"},
    {"ParameterHoldingItsOwnNumberStays", "[$1]", {"$1$1"}, "[$1$1]"},
    {"SurplusIgnored", "no parameters here", {"a", "b"}, "no parameters here"},
    {"AtEdges", "$1$2", {"<", ">"}, "<>"},
};

class Substitution : public CXLocalisedStringTest, public ::testing::WithParamInterface<SubstitutionRow> {};

TEST_P(Substitution, OnePass)
{
    const SubstitutionRow& row = GetParam();
    Load({{"$test_sub", row.text}});
    std::vector<CXString> parameters;
    for (const char* p : row.parameters)
        parameters.emplace_back(p);
    EXPECT_EQ(row.expected, Text(CXLocalisedString("$test_sub", parameters)));
}

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const SubstitutionRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(CXLocalisedString, Substitution, ::testing::ValuesIn(kSubstitutions),
                         [](const ::testing::TestParamInfo<SubstitutionRow>& info) { return info.param.name; });

TEST_F(CXLocalisedStringTest, MissingKeyStillGetsItsParameters)
{
    EXPECT_EQ("$test_missing_x", Text(CXLocalisedString("$test_missing_$1", std::vector<CXString>{"x"})));
}

TEST_F(CXLocalisedStringTest, TemplateFormsStringifyEachValue)
{
    Load({{"$test_tpl", "$1/$2/$3"}});
    EXPECT_EQ("7/$2/$3", Text(CXLocalisedString("$test_tpl", 7)));
    EXPECT_EQ("a/b/$3", Text(CXLocalisedString("$test_tpl", CXString("a"), CXString("b"))));
    EXPECT_EQ("-5/9000000000/$3", Text(CXLocalisedString("$test_tpl", -5ll, 9000000000ll)));

    const CXFilePath from("/Applications/Game.app");
    const CXFilePath to("/tmp/x y");
    EXPECT_EQ("/Applications/Game.app/$2/$3", Text(CXLocalisedString("$test_tpl", from)));
    EXPECT_EQ("/Applications/Game.app//tmp/x y/$3", Text(CXLocalisedString("$test_tpl", from, to)));
    EXPECT_EQ("/tmp/x y/b/c", Text(CXLocalisedString("$test_tpl", to, CXString("b"), CXString("c"))));

    std::vector<CXString> parameters;
    CXStringifyParameters(parameters, 12ll);
    CXStringifyParameters(parameters, CXString("s"), 3);
    ASSERT_EQ(3u, parameters.size());
    EXPECT_EQ("12", Text(parameters[0]));
    EXPECT_EQ("s", Text(parameters[1]));
    EXPECT_EQ("3", Text(parameters[2]));
}

TEST_F(CXLocalisedStringTest, LaterLoadAndLaterDuplicateWin)
{
    Load({{"$test_dup", "first"}, {"$test_dup", "second"}});
    EXPECT_EQ("second", Text(CXLocalisedString("$test_dup")));

    Load({{"$test_a", "A1"}, {"$test_b", "B1"}}, &m_owner);
    Load({{"$test_b", "B2"}}, &m_other);
    EXPECT_EQ("B2", Text(CXLocalisedString("$test_b")));
    // Unloading the first owner removes only what the second load did not overwrite.
    CXLocalisedStringUnload(&m_owner);
    EXPECT_EQ("$test_a", Text(CXLocalisedString("$test_a")));
    EXPECT_EQ("B2", Text(CXLocalisedString("$test_b")));
    CXLocalisedStringUnload(&m_other);
    EXPECT_EQ("$test_b", Text(CXLocalisedString("$test_b")));
}

TEST_F(CXLocalisedStringTest, NonTextValueLoadsEmpty)
{
    TestNode::Ref tree = TestNode::Container(std::vector<std::pair<const char*, TestNode::Ref>>{
        {"$test_block", TestNode::Container(std::vector<std::pair<const char*, const char*>>{{"inner", "x"}})},
        {"$test_plain", TestNode::Leaf("plain")},
    });
    CXLocalisedStringLoad(&m_owner, tree);
    EXPECT_EQ("", Text(CXLocalisedString("$test_block")));
    EXPECT_EQ("plain", Text(CXLocalisedString("$test_plain")));
    EXPECT_EQ("inner", Text(CXLocalisedString("inner")));
}

TEST_F(CXLocalisedStringTest, NullNodeIsReportedAndLoadsNothing)
{
    CXDebugCapture capture;
    CXLocalisedStringLoad(&m_owner, TestNode::Ref());
    EXPECT_TRUE(capture.HasBreak("CXAutoReference::operator->> Dereferenced NULL CXAutoReference"));
    // An empty container loads nothing and reports nothing.
    capture.Clear();
    Load({});
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST_F(CXLocalisedStringTest, LookupBesideLoadSeesWholeTexts)
{
    const std::string oldText(200, 'o');
    const std::string newText(300, 'n');
    Load({{"$test_race", oldText.c_str()}});
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::string seen = Text(CXLocalisedString("$test_race"));
            if (seen != oldText && seen != newText)
                ++bad;
        }
    });
    for (int i = 0; i < 200; ++i)
        Load({{"$test_race", (i % 2) ? oldText.c_str() : newText.c_str()}});
    done = true;
    reader.join();
    EXPECT_EQ(0, bad.load());
}

} // namespace
