/*
 * Drives the configuration's loading and reading end to end: a test lays a "data/patch-config.txt"
 * in a temporary folder, has LoadConfigFile parse it into the process's static state, then checks
 * the damage text, the loaded texts or the members that ReadBuiltInPatchConfiguration fills. That
 * state, the loaded texts and the command-line globals outlive a test, so the fixture resets them
 * around each one, and loops over rows reset what the next row could inherit. The user's language
 * comes from a fake environment rather than the machine's. ReadBuiltInPatchConfiguration reads
 * only what an earlier LoadConfigFile kept, so the load has to come first.
 */
#include "app/OrvaneWindowConfiguration.h"

#include "app/DidedMain.h"
#include "app/OrvaneTestSupport.h"
#include "datanodes/TextConfig.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXSystemCall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

namespace {

// Passes the length along, so a zero byte inside the text would show up as a difference instead of
// ending the comparison early.
std::string S(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

// Stands in for the process's environment while a test runs. It is static because LookupFake is a
// plain function pointer and can carry no state of its own; SetUp empties it.
std::map<std::string, std::string> s_environment;
// Answers like getenv: null for a name that is not set. The pointer refers to the map's own
// string, so it holds only until that entry is changed or erased.
const char* LookupFake(const char* name)
{
    auto found = s_environment.find(name);
    return found == s_environment.end() ? nullptr : found->second.c_str();
}

// Gives each test an empty data folder and an empty environment. m_folder is a member, so it is
// constructed before SetUp and outlives TearDown.
class OrvaneWindowConfigurationTest : public ::testing::Test {
protected:
    // The framework comes up first and the globals are reset before anything reads them. The
    // startup directory is the parent of "data", so that GetDataFilePath and WriteConfig mean the
    // same file. The environment is emptied before the lookup is installed, so no language is
    // preferred until a test sets LANGUAGE.
    void SetUp() override
    {
        OrvaneTestInitFramework();
        ResetDidedGlobalsForTesting();
        mkdir((m_folder / "data").c_str(), 0755);
        SetDataFileStartupDirectoryForTesting(m_folder.FilePath());
        s_environment.clear();
        CXSystemCall::SetEnvironmentForTesting(&LookupFake);
    }
    // Undoes what SetUp and the test left in static state. Setting an empty root also clears the
    // stored damage and language; the texts live apart from it and need their own unload. The
    // count of file reads is not reset.
    void TearDown() override
    {
        CXSystemCall::SetEnvironmentForTesting(nullptr);
        SetDataFileStartupDirectoryForTesting(CXFilePath());
        OrvaneWindowConfiguration::SetConfigRootForTesting(DNValueRef());
        CXLocalisedStringUnload(nullptr);
        ResetDidedGlobalsForTesting();
    }
    // A failed ASSERT here returns from this helper only. The test goes on and is marked as
    // failed, so later failures in it may just follow from a file that was not written.
    void WriteConfig(const std::string& text) { ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/patch-config.txt", text)); }
    // Builds the expected address by the same calls as ReadBuiltInPatchConfiguration, because the
    // temporary folder's path is not known beforehand. It depends on the startup directory that
    // SetUp sets.
    std::string DataURI(const char* name) const { return S(GetDataFilePath(name).AsFileURIString()); }

    OrvaneTestFolder m_folder;
};

// Each row fails IsUsableConfiguration at the identity check: either the root has no entries, or
// the bundle id cannot name a folder. "../x" is refused twice over, for its leading dot and for
// its slash.
TEST_F(OrvaneWindowConfigurationTest, DamagedConfigurationLoadsNoTextsAndChangesNothing)
{
    struct {
        const char* name;
        const char* text; // null: no file
        mode_t special;   // a special file in its place (S_IFIFO, S_IFDIR), else 0
    } rows[] = {
        {"Missing", nullptr, 0},
        {"Empty", "", 0},
        {"OnlyComments", "; nothing here\n", 0},
        // Without the product's identity the record would have no folder of its own.
        {"NoBundleId", "patch-anchor-file \"bin/game\"\nweb-service-host example.com\n", 0},
        {"BundleIdLeavingTheFolder", "application-bundle-id \"../x\"\n", 0},
        // A FIFO is never waited on.
        {"FIFO", nullptr, S_IFIFO},
        {"Folder", nullptr, S_IFDIR},
    };
    for (const auto& row : rows) {
        const std::string path = m_folder / "data/patch-config.txt";
        // The row before may have left a file, a FIFO or a folder. unlink removes the first two
        // and rmdir the last; the call that does not fit fails, and its result is ignored on
        // purpose.
        unlink(path.c_str());
        rmdir(path.c_str());
        if (row.text)
            WriteConfig(row.text);
        if (row.special == S_IFIFO) {
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        }
        if (row.special == S_IFDIR) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        }
        EXPECT_FALSE(OrvaneWindowConfiguration::LoadConfigFile()) << row.name;
        OrvaneWindowConfiguration window;
        // A marker value: if ReadBuiltInPatchConfiguration assigned members before its check, the
        // absent or refused bundle id would overwrite "kept".
        window.m_applicationBundleId = "kept";
        EXPECT_FALSE(window.ReadBuiltInPatchConfiguration()) << row.name;
        EXPECT_EQ(S(window.m_applicationBundleId), "kept") << row.name;
    }
    // The last row leaves a folder in the file's place, so both removals are needed here too.
    unlink((m_folder / "data/patch-config.txt").c_str());
    rmdir((m_folder / "data/patch-config.txt").c_str());
}

// A configuration that was read whole but names no usable product or web-service host is damaged on
// every road, and what is wrong with it is said in its own texts' language, the host named whole: the
// program's addresses and sockets are IPv4 only. A configuration without a host is usable (an
// installation needs none).
TEST_F(OrvaneWindowConfigurationTest, ADamagedConfigurationSaysWhatIsWrongInItsLanguage)
{
    s_environment["LANGUAGE"] = "de";
    // A doubled quote inside a quoted value stands for one quote, so the German text yields
    // "web-service-host" in single quotation marks of that kind. The English block lacks
    // "$orvane_config_host" on purpose: only the German block can supply the sentence the rows
    // expect.
    const std::string locales =
        "locales\n{\n  en\n  {\n    \"$orvane_host_ipv6\" \"'$1' is an IPv6 address\"\n  }\n"
        "  de\n  {\n    \"$orvane_config_host\" \"data/$1 nennt keinen verwendbaren \"\"$2\"\": $3\"\n"
        "    \"$orvane_host_ipv6\" \"'$1' ist eine IPv6-Adresse\"\n"
        "    \"$orvane_application_damaged\" \"Dieses Programm ist beschädigt.\"\n  }\n}\n";
    // PortOutOfRange carries no locales, so LoadTexts finds no codes and loads nothing. The file
    // does have entries, so the program's own German texts are not loaded either, and the damage
    // is said in English although LANGUAGE is "de".
    const struct {
        const char* name;
        std::string text;
        bool usable;
        const char* damage;
    } rows[] = {
        {"BracketedIPv6", "application-bundle-id b\nweb-service-host \"[::1]:45223\"\n" + locales, false,
         "Dieses Programm ist beschädigt. (data/patch-config.txt nennt keinen verwendbaren \"web-service-host\": "
         "'[::1]:45223' ist eine IPv6-Adresse)"},
        {"MappedIPv4", "application-bundle-id b\nweb-service-host \"[::ffff:127.0.0.1]:443\"\n" + locales, false,
         "'[::ffff:127.0.0.1]:443' ist eine IPv6-Adresse"},
        {"BareIPv6", "application-bundle-id b\nweb-service-host \"::1:45223\"\n" + locales, false,
         "'::1:45223' ist eine IPv6-Adresse"},
        {"PortOutOfRange", "application-bundle-id b\nweb-service-host \"h.example:0\"\n", false,
         "(data/patch-config.txt names no usable \"web-service-host\": 'h.example:0' is no host name or IPv4 address "
         "with an optional port from 1 to 65535)"},
        {"NoHost", "application-bundle-id b\n" + locales, true, ""},
        {"PlainHost", "application-bundle-id b\nweb-service-host \"updates.example:8443\"\n" + locales, true, ""},
    };
    for (const auto& row : rows) {
        // Without this the German texts of the BareIPv6 row would still be loaded in
        // PortOutOfRange, which expects the English built into the code.
        CXLocalisedStringUnload(nullptr);
        WriteConfig(row.text);
        EXPECT_EQ(OrvaneWindowConfiguration::LoadConfigFile(), row.usable) << row.name;
        // For a usable row the damage is empty and DescribeDamage answers the bare sentence, so
        // here the text serves only as the failure message; the check itself looks at
        // GetConfigDamage.
        const std::string said = S(OrvaneWindowConfiguration::DescribeDamage(OrvaneWindowConfiguration::GetConfigDamage()));
        if (row.usable) {
            EXPECT_TRUE(OrvaneWindowConfiguration::GetConfigDamage().IsEmpty()) << row.name << ": " << said;
        } else {
            // A search rather than an equality, because most rows give only the part that matters
            // to them.
            EXPECT_NE(said.find(row.damage), std::string::npos) << row.name << ": " << said;
        }
        // This second read passes no language, so it loads no texts and speaks through those
        // LoadConfigFile has just loaded. It leaves the process's configuration alone, so both
        // roads must arrive at the same words.
        CXString damage;
        (void)OrvaneWindowConfiguration::ReadConfigFileAfresh(&damage);
        EXPECT_EQ(OrvaneWindowConfiguration::IsUsableConfiguration(OrvaneWindowConfiguration::GetConfigRoot()), row.usable)
            << row.name;
        EXPECT_EQ(S(damage), S(OrvaneWindowConfiguration::GetConfigDamage())) << row.name;
    }
}

// A configuration whose texts are lost with it (missing, a folder, cut short, empty) is still said to
// be damaged, and why, in the user's language: the program's own texts stand in for the file's.
TEST_F(OrvaneWindowConfigurationTest, AConfigurationWithoutItsTextsIsDamagedInTheUsersLanguage)
{
    const std::string path = m_folder / "data/patch-config.txt";
    // In the Cut row the German block is in the file, but a text that ends inside a block gives an
    // empty root, so its texts are lost. Empty reads without an error and fails only at the
    // identity, hence the bundle id in its message. For "fr" neither "en" nor "de" is preferred,
    // so ChooseLanguage falls back to "en" and nothing is loaded.
    const struct {
        const char* name;
        const char* text; // null: no file; "/": a folder in its place
        const char* language;
        const char* said;
    } rows[] = {
        {"Missing", nullptr, "de", "Dieses Programm ist beschädigt. Bitte laden Sie es erneut herunter. (data/patch-config.txt fehlt)"},
        {"Folder", "/", "de", "Dieses Programm ist beschädigt. Bitte laden Sie es erneut herunter. (data/patch-config.txt ist keine gewöhnliche Datei)"},
        {"Cut", "application-bundle-id b\nlocales\n{\n  de\n  {\n", "de",
         "Dieses Programm ist beschädigt. Bitte laden Sie es erneut herunter. (data/patch-config.txt ist abgeschnitten"},
        {"Empty", "", "de", "Dieses Programm ist beschädigt. Bitte laden Sie es erneut herunter. (data/patch-config.txt nennt keine "
                            "verwendbare \"application-bundle-id\")"},
        {"MissingInEnglish", nullptr, "en", "This application is damaged. Please redownload it. (data/patch-config.txt is missing)"},
        {"MissingInFrench", nullptr, "fr", "This application is damaged. Please redownload it. (data/patch-config.txt is missing)"},
    };
    for (const auto& row : rows) {
        CXLocalisedStringUnload(nullptr);
        s_environment["LANGUAGE"] = row.language;
        unlink(path.c_str());
        rmdir(path.c_str());
        // The marker is compared by content, not by pointer. It is tested before the general case,
        // which would otherwise write a file holding "/".
        if (row.text && std::string(row.text) == "/")
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        else if (row.text)
            WriteConfig(row.text);
        EXPECT_FALSE(OrvaneWindowConfiguration::LoadConfigFile()) << row.name;
        const std::string said = S(OrvaneWindowConfiguration::DescribeDamage(OrvaneWindowConfiguration::GetConfigDamage()));
        // rfind with position 0 tries a match at the very start only, so this is a prefix test.
        // The Cut row needs it, as its expected text stops in the middle of the sentence.
        EXPECT_EQ(said.rfind(row.said, 0), 0u) << row.name << ": " << said;
    }
    unlink(path.c_str());
    rmdir(path.c_str());
}

// A configuration that cannot be opened or read is said by the system's own cause, in the user's
// language, the same on every road that reads it: a link loop is no time-out, a file where the data
// folder should be is no file of the wrong kind, a read error is no text cut short.
TEST_F(OrvaneWindowConfigurationTest, AConfigurationThatCannotBeReadSaysTheSystemsCause)
{
    const std::string data = m_folder / "data";
    const std::string path = data + "/patch-config.txt";
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        // Puts the row's obstacle into a fresh, empty data folder. The functions capture path,
        // data and root by reference, which holds because they run only inside this test.
        std::function<void()> lay;
        const char* english;
        const char* german;
    } rows[] = {
        {"LinkToItself", [&] { ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0); },
         "data/patch-config.txt cannot be read (a symbolic link is in the way)",
         "data/patch-config.txt kann nicht gelesen werden (ein symbolischer Link steht im Weg)"},
        {"DataFolderALoop",
         [&] {
             // The folder has to go before a link can take its name. Resolving the path then loops
             // at "data" itself, before the file's name is reached.
             OrvaneTestRemoveTree(data);
             ASSERT_EQ(symlink(data.c_str(), data.c_str()), 0);
         },
         "data/patch-config.txt cannot be read (a symbolic link is in the way)",
         "data/patch-config.txt kann nicht gelesen werden (ein symbolischer Link steht im Weg)"},
        {"Missing", [] {}, "data/patch-config.txt is missing", "data/patch-config.txt fehlt"},
        {"AFolderInItsPlace", [&] { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
         "data/patch-config.txt is not a regular file", "data/patch-config.txt ist keine gewöhnliche Datei"},
        {"AFileWhereTheDataFolderIs",
         [&] {
             // With a file named "data", the open fails with ENOTDIR rather than ENOENT, so
             // ReadConfigFileAfresh takes the branch that names the cause and not the one that
             // says the file is missing.
             OrvaneTestRemoveTree(data);
             ASSERT_TRUE(OrvaneTestWriteFile(data, "x"));
         },
         "data/patch-config.txt cannot be read (a part of the path is not a folder)",
         "data/patch-config.txt kann nicht gelesen werden (ein Teil des Pfades ist kein Ordner)"},
        // Root reads whatever the mode says: the refusal is injected at the open.
        {"NoReadPermission",
         [&] {
             // The file is written before the failure is armed, so that nothing done while writing
             // it can use up the one injected refusal.
             WriteConfig("application-bundle-id b\n");
             if (root)
                 CXFileSystem::FailNthCallForTesting(CXFileSystem::Call::Open, 1, EACCES);
             else
                 ASSERT_EQ(chmod(path.c_str(), 0), 0);
         },
         "data/patch-config.txt cannot be read (permission was denied)",
         "data/patch-config.txt kann nicht gelesen werden (der Zugriff wurde verweigert)"},
        {"ReadError",
         [&] {
             // The open succeeds and the first read fails with EIO. ReadConfigFileAfresh looks at
             // errno before the result codes, so the cause is named instead of a text cut short.
             WriteConfig("application-bundle-id b\n");
             CXFileSystem::FailNthCallForTesting(CXFileSystem::Call::Read, 1, EIO);
         },
         "data/patch-config.txt cannot be read (an input or output error occurred)",
         "data/patch-config.txt kann nicht gelesen werden (ein Ein- oder Ausgabefehler ist aufgetreten)"},
    };
    for (const auto& row : rows) {
        // The obstacle is laid anew for each language, since an injected failure counts for one
        // call and the folder is rebuilt on every pass.
        for (const bool german : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (german ? " (de)" : " (en)"));
            CXLocalisedStringUnload(nullptr);
            s_environment["LANGUAGE"] = german ? "de" : "en";
            // Clears whatever the pass before put at this name, be it a folder, a link to itself
            // or a plain file; otherwise the mkdir would fail with EEXIST.
            OrvaneTestRemoveTree(data);
            ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
            row.lay();
            // An ASSERT inside lay returns from the lambda only, so the test has to ask whether it
            // failed and stop here itself.
            if (HasFatalFailure())
                return;
            EXPECT_FALSE(OrvaneWindowConfiguration::LoadConfigFile());
            // Disarmed right after the load, so a failure that was not used up cannot strike the
            // next pass while it lays its files.
            CXFileSystem::SetFailureHookForTesting(nullptr);
            // Compares the whole damage, without the sentence DescribeDamage puts before it.
            EXPECT_EQ(S(OrvaneWindowConfiguration::GetConfigDamage()), german ? row.german : row.english);
        }
    }
    // Leaves an ordinary data folder behind, as SetUp made it, instead of the last row's file.
    OrvaneTestRemoveTree(data);
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
}

// A bundle id is the one key a configuration must have. No title text is loaded, so GetRoadTitle
// falls back to the window name, itself the default. The offline description stays empty because
// its default is applied only with a built-in patch.
TEST_F(OrvaneWindowConfigurationTest, AnyEntryMakesItUsableWithDefaults)
{
    WriteConfig("application-bundle-id com.example.x\n");
    EXPECT_TRUE(OrvaneWindowConfiguration::LoadConfigFile());
    OrvaneWindowConfiguration window;
    ASSERT_TRUE(window.ReadBuiltInPatchConfiguration());
    EXPECT_EQ(S(window.m_applicationBundleId), "com.example.x");
    EXPECT_EQ(S(window.m_installationFolderName), "untitled.app");
    EXPECT_EQ(S(window.m_windowTitle), "Patch Installer");
    EXPECT_FALSE(window.m_bHasBuiltInPatch);
    EXPECT_FALSE(window.m_bIsInstallation);
    EXPECT_FALSE(g_bShouldLaunchTargetOnExit);
    EXPECT_TRUE(window.m_patchOfflineDescription.IsEmpty());
    EXPECT_TRUE(window.IsDataInternalised());
}

// One case of the language choice. locales is pasted between the braces of the "locales" block,
// and a null language leaves LANGUAGE unset.
struct LanguageRow {
    const char* name;
    const char* locales;
    const char* language; // LANGUAGE of the environment
    const char* expected;
};

// Takes the parameter through WithParamInterface because the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class OrvaneConfigurationLanguage : public OrvaneWindowConfigurationTest, public ::testing::WithParamInterface<LanguageRow> {};

TEST_P(OrvaneConfigurationLanguage, ChoosesAndLoadsTheTexts)
{
    const LanguageRow& row = GetParam();
    // The guard is needed: assigning a null pointer to a std::string is undefined.
    if (row.language)
        s_environment["LANGUAGE"] = row.language;
    WriteConfig(std::string("application-bundle-id b\nwindow-name w\nlocales\n{\n") + row.locales + "}\n");
    ASSERT_TRUE(OrvaneWindowConfiguration::LoadConfigFile());
    EXPECT_EQ(S(CXLocalisedString(CXString("$hello"))), row.expected);
}

// "de_DE:fr" is a list in order of preference, and its first entry matches the block "de"; the
// other way round, "de" matches "de-AT". With no preference and no "en", the first code in the
// file wins. An empty block offers no codes, so nothing is loaded and the key itself shows. The
// function at the end makes each row's name part of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, OrvaneConfigurationLanguage,
    ::testing::Values(
        LanguageRow{"PreferredWins", "  en\n  {\n    \"$hello\" en\n  }\n  de\n  {\n    \"$hello\" de\n  }\n", "de_DE:fr", "de"},
        LanguageRow{"EnglishWhenNoneIsPreferred", "  fr\n  {\n    \"$hello\" fr\n  }\n  en\n  {\n    \"$hello\" en\n  }\n", "ja", "en"},
        LanguageRow{"FirstWithoutEnglish", "  de\n  {\n    \"$hello\" de\n  }\n  fr\n  {\n    \"$hello\" fr\n  }\n", nullptr, "de"},
        LanguageRow{"RegionOfThePreferredLanguage", "  en\n  {\n    \"$hello\" en\n  }\n  de-AT\n  {\n    \"$hello\" at\n  }\n", "de", "at"},
        LanguageRow{"EmptyLocalesShowKeys", "", "de", "$hello"},
        // A text the chosen language lacks shows in English, never as its key.
        LanguageRow{"MissingTextFallsBackToEnglish", "  de\n  {\n    \"$other\" de\n  }\n  en\n  {\n    \"$hello\" en\n  }\n", "de", "en"}),
    [](const ::testing::TestParamInfo<LanguageRow>& info) { return std::string(info.param.name); });

TEST_F(OrvaneWindowConfigurationTest, BuiltInPatchKeysAreReadOnlyWhenTheyApply)
{
    // The checksum is given in every row, so an empty expected checksum means the key was passed
    // over: without a built-in patch, and for an installation.
    const std::string common = "patch-anchor-file \"bin/app\"\napplication-bundle-id b\ninstallation-folder-name \"My Game\"\n"
                               "installation-id inst-7\nwindow-name \"Game Setup\"\npatch-anchor-checksum abc\n";
    struct {
        const char* name;
        std::string extra;
        bool builtIn;
        bool installation;
        // The expected control and data addresses are compared only where builtIn is true.
        std::string control;
        std::string data;
        const char* checksum;
        const char* description;
        bool internalised;
    } rows[] = {
        {"NoBuiltInPatch", "patch-data-file d.bin\npatch-offline-description x\n", false, false, "", "", "", "", true},
        {"PatchingWithData", "patch-control-file c.txt\npatch-data-file d.bin\npatch-offline-description \"Fix 2\"\n",
         true, false, DataURI("c.txt"), DataURI("d.bin"), "abc", "Fix 2", true},
        {"ControlWithoutData", "patch-control-file c.txt\n", true, false, DataURI("c.txt"), "", "abc",
         "$(patch-offline-description)", false},
        {"InstallationAsOne", "patch-control-file c.txt\npatch-data-file d.bin\npatch-is-installation 1\n", true, true,
         DataURI("c.txt"), DataURI("d.bin"), "", "$(patch-offline-description)", true},
        {"InstallationAsTRUE", "patch-control-file c.txt\npatch-is-installation \"TRUE\"\n", true, true, DataURI("c.txt"), "",
         "", "$(patch-offline-description)", false},
    };
    for (const auto& row : rows) {
        // ReadBuiltInPatchConfiguration sets the launch flag but never clears it, so a row after
        // an installation would inherit true without this reset.
        ResetDidedGlobalsForTesting();
        WriteConfig(common + row.extra);
        ASSERT_TRUE(OrvaneWindowConfiguration::LoadConfigFile()) << row.name;
        OrvaneWindowConfiguration window;
        // A saved record's addresses: the built-in ones replace them.
        window.m_patchData.m_patchControlURI = "https://saved/c";
        // ControlWithoutData expects this to be emptied: a saved data address left beside the
        // built-in control file would pair two different patches, and IsDataInternalised would
        // wrongly answer true.
        window.m_patchData.m_patchDataURI = "https://saved/d";
        ASSERT_TRUE(window.ReadBuiltInPatchConfiguration()) << row.name;
        EXPECT_EQ(S(window.m_anchorFilePath.AsString()), "bin/app") << row.name;
        EXPECT_EQ(S(window.m_installationFolderName), "My Game") << row.name;
        EXPECT_EQ(S(window.m_installationId), "inst-7") << row.name;
        EXPECT_EQ(S(window.m_windowTitle), "Game Setup") << row.name;
        EXPECT_EQ(window.m_bHasBuiltInPatch, row.builtIn) << row.name;
        EXPECT_EQ(window.m_bIsInstallation, row.installation) << row.name;
        EXPECT_EQ(g_bShouldLaunchTargetOnExit, row.installation) << row.name;
        if (row.builtIn) {
            EXPECT_EQ(S(window.m_patchData.m_patchControlURI), row.control) << row.name;
            EXPECT_EQ(S(window.m_patchData.m_patchDataURI), row.data) << row.name;
        } else {
            // Without "patch-control-file" the record is not touched, even though this row names a
            // "patch-data-file".
            EXPECT_EQ(S(window.m_patchData.m_patchControlURI), "https://saved/c") << row.name;
            EXPECT_EQ(S(window.m_patchData.m_patchDataURI), "https://saved/d") << row.name;
        }
        EXPECT_EQ(S(window.m_patchAnchorChecksum), row.checksum) << row.name;
        EXPECT_EQ(S(window.m_patchOfflineDescription), row.description) << row.name;
        EXPECT_EQ(window.IsDataInternalised(), row.internalised) << row.name;
    }
}

TEST_F(OrvaneWindowConfigurationTest, UninstallForcesABuiltInInstallationWithoutLaunching)
{
    WriteConfig("application-bundle-id b\n");
    ASSERT_TRUE(OrvaneWindowConfiguration::LoadConfigFile());
    // Has to be set before ReadBuiltInPatchConfiguration, which consults it; the load does not.
    g_bIsUninstall = true;
    OrvaneWindowConfiguration window;
    ASSERT_TRUE(window.ReadBuiltInPatchConfiguration());
    // The file names neither a control file nor an installation, so both members are true only
    // through the uninstall override. That runs after the launch flag is decided, which is why the
    // flag stays false.
    EXPECT_TRUE(window.m_bHasBuiltInPatch);
    EXPECT_TRUE(window.m_bIsInstallation);
    EXPECT_FALSE(g_bShouldLaunchTargetOnExit);
}

// The demo product's configuration that the build puts into the data folder.
TEST_F(OrvaneWindowConfigurationTest, DemoProductConfigurationIsComplete)
{
    // The startup directory is the folder above the data folder, as in SetUp, so the product's own
    // data folder is read instead of the temporary one.
    SetDataFileStartupDirectoryForTesting(CXFilePath(ORVANE_DATA_DIR "/.."));
    s_environment["LANGUAGE"] = "de";
    ASSERT_TRUE(OrvaneWindowConfiguration::LoadConfigFile());
    EXPECT_EQ(S(CXLocalisedString(CXString("$orvane_eula_filename"))), "license-de.txt");
    OrvaneWindowConfiguration window;
    ASSERT_TRUE(window.ReadBuiltInPatchConfiguration());
    EXPECT_TRUE(window.m_bHasBuiltInPatch);
    EXPECT_TRUE(window.m_bIsInstallation);
    EXPECT_TRUE(window.IsDataInternalised());
    // Reading the configuration only builds addresses and never looks for the files, so their
    // presence is checked separately.
    EXPECT_TRUE(OrvaneTestFileExists(ORVANE_DATA_DIR "/patch.bin"));
    EXPECT_TRUE(OrvaneTestFileExists(ORVANE_DATA_DIR "/license-de.txt"));
    // A configuration without a host is usable too, so the successful load above does not show
    // that one is named.
    EXPECT_FALSE(OrvaneWindowConfiguration::GetConfigString(OrvaneWindowConfiguration::GetConfigRoot(), "web-service-host")
                     .IsEmpty());
}

} // namespace
