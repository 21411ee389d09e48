// OrvaneRootRules: what a process running as root may work on. The one set of rules that the privileged
// worker and the wizard run as root (under sudo, or by root itself) both apply before anything changes,
// whichever road the work came by:
//
//  - Root's alone: owned by root and writable by nobody else. A sticky folder that others may write
//    (/tmp, /var/tmp) is not root's alone: once a name in it is gone, anyone may make it again.
//  - Whose a folder may be: root works only in a folder of root's or of the user it acts for (PKEXEC_UID,
//    SUDO_UID, else the real user); it never adopts, finishes, patches or uninstalls another user's.
//  - Where root installs or uninstalls: only where nobody but root and that user may change the
//    target or any folder above it. A menu entry points into the folder, and whoever opens it runs
//    what is there; and what others may put in a folder, or in its place, is nothing root may take
//    for the product and remove.
//  - Which folder is the product: it holds the anchor file (and, to uninstall, the uninstall's list);
//    or an uninstall began on it (OrvaneTargetFolder::IsPartlyRemoved): for root, root's own note of
//    the removal names it (OrvaneRemovalRecord) and it holds the uninstall's mark or nothing; a mark
//    alone, whoever made it, and an empty folder alone are nobody's product. What root then removes
//    in a folder of the user's it removes with the user's rights (OrvaneTargetFolder::RemoveTarget).
//
// Opening goes through OrvaneTargetFolder (no link anywhere on the path, checked on the descriptors).
#pragma once

#include "foundation/CXString.h"
#include "patch/OrvaneTargetFolder.h"
#include "system/CXFilePath.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class OrvaneRootRules {
public:
    OrvaneRootRules() = delete;

    enum class Use { Installation, Patch, Uninstall };

    // A path root takes as a target: absolute, no empty, "." or ".." element, no trailing '/'.
    static bool IsPlainAbsolutePath(const std::string& path);
    // Owned by root and writable by nobody else (group and others have no write bit, sticky or not).
    // A link counts by its owner alone (its mode means nothing).
    static bool IsRootsAlone(const struct stat& st);
    // Whether root may work in what st describes for user: it is root's or that user's.
    static bool MayBelongTo(const struct stat& st, uid_t user);
    // For a root installation: the first folder, from the one open at folderFd (whose path is path) up
    // to "/", that someone other than root and user may change (another owner, or a group or other
    // write bit); empty when there is none. "." when a folder cannot be examined.
    static std::string FindFolderOthersMayChange(int folderFd, const std::string& path, uid_t user);
    // Whether the open folder, whose path is path, is one an uninstall began on, by the one rule of
    // OrvaneTargetFolder::IsPartlyRemoved (root: its own note and the mark or nothing; a user: the mark,
    // or nothing and namedByOurs, something of ours names it).
    static bool IsPartlyRemoved(int folderFd, const CXFilePath& path, bool namedByOurs);
    // The same for the folder at path, opened without following a link at its name.
    static bool IsPartlyRemoved(const CXFilePath& folder, bool namedByOurs);

    // Opens and checks target for work by root acting for user, into folder (the folder itself, or for
    // an installation into a missing folder the folder it goes into): an absolute path without '.',
    // '..' or a link; a folder of root or of user; for an installation or an uninstall, a place nobody
    // else may change; for a patch or an uninstall, the product (see above; anchor is the product's
    // anchor file).
    // Empty, or the refusal in a sentence fit for the user with nothing held. Refusing a folder of a
    // user's while root acts for nobody (user 0) although a user was named, the refusal goes on to say
    // why root acts for nobody (CXSystemCall::WhyRootActsForNobody).
    static CXString OpenTarget(const CXFilePath& target, Use use, const CXString& anchor, uid_t user,
                               OrvaneTargetFolder& folder);

    // Test seam: the one folder above a root installation's target that others may change and that is
    // accepted all the same (a test's temporary folders lie in /tmp); empty restores none.
    static void SetAcceptedSharedFolderForTesting(const std::string& folder);
    // Whether folder is the one the test seam above accepts.
    static bool IsAcceptedSharedFolder(const std::string& folder);
};
