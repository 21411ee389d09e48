// A test executable started by hand, not by ctest (which puts `env HOME=... XDG_...=... TMPDIR=...` in
// front of it), would run with the real home and temporary folder: the program and its tests would
// write their settings, logs and desktop entries there, and run as root without TMPDIR, their logs
// into root's own /tmp/kolm-0 and their scratch folders into /tmp, where a test run's check beside
// them finds them. Before main such a start moves into the build's scratch folders and its TMPDIR,
// the same ones ctest gives it, and says so in one line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void MakeFolder(const std::string& path, mode_t mode)
{
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        std::fprintf(stderr, "test scratch: cannot make '%s'\n", path.c_str());
}

struct MoveIntoScratch {
    MoveIntoScratch()
    {
        if (std::getenv("KOLM_TEST_SCRATCH") != nullptr)
            return;
        const std::string scratch = KOLM_TEST_SCRATCH_DIR;
        const std::string home = scratch + "/home";
        const struct {
            const char* name;
            std::string value;
            mode_t mode;
        } places[] = {
            {"HOME", home, 0755},
            {"XDG_CONFIG_HOME", home + "/.config", 0755},
            {"XDG_DATA_HOME", home + "/.local/share", 0755},
            {"XDG_STATE_HOME", home + "/.local/state", 0755},
            {"XDG_CACHE_HOME", home + "/.cache", 0755},
            {"XDG_RUNTIME_DIR", scratch + "/runtime", 0700},
            // Reachable by every user, as the run's setup makes it: tests act as other users there.
            {"TMPDIR", KOLM_TEST_TMP_DIR, 0755},
        };
        for (const auto& place : places) {
            MakeFolder(place.value, place.mode);
            setenv(place.name, place.value.c_str(), 1);
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        setenv("KOLM_TEST_SCRATCH", scratch.c_str(), 1);
        std::fprintf(stderr, "Started outside ctest: the tests run with their home in %s\n", home.c_str());
    }
};

const MoveIntoScratch s_moveIntoScratch;

} // namespace

// The tests run as root, and a process with root's rights takes its places from the password
// database and root's own temporary folder, never from HOME, the XDG variables or TMPDIR (see
// platform/posix/CXPlatformGlue.h). In a test executable root's home is the run's scratch home, and
// root's private temporary folder is made in the run's TMPDIR: a test that runs the code as root,
// and forgets to point it elsewhere, still writes nothing into the machine's /root or /tmp/kolm-0.
// A program has neither function; the seams a test sets itself win over them.
extern "C" const char* KolmTestRootHomeForTesting()
{
    static const std::string home = std::string(KOLM_TEST_SCRATCH_DIR) + "/home";
    return home.c_str();
}

extern "C" const char* KolmTestRootTempFolderRootForTesting() { return KOLM_TEST_TMP_DIR; }

// The test run's name, which names the control groups a test executable makes as root
// (platform/posix/CXTestLoginSession.h) as the run's check of the scratch places looks for them: each
// run's setup makes it afresh in the scratch folder (cmake/test-scratch.sh), so that no other run, of
// another tree or of a tree at this same path elsewhere, names its groups alike. Read once, before main
// perhaps (the groups are made then); empty when the scratch folder holds none.
extern "C" const char* KolmTestRunForTesting()
{
    static const std::string s_run = [] {
        const char* variable = std::getenv("KOLM_TEST_SCRATCH");
        const std::string file = std::string(variable && *variable ? variable : KOLM_TEST_SCRATCH_DIR) + "/run-id";
        char text[64] = {0};
        ssize_t length = -1;
        const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            length = read(fd, text, sizeof(text) - 1);
            close(fd);
        }
        std::string name(text, length > 0 ? static_cast<size_t>(length) : 0);
        name = name.substr(0, name.find('\n'));
        return name;
    }();
    return s_run.c_str();
}
