// The headless check as a black box: the built program runs from a scratch copy of its application
// folder, without any display, against a loopback fake of the web service.
#include "app/OrvaneHeadlessCheck.h"

#include "app/DidedMain.h"
#include "app/OrvaneData.h"
#include "app/OrvaneTestSupport.h"
#include "streams/CXTestHeldLookup.h"
#include "streams/DNSResolverCore.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"
#include "system/CXMessageDigest.h"

#include <gtest/gtest.h>

#include "ui/KolmApplication.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <netdb.h>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

const std::string kStreamPath = "/streams/velmarstreamcheck.php";
const std::string kLookupPath = "/streams/getstreamfile.php";
const std::string kAnchorBytes = "the installed build's anchor file\n";

std::string Base64(const std::string& bytes)
{
    return std::string(CXMessageDigest::EncodeBase64(CXString(bytes.data(), static_cast<unsigned long>(bytes.size())),
                                                     CXStringArgument(""))
                           .GetCString());
}

std::string Build() { return CXMessageDigest::CreateHexMD5(CXString(kAnchorBytes.c_str())).GetCString(); }

class OrvaneHeadlessCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OrvaneTestInitFramework();
        static std::atomic<int> s_count{0};
        // The program keeps its records in the real user's settings folder: a bundle id of this run
        // alone, removed at the end.
        m_bundleId = "com.example.headless-test-" + std::to_string(getpid()) + "-" + std::to_string(s_count++);
        m_app.WriteDataFile("openssl.crt", m_service.GetAuthorityPEM());
        m_app.WriteDataFile("patch-config.txt", "patch-anchor-file \"bin/game\"\napplication-bundle-id \"" + m_bundleId +
                                                    "\"\nweb-service-host \"" + m_service.GetHost() + "\"\n");
        ASSERT_EQ(mkdir((m_target / "bin").c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_target / "bin/game", kAnchorBytes));
    }
    void TearDown() override
    {
        CXFilePath folder = CXFileSystem::GetUserSettingsFolderPath(CXString(m_bundleId.c_str()));
        OrvaneTestRemoveTree(folder.c_str());
    }

    void SaveRecord(const char* user, const char* password, const char* streamId)
    {
        OrvaneData record;
        record.m_username = user;
        record.m_password = password;
        record.m_streamId = streamId;
        ASSERT_TRUE(record.SaveDataForPatchFilepath(CXString(m_bundleId.c_str()), m_target.FilePath()));
    }
    OrvaneTestApplicationFolder::Outcome Check(std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments = {"--checkforpatch", "--target", m_target.Path()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return m_app.Run(arguments);
    }
    std::string StreamLine(const std::string& query) const { return "GET " + kStreamPath + "?" + query + " HTTP/1.1"; }
    std::string LookupLine(const std::string& query) const { return "GET " + kLookupPath + "?" + query + " HTTP/1.1"; }

    OrvaneTestWebService m_service;
    OrvaneTestApplicationFolder m_app{ORVANE_PATCHER_PATH};
    OrvaneTestFolder m_target;
    std::string m_bundleId;
};

void ExpectSaysWhy(const OrvaneTestApplicationFolder::Outcome& outcome, const char* why);

TEST_F(OrvaneHeadlessCheckTest, NoTargetOrNoAnchorFileIsAnErrorWithoutAnyConnection)
{
    OrvaneTestApplicationFolder::Outcome outcome = m_app.Run({"--checkforpatch"});
    EXPECT_EQ(outcome.exitCode, 2);
    ExpectSaysWhy(outcome, "--checkforpatch needs the product's folder");
    ASSERT_EQ(unlink((m_target / "bin/game").c_str()), 0);
    outcome = Check();
    EXPECT_EQ(outcome.exitCode, 2);
    ExpectSaysWhy(outcome, "no installed product in");
    // A folder or a FIFO in the anchor file's place is no build either.
    ASSERT_EQ(mkdir((m_target / "bin/game").c_str(), 0755), 0);
    EXPECT_EQ(Check().exitCode, 2);
    ASSERT_EQ(rmdir((m_target / "bin/game").c_str()), 0);
    ASSERT_EQ(mkfifo((m_target / "bin/game").c_str(), 0644), 0);
    EXPECT_EQ(Check().exitCode, 2);
    // A target that does not exist is named as such, before the program's own files are judged (a
    // program without its trust store would otherwise blame itself).
    ASSERT_EQ(unlink((m_app.Path() + "/data/openssl.crt").c_str()), 0);
    outcome = m_app.Run({"--checkforpatch", "--target", m_target / "missing"});
    EXPECT_EQ(outcome.exitCode, 2);
    ExpectSaysWhy(outcome, ("no installed product in '" + m_target / "missing" + "': the folder does not exist").c_str());
    EXPECT_EQ(outcome.output.find("damaged"), std::string::npos) << outcome.output;
    EXPECT_EQ(m_service.GetConnectionCount(), 0);
}

// A target that holds the product's folder (a disk's mount root, the folder it was installed in) is
// no build either, and the line names the folder to give instead, as the wizard's pages do.
TEST_F(OrvaneHeadlessCheckTest, AFolderHoldingTheProductNamesItsFolderInstead)
{
    m_app.WriteDataFile("patch-config.txt", "patch-anchor-file \"bin/game\"\napplication-bundle-id \"" + m_bundleId +
                                                "\"\ninstallation-folder-name \"Game\"\nweb-service-host \"" +
                                                m_service.GetHost() + "\"\n");
    ASSERT_EQ(mkdir((m_target / "Game").c_str(), 0755), 0);
    ASSERT_EQ(rename((m_target / "bin").c_str(), (m_target / "Game/bin").c_str()), 0);
    const OrvaneTestApplicationFolder::Outcome outcome = Check();
    EXPECT_EQ(outcome.exitCode, 2);
    ExpectSaysWhy(outcome, ("The product is in '" + m_target / "Game" + "': choose that folder instead.").c_str());
    EXPECT_EQ(m_service.GetConnectionCount(), 0);
}

// A configuration without its product's identity, or one of the program's own files that is not a
// regular file (a FIFO would hold the check for ever), is damaged: exit 2 with the damaged line, no
// request, and nothing written in the user's configuration folder. A good check writes nothing there
// either: it only reads the record.
TEST_F(OrvaneHeadlessCheckTest, ADamagedConfigurationIsRefusedAndTheCheckStoresNothing)
{
    const std::string config = OrvaneTestReadFile(m_app.Path() + "/data/patch-config.txt");
    const std::string configFolder = std::string(CXFileSystem::GetUserConfigFolderPath().c_str());
    struct stat before;
    ASSERT_EQ(stat(configFolder.c_str(), &before), 0);
    const struct {
        const char* name;
        std::function<void()> damage;
        const char* why;
    } rows[] = {
        {"NoBundleId",
         [&] { m_app.WriteDataFile("patch-config.txt", "patch-anchor-file \"bin/game\"\nweb-service-host \"" +
                                                           m_service.GetHost() + "\"\n"); },
         "This application is damaged. Please redownload it. (data/patch-config.txt names no usable \"application-bundle-id\")"},
        // Good keys, then a block that never closes: the keys read before the cut are not the whole.
        {"CutInsideABlock", [&] { m_app.WriteDataFile("patch-config.txt", config + "\nlocales {\n en {\n  a \"b"); },
         "This application is damaged. Please redownload it. (data/patch-config.txt is cut short or cannot be read"},
        {"NestedTooDeeply",
         [&] {
             std::string nested;
             for (int i = 0; i < 700000; ++i)
                 nested += " a {";
             m_app.WriteDataFile("patch-config.txt", config + "\n" + nested);
         },
         "This application is damaged. Please redownload it. (data/patch-config.txt is cut short or cannot be read"},
        {"FarPastItsLength",
         [&] { m_app.WriteDataFile("patch-config.txt", config + std::string(5 * 1024 * 1024, '\n')); },
         "This application is damaged. Please redownload it. (data/patch-config.txt is larger than 4194304 bytes)"},
        {"ConfigurationIsAFIFO",
         [&] {
             ASSERT_EQ(unlink((m_app.Path() + "/data/patch-config.txt").c_str()), 0);
             ASSERT_EQ(mkfifo((m_app.Path() + "/data/patch-config.txt").c_str(), 0644), 0);
         },
         "This application is damaged. Please redownload it. (data/patch-config.txt is not a regular file)"},
        {"CertificatesAreAFIFO",
         [&] {
             ASSERT_EQ(unlink((m_app.Path() + "/data/patch-config.txt").c_str()), 0);
             m_app.WriteDataFile("patch-config.txt", config);
             ASSERT_EQ(unlink((m_app.Path() + "/data/openssl.crt").c_str()), 0);
             ASSERT_EQ(mkfifo((m_app.Path() + "/data/openssl.crt").c_str(), 0644), 0);
         },
         "data/openssl.crt is missing or not a regular file"},
    };
    for (const auto& row : rows) {
        row.damage();
        const OrvaneTestApplicationFolder::Outcome outcome = Check();
        EXPECT_EQ(outcome.exitCode, 2) << row.name;
        ExpectSaysWhy(outcome, row.why);
        EXPECT_TRUE(m_service.GetRequestLines().empty()) << row.name;
        EXPECT_FALSE(OrvaneTestFileExists(configFolder + "/" + m_bundleId)) << row.name;
        EXPECT_FALSE(OrvaneTestFileExists(configFolder + "/orvane-settings.dat")) << row.name;
        EXPECT_FALSE(OrvaneTestFileExists(configFolder + "/orvane-settings.dat.lock")) << row.name;
    }
    // A trust store that holds no whole certificate is named as the cause, not the server.
    const std::string pem = m_service.GetAuthorityPEM();
    const struct {
        const char* name;
        std::string text;
    } stores[] = {
        {"Empty", ""},
        {"Cut", pem.substr(0, pem.size() / 2)},
        {"NotPEM", std::string("\x30\x82\x01\x0a\x02\x82\x01\x01\x00", 9)},
        {"AKeyOnly", "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n"},
    };
    for (const auto& store : stores) {
        (void)unlink((m_app.Path() + "/data/openssl.crt").c_str());
        m_app.WriteDataFile("openssl.crt", store.text);
        const OrvaneTestApplicationFolder::Outcome outcome = Check();
        EXPECT_EQ(outcome.exitCode, 2) << store.name;
        ExpectSaysWhy(outcome, "the trust store data/openssl.crt cannot be read");
        EXPECT_TRUE(m_service.GetRequestLines().empty()) << store.name;
    }
    struct stat after;
    ASSERT_EQ(stat(configFolder.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);

    // A good check with no saved record stores nothing either.
    ASSERT_EQ(unlink((m_app.Path() + "/data/openssl.crt").c_str()), 0);
    m_app.WriteDataFile("openssl.crt", m_service.GetAuthorityPEM());
    m_service.SetAnswer(kStreamPath, 200, "good 1\nstream \"live Live\"\ndefault-stream live\n");
    m_service.SetAnswer(kLookupPath, 200, "error no-patches-available\n");
    const OrvaneTestApplicationFolder::Outcome outcome = Check();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(outcome.output, "");
    EXPECT_FALSE(OrvaneTestFileExists(configFolder + "/" + m_bundleId));
}

// On a fresh account (an empty home, no log yet) a check that fails, for whatever reason, leaves the
// home and the temporary folder as it found them: not even a log of its diagnostics.
TEST_F(OrvaneHeadlessCheckTest, AFailedCheckOnAFreshAccountStoresNothing)
{
    OrvaneTestFolder fresh;
    std::vector<std::string> environment;
    for (const char* name : {"HOME", "TMPDIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        const std::string folder = fresh / name;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        environment.push_back(std::string(name) + "=" + folder);
    }
    const std::string config = OrvaneTestReadFile(m_app.Path() + "/data/patch-config.txt");
    const struct {
        const char* name;
        std::string config;
        int status;
    } rows[] = {
        {"Unreachable", "patch-anchor-file \"bin/game\"\napplication-bundle-id \"" + m_bundleId +
                            "\"\nweb-service-host \"127.0.0.1:1\"\n",
         200},
        {"ServiceFails", config, 500},
        {"Damaged", config + "\nlocales {\n", 200},
    };
    for (const auto& row : rows) {
        m_app.WriteDataFile("patch-config.txt", row.config);
        m_service.SetAnswer(kStreamPath, row.status, "");
        const OrvaneTestApplicationFolder::Outcome outcome =
            m_app.Run({"--checkforpatch", "--target", m_target.Path()}, nullptr, environment);
        EXPECT_EQ(outcome.exitCode, 2) << row.name << ": " << outcome.output;
        const OrvaneTestSnapshot left = OrvaneTestTakeSnapshot(fresh.Path());
        EXPECT_EQ(left.size(), 6u) << row.name;
        for (const auto& entry : left)
            EXPECT_EQ(entry.first.find('/'), std::string::npos) << row.name << ": " << entry.first;
    }
}

TEST_F(OrvaneHeadlessCheckTest, StreamCheckWithoutSavedRecordSendsEmptyAccountAndLocaleUS)
{
    m_service.SetAnswer(kStreamPath, 200, "error login_details_not_received\n");
    OrvaneTestApplicationFolder::Outcome outcome = Check({"--locale", "de"});
    // No account saved or given: the service's login_details_not_received is an error of the check,
    // not an account problem, and the line says what is missing.
    EXPECT_EQ(outcome.exitCode, 2);
    ExpectSaysWhy(outcome, "no account is saved for the target");
    EXPECT_EQ(m_service.GetRequestLines(), std::vector<std::string>{StreamLine("u=&p=&loc=US&id=" + m_bundleId)});
}

// Run as root for a user named by sudo from outside that user's login session, the check reads root's
// own record, not the user's: the line says why, not only that no account is saved.
TEST_F(OrvaneHeadlessCheckTest, ARootActingForNobodySaysWhyNoAccountIsSaved)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root acting for nobody needs root";
    m_service.SetAnswer(kStreamPath, 200, "error login_details_not_received\n");
    // The test's own process runs in no login session, and so does the program it starts.
    const CXTestLoginSession none(CXTestLoginSession::kUnset);
    CX_ASSERT_LOGIN_SESSION(none);
    OrvaneTestApplicationFolder::Outcome outcome = m_app.Run({"--checkforpatch", "--target", m_target.Path()}, nullptr,
                                                             {"SUDO_UID=4242"});
    EXPECT_EQ(outcome.exitCode, 2);
    ExpectSaysWhy(outcome, "no account is saved for the target");
    ExpectSaysWhy(outcome, "The administrator acts for nobody here: SUDO_UID names user 4242, but this program runs in no "
                           "login session of that user's.");
}

TEST_F(OrvaneHeadlessCheckTest, SavedStreamSkipsTheStreamCheckAndValuesArePercentEncoded)
{
    SaveRecord("Ann Lee", "p&ss/\xc3\xa9~", "beta 2");
    m_service.SetAnswer(kLookupPath, 200, "error no-patches-available\n");
    OrvaneTestApplicationFolder::Outcome outcome = Check();
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(m_service.GetRequestLines(),
              std::vector<std::string>{LookupLine("u=Ann%20Lee&p=p%26ss%2f%c3%a9~&stream=beta%202&build=" + Build() + "&loc=US")});
    // Nothing of the account appears in what the program writes.
    EXPECT_EQ(outcome.output.find("p&ss"), std::string::npos) << outcome.output;
}

TEST_F(OrvaneHeadlessCheckTest, OverrideIsUsedButNeverSaved)
{
    SaveRecord("saved-user", "saved-pw", "");
    m_service.SetAnswer(kLookupPath, 200, "good 1\npatch-control-file \"https://x/c\"\npatch-data-file \"https://x/d\"\n");
    const std::string override = Base64("stream-id \"release\"\npassword \"over\"\n");
    EXPECT_EQ(Check({"--settings", override}).exitCode, 1);
    EXPECT_EQ(m_service.GetRequestLines(),
              std::vector<std::string>{LookupLine("u=saved-user&p=over&stream=release&build=" + Build() + "&loc=US")});

    OrvaneData record;
    record.LoadDataForPatchFilepath(CXString(m_bundleId.c_str()), m_target.FilePath());
    EXPECT_TRUE(record.m_streamId == "");
    EXPECT_TRUE(record.m_password == "saved-pw");
}

struct ReplyRow {
    const char* name;
    int streamStatus;
    const char* streamReply;
    int lookupStatus;
    const char* lookupReply;
    int exitCode;
    int requests;
    const char* why; // in the one line on standard error (codes 2 and 3); nothing is printed for 0 and 1
};

// The saved password of the tables below: spelled so that no scratch folder's name (letters and
// digits after a dash) can hold it by chance.
constexpr const char* kSavedPassword = "pass-word";

// The check's whole output: nothing for 0 and 1; for 2 and 3 one line that starts with the program's
// name, holds why, and never the account.
void ExpectSaysWhy(const OrvaneTestApplicationFolder::Outcome& outcome, const char* why)
{
    if (outcome.exitCode == 0 || outcome.exitCode == 1) {
        EXPECT_EQ(outcome.output, "");
        return;
    }
    EXPECT_EQ(outcome.output.rfind("orvane-patcher: ", 0), 0u) << outcome.output;
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1) << outcome.output;
    EXPECT_NE(outcome.output.find(why), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find(kSavedPassword), std::string::npos) << outcome.output;
}

class OrvaneHeadlessCheckReplies : public OrvaneHeadlessCheckTest, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(OrvaneHeadlessCheckReplies, ExitCode)
{
    const ReplyRow& row = GetParam();
    SaveRecord("ann", kSavedPassword, "");
    m_service.SetAnswer(kStreamPath, row.streamStatus, row.streamReply);
    m_service.SetAnswer(kLookupPath, row.lookupStatus, row.lookupReply);
    OrvaneTestApplicationFolder::Outcome outcome = Check();
    EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.output;
    ExpectSaysWhy(outcome, row.why);
    std::vector<std::string> lines = m_service.GetRequestLines();
    ASSERT_EQ(static_cast<int>(lines.size()), row.requests);
    EXPECT_EQ(lines[0], StreamLine("u=ann&p=" + std::string(kSavedPassword) + "&loc=US&id=" + m_bundleId));
    if (row.requests == 2) {
        EXPECT_EQ(lines[1],
                  LookupLine("u=ann&p=" + std::string(kSavedPassword) + "&stream=live&build=" + Build() + "&loc=US"));
    }
}

const char* const kGoodStreams = "good 1\nstream \"live Live\"\ndefault-stream live\n";
const char* const kPatch = "good 1\npatch-control-file \"https://x/c\"\npatch-data-file \"https://x/d\"\ndescription d\n";

INSTANTIATE_TEST_SUITE_P(
    Table, OrvaneHeadlessCheckReplies,
    ::testing::Values(
        ReplyRow{"InvalidAccount", 200, "error invalid-divovera-details\n", 200, kPatch, 3, 1, "refused the account"},
        ReplyRow{"NoPatchStreams", 200, "error no-patch-streams\n", 200, kPatch, 3, 1, "no release stream for this product (no-patch-streams)"},
        ReplyRow{"NoProductsOwned", 200, "error no-products-owned\n", 200, kPatch, 3, 1, "(no-products-owned)"},
        ReplyRow{"LoginDetailsNotReceived", 200, "error login_details_not_received\n", 200, kPatch, 2, 1, "no account is saved"},
        ReplyRow{"OtherStreamError", 200, "error maintenance\n", 200, kPatch, 2, 1,
                 "the stream check answered an error (maintenance)"},
        ReplyRow{"StreamGoodNotOne", 200, "good 0\ndefault-stream live\n", 200, kPatch, 2, 1, "the stream check's reply is not understood"},
        ReplyRow{"StreamsWithoutDefault", 200, "good 1\nstream \"live Live\"\n", 200, kPatch, 3, 1, "no default release stream"},
        ReplyRow{"StreamCheckServerError", 500, "oops", 200, kPatch, 2, 1, "the stream check at 'https://"},
        // The status the server answered is the cause, whatever it is: the connection was made.
        ReplyRow{"StreamCheckNoContent", 204, "", 200, kPatch, 2, 1, "HTTP status 204: a reply without content"},
        ReplyRow{"StreamCheckMovedPermanently", 301, "", 200, kPatch, 2, 1, "HTTP status 301: a redirect, which is not followed"},
        ReplyRow{"StreamCheckFound", 302, "", 200, kPatch, 2, 1, "HTTP status 302: a redirect"},
        ReplyRow{"StreamCheckTemporaryRedirect", 307, "", 200, kPatch, 2, 1, "HTTP status 307: a redirect"},
        ReplyRow{"StreamCheckPermanentRedirect", 308, "", 200, kPatch, 2, 1, "HTTP status 308: a redirect"},
        ReplyRow{"StreamCheckUnauthorized", 401, "", 200, kPatch, 2, 1, "HTTP status 401: access refused"},
        ReplyRow{"StreamCheckForbidden", 403, "", 200, kPatch, 2, 1, "HTTP status 403: access refused"},
        ReplyRow{"StreamCheckInternalError", 500, "", 200, kPatch, 2, 1, "HTTP status 500: a failure on the server"},
        ReplyRow{"StreamCheckUnavailable", 503, "", 200, kPatch, 2, 1, "HTTP status 503: a failure on the server"},
        ReplyRow{"StreamCheckUnknownStatus", 999, "", 200, kPatch, 2, 1, "HTTP status 999, which is not a status"},
        ReplyRow{"NoPatches", 200, kGoodStreams, 200, "error no-patches-available\n", 0, 2, ""},
        ReplyRow{"PatchAvailable", 200, kGoodStreams, 200, kPatch, 1, 2, ""},
        // The check never uses the addresses: "good" 1 is a patch, whatever they are.
        ReplyRow{"GoodWithoutControlFile", 200, kGoodStreams, 200, "good 1\npatch-data-file \"https://x/d\"\n", 1, 2, ""},
        ReplyRow{"GoodWithoutDataFile", 200, kGoodStreams, 200, "good 1\npatch-control-file \"https://x/c\"\n", 1, 2, ""},
        ReplyRow{"GoodWithoutAddresses", 200, kGoodStreams, 200, "good 1\n", 1, 2, ""},
        ReplyRow{"GoodWithLineBreakInAddress", 200, kGoodStreams, 200,
                 "good 1\npatch-control-file \"https://x/c\r\nX: y\"\npatch-data-file \"https://x/d\"\n", 1, 2, ""},
        ReplyRow{"NeitherErrorNorGood", 200, kGoodStreams, 200, "description nothing\n", 2, 2, "the patch lookup's reply is not understood"},
        ReplyRow{"OtherLookupError", 200, kGoodStreams, 200, "error bad-build\n", 2, 2,
                 "the patch lookup answered an error (bad-build)"},
        ReplyRow{"LookupErrorEchoingTheQuery", 200, kGoodStreams, 200, "error bad-build?u=ann&p=pass-word\n", 2, 2,
                 "the patch lookup answered an error (bad-build)\n"},
        ReplyRow{"LookupErrorWithASecret", 200, kGoodStreams, 200, "error denied p=pass-word for ann\n", 2, 2,
                 "the patch lookup answered an error (denied for ann)\n"},
        ReplyRow{"LookupNotFound", 200, kGoodStreams, 404, "", 2, 2, "HTTP status 404: the address is not there"}),
    [](const ::testing::TestParamInfo<ReplyRow>& info) { return std::string(info.param.name); });

// The exit code of every answer of the two calls, row by row as the check's table of codes has them:
// 3 only for an account or stream the service refused or left without a default; every other answer
// that is no patch (0) or a patch (1) is an error (2), the missing account among them.
TEST(OrvaneHeadlessCheckCodes, EachAnswerOfTheTwoCallsHasItsCode)
{
    OrvaneTestInitFramework();
    const struct {
        const char* name;
        const char* reply;
        int code;
    } streamRows[] = {
        {"InvalidAccount", "error invalid-divovera-details\n", OrvaneHeadlessCheck::kAccountProblem},
        {"NoPatchStreams", "error no-patch-streams\n", OrvaneHeadlessCheck::kAccountProblem},
        {"NoProductsOwned", "error no-products-owned\n", OrvaneHeadlessCheck::kAccountProblem},
        {"LoginDetailsNotReceived", "error login_details_not_received\n", OrvaneHeadlessCheck::kError},
        {"AnotherError", "error maintenance\n", OrvaneHeadlessCheck::kError},
        {"ErrorWinsOverGood", "good 1\ndefault-stream live\nerror login_details_not_received\n",
         OrvaneHeadlessCheck::kError},
        {"GoodZero", "good 0\ndefault-stream live\n", OrvaneHeadlessCheck::kError},
        {"GoodTwo", "good 2\ndefault-stream live\n", OrvaneHeadlessCheck::kError},
        {"NeitherErrorNorGood", "default-stream live\n", OrvaneHeadlessCheck::kError},
        {"GoodWithoutDefault", "good 1\nstream \"live Live\"\n", OrvaneHeadlessCheck::kAccountProblem},
        {"GoodWithDefault", "good 1\nstream \"live Live\"\ndefault-stream live\n", OrvaneHeadlessCheck::kContinue},
    };
    for (const auto& row : streamRows) {
        CXString streamId;
        CXString why;
        EXPECT_EQ(OrvaneHeadlessCheck::HandleStreamCheckReply(row.reply, streamId, &why), row.code) << row.name;
        EXPECT_EQ(why.IsEmpty(), row.code == OrvaneHeadlessCheck::kContinue) << row.name << ": " << why.GetCString();
        EXPECT_TRUE(streamId == (row.code == OrvaneHeadlessCheck::kContinue ? "live" : "")) << row.name;
    }
    const struct {
        const char* name;
        const char* reply;
        int code;
    } lookupRows[] = {
        {"NoPatchesAvailable", "error no-patches-available\n", OrvaneHeadlessCheck::kNoPatch},
        {"Patch", "good 1\npatch-control-file \"https://x/c\"\npatch-data-file \"https://x/d\"\n",
         OrvaneHeadlessCheck::kPatchAvailable},
        {"AnotherError", "error bad-build\n", OrvaneHeadlessCheck::kError},
        {"AccountErrorOfTheStreamCheck", "error invalid-divovera-details\n", OrvaneHeadlessCheck::kError},
        {"GoodZero", "good 0\n", OrvaneHeadlessCheck::kError},
        {"NeitherErrorNorGood", "description nothing\n", OrvaneHeadlessCheck::kError},
    };
    for (const auto& row : lookupRows) {
        CXString why;
        EXPECT_EQ(OrvaneHeadlessCheck::HandlePatchLookupReply(row.reply, &why), row.code) << row.name;
        EXPECT_EQ(why.IsEmpty(), row.code != OrvaneHeadlessCheck::kError) << row.name << ": " << why.GetCString();
    }
}

TEST_F(OrvaneHeadlessCheckTest, UntrustedServerIsAnError)
{
    // The scratch folder trusts another authority than the one that issued the service's certificate.
    m_app.WriteDataFile("openssl.crt", CXTestIdentity::Make("Other CA", {}, nullptr, true).GetCertificatePEM());
    SaveRecord("ann", kSavedPassword, "live");
    m_service.SetAnswer(kLookupPath, 200, kPatch);
    const OrvaneTestApplicationFolder::Outcome outcome = Check();
    EXPECT_EQ(outcome.exitCode, 2);
    ExpectSaysWhy(outcome, "the patch lookup at 'https://");
    EXPECT_NE(outcome.output.find("the server's certificate was refused (data/openssl.crt does not vouch for it)"),
              std::string::npos)
        << outcome.output;
    EXPECT_TRUE(m_service.GetRequestLines().empty());
}

// Nothing listening at the service's address: the line says the connection could not be made, as the
// README promises, not that a reply was cut short.
TEST_F(OrvaneHeadlessCheckTest, NothingListeningCannotConnect)
{
    std::string config = OrvaneTestReadFile(m_app.Path() + "/data/patch-config.txt");
    const std::string host = m_service.GetHost();
    const size_t at = config.find(host);
    ASSERT_NE(at, std::string::npos);
    config.replace(at, host.size(), "127.0.0.1:" + std::to_string(CXTestUnusedLoopbackPort()));
    m_app.WriteDataFile("patch-config.txt", config);
    SaveRecord("ann", kSavedPassword, "live");
    const OrvaneTestApplicationFolder::Outcome outcome = Check();
    EXPECT_EQ(outcome.exitCode, 2);
    ExpectSaysWhy(outcome, "failed: could not connect to the server (nothing answers at its address and port)");
}

// In German the whole line is German, the call's name too.
TEST_F(OrvaneHeadlessCheckTest, TheCallIsNamedInTheUsersLanguage)
{
    std::string config = OrvaneTestReadFile(m_app.Path() + "/data/patch-config.txt");
    const std::string host = m_service.GetHost();
    const size_t at = config.find(host);
    ASSERT_NE(at, std::string::npos);
    config.replace(at, host.size(), "127.0.0.1:" + std::to_string(CXTestUnusedLoopbackPort()));
    config += "locales\n{\n  en\n  {\n    \"$orvane_headless_call_failed\" \"the $1 at '$2' failed: $3\"\n  }\n"
              "  de\n  {\n    \"$orvane_headless_call_failed\" \"$1 bei '$2' fehlgeschlagen: $3\"\n"
              "    \"$orvane_headless_stream_check\" \"Stream-Prüfung\"\n"
              "    \"$orvane_headless_patch_lookup\" \"Patch-Abfrage\"\n  }\n}\n";
    m_app.WriteDataFile("patch-config.txt", config);
    const struct {
        const char* language;
        bool saved;
        const char* said;
    } rows[] = {
        {"de", true, "Patch-Abfrage bei 'https://127.0.0.1:"},
        {"de", false, "Stream-Prüfung bei 'https://127.0.0.1:"},
        {"en", true, "the patch lookup at 'https://127.0.0.1:"},
        {"en", false, "the stream check at 'https://127.0.0.1:"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.language) + (row.saved ? " saved" : " fresh"));
        CXFilePath folder = CXFileSystem::GetUserSettingsFolderPath(CXString(m_bundleId.c_str()));
        OrvaneTestRemoveTree(folder.c_str());
        if (row.saved)
            SaveRecord("ann", kSavedPassword, "live");
        const OrvaneTestApplicationFolder::Outcome outcome =
            m_app.Run({"--checkforpatch", "--target", m_target.Path()}, nullptr,
                      {std::string("LANGUAGE=") + row.language, std::string("LANG=") + row.language + "_DE.UTF-8"});
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_NE(outcome.output.find(row.said), std::string::npos) << outcome.output;
    }
}

// The web service's host as the configuration names it: a host the program cannot reach (an IPv6
// address, which its IPv4 connections cannot take, or no host at all) makes the configuration damaged,
// and the line names the host; no request is made and no address is ever shown cut apart.
TEST_F(OrvaneHeadlessCheckTest, AHostThatCannotBeReachedIsADamagedConfigurationThatNamesIt)
{
    SaveRecord("ann", kSavedPassword, "live");
    m_service.SetAnswer(kLookupPath, 200, "error no-patches-available\n");
    const std::string port = m_service.GetHost().substr(m_service.GetHost().rfind(':') + 1);
    const struct {
        std::string host;
        int exitCode;
        std::string said;
    } rows[] = {
        {"[::1]:" + port, 2, "'[::1]:" + port + "' is an IPv6 address, and this program connects over IPv4 only"},
        {"[::ffff:127.0.0.1]:" + port, 2, "'[::ffff:127.0.0.1]:" + port + "' is an IPv6 address"},
        {"::1:" + port, 2, "'::1:" + port + "' is an IPv6 address"},
        {"127.0.0.1:0", 2, "'127.0.0.1:0' is no host name or IPv4 address with an optional port from 1 to 65535"},
        {"", 2, "data/patch-config.txt names no \"web-service-host\""},
        {"localhost:" + port, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        m_app.WriteDataFile("patch-config.txt", "patch-anchor-file \"bin/game\"\napplication-bundle-id \"" + m_bundleId +
                                                    "\"\nweb-service-host \"" + row.host + "\"\n");
        const size_t before = m_service.GetRequestLines().size();
        const OrvaneTestApplicationFolder::Outcome outcome = Check();
        EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.output;
        if (row.exitCode == 0) {
            EXPECT_EQ(m_service.GetRequestLines().size(), before + 1);
            continue;
        }
        ExpectSaysWhy(outcome, ("This application is damaged. Please redownload it. (data/patch-config.txt names no " +
                                std::string(row.host.empty() ? "" : "usable ") + "\"web-service-host\"")
                                   .c_str());
        ExpectSaysWhy(outcome, row.said.c_str());
        EXPECT_EQ(outcome.output.find("'1]"), std::string::npos) << outcome.output;
        EXPECT_EQ(m_service.GetRequestLines().size(), before);
    }
}

// The demo's own texts (English and German), as the product ships them.
std::string DemoLocales()
{
    const std::string demo = OrvaneTestReadFile(ORVANE_DATA_DIR "/patch-config.txt");
    const size_t at = demo.find("\nlocales\n");
    return at == std::string::npos ? std::string() : demo.substr(at + 1);
}

// Under a German language every line says its cause in German, with the demo's texts: a target that
// is not there, a build that cannot be read, the account the service does not know, a certificate
// outside its dates, an IPv6 host. Only names, paths, hosts, dates and the service's own values stay as
// they are.
TEST_F(OrvaneHeadlessCheckTest, EveryLineSpeaksTheUsersLanguage)
{
    const std::string locales = DemoLocales();
    ASSERT_FALSE(locales.empty());
    const std::string keys =
        "patch-anchor-file \"bin/game\"\napplication-bundle-id \"" + m_bundleId + "\"\nweb-service-host \"";
    const std::string good = keys + m_service.GetHost() + "\"\n" + locales;
    // A server whose certificate is no longer valid, from an authority of its own.
    const CXTestIdentity expiredAuthority = CXTestIdentity::Make("Expired Test CA", {}, nullptr, true);
    const CXTestIdentity expired =
        CXTestIdentity::Make("localhost", {"DNS:localhost"}, &expiredAuthority, false, -2 * 86400, -86400);
    CXTestLoopbackServer expiredServer([](CXTestConnection&) {}, &expired);
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> arguments;
        const char* english;
        const char* german;
    } rows[] = {
        {"TargetMissing", [] {}, {"--checkforpatch", "--target", m_target / "missing"},
         "': the folder does not exist", "': den Ordner gibt es nicht"},
        {"NoTarget", [] {}, {"--checkforpatch"}, "--checkforpatch needs the product's folder",
         "--checkforpatch braucht den Ordner des Produkts"},
        {"NoBuild", [&] { ASSERT_EQ(rename((m_target / "bin/game").c_str(), (m_target / "bin/gone").c_str()), 0); },
         {"--checkforpatch", "--target", m_target.Path()},
         "': its file 'bin/game' cannot be read (there is no such file or folder)",
         "': seine Datei 'bin/game' kann nicht gelesen werden (die Datei oder der Ordner existiert nicht)"},
        // A link loop in the product is said as the system named it, not as a time-out.
        {"BuildInALinkLoop", [&] { ASSERT_EQ(symlink("game", (m_target / "bin/game").c_str()), 0); },
         {"--checkforpatch", "--target", m_target.Path()},
         "': its file 'bin/game' cannot be read (a symbolic link is in the way)",
         "': seine Datei 'bin/game' kann nicht gelesen werden (ein symbolischer Link steht im Weg)"},
        {"NoAccount",
         [&] {
             ASSERT_EQ(unlink((m_target / "bin/game").c_str()), 0);
             ASSERT_EQ(rename((m_target / "bin/gone").c_str(), (m_target / "bin/game").c_str()), 0);
             m_service.SetAnswer(kStreamPath, 200, "error login_details_not_received\n");
         },
         {"--checkforpatch", "--target", m_target.Path()},
         "no account is saved for the target (the stream check answered login_details_not_received)",
         "für das Ziel ist kein Konto gespeichert (die Stream-Prüfung antwortete login_details_not_received)"},
        {"CertificateOutsideItsDates",
         [&] {
             (void)unlink((m_app.Path() + "/data/openssl.crt").c_str());
             m_app.WriteDataFile("openssl.crt", expiredAuthority.GetCertificatePEM());
             m_app.WriteDataFile("patch-config.txt",
                                 keys + "localhost:" + std::to_string(expiredServer.GetPort()) + "\"\n" + locales);
         },
         {"--checkforpatch", "--target", m_target.Path()},
         "the server's certificate was refused: the certificate is no longer valid (valid from ",
         "das Zertifikat des Servers wurde abgelehnt: das Zertifikat ist nicht mehr gültig (gültig von "},
        {"IPv6Host",
         [&] { m_app.WriteDataFile("patch-config.txt", keys + "[::1]:443\"\n" + locales); },
         {"--checkforpatch", "--target", m_target.Path()},
         "'[::1]:443' is an IPv6 address, and this program connects over IPv4 only",
         "'[::1]:443' ist eine IPv6-Adresse, und dieses Programm verbindet sich nur über IPv4"},
    };
    m_app.WriteDataFile("patch-config.txt", good);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        for (const char* language : {"en", "de"}) {
            const OrvaneTestApplicationFolder::Outcome outcome = m_app.Run(
                row.arguments, nullptr, {std::string("LANGUAGE=") + language, std::string("LANG=") + language + "_DE.UTF-8"});
            EXPECT_EQ(outcome.exitCode, 2) << outcome.output;
            const bool german = *language == 'd';
            EXPECT_NE(outcome.output.find(german ? row.german : row.english), std::string::npos)
                << language << ": " << outcome.output;
            if (german) {
                EXPECT_EQ(outcome.output.find(row.english), std::string::npos) << outcome.output;
            }
        }
    }
}

// ---- Deadlines: a service that drips its reply a byte at a time never holds the check ----

int s_exitCode = -1;
void RecordExit(int code) { s_exitCode = code; }

// The check run in this process, so that its deadlines can be shortened through their seams.
class OrvaneHeadlessCheckDeadlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OrvaneTestInitFramework();
        ResetDidedGlobalsForTesting();
        s_exitCode = -1;
        SetHeadlessExitForTesting(&RecordExit);
        mkdir((m_folder / "data").c_str(), 0755);
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/openssl.crt", m_service.GetAuthorityPEM()));
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch-config.txt",
                                        "patch-anchor-file \"bin/game\"\napplication-bundle-id com.example.deadline\n"
                                        "web-service-host \"" + m_service.GetHost() + "\"\n"));
        SetDataFileStartupDirectoryForTesting(m_folder.FilePath());
        CXFileSystem::SetUserHomeForTesting(m_home.FilePath());
        ASSERT_EQ(mkdir((m_target / "bin").c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_target / "bin/game", kAnchorBytes));
        m_service.SetAnswer(kStreamPath, 200, kGoodStreamsReply);
        m_service.SetAnswer(kLookupPath, 200, "good 1\npatch-control-file \"https://x/c\"\npatch-data-file \"https://x/d\"\n");
    }
    void TearDown() override
    {
        m_service.SetDripInterval(0);
        OrvaneWebService::SetExchangeDeadlineForTesting(0);
        OrvaneHeadlessCheck::SetCheckDeadlineForTesting(0);
        SetHeadlessExitForTesting(nullptr);
        SetDataFileStartupDirectoryForTesting(CXFilePath());
        CXFileSystem::SetUserHomeForTesting(CXFilePath());
        ResetDidedGlobalsForTesting();
    }
    // The exit code; what the check printed goes to printed.
    int Check(std::string& printed)
    {
        const std::string target = m_target.Path();
        const char* argv[] = {"orvane-patcher", "--checkforpatch", "--target", target.c_str()};
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(dided_ProcessArgv(4, argv));
        printed = ::testing::internal::GetCapturedStderr();
        return s_exitCode;
    }

    static constexpr const char* kGoodStreamsReply = "good 1\nstream \"live Live\"\ndefault-stream live\n";
    OrvaneTestWebService m_service;
    OrvaneTestFolder m_folder;
    OrvaneTestFolder m_home;
    OrvaneTestFolder m_target;
};

TEST_F(OrvaneHeadlessCheckDeadlineTest, ADrippingServiceEndsTheCheckWithTheCallThatTimedOut)
{
    // Each reply dripped whole would take well over ten seconds and then answer 1: only a deadline
    // ends the check with 2.
    const struct {
        const char* name;
        const char* savedStream; // "" asks the stream check first
        int exchangeMs;          // 0: the product's
        int checkMs;             // 0: the product's
        const char* call;
    } rows[] = {
        {"StreamCheckPastItsDeadline", "", 1000, 0, "stream check"},
        {"PatchLookupPastItsDeadline", "live", 1000, 0, "patch lookup"},
        {"WholeCheckPastItsDeadline", "", 0, 1000, "stream check"},
    };
    for (const auto& row : rows) {
        OrvaneData record;
        // Neither can be part of a scratch folder's name (letters and digits), which the line may hold.
        record.m_username = "user-name";
        record.m_password = "secret-pw";
        record.m_streamId = row.savedStream;
        ASSERT_TRUE(record.SaveDataForPatchFilepath("com.example.deadline", m_target.FilePath())) << row.name;
        OrvaneWebService::SetExchangeDeadlineForTesting(row.exchangeMs);
        OrvaneHeadlessCheck::SetCheckDeadlineForTesting(row.checkMs);
        m_service.SetDripInterval(250);
        std::string printed;
        EXPECT_EQ(Check(printed), 2) << row.name;
        EXPECT_NE(printed.find(std::string(row.call) + " at 'https://"), std::string::npos) << row.name << ": " << printed;
        EXPECT_NE(printed.find("timed out"), std::string::npos) << row.name << ": " << printed;
        EXPECT_EQ(printed.find("secret-pw"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("user-name"), std::string::npos) << printed;
        ResetDidedGlobalsForTesting();
    }
    // The same service answering at once: the deadlines cost a prompt answer nothing.
    m_service.SetDripInterval(0);
    std::string printed;
    EXPECT_EQ(Check(printed), 1);
    EXPECT_EQ(printed.find("timed out"), std::string::npos) << printed;
}

// A name service that never answers and a server that accepts and says nothing: the check still ends
// within its own deadline, with the time-out line. The lookup is left behind, still unanswered, when
// the check gives up.
TEST_F(OrvaneHeadlessCheckDeadlineTest, AnUnansweredLookupOrASilentServerEndsWithinTheCheck)
{
    CXTestHeldLookup lookup("");
    // Reads what comes (the TLS client's first flight) and answers nothing, until the caller hangs up.
    CXTestLoopbackServer silent([](CXTestConnection& connection) {
        char buffer[256];
        while (connection.ReadSome(buffer, sizeof(buffer)) > 0) {
        }
    });
    const struct {
        const char* name;
        std::string host;
    } rows[] = {
        {"LookupNeverAnswers", "service.test:" + std::to_string(silent.GetPort())},
        {"ServerSaysNothing", "localhost:" + std::to_string(silent.GetPort())},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch-config.txt",
                                        "patch-anchor-file \"bin/game\"\napplication-bundle-id com.example.deadline\n"
                                        "web-service-host \"" + row.host + "\"\n"));
        OrvaneHeadlessCheck::SetCheckDeadlineForTesting(1000);
        std::string printed;
        EXPECT_EQ(Check(printed), 2) << row.name;
        EXPECT_NE(printed.find("stream check at 'https://"), std::string::npos) << row.name << ": " << printed;
        // The line names the time the call really had: what was left of the check's second.
        const size_t within = printed.find("timed out (no whole reply within ");
        ASSERT_NE(within, std::string::npos) << row.name << ": " << printed;
        const int ms = atoi(printed.c_str() + within + strlen("timed out (no whole reply within "));
        EXPECT_GT(ms, 0) << row.name << ": " << printed;
        EXPECT_LE(ms, 1000) << row.name << ": " << printed;
        ResetDidedGlobalsForTesting();
    }
    // Still waiting when the check ended: the check did not wait for it.
    EXPECT_EQ(lookup.Running(), 1);
    lookup.Release();
}

// A name service that answers at once that it has no answer for now, and one that says the name does
// not exist: the line names the lookup, not the server.
TEST_F(OrvaneHeadlessCheckDeadlineTest, AFailedLookupIsNamedAsTheLookup)
{
    const struct {
        int code;
        const char* says;
    } rows[] = {
        {EAI_AGAIN, "the stream check at 'https://service.test/"},
        {EAI_AGAIN, "failed: the name lookup of 'service.test' timed out"},
        {EAI_NONAME, "failed: the host name 'service.test' does not exist"},
    };
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch-config.txt",
                                    "patch-anchor-file \"bin/game\"\napplication-bundle-id com.example.lookup\n"
                                    "web-service-host \"service.test\"\n"));
    for (const auto& row : rows) {
        DNSResolverCore::SetSystemLookupForTesting([&row](const CXString&, CXString&) { return row.code; });
        std::string printed;
        EXPECT_EQ(Check(printed), 2) << row.says;
        EXPECT_NE(printed.find(row.says), std::string::npos) << printed;
        EXPECT_EQ(printed.find("NotFound"), std::string::npos) << printed;
        ResetDidedGlobalsForTesting();
    }
    DNSResolverCore::SetSystemLookupForTesting(nullptr);
}

// A reply whose body carries more than it announces is refused on both calls of the check, whether
// its chunks run past the range of a whole-body 206 on a connection the service holds open or bytes
// follow its Content-Length, before the service ends the connection or on one it holds open: the
// check ends with 2 and names the call and the length announced. The exact whole-body 206 is a reply
// like any other.
TEST_F(OrvaneHeadlessCheckDeadlineTest, AReplyLongerThanItAnnouncesIsRefusedOnBothCalls)
{
    const std::string patch = "good 1\npatch-control-file \"https://x/c\"\npatch-data-file \"https://x/d\"\n";
    const OrvaneTestLongerReplies streams = OrvaneTestMakeLongerReplies(kGoodStreamsReply);
    const OrvaneTestLongerReplies lookup = OrvaneTestMakeLongerReplies(patch);
    const std::string streamsLonger =
        "the stream check at 'https://" + m_service.GetHost() + "/streams/velmarstreamcheck.php' failed: the reply " +
        "carries more than the " + std::to_string(strlen(kGoodStreamsReply)) + " bytes it announced\n";
    const std::string lookupLonger = "the patch lookup at 'https://" + m_service.GetHost() +
                                     "/streams/getstreamfile.php' failed: the reply carries more than the " +
                                     std::to_string(patch.size()) + " bytes it announced\n";
    const struct {
        const char* name;
        const std::string& path;
        const std::string& raw;
        bool holdOpen;
        int code;
        const std::string says;
    } rows[] = {
        {"StreamCheckChunksLonger", kStreamPath, streams.chunkedLonger, true, 2, streamsLonger},
        {"StreamCheckBytesAfterTheLength", kStreamPath, streams.lengthThenMore, false, 2, streamsLonger},
        {"StreamCheckBytesAfterTheLengthKeptOpen", kStreamPath, streams.lengthThenMoreKeptOpen, true, 2, streamsLonger},
        {"StreamCheckWholeBody206", kStreamPath, streams.exact, false, 1, ""},
        {"LookupChunksLonger", kLookupPath, lookup.chunkedLonger, true, 2, lookupLonger},
        {"LookupBytesAfterTheLength", kLookupPath, lookup.lengthThenMore, false, 2, lookupLonger},
        {"LookupBytesAfterTheLengthKeptOpen", kLookupPath, lookup.lengthThenMoreKeptOpen, true, 2, lookupLonger},
        {"LookupWholeBody206", kLookupPath, lookup.exact, false, 1, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_service.SetAnswer(kStreamPath, 200, kGoodStreamsReply);
        m_service.SetAnswer(kLookupPath, 200, patch);
        m_service.SetRawAnswer(row.path, row.raw, row.holdOpen);
        std::string printed;
        EXPECT_EQ(Check(printed), row.code) << printed;
        if (row.says.empty())
            EXPECT_EQ(printed, "");
        else
            EXPECT_EQ(printed, std::string(GetProgramName()) + ": " + row.says);
        ResetDidedGlobalsForTesting();
    }
}

// The reply rules on their own, for what a black box cannot reach cheaply.
TEST(OrvaneHeadlessCheckReplyRules, LastDefaultStreamAndOddValues)
{
    OrvaneTestInitFramework();
    CXString stream;
    EXPECT_EQ(OrvaneHeadlessCheck::HandleStreamCheckReply("good 1\ndefault-stream \"a b\"\n", stream),
              OrvaneHeadlessCheck::kContinue);
    EXPECT_TRUE(stream == "a b");
    EXPECT_EQ(OrvaneHeadlessCheck::HandleStreamCheckReply("", stream), OrvaneHeadlessCheck::kError);
    EXPECT_EQ(OrvaneHeadlessCheck::HandleStreamCheckReply("good true\ndefault-stream x\n", stream), OrvaneHeadlessCheck::kError);
    EXPECT_EQ(OrvaneHeadlessCheck::HandlePatchLookupReply("error \"\"\ngood 1\npatch-control-file c\npatch-data-file d\n"),
              OrvaneHeadlessCheck::kPatchAvailable);
}

} // namespace
