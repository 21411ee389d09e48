/*
 * Tests how patch control text becomes a list of operations and how a list becomes text again. The
 * base fixture writes a text to a file in its folder, reads it through ReadPatchControlFile and
 * keeps the results in members that start with marker values, so a test can tell what a read
 * assigned. A table of short texts runs through that path, and a further fixture sends the same
 * reader to loopback HTTP and HTTPS servers. Some tests fill the list first or read twice, because
 * what a failed read leaves behind depends on how far it got.
 */
#include "patch/PatchOperation.h"

#include "datanodes/DNMemory.h"
#include "datanodes/TextConfig.h"
#include "foundation/CXDebugCapture.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "streams/CXHTTPContext.h"
#include "streams/CXTestTrustStore.h"
#include "streams/DNSResolverCore.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Passing the length keeps a zero byte inside the text in the comparison, where a plain C string
// would end early.
std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

class PatchOperationTest : public testing::Test {
protected:
    // GoogleTest calls this once per suite, and the derived fixtures inherit it, so the framework
    // setup runs again for their suites when they share a process.
    static void SetUpTestSuite() { OrvaneTestInitFramework(); }

    // Reads text written to a control file through a "file" address with the given scheme spelling.
    CXResultCode ReadText(const std::string& text, const char* scheme = "file")
    {
        std::string path = m_folder / "control.txt";
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // has to return a result code.
        EXPECT_TRUE(OrvaneTestWriteFile(path, text));
        return ReadPatchControlFile(CXURI(CXString::Fromf("%s://%s", scheme, path.c_str())), m_operations, m_size,
                                    m_checksum);
    }

    // GoogleTest builds a new fixture object for each test, so the folder, the list and the
    // markers below carry nothing over from another test.
    OrvaneTestFolder m_folder;
    PatchOperationList m_operations;
    // An accepted size is above 0, so a -1 still here after a call shows that the read assigned no
    // size.
    int64_t m_size = -1;
    CXString m_checksum = CXString("untouched");
};

// The size and the first effort do not fit in 32 bits, which would expose a narrowing conversion.
// The first path needs its quotes because of the space, and the second operation leaves out keys
// so that their defaults show.
const char kTwoOperations[] =
    "datafilesize 123456789012\n"
    "datafilechecksum 0123456789abcdef0123456789abcdef\n"
    "patch-operations {\n"
    "  op {\n"
    "    command create-file\n"
    "    destination-filepath \"bin/new file.txt\"\n"
    "    destination-permissions posix:rwxr-xr-x\n"
    "    destination-checksum \"00112233445566778899aabbccddeeff\"\n"
    "    flags 3\n"
    "    estimated-effort 5000000000\n"
    "  }\n"
    "  op {\n"
    "    command edit-file\n"
    "    source-filepath lib/a.so\n"
    "    source-checksum ffeeddccbbaa99887766554433221100\n"
    "    destination-filepath lib/a.so\n"
    "  }\n"
    "}\n";

TEST_F(PatchOperationTest, ReadsEveryFieldAndTheDataFileKeys)
{
    ASSERT_EQ(ReadText(kTwoOperations), CXResultCode::OK);
    // A wrong count has to end the test here, since the references below index into the list.
    ASSERT_EQ(m_operations.GetCount(), 2ul);
    const PatchOperation& create = m_operations[0];
    EXPECT_EQ(create.command, PatchOperation::COMMAND_CREATE_FILE);
    EXPECT_EQ(S(create.destinationFilepath.AsString()), "bin/new file.txt");
    EXPECT_TRUE(create.sourceFilepath.AsString().IsEmpty());
    EXPECT_EQ(S(create.destinationPermissions), "posix:rwxr-xr-x");
    EXPECT_EQ(S(create.destinationChecksum), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(create.flags, 3);
    EXPECT_EQ(create.estimatedEffort, 5000000000ll);
    const PatchOperation& edit = m_operations[1];
    EXPECT_EQ(edit.command, PatchOperation::COMMAND_EDIT_FILE);
    EXPECT_EQ(S(edit.sourceFilepath.AsString()), "lib/a.so");
    EXPECT_EQ(S(edit.sourceChecksum), "ffeeddccbbaa99887766554433221100");
    EXPECT_EQ(edit.flags, 0);
    EXPECT_EQ(edit.estimatedEffort, 0);
    EXPECT_EQ(m_size, 123456789012ll);
    EXPECT_EQ(S(m_checksum), "0123456789abcdef0123456789abcdef");
}

struct ControlCase {
    const char* name;
    const char* text;
    int32_t result;
    unsigned long operations;
};
// The row's name where GoogleTest and CTest print the parameter.
void PrintTo(const ControlCase& row, std::ostream* out) { *out << row.name; }

const ControlCase kControlCases[] = {
    {"NoVersionIsVersionZero",
     "datafilesize 10\npatch-operations {\n a { \n command delete-file\n destination-filepath x\n }\n}\n",
     CXResultCode::OK, 1},
    {"VersionOne", "orvane-version 1\ndatafilesize 10\npatch-operations {\n}\n", CXResultCode::OK, 0},
    {"VersionTwoNeedsANewerPatcher", "orvane-version 2\ndatafilesize 10\npatch-operations {\n}\n",
     CXResultCode::WrongFormat, 0},
    {"NegativeVersion", "orvane-version -4\ndatafilesize 10\npatch-operations {\n}\n", CXResultCode::OK, 0},
    {"NoOperationsBlock", "orvane-version 1\ndatafilesize 10\n", CXResultCode::BadFormat, 0},
    {"EmptyFile", "", CXResultCode::BadFormat, 0},
    {"OperationsAsAPlainValue", "datafilesize 10\npatch-operations 5\n", CXResultCode::OK, 0},
    {"EmptyOperationsBlock", "datafilesize 10\npatch-operations {\n}\n", CXResultCode::OK, 0},
    // The data file's size bounds its download: without a whole number of bytes above 0, below the
    // limit, the control file is damaged.
    {"NoDataFileSize", "patch-operations {\n}\n", CXResultCode::BadFormat, 0},
    {"DataFileSizeZero", "datafilesize 0\npatch-operations {\n}\n", CXResultCode::BadFormat, 0},
    {"DataFileSizeNegative", "datafilesize -1\npatch-operations {\n}\n", CXResultCode::BadFormat, 0},
    {"DataFileSizeNegativeLarge", "datafilesize -936\npatch-operations {\n}\n", CXResultCode::BadFormat, 0},
    {"DataFileSizeText", "datafilesize abc\npatch-operations {\n}\n", CXResultCode::BadFormat, 0},
    {"DataFileSizeQuotedDigits", "datafilesize \"64\"\npatch-operations {\n}\n", CXResultCode::BadFormat, 0},
    {"DataFileSizeFraction", "datafilesize 6.4e1\npatch-operations {\n}\n", CXResultCode::BadFormat, 0},
    {"DataFileSizeDecimal", "datafilesize 64.0\npatch-operations {\n}\n", CXResultCode::BadFormat, 0},
    {"DataFileSizePastTheLimit", "datafilesize 1099511627777\npatch-operations {\n}\n", CXResultCode::BadFormat, 0},
    {"DataFileSizeLargest", "datafilesize 9223372036854775807\npatch-operations {\n}\n", CXResultCode::BadFormat, 0},
    {"DataFileSizeAtTheLimit", "datafilesize 1099511627776\npatch-operations {\n}\n", CXResultCode::OK, 0},
    {"DataFileSizeOne", "datafilesize 1\npatch-operations {\n}\n", CXResultCode::OK, 0},
};

class PatchControlCases : public PatchOperationTest, public testing::WithParamInterface<ControlCase> {};

TEST_P(PatchControlCases, Result)
{
    const ControlCase& row = GetParam();
    EXPECT_EQ(ReadText(row.text), row.result);
    EXPECT_EQ(m_operations.GetCount(), row.operations);
    // No text in the table has a checksum key, and a successful read then empties the checksum
    // instead of leaving the marker. A new row that is accepted and does carry a checksum would
    // fail this check.
    if (row.result == CXResultCode::OK) {
        EXPECT_GT(m_size, 0);
        EXPECT_TRUE(m_checksum.IsEmpty());
    } else {
        EXPECT_EQ(m_size, -1);
        EXPECT_EQ(S(m_checksum), "untouched");
    }
}

// The row's name becomes the last part of the test's name, as in
// Texts/PatchControlCases.Result/VersionOne. GoogleTest therefore needs the names to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Texts, PatchControlCases, testing::ValuesIn(kControlCases),
                         [](const testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

// Of six records, a, e and f survive in their order. The others go without failing the read: b
// because commands are compared with their case, c because it has no command and d because its
// command is unknown.
TEST_F(PatchOperationTest, UnknownAndMissingCommandsAreDroppedInOrder)
{
    ASSERT_EQ(ReadText("datafilesize 1\npatch-operations {\n"
                       " a {\n command create-folder\n destination-filepath one\n }\n"
                       " b {\n command Create-File\n destination-filepath two\n }\n"
                       " c {\n destination-filepath three\n }\n"
                       " d {\n command frobnicate\n destination-filepath four\n }\n"
                       " e {\n command delete-folder\n destination-filepath five\n }\n"
                       " f {\n command move-file\n source-filepath s\n destination-filepath six\n }\n"
                       "}\n"),
              CXResultCode::OK);
    ASSERT_EQ(m_operations.GetCount(), 3ul);
    EXPECT_EQ(S(m_operations[0].destinationFilepath.AsString()), "one");
    EXPECT_EQ(m_operations[0].command, PatchOperation::COMMAND_CREATE_FOLDER);
    EXPECT_EQ(S(m_operations[1].destinationFilepath.AsString()), "five");
    EXPECT_EQ(m_operations[1].command, PatchOperation::COMMAND_DELETE_FOLDER);
    EXPECT_EQ(S(m_operations[2].destinationFilepath.AsString()), "six");
    EXPECT_EQ(m_operations[2].command, PatchOperation::COMMAND_MOVE_FILE);
}

TEST_F(PatchOperationTest, SchemesAreComparedIgnoringCase)
{
    EXPECT_EQ(ReadText(kTwoOperations, "FILE"), CXResultCode::OK);
    EXPECT_EQ(m_operations.GetCount(), 2ul);
    PatchOperationList untouched;
    // One entry goes in first, so that a list left alone (count 1) differs from one that was
    // cleared (count 0). The scheme is refused before any output changes.
    untouched.Append(PatchOperation());
    int64_t size = 7;
    CXString checksum("x");
    EXPECT_EQ(ReadPatchControlFile(CXURI("ftp://example.test/control.txt"), untouched, size, checksum),
              CXResultCode::ParamErr);
    EXPECT_EQ(untouched.GetCount(), 1ul);
    EXPECT_EQ(size, 7);
}

TEST_F(PatchOperationTest, AMissingLocalFileIsBadFormat)
{
    // The entry makes the clearing visible: this read fails, yet it empties the list, unlike a
    // refused scheme or version.
    m_operations.Append(PatchOperation());
    EXPECT_EQ(ReadPatchControlFile(CXURI(CXString::Fromf("file://%s", (m_folder / "missing.txt").c_str())),
                                   m_operations, m_size, m_checksum),
              CXResultCode::BadFormat);
    // The version was accepted (none is version 0): the list of an earlier read is gone.
    EXPECT_EQ(m_operations.GetCount(), 0ul);
}

TEST_F(PatchOperationTest, ARefusedVersionKeepsTheEarlierList)
{
    ASSERT_EQ(ReadText(kTwoOperations), CXResultCode::OK);
    // This text has no data file size either, which alone would give BadFormat. WrongFormat shows
    // that the version is judged first, before the list is cleared.
    EXPECT_EQ(ReadText("orvane-version 2\npatch-operations {\n}\n"), CXResultCode::WrongFormat);
    EXPECT_EQ(m_operations.GetCount(), 2ul);
    // A later read that succeeds starts from an empty list.
    EXPECT_EQ(ReadText(kTwoOperations), CXResultCode::OK);
    EXPECT_EQ(m_operations.GetCount(), 2ul);
}

// Two records cover both ends: one with nothing but a command and a destination, so that omitted
// keys must come back as defaults, and one with every field set.
TEST_F(PatchOperationTest, WrittenListsReadBackThroughText)
{
    PatchOperationList written;
    PatchOperation minimal;
    minimal.command = PatchOperation::COMMAND_DELETE_FILE;
    minimal.destinationFilepath = CXFilePath("old/file");
    written.Append(minimal);
    PatchOperation full;
    full.command = PatchOperation::COMMAND_EDIT_FILE;
    // The space and the quotation marks only survive if the text form quotes and escapes them.
    full.sourceFilepath = CXFilePath("a b/\"quoted\"");
    full.sourceChecksum = CXString("0123456789abcdef0123456789abcdef");
    full.destinationFilepath = CXFilePath("a b/\"quoted\"");
    full.destinationPermissions = CXString("posix:rw-r--r--");
    full.destinationChecksum = CXString("fedcba9876543210fedcba9876543210");
    // Bits at both ends of the value are set and it still fits a positive 32-bit integer, so a cut
    // to 16 bits would show. The negative effort below checks that the sign is kept.
    full.flags = 0x7fff0003;
    full.estimatedEffort = -5;
    written.Append(full);

    DNValueRef root = DNValueRef::SwallowNew(new DNMemoryValue());
    WritePatchOperations(root, written);

    // The minimal record carries only the four keys that are always written.
    DNValueRef block = root->GetByKey(DNRawData("patch-operations"))->GetValue()->GetFirst()->GetValue();
    // The source path is written even when it is empty, while permissions, checksums and flags
    // that are empty or 0 are left out.
    EXPECT_EQ(block->Count(), 4u);
    EXPECT_FALSE(block->GetByKey(DNRawData("command"))->IsNULL());
    EXPECT_FALSE(block->GetByKey(DNRawData("source-filepath"))->IsNULL());
    EXPECT_FALSE(block->GetByKey(DNRawData("destination-filepath"))->IsNULL());
    EXPECT_FALSE(block->GetByKey(DNRawData("estimated-effort"))->IsNULL());

    PatchOperationList read;
    // Going through a string makes the reader work on parsed text and not on the values that the
    // writer put into the tree.
    ASSERT_TRUE(ReadPatchOperations(TextConfig::FromString(TextConfig::ToString(root)), read));
    ASSERT_EQ(read.GetCount(), 2ul);
    for (unsigned long i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].command, written[i].command);
        EXPECT_EQ(S(read[i].sourceFilepath.AsString()), S(written[i].sourceFilepath.AsString()));
        EXPECT_EQ(S(read[i].sourceChecksum), S(written[i].sourceChecksum));
        EXPECT_EQ(S(read[i].destinationFilepath.AsString()), S(written[i].destinationFilepath.AsString()));
        EXPECT_EQ(S(read[i].destinationPermissions), S(written[i].destinationPermissions));
        EXPECT_EQ(S(read[i].destinationChecksum), S(written[i].destinationChecksum));
        EXPECT_EQ(read[i].flags, written[i].flags);
        EXPECT_EQ(read[i].estimatedEffort, written[i].estimatedEffort);
    }
}

TEST_F(PatchOperationTest, WritingAppendsBehindExistingBlocksAndReportsUnknownCommands)
{
    DNValueRef root = TextConfig::FromString(CXString("patch-operations {\n first {\n command create-folder\n "
                                                      "destination-filepath kept\n }\n}\n"));
    PatchOperationList list;
    PatchOperation unknown;
    unknown.command = 9;
    unknown.destinationFilepath = CXFilePath("dropped");
    list.Append(unknown);
    PatchOperation folder;
    folder.command = PatchOperation::COMMAND_CREATE_FOLDER;
    folder.destinationFilepath = CXFilePath("added");
    list.Append(folder);
    // The capture has to exist before the write, because the unknown command is reported during
    // it.
    CXDebugCapture capture;
    WritePatchOperations(root, list);
    ASSERT_EQ(capture.Breaks().size(), 1u);
    EXPECT_NE(capture.Breaks()[0].find("WritePatchOperations> unknown command 9"), std::string::npos);

    PatchOperationList read;
    ASSERT_TRUE(ReadPatchOperations(root, read));
    // The unknown command costs only its own record. The block that was already there stays first,
    // and the valid record after the unknown one is still appended.
    ASSERT_EQ(read.GetCount(), 2ul);
    EXPECT_EQ(S(read[0].destinationFilepath.AsString()), "kept");
    EXPECT_EQ(S(read[1].destinationFilepath.AsString()), "added");
}

TEST(PatchPermissions, SetIDBitsAreDropped)
{
    // The letters s and g, in either case, are dropped only when they stand between "posix:" and
    // the permission characters. The letter v in the same place stays, so SGvrwxrwxrwx becomes
    // vrwxrwxrwx.
    const struct {
        const char* given;
        const char* kept;
    } rows[] = {
        {"posix:rwxr-xr-x", "posix:rwxr-xr-x"},
        {"posix:srwxr-xr-x", "posix:rwxr-xr-x"},
        {"posix:grwxr-xr-x", "posix:rwxr-xr-x"},
        {"posix:SGvrwxrwxrwx", "posix:vrwxrwxrwx"},
        {"posix:vrwxrwxrwx", "posix:vrwxrwxrwx"},
        {"x posix:sgrwxr-xr-x", "x posix:rwxr-xr-x"}, // where SetFilePermissions finds it
        {"", ""},
        {"rwsr-xr-x", "rwsr-xr-x"}, // no "posix:": changes nothing when applied either
    };
    for (const auto& row : rows)
        EXPECT_EQ(S(PatchOperation::GetPermissionsWithoutSetIDBits(CXString(row.given))), row.kept) << row.given;
}

// ---- Over the network ----

class LoopbackResolver : public DNSResolverCore {
public:
    // Any host name leads to the local machine, so the tests can use the name patches.test, which
    // the certificate is issued for, without a real DNS lookup.
    void Resolve(const CXString&, CXString& result) override { result = CXString("127.0.0.1"); }
};

class PatchControlOverHTTP : public PatchOperationTest {
protected:
    PatchControlOverHTTP()
    {
        m_http.SetResolver(&m_resolver);
        m_http.SetTimeoutsForTesting(5000, 5000);
    }
    static CXTestLoopbackServer::Handler Serve(int status, const std::string& body)
    {
        // The status and body are captured by value, since the handler runs after this function's
        // arguments are gone.
        return [status, body](CXTestConnection& connection) {
            // The request is read before the answer goes out. Closing a socket with unread input
            // can make TCP reset the connection, and the client could then lose the answer.
            connection.ReadRequestHead();
            connection.Write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        };
    }

    // Declared before m_http, which is given its address: members are destroyed in reverse order,
    // so the resolver outlives the context.
    LoopbackResolver m_resolver;
    CXHTTPContext m_http;
};

TEST_F(PatchControlOverHTTP, PlainAndSecure)
{
    CXTestTrustStore trust;
    CXTestIdentity identity = trust.Issue("patches.test", {"DNS:patches.test"});
    CXTestLoopbackServer plain(Serve(200, kTwoOperations));
    // The server gets a pointer to the identity, which is declared earlier and so is destroyed
    // after it.
    CXTestLoopbackServer secure(Serve(200, kTwoOperations), &identity);

    EXPECT_EQ(ReadPatchControlFile(CXURI(CXString::Fromf("http://patches.test:%d/c.txt", plain.GetPort())),
                                   m_operations, m_size, m_checksum, &m_http),
              CXResultCode::OK);
    EXPECT_EQ(m_operations.GetCount(), 2ul);

    // Without this, the count of 2 below could be left over from the plain request.
    m_operations.RemoveAll();
    EXPECT_EQ(ReadPatchControlFile(CXURI(CXString::Fromf("HTTPS://patches.test:%d/c.txt", secure.GetPort())),
                                   m_operations, m_size, m_checksum, &m_http),
              CXResultCode::OK);
    EXPECT_EQ(m_operations.GetCount(), 2ul);
    EXPECT_EQ(m_size, 123456789012ll);
}

TEST_F(PatchControlOverHTTP, AFailedRequestAnswersTheClientsResultAndTouchesNothing)
{
    CXTestLoopbackServer missing(Serve(404, "gone"));
    // The body is a valid control text, so the failure can only come from the status.
    CXTestLoopbackServer broken(Serve(500, kTwoOperations));
    m_operations.Append(PatchOperation());
    EXPECT_EQ(ReadPatchControlFile(CXURI(CXString::Fromf("http://patches.test:%d/c.txt", missing.GetPort())),
                                   m_operations, m_size, m_checksum, &m_http),
              CXResultCode::NotFound);
    EXPECT_EQ(ReadPatchControlFile(CXURI(CXString::Fromf("http://patches.test:%d/c.txt", broken.GetPort())),
                                   m_operations, m_size, m_checksum, &m_http),
              CXResultCode::ParamErr);
    // Both requests left the list alone, whereas a missing local file clears it.
    EXPECT_EQ(m_operations.GetCount(), 1ul);
    EXPECT_EQ(m_size, -1);
}

} // namespace
