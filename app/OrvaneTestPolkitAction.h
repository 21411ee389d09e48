// Test support: the polkit action for a copy of the worker. The wizard of a user asks pkexec only for
// the worker that the installed polkit action names (OrvaneElevation::CheckWorkerForRights reads
// /usr/share/polkit-1/actions/org.orvane.patcher.policy), so a test, a benchmark or the tour that runs
// such a wizard on a copy of the program in a folder of its own gives that copy an action of its own:
// Write puts it into a scratch folder, which is then laid over polkit's folder in a mount namespace of
// the process's own (kActionsFolder, as one more place of OrvaneTestRootsPlaces, or a bind mount), or
// named to OrvaneElevation::SetPolkitActionsFolderForTesting in a test of the wizard's own process. The
// machine's actions stay as they were.
#pragma once

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class OrvaneTestPolkitAction {
public:
    static constexpr const char* kActionsFolder = "/usr/share/polkit-1/actions";
    static constexpr const char* kFileName = "org.orvane.patcher.policy";

    // The action naming worker, an absolute path, with XML's special characters written as entities.
    static std::string Text(const std::string& worker)
    {
        std::string path;
        for (char c : worker) {
            switch (c) {
            case '&': path += "&amp;"; break;
            case '<': path += "&lt;"; break;
            case '>': path += "&gt;"; break;
            case '"': path += "&quot;"; break;
            case '\'': path += "&apos;"; break;
            default: path += c;
            }
        }
        return "<policyconfig><action id=\"org.orvane.patcher\"><annotate "
               "key=\"org.freedesktop.policykit.exec.path\">" +
               path + "</annotate></action></policyconfig>\n";
    }

    // Writes the action naming worker into folder (an existing one), readable by all and written by
    // this process alone, as an installed action is; false, with errno, when it cannot.
    [[nodiscard]] static bool Write(const std::string& folder, const std::string& worker)
    {
        const std::string path = folder + "/" + kFileName;
        const std::string text = Text(worker);
        (void)unlink(path.c_str()); // a fresh file: its mode is the one given here
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fchmod(fd, 0644) == 0;
        const int error = errno;
        close(fd);
        errno = error;
        return written;
    }

    // Makes kActionsFolder when the machine has none (no polkit installed), so that a folder can be laid
    // over it; false, with errno, when it cannot.
    [[nodiscard]] static bool MakeMountPoint()
    {
        std::string folder;
        for (const char* part : {"/usr", "/share", "/polkit-1", "/actions"}) {
            folder += part;
            if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
        return true;
    }
};
