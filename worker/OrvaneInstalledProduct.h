// OrvaneInstalledProduct: where the product this program patches lives on this computer, and where a
// fresh installation goes by default.
//
// An installed product announces itself with a desktop entry named "<bundle id>.desktop" in the
// "applications" folder of XDG_DATA_HOME (default "~/.local/share") and then of each folder of
// XDG_DATA_DIRS (default "/usr/local/share:/usr/share"), the first found wins. Its folder is the
// entry's "Path=" when that is absolute, else the folder of the program its "Exec=" names (an absolute
// path, optionally quoted). Only keys of the "[Desktop Entry]" group count.
//
// A bundle id that could leave the applications folder (empty, with '/', or starting with '.') finds
// nothing. The entry is read up to 64 KiB; a longer file is taken as not an entry at all.
//
// A successful installation registers the product this way (Register): the entry goes to the
// "applications" folder of XDG_DATA_HOME for a product the user installed, of /usr/local/share for
// one a root instance installed that is root's through and through (its folder, everything in it and
// every folder above it root's and writable by nobody else). A root instance registers any other
// product for its owner only (the folder's owner, else the user it acts for): in that user's
// ~/.local/share/applications, written with that user's file identity, never for every user. The
// entry is written beside its place and renamed into it (never through a link), mode 0644. An entry at that place that this program did not write (the
// product ships its own) is kept. A successful uninstall removes the entry the lookup finds for that
// folder, when this program wrote it (Unregister).
#pragma once

#include "foundation/CXString.h"
#include "system/CXFilePath.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/stat.h>

class OrvaneInstalledProduct {
public:
    // Where a fresh installation goes unless the user picks another folder: root's is the system's
    // folder for added software, a user's the folder in their home where games usually go (so that a
    // default installation needs no administrator).
    static constexpr const char* kDefaultInstallationFolder = "/opt";
    static constexpr const char* kUserInstallationFolderName = "Games";

    // For a folder named as the product's own that is not the product but holds it, as a disk's mount
    // root or the folder an installation was made in does: the product's folder inside it (folder
    // joined with the installation folder's name, when that holds the anchor file as a regular file,
    // looked at without following a link at either name). Empty otherwise. It is only ever said to the
    // user, never worked on: a road that refuses a folder as the product names the one to give instead.
    static CXFilePath FindProductInside(const CXFilePath& folder, const CXString& folderName, const CXFilePath& anchor);
    // refusal, a refusal of folder as the product's own, followed by the folder to name instead
    // ("$orvane_target_product_inside") when FindProductInside finds one; refusal alone otherwise.
    static CXString WithProductInside(const CXString& refusal, const CXFilePath& folder, const CXString& folderName,
                                      const CXFilePath& anchor);

    // The product's folder, or the empty path when no usable desktop entry names one.
    static CXFilePath FindByBundleId(const CXString& bundleId);
    // The folder of one desktop entry's text as described above (empty when it names none).
    static CXFilePath FolderFromDesktopEntry(const CXString& entryText);

    // Writes "<bundle id>.desktop" for the product installed in folder: Type=Application, Name, Exec the
    // anchor program (quoted), Path the folder, Icon when the folder holds "icon.png", "icon.svg" or
    // "icon.xpm", and a mark that this program wrote it. Refuses (false) a bad bundle id, a relative
    // folder or a folder whose text an entry could not carry and read back unchanged (quotes, '\',
    // '`', '$', '%', control bytes, a blank at either end of the path, bytes that are not UTF-8), then
    // with failure, when given, saying why in a line fit for the user; keeps (true, nothing written)
    // an entry there that is not ours.
    static bool Register(const CXString& bundleId, const CXString& name, const CXFilePath& folder,
                         const CXFilePath& anchor, CXString* failure = nullptr);
    // Removes the entry of our own that the lookup finds for the bundle id when it names folder, in
    // the folder Register writes to. True when one was removed. The place depends on who owns the
    // folder, so it is decided while the folder is still there: an uninstall takes it with
    // GetRegistrationPlace before its work and hands it to the second form once the folder is gone.
    static bool Unregister(const CXString& bundleId, const CXFilePath& folder);
    static bool Unregister(const CXString& bundleId, const CXFilePath& folder, const CXFilePath& applications,
                           int64_t owner);
    // What an uninstall cut short between removing the product's folder and removing its entry leaves:
    // the entry of our own the lookup finds for the bundle id, naming a folder that is gone. Gives that
    // folder and the place to hand to Unregister, taken from where the entry was found, as
    // GetRegistrationPlace gave it while the folder was there: the folder Register writes to, with the
    // process's own identity; for root also a user's own applications folder holding an entry that
    // user owns, with that user's identity. False for anything else (no entry, not ours, its folder
    // still there, or found elsewhere).
    static bool FindLeftoverEntry(const CXString& bundleId, CXFilePath& folder, CXFilePath& applications,
                                  int64_t& owner);
    // The same leftover when it is root's and this process may not remove it: for a process that is not
    // root, the lookup's entry in the system's applications folder (the one a root instance registers
    // in), ours, a regular file root's alone, naming a folder that is gone. Gives that folder; only the
    // privileged worker can then remove the entry (RemoveRootsLeftoverEntry).
    static bool FindRootsLeftoverEntry(const CXString& bundleId, CXFilePath& folder);
    // For root: removes the entry "<bundle id>.desktop" of the system's applications folder that names
    // folder when folder is gone. Everything a user could have laid is refused: the applications folder
    // is opened with no link on its path and must be root's alone, the entry is opened on that
    // descriptor without following a link and must be a regular file with one name, root's alone, ours,
    // naming exactly folder (absolute); folder must be missing. The entry is removed by its name in the
    // held folder only while that name still holds the file that was checked. Empty when removed, else
    // the reason in a line fit for the user, nothing removed.
    // With removed (the product's folder as an uninstall opened it: device and inode), the folder's
    // name may also hold something else now (the folder moved away during the removal and another
    // thing put there): the entry names a product that is no longer there either way, and goes. Only
    // the very folder the uninstall opened, still at its name, keeps it.
    static CXString RemoveRootsLeftoverEntry(const CXString& bundleId, const CXFilePath& folder,
                                             const struct stat* removed = nullptr);
    // Whether root's own entry "<bundle id>.desktop" in the system's applications folder names folder:
    // the folder is root's alone and reached without a link, the entry a regular file with one name,
    // root's alone and written by this program. What tells a root instance that a folder holding the
    // product is its own installation cut short before its record; a user's entry proves nothing to root.
    static bool IsNamedByRootsEntry(const CXString& bundleId, const CXFilePath& folder);
    // The system's applications folder, where a root instance registers a product root's through and
    // through ("/usr/local/share/applications", or the test seam's).
    static CXFilePath GetSystemApplicationsFolder();
    // The folder Register writes to: "<XDG_DATA_HOME or ~/.local/share>/applications" for an ordinary
    // process, "/usr/local/share/applications" for root.
    static CXFilePath GetRegistrationFolder();
    // The folder Register and Unregister use for the product in folder (see above), and the user
    // whose file identity writes it (-1: the process's own). False when no one may have it.
    static bool GetRegistrationPlace(const CXFilePath& folder, CXFilePath& applications, int64_t& owner);

    // The default installation folder: kDefaultInstallationFolder for root and for the administrator's
    // window (OrvaneRootsHalf), the home folder's
    // kUserInstallationFolderName ("~/Games") for a user (kDefaultInstallationFolder when no home is
    // known); a test may set another.
    static CXFilePath GetDefaultInstallationFolder();
    // Test seam: an empty path restores the constant.
    static void SetDefaultInstallationFolderForTesting(const CXFilePath& folder);
    // Test seam: the applications folder a root instance writes to, in place of
    // /usr/local/share/applications; an empty path restores it.
    static void SetSystemApplicationsFolderForTesting(const CXFilePath& folder);
    // Test seam: the home folder of a user, in place of the password database's; empty restores it.
    static void SetHomeOfUserForTesting(std::function<std::string(uid_t)> home);
};
