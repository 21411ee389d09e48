// CXTestLoginSession: for a test that acts for a user as root, places the test process in a control
// group shaped like that user's login session ("/user.slice/user-UID.slice/session-kolm.scope", as
// the process reads its own control group in /proc/self/cgroup) while the object lives, and puts it
// back where it was before. A process with root's rights believes PKEXEC_UID and SUDO_UID only when
// they name the owner of its login session (GetUserRootActsFor), and that is read from nothing but the
// process's own control group: this object is how a test gives the process one.
//
// How: a test executable that includes this header and runs as root starts (before main, while it
// has one thread) in a control-group namespace of its own, rooted at a scratch group
// "kolm-test-RUN-PID" below the group it was started in, in the unified hierarchy (RUN names the test
// run, KolmTestRunForTesting below: a run's check of the scratch places judges only its own run's
// groups, never those of another run, of another build tree or of a tree at the same path elsewhere); seen from inside, that
// scratch group is the hierarchy's root, and the sessions are groups below it. Everything the process starts
// inherits the namespace and the group. When the executable ends, it goes back to its first group
// and namespace and removes the scratch groups (those a process still runs in stay), in its exit
// handler or, where its first process ends by _exit, through EndScratchGroups; as it starts, it
// removes those an ended executable left (killed, or one of its processes still in them). The machine's
// own groups are never touched. Without root, without a writable unified hierarchy (a container that
// mounts it read-only), or without the namespace, every object is false and Refusal says why: a test
// asserts it, so such a machine fails the test with its reason rather than passing it for another.
// Test-only.
#pragma once

#include <cctype>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// The name of the test run, the same for every test executable of the run and for the check of its
// scratch places, made afresh by each run's setup (cmake/KolmTestScratch.cpp, cmake/test-scratch.sh): a
// short word of letters and digits. Absent, or null, in an executable outside a test run: its groups
// are "kolm-test-PID".
extern "C" const char* KolmTestRunForTesting() __attribute__((weak));

class CXTestLoginSession {
public:
    // No login session: the process sits at the root of its hierarchy, as a service's would.
    static constexpr uid_t kUnset = static_cast<uid_t>(-1);

    // A login session of user (kUnset: none; a process outside the scratch hierarchy that runs in no
    // user's slice is in none already).
    explicit CXTestLoginSession(uid_t user) : CXTestLoginSession(SessionGroup(user))
    {
        if (!m_set && user == kUnset && State().root[0] == 0 && m_before.rfind("/user.slice/", 0) != 0)
            m_set = true;
    }
    // Any group, as a path from the hierarchy's root ("/" for the root): for a test that shows what a
    // user could make (a group below its own manager's) counts for nothing. Where the process is
    // already, it stays.
    explicit CXTestLoginSession(const std::string& group) : m_before(CurrentGroup())
    {
        m_set = group == m_before || (m_moved = MoveTo(group.c_str()));
        if (!m_set)
            m_error = errno;
    }
    ~CXTestLoginSession()
    {
        if (m_moved)
            (void)MoveTo(m_before.c_str()); // the scratch groups are removed as the executable ends
    }
    CXTestLoginSession(const CXTestLoginSession&) = delete;
    CXTestLoginSession& operator=(const CXTestLoginSession&) = delete;

    explicit operator bool() const { return m_set; }
    // Why the process could not be placed, for the test's message.
    std::string Refusal() const
    {
        if (!State().refusal.empty())
            return "the test cannot place its process in a login session: " + State().refusal;
        return std::string("the test cannot place its process in a login session: ") + strerror(m_error);
    }

    // The path of a user's login session from the hierarchy's root; "/" for kUnset.
    static std::string SessionGroup(uid_t user)
    {
        if (user == kUnset)
            return "/";
        return "/user.slice/user-" + std::to_string(user) + ".slice/session-kolm.scope";
    }
    // The folder of a user's login session, made, for a command that places a process there itself
    // (its cgroup.procs); empty when the scratch hierarchy is not there.
    static std::string SessionFolder(uid_t user)
    {
        if (State().root[0] == 0 || !MakeGroup(SessionGroup(user).c_str()))
            return std::string();
        return State().root + SessionGroup(user);
    }
    // Places the calling process in a login session of user (kUnset: none); only system calls into a
    // fixed buffer, so a child forked beside the test's threads may call it before it execs.
    static bool Write(uid_t user)
    {
        char group[96] = "/";
        if (user != kUnset) {
            char digits[16];
            int length = 0;
            for (unsigned value = static_cast<unsigned>(user); length == 0 || value != 0; value /= 10)
                digits[length++] = static_cast<char>('0' + value % 10);
            char* out = group;
            for (const char* part = "/user.slice/user-"; *part; ++part)
                *out++ = *part;
            while (length > 0)
                *out++ = digits[--length];
            for (const char* part = ".slice/session-kolm.scope"; *part; ++part)
                *out++ = *part;
            *out = 0;
        }
        return MoveTo(group);
    }

    // Goes back to the first group and namespace and takes the scratch groups away, as the executable's
    // exit handler does: for an executable whose first process ends by _exit (it handed its work to a
    // child of its own), whose exit handlers never run. Only in the process that made them; once.
    static void EndScratchGroups() { Scratch::Remove(); }

    // The scratch group's name of a test executable of this run with process id pid.
    static std::string ScratchGroupName(pid_t pid) { return GroupPrefix() + std::to_string(pid); }

    // Takes away this run's scratch groups (ScratchGroupName) in folder whose executable has ended: one
    // killed, or one whose groups a process it started still ran in as it ended. Groups a process runs
    // in stay, and so do those of a running process id and those of another run, which its own
    // executables take away.
    static void RemoveGroupsOfEndedExecutables(const std::string& folder)
    {
        DIR* dir = opendir(folder.c_str());
        if (!dir)
            return;
        const std::string prefix = GroupPrefix();
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_type != DT_DIR || strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
                continue;
            const char* digits = entry->d_name + prefix.size();
            char* end = nullptr;
            errno = 0;
            const long pid = strtol(digits, &end, 10);
            if (!isdigit(static_cast<unsigned char>(*digits)) || *end != 0 || errno != 0 || pid <= 0 || pid > INT_MAX)
                continue;
            if (pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                Scratch::RemoveGroups(folder + "/" + entry->d_name);
        }
        closedir(dir);
    }

    // The process's group in the unified hierarchy ("0::path"), as its namespace shows it (for a
    // test's own process, from the root of the scratch hierarchy); empty when unknown.
    static std::string CurrentGroup()
    {
        char text[4096] = {0};
        const int fd = open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::string();
        const ssize_t n = read(fd, text, sizeof(text) - 1);
        close(fd);
        if (n <= 0)
            return std::string();
        const std::string table(text, static_cast<size_t>(n));
        const size_t line = table.rfind("0::", 0) == 0 ? 0 : table.find("\n0::");
        if (line == std::string::npos)
            return std::string();
        const size_t start = table.find("::", line) + 2, end = table.find('\n', start);
        return table.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }

private:
    struct Scratch {
        char root[PATH_MAX] = {0}; // the scratch group's folder; empty when there is none
        char first[PATH_MAX] = {0}; // the folder of the group the executable started in
        int firstNamespace = -1;
        pid_t owner = 0;
        std::string refusal;

        Scratch()
        {
            if (geteuid() != 0) {
                refusal = "it takes root";
                return;
            }
            const std::string group = CurrentGroup();
            std::string mountPoint, mountRoot;
            if (group.empty() || !FindUnifiedMount(mountPoint, mountRoot)) {
                refusal = "no unified control-group hierarchy is mounted";
                return;
            }
            if (group.compare(0, mountRoot.size(), mountRoot) != 0) {
                refusal = "the process's group '" + group + "' is not below the mount of '" + mountRoot + "'";
                return;
            }
            std::string folder = mountPoint + (mountRoot == "/" ? group : group.substr(mountRoot.size()));
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            const std::string scratch = folder + "/" + ScratchGroupName(getpid());
            if (folder.size() >= sizeof(first) || scratch.size() + 128 >= sizeof(root)) {
                refusal = "the control group's path is too long";
                return;
            }
            RemoveGroupsOfEndedExecutables(folder);
            // A group of this name is an earlier executable's of the same process id, which is gone: one
            // that ended without taking its groups away. Its groups are empty, and go first.
            if (mkdir(scratch.c_str(), 0755) != 0 && (errno != EEXIST || (RemoveGroups(scratch), mkdir(scratch.c_str(), 0755) != 0))) {
                refusal = "cannot make '" + scratch + "': " + strerror(errno);
                return;
            }
            firstNamespace = open("/proc/self/ns/cgroup", O_RDONLY | O_CLOEXEC);
            if (firstNamespace < 0 || !WriteProcess((scratch + "/cgroup.procs").c_str())) {
                refusal = "cannot move into '" + scratch + "': " + strerror(errno);
                (void)rmdir(scratch.c_str());
                return;
            }
            if (unshare(CLONE_NEWCGROUP) != 0) {
                refusal = std::string("cannot make a control-group namespace: ") + strerror(errno);
                (void)WriteProcess((folder + "/cgroup.procs").c_str());
                (void)rmdir(scratch.c_str());
                return;
            }
            memcpy(root, scratch.c_str(), scratch.size() + 1);
            memcpy(first, folder.c_str(), folder.size() + 1);
            owner = getpid();
            atexit(&Scratch::Remove);
        }

        // Back to the first group and namespace, then the scratch groups, deepest first. A forked
        // child that exits through exit() leaves them to the executable.
        static void Remove()
        {
            Scratch& state = State();
            if (state.owner != getpid() || state.root[0] == 0)
                return;
            (void)setns(state.firstNamespace, CLONE_NEWCGROUP);
            (void)WriteProcess((std::string(state.first) + "/cgroup.procs").c_str());
            RemoveGroups(state.root);
            state.root[0] = 0;
        }
        static void RemoveGroups(const std::string& folder)
        {
            if (DIR* dir = opendir(folder.c_str())) {
                while (const dirent* entry = readdir(dir))
                    if (entry->d_type == DT_DIR && strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                        RemoveGroups(folder + "/" + entry->d_name);
                closedir(dir);
            }
            (void)rmdir(folder.c_str());
        }
    };

    // "kolm-test-RUN-", or "kolm-test-" outside a test run (a name of anything but letters and digits,
    // or a long one, is taken for none).
    static std::string GroupPrefix()
    {
        const char* run = KolmTestRunForTesting ? KolmTestRunForTesting() : nullptr;
        bool usable = run && *run && strlen(run) <= 32;
        for (const char* c = run; usable && *c; ++c)
            usable = isalnum(static_cast<unsigned char>(*c));
        return usable ? "kolm-test-" + std::string(run) + "-" : std::string("kolm-test-");
    }

    static Scratch& State()
    {
        static Scratch s_state;
        return s_state;
    }

    // Made before main, while the executable has one thread: every thread it starts shares the
    // namespace.
    struct Start {
        Start() { (void)State(); }
    };
    static inline const Start s_start{};

    static bool FindUnifiedMount(std::string& mountPoint, std::string& mountRoot)
    {
        FILE* table = fopen("/proc/self/mountinfo", "re");
        if (!table)
            return false;
        char line[4096];
        bool found = false;
        while (!found && fgets(line, sizeof(line), table)) {
            const std::string text(line);
            const size_t dash = text.find(" - cgroup2 ");
            if (dash == std::string::npos)
                continue;
            // "id parent major:minor root mountpoint ..."
            size_t field = 0, start = 0;
            for (int i = 0; i < 3 && field != std::string::npos; ++i)
                field = text.find(' ', field + (i ? 1 : 0));
            if (field == std::string::npos)
                continue;
            start = field + 1;
            const size_t rootEnd = text.find(' ', start), pointEnd = text.find(' ', rootEnd + 1);
            mountRoot = text.substr(start, rootEnd - start);
            mountPoint = text.substr(rootEnd + 1, pointEnd - rootEnd - 1);
            found = mountPoint.find('\\') == std::string::npos && access(mountPoint.c_str(), W_OK) == 0;
        }
        fclose(table);
        return found;
    }
    // Makes the group (and the groups above it) below the scratch root; only system calls.
    static bool MakeGroup(const char* group)
    {
        const Scratch& state = State();
        if (state.root[0] == 0) {
            errno = ENOENT;
            return false;
        }
        char path[PATH_MAX];
        size_t length = strlen(state.root);
        memcpy(path, state.root, length);
        for (const char* in = group; *in && length + 2 < sizeof(path); ++in) {
            if (*in == '/' && length > strlen(state.root) && path[length - 1] != '/') {
                path[length] = 0;
                if (mkdir(path, 0755) != 0 && errno != EEXIST)
                    return false;
            }
            path[length++] = *in;
        }
        while (length > 1 && path[length - 1] == '/')
            --length;
        path[length] = 0;
        return length == strlen(state.root) || mkdir(path, 0755) == 0 || errno == EEXIST;
    }
    // Moves the calling process into the group; only system calls.
    static bool MoveTo(const char* group)
    {
        if (!MakeGroup(group))
            return false;
        char path[PATH_MAX];
        size_t length = strlen(State().root);
        memcpy(path, State().root, length);
        for (const char* in = group; *in && length + 16 < sizeof(path); ++in)
            path[length++] = *in;
        while (length > 0 && path[length - 1] == '/')
            --length;
        memcpy(path + length, "/cgroup.procs", 14);
        return WriteProcess(path);
    }
    // Writes "0" (the writing process) into a cgroup.procs file.
    static bool WriteProcess(const char* procs)
    {
        const int fd = open(procs, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool written = write(fd, "0", 1) == 1;
        const int error = errno;
        close(fd);
        errno = error;
        return written;
    }

    std::string m_before;
    bool m_set = false;
    bool m_moved = false;
    int m_error = 0;
};

// Asserts that the session was made; skips the test when it could not be for want of root, as an
// ordinary user's run does.
#define CX_ASSERT_LOGIN_SESSION(session)                                                                  \
    if (!(session) && geteuid() != 0)                                                                      \
        GTEST_SKIP() << (session).Refusal();                                                               \
    ASSERT_TRUE(session) << (session).Refusal()
