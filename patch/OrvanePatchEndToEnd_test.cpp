// The file-patch task end to end, driven only through its task interface as the patch page drives it:
// a generator makes an old and a new tree, the control file and the installation data file (new files
// and binary differences), a loopback HTTPS server with a throw-away authority serves them, and the
// task installs into an empty target or patches the old tree into the new one. Every failure and
// every cancellation point must leave the target byte for byte as it was; the built-in payload may
// come whole or as segments from the bundle, a volume root and the user's prompt.
#include "patch/OrvaneTask_ApplyFilePatches.h"

#include "concurrency/CXMainTickForTesting.h"
#include "concurrency/CXWorkerHost.h"
#include "patch/OrvaneDiffTestSupport.h"
#include "patch/OrvaneKillPointTestSupport.h"
#include "platform/posix/CXTestLoginSession.h"
#include "patch/OrvanePatchSegments.h"
#include "patch/OrvaneTargetLock.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "platform/posix/CXPlatformGlue.h"
#include "streams/CXTestTrustStore.h"
#include "system/CXFileSystem.h"
#include "system/CXFileSystemInfo.h"
#include "system/CXInstalledLayout.h"
#include "system/CXLocalisedString.h"
#include "streams/CXStreamProcessorWrapper.h"
#include "system/CXMessageDigest.h"
#include "datanodes/TextConfig.h"
#include "foundation/CXTestWaitingChild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <ostream>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvane_test;

namespace {

typedef OrvaneTask::ProgressInfo Info;

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

std::string MD5(const std::string& bytes)
{
    return S(CXMessageDigest::CreateHexMD5(CXString(bytes.data(), static_cast<unsigned long>(bytes.size()))));
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The differences of two snapshots by path, short enough to read (file contents are not printed).
std::string Differences(const OrvaneTestSnapshot& actual, const OrvaneTestSnapshot& expected)
{
    std::string out;
    for (const auto& [path, entry] : expected) {
        auto found = actual.find(path);
        if (found == actual.end())
            out += "missing " + path + "\n";
        else if (found->second != entry)
            out += "differs " + path + " (" + found->second.substr(0, 9) + " vs " + entry.substr(0, 9) + ")\n";
    }
    for (const auto& [path, entry] : actual)
        if (!expected.count(path))
            out += "extra " + path + "\n";
    return out;
}

// ---- The generator ----

struct Tree {
    std::set<std::string> folders;
    std::map<std::string, std::string> files;
};

// An old tree, the new tree it becomes, and the patch between them.
struct PatchSet {
    Tree oldTree;
    Tree newTree;
    std::string control;  // without the data file's size and checksum
    std::string data;     // the zlib-compressed installation data file
    int operations = 0;
    int permissionOperations = 0;  // operations that set permissions (each ends with one chmod)
    int writingOperations = 0;     // create-file and edit-file
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Scattered in-place changes of old; the difference records are written by hand, independent of the
// producer: copies of the unchanged stretches and replacements of the changed ones.
void Edit(std::mt19937& random, const std::string& old, std::string& edited, std::string& diff)
{
    edited = old;
    diff.clear();
    size_t position = 0;
    while (position < old.size()) {
        size_t gap = 200 + random() % 1500;
        size_t length = 1 + random() % 48;
        if (position + gap + length > old.size()) {
            diff += CopyRecord(static_cast<uint32_t>(old.size() - position));
            break;
        }
        diff += CopyRecord(static_cast<uint32_t>(gap));
        std::string bytes = RandomBytes(random, length);
        edited.replace(position + gap, length, bytes);
        diff += ReplaceRecord(static_cast<uint32_t>(length), bytes);
        position += gap + length;
    }
    // The edited file also grows by a tail, to show that the output need not keep the old length.
    std::string tail = RandomBytes(random, 1 + random() % 300);
    edited += tail;
    diff += ReplaceRecord(0, tail);
}

// install: the old tree is empty and every file of the new tree is created.
PatchSet MakePatch(unsigned seed, bool install, int files = 6)
{
    std::mt19937 random(seed);
    PatchSet set;
    std::string ops;
    std::string records;
    auto op = [&](const char* command, const std::string& destination, const std::string& extra, long long effort) {
        ops += "  op {\n    command " + std::string(command) + "\n    destination-filepath " + Quoted(destination) +
               "\n" + extra + "    estimated-effort " + std::to_string(effort) + "\n  }\n";
        set.operations++;
    };
    const std::string filePermissions = "    destination-permissions \"posix:rw-r--r--\"\n";

    if (!install) {
        set.oldTree.folders = {"bin", "data", "data/levels", "obsolete"};
        for (int i = 0; i < files; ++i) {
            set.oldTree.files["bin/unchanged-" + std::to_string(i)] = RandomBytes(random, 100 + random() % 3000);
            set.oldTree.files["data/levels/edit-" + std::to_string(i)] = RandomBytes(random, 2000 + random() % 8000);
            set.oldTree.files["obsolete/old-" + std::to_string(i)] = RandomBytes(random, 50 + random() % 500);
        }
        set.oldTree.files["bin/tool"] = RandomBytes(random, 5000);
    }
    if (install)
        set.newTree.folders = {"data", "fresh", "fresh/deep"};
    else
        set.newTree.folders = {"bin", "data", "data/levels", "fresh", "fresh/deep"};
    for (const auto& [path, bytes] : set.oldTree.files)
        if (path.rfind("bin/", 0) == 0)
            set.newTree.files[path] = bytes;

    // New folders first, then new files, edits, a copy, and the deletions last.
    op("create-folder", "fresh", "    destination-permissions \"posix:rwxr-xr-x\"\n", 0);
    set.permissionOperations++;
    for (int i = 0; i < files; ++i) {
        const std::string path = (i % 2 ? "fresh/deep/new-" : "data/new-") + std::to_string(i);
        const std::string bytes = RandomBytes(random, 10 + random() % 6000);
        set.newTree.files[path] = bytes;
        op("create-file", path, filePermissions + "    destination-checksum " + Quoted(MD5(bytes)) + "\n",
           static_cast<long long>(bytes.size()));
        records += DataRecord(bytes, MD5(bytes));
        set.permissionOperations++;
        set.writingOperations++;
    }
    if (install) {
        // An empty new file too.
        set.newTree.files["data/empty"] = "";
        op("create-file", "data/empty", filePermissions + "    destination-checksum " + Quoted(MD5("")) + "\n", 0);
        records += DataRecord("", MD5(""));
        set.permissionOperations++;
        set.writingOperations++;
    } else {
        for (int i = 0; i < files; ++i) {
            const std::string path = "data/levels/edit-" + std::to_string(i);
            const std::string& old = set.oldTree.files[path];
            std::string edited;
            std::string diff;
            Edit(random, old, edited, diff);
            set.newTree.files[path] = edited;
            op("edit-file", path,
               "    source-filepath " + Quoted(path) + "\n    source-checksum " + Quoted(MD5(old)) + "\n" + filePermissions +
                   "    destination-checksum " + Quoted(MD5(edited)) + "\n",
               static_cast<long long>(edited.size()));
            records += DataRecord(diff, MD5(edited));
            set.permissionOperations++;
            set.writingOperations++;
        }
        set.newTree.files["bin/tool-copy"] = set.oldTree.files["bin/tool"];
        op("move-file", "bin/tool-copy",
           "    source-filepath \"bin/tool\"\n    source-checksum " + Quoted(MD5(set.oldTree.files["bin/tool"])) + "\n" +
               filePermissions,
           5000);
        set.permissionOperations++;
        for (int i = 0; i < files; ++i)
            op("delete-file", "obsolete/old-" + std::to_string(i), "", 10);
        op("delete-folder", "obsolete", "", 1);
    }
    set.control = "orvane-version 1\npatch-operations {\n" + ops + "}\n";
    set.data = ZLibCompress(records);
    return set;
}

// The control file with the data file's size and checksum.
std::string ControlWithChecks(const PatchSet& set, long long size, const std::string& checksum)
{
    return "datafilesize " + std::to_string(size) + "\ndatafilechecksum " + Quoted(checksum) + "\n" + set.control;
}
std::string ControlWithChecks(const PatchSet& set)
{
    return ControlWithChecks(set, static_cast<long long>(set.data.size()), MD5(set.data));
}

// Lays a tree out under root (which exists): folders 0755, files 0644.
void LayOut(const std::string& root, const Tree& tree)
{
    for (const std::string& folder : tree.folders)
        ASSERT_EQ(mkdir((root + "/" + folder).c_str(), 0755), 0) << folder;
    for (const auto& [path, bytes] : tree.files) {
        ASSERT_TRUE(OrvaneTestWriteFile(root + "/" + path, bytes)) << path;
        ASSERT_EQ(chmod((root + "/" + path).c_str(), 0644), 0);
    }
}

// ---- The server ----

// Serves "/control.txt" and "/patch.bin" (with ranges, unless told to ignore them). The first answer
// of "/patch.bin" may be cut after cutAt bytes, or the server may call a function half-way through
// it, or after each kilobyte of it (the answer ends where that function says so).
class PatchServer {
public:
    PatchServer(const CXTestIdentity* identity) : m_server([this](CXTestConnection& c) { Serve(c); }, identity) {}

    void Set(const std::string& control, const std::string& data)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_control = control;
        m_data = data;
    }
    void CutFirstDownloadAt(size_t bytes) { m_cutAt = bytes; }
    void HalfWay(std::function<void()> function)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_halfWay = std::move(function);
    }
    std::string Address(const char* path) const
    {
        return "https://127.0.0.1:" + std::to_string(m_server.GetPort()) + path;
    }
    void IgnoreRange(bool ignore) { m_ignoreRange = ignore; }
    // After the half-way function the server says nothing more, until the client closes.
    void FallSilentAfterHalfWay() { m_silentAfterHalfWay = true; }
    // Called with the bytes sent so far after each kilobyte of a whole body; true ends the answer there.
    void EachPiece(std::function<bool(size_t sent)> function)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_eachPiece = std::move(function);
    }
    std::vector<std::string> Heads()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_heads;
    }

private:
    void Serve(CXTestConnection& connection)
    {
        std::string head = connection.ReadRequestHead();
        std::string control;
        std::string data;
        std::function<void()> halfWay;
        std::function<bool(size_t)> eachPiece;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_heads.push_back(head);
            control = m_control;
            data = m_data;
            halfWay = m_halfWay;
            eachPiece = m_eachPiece;
        }
        if (head.rfind("GET /control.txt ", 0) == 0) {
            connection.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(control.size()) + "\r\n\r\n" + control);
            return;
        }
        if (head.rfind("GET /patch.bin ", 0) != 0) {
            connection.Write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        size_t range = head.find("\r\nRange: bytes=");
        if (range != std::string::npos && !m_ignoreRange) {
            size_t start = std::stoul(head.substr(range + 15));
            connection.Write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(start) + "-" +
                             std::to_string(data.size() - 1) + "/" + std::to_string(data.size()) +
                             "\r\nContent-Length: " + std::to_string(data.size() - start) + "\r\n\r\n" +
                             data.substr(start));
            return;
        }
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n");
        size_t cut = m_cutAt.exchange(0);
        if (cut) {
            connection.Write(data.substr(0, cut));
            return;  // the connection closes in the middle of the body
        }
        if (eachPiece) {
            for (size_t at = 0; at < data.size(); at += 1024)
                if (!connection.Write(data.substr(at, 1024)) || eachPiece(std::min(at + 1024, data.size())))
                    return;
            return;
        }
        if (halfWay) {
            connection.Write(data.substr(0, data.size() / 2));
            halfWay();
            if (m_silentAfterHalfWay) {
                char byte;
                while (connection.ReadSome(&byte, 1) > 0) {
                }
                return;
            }
            // The rest in small pieces, so the client reads again after the function ran.
            for (size_t at = data.size() / 2; at < data.size(); at += 1024)
                if (!connection.Write(data.substr(at, 1024)))
                    return;
            return;
        }
        connection.Write(data);
    }

    std::mutex m_mutex;
    std::string m_control;
    std::string m_data;
    std::function<void()> m_halfWay;
    std::function<bool(size_t)> m_eachPiece;
    std::atomic<bool> m_ignoreRange{false};
    std::atomic<bool> m_silentAfterHalfWay{false};
    std::atomic<size_t> m_cutAt{0};
    std::vector<std::string> m_heads;
    CXTestLoopbackServer m_server;
};

// The folder of the tests' logs: a user's log goes into the state folder and a user's private
// temporary folder is where TMPDIR says; both are put there, never into the user's real home.
std::string s_logFolder;
// The user a root task acts for, as pkexec names it; empty for none.
std::string s_actingFor;
const char* TestEnvironment(const char* name)
{
    if (std::string(name) == "TMPDIR" || std::string(name) == "XDG_STATE_HOME")
        return s_logFolder.c_str();
    if (std::string(name) == "PKEXEC_UID" && !s_actingFor.empty())
        return s_actingFor.c_str();
    return nullptr;
}

class PatchEndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneTestInitFramework();
        CXMainTickForTesting::EnsureStarted();
        (void)CXWorkerHost::GetSingleton();  // made on the main thread, which runs the segment prompt
        OrvaneTask::SetRetryPollIntervalForTesting(1);
        OrvaneTask_ApplyFilePatches::SetDeleteRetryDelayForTesting(1);
        OrvaneTask_ApplyFilePatches::SetSyncHookForTesting([](const char*) {});
        umask(022);
    }
    static void TearDownTestSuite()
    {
        OrvaneTask::SetRetryPollIntervalForTesting(0);
        OrvaneTask_ApplyFilePatches::SetDeleteRetryDelayForTesting(0);
        OrvaneTask_ApplyFilePatches::SetSyncHookForTesting(std::function<void(const char*)>());
    }
    void SetUp() override
    {
        s_logFolder = m_logs.Path();
        SetPlatformEnvironmentForTesting(&TestEnvironment);
        m_target = m_root / "target";
        m_expected = m_root / "expected";
        // The bundle's own folders, so nothing of the real program's layout takes part.
        CXFileSystem::SetApplicationFilePathForTesting(m_root.FilePath("Bundle.app/Contents/MacOS/patcher"));
        ASSERT_EQ(mkdir((m_root / "Bundle.app").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_root / "Bundle.app/Contents").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_root / "Bundle.app/Contents/Resources").c_str(), 0755), 0);
        CXFileSystem::SetVolumeListForTesting(&m_volumes);
    }
    void TearDown() override
    {
        m_task.reset();
        m_server.reset();
        SetPatchSegmentPromptFunction(PatchSegmentPromptFunction());
        CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
        CXFileSystem::SetVolumeListForTesting(nullptr);
        OrvaneTask_ApplyFilePatches::SetFreeBytesForTesting(nullptr);
        CXFileSystem::SetApplicationFilePathForTesting(CXFilePath());
        SetPlatformEnvironmentForTesting(nullptr);
    }

    // The target holds tree (or does not exist, for nullptr); the expected folder holds expected.
    void Prepare(const PatchSet& set, bool targetExists = true)
    {
        OrvaneTestRemoveTree(m_target);
        OrvaneTestRemoveTree(m_expected);
        if (targetExists) {
            ASSERT_EQ(mkdir(m_target.c_str(), 0755), 0);
            LayOut(m_target, set.oldTree);
        }
        ASSERT_EQ(mkdir(m_expected.c_str(), 0755), 0);
        LayOut(m_expected, set.newTree);
        m_before = OrvaneTestTakeSnapshot(m_target);
    }
    void Serve(const std::string& control, const std::string& data)
    {
        Trust();
        if (!m_server)
            m_server = std::make_unique<PatchServer>(&m_identity);
        m_server->Set(control, data);
    }
    // The authority the server's identity comes from, trusted by this process (and by a child forked
    // after this, before the server runs).
    void Trust()
    {
        if (m_trust)
            return;
        m_trust = std::make_unique<CXTestTrustStore>();
        m_identity = m_trust->Issue("127.0.0.1", {"DNS:127.0.0.1"});
    }
    // Local files for the control and data file.
    CXURI LocalControl(const std::string& control)
    {
        EXPECT_TRUE(OrvaneTestWriteFile(m_root / "control.txt", control));
        return CXURI(CXString::Fromf("file://%s", (m_root / "control.txt").c_str()));
    }
    CXURI LocalData(const std::string& data)
    {
        EXPECT_TRUE(OrvaneTestWriteFile(m_root / "data.bin", data));
        return CXURI(CXString::Fromf("file://%s", (m_root / "data.bin").c_str()));
    }

    OrvaneTask_ApplyFilePatches& Task()
    {
        if (!m_task)
            m_task = std::make_unique<OrvaneTask_ApplyFilePatches>();
        return *m_task;
    }
    // Init, target, release; then waits for the end (ticking the main thread for the prompt).
    Info Run(const CXURI& control, const CXURI& data)
    {
        Start(control, data);
        Task().StartTask();
        return WaitForEnd();
    }
    // Run, counting the files the patch makes in the target (as a refusal before any is made must
    // leave that at 0).
    Info RunCountingFilesMade(const CXURI& control, const CXURI& data, int& made)
    {
        std::atomic<int> count{0};
        const std::string target = m_target;
        CXFileSystem::SetFailureHookForTesting([&count, target](CXFileSystem::Call call, const char* path, const char*) {
            if (call == CXFileSystem::Call::Create && path && std::string(path).rfind(target + "/", 0) == 0)
                count++;
            return 0;
        });
        Info record = Run(control, data);
        CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
        made = count.load();
        return record;
    }
    void Start(const CXURI& control, const CXURI& data)
    {
        Task().Init(control, data);
        ASSERT_TRUE(Task().SetTaskFilepath(CXFilePath(m_target.c_str())));
    }
    Info WaitForEnd() { return OrvaneTestTickUntilEnded(Task()); }
    Info WaitForQuestion()
    {
        Info record;
        CXMainTickForTesting::TickUntil([&] {
            Task().GetTaskProgress(record);
            return record.state == Info::STATE_RETRY_QUESTION || record.state == Info::STATE_SUCCEEDED ||
                   (record.state == Info::STATE_FAILED && record.status.IsEmpty());
        });
        return record;
    }
    std::string Log()
    {
        CXScopeLock<CXSpinLock> guard(Task().m_lock);
        return std::string(Task().m_log.GetBuffer(), Task().m_log.GetLength());
    }
    // What the patch may have left: data files and temporaries beside the target, and anything in the
    // target's "patcher-temp" (where staged files, backups and downloaded data live).
    std::vector<std::string> Leftovers()
    {
        std::vector<std::string> found;
        for (const auto& [path, kind] : OrvaneTestTakeSnapshot(m_root.Path())) {
            if (path.find('/') != std::string::npos)
                continue;
            if (path.rfind("patch", 0) == 0 || path.rfind("temp-", 0) == 0)
                found.push_back(path);
        }
        for (const auto& [path, kind] : OrvaneTestTakeSnapshot(m_target + "/patcher-temp"))
            found.push_back("patcher-temp/" + path);
        return found;
    }
    void ExpectNewTree()
    {
        EXPECT_EQ(Differences(OrvaneTestTakeSnapshot(m_target), OrvaneTestTakeSnapshot(m_expected)), "");
        EXPECT_FALSE(Exists(m_target + "/patcher-temp"));
        EXPECT_TRUE(Leftovers().empty());
    }
    void ExpectUnchanged()
    {
        EXPECT_EQ(Differences(OrvaneTestTakeSnapshot(m_target), m_before), "");
        EXPECT_TRUE(Leftovers().empty());
    }
    void ExpectCleanLog(const PatchSet& set)
    {
        const std::string log = Log();
        EXPECT_EQ(log.find("STATE_FAILED"), std::string::npos) << log;
        size_t commands = 0;
        for (size_t at = log.find("cmd:"); at != std::string::npos; at = log.find("cmd:", at + 1))
            commands++;
        EXPECT_EQ(commands, static_cast<size_t>(set.operations)) << log;
    }

    OrvaneTestFolder m_root;
    OrvaneTestFolder m_logs;
    std::string m_target;
    std::string m_expected;
    OrvaneTestSnapshot m_before;
    std::vector<CXFileSystemInfo> m_volumes;
    std::unique_ptr<CXTestTrustStore> m_trust;
    CXTestIdentity m_identity;
    std::unique_ptr<PatchServer> m_server;
    std::unique_ptr<OrvaneTask_ApplyFilePatches> m_task;
};

// ---- The main road ----

TEST_F(PatchEndToEnd, InstallIntoAnEmptyTargetOverHTTPS)
{
    PatchSet set = MakePatch(1, true);
    Prepare(set);
    Serve(ControlWithChecks(set), set.data);
    Info record = Run(CXURI(m_server->Address("/control.txt").c_str()), CXURI(m_server->Address("/patch.bin").c_str()));
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
    EXPECT_TRUE(record.error.IsEmpty());
    ExpectNewTree();
    ExpectCleanLog(set);
    const std::string log = Log();
    // Downloaded under the name of its checksum, which a killed run's next run resumes.
    EXPECT_NE(log.find("Deleting downloaded installation data file: " + m_target + "/patcher-temp/download-" +
                       MD5(set.data) + ".part"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("OrvaneTask_ApplyFilePatches::DownloadPatchData> done"), std::string::npos) << log;
}

TEST_F(PatchEndToEnd, InstallIntoATargetThatDoesNotExistYet)
{
    PatchSet set = MakePatch(2, true);
    Prepare(set, false);
    Info record = Run(LocalControl(ControlWithChecks(set)), LocalData(set.data));
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
    ExpectNewTree();
    // A local data file is never deleted.
    EXPECT_TRUE(Exists(m_root / "data.bin"));
}

TEST_F(PatchEndToEnd, PatchOldIntoNewOverHTTPS)
{
    PatchSet set = MakePatch(3, false);
    Prepare(set);
    Serve(ControlWithChecks(set), set.data);
    Info record = Run(CXURI(m_server->Address("/control.txt").c_str()), CXURI(m_server->Address("/patch.bin").c_str()));
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
    ExpectNewTree();
    ExpectCleanLog(set);
    // The move copies: its source stays.
    EXPECT_TRUE(Exists(m_target + "/bin/tool"));
    EXPECT_FALSE(Exists(m_target + "/obsolete"));
}

// A patch that creates the given files (in the order of their names), each put at a kilobyte by the
// control file's estimate whatever its size.
PatchSet CreatingUnderAnEstimate(const std::map<std::string, std::string>& files)
{
    PatchSet set;
    std::string ops, records;
    for (const auto& [path, bytes] : files) {
        set.newTree.files[path] = bytes;
        ops += "  op {\n    command create-file\n    destination-filepath " + Quoted(path) +
               "\n    destination-checksum " + Quoted(MD5(bytes)) + "\n    estimated-effort 1000\n  }\n";
        records += DataRecord(bytes, MD5(bytes));
    }
    set.control = "orvane-version 1\npatch-operations {\n" + ops + "}\n";
    set.data = ZLibCompress(records);
    return set;
}

// A disk's room for the tests of what the records write: the bytes free, and whether the patch
// installs with them.
struct RoomRow {
    const char* name;
    unsigned long long free;
    bool installs;
};

// What the records write is held against the room before any of them is written, whatever the
// control file estimated: a small file and 8 MiB of zeros (a few kilobytes of data) that the control
// file puts at a kilobyte each are refused on a disk with 4 MiB free past the reserve, and not a file
// is made; with 9 MiB free the same patch installs (a large file its record declares is a file).
TEST_F(PatchEndToEnd, WhatTheRecordsWriteIsHeldAgainstTheRoomBeforeAnyIsWritten)
{
    const std::string small(1000, 's');
    const std::string zeros(8u << 20, '\0');
    PatchSet set = CreatingUnderAnEstimate({{"small", small}, {"zeros", zeros}});
    ASSERT_LT(set.data.size(), 100000u);
    const RoomRow rows[] = {
        {"PastTheRoom", 100000000ull + (4u << 20), false},
        {"WithinTheRoom", 100000000ull + (9u << 20), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Prepare(set);
        m_task.reset();
        unsigned long long free = row.free;
        OrvaneTask_ApplyFilePatches::SetFreeBytesForTesting(&free);
        int made = 0;
        Info record = RunCountingFilesMade(LocalControl(ControlWithChecks(set)), LocalData(set.data), made);
        if (row.installs) {
            EXPECT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.error) << " " << S(record.detail);
            m_task.reset();
            ExpectNewTree();
            continue;
        }
        EXPECT_EQ(record.state, Info::STATE_FAILED);
        EXPECT_EQ(S(record.error).rfind("There is not enough free space on the disk: ", 0), 0u) << S(record.error);
        EXPECT_NE(S(record.detail).find(std::to_string(small.size() + zeros.size()) + " bytes"), std::string::npos)
            << S(record.detail);
        EXPECT_EQ(made, 0) << "files were made before the refusal";
        m_task.reset();
        ExpectUnchanged();
    }
}

// A data file too large to read over before the apply: its records are held to the room as they are
// written, also where the measure beside the apply has not spoken yet (here it is kept from running).
// The limit is put below the data's size, so a few megabytes stand for a large file: 1 MiB of data
// that cannot be packed, then 1 MiB of zeros, on a disk with 1.5 MiB free past the reserve: the first
// file is staged, the second refused before a byte of it is written, and the target is left as it was.
TEST_F(PatchEndToEnd, TheRecordsOfALargeDataFileAreHeldToTheRoomAsTheyAreWritten)
{
    std::mt19937 random(74);
    const std::string packed = RandomBytes(random, 1u << 20);
    const std::string zeros(1u << 20, '\0');
    PatchSet set = CreatingUnderAnEstimate({{"a-packed", packed}, {"b-zeros", zeros}});
    const unsigned long long limit = 1024;
    ASSERT_GT(set.data.size(), limit);
    Prepare(set);
    unsigned long long free = 100000000ull + (3u << 19);
    OrvaneTask_ApplyFilePatches::SetFreeBytesForTesting(&free);
    OrvaneTask_ApplyFilePatches::SetMeasuredDataLimitForTesting(&limit);
    OrvaneTask_ApplyFilePatches::SetMeasureBesideForTesting(false);
    Info record = Run(LocalControl(ControlWithChecks(set)), LocalData(set.data));
    OrvaneTask_ApplyFilePatches::SetMeasureBesideForTesting(true);
    OrvaneTask_ApplyFilePatches::SetMeasuredDataLimitForTesting(nullptr);
    OrvaneTask_ApplyFilePatches::SetFreeBytesForTesting(nullptr);
    EXPECT_NE(Log().find("are held to the"), std::string::npos) << Log();
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_NE(S(record.detail).find(std::to_string(zeros.size()) + " bytes"), std::string::npos) << S(record.detail);
    m_task.reset();
    ExpectUnchanged();
}

// The records of a data file too large to read over before the apply are read over beside it: five
// files of 2 MiB of zeros and 64 KiB that cannot be packed, with the limit put below the data's few
// kilobytes. On a disk with 3 MiB free past the reserve the apply waits before its first operation
// until the measure has spoken; the patch then fails with the pre-flight's text, naming what the
// records read so far write (past the room at the second), and not a file is made. With 12 MiB free
// the measure runs beside the apply and the patch installs.
TEST_F(PatchEndToEnd, TheRecordsOfALargeDataFileAreReadOverBesideTheApply)
{
    const std::string zeros(2u << 20, '\0');
    std::mt19937 random(74);
    PatchSet set = CreatingUnderAnEstimate(
        {{"a", zeros}, {"b", zeros}, {"c", zeros}, {"d", zeros}, {"e", zeros}, {"f", RandomBytes(random, 64u << 10)}});
    const unsigned long long limit = 1024;
    ASSERT_GT(set.data.size(), limit);
    ASSERT_LT(set.data.size(), 1000000u);
    typedef OrvaneTask_ApplyFilePatches Task;
    const RoomRow rows[] = {
        {"PastTheRoom", 100000000ull + (3u << 20), false},
        {"WithinTheRoom", 100000000ull + (12u << 20), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_task.reset();
        Prepare(set);
        unsigned long long free = row.free;
        Task::SetFreeBytesForTesting(&free);
        Task::SetMeasuredDataLimitForTesting(&limit);
        std::atomic<bool> spoken{false};
        Task::SetPhaseHookForTesting([this, &spoken, &row](Task::Phase phase) {
            if (phase != Task::Phase::BeforeOperations || row.installs)
                return;
            // Within the run's own deadline: without a verdict the apply goes on and fails its own way.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (!spoken && std::chrono::steady_clock::now() < end) {
                spoken = Log().find("OrvaneRecordMeasure> the records write") != std::string::npos;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        int made = 0;
        Info record = RunCountingFilesMade(LocalControl(ControlWithChecks(set)), LocalData(set.data), made);
        Task::SetPhaseHookForTesting(std::function<void(Task::Phase)>());
        Task::SetMeasuredDataLimitForTesting(nullptr);
        Task::SetFreeBytesForTesting(nullptr);
        EXPECT_NE(Log().find("read over beside the apply"), std::string::npos) << Log();
        if (row.installs) {
            EXPECT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.error) << " " << S(record.detail);
            m_task.reset();
            ExpectNewTree();
            continue;
        }
        EXPECT_TRUE(spoken.load()) << Log();
        EXPECT_EQ(record.state, Info::STATE_FAILED);
        EXPECT_EQ(S(record.error).rfind("There is not enough free space on the disk: ", 0), 0u) << S(record.error);
        EXPECT_NE(S(record.detail).find("The changes write " + std::to_string(2 * zeros.size()) + " bytes"),
                  std::string::npos)
            << S(record.detail);
        EXPECT_EQ(made, 0) << "files were made before the refusal";
        m_task.reset();
        ExpectUnchanged();
    }
}

TEST_F(PatchEndToEnd, WithoutAChecksumTheDataIsUsedUnchecked)
{
    PatchSet set = MakePatch(4, false);
    Prepare(set);
    Info record = Run(LocalControl("datafilesize " + std::to_string(set.data.size()) + "\n" + set.control),
                      LocalData(set.data));
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
    ExpectNewTree();
}

// The zlib stream's Adler-32 trailer, broken: the records are read by their lengths and each has its
// own MD5, so the patch applies, with the data file's MD5 in the control file (that of the file as it
// is) and without it.
TEST_F(PatchEndToEnd, ABrokenAdlerTrailerDoesNotStopThePatch)
{
    for (bool withChecks : {true, false}) {
        SCOPED_TRACE(withChecks ? "with the data file's size and MD5" : "with its size only");
        m_task.reset();
        PatchSet set = MakePatch(28, false);
        std::string data = set.data;
        data[data.size() - 1] = static_cast<char>(data[data.size() - 1] ^ 1);
        Prepare(set);
        const std::string control =
            withChecks ? ControlWithChecks(set, static_cast<long long>(data.size()), MD5(data))
                       : "datafilesize " + std::to_string(data.size()) + "\n" + set.control;
        Info record = Run(LocalControl(control), LocalData(data));
        EXPECT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.error) << " " << S(record.detail);
        ExpectNewTree();
    }
}

// A local data file with its MD5 is inflated while it is hashed, what does not fit the read-ahead's
// blocks put aside in an unnamed file: the pause after the pre-flight gives the inflating time to put
// aside most of a large new file before the operations start, and the file comes out whole. With an
// MD5 that does not match, nothing of what was inflated is used.
TEST_F(PatchEndToEnd, DataInflatedWhileItIsHashedIsAppliedOnlyWhenItsMD5Matches)
{
    const std::string bytes = OrvaneTestBytes(6 << 20, 29);
    PatchSet set;
    set.newTree.files["big.bin"] = bytes;
    set.control = "orvane-version 1\npatch-operations {\n  op {\n    command create-file\n"
                  "    destination-filepath \"big.bin\"\n    destination-checksum " +
                  Quoted(MD5(bytes)) + "\n    estimated-effort 6291456\n  }\n}\n";
    set.data = ZLibCompress(DataRecord(bytes, MD5(bytes)));
    typedef OrvaneTask_ApplyFilePatches Task;
    Task::SetPhaseHookForTesting([](Task::Phase phase) {
        if (phase == Task::Phase::AfterPreflight)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    struct HookRemoval {
        ~HookRemoval() { Task::SetPhaseHookForTesting(std::function<void(Task::Phase)>()); }
    } hookRemoval;
    for (bool matching : {true, false}) {
        SCOPED_TRACE(matching ? "matching MD5" : "another MD5");
        m_task.reset();
        Prepare(set);
        const std::string checksum = matching ? MD5(set.data) : MD5(set.data + "x");
        Info record = Run(LocalControl(ControlWithChecks(set, static_cast<long long>(set.data.size()), checksum)),
                          LocalData(set.data));
        if (matching) {
            EXPECT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.error) << " " << S(record.detail);
            ExpectNewTree();
        } else {
            EXPECT_EQ(record.state, Info::STATE_FAILED);
            EXPECT_EQ(S(record.error), "$orvane_task_installation_data_checksum");
            EXPECT_EQ(Log().find("cmd:"), std::string::npos);
            m_task.reset();
            ExpectUnchanged();
        }
    }
}

// ---- The download ----

TEST_F(PatchEndToEnd, ACutDownloadResumesWithRangeAfterYes)
{
    PatchSet set = MakePatch(5, false, 20);
    ASSERT_GT(set.data.size(), 40000u);
    Prepare(set);
    Serve(ControlWithChecks(set), set.data);
    m_server->CutFirstDownloadAt(30000);
    Start(LocalControl(ControlWithChecks(set)), CXURI(m_server->Address("/patch.bin").c_str()));
    Task().StartTask();
    Info record = WaitForQuestion();
    ASSERT_EQ(record.state, Info::STATE_RETRY_QUESTION);
    EXPECT_EQ(S(record.error), "$orvane_task_failed_to_download_installation_data");
    // The page shows no result code, path or address: they are in the log.
    EXPECT_EQ(S(record.detail), "");
    EXPECT_NE(Log().find("URL: '" + m_server->Address("/patch.bin") + "'"), std::string::npos) << Log();
    Task().SetRetryResponse(true);
    record = WaitForEnd();
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
    ExpectNewTree();
    std::vector<std::string> heads = m_server->Heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].find("Range:"), std::string::npos);
    EXPECT_NE(heads[1].find("\r\nRange: bytes=30000-\r\n"), std::string::npos) << heads[1];
}

TEST_F(PatchEndToEnd, ACutDownloadAnsweredNoDeletesThePartialFile)
{
    PatchSet set = MakePatch(6, false, 20);
    Prepare(set);
    Serve(ControlWithChecks(set), set.data);
    m_server->CutFirstDownloadAt(30000);
    Start(LocalControl(ControlWithChecks(set)), CXURI(m_server->Address("/patch.bin").c_str()));
    Task().StartTask();
    ASSERT_EQ(WaitForQuestion().state, Info::STATE_RETRY_QUESTION);
    EXPECT_FALSE(Leftovers().empty());  // the partial file, kept for a resume
    Task().SetRetryResponse(false);
    Info record = WaitForEnd();
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(S(record.error), "$orvane_task_failed_to_download_installation_data");
    const std::string log = Log();
    EXPECT_NE(log.find("Deleting downloaded installation data file.\n"), std::string::npos) << log;
    m_task.reset();  // the end state is published before the partial file goes: the thread ends first
    ExpectUnchanged();
}

// A run killed while it downloads leaves what it had; the next run of the same patch asks only for
// the rest, and the data is checked as a whole: a server that ignores the Range sends it whole, and
// held bytes that are not the data's are downloaded whole once more. A held download of other data
// goes.
TEST_F(PatchEndToEnd, AKilledDownloadResumesOnTheNextRunOfTheSamePatch)
{
    struct Row {
        const char* name;
        bool ignoreRange;
        bool spoilHeldBytes;
    };
    const Row rows[] = {{"a server that honours Range", false, false},
                        {"a server that ignores Range", true, false},
                        {"held bytes that fail the checksum", false, true}};
    // Each first run is a process of its own, forked before the loopback server's thread starts (but
    // trusting its authority); it hears the control and data addresses from the test, one per line.
    Trust();
    std::vector<std::unique_ptr<CXTestWaitingChild>> firstRuns;
    for (size_t i = 0; i < std::size(rows); i++)
        firstRuns.push_back(std::make_unique<CXTestWaitingChild>([this](const std::string& addresses) {
            const size_t end = addresses.find('\n');
            if (end == std::string::npos)
                return 3;
            OrvaneTask_ApplyFilePatches task;
            task.Init(CXURI(addresses.substr(0, end).c_str()), CXURI(addresses.substr(end + 1).c_str()));
            if (!task.SetTaskFilepath(CXFilePath(m_target.c_str())))
                return 2;
            task.StartTask();
            (void)OrvaneTestWaitFor(task, [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; }, 60);
            return 1;
        }));
    for (size_t i = 0; i < std::size(rows); i++) {
        const Row& row = rows[i];
        CXTestWaitingChild& firstRun = *firstRuns[i];
        SCOPED_TRACE(row.name);
        ASSERT_GT(firstRun.Pid(), 0);
        PatchSet set = MakePatch(8, false, 20);
        ASSERT_GT(set.data.size(), 40000u);
        Prepare(set);
        const std::string control = ControlWithChecks(set);
        Serve(control, set.data);
        m_server->IgnoreRange(false);
        const CXURI controlURI = LocalControl(control);
        const CXURI dataURI(m_server->Address("/patch.bin").c_str());
        const std::string held = m_target + "/patcher-temp/download-" + MD5(set.data) + ".part";
        const std::string otherHeld = m_target + "/patcher-temp/download-" + MD5("other data") + ".part";
        const size_t headsBefore = m_server->Heads().size();

        // The first run's process is killed half-way through the data, once its file holds part of it.
        const pid_t child = firstRun.Pid();
        const size_t half = set.data.size() / 2;
        m_server->EachPiece([&](size_t sent) {
            if (sent < half)
                return false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            struct stat st;
            while ((stat(held.c_str(), &st) != 0 || st.st_size < 8192) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            kill(child, SIGKILL);
            return true;
        });
        EXPECT_TRUE(firstRun.Tell(S(controlURI.GetString()) + "\n" + m_server->Address("/patch.bin")));
        const int status = firstRun.Wait();
        m_server->EachPiece(nullptr);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the first run was not killed: " << status;
        // The target as it was: only the held download is new.
        std::string changed = Differences(OrvaneTestTakeSnapshot(m_target), m_before);
        changed = std::regex_replace(changed, std::regex("extra patcher-temp(/[^\n]*)?\n"), "");
        EXPECT_EQ(changed, "");
        struct stat st;
        ASSERT_EQ(stat(held.c_str(), &st), 0);
        long long kept = st.st_size;
        ASSERT_GT(kept, 0);
        ASSERT_LT(kept, static_cast<long long>(set.data.size()));
        if (row.spoilHeldBytes) {
            ASSERT_TRUE(OrvaneTestWriteFile(held, std::string(10000, 'x')));
            kept = 10000;
        }
        ASSERT_TRUE(OrvaneTestWriteFile(otherHeld, "of an earlier patch"));

        m_server->IgnoreRange(row.ignoreRange);
        const Info record = Run(controlURI, dataURI);
        EXPECT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.error) << " - " << S(record.detail);
        ExpectNewTree();
        const std::string log = Log();
        EXPECT_NE(log.find("Resuming the download after the " + std::to_string(kept) + " bytes"), std::string::npos) << log;
        std::vector<std::string> heads = m_server->Heads();
        heads.erase(heads.begin(), heads.begin() + static_cast<long>(headsBefore));
        std::vector<std::string> downloads;
        for (const std::string& head : heads)
            if (head.rfind("GET /patch.bin ", 0) == 0)
                downloads.push_back(head);
        ASSERT_EQ(downloads.size(), row.spoilHeldBytes ? 3u : 2u);
        EXPECT_EQ(downloads[0].find("Range:"), std::string::npos) << "the first run asked for all of it";
        EXPECT_NE(downloads[1].find("\r\nRange: bytes=" + std::to_string(kept) + "-\r\n"), std::string::npos)
            << downloads[1];
        if (row.spoilHeldBytes) {
            EXPECT_NE(log.find("does not match its checksum: downloading it whole"), std::string::npos) << log;
            EXPECT_EQ(downloads[2].find("Range:"), std::string::npos) << downloads[2];
        }
        m_task.reset();
        if (HasFailure())
            break;
    }
    m_server->IgnoreRange(false);
}

// The whole process (every thread of it) as a user of the test's own, from construction to
// destruction: the effective ids are the user's, the saved ones stay root's, so root's come back.
class RunningAsTheUser {
public:
    static constexpr uid_t kUser = 4242;
    static constexpr gid_t kGroup = 4343;
    RunningAsTheUser()
    {
        const int count = getgroups(0, nullptr);
        m_groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
        m_active = count >= 0 && getgroups(count, m_groups.data()) == count && setgroups(0, nullptr) == 0 &&
                   setresgid(static_cast<gid_t>(-1), kGroup, static_cast<gid_t>(-1)) == 0 &&
                   setresuid(static_cast<uid_t>(-1), kUser, static_cast<uid_t>(-1)) == 0;
    }
    ~RunningAsTheUser()
    {
        const bool back = setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0 &&
                          setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1)) == 0 &&
                          setgroups(m_groups.size(), m_groups.data()) == 0;
        if (!back)
            abort(); // the tests after this one would run as the user
    }
    RunningAsTheUser(const RunningAsTheUser&) = delete;
    RunningAsTheUser& operator=(const RunningAsTheUser&) = delete;
    bool IsActive() const { return m_active && geteuid() == kUser; }

private:
    std::vector<gid_t> m_groups;
    bool m_active = false;
};

// Gives to the user every entry below folder (and folder) that root made, never following a link.
void HandOverRootsEntries(const std::string& folder)
{
    std::error_code error;
    std::vector<std::string> paths = {folder};
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        paths.push_back(it->path().string());
    for (const std::string& path : paths) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && st.st_uid == 0) {
            EXPECT_EQ(lchown(path.c_str(), RunningAsTheUser::kUser, RunningAsTheUser::kGroup), 0) << path;
        }
    }
}

// A held download the task cannot use (a link, a FIFO, a folder, a second name of another file, a
// file of somebody else) is taken away without following it, whoever runs the patch (root, and a
// user: as the test runs, and a user of the test's own when it runs as root): the patch downloads its
// data afresh, the patched product keeps no "patcher-temp", and what the held name led to stays as it
// was.
// Whether the run is a user's of the test's own (needs root), and the held download.
class PatchEndToEndHeldDownload : public PatchEndToEnd,
                                  public testing::WithParamInterface<std::tuple<bool, OrvaneTestUnusableHeldDownload>> {};

TEST_P(PatchEndToEndHeldDownload, AHeldDownloadThatCannotBeUsedIsTakenAwayWithoutFollowingIt)
{
    const bool asUser = std::get<0>(GetParam());
    const OrvaneTestUnusableHeldDownload& row = std::get<1>(GetParam());
    const bool root = geteuid() == 0;
    if (asUser && !root)
        GTEST_SKIP() << "a user of the test's own needs root; the test's own run is a user's";
    if (row.needsRoot && !root)
        GTEST_SKIP() << "a file of somebody else needs root to make";
    const std::string outside = m_root / "outside.bin";
    if (asUser) {
        // The user reaches the target and the trust store the client reads.
        ASSERT_EQ(chmod(m_root.Path().c_str(), 0755), 0);
        Trust();
        const std::string data = m_trust->GetBundlePath().substr(0, m_trust->GetBundlePath().rfind('/'));
        ASSERT_EQ(chmod(data.c_str(), 0755), 0);
        ASSERT_EQ(chmod(data.substr(0, data.rfind('/')).c_str(), 0755), 0);
        ASSERT_EQ(chown(m_logs.Path().c_str(), RunningAsTheUser::kUser, RunningAsTheUser::kGroup), 0);
    }
    PatchSet set = MakePatch(3, false);
    Prepare(set);
    Serve(ControlWithChecks(set), set.data);
    // The user's own file, 6,000 bytes, which a second name in the target must not change.
    const std::string before(6000, 'o');
    ASSERT_TRUE(OrvaneTestWriteFile(outside, before));
    ASSERT_EQ(mkdir((m_target + "/patcher-temp").c_str(), 0755), 0);
    if (asUser) {
        ASSERT_EQ(chown(outside.c_str(), RunningAsTheUser::kUser, RunningAsTheUser::kGroup), 0);
        HandOverRootsEntries(m_target);
    }
    ASSERT_TRUE(row.lay(m_target + "/patcher-temp/download-" + MD5(set.data) + ".part", outside));
    if (asUser)
        HandOverRootsEntries(m_target + "/patcher-temp");
    Info record;
    {
        std::unique_ptr<RunningAsTheUser> user;
        if (asUser) {
            user = std::make_unique<RunningAsTheUser>();
            ASSERT_TRUE(user->IsActive()) << strerror(errno);
        }
        record = Run(CXURI(m_server->Address("/control.txt").c_str()), CXURI(m_server->Address("/patch.bin").c_str()));
    }
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.error) << " - " << S(record.detail);
    ExpectNewTree();
    EXPECT_TRUE(OrvaneTestReadFile(outside) == before) << "the file outside the target was written";
    struct stat st;
    ASSERT_EQ(lstat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "no second name left in the target";
    m_task.reset();
    ASSERT_EQ(unlink(outside.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Held, PatchEndToEndHeldDownload,
                         testing::Combine(testing::Bool(), testing::ValuesIn(OrvaneTestUnusableHeldDownloads())),
                         [](const testing::TestParamInfo<std::tuple<bool, OrvaneTestUnusableHeldDownload>>& info) {
                             return std::string(std::get<0>(info.param) ? "AUsersRun_" : "TheTestsOwnRun_") +
                                    std::get<1>(info.param).name;
                         });

TEST_F(PatchEndToEnd, DownloadStatusTexts)
{
    EXPECT_EQ(S(OrvaneTask_ApplyFilePatches::GetDownloadStatusText(1073741824)),
              "$orvane_task_downloading_installation_data_gib");
    CXLocalisedStringLoadPairs(this, {{"$orvane_task_downloading_installation_data_gib", "$1 GiB"},
                                      {"$orvane_task_downloading_installation_data_mib", "$1 MiB"},
                                      {"$orvane_task_rate_mib", ", $1 MiB/s"},
                                      {"$orvane_task_rate_kib", ", $1 KiB/s"},
                                      {"$orvane_task_seconds_remain", ", seconds"},
                                      {"$orvane_task_minute_remain", ", a minute"},
                                      {"$orvane_task_minutes_remain", ", $1 minutes"},
                                      {"$orvane_task_hour_remain", ", an hour"},
                                      {"$orvane_task_hours_remain", ", $1 hours"}});
    EXPECT_EQ(S(OrvaneTask_ApplyFilePatches::GetDownloadStatusText(1073741824)), "1.0 GiB");
    EXPECT_EQ(S(OrvaneTask_ApplyFilePatches::GetDownloadStatusText(1073741823)), "1024 MiB");
    EXPECT_EQ(S(OrvaneTask_ApplyFilePatches::GetDownloadStatusText(1)), "1 MiB");
    EXPECT_EQ(S(OrvaneTask_ApplyFilePatches::GetDownloadStatusText(3 * 1073741824ll + 107374183)), "3.1 GiB");

    struct Row {
        long long secondsAgo;
        unsigned long long bytes;
        float fraction;
        bool indeterminate;
        const char* status;
    };
    const Row rows[] = {
        {2, 10 << 20, 0.5f, false, "7 MiB"},  // within 5 s: the bare text
        {10, 10 << 20, 0.5f, false, "7 MiB, 1.0 MiB/s, seconds"},
        // The rate in KiB/s is cut to a whole number: 10.5 at 10 s, so a slow run stays on 10.
        {10, 105 << 10, 0.5f, false, "7 MiB, 10 KiB/s, seconds"},
        {100, 100 << 20, 0.5f, true, "7 MiB, 1.0 MiB/s"},  // no total: no time left
        {100, 100 << 20, 0.5f, false, "7 MiB, 1.0 MiB/s, 2 minutes"},
        {60, 100 << 20, 0.5f, false, "7 MiB, 1.7 MiB/s, a minute"},
        {1000, 100 << 20, 0.25f, false, "7 MiB, 102 KiB/s, 50 minutes"},
        {100, 100 << 20, 0.025f, false, "7 MiB, 1.0 MiB/s, an hour"},
        {100, 100 << 20, 0.0125f, false, "7 MiB, 1.0 MiB/s, 2 hours"},
        {100, 100 << 20, 0.0f, false, "7 MiB, 1.0 MiB/s"},  // nothing done yet: no estimate
    };
    CXStreamProgressFunction progress = Task().MakeDownloadProgressFunction(CXString("7 MiB"));
    for (const Row& row : rows) {
        CXStreamProgressCallbackData data;
        data.m_startTime = CXTime::GetTimestamp() - row.secondsAgo * 1000;
        data.m_bytesDone = row.bytes;
        data.m_fraction = row.fraction;
        data.m_indeterminate = row.indeterminate;
        EXPECT_TRUE(progress(data));
        Info record;
        Task().GetTaskProgress(record);
        EXPECT_EQ(S(record.status), row.status) << row.secondsAgo;
        EXPECT_EQ(record.progress, row.fraction);
    }
    // In German the sizes and rates have a decimal comma.
    CXLocalisedStringLoadPairs(this, {{"$decimal_separator", ","}});
    EXPECT_EQ(S(OrvaneTask_ApplyFilePatches::GetDownloadStatusText(3 * 1073741824ll + 107374183)), "3,1 GiB");
    CXStreamProgressCallbackData german;
    german.m_startTime = CXTime::GetTimestamp() - 10 * 1000;
    german.m_bytesDone = 10 << 20;
    german.m_indeterminate = true;
    EXPECT_TRUE(progress(german));
    Info record;
    Task().GetTaskProgress(record);
    EXPECT_EQ(S(record.status), "7 MiB, 1,0 MiB/s");
    // Once the task is cancelled the function stops the transfer.
    ASSERT_EQ(mkdir(m_target.c_str(), 0755), 0);
    Start(LocalControl(MakePatch(1, true).control), CXURI());
    Task().CancelTask();
    CXStreamProgressCallbackData data;
    EXPECT_FALSE(progress(data));
    CXLocalisedStringUnload(this);
}

// ---- Failures leave the target as it was ----

struct FailureRow {
    const char* name;
    // What goes wrong: "size", "md5", "operation", "commit", "question-cancel", "release-cancel",
    // "operation-cancel", "download-cancel", "download-cancel-silent", "not-viable", "missing-data".
    const char* kind;
    const char* error;
};
// The row's name where GoogleTest and CTest print the parameter.
void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

const FailureRow kFailureRows[] = {
    {"WrongDataSize", "size", "$orvane_task_install_failed_wrong_size"},
    {"WrongDataMD5", "md5", "$orvane_task_installation_data_checksum"},
    {"AFailingOperation", "operation", "$orvane_task_failed_unable_write_new_file"},
    {"AFailingCommit", "commit", "$orvane_task_failed_unable_move_final"},
    {"ACancelDuringACommitQuestion", "question-cancel", "$orvane_task_failed_unable_move_final"},
    {"ACancelBeforeTheRelease", "release-cancel", "$orvane_task_patch_cancelled"},
    // A cancelled retry question asks nothing: the download's texts are not published.
    {"ACancelInTheDownload", "download-cancel", ""},
    // The server falls silent as the cancel comes: the download ends then, not at its time-out.
    {"ACancelWhileTheServerIsSilent", "download-cancel-silent", ""},
    {"NotViable", "not-viable", "$orvane_task_patch_not_viable"},
    {"MissingLocalData", "missing-data", "$orvane_task_missing_data"},
};

class PatchFailure : public PatchEndToEnd, public testing::WithParamInterface<FailureRow> {};

TEST_P(PatchFailure, LeavesTheTargetAsItWas)
{
    const FailureRow& row = GetParam();
    const std::string kind = row.kind;
    PatchSet set = MakePatch(10, false);
    Prepare(set);
    std::string control = ControlWithChecks(set);
    std::string data = set.data;
    CXURI dataURI = LocalData(data);
    if (kind == "size") {
        control = ControlWithChecks(set, static_cast<long long>(data.size()) + 1, MD5(data));
    } else if (kind == "md5") {
        control = ControlWithChecks(set, static_cast<long long>(data.size()), MD5(data + "x"));
    } else if (kind == "operation") {
        // The fourth new file's record carries a wrong checksum (the control file and the data file
        // agree on size and MD5): three new files are written before it fails.
        std::string plain;
        {
            CXStreamStaticBuffer source;
            ASSERT_TRUE(source.Open(CXStringArgument(set.data.data(), set.data.size())));
            CXStreamReaderZLib reader(&source);
            char buffer[4096];
            unsigned long long n;
            while ((n = reader.Read(buffer, sizeof(buffer))) > 0)
                plain.append(buffer, n);
        }
        size_t record = 0;
        for (int i = 0; i < 3; ++i) {
            uint64_t length = 0;
            for (int b = 0; b < 8; ++b)
                length = (length << 8) | static_cast<unsigned char>(plain[record + b]);
            record += 8 + length + 1 + static_cast<unsigned char>(plain[record + 8 + length]);
        }
        uint64_t length = 0;
        for (int b = 0; b < 8; ++b)
            length = (length << 8) | static_cast<unsigned char>(plain[record + b]);
        plain.replace(record + 8 + length + 1, 32, std::string(32, '0'));
        data = ZLibCompress(plain);
        dataURI = LocalData(data);
        control = ControlWithChecks(set, static_cast<long long>(data.size()), MD5(data));
    } else if (kind == "not-viable") {
        OrvaneTestWriteFile(m_target + "/data/levels/edit-0", "not the old build");
        m_before = OrvaneTestTakeSnapshot(m_target);
    } else if (kind == "missing-data") {
        dataURI = CXURI(CXString::Fromf("file://%s", (m_root / "nothing.bin").c_str()));
    } else if (kind == "download-cancel" || kind == "download-cancel-silent") {
        Serve(control, data);
        dataURI = CXURI(m_server->Address("/patch.bin").c_str());
        m_server->HalfWay([this] { Task().CancelTask(); });
        if (kind == "download-cancel-silent")
            m_server->FallSilentAfterHalfWay();
    }
    if (kind == "commit" || kind == "question-cancel") {
        // The third rename of the commit fails; the undo's renames go through.
        auto renames = std::make_shared<std::atomic<int>>(0);
        CXFileSystem::SetFailureHookForTesting([renames](CXFileSystem::Call call, const char*, const char*) {
            return call == CXFileSystem::Call::Rename && ++*renames == 3 ? EIO : 0;
        });
    }
    std::unique_ptr<OrvaneTestRetryAnswerer> answerer;
    Start(LocalControl(control), dataURI);
    if (kind == "release-cancel") {
        CXMainTickForTesting::TickUntil([&] {
            Info now;
            Task().GetTaskProgress(now);
            return S(now.status) == "$orvane_task_ready_to_install";
        });
        Task().CancelTask();
    } else {
        Task().StartTask();
    }
    if (kind == "question-cancel") {
        ASSERT_EQ(WaitForQuestion().state, Info::STATE_RETRY_QUESTION);
        Task().CancelTask();
    } else if (kind == "commit") {
        answerer = std::make_unique<OrvaneTestRetryAnswerer>(Task(), false);
    }
    Info record = WaitForEnd();
    answerer.reset();
    CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(S(record.error), row.error) << S(record.detail);
    m_task.reset();  // ends the thread before the target is compared
    ExpectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Table, PatchFailure, testing::ValuesIn(kFailureRows),
                         [](const testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// The patch page ends a task by deleting it (a quit while the work runs). A download waiting on a
// server that fell silent ends then, not at the request's time-out (45 s), and the target is as it was.
TEST_F(PatchEndToEnd, DeletedWhileTheServerIsSilentTheTaskEndsThen)
{
    PatchSet set = MakePatch(10, false);
    Prepare(set);
    Serve(ControlWithChecks(set), set.data);
    auto halfWay = std::make_shared<std::promise<void>>();
    m_server->HalfWay([halfWay] { halfWay->set_value(); });
    m_server->FallSilentAfterHalfWay();
    Start(LocalControl(ControlWithChecks(set)), CXURI(m_server->Address("/patch.bin").c_str()));
    Task().StartTask();
    ASSERT_EQ(halfWay->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto ended = std::async(std::launch::async, [this] { m_task.reset(); });
    // Well inside the time-out: a stop that ended the request takes milliseconds.
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the request held the stop";
    ended.wait();
    ExpectUnchanged();
}

// A cancel before each operation in turn: the operation before it completes, the patch stops at the
// next one and everything is rolled back.
TEST_F(PatchEndToEnd, ACancelBeforeEachOperationLeavesTheTargetAsItWas)
{
    PatchSet set = MakePatch(11, false, 3);
    const std::string control = ControlWithChecks(set);
    for (int k = 1; k <= set.permissionOperations; ++k) {
        SCOPED_TRACE(k);
        m_task.reset();
        Prepare(set);
        CXURI dataURI = LocalData(set.data);
        Start(LocalControl(control), dataURI);
        // Every operation with permissions ends with one permission change: the k-th cancels the task.
        auto chmods = std::make_shared<std::atomic<int>>(0);
        OrvaneTask_ApplyFilePatches* task = &Task();
        CXFileSystem::SetFailureHookForTesting([chmods, k, task](CXFileSystem::Call call, const char*, const char*) {
            if (call == CXFileSystem::Call::Chmod && ++*chmods == k)
                task->CancelTask();
            return 0;
        });
        Task().StartTask();
        Info record = WaitForEnd();
        CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
        EXPECT_EQ(record.state, Info::STATE_FAILED);
        EXPECT_NE(Log().find("OrvaneTask_ApplyFilePatches::Proc> patch cancelled by user"), std::string::npos);
        m_task.reset();
        ExpectUnchanged();
    }
}

// An operation that fails with FLAG_IGNORE_FAILURE is passed over (its file withdrawn); the rest of
// the patch goes on and succeeds.
TEST_F(PatchEndToEnd, AnIgnoredFailureIsPassedOver)
{
    PatchSet set = MakePatch(12, true);
    const std::string ignored = "data/new-0";
    set.newTree.files.erase(ignored);
    Prepare(set);
    std::string control = ControlWithChecks(set);
    size_t at = control.find("destination-filepath \"" + ignored + "\"");
    ASSERT_NE(at, std::string::npos);
    control.insert(at, "flags 1\n    ");
    // Its permissions cannot be set (the first staged file's, which is its file): no question is asked
    // for an ignored failure.
    const std::string staging = m_target + "/patcher-temp/";
    auto chmods = std::make_shared<std::atomic<int>>(0);
    CXFileSystem::SetFailureHookForTesting([staging, chmods](CXFileSystem::Call call, const char* p, const char*) {
        return call == CXFileSystem::Call::Chmod && std::string(p).rfind(staging, 0) == 0 && ++*chmods == 1 ? EPERM : 0;
    });
    Info record = Run(LocalControl(control), LocalData(set.data));
    CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.error);
    ExpectNewTree();
    EXPECT_NE(Log().find("OrvaneTask_ApplyFilePatches::Proc> (failure ignored)"), std::string::npos) << Log();
}

// The installation data with the checksum of record index (from 0) turned into zeros.
std::string WithRecordChecksumBroken(const std::string& data, size_t index)
{
    std::string plain;
    CXStreamStaticBuffer source;
    EXPECT_TRUE(source.Open(CXStringArgument(data.data(), data.size())));
    CXStreamReaderZLib reader(&source);
    char buffer[4096];
    for (unsigned long long n; (n = reader.Read(buffer, sizeof(buffer))) > 0;)
        plain.append(buffer, n);
    auto length = [&](size_t at) {
        uint64_t value = 0;
        for (int b = 0; b < 8; ++b)
            value = (value << 8) | static_cast<unsigned char>(plain[at + b]);
        return static_cast<size_t>(value);
    };
    size_t record = 0;
    for (size_t i = 0; i < index; ++i)
        record += 8 + length(record) + 1 + static_cast<unsigned char>(plain[record + 8 + length(record)]);
    plain.replace(record + 8 + length(record) + 1, 32, std::string(32, '0'));
    return ZLibCompress(plain);
}

// Many edited files rebuilt, and many new files checked, beside the next operations: one whose bytes
// do not match its record's checksum fails the patch with the text of its kind and everything is
// rolled back, whichever of them it is (the first, one in the middle, the last); marked to be ignored,
// it alone is left out (an edited file keeps its old content, a new one is not made) and the rest is
// applied.
TEST_F(PatchEndToEnd, AFailingFileAmongFilesCheckedBesideRollsBackOrIsPassedOver)
{
    constexpr int kFiles = 12;
    struct Kind {
        const char* what;
        bool edits;
        unsigned seed;
        const char* logged;
        const char* error;
    };
    const Kind kinds[] = {
        {"an edit", true, 21, "PerformBinaryDiff> result file checksum mismatch",
         "$orvane_task_failed_apply_patches_file"},
        {"a new file", false, 22, "COMMAND_CREATE_FILE - file write failed", "$orvane_task_failed_unable_write_new_file"},
    };
    for (const Kind& kind : kinds) {
        for (int broken : {0, kFiles / 2, kFiles - 1}) {
            for (bool ignore : {false, true}) {
                SCOPED_TRACE(std::string(kind.what) + " " + std::to_string(broken) + (ignore ? " ignored" : ""));
                m_task.reset();
                PatchSet set = MakePatch(kind.seed, false, kFiles);
                const std::string path = kind.edits ? "data/levels/edit-" + std::to_string(broken)
                                                    : (broken % 2 ? "fresh/deep/new-" : "data/new-") +
                                                          std::to_string(broken);
                if (ignore) {
                    if (kind.edits)
                        set.newTree.files[path] = set.oldTree.files[path];
                    else
                        set.newTree.files.erase(path);
                    const size_t at = set.control.find("destination-filepath \"" + path + "\"");
                    ASSERT_NE(at, std::string::npos);
                    set.control.insert(at, "flags 1\n    ");
                }
                Prepare(set);
                // The records: the new files first, then the edits.
                const size_t record = static_cast<size_t>(kind.edits ? kFiles + broken : broken);
                const std::string data = WithRecordChecksumBroken(set.data, record);
                const std::string control = ControlWithChecks(set, static_cast<long long>(data.size()), MD5(data));
                Info info = Run(LocalControl(control), LocalData(data));
                const std::string log = Log();
                EXPECT_NE(log.find(kind.logged), std::string::npos) << log;
                if (ignore) {
                    EXPECT_EQ(info.state, Info::STATE_SUCCEEDED) << S(info.error);
                    EXPECT_NE(log.find("(failure ignored)"), std::string::npos) << log;
                    m_task.reset();
                    ExpectNewTree();
                } else {
                    EXPECT_EQ(info.state, Info::STATE_FAILED);
                    EXPECT_EQ(S(info.error), kind.error) << S(info.detail);
                    if (!kind.edits) {
                        EXPECT_EQ(S(info.detail).rfind("$orvane_task_result_checksum_mismatch", 0), 0u)
                            << S(info.detail);
                    }
                    m_task.reset();
                    ExpectUnchanged();
                }
            }
        }
    }
}

// ---- The built-in payload ----

// The built-in payload lies with the program's other data files, wherever its layout puts them: the
// data folder of an application folder (the build tree, the demo), the installation's data folder of
// a program installed under a prefix (not beside the program in <prefix>/bin), where segment files
// are looked for first too.
TEST_F(PatchEndToEnd, TheBuiltInPayloadIsFoundInTheProgramsDataFolderUsedAndKept)
{
    struct Row {
        const char* name;
        const char* executable;
        const char* payload;
        const char* top; // where segment files are looked for first
    };
    const Row rows[] = {
        {"a bundle", "Bundle.app/Contents/MacOS/patcher", "Bundle.app/Contents/Resources/data/patch.bin", "Bundle.app"},
        {"an application folder", "app/orvane-patcher", "app/data/patch.bin", "app"},
        {"installed under a prefix", "usr/bin/orvane-patcher", "usr/share/orvane-patcher/patch.bin", "usr/share/orvane-patcher"},
    };
    CXSetInstalledLayoutForTesting("bin", "libexec/orvane-patcher", "share/orvane-patcher");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PatchSet set = MakePatch(13, false);
        Prepare(set);
        const std::string payload = m_root / row.payload;
        std::filesystem::create_directories(std::filesystem::path(m_root / row.executable).parent_path());
        std::filesystem::create_directories(std::filesystem::path(payload).parent_path());
        ASSERT_TRUE(OrvaneTestWriteFile(m_root / row.executable, "program"));
        ASSERT_TRUE(OrvaneTestWriteFile(payload, set.data));
        CXFileSystem::SetApplicationFilePathForTesting(m_root.FilePath(row.executable));
        EXPECT_EQ(std::string(OrvaneTask_ApplyFilePatches::GetBuiltInDataFilePath().c_str()), payload);
        EXPECT_EQ(std::string(OrvaneTask_ApplyFilePatches::GetBundleTopFolderPath().c_str()), m_root / row.top);
        Info record = Run(LocalControl(ControlWithChecks(set)), CXURI());
        EXPECT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.error) << " " << S(record.detail);
        ExpectNewTree();
        EXPECT_TRUE(Exists(payload));
        m_task.reset();
        OrvaneTestRemoveTree(payload);
    }
    CXSetInstalledLayoutForTesting(nullptr, nullptr, nullptr);
}

class PatchFromSegments : public PatchEndToEnd {
protected:
    // Cuts the data into three segments: the first in the bundle's top folder, the second at a trusted
    // volume root, the third elsewhere for the user to pick.
    void LaySegments(const PatchSet& set)
    {
        ASSERT_TRUE(OrvaneTestWriteFile(m_root / "whole.bin", set.data));
        ASSERT_EQ(mkdir((m_root / "cut").c_str(), 0755), 0);
        const uint64_t limit = set.data.size() / 3 + 1 + GetPatchSegmentHeaderSize(0);
        ASSERT_TRUE(CreateMultipartDataFromFilepath(m_root.FilePath("cut"), m_root.FilePath("whole.bin"), CXString(), limit));
        ASSERT_TRUE(Exists(m_root / "cut/patch-3.bin"));
        ASSERT_FALSE(Exists(m_root / "cut/patch-4.bin"));
        ASSERT_EQ(mkdir((m_root / "volume").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_root / "elsewhere").c_str(), 0755), 0);
        ASSERT_EQ(std::rename((m_root / "cut/patch-1.bin").c_str(), (m_root / "Bundle.app/patch-1.bin").c_str()), 0);
        ASSERT_EQ(std::rename((m_root / "cut/patch-2.bin").c_str(), (m_root / "volume/patch-2.bin").c_str()), 0);
        ASSERT_EQ(std::rename((m_root / "cut/patch-3.bin").c_str(), (m_root / "elsewhere/patch-3.bin").c_str()), 0);
        ASSERT_EQ(chmod((m_root / "volume/patch-2.bin").c_str(), 0644), 0);
        CXFileSystemInfo volume;
        volume.m_mountPath = m_root.FilePath("volume");
        volume.m_type = CXString("ext4");
        m_volumes.push_back(volume);
    }
};

TEST_F(PatchFromSegments, SegmentsFromTheBundleAVolumeAndThePromptAskedAgain)
{
    PatchSet set = MakePatch(14, false);
    Prepare(set);
    LaySegments(set);
    std::vector<unsigned int> asked;
    SetPatchSegmentPromptFunction([&](unsigned int number, const CXString&) {
        EXPECT_TRUE(CXThread::IsCurrentThreadMainThread());
        asked.push_back(number);
        // A wrong file first (the second segment), then the right one.
        return asked.size() == 1 ? m_root.FilePath("volume/patch-2.bin") : m_root.FilePath("elsewhere/patch-3.bin");
    });
    Info record = Run(LocalControl(ControlWithChecks(set)), CXURI());
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.error) << " " << S(record.detail);
    EXPECT_EQ(asked, std::vector<unsigned int>({3, 3}));
    ExpectNewTree();
    EXPECT_NE(Log().find("Deleting downloaded installation data file: " + m_target + "/patcher-temp/temp-"), std::string::npos);
    EXPECT_TRUE(Exists(m_root / "Bundle.app/patch-1.bin"));
}

TEST_F(PatchFromSegments, ACancelledPromptFailsThePatchAndDeletesTheJoinedFile)
{
    PatchSet set = MakePatch(15, false);
    Prepare(set);
    LaySegments(set);
    SetPatchSegmentPromptFunction([](unsigned int, const CXString&) { return CXFilePath(); });
    Info record = Run(LocalControl(ControlWithChecks(set)), CXURI());
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(S(record.error), "$orvane_task_failed_copying_payload_data");
    m_task.reset();
    ExpectUnchanged();
}

TEST_F(PatchFromSegments, ASegmentCountMismatchIsNotJoined)
{
    PatchSet set = MakePatch(16, false);
    Prepare(set);
    LaySegments(set);
    // The volume's second segment claims a set of four: refused, and nobody to ask.
    std::string segment = OrvaneTestReadFile(m_root / "volume/patch-2.bin");
    segment[4 + 4 + 1 + 4 + 3] = 4;
    ASSERT_TRUE(OrvaneTestWriteFile(m_root / "volume/patch-2.bin", segment));
    Info record = Run(LocalControl(ControlWithChecks(set)), CXURI());
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(S(record.error), "$orvane_task_failed_copying_payload_data");
    m_task.reset();
    ExpectUnchanged();
}


// ---- A killed run, and the same patch run again ----

// Each path of the target as it stands may be its old or its new self, each whole: a file with the old
// or the new contents, or absent where one of the two trees has nothing. Anything else is listed.
std::string NeitherOldNorNew(const OrvaneTestSnapshot& now, const OrvaneTestSnapshot& old,
                             const OrvaneTestSnapshot& updated)
{
    std::string out;
    std::set<std::string> paths;
    for (const auto& entry : now)
        paths.insert(entry.first);
    for (const auto& entry : old)
        paths.insert(entry.first);
    for (const auto& entry : updated)
        paths.insert(entry.first);
    for (const std::string& path : paths) {
        if (path == "patcher-temp" || path.rfind("patcher-temp/", 0) == 0)
            continue;  // the task's own folder: whatever the next run finds there is its to remove
        auto in = [&path](const OrvaneTestSnapshot& snapshot) {
            auto found = snapshot.find(path);
            return found == snapshot.end() ? std::string("<absent>") : found->second;
        };
        const std::string state = in(now);
        if (state != in(old) && state != in(updated))
            out += path + " is " + state.substr(0, 12) + "\n";
    }
    return out;
}

// The task stopped after its k-th file-system call, for every k: from that call on every call fails,
// so nothing of the target changes any more, as when the process is killed there (the task's own
// clean-up cannot run either). Every path must then be old or new and whole, and running the same
// patch again must give exactly the new tree with nothing left behind.
TEST_F(PatchEndToEnd, KilledAtEveryFileSystemCallThePatchRunAgainCompletes)
{
    PatchSet set = MakePatch(21, false, 2);
    const std::string control = ControlWithChecks(set);
    Prepare(set);
    const OrvaneTestSnapshot old = m_before;
    const OrvaneTestSnapshot updated = OrvaneTestTakeSnapshot(m_expected);

    // The number of calls of a whole run.
    auto calls = std::make_shared<std::atomic<int>>(0);
    CXFileSystem::SetFailureHookForTesting([calls](CXFileSystem::Call, const char*, const char*) {
        ++*calls;
        return 0;
    });
    ASSERT_EQ(Run(LocalControl(control), LocalData(set.data)).state, Info::STATE_SUCCEEDED);
    CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
    m_task.reset();
    const int total = calls->load();
    ASSERT_GT(total, set.operations);

    for (int k = 1; k <= total; ++k) {
        SCOPED_TRACE("stopped at call " + std::to_string(k) + " of " + std::to_string(total));
        Prepare(set);
        auto seen = std::make_shared<std::atomic<int>>(0);
        CXFileSystem::SetFailureHookForTesting([seen, k](CXFileSystem::Call, const char*, const char*) {
            return ++*seen >= k ? EIO : 0;
        });
        Start(LocalControl(control), LocalData(set.data));
        {
            OrvaneTestRetryAnswerer page(Task(), false);
            Task().StartTask();
            // Stopped after its commit, while it removes backups, the task ends as succeeded.
            (void)WaitForEnd();
        }
        m_task.reset();
        CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
        EXPECT_EQ(NeitherOldNorNew(OrvaneTestTakeSnapshot(m_target), old, updated), "");

        Info again = Run(LocalControl(control), LocalData(set.data));
        EXPECT_EQ(again.state, Info::STATE_SUCCEEDED) << S(again.error) << " - " << S(again.detail);
        ExpectNewTree();
        m_task.reset();
        if (HasFailure())
            break;  // one stopping point told is enough to read
    }
}

// A disk that keeps no modes: FAT through FUSE (fusefat), which answers chmod with ENOSYS and shows
// every entry with the mode and owner its mount options give. Where that mode gives the user the
// product is for what the product asks for them, the installation goes on and the product is whole;
// where it does not, the target is refused before anything is written, naming why, and nothing is
// left on the disk. The user's road runs the task as the user (uid 4242, whose entries the mount
// shows); the worker's as root acting for that user (PKEXEC_UID), whose hand-over of what it makes
// to the user meets a disk that keeps no owners either (fchown answers ENOSYS) and that already shows
// everything as the user's. Each runs in a child with a mount namespace of its own, so the mount
// goes with it.
TEST_F(PatchEndToEnd, ADiskThatKeepsNoModesTakesTheProductOnlyWhereItsModeServes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (access("/usr/bin/fusefat", X_OK) != 0 || access("/usr/sbin/mkfs.fat", X_OK) != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs fusefat and dosfstools (scripts/setup.sh installs them) and /dev/fuse";
    struct Row {
        const char* name;
        bool asUser;         // the task runs as the user; else as root acting for them
        const char* options; // what the mount shows
        bool served;
    };
    const Row rows[] = {
        {"UsersRoad", true, "uid=4242,gid=4242,umask=0022", true},
        {"WorkersRoad", false, "uid=4242,gid=4242,umask=0022", true},
        {"UsersRoadWithoutWrite", true, "uid=4242,gid=4242,umask=0277", false},
        {"WorkersRoadUnreadableForTheUser", false, "uid=0,gid=0,umask=0077", false},
    };
    // The product's folders and an empty file: fusefat's writing of file data is not to be trusted
    // (it reads back other bytes than were written), and what is judged here is the modes.
    PatchSet set;
    const std::string folder = "    destination-permissions \"posix:rwxr-xr-x\"\n    estimated-effort 0\n";
    set.control = "orvane-version 1\npatch-operations {\n"
                  "  op {\n    command create-folder\n    destination-filepath \"bin\"\n" + folder + "  }\n"
                  "  op {\n    command create-folder\n    destination-filepath \"bin/lib\"\n" + folder + "  }\n"
                  "  op {\n    command create-file\n    destination-filepath \"bin/empty\"\n"
                  "    destination-permissions \"posix:rw-r--r--\"\n    destination-checksum \"" + MD5("") + "\"\n"
                  "    estimated-effort 0\n  }\n}\n";
    set.data = ZLibCompress(DataRecord("", MD5("")));
    set.newTree.folders = {"bin", "bin/lib"};
    set.newTree.files["bin/empty"] = "";
    const std::string control = ControlWithChecks(set);
    Prepare(set, false);
    // The product's names and contents: the disk shows its own modes.
    auto withoutModes = [](OrvaneTestSnapshot snapshot) {
        for (auto& [path, entry] : snapshot) {
            const size_t kind = entry.find(' '), mode = kind == std::string::npos ? kind : entry.find(' ', kind + 1);
            entry = kind == std::string::npos ? entry : entry.substr(0, kind) + (mode == std::string::npos ? "" : entry.substr(mode));
        }
        return snapshot;
    };
    const OrvaneTestSnapshot product = withoutModes(OrvaneTestTakeSnapshot(m_expected));
    // Mounted where the user may reach it: below a tmpfs laid over /mnt in the child's namespace.
    const std::string image = m_root / "fat.img", disk = "/mnt/orvane-fat";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OrvaneTestRemoveTree(image);
        ASSERT_EQ(system(("truncate -s 256M '" + image + "' && /usr/sbin/mkfs.fat '" + image + "' >/dev/null").c_str()), 0);
        ASSERT_TRUE(WaitUntilNoOtherThreadRuns(std::chrono::seconds(60)));
        const std::string report = m_root / "report";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UseFreshThreadStacksInThisChild();
            // 1: no mount, 2: the installation ended otherwise than the row says, 3: the product is not
            // whole, 4: something is left on a refused disk, 5: the refusal does not say why, 6: the
            // mount did not go.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", "/mnt", "tmpfs", 0, "size=16m,mode=0755") != 0 || mkdir(disk.c_str(), 0755) != 0)
                _exit(1);
            const pid_t fuse = fork();
            if (fuse == 0) {
                const int quiet = open("/dev/null", O_WRONLY);
                if (quiet < 0 || dup2(quiet, 1) < 0 || dup2(quiet, 2) < 0)
                    _exit(127);
                execl("/usr/bin/fusefat", "fusefat", "-f", "-s", "-o", (std::string("rw+,allow_other,") + row.options).c_str(),
                      image.c_str(), disk.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            struct statfs fs = {};
            for (int i = 0; i < 2000 && (statfs(disk.c_str(), &fs) != 0 || fs.f_type != 0x65735546); ++i)
                usleep(5000);
            if (fs.f_type != 0x65735546)
                _exit(1);
            // The task's inputs beside the disk and its log on it, where the user may read and write them.
            const std::string target = disk + "/Game";
            const bool written = OrvaneTestWriteFile("/mnt/control.txt", control) &&
                                 OrvaneTestWriteFile("/mnt/data.bin", set.data) && mkdir((disk + "/logs").c_str(), 0755) == 0;
            s_logFolder = disk + "/logs";
            const pid_t work = written ? fork() : -1;
            if (work == 0) {
                if (row.asUser ? setgroups(0, nullptr) != 0 || setresgid(4242, 4242, 4242) != 0 || setresuid(4242, 4242, 4242) != 0
                               : (s_actingFor = "4242").empty() || !CXTestLoginSession::Write(4242))
                    _exit(1);
                OrvaneTask_ApplyFilePatches task;
                task.Init(CXURI("file:///mnt/control.txt"), CXURI("file:///mnt/data.bin"));
                task.SetInstallation(true);
                if (!task.SetTaskFilepath(CXFilePath(target.c_str())))
                    _exit(2);
                task.StartTask();
                const Info end = OrvaneTestWaitFor(
                    task, [](int32_t state) { return state == Info::STATE_SUCCEEDED || state == Info::STATE_FAILED; }, 60);
                std::string log;
                {
                    CXScopeLock<CXSpinLock> guard(task.m_lock);
                    log.assign(task.m_log.GetBuffer(), task.m_log.GetLength());
                }
                (void)OrvaneTestWriteFile(disk + "/report", std::to_string(end.state) + ": " + S(end.error) + "\n" +
                                                                S(end.detail) + "\n" + log);
                if ((end.state == Info::STATE_SUCCEEDED) != row.served)
                    _exit(2);
                if (!row.served && (S(end.error) + S(end.detail)).find("cannot keep permissions") == std::string::npos)
                    _exit(5);
                _exit(0);
            }
            int status = 0;
            int code = work > 0 && waitpid(work, &status, 0) == work && WIFEXITED(status) ? WEXITSTATUS(status) : 2;
            if (code == 0 && row.served && Differences(withoutModes(OrvaneTestTakeSnapshot(target)), product) != "")
                code = 3;
            struct stat st;
            if (code == 0 && !row.served && lstat(target.c_str(), &st) == 0)
                code = 4;
            std::string told = OrvaneTestReadFile(disk + "/report");
            for (const auto& [name, entry] : OrvaneTestTakeSnapshot(disk + "/logs"))
                told += "\n" + name + ":\n" + OrvaneTestReadFile(disk + "/logs/" + name);
            (void)OrvaneTestWriteFile(report, told);
            if (umount2(disk.c_str(), MNT_DETACH) != 0)
                code = code ? code : 6;
            (void)waitpid(fuse, &status, 0);
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "1: no mount, 2: the installation ended otherwise, 3: the product is not whole, 4: something is left, "
               "5: the refusal does not say why, 6: the mount stayed; the task said: "
            << OrvaneTestReadFile(report);
    }
}

// An installation in the user's own instance, its process killed on entering each of its file-system
// calls in turn: every path of the target is then absent or the product's and whole, and the same
// installation again completes the folder to the product with nothing else in it.
TEST_F(PatchEndToEnd, AnInstallationKilledAtAnyFileSystemCallIsCompletedByTheSameInstallation)
{
    PatchSet set = MakePatch(5, true, 3);
    const std::string control = ControlWithChecks(set);
    const CXURI controlURI = LocalControl(control), dataURI = LocalData(set.data);
    Prepare(set, false);
    const OrvaneTestSnapshot old = m_before;
    const OrvaneTestSnapshot updated = OrvaneTestTakeSnapshot(m_expected);
    const std::string target = m_target;
    auto install = [&](OrvaneTask_ApplyFilePatches& task) {
        task.Init(controlURI, dataURI);
        task.SetInstallation(true);
        if (!task.SetTaskFilepath(CXFilePath(target.c_str())))
            return Info();
        task.StartTask();
        return OrvaneTestWaitFor(task, [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; }, 60);
    };
    KillTable table;
    table.what = "installation in the user's instance";
    table.lay = [&] { OrvaneTestRemoveTree(m_target); };
    table.work = [&] {
        OrvaneTask_ApplyFilePatches task;
        return install(task).state == Info::STATE_SUCCEEDED ? 0 : 1;
    };
    table.damage = [&] { return NeitherOldNorNew(OrvaneTestTakeSnapshot(m_target), old, updated); };
    table.runAgain = [&] {
        m_task.reset();
        const Info again = install(Task());
        m_task.reset();
        return again.state == Info::STATE_SUCCEEDED ? std::string() : "ended as " + std::to_string(again.state) + ": " + S(again.detail);
    };
    table.leftover = [&] {
        std::string left = Differences(OrvaneTestTakeSnapshot(m_target), updated);
        for (const std::string& path : Leftovers())
            left += "left " + path + "\n";
        return left;
    };
    table.morePointsThan = set.operations;
    RunKillTable(table);
}

// An installation goes only where nothing but the product's own files stand: into a folder that
// holds anything else it is refused before anything changes, naming what is there.
TEST_F(PatchEndToEnd, AnInstallationIntoAFolderHoldingSomethingElseIsRefusedNamingIt)
{
    PatchSet set = MakePatch(6, true, 3);
    Prepare(set, true);
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/notes.txt", "mine"));
    m_before = OrvaneTestTakeSnapshot(m_target);
    Task().Init(LocalControl(ControlWithChecks(set)), LocalData(set.data));
    Task().SetInstallation(true);
    ASSERT_TRUE(Task().SetTaskFilepath(CXFilePath(m_target.c_str())));
    Task().StartTask();
    const Info record = WaitForEnd();
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_NE(S(record.detail).find("'notes.txt'"), std::string::npos) << S(record.detail);
    m_task.reset();
    ExpectUnchanged();
}

// A finished patch run a second time succeeds and changes nothing: every edit and copy finds its
// destination in its new form, every deletion finds its file gone.
TEST_F(PatchEndToEnd, AFinishedPatchRunAgainSucceedsAndChangesNothing)
{
    PatchSet set = MakePatch(22, false);
    Prepare(set);
    const std::string control = ControlWithChecks(set);
    ASSERT_EQ(Run(LocalControl(control), LocalData(set.data)).state, Info::STATE_SUCCEEDED);
    ExpectNewTree();
    m_task.reset();

    const OrvaneTestSnapshot done = OrvaneTestTakeSnapshot(m_target);
    Info again = Run(LocalControl(control), LocalData(set.data));
    EXPECT_EQ(again.state, Info::STATE_SUCCEEDED) << S(again.error) << " - " << S(again.detail);
    EXPECT_EQ(Differences(OrvaneTestTakeSnapshot(m_target), done), "");
    ExpectNewTree();
    const std::string log = Log();
    EXPECT_NE(log.find("COMMAND_EDIT_FILE - matching file already exists: " + m_target + "/data/levels/edit-0"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("COMMAND_MOVE_FILE - matching file already exists: " + m_target + "/bin/tool-copy"),
              std::string::npos);
    EXPECT_EQ(log.find("STATE_FAILED"), std::string::npos) << log;
}

// A run killed in its commit: two edits and the copy are in place, the rest is old, and "patcher-temp"
// holds its staged files, a backup, a deleted folder's backup and a partial download. The same patch
// run again completes, removes all of that, and leaves alone what it did not make.
TEST_F(PatchEndToEnd, AnInterruptedPatchWithSomeEditsCommittedRunAgainCompletes)
{
    PatchSet set = MakePatch(23, false, 4);
    Prepare(set);
    for (const char* path : {"data/levels/edit-1", "data/levels/edit-3", "bin/tool-copy"})
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/" + path, set.newTree.files[path]));
    const std::string temp = m_target + "/patcher-temp";
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(temp + "/temp-123-1.tmp", "a staged file"));
    ASSERT_EQ(link((m_target + "/data/levels/edit-2").c_str(), (temp + "/temp-124-2.tmp").c_str()), 0);
    ASSERT_EQ(mkdir((temp + "/temp-125-3.tmp").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(temp + "/temp-125-3.tmp/old-9", "a deleted folder's file"));
    ASSERT_TRUE(OrvaneTestWriteFile(temp + "/temp-126-4.tmp", std::string(1000, 'p')));
    // Not names the task makes: they stay.
    ASSERT_TRUE(OrvaneTestWriteFile(temp + "/notes.txt", "the user's"));
    ASSERT_TRUE(OrvaneTestWriteFile(temp + "/temp-x-1.tmp", "not ours either"));

    Info record = Run(LocalControl(ControlWithChecks(set)), LocalData(set.data));
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.error) << " - " << S(record.detail);
    EXPECT_EQ(Differences(OrvaneTestTakeSnapshot(m_target, "patcher-temp"), OrvaneTestTakeSnapshot(m_expected)), "");
    EXPECT_EQ(Differences(OrvaneTestTakeSnapshot(temp), {{"notes.txt", "file 644 the user's"},
                                                         {"temp-x-1.tmp", "file 644 not ours either"}}),
              "");
    EXPECT_NE(Log().find("RemoveLeftoversOfEarlierRuns> deleting: " + temp + "/temp-125-3.tmp"), std::string::npos);
}

// Another process (a second installer, the privileged worker) holds the target: this run is refused
// before it looks into "patcher-temp", whose staged file is the other run's, and changes nothing. Once
// the other lets go, the same run goes through.
TEST_F(PatchEndToEnd, ARunOnATargetAnotherTaskHoldsIsRefusedAndTouchesNothing)
{
    PatchSet set = MakePatch(26, false, 2);
    Prepare(set);
    const std::string temp = m_target + "/patcher-temp";
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(temp + "/temp-123-1.tmp", "the other run's staged file"));
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_target);

    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Only calls a forked child of a threaded process may make.
        close(ready[0]);
        close(release[1]);
        const int fd = open(m_target.c_str(), O_RDONLY | O_DIRECTORY);
        const char byte = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        char ignored;
        (void)!read(release[0], &ignored, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    Info refused = Run(LocalControl(ControlWithChecks(set)), LocalData(set.data));
    EXPECT_EQ(refused.state, Info::STATE_FAILED);
    EXPECT_EQ(S(refused.detail), S(OrvaneTargetLock::GetBusyText()));
    EXPECT_EQ(Differences(OrvaneTestTakeSnapshot(m_target), before), "");
    m_task.reset();

    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    close(ready[0]);
    Info record = Run(LocalControl(ControlWithChecks(set)), LocalData(set.data));
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.error) << " - " << S(record.detail);
    struct stat st;
    EXPECT_NE(lstat((temp + "/temp-123-1.tmp").c_str(), &st), 0);
}

// ---- Control files cut short ----

// A control file cut at every byte is refused, or (cut after its last operation) applied in full:
// never in part. The size and checksum of the data come first here, so every cut within the
// operations ends inside a block or a quoted text.
TEST_F(PatchEndToEnd, AControlFileCutAtEveryByteIsRefusedOrAppliedWhole)
{
    PatchSet set = MakePatch(24, false, 1);
    const std::string control = ControlWithChecks(set);
    Prepare(set);
    const CXURI dataURI = LocalData(set.data);
    OrvaneTask_ApplyFilePatches task;
    task.m_targetPath = CXFilePath(m_target.c_str());
    for (size_t cut = 0; cut <= control.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(control.size()));
        task.Init(LocalControl(control.substr(0, cut)), dataURI);
        const CXResultCode result = task.ReadPatchConfig();
        const bool complete = control.find_first_not_of("\n", cut) == std::string::npos;
        if (complete) {
            EXPECT_EQ(result, CXResultCode::OK);
            EXPECT_EQ(task.m_operations.GetCount(), static_cast<unsigned long>(set.operations));
        } else {
            EXPECT_TRUE(result.IsFailure()) << task.m_operations.GetCount() << " operations";
            EXPECT_EQ(task.m_operations.GetCount(), 0u);
        }
    }
    // A cut inside a quoted path names another file: refused, not applied to that file.
    const size_t quoted = control.find("data/new-0\"") + 8;
    Start(LocalControl(control.substr(0, quoted)), dataURI);
    Info record;
    {
        OrvaneTestRetryAnswerer page(Task(), false);
        Task().StartTask();
        record = WaitForEnd();
        EXPECT_EQ(page.Questions(), 1);
    }
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(S(record.error), "$orvane_task_failed_read_source_data");
    // A local file was not transferred: it is cut short, which the detail says.
    EXPECT_NE(S(record.detail).find("ends early: the file is cut short"), std::string::npos) << S(record.detail);
    EXPECT_NE(Log().find("the control file ends early"), std::string::npos) << Log();
    m_task.reset();
    ExpectUnchanged();
}

// The same with the size and checksum after the operations: a cut there loses them or shortens them,
// and the whole patch runs. The data checks refuse a shortened figure; a lost one only turns its
// check off, and the patch then applies in full.
TEST_F(PatchEndToEnd, AControlFileCutInItsTrailingFiguresIsRefusedOrAppliedWhole)
{
    PatchSet set = MakePatch(25, true, 2);
    const std::string control =
        set.control + "datafilesize " + std::to_string(set.data.size()) + "\ndatafilechecksum " + Quoted(MD5(set.data)) + "\n";
    const CXURI dataURI = LocalData(set.data);
    const size_t last = set.control.size();
    for (size_t cut = last - 2; cut <= control.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(control.size()));
        Prepare(set);
        Info record;
        {
            OrvaneTestRetryAnswerer page(Task(), false);
            record = Run(LocalControl(control.substr(0, cut)), dataURI);
        }
        m_task.reset();
        if (record.state == Info::STATE_SUCCEEDED) {
            ExpectNewTree();
        } else {
            ExpectUnchanged();
        }
        if (cut < last - 1) {
            EXPECT_EQ(record.state, Info::STATE_FAILED);  // the operations' block is not closed
        }
    }
}

// Over HTTPS a reply cut short (its length says less than the file holds) is refused the same way.
TEST_F(PatchEndToEnd, AControlFileCutInTransitIsRefused)
{
    PatchSet set = MakePatch(26, false, 3);
    Prepare(set);
    const std::string control = ControlWithChecks(set);
    Serve(control.substr(0, control.size() * 2 / 5), set.data);
    Start(CXURI(m_server->Address("/control.txt").c_str()), CXURI(m_server->Address("/patch.bin").c_str()));
    Info record;
    {
        OrvaneTestRetryAnswerer page(Task(), false);
        record = WaitForEnd();
    }
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(S(record.error), "$orvane_task_failed_read_source_data");
    m_task.reset();
    ExpectUnchanged();
}

// A complete control file whose operations leave records of the data unread (an operation list that
// lost its last operations) fails before the commit: nothing of the target changes.
TEST_F(PatchEndToEnd, DataRecordsThatNoOperationReadFailThePatchBeforeTheCommit)
{
    PatchSet set = MakePatch(27, false, 2);
    Prepare(set);
    // The last edit goes from the list; its record stays in the data.
    std::string control = ControlWithChecks(set);
    const size_t edit = control.rfind("  op {\n    command edit-file");
    ASSERT_NE(edit, std::string::npos);
    control.erase(edit, control.find("  }\n", edit) + 4 - edit);
    Info record = Run(LocalControl(control), LocalData(set.data));
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(S(record.error), "$orvane_task_failed_unable_read_installation_data");
    EXPECT_NE(S(record.detail).find("names fewer changes"), std::string::npos) << S(record.detail);
    EXPECT_NE(Log().find("records that no operation read"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("FinalisePatchOperations"), std::string::npos);
    m_task.reset();
    ExpectUnchanged();
}

// ---- What the user reads of a failure ----

// The failures a user meets, each in the demo's English and German texts: what the page and the
// retry question show says what happened in words and in the user's language; result codes, the
// program's own step names and English never reach a German reader (they are in the log).
struct WordsRow {
    const char* name;
    // "permission", "disk-full", "rename", "link", "outside", "cut-control", "unread-records"
    const char* kind;
};
void PrintTo(const WordsRow& row, std::ostream* out) { *out << row.name; }

const WordsRow kWordsRows[] = {
    {"PermissionDenied", "permission"},
    {"DiskFull", "disk-full"},
    {"RenameRefused", "rename"},
    {"TargetRefusesALink", "link"},
    {"DamagedPatchLeavesTheTarget", "outside"},
    {"DamagedPatchControlCutShort", "cut-control"},
    {"DamagedPatchUnreadRecords", "unread-records"},
};

class PatchFailureInWords : public PatchEndToEnd, public testing::WithParamInterface<WordsRow> {
protected:
    void TearDown() override
    {
        CXLocalisedStringUnload(this);
        PatchEndToEnd::TearDown();
    }
    // The demo's texts of one language, over its English ones as the program loads them.
    void UseDemoTexts(const char* language)
    {
        CXLocalisedStringUnload(this);
        CXStreamFile file;
        ASSERT_TRUE(file.Open(CXFilePath(ORVANE_DEMO_TEXTS), CXStreamFile::OPEN_READ)) << ORVANE_DEMO_TEXTS;
        DNValueRef root = TextConfig::Read(file);
        ASSERT_TRUE(root);
        DNValueRef locales = root->GetByKey(DNRawData("locales"))->GetValue();
        for (const char* code : {"en", language}) {
            DNIteratorRef block = locales->GetByKey(DNRawData(code));
            ASSERT_TRUE(block && !block->IsNULL()) << code;
            CXLocalisedStringLoad(this, block->GetValue());
        }
    }
    // The failure of the row's kind, answered "no" whenever the task asks: the texts of its questions
    // and the texts it leaves.
    std::string Provoke(const std::string& kind)
    {
        PatchSet set = MakePatch(40, kind == "disk-full");
        Prepare(set, true);
        std::string control = ControlWithChecks(set);
        CXURI controlURI;
        if (kind == "permission") {
            CXFileSystem::FailNthCallForTesting(CXFileSystem::Call::Chmod, 1, EACCES);
        } else if (kind == "rename") {
            CXFileSystem::FailNthCallForTesting(CXFileSystem::Call::Rename, 3, EACCES);
        } else if (kind == "link") {
            // A file the patch edits is a link to a file outside the target, with the expected bytes.
            const std::string edited = m_target + "/data/levels/edit-0";
            EXPECT_TRUE(OrvaneTestWriteFile(m_root / "outside", set.oldTree.files["data/levels/edit-0"]));
            EXPECT_EQ(unlink(edited.c_str()), 0);
            EXPECT_EQ(symlink((m_root / "outside").c_str(), edited.c_str()), 0);
        } else if (kind == "outside") {
            const size_t at = control.find("destination-filepath \"fresh\"");
            EXPECT_NE(at, std::string::npos);
            control.replace(at, 28, "destination-filepath \"../elsewhere\"");
        } else if (kind == "unread-records") {
            const size_t edit = control.rfind("  op {\n    command edit-file");
            EXPECT_NE(edit, std::string::npos);
            control.erase(edit, control.find("  }\n", edit) + 4 - edit);
        }
        if (kind == "cut-control") {
            Serve(control.substr(0, control.size() * 2 / 5), set.data);
            controlURI = CXURI(m_server->Address("/control.txt").c_str());
        } else {
            controlURI = LocalControl(control);
        }
        const CXURI dataURI = LocalData(set.data);
        rlimit before{};
        void (*previous)(int) = SIG_DFL;
        if (kind == "disk-full") {
            // A file size limit fails writes past it as a full volume does.
            EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
            previous = signal(SIGXFSZ, SIG_IGN);
            rlimit small = before;
            small.rlim_cur = 1024;
            EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        Info record;
        std::string questions;
        {
            OrvaneTestRetryAnswerer page(Task(), false);
            Start(controlURI, dataURI);
            Task().StartTask();
            record = WaitForEnd();
            for (const std::string& text : page.Texts())
                questions += text + "\n";
        }
        if (kind == "disk-full") {
            setrlimit(RLIMIT_FSIZE, &before);
            signal(SIGXFSZ, previous);
        }
        CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
        m_task.reset();
        EXPECT_EQ(record.state, Info::STATE_FAILED);
        EXPECT_FALSE(record.error.IsEmpty());
        return questions + S(record.error) + "\n" + S(record.detail);
    }
};

TEST_P(PatchFailureInWords, InTheUsersLanguageWithoutCodes)
{
    const std::string kind = GetParam().kind;
    UseDemoTexts("en");
    const std::string english = Provoke(kind);
    UseDemoTexts("de");
    const std::string german = Provoke(kind);
    // A result code stands alone (" -13", "(-7"); a path's "edit-0" is no code.
    const std::regex code("(^|[\\s(:=])-[0-9]+");
    for (const std::string& text : {english, german}) {
        EXPECT_EQ(text.find("esult"), std::string::npos) << text;
        EXPECT_EQ(text.find("::"), std::string::npos) << text;
        EXPECT_EQ(text.find("$"), std::string::npos) << text;
        EXPECT_FALSE(std::regex_search(text, code)) << text;
    }
    EXPECT_NE(german, english) << german;
    const std::regex englishWords("\\b(the|could|not|was|is|failed|with|error|refused|denied|patch|path)\\b");
    EXPECT_FALSE(std::regex_search(german, englishWords)) << german;
}

INSTANTIATE_TEST_SUITE_P(Table, PatchFailureInWords, testing::ValuesIn(kWordsRows),
                         [](const testing::TestParamInfo<WordsRow>& info) { return std::string(info.param.name); });

} // namespace
