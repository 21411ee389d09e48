// OrvaneWindowConfiguration: the product's description in "patch-config.txt" of the data folder, and
// the part of the wizard window that takes its values. The file is configuration text: the localised
// texts of every language under "locales" (one block per language code), the product's identity
// (anchor file, bundle identifier, installation folder name and identifier, window title), the
// publisher's web-service host, and optionally a built-in patch whose control and data files lie in
// the data folder.
//
// LoadConfigFile reads the file, picks the language (the user's preferred one among the codes
// offered, else "en", else the first code) and loads its texts over the English ones, so that a text
// missing in that language shows in English. The program calls it once per start, before it reads its
// command line; every road after that (the refusals, the headless check, the "settings" option, the
// window) takes the configuration it read.
// ReadBuiltInPatchConfiguration copies the keys into the members, with their defaults, and puts the
// built-in patch's addresses into the record; it runs again after every change of target, because
// loading a target's saved record replaces the addresses and the built-in ones must win. The wizard
// window derives from this class, so the pages read the members as the window's.
//
// A configuration counts as damaged when the file is missing, unreadable, not a regular file, empty,
// has no entry at its top level, names no usable "application-bundle-id" (the name of the product's
// settings folder) or names a "web-service-host" the program cannot reach (an IPv6 address, or no
// plain host); then ReadBuiltInPatchConfiguration answers false with nothing changed, and only the
// texts of a file that was read whole are loaded, to say what is wrong. Other missing keys take their
// defaults (no host: the online roads refuse to go on line).
//
// Main thread only. The parsed file is kept for the whole process; nothing of the program reads it
// again.
#pragma once

#include "app/OrvaneData.h"
#include "datanodes/DNBase.h"
#include "foundation/CXString.h"
#include "system/CXFilePath.h"
#include "worker/OrvaneWorker.h"

#include <utility>
#include <vector>

class OrvaneWindowConfiguration {
public:
    static constexpr const char* kConfigFileName = OrvaneWorker::kConfigFileName;
    static constexpr const char* kDefaultInstallationFolderName = "untitled.app";
    static constexpr const char* kDefaultWindowName = "Patch Installer";
    static constexpr const char* kDefaultOfflineDescription = "$(patch-offline-description)";

    OrvaneWindowConfiguration() = default;
    virtual ~OrvaneWindowConfiguration() = default;

    // Reads the data folder's "patch-config.txt" into the process's configuration and loads the
    // texts of the chosen language. False for a damaged configuration (its texts are loaded when the
    // file was read whole; GetConfigDamage says what is wrong).
    static bool LoadConfigFile();
    // Hands the language LoadConfigFile chose to the toolkit (its own texts, dates), which takes it
    // only once the platform's application object exists: the window's start calls it again then.
    static void UseLanguageInToolkit();
    // How many times this process has read the file (LoadConfigFile, ReadConfigFileAfresh).
    static int GetFileReadsForTesting();
    // Loads the texts of the language ChooseLanguage picks among root's "locales" (English under
    // it); answers that language. The headless check speaks the user's language this way too.
    static CXString LoadTexts(const DNValueRef& root);
    // The configuration LoadConfigFile read; the empty reference before it ran.
    static DNValueRef GetConfigRoot();
    // The language LoadConfigFile chose among codes (in file order), asking the platform first.
    static CXString ChooseLanguage(const std::vector<CXString>& codes);
    // Reads the data folder's "patch-config.txt" afresh, outside the process's configuration (LoadConfigFile
    // reads it this way, and so do tests). Never a null
    // reference; empty (and so damaged) when the file is not a regular file, is longer than
    // kMaximumConfigFileLength, or does not end cleanly (cut inside a block or a quoted value).
    // damage, when given, learns why the configuration is not usable, in the user's language (missing,
    // not a regular file, too large, cut short or not readable, no usable "application-bundle-id", the
    // host named and why it is not usable), or is emptied when it is usable. language, when given, has
    // the texts of the file's language loaded first (LoadTexts; only from a file read whole) and
    // learns it; a file that gives no texts (not read whole, or empty) has the program's own texts of
    // its damage loaded instead (GetOwnDamageTexts), in the user's language where the program carries
    // it (empty: English, the code's own).
    static DNValueRef ReadConfigFileAfresh(CXString* damage = nullptr, CXString* language = nullptr);
    // What the program says of a configuration whose texts are lost with it, in a language other than
    // English ("de"): the damaged sentence, the damages and the causes a read can answer. Empty for a
    // language the program does not carry.
    static std::vector<std::pair<CXString, CXString>> GetOwnDamageTexts(const CXString& language);
    static constexpr unsigned long kMaximumConfigFileLength = OrvaneWorker::kMaximumConfigFileLength;
    // Whether a configuration is usable (see above); the headless check and the "settings" option
    // refuse a damaged one before anything is written.
    static bool IsUsableConfiguration(const DNValueRef& root);
    // A bundle id that names one folder inside the configuration folder.
    static bool IsUsableBundleId(const CXString& bundleId);
    // The text a damaged configuration is reported with.
    static constexpr const char* kDamagedMessage = "This application is damaged. Please redownload it.";
    // The damage of a configuration whose "web-service-host" is host, in the user's language.
    static CXString DescribeHostDamage(const CXString& host);
    // Why LoadConfigFile found the configuration damaged, in the user's language; empty when it is not.
    static CXString GetConfigDamage();
    // The sentence a damaged configuration is reported with, its damage after it when known.
    static CXString DescribeDamage(const CXString& damage);
    // The top-level key's text from a configuration (empty when absent).
    static CXString GetConfigString(const DNValueRef& root, const char* key);
    // Whether a configuration carries its own patch ("patch-control-file"): such a copy installs or
    // patches from its data folder, and has no account or release stream to choose.
    static bool CarriesBuiltInPatch(const DNValueRef& root);
    // Whether the configuration installs the product ("patch-is-installation").
    static bool IsInstallationConfiguration(const DNValueRef& root);

    // Copies the configuration's keys into the members and the record; false, with nothing changed,
    // for a damaged configuration.
    bool ReadBuiltInPatchConfiguration();
    // True without a built-in patch; with one, true exactly when the record has a data address.
    bool IsDataInternalised() const;
    // The folder an installation named by folder goes into (OrvaneInstallationFolder::
    // GetTargetForGivenFolder with the built-in patch's operations): the folder itself when it is
    // missing or holds nothing but the product's own files, else the product's own folder inside it.
    CXFilePath GetInstallationTargetFor(const CXFilePath& folder) const;
    // The target the program works on for the one it was given ("--target"): an installation's folder
    // as GetInstallationTargetFor settles it, where the program settles it (the first stage; a
    // relaunched instance is handed the target its starter settled on); given unchanged otherwise. The
    // window takes it, and "--settings" rewrites the record of the same folder.
    CXFilePath GetTargetForGivenTarget(const CXFilePath& given) const;
    // The window's title for the road the program takes (uninstall, stream change, installation,
    // update), from the texts ("$orvane_window_title_uninstall", "..._stream", "..._install",
    // "..._update"); the configuration's window name where the texts have none.
    static CXString GetRoadTitle(const CXString& windowName, bool isInstallation);

    // Test seam: replaces the process's configuration (an empty reference makes it damaged).
    static void SetConfigRootForTesting(const DNValueRef& root);

    // The target's record: the account, stream and patch addresses.
    OrvaneData m_patchData;
    // Relative to the target: the file whose MD5 identifies the installed build.
    CXFilePath m_anchorFilePath;
    CXString m_applicationBundleId;
    CXString m_installationFolderName;
    // The build identifier sent for a fresh installation.
    CXString m_installationId;
    bool m_bIsInstallation = false;
    bool m_bHasBuiltInPatch = false;
    // The MD5 the anchor file must have for the built-in patch to apply.
    CXString m_patchAnchorChecksum;
    CXString m_patchOfflineDescription;
    // The window's title as the configuration and the road give it.
    CXString m_windowTitle;

protected:
    // The window shows the title; the base only keeps it.
    virtual void SetConfiguredTitle(const CXString& title) { m_windowTitle = title; }
};
