// CXScopedFileIdentity: the calling thread's file-system identity (setfsuid/setfsgid) lent to a
// user for one scope, so that a root process works in that user's folders with that user's rights:
// every link on the way is resolved as the user may resolve it, a folder the user may not write
// refuses root as well, and every file and folder made belongs to the user and the group.
//
// The identity is taken only when the process runs as root and the user is not root; otherwise
// there is nothing to take and the scope holds at once. The switch is checked (the kernel answers
// the identity in force, not whether it took the new one) and undone in the destructor; a switch
// that did not take leaves the old identity and IsHeld answers false: the caller must not go on.
//
// Only the calling thread is affected (the file-system identity is per thread); threads that run
// already keep root's, but a thread started inside the scope inherits the user's identity for good:
// start none there. Scopes nest: each restores what it found. The thread takes the user's own
// supplementary groups for the scope too (the kernel keeps them per thread when they are set with the
// system call itself), so that no group of root's opens what the user's groups would not: there is
// no form that keeps the caller's groups.
#pragma once

#include <sys/types.h>
#include <vector>

class CXScopedFileIdentity {
public:
    // A user's whole file identity.
    struct Identity {
        uid_t user = 0;
        gid_t group = 0;
        std::vector<gid_t> groups;
    };
    // The user's own identity as the account database names it: the primary group and the
    // supplementary groups. A user without an account has the private group of the same number and
    // no other.
    static Identity OfUser(uid_t uid);

    explicit CXScopedFileIdentity(const Identity& identity);
    CXScopedFileIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);
    ~CXScopedFileIdentity();
    CXScopedFileIdentity(const CXScopedFileIdentity&) = delete;
    CXScopedFileIdentity& operator=(const CXScopedFileIdentity&) = delete;

    // The identity of the user the program acts for (GetInvokingUserID, GetInvokingGroupID).
    static uid_t InvokingUser();
    static gid_t InvokingGroup();

    // True when the thread works with the user's rights now (or needed no switch).
    bool IsHeld() const { return m_held; }
    explicit operator bool() const { return m_held; }

private:
    void Take(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

    bool m_switched = false;
    bool m_groupsSwitched = false;
    std::vector<gid_t> m_oldGroups;
    bool m_held = true;
    uid_t m_oldUID = 0;
    gid_t m_oldGID = 0;
};
