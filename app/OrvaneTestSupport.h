// Test support for the application's tests (not part of the library): a scratch copy of the
// program's application folder, running the program in it, and a loopback fake of the publisher's
// web service that speaks HTTPS with a certificate from a throw-away authority, which the scratch
// folder's "openssl.crt" trusts.
#pragma once

#include "app/OrvaneTestRootTempMountPoint.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXTestLoginSession.h"
#include "platform/qt/CageTestX11Server.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "streams/CXTestLoopbackServer.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

inline bool OrvaneTestFileExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A display no server answers on (":N"): no socket of that number, in the file system or among the
// abstract ones, and no server's lock file.
// The id of a process that is gone: a child that ended and was waited for (-1 when none could be
// made). What a run killed with that id left is a killed run's.
inline pid_t OrvaneTestGoneProcessID()
{
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    int status = 0;
    return gone > 0 && waitpid(gone, &status, 0) == gone ? gone : -1;
}

// Waits up to seconds for the child to end, with its status; a child still running then is killed
// and reaped, and the answer is false.
inline bool OrvaneTestWaitForChild(pid_t child, int& status, int seconds)
{
    for (int waited = 0; waited < seconds * 100; ++waited) {
        const pid_t got = waitpid(child, &status, WNOHANG);
        if (got == child)
            return true;
        if (got < 0)
            return false;
        usleep(10000);
    }
    (void)kill(child, SIGKILL);
    (void)waitpid(child, &status, 0);
    return false;
}

inline std::string OrvaneTestSilentDisplay()
{
    std::string sockets = OrvaneTestReadFile("/proc/net/unix");
    for (int number = 4711; number < 9000; ++number) {
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        if (OrvaneTestFileExists(name) || OrvaneTestFileExists("/tmp/.X" + std::to_string(number) + "-lock") ||
            sockets.find(name + "\n") != std::string::npos)
            continue;
        return ":" + std::to_string(number);
    }
    return ":8999";
}

// Listens on a display socket no real display uses, from number on, in the abstract namespace, where
// the X library looks first and which leaves nothing on disk: the listening socket, and name becomes
// its DISPLAY value; -1 (and name left empty) when none could be had.
inline int OrvaneTestListenAsADisplay(int number, std::string& name)
{
    const std::string sockets = OrvaneTestReadFile("/proc/net/unix");
    for (; number < 9000; ++number) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        if (OrvaneTestFileExists(path) || sockets.find(path + "\n") != std::string::npos)
            continue;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path + 1, path.data(), path.size());
        if (bind(fd, reinterpret_cast<sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0 &&
            listen(fd, 16) == 0) {
            name = ":" + std::to_string(number);
            return fd;
        }
        close(fd);
    }
    return -1;
}

// A display that takes the program's connection and never says a word (":N"): a socket of that number
// in the abstract namespace, where the X library looks first, listening and never answering. It leaves
// nothing on disk and goes with the object.
class OrvaneTestNeverAnsweringDisplay {
public:
    OrvaneTestNeverAnsweringDisplay()
    {
        m_listener = OrvaneTestListenAsADisplay(6311, m_name);
    }
    ~OrvaneTestNeverAnsweringDisplay()
    {
        if (m_listener >= 0)
            close(m_listener);
    }
    OrvaneTestNeverAnsweringDisplay(const OrvaneTestNeverAnsweringDisplay&) = delete;
    OrvaneTestNeverAnsweringDisplay& operator=(const OrvaneTestNeverAnsweringDisplay&) = delete;
    // Its DISPLAY value; empty when no socket could be had.
    const std::string& Name() const { return m_name; }

private:
    int m_listener = -1;
    std::string m_name;
};

// A fake X server on a local socket of its own (in the abstract namespace, where the X library looks
// first and which leaves nothing on disk), on a display number no real display uses. Each connection's
// set-up is read and its authorisation (the cookie's data) kept; then every connection is refused as a
// server that wants other credentials refuses it (kRefuses). Or only the first connection is served as
// a live server serves it and the later ones are taken and never read (kAnswersOnce: a display stopped
// right after a program's first connection). Or it speaks X (CageTestServeX11): the first connection is
// served as a live server serves it and every later one is flooded with events every interval
// milliseconds and never answered (kServesOnceThenFloods: a display that answers the program's probe
// and then floods its toolkit's connection), or every connection's set-up reply comes a byte a
// millisecond (kTrickles). Or every connection is taken and closed at once, unanswered (kHangsUp), or
// every other one that brings a set-up, after one it serves (kServesOnceThenHangsUp: a display that
// answers each run's probe and then closes its toolkit's connection).
class OrvaneTestFakeDisplay {
public:
    enum Behaviour { kRefuses, kAnswersOnce, kServesOnceThenFloods, kTrickles, kHangsUp, kServesOnceThenHangsUp };

    explicit OrvaneTestFakeDisplay(Behaviour behaviour, int interval = 0) : m_behaviour(behaviour), m_interval(interval)
    {
        m_listener = OrvaneTestListenAsADisplay(7311, m_name);
        if (m_listener >= 0)
            m_server = std::thread([this] { Serve(); });
    }
    ~OrvaneTestFakeDisplay()
    {
        m_stop = true;
        if (m_server.joinable())
            m_server.join();
        for (std::thread& speaker : m_speakers)
            speaker.join();
        for (int fd : m_held)
            close(fd);
        if (m_listener >= 0)
            close(m_listener);
    }
    OrvaneTestFakeDisplay(const OrvaneTestFakeDisplay&) = delete;
    OrvaneTestFakeDisplay& operator=(const OrvaneTestFakeDisplay&) = delete;

    // Its DISPLAY value; empty when no socket could be had.
    const std::string& Name() const { return m_name; }
    // The cookie data each answered connection brought, in order (empty: none).
    std::vector<std::string> Cookies() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_cookies;
    }

private:
    static bool ReadWhole(int fd, char* into, size_t size)
    {
        for (size_t got = 0; got < size;) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 10000) <= 0)
                return false;
            const ssize_t n = read(fd, into + got, size - got);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    void Serve()
    {
        while (!m_stop) {
            pollfd entry{m_listener, POLLIN, 0};
            if (poll(&entry, 1, 50) <= 0)
                continue;
            const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            if (m_behaviour == kHangsUp) {
                close(connection);
                continue;
            }
            if (m_behaviour == kServesOnceThenHangsUp) {
                // Only a connection that brings a set-up counts: one that looks at the socket and goes
                // (its owner asked of it) is no client of the display.
                pollfd first{connection, POLLIN, 0};
                char byte;
                const bool setUp = poll(&first, 1, 10000) > 0 && recv(connection, &byte, 1, MSG_PEEK) == 1;
                // Each run's probe is served, and the toolkit's connection after it closed.
                if (!setUp || m_answered) {
                    m_answered = m_answered && !setUp;
                    close(connection);
                    continue;
                }
                m_answered = true;
                m_speakers.emplace_back([this, connection] {
                    CageTestServeX11(connection, {CageTestX11Conduct::kServes}, m_stop);
                    close(connection);
                });
                continue;
            }
            if (m_behaviour == kServesOnceThenFloods || m_behaviour == kTrickles) {
                CageTestX11Conduct conduct{CageTestX11Conduct::kServes};
                if (m_behaviour == kTrickles)
                    conduct = {CageTestX11Conduct::kTrickles};
                else if (m_answered)
                    conduct = {CageTestX11Conduct::kFloods, m_interval};
                m_answered = true;
                m_speakers.emplace_back([this, connection, conduct] {
                    CageTestServeX11(connection, conduct, m_stop);
                    close(connection);
                });
                continue;
            }
            if (m_behaviour == kAnswersOnce) {
                if (m_answered) {
                    m_held.push_back(connection);
                    continue;
                }
                // The first connection is served as a live server serves it: the display stops after it.
                // A look at whose server listens here, which hangs up at once, is no connection.
                pollfd hungUp{connection, POLLIN | POLLRDHUP, 0};
                if (poll(&hungUp, 1, 200) > 0 && (hungUp.revents & (POLLRDHUP | POLLHUP))) {
                    close(connection);
                    continue;
                }
                m_answered = true;
                m_speakers.emplace_back([this, connection] {
                    CageTestServeX11(connection, CageTestX11Conduct{CageTestX11Conduct::kServes}, m_stop);
                    close(connection);
                });
                continue;
            }
            // The set-up: byte order, protocol version, the lengths of the authorisation's name and data.
            // A connection that hangs up before it (a look at whose server listens here) is no client.
            unsigned char setup[12];
            if (!ReadWhole(connection, reinterpret_cast<char*>(setup), sizeof(setup))) {
                close(connection);
                continue;
            }
            m_answered = true;
            {
                const bool little = setup[0] == 'l';
                const auto field = [&](size_t at) {
                    return static_cast<size_t>(little ? setup[at] | setup[at + 1] << 8 : setup[at] << 8 | setup[at + 1]);
                };
                const size_t nameLength = field(6), dataLength = field(8);
                std::string name((nameLength + 3) / 4 * 4, '\0'), data((dataLength + 3) / 4 * 4, '\0');
                if (ReadWhole(connection, name.data(), name.size()) && ReadWhole(connection, data.data(), data.size())) {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_cookies.push_back(data.substr(0, dataLength));
                }
            }
            // "Failed", protocol 11.0, with the reason a server that wants other credentials gives (the X
            // library prints it on the standard error).
            const std::string reason = "No protocol specified\n";
            std::string failed = {0, static_cast<char>(reason.size()), 11, 0, 0, 0,
                                  static_cast<char>((reason.size() + 3) / 4), 0};
            failed += reason + std::string((4 - reason.size() % 4) % 4, '\0');
            (void)!send(connection, failed.data(), failed.size(), MSG_NOSIGNAL); // a client that went hears nothing
            close(connection);
        }
    }

    Behaviour m_behaviour;
    int m_interval;
    int m_listener = -1;
    std::string m_name;
    std::atomic<bool> m_stop{false};
    bool m_answered = false;
    std::vector<int> m_held;
    std::vector<std::thread> m_speakers;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_cookies;
    std::thread m_server;
};

// An X authority file with one cookie (MIT-MAGIC-COOKIE-1) for every display of every host.
inline std::string OrvaneTestXAuthority(const std::string& cookie)
{
    const auto counted = [](const std::string& text) {
        return std::string(1, static_cast<char>(text.size() >> 8)) + static_cast<char>(text.size() & 0xff) + text;
    };
    // Family "wild" (0xffff), no address, no display number: it matches any.
    return std::string("\xff\xff", 2) + counted("") + counted("") + counted("MIT-MAGIC-COOKIE-1") + counted(cookie);
}

// The fake web service: answers each path with a fixed reply and records every request line.
class OrvaneTestWebService {
public:
    struct Answer {
        int status = 200;
        std::string body;
        // Written as it is in place of a reply made of status and body, when not empty; holdOpen keeps
        // the connection open after it until the caller hangs up, as a keep-alive server does.
        std::string raw{};
        bool holdOpen = false;
    };

    OrvaneTestWebService()
        : m_authority(CXTestIdentity::Make("Orvane Test Root CA", {}, nullptr, true)),
          m_identity(CXTestIdentity::Make("localhost", {"DNS:localhost"}, &m_authority, false)),
          m_server([this](CXTestConnection& connection) { Serve(connection); }, &m_identity)
    {
    }

    // Answers for a path ("/streams/getstreamfile.php"); a path without one gets 404.
    void SetAnswer(const std::string& path, int status, const std::string& body)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_answers[path] = Answer{status, body};
    }
    void SetRawAnswer(const std::string& path, const std::string& raw, bool holdOpen = false)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_answers[path] = Answer{200, std::string(), raw, holdOpen};
    }
    std::vector<std::string> GetRequestLines() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }
    // From now on every reply is written one byte at a time, intervalMs apart (0: at once), as a
    // service that holds its callers would; the bytes stop as soon as the caller hangs up.
    void SetDripInterval(int intervalMs) { m_dripMs.store(intervalMs); }
    ~OrvaneTestWebService() { m_dripMs.store(0); }
    int GetConnectionCount() const { return m_server.GetConnectionCount(); }
    std::string GetHost() const { return "localhost:" + std::to_string(m_server.GetPort()); }
    std::string GetAuthorityPEM() const { return m_authority.GetCertificatePEM(); }

private:
    void Serve(CXTestConnection& connection)
    {
        std::string head = connection.ReadRequestHead();
        std::string line = head.substr(0, head.find("\r\n"));
        std::string target = line.size() > 4 ? line.substr(4, line.rfind(' ') - 4) : std::string();
        std::string path = target.substr(0, target.find('?'));
        Answer answer{404, "not found"};
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_requests.push_back(line);
            auto found = m_answers.find(path);
            if (found != m_answers.end())
                answer = found->second;
        }
        const std::string reply = !answer.raw.empty()
                                      ? answer.raw
                                      : "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                                            std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" +
                                            answer.body;
        if (m_dripMs.load() > 0) {
            for (size_t i = 0; i < reply.size() && m_dripMs.load() > 0; ++i) {
                if (!connection.WriteAll(reply.data() + i, 1) || connection.WaitReadable(m_dripMs.load()))
                    return; // the caller hung up (or spoke out of turn): stop dripping
            }
        } else {
            connection.Write(reply);
        }
        if (answer.holdOpen) {
            char buffer[256];
            while (connection.ReadSome(buffer, sizeof(buffer)) > 0) {
            }
        }
        connection.SendCloseNotify();
    }

    CXTestIdentity m_authority;
    CXTestIdentity m_identity;
    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::vector<std::string> m_requests;
    std::atomic<int> m_dripMs{0};
    CXTestLoopbackServer m_server;
};

// Replies whose body carries 4,096 bytes more than it announces, beside the exact whole-body 206, for
// body: a whole-body 206 (bytes 0-<n-1>/<n>) whose chunks carry more, on a connection held open; the
// same with a Content-Length, whose connection ends after the bytes more; the same on a connection
// held open, the bytes more written with the body; and the exact one.
struct OrvaneTestLongerReplies {
    std::string chunkedLonger;
    std::string lengthThenMore;
    std::string exact;
    std::string lengthThenMoreKeptOpen;
};

inline OrvaneTestLongerReplies OrvaneTestMakeLongerReplies(const std::string& body)
{
    const std::string range = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + std::to_string(body.size() - 1) +
                              "/" + std::to_string(body.size()) + "\r\n";
    const std::string more(4096, 'x');
    char size[32];
    snprintf(size, sizeof(size), "%zx", body.size());
    return {range + "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n" + size + "\r\n" + body +
                "\r\n1000\r\n" + more + "\r\n0\r\n\r\n",
            range + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body + more,
            range + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
            range + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body +
                more};
}

// A scratch application folder holding a copy of the built program and a data folder of its own.
class OrvaneTestApplicationFolder {
public:
    struct Outcome {
        int exitCode = -1;
        std::string output; // standard output and standard error together
    };

    explicit OrvaneTestApplicationFolder(const std::string& program)
    {
        // Run as root, the program keeps its record in root's home as the password database names it,
        // whatever HOME says: the test run's scratch home, which this test executable itself takes
        // for root's (KolmTestRootHomeForTesting), is laid over it, so the two see the same records.
        if (geteuid() == 0 && KolmTestRootHomeForTesting)
            m_rootHome = KolmTestRootHomeForTesting();
        // And it keeps its log, and the runtime folder it makes for the toolkit, in root's own
        // temporary folder whatever TMPDIR says: a folder of the application folder's is laid over that
        // too, so that no run makes, fills or takes away the machine's /tmp/kolm-0, where other tests
        // hold their mount points beside it.
        if (geteuid() == 0) {
            m_rootTemp = m_folder / "root-tmp";
            mkdir(m_rootTemp.c_str(), 0700);
            if (!m_rootTempMountPoint.Hold())
                m_rootTemp = m_folder / "no-mount-point"; // the runs then end at their mount (exit 120)
        }
        m_executable = m_folder / "orvane-patcher";
        mkdir((m_folder / "data").c_str(), 0755);
        OrvaneTestWriteFile(m_executable, OrvaneTestReadFile(program));
        chmod(m_executable.c_str(), 0755);
        // The window program it starts lies beside it, as in the build's application folder.
        const std::string window = program.substr(0, program.rfind('/') + 1) + "orvane-patcher-window";
        if (access(window.c_str(), X_OK) == 0) {
            OrvaneTestWriteFile(m_folder / "orvane-patcher-window", OrvaneTestReadFile(window));
            chmod((m_folder / "orvane-patcher-window").c_str(), 0755);
        }
    }

    const std::string& Path() const { return m_folder.Path(); }
    const std::string& Executable() const { return m_executable; }
    void WriteDataFile(const std::string& name, const std::string& text) { OrvaneTestWriteFile(m_folder / ("data/" + name), text); }

    // Lays the folder over root's own temporary folder for the runs of a root test, in place of the
    // application folder's own (RootTemp).
    void LayOverRootTemp(const std::string& folder) { m_rootTemp = folder; }
    // What the runs of a root test find as root's own temporary folder; empty for another user's test.
    const std::string& RootTemp() const { return m_rootTemp; }
    // Lays the folder over root's home (the password database's, which a root instance keeps its
    // record in whatever HOME says) for the runs, in a mount namespace of their own as above; in place
    // of the test run's scratch home, which is laid over it by default.
    void LayOverRootHome(const std::string& folder) { m_rootHome = folder; }
    // Runs the program as this user (its own group, no other, in a login session of the user's, as a
    // desktop's login makes it) from now on; the application folder is made reachable for it.
    // -1: as the test runs.
    void RunAsUser(uid_t user)
    {
        m_user = user;
        for (const std::string& path : {m_folder.Path(), m_folder / "data"})
            chmod(path.c_str(), 0755);
    }

    // From now on a run still going after this many seconds is killed, its outcome's exit code -1 (0:
    // runs are waited for as long as they take).
    void KillAfter(int seconds) { m_killAfterSeconds = seconds; }

    // Runs the program with the arguments and an environment without any display. With
    // standardOutput, the program's standard output is that file and the outcome's output is its
    // standard error alone.
    Outcome Run(const std::vector<std::string>& arguments, const char* standardOutput = nullptr,
                const std::vector<std::string>& moreEnvironment = {}) const
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                text.rfind("QT_QPA_PLATFORM=", 0) == 0)
                continue;
            // A variable given below replaces the caller's (the first of two would be the one read).
            bool replaced = false;
            for (const std::string& more : moreEnvironment)
                replaced = replaced || text.rfind(more.substr(0, more.find('=') + 1), 0) == 0;
            if (!replaced)
                environment.push_back(text);
        }
        environment.insert(environment.end(), moreEnvironment.begin(), moreEnvironment.end());
        std::vector<char*> envp;
        for (std::string& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = arguments;
        args.insert(args.begin(), m_executable);
        std::vector<char*> argv;
        for (std::string& text : args)
            argv.push_back(text.data());
        argv.push_back(nullptr);

        const std::string outputPath = m_folder.Path() + ".out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (standardOutput) {
            posix_spawn_file_actions_addopen(&actions, 2, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&actions, 1, standardOutput, O_WRONLY, 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        Outcome outcome;
        pid_t pid = -1;
        if (!m_rootTemp.empty() || !m_rootHome.empty() || m_user != static_cast<uid_t>(-1))
            pid = RunInMountNamespace(standardOutput, outputPath, argv, envp);
        else if (posix_spawn(&pid, m_executable.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        if (pid > 0) {
            int status = 0;
            pid_t ended = 0;
            for (int waited = 0; m_killAfterSeconds > 0 && ended == 0; waited += 50) {
                ended = waitpid(pid, &status, WNOHANG);
                if (ended == 0 && waited >= m_killAfterSeconds * 1000) {
                    kill(pid, SIGKILL);
                    (void)waitpid(pid, &status, 0);
                    ended = -1;
                }
                if (ended == 0)
                    usleep(50 * 1000);
            }
            if (ended == 0)
                ended = waitpid(pid, &status, 0);
            if (ended == pid && WIFEXITED(status))
                outcome.exitCode = WEXITSTATUS(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        outcome.output = OrvaneTestReadFile(outputPath);
        unlink(outputPath.c_str());
        return outcome;
    }

private:
    // Also the start as another user (RunAsUser), without a namespace when nothing is laid over.
    pid_t RunInMountNamespace(const char* standardOutput, const std::string& outputPath, std::vector<char*>& argv,
                              std::vector<char*>& envp) const
    {
        // Read before the fork: the child makes only system calls.
        std::string rootsHome;
        if (!m_rootHome.empty()) {
            const passwd* root = getpwuid(0);
            rootsHome = root && root->pw_dir ? root->pw_dir : "";
            if (rootsHome.empty())
                return -1;
        }
        const pid_t pid = fork();
        if (pid != 0)
            return pid;
        // Only system calls from here to the exec: the test process may have threads.
        if (!m_rootTemp.empty() || !m_rootHome.empty()) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(120);
            if (!m_rootTemp.empty() && mount(m_rootTemp.c_str(), OrvaneTestRootTempMountPoint::kPath, nullptr, MS_BIND, nullptr) != 0)
                _exit(120);
            if (!m_rootHome.empty() && mount(m_rootHome.c_str(), rootsHome.c_str(), nullptr, MS_BIND, nullptr) != 0)
                _exit(120);
        }
        const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (output < 0)
            _exit(121);
        if (standardOutput) {
            const int stdoutFd = open(standardOutput, O_WRONLY | O_CLOEXEC);
            if (stdoutFd < 0 || dup2(output, 2) < 0 || dup2(stdoutFd, 1) < 0)
                _exit(122);
        } else if (dup2(output, 1) < 0 || dup2(output, 2) < 0) {
            _exit(122);
        }
        // The user's own login session: a root instance the run starts through pkexec or sudo acts for
        // the user only in a login session of the user's (GetUserRootActsFor).
        if (m_user != static_cast<uid_t>(-1) && !CXTestLoginSession::Write(m_user))
            _exit(124);
        if (m_user != static_cast<uid_t>(-1) &&
            (setgroups(0, nullptr) != 0 || setresgid(m_user, m_user, m_user) != 0 || setresuid(m_user, m_user, m_user) != 0))
            _exit(123);
        execve(m_executable.c_str(), argv.data(), envp.data());
        _exit(127);
    }

    OrvaneTestFolder m_folder;
    std::string m_executable;
    std::string m_rootTemp;
    OrvaneTestRootTempMountPoint m_rootTempMountPoint;
    std::string m_rootHome;
    uid_t m_user = static_cast<uid_t>(-1);
    int m_killAfterSeconds = 0;
};
