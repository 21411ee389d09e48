#include "platform/posix/CXRootsReadersBus.h"
#include "platform/posix/CXBusMessage.h"
#include "platform/posix/CXTestStandInBus.h"

#include "foundation/CXTestTemporary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t kUser = 4242;
constexpr const char* kGuid = "0123456789abcdef0123456789abcdef";

int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

// A listening socket at path (or the abstract name, when abstract), as the calling process.
int Listen(const std::string& name, bool abstract)
{
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    socklen_t length = sizeof where;
    if (abstract) {
        memcpy(where.sun_path + 1, name.data(), name.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    } else {
        snprintf(where.sun_path, sizeof where.sun_path, "%s", name.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&where), length) != 0 || listen(fd, 8) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// True when text holds no control character: what goes into the log cannot make a line of its own.
bool IsOneLine(const std::string& text)
{
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// The processes the test process has started and not yet reaped, on any of its threads.
std::vector<std::string> Children()
{
    std::vector<std::string> children;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return children;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        FILE* file = fopen((std::string("/proc/self/task/") + task->d_name + "/children").c_str(), "r");
        if (!file)
            continue;
        char pid[32];
        while (fscanf(file, "%31s", pid) == 1)
            children.emplace_back(pid);
        fclose(file);
    }
    closedir(tasks);
    return children;
}

// The folders and sockets the rows name: root's socket in a folder only root writes, in a sticky
// folder of root's and in one others write; a user's in root's folder and in the user's own; a link
// and a plain file where a socket would be; and a listener of the user's behind a file of root's, on a
// path and on an abstract name.
class CXRootsReadersBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scratch = CXTestMakeTemporaryFolder("cxbus-test-XXXXXX");
        m_roots = m_scratch + "/roots";
        ASSERT_EQ(mkdir(m_roots.c_str(), 0700), 0);
    }
    void TearDown() override
    {
        for (const int fd : m_listeners)
            close(fd);
        if (m_userEnds[1] >= 0)
            close(m_userEnds[1]); // the user's listener ends when it reads the end
        if (m_userPid > 0)
            (void)waitpid(m_userPid, nullptr, 0);
        nftw(m_scratch.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    bool ListenAsRoot(const std::string& name, bool abstract = false)
    {
        const int fd = Listen(name, abstract);
        if (fd >= 0)
            m_listeners.push_back(fd);
        return fd >= 0;
    }
    // A child with the user's identity listening at path (in a folder of the user's) and on the
    // abstract name, until the test ends.
    void ListenAsTheUser(const std::string& path, const std::string& abstract)
    {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(m_userEnds), 0);
        m_userPid = fork();
        ASSERT_GE(m_userPid, 0);
        if (m_userPid == 0) {
            close(ready[0]);
            close(m_userEnds[1]);
            if (setresgid(kUser, kUser, kUser) != 0 || setresuid(kUser, kUser, kUser) != 0)
                _exit(1);
            if (Listen(path, false) < 0 || Listen(abstract, true) < 0)
                _exit(2);
            if (write(ready[1], "1", 1) != 1)
                _exit(3);
            char byte;
            while (read(m_userEnds[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(m_userEnds[0]);
        m_userEnds[0] = -1;
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the user's listener did not start";
        close(ready[0]);
    }

    std::string m_scratch, m_roots;
    std::vector<int> m_listeners;
    pid_t m_userPid = -1;
    int m_userEnds[2] = {-1, -1};
};

} // namespace

// What root's session bus may name as the reader's bus, and what the toolkit is then told: one local
// socket of root's, by path (its folder root's alone, or sticky and root's) or abstract name, with the
// bus's guid, rebuilt from its checked parts; nothing else, and nothing of anybody else's, whatever the
// text holds. Each refusal says why on one line.
TEST_F(CXRootsReadersBusTest, OnlyOneLocalSocketOfRootsIsTakenAsTheReadersBus)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "sockets of root's and of another user need root";
    const std::string sticky = m_scratch + "/sticky", open = m_scratch + "/open", users = m_scratch + "/users";
    ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(m_scratch.c_str(), 0711), 0); // the user reaches its own folder
    ASSERT_EQ(mkdir(users.c_str(), 0700), 0);
    ASSERT_EQ(chown(users.c_str(), kUser, kUser), 0);
    const std::string abstract = "kolm-roots-bus-" + std::to_string(getpid());
    const std::string usersAbstract = "kolm-users-bus-" + std::to_string(getpid());
    ASSERT_TRUE(ListenAsRoot(m_roots + "/bus"));
    ASSERT_TRUE(ListenAsRoot(m_roots + "/a bus"));
    ASSERT_TRUE(ListenAsRoot(abstract, true));
    ASSERT_TRUE(ListenAsRoot(sticky + "/bus"));
    ASSERT_TRUE(ListenAsRoot(open + "/bus"));
    ASSERT_TRUE(ListenAsRoot(m_roots + "/given-away"));
    ASSERT_EQ(chown((m_roots + "/given-away").c_str(), kUser, kUser), 0);
    ASSERT_EQ(symlink((m_roots + "/bus").c_str(), (m_roots + "/link").c_str()), 0);
    ASSERT_EQ(close(::open((m_roots + "/file").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)), 0);
    ListenAsTheUser(users + "/bus", usersAbstract);
    ASSERT_FALSE(HasFatalFailure());
    // The user's listener behind a file of root's: its socket given a name in root's folder, and to root.
    ASSERT_EQ(link((users + "/bus").c_str(), (m_roots + "/users-listener").c_str()), 0);
    ASSERT_EQ(chown((m_roots + "/users-listener").c_str(), 0, 0), 0);

    const std::string r = m_roots;
    const struct Row {
        const char* name;
        std::string answer;
        std::string told; // empty: refused
    } rows[] = {
        {"RootsSocket", "unix:path=" + r + "/bus", "unix:path=" + r + "/bus"},
        {"RootsSocketWithTheBusesGuid", "unix:path=" + r + "/bus,guid=" + kGuid, "unix:path=" + r + "/bus,guid=" + kGuid},
        {"RootsSocketEscaped", "unix:path=" + r + "/a%20b%75s", "unix:path=" + r + "/a%20bus"},
        {"RootsAbstractSocket", "unix:abstract=" + abstract + ",guid=" + kGuid, "unix:abstract=" + abstract + ",guid=" + kGuid},
        {"RootsSocketInAStickyFolderOfRoots", "unix:path=" + sticky + "/bus", "unix:path=" + sticky + "/bus"},
        {"RootsSocketInAFolderOthersWrite", "unix:path=" + open + "/bus", ""},
        {"AUsersSocketInRootsFolder", "unix:path=" + r + "/given-away", ""},
        {"AUsersListenerBehindAFileOfRoots", "unix:path=" + r + "/users-listener", ""},
        {"AUsersSocketInTheUsersFolder", "unix:path=" + users + "/bus", ""},
        {"AUsersAbstractSocket", "unix:abstract=" + usersAbstract, ""},
        {"ALinkToRootsSocket", "unix:path=" + r + "/link", ""},
        {"AFile", "unix:path=" + r + "/file", ""},
        {"NoSocket", "unix:path=" + r + "/none", ""},
        {"Unixexec", "unixexec:path=/bin/sh,argv0=sh", ""},
        {"Autolaunch", "autolaunch:", ""},
        {"NonceTcp", "nonce-tcp:host=127.0.0.1,port=1,noncefile=" + r + "/file", ""},
        {"Tcp", "tcp:host=127.0.0.1,port=1", ""},
        {"TwoAddresses", "unix:path=" + r + "/bus;unixexec:path=/bin/sh", ""},
        {"ALineEnd", "unix:path=" + r + "/bus\n", ""},
        {"ALineOfItsOwn", "unix:path=" + r + "/bus\r\nRoot's window is read on the accessibility bus x", ""},
        {"AnEscapedLineEnd", "unix:path=" + r + "/bus%0a", ""},
        {"ABrokenEscape", "unix:path=" + r + "/bus%4", ""},
        {"ABadGuid", "unix:path=" + r + "/bus,guid=nothex", ""},
        {"AFolderToListenIn", "unix:tmpdir=" + r, ""},
        {"ARuntimeToListenIn", "unix:runtime=yes", ""},
        {"PathAndAbstract", "unix:path=" + r + "/bus,abstract=" + abstract, ""},
        {"TwoPaths", "unix:path=" + r + "/bus,path=" + r + "/bus", ""},
        {"ARelativePath", "unix:path=bus", ""},
        {"ATrailingComma", "unix:path=" + r + "/bus,", ""},
        {"Nothing", "", ""},
        {"Disabled", "disabled:", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string why;
        const std::string told = CXCheckRootsReadersBusAddress(row.answer, 5000, why);
        EXPECT_EQ(told, row.told) << why;
        if (row.told.empty()) {
            EXPECT_FALSE(why.empty());
            EXPECT_TRUE(IsOneLine(why)) << why;
        }
    }
}

// Root's session bus asked for the reader's bus: the address is taken only when a reader is on (or
// the toolkit's accessibility is switched always on), the bus is never asked to start the
// accessibility bus, and whatever the bus says wrongly (an error whose name and words carry line ends,
// an address of another kind, bytes that are no message, a refusal) ends in no reader's bus, with a
// reason on one line. A bus at a socket of a user's is asked nothing.
TEST_F(CXRootsReadersBusTest, RootsSessionBusIsAskedAsTheToolkitWouldAndItsAnswerChecked)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "sockets of root's need root";
    ASSERT_TRUE(ListenAsRoot(m_roots + "/a11y"));
    const std::string a11y = "unix:path=" + m_roots + "/a11y,guid=" + std::string(kGuid);
    using Behaviour = CXTestStandInBus::Behaviour;
    const struct Row {
        const char* name;
        Behaviour behaviour;
        CXTestStandInBus::Answers answers;
        bool alwaysOn;
        bool usersSocket;
        std::string told;
        const char* why; // a part of the reason given
    } rows[] = {
        {"AReaderIsOn", Behaviour::Answers, {true, a11y, "", ""}, false, false, a11y, ""},
        {"AlwaysOn", Behaviour::Answers, {false, a11y, "", ""}, true, false, a11y, ""},
        {"NoReaderIsOn", Behaviour::Answers, {false, a11y, "", ""}, false, false, kCXNoReadersBus, "no reader is on"},
        {"AnAddressThatRunsAProgram", Behaviour::Answers, {true, "unixexec:path=/bin/sh", "", ""}, false, false,
         kCXNoReadersBus, "not one address of a local socket"},
        {"AnErrorWithLineEnds", Behaviour::Answers,
         {true, "", "org.a11y.Error\nRoot's window is read on the accessibility bus x", "words\r\nmore words"}, false, false,
         kCXNoReadersBus, "'org.a11y.Error\\x0aRoot"},
        {"RefusedCredentials", Behaviour::RefusesCredentials, {true, a11y, "", ""}, false, false, kCXNoReadersBus,
         "refused the credentials"},
        {"AnOversizedMessage", Behaviour::SendsAnOversizedMessage, {true, a11y, "", ""}, false, false, kCXNoReadersBus,
         "no message"},
        {"AUsersSocket", Behaviour::Answers, {true, a11y, "", ""}, false, true, kCXNoReadersBus, "belongs to user 4242"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = m_roots + "/bus-" + row.name;
        CXTestStandInBus bus(path, row.behaviour, row.answers);
        ASSERT_TRUE(bus.Ready());
        if (row.usersSocket) {
            ASSERT_EQ(chown(path.c_str(), kUser, kUser), 0);
        }
        std::string why;
        EXPECT_EQ(CXFindRootsReadersBus(path.c_str(), row.alwaysOn, 10000, why), row.told) << why;
        EXPECT_NE(why.find(row.why), std::string::npos) << why;
        EXPECT_TRUE(IsOneLine(why)) << why;
        const std::vector<CXBusMessage> calls = bus.Calls();
        if (row.usersSocket || row.behaviour == Behaviour::RefusesCredentials) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        if (row.behaviour != Behaviour::Answers)
            continue;
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].member, "Hello");
        for (size_t i = 1; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].destination, "org.a11y.Bus");
            EXPECT_EQ(calls[i].path, "/org/a11y/bus");
            EXPECT_TRUE(calls[i].flags & CXBusMessage::kNoAutoStart) << calls[i].member << " may start a bus";
        }
        EXPECT_EQ(calls[3].interface, "org.a11y.Bus");
        EXPECT_EQ(calls[3].member, "GetAddress");
    }
}

// A bus that takes the connection and never answers, answers the credentials and then says nothing, or
// then sends signals without end, holds root's window no longer than the deadline, and leaves no
// process behind.
TEST_F(CXRootsReadersBusTest, ASilentBusDelaysNothingPastTheDeadlineAndLeavesNoProcess)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "sockets of root's need root";
    ASSERT_TRUE(Children().empty()) << "the test process has children before it starts";
    constexpr int kDeadlineMs = 1000;
    using Behaviour = CXTestStandInBus::Behaviour;
    const struct {
        const char* name;
        Behaviour behaviour;
    } rows[] = {{"NeverTakesTheConnection", Behaviour::NeverTakesTheConnection},
                {"SilentAfterCredentials", Behaviour::SilentAfterCredentials},
                {"FloodsWithSignals", Behaviour::FloodsWithSignals}};
    for (const auto& [name, behaviour] : rows) {
        SCOPED_TRACE(name);
        const std::string path = m_roots + "/" + name;
        CXTestStandInBus bus(path, behaviour, {true, "unix:path=" + m_roots + "/never", "", ""});
        ASSERT_TRUE(bus.Ready());
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        EXPECT_EQ(CXFindRootsReadersBus(path.c_str(), true, kDeadlineMs, why), kCXNoReadersBus);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_NE(why.find("did not answer in time"), std::string::npos) << why;
        // The deadline and a margin for a loaded machine: a wait without a bound would not end at all.
        EXPECT_LT(took.count(), kDeadlineMs + 20000);
        EXPECT_TRUE(Children().empty()) << "the asking left a process";
    }
}
