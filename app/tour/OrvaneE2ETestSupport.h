// OrvaneE2ETestSupport: what the end-to-end tests need beside the desktop driver: a private view of
// the machine for the program, pictures of folders (every path with its kind, mode, size and MD5)
// to tell exactly what a run changed, the per-target record as the program stores it, and the
// program run without any display for the headless check.
//
// The program takes the user's home from the password database, not from HOME, and copies itself to
// /var/tmp when it must run from a copy, so an environment alone cannot keep a run inside the scratch
// space. The test process therefore moves into a mount namespace of its own at start and lays scratch
// folders over the home folder, /var/tmp and /usr/local/share (where a root instance registers what it
// installs); everything it starts inherits that view, nothing of the real ones is touched. That needs
// root (as CI runs): run by another user the roads do not apply and skip, saying so (ctest lists them
// as not run). Everything else a road needs and does not get (its isolation as root, its display, a
// tool) fails it with the cause: a green label means that every road ran.
//
// Test-only; not for the tour program.
#pragma once

#include "app/tour/OrvaneDemoWizard.h"
#include "app/tour/OrvaneDesktop.h"
#include "app/OrvaneTestPolkitAction.h"
#include "app/OrvaneTestRootsPlaces.h"
#include "platform/posix/CXTestLoginSession.h"
#include "platform/qt/CageKeyGuard.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvane_e2e {

// How long a road waits: for a window to appear, for the screen to hold still (and at most to settle),
// for the work, and for the program to end. A screen held still is one a person has seen: the program
// takes no key for a page or sheet until it has been shown for the key guard's moment, so still is
// longer than that.
constexpr int kWindowMs = 20000;
constexpr int kStillMs = static_cast<int>(CageKeyGuard::kGuardMilliseconds) + 100;
constexpr int kSettleMs = 20000;
constexpr int kWorkMs = 60000;
constexpr int kExitMs = 30000;

// --- Small file helpers ---

inline bool ReadFile(const std::string& path, std::string& out)
{
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

inline bool WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

inline bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline void MakeFolders(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            (void)mkdir(path.substr(0, i).c_str(), 0755); // an existing folder is the usual case
}

// Removes a tree without following links; answers whether it is gone.
inline bool RemoveTree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..")
                    (void)RemoveTree(path + "/" + name);
            }
            closedir(dir);
        }
        return rmdir(path.c_str()) == 0;
    }
    return unlink(path.c_str()) == 0;
}

inline std::string Md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// --- Pictures of folders ---

struct TreeEntry {
    char kind = '?'; // 'd' folder, 'f' file, 'l' link
    mode_t mode = 0;
    long long size = 0;
    std::string digest; // a file's MD5, a link's target
    bool operator==(const TreeEntry& other) const
    {
        return kind == other.kind && mode == other.mode && size == other.size && digest == other.digest;
    }
};

// Every path below root (relative, "/"-separated) with what it is; the root itself is "".
using Tree = std::map<std::string, TreeEntry>;

inline void AddToTree(const std::string& root, const std::string& relative, Tree& tree)
{
    const std::string path = relative.empty() ? root : root + "/" + relative;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    TreeEntry entry;
    entry.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
        entry.kind = 'd';
        tree[relative] = entry;
        std::vector<std::string> names;
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* item = readdir(dir)) {
                std::string name = item->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            closedir(dir);
        }
        for (const std::string& name : names)
            AddToTree(root, relative.empty() ? name : relative + "/" + name, tree);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        entry.kind = 'l';
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof(target));
        entry.digest.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (!S_ISREG(st.st_mode)) {
        entry.kind = 'o'; // a FIFO, socket or device: what it is tells enough, and opening one may wait
    } else {
        entry.kind = 'f';
        entry.size = st.st_size;
        std::string bytes;
        entry.digest = ReadFile(path, bytes) ? Md5Hex(bytes) : "unreadable";
    }
    tree[relative] = entry;
}

inline Tree TakeTree(const std::string& root)
{
    Tree tree;
    AddToTree(root, "", tree);
    return tree;
}

inline bool IsUnder(const std::string& path, const std::string& prefix)
{
    return path == prefix || (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                              path[prefix.size()] == '/');
}

inline std::string Describe(const TreeEntry& entry)
{
    char text[64];
    snprintf(text, sizeof(text), "%c %04o %lld ", entry.kind, static_cast<unsigned>(entry.mode), entry.size);
    return text + entry.digest;
}

// Every path added, removed or changed between the two pictures, except paths at or under one of
// `expected` (what the run is meant to write), one line each.
inline std::vector<std::string> TreeChanges(const Tree& before, const Tree& after,
                                            const std::vector<std::string>& expected = {})
{
    auto isExpected = [&](const std::string& path) {
        for (const std::string& prefix : expected)
            if (IsUnder(path, prefix))
                return true;
        return false;
    };
    std::vector<std::string> changes;
    for (const auto& [path, entry] : before) {
        if (isExpected(path))
            continue;
        auto found = after.find(path);
        if (found == after.end())
            changes.push_back("removed: " + path);
        else if (!(found->second == entry))
            changes.push_back("changed: " + path + " (" + Describe(entry) + " -> " + Describe(found->second) + ")");
    }
    for (const auto& [path, entry] : after)
        if (!isExpected(path) && before.find(path) == before.end())
            changes.push_back("added: " + path + " (" + Describe(entry) + ")");
    return changes;
}

// The differences between an installed product and the product's own folder: every file with its
// bytes and its executable bits, every folder, nothing more (except `extra` paths allowed in the target).
inline std::vector<std::string> ProductDifferences(const std::string& target, const std::string& product,
                                                   const std::vector<std::string>& extra = {})
{
    if (!Exists(target))
        return {"the target " + target + " does not exist"};
    Tree want = TakeTree(product);
    Tree have = TakeTree(target);
    std::vector<std::string> differences;
    auto isExtra = [&](const std::string& path) {
        for (const std::string& prefix : extra)
            if (IsUnder(path, prefix))
                return true;
        return false;
    };
    for (const auto& [path, entry] : want) {
        if (path.empty())
            continue;
        auto found = have.find(path);
        if (found == have.end()) {
            differences.push_back("missing: " + path);
            continue;
        }
        const TreeEntry& got = found->second;
        if (got.kind != entry.kind || got.digest != entry.digest)
            differences.push_back("differs: " + path + " (" + Describe(got) + ", wanted " + Describe(entry) + ")");
        else if (entry.kind == 'f' && (got.mode & 0111) != (entry.mode & 0111))
            differences.push_back("executable bits differ: " + path);
    }
    for (const auto& [path, entry] : have)
        if (!path.empty() && want.find(path) == want.end() && !isExtra(path))
            differences.push_back("unexpected: " + path + " (" + Describe(entry) + ")");
    return differences;
}

inline std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "\n  " + line;
    return text;
}

// --- The per-target record ---

struct Record {
    bool found = false;
    unsigned version = 0;
    std::string username, password, streamId, streamName, controlURI, dataURI;
};

inline std::string DecodeBase64(const std::string& text)
{
    std::string clean;
    for (char c : text)
        if (!isspace(static_cast<unsigned char>(c)))
            clean += c;
    if (clean.empty() || clean.size() % 4 != 0)
        return std::string();
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0)
        return std::string();
    size_t padding = (clean.end()[-1] == '=') + (clean.end()[-2] == '=');
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

// The file that holds the records of the product's installations under the home folder.
inline std::string RecordFile(const std::string& home, const std::string& bundleId)
{
    return home + "/.config/" + bundleId + "/orvane-settings.dat";
}

// Reads the record of `target` from "orvane-settings.dat" of the product under the home folder. The
// file is configuration text of quoted keys and values; the value is a 32-bit big-endian version and
// the Base64 form of six length-prefixed strings.
inline Record ReadRecord(const std::string& home, const std::string& bundleId, const std::string& target)
{
    Record record;
    std::string text;
    if (!ReadFile(RecordFile(home, bundleId), text))
        return record;
    // Quoted strings as the text format writes them: backslash escapes the next byte.
    auto readQuoted = [&](size_t& at, std::string& out) {
        while (at < text.size() && text[at] != '"')
            ++at;
        if (at >= text.size())
            return false;
        out.clear();
        for (++at; at < text.size(); ++at) {
            if (text[at] == '\\' && at + 1 < text.size()) {
                out += text[++at];
                continue;
            }
            if (text[at] == '"') {
                ++at;
                return true;
            }
            out += text[at];
        }
        return false;
    };
    size_t at = 0;
    std::string key, value;
    while (readQuoted(at, key) && readQuoted(at, value)) {
        if (key != target || value.size() < 4)
            continue;
        record.found = true;
        const unsigned char* v = reinterpret_cast<const unsigned char*>(value.data());
        record.version = (unsigned(v[0]) << 24) | (unsigned(v[1]) << 16) | (unsigned(v[2]) << 8) | v[3];
        const std::string blob = DecodeBase64(value.substr(4));
        size_t p = 0;
        auto next = [&](std::string& field) {
            if (p >= blob.size())
                return;
            size_t length = static_cast<unsigned char>(blob[p++]);
            if (length == 255) {
                if (p + 4 > blob.size())
                    return;
                length = 0;
                for (int i = 0; i < 4; ++i)
                    length = (length << 8) | static_cast<unsigned char>(blob[p++]);
            }
            if (p + length > blob.size())
                return;
            field = blob.substr(p, length);
            p += length;
        };
        next(record.username);
        next(record.password);
        next(record.streamId);
        next(record.streamName);
        next(record.controlURI);
        next(record.dataURI);
    }
    return record;
}

// --- The process's own view of the machine ---

// Everything a road starts ends with the test process, however that ends. A test run stopped at its
// time limit kills the test process, and what the road started would run on, re-parented to init: the
// buses a reader's road starts leave their parents at once (a session bus that forks, the
// accessibility bus it starts, its registry), and the display and the program have no reason to end
// either. So the tests run in the first process of a PID namespace of their own, which the kernel
// ends together with every other process of the namespace. The process the runner started only waits
// for it and ends as it ended; that process's end, a SIGKILL included, ends the namespace's first
// process at once (its parent-death signal). The namespace has a /proc of its own (in a mount
// namespace of its own), so the process ids the tests read there are those of their processes.
// (A display stays apart from others' as it was: Xvfb picks its number by the sockets it can bind,
// and the abstract ones are shared with the machine.)
//
// Called first in main(), before any thread; returns in the namespace's first process. As another
// user than root, or where no namespace can be made, it says why and returns in this process.
inline void EndEverythingStartedWithThisProcess()
{
    if (geteuid() != 0)
        return;
    int parentAlive[2];
    if (pipe2(parentAlive, O_CLOEXEC) != 0 || unshare(CLONE_NEWPID) != 0) {
        fprintf(stderr, "no PID namespace of the tests' own (%s): what a road starts may outlive the tests\n",
                strerror(errno));
        return;
    }
    const pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "no PID namespace of the tests' own (fork: %s): what a road starts may outlive the tests\n",
                strerror(errno));
        return;
    }
    if (child == 0) {
        close(parentAlive[1]);
        (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent ended before the signal was asked for: its write end is closed already.
        pollfd gone{parentAlive[0], POLLIN, 0};
        if (poll(&gone, 1, 0) != 0)
            _exit(1);
        close(parentAlive[0]);
        // Root's temporary folder names its holders by the machine's process ids (they and the scratch
        // check read other holders' processes there): the machine's /proc stays at hand.
        OrvaneTestRootTempMountPoint::MachinesProcForTesting() = open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            fprintf(stderr, "the tests' PID namespace has no /proc of its own: %s\n", strerror(errno));
            _exit(1);
        }
        return;
    }
    close(parentAlive[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Every process of the namespace has ended with its first: the scratch control groups they ran
    // in are empty, and this process, which ends by _exit, takes them away itself.
    CXTestLoginSession::EndScratchGroups();
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The folders laid over the real ones for the whole test process, made once by the test program's
// main(). Empty when the process could not be isolated (then `why` says why).
struct Isolation {
    std::string root;    // the process's scratch space
    std::string home;    // laid over the user's home folder
    std::string varTmp;  // laid over /var/tmp, where the program makes its temporary copies
    std::string share;   // laid over /usr/local/share, where a root instance registers what it installs
    std::string rootTmp; // laid over /tmp/kolm-0, root's own temporary folder: the log of a root
                         // instance acting for a user, and of the worker
    std::string tmp;     // TMPDIR: the patch log
    std::string why;     // why the process is not isolated
    bool notRoot = false; // not isolated since the process is not root's: the roads do not apply
    std::string realHome;
    OrvaneTestRootsPlaces m_roots;
    std::string m_base; // where the scratch space really lies (root is the way to it)

    static Isolation& Get()
    {
        static Isolation s_isolation;
        return s_isolation;
    }
    bool IsReady() const { return !root.empty(); }

    // Before any thread exists: a private mount namespace, then the bind mounts. Also makes this
    // process the subreaper of everything it starts, so a program's relaunched copy, orphaned when
    // its parent quits, is ours to wait for and to end.
    void Start()
    {
        if (geteuid() != 0) {
            why = "the end-to-end runs need root (the program relaunches itself through pkexec otherwise)";
            notRoot = true;
            return;
        }
        passwd* entry = getpwuid(getuid());
        if (!entry || !entry->pw_dir || !*entry->pw_dir) {
            why = "no home folder in the password database";
            return;
        }
        realHome = entry->pw_dir;
        // In the temporary folder the test run was given (the test runner's scratch one).
        const char* temporary = getenv("TMPDIR");
        std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/orvane-e2e-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            why = std::string("mkdtemp: ") + strerror(errno);
            return;
        }
        const std::string base = pattern;
        (void)chmod(base.c_str(), 0755);
        const std::string h = base + "/home", v = base + "/var-tmp", t = base + "/tmp", r = base + "/run",
                          s = base + "/usr-local-share", k = base + "/root-tmp";
        for (const std::string& folder : {h, v, t, r, s, k})
            (void)mkdir(folder.c_str(), 0755);
        (void)chmod(r.c_str(), 0700);
        (void)chmod(k.c_str(), 0700);
        MakeFolders(realHome);
        why = m_roots.LayOver(s, k, {{h, realHome}, {v, "/var/tmp"}});
        if (!why.empty()) {
            (void)RemoveTree(base);
            return;
        }
        // The scratch space is reached through a folder of root's own: below the test runner's
        // temporary folder (in /tmp, which anyone may write) a root installation is refused.
        const std::string reached = m_roots.ReachThroughRootsOwn(base);
        const std::string rh = reached + "/home", rt = reached + "/tmp", rr = reached + "/run";
        (void)prctl(PR_SET_CHILD_SUBREAPER, 1);
        // Every program started, also without the desktop driver, finds its home, settings and data in
        // the scratch home, whether it asks the password database or the environment.
        setenv("HOME", rh.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (rh + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (rh + "/.local/share").c_str(), 1);
        setenv("XDG_STATE_HOME", (rh + "/.local/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (rh + "/.cache").c_str(), 1);
        setenv("TMPDIR", rt.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", rr.c_str(), 1);
        m_base = base;
        root = reached;
        home = rh;
        varTmp = reached + "/var-tmp";
        share = reached + "/usr-local-share";
        tmp = rt;
        rootTmp = reached + "/root-tmp";
    }

    void Finish()
    {
        if (root.empty())
            return;
        // The mounts go with the namespace when the process ends; the scratch folders stay behind the
        // real home for no one else, so they are emptied here (the mounts first, or the walk would
        // empty the mount points' contents through them, which are ours anyway).
        m_roots.Release();
        if (!getenv("ORVANE_E2E_KEEP"))
            (void)RemoveTree(m_base);
        root.clear();
    }
};

// Every process whose parent is this one: those it started and those it adopted.
inline std::vector<pid_t> OwnChildren()
{
    std::vector<pid_t> children;
    if (DIR* dir = opendir("/proc")) {
        const pid_t self = getpid();
        while (dirent* entry = readdir(dir)) {
            const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
            if (pid <= 0)
                continue;
            std::string status;
            if (!ReadFile("/proc/" + std::to_string(pid) + "/status", status))
                continue;
            size_t at = status.find("\nPPid:");
            if (at != std::string::npos && atoi(status.c_str() + at + 6) == self)
                children.push_back(pid);
        }
        closedir(dir);
    }
    return children;
}

// Ends (SIGKILL) and reaps every process this one adopted or started and still has, except `keep`.
inline void EndStrayChildren(pid_t keep = -1)
{
    for (pid_t pid : OwnChildren()) {
        if (pid == keep)
            continue;
        (void)kill(pid, SIGKILL);
        int status = 0;
        (void)waitpid(pid, &status, 0);
    }
}

// A process of a program, with its user and whether it maps a library of the user interface or of a
// display (the toolkit, the X or Wayland client libraries).
struct ProgramProcess {
    pid_t pid = 0;
    uid_t uid = 0;
    std::string exe;
    bool mapsToolkit = false;
};
// Every process whose program lies below folder, read from /proc.
inline std::vector<ProgramProcess> ProgramProcessesIn(const std::string& folder)
{
    std::vector<ProgramProcess> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        char exe[4096];
        const ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
        if (n <= 0 || !IsUnder(std::string(exe, static_cast<size_t>(n)), folder))
            continue;
        // The maps before the status: a child of root's that takes the user's rights and then starts
        // another program is root's until it takes them, and the program it starts maps what it maps
        // only after. Read the other way round, the new program's maps could meet the old uid.
        std::string status, maps;
        if (!ReadFile(base + "/maps", maps) || !ReadFile(base + "/status", status))
            continue;
        const size_t uid = status.find("\nUid:\t");
        if (uid == std::string::npos)
            continue;
        ProgramProcess process;
        process.pid = static_cast<pid_t>(atoi(entry->d_name));
        process.uid = static_cast<uid_t>(strtoul(status.c_str() + uid + 6, nullptr, 10));
        process.exe.assign(exe, static_cast<size_t>(n));
        for (const char* library : {"libQt", "libX11", "libxcb", "libwayland"})
            process.mapsToolkit = process.mapsToolkit || maps.find(library) != std::string::npos;
        found.push_back(process);
    }
    closedir(proc);
    return found;
}
// A process's parent, session and controlling terminal (0: none), read from /proc; false when it is gone.
struct ProcessPlace {
    pid_t parent = 0;
    pid_t session = 0;
    long terminal = 0;
    std::string name;
};
inline bool ReadProcessPlace(pid_t pid, ProcessPlace& place)
{
    std::string stat;
    if (!ReadFile("/proc/" + std::to_string(pid) + "/stat", stat))
        return false;
    const size_t open = stat.find('('), close = stat.rfind(") ");
    if (open == std::string::npos || close == std::string::npos)
        return false;
    place.name = stat.substr(open + 1, close - open - 1);
    char state = 0;
    int group = 0;
    int parent = 0, session = 0;
    if (sscanf(stat.c_str() + close + 2, "%c %d %d %d %ld", &state, &parent, &group, &session, &place.terminal) != 5)
        return false;
    place.parent = parent;
    place.session = session;
    return state != 'Z';
}
inline std::string Describe(const std::vector<ProgramProcess>& processes)
{
    std::string text;
    for (const ProgramProcess& process : processes)
        text += std::to_string(process.pid) + " uid " + std::to_string(process.uid) + " " + process.exe +
                (process.mapsToolkit ? " (maps the toolkit)" : "") + "\n";
    return text;
}

// Every process whose program lies below folder, whoever started it (a relaunched copy of the program).
inline std::vector<pid_t> RunningFrom(const std::string& folder)
{
    std::vector<pid_t> found;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
            char exe[4096];
            const ssize_t n = pid > 0 ? readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof(exe) - 1) : -1;
            if (n > 0 && IsUnder(std::string(exe, static_cast<size_t>(n)), folder))
                found.push_back(pid);
        }
        closedir(dir);
    }
    return found;
}

// Waits for a process of ours; kills it at the deadline. Answers its exit code, or -1 when it was
// killed at the deadline or by a signal.
inline int WaitForPid(pid_t pid, int timeoutMilliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            (void)kill(pid, SIGKILL);
            (void)waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Runs the program with no display at all (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) and
// answers its exit code (-1 when killed at the deadline). Its output goes to `output`.
inline int RunWithoutDisplay(const std::string& executable, const std::vector<std::string>& arguments,
                             int timeoutMilliseconds, std::string& output)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            text.rfind("QT_QPA_PLATFORM=", 0) == 0 || text.rfind("XAUTHORITY=", 0) == 0)
            continue;
        environment.push_back(text);
    }
    const char* temporary = getenv("TMPDIR");
    std::string logPattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/orvane-e2e-log-XXXXXX";
    int logFd = mkstemp(logPattern.data());
    std::vector<char*> argv{const_cast<char*>(executable.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (logFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, logFd, 1);
        posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    }
    pid_t pid = -1;
    int started = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int code = started == 0 ? WaitForPid(pid, timeoutMilliseconds) : -1;
    if (logFd >= 0) {
        close(logFd);
        (void)ReadFile(logPattern, output);
        unlink(logPattern.c_str());
    }
    return code;
}

// Polls until `done` answers true or the time is over; answers `done`'s last answer.
inline bool PollUntil(const std::function<bool()>& done, int timeoutMilliseconds, int stepMilliseconds = 50)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMilliseconds));
    }
    return true;
}

// The page at work keeps the product's record as it turns into the done page, after the product's
// files are all in place: files in place alone do not say the done page came (the page shows the work
// a while longer, on a busy machine long enough to look still, and a key typed or a click made then is
// not the done page's). Taken before the work starts, RecordClock is the moment the record must be
// written after; RecordKeptSince whether the record in home was (the file's time is the file system's,
// on the same clock).
inline timespec RecordClock()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}
inline bool RecordKeptSince(const std::string& home, const timespec& since)
{
    struct stat st;
    if (stat(RecordFile(home, kDemoBundleId).c_str(), &st) != 0)
        return false;
    return st.st_mtim.tv_sec > since.tv_sec || (st.st_mtim.tv_sec == since.tv_sec && st.st_mtim.tv_nsec >= since.tv_nsec);
}
// Waits for the done page of work on target started after `since`: the product's files as product
// holds them (but the paths ignored), then its record kept.
inline ::testing::AssertionResult DonePageCame(const std::string& home, const std::string& target, const std::string& product,
                                               const std::vector<std::string>& ignored, const timespec& since)
{
    if (!PollUntil([&] { return ProductDifferences(target, product, ignored).empty(); }, kWorkMs))
        return ::testing::AssertionFailure() << "the product is not in place:\n" << Lines(ProductDifferences(target, product, ignored));
    if (!PollUntil([&] { return RecordKeptSince(home, since); }, kWorkMs))
        return ::testing::AssertionFailure() << "the product is in place, and no record of it was kept in " << home
                                             << ": the done page did not come";
    return ::testing::AssertionSuccess();
}

// Runs a command of the shell and answers what it wrote on its standard output.
inline std::string StandardOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Runs a command and answers what it printed (standard output and error).
inline std::string Output(const std::string& command) { return StandardOutput(command + " 2>&1"); }

// Once the administrator's window runs as user (a process of the user's that maps the toolkit) and
// root's part has become the worker's program, the processes as they then are (the program root runs
// maps no toolkit: it starts the window's process, then becomes root's part a moment after).
inline bool WaitForTheUsersWindowAndRootsPart(const std::string& folder, uid_t user, int timeoutMilliseconds,
                                              std::vector<ProgramProcess>& processes)
{
    return PollUntil(
        [&] {
            processes = ProgramProcessesIn(folder);
            bool window = false, rootsPart = false;
            for (const ProgramProcess& process : processes) {
                window = window || (process.uid == user && process.mapsToolkit);
                rootsPart = rootsPart || (process.uid == 0 && IsUnder(process.exe, folder) &&
                                          process.exe.size() > 22 &&
                                          process.exe.compare(process.exe.size() - 22, 22, "/orvane-patcher-worker") == 0);
            }
            return window && rootsPart;
        },
        timeoutMilliseconds);
}

// A user's own session as a reader's user has it: a session bus of the user's in the user's runtime
// folder (where a login keeps it), the accessibility bus that bus starts when a reader first asks for
// it, and the reader's script (orvane-read-accessible.py) run as the user. Everything started for the
// user carries a mark in its environment (the mark names the test's scratch folder), so that End finds
// and ends it all: a bus forks away from whoever started it, and the accessibility bus and its registry
// are the session bus's children. Neither the home nor the runtime folder is made here.
class OrvaneUsersReader {
public:
    // The user, the user's home and runtime folder; the script is copied into scratch, where the user
    // reaches it (the source tree may lie in a folder of root's alone). Answers why not ("" when done).
    std::string Prepare(uid_t user, gid_t group, const std::string& home, const std::string& runtime,
                        const std::string& scratch)
    {
        m_user = user;
        m_group = group;
        m_home = home;
        m_runtime = runtime;
        m_marker = std::string("ORVANE_E2E_USERS_RUN=") + scratch;
        std::string script;
        if (!ReadFile(ORVANE_READER_SCRIPT, script))
            return std::string("the reader's script cannot be read: ") + ORVANE_READER_SCRIPT;
        m_script = scratch + "/orvane-read-accessible.py";
        if (!WriteFile(m_script, script, 0644))
            return "the reader's script cannot be written to " + m_script;
        if (Output("/usr/bin/python3 -c 'import pyatspi'") != "")
            return "no reader's library pyatspi (scripts/setup.sh installs it)";
        return std::string();
    }

    // The session bus where a session keeps it, RUNTIME/bus; the accessibility bus starts on it when
    // first asked for. Answers why not.
    std::string StartSessionBus()
    {
        if (access("/usr/bin/dbus-daemon", X_OK) != 0)
            return "no session bus: /usr/bin/dbus-daemon is missing (scripts/setup.sh installs it)";
        const std::string bus = Output(AsTheUser() + "dbus-daemon --session --fork --address='unix:path=" + m_runtime +
                                       "/bus' --print-address=1 --print-pid=1");
        const size_t newline = bus.find('\n');
        if (newline == std::string::npos || bus.rfind("unix:", 0) != 0)
            return "the user's session bus did not start: " + bus;
        m_busAddress = bus.substr(0, newline);
        return std::string();
    }

    // The reader's switch on the session bus turned on, as a screen reader turns it on (the launcher's
    // ScreenReaderEnabled, which a toolkit asks as it starts): the launcher of the accessibility bus is
    // running from then on, as on a reader's desktop before any program starts. Answers why not.
    std::string TurnTheReaderOn() const
    {
        const std::string on = Output(AsTheUser() +
                                      "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                                      "org.freedesktop.DBus.Properties.Set string:org.a11y.Status "
                                      "string:ScreenReaderEnabled variant:boolean:true");
        return on.find("Error") == std::string::npos ? std::string() : "the reader's switch: " + on;
    }

    // The words that run a command as the user, in the user's session's environment and nothing else.
    std::string AsTheUser() const
    {
        std::string words = "setpriv --reuid=" + std::to_string(m_user) + " --regid=" + std::to_string(m_group) +
                            " --clear-groups env -i PATH=/usr/bin:/bin HOME='" + m_home + "' XDG_RUNTIME_DIR='" + m_runtime +
                            "' '" + m_marker + "' ";
        if (!m_busAddress.empty())
            words += "DBUS_SESSION_BUS_ADDRESS='" + m_busAddress + "' ";
        return words;
    }

    // What the reader's script printed, run as the user with the arguments (words of the shell).
    std::string Read(const std::string& arguments) const
    {
        return Output(AsTheUser() + "/usr/bin/python3 '" + m_script + "' " + arguments);
    }

    // A reader that hears the application's events from now on (the toolkit sends only the kinds
    // someone listens to), written to the file as they come; answers once it listens, or why not.
    std::string Listen(const std::string& application, const std::string& heard)
    {
        m_heard = heard;
        const std::string made = Output(AsTheUser() + "sh -c 'touch \"$0\"' '" + heard + "'");
        if (!made.empty())
            return made;
        (void)Output(AsTheUser() + "setsid /usr/bin/python3 -u '" + m_script + "' --listen '" + application + "' >'" +
                     heard + "' 2>&1 </dev/null &");
        std::string text;
        if (!PollUntil([&] { return ReadFile(heard, text) && text.find("listening\n") != std::string::npos; }, kWindowMs))
            return "the reader does not listen: " + text;
        m_heardOffset = text.size();
        return std::string();
    }
    // What the listening reader heard since the last call.
    std::string Heard()
    {
        std::string text;
        (void)ReadFile(m_heard, text);
        const std::string fresh = text.size() > m_heardOffset ? text.substr(m_heardOffset) : std::string();
        m_heardOffset = std::max(m_heardOffset, text.size());
        return fresh;
    }

    // Every process whose environment holds the mark.
    std::vector<pid_t> Marked() const
    {
        std::vector<pid_t> found;
        if (m_marker.empty())
            return found;
        if (DIR* proc = opendir("/proc")) {
            while (dirent* entry = readdir(proc)) {
                const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
                std::string environment;
                if (pid > 0 && ReadFile("/proc/" + std::to_string(pid) + "/environ", environment) &&
                    environment.find(m_marker + '\0') != std::string::npos)
                    found.push_back(pid);
            }
            closedir(proc);
        }
        return found;
    }
    // Ends everything started for the user (politely first).
    void End()
    {
        for (int round = 0; round < 2; ++round) {
            for (pid_t pid : Marked())
                (void)kill(pid, round == 0 ? SIGTERM : SIGKILL);
            if (PollUntil([&] { return Marked().empty(); }, 5000))
                break;
        }
    }

    // What root has of the user's buses, "" when nothing: the sockets of root's processes that are
    // connected to a bus's socket, as the kernel pairs them (ss lists the server's end of each
    // connection of the socket's path with its peer's socket, which is looked for among the sockets
    // every process of root's holds), and, asked (always the first time, which learns the buses'
    // sockets), the connections the bus daemons list with root's credentials (the reader's
    // --connections, printed into `connections`): a bus that refuses root leaves no name on its list,
    // and a connection that has not said hello has none yet.
    std::string RootOnTheBuses(std::string& connections, bool askTheBuses = true)
    {
        std::string found;
        connections.clear();
        if (askTheBuses || m_busSockets.size() < 2) {
            connections = Read("--connections");
            m_busSockets.clear();
            std::istringstream lines(connections);
            for (std::string line; std::getline(lines, line);) {
                if (line.find("| uid 0 |") != std::string::npos)
                    found += "on the bus's list: " + line + "\n";
                const size_t path = line.rfind("address | ", 0) == 0 ? line.find("unix:path=") : std::string::npos;
                if (path != std::string::npos)
                    m_busSockets.push_back(line.substr(path + 10, line.find(',', path) - path - 10));
            }
        }
        const std::vector<std::string>& paths = m_busSockets;
        std::set<std::string> peers; // "socket:[INODE]" of the client's end of each connection
        std::istringstream sockets(StandardOutput("ss -x -a 2>/dev/null"));
        for (std::string line; std::getline(sockets, line);) {
            std::istringstream words(line);
            std::vector<std::string> word{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
            // u_str STATE RECV SEND LOCAL-PATH LOCAL-INODE PEER PEER-INODE
            if (word.size() >= 8 && std::find(paths.begin(), paths.end(), word[4]) != paths.end())
                peers.insert("socket:[" + word[7] + "]");
        }
        for (const pid_t pid : RootsProcesses()) {
            const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
            if (DIR* dir = opendir(fds.c_str())) {
                while (dirent* entry = readdir(dir)) {
                    char target[64];
                    const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
                    if (n > 0 && peers.count(std::string(target, static_cast<size_t>(n)))) {
                        char exe[4096];
                        const ssize_t e = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
                        found += "process " + std::to_string(pid) + " (" + std::string(exe, e > 0 ? static_cast<size_t>(e) : 0) +
                                 ") of root's holds a connection to a bus of the user's\n";
                    }
                }
                closedir(dir);
            }
        }
        if (paths.size() < 2)
            found += "the buses' sockets are not known (the reader's answer):\n" + connections;
        return found;
    }
    // Every process with root's rights (any of its user ids root's) but this one.
    static std::vector<pid_t> RootsProcesses()
    {
        std::vector<pid_t> found;
        if (DIR* proc = opendir("/proc")) {
            while (dirent* entry = readdir(proc)) {
                const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
                std::string status;
                if (pid <= 0 || pid == getpid() || !ReadFile("/proc/" + std::to_string(pid) + "/status", status))
                    continue;
                const size_t at = status.find("\nUid:");
                std::istringstream ids(at == std::string::npos ? std::string()
                                                               : status.substr(at + 5, status.find('\n', at + 1) - at - 5));
                for (long id; ids >> id;)
                    if (id == 0) {
                        found.push_back(pid);
                        break;
                    }
            }
            closedir(proc);
        }
        return found;
    }

    uid_t User() const { return m_user; }
    gid_t Group() const { return m_group; }
    const std::string& Runtime() const { return m_runtime; }
    const std::string& BusAddress() const { return m_busAddress; }

private:
    uid_t m_user = 0;
    gid_t m_group = 0;
    std::string m_home, m_runtime, m_marker, m_script, m_busAddress, m_heard;
    std::vector<std::string> m_busSockets; // the paths the session and accessibility buses listen on
    size_t m_heardOffset = 0;
};

// Copies a tree (folders, files with their modes) from `from` to `to`.
inline bool CopyTree(const std::string& from, const std::string& to)
{
    for (const auto& [path, entry] : TakeTree(from)) {
        const std::string destination = path.empty() ? to : to + "/" + path;
        if (entry.kind == 'd') {
            MakeFolders(destination);
            continue;
        }
        std::string bytes;
        if (entry.kind != 'f' || !ReadFile(from + "/" + path, bytes) || !WriteFile(destination, bytes, entry.mode))
            return false;
        (void)chmod(destination.c_str(), entry.mode); // the umask must not drop the executable bits
    }
    return true;
}

// Empties the folders laid over the home, /var/tmp, /usr/local/share and root's temporary folder, so
// that each test starts from nothing there. Answers why one could not be given back to root (empty
// when all were).
inline std::string EmptyIsolatedPlaces(const Isolation& isolation)
{
    // Emptied, and root's again with the mode Isolation::Start gave it: a test that gave the home to
    // its user (as a user's home is) would leave root's home another's, and every later root road
    // would find its settings refused there.
    const struct {
        const std::string& folder;
        mode_t mode;
    } places[] = {{isolation.home, 0755}, {isolation.varTmp, 0755}, {isolation.share, 0755}, {isolation.rootTmp, 0700}};
    for (const auto& place : places) {
        Tree tree = TakeTree(place.folder);
        for (auto it = tree.rbegin(); it != tree.rend(); ++it)
            if (!it->first.empty() && it->first.find('/') == std::string::npos)
                (void)RemoveTree(place.folder + "/" + it->first);
        if (chown(place.folder.c_str(), 0, 0) != 0 || chmod(place.folder.c_str(), place.mode) != 0)
            return place.folder + ": " + strerror(errno);
    }
    return std::string();
}

// The running test's own scratch folder below the isolation root (a parameterised test's '/' made '_'),
// made afresh.
inline std::string FreshScratchForCurrentTest(const Isolation& isolation)
{
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    const std::string scratch = isolation.root + "/" + name;
    (void)RemoveTree(scratch);
    return scratch;
}

// A test of the built program on the driver's own display: it starts from empty isolated places with
// a scratch folder of its own (a "Programs" folder in it for the product, m_target), and at a failure
// leaves a picture of the screen and the program's output.
class OrvaneDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Isolation& isolation = Isolation::Get();
        if (!isolation.IsReady() && isolation.notRoot)
            GTEST_SKIP() << "end-to-end runs skipped: " << isolation.why;
        ASSERT_TRUE(isolation.IsReady()) << "the end-to-end runs cannot keep out of the machine's places: "
                                         << isolation.why;
        // Each test starts from an empty home and /var/tmp; pictures compare within the test.
        const std::string notRoots = EmptyIsolatedPlaces(isolation);
        ASSERT_TRUE(notRoots.empty()) << "the isolated places cannot be given back to root: " << notRoots;
        m_root = isolation.root;
        m_home = isolation.home;
        m_scratch = FreshScratchForCurrentTest(isolation);
        MakeFolders(m_scratch + "/Programs");
        m_target = m_scratch + "/Programs/" + kDemoProductFolderName;
        m_desktop = std::make_unique<OrvaneDesktop>(OrvaneDesktop::Paths{
            ORVANE_PATCHER_PATH, ORVANE_DATA_DIR, ORVANE_DEMO_SERVICE_PATH, ORVANE_DEMO_SERVICE_DIR});
        // A failed wait's pictures stay in the build tree beside the program, one folder per test run.
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string evidence = std::string(test->test_suite_name()) + "." + test->name() + "-" + std::to_string(getpid());
        for (char& c : evidence)
            if (c == '/')
                c = '_';
        const std::string program = ORVANE_PATCHER_PATH;
        m_desktop->SetEvidenceFolder(program.substr(0, program.rfind('/')) + "/e2e-evidence/" + evidence);
        m_desktop->SetStartTimeout(m_displayStartMilliseconds);
        ASSERT_TRUE(m_desktop->StartDisplay()) << "no virtual display: " << m_desktop->Error();
    }

    void TearDown() override
    {
        // What the failed waits found when their time was over; a failure without one (a road that
        // polled by itself) takes the account now.
        // Without a display there is nothing to tell beyond the failure itself.
        if (HasFailure() && m_desktop && !m_desktop->Display().empty()) {
            const std::string evidence =
                m_desktop->FailedWaits().empty() ? m_desktop->Evidence("at the failure") : m_desktop->FailedWaits();
            fprintf(stderr, "%s", evidence.c_str());
        }
        m_desktop.reset(); // ends the display, the program and the service
        EndStrayChildren(); // a relaunched copy of the program, adopted when its parent quit
    }

    std::unique_ptr<OrvaneDesktop> m_desktop;
    OrvaneDesktopApplicationFolder m_app;
    std::string m_root, m_home, m_scratch, m_target;
    // How long the driver waits for its virtual display (and a window manager) to come up.
    int m_displayStartMilliseconds = OrvaneDesktop::kDefaultStartMilliseconds;
};

// The program as an ordinary user (uid kUser, through setpriv) starts it, with pkexec a stand-in laid
// over /usr/local/bin (the first folder the program looks in) for the test's duration: set-user-id
// root as pkexec is, it writes down how it was called (m_pkexecCalls) and answers as its answer file
// says (m_pkexecAnswer; 126, a user who dismissed the request, unless told). The tear-down takes the
// stand-in away and gives /var/tmp back the mode of the scratch one (a test may make it 01777, as
// every system has it). The keys and owners a user's road is judged by come with it.
class OrvaneUserDesktopTest : public OrvaneDesktopTest {
protected:
    static constexpr uid_t kUser = 4242;

    void SetUp() override
    {
        OrvaneDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string bin = m_scratch + "/bin";
        MakeFolders(bin);
        m_pkexecCalls = bin + "/pkexec.calls";
        m_pkexecAnswer = bin + "/pkexec.answer";
        std::string standin;
        ASSERT_TRUE(ReadFile(ORVANE_PKEXEC_STANDIN_PATH, standin));
        ASSERT_TRUE(WriteFile(bin + "/pkexec", standin, 0755));
        ASSERT_EQ(chown((bin + "/pkexec").c_str(), 0, 0), 0);
        ASSERT_EQ(chmod((bin + "/pkexec").c_str(), 04755), 0);
        ASSERT_TRUE(WriteFile(m_pkexecAnswer, "126"));
        MakeFolders("/usr/local/bin");
        ASSERT_EQ(mount(bin.c_str(), "/usr/local/bin", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        m_mounted = true;
        // The program asks pkexec only for the worker the installed polkit action names: a folder of
        // the test's is laid over polkit's for the test's duration, where NameTheWorkerInPolkit puts
        // the action of the test's application folder.
        m_actions = m_scratch + "/polkit-actions";
        MakeFolders(m_actions);
        MakeFolders(kPolkitActions);
        ASSERT_EQ(mount(m_actions.c_str(), kPolkitActions, nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        m_actionsMounted = true;
        // The user's own login session, as a desktop's login makes it: the program runs in a control
        // group of the user's session, so that the root instance pkexec starts acts for the user
        // (GetUserRootActsFor).
        const std::string session = CXTestLoginSession::SessionFolder(kUser);
        ASSERT_FALSE(session.empty()) << CXTestLoginSession(kUser).Refusal();
        m_desktop->SetProgramCommandPrefix({"/bin/sh", "-c",
                                            "echo $$ >'" + session + "/cgroup.procs' && exec \"$@\"",
                                            "sh", "setpriv", "--reuid=" + std::to_string(kUser),
                                            "--regid=" + std::to_string(kUser), "--clear-groups"});
    }

    // The installed polkit action, naming the worker of the test's application folder (m_app).
    void NameTheWorkerInPolkit()
    {
        ASSERT_TRUE(OrvaneTestPolkitAction::Write(m_actions, m_app.folder + "/orvane-patcher-worker")) << strerror(errno);
    }

    void TearDown() override
    {
        OrvaneDesktopTest::TearDown();
        if (m_actionsMounted)
            (void)umount2(kPolkitActions, MNT_DETACH);
        m_actionsMounted = false;
        if (m_mounted)
            (void)umount2("/usr/local/bin", MNT_DETACH);
        m_mounted = false;
        if (Isolation::Get().IsReady())
            (void)chmod(Isolation::Get().varTmp.c_str(), 0755);
    }

    // The wizard's window, once it shows.
    OrvaneDesktopWindow Window()
    {
        OrvaneDesktopWindow window;
        EXPECT_TRUE(m_desktop->WaitForWindow(kDemoWindowTitle, kWindowMs, window)) << "no wizard window";
        return window;
    }
    // Return on the page (or sheet) once it is drawn. The page goes: the next key reaches what came
    // after it (a still screen can come before the program has taken the key).
    void Return(const OrvaneDesktopWindow& window)
    {
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs)) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->KeyThenChange(window, "Return", kSettleMs)) << m_desktop->FailedWaits();
    }
    // The installation road from the welcome page on the screen, through the agreement and the target
    // page, to the check page's Install.
    void WalkToTheInstall(const OrvaneDesktopWindow& window)
    {
        Return(window); // welcome
        OrvaneDesktopWindow sheet;
        ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, sheet)) << "no agreement sheet";
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Click(sheet, OrvaneDesktopPoint{250, 200, OrvaneDesktopPoint::TopLeft}));
        ASSERT_TRUE(m_desktop->Click(sheet, kAgreeButton)) << m_desktop->Error();
        Return(window); // target page
        Return(window); // check-patch page: Install
    }
    // Every path below the folder whose owner is not the user.
    static std::vector<std::string> NotTheUsers(const std::string& folder)
    {
        std::vector<std::string> found;
        for (const auto& [path, entry] : TakeTree(folder)) {
            struct stat st;
            const std::string full = path.empty() ? folder : folder + "/" + path;
            if (lstat(full.c_str(), &st) != 0 || st.st_uid != kUser)
                found.push_back(full);
        }
        return found;
    }

    std::string m_pkexecCalls;
    std::string m_pkexecAnswer;

private:
    bool m_mounted = false;
    bool m_actionsMounted = false;
    std::string m_actions;
    static constexpr const char* kPolkitActions = OrvaneTestPolkitAction::kActionsFolder;
};

// The roads by which a program gets root's rights from an administrator: sudo, sudo -E, su -m and su -p
// typed by a user, or root's own login.
enum class AdministratorsRoad { Sudo, SudoKeepingTheEnvironment, SuM, SuP, RootsOwnLogin };

// What a page says in each of the program's languages (a part of it, from the program's translations).
struct Said {
    const char* english;
    const char* german;
};

// How a reader's row reads a page: as the reader heard it open (the focus event with the page it stands
// on, as a screen reader speaks it), or from the tree the reader walks (a road's first page, whose
// focus may be set before the toolkit has joined the bus, and a sheet, which is no named page); a
// road's first page also asks the buses for their lists.
enum class Reading { Heard, Tree, TreeAndTheBusesLists };

// A page of an administrator's road as a reader reads it as it opens: a part of its text, and the
// control that takes the focus.
struct ReadersPage {
    const char* step;
    Said text;
    Said focus;
    Reading reading = Reading::Heard;
};

// The work a page starts, read once it is done: its progress as heard (the page passes without waiting
// for anybody), and the done page as it opens.
struct ReadersWork {
    const char* progress;
    Said heard;
    ReadersPage done;
};

// The buttons of the roads' pages.
namespace road_button {
inline constexpr Said kContinue{"Continue", "Weiter"};
inline constexpr Said kAgree{"Agree", "Zustimmen"};
inline constexpr Said kInstall{"Install", "Installieren"};
inline constexpr Said kSignIn{"Sign In", "Anmelden"};
inline constexpr Said kUpdate{"Update", "Aktualisieren"};
inline constexpr Said kDone{"Done", "Fertig"};
inline constexpr Said kRemove{"Remove", "Entfernen"};
inline constexpr Said kCancel{"Cancel", "Abbrechen"};
inline constexpr Said kQuit{"Quit", "Beenden"};
} // namespace road_button

// The pages of the installation, the online patch, the stream change and the uninstall, in the order
// the roads show them.
namespace road_page {
using namespace road_button;
inline constexpr Said kSignInText{"Sign in with your Velmar account", "Melden Sie sich mit Ihrem Velmar-Konto an"};
inline constexpr Said kSignInFocus{"User name", "Benutzername"};
inline constexpr Said kStreamText{"Updates come from the release stream below", "Aktualisierungen kommen aus dem unten genannten"};
inline constexpr ReadersPage kWelcome{"welcome", {"Welcome. This installer puts Velmar Demo", "Willkommen. Dieses Programm installiert"},
                                      kContinue, Reading::TreeAndTheBusesLists};
inline constexpr ReadersPage kAgreement{"agreement", {"This demo product may be", "Dieses Demoprodukt darf"}, kAgree, Reading::Tree};
inline constexpr ReadersPage kTarget{"target", {"Velmar Demo will be installed in a new folder", "Velmar Demo wird in einem neuen Ordner"},
                                     kContinue};
inline constexpr ReadersPage kReady{"ready", {"Velmar Demo, version 1: three files", "Velmar Demo, Version 1: drei Dateien"}, kInstall};
inline constexpr ReadersWork kInstallation{"progress", {"Installing", "Installation läuft"},
                                           {"done", {"Velmar Demo is installed in", "Velmar Demo ist in"}, kQuit}};
inline constexpr ReadersPage kPatchTarget{"patch's target",
                                          {"Velmar Demo in the folder below will be brought", "Velmar Demo im unten gezeigten Ordner wird auf den"},
                                          kContinue, Reading::TreeAndTheBusesLists};
inline constexpr ReadersPage kPatchSignIn{"patch's sign-in", kSignInText, kSignInFocus};
inline constexpr ReadersPage kPatchStream{"patch's stream", kStreamText, kContinue};
// The description is the service's, in the language of the locale code the program sends it.
inline constexpr ReadersPage kPatchReady{"patch's ready", {"Velmar Demo, version 2: a new level", "Velmar Demo, Version 2: Ein neues Level"},
                                         kUpdate};
inline constexpr ReadersWork kPatch{"patch's progress", {"Reading the list of changes", "Die Liste der Änderungen wird gelesen"},
                                    {"patch's done", {"Velmar Demo 2 is installed in", "Velmar Demo 2 ist in"}, kQuit}};
inline constexpr ReadersPage kStreamChangeTarget{"stream change's target",
                                                 {"The release stream of Velmar Demo in the folder", "Der Release-Stream von Velmar Demo im unten"},
                                                 kContinue, Reading::TreeAndTheBusesLists};
inline constexpr ReadersPage kStreamChangeSignIn{"stream change's sign-in", kSignInText, kSignInFocus};
inline constexpr ReadersPage kStreamChangeStream{"stream change's stream", kStreamText, kDone};
inline constexpr ReadersPage kUninstallWelcome{"uninstall's welcome", {"This removes Velmar Demo", "Dieses Programm entfernt Velmar Demo"},
                                               kContinue, Reading::TreeAndTheBusesLists};
// Remove is never the default: the focus is on Cancel.
inline constexpr ReadersPage kUninstallTarget{"uninstall's target",
                                              {"Velmar Demo will be removed, together with", "Velmar Demo wird entfernt, zusammen mit"},
                                              kCancel};
inline constexpr ReadersWork kUninstall{"uninstall's progress", {"Removing Velmar Demo", "Velmar Demo wird entfernt"},
                                        {"uninstall's done", {"Velmar Demo was removed", "Velmar Demo wurde entfernt"}, kQuit}};
} // namespace road_page

// The administrators' roads as they really run: a user of the test's own (the table's user), who may
// become root through the real sudo and su without a password. The password and group databases,
// sudo's rules, su's and sudo's PAM stacks, sudo's state folders and the users' runtime folders
// (/run/user, with the user's own in it as a login makes it) are scratch files laid over the real ones
// in the test process's private mount namespace, which everything it starts shares: nothing outside
// the scratch space is written. A road's run is judged by who draws, where the record is, and, where
// no window may be shown, by its one line.
class OrvaneAdministratorsRoadsTest : public OrvaneUserDesktopTest {
protected:
    static constexpr uid_t kTableUser = 4243;
    static constexpr const char* kTableUserName = "orvanetable";
    static constexpr const char* kProgram = "orvane-patcher";

    void SetUp() override
    {
        OrvaneUserDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_userHome = m_scratch + "/user-home";
        for (const char* sub : {"", "/.config", "/.local", "/.local/share", "/.local/state", "/.cache", "/.tmp", "/.runtime",
                                "/.screen"}) {
            MakeFolders(m_userHome + sub);
            ASSERT_EQ(chown((m_userHome + sub).c_str(), kTableUser, kTableUser), 0);
        }
        ASSERT_NO_FATAL_FAILURE(LayOverTheAccountsAndTheirRules());
    }

    void TearDown() override
    {
        (void)StopWatchingRoot();
        OrvaneUserDesktopTest::TearDown();
        for (auto it = m_laidOver.rbegin(); it != m_laidOver.rend(); ++it)
            (void)umount2(it->c_str(), MNT_DETACH);
        m_laidOver.clear();
        // Everything started for the reader's user: the buses, the reader, what the desktop started.
        m_reader.End();
    }

    // The user's account, and sudo's and su's rules that let that user become root without a password,
    // in a scratch copy of the machine's /etc laid over the real one. A bind mount over a single file
    // of the real folder would not last: whatever replaces that file there (another process's useradd
    // renames its new file over /etc/passwd) takes the mount away with the old file in every
    // namespace, and the table's user is gone in the middle of a row. Nothing renames the folder.
    void LayOverTheAccountsAndTheirRules()
    {
        const std::string etc = m_scratch + "/etc";
        ASSERT_EQ(Output("cp -a /etc '" + etc + "' && echo copied"), "copied\n");
        std::string passwd, group;
        ASSERT_TRUE(ReadFile(etc + "/passwd", passwd) && ReadFile(etc + "/group", group));
        const std::string id = std::to_string(kTableUser);
        passwd += std::string(kTableUserName) + ":x:" + id + ":" + id + "::" + m_userHome + ":/bin/sh\n";
        group += std::string(kTableUserName) + ":x:" + id + ":\n";
        // sudo's rules keep TMPDIR beside what sudo keeps itself: the user's window takes its temporary
        // folder from it, and without it would make one in the machine's /tmp. They keep the toolkit's
        // accessibility switches too, as a reader's machine keeps them for the programs of its desktop.
        const std::string permit = "auth sufficient pam_permit.so\naccount required pam_permit.so\n"
                                   "session required pam_permit.so\n";
        const struct {
            const char* real;
            std::string text;
            mode_t mode;
        } files[] = {{"/etc/passwd", passwd, 0644},
                     {"/etc/group", group, 0644},
                     {"/etc/sudoers",
                      "Defaults !syslog, !lecture, env_reset\nDefaults env_keep += \"TMPDIR\"\n"
                      "Defaults env_keep += \"QT_ACCESSIBILITY QT_LINUX_ACCESSIBILITY_ALWAYS_ON\"\n"
                      "root ALL=(ALL:ALL) ALL\n" + std::string(kTableUserName) +
                          " ALL=(root) NOPASSWD: ALL\n",
                      0440},
                     {"/etc/pam.d/su", permit, 0644},
                     {"/etc/pam.d/sudo", permit, 0644}};
        for (const auto& file : files) {
            ASSERT_TRUE(Exists(file.real)) << file.real << " is missing (sudo and su are needed: scripts/setup.sh)";
            const std::string copy = etc + (file.real + 4);
            // Written afresh: the copy of a file may be a link into the real folder.
            (void)unlink(copy.c_str());
            ASSERT_TRUE(WriteFile(copy, file.text, file.mode));
            ASSERT_EQ(chmod(copy.c_str(), file.mode), 0);
        }
        ASSERT_EQ(mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr), 0) << "/etc: " << strerror(errno);
        m_laidOver.push_back("/etc");
        // sudo's own state (time stamps) goes to scratch folders too, and the users' runtime folders
        // are the test's, with the user's own in it as a login makes it.
        MakeFolders("/run/user");
        for (const char* folder : {"/run/sudo", "/var/lib/sudo", "/run/user"}) {
            if (!Exists(folder))
                continue;
            const std::string scratch = m_scratch + "/state" + folder;
            MakeFolders(scratch);
            ASSERT_EQ(chmod(scratch.c_str(), strcmp(folder, "/run/user") == 0 ? 0755 : 0700), 0);
            if (strcmp(folder, "/run/user") == 0) {
                const std::string runtime = scratch + "/" + std::to_string(kTableUser);
                MakeFolders(runtime);
                ASSERT_EQ(chown(runtime.c_str(), kTableUser, kTableUser), 0);
                ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
            }
            ASSERT_EQ(mount(scratch.c_str(), folder, nullptr, MS_BIND, nullptr), 0) << folder << ": " << strerror(errno);
            m_laidOver.push_back(folder);
        }
    }

    // The program of folder started on the road: typed by the user (in the login session whose control
    // group m_session is, or in none when it is empty) through sudo or su, or by root at root's own
    // login. shell: what the environment of the shell it is typed in has beside the driver's, as words
    // of env(1) ("-u NAME", "NAME=value").
    void StartOnRoad(AdministratorsRoad road, const OrvaneDesktopApplicationFolder& folder,
                     const std::vector<std::string>& arguments, const std::vector<std::string>& shell = {})
    {
        m_folder = folder.folder;
        std::vector<std::string> prefix = {"/bin/sh", "-c",
                                           m_session.empty() ? std::string("exec \"$@\"")
                                                             : "echo $$ >'" + m_session + "/cgroup.procs' && exec \"$@\"",
                                           "sh"};
        // Typed in a terminal: its session's controlling one, the command's input.
        if (!m_terminal.empty())
            prefix.insert(prefix.begin(), {"/bin/sh", "-c", "exec setsid -w -c \"$@\" <'" + m_terminal + "'", "sh"});
        if (!shell.empty()) {
            prefix.push_back("env");
            prefix.insert(prefix.end(), shell.begin(), shell.end());
        }
        if (road != AdministratorsRoad::RootsOwnLogin)
            prefix.insert(prefix.end(), {"setpriv", "--reuid=" + std::to_string(kTableUser), "--regid=" + std::to_string(kTableUser),
                                         "--init-groups", "env", std::string("USER=") + kTableUserName,
                                         std::string("LOGNAME=") + kTableUserName, "SHELL=/bin/sh"});
        switch (road) {
        case AdministratorsRoad::Sudo:
            prefix.insert(prefix.end(), {"sudo", "-n", "--"});
            break;
        case AdministratorsRoad::SudoKeepingTheEnvironment:
            prefix.insert(prefix.end(), {"sudo", "-n", "-E", "--"});
            break;
        case AdministratorsRoad::SuM:
        case AdministratorsRoad::SuP:
            // The program's own options follow "--": su would take them for its own.
            prefix.insert(prefix.end(), {"su", road == AdministratorsRoad::SuM ? "-m" : "-p", "-c", "exec \"$0\" \"$@\"", "--",
                                         "root"});
            break;
        case AdministratorsRoad::RootsOwnLogin:
            break;
        }
        m_desktop->SetProgramCommandPrefix(prefix);
        (void)StopWatchingRoot(); // an earlier road's watch, judged there
        // Root's processes are watched from the moment the road starts, not only once its window is
        // there: the program sudo or su runs is root's first process of the folder, and it may map
        // nothing of the toolkit at any moment on a display that is not root's.
        if (road != AdministratorsRoad::RootsOwnLogin)
            WatchRootFromTheStart(folder.folder);
        ASSERT_TRUE(m_desktop->StartProgram(folder, arguments, road == AdministratorsRoad::RootsOwnLogin ? m_home : m_userHome))
            << m_desktop->Error();
    }

    // Looks at the folder's processes as often as it can until StopWatchingRoot, noting every process of
    // root's that maps the toolkit or a display library (the first look of each).
    void WatchRootFromTheStart(const std::string& folder)
    {
        m_rootWatchStop = false;
        m_rootWatchLooks = 0;
        m_rootWatch = std::thread([this, folder] {
            while (!m_rootWatchStop) {
                for (const ProgramProcess& process : ProgramProcessesIn(folder))
                    if (process.uid == 0 && process.mapsToolkit) {
                        std::lock_guard<std::mutex> lock(m_rootWatchLock);
                        if (m_rootMapped.find(std::to_string(process.pid) + " ") == std::string::npos)
                            m_rootMapped += Describe({process});
                    }
                ++m_rootWatchLooks;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Ends the watch; answers what it saw of root's mapping the toolkit ("" for nothing).
    std::string StopWatchingRoot()
    {
        if (m_rootWatch.joinable()) {
            m_rootWatchStop = true;
            m_rootWatch.join();
        }
        std::lock_guard<std::mutex> lock(m_rootWatchLock);
        std::string seen;
        seen.swap(m_rootMapped);
        return seen;
    }

    // The program ended with 0 and left no process.
    void EndsWithZero(const OrvaneDesktopApplicationFolder& folder, const char* when)
    {
        const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
        EXPECT_TRUE(end.exited) << when;
        EXPECT_EQ(end.exitCode, 0) << when << ": " << m_desktop->ProgramOutput();
        EXPECT_TRUE(PollUntil([&] { return ProgramProcessesIn(folder.folder).empty(); }, kExitMs))
            << when << ": " << Describe(ProgramProcessesIn(folder.folder));
    }

    // The record of the product is where the road keeps it (the drawer's home, the drawer's file) and
    // nowhere else.
    Record RecordWhereItWas(uid_t drawer, const char* when)
    {
        const std::string home = drawer == 0 ? m_home : m_userHome;
        const std::string other = drawer == 0 ? m_userHome : m_home;
        EXPECT_FALSE(ReadRecord(other, kDemoBundleId, m_target).found) << when << ": a record in " << other;
        const Record record = ReadRecord(home, kDemoBundleId, m_target);
        EXPECT_TRUE(record.found) << when << ": no record in " << home;
        struct stat st;
        const std::string file = RecordFile(home, kDemoBundleId);
        EXPECT_TRUE(lstat(file.c_str(), &st) == 0 && st.st_uid == drawer) << when << ": " << file << " is not uid " << drawer;
        return record;
    }

    // Who draws the window the road shows: the processes of the folder once the window is there, judged
    // (the window's uid; no process of another's, root's above all, maps the toolkit or a display
    // library), and root's noted for the row's account.
    void JudgeWhoDraws(const std::string& folder, uid_t drawer, const char* when)
    {
        std::vector<ProgramProcess> processes;
        if (drawer != 0) {
            ASSERT_TRUE(WaitForTheUsersWindowAndRootsPart(folder, drawer, kWindowMs, processes))
                << when << ": no window of uid " << drawer << " beside root's windowless part:\n"
                << Describe(processes) << m_desktop->ProgramOutput();
            const int looks = m_rootWatchLooks;
            EXPECT_EQ(StopWatchingRoot(), "") << when << ": a process of root's mapped the toolkit before the window was "
                                              << "the user's (" << looks << " looks since the start)";
            EXPECT_GT(looks, 0) << when << ": root's processes were not looked at from the start";
        } else {
            ASSERT_TRUE(PollUntil(
                [&] {
                    processes = ProgramProcessesIn(folder);
                    for (const ProgramProcess& process : processes)
                        if (process.uid == 0 && process.mapsToolkit)
                            return true;
                    return false;
                },
                kWindowMs))
                << when << ": root draws no window:\n" << Describe(processes) << m_desktop->ProgramOutput();
        }
        for (const ProgramProcess& process : processes) {
            EXPECT_FALSE(process.mapsToolkit && process.uid != drawer) << when << ":\n" << Describe(processes);
            if (process.mapsToolkit && process.uid == drawer)
                JudgeTheWindowsProcess(process, when);
            // The user's window runs in a session of its own, with no controlling terminal: it reaches
            // no terminal of root's.
            ProcessPlace window, roots;
            if (drawer != 0 && process.mapsToolkit && process.uid == drawer && ReadProcessPlace(process.pid, window)) {
                EXPECT_EQ(window.terminal, 0) << when << ": the window has a controlling terminal";
                for (const ProgramProcess& root : processes) {
                    if (root.uid == 0 && ReadProcessPlace(root.pid, roots)) {
                        EXPECT_NE(window.session, roots.session) << when << ": the window is in the session of root's " << root.exe;
                    }
                }
            }
            if (process.uid == 0)
                m_rootsProcesses += std::string(m_rootsProcesses.empty() ? "" : "; ") + when + ": " +
                                    process.exe.substr(process.exe.rfind('/') + 1) +
                                    (process.mapsToolkit ? " (maps the toolkit)" : " (no toolkit)");
        }
    }

    // A road that may show no window, started for the application folder: it ends with 1 and one line of
    // the program's, which holds `said`, shows no window and leaves no process and no product. Answers
    // the program's output, for the row's account.
    std::string RefusedWithOneLine(const std::string& said)
    {
        const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.exitCode, 1);
        const std::string output = m_desktop->ProgramOutput();
        size_t lines = 0;
        for (size_t at = output.find(std::string(kProgram) + ": "); at != std::string::npos;
             at = output.find(std::string(kProgram) + ": ", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << output;
        EXPECT_NE(output.find(std::string(kProgram) + ": " + said), std::string::npos) << output;
        EXPECT_TRUE(m_desktop->Windows().empty());
        EXPECT_TRUE(ProgramProcessesIn(m_app.folder).empty()) << Describe(ProgramProcessesIn(m_app.folder));
        EXPECT_FALSE(Exists(m_target));
        return output;
    }

    // --- A reader's row: the pages read as they open by the reader of the one at the desktop ---

    bool German() const { return m_language && strcmp(m_language, "de") == 0; }
    // What is said in the row's language.
    const char* In(const Said& said) const { return German() ? said.german : said.english; }

    // The reader's user's session, once m_reader is prepared: the session bus in the runtime folder,
    // the reader's switch on, and in a reader's row a reader that listens (a reader's row is the
    // table's user's: what it hears goes to that user's home). Answers why not.
    std::string StartTheReadersSession()
    {
        std::string why = m_reader.StartSessionBus();
        if (why.empty())
            why = m_reader.TurnTheReaderOn();
        if (why.empty() && m_language)
            why = m_reader.Listen(kProgram, m_userHome + "/heard.txt");
        return why;
    }

    // The terminal of a reader's row is in the row's language: a German reader's user has LANGUAGE=de
    // there, and asks the service for its German texts in the patch (the online folder's run with no
    // mode of its own).
    void InTheRowsLanguage(const OrvaneDesktopApplicationFolder& folder, std::vector<std::string>& arguments,
                           std::vector<std::string>& shell) const
    {
        if (!German())
            return;
        shell.push_back("LANGUAGE=de");
        if (folder.folder != m_app.folder && arguments.size() == 2)
            arguments.insert(arguments.end(), {"--locale", "de"});
    }

    // The page as the reader reads it as it opens (in a reader's row): its text and the focused
    // control's name in the row's language, the other language's text nowhere; then, for a window of a
    // user's, root found no bus. A page not heard is looked for in the tree. Where no control takes the
    // focus (m_focusIsTold false), the page is read from the tree, the control among its objects.
    void ReadPage(const ReadersPage& page)
    {
        if (!m_language)
            return;
        const std::string wanted = In(page.text);
        const std::string other = German() ? page.text.english : page.text.german;
        const std::string control = std::string(" | ") + In(page.focus);
        std::string said, focused;
        bool read = m_focusIsTold && page.reading == Reading::Heard &&
                    PollUntil([&] { return HeardOpen(wanted, control, said, focused); }, kWindowMs, 200);
        if (!read) {
            // The toolkit tells the bus of a page a moment after it is drawn.
            read = PollUntil(
                [&] {
                    said = m_reader.Read(std::string(kProgram) + " 20");
                    const size_t at = said.rfind("\nfocus: ");
                    focused = at == std::string::npos ? std::string() : said.substr(at + 8, said.find('\n', at + 1) - at - 8);
                    if (!m_focusIsTold && said.find(control) != std::string::npos)
                        focused = "shown:" + control;
                    return said.find(wanted) != std::string::npos && focused.find(control) != std::string::npos;
                },
                kWindowMs, 200);
        }
        printf("--- %s, read by the reader ---\n%s\n", page.step, said.c_str());
        EXPECT_TRUE(read) << page.step << ": the reader does not find \"" << wanted << "\" with "
                          << (m_focusIsTold ? "the focus on" : "a control") << " \"" << control << "\" (the focus is on \""
                          << focused << "\")";
        EXPECT_EQ(said.find(other), std::string::npos) << page.step << ": the page speaks the other language";
        m_pagesRead += std::string(m_pagesRead.empty() ? "" : ", ") + page.step + " (" + focused + ")";
        if (m_reader.User() != 0)
            ExpectRootFoundNoBus(page.step, page.reading == Reading::TreeAndTheBusesLists);
    }
    // Whether the reader heard, since the page it read last, a control named as wanted take the focus
    // on a page whose text holds the text wanted; `said` is then what it heard ("focus | ..." and
    // "page | ..."), `focused` the control.
    bool HeardOpen(const std::string& wanted, const std::string& control, std::string& said, std::string& focused)
    {
        m_heard += m_reader.Heard();
        for (size_t at = m_heard.find("\nfocus | ", m_heardAt); at != std::string::npos; at = m_heard.find("\nfocus | ", at + 1)) {
            const size_t end = m_heard.find('\n', at + 1);
            const size_t pageEnd = end == std::string::npos ? std::string::npos : m_heard.find('\n', end + 1);
            if (pageEnd == std::string::npos)
                return false; // the page's line is still to come
            const std::string focus = m_heard.substr(at + 9, end - at - 9);
            const std::string page = m_heard.substr(end + 1, pageEnd - end - 1);
            if (focus.find(control) != std::string::npos && page.rfind("page | ", 0) == 0 &&
                page.find(wanted) != std::string::npos) {
                said = m_heard.substr(at + 1, pageEnd - at - 1);
                focused = focus;
                m_heardAt = pageEnd;
                return true;
            }
        }
        return false;
    }
    // A page that passes without waiting for anybody (the work in progress), as the listening reader
    // heard it: its text in the row's language, or what stood for it (below); `over` is the text of the
    // page that follows the work.
    void HearPage(const char* step, const Said& text, const Said& over)
    {
        if (!m_language)
            return;
        // A short piece of work passes its own step before the reader is told, and may be done before its
        // page's focus is told: the work's start is heard then (its status line's text). The page takes
        // the work's state as it is when the page is idle, not each step the work passes: on a busy
        // machine a short piece of work may be well on when the page first looks, and the page then
        // opens on a later step's line, which its progress bar is named by; or the work is over by then,
        // and the page turns straight into the one that follows it, which is all there was to hear.
        const std::string wanted = In(text);
        const std::string starting = std::string(" | ") + (German() ? "Wird gestartet" : "Starting");
        const std::string status = "\nname | progress bar | ";
        const std::string followed = In(over);
        std::string heard;
        EXPECT_TRUE(PollUntil(
            [&] {
                m_heard += m_reader.Heard();
                for (const std::string* what : {&wanted, &starting, &status, &followed})
                    if (m_heard.find(*what, m_heardAt) != std::string::npos) {
                        heard = *what == status ? "a step" : *what == followed ? "over before it showed" : "heard";
                        return true;
                    }
                return false;
            },
            kWindowMs, 200))
            << step << ": the reader heard neither \"" << wanted << "\", the work's start, a step of it nor the page that "
            << "follows it:\n" << m_heard;
        m_pagesRead += std::string(m_pagesRead.empty() ? "" : ", ") + step + " (" + heard + ")";
    }
    // Root found no bus: neither the user's session bus nor the accessibility bus has a connection of
    // root's (by the sockets root's processes hold, and, asked, by the bus daemons' lists, where the
    // window's process is on the accessibility bus), and no process of root's maps the toolkit.
    void ExpectRootFoundNoBus(const char* step, bool askTheBuses)
    {
        std::string connections;
        const std::string roots = m_reader.RootOnTheBuses(connections, askTheBuses);
        printf("%s", connections.c_str());
        EXPECT_EQ(connections.find("no bus |"), std::string::npos) << step << ": " << connections;
        EXPECT_EQ(roots, "") << step << ": root found a bus of the user's";
        bool windowOnTheBus = !askTheBuses;
        const std::vector<ProgramProcess> processes = ProgramProcessesIn(m_folder);
        for (const ProgramProcess& process : processes) {
            EXPECT_FALSE(process.uid == 0 && process.mapsToolkit) << step << ": root maps the toolkit:\n" << Describe(processes);
            windowOnTheBus = windowOnTheBus || (process.uid == m_reader.User() && process.mapsToolkit &&
                                                connections.find("connection | accessibility | ") != std::string::npos &&
                                                connections.find("| uid " + std::to_string(m_reader.User()) + " | pid " +
                                                                 std::to_string(process.pid) + "\n") != std::string::npos);
        }
        EXPECT_TRUE(windowOnTheBus) << step << ": the window's process is not on the user's buses:\n"
                                    << connections << Describe(processes);
    }
    // The pages of the work started last (m_work), read once the work is done: the work in progress as
    // heard, the done page as it opens.
    void ReadTheWork()
    {
        if (!m_work)
            return;
        const ReadersWork work = *m_work;
        m_work.reset();
        HearPage(work.progress, work.heard, work.done.text);
        ReadPage(work.done);
    }

    // The steps of a row's road, as the row's desktop lets its user drive the pages (keys on an X
    // display; a reader's actions where the compositor takes none from outside).
    // The program of folder started on the row's road.
    virtual void Start(const OrvaneDesktopApplicationFolder& folder, const std::vector<std::string>& arguments) = 0;
    // What the desktop asks more of the window's own process (the display it was handed, say).
    virtual void JudgeTheWindowsProcess(const ProgramProcess& window, const char* when) { (void)window, (void)when; }
    // From the first page to the press that starts the work, or ends the wizard (the stream change).
    virtual void InstallPages() = 0;  // welcome, agreement, target page, Install
    virtual void UpdatePages() = 0;   // target page, account, stream page, Update
    virtual void StreamPages() = 0;   // target page, account, stream page's Done
    virtual void RemovalPages() = 0;  // welcome, Remove
    // The done page's Quit; the program ends with 0 and leaves no process.
    virtual void QuitAndEnd(const OrvaneDesktopApplicationFolder& folder, uid_t drawer, const char* when) = 0;

    // The whole life of a product on the row's road, the window drawn by drawer: the installation into
    // a folder of root's alone, the online patch, the stream change and the uninstall, each judged by
    // who draws, its end, the product's files and where the record is.
    void WalkTheLifeOfAProduct(uid_t drawer)
    {
        const std::vector<std::string> extra{"uninstall.dat"};
        Start(m_app, {"--target", m_target});
        ASSERT_NO_FATAL_FAILURE(JudgeWhoDraws(m_app.folder, drawer, "install"));
        ASSERT_NO_FATAL_FAILURE(InstallPages());
        ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, extra).empty(); }, kWorkMs))
            << Lines(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, extra)) << m_desktop->ProgramOutput();
        struct stat st;
        ASSERT_EQ(lstat((m_target + "/" + kDemoAnchorFile).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "the product was not installed by root";
        ASSERT_NO_FATAL_FAILURE(QuitAndEnd(m_app, drawer, "install's end"));
        RecordWhereItWas(drawer, "install");

        // The online patch, from a folder that names the demo service.
        OrvaneDesktopApplicationFolder online;
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, online,
                                                     std::string(ORVANE_DEMO_SERVICE_DIR) + "/online-patch-config.txt"))
            << m_desktop->Error();
        std::string host, config;
        ASSERT_TRUE(m_desktop->StartWebService("normal", online.dataFolder + "/openssl.crt", host)) << m_desktop->Error();
        ASSERT_TRUE(ReadFile(online.dataFolder + "/patch-config.txt", config));
        ASSERT_TRUE(WriteFile(online.dataFolder + "/patch-config.txt", config + "\nweb-service-host \"" + host + "\"\n"));
        Start(online, {"--target", m_target});
        ASSERT_NO_FATAL_FAILURE(JudgeWhoDraws(online.folder, drawer, "patch"));
        ASSERT_NO_FATAL_FAILURE(UpdatePages());
        ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_V2_DIR, extra).empty(); }, kWorkMs))
            << Lines(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_V2_DIR, extra)) << m_desktop->ProgramOutput();
        ASSERT_NO_FATAL_FAILURE(QuitAndEnd(online, drawer, "patch's end"));
        Record record = RecordWhereItWas(drawer, "patch");
        EXPECT_EQ(record.username, kDemoUserName);
        EXPECT_EQ(record.streamId, "release");
        EXPECT_EQ(record.dataURI, "https://" + host + "/patches/patch.bin");

        // The stream change: Done on the stream page ends the wizard.
        Start(online, {"--setstream", "--target", m_target});
        ASSERT_NO_FATAL_FAILURE(JudgeWhoDraws(online.folder, drawer, "stream change"));
        ASSERT_NO_FATAL_FAILURE(StreamPages());
        ASSERT_NO_FATAL_FAILURE(EndsWithZero(online, "stream change"));
        record = RecordWhereItWas(drawer, "stream change");
        EXPECT_EQ(record.username, kDemoUserName);
        EXPECT_EQ(record.streamId, "release");
        EXPECT_EQ(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_V2_DIR, extra), std::vector<std::string>());

        // The uninstall.
        Start(online, {"--uninstall", "--target", m_target});
        ASSERT_NO_FATAL_FAILURE(JudgeWhoDraws(online.folder, drawer, "uninstall"));
        ASSERT_NO_FATAL_FAILURE(RemovalPages());
        ASSERT_TRUE(PollUntil([&] { return !Exists(m_target); }, kWorkMs)) << "the product is still there";
        ASSERT_NO_FATAL_FAILURE(QuitAndEnd(online, drawer, "uninstall's end"));
        EXPECT_FALSE(ReadRecord(drawer == 0 ? m_userHome : m_home, kDemoBundleId, m_target).found);
        EXPECT_FALSE(Exists(m_pkexecCalls)) << "pkexec was asked, though the road had granted root's rights";
    }

    std::string m_userHome;
    std::string m_session;        // the control group of the login session the road is typed in
    std::string m_terminal;       // the pseudo-terminal the road is typed in (its slave's path); none: empty
    std::string m_rootsProcesses; // what root's processes were at each look, for the row's account
    // The watch of root's processes from a road's start (WatchRootFromTheStart).
    std::thread m_rootWatch;
    std::atomic<bool> m_rootWatchStop{false};
    std::atomic<int> m_rootWatchLooks{0};
    std::mutex m_rootWatchLock;
    std::string m_rootMapped;
    std::string m_folder;         // the application folder of the road's last start
    // A reader's row: the reader of the one at the desktop, the row's language ("en", "de"; none: no
    // page is read), what the listening reader heard so far and where in it the page read last was heard,
    // the work started last, to read once it is done, and the pages read, for the row's account.
    OrvaneUsersReader m_reader;
    const char* m_language = nullptr;
    bool m_focusIsTold = true; // whether the desktop gives the window the keyboard, so that a control takes the focus
    std::string m_heard = "\n";
    size_t m_heardAt = 0;
    std::optional<ReadersWork> m_work;
    std::string m_pagesRead;

private:
    std::vector<std::string> m_laidOver;
};

// A row of the administrator's roads that walks no product's life: it starts the road itself (StartOnRoad)
// and judges what came.
class OrvaneAdministratorsRoadRowTest : public OrvaneAdministratorsRoadsTest {
protected:
    void Start(const OrvaneDesktopApplicationFolder&, const std::vector<std::string>&) override {}
    void InstallPages() override {}
    void UpdatePages() override {}
    void StreamPages() override {}
    void RemovalPages() override {}
    void QuitAndEnd(const OrvaneDesktopApplicationFolder&, uid_t, const char*) override {}
};

} // namespace orvane_e2e
