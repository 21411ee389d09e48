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
#pragma once

#include "foundation/CXString.h"
#include "system/CXFilePath.h"

class OrvaneInstalledProduct {
public:
    // Where a fresh installation goes unless the user picks another folder.
    static constexpr const char* kDefaultInstallationFolder = "/opt";

    // The product's folder, or the empty path when no usable desktop entry names one.
    static CXFilePath FindByBundleId(const CXString& bundleId);
    // The folder of one desktop entry's text as described above (empty when it names none).
    static CXFilePath FolderFromDesktopEntry(const CXString& entryText);

    // The default installation folder: kDefaultInstallationFolder unless a test set another.
    static CXFilePath GetDefaultInstallationFolder();
    // Test seam: an empty path restores the constant.
    static void SetDefaultInstallationFolderForTesting(const CXFilePath& folder);
};
