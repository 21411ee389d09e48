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
// Nothing here survives a killed test: its file stays, and the folder with it.
#pragma once

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class OrvaneTestRootTempMountPoint {
public:
    static constexpr const char* kPath = "/tmp/kolm-0";

    OrvaneTestRootTempMountPoint() = default;
    OrvaneTestRootTempMountPoint(const OrvaneTestRootTempMountPoint&) = delete;
    OrvaneTestRootTempMountPoint& operator=(const OrvaneTestRootTempMountPoint&) = delete;
    ~OrvaneTestRootTempMountPoint() { Release(); }

    // Makes the folder when it is missing and holds it; false (with errno) when it cannot.
    [[nodiscard]] bool Hold()
    {
        static std::atomic<unsigned> s_count{0};
        const std::string path = kPath;
        m_holder = path + "/.held-by-test-" + std::to_string(getpid()) + "-" + std::to_string(s_count++);
        // Another holder may remove the folder between the two steps: then make it again.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const bool made = mkdir(kPath, 0700) == 0;
            if (!made && errno != EEXIST)
                break;
            const int fd = open(m_holder.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno == ENOENT)
                continue;
            if (fd < 0)
                break;
            close(fd);
            if (made)
                Mark();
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
        struct stat st;
        if (lstat(Marker().c_str(), &st) != 0 || !OnlyTheMarkerLeft())
            return;
        (void)unlink(Marker().c_str());
        // A holder that came meanwhile keeps the folder, and the marker goes back for it.
        if (rmdir(kPath) != 0 && (errno == ENOTEMPTY || errno == EEXIST))
            Mark();
    }

private:
    static std::string Marker() { return std::string(kPath) + "/.made-by-a-test"; }

    static void Mark()
    {
        const int fd = open(Marker().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }

    static bool OnlyTheMarkerLeft()
    {
        DIR* dir = opendir(kPath);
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

    std::string m_holder;
};
