// Test support: root's own temporary folder ("/tmp/kolm-0"), where a root instance acting for a user
// (or the worker, which starts with an empty environment) keeps its log whatever TMPDIR says. A test
// that starts such an instance lays a scratch folder over it in a mount namespace of its own, so the
// instance writes into the scratch folder and the machine's folder stays as it was.
//
// The folder must exist as the mount point, and tests running side by side share it. Each holder
// puts a file of its own into it, hidden under the mounts: while one is held the folder is not empty,
// so no other test's removal can take it away (removing a folder that is a mount point only in
// another namespace would quietly end that namespace's mount). A folder a test made carries a marker,
// and the last holder to let go removes it; a folder that was there before is left as it was.
//
// A holder's file names its process by id and start time (an id alone may be given again to a later
// process) and holds the scratch folder of the test run it belongs to (KOLM_TEST_SCRATCH), so that a
// run's scratch check tells its own holders from those of another run going on beside it. A killed
// test cannot take its file away: every holder, as it comes and as it lets go, takes away the files of
// processes that are gone, and with the last of them the folder goes as usual.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

class OrvaneTestRootTempMountPoint {
public:
    static constexpr const char* kPath = "/tmp/kolm-0";
    static constexpr const char* kHolderPrefix = ".held-by-test-";

    // folder: the mount point; another than root's own only in the test of this class.
    explicit OrvaneTestRootTempMountPoint(std::string folder = kPath) : m_path(std::move(folder)) {}
    OrvaneTestRootTempMountPoint(const OrvaneTestRootTempMountPoint&) = delete;
    OrvaneTestRootTempMountPoint& operator=(const OrvaneTestRootTempMountPoint&) = delete;
    ~OrvaneTestRootTempMountPoint() { Release(); }

    // Makes the folder when it is missing and holds it; false (with errno) when it cannot.
    [[nodiscard]] bool Hold()
    {
        static std::atomic<unsigned> s_count{0};
        const pid_t self = MachinesIdOfThisProcess();
        m_holder = m_path + "/" + HolderName(self, StartTime(self), s_count++);
        const char* run = getenv("KOLM_TEST_SCRATCH");
        const std::string owner = std::string(run ? run : "") + "\n";
        // Another holder may remove the folder between the two steps: then make it again.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const bool made = mkdir(m_path.c_str(), 0700) == 0;
            if (!made && errno != EEXIST)
                break;
            const int fd = open(m_holder.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno == ENOENT)
                continue;
            if (fd < 0)
                break;
            const bool written = write(fd, owner.data(), owner.size()) == static_cast<ssize_t>(owner.size());
            close(fd);
            if (!written) {
                (void)unlink(m_holder.c_str());
                break;
            }
            if (made)
                Mark();
            TakeAwayHoldersOfGoneProcesses();
            return true;
        }
        m_holder.clear();
        return false;
    }

    // Lets go (after the mount over the folder has ended); the last holder removes a folder a test made.
    void Release()
    {
        if (m_holder.empty())
            return;
        (void)unlink(m_holder.c_str());
        m_holder.clear();
        TakeAwayHoldersOfGoneProcesses();
        struct stat st;
        if (lstat(Marker().c_str(), &st) != 0 || !OnlyTheMarkerLeft())
            return;
        (void)unlink(Marker().c_str());
        // A holder that came meanwhile keeps the folder, and the marker goes back for it.
        if (rmdir(m_path.c_str()) != 0 && (errno == ENOTEMPTY || errno == EEXIST))
            Mark();
    }

    // The name of a holder's file: ".held-by-test-<process id>-<its start time>-<count>".
    static std::string HolderName(pid_t process, const std::string& startTime, unsigned count)
    {
        return std::string(kHolderPrefix) + std::to_string(process) + "-" + startTime + "-" + std::to_string(count);
    }

    // The machine's /proc, where process ids are those the machine gives: the ones every other holder
    // and the scratch check read. A process in a PID namespace of its own, whose /proc is that of the
    // namespace (the end-to-end tests'), sets a descriptor of the machine's here before it lays its own
    // over it; -1 (the default) when /proc is the machine's.
    static int& MachinesProcForTesting()
    {
        static int s_folder = -1;
        return s_folder;
    }

    // This process's id as the machine gives it.
    static pid_t MachinesIdOfThisProcess()
    {
        if (MachinesProcForTesting() < 0)
            return getpid();
        char self[32] = {};
        const ssize_t size = readlinkat(MachinesProcForTesting(), "self", self, sizeof self - 1);
        return size > 0 ? static_cast<pid_t>(atol(self)) : getpid();
    }

    // When the process (by the machine's id) started, in clock ticks after the machine's start (field
    // 22 of its stat); empty when it is gone.
    static std::string StartTime(pid_t process)
    {
        char stat[1024] = {};
        const std::string path = std::to_string(process) + "/stat";
        const int fd = MachinesProcForTesting() < 0 ? open(("/proc/" + path).c_str(), O_RDONLY | O_CLOEXEC)
                                                     : openat(MachinesProcForTesting(), path.c_str(), O_RDONLY | O_CLOEXEC);
        FILE* file = fd < 0 ? nullptr : fdopen(fd, "re");
        if (!file) {
            if (fd >= 0)
                close(fd);
            return std::string();
        }
        const size_t size = fread(stat, 1, sizeof stat - 1, file);
        fclose(file);
        const char* field = size > 0 ? strrchr(stat, ')') : nullptr;
        // After the name: the state is field 3, the start time field 22.
        for (int number = 2; field && number < 22; ++number)
            field = strchr(field + 1, ' ');
        if (!field)
            return std::string();
        return std::string(field + 1, strcspn(field + 1, " "));
    }

    // Takes away the holders' files whose process is gone: another process now has its id, or none.
    // A file of the earlier form ".held-by-test-<process id>-<count>" goes when no process has the id.
    void TakeAwayHoldersOfGoneProcesses() const
    {
        DIR* dir = opendir(m_path.c_str());
        if (!dir)
            return;
        std::vector<std::string> gone;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(kHolderPrefix, 0) != 0)
                continue;
            std::vector<std::string> numbers;
            for (size_t at = strlen(kHolderPrefix); at <= name.size();) {
                const size_t end = std::min(name.find('-', at), name.size());
                numbers.push_back(name.substr(at, end - at));
                at = end + 1;
            }
            bool digits = !numbers.empty();
            for (const std::string& number : numbers)
                digits = digits && !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || (numbers.size() != 2 && numbers.size() != 3))
                continue; // not a holder this class made
            const std::string started = StartTime(static_cast<pid_t>(atol(numbers[0].c_str())));
            if (started.empty() || (numbers.size() == 3 && started != numbers[1]))
                gone.push_back(name);
        }
        closedir(dir);
        for (const std::string& name : gone)
            (void)unlink((m_path + "/" + name).c_str());
    }

private:
    std::string Marker() const { return m_path + "/.made-by-a-test"; }

    void Mark() const
    {
        const int fd = open(Marker().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }

    bool OnlyTheMarkerLeft() const
    {
        DIR* dir = opendir(m_path.c_str());
        if (!dir)
            return false;
        bool only = true;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != ".made-by-a-test")
                only = false;
        }
        closedir(dir);
        return only;
    }

    std::string m_path;
    std::string m_holder;
};
