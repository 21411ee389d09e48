/*
 * Checks the addresses, the judgement of hosts and the reading of replies on literal input,
 * without any network. The host tests ask IsPlainHost and DescribeHostFault about the same texts,
 * since the two must agree. The reply tests feed whole, cut and oversized texts to both readers
 * and compare the outcomes. The expected sentences are the English fallbacks, because no localised
 * texts are loaded here.
 */
#include "app/OrvaneWebService.h"

#include "datanodes/DNTranslator.h"

#include <gtest/gtest.h>

namespace {

// Copies by length, so a NUL inside a text would show up in a comparison instead of ending it.
std::string S(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

TEST(OrvaneWebServiceAddresses, EveryValueIsPercentEncodedInItsPlace)
{
    // The password is the byte 0xe9 followed by "&=+/"; the hex escape ends at '&', which is no
    // hex digit. Each of its five bytes must come out encoded, in lower-case hex.
    EXPECT_EQ(S(OrvaneWebService::MakeStreamCheckAddress("h:1", "a b", "\xe9&=+/", "US", "com.x")),
              "https://h:1/streams/velmarstreamcheck.php?u=a%20b&p=%e9%26%3d%2b%2f&loc=US&id=com.x");
    // '~' needs no encoding and stays, and the empty build keeps its place as "build=".
    EXPECT_EQ(S(OrvaneWebService::MakePatchLookupAddress("h", "u", "p~", "beta 2", "", "US")),
              "https://h/streams/getstreamfile.php?u=u&p=p~&stream=beta%202&build=&loc=US");
    // What a log line may show of an address: no query, no user information.
    EXPECT_EQ(S(OrvaneWebService::AddressForLog(
                  OrvaneWebService::MakeStreamCheckAddress("h", "ann", "secret", "US", "id"))),
              "https://h/streams/velmarstreamcheck.php");
}

TEST(OrvaneWebServiceAddresses, OnlyPlainHostsAndFetchableHttpsPatchAddresses)
{
    EXPECT_TRUE(OrvaneWebService::IsPlainHost("patches.example.com:8443"));
    // Each of these could move or break the rest of an address: '/' and '?' end the host, '@'
    // turns what precedes it into user information, and a blank or line break does not belong in a
    // host.
    for (const char* host : {"", "evil.com/x?", "user@evil.com", "a b", "h\n"})
        EXPECT_FALSE(OrvaneWebService::IsPlainHost(host)) << host;
    // A port out of range (or empty, or not a number) is no port at all.
    for (const char* host : {"h.example:99999", "h.example:0", "h.example:", "h.example:65536", ":443", "h:4:43"})
        EXPECT_FALSE(OrvaneWebService::IsPlainHost(host)) << host;
    // 1 and 65535 are the ends of the port range; the row above has 0 and 65536, just outside it.
    for (const char* host : {"h.example:1", "h.example:65535", "127.0.0.1:8443", "localhost", "a-b.example"})
        EXPECT_TRUE(OrvaneWebService::IsPlainHost(host)) << host;
    EXPECT_TRUE(OrvaneWebService::IsUsablePatchAddress("https://cdn.example.com/p/control.txt"));
    for (const char* address : {"", "http://cdn.example.com/c", "file:///etc/passwd", "control.txt",
                                "https://cdn.example.com/c\r\nX: y"})
        EXPECT_FALSE(OrvaneWebService::IsUsablePatchAddress(address)) << address;
    EXPECT_FALSE(OrvaneWebService::IsUsablePatchAddress(
        CXString(("https://h/" + std::string(OrvaneWebService::kMaximumValueLength, 'a')).c_str())));
}

// The connections are IPv4 only: a host written as an IPv6 address, bracketed or bare, is no plain
// host, and the words that refuse it name it as such; any other refused host is named as no host.
TEST(OrvaneWebServiceAddresses, AnIPv6HostIsRefusedNamed)
{
    // Each why is only the beginning of the expected sentence, so a row may stop where the wording
    // no longer tells it apart. "[evil.example/x]" and "[::1" show that a bracket alone does not
    // make a host IPv6.
    const struct {
        const char* host;
        const char* why; // empty: plain
    } rows[] = {
        {"[::1]:45223", "'[::1]:45223' is an IPv6 address, and this program connects over IPv4 only"},
        {"[::ffff:127.0.0.1]:45223", "'[::ffff:127.0.0.1]:45223' is an IPv6 address"},
        {"[::1]", "'[::1]' is an IPv6 address"},
        {"::1:45223", "'::1:45223' is an IPv6 address"},
        {"::1", "'::1' is an IPv6 address"},
        {"fe80::1", "'fe80::1' is an IPv6 address"},
        {"[::1]:0", "'[::1]:0' is an IPv6 address"},
        {"[evil.example/x]", "'[evil.example/x]' is no host name or IPv4 address"},
        {"[::1", "'[::1' is no host name or IPv4 address"},
        {"h.example:0", "'h.example:0' is no host name or IPv4 address with an optional port from 1 to 65535"},
        {"", "no host is named"},
        {"127.0.0.1:45223", ""},
        {"service.example:443", ""},
    };
    for (const auto& row : rows) {
        // The empty why doubles as the expected verdict, which ties both functions to one row.
        EXPECT_EQ(OrvaneWebService::IsPlainHost(row.host), *row.why == 0) << row.host;
        const std::string why = S(OrvaneWebService::DescribeHostFault(row.host));
        if (*row.why == 0) {
            EXPECT_EQ(why, "") << row.host;
        } else {
            // rfind from position 0 can match only at the start, so this is a test for a prefix.
            EXPECT_EQ(why.rfind(row.why, 0), 0u) << row.host << ": " << why;
        }
    }
}

TEST(OrvaneWebServiceReplies, HostileOrTruncatedRepliesAreMalformed)
{
    DNTranslatorInit();
    using Stream = OrvaneWebService::StreamCheckReply;
    using Lookup = OrvaneWebService::PatchLookupReply;
    // A reply cut inside a quoted value or a block was damaged on its way: none of its keys count.
    EXPECT_EQ(OrvaneWebService::ReadStreamCheckReply("good 1\nstream \"1 a").outcome, Stream::kMalformed);
    EXPECT_EQ(OrvaneWebService::ReadStreamCheckReply("good 1\ndefault-stream \"li").outcome, Stream::kMalformed);
    // Both keys are whole here, but the block "x" is never closed, and that alone voids the reply.
    EXPECT_EQ(OrvaneWebService::ReadStreamCheckReply("good 1\ndefault-stream li\nx {\n").outcome, Stream::kMalformed);
    EXPECT_EQ(OrvaneWebService::ReadPatchLookupReply("good 1\npatch-control-file c\npatch-data-file \"d").outcome,
              Lookup::kMalformed);
    EXPECT_EQ(OrvaneWebService::ReadStreamCheckReply("good 1\ndefault-stream li").outcome, Stream::kStreams)
        << "a bare value at the very end is whole";
    EXPECT_EQ(OrvaneWebService::ReadStreamCheckReply(CXString(std::string(OrvaneWebService::kMaximumReplyLength + 1, ' ').c_str())).outcome,
              Stream::kMalformed);
    // The limit applies to id, blank and name together: "1 " and 4096 bytes make 4098.
    const std::string longName = "good 1\nstream \"1 " + std::string(OrvaneWebService::kMaximumValueLength, 'n') + "\"\n";
    EXPECT_EQ(OrvaneWebService::ReadStreamCheckReply(longName.c_str()).outcome, Stream::kMalformed);
    // This text ends cleanly, so it is refused for its empty file name, just as the next one is
    // for the missing data file.
    EXPECT_EQ(OrvaneWebService::ReadPatchLookupReply("good 1\npatch-control-file \"\"\npatch-data-file d\n").outcome,
              Lookup::kMalformed);
    EXPECT_EQ(OrvaneWebService::ReadPatchLookupReply("good 1\npatch-control-file c\n").outcome, Lookup::kMalformed);
    // An empty "error" counts as none, so "good" decides. The short names "c" and "d" pass because
    // the reader checks only presence and length; IsUsablePatchAddress judges the form.
    EXPECT_EQ(OrvaneWebService::ReadPatchLookupReply("error \"\"\ngood 1\npatch-control-file c\npatch-data-file d\n").outcome,
              Lookup::kPatch);
    // One byte over the limit: 64 * 1024 + 1 = 65537. Both addresses are present, so the
    // description alone makes the reply malformed.
    const std::string longDescription = "good 1\npatch-control-file c\npatch-data-file d\ndescription \"" +
                                        std::string(OrvaneWebService::kMaximumDescriptionLength + 1, 'x') + "\"\n";
    EXPECT_EQ(OrvaneWebService::ReadPatchLookupReply(longDescription.c_str()).outcome, Lookup::kMalformed);
}

} // namespace
