/*
 * Checks, from the smallest part up, how a window of root's gets at the accessibility bus of the
 * user it acts for: reading an address, opening the user's own socket, asking a session bus, and
 * last the whole search in FindRootsWindowReadersBus. The fixture starts a bus daemon for each
 * test and, when asked, a service on it; the files "address" and "calls" in its folder carry the
 * wanted answer to the service and its calls back. Tests of the whole search need root and supply
 * their variables through LookUp. Listeners count connections, which shows what was reached and
 * what was left alone.
 */
#include "platform/posix/CXRootsReaderBus.h"

#include "foundation/CXTestTemporary.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXTestCountingListener.h"
#include "platform/posix/CXTestLoginSession.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A file that cannot be opened reads as empty text, the same as an empty one, so a caller that
// needs content has to check for it, as SetUp does by looking for @SOCKET@.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& text, mode_t mode)
{
    // The unnamed stream is destroyed at the end of this statement, so the text is written out and
    // the file closed before chmod. The mode is set afterwards because the umask takes bits from a
    // new file's mode. An existing file is truncated, which is how the list of calls is emptied
    // between rows.
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The stand-in for a user's session bus: a bus daemon of the test's own that admits any user
// (kolm-readers-bus.conf), and a small service on it that owns "org.a11y.Bus" and answers GetAddress
// with whatever the row says, writing down each call it is asked (kolm-readers-bus-service.py).
class CXRootsReaderBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(access("/usr/bin/dbus-daemon", X_OK), 0) << "no bus daemon (scripts/setup.sh installs it)";
        ASSERT_EQ(system("/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null"), 0)
            << "no python3-gi (scripts/setup.sh installs it)";
        // Below /tmp, not the run's scratch folder: the user the bus is asked as must reach the socket,
        // and the scratch folder's parents may be root's alone. Removed as the test ends.
        char folder[] = "/tmp/kolm-readers-bus-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr) << strerror(errno);
        m_folder = folder;
        // mkdtemp makes the folder 0700, and a user other than its owner could not pass through it
        // to the socket.
        ASSERT_EQ(chmod(folder, 0755), 0);
        m_bus = m_folder + "/bus";
        std::string configuration = ReadAll(KOLM_READERS_BUS_FIXTURE "/kolm-readers-bus.conf");
        ASSERT_NE(configuration.find("@SOCKET@"), std::string::npos);
        configuration.replace(configuration.find("@SOCKET@"), 8, m_bus);
        WriteAll(m_folder + "/bus.conf", configuration, 0644);
        WriteAll(m_folder + "/calls", "", 0666);
        WriteAll(m_folder + "/address", "", 0644);
        // With --nofork the daemon stays in the child that Start made, so m_busPid is the daemon's
        // own pid and TearDown can kill and reap it.
        m_busPid = Start({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + m_folder + "/bus.conf"}, {});
        ASSERT_GT(m_busPid, 0);
        // 1200 rounds of 50 ms give the daemon up to a minute to make its socket. waitpid with
        // WNOHANG gives 0 while it still runs, so a daemon that exits at once ends the wait early.
        for (int i = 0; i < 1200 && access(m_bus.c_str(), F_OK) != 0 && waitpid(m_busPid, nullptr, WNOHANG) == 0; ++i)
            usleep(50000);
        ASSERT_EQ(access(m_bus.c_str(), F_OK), 0) << "the test's bus did not start";
    }
    void TearDown() override
    {
        // A pid still at -1 must be passed over: kill(-1, SIGKILL) would go to every process the
        // caller may signal. The waitpid reaps the killed child, so no ended process is carried
        // into a later test that looks at this process's children.
        for (pid_t pid : {m_servicePid, m_busPid})
            if (pid > 0) {
                kill(pid, SIGKILL);
                (void)waitpid(pid, nullptr, 0);
            }
        // Done here as well as at the end of the tests, since a failed ASSERT leaves a test before
        // its own reset.
        SetPlatformEnvironmentForTesting(nullptr);
        SetReadersBusDeadlineForTesting(0);
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }
    // Runs words[0] with exactly the given environment, nothing inherited, and returns the pid
    // without waiting, or -1 when fork fails. words[0] must be a full path, as execve does not
    // search PATH. The caller has to reap the child.
    static pid_t Start(const std::vector<std::string>& words, const std::vector<std::string>& environment, int output = -1)
    {
        const pid_t child = fork();
        if (child == 0) {
            std::vector<char*> argv, envp;
            for (const std::string& word : words)
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            for (const std::string& entry : environment)
                envp.push_back(const_cast<char*>(entry.c_str()));
            envp.push_back(nullptr);
            if (output >= 0)
                dup2(output, 1);
            execve(argv[0], argv.data(), envp.data());
            // Reached only when execve failed. Returning instead would let the child run on as a
            // second copy of the test program.
            _exit(127);
        }
        return child;
    }
    // The service, answering GetAddress with address, the reader's switch on or off.
    void StartService(bool readerOn)
    {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        m_servicePid = Start({"/usr/bin/python3", KOLM_READERS_BUS_FIXTURE "/kolm-readers-bus-service.py", m_folder + "/address", readerOn ? "1" : "0",
                              m_folder + "/calls"},
                             {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_bus}, ends[1]);
        // The parent's copy of the writing end must go before the wait. While it is open, a
        // service that dies leaves the pipe without an end of file, and the poll lasts its full
        // minute; once it is closed, the death shows as a read of 0 bytes and owned is false.
        close(ends[1]);
        char said[16] = {0};
        pollfd wait = {ends[0], POLLIN, 0};
        const bool owned = poll(&wait, 1, 60000) == 1 && read(ends[0], said, sizeof said - 1) > 0;
        close(ends[0]);
        ASSERT_TRUE(owned) << "the service did not take its name";
    }
    void Answer(const std::string& address) { WriteAll(m_folder + "/address", address, 0644); }
    std::string Calls() const { return ReadAll(m_folder + "/calls"); }

    std::string m_folder, m_bus;
    pid_t m_busPid = -1, m_servicePid = -1;
};

// One map shared by the tests and LookUp, which is handed over as a plain function pointer and can
// carry no state. It outlives a test, so a test clears it before filling it.
std::map<std::string, std::string>& Variables()
{
    static std::map<std::string, std::string> s_variables;
    return s_variables;
}
// Gives null for a name not set, as getenv does. The pointer leads into the map and holds until
// that entry is changed or the map is cleared.
const char* LookUp(const char* name)
{
    const auto found = Variables().find(name);
    return found == Variables().end() ? nullptr : found->second.c_str();
}

} // namespace

TEST(CXRootsReaderBusAddress, OnlyAUnixSocketsPathIsTaken)
{
    // An empty path in a row means a refusal. The escapes in "/a%2cb%3Bc" are a comma and a
    // semicolon, so an address has to be split at its separators before they are undone. An
    // address of another kind is passed over for the next one, as in the row that begins with
    // unixexec and still gives "/run/user/1000/bus".
    const struct {
        const char* address;
        const char* path;
    } rows[] = {
        {"unix:path=/run/user/1000/at-spi/bus_0,guid=0123456789abcdef", "/run/user/1000/at-spi/bus_0"},
        {"unix:guid=01,path=/run/user/1000/bus", "/run/user/1000/bus"},
        {"unix:path=/a%2cb%3Bc", "/a,b;c"},
        {"unixexec:path=/home/someone/evil.sh;unix:path=/run/user/1000/bus", "/run/user/1000/bus"},
        {"unixexec:path=/home/someone/evil.sh", ""},
        {"autolaunch:", ""},
        {"autolaunch:scope=*user", ""},
        {"nonce-tcp:host=127.0.0.1,port=4000,noncefile=/root/secret", ""},
        {"tcp:host=127.0.0.1,port=4000", ""},
        {"unix:abstract=/tmp/dbus-abc,guid=01", ""},
        {"unix:tmpdir=/tmp", ""},
        {"unix:path=relative/bus", ""},
        {"unix:path=/x%zz", ""},
        {"unix:path=/x%2", ""},
        {"unix:path=/x%00y", ""},
        {"unix:path=", ""},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(CXReadersBusSocketPath(row.address), row.path);
    }
}

TEST(CXRootsReaderBusSocket, OnlyASocketOfTheUsersOwnIsOpened)
{
    const std::string folder = CXTestMakeTemporaryFolder("cx-readers-socket-XXXXXX");
    const uid_t me = geteuid();
    CXTestCountingListener own(folder + "/own", me);
    ASSERT_TRUE(own.Ready());
    ASSERT_EQ(symlink((folder + "/own").c_str(), (folder + "/link").c_str()), 0);
    WriteAll(folder + "/file", "x", 0600);
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
    std::string why;
    const int fd = CXOpenUsersSocket(folder + "/own", me, why);
    ASSERT_GE(fd, 0) << why;
    // The descriptor is the way the toolkit connects: through it, to that very socket.
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    snprintf(where.sun_path, sizeof where.sun_path, "/proc/self/fd/%d", fd);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where), 0) << strerror(errno);
    close(client);
    close(fd);
    // The link, the file and the fifo belong to the caller, so the owner is not what refuses them:
    // the last two fail by their type, and the link fails although it leads to the caller's own
    // socket.
    for (const char* name : {"/link", "/file", "/fifo", "/missing"}) {
        SCOPED_TRACE(name);
        why.clear();
        EXPECT_EQ(CXOpenUsersSocket(folder + name, me, why), -1);
        EXPECT_NE(why.find(folder + name), std::string::npos) << why;
    }
    // Somebody else's socket is refused, however it is named.
    why.clear();
    // Asking for a uid one higher turns the caller's own socket into somebody else's, so this
    // needs no root to give a file away.
    EXPECT_EQ(CXOpenUsersSocket(folder + "/own", me + 1, why), -1);
    EXPECT_NE(why.find("belongs to user"), std::string::npos) << why;
    std::filesystem::remove_all(folder);
}

TEST_F(CXRootsReaderBusTest, TheBusIsAskedForTheReadersSwitchAndTheAddress)
{
    // An ASSERT that fails inside StartService returns only from that method; this wrapper makes
    // it end the test too.
    ASSERT_NO_FATAL_FAILURE(StartService(true));
    Answer("unix:path=/run/user/1000/at-spi/bus_0,guid=0123");
    CXReadersBusAnswer answer;
    ASSERT_TRUE(CXAskReadersBus(m_bus.c_str(), 30000, answer)) << answer.problem;
    EXPECT_TRUE(answer.readerOn);
    EXPECT_EQ(answer.address, "unix:path=/run/user/1000/at-spi/bus_0,guid=0123");
    EXPECT_NE(Calls().find("GetAddress"), std::string::npos);
}

TEST_F(CXRootsReaderBusTest, ABusWithoutTheServiceOrWithoutAnAnswerGivesNothing)
{
    CXReadersBusAnswer answer;
    // No service was started, so nobody owns the name that is asked for and the daemon answers
    // with an error, well before the 30 seconds are over.
    EXPECT_FALSE(CXAskReadersBus(m_bus.c_str(), 30000, answer));
    EXPECT_TRUE(answer.address.empty());
    EXPECT_NE(answer.problem.find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << answer.problem;
    // A socket that takes the connection and says nothing: the deadline ends the wait.
    CXTestCountingListener silent(m_folder + "/silent", geteuid());
    ASSERT_TRUE(silent.Ready());
    answer = CXReadersBusAnswer();
    EXPECT_FALSE(CXAskReadersBus((m_folder + "/silent").c_str(), 300, answer));
    EXPECT_FALSE(answer.problem.empty());
}

// What a user's bus may answer root's window, and what root then does, for each whom root acts for.
// Root runs nothing, reads no file, connects to nothing the answer names; a socket of the user's own,
// in the user's own session, is kept through a descriptor, and is then the only thing connected to.
TEST_F(CXRootsReaderBusTest, RootConnectsToNothingAUsersBusNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting for another user needs root";
    const passwd* entry = getpwnam("nobody");
    ASSERT_NE(entry, nullptr) << "no user nobody";
    // The uid is copied out because getpwnam's record may be overwritten by a later call. The
    // value of other only has to differ from the user's and from root's.
    const uid_t user = entry->pw_uid, other = user - 1;
    ASSERT_NO_FATAL_FAILURE(StartService(true));
    SetReadersBusDeadlineForTesting(60000);
    // What each answer would make root do, set up to be seen.
    const std::string marker = m_folder + "/ran";
    WriteAll(m_folder + "/evil.sh", "#!/bin/sh\ntouch '" + marker + "'\n", 0755);
    WriteAll(m_folder + "/secret", "root's secret", 0600);
    CXTestCountingListener nonceListener;
    CXTestCountingListener othersSocket(m_folder + "/others", other);
    CXTestCountingListener usersSocket(m_folder + "/users", user);
    CXTestCountingListener rootsSocket(m_folder + "/roots", 0);
    ASSERT_TRUE(nonceListener.Ready() && othersSocket.Ready() && usersSocket.Ready() && rootsSocket.Ready());
    ASSERT_EQ(symlink((m_folder + "/others").c_str(), (m_folder + "/link").c_str()), 0);
    struct Row {
        const char* name;
        std::string answer;
        bool kept; // for the user, in the user's session
    } rows[] = {
        {"Unixexec", "unixexec:path=" + m_folder + "/evil.sh", false},
        {"Autolaunch", "autolaunch:", false},
        {"NonceTcpWithRootsFile",
         "nonce-tcp:host=127.0.0.1,port=" + std::to_string(nonceListener.Port()) + ",noncefile=" + m_folder + "/secret", false},
        {"AnotherUsersSocket", "unix:path=" + m_folder + "/others", false},
        {"RootsOwnSocket", "unix:path=" + m_folder + "/roots", false},
        {"ALinkToAnotherUsersSocket", "unix:path=" + m_folder + "/link", false},
        {"AbstractSocket", "unix:abstract=/tmp/kolm-readers", false},
        {"TheUsersOwnSocket", "unix:path=" + m_folder + "/users,guid=0123", true},
    };
    const struct {
        const char* name;
        uid_t session;
        bool named;
    } actors[] = {
        {"ForNobody", CXTestLoginSession::kUnset, true},
        {"ForAUserOutsideTheUsersSession", other, true},
        {"ForTheUserInTheUsersSession", user, true},
    };
    SetPlatformEnvironmentForTesting(LookUp);
    // Three actors by eight answers make 24 passes, and only one of them, the user in the user's
    // own session with the user's own socket, is to give a bus.
    for (const auto& actor : actors)
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(actor.name) + "/" + row.name);
            Answer(row.answer);
            WriteAll(m_folder + "/calls", "", 0666);
            Variables().clear();
            // The variable names the user in each pass, whichever session is set, so the passes
            // with another session or none show that the variable alone does not get the bus
            // asked.
            Variables()["PKEXEC_UID"] = std::to_string(user);
            const CXTestLoginSession login(actor.session);
            ASSERT_TRUE(login) << login.Refusal();
            const std::string given = FindRootsWindowReadersBus(("unix:path=" + m_bus).c_str(), false);
            const bool forTheUser = actor.session == user;
            // Asked only for the user, and with the user's rights alone.
            EXPECT_EQ(Calls().find("GetAddress") != std::string::npos, forTheUser) << Calls();
            if (forTheUser && row.kept) {
                ASSERT_EQ(given.rfind("unix:path=/proc/self/fd/", 0), 0u) << given;
                // 24 is the length of "unix:path=/proc/self/fd/", so from
                // "unix:path=/proc/self/fd/7" atoi reads 7.
                const int fd = atoi(given.c_str() + 24);
                struct stat kept, socketFile;
                ASSERT_EQ(fstat(fd, &kept), 0);
                ASSERT_EQ(stat((m_folder + "/users").c_str(), &socketFile), 0);
                EXPECT_EQ(kept.st_ino, socketFile.st_ino);
                EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
                // The text only names the descriptor, which stays open until the caller closes it.
                close(fd);
            } else {
                EXPECT_EQ(given, kCXNoReadersBus);
            }
        }
    SetPlatformEnvironmentForTesting(nullptr);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "root ran the program an answer named";
    EXPECT_EQ(nonceListener.Connections(), 0) << "root connected to the address an answer named";
    EXPECT_EQ(othersSocket.Connections(), 0);
    EXPECT_EQ(rootsSocket.Connections(), 0);
    EXPECT_EQ(usersSocket.Connections(), 0) << "the socket is the toolkit's to connect to, not the finder's";
}

// The child that asks with the user's rights is gone when the window goes on, whether the bus answered
// or not.
TEST_F(CXRootsReaderBusTest, ABusThatNeverAnswersLeavesNoProcessAndNoReader)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting for another user needs root";
    const passwd* entry = getpwnam("nobody");
    ASSERT_NE(entry, nullptr) << "no user nobody";
    CXTestCountingListener silent(m_folder + "/silent", entry->pw_uid);
    ASSERT_TRUE(silent.Ready());
    SetReadersBusDeadlineForTesting(500);
    SetPlatformEnvironmentForTesting(LookUp);
    Variables().clear();
    Variables()["PKEXEC_UID"] = std::to_string(entry->pw_uid);
    const CXTestLoginSession login(entry->pw_uid);
    ASSERT_TRUE(login) << login.Refusal();
    // The waitpid below finds the bus daemon still running and so gives 0; a child that had ended
    // without being reaped would give its own pid instead.
    EXPECT_EQ(FindRootsWindowReadersBus(("unix:path=" + m_folder + "/silent").c_str(), true), kCXNoReadersBus);
    SetPlatformEnvironmentForTesting(nullptr);
    // No child of this process is left, ended or running.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), m_busPid > 0 ? 0 : -1);
    // Without this check the test would pass just as well if the search had given up before
    // asking.
    EXPECT_GE(silent.Connections(), 1) << "the user's bus was not asked";
}
