/*
 * Runs the path rules as gtest typed tests, so each TYPED_TEST body is built once for the shared
 * form and once for the edit form and must give the same text in both. Most cases are table rows:
 * a path is built from the row, one operation runs on it, and the text left behind and any answer
 * are compared with the row. Indexing past the end is checked through a capture that records the
 * reported breaks. The plain TESTs at the end hold what differs between the forms: block sharing,
 * ordering, break messages and staying in the inline buffer.
 */
#include "system/CXFilePath.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXStringUtils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every rule must hold for both storage forms.
template <typename P>
class CXFilePathTest : public ::testing::Test {};
using PathForms = ::testing::Types<CXFilePath, CXFilePathBase<CXStringEdit>>;
TYPED_TEST_SUITE(CXFilePathTest, PathForms);

// Goes through both c_str() and Length(), so a length that disagrees with the bytes shows up as a
// different string.
template <typename P>
std::string Text(const P& path)
{
    return std::string(path.c_str(), path.Length());
}

std::string Text(const CXString& s)
{
    return std::string(s.GetCString(), s.GetLength());
}

// For operations without an argument the middle field is left as "" and not read.
struct PathRow {
    const char* path;
    const char* argument;
    const char* result;
};

TYPED_TEST(CXFilePathTest, AddPath)
{
    const PathRow rows[] = {
        {"a", "b", "a/b"},     {"a/", "b", "a/b"},   {"", "b", "b"},       {"/", "b", "/b"},
        {"a", "/b", "a/b"},    {"", "/b", "b"},      {"a", "", "a/"},      {"a", "/", "a/"},
        {"a/", "", "a/"},      {"", "", ""},         {"a", "//x", "a//x"}, {"a", "b/c", "a/b/c"},
    };
    // Each row runs twice: in place with AddPath, and through GetAddPath on a fresh path, which
    // must agree.
    for (const PathRow& row : rows) {
        TypeParam path(row.path);
        path.AddPath(row.argument);
        EXPECT_EQ(Text(path), row.result) << row.path << " + " << row.argument;
        EXPECT_EQ(Text(TypeParam(row.path).GetAddPath(row.argument)), row.result);
    }
    // A null element counts as an empty one, so the separator is still added.
    EXPECT_EQ(Text(TypeParam("a").GetAddPath(nullptr)), "a/");

    // The element points into the buffer that is being changed, so AddPath has to cope with its
    // own text moving or being overwritten.
    TypeParam self("x/y");
    self.AddPath(self); // an element taken from the path itself
    EXPECT_EQ(Text(self), "x/y/x/y");
    // 600 + 1 + 600 = 1201 bytes, more than the 512 the edit form holds inside, so here the buffer
    // must also grow while the element still refers to the old text.
    TypeParam longPath(std::string(600, 'p').c_str());
    longPath.AddPath(longPath);
    EXPECT_EQ(longPath.Length(), 1201u);

    // Add puts no separator in, and null adds nothing.
    TypeParam suffix("x/y");
    suffix.Add(".abku");
    suffix.Add(nullptr);
    EXPECT_EQ(Text(suffix), "x/y.abku");
}

TYPED_TEST(CXFilePathTest, TrailingSlashes)
{
    // One object goes through the whole sequence: "" becomes "/", a second slash is not added, and
    // removing the slash empties the path again instead of stopping at the root.
    TypeParam path("");
    path.AddTrailingSlash();
    EXPECT_EQ(Text(path), "/");
    path.AddTrailingSlash();
    EXPECT_EQ(Text(path), "/");
    path.RemoveTrailingSlash();
    EXPECT_EQ(Text(path), "");
    EXPECT_FALSE(path);
    TypeParam many("a///");
    EXPECT_TRUE(many.HasTrailingSlash());
    many.RemoveTrailingSlash();
    EXPECT_EQ(Text(many), "a");
    EXPECT_FALSE(many.HasTrailingSlash());
}

TYPED_TEST(CXFilePathTest, FilenameAndParent)
{
    const PathRow filenames[] = {
        {"/a/b", "", "b"}, {"b", "", "b"}, {"a/", "", ""}, {"/", "", ""}, {"", "", ""}, {"/a", "", "a"},
    };
    for (const PathRow& row : filenames)
        EXPECT_EQ(Text(TypeParam(row.path).GetFilename()), row.result) << row.path;

    // A trailing slash counts as a separator before an empty last element, so "a/b/" answers "a/b"
    // and not "a".
    const PathRow parents[] = {
        {"/a/b", "", "/a"}, {"/a", "", "/"}, {"a", "", ""},     {"/", "", ""},   {"a/b/", "", "a/b"},
        {"//", "", "/"},    {"a/b", "", "a"}, {"/a/", "", "/a"}, {"", "", ""},
    };
    for (const PathRow& row : parents)
        EXPECT_EQ(Text(TypeParam(row.path).GetParentPath()), row.result) << row.path;
}

TYPED_TEST(CXFilePathTest, StripElements)
{
    // before is the path given, after is what stays in it, and element is what the call answers.
    struct Row {
        const char* before;
        const char* after;
        const char* element;
    } rights[] = {
        {"a/b/c", "a/b", "c"}, {"/a", "/", "a"}, {"a", "", "a"}, {"a/b/", "a/b", ""}, {"a//b", "a/", "b"},
        {"/", "/", ""},        {"", "", ""},
    };
    for (const Row& row : rights) {
        TypeParam path(row.before);
        TypeParam element = path.StripRightElement();
        EXPECT_EQ(Text(path), row.after) << row.before;
        EXPECT_EQ(Text(element), row.element) << row.before;
    }

    // The two sides treat repeated slashes differently: stripping "a//b" from the left takes both
    // slashes, while from the right it takes one and leaves "a/".
    Row lefts[] = {
        {"a//b", "b", "a"}, {"/a", "a", "/"}, {"//a", "a", "/"}, {"a/b/c", "b/c", "a"}, {"a/", "", "a"}, {"", "", ""},
    };
    for (const Row& row : lefts) {
        TypeParam path(row.before);
        TypeParam element = path.StripLeftElement(false);
        EXPECT_EQ(Text(path), row.after) << row.before;
        EXPECT_EQ(Text(element), row.element) << row.before;
    }
    // The same object is used throughout: the first call must leave "abc" alone, or the second
    // would have nothing to take.
    TypeParam single("abc");
    EXPECT_EQ(Text(single.StripLeftElement(false)), "");
    EXPECT_EQ(Text(single), "abc");
    EXPECT_EQ(Text(single.StripLeftElement(true)), "abc");
    EXPECT_EQ(Text(single), "");

    // The second call finds a relative path, so it answers empty and changes nothing.
    TypeParam rooted("/x/y");
    EXPECT_EQ(Text(rooted.StripRootElement()), "/");
    EXPECT_EQ(Text(rooted), "x/y");
    EXPECT_EQ(Text(rooted.StripRootElement()), "");
    EXPECT_EQ(Text(rooted), "x/y");
}

TYPED_TEST(CXFilePathTest, Extensions)
{
    // A dot directly behind a '/' starts a hidden name, not an extension, so "a/.profile" has
    // none; a dot at the very start of the path does count, so ".profile" answers "profile".
    const PathRow extensions[] = {
        {"A/B.JPG", "", "jpg"}, {".profile", "", "profile"}, {"a/.profile", "", ""}, {"a.b/c", "", ""},
        {"a/b.TXT", "", "txt"}, {"file.", "", ""},           {"dir.d/file", "", ""}, {"", "", ""},
        {"x.tar.gz", "", "gz"},
    };
    for (const PathRow& row : extensions)
        EXPECT_EQ(Text(TypeParam(row.path).GetExtension()), row.result) << row.path;

    // The same dot rule decides what is replaced: ".profile" with "txt" becomes ".txt", but
    // "a/.profile" becomes "a/.profile.txt".
    const PathRow setExts[] = {
        {"", "png", ""},          {"a.txt", ".png", "a.png"}, {"a.txt", "", "a"},      {"a/b.txt", "png", "a/b.png"},
        {"a/b", "png", "a/b.png"}, {"a/", "png", "a/.png"},   {".profile", "txt", ".txt"}, {"a.txt", nullptr, "a"},
        {"a/.profile", "txt", "a/.profile.txt"}, {"a/.x.y", "", "a/.x"},
        {"a.b/c", "d", "a.b/c.d"},
    };
    for (const PathRow& row : setExts) {
        TypeParam path(row.path);
        path.SetExt(row.argument);
        EXPECT_EQ(Text(path), row.result) << row.path << " with " << (row.argument ? row.argument : "null");
    }

    // The dot before the extension must be there, so "txt" and "atxt" fail for "txt", while "x."
    // matches the empty extension because it ends in a dot.
    struct IsExtRow {
        const char* path;
        const char* ext;
        bool expected;
    } isExts[] = {
        {"a.TXT", "txt", true},
        {"txt", "txt", false},
        {"/X.app/Contents/MacOS", ".app/Contents/MacOS", true},
        {"/X.APP/contents/macos", ".app/Contents/MacOS", true}, // letters fold, also in folder names
        {"x.tar.gz", "gz", true},
        {"x.tar.gz", "tar.gz", true},
        {"x.", "", true},
        {"x", "", false},
        {"a.txt", ".TXT", true},
        {"atxt", "txt", false},
    };
    for (const IsExtRow& row : isExts)
        EXPECT_EQ(TypeParam(row.path).IsExt(row.ext), row.expected) << row.path << " " << row.ext;
}

TYPED_TEST(CXFilePathTest, Resolve)
{
    // In "a/../.." the first ".." cancels "a", the second has nothing left to cancel, so it stays
    // and the answer is false.
    struct Row {
        const char* before;
        const char* after;
        bool ok;
    } rows[] = {
        {"/a/b/../c/./d/", "/a/c/d", true},
        {"a//b", "a/b", true},
        {"/", "/", true},
        {"//a", "/a", true},
        {"a/../..", "..", false},
        {"../../a", "../../a", false},
        {"/..", "/..", false},
        {"a/../../b", "../b", false},
        {".", "", true},
        {"..", "", false},
        {"a", "a", true},
        {"...", "...", true},
        {"", "", true},
        {"./a/", "a", true},
        {"a/./.", "a", true},
        {"/a/..", "/", true},
        {"a/..", "", true},
        {"/../a", "/../a", false},
    };
    for (const Row& row : rows) {
        TypeParam path(row.before);
        EXPECT_EQ(path.Resolve(), row.ok) << row.before;
        EXPECT_EQ(Text(path), row.after) << row.before;
    }

    // Joined first to "/a/b/c/../d", then folded to "/a/b/d".
    EXPECT_EQ(Text(TypeParam::ResolvePathRelativeTo("c/../d", "/a/b")), "/a/b/d");
    EXPECT_EQ(Text(TypeParam::ResolvePathRelativeTo("/x/../y", "/a")), "/x/../y"); // absolute: untouched
    // In "/a/../../.." the first ".." cancels "a" and the other two remain.
    EXPECT_EQ(Text(TypeParam::ResolvePathRelativeTo("../../..", "/a")), "/../.."); // climbs above the root
}

TYPED_TEST(CXFilePathTest, RelativePaths)
{
    // The base is matched with its slash, so "/ab" is not in "/a", and "/a" is not inside itself.
    // With an empty base the path comes back whole, but only the absolute one counts as inside.
    struct Row {
        const char* path;
        const char* base;
        const char* relative;
        bool inside;
    } rows[] = {
        {"/a/b/c", "/a", "b/c", true},
        {"/a/b/c", "/a/", "b/c", true},
        {"/a", "/a", "", false},
        {"/ab", "/a", "", false},
        {"x/y", "", "x/y", false},
        {"/a/", "/a", "", false},
        {"/a/b", "/a/", "b", true},
        {"/A/b", "/a", "", false}, // case-sensitive
        {"/x", "/", "x", true},
        {"/x", "", "/x", true},
        {"", "/a", "", false},
        {"/", "/", "", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Text(TypeParam::GetPathRelativeTo(row.path, row.base)), row.relative) << row.path << " in " << row.base;
        EXPECT_EQ(TypeParam::IsPathRelativeTo(row.path, row.base), row.inside) << row.path << " in " << row.base;
    }
}

TYPED_TEST(CXFilePathTest, SafeFilenameAndFileURI)
{
    // The rule works per byte, so one two-byte UTF-8 letter gives two underscores; only the first
    // dot of ".." is replaced.
    struct Row {
        const char* name;
        const char* safe;
    } rows[] = {
        {"", "Untitled"},   {".x", "_x"},           {"a/b:c", "a_b_c"}, {"\xC3\xA9", "__"},
        {"..", "_."},       {"a\\b\x7F\x01", "a_b__"}, {"ok-name.txt", "ok-name.txt"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Text(TypeParam::GetSafeFilename(row.name)), row.safe) << row.name;
    EXPECT_EQ(Text(TypeParam::GetSafeFilename(nullptr)), "Untitled");

    EXPECT_EQ(Text(TypeParam("a/b").AsFileURIString()), "");
    EXPECT_EQ(Text(TypeParam("").AsFileURIString()), "");
    EXPECT_EQ(Text(TypeParam("/a b").AsFileURIString()), "file:///a%20b");
    // Escapes use lower-case hex digits, and '?' and '#' must be escaped or they would end the
    // path part of the URI.
    EXPECT_EQ(Text(TypeParam("/x/\xC3\xA9~_-.txt?#").AsFileURIString()), "file:///x/%c3%a9~_-.txt%3f%23");
}

TYPED_TEST(CXFilePathTest, TestsAndAccess)
{
    EXPECT_TRUE(TypeParam("/").IsRoot());
    EXPECT_FALSE(TypeParam("//").IsRoot());
    EXPECT_TRUE(TypeParam("/a").IsAbsolutePath());
    EXPECT_FALSE(TypeParam("").IsAbsolutePath());
    EXPECT_TRUE(TypeParam("").IsFilenameOnly());
    EXPECT_TRUE(TypeParam("a.txt").IsFilenameOnly());
    EXPECT_FALSE(TypeParam("a/b").IsFilenameOnly());
    EXPECT_EQ(TypeParam("").GetFirstChar(), 0);
    EXPECT_EQ(TypeParam("xy").GetFirstChar(), 'x');
    EXPECT_STREQ(TypeParam().c_str(), "");
    EXPECT_TRUE(!TypeParam());
    EXPECT_TRUE(static_cast<bool>(TypeParam("a")));

    TypeParam mixed("/A/b.TXT");
    mixed.ToLower();
    EXPECT_EQ(Text(mixed), "/a/b.txt");
    EXPECT_TRUE(TypeParam("/A") != TypeParam("/a"));
    EXPECT_TRUE(TypeParam("/a") == "/a");
    EXPECT_TRUE(TypeParam("") == "");
    EXPECT_TRUE(TypeParam() == CXString());
    EXPECT_TRUE(TypeParam("/a") != CXString("/a/"));

    // Index 2 of "ab" is the terminating NUL and stays silent; 3 and -1 each report one break,
    // which makes the two counted at the end.
    CXDebugCapture capture;
    TypeParam path("ab");
    EXPECT_EQ(path[1], 'b');
    EXPECT_EQ(path[2], 0); // the terminating NUL
    EXPECT_TRUE(capture.Breaks().empty());
    EXPECT_EQ(path[3], 0);
    EXPECT_EQ(path[-1], 0);
    EXPECT_EQ(capture.Breaks().size(), 2u);
}

TEST(CXFilePath, SharedFormSharesAndOrdersLikeStrcmp)
{
    CXString text("/a/b");
    CXFilePath path(text);
    EXPECT_TRUE(path.AsString().SharesBlockWith(text));
    CXFilePath copy(path);
    EXPECT_TRUE(copy.AsString().SharesBlockWith(text));
    // At the second byte 'a' comes before 'b', so the longer path is the smaller one here; the
    // edit form answers the opposite.
    EXPECT_TRUE(CXFilePath("/a/z") < CXFilePath("/b"));
    EXPECT_FALSE(CXFilePath("/b") < CXFilePath("/a/z"));

    CXString out;
    CXStringify(out, path);
    EXPECT_TRUE(out.SharesBlockWith(text));

    // The ul suffix picks the unsigned overload; "/a/b" has the length 4 named in the message.
    CXDebugCapture capture;
    (void)path[10ul];
    EXPECT_TRUE(capture.HasBreak("CXString::operator[](10)> out of range (len=4)"));
}

TEST(CXFilePath, EditFormOrdersByLengthFirst)
{
    using EditPath = CXFilePathBase<CXStringEdit>;
    // Two bytes against four: length decides before any byte is compared.
    EXPECT_TRUE(EditPath("/b") < EditPath("/a/z"));
    EXPECT_TRUE(EditPath("/a") < EditPath("/b"));
    // As a signed byte 0xC3 is -61, below 'a' (97), so it sorts first.
    EXPECT_TRUE(EditPath("/\xC3") < EditPath("/a")); // signed bytes
    EXPECT_FALSE(EditPath("/a") < EditPath("/a"));

    CXDebugCapture capture;
    (void)EditPath("ab")[5ul];
    EXPECT_TRUE(capture.HasBreak("CXStringEdit::operator[] > index out of range: 5"));

    // "." goes, then ".." cancels "b"; the work must not move the text out of the inline buffer.
    EditPath inPlace("/a/./b/../c");
    EXPECT_TRUE(inPlace.Resolve());
    EXPECT_EQ(Text(inPlace), "/a/c");
    EXPECT_TRUE(inPlace.AsString().IsInline());
}

TEST(CXFilePath, Constants)
{
    EXPECT_EQ(kCXFilePathSelfDirectoryStr, ".");
    EXPECT_EQ(kCXFilePathParentDirectoryStr, "..");
    EXPECT_EQ(kCXFilePathSlashStr, "/");
}

} // namespace
