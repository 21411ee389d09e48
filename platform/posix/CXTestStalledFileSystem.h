// CXTestStalledFileSystem: for tests, a file system in user space (FUSE, spoken on /dev/fuse directly)
// whose server answers the kernel's start, the attributes of its root folder and the opening of that
// folder, and takes every other request (a look-up of a name in it, a listing of it) without ever
// answering: what a user's own file system that never answers does to a process that looks into it.
// Such a process waits in the kernel, and once the server has taken its request, a kill does not end
// the wait: it ends only when the server answers or the connection is aborted.
//
// Mounted at a folder the test names, as a user's own mount is (owned by that user, user_id= and
// group_id= of that user; allow_other where the test wants other users, root among them, to enter it).
// Needs root; Mount answers false with the cause otherwise.
//
// Its end (Unmount, or the destructor) aborts the connection first, which ends every request still
// waiting with an error and so every process held in one, then detaches the mount and stops the
// server. Test-only.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

class CXTestStalledFileSystem {
public:
    CXTestStalledFileSystem() = default;
    ~CXTestStalledFileSystem() { Unmount(); }
    CXTestStalledFileSystem(const CXTestStalledFileSystem&) = delete;
    CXTestStalledFileSystem& operator=(const CXTestStalledFileSystem&) = delete;

    // Mounts the file system at folder (which must exist), its root owned by owner and group.
    bool Mount(const std::string& folder, uid_t owner, gid_t group, bool allowOther, std::string& why)
    {
        if (geteuid() != 0) {
            why = "mounting a file system in user space takes root";
            return false;
        }
        char real[PATH_MAX];
        if (!realpath(folder.c_str(), real)) {
            why = folder + ": " + strerror(errno);
            return false;
        }
        m_folder = real;
        m_owner = owner;
        m_group = group;
        m_device = open("/dev/fuse", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (m_device < 0) {
            why = std::string("/dev/fuse: ") + strerror(errno);
            return false;
        }
        const std::string options = "fd=" + std::to_string(m_device) + ",rootmode=40755,user_id=" + std::to_string(owner) +
                                    ",group_id=" + std::to_string(group) + (allowOther ? ",allow_other" : "");
        if (mount("orvane-stalled", m_folder.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why = "mount of a file system in user space: " + std::string(strerror(errno));
            close(m_device);
            m_device = -1;
            return false;
        }
        m_mounted = true;
        m_connection = FindConnection();
        m_stop = false;
        m_server = std::thread([this] { Serve(); });
        return true;
    }

    // The requests taken and held unanswered so far.
    int HeldRequests() const { return m_held.load(); }

    // Waits (with room for a loaded machine) until at least count requests are held.
    bool WaitForHeldRequests(int count) const
    {
        for (int i = 0; i < 6000 && m_held.load() < count; ++i)
            (void)poll(nullptr, 0, 10);
        return m_held.load() >= count;
    }

    void Unmount()
    {
        if (!m_mounted)
            return;
        m_mounted = false;
        Abort();
        (void)umount2(m_folder.c_str(), MNT_DETACH);
        m_stop = true;
        if (m_server.joinable())
            m_server.join();
        close(m_device);
        m_device = -1;
    }

private:
    // The connection's number in the control file system: the mount's device number (major 0), from
    // the process's mount table, which asks nothing of the file system itself.
    std::string FindConnection() const
    {
        std::string found;
        FILE* table = fopen("/proc/self/mountinfo", "re");
        if (!table)
            return found;
        char line[4096];
        while (fgets(line, sizeof line, table)) {
            unsigned major = 0, minor = 0;
            char point[PATH_MAX];
            if (sscanf(line, "%*d %*d %u:%u %*s %4095s", &major, &minor, point) == 3 && major == 0 && m_folder == point)
                found = std::to_string(minor); // the last mount there
        }
        fclose(table);
        return found;
    }

    // Aborts the connection through the control file system (mounted for the moment where the system
    // has not mounted it).
    void Abort() const
    {
        if (m_connection.empty())
            return;
        const auto write = [this](const std::string& connections) {
            const int fd = open((connections + "/" + m_connection + "/abort").c_str(), O_WRONLY | O_CLOEXEC);
            const bool written = fd >= 0 && ::write(fd, "1", 1) == 1;
            if (fd >= 0)
                close(fd);
            return written;
        };
        if (write("/sys/fs/fuse/connections"))
            return;
        const char* temporary = getenv("TMPDIR");
        std::string control = std::string(temporary && *temporary ? temporary : "/tmp") + "/fusectl_XXXXXX";
        if (!mkdtemp(control.data()))
            return;
        if (mount("fusectl", control.c_str(), "fusectl", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) {
            (void)write(control);
            (void)umount2(control.c_str(), MNT_DETACH);
        }
        (void)rmdir(control.c_str());
    }

    void Reply(uint64_t unique, const void* body, size_t size) const
    {
        fuse_out_header header = {};
        header.len = static_cast<uint32_t>(sizeof header + size);
        header.unique = unique;
        iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(body), size}};
        (void)!writev(m_device, parts, size > 0 ? 2 : 1);
    }

    void Serve()
    {
        std::string buffer(FUSE_MIN_READ_BUFFER + 128 * 1024, '\0');
        while (!m_stop) {
            pollfd ready = {m_device, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            if (ready.revents & (POLLERR | POLLHUP))
                return; // aborted
            const ssize_t n = read(m_device, buffer.data(), buffer.size());
            if (n < 0 && (errno == EAGAIN || errno == EINTR || errno == ENOENT))
                continue;
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header)))
                return; // ENODEV: the connection is gone
            fuse_in_header in;
            memcpy(&in, buffer.data(), sizeof in);
            switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in asked = {};
                memcpy(&asked, buffer.data() + sizeof in, std::min(sizeof asked, static_cast<size_t>(n) - sizeof in));
                fuse_init_out init = {};
                init.major = FUSE_KERNEL_VERSION;
                init.minor = FUSE_KERNEL_MINOR_VERSION;
                init.max_readahead = asked.max_readahead;
                init.max_background = 16;
                init.congestion_threshold = 12;
                init.max_write = 4096;
                init.time_gran = 1;
                Reply(in.unique, &init, sizeof init);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out attributes = {};
                attributes.attr_valid = 3600;
                attributes.attr.ino = FUSE_ROOT_ID;
                attributes.attr.mode = S_IFDIR | 0755;
                attributes.attr.nlink = 2;
                attributes.attr.uid = m_owner;
                attributes.attr.gid = m_group;
                attributes.attr.blksize = 4096;
                Reply(in.unique, &attributes, sizeof attributes);
                break;
            }
            case FUSE_OPENDIR: {
                fuse_open_out opened = {};
                opened.fh = 1;
                Reply(in.unique, &opened, sizeof opened);
                break;
            }
            case FUSE_RELEASEDIR:
                Reply(in.unique, nullptr, 0);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break; // no answer is wanted; an interrupted request stays held
            default:
                ++m_held; // taken, never answered
                break;
            }
        }
    }

    std::string m_folder, m_connection;
    uid_t m_owner = 0;
    gid_t m_group = 0;
    int m_device = -1;
    bool m_mounted = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_held{0};
    std::thread m_server;
};
