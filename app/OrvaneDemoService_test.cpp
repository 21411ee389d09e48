// The demo web service as its callers use it: the built executable started with its service folder,
// its ready line and authority file, the program's headless check against it from a scratch
// application folder laid out for the online roads, and the online patch it hands out applied by the
// patch engine (and refused when the service lies about the data).
#include "app/OrvaneTestSupport.h"
#include "app/OrvaneWebService.h"
#include "concurrency/CXMainTickForTesting.h"
#include "datanodes/TextConfig.h"
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"
#include "system/CXMessageDigest.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <functional>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <set>

namespace {

// The built service, started on a port of its own with a fresh authority; stopped with SIGTERM when
// the object goes unless a test stopped it first.
class DemoService {
public:
    explicit DemoService(const std::string& behaviour, unsigned short port = 0,
                         const std::string& folder = ORVANE_DEMO_SERVICE_DIR, const std::string& authority = std::string())
    {
        m_authorityPath = authority.empty() ? m_scratch / "authority.pem" : authority;
        std::vector<std::string> args = {ORVANE_DEMO_SERVICE_PATH, folder,          "--authority", m_authorityPath,
                                         "--port",                 std::to_string(port), "--behaviour", behaviour};
        std::vector<char*> argv;
        for (std::string& text : args)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, (m_scratch / "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        m_input = input[1];
        m_output = output[0];
        ReadReadyLine();
    }
    ~DemoService()
    {
        if (m_pid > 0)
            (void)Stop(SIGTERM);
        if (m_pid > 0) // a service that hangs (before it takes the signals as events) goes all the same
            (void)Stop(SIGKILL);
        if (m_input >= 0)
            close(m_input);
        if (m_output >= 0)
            close(m_output);
    }

    // The exit code after the signal (-1 when it did not exit by itself).
    int Stop(int signal)
    {
        kill(m_pid, signal);
        return Wait();
    }
    int CloseInput()
    {
        close(m_input);
        m_input = -1;
        return Wait();
    }
    // Waits for an exit the service makes on its own (bounded).
    int Wait()
    {
        int status = 0;
        for (int i = 0; i < 1000 && m_pid > 0; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -1;
    }

    const std::string& ReadyLine() const { return m_readyLine; }
    std::string Host() const { return "localhost:" + std::to_string(m_port); }
    unsigned short Port() const { return m_port; }
    std::string Authority() const { return OrvaneTestReadFile(m_authorityPath); }
    std::string Log() const { return OrvaneTestReadFile(m_scratch / "log.txt"); }

private:
    void ReadReadyLine()
    {
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos) {
            pollfd wait{m_output, POLLIN, 0};
            if (poll(&wait, 1, 20000) <= 0 || read(m_output, &c, 1) != 1)
                return;
            line += c;
        }
        m_readyLine = line.substr(0, line.size() - 1);
        std::smatch match;
        static const std::regex kReady("orvane-demo-service: listening on localhost:([0-9]+)");
        if (std::regex_match(m_readyLine, match, kReady))
            m_port = static_cast<unsigned short>(std::stoi(match[1]));
    }

    OrvaneTestFolder m_scratch;
    std::string m_authorityPath;
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_readyLine;
    unsigned short m_port = 0;
};

// A copy of a product folder with its modes, as an installation leaves it.
void CopyTree(const std::string& from, const std::string& to)
{
    struct stat st;
    ASSERT_EQ(stat(from.c_str(), &st), 0) << from;
    mkdir(to.c_str(), 0700);
    DIR* dir = opendir(from.c_str());
    ASSERT_NE(dir, nullptr) << from;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat child;
        ASSERT_EQ(lstat((from + "/" + name).c_str(), &child), 0);
        if (S_ISDIR(child.st_mode)) {
            CopyTree(from + "/" + name, to + "/" + name);
        } else {
            ASSERT_TRUE(OrvaneTestWriteFile(to + "/" + name, OrvaneTestReadFile(from + "/" + name)));
            chmod((to + "/" + name).c_str(), child.st_mode & 07777);
        }
    }
    closedir(dir);
    chmod(to.c_str(), st.st_mode & 07777);
}

std::string Base64(const std::string& text)
{
    return CXMessageDigest::EncodeBase64(CXString(text.c_str()), CXStringArgument("")).GetCString();
}

std::string DemoBuild(const std::string& product)
{
    return CXMessageDigest::CreateHexMD5(CXString(OrvaneTestReadFile(product + "/bin/velmar-demo").c_str())).GetCString();
}

const std::string kDemoAccount = "username \"demo\"\npassword \"velmar\"\n";

TEST(OrvaneDemoService, AnnouncesItselfWritesItsAuthorityAndEndsOnSignalOrEndOfInput)
{
    {
        DemoService service("normal");
        EXPECT_NE(service.Port(), 0) << service.ReadyLine();
        const std::string authority = service.Authority();
        EXPECT_EQ(authority.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u) << authority;
        EXPECT_NE(authority.find("-----END CERTIFICATE-----"), std::string::npos);
        EXPECT_EQ(service.Stop(SIGTERM), 0);
    }
    {
        const unsigned short port = CXTestUnusedLoopbackPort();
        DemoService service("stall", port);
        EXPECT_EQ(service.ReadyLine(), "orvane-demo-service: listening on localhost:" + std::to_string(port));
        // A parent that goes closes the pipe: the service follows.
        EXPECT_EQ(service.CloseInput(), 0);
    }
    {
        OrvaneTestFolder empty;
        DemoService service("normal", 0, empty.Path());
        EXPECT_EQ(service.ReadyLine(), "");
        EXPECT_EQ(service.Wait(), 1);
        EXPECT_NE(service.Log().find("service.txt"), std::string::npos) << service.Log();
    }
    {
        DemoService service("sulk");
        EXPECT_EQ(service.Wait(), 2);
    }
}

// The authority file is replaced, never written through: a link there (a packager's trust store
// linked to the system's bundle), a second name of another file or a FIFO becomes a file of its own
// holding the service's authority, and what it led to stays as it was.
TEST(OrvaneDemoService, TheAuthorityReplacesTheNameItIsGivenAndNothingItLeadsTo)
{
    struct Row {
        const char* name;
        std::function<bool(const std::string& name, const std::string& bundle)> lay;
    };
    const Row rows[] = {
        {"ALink", [](const std::string& name, const std::string& bundle) { return symlink(bundle.c_str(), name.c_str()) == 0; }},
        {"ASecondName", [](const std::string& name, const std::string& bundle) { return link(bundle.c_str(), name.c_str()) == 0; }},
        {"AFIFO", [](const std::string& name, const std::string&) { return mkfifo(name.c_str(), 0644) == 0; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OrvaneTestFolder scratch;
        const std::string bundle = scratch / "ca-certificates.crt", name = scratch / "openssl.crt";
        ASSERT_TRUE(OrvaneTestWriteFile(bundle, "the system's bundle\n"));
        ASSERT_TRUE(row.lay(name, bundle));
        {
            DemoService service("normal", 0, ORVANE_DEMO_SERVICE_DIR, name);
            EXPECT_NE(service.Port(), 0) << service.Log();
            EXPECT_EQ(service.Stop(SIGTERM), 0);
        }
        EXPECT_EQ(OrvaneTestReadFile(bundle), "the system's bundle\n");
        struct stat st;
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode)) << "a file of its own"; // (a FIFO left would hold the reading below)
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(OrvaneTestReadFile(name).rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
        std::set<std::string> names;
        if (DIR* dir = opendir(scratch.Path().c_str())) {
            while (dirent* entry = readdir(dir))
                names.insert(entry->d_name);
            closedir(dir);
        }
        EXPECT_EQ(names, (std::set<std::string>{".", "..", "ca-certificates.crt", "openssl.crt"})) << "nothing beside it";
    }
}

// The configuration of the online roads has no built-in patch (so the wizard asks the service), no
// host of its own (whoever starts the service adds it), and every language has every text.
TEST(OrvaneDemoService, OnlineConfigurationAsksTheServiceInEveryLanguage)
{
    OrvaneTestInitFramework();
    DNValueRef root =
        TextConfig::FromString(CXString(OrvaneTestReadFile(ORVANE_DEMO_SERVICE_DIR "/online-patch-config.txt").c_str()));
    for (const char* key : {"patch-control-file", "patch-data-file", "patch-is-installation", "web-service-host"})
        EXPECT_TRUE(root->GetByKey(DNRawData(key))->IsNULL()) << key;
    EXPECT_TRUE(root->GetByKey(DNRawData("patch-anchor-file"))->GetValue()->AsString(CXString()) == "bin/velmar-demo");
    auto keys = [&](const char* language) {
        std::set<std::string> out;
        DNValueRef texts = root->GetByKey(DNRawData("locales"))->GetValue()->GetByKey(DNRawData(language))->GetValue();
        for (DNIteratorRef entry = texts->GetFirst(); entry && !entry->IsNULL(); entry->Inc())
            out.insert(entry->GetKey()->AsString(CXString()).GetCString());
        return out;
    };
    const std::set<std::string> english = keys("en");
    EXPECT_EQ(keys("de"), english);
    for (const char* key : {"$orvane_account_prompt", "$orvane_stream_select", "$orvane_check_apply_patch", "$orvane_install"})
        EXPECT_EQ(english.count(key), 1u) << key;
}

// A scratch application folder laid out for the online roads against a running service.
class OrvaneDemoServiceCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        OrvaneTestInitFramework();
        static std::atomic<int> s_count{0};
        // The program keeps its records in the real user's settings folder: a bundle id of this run
        // alone, removed at the end.
        m_bundleId = "com.velmar.demo-service-test-" + std::to_string(getpid()) + "-" + std::to_string(s_count++);
        CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_version1);
        CopyTree(ORVANE_DEMO_PRODUCT_V2_DIR, m_version2);
    }
    void TearDown() override
    {
        CXFilePath folder = CXFileSystem::GetUserSettingsFolderPath(CXString(m_bundleId.c_str()));
        OrvaneTestRemoveTree(folder.c_str());
    }

    void LayOut(const DemoService& service)
    {
        std::string config = OrvaneTestReadFile(ORVANE_DEMO_SERVICE_DIR "/online-patch-config.txt");
        const std::string demoId = "application-bundle-id \"com.velmar.demo\"";
        ASSERT_NE(config.find(demoId), std::string::npos);
        config.replace(config.find(demoId), demoId.size(), "application-bundle-id \"" + m_bundleId + "\"");
        m_app.WriteDataFile("patch-config.txt", config + "\nweb-service-host \"" + service.Host() + "\"\n");
        m_app.WriteDataFile("openssl.crt", service.Authority());
    }
    int Check(const std::string& target, const std::string& settings = kDemoAccount)
    {
        std::vector<std::string> arguments = {"--checkforpatch", "--target", target};
        if (!settings.empty())
            arguments.insert(arguments.end(), {"--settings", Base64(settings)});
        return m_app.Run(arguments).exitCode;
    }

    OrvaneTestApplicationFolder m_app{ORVANE_PATCHER_PATH};
    OrvaneTestFolder m_targets;
    std::string m_version1 = m_targets / "Velmar Demo 1";
    std::string m_version2 = m_targets / "Velmar Demo 2";
    std::string m_bundleId;
};

TEST_F(OrvaneDemoServiceCheck, HeadlessCheckSeesThePatchForVersion1AndNoneForVersion2)
{
    DemoService service("normal");
    LayOut(service);
    EXPECT_EQ(Check(m_version1), 1);
    EXPECT_EQ(Check(m_version1, kDemoAccount + "stream-id \"beta\"\n"), 1);
    EXPECT_EQ(Check(m_version2), 0);
    EXPECT_EQ(Check(m_version1, "username \"demo\"\npassword \"wrong\"\n"), 3);
    EXPECT_EQ(Check(m_version1, kDemoAccount + "stream-id \"nightly\"\n"), 2);
    // No account at all: the service answers that it received none, an error of the check (2), not
    // an account the service refused (3).
    EXPECT_EQ(Check(m_version1, ""), 2);
    const std::string log = service.Log();
    EXPECT_NE(log.find("GET /streams/getstreamfile.php -> 200"), std::string::npos) << log;
    EXPECT_EQ(log.find('?'), std::string::npos) << "a query (and the password) reached the log:\n" << log;
}

// The program loads OpenSSL when a secure connection needs it, not at its start: a run that ends
// before going on line never maps the libraries, the check that asks the service over HTTPS loads
// them and gets its answer. The dynamic loader's own trace tells which libraries a run loaded.
TEST_F(OrvaneDemoServiceCheck, OpenSSLIsLoadedOnlyWhenTheCheckGoesOnLine)
{
    DemoService service("normal");
    LayOut(service);
    ASSERT_EQ(setenv("LD_DEBUG", "files", 1), 0);
    const OrvaneTestApplicationFolder::Outcome version = m_app.Run({"--version"});
    const OrvaneTestApplicationFolder::Outcome check =
        m_app.Run({"--checkforpatch", "--target", m_version1, "--settings", Base64(kDemoAccount)});
    unsetenv("LD_DEBUG");
    EXPECT_EQ(version.exitCode, 0);
    for (const char* library : {"libssl.so", "libcrypto.so"}) {
        EXPECT_EQ(version.output.find(library), std::string::npos) << version.output;
        EXPECT_NE(check.output.find(std::string("file=") + library), std::string::npos) << check.output;
    }
    EXPECT_NE(check.output.find("dynamically loaded by"), std::string::npos) << check.output;
    EXPECT_EQ(check.exitCode, 1) << check.output;
}

// Slow: ends only with the HTTP client's receive time-out.
TEST_F(OrvaneDemoServiceCheck, StallingServiceIsAnErrorOnceTheClientGivesUp)
{
    DemoService service("stall");
    LayOut(service);
    EXPECT_EQ(Check(m_version1), 2);
    EXPECT_NE(service.Log().find("stall"), std::string::npos);
}

// The patch a lookup hands out, applied to an installed version 1 by the patch engine as the patch
// page runs it. Lying, the service hands out data that misses its checksum: nothing changes.
class OrvaneDemoServicePatch : public OrvaneDemoServiceCheck, public ::testing::WithParamInterface<const char*> {};

TEST_P(OrvaneDemoServicePatch, OnlinePatchMakesVersion2OrLeavesVersion1)
{
    const bool lie = std::string(GetParam()) == "lie";
    DemoService service(GetParam());
    ASSERT_NE(service.Port(), 0);
    CXMainTickForTesting::EnsureStarted();
    OrvaneTestFolder startup;
    ASSERT_EQ(mkdir((startup / "data").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(startup / "data/openssl.crt", service.Authority()));
    SetDataFileStartupDirectoryForTesting(CXFilePath(startup.Path().c_str()));

    CXString body;
    const CXResultCode fetched = OrvaneWebService::Fetch(
        OrvaneWebService::MakePatchLookupAddress(CXString(service.Host().c_str()), "demo", "velmar", "release",
                                                 CXString(DemoBuild(m_version1).c_str()), "US"),
        body);
    const OrvaneWebService::PatchLookupReply reply = OrvaneWebService::ReadPatchLookupReply(body);
    OrvaneTask::ProgressInfo record;
    if (fetched.IsOK() && reply.outcome == OrvaneWebService::PatchLookupReply::kPatch) {
        OrvaneTask_ApplyFilePatches task;
        task.Init(CXURI(reply.controlAddress), CXURI(reply.dataAddress));
        EXPECT_TRUE(task.SetTaskFilepath(CXFilePath(m_version1.c_str())));
        task.StartTask();
        record = OrvaneTestTickUntilEnded(task);
    }
    SetDataFileStartupDirectoryForTesting(CXFilePath());
    ASSERT_EQ(fetched, CXResultCode::OK);
    ASSERT_EQ(reply.outcome, OrvaneWebService::PatchLookupReply::kPatch) << body.GetCString();
    EXPECT_TRUE(OrvaneWebService::IsUsablePatchAddress(reply.dataAddress));

    if (lie) {
        EXPECT_EQ(record.state, OrvaneTask::ProgressInfo::STATE_FAILED);
        EXPECT_NE(std::string(record.error.GetCString()).find("checksum"), std::string::npos) << record.error.GetCString();
        EXPECT_EQ(OrvaneTestTakeSnapshot(m_version1), OrvaneTestTakeSnapshot(ORVANE_DEMO_PRODUCT_DIR));
    } else {
        EXPECT_EQ(record.state, OrvaneTask::ProgressInfo::STATE_SUCCEEDED) << record.error.GetCString();
        EXPECT_EQ(OrvaneTestTakeSnapshot(m_version1), OrvaneTestTakeSnapshot(ORVANE_DEMO_PRODUCT_V2_DIR));
    }
    // Nothing but the target changes beside it: the downloaded data file is gone again.
    DIR* dir = opendir(m_targets.Path().c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Velmar Demo 1", "Velmar Demo 2"}));
}

INSTANTIATE_TEST_SUITE_P(Behaviours, OrvaneDemoServicePatch, ::testing::Values("normal", "lie"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
