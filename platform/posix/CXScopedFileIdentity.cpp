#include "platform/posix/CXScopedFileIdentity.h"

#include "foundation/CXDebug.h"
#include "platform/posix/CXPasswordEntry.h"
#include "platform/posix/CXPlatformGlue.h"

#include <grp.h>

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// setfsuid and setfsgid answer the identity in force before the call; an invalid id changes
// nothing, so asking with one reads the current identity.
uid_t CurrentFileUID() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
gid_t CurrentFileGID() { return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))); }

} // namespace

CXScopedFileIdentity::Identity CXScopedFileIdentity::OfUser(uid_t uid)
{
    Identity identity;
    identity.user = uid;
    identity.group = static_cast<gid_t>(uid);
    CXPasswordEntry entry;
    if (entry.Read(uid) && entry.Get()->pw_name) {
        identity.group = entry.Get()->pw_gid;
        int count = 32;
        for (int attempt = 0; attempt < 8; ++attempt) {
            identity.groups.assign(static_cast<size_t>(count), 0);
            int wanted = count;
            if (getgrouplist(entry.Get()->pw_name, identity.group, identity.groups.data(), &wanted) >= 0) {
                identity.groups.resize(static_cast<size_t>(wanted));
                return identity;
            }
            count = wanted > count ? wanted : count * 2;
        }
    }
    // No account, or more groups than we care to list: the primary group alone, never root's.
    identity.groups.assign(1, identity.group);
    return identity;
}

CXScopedFileIdentity::CXScopedFileIdentity(const Identity& identity)
{
    Take(identity.user, identity.group, identity.groups);
}

CXScopedFileIdentity::CXScopedFileIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    Take(uid, gid, groups);
}

void CXScopedFileIdentity::Take(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    if (geteuid() != 0 || uid == 0)
        return;
    // The C library's setgroups would change every thread of the process: the system call itself
    // changes this thread's alone.
    const int count = getgroups(0, nullptr);
    m_oldGroups.assign(static_cast<size_t>(count > 0 ? count : 0), 0);
    if (count < 0 || getgroups(count, m_oldGroups.data()) != count ||
        syscall(SYS_setgroups, groups.size(), groups.data()) != 0) {
        m_held = false;
        CXDebugPrint("CXScopedFileIdentity> cannot take the groups of user %lu", static_cast<unsigned long>(uid));
        return;
    }
    m_groupsSwitched = true;
    m_oldUID = CurrentFileUID();
    m_oldGID = CurrentFileGID();
    m_switched = true;
    // The group first: with a user's file identity the thread may still change it (setting the
    // group needs a capability of its own), but the order keeps the two steps independent.
    (void)setfsgid(gid);
    (void)setfsuid(uid);
    m_held = CurrentFileUID() == uid && CurrentFileGID() == gid;
    if (!m_held)
        CXDebugPrint("CXScopedFileIdentity> cannot take the file identity of user %lu, group %lu",
                     static_cast<unsigned long>(uid), static_cast<unsigned long>(gid));
}

CXScopedFileIdentity::~CXScopedFileIdentity()
{
    if (m_switched) {
        (void)setfsuid(m_oldUID);
        (void)setfsgid(m_oldGID);
        if (CurrentFileUID() != m_oldUID || CurrentFileGID() != m_oldGID)
            CXDebugBreak("CXScopedFileIdentity> cannot restore the file identity");
    }
    if (m_groupsSwitched && syscall(SYS_setgroups, m_oldGroups.size(), m_oldGroups.data()) != 0)
        CXDebugBreak("CXScopedFileIdentity> cannot restore the groups");
}

uid_t CXScopedFileIdentity::InvokingUser() { return GetInvokingUserID(); }
gid_t CXScopedFileIdentity::InvokingGroup() { return GetInvokingGroupID(); }
