#include "app/OrvaneWindowConfiguration.h"

#include "app/DidedMain.h"
#include "app/OrvaneInstallationFolder.h"
#include "app/OrvaneWebService.h"
#include "datanodes/DNMemory.h"
#include "datanodes/TextConfig.h"
#include "foundation/CXDebug.h"
#include "platform/qt/CageApplication.h"
#include "streams/CXStreamFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "system/CXDataFilePath.h"
#include "system/CXLocalisedString.h"
#include "system/CXSystemCall.h"

namespace {

// The process's configuration: filled once by LoadConfigFile, read by every later
// ReadBuiltInPatchConfiguration.
DNValueRef s_patchConfig;
// Why s_patchConfig is damaged, as LoadConfigFile found it; empty when it is not.
CXString s_configDamage;
// The language LoadConfigFile loaded the texts of; empty: English, the code's own.
CXString s_configLanguage;
// How many times the file was read.
int s_fileReads = 0;

bool IsUsable(const DNValueRef& root) { return OrvaneWindowConfiguration::IsUsableConfiguration(root); }

// The product's identity: entries at all, and a bundle id that can name its settings folder.
bool HasProductIdentity(const DNValueRef& root)
{
    return root && root->Count() != 0 &&
           OrvaneWindowConfiguration::IsUsableBundleId(
               OrvaneWindowConfiguration::GetConfigString(root, "application-bundle-id"));
}

DNValueRef GetValue(const DNValueRef& root, const char* key)
{
    DNIteratorRef entry = root->GetByKey(DNRawData(key));
    if (!entry || entry->IsNULL())
        return DNValue::GetNULLRef();
    return entry->GetValue();
}

// The text of a key; the default when the key is absent or its text is empty.
CXString GetTextOrDefault(const DNValueRef& root, const char* key, const char* defaultText)
{
    CXString text = GetValue(root, key)->AsString(CXString());
    return text.IsEmpty() && defaultText ? CXString(defaultText) : text;
}

} // namespace

DNValueRef OrvaneWindowConfiguration::ReadConfigFileAfresh(CXString* damage, CXString* language)
{
    // The configuration holds a product's keys and its texts in a few languages: tens of kilobytes. A
    // text the reader does not finish cleanly (cut inside a block or a quoted value) is damaged: the
    // keys before the cut would pass for the whole configuration.
    ++s_fileReads;
    CXResultCode why;
    int error = 0;
    DNValueRef root = TextConfig::ReadWholeFile(GetDataFilePath(kConfigFileName), kMaximumConfigFileLength, &why, &error);
    if (why.IsFailure())
        CXDebugPrint("OrvaneWindowConfiguration::ReadConfigFileAfresh> '%s' is not usable (%s, errno %d)", kConfigFileName,
                     why.GetName(), error);
    // A file read whole speaks its language, also when it names no usable product or host: what is
    // wrong with it is said in that language then.
    if (language) {
        *language = root && root->Count() != 0 ? LoadTexts(root) : CXString();
        // The file's texts are lost with it: the user still reads why in the user's language.
        if (!root || root->Count() == 0) {
            const CXString own = ChooseLanguage({CXString("en"), CXString("de")});
            if (own != "en") {
                CXLocalisedStringLoadPairs(nullptr, GetOwnDamageTexts(own));
                *language = own;
            }
        }
    }
    if (damage) {
        damage->Clear();
        // A failed open or read is said by the system's own cause (a link loop, a folder in the way,
        // a broken disk), which the result code folds together with others.
        if (error == ENOENT || (error == 0 && why == CXResultCode::NotFound))
            *damage = CXLocalisedStringOr("$orvane_config_missing", "data/$1 is missing", kConfigFileName);
        else if (error != 0)
            *damage = CXLocalisedStringOr("$orvane_config_unreadable", "data/$1 cannot be read ($2)", kConfigFileName,
                                          CXLocalisedErrnoText(error));
        else if (why == CXResultCode::WrongFormat)
            *damage = CXLocalisedStringOr("$orvane_config_not_a_file", "data/$1 is not a regular file", kConfigFileName);
        else if (why == CXResultCode::DataLost)
            *damage = CXLocalisedStringOr("$orvane_config_too_large", "data/$1 is larger than $2 bytes", kConfigFileName,
                                          static_cast<long long>(kMaximumConfigFileLength));
        else if (why == CXResultCode::BadFormat)
            *damage = CXLocalisedStringOr("$orvane_config_cut",
                                          "data/$1 is cut short or cannot be read as a configuration (it ends inside "
                                          "a block or a quoted value, or nests too deeply)",
                                          kConfigFileName);
        else if (why.IsFailure())
            *damage = CXLocalisedStringOr("$orvane_config_unreadable", "data/$1 cannot be read ($2)", kConfigFileName,
                                          CXLocalisedResultText(why));
        else if (!HasProductIdentity(root))
            *damage = CXLocalisedStringOr("$orvane_config_no_bundle_id",
                                          "data/$1 names no usable \"application-bundle-id\"", kConfigFileName);
        else if (!IsUsableConfiguration(root))
            *damage = DescribeHostDamage(GetConfigString(root, OrvaneWebService::kHostKey));
    }
    return root;
}

std::vector<std::pair<CXString, CXString>> OrvaneWindowConfiguration::GetOwnDamageTexts(const CXString& language)
{
    static const char* const kGerman[][2] = {
        {"$orvane_application_damaged", "Dieses Programm ist beschädigt. Bitte laden Sie es erneut herunter."},
        {"$orvane_config_missing", "data/$1 fehlt"},
        {"$orvane_config_not_a_file", "data/$1 ist keine gewöhnliche Datei"},
        {"$orvane_config_too_large", "data/$1 ist größer als $2 Bytes"},
        {"$orvane_config_cut", "data/$1 ist abgeschnitten oder keine lesbare Konfiguration (sie endet in einem Block "
                               "oder einem Text in Anführungszeichen, oder ist zu tief verschachtelt)"},
        {"$orvane_config_unreadable", "data/$1 kann nicht gelesen werden ($2)"},
        {"$orvane_config_no_bundle_id", "data/$1 nennt keine verwendbare \"application-bundle-id\""},
        {"$result_not_initialised", "es ist nicht bereit"},
        {"$result_not_implemented", "das wird nicht unterstützt"},
        {"$result_eof", "die Daten enden zu früh"},
        {"$result_param_err", "die Anfrage ist nicht gültig"},
        {"$result_data_lost", "ein Ein- oder Ausgabefehler ist aufgetreten, oder der Datenträger ist voll"},
        {"$result_not_found", "es wurde nicht gefunden"},
        {"$result_node_busy", "es wird verwendet"},
        {"$result_access_denied", "der Zugriff wurde verweigert"},
        {"$result_bad_format", "die Daten sind beschädigt"},
        {"$result_time_out", "es hat zu lange gedauert"},
        {"$result_wrong_format", "es ist nicht von der erwarteten Art"},
        {"$result_internal_failure", "ein interner Fehler ist aufgetreten"},
        {"$result_would_block", "es ist beschäftigt; versuchen Sie es erneut"},
        {"$result_other", "Fehler $1"},
        // What the open and the reads of the file can answer.
        {"$errno_access", "der Zugriff wurde verweigert"},
        {"$errno_not_permitted", "der Vorgang ist nicht erlaubt"},
        {"$errno_not_folder", "ein Teil des Pfades ist kein Ordner"},
        {"$errno_is_folder", "es ist ein Ordner"},
        {"$errno_link", "ein symbolischer Link steht im Weg"},
        {"$errno_name_too_long", "der Dateiname ist zu lang"},
        {"$errno_io", "ein Ein- oder Ausgabefehler ist aufgetreten"},
        {"$errno_too_many_open", "zu viele Dateien sind geöffnet"},
        {"$errno_no_memory", "es ist nicht genug Speicher frei"},
        {"$errno_file_too_large", "die Datei ist zu groß für das Dateisystem oder die erlaubte Grenze"},
        {"$errno_overflow", "ein Wert ist zu groß für seinen Typ"},
        {"$errno_interrupted", "der Vorgang wurde unterbrochen"},
        {"$errno_try_again", "es ist im Moment nicht verfügbar"},
        {"$errno_no_device", "das Gerät existiert nicht oder ist nicht bereit"},
        {"$errno_no_medium", "kein Datenträger ist eingelegt, oder er ist von falscher Art"},
        {"$errno_invalid", "das System wies die Anfrage als ungültig zurück"},
        {"$errno_stale", "die Datei ist auf dem Netzwerk-Dateisystem nicht mehr gültig"},
        {"$errno_damaged_file_system", "das Dateisystem ist beschädigt"},
        {"$errno_damaged_data", "die gelesenen Daten sind beschädigt"},
        {"$errno_no_key", "der Schlüssel des verschlüsselten Ordners ist nicht verfügbar"},
    };
    std::vector<std::pair<CXString, CXString>> texts;
    if (language == "de")
        for (const auto& [key, text] : kGerman)
            texts.emplace_back(CXString(key), CXString(text));
    return texts;
}

bool OrvaneWindowConfiguration::IsUsableBundleId(const CXString& bundleId)
{
    // It names the settings folder inside the configuration folder: it must name one folder there.
    const char* text = bundleId.GetCString();
    return !bundleId.IsEmpty() && text[0] != '.' && !strchr(text, '/') && strlen(text) == bundleId.GetLength();
}

bool OrvaneWindowConfiguration::IsUsableConfiguration(const DNValueRef& root)
{
    if (!HasProductIdentity(root))
        return false;
    // A host is needed only by the online roads, but one that is named must be one the program can
    // reach: every road refuses it alike, naming it, before anything is asked or written.
    const CXString host = GetConfigString(root, OrvaneWebService::kHostKey);
    return host.IsEmpty() || OrvaneWebService::IsPlainHost(host);
}

CXString OrvaneWindowConfiguration::DescribeHostDamage(const CXString& host)
{
    if (host.IsEmpty())
        return CXLocalisedStringOr("$orvane_config_no_host", "data/$1 names no \"$2\"", kConfigFileName,
                                   OrvaneWebService::kHostKey);
    return CXLocalisedStringOr("$orvane_config_host", "data/$1 names no usable \"$2\": $3", kConfigFileName,
                               OrvaneWebService::kHostKey, OrvaneWebService::DescribeHostFault(host));
}

CXString OrvaneWindowConfiguration::GetConfigString(const DNValueRef& root, const char* key)
{
    if (!root)
        return CXString();
    return GetValue(root, key)->AsString(CXString());
}

bool OrvaneWindowConfiguration::CarriesBuiltInPatch(const DNValueRef& root)
{
    return root && !GetTextOrDefault(root, "patch-control-file", nullptr).IsEmpty();
}

bool OrvaneWindowConfiguration::IsInstallationConfiguration(const DNValueRef& root)
{
    return root && GetValue(root, "patch-is-installation")->AsBool(false);
}

DNValueRef OrvaneWindowConfiguration::GetConfigRoot() { return s_patchConfig; }

void OrvaneWindowConfiguration::SetConfigRootForTesting(const DNValueRef& root)
{
    s_patchConfig = root;
    s_configDamage = CXString();
    s_configLanguage = CXString();
}

CXString OrvaneWindowConfiguration::GetConfigDamage() { return s_configDamage; }

CXString OrvaneWindowConfiguration::DescribeDamage(const CXString& damage)
{
    const CXString sentence = CXLocalisedStringOr("$orvane_application_damaged", kDamagedMessage);
    if (damage.IsEmpty())
        return sentence;
    return CXString::Fromf("%s (%s)", sentence.GetCString(), damage.GetCString());
}

CXString OrvaneWindowConfiguration::ChooseLanguage(const std::vector<CXString>& codes)
{
    if (codes.empty())
        return CXString();
    std::vector<CXString> preferred = CXSystemCall::GetSystemPreferredLanguages(codes);
    if (!preferred.empty())
        return preferred.front();
    for (const CXString& code : codes)
        if (code == "en")
            return code;
    return codes.front();
}

bool OrvaneWindowConfiguration::LoadConfigFile()
{
    s_patchConfig = ReadConfigFileAfresh(&s_configDamage, &s_configLanguage);
    UseLanguageInToolkit();
    return IsUsable(s_patchConfig);
}

void OrvaneWindowConfiguration::UseLanguageInToolkit()
{
    // The toolkit's own texts (the folder chooser, key names in the menus, the box of a damaged
    // configuration) and dates follow the texts' language.
    if (!s_configLanguage.IsEmpty())
        CageApplication::UseLanguage(s_configLanguage);
}

int OrvaneWindowConfiguration::GetFileReadsForTesting() { return s_fileReads; }

CXString OrvaneWindowConfiguration::LoadTexts(const DNValueRef& root)
{
    DNValueRef locales = GetValue(root, "locales");
    std::vector<CXString> codes;
    for (DNIteratorRef it = locales->GetFirst(); it && !it->IsNULL(); it->Inc())
        codes.push_back(it->GetKey()->AsString(CXString()));
    CXString language = ChooseLanguage(codes);
    // English first, then the chosen language over it: a text the chosen language lacks shows in
    // English rather than as its key.
    if (language != "en")
        for (const CXString& code : codes)
            if (code == "en")
                CXLocalisedStringLoad(nullptr, GetValue(locales, "en"));
    if (!language.IsEmpty())
        CXLocalisedStringLoad(nullptr, GetValue(locales, language.GetCString()));
    return language;
}

bool OrvaneWindowConfiguration::ReadBuiltInPatchConfiguration()
{
    const DNValueRef root = s_patchConfig;
    if (!IsUsable(root))
        return false;

    m_anchorFilePath = CXFilePath(GetTextOrDefault(root, "patch-anchor-file", nullptr));
    m_applicationBundleId = GetTextOrDefault(root, "application-bundle-id", nullptr);
    m_installationFolderName = GetTextOrDefault(root, "installation-folder-name", kDefaultInstallationFolderName);
    m_installationId = GetTextOrDefault(root, "installation-id", nullptr);
    const CXString windowName = GetTextOrDefault(root, "window-name", kDefaultWindowName);

    const CXString controlFile = GetTextOrDefault(root, "patch-control-file", nullptr);
    m_bHasBuiltInPatch = CarriesBuiltInPatch(root);
    m_bIsInstallation = IsInstallationConfiguration(root);
    if (m_bIsInstallation)
        g_bShouldLaunchTargetOnExit = true;

    if (m_bHasBuiltInPatch) {
        m_patchData.m_patchControlURI = GetDataFilePath(controlFile.GetCString()).AsFileURIString();
        const CXString dataFile = GetTextOrDefault(root, "patch-data-file", nullptr);
        if (dataFile.IsEmpty())
            m_patchData.m_patchDataURI.Clear();
        else
            m_patchData.m_patchDataURI = GetDataFilePath(dataFile.GetCString()).AsFileURIString();
        if (!m_bIsInstallation)
            m_patchAnchorChecksum = GetTextOrDefault(root, "patch-anchor-checksum", nullptr);
        m_patchOfflineDescription = GetTextOrDefault(root, "patch-offline-description", kDefaultOfflineDescription);
    }

    // Uninstalling always runs as a built-in installation-mode sequence. This comes after the launch
    // flag above on purpose: an uninstall launches nothing at the end.
    if (g_bIsUninstall) {
        m_bHasBuiltInPatch = true;
        m_bIsInstallation = true;
    }
    SetConfiguredTitle(GetRoadTitle(windowName, m_bIsInstallation));
    return true;
}

CXString OrvaneWindowConfiguration::GetRoadTitle(const CXString& windowName, bool isInstallation)
{
    // Uninstalling is an installation-mode road too: it is asked first.
    const char* key = g_bIsUninstall                ? "$orvane_window_title_uninstall"
                      : g_bShouldSetPatchStreamOnly ? "$orvane_window_title_stream"
                      : isInstallation              ? "$orvane_window_title_install"
                                                    : "$orvane_window_title_update";
    const CXString title = CXLocalisedString(CXString(key));
    return title.IsEmpty() || title == key ? windowName : title;
}

CXFilePath OrvaneWindowConfiguration::GetInstallationTargetFor(const CXFilePath& folder) const
{
    return OrvaneInstallationFolder::GetTargetForGivenFolder(
        folder, m_installationFolderName, OrvaneInstallationFolder::ReadOperations(m_patchData.m_patchControlURI),
        m_applicationBundleId);
}

CXFilePath OrvaneWindowConfiguration::GetTargetForGivenTarget(const CXFilePath& given) const
{
    if (!given || !m_bIsInstallation || g_bIsUninstall || g_escalationStage != 0)
        return given;
    return GetInstallationTargetFor(given);
}

bool OrvaneWindowConfiguration::IsDataInternalised() const
{
    if (!m_bHasBuiltInPatch)
        return true;
    return !m_patchData.m_patchDataURI.IsEmpty();
}
