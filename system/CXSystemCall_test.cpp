#include "system/CXSystemCall.h"
#include "platform/posix/CXTestLoginSession.h"

#include "concurrency/CXMainTickForTesting.h"
#include "foundation/CXDebugCapture.h"
#include "foundation/CXTestTemporary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(CXSystemCallTest, CallWithAutoReleasePoolRunsTheFunctionOnce)
{
    int calls = 0;
    CXSystemCall::CallWithAutoReleasePool([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(CXSystemCallTest, EmptyFunctionRaisesBadFunctionCall)
{
    EXPECT_THROW(CXSystemCall::CallWithAutoReleasePool(std::function<void()>()), std::bad_function_call);
}

namespace {

std::map<std::string, std::string> s_environment;

const char* LookupFake(const char* name)
{
    auto found = s_environment.find(name);
    return found == s_environment.end() ? nullptr : found->second.c_str();
}

// What a service call would have started, as the spawner seam saw it.
struct Recorded {
    std::string executable;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string workingDirectory;
    std::string searchPath;
    bool runAsUser = false;
    uid_t userID = 0;
    CXSpawnMode mode = CXSpawnMode::Keep;
    int stdinFd = -1;
    std::thread::id thread;
};

std::string Text(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

// Records every request and answers from a table by program name (OK with exit status 0 when the
// program is not in the table).
class RecordingSpawner {
public:
    struct Answer {
        CXResultCode result;
        int exitStatus;
    };

    RecordingSpawner()
    {
        CXSystemCall::SetSpawnerForTesting([this](const CXSpawnRequest& request, CXSpawnOutcome& outcome) {
            return Spawn(request, outcome);
        });
    }
    ~RecordingSpawner() { CXSystemCall::SetSpawnerForTesting(nullptr); }

    void SetAnswer(const std::string& program, CXResultCode result, int exitStatus = 0)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_answers[program] = Answer{result, exitStatus};
    }
    std::vector<Recorded> Requests()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }

private:
    CXResultCode Spawn(const CXSpawnRequest& request, CXSpawnOutcome& outcome)
    {
        Recorded recorded;
        recorded.executable = Text(request.m_executablePath);
        for (const CXString& argument : request.m_arguments)
            recorded.arguments.push_back(Text(argument));
        for (const CXString& entry : request.m_environment)
            recorded.environment.push_back(Text(entry));
        recorded.workingDirectory = Text(request.m_workingDirectory);
        recorded.searchPath = Text(request.m_searchPath);
        recorded.runAsUser = request.m_runAsUser;
        recorded.userID = request.m_userID;
        recorded.mode = request.m_mode;
        recorded.stdinFd = request.m_stdinFd;
        recorded.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> guard(m_mutex);
        m_requests.push_back(recorded);
        Answer answer{CXResultCode::OK, 0};
        if (auto found = m_answers.find(recorded.executable); found != m_answers.end())
            answer = found->second;
        outcome = CXSpawnOutcome();
        outcome.m_waitStatus = answer.exitStatus << 8;
        return answer.result;
    }

    std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::vector<Recorded> m_requests;
};

class CXSystemCallServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_environment = {{"PATH", "/opt/user/bin:/usr/bin"}};
        CXSystemCall::SetEnvironmentForTesting(&LookupFake);
        CXSystemCall::SetEffectiveUserIDForTesting(1000);
    }
    void TearDown() override
    {
        CXSystemCall::SetEnvironmentForTesting(nullptr);
        CXSystemCall::SetEffectiveUserIDForTesting(-1);
        s_environment.clear();
    }
};

bool HasEntryStartingWith(const std::vector<std::string>& entries, const std::string& prefix)
{
    for (const std::string& entry : entries)
        if (entry.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

} // namespace

// --- LaunchURL ---

TEST_F(CXSystemCallServiceTest, LaunchURLWithoutAddressStartsNothing)
{
    RecordingSpawner spawner;
    EXPECT_EQ(CXSystemCall::LaunchURL(nullptr), CXResultCode::ParamErr);
    EXPECT_EQ(CXSystemCall::LaunchURL(""), CXResultCode::ParamErr);
    ObjectiveC_LaunchURL(nullptr);
    EXPECT_TRUE(spawner.Requests().empty());
}

TEST_F(CXSystemCallServiceTest, LaunchURLHandsTheAddressToXdgOpenAsOneArgument)
{
    RecordingSpawner spawner;
    const char* url = "https://example.com/a b;$(id)?q='x'&r=\"y\"";
    EXPECT_TRUE(CXSystemCall::LaunchURL(url).IsOK());
    auto requests = spawner.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].executable, "xdg-open");
    EXPECT_EQ(requests[0].arguments, (std::vector<std::string>{"xdg-open", url}));
    EXPECT_EQ(requests[0].mode, CXSpawnMode::Detach);
    EXPECT_FALSE(requests[0].runAsUser);
    // An ordinary user's program inherits the environment and is looked for on the user's PATH.
    EXPECT_TRUE(requests[0].environment.empty());
    EXPECT_EQ(requests[0].searchPath, "/opt/user/bin:/usr/bin");
}

TEST_F(CXSystemCallServiceTest, LaunchURLFailureIsAnsweredAndLoggedWithoutSecrets)
{
    RecordingSpawner spawner;
    spawner.SetAnswer("xdg-open", CXResultCode::NotFound);
    CXDebugCapture capture;
    EXPECT_EQ(CXSystemCall::LaunchURL("https://user:hunter2@example.com/path?token=secret#frag"), CXResultCode::NotFound);
    ASSERT_TRUE(capture.HasPrint("https://example.com/path"));
    for (const std::string& line : capture.Prints()) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

TEST_F(CXSystemCallServiceTest, UnderPkexecTheProgramRunsAsTheUser)
{
    passwd* nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user 'nobody'";
    uid_t uid = nobody->pw_uid;
    std::string home = nobody->pw_dir ? nobody->pw_dir : "/";
    const CXTestLoginSession login(uid); // pkexec was asked in the user's own session
    CX_ASSERT_LOGIN_SESSION(login);
    CXSystemCall::SetEffectiveUserIDForTesting(0);
    s_environment = {{"PKEXEC_UID", std::to_string(uid)},
                     {"PATH", "/home/evil/bin"},
                     {"DISPLAY", ":1"},
                     {"LD_PRELOAD", "/tmp/evil.so"},
                     {"LANG", "de_DE.UTF-8"}};
    RecordingSpawner spawner;
    EXPECT_TRUE(CXSystemCall::LaunchURL("https://example.com/").IsOK());
    auto requests = spawner.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const Recorded& request = requests[0];
    EXPECT_TRUE(request.runAsUser);
    EXPECT_EQ(request.userID, uid);
    EXPECT_EQ(request.searchPath.find("/home/evil"), std::string::npos);
    EXPECT_TRUE(HasEntryStartingWith(request.environment, "HOME=" + home));
    EXPECT_TRUE(HasEntryStartingWith(request.environment, std::string("USER=") + nobody->pw_name));
    EXPECT_TRUE(HasEntryStartingWith(request.environment, "DISPLAY=:1"));
    EXPECT_TRUE(HasEntryStartingWith(request.environment, "LANG=de_DE.UTF-8"));
    EXPECT_FALSE(HasEntryStartingWith(request.environment, "LD_PRELOAD="));
    EXPECT_FALSE(HasEntryStartingWith(request.environment, "PKEXEC_UID="));
    EXPECT_FALSE(HasEntryStartingWith(request.environment, "PATH=/home/evil"));
}

// A program starts on its own, in its own folder, as the user LaunchURL would open a URL as: under
// pkexec that is the invoking user, never root.
TEST_F(CXSystemCallServiceTest, LaunchApplicationStartsTheProgramInItsFolderAsTheInvokingUser)
{
    RecordingSpawner spawner;
    EXPECT_EQ(CXSystemCall::LaunchApplication(CXFilePath()), CXResultCode::ParamErr);
    EXPECT_EQ(CXSystemCall::LaunchApplication(CXFilePath("bin/game")), CXResultCode::ParamErr);
    EXPECT_TRUE(spawner.Requests().empty());

    EXPECT_TRUE(CXSystemCall::LaunchApplication(CXFilePath("/opt/Game Folder/bin/game")).IsOK());
    passwd* nobody = getpwnam("nobody");
    if (nobody) {
        const CXTestLoginSession login(nobody->pw_uid);
        CX_ASSERT_LOGIN_SESSION(login);
        CXSystemCall::SetEffectiveUserIDForTesting(0);
        s_environment = {{"PKEXEC_UID", std::to_string(nobody->pw_uid)}, {"PATH", "/home/evil/bin"}};
        EXPECT_TRUE(CXSystemCall::LaunchApplication(CXFilePath("/opt/Game Folder/bin/game")).IsOK());
        s_environment = {{"PKEXEC_UID", "abc"}};
        EXPECT_EQ(CXSystemCall::LaunchApplication(CXFilePath("/opt/Game Folder/bin/game")), CXResultCode::AccessDenied);
    }
    auto requests = spawner.Requests();
    ASSERT_EQ(requests.size(), nobody ? 2u : 1u);
    EXPECT_EQ(requests[0].executable, "/opt/Game Folder/bin/game");
    EXPECT_EQ(requests[0].arguments, (std::vector<std::string>{"/opt/Game Folder/bin/game"}));
    EXPECT_EQ(requests[0].workingDirectory, "/opt/Game Folder/bin");
    EXPECT_EQ(requests[0].mode, CXSpawnMode::Detach);
    EXPECT_FALSE(requests[0].runAsUser);
    if (nobody) {
        EXPECT_TRUE(requests[1].runAsUser);
        EXPECT_EQ(requests[1].userID, nobody->pw_uid);
    }
}

TEST_F(CXSystemCallServiceTest, UnderPkexecWithoutAUserNothingStarts)
{
    CXSystemCall::SetEffectiveUserIDForTesting(0);
    RecordingSpawner spawner;
    CXDebugCapture capture;
    for (const char* value : {"", "abc", "-1", "12x", "99999999999999999999", "2147483000"}) {
        s_environment = {{"PKEXEC_UID", value}};
        EXPECT_EQ(CXSystemCall::LaunchURL("https://example.com/"), CXResultCode::AccessDenied) << value;
        EXPECT_EQ(CXSystemCall::RevealFolderInFinder(CXFilePath("/tmp")), CXResultCode::AccessDenied) << value;
    }
    EXPECT_TRUE(spawner.Requests().empty());
    EXPECT_TRUE(capture.HasPrint("refusing to start a desktop program as root"));
}

TEST_F(CXSystemCallServiceTest, UnderSudoTheProgramRunsAsTheUserAndRootAloneStartsNothing)
{
    passwd* nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user 'nobody'";
    CXSystemCall::SetEffectiveUserIDForTesting(0);
    RecordingSpawner spawner;
    const CXTestLoginSession login(nobody->pw_uid);
    CX_ASSERT_LOGIN_SESSION(login);
    s_environment = {{"SUDO_UID", std::to_string(nobody->pw_uid)}, {"PATH", "/home/evil/bin"}};
    EXPECT_TRUE(CXSystemCall::LaunchURL("https://example.com/").IsOK());
    auto requests = spawner.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].runAsUser);
    EXPECT_EQ(requests[0].userID, nobody->pw_uid);
    EXPECT_EQ(requests[0].searchPath.find("/home/evil"), std::string::npos);
    EXPECT_NE(requests[0].searchPath.find("/usr/bin"), std::string::npos);

    // Root with root as the invoking user starts nothing and says so.
    CXDebugCapture capture;
    for (const auto& environment : std::vector<std::map<std::string, std::string>>{
             {{"SUDO_UID", "0"}}, {{"PKEXEC_UID", "0"}, {"SUDO_UID", "1000"}}}) {
        s_environment = environment;
        EXPECT_EQ(CXSystemCall::LaunchURL("https://example.com/"), CXResultCode::AccessDenied);
        EXPECT_EQ(CXSystemCall::LaunchApplication(CXFilePath("/opt/Game/game")), CXResultCode::AccessDenied);
    }
    EXPECT_EQ(spawner.Requests().size(), 1u);
    EXPECT_TRUE(capture.HasPrint("refusing to start a desktop program as root"));
    // Named by nobody (su typed into the user's terminal), root acts for the owner of the login
    // session it runs in: the program starts as that user.
    s_environment = {{"PATH", "/usr/bin"}};
    EXPECT_TRUE(CXSystemCall::LaunchURL("https://example.com/").IsOK());
    requests = spawner.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].runAsUser);
    EXPECT_EQ(requests[1].userID, nobody->pw_uid);
}

// su -m and su -p hand root the variables a user set in the shell su was typed into: a user they name
// whose login session the process does not run in is nobody root starts a program as.
TEST_F(CXSystemCallServiceTest, AVariableNamingAnotherThanTheLoginUserStartsNothing)
{
    passwd* nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user 'nobody'";
    if (geteuid() != 0)
        GTEST_SKIP() << "placing the process in another user's login session needs root";
    CXSystemCall::SetEffectiveUserIDForTesting(0);
    RecordingSpawner spawner;
    CXDebugCapture capture;
    for (const uid_t loginUser : {CXTestLoginSession::kUnset, nobody->pw_uid + 1}) {
        const CXTestLoginSession login(loginUser);
        CX_ASSERT_LOGIN_SESSION(login);
        for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
            s_environment = {{variable, std::to_string(nobody->pw_uid)}};
            EXPECT_EQ(CXSystemCall::LaunchURL("https://example.com/"), CXResultCode::AccessDenied) << variable;
            EXPECT_EQ(CXSystemCall::LaunchApplication(CXFilePath("/opt/Game/game")), CXResultCode::AccessDenied) << variable;
        }
    }
    EXPECT_TRUE(spawner.Requests().empty());
    EXPECT_TRUE(capture.HasPrint("it acts for no user"));
}

// --- Revealing files and folders ---

TEST_F(CXSystemCallServiceTest, RevealFileAsksTheFileManagerOverTheBus)
{
    RecordingSpawner spawner;
    EXPECT_TRUE(CXSystemCall::RevealFileInFinder(CXFilePath("/tmp/a b/it's,here.txt")).IsOK());
    auto requests = spawner.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mode, CXSpawnMode::Wait);
    EXPECT_EQ(requests[0].arguments,
              (std::vector<std::string>{"gdbus", "call", "--session", "--timeout", "5", "--dest",
                                        "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
                                        "--method", "org.freedesktop.FileManager1.ShowItems",
                                        "['file:///tmp/a%20b/it%27s%2chere.txt']", "''"}));
}

TEST_F(CXSystemCallServiceTest, RevealFallsBackToOpeningTheFolder)
{
    RecordingSpawner spawner;
    // No file manager on the bus: gdbus runs and fails.
    spawner.SetAnswer("gdbus", CXResultCode::OK, 1);
    EXPECT_TRUE(CXSystemCall::RevealFileInFinder(CXFilePath("/srv/data/file.bin")).IsOK());
    auto requests = spawner.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].arguments, (std::vector<std::string>{"xdg-open", "file:///srv/data"}));
    EXPECT_EQ(requests[1].mode, CXSpawnMode::Detach);
}

TEST_F(CXSystemCallServiceTest, RevealTriesDbusSendWhenGdbusIsMissing)
{
    RecordingSpawner spawner;
    spawner.SetAnswer("gdbus", CXResultCode::NotFound);
    EXPECT_TRUE(CXSystemCall::RevealFolderInFinder(CXFilePath("/srv/data")).IsOK());
    auto requests = spawner.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].executable, "dbus-send");
    EXPECT_EQ(requests[1].arguments[6], "org.freedesktop.FileManager1.ShowFolders");
    EXPECT_EQ(requests[1].arguments[7], "array:string:file:///srv/data");

    // Neither tool, nor xdg-open: the failure comes back.
    spawner.SetAnswer("dbus-send", CXResultCode::NotFound);
    spawner.SetAnswer("xdg-open", CXResultCode::NotFound);
    EXPECT_EQ(CXSystemCall::RevealFolderInFinder(CXFilePath("/srv/data")), CXResultCode::NotFound);
    requests = spawner.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[4].arguments, (std::vector<std::string>{"xdg-open", "file:///srv/data"}));
}

TEST_F(CXSystemCallServiceTest, RevealOfNothingIsAParameterError)
{
    RecordingSpawner spawner;
    EXPECT_EQ(CXSystemCall::RevealFileInFinder(CXFilePath()), CXResultCode::ParamErr);
    EXPECT_EQ(ObjectiveC_OpenFileWithFinder(nullptr), CXResultCode::ParamErr);
    EXPECT_EQ(ObjectiveC_OpenFolderWithFinder(""), CXResultCode::ParamErr);
    EXPECT_TRUE(spawner.Requests().empty());
}

TEST_F(CXSystemCallServiceTest, RevealRunsOnTheMainThread)
{
    CXMainTickForTesting::EnsureStarted();
    RecordingSpawner spawner;
    std::atomic<bool> done{false};
    CXResultCode result = CXResultCode::NotInitialised;
    std::thread caller([&] {
        result = CXSystemCall::RevealFileInFinder(CXFilePath("/srv/x"));
        done = true;
    });
    EXPECT_TRUE(CXMainTickForTesting::TickUntil([&] { return done.load(); }));
    caller.join();
    EXPECT_TRUE(result.IsOK());
    auto requests = spawner.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].thread, std::this_thread::get_id());

    // The routine itself, called elsewhere, reports and goes on.
    CXDebugCapture capture;
    std::thread elsewhere([] { EXPECT_TRUE(ObjectiveC_OpenFolderWithFinder("/srv").IsOK()); });
    elsewhere.join();
    EXPECT_TRUE(capture.HasBreak("ObjectiveC_OpenFolderWithFinder> must be called on main thread"));
    EXPECT_EQ(spawner.Requests().size(), 2u);
}

// --- Activities ---

TEST_F(CXSystemCallServiceTest, OneActivityPerOwner)
{
    RecordingSpawner spawner;
    int owner = 0;
    int other = 0;
    CXSystemCall::BeginActivity(&owner, true, "Processing Installation Tasks");
    CXSystemCall::BeginActivity(&owner, true, "Processing Installation Tasks");
    EXPECT_EQ(CXSystemCall::GetActivityCountForTesting(), 1u);
    auto requests = spawner.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].arguments[0], "systemd-inhibit");
    EXPECT_EQ(requests[0].arguments[1], "--what=idle");
    EXPECT_EQ(requests[0].arguments[3], "--why=Processing Installation Tasks");
    EXPECT_GE(requests[0].stdinFd, 0);

    CXSystemCall::EndActivity(&other); // none: nothing happens
    EXPECT_EQ(CXSystemCall::GetActivityCountForTesting(), 1u);
    CXSystemCall::EndActivity(&owner);
    EXPECT_EQ(CXSystemCall::GetActivityCountForTesting(), 0u);
    CXSystemCall::EndActivity(&owner);

    CXSystemCall::BeginActivity(&owner, true, "again");
    EXPECT_EQ(spawner.Requests().size(), 2u);
    // A background activity holds no inhibitor but is kept.
    CXSystemCall::BeginActivity(&other, false, "background");
    EXPECT_EQ(spawner.Requests().size(), 2u);
    EXPECT_EQ(CXSystemCall::GetActivityCountForTesting(), 2u);
    CXSystemCall::EndActivity(&owner);
    CXSystemCall::EndActivity(&other);
    EXPECT_EQ(CXSystemCall::GetActivityCountForTesting(), 0u);
}

TEST_F(CXSystemCallServiceTest, NoInhibitorNoActivity)
{
    RecordingSpawner spawner;
    spawner.SetAnswer("systemd-inhibit", CXResultCode::NotFound);
    int owner = 0;
    CXSystemCall::BeginActivity(&owner, true, "work");
    EXPECT_EQ(CXSystemCall::GetActivityCountForTesting(), 0u);
}

TEST(CXSystemCallTest, RealInhibitorEndsWithTheActivity)
{
    // Whether logind grants the lock or not, the inhibitor must be gone (and reaped) once the
    // activity ends, and ending must not hang.
    int owner = 0;
    CXSystemCall::BeginActivity(&owner, true, "test");
    CXSystemCall::EndActivity(&owner);
    EXPECT_EQ(CXSystemCall::GetActivityCountForTesting(), 0u);
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

// --- Languages ---

TEST_F(CXSystemCallServiceTest, PreferredLanguagesTable)
{
    struct Row {
        const char* name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> available;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"German locale picks German", {{"LANG", "de_DE.UTF-8"}}, {"en", "de", "fr"}, {"de"}},
        {"region match first", {{"LANG", "pt_BR.UTF-8"}}, {"pt", "pt-BR"}, {"pt-BR", "pt"}},
        {"underscore and case do not matter", {{"LANG", "zh_CN"}}, {"en", "ZH_cn"}, {"ZH_cn"}},
        {"language alone takes a regional name", {{"LANG", "de"}}, {"en", "de-AT"}, {"de-AT"}},
        {"LANGUAGE order is kept", {{"LANGUAGE", "fr:de"}, {"LANG", "en_US"}}, {"en", "de", "fr"}, {"fr", "de", "en"}},
        {"nothing matches", {{"LANG", "ja_JP.UTF-8"}}, {"en", "de"}, {}},
        {"C locale matches nothing", {{"LANG", "C"}}, {"en"}, {}},
        {"no environment", {}, {"en"}, {}},
        {"no names", {{"LANG", "en_US"}}, {}, {}},
        {"each name once", {{"LANGUAGE", "en_US:en_GB"}}, {"en"}, {"en"}},
    };
    for (const Row& row : rows) {
        s_environment = row.environment;
        std::vector<CXString> available;
        for (const std::string& name : row.available)
            available.emplace_back(name.c_str());
        std::vector<std::string> got;
        for (const CXString& name : CXSystemCall::GetSystemPreferredLanguages(available))
            got.push_back(Text(name));
        EXPECT_EQ(got, row.expected) << row.name;
    }
}

// --- Download progress ---

TEST(CXSystemCallTest, DownloadProgressUnits)
{
    void* handle = CXSystemCall::BeginFilePathDownloadProgress(CXFilePath("/tmp/download file.bin"));
    ASSERT_NE(handle, nullptr);
    auto* progress = static_cast<CXFilePathDownloadProgress*>(handle);
    EXPECT_EQ(progress->m_totalUnitCount, 16384);
    EXPECT_STREQ(progress->m_fileURI.GetCString(), "file:///tmp/download%20file.bin");
    const struct {
        float fraction;
        int64_t units;
    } rows[] = {{-0.5f, 0}, {0.5f, 8192}, {1.5f, 16384}, {1.0f, 16384}, {0.0f, 0}, {0.99999f, 16383}, {NAN, 0}};
    for (const auto& row : rows) {
        CXSystemCall::UpdateFilePathDownloadProgress(handle, row.fraction);
        EXPECT_EQ(progress->m_completedUnitCount, row.units) << row.fraction;
    }
    CXSystemCall::UpdateFilePathDownloadProgress(nullptr, 0.5f);
    CXSystemCall::EndFilePathDownloadProgress(handle);
    CXSystemCall::EndFilePathDownloadProgress(nullptr);
}

// --- Processes ---

TEST(CXSystemCallTest, ProcessReferences)
{
    EXPECT_EQ(CXSystemCall::ProcessRef().m_pid, 0);
    EXPECT_EQ(CXSystemCall::GetCurrentProcess(), CXSystemCall::ProcessRef(static_cast<int32_t>(getpid())));
    EXPECT_FALSE(CXSystemCall::ProcessRef(1) == CXSystemCall::ProcessRef(2));
    EXPECT_EQ(CXSystemCall::TerminateProcess(CXSystemCall::ProcessRef(), 0), CXResultCode::ParamErr);
    EXPECT_EQ(CXSystemCall::TerminateProcess(CXSystemCall::ProcessRef(-1), 0), CXResultCode::ParamErr);
}

TEST(CXSystemCallTest, TerminateProcessesTriesEveryEntry)
{
    CXSpawnRequest request;
    request.m_executablePath = "/bin/sh";
    request.m_arguments = {"sh", "-c", "while :; do sleep 1; done"};
    CXSpawnOutcome outcome;
    ASSERT_TRUE(CXSpawn::Spawn(request, outcome).IsOK());
    std::vector<CXSystemCall::ProcessRef> processes = {CXSystemCall::ProcessRef(0), CXSystemCall::ProcessRef(outcome.m_pid)};
    EXPECT_EQ(CXSystemCall::TerminateProcesses(processes, 0), CXResultCode::ParamErr);
    int status = 0;
    ASSERT_TRUE(CXSpawn::WaitForChild(outcome.m_pid, status).IsOK());
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // The process is gone now: signalling it fails.
    EXPECT_EQ(CXSystemCall::TerminateProcess(CXSystemCall::ProcessRef(outcome.m_pid), 0), CXResultCode::NotFound);
}

TEST_F(CXSystemCallServiceTest, LaunchExternalProcess)
{
    RecordingSpawner spawner;
    EXPECT_EQ(CXSystemCall::LaunchExternalProcess(CXFilePath("/no/such/program"), "a b", CXFilePath()),
              CXResultCode::NotFound);
    EXPECT_TRUE(spawner.Requests().empty());

    EXPECT_TRUE(CXSystemCall::LaunchExternalProcess(CXFilePath("/bin/sh"), "-c \"exit 0\" x\\ y", CXFilePath()).IsOK());
    EXPECT_TRUE(CXSystemCall::LaunchExternalProcess(CXFilePath("/bin/sh"), "", CXFilePath("/tmp")).IsOK());
    // A start that fails still answers OK.
    spawner.SetAnswer("/bin/sh", CXResultCode::AccessDenied);
    EXPECT_TRUE(CXSystemCall::LaunchExternalProcess(CXFilePath("/bin/sh"), "", CXFilePath()).IsOK());
    auto requests = spawner.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].arguments, (std::vector<std::string>{"sh", "-c", "exit 0", "x y"}));
    EXPECT_EQ(requests[0].workingDirectory, "/bin");
    EXPECT_EQ(requests[0].mode, CXSpawnMode::Detach);
    EXPECT_EQ(requests[1].arguments, (std::vector<std::string>{"sh"}));
    EXPECT_EQ(requests[1].workingDirectory, "/tmp");
}

TEST(CXSystemCallTest, LaunchExternalProcessReallyStarts)
{
    std::string folder = CXTestTemporaryPattern("cxsystemcall-XXXXXX");
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    std::string marker = folder + "/ran";
    EXPECT_TRUE(CXSystemCall::LaunchExternalProcess(CXFilePath("/bin/sh"), "-c \"echo ran > ran\"", CXFilePath(folder.c_str())).IsOK());
    // The program runs detached; wait (boundedly) for its file.
    for (int i = 0; i < 5000 && access(marker.c_str(), F_OK) != 0; ++i)
        usleep(1000);
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
    unlink(marker.c_str());
    rmdir(folder.c_str());
}

TEST(CXSystemCallTest, AppendProcessesIsNotImplemented)
{
    CXDebugCapture capture;
    std::vector<CXSystemCall::ProcessRef> processes = {CXSystemCall::ProcessRef(5)};
    EXPECT_EQ(CXSystemCall::AppendProcessesWithExecutableFilepath(CXFilePath("/bin/sh"), processes),
              CXResultCode::NotImplemented);
    EXPECT_EQ(processes.size(), 1u);
    EXPECT_TRUE(capture.HasBreak("CXSystemCall::AppendProcessesWithExecutableFilepath> not implemented"));
}

// --- Bookmarks, translocation, icons, pasteboards ---

TEST(CXSystemCallTest, BookmarksAreAbsolutePaths)
{
    CXDebugCapture capture;
    CXString bookmark = CXSystemCall::GetApplicationSandboxBookmarkForFileAtPath(CXFilePath("/srv/file"));
    EXPECT_STREQ(bookmark.GetCString(), "/srv/file");
    EXPECT_TRUE(CXSystemCall::DetermineFilepathForApplicationSandboxBookmark(bookmark) == "/srv/file");
    EXPECT_TRUE(CXSystemCall::OpenAccessToApplicationSandboxBookmark(bookmark) == "/srv/file");
    CXSystemCall::CloseAccessToApplicationSandboxBookmark(bookmark);
    EXPECT_TRUE(capture.Prints().empty());

    EXPECT_EQ(CXSystemCall::GetApplicationSandboxBookmarkForFileAtPath(CXFilePath()).GetLength(), 0u);
    EXPECT_TRUE(capture.HasPrint("GetApplicationSandboxBookmarkForFileAtPath> unable to create NSURL from filepath"));
    EXPECT_FALSE(CXSystemCall::DetermineFilepathForApplicationSandboxBookmark(CXString("relative")));
    EXPECT_TRUE(capture.HasPrint("DetermineFilepathForApplicationSandboxBookmark> unable to resolve NSURL from bookmark"));
    EXPECT_FALSE(CXSystemCall::OpenAccessToApplicationSandboxBookmark(CXString()));
    EXPECT_TRUE(capture.HasPrint("OpenAccessToApplicationSandboxBookmark> unable to resolve NSURL from bookmark"));

    CXString relative = CXSystemCall::GetApplicationSandboxBookmarkForFileAtPath(CXFilePath("sub/file"));
    EXPECT_EQ(relative.GetCString()[0], '/');
}

TEST(CXSystemCallTest, PlatformWithoutTheseServices)
{
    EXPECT_FALSE(CXSystemCall::GetSourcePathFromTranslocatedPath(CXFilePath()));
    EXPECT_TRUE(CXSystemCall::GetSourcePathFromTranslocatedPath(CXFilePath("/opt/App")) == "/opt/App");
}

// The image calls answer what the user interface's image services answer (the real icons and
// pasteboard images are tested with those services, in ui/); here the routing itself, with fakes.
namespace {
int s_fakeImage;
std::vector<std::string> s_imageCalls;
CXPlatformImage* FakeImage() { return reinterpret_cast<CXPlatformImage*>(&s_fakeImage); }
} // namespace

TEST(CXSystemCallTest, ImageCallsGoThroughTheInstalledServices)
{
    CXSystemCall::SetImageServices(CXSystemCall::ImageServices());
    KolmSoup* soup = reinterpret_cast<KolmSoup*>(&s_fakeImage); // never dereferenced by the fakes
    CXPlatformImage* image = FakeImage();
    EXPECT_EQ(CXSystemCall::GetIconImageForFileAtPath(CXFilePath("/opt/App")), nullptr);
    EXPECT_FALSE(CXSystemCall::IsSoupItemSupportedImageType(soup, 0));
    EXPECT_FALSE(CXSystemCall::GetImageFromSoupItem(soup, 0, image));
    EXPECT_EQ(image, nullptr);

    CXSystemCall::ImageServices services;
    services.iconForFile = [](const CXFilePath& path) {
        s_imageCalls.push_back(std::string("icon ") + path.c_str());
        return FakeImage();
    };
    services.isSoupItemImage = [](KolmSoup*, int item) { return item == 0; };
    services.imageFromSoupItem = [](KolmSoup*, int item, CXPlatformImage*& out) {
        out = item == 0 ? FakeImage() : nullptr;
        return item == 0;
    };
    s_imageCalls.clear();
    CXSystemCall::SetImageServices(services);
    EXPECT_EQ(CXSystemCall::GetIconImageForFileAtPath(CXFilePath("/opt/App")), FakeImage());
    EXPECT_EQ(CXSystemCall::GetIconImageForFileAtPath(CXFilePath()), nullptr); // no path, no call
    EXPECT_EQ(s_imageCalls, std::vector<std::string>{"icon /opt/App"});
    EXPECT_TRUE(CXSystemCall::IsSoupItemSupportedImageType(soup, 0));
    EXPECT_FALSE(CXSystemCall::IsSoupItemSupportedImageType(nullptr, 0));
    EXPECT_TRUE(CXSystemCall::GetImageFromSoupItem(soup, 0, image));
    EXPECT_EQ(image, FakeImage());
    EXPECT_FALSE(CXSystemCall::GetImageFromSoupItem(soup, 1, image));
    EXPECT_EQ(image, nullptr);
    EXPECT_FALSE(CXSystemCall::GetImageFromSoupItem(nullptr, 0, image));
    EXPECT_EQ(image, nullptr);
    CXSystemCall::SetImageServices(CXSystemCall::ImageServices());
}
