// A stand-in for pkexec in the end-to-end tests, installed set-user-id root over /usr/local/bin for a
// test's duration. Like pkexec it takes an absolute program and its arguments, writes down how it was
// called ("pkexec.calls" beside itself) and answers as the file "pkexec.answer" beside itself says:
// "126" a dismissed request, "127" a refused one, anything else (or no file) an authorised one. An
// authorised request runs the program as root, with PKEXEC_UID set to the caller and, unlike pkexec,
// the caller's whole environment passed on (as su would): the program must not trust it.
//
// "watch", authorised too, runs the program as a traced child and holds it as it ends, before its
// memory goes: its memory map and status, with everything it loaded in its whole life, are written
// beside this file ("watched.maps", "watched.status", then "watched.pid" with its process id), and
// this process ends as the program did. However short the program's life, a test reads what it was.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <csignal>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Copies a file of /proc into the folder, under the name.
void Keep(const std::string& from, const std::string& folder, const char* name)
{
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    char buffer[65536];
    for (ssize_t n; in >= 0 && out >= 0 && (n = read(in, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || write(out, buffer, static_cast<size_t>(n)) != n)
            break;
    }
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
}

// Runs the program as a traced child; as it ends, its map and status go into the folder. Signals the
// child stops with are handed on to it. Answers with the child's end: its exit code, or its signal.
int RunWatched(char** argv, const std::string& folder)
{
    // The leak checker of an address-sanitizer build cannot work in a traced process.
    const char* options = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(options ? options : "") + (options && *options ? ":" : "") + "detect_leaks=0").c_str(), 1);
    const pid_t child = fork();
    if (child < 0)
        return 127;
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(127);
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    bool optionsSet = false;
    for (;;) {
        if (waitpid(child, &status, 0) != child) {
            if (errno == EINTR)
                continue;
            return 127;
        }
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) {
            signal(WTERMSIG(status), SIG_DFL);
            kill(getpid(), WTERMSIG(status));
            return 128 + WTERMSIG(status);
        }
        int deliver = WSTOPSIG(status);
        if (!optionsSet && deliver == SIGTRAP) {
            // The stop after the program's start: from here on it stops once more as it ends.
            optionsSet = true;
            deliver = 0;
            (void)ptrace(PTRACE_SETOPTIONS, child, nullptr,
                         reinterpret_cast<void*>(static_cast<long>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)));
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            const std::string proc = "/proc/" + std::to_string(child);
            Keep(proc + "/maps", folder, "watched.maps");
            Keep(proc + "/status", folder, "watched.status");
            const std::string pid = std::to_string(child) + "\n";
            const int out = open((folder + "/watched.pid").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (out >= 0) {
                (void)!write(out, pid.data(), pid.size());
                close(out);
            }
            deliver = 0;
        } else {
            // A stop of the whole process (not a signal on its way) is let go on.
            siginfo_t info;
            if (ptrace(PTRACE_GETSIGINFO, child, nullptr, &info) != 0)
                deliver = 0;
        }
        (void)ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
}

} // namespace

int main(int argc, char** argv)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return 127;
    self[n] = 0;
    std::string folder(self);
    folder.resize(folder.rfind('/'));

    std::string line;
    for (int i = 1; i < argc; ++i)
        line += std::string(i > 1 ? " " : "") + argv[i];
    line += "\n";
    const int calls = open((folder + "/pkexec.calls").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (calls >= 0) {
        (void)!write(calls, line.data(), line.size());
        close(calls);
    }
    char answer[16] = {0};
    const int answerFd = open((folder + "/pkexec.answer").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (answerFd >= 0) {
        (void)!read(answerFd, answer, sizeof(answer) - 1);
        close(answerFd);
    }
    if (strncmp(answer, "126", 3) == 0)
        return 126;
    if (strncmp(answer, "127", 3) == 0 || argc < 2 || argv[1][0] != '/')
        return 127;
    const uid_t caller = getuid();
    char uid[32];
    snprintf(uid, sizeof(uid), "%lu", static_cast<unsigned long>(caller));
    setenv("PKEXEC_UID", uid, 1);
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
        return 127;
    if (strncmp(answer, "watch", 5) == 0)
        return RunWatched(argv + 1, folder);
    execv(argv[1], argv + 1);
    return 127;
}
