#include "worker/OrvaneWorker.h"
#include "worker/OrvaneLauncher.h"

#include "worker/OrvaneElevation.h"
#include "worker/OrvaneInstalledProduct.h"
#include "worker/OrvaneRootRules.h"
#include "worker/OrvaneRootsHalf.h"
#include "worker/OrvaneSelfDeletion.h"
#include "app/OrvaneTestRootTempMountPoint.h"
#include "app/OrvaneTestRootsPlaces.h"
#include "app/OrvaneTestSupport.h"
#include "worker/OrvaneWorkerProtocol.h"
#include "patch/OrvaneDiffTestSupport.h"
#include "patch/OrvaneKillPointTestSupport.h"
#include "patch/OrvaneRemovalRecord.h"
#include "worker/OrvaneRemovalAttackTestSupport.h"
#include "patch/OrvanePatchSegments.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "patch/OrvaneTask_Uninstall.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXMessageDigest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <functional>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <chrono>
#include <thread>
#include <unistd.h>

using namespace orvane_test;

namespace {

using Info = OrvaneTask::ProgressInfo;

std::string S(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

std::string MD5(const std::string& bytes)
{
    return S(CXMessageDigest::CreateHexMD5(CXString(bytes.data(), static_cast<unsigned long>(bytes.size()))));
}

// ---- The protocol, both ways ----

// Root's road meets a disk mounted read-only before its own rules and says so: a patch or an
// uninstall of a product there, and an installation into a folder still to be made there. Run in a
// child with a mount namespace of its own, so the mounts vanish with it.
TEST(OrvaneWorkerReadOnlyDiskTest, EveryRoadSaysTheDiskIsReadOnly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    OrvaneTestFolder folder;
    const std::string product = folder / "Product", disk = folder / "disk";
    ASSERT_EQ(mkdir(product.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((product + "/bin").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(product + "/bin/tool", "tool"));
    ASSERT_TRUE(OrvaneTestWriteFile(product + "/uninstall.dat", std::string(4, '\0')));
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto bindReadOnly = [](const std::string& path) {
            return mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                   mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        };
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !bindReadOnly(product) || !bindReadOnly(disk))
            _exit(100);
        int code = 0;
        const struct {
            std::string target;
            bool installing;
            bool uninstall;
        } rows[] = {{product, false, false}, {product, false, true}, {disk + "/Game", true, false}};
        for (size_t i = 0; i < 3; ++i) {
            OrvaneTargetFolder held;
            const CXString refusal = OrvaneWorker::OpenTarget(CXFilePath(rows[i].target.c_str()), rows[i].installing,
                                                              rows[i].uninstall, "bin/tool", held);
            if (std::string(refusal.GetCString()).find("read-only") == std::string::npos)
                code |= 1 << i;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the patch, 2: the uninstall, 4: the installation was not refused as "
                                          "read-only; 100: no mount";
}

TEST(OrvaneWorkerProtocolTest, EveryTextTravelsUnchanged)
{
    const std::vector<std::vector<std::string>> rows = {
        {"start"},
        {"control", "https://updates.example.com/c.txt?u=ann&p=se\tcret"},
        {"progress", "3", "3f000000", "Copying \"levels\"\\", "line one\nline two\r\n", ""},
        {"refused", std::string(1000, '\\')},
        {"", "", ""},
    };
    for (const std::vector<std::string>& fields : rows) {
        const std::string line = OrvaneWorkerProtocol::Encode(fields);
        ASSERT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only";
        std::vector<std::string> back;
        ASSERT_TRUE(OrvaneWorkerProtocol::Decode(line.substr(0, line.size() - 1), back)) << line;
        EXPECT_EQ(back, fields);
    }
}

TEST(OrvaneWorkerProtocolTest, WhatEncodeCannotMakeIsRefused)
{
    std::vector<std::string> fields;
    for (const std::string& line : {std::string(), std::string("a\\"), std::string("a\\x"), std::string("a\rb"),
                                    std::string("a\0b", 3), std::string(OrvaneWorkerProtocol::kMaxLineBytes + 1, 'a')})
        EXPECT_FALSE(OrvaneWorkerProtocol::Decode(line, fields)) << line.size();
}

TEST(OrvaneWorkerProtocolTest, AProgressRecordArrivesExactlyAndNothingElseCountsAsOne)
{
    Info info;
    info.state = Info::STATE_RETRY_QUESTION;
    info.progress = 0.1f;
    info.status = "Working";
    info.error = "The data file is damaged.";
    info.detail = "result 7\n/opt/x";
    const std::string line = OrvaneWorkerProtocol::EncodeProgress(info);
    std::vector<std::string> fields;
    ASSERT_TRUE(OrvaneWorkerProtocol::Decode(line.substr(0, line.size() - 1), fields));
    Info back;
    ASSERT_TRUE(OrvaneWorkerProtocol::DecodeProgress(fields, back));
    EXPECT_EQ(back.state, info.state);
    EXPECT_EQ(back.progress, info.progress) << "bit for bit";
    EXPECT_EQ(S(back.status), "Working");
    EXPECT_EQ(S(back.error), S(info.error));
    EXPECT_EQ(S(back.detail), S(info.detail));

    const std::vector<std::vector<std::string>> bad = {
        {"progress", "8", "00000000", "", "", ""},         // no such state
        {"progress", "-1", "00000000", "", "", ""},
        {"progress", "3", "7fc00000", "", "", ""},         // not a number
        {"progress", "3", "40000000", "", "", ""},         // 2.0
        {"progress", "3", "3F000000", "", "", ""},         // not as Encode spells it
        {"progress", "3", "00000000", "", ""},             // a field short
        {"status", "3", "00000000", "", "", ""},
    };
    for (const std::vector<std::string>& row : bad)
        EXPECT_FALSE(OrvaneWorkerProtocol::DecodeProgress(row, back)) << row[1] << " " << row[2];
}

TEST(OrvaneWorkerProtocolTest, LinesArriveWhateverPiecesTheStreamCutsThemInto)
{
    const std::string stream = OrvaneWorkerProtocol::Encode({"a", "b"}) + OrvaneWorkerProtocol::Encode({"c"}) +
                               OrvaneWorkerProtocol::Encode({std::string(9000, 'x')});
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), stream.size()}) {
        OrvaneWorkerProtocol::LineReader reader;
        std::vector<std::string> lines;
        std::string line;
        for (size_t at = 0; at < stream.size(); at += piece) {
            reader.Add(stream.data() + at, std::min(piece, stream.size() - at));
            while (reader.Next(line))
                lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 3u) << piece;
        EXPECT_EQ(lines[0], "a\tb");
        EXPECT_EQ(lines[2].size(), 9000u);
    }
    // A line that never ends is refused before it fills the memory.
    OrvaneWorkerProtocol::LineReader reader;
    const std::string chunk(4096, 'y');
    for (size_t n = 0; n <= OrvaneWorkerProtocol::kMaxLineBytes / chunk.size(); ++n)
        reader.Add(chunk.data(), chunk.size());
    EXPECT_TRUE(reader.Failed());
}

// ---- The worker, run in this process on one end of a socket ----

class OrvaneWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OrvaneTestInitFramework();
        mkdir((m_folder / "data").c_str(), 0755);
        SetDataFileStartupDirectoryForTesting(m_folder.FilePath());
        CXFileSystem::SetApplicationFilePathForTesting(m_folder.FilePath(OrvaneWorker::kProgramName));
        OrvaneWorker::SetInvokingUserForTesting(kUser);
        // The worker removes leftover copies of killed runs: in a scratch folder here.
        mkdir((m_folder / "copies").c_str(), 0755);
        OrvaneElevation::SetCopyRootForTesting(m_folder.FilePath("copies"));
        // The scratch folder lies in /tmp, which others may change: accepted here, but for the tests
        // of that refusal.
        OrvaneRootRules::SetAcceptedSharedFolderForTesting("/tmp");
        // The product: a folder of the user's with its anchor file.
        m_product = m_folder / "Product";
        mkdir(m_product.c_str(), 0755);
        mkdir((m_product + "/bin").c_str(), 0755);
        ASSERT_TRUE(OrvaneTestWriteFile(m_product + "/bin/tool", "old tool\n"));
        ASSERT_TRUE(OrvaneTestWriteFile(m_product + "/uninstall.dat", std::string(4, '\0')));
        Configure("");
    }
    void TearDown() override
    {
        if (m_thread.joinable()) {
            Close();
            m_thread.join();
        }
        SetDataFileStartupDirectoryForTesting(CXFilePath());
        CXFileSystem::SetApplicationFilePathForTesting(CXFilePath());
        OrvaneWorker::SetInvokingUserForTesting(-1);
        OrvaneElevation::SetCopyRootForTesting(CXFilePath());
        OrvaneRootRules::SetAcceptedSharedFolderForTesting(std::string());
        CXLocalisedStringUnload(nullptr);
    }
    void Configure(const std::string& extra)
    {
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch-config.txt",
                                        "application-bundle-id com.example.product\npatch-anchor-file bin/tool\n"
                                        "web-service-host \"updates.example.com:8443\"\n" + extra));
    }
    // Starts the worker with these arguments (after the program's name) on a thread.
    void Start(std::vector<std::string> arguments)
    {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        m_wizard = pair[0];
        m_arguments = {OrvaneWorker::kProgramName};
        m_arguments.insert(m_arguments.end(), arguments.begin(), arguments.end());
        m_thread = std::thread([this, end = pair[1]] {
            std::vector<const char*> argv;
            for (const std::string& argument : m_arguments)
                argv.push_back(argument.c_str());
            m_exitCode = OrvaneWorker::Run(static_cast<int>(argv.size()), argv.data(), end, end);
            close(end);
        });
    }
    void Say(const std::vector<std::string>& fields)
    {
        const std::string line = OrvaneWorkerProtocol::Encode(fields);
        ASSERT_EQ(send(m_wizard, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    }
    // Says a line to a worker that may have refused its command line and gone before reading it.
    void Offer(const std::vector<std::string>& fields)
    {
        const std::string line = OrvaneWorkerProtocol::Encode(fields);
        (void)send(m_wizard, line.data(), line.size(), MSG_NOSIGNAL);
    }
    // The next line the worker says; empty fields at its end (or after 30 s).
    std::vector<std::string> Hear()
    {
        std::string line;
        for (;;) {
            if (m_reader.Next(line)) {
                std::vector<std::string> fields;
                EXPECT_TRUE(OrvaneWorkerProtocol::Decode(line, fields)) << line;
                return fields;
            }
            pollfd p = {m_wizard, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0)
                return {};
            char buffer[4096];
            const ssize_t n = read(m_wizard, buffer, sizeof(buffer));
            if (n <= 0)
                return {};
            m_reader.Add(buffer, static_cast<size_t>(n));
        }
    }
    // Every field the worker says until its "end" line (or the end), each followed by '|'.
    std::string HearAllUntilEnd()
    {
        std::string said;
        for (std::vector<std::string> line = Hear(); !line.empty() && line[0] != "end"; line = Hear())
            for (const std::string& field : line)
                said += field + "|";
        return said;
    }
    // Hears lines until one of this verb (or the end).
    std::vector<std::string> HearUntil(const std::string& verb, const std::function<bool(const std::vector<std::string>&)>& also = nullptr)
    {
        for (;;) {
            std::vector<std::string> fields = Hear();
            if (fields.empty() || (fields[0] == verb && (!also || also(fields))))
                return fields;
        }
    }
    int Finish()
    {
        m_thread.join();
        return m_exitCode;
    }
    // Lays a built-in patch beside the program (data/patch-control.txt and data/patch.bin) that makes
    // the folders, then the files, each with its bytes.
    void LayBuiltInPatch(const std::vector<std::string>& folders, const std::vector<std::pair<std::string, std::string>>& files)
    {
        std::string operations, records;
        for (const std::string& folder : folders)
            operations += "  op {\n    command create-folder\n    destination-filepath \"" + folder +
                          "\"\n    destination-permissions \"posix:rwxr-xr-x\"\n  }\n";
        for (const auto& [path, bytes] : files) {
            operations += "  op {\n    command create-file\n    destination-filepath \"" + path +
                          "\"\n    destination-permissions \"posix:rw-r--r--\"\n    destination-checksum \"" + MD5(bytes) +
                          "\"\n  }\n";
            records += DataRecord(bytes, MD5(bytes));
        }
        const std::string data = ZLibCompress(records);
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch-control.txt",
                                        "datafilesize " + std::to_string(data.size()) + "\ndatafilechecksum \"" + MD5(data) +
                                            "\"\norvane-version 1\npatch-operations {\n" + operations + "}\n"));
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch.bin", data));
    }
    // Configures an online patch on service: its control file (served at /files/control.txt) makes
    // "levels/level-3.txt" of kOnlineLevel. Answers the data file, which the caller serves (or not)
    // at /files/patch.bin.
    std::string ServeOnlineLevelPatch(OrvaneTestWebService& service)
    {
        EXPECT_TRUE(OrvaneTestWriteFile(m_folder / "data/openssl.crt", service.GetAuthorityPEM()));
        EXPECT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch-config.txt",
                                        "application-bundle-id com.example.product\npatch-anchor-file bin/tool\n"
                                        "web-service-host \"" + service.GetHost() + "\"\n"));
        const std::string data = ZLibCompress(DataRecord(kOnlineLevel, MD5(kOnlineLevel)));
        service.SetAnswer("/files/control.txt", 200,
                          "datafilesize " + std::to_string(data.size()) + "\ndatafilechecksum \"" + MD5(data) +
                              "\"\norvane-version 1\npatch-operations {\n  op {\n    command create-file\n"
                              "    destination-filepath \"levels/level-3.txt\"\n"
                              "    destination-permissions \"posix:rw-r--r--\"\n    destination-checksum \"" +
                              MD5(kOnlineLevel) + "\"\n  }\n}\n");
        return data;
    }
    static constexpr const char* kOnlineLevel = "level three\n";
    void Close()
    {
        if (m_wizard >= 0)
            close(m_wizard);
        m_wizard = -1;
    }

    static constexpr uid_t kUser = 4242;
    OrvaneTestFolder m_folder;
    std::string m_product;
    int m_wizard = -1;
    std::vector<std::string> m_arguments;
    std::thread m_thread;
    int m_exitCode = -1;
    OrvaneWorkerProtocol::LineReader m_reader;
};

// Every input that the worker does not take is one "refused" line that names it, and exit code 2,
// before anything is changed.
// A row's texts name the scratch folder "@".
struct RefusalRow {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> control; // handed over before the start
    std::string named;                // what the refusal names
    bool needsRoot = false;
};

class OrvaneWorkerRefusalTest : public OrvaneWorkerTest, public ::testing::WithParamInterface<RefusalRow> {
protected:
    std::string InScratch(std::string text) const
    {
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + m_folder.Path().size()))
            text.replace(at, 1, m_folder.Path());
        return text;
    }
};

TEST_P(OrvaneWorkerRefusalTest, EachInputItDoesNotTakeIsRefusedWithALineNamingIt)
{
    const RefusalRow& row = GetParam();
    // A folder of another user's needs root to make; and a link above the target is refused only to
    // root, as a user may keep a games folder behind one.
    if (row.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "the refusal is root's";
    Configure("installation-folder-name Product\n");
    (void)!symlink(m_folder.Path().c_str(), (m_folder / "link").c_str());
    mkdir((m_folder / "Other").c_str(), 0755);
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "Other/uninstall.dat", std::string(4, '\0')));
    mkdir((m_folder / "Other/bin").c_str(), 0755);
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "Other/bin/tool", "x"));
    if (geteuid() == 0) {
        ASSERT_EQ(chown((m_folder / "Other").c_str(), kUser + 1, kUser + 1), 0);
    }
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "outside.txt", "x"));
    std::vector<std::string> arguments;
    for (const std::string& argument : row.arguments)
        arguments.push_back(InScratch(argument));
    std::vector<std::string> control;
    for (const std::string& field : row.control)
        control.push_back(InScratch(field));
    m_reader = OrvaneWorkerProtocol::LineReader();
    Start(arguments);
    if (!control.empty())
        Offer(control);
    Offer({"start"});
    const std::vector<std::string> line = Hear();
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[0], "refused");
    EXPECT_NE(line[1].find(InScratch(row.named)), std::string::npos) << line[1];
    EXPECT_EQ(line[1].find("p=secret"), std::string::npos);
    EXPECT_EQ(Finish(), OrvaneWorker::kExitRefused);
    Close();
    EXPECT_TRUE(OrvaneTestFileExists(m_product + "/bin/tool"));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OrvaneWorkerRefusalTest,
    ::testing::Values(
        RefusalRow{"UnknownOption", {"--target", "@/Product", "--escalationstage", "1", "--launchtargetonexit"}, {}, "--launchtargetonexit"},
        RefusalRow{"SettingsOnTheCommandLine", {"--target", "@/Product", "--escalationstage", "1", "--settings", "x"}, {}, "--settings"},
        RefusalRow{"NoStage", {"--target", "@/Product"}, {}, "--escalationstage"},
        RefusalRow{"StageZero", {"--target", "@/Product", "--escalationstage", "0"}, {}, "'0'"},
        RefusalRow{"RelativeTarget", {"--target", "Product", "--escalationstage", "1"}, {}, "'Product'"},
        RefusalRow{"DotDotInTheTarget", {"--target", "@/x/../Product", "--escalationstage", "1"}, {}, "x/../Product"},
        RefusalRow{"LinkOnTheWay", {"--target", "@/link/Product", "--escalationstage", "1"}, {}, "through a link", true},
        RefusalRow{"AnotherUsersFolder", {"--target", "@/Other", "--escalationstage", "1", "--uninstall"}, {}, "Other", true},
        RefusalRow{"NoProductThere", {"--target", "@/data", "--escalationstage", "1"}, {}, "'bin/tool' is missing"},
        // The folder that holds the product is refused with the product's folder to give instead.
        RefusalRow{"TheFolderHoldingTheProduct", {"--target", "@", "--escalationstage", "1"}, {},
                   "is missing. The product is in '@/Product': choose that folder instead."},
        RefusalRow{"PlainHttp", {"--target", "@/Product", "--escalationstage", "2"}, {"control", "http://updates.example.com:8443/c"},
                   "http://updates.example.com"},
        RefusalRow{"AnotherHost", {"--target", "@/Product", "--escalationstage", "2"},
                   {"control", "https://evil.example.com:8443/c?u=ann&p=secret"}, "evil.example.com"},
        RefusalRow{"AnotherPort", {"--target", "@/Product", "--escalationstage", "2"}, {"control", "https://updates.example.com/c"},
                   "https://updates.example.com/c"},
        RefusalRow{"AFileOutsideTheDataFolder", {"--target", "@/Product", "--escalationstage", "2"},
                   {"control", "file://@/outside.txt"}, "outside.txt"},
        RefusalRow{"AFileLeavingTheDataFolder", {"--target", "@/Product", "--escalationstage", "2"},
                   {"control", "file://@/data/../outside.txt"}, "outside.txt"}),
    [](const ::testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

// The built worker program under a tracer, as an administrator runs it under strace: it removes a
// product and ends by itself (no thread of its pool left running, so no break stops it with SIGSTOP),
// and its debug lines go to root's own log, not to the standard error the wizard reads. It runs in a
// mount namespace of its own in which scratch folders stand for root's log folder (/tmp/kolm-0) and
// root's home (where its note of the removal lies while the removal runs), and the product is reached
// through a folder of root's own (a tmpfs over /mnt): below the test's folder in /tmp, which others may
// change, root removes nothing.
TEST(OrvaneWorkerProgram, EndsByItselfUnderATracerAndKeepsItsStandardErrorClean)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the worker program is root's";
    OrvaneTestFolder folder;
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string app = folder / "app";
    const std::string product = folder / "Product";
    const std::string rootTmp = folder / "tmp";
    const std::string rootHome = folder / "root";
    for (const std::string& made : {app, app + "/data", product, product + "/bin", rootTmp, rootHome})
        ASSERT_EQ(mkdir(made.c_str(), 0755), 0) << made;
    ASSERT_EQ(chmod(rootTmp.c_str(), 0700), 0);
    ASSERT_EQ(chmod(rootHome.c_str(), 0700), 0);
    const std::string rootsHome = OrvaneTestRootsPlaces::RootsHome();
    ASSERT_FALSE(rootsHome.empty());
    const std::string reached = "/mnt/orvane-worker-program", reachedProduct = reached + "/Product";
    // The child opens the test's folder in its own namespace at this number, named before the fork.
    constexpr int kHeldFolder = 100;
    const std::string heldPath = "/proc/self/fd/" + std::to_string(kHeldFolder);
    OrvaneTestRootTempMountPoint mountPoint;
    ASSERT_TRUE(mountPoint.Hold()) << strerror(errno);
    const std::string program = OrvaneTestReadFile(ORVANE_WORKER_PATH);
    ASSERT_NE(program, "<missing>");
    ASSERT_TRUE(OrvaneTestWriteFile(app + "/orvane-patcher-worker", program));
    ASSERT_EQ(chmod((app + "/orvane-patcher-worker").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(app + "/data/patch-config.txt",
                                    "application-bundle-id com.example.product\npatch-anchor-file bin/tool\n"));
    ASSERT_TRUE(OrvaneTestWriteFile(product + "/bin/tool", "tool"));
    ASSERT_TRUE(OrvaneTestWriteFile(product + "/uninstall.dat", std::string(4, '\0')));
    const std::string errors = folder / "stderr.txt";
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const std::string path = app + "/orvane-patcher-worker";
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    // The leak checker of an address-sanitizer build cannot run in a traced process: it would end the
    // worker with an error of its own. The worker's environment, made before the fork, turns it off.
    std::vector<std::string> environment;
    std::string sanitizerOptions = "ASAN_OPTIONS=detect_leaks=0";
    for (char** entry = environ; *entry; ++entry) {
        if (strncmp(*entry, "ASAN_OPTIONS=", 13) == 0)
            sanitizerOptions = std::string(*entry) + ":detect_leaks=0";
        else
            environment.emplace_back(*entry);
    }
    environment.push_back(sanitizerOptions);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here to the exec: the test process has threads.
        const int error = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (error < 0 || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(120);
        // Root's log folder and home, and the way to the product through root's own /mnt.
        const int held = open(folder.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (held < 0 || dup2(held, kHeldFolder) != kHeldFolder ||
            mount(rootTmp.c_str(), OrvaneTestRootTempMountPoint::kPath, nullptr, MS_BIND, nullptr) != 0 ||
            mount(rootHome.c_str(), rootsHome.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount("tmpfs", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 || mkdir(reached.c_str(), 0755) != 0 ||
            mount(heldPath.c_str(), reached.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(121);
        close(kHeldFolder);
        close(held);
        if (dup2(pair[1], 0) < 0 || dup2(pair[1], 1) < 0 || dup2(error, 2) < 0)
            _exit(123);
        char byte = 0;
        if (read(go[0], &byte, 1) != 1)  // until the tracer holds it
            _exit(124);
        const char* argv[] = {path.c_str(), "--target", reachedProduct.c_str(), "--escalationstage", "2", "--uninstall", nullptr};
        execve(path.c_str(), const_cast<char* const*>(argv), envp.data());
        _exit(127);
    }
    close(pair[1]);
    close(go[0]);
    int status = 0;
    ASSERT_EQ(ptrace(PTRACE_SEIZE, child, nullptr, nullptr), 0);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    // The wizard's side on a thread of its own: "start", then every line until the end.
    std::string heard;
    std::thread wizard([&heard, fd = pair[0]] {
        const char start[] = "start\n";
        (void)!send(fd, start, sizeof start - 1, MSG_NOSIGNAL);
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
            if (n > 0)
                heard.append(buffer, static_cast<size_t>(n));
    });
    // The tracer, as strace traces: signals are handed on, a stop of the whole process is kept.
    bool exited = false;
    int exitCode = -1;
    for (int waited = 0; waited < 30000 && !exited; ) {
        const pid_t got = waitpid(child, &status, WNOHANG | __WALL);
        if (got == 0) {
            usleep(10000);
            waited += 10;
            continue;
        }
        if (got != child)
            break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            exited = true;
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (WIFSTOPPED(status)) {
            const int signal = WSTOPSIG(status);
            if ((status >> 16) == PTRACE_EVENT_STOP)
                (void)ptrace(PTRACE_LISTEN, child, nullptr, nullptr);  // stopped, as under strace
            else
                (void)ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal == SIGTRAP ? 0 : signal)));
        }
    }
    if (!exited) {
        kill(child, SIGKILL);
        while (waitpid(child, &status, __WALL) == child && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        }
    }
    shutdown(pair[0], SHUT_RDWR);
    wizard.join();
    close(pair[0]);
    EXPECT_TRUE(exited) << "the traced worker never ended";
    EXPECT_EQ(exitCode, OrvaneWorker::kExitSucceeded) << heard;
    EXPECT_NE(heard.find("end\t4\n"), std::string::npos) << heard;
    EXPECT_FALSE(OrvaneTestFileExists(product));
    EXPECT_TRUE(OrvaneTestTakeSnapshot(rootHome + "/" + OrvaneRemovalRecord::kFolderBelowHome).empty())
        << "the note of the removal went with the folder";
    EXPECT_TRUE(OrvaneTestFileExists(rootHome + "/" + OrvaneRemovalRecord::kFolderBelowHome)) << "in root's home laid over";
    EXPECT_EQ(OrvaneTestReadFile(errors), "") << "debug lines reached the wizard's standard error";
    struct stat st;
    if (lstat((rootTmp + "/orvane-patcher.log").c_str(), &st) == 0) {
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// Root's half as the sudo road starts it (the built program serving a window it started): before the
// window can ask anything it takes what killed runs left in root's places (a copy of the worker in
// /var/tmp, a staged patch log in root's log folder), though the road then ends before any worker;
// and it answers the target page's check of a folder inside one only root may enter as the worker
// program run on the same road does: an installation takes a new folder there, and an empty one.
// Run in a mount namespace of its own in which scratch folders stand for /var/tmp, root's log folder
// and root's home, and the folders are reached through a folder of root's own (a tmpfs over /mnt).
TEST(OrvaneWorkerProgram, RootsHalfTakesWhatKilledRunsLeftAndChecksATargetAsTheWorkerDoes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's half serves only as root";
    OrvaneTestFolder folder;
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string app = folder / "app", rootTmp = folder / "tmp", rootHome = folder / "root";
    const std::string varTmp = folder / "var-tmp", rootOnly = folder / "rootonly";
    for (const std::string& made : {app, app + "/data", rootTmp, rootHome, varTmp, rootOnly, rootOnly + "/empty"})
        ASSERT_EQ(mkdir(made.c_str(), 0755), 0) << made;
    for (const std::string& own : {rootTmp, rootHome, rootOnly})
        ASSERT_EQ(chmod(own.c_str(), 0700), 0);
    ASSERT_EQ(chmod(varTmp.c_str(), 01777), 0);
    const std::string rootsHome = OrvaneTestRootsPlaces::RootsHome();
    ASSERT_FALSE(rootsHome.empty());
    const std::string reached = "/mnt/orvane-roots-half-check";
    const std::string program = OrvaneTestReadFile(ORVANE_WORKER_PATH);
    ASSERT_NE(program, "<missing>");
    ASSERT_TRUE(OrvaneTestWriteFile(app + "/" + OrvaneWorker::kProgramName, program));
    ASSERT_EQ(chmod((app + "/" + OrvaneWorker::kProgramName).c_str(), 0755), 0);
    const std::string configuration =
        "application-bundle-id com.example.product\npatch-anchor-file bin/tool\npatch-is-installation 1\n";
    ASSERT_TRUE(OrvaneTestWriteFile(app + "/data/patch-config.txt", configuration));
    // What killed runs left: the worker's copy of its application folder, and a staged patch log of a
    // process that is gone.
    const std::string copy = varTmp + "/orvane-Wk12Ab";
    const std::string copied = copy + "/0badc0de_" + OrvaneWorker::kProgramName + "/app";
    ASSERT_EQ(mkdir(copy.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((copy + "/0badc0de_" + OrvaneWorker::kProgramName).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(copied.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((copied + "/data").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(copied + "/data/patch-config.txt", configuration));
    ASSERT_TRUE(OrvaneTestWriteFile(copied + "/" + OrvaneWorker::kProgramName, program));
    const pid_t gone = OrvaneTestGoneProcessID();
    ASSERT_GT(gone, 0);
    const std::string staged = rootTmp + "/orvane-log.txt." + std::to_string(gone) + ".tmp";
    ASSERT_TRUE(OrvaneTestWriteFile(staged, "half a log"));
    OrvaneTestRootTempMountPoint mountPoint;
    ASSERT_TRUE(mountPoint.Hold()) << strerror(errno);
    ASSERT_TRUE(WaitUntilNoOtherThreadRuns(std::chrono::seconds(kKillPointRunSeconds)));
    const pid_t child = ForkTheChild();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UseFreshThreadStacksInThisChild();
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(rootTmp.c_str(), OrvaneTestRootTempMountPoint::kPath, nullptr, MS_BIND, nullptr) != 0 ||
            mount(rootHome.c_str(), rootsHome.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(varTmp.c_str(), "/var/tmp", nullptr, MS_BIND, nullptr) != 0 ||
            mount("tmpfs", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 || mkdir(reached.c_str(), 0755) != 0 ||
            mount(folder.Path().c_str(), reached.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(120);
        const std::string path = reached + "/app/" + OrvaneWorker::kProgramName;
        // Root's half, started as the launcher starts it: the window is its child.
        int channel[2], printed[2], said[2], hold[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0 || pipe2(printed, O_CLOEXEC) != 0 ||
            pipe2(said, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0)
            _exit(121);
        const pid_t half = fork();
        if (half == 0) {
            const pid_t window = fork();
            if (window == 0) {
                close(hold[1]);
                char byte;
                while (read(hold[0], &byte, 1) < 0) {
                }
                _exit(7);
            }
            for (const int fd : {channel[0], printed[0], said[0]})
                (void)fcntl(fd, F_SETFD, 0);
            const std::string serve = std::string(OrvaneRootsHalf::kServeOption) + std::to_string(channel[0]);
            const std::string named = std::string(OrvaneRootsHalf::kWindowOption) + std::to_string(window);
            const std::string pipes = std::string(OrvaneRootsHalf::kOutputOption) + std::to_string(printed[0]) + "," +
                                      std::to_string(said[0]);
            execl(path.c_str(), OrvaneWorker::kProgramName, serve.c_str(), named.c_str(), pipes.c_str(),
                  static_cast<char*>(nullptr));
            _exit(91);
        }
        for (const int fd : {channel[0], printed[0], said[0], printed[1], said[1], hold[0]})
            close(fd);
        for (const char* target : {"/new", "/empty"}) {
            SCOPED_TRACE(target);
            const std::vector<std::string> arguments = {"--target", reached + "/rootonly" + target, "--escalationstage", "1"};
            CXString refusal("unanswered");
            EXPECT_TRUE(OrvaneRootsHalf::AskCheck(channel[1], arguments, refusal));
            EXPECT_EQ(S(refusal), "");
            // Answered once root's half took what killed runs left, before any worker ran.
            EXPECT_FALSE(OrvaneTestFileExists(copy)) << "root's half left the copy a killed run left";
            EXPECT_FALSE(OrvaneTestFileExists(staged)) << "root's half left the staged log of a killed run";
            // The worker program on the same road (at its second stage, which makes no copy).
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
                _exit(122);
            const pid_t worker = fork();
            if (worker == 0) {
                if (dup2(pair[1], 0) < 0 || dup2(pair[1], 1) < 0)
                    _exit(93);
                execl(path.c_str(), OrvaneWorker::kProgramName, "--target", arguments[1].c_str(), "--escalationstage", "2",
                      static_cast<char*>(nullptr));
                _exit(92);
            }
            close(pair[1]);
            const std::string cancel = OrvaneWorkerProtocol::Encode({"cancel"});
            (void)send(pair[0], cancel.data(), cancel.size(), MSG_NOSIGNAL);
            std::string heard;
            char buffer[4096];
            for (ssize_t n; (n = read(pair[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
                if (n > 0)
                    heard.append(buffer, static_cast<size_t>(n));
            close(pair[0]);
            int ended = 0;
            EXPECT_EQ(waitpid(worker, &ended, 0), worker);
            EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == OrvaneWorker::kExitFailed) << ended << " " << heard;
            EXPECT_EQ(heard.find("refused"), std::string::npos) << heard;
        }
        // The window ends, and root's half with it.
        close(channel[1]);
        close(hold[1]);
        int ended = 0;
        EXPECT_TRUE(OrvaneTestWaitForChild(half, ended, 30)) << "root's half did not end with its window";
        fflush(stdout);
        _exit(HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 120) << "no namespace with root's places laid over";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's rows failed: see its lines above";
}

// The port https names by default is its own: an address that spells it out names the same place,
// whichever side spells it; any other port is another place.
TEST(OrvaneWorkerAddress, TheDefaultPortSpelledOutIsTheSamePlace)
{
    const struct {
        const char* address;
        const char* host;
        bool accepted;
    } rows[] = {
        {"https://updates.example.com:443/c", "updates.example.com", true},
        {"https://updates.example.com/c", "updates.example.com:443", true},
        {"https://updates.example.com:443/c", "updates.example.com:443", true},
        {"https://updates.example.com/c", "updates.example.com", true},
        {"https://updates.example.com:8443/c", "updates.example.com", false},
        {"https://updates.example.com/c", "updates.example.com:8443", false},
        {"https://updates.example.com:80/c", "updates.example.com", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.address) + " on " + row.host);
        const CXString refusal = OrvaneWorker::CheckAddress(row.address, row.host, CXFilePath("/nonexistent"));
        EXPECT_EQ(refusal.IsEmpty(), row.accepted) << refusal.GetCString();
    }
}

// The worker reports the task's record and its end; the addresses came on its input.
TEST_F(OrvaneWorkerTest, AnUninstallReportsItsProgressAndItsEnd)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a product the administrator may remove is root's: needs root";
    // Not the program's own folder: at stage 2 the work runs here.
    Start({"--target", m_product, "--escalationstage", "2", "--uninstall"});
    Say({"start"});
    const std::vector<std::string> end = HearUntil("end");
    ASSERT_EQ(end.size(), 2u);
    EXPECT_EQ(end[1], "4");
    EXPECT_EQ(Finish(), OrvaneWorker::kExitSucceeded);
    EXPECT_FALSE(OrvaneTestFileExists(m_product));
}

// A worker whose wizard goes away cancels its task, which rolls back what it changed: here while the
// task waits for the answer to its retry question about a data file it could not fetch. The addresses of an online patch come on the worker's input.
TEST_F(OrvaneWorkerTest, AWorkerWhoseWizardIsGoneCancelsAndRollsBack)
{
    OrvaneTestWebService service;
    (void)ServeOnlineLevelPatch(service);
    // The data file cannot be fetched: the task asks whether to try again.
    service.SetAnswer("/files/patch.bin", 503, "busy");
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_product);
    Start({"--target", m_product, "--escalationstage", "2"});
    Say({"control", "https://" + service.GetHost() + "/files/control.txt"});
    Say({"data", "https://" + service.GetHost() + "/files/patch.bin"});
    Say({"start"});
    std::string heard;
    const std::vector<std::string> question = HearUntil("progress", [&heard](const std::vector<std::string>& fields) {
        for (const std::string& field : fields)
            heard += field + "|";
        heard += "\n";
        return fields.size() > 1 && fields[1] == "6";
    });
    ASSERT_FALSE(question.empty()) << "no retry question, but:\n" << heard;
    Close();
    EXPECT_EQ(Finish(), OrvaneWorker::kExitFailed);
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_product), before);
}

// A worker that never hears "start" (its input held open by whoever has it, saying nothing) ends within
// its bound having done nothing, rather than waiting for ever.
TEST_F(OrvaneWorkerTest, AWorkerThatHearsNoStartEndsWithinItsBoundHavingDoneNothing)
{
    OrvaneWorker::SetStartWaitForTesting(300);
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_product);
    Start({"--target", m_product, "--escalationstage", "2"});
    // The worker's end closes its side: the wizard's read then ends (waited for with room to spare).
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
        pollfd p = {m_wizard, POLLIN, 0};
        char buffer[4096];
        ended = poll(&p, 1, 100) > 0 && read(m_wizard, buffer, sizeof buffer) == 0;
    }
    EXPECT_TRUE(ended) << "the worker still waits for its start";
    Close();
    EXPECT_EQ(Finish(), OrvaneWorker::kExitFailed);
    // Put back once the worker's thread, which reads it, has been joined.
    OrvaneWorker::SetStartWaitForTesting(0);
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_product), before);
}

// An online patch through the worker over a held download that the task cannot use (a link, a FIFO,
// a folder, a second name of another file, a file of somebody else): the patch downloads afresh, the patched product keeps no
// "patcher-temp", and what the held name led to stays as it was.
class OrvaneWorkerHeldDownloadTest : public OrvaneWorkerTest,
                                     public ::testing::WithParamInterface<OrvaneTestUnusableHeldDownload> {};

TEST_P(OrvaneWorkerHeldDownloadTest, AHeldDownloadThatCannotBeUsedIsTakenAwayWithoutFollowingIt)
{
    const OrvaneTestUnusableHeldDownload& row = GetParam();
    if (row.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "a file of somebody else needs root to make";
    OrvaneTestWebService service;
    const std::string data = ServeOnlineLevelPatch(service);
    service.SetAnswer("/files/patch.bin", 200, data);
    const std::string outside = m_folder / "outside.bin";
    ASSERT_TRUE(OrvaneTestWriteFile(outside, "not the patch's data"));
    ASSERT_EQ(mkdir((m_product + "/patcher-temp").c_str(), 0755), 0);
    ASSERT_TRUE(row.lay(m_product + "/patcher-temp/download-" + MD5(data) + ".part", outside));
    m_reader = OrvaneWorkerProtocol::LineReader();
    Start({"--target", m_product, "--escalationstage", "2"});
    Say({"control", "https://" + service.GetHost() + "/files/control.txt"});
    Say({"data", "https://" + service.GetHost() + "/files/patch.bin"});
    Say({"start"});
    const std::string said = HearAllUntilEnd();
    EXPECT_EQ(Finish(), OrvaneWorker::kExitSucceeded) << said;
    Close();
    EXPECT_EQ(OrvaneTestReadFile(m_product + "/levels/level-3.txt"), kOnlineLevel);
    EXPECT_FALSE(OrvaneTestFileExists(m_product + "/patcher-temp"));
    EXPECT_EQ(OrvaneTestReadFile(outside), "not the patch's data");
    struct stat st;
    ASSERT_EQ(lstat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "no second name left in the product";
}

INSTANTIATE_TEST_SUITE_P(Held, OrvaneWorkerHeldDownloadTest, ::testing::ValuesIn(OrvaneTestUnusableHeldDownloads()),
                         [](const ::testing::TestParamInfo<OrvaneTestUnusableHeldDownload>& info) {
                             return std::string(info.param.name);
                         });

// ---- The administrator's menu entry of a product whose folder went ----

// An uninstall cut short after the product's folder went leaves root's menu entry in the system's
// applications folder, which the user's instance may not remove: asked to uninstall the folder that
// is gone, the worker removes that entry, and only an entry that is ours, a regular file with one
// name, root's alone, in a folder root's alone, naming exactly that folder, which is gone. Anything
// else is refused, naming why, and nothing is removed.
class OrvaneWorkerLeftoverEntryTest : public OrvaneWorkerTest {
protected:
    void SetUp() override
    {
        OrvaneWorkerTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "root's entries need root";
        ASSERT_EQ(mkdir((m_folder / "share").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(m_applications.c_str(), 0755), 0);
        OrvaneInstalledProduct::SetSystemApplicationsFolderForTesting(CXFilePath(m_applications.c_str()));
        ASSERT_EQ(mkdir((m_folder / "Other").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        OrvaneInstalledProduct::SetSystemApplicationsFolderForTesting(CXFilePath());
        OrvaneWorkerTest::TearDown();
    }
    static std::string EntryText(const std::string& folder, bool ours)
    {
        return "[Desktop Entry]\nType=Application\nName=Product\nExec=\"" + folder + "/bin/tool\"\nPath=" + folder +
               "\n" + (ours ? "X-Orvane-Registered=true\n" : "");
    }
    // Asks the worker to uninstall target: empty when it ended well, else the refusal.
    // At stage 2 the work runs in this process (at stage 1 an uninstall goes on from a copy).
    std::string Uninstall(const std::string& target, const char* stage = "1")
    {
        m_reader = OrvaneWorkerProtocol::LineReader();
        Start({"--target", target, "--escalationstage", stage, "--uninstall"});
        Offer({"start"});
        std::vector<std::string> line;
        do
            line = Hear();
        while (!line.empty() && line[0] != "end" && line[0] != "refused");
        const int code = Finish();
        Close();
        if (line.size() == 2 && line[0] == "refused" && code == OrvaneWorker::kExitRefused)
            return line[1];
        if (line.size() == 2 && line[0] == "end" && line[1] == "4" && code == OrvaneWorker::kExitSucceeded)
            return std::string();
        return "ended with exit code " + std::to_string(code);
    }

    const std::string m_gone = m_folder / "Gone";
    const std::string m_applications = m_folder / "share/applications";
    const std::string m_entry = m_applications + "/com.example.product.desktop";
};

TEST_F(OrvaneWorkerLeftoverEntryTest, RootsEntryForTheFolderThatWentIsRemoved)
{
    ASSERT_TRUE(OrvaneTestWriteFile(m_entry, EntryText(m_gone, true)));
    EXPECT_EQ(Uninstall(m_gone), "");
    EXPECT_FALSE(OrvaneTestFileExists(m_entry));
    // Nothing left for that folder: asked again, the worker says the folder is not there.
    const std::string again = Uninstall(m_gone);
    EXPECT_NE(again.find("is gone: there is nothing left to remove"), std::string::npos) << again;
}

// An empty folder of root's is nobody's product by itself: asked to uninstall it, the worker refuses and
// leaves it, also when root's own entry names it or it carries the uninstall's mark. Only root's own
// note of a removal that began on it (an uninstall cut short just before the folder went) has it
// finished, and the note goes with it.
TEST_F(OrvaneWorkerLeftoverEntryTest, AnEmptyFolderIsRemovedOnlyOnRootsOwnNoteOfItsRemoval)
{
    const std::string empty = m_folder / "Empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    const std::string refusal = Uninstall(empty, "2");
    EXPECT_NE(refusal.find("does not hold the product"), std::string::npos) << refusal;
    EXPECT_TRUE(OrvaneTestFileExists(empty));

    ASSERT_TRUE(OrvaneTestWriteFile(m_entry, EntryText(empty, true)));
    EXPECT_NE(Uninstall(empty, "2").find("does not hold the product"), std::string::npos) << "our entry names it";
    EXPECT_TRUE(OrvaneTestFileExists(empty));
    ASSERT_TRUE(OrvaneTestWriteFile(empty + "/" + OrvaneTargetFolder::kRemovalMarkName, ""));
    EXPECT_NE(Uninstall(empty, "2").find("does not hold the product"), std::string::npos) << "the mark alone";
    EXPECT_TRUE(OrvaneTestFileExists(empty + "/" + OrvaneTargetFolder::kRemovalMarkName));
    ASSERT_EQ(unlink((empty + "/" + OrvaneTargetFolder::kRemovalMarkName).c_str()), 0);

    ASSERT_EQ(OrvaneRemovalRecord::Note(CXFilePath(empty.c_str())), CXResultCode::OK);
    EXPECT_EQ(Uninstall(empty, "2"), "");
    EXPECT_FALSE(OrvaneTestFileExists(empty));
    EXPECT_FALSE(OrvaneTestFileExists(m_entry)) << "the entry goes once the folder is gone";
    EXPECT_FALSE(OrvaneRemovalRecord::Names(CXFilePath(empty.c_str()))) << "the note goes with the folder";
}

// The uninstall's mark, which anyone may leave anywhere, makes no folder a product the worker removes:
// not a folder others may change (sticky as /tmp, or open to all), not the caller's home, not a folder
// of the caller's that is no product (with root's own entry naming it, or without), whoever made the
// mark. Each is refused, naming why, and nothing there is removed.
TEST_F(OrvaneWorkerLeftoverEntryTest, AMarkAnyoneMayLeaveMakesNoFolderAProductTheWorkerRemoves)
{
    constexpr uid_t kSecondUser = 4545;
    ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
    const OrvaneRemovalAttack attack(m_folder / "attack", kUser, kSecondUser);
    ASSERT_EQ(mkdir((m_folder / "attack").c_str(), 0755), 0);
    for (const bool rootsEntry : {false, true}) {
        for (const OrvaneRemovalAttackRow& row : attack.Rows()) {
            SCOPED_TRACE(row.name + (rootsEntry ? ", root's entry names it" : ""));
            ASSERT_TRUE(attack.Lay(row));
            if (rootsEntry) {
                ASSERT_TRUE(OrvaneTestWriteFile(m_entry, EntryText(row.target, true)));
            }
            const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(row.target);
            // At stage 2 the work would run in this process: refused, nothing is removed.
            const std::string refusal = Uninstall(row.target, "2");
            EXPECT_TRUE(refusal.find("other users may change") != std::string::npos ||
                        refusal.find("does not hold the product") != std::string::npos)
                << refusal;
            EXPECT_EQ(OrvaneTestTakeSnapshot(row.target), before);
        }
    }
}

// The machine's /tmp with the uninstall's mark in it, made by the user root acts for, a second user or
// root: the worker asked to uninstall /tmp refuses, and root's folders and files there and the user's
// stay. /tmp is a tmpfs of a child process's own mount namespace here, so that nothing of the machine's
// is at stake; the test's own folder is laid into it again at its own path.
TEST_F(OrvaneWorkerLeftoverEntryTest, TheMachinesTemporaryFolderMarkedByAnyoneIsNoProduct)
{
    const std::string own = m_folder.Path();
    ASSERT_EQ(own.rfind("/tmp/", 0), 0u) << "the test's folder lies in /tmp";
    ASSERT_TRUE(WaitUntilNoOtherThreadRuns(std::chrono::seconds(kKillPointRunSeconds)));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UseFreshThreadStacksInThisChild();
        // Held in the new namespace before /tmp is covered: a mount of another namespace cannot be laid.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(120);
        const int held = open(own.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (held < 0 || mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
            _exit(120);
        for (size_t slash = own.find('/', 5); slash != std::string::npos; slash = own.find('/', slash + 1))
            (void)mkdir(own.substr(0, slash).c_str(), 0755);
        if (mkdir(own.c_str(), 0755) != 0 ||
            mount(("/proc/self/fd/" + std::to_string(held)).c_str(), own.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(121);
        // What /tmp holds of root's and of the user's.
        if (mkdir("/tmp/.X11-unix", 01777) != 0 || chmod("/tmp/.X11-unix", 01777) != 0 || mkdir("/tmp/kolm-0", 0700) != 0 ||
            !OrvaneTestWriteFile("/tmp/.X11-unix/X0", "the display") ||
            !OrvaneTestWriteFile("/tmp/kolm-0/orvane-patcher.log", "root's log") ||
            !OrvaneTestWriteFile("/tmp/root-file", "root's") || !OrvaneTestWriteFile("/tmp/user-file", "the user's") ||
            chown("/tmp/user-file", kUser, kUser) != 0)
            _exit(122);
        const std::string mark = std::string("/tmp/") + OrvaneTargetFolder::kRemovalMarkName;
        const std::string ownTop = own.substr(5, own.find('/', 5) - 5);
        for (const uid_t maker : {kUser, uid_t(4545), uid_t(0)}) {
            for (const char* accepted : {"/tmp", ""}) {
                SCOPED_TRACE("the mark made by " + std::to_string(maker) + (*accepted ? ", /tmp accepted above" : ""));
                OrvaneRootRules::SetAcceptedSharedFolderForTesting(accepted);
                if (!OrvaneTestWriteFile(mark, "") || chown(mark.c_str(), maker, maker) != 0)
                    _exit(123);
                const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot("/tmp", ownTop);
                const std::string refusal = Uninstall("/tmp", "2");
                EXPECT_TRUE(refusal.find("other users may change '/tmp'") != std::string::npos ||
                            refusal.find("does not hold the product") != std::string::npos)
                    << refusal;
                EXPECT_EQ(OrvaneTestTakeSnapshot("/tmp", ownTop), before);
            }
        }
        OrvaneRootRules::SetAcceptedSharedFolderForTesting("/tmp");
        fflush(stdout);
        _exit(HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "120-123: the child's /tmp could not be laid; 1: see its lines above";
}

TEST_F(OrvaneWorkerLeftoverEntryTest, AnythingButOurOwnEntryOfAFolderThatWentIsRefused)
{
    struct Row {
        const char* name;
        std::function<void()> lay; // lays the entry (and what it needs)
        const char* reason;        // what the refusal says
    };
    const std::string entry = m_entry, gone = m_gone, other = m_folder / "Other", folder = m_folder.Path();
    const std::vector<Row> rows = {
        {"NotOurs", [&] { ASSERT_TRUE(OrvaneTestWriteFile(entry, EntryText(gone, false))); }, "did not write it"},
        {"ALinkInItsPlace",
         [&] {
             ASSERT_TRUE(OrvaneTestWriteFile(folder + "/elsewhere.desktop", EntryText(gone, true)));
             ASSERT_EQ(symlink((folder + "/elsewhere.desktop").c_str(), entry.c_str()), 0);
         },
         "it is a link"},
        {"ItsFolderStillThere", [&] { ASSERT_TRUE(OrvaneTestWriteFile(entry, EntryText(other, true))); },
         "does not name the folder"},
        {"OwnedByTheUser",
         [&] {
             ASSERT_TRUE(OrvaneTestWriteFile(entry, EntryText(gone, true)));
             ASSERT_EQ(chown(entry.c_str(), kUser, kUser), 0);
         },
         "not the administrator's alone"},
        {"WritableByOthers",
         [&] {
             ASSERT_TRUE(OrvaneTestWriteFile(entry, EntryText(gone, true)));
             ASSERT_EQ(chmod(entry.c_str(), 0666), 0);
         },
         "not the administrator's alone"},
        {"ASecondName",
         [&] {
             ASSERT_TRUE(OrvaneTestWriteFile(folder + "/elsewhere.desktop", EntryText(gone, true)));
             ASSERT_EQ(link((folder + "/elsewhere.desktop").c_str(), entry.c_str()), 0);
         },
         "one name"},
        {"AFolderOthersMayWrite",
         [&] {
             ASSERT_TRUE(OrvaneTestWriteFile(entry, EntryText(gone, true)));
             ASSERT_EQ(chmod((folder + "/share/applications").c_str(), 0777), 0);
         },
         "its folder is not the administrator's alone"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.lay();
        if (HasFatalFailure())
            return;
        struct stat before;
        ASSERT_EQ(lstat(entry.c_str(), &before), 0);
        const std::string refusal = Uninstall(gone);
        EXPECT_NE(refusal.find(row.reason), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(entry), std::string::npos) << refusal;
        struct stat after;
        ASSERT_EQ(lstat(entry.c_str(), &after), 0) << "nothing removed";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_TRUE(OrvaneTestFileExists(other));
        ASSERT_EQ(unlink(entry.c_str()), 0);
        (void)unlink((folder + "/elsewhere.desktop").c_str()); // only some rows lay it
        ASSERT_EQ(chmod((folder + "/share/applications").c_str(), 0755), 0);
    }
}

// A whole uninstall through the worker takes root's own entry for the folder with it; an entry that
// names another folder stays.
TEST_F(OrvaneWorkerLeftoverEntryTest, AnUninstallTakesRootsEntryForItsFolderWithIt)
{
    for (const bool forThisFolder : {false, true}) {
        SCOPED_TRACE(forThisFolder ? "for this folder" : "for another folder");
        if (!OrvaneTestFileExists(m_product)) {
            ASSERT_EQ(mkdir(m_product.c_str(), 0755), 0);
            ASSERT_EQ(mkdir((m_product + "/bin").c_str(), 0755), 0);
            ASSERT_TRUE(OrvaneTestWriteFile(m_product + "/bin/tool", "old tool\n"));
            ASSERT_TRUE(OrvaneTestWriteFile(m_product + "/uninstall.dat", std::string(4, '\0')));
        }
        ASSERT_TRUE(OrvaneTestWriteFile(m_entry, EntryText(forThisFolder ? m_product : m_gone, true)));
        m_reader = OrvaneWorkerProtocol::LineReader();
        Start({"--target", m_product, "--escalationstage", "2", "--uninstall"});
        Say({"start"});
        const std::vector<std::string> end = HearUntil("end");
        ASSERT_EQ(end.size(), 2u);
        EXPECT_EQ(end[1], "4");
        EXPECT_EQ(Finish(), OrvaneWorker::kExitSucceeded);
        Close();
        EXPECT_FALSE(OrvaneTestFileExists(m_product));
        EXPECT_EQ(OrvaneTestFileExists(m_entry), !forThisFolder);
    }
}

// A product's folder moved away while the worker's uninstall takes it apart, and another folder put at
// its name (by whoever may change the folder above): the uninstall stops, leaving both, and root's menu
// entry for the product goes with the product, rather than naming what now lies at the name. A folder
// whose removal stops with it still at its name (another user's file in it, which root leaves) keeps
// its entry.
TEST_F(OrvaneWorkerLeftoverEntryTest, AProductFolderReplacedDuringTheUninstallTakesRootsEntryWithIt)
{
    struct Row {
        const char* name;
        bool replace; // the folder moved away and another one put at its name
        bool entryStays;
    };
    const Row rows[] = {{"TheFolderStaysAtItsName", false, true}, {"AnotherFolderAtItsName", true, false}};
    const std::string moved = m_folder / "Moved";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OrvaneTestRemoveTree(m_product);
        OrvaneTestRemoveTree(moved);
        ASSERT_EQ(mkdir(m_product.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_product + "/bin").c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_product + "/bin/tool", "old tool\n"));
        ASSERT_TRUE(OrvaneTestWriteFile(m_product + "/uninstall.dat", std::string(4, '\0') + PrefixedString(m_product + "/bin/tool")));
        ASSERT_TRUE(OrvaneTestWriteFile(m_entry, EntryText(m_product, true)));
        bool swapped = !row.replace;
        OrvaneTask_Uninstall::SetBeforeDeletesHookForTesting([&] {
            if (row.replace)
                swapped = rename(m_product.c_str(), moved.c_str()) == 0 && mkdir(m_product.c_str(), 0755) == 0 &&
                          OrvaneTestWriteFile(m_product + "/someone-elses", "not the product");
            else // another user's file, which root leaves: the removal stops with the folder in place
                swapped = OrvaneTestWriteFile(m_product + "/someone-elses", "not the product") &&
                          chown((m_product + "/someone-elses").c_str(), 4545, 4545) == 0;
        });
        m_reader = OrvaneWorkerProtocol::LineReader();
        Start({"--target", m_product, "--escalationstage", "2", "--uninstall"});
        Say({"start"});
        std::vector<std::string> line;
        do
            line = Hear();
        while (!line.empty() && line[0] != "end");
        (void)Finish();
        Close();
        OrvaneTask_Uninstall::SetBeforeDeletesHookForTesting(std::function<void()>());
        ASSERT_TRUE(swapped);
        ASSERT_EQ(line.size(), 2u);
        EXPECT_EQ(line[1], "5") << "the uninstall did not stop";
        EXPECT_EQ(OrvaneTestReadFile(m_product + "/someone-elses"), "not the product") << "what is at the name stays";
        EXPECT_EQ(OrvaneTestFileExists(moved), row.replace) << "the moved folder stays where it went";
        EXPECT_EQ(OrvaneTestFileExists(m_entry), row.entryStays);
    }
}

// ---- Killed at any file-system call, the same road through the worker again finishes ----

class OrvaneWorkerKillTest : public OrvaneWorkerTest {
protected:
    void SetUp() override
    {
        OrvaneWorkerTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "a product the administrator may install or remove is root's: needs root";
    }
    // The kill table of an uninstall through the worker (below), with or without root's menu entry.
    void RunUninstallKillTable(bool rootsEntry);
    // Runs the worker with these arguments in a child process, killed on entering its file-system
    // call at (see RunKilledAtCall); its wizard said "start" before it began.
    KillPointRun RunWorkerKilledAt(int at, const std::vector<std::string>& arguments)
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const std::string start = OrvaneWorkerProtocol::Encode({"start"});
        EXPECT_EQ(send(pair[0], start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
        std::vector<std::string> all = {OrvaneWorker::kProgramName};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const KillPointRun run = RunKilledAtCall(at, [&all, end = pair[1]] {
            std::vector<const char*> argv;
            for (const std::string& argument : all)
                argv.push_back(argument.c_str());
            return OrvaneWorker::Run(static_cast<int>(argv.size()), argv.data(), end, end);
        });
        m_lastSaid = WhatWasSaid(pair[0]);
        m_saidToJudge = true;
        close(pair[0]);
        close(pair[1]);
        return run;
    }
    // What a killed worker had said on its line, as its wizard judges it.
    struct Said {
        bool ended = false; // it said its end
        OrvaneWorkerProtocol::CutShort left = OrvaneWorkerProtocol::CutShort::BeforeItsCommit;
    };
    static Said WhatWasSaid(int fd)
    {
        OrvaneWorkerProtocol::LineReader reader;
        char buffer[16384];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
            reader.Add(buffer, static_cast<size_t>(n));
        Said said;
        int32_t lastState = OrvaneTask::ProgressInfo::STATE_NOT_STARTED;
        int commitStage = 0;
        bool removal = false;
        std::string line;
        std::vector<std::string> fields;
        OrvaneTask::ProgressInfo info;
        while (reader.Next(line))
            if (OrvaneWorkerProtocol::Decode(line, fields)) {
                if (OrvaneWorkerProtocol::DecodeProgress(fields, info))
                    lastState = info.state;
                commitStage = std::max(commitStage, OrvaneWorkerProtocol::DecodeCommit(fields, &removal));
                said.ended |= fields[0] == "end";
            }
        said.left = OrvaneWorkerProtocol::JudgeCutShort(lastState, commitStage, removal);
        return said;
    }
    Said m_lastSaid;
    // Whether what the worker killed last said is yet to be judged: true once after each killed run
    // whose worker did not say its end.
    bool TakeSaidToJudge()
    {
        const bool judge = m_saidToJudge && !m_lastSaid.ended;
        m_saidToJudge = false;
        return judge;
    }
    bool m_saidToJudge = false;
    // Every file in the target is one of the product's files, whole; and, with whole, every one is
    // there and the staging folder is gone. Empty, or what is wrong.
    static std::string ProductFaults(const std::string& target,
                                     const std::vector<std::pair<std::string, std::string>>& files, bool whole)
    {
        std::string faults;
        for (const auto& [path, entry] : OrvaneTestTakeSnapshot(target, "patcher-temp")) {
            if (entry.rfind("file ", 0) != 0)
                continue;
            bool found = false;
            for (const auto& [name, bytes] : files)
                found |= name == path && entry.size() >= bytes.size() &&
                         entry.compare(entry.size() - bytes.size(), bytes.size(), bytes) == 0;
            if (!found)
                faults += path + " is not the product's whole file\n";
        }
        if (whole) {
            for (const auto& [name, bytes] : files)
                if (!OrvaneTestFileExists(target + "/" + name))
                    faults += name + " is missing\n";
            if (OrvaneTestFileExists(target + "/patcher-temp"))
                faults += "patcher-temp is left\n";
        }
        return faults;
    }
    // The same road again, on a thread of this process: empty, or what went wrong.
    std::string RunWorkerToItsEnd(const std::vector<std::string>& arguments)
    {
        m_reader = OrvaneWorkerProtocol::LineReader();
        Start(arguments);
        Say({"start"});
        std::vector<std::string> line;
        for (;;) {
            line = Hear();
            if (line.empty() || line[0] == "end" || line[0] == "refused")
                break;
        }
        const int code = Finish();
        Close();
        if (!line.empty() && line[0] == "refused")
            return "refused: " + line[1];
        if (line.size() != 2 || line[1] != "4" || code != OrvaneWorker::kExitSucceeded)
            return "ended with exit code " + std::to_string(code);
        return std::string();
    }
};

// An uninstall through the worker, killed on entering each of its file-system calls in turn: the
// same uninstall through the worker takes the folder again and removes it whole. Nothing outside the
// target is touched on either run (its list names a file outside, and a link in the product leads
// there), and every file a kill leaves in the target is still whole. The product is root's; with
// root's own menu entry (which names its folder while the folder is empty, a kill between the
// removal of the uninstall's mark and the folder's), and without one, as a user's wizard leaves it
// that registered what the worker installed in the user's own menu: then nothing but the uninstall's
// own marks says that the emptied folder is the product's. At each point, what the killed worker's
// wizard would say is judged against the folder: removed once the worker said so, and whole before
// the worker said its removal began.
void OrvaneWorkerKillTest::RunUninstallKillTable(bool rootsEntry)
{
    const std::string applications = m_folder / "applications";
    ASSERT_EQ(mkdir(applications.c_str(), 0755), 0);
    OrvaneInstalledProduct::SetSystemApplicationsFolderForTesting(CXFilePath(applications.c_str()));
    struct Restore {
        ~Restore() { OrvaneInstalledProduct::SetSystemApplicationsFolderForTesting(CXFilePath()); }
    } restore;
    const std::string product = m_product;
    const std::string outside = m_folder / "outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(outside + "/keep", "keep me"));
    const OrvaneTestSnapshot outsideBefore = OrvaneTestTakeSnapshot(outside);
    const char* const files[] = {"/bin/tool", "/levels/a.txt", "/levels/deep/b.txt", "/readme.txt"};
    auto makeProduct = [&] {
        (void)CXFileSystem::DeleteTree(product.c_str());  // none there is the usual case
        for (const char* folder : {"", "/bin", "/levels", "/levels/deep"})
            ASSERT_EQ(mkdir((product + folder).c_str(), 0755), 0);
        for (const char* file : files)
            ASSERT_TRUE(OrvaneTestWriteFile(product + file, file));
        ASSERT_EQ(symlink(outside.c_str(), (product + "/linked").c_str()), 0);
        std::string list(4, '\0');
        list += PrefixedString(product + "/levels/a.txt") + PrefixedString(product + "/bin/tool") +
                PrefixedString(outside + "/keep") + PrefixedString(product + "/linked/keep");
        ASSERT_TRUE(OrvaneTestWriteFile(product + "/uninstall.dat", list));
        if (rootsEntry) {
            ASSERT_TRUE(OrvaneTestWriteFile(applications + "/com.example.product.desktop",
                                            "[Desktop Entry]\nType=Application\nName=Product\nExec=\"" + product +
                                                "/bin/tool\"\nPath=" + product + "\nX-Orvane-Registered=true\n"));
        }
    };
    // Damaged: something outside changed, or a product file left in the target is not whole.
    auto isDamaged = [&] {
        bool damaged = OrvaneTestTakeSnapshot(outside) != outsideBefore;
        for (const char* file : files)
            if (OrvaneTestFileExists(product + file) && OrvaneTestReadFile(product + file) != file)
                damaged = true;
        return damaged;
    };
    // What the wizard of the killed worker says is what the kill left: the product removed once the
    // worker said its removal was done (or its work was), the product whole before its removal began
    // (in the removal, part of it may be gone, down to the folder itself just before "removal done").
    auto sayingFaults = [&] {
        using CutShort = OrvaneWorkerProtocol::CutShort;
        if (!TakeSaidToJudge())
            return std::string();
        std::string faults;
        if (m_lastSaid.left == CutShort::AfterItsCommit) {
            if (OrvaneTestFileExists(product))
                faults += "its wizard says the product is removed, but its folder is there\n";
        } else if (m_lastSaid.left == CutShort::BeforeItsCommit) {
            if (!OrvaneTestFileExists(product))
                faults += "its wizard says the removal was not begun, but the folder is gone\n";
            else
                for (const char* file : files)
                    if (!OrvaneTestFileExists(product + file))
                        faults += std::string("its wizard says nothing was removed, but ") + file + " is gone\n";
        }
        return faults;
    };
    const std::vector<std::string> arguments = {"--target", product, "--escalationstage", "2", "--uninstall"};
    KillTable table;
    table.what = rootsEntry ? "uninstall through the worker, root's entry" : "uninstall through the worker, no entry of root's";
    table.lay = makeProduct;
    table.runKilledAt = [&](int at) { return RunWorkerKilledAt(at, arguments); };
    table.damage = [&] {
        return (isDamaged() ? std::string("outside changed, or a product file is not whole\n") : std::string()) +
               sayingFaults();
    };
    table.leftWork = [&] { return OrvaneTestFileExists(product); };
    table.runAgain = [&] { return RunWorkerToItsEnd(arguments); };
    table.leftover = [&] {
        std::string left = OrvaneTestFileExists(product) ? product : std::string();
        if (OrvaneTestFileExists(applications + "/com.example.product.desktop"))
            left += " root's entry";
        if (OrvaneRemovalRecord::Names(CXFilePath(product.c_str())))
            left += " root's note of the removal";
        return left;
    };
    table.morePointsThan = 10;
    RunKillTable(table);
}

TEST_F(OrvaneWorkerKillTest, AnUninstallKilledAtAnyFileSystemCallIsFinishedByTheSameUninstall)
{
    RunUninstallKillTable(true);
}

TEST_F(OrvaneWorkerKillTest, AnUninstallThatNoEntryOfRootsNamesKilledAtAnyFileSystemCallIsFinishedByTheSameUninstall)
{
    RunUninstallKillTable(false);
}

// The same table on a disk that keeps no extended attributes (as exFAT and FAT, where many keep a game
// library: "Operation not supported"), stood for by a ramfs, which keeps none either, mounted in a
// mount namespace of a child process of its own: every kill point is finished all the same.
TEST_F(OrvaneWorkerKillTest, AnUninstallOnADiskWithoutExtendedAttributesKilledAtAnyFileSystemCallIsFinished)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a disk needs root";
    const std::string disk = m_folder / "disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    ASSERT_TRUE(WaitUntilNoOtherThreadRuns(std::chrono::seconds(kKillPointRunSeconds)));
    const pid_t child = ForkTheChild();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UseFreshThreadStacksInThisChild();
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("ramfs", disk.c_str(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            _exit(120);
        // The disk refuses the administrator's attributes as exFAT does.
        if (setxattr(disk.c_str(), "trusted.orvane-test", "1", 1, 0) == 0 || errno != EOPNOTSUPP)
            _exit(121);
        m_product = disk + "/Product";
        RunUninstallKillTable(false);
        fflush(stdout);
        _exit(HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 120) << "no ramfs could be mounted in a namespace of the child's own";
    EXPECT_NE(WEXITSTATUS(status), 121) << "the ramfs took an attribute of the administrator's namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's table failed: see its lines above";
}

// An installation of a built-in patch through the worker, killed on entering each of its file-system
// calls in turn: every file in the target is then the product's and whole, and the same installation
// through the worker completes the folder to the whole product, with nothing else in it.
TEST_F(OrvaneWorkerKillTest, AnInstallationKilledAtAnyFileSystemCallIsCompletedByTheSameInstallation)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"bin/tool", "new tool\n"}, {"levels/a.txt", "level a\n"}, {"levels/deep/b.txt", std::string(70000, 'b')},
        {"readme.txt", "read me\n"}, {"uninstall.dat", std::string(4, '\0')}};
    LayBuiltInPatch({"bin", "levels", "levels/deep"}, files);
    if (HasFatalFailure())
        return;
    Configure("patch-control-file patch-control.txt\npatch-data-file patch.bin\npatch-is-installation 1\n");
    const std::string target = m_folder / "New";
    const std::vector<std::string> arguments = {"--target", target, "--escalationstage", "2"};
    auto productFaults = [&](bool whole) { return ProductFaults(target, files, whole); };
    // What the wizard of the killed worker says is what the kill left: the product in place once the
    // worker said its commit was done (or its work was), none of its files before the commit began.
    auto sayingFaults = [&] {
        using CutShort = OrvaneWorkerProtocol::CutShort;
        if (!TakeSaidToJudge())
            return std::string();
        std::string faults;
        if (m_lastSaid.left == CutShort::AfterItsCommit) {
            for (const auto& [name, bytes] : files)
                if (!OrvaneTestFileExists(target + "/" + name))
                    faults += "its wizard says the product is in place, but " + name + " is missing\n";
        } else if (m_lastSaid.left != CutShort::InItsCommit) {
            for (const auto& [name, bytes] : files)
                if (OrvaneTestFileExists(target + "/" + name))
                    faults += "its wizard says nothing was put in place, but " + name + " is there\n";
        }
        return faults;
    };
    KillTable table;
    table.what = "installation through the worker";
    table.lay = [&] { (void)CXFileSystem::DeleteTree(target.c_str()); }; // none there at the first point
    table.runKilledAt = [&](int at) { return RunWorkerKilledAt(at, arguments); };
    table.damage = [&] { return productFaults(false) + sayingFaults(); };
    table.runAgain = [&] { return RunWorkerToItsEnd(arguments); };
    table.leftover = [&] { return productFaults(true); };
    table.morePointsThan = 20;
    RunKillTable(table);
    (void)CXFileSystem::DeleteTree(target.c_str());
}

// The copy an uninstall's worker runs from, killed on entering each file-system call of its life (made
// in root's copy root at the first stage, removed by itself at its end, once the product went): the
// same road run again, started by root's half as on the sudo road and ending before any worker (the
// window finds nothing left to remove), leaves nothing of root's in the copy root.
TEST_F(OrvaneWorkerKillTest, RootsHalfStartedAgainTakesTheCopyOfAKilledUninstall)
{
    const std::string self = m_folder / OrvaneWorker::kProgramName;
    ASSERT_TRUE(OrvaneTestWriteFile(self, "#!/bin/sh\n# the worker\nexit 0\n"));
    ASSERT_EQ(chmod(self.c_str(), 0755), 0);
    const std::string copies = m_folder / "copies";
    KillTable table;
    table.what = "the uninstall's copy of the worker, then root's half";
    table.work = [&self] {
        CXString failure;
        const CXFilePath copy = OrvaneElevation::MakeTemporaryCopy(CXFilePath(self.c_str()), failure);
        return copy && OrvaneSelfDeletion::DeleteApplicationFolder(copy) && OrvaneElevation::RemoveTemporaryCopyFolders(copy)
                   ? 0
                   : 1;
    };
    table.damage = [] { return std::string(); };
    // Root's half, started as the launcher starts it, for a window that ends at once.
    table.runAgain = [] {
        if (!WaitUntilNoOtherThreadRuns(std::chrono::seconds(kKillPointRunSeconds)))
            return std::string("another thread of the test ran on");
        const pid_t half = ForkTheChild();
        if (half < 0)
            return std::string("no child");
        if (half == 0) {
            int channel[2], printed[2], said[2];
            if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0 || pipe(printed) != 0 || pipe(said) != 0)
                _exit(90);
            const pid_t window = fork();
            if (window == 0)
                _exit(0);
            for (const int fd : {channel[1], printed[1], said[1]})
                close(fd);
            const std::string serve = std::string(OrvaneRootsHalf::kServeOption) + std::to_string(channel[0]);
            const std::string named = std::string(OrvaneRootsHalf::kWindowOption) + std::to_string(window);
            const std::string pipes = std::string(OrvaneRootsHalf::kOutputOption) + std::to_string(printed[0]) + "," +
                                      std::to_string(said[0]);
            const char* argv[] = {OrvaneWorker::kProgramName, serve.c_str(), named.c_str(), pipes.c_str()};
            int code = -1;
            _exit(OrvaneRootsHalf::RunMode(4, argv, code) && code == 0 ? 0 : 91);
        }
        int status = 0;
        if (!OrvaneTestWaitForChild(half, status, 30))
            return std::string("root's half did not end with its window");
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string()
                                                             : "root's half ended with " + std::to_string(status);
    };
    table.leftover = [&copies] {
        std::string left;
        for (const auto& [path, entry] : OrvaneTestTakeSnapshot(copies))
            if (path.find('/') == std::string::npos)
                left += path + " ";
        return left;
    };
    table.morePointsThan = 10;
    RunKillTable(table);
}

// A worker held in the midst of an installation (stopped, as by a disk that does not answer), its
// levels folder and staging folder made, outlives its window: its input ends, it cannot end by itself
// and is killed at the bound, as root's half kills it. The same road run again leaves the target
// whole, judged on the disk: every file of the product there and whole, nothing of the staging left.
TEST_F(OrvaneWorkerKillTest, AHeldWorkerKilledAtTheBoundIsFinishedByTheSameRoadAgain)
{
    // Enough files that the work is caught with both folders made and its commit not yet done.
    std::vector<std::pair<std::string, std::string>> files = {{"bin/tool", "new tool\n"},
                                                              {"uninstall.dat", std::string(4, '\0')}};
    for (int i = 0; i < 2000; ++i)
        files.emplace_back("levels/" + std::to_string(i) + ".txt", "level " + std::to_string(i) + "\n");
    LayBuiltInPatch({"bin", "levels"}, files);
    if (HasFatalFailure())
        return;
    Configure("patch-control-file patch-control.txt\npatch-data-file patch.bin\npatch-is-installation 1\n");
    const std::string target = m_folder / "New";
    const std::vector<std::string> arguments = {"--target", target, "--escalationstage", "2"};
    auto held = [&] {
        return OrvaneTestFileExists(target + "/levels") && OrvaneTestFileExists(target + "/patcher-temp");
    };
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        (void)CXFileSystem::DeleteTree(target.c_str()); // none there is the usual case
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const std::string start = OrvaneWorkerProtocol::Encode({"start"});
        ASSERT_EQ(send(pair[0], start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
        ASSERT_TRUE(WaitUntilNoOtherThreadRuns(std::chrono::seconds(kKillPointRunSeconds)));
        const pid_t worker = ForkTheChild();
        ASSERT_GE(worker, 0);
        if (worker == 0) {
            UseFreshThreadStacksInThisChild();
            close(pair[0]);
            std::vector<const char*> argv = {OrvaneWorker::kProgramName};
            for (const std::string& argument : arguments)
                argv.push_back(argument.c_str());
            syscall(SYS_exit_group, OrvaneWorker::Run(static_cast<int>(argv.size()), argv.data(), pair[1], pair[1]));
            _exit(1);
        }
        close(pair[1]);
        // Held once both folders are there; a worker that ended first was not caught.
        int status = 0;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!held() && !ended && std::chrono::steady_clock::now() < deadline)
            ended = waitpid(worker, &status, WNOHANG) == worker;
        if (!ended) {
            ASSERT_EQ(kill(worker, SIGSTOP), 0);
            caught = held() && OrvaneTestFileExists(target + "/patcher-temp");
        }
        // Its window ends: the worker's input with it. Held, the worker does not end within the bound,
        // and is killed.
        close(pair[0]);
        if (!ended) {
            const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (!ended && std::chrono::steady_clock::now() < bound) {
                ended = waitpid(worker, &status, WNOHANG) == worker;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_FALSE(ended) << "a held worker ended by itself";
            if (!ended) {
                ASSERT_EQ(kill(worker, SIGKILL), 0);
                ASSERT_EQ(waitpid(worker, &status, 0), worker);
            }
        }
    }
    if (!caught)
        GTEST_SKIP() << "the worker ended before it was caught with levels/ and patcher-temp/ in 5 runs";
    // What the kill left, and the same road again.
    ASSERT_TRUE(OrvaneTestFileExists(target + "/patcher-temp"));
    EXPECT_EQ(RunWorkerToItsEnd(arguments), "");
    EXPECT_EQ(ProductFaults(target, files, true), "");
    (void)CXFileSystem::DeleteTree(target.c_str());
}

// An installation through the worker goes on in a folder that holds only the product's own files,
// and is refused, naming the entry, in one that holds anything else.
TEST_F(OrvaneWorkerKillTest, AnInstallationIntoAFolderHoldingSomethingElseIsRefusedNamingIt)
{
    const std::string bytes = "new tool\n";
    const std::string data = ZLibCompress(DataRecord(bytes, MD5(bytes)));
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch-control.txt",
                                    "datafilesize " + std::to_string(data.size()) + "\ndatafilechecksum \"" + MD5(data) +
                                        "\"\norvane-version 1\npatch-operations {\n  op {\n    command create-file\n"
                                        "    destination-filepath \"bin/tool\"\n    destination-checksum \"" +
                                        MD5(bytes) + "\"\n  }\n}\n"));
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch.bin", data));
    Configure("patch-control-file patch-control.txt\npatch-data-file patch.bin\npatch-is-installation 1\n");
    const std::string target = m_folder / "Games";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((target + "/bin").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(target + "/bin/notes.txt", "mine"));
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(target);
    m_reader = OrvaneWorkerProtocol::LineReader();
    Start({"--target", target, "--escalationstage", "2"});
    Say({"start"});
    const std::string said = HearAllUntilEnd();
    EXPECT_EQ(Finish(), OrvaneWorker::kExitRefused);
    EXPECT_NE(said.find("refused|"), std::string::npos) << said;
    EXPECT_NE(said.find("bin/notes.txt"), std::string::npos) << said;
    EXPECT_EQ(OrvaneTestTakeSnapshot(target), before);
}

// What the administrator's target page is told of a folder its user may not look into is what the
// worker run on the same road says of it: the check (OrvaneWorker::CheckTarget, with the options the
// worker parses from the same arguments) and the worker's own run answer alike, word for word, on the
// installation, patch and uninstall roads, for folders inside a folder only root may enter.
TEST_F(OrvaneWorkerTest, TheCheckOfATargetIsWhatTheWorkerSaysOfItOnEachRoad)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder only root may enter is root's";
    LayBuiltInPatch({"bin"}, {{"bin/tool", "new tool\n"}, {"uninstall.dat", std::string(4, '\0')}});
    if (HasFatalFailure())
        return;
    const std::string rootOnly = m_folder / "rootonly";
    ASSERT_EQ(mkdir(rootOnly.c_str(), 0700), 0);
    for (const char* made : {"/empty", "/other", "/product", "/product/bin"})
        ASSERT_EQ(mkdir((rootOnly + made).c_str(), 0755), 0) << made;
    ASSERT_TRUE(OrvaneTestWriteFile(rootOnly + "/other/notes.txt", "mine"));
    ASSERT_TRUE(OrvaneTestWriteFile(rootOnly + "/product/bin/tool", "old tool\n"));
    ASSERT_TRUE(OrvaneTestWriteFile(rootOnly + "/product/uninstall.dat", std::string(4, '\0')));
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(rootOnly);
    const char* const installation =
        "patch-control-file patch-control.txt\npatch-data-file patch.bin\npatch-is-installation 1\n";
    const struct {
        const char* name;
        const char* configuration;
        const char* target; // below the root-only folder
        bool uninstall;
        const char* said; // a part of the refusal; "" when the target is taken
    } rows[] = {
        {"installation into a new folder", installation, "/new", false, ""},
        {"installation into an empty folder", installation, "/empty", false, ""},
        {"installation into a folder holding other files", installation, "/other", false, "'notes.txt', which is not the product's"},
        {"installation over the product's own files", installation, "/product", false, ""},
        {"patch of the product", "", "/product", false, ""},
        {"patch of an empty folder", "", "/empty", false, "does not hold the product: 'bin/tool' is missing"},
        {"patch of a folder that is not there", "", "/new", false, "is gone"},
        {"uninstall of the product", "", "/product", true, ""},
        {"uninstall of an empty folder", "", "/empty", true, "does not hold the product"},
        {"uninstall of a folder that is not there", "", "/new", true, "nothing left to remove"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Configure(row.configuration);
        std::vector<std::string> arguments = {"--target", rootOnly + row.target, "--escalationstage", "2"};
        if (row.uninstall)
            arguments.push_back("--uninstall");
        // The worker's own answer: its refusal, or none before it waits for the start (then cancelled).
        m_reader = OrvaneWorkerProtocol::LineReader();
        Start(arguments);
        Offer({"cancel"});
        std::string worker;
        for (std::vector<std::string> line = Hear(); !line.empty() && line[0] != "end"; line = Hear())
            if (line.size() == 2 && line[0] == "refused")
                worker = line[1];
        const int code = Finish();
        Close();
        EXPECT_EQ(code, worker.empty() ? OrvaneWorker::kExitFailed : OrvaneWorker::kExitRefused) << worker;
        // The check, from the same arguments as the worker parses them.
        std::vector<const char*> argv = {OrvaneWorker::kProgramName};
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        OrvaneWorker::Options options;
        ASSERT_EQ(S(OrvaneWorker::ParseArguments(static_cast<int>(argv.size()), argv.data(), options)), "");
        const std::string check = S(OrvaneWorker::CheckTarget(options));
        EXPECT_EQ(check, worker);
        if (*row.said == '\0')
            EXPECT_EQ(check, "");
        else
            EXPECT_NE(check.find(row.said), std::string::npos) << check;
    }
    EXPECT_EQ(OrvaneTestTakeSnapshot(rootOnly), before) << "a check or a cancelled run changed a folder";
}

// A built-in patch through the worker whose data file does not match its checksum: the data is
// inflated while it is hashed (a file large enough that most of it is put aside before the check
// ends), yet nothing of it reaches the product, and the worker says why in the words of the task.
TEST_F(OrvaneWorkerTest, ABuiltInPatchWhoseDataFailsItsChecksumLeavesTheProductAsItWas)
{
    const std::string bytes = OrvaneTestBytes(6 << 20, 31);
    const std::string data = ZLibCompress(DataRecord(bytes, MD5(bytes)));
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch-control.txt",
                                    "datafilesize " + std::to_string(data.size()) + "\ndatafilechecksum \"" +
                                        MD5(data + "x") + "\"\norvane-version 1\npatch-operations {\n  op {\n"
                                        "    command create-file\n    destination-filepath \"levels/big.bin\"\n"
                                        "    destination-checksum \"" + MD5(bytes) + "\"\n  }\n}\n"));
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch.bin", data));
    Configure("patch-control-file patch-control.txt\npatch-data-file patch.bin\n");
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_product);
    Start({"--target", m_product, "--escalationstage", "2"});
    Say({"start"});
    const std::string said = HearAllUntilEnd();
    EXPECT_EQ(Finish(), OrvaneWorker::kExitFailed);
    EXPECT_NE(said.find("$orvane_task_installation_data_checksum"), std::string::npos) << said;
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_product), before);
}

// The worker under a file-size limit (ulimit -f) that its caller passed on, below one file of a
// built-in patch and above the other: the write past it fails instead of ending the worker by
// SIGXFSZ, the work fails saying why, and the product is as it was, with no staging folder left. The
// limit and the signal's action are the process's: the worker runs in a child, with the signal at its
// default as a caller leaves it, so that only the worker's own handling keeps it alive.
TEST_F(OrvaneWorkerTest, AWritePastTheFileSizeLimitFailsTheWorkWithItsCauseAndLeavesTheProductAsItWas)
{
    constexpr rlim_t kLimit = 32 << 10;
    LayBuiltInPatch({}, {{"levels/a.txt", "level a\n"}, {"levels/big.bin", std::string(kLimit * 2, 'b')}});
    if (HasFatalFailure())
        return;
    // The sentence around the cause, as the product's texts give it.
    Configure("patch-control-file patch-control.txt\npatch-data-file patch.bin\nlocales\n{\n  en\n  {\n"
              "    \"$orvane_task_copy_failed\" \"A file could not be copied from the installation data: $1.\"\n  }\n}\n");
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_product);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    m_wizard = pair[0];
    Say({"start"});
    const ChildSanitizerReports reports;
    ASSERT_TRUE(WaitUntilNoOtherThreadRuns(std::chrono::seconds(kKillPointRunSeconds)));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UseFreshThreadStacksInThisChild();
        reports.RedirectInThisChild();
        signal(SIGXFSZ, SIG_DFL);
        rlimit limit;
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(120);
        limit.rlim_cur = kLimit;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(120);
        const char* argv[] = {OrvaneWorker::kProgramName, "--target", m_product.c_str(), "--escalationstage", "2"};
        // Straight to the system, as a killed run's child ends: no exit handlers of the parent run twice.
        syscall(SYS_exit_group, OrvaneWorker::Run(5, argv, pair[1], pair[1]));
        _exit(1);
    }
    close(pair[1]);
    std::string said;
    std::vector<std::string> end;
    for (std::vector<std::string> line = Hear(); !line.empty(); line = Hear()) {
        if (line[0] == "end")
            end = line;
        for (const std::string& field : line)
            said += field + "|";
    }
    Close();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(reports.Collect(), "");
    ASSERT_FALSE(WIFSIGNALED(status)) << "the worker ended by " << strsignal(WTERMSIG(status)) << "; it said: " << said;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 120) << "the limit could not be set";
    EXPECT_EQ(WEXITSTATUS(status), OrvaneWorker::kExitFailed) << said;
    EXPECT_EQ(end, (std::vector<std::string>{"end", "5"})) << said;
    EXPECT_NE(said.find("the file is too large for the file system or the allowed limit"), std::string::npos) << said;
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_product), before);
    EXPECT_FALSE(OrvaneTestFileExists(m_product + "/patcher-temp"));
}

// A built-in patch whose one segment file is not beside the program: the data cut into
// Downloads/patch-1.bin, where the worker does not look by itself.
class OrvaneWorkerSegmentTest : public OrvaneWorkerTest {
protected:
    void SetUp() override
    {
        OrvaneWorkerTest::SetUp();
        const std::string level = "level three\n";
        const std::string data = ZLibCompress(DataRecord(level, MD5(level)));
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch-control.txt",
                                        "datafilesize " + std::to_string(data.size()) + "\ndatafilechecksum \"" +
                                            MD5(data) + "\"\norvane-version 1\npatch-operations {\n  op {\n"
                                            "    command create-file\n    destination-filepath \"levels/level-3.txt\"\n"
                                            "    destination-permissions \"posix:rw-r--r--\"\n    destination-checksum \"" +
                                            MD5(level) + "\"\n  }\n}\n"));
        Configure("patch-control-file patch-control.txt\n");
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "whole.bin", data));
        m_downloads = m_folder / "Downloads";
        ASSERT_EQ(mkdir(m_downloads.c_str(), 0755), 0);
        ASSERT_TRUE(CreateMultipartDataFromFilepath(CXFilePath(m_downloads.c_str()), m_folder.FilePath("whole.bin"),
                                                    CXString(), data.size() + 4096));
        ASSERT_EQ(chmod((m_downloads + "/patch-1.bin").c_str(), 0644), 0);
        // The invoking user reaches the downloads as a user reaches another's shared folder.
        ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
        m_before = OrvaneTestTakeSnapshot(m_product);
    }
    // Starts the patch and hears its question for the segment file; its fields (empty at the end).
    std::vector<std::string> StartAndHearTheQuestion()
    {
        Start({"--target", m_product, "--escalationstage", "2"});
        Say({"start"});
        return HearUntil("segment");
    }

    std::string m_downloads;
    OrvaneTestSnapshot m_before;
};

// The wizard is asked for the file, and what it answers is used: none, and the patch fails unchanged;
// the file, and the patch is applied.
TEST_F(OrvaneWorkerSegmentTest, TheMissingSegmentIsAskedOfTheWizardAndItsAnswerTaken)
{
    std::vector<std::string> question = StartAndHearTheQuestion();
    ASSERT_EQ(question, (std::vector<std::string>{"segment", "1", ""}));
    Say({"segment"});
    EXPECT_EQ(HearUntil("end"), (std::vector<std::string>{"end", "5"}));
    EXPECT_EQ(Finish(), OrvaneWorker::kExitFailed);
    Close();
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_product), m_before);

    m_reader = OrvaneWorkerProtocol::LineReader();
    question = StartAndHearTheQuestion();
    ASSERT_EQ(question.size(), 3u);
    Say({"segment", m_downloads + "/patch-1.bin"});
    EXPECT_EQ(HearUntil("end"), (std::vector<std::string>{"end", "4"}));
    EXPECT_EQ(Finish(), OrvaneWorker::kExitSucceeded);
    EXPECT_EQ(OrvaneTestReadFile(m_product + "/levels/level-3.txt"), "level three\n");
}

// What the wizard answers is named by the user, and the worker is root: a file the user could not
// read, or one reached through a link the user laid, is not read into the target, and a FIFO does not
// hold the worker. Each is refused, the question comes again saying why, and the user's own file is
// still taken after them.
// A row's answer names the scratch folder "@" and the downloads folder "%".
struct UnreadableAnswerRow {
    const char* name;
    const char* answer;
    const char* said;
    bool needsRoot = false; // a file only root reads needs root to make
};

class OrvaneWorkerUnreadableAnswerTest : public OrvaneWorkerSegmentTest,
                                         public ::testing::WithParamInterface<UnreadableAnswerRow> {};

TEST_P(OrvaneWorkerUnreadableAnswerTest, AnAnswerTheUserCouldNotReadIsNotTaken)
{
    const UnreadableAnswerRow& row = GetParam();
    if (row.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "a file only root reads needs root to make";
    const std::string segment = OrvaneTestReadFile(m_downloads + "/patch-1.bin");
    // The very segment, where only root can read it.
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "roots.bin", segment));
    ASSERT_EQ(chmod((m_folder / "roots.bin").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((m_folder / "private").c_str(), 0700), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "private/patch-1.bin", segment));
    ASSERT_EQ(chmod((m_folder / "private/patch-1.bin").c_str(), 0644), 0);
    ASSERT_EQ(symlink((m_folder / "roots.bin").c_str(), (m_downloads + "/link.bin").c_str()), 0);
    ASSERT_EQ(symlink(m_downloads.c_str(), (m_folder / "linked").c_str()), 0);
    ASSERT_EQ(mkfifo((m_downloads + "/fifo.bin").c_str(), 0666), 0);
    std::string answer = row.answer;
    if (answer[0] == '@')
        answer.replace(0, 1, m_folder.Path());
    else if (answer[0] == '%')
        answer.replace(0, 1, m_downloads);
    std::vector<std::string> question = StartAndHearTheQuestion();
    ASSERT_EQ(question.size(), 3u);
    Say({"segment", answer});
    question = HearUntil("segment");
    ASSERT_EQ(question.size(), 3u);
    EXPECT_EQ(question[1], "1");
    EXPECT_NE(question[2].find(row.said), std::string::npos) << question[2];
    EXPECT_FALSE(OrvaneTestFileExists(m_product + "/levels"));
    Say({"segment", m_downloads + "/patch-1.bin"});
    EXPECT_EQ(HearUntil("end"), (std::vector<std::string>{"end", "4"}));
    EXPECT_EQ(Finish(), OrvaneWorker::kExitSucceeded);
    EXPECT_EQ(OrvaneTestReadFile(m_product + "/levels/level-3.txt"), "level three\n");
}

INSTANTIATE_TEST_SUITE_P(Answers, OrvaneWorkerUnreadableAnswerTest,
                         ::testing::Values(UnreadableAnswerRow{"AFileOnlyRootReads", "@/roots.bin", "may not read", true},
                                           UnreadableAnswerRow{"InAFolderOnlyRootEnters", "@/private/patch-1.bin", "may not read", true},
                                           UnreadableAnswerRow{"ALinkToIt", "%/link.bin", "through a link"},
                                           UnreadableAnswerRow{"ALinkedFolderOnTheWay", "@/linked/patch-1.bin", "through a link"},
                                           UnreadableAnswerRow{"AFifo", "%/fifo.bin", "not a regular file"},
                                           UnreadableAnswerRow{"ARelativePath", "Downloads/patch-1.bin", "not an absolute path"},
                                           UnreadableAnswerRow{"ADevice", "/dev/zero", "not a regular file"}),
                         [](const ::testing::TestParamInfo<UnreadableAnswerRow>& info) { return std::string(info.param.name); });

TEST_F(OrvaneWorkerTest, TheRootsOwnPlacesWhateverTheEnvironmentSays)
{
    // Run in a child: the environment it cuts down is the process's own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TMPDIR", "/home/user/tmp", 1);
        setenv("XDG_CONFIG_HOME", "/home/user/.config", 1);
        setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
        setenv("HOME", "/home/user", 1);
        setenv("LD_PRELOAD", "/home/user/evil.so", 1);
        setenv("LANGUAGE", "de", 1);
        setenv("PKEXEC_UID", "4242", 1);
        setenv("SUDO_UID", "12; rm -rf /", 1);
        umask(0);
        OrvaneWorker::TakeRootsOwnPlaces();
        const bool kept = getenv("LANGUAGE") && std::string(getenv("LANGUAGE")) == "de" && getenv("PKEXEC_UID") &&
                          std::string(getenv("PKEXEC_UID")) == "4242";
        // Root's own places (the test run's scratch home stands in for root's), none of the user's.
        const std::string rootsHome = KolmTestRootHomeForTesting ? KolmTestRootHomeForTesting() : "";
        const bool dropped = !getenv("TMPDIR") && getenv("XDG_CONFIG_HOME") &&
                             std::string(getenv("XDG_CONFIG_HOME")) == rootsHome + "/.config" &&
                             !getenv("XDG_RUNTIME_DIR") && getenv("HOME") && std::string(getenv("HOME")) == rootsHome &&
                             !getenv("LD_PRELOAD") && !getenv("SUDO_UID");
        const mode_t mask = umask(0);
        _exit(kept && dropped && mask == 022 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace

// What killed runs left in root's places goes at every start of root's worker, whatever its road
// then does (here it refuses its command line): a copy of the worker, a copy of the wizard (whose
// executable was cut short as it was written), a copy folder a run was killed in right after making
// it, and the staged patch log of a run that is gone. Nothing else in the copy root goes.
TEST_F(OrvaneWorkerTest, EveryStartOfRootsWorkerTakesWhatKilledRunsLeftInRootsPlaces)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's places are root's";
    const std::string worker = "#!/bin/sh\n# the worker\nexit 0\n", wizard = "#!/bin/sh\n# the wizard\nexit 0\n";
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / OrvaneWorker::kProgramName, worker));
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / OrvaneLauncher::kWindowProgramName, wizard));
    const std::string application = CXFilePath(m_folder.Path().c_str()).GetFilename().GetCString();
    auto lay = [&](const std::string& base, const std::string& program, const std::string& bytes) {
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        if (program.empty())
            return;
        const std::string folder = base + "/" + program + "/" + application;
        ASSERT_EQ(mkdir((base + "/" + program).c_str(), 0755), 0);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((folder + "/data").c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(folder + "/" + program, bytes));
    };
    const std::string copies = m_folder / "copies";
    lay(copies + "/orvane-Wk12Ab", OrvaneWorker::kProgramName, worker);
    lay(copies + "/orvane-Wz34Cd", OrvaneLauncher::kWindowProgramName, wizard.substr(0, 9));
    lay(copies + "/orvane-Em56Ef", "", "");
    lay(copies + "/orvane-Ot78Gh", "other-program", "#!/bin/sh\n");
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(gone, &status, 0), gone);
    const std::string staged = std::string(CXFileSystem::GetLogFolderPath().c_str()) + "/orvane-log.txt." +
                               std::to_string(gone) + ".tmp";
    ASSERT_TRUE(OrvaneTestWriteFile(staged, "half a log"));

    Start({"--unknown-option"});
    const std::vector<std::string> line = HearUntil("refused");
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(Finish(), OrvaneWorker::kExitRefused);
    Close();
    for (const char* left : {"orvane-Wk12Ab", "orvane-Wz34Cd", "orvane-Em56Ef"})
        EXPECT_FALSE(OrvaneTestFileExists(copies + "/" + left)) << left;
    EXPECT_TRUE(OrvaneTestFileExists(copies + "/orvane-Ot78Gh/other-program/" + application + "/other-program"));
    EXPECT_FALSE(OrvaneTestFileExists(staged));
}
