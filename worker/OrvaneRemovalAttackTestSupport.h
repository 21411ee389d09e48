// Test support: the folders a local user hands root's uninstall, each with the uninstall's mark left
// in it, to make root take it for a product whose removal began and remove what is there. Every road
// that uninstalls as root (the worker, the wizard run as root) must refuse each of them and remove
// nothing.
//
// Laid in a folder of the test's own (root's, reachable by the users): each target holds files of root
// and of the user, and a folder of root's with a file in it, and the mark made by one of three: the
// user root acts for, a second user, or root itself.
#pragma once

#include "patch/OrvaneTargetFolder.h"
#include "patch/OrvaneTaskTestSupport.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct OrvaneRemovalAttackRow {
    std::string name;
    std::string target;
    uid_t markMaker;
};

class OrvaneRemovalAttack {
public:
    // folder: the test's own (root's); user: the one root acts for; second: another one.
    OrvaneRemovalAttack(const std::string& folder, uid_t user, uid_t second) : m_user(user)
    {
        const struct {
            const char* name;
            mode_t mode;
            uid_t owner;
        } targets[] = {
            // A sticky folder anyone writes, as /tmp is.
            {"sticky", 01777, 0},
            {"open", 0777, 0},
            // The caller's home.
            {"home", 0755, user},
            // A folder of the user's that is no product.
            {"users", 0755, user},
        };
        for (const auto& target : targets)
            for (const uid_t maker : {user, second, uid_t(0)})
                m_rows.push_back({std::string(target.name) + " marked by " + std::to_string(maker), folder + "/" + target.name,
                                  maker});
        for (const auto& target : targets)
            m_modes.push_back({folder + "/" + target.name, target.mode, target.owner});
    }

    const std::vector<OrvaneRemovalAttackRow>& Rows() const { return m_rows; }

    // Lays the row's target afresh: true when all was made.
    bool Lay(const OrvaneRemovalAttackRow& row) const
    {
        for (const Target& target : m_modes) {
            if (target.path != row.target)
                continue;
            OrvaneTestRemoveTree(target.path);
            const std::string roots = target.path + "/roots";
            const std::string mark = target.path + "/" + OrvaneTargetFolder::kRemovalMarkName;
            return mkdir(target.path.c_str(), 0700) == 0 && chown(target.path.c_str(), target.owner, target.owner) == 0 &&
                   chmod(target.path.c_str(), target.mode) == 0 && mkdir(roots.c_str(), 0755) == 0 &&
                   OrvaneTestWriteFile(roots + "/kept", "root's") && OrvaneTestWriteFile(target.path + "/root-file", "root's") &&
                   OrvaneTestWriteFile(target.path + "/user-file", "the user's") &&
                   chown((target.path + "/user-file").c_str(), m_user, m_user) == 0 && OrvaneTestWriteFile(mark, "") &&
                   chown(mark.c_str(), row.markMaker, row.markMaker) == 0;
        }
        return false;
    }

private:
    struct Target {
        std::string path;
        mode_t mode;
        uid_t owner;
    };
    uid_t m_user;
    std::vector<OrvaneRemovalAttackRow> m_rows;
    std::vector<Target> m_modes;
};
