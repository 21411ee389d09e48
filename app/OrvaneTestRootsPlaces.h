// Test support: root's places laid over by scratch folders, for a test, a benchmark or the tour that
// starts the program as root. Run as root, the program registers a product that is root's through and
// through in /usr/local/share/applications, a root instance (the worker among them) keeps its log in
// root's own temporary folder /tmp/kolm-0, a root wizard its record in root's home (RootsHome), and a
// root uninstall its note of the removal there too (patch/OrvaneRemovalRecord.h), whatever its
// environment says: places of the machine, not of the run. Such a process moves into a mount namespace of its own, before it starts any thread,
// and lays a scratch folder over each of them (and over any other place it names); every program it
// starts afterwards inherits that view, so what they write stays in the scratch folders and the
// machine's places stay as they were.
//
// The mounts end with the process, or with Release, which also lets go of the mount point /tmp/kolm-0
// (see OrvaneTestRootTempMountPoint). A process that is not root cannot make the namespace: LayOver
// then says why, and changes nothing.
#pragma once

#include "app/OrvaneTestRootTempMountPoint.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

class OrvaneTestRootsPlaces {
public:
    static constexpr const char* kSharePath = "/usr/local/share";

    struct Place {
        std::string scratch; // the folder laid over
        std::string place;   // the place it is laid over
    };

    OrvaneTestRootsPlaces() = default;
    OrvaneTestRootsPlaces(const OrvaneTestRootsPlaces&) = delete;
    OrvaneTestRootsPlaces& operator=(const OrvaneTestRootsPlaces&) = delete;
    ~OrvaneTestRootsPlaces() { Release(); }

    // Root's home as the password database gives it: where a root instance keeps its record, whatever
    // HOME says, and so a place to lay a scratch folder over (with LayOver's more); empty when unknown.
    static std::string RootsHome()
    {
        const passwd* root = getpwuid(0);
        return root && root->pw_dir && root->pw_dir[0] == '/' ? std::string(root->pw_dir) : std::string();
    }

    // Lays share over /usr/local/share and rootTemp (a folder of root's alone, 0700) over /tmp/kolm-0,
    // then each of more over its place, in a mount namespace of this process's own. Each folder of keep
    // that lies below a place (a clone in root's home, whose build the caller runs from) stays where it
    // was: it is laid again, at its own path, into the folder laid over that place. The empty string
    // when done; otherwise why not, with nothing laid over.
    [[nodiscard]] std::string LayOver(const std::string& share, const std::string& rootTemp,
                                      const std::vector<Place>& more = {}, const std::vector<std::string>& keep = {})
    {
        // The places must exist as mount points (a fresh machine may have no /usr/local/share).
        for (std::string folder = "/usr", rest = std::string(kSharePath).substr(5);;) {
            (void)mkdir(folder.c_str(), 0755); // there already is the usual case
            if (rest.empty())
                break;
            const size_t slash = rest.find('/', 1);
            folder += rest.substr(0, slash);
            rest = slash == std::string::npos ? std::string() : rest.substr(slash);
        }
        if (!m_rootTempMountPoint.Hold())
            return std::string("cannot make ") + OrvaneTestRootTempMountPoint::kPath + ": " + strerror(errno);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            const std::string why = std::string("no private mount namespace: ") + strerror(errno);
            m_rootTempMountPoint.Release();
            return why;
        }
        std::vector<Place> all = {{share, kSharePath}, {rootTemp, OrvaneTestRootTempMountPoint::kPath}};
        all.insert(all.end(), more.begin(), more.end());
        // Held open before anything is laid over: a place may cover them.
        std::vector<Kept> kept;
        for (const std::string& folder : keep) {
            char resolved[PATH_MAX];
            const int held = realpath(folder.c_str(), resolved) ? open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
            if (held < 0) {
                const std::string why = "cannot open " + folder + ": " + strerror(errno);
                Release();
                return why;
            }
            kept.push_back({resolved, held});
        }
        std::string why;
        for (const Place& place : all) {
            char resolved[PATH_MAX];
            const std::string below = realpath(place.place.c_str(), resolved) ? std::string(resolved) + "/" : place.place;
            if (mount(place.scratch.c_str(), place.place.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                why = "cannot lay " + place.scratch + " over " + place.place + ": " + strerror(errno);
                break;
            }
            m_mounted.push_back(place.place);
            for (const Kept& folder : kept)
                if (folder.path.compare(0, below.size(), below) == 0 && !LayAgain(folder, below.size(), place.scratch, why))
                    break;
            if (!why.empty())
                break;
        }
        for (const Kept& folder : kept)
            close(folder.held);
        if (!why.empty())
            Release();
        return why;
    }

    // The folder as root reaches it through a folder of root's own, in the namespace LayOver made: a
    // root installation is refused below a folder others may change, as the test runner's /tmp is. A
    // tmpfs of root's (0755) is laid over /mnt, which nobody else sees, and folder over a folder in it
    // of its own name (so that paths stay apart from other test processes', which /proc shows to all;
    // "-2", "-3", ... after it when /mnt held that name already). What /mnt held before stays where it
    // was: each of its entries is laid into the tmpfs again under its own name, so that a folder below
    // /mnt (a clone in /mnt/data, a test's own scratch space) can still be reached, by the way it had
    // and through root's own. The folder itself when that cannot be done (no namespace, or no /mnt),
    // with `why` (when given) saying why.
    std::string ReachThroughRootsOwn(const std::string& folder, std::string* why = nullptr)
    {
        auto fail = [&](const std::string& what) {
            if (why)
                *why = what;
            return folder;
        };
        if (m_mounted.empty())
            return fail("no mount namespace of this process's own");
        // Held open: the folder may itself lie below /mnt, which the tmpfs is about to cover.
        const int held = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (held < 0)
            return fail("cannot open " + folder + ": " + strerror(errno));
        std::string failure;
        if (!m_ownMounted && !CoverWithRootsOwn(failure)) {
            close(held);
            return fail(failure);
        }
        const std::string name = folder.substr(folder.rfind('/'));
        std::string alias = std::string(kRootsOwnPath) + name;
        struct stat st;
        for (int n = 2; lstat(alias.c_str(), &st) == 0; ++n)
            alias = std::string(kRootsOwnPath) + name + "-" + std::to_string(n);
        const std::string source = "/proc/self/fd/" + std::to_string(held);
        const bool laid = mkdir(alias.c_str(), 0755) == 0 && mount(source.c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) == 0;
        const int error = errno;
        close(held);
        if (!laid)
            return fail("cannot lay " + folder + " over " + alias + ": " + strerror(error));
        m_mounted.push_back(alias);
        return alias;
    }

    // Ends the mounts (the last first), takes away the folders made for kept ones, and lets go of the
    // mount point.
    void Release()
    {
        while (!m_mounted.empty()) {
            (void)umount2(m_mounted.back().c_str(), MNT_DETACH);
            m_mounted.pop_back();
        }
        // Made the deepest last; empty once their mounts are gone.
        for (auto made = m_made.rbegin(); made != m_made.rend(); ++made)
            (void)rmdir(made->c_str());
        m_made.clear();
        m_ownMounted = false;
        m_rootTempMountPoint.Release();
    }

private:
    struct Kept {
        std::string path; // resolved
        int held;         // opened before any place was laid over
    };

    // Lays a kept folder at its own path again, into scratch, the folder now laid over the place whose
    // path (with its last '/') is the first `placeLength` characters of it: the folders between are made
    // there, and remembered by their paths in scratch, which Release reaches once the place is bare
    // again (by the place's path it would reach the machine's own folders).
    bool LayAgain(const Kept& folder, size_t placeLength, const std::string& scratch, std::string& why)
    {
        for (size_t slash = folder.path.find('/', placeLength); ; slash = folder.path.find('/', slash + 1)) {
            const std::string step = folder.path.substr(0, slash);
            if (mkdir(step.c_str(), 0755) == 0)
                m_made.push_back(scratch + step.substr(placeLength - 1));
            else if (errno != EEXIST) {
                why = "cannot make " + step + " to lay " + folder.path + " there again: " + strerror(errno);
                return false;
            }
            if (slash == std::string::npos)
                break;
        }
        const std::string source = "/proc/self/fd/" + std::to_string(folder.held);
        if (mount(source.c_str(), folder.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            why = "cannot lay " + folder.path + " there again: " + strerror(errno);
            return false;
        }
        m_mounted.push_back(folder.path);
        return true;
    }

    static constexpr const char* kRootsOwnPath = "/mnt";

    // Lays the tmpfs of root's over /mnt, and each entry /mnt held over one of the same name and kind
    // in it (a link made again), with the mounts below it.
    bool CoverWithRootsOwn(std::string& why)
    {
        const int old = open(kRootsOwnPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (old < 0) {
            why = std::string("cannot open ") + kRootsOwnPath + ": " + strerror(errno);
            return false;
        }
        std::vector<std::string> names;
        if (DIR* dir = fdopendir(dup(old))) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            closedir(dir);
        }
        if (mount("tmpfs", kRootsOwnPath, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
            why = std::string("cannot lay a tmpfs over ") + kRootsOwnPath + ": " + strerror(errno);
            close(old);
            return false;
        }
        m_mounted.push_back(kRootsOwnPath);
        m_ownMounted = true;
        for (const std::string& name : names) {
            const std::string place = std::string(kRootsOwnPath) + "/" + name;
            struct stat st;
            if (fstatat(old, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone meanwhile
            if (S_ISLNK(st.st_mode)) {
                char target[4096];
                const ssize_t length = readlinkat(old, name.c_str(), target, sizeof target);
                if (length > 0 && static_cast<size_t>(length) < sizeof target &&
                    symlink(std::string(target, static_cast<size_t>(length)).c_str(), place.c_str()) == 0)
                    continue;
                why = "cannot make " + place + " again: " + strerror(errno);
                close(old);
                return false;
            }
            bool made = false;
            if (S_ISDIR(st.st_mode)) {
                made = mkdir(place.c_str(), 0755) == 0;
            } else {
                const int file = open(place.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                made = file >= 0;
                if (made)
                    close(file);
            }
            const std::string source = "/proc/self/fd/" + std::to_string(old) + "/" + name;
            if (!made || mount(source.c_str(), place.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
                why = "cannot lay " + place + " into the tmpfs over it again: " + strerror(errno);
                close(old);
                return false;
            }
            m_mounted.push_back(place);
        }
        close(old);
        return true;
    }

    bool m_ownMounted = false;
    OrvaneTestRootTempMountPoint m_rootTempMountPoint;
    std::vector<std::string> m_mounted;
    std::vector<std::string> m_made;
};
