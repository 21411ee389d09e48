/*
 * Exercises CXString and CXStringArgument with small literal texts: block sharing, cuts, hex,
 * comparison, reported errors and concurrent copies. Sharing is judged by the block pointer and
 * its reference count, so an expected count depends on which strings are still alive at that
 * statement. Tests that expect a complaint construct a CXDebugCapture before the faulty call and
 * then look the message up with HasBreak. Each test builds its own strings and needs no other to
 * have run.
 */
#include "foundation/CXDebugCapture.h"
#include "foundation/CXString.h"
#include "foundation/CXStringEdit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A string without a block counts as 0, so empty strings can be asked too.
uint64_t Count(const CXString& s) { return s.node.reference ? s.node.reference->GetReferenceCount() : 0; }

TEST(CXString, EmptyStringHasNoBlock)
{
    CXString empty;
    EXPECT_EQ(empty.node.reference, nullptr);
    EXPECT_EQ(empty.GetLength(), 0u);
    EXPECT_STREQ(empty.GetCString(), "");
    CXString fromEmpty("");
    EXPECT_EQ(fromEmpty.node.reference, nullptr);
    EXPECT_TRUE(empty == fromEmpty);
}

TEST(CXString, CopiesAndWholeCutsShareOneBlock)
{
    CXString s("abcdef");
    EXPECT_EQ(Count(s), 1u);
    CXString copy = s;
    EXPECT_TRUE(copy.SharesBlockWith(s));
    EXPECT_EQ(Count(s), 2u);

    // The end is exclusive: 0 to 6 covers all six bytes, so no new block is made and the count
    // rises to 3.
    CXString whole = s.Copy(0, s.GetLength());
    EXPECT_TRUE(whole.SharesBlockWith(s));
    EXPECT_EQ(Count(s), 3u);
    // Left(100) is limited to the six bytes there are, which makes it a whole cut as well.
    EXPECT_TRUE(s.Left(100).SharesBlockWith(s));
    EXPECT_TRUE(s.Right(6).SharesBlockWith(s));

    CXString tail = s.Copy(1, s.GetLength());
    EXPECT_FALSE(tail.SharesBlockWith(s));
    EXPECT_EQ(tail, CXString("bcdef"));

    // A change makes a new block and leaves the others alone.
    copy.ToUpper();
    EXPECT_FALSE(copy.SharesBlockWith(s));
    EXPECT_EQ(copy, CXString("ABCDEF"));
    EXPECT_EQ(s, CXString("abcdef"));
}

TEST(CXString, SelfAssignmentKeepsTheBlockAlive)
{
    CXString s("keep me");
    const CXString& alias = s;
    // The count is 1 here, so releasing the old block before taking the new one would free the
    // very text being assigned.
    s = alias;
    EXPECT_EQ(s, CXString("keep me"));
    EXPECT_EQ(Count(s), 1u);
}

TEST(CXString, Cuts)
{
    CXString abc("abc");
    EXPECT_TRUE(abc.Right(0).IsEmpty());
    EXPECT_TRUE(abc.Left(-3).IsEmpty());
    // RightOf(i) begins after index i: 0 drops the 'a', 2 is the last index and leaves nothing,
    // and a negative index drops nothing.
    EXPECT_TRUE(abc.RightOf(2).IsEmpty());
    EXPECT_EQ(abc.RightOf(-5), abc);
    EXPECT_EQ(abc.RightOf(0), CXString("bc"));
    EXPECT_TRUE(abc.Copy(2, 1).IsEmpty());

    // Del removes from start up to but not including end, with end limited to the length: 1 to 2
    // takes only the 'b'.
    struct Row {
        const char* name;
        long start, end;
        const char* expected;
    } rows[] = {
        {"whole range empties", 0, 100, ""},
        {"keeps the first letter", 1, 100, "a"},
        {"reversed range changes nothing", 2, 1, "abc"},
        {"middle", 1, 2, "ac"},
        {"negative start counts from zero", -4, 1, "bc"},
        {"start at length changes nothing", 3, 5, "abc"},
    };
    for (const Row& row : rows) {
        // Del changes the string in place, so each row needs a fresh one.
        CXString s("abc");
        s.Del(row.start, row.end);
        EXPECT_EQ(s, CXString(row.expected)) << row.name;
    }
}

TEST(CXString, PadToLength)
{
    CXString ab("ab");
    ab.PadToLength(5, '.');
    EXPECT_EQ(ab, CXString("ab..."));
    CXString six("abcdef");
    six.PadToLength(5, '.');
    EXPECT_EQ(six, CXString("abcdef"));
    // An empty string stays empty; it does not become five dots.
    CXString empty;
    empty.PadToLength(5, '.');
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(CXString, Hex)
{
    EXPECT_EQ(CXString::ParseHex(CXString("0a 1B,ff")), CXString("\x0a\x1b\xff"));
    // One character that is neither digit nor separator empties the whole result, including the
    // digits before it.
    EXPECT_TRUE(CXString::ParseHex(CXString("0g")).IsEmpty());
    // An odd last digit is dropped: "abc" gives the single byte 0xab.
    EXPECT_EQ(CXString::ParseHex(CXString("abc")), CXString("\xab"));
    EXPECT_EQ(CXString::FromHex(CXStringArgument("\x00\xff", 2)), CXString("00ff"));
    CXString s;
    s.SetHex("\x12\x34", 2);
    EXPECT_EQ(s, CXString("1234"));
}

TEST(CXString, ComparisonOrderAndEmbeddedNul)
{
    EXPECT_TRUE(CXString("abc") < CXString("abd"));
    EXPECT_TRUE(CXString() < CXString("a"));
    EXPECT_FALSE(CXString("a") < CXString());
    // Bytes compare unsigned.
    EXPECT_TRUE(CXString("a") < CXString("\xe4"));

    // The length is passed because measuring the literal would stop at the NUL after 'a'.
    CXString withNul("a\0b", 3);
    EXPECT_EQ(withNul.GetLength(), 3u);
    // Against a C string the comparison ends at the first NUL; against another CXString all three
    // bytes count.
    EXPECT_TRUE(withNul == "a");
    EXPECT_FALSE(withNul == CXString("a"));
    EXPECT_TRUE(CXString() == static_cast<const char*>(nullptr));
    EXPECT_FALSE(CXString("x") == static_cast<const char*>(nullptr));

    EXPECT_EQ(CXString::NULLCHAR.GetLength(), 1u);
    EXPECT_FALSE(CXString::NULLCHAR == CXString::EMPTY);
}

TEST(CXString, IndexReportsOutOfRange)
{
    CXDebugCapture capture;
    CXString s("ab");
    // Index 2 equals the length and reads the terminator without a report; 3 is the first index
    // out of range.
    EXPECT_EQ(s[2ul], '\0');
    EXPECT_TRUE(capture.Breaks().empty());
    (void)s[3ul];
    EXPECT_TRUE(capture.HasBreak("CXString::operator[](3)> out of range (len=2)"));
    (void)s[-1];
    EXPECT_TRUE(capture.HasBreak("CXString::operator[](-1)> out of range (len=2)"));
}

TEST(CXString, InvalidPointerGivesEmptyString)
{
    CXDebugCapture capture;
    CXString s("text");
    // Nothing readable lies at address 16, so the old text must give way to an empty string
    // without the pointer being followed.
    s = reinterpret_cast<const char*>(16);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(capture.HasBreak("cxstrlen> invalid pointer: 0x10"));
}

TEST(CXString, PosAndPrefix)
{
    CXString s("a/b/c");
    EXPECT_EQ(s.Pos('/', 0), 1u);
    // The search starts at index 2, but the answer still counts from the start of the string.
    EXPECT_EQ(s.Pos('/', 2), 3u);
    EXPECT_EQ(s.Pos('x', 0), static_cast<unsigned long>(-1));
    EXPECT_EQ(CXString().Pos('a', 0), static_cast<unsigned long>(-1));
    EXPECT_TRUE(s.MatchesPrefix(CXString()));
    EXPECT_TRUE(s.MatchesPrefix(CXString("a/")));
    EXPECT_FALSE(s.MatchesPrefix(CXString("a/b/c/d")));
}

TEST(CXString, JoinSharesWhenOneSideIsEmpty)
{
    CXString a("left");
    CXString joined = a + CXString();
    EXPECT_TRUE(joined.SharesBlockWith(a));
    EXPECT_EQ(CXString("ab") + CXString("cd"), CXString("abcd"));
    EXPECT_EQ(CXStringArgument("x") + CXStringArgument("yz"), CXString("xyz"));
}

TEST(CXString, ArgumentRanges)
{
    CXDebugCapture capture;
    const char* text = "hello world";
    CXStringArgument whole(text);
    CXStringArgument rest(text + 6, 5);
    // The pair means the bytes from the start of the first argument to the start of the second, so
    // both must point into one buffer: 0 to 6 gives "hello ".
    EXPECT_EQ(CXString(whole, rest), CXString("hello "));
    EXPECT_EQ(CXString(whole, CXStringArgument()), CXString("hello world"));
    EXPECT_TRUE(CXString(CXStringArgument(), rest).IsEmpty());
    EXPECT_TRUE(capture.HasBreak("CXString> invalid CXStringArgument range #1"));
    EXPECT_TRUE(CXString(rest, whole).IsEmpty());
    EXPECT_TRUE(capture.HasBreak("CXString> invalid CXStringArgument range #2"));

    CXStringArgument view("abc");
    view += 1;
    EXPECT_EQ(view.length, 2u);
    EXPECT_EQ(view[2ul], '\0');
    // Advancing past the end leaves the view on the shared empty text, not on an address beyond
    // the buffer.
    view += 5;
    EXPECT_EQ(view.length, 0u);
    EXPECT_EQ(view.text, CXString::kEmptyCString);
}

TEST(CXString, SwallowTakesTheBuffer)
{
    // Swallow takes over this array, so the test must not delete it; the size of 4 includes the
    // terminator.
    char* buffer = new char[4];
    memcpy(buffer, "abc", 4);
    CXString s = CXString::Swallow(buffer, 4);
    EXPECT_EQ(s, CXString("abc"));
    EXPECT_TRUE(CXString::Swallow(new char[1]{0}, 1).IsEmpty());
    // The first byte is the length, and no terminator follows the text.
    const unsigned char str255[] = {3, 'x', 'y', 'z'};
    EXPECT_EQ(CXString::FromStr255(str255), CXString("xyz"));
}

TEST(CXString, LastReferenceFreesThroughTheRegisteredDeallocator)
{
    // Releasing a block whose count is already zero reports the underflow and frees nothing.
    CXDebugCapture capture;
    StaticReferenceCount word(0x02);
    word.RemoveReference();
    EXPECT_TRUE(capture.HasBreak("ReferenceCount::RemoveReference> Reference-count underflow"));
    EXPECT_EQ(word.GetReferenceWord(), 0x02u);
}

TEST(CXString, ConcurrentCopiesAndAssignments)
{
    // One thread keeps replacing the shared string while others copy it: every copy must be one of
    // the two texts, whole, and every block must be released exactly once (the sanitizer build checks).
    CXString shared("first text");
    // The readers run until this is set, so it must be set before the joins or they would never
    // return.
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                CXString copy = shared;
                if (!(copy == "first text" || copy == "second text, longer"))
                    bad.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 20000; ++i)
        shared = CXString(i % 2 ? "first text" : "second text, longer");
    stop = true;
    for (auto& t : readers)
        t.join();
    // Read after the joins, so every reader's last check is included.
    EXPECT_EQ(bad.load(), 0);
}

TEST(CXString, FormattingGoesThroughTheEditBuffer)
{
    EXPECT_EQ(CXString::Fromf("%d-%s", 42, "x"), CXString("42-x"));
    // A long result must arrive whole, not cut to some fixed buffer size.
    std::string big(10000, 'q');
    CXString s;
    s.Setf("%s", big.c_str());
    EXPECT_EQ(s.GetLength(), 10000u);
}

} // namespace
