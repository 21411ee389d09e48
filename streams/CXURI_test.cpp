#include "streams/CXURI.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

struct ParseRow {
    const char* name;
    std::string text;
    const char* scheme;
    const char* host;
    unsigned short port;
    const char* user;
    const char* password;
    const char* path;
    const char* query;
    bool bad;
};

const ParseRow kParseRows[] = {
    {"SchemeAndHost", "http://example.com", "http", "example.com", 0, "", "", "", "", false},
    {"SchemeLowerCasedWithSlashes", "HTTPS://Example.com", "https", "Example.com", 0, "", "", "", "", false},
    {"HostPortPathQuery", "example.com:8443/a/b?x=1&y", "", "example.com", 8443, "", "", "a/b", "x=1&y", false},
    {"UserAndPassword", "https://user!pass@host/p", "https", "host", 0, "user", "pass", "p", "", false},
    {"PasswordWithDelimiters", "https://u!pa:ss/w!rd@host:8080/p?q=1", "https", "host", 8080, "u", "pa:ss/w!rd", "p",
     "q=1", false},
    {"UserWithoutPassword", "ftp://anon@host", "ftp", "host", 0, "anon", "", "", "", false},
    {"PasswordWithoutAt", "user!password", "", "", 0, "", "", "", "", true},
    {"PasswordWithoutAtAfterScheme", "https://user!secret/path", "", "", 0, "", "", "", "", true},
    {"PortAfterUserFollowedByLetter", "u@h:80x", "", "", 0, "", "", "", "", true},
    {"PortWithoutUserFollowedByLetterIsScheme", "h:80x", "h", "80x", 0, "", "", "", "", false},
    {"SixDigitsReadAsScheme", "h:123456/p", "h", "123456", 0, "", "", "p", "", false},
    {"FiveDigitsArePort", "h:12345/p", "", "h", 12345, "", "", "p", "", false},
    {"PortAbove65535", "h:99999/p", "", "", 0, "", "", "", "", true},
    {"PortAbove65535AfterUser", "u@h:70000/p", "", "", 0, "", "", "", "", true},
    {"LongPortAfterUser", "u@h:000000000000000080/p", "", "h", 80, "u", "", "p", "", false},
    {"EmptyPortAfterUser", "u@h:/p", "", "h", 0, "u", "", "p", "", false},
    {"MailtoScheme", "mailto:a@b", "mailto", "b", 0, "a", "", "", "", false},
    {"SchemeWithoutSlashesKeepsCase", "FOO:bar", "FOO", "bar", 0, "", "", "", "", false},
    {"ColonUserReadsAsScheme", "http://user:pass@host", "user", "host", 0, "pass", "", "", "", false},
    {"LeadingSlash", "/a/b", "", "", 0, "", "", "a/b", "", false},
    {"ThreeSlashFile", "file:///a/b", "file", "", 0, "", "", "a/b", "", false},
    {"SchemeOnly", "http://", "http", "", 0, "", "", "", "", false},
    {"Empty", "", "", "", 0, "", "", "", "", false},
    {"QueryEndsHost", "http://host?x=1", "http", "host", 0, "", "", "", "x=1", false},
    {"FragmentEndsHost", "http://host#frag", "http", "host", 0, "", "", "", "", false},
    {"FragmentEndsPath", "http://host/p#frag?x", "http", "host", 0, "", "", "p", "", false},
    {"FragmentEndsQuery", "http://host/p?q=1#frag", "http", "host", 0, "", "", "p", "q=1", false},
    {"QueryAfterPort", "http://host:8080?x", "http", "host", 8080, "", "", "", "x", false},
    {"PercentStaysEncoded", "http://h/a%20b?x=%41", "http", "h", 0, "", "", "a%20b", "x=%41", false},
    {"CarriageReturnLineFeed", std::string("http://host/a\r\nX-Injected: 1"), "", "", 0, "", "", "", "", true},
    {"TabInHost", std::string("http://ho\tst/"), "", "", 0, "", "", "", "", true},
    {"InteriorNul", std::string("http://h/a\0b", 12), "", "", 0, "", "", "", "", true},
    {"TrailingNul", std::string("http://h/a\0", 11), "http", "h", 0, "", "", "a", "", false},
    // An address in brackets is one host, its colons its own.
    {"BracketedLoopback", "https://[::1]:45223/streams/x.php?u=a", "https", "[::1]", 45223, "", "", "streams/x.php",
     "u=a", false},
    {"BracketedMappedIPv4", "https://[::ffff:127.0.0.1]:8443/p", "https", "[::ffff:127.0.0.1]", 8443, "", "", "p", "",
     false},
    {"BracketedWithoutPort", "http://[fe80::1]/p", "http", "[fe80::1]", 0, "", "", "p", "", false},
    {"BracketedAtTheEnd", "http://[::1]", "http", "[::1]", 0, "", "", "", "", false},
    {"BracketedThenQuery", "http://[::1]?x=1", "http", "[::1]", 0, "", "", "", "x=1", false},
    {"BracketedWithoutScheme", "[::1]:443", "", "[::1]", 443, "", "", "", "", false},
    {"BracketedAfterUser", "https://u!p@[::1]:8/x", "https", "[::1]", 8, "u", "p", "x", "", false},
    {"BracketNeverCloses", "https://[::1:45223/p", "", "", 0, "", "", "", "", true},
    {"EmptyBrackets", "https://[]:1/p", "", "", 0, "", "", "", "", true},
    {"LetterAfterBracket", "https://[::1]x/p", "", "", 0, "", "", "", "", true},
    {"EmptyPortAfterBracket", "https://[::1]:/p", "", "", 0, "", "", "", "", true},
    {"PortAbove65535AfterBracket", "https://[::1]:65536/p", "", "", 0, "", "", "", "", true},
    {"SixDigitPortAfterBracket", "https://[::1]:000443/p", "", "", 0, "", "", "", "", true},
    {"BracketInsideBracket", "https://[::[1]]/p", "", "", 0, "", "", "", "", true},
};

class CXURIParse : public testing::TestWithParam<ParseRow> {};

TEST_P(CXURIParse, Parts)
{
    const ParseRow& row = GetParam();
    CXDebugCapture capture;
    CXURI uri(CXStringArgument(row.text.data(), row.text.size()));
    EXPECT_EQ(S(uri.GetScheme()), row.scheme);
    EXPECT_EQ(S(uri.GetHost()), row.host);
    EXPECT_EQ(uri.GetPortNumber(), row.port);
    EXPECT_EQ(S(uri.GetUser()), row.user);
    EXPECT_EQ(S(uri.GetPassword()), row.password);
    EXPECT_EQ(S(uri.GetPath()), row.path);
    EXPECT_EQ(S(uri.GetQuery()), row.query);
    EXPECT_EQ(capture.HasPrint("CXURI> bad URI format"), row.bad);
    if (row.bad) {
        EXPECT_TRUE(uri.IsEmpty());
    }
}

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const ParseRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Table, CXURIParse, testing::ValuesIn(kParseRows),
                         [](const testing::TestParamInfo<ParseRow>& info) { return std::string(info.param.name); });

TEST(CXURI, BadFormatReportNeverShowsPasswordOrQuery)
{
    struct Row {
        const char* text;
        const char* shown;
    } rows[] = {
        {"https://user!s3cret/path?token=abc", "CXURI> bad URI format 'https://'"},
        {"https://user!s3cret@host:80x?token=abc", "CXURI> bad URI format 'https://host:80x'"},
        {"u@h:99999/p?token=abc", "CXURI> bad URI format 'h:99999/p'"},
    };
    for (const Row& row : rows) {
        CXDebugCapture capture;
        CXURI uri(row.text);
        ASSERT_EQ(capture.Prints().size(), 1u) << row.text;
        const std::string line = capture.Prints()[0];
        EXPECT_NE(line.find(row.shown), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("token"), std::string::npos) << line;
    }
    CXDebugCapture capture;
    CXURI uri(CXStringArgument("http://h/a\r\nX: y"));
    EXPECT_TRUE(capture.HasPrint("'http://h/a%0d%0aX: y'"));
}

TEST(CXURI, WritingGivesTheTextBack)
{
    const char* texts[] = {"http://example.com", "https://user!pass@host:8443/a/b?x=1&y", "ftp://anon@host/p",
                           "example.com:8080/x", "https://[::1]:45223/streams/x.php?u=1"};
    for (const char* text : texts)
        EXPECT_EQ(S(CXURI(text).GetString()), text);
    CXURI uri("https://u!p@h:8/x?q=1");
    EXPECT_EQ(S(uri.GetServerPart()), "https://u!p@h:8");
    EXPECT_EQ(S(uri.GetFilePart()), "/x?q=1");
    EXPECT_EQ(S(uri.GetStringForLog()), "https://h:8/x");
    EXPECT_EQ(S(CXURI("http://example.com").GetFilePart()), "/");
    EXPECT_EQ(S(CXURI("http://h?x=1").GetFilePart()), "/?x=1");
    EXPECT_EQ(S(CXURI("http://h?x=1").GetString()), "http://h/?x=1");
    EXPECT_EQ(S(CXURI("https://[::1]:45223/streams/x.php?u=a&p=b").GetStringForLog()), "https://[::1]:45223/streams/x.php");
}

TEST(CXURI, SchemeSettersLowerCase)
{
    CXURI uri("h:80/p");
    uri.SetScheme("HTTPS");
    EXPECT_EQ(S(uri.GetScheme()), "https");
    uri.SetProtocol("Ftp");
    EXPECT_EQ(S(uri.GetScheme()), "ftp");
    uri.SetPortNumber(21);
    EXPECT_EQ(S(uri.GetString()), "ftp://h:21/p");
}

TEST(CXURI, CopyAndMove)
{
    CXURI a("https://u!p@h:8/x?q=1");
    CXURI b;
    b = a;
    EXPECT_EQ(S(b.GetString()), S(a.GetString()));
    CXURI c;
    c = std::move(a);
    EXPECT_EQ(S(c.GetString()), "https://u!p@h:8/x?q=1");
    EXPECT_TRUE(a.GetHost().IsEmpty()); // NOLINT(bugprone-use-after-move): the moved-from state is specified
}

struct EncodeRow {
    const char* name;
    std::string text;
    const char* extra;
    const char* encoded;
};

const EncodeRow kEncodeRows[] = {
    {"Reserved", "a b/c~", "", "a%20b%2fc~"},
    {"ExtraSlash", "a b/c~", "/", "a%20b/c~"},
    {"Unreserved", "AZaz09-._~", "", "AZaz09-._~"},
    {"Utf8", "\xc3\xa9", "", "%c3%a9"},
    {"QueryDelimiters", "a=1&b+c?#%", "", "a%3d1%26b%2bc%3f%23%25"},
    {"StopsAtNul", std::string("ab\0c", 4), "", "ab"},
    {"ControlBytes", "\r\n\x7f", "", "%0d%0a%7f"},
};

class CXURIEncode : public testing::TestWithParam<EncodeRow> {};

TEST_P(CXURIEncode, Text)
{
    const EncodeRow& row = GetParam();
    EXPECT_EQ(S(CXURI::Encode(CXStringArgument(row.text.data(), row.text.size()), CXStringArgument(row.extra))),
              row.encoded);
}

void PrintTo(const EncodeRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Table, CXURIEncode, testing::ValuesIn(kEncodeRows),
                         [](const testing::TestParamInfo<EncodeRow>& info) { return std::string(info.param.name); });

TEST(CXURI, EncodeBytesKeepsNul)
{
    EXPECT_EQ(S(CXURI::Encode("a\0b/", 4)), "a%00b%2f");
    EXPECT_TRUE(CXURI::Encode(nullptr, 3).IsEmpty());
    EXPECT_TRUE(CXURI::Encode("abc", 0).IsEmpty());
}

TEST(CXURI, Decode)
{
    EXPECT_EQ(S(CXURI::Decode("a+b%41%4g%")), "a bA%4g%");
    EXPECT_EQ(S(CXURI::Decode("a+b%41", false)), "a+bA");
    EXPECT_EQ(S(CXURI::Decode("%2F%2f%e9%")), "//\xe9%");
    EXPECT_EQ(S(CXURI::Decode("%0")), "%0");
    EXPECT_EQ(S(CXURI::Decode("%00x")), std::string("\0x", 2));
    EXPECT_EQ(S(CXURI::Decode(CXStringArgument("a\0%41", 5))), "a");
    // Encoding and decoding are inverse for every byte value.
    std::string all;
    for (int i = 1; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(S(CXURI::Decode(CXStringArgument(CXURI::Encode(CXStringArgument(all.data(), all.size()), "")))), all);
}

TEST(CXURI, NamedParameters)
{
    CXURI uri("http://h/p?a=1&B=2&a=3");
    EXPECT_TRUE(uri.HasEncodedNamedParameter("b"));
    EXPECT_FALSE(uri.HasEncodedNamedParameter("c"));
    EXPECT_FALSE(uri.HasEncodedNamedParameter(""));
    EXPECT_EQ(S(uri.GetEncodedNamedParameter("b")), "2");
    EXPECT_EQ(S(uri.GetEncodedNamedParameter("A")), "1");
    EXPECT_TRUE(uri.GetEncodedNamedParameter("").IsEmpty());

    CXURI set = uri;
    set.SetEncodedNamedParameter("A", "x y");
    EXPECT_EQ(S(set.GetQuery()), "A=x%20y&B=2&A=x%20y");
    CXURI removed = uri;
    removed.RemoveEncodedNamedParameter("a");
    EXPECT_EQ(S(removed.GetQuery()), "B=2");
    CXURI appended = uri;
    appended.SetEncodedNamedParameter("c", "1");
    EXPECT_EQ(S(appended.GetQuery()), "a=1&B=2&a=3&c=1");
    CXURI unchanged = uri;
    unchanged.SetEncodedNamedParameter("", "1");
    EXPECT_EQ(S(unchanged.GetQuery()), "a=1&B=2&a=3");

    // Values decode '+' as a blank; names are decoded before they are compared.
    CXURI encoded("http://h/p?user%20name=a+b%26c&flag");
    EXPECT_EQ(S(encoded.GetEncodedNamedParameter("user name")), "a b&c");
    EXPECT_TRUE(encoded.HasEncodedNamedParameter("flag"));
    EXPECT_TRUE(encoded.GetEncodedNamedParameter("flag").IsEmpty());

    CXURI empty("http://h/p");
    empty.SetEncodedNamedParameter("k", "v&w");
    EXPECT_EQ(S(empty.GetQuery()), "k=v%26w");
    empty.RemoveEncodedNamedParameter("k");
    EXPECT_TRUE(empty.GetQuery().IsEmpty());
}

TEST(CXURI, LocalFilePath)
{
    // '+' is an ordinary character in a path: only %20 becomes a blank.
    EXPECT_EQ(std::string(CXURI("file://localhost/a%20b+c").GetLocalFilePath().c_str()), "/a b+c");
    EXPECT_EQ(std::string(CXURI("FILE:///x/y").GetLocalFilePath().c_str()), "/x/y");
    EXPECT_EQ(std::string(CXURI("file://LocalHost/x").GetLocalFilePath().c_str()), "/x");
    EXPECT_FALSE(CXURI("file://other/a").GetLocalFilePath());
    EXPECT_FALSE(CXURI("http://localhost/a").GetLocalFilePath());
}

TEST(CXURI, IsUnderDomain)
{
    EXPECT_TRUE(CXURI("http://Example.COM/").IsUnderDomain("example.com"));
    EXPECT_TRUE(CXURI("http://www.example.com/").IsUnderDomain("EXAMPLE.com"));
    EXPECT_FALSE(CXURI("http://badexample.com/").IsUnderDomain("example.com"));
    EXPECT_FALSE(CXURI("http://com/").IsUnderDomain("example.com"));
}

} // namespace
