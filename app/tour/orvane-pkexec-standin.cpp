// A stand-in for pkexec in the end-to-end tests, installed set-user-id root over /usr/local/bin for a
// test's duration. Like pkexec it takes an absolute program and its arguments, writes down how it was
// called ("pkexec.calls" beside itself) and answers as the file "pkexec.answer" beside itself says:
// "126" a dismissed request, "127" a refused one, anything else (or no file) an authorised one. An
// authorised request runs the program as root, with PKEXEC_UID set to the caller and, unlike pkexec,
// the caller's whole environment passed on (as su would): the program must not trust it.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <unistd.h>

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
    execv(argv[1], argv + 1);
    return 127;
}
