#include "app/DidedMain.h"

#include "app/OrvaneApp.h"
#include "app/OrvaneData.h"
#include "app/OrvaneElevation.h"
#include "app/OrvaneHeadlessCheck.h"
#include "app/OrvaneSelfDeletion.h"
#include "app/OrvaneWindowConfiguration.h"
#include "concurrency/CXThread.h"
#include "concurrency/CXWorkerHost.h"
#include "datanodes/DNTranslator.h"
#include "foundation/CXStringUtils.h"
#include "system/CXApplicationFolders.h"
#include "system/CXFileSystem.h"
#include "widgets/CXFileNavPatchSegmentPrompt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int32_t g_escalationStage = 0;
CXFilePath g_guiDefaultTarget;
bool g_guiShouldStartImmediately = false;
bool g_bShouldDeleteSelfOnExit = false;
bool g_bShouldSetPatchStreamOnly = false;
bool g_bShouldLaunchTargetOnExit = false;
bool g_bIsUninstall = false;
CXString g_localeCode("US");
bool g_bWantDesktopShortcut = true;
CXMessageTarget* g_application = nullptr;
int32_t g_didedProcessExitCode = 0;

namespace {

void (*s_headlessExit)(int code) = nullptr;

constexpr uint32_t kSwitch = CXCommandLineArguments::kValueNone;
constexpr uint32_t kValue = CXCommandLineArguments::kValueBareWord;

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "0"
#endif

// What "--help" prints: the options a user gives, as the README's table has them.
constexpr const char* kUsageText =
    "usage: %s [OPTION...]\n"
    "The installer and patcher wizard of the product described by its data/patch-config.txt.\n"
    "\n"
    "  --target PATH          the product folder to patch or uninstall (or the folder to install into)\n"
    "  --start                go straight to the work page (never in --setstream mode)\n"
    "  --uninstall            uninstall the product named by --target, or the one found by its bundle id\n"
    "  --setstream            only review and change the release stream\n"
    "  --checkforpatch        no window: ask the publisher's web service whether a patch exists for\n"
    "                         --target; exit 0 no patch, 1 patch available, 2 error, 3 account or\n"
    "                         stream problem\n"
    "  --locale CODE          the language code sent to the web service (\"US\" by default)\n"
    "  --settings BASE64      override the target's saved record for this run\n"
    "  --launchtargetonexit   open the product after a successful patch or installation\n"
    "  --selfdeleteonexit     internal: a relaunch copy of the program deletes itself at exit\n"
    "  --escalationstage N    internal: the stage of a relaunch (the user's own copy runs at stage 2)\n"
    "  -h, --help             print this text and exit\n"
    "  --version              print the program's version and exit\n";

// The last element of argv[0], for the lines the program prints about its own command line.
const char* ProgramName(const char* argv0)
{
    if (!argv0 || !*argv0)
        return "orvane-patcher";
    const char* slash = strrchr(argv0, '/');
    return slash && slash[1] ? slash + 1 : argv0;
}

// Answers the exit code when the command line ends the process before anything else happens ("--help",
// "-h", "--version", an option that does not exist), or -1 to go on. The first such option decides, so
// "--nope --help" is refused and "--help --nope" helps. Help and version go to the standard output, the
// refusal is one line on the standard error that shows the option without any value written behind it.
int ScreenCommandLine(const CXCommandLineArguments& arguments, int argc, const char* const* argv)
{
    const int index = arguments.FindUnknownOption(argc, argv);
    if (index < 0 || index >= argc)
        return -1;
    const char* program = ProgramName(argc > 0 ? argv[0] : nullptr);
    const char* option = argv[index];
    if (strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0) {
        printf(kUsageText, program);
        fflush(stdout);
        return 0;
    }
    if (strcmp(option, "--version") == 0) {
        printf("%s %s\n", program, ORVANE_VERSION);
        fflush(stdout);
        return 0;
    }
    fprintf(stderr, "%s: unknown option '%s' (see %s --help)\n", program, CXCommandLineArguments::GetPrintableOption(option).GetCString(),
            program);
    fflush(stderr);
    return kUnknownOptionExitCode;
}

} // namespace

const CXCommandLineArguments::OptionDefinition s_optionDefinitions[] = {
    {"escalationstage", kValue, "Integer which signals privilege escalation stage."},
    {"target", kValue, "Configure the GUI with the specified target."},
    {"start", kSwitch, "Start the GUI action immediately."},
    {"selfdeleteonexit", kSwitch, "Delete the patch tool itself on exit, regardless of success."},
    {"settings", kValue, "Override the target's saved patch settings with the specified values."},
    {"checkforpatch", kSwitch,
     "Check for a patch and return 0 for no patch or 1 for patch available. Does not show a GUI."},
    {"locale", kValue, "Override the patcher's locale detection with a specific locale code."},
    {"setstream", kSwitch,
     "Configures the GUI to allow the user to configure the patch stream, but to not actually perform a patch."},
    {"launchtargetonexit", kSwitch, "Sets the GUI to launch the specified target on exit."},
    {"uninstall", kSwitch, "Starts the GUI in 'uninstall' mode."},
    {"no-desktop-shortcut", kSwitch, "Prevents automatic creation of the desktop shortcut following installation."},
    {"configfolder", kValue, "Internal: the configuration folder of the instance that relaunched this one."},
    {nullptr, 0, nullptr},
};

void ResetDidedGlobalsForTesting()
{
    g_escalationStage = 0;
    g_guiDefaultTarget = CXFilePath();
    g_guiShouldStartImmediately = false;
    g_bShouldDeleteSelfOnExit = false;
    g_bShouldSetPatchStreamOnly = false;
    g_bShouldLaunchTargetOnExit = false;
    g_bIsUninstall = false;
    g_localeCode = "US";
    g_bWantDesktopShortcut = true;
    CXFileSystem::ResetUserConfigFolderForTesting();
}

void SetHeadlessExitForTesting(void (*exitFunction)(int code)) { s_headlessExit = exitFunction; }

bool dided_ProcessArgv(int argc, const char* const* argv)
{
    SetApplicationWorkingDirectory();
    DNTranslatorInit();

    CXCommandLineArguments arguments;
    arguments.SetOptionDefinitions(s_optionDefinitions);
    // An option that does not exist (and "--help", "--version") ends the process before anything is
    // parsed or takes effect.
    const int screened = ScreenCommandLine(arguments, argc, argv);
    if (screened >= 0) {
        if (s_headlessExit) {
            s_headlessExit(screened);
            return false;
        }
        g_didedProcessExitCode = screened;
        return false;
    }
    // The parser reports what else it does not understand itself (a stray word, a missing value); none
    // of that stops the program.
    (void)arguments.ParseArguments(argc, argv);

    // A value that starts with '-' ("-3") is taken for an option by the parser, so such a stage stays
    // 0; the relaunch only ever passes positive stages.
    g_escalationStage = CXStringToInt(CXStringArgument(arguments.GetStringOption("escalationstage", CXString())), 0);
    if (arguments.HasOption("configfolder")) {
        // A relaunch keeps the records where its starter keeps them; a folder this instance may not
        // take (a root instance takes one only inside the invoking user's home) ends the run here.
        const CXFilePath folder(arguments.GetStringOption("configfolder", CXString()));
        if (CXFileSystem::UseUserConfigFolder(folder).IsFailure()) {
            fprintf(stderr, "orvane-patcher: refusing the configuration folder '%s': not inside the invoking user's home\n",
                    folder.c_str());
            g_didedProcessExitCode = 2;
            return false;
        }
    }
    if (arguments.HasOption("target"))
        g_guiDefaultTarget = CXFileSystem::GetFromNativeFilepathString(arguments.GetStringOption("target", CXString()));
    g_guiShouldStartImmediately = arguments.HasOption("start");
    g_bShouldDeleteSelfOnExit = arguments.HasOption("selfdeleteonexit");
    g_bShouldSetPatchStreamOnly = arguments.HasOption("setstream");
    g_bShouldLaunchTargetOnExit = arguments.HasOption("launchtargetonexit");

    if (arguments.HasOption("checkforpatch")) {
        // The check's answer is the process's exit code. Refusing to go on makes the shell stop the
        // framework and end the process with that code, before any window or application object exists.
        int code = OrvaneHeadlessCheck::Run(arguments);
        if (s_headlessExit) {
            s_headlessExit(code);
            return false;
        }
        g_didedProcessExitCode = code;
        return false;
    }

    if (arguments.HasOption("settings") && g_guiDefaultTarget) {
        DNValueRef config = OrvaneWindowConfiguration::ReadConfigFileAfresh();
        CXString bundleId = OrvaneWindowConfiguration::GetConfigString(config, "application-bundle-id");
        OrvaneData record;
        record.LoadDataForPatchFilepath(bundleId, g_guiDefaultTarget);
        record.ApplyPatchDataOverride(arguments.GetStringOption("settings", CXString()));
        // A refused write (an unreadable settings file) leaves the old record; the window then shows it.
        (void)record.SaveDataForPatchFilepath(bundleId, g_guiDefaultTarget);
    }

    if (arguments.HasOption("locale")) {
        g_localeCode = arguments.GetStringOption("locale", CXString());
        g_localeCode.ToUpper();
    } else {
        g_localeCode = "US";
    }
    if (arguments.HasOption("no-desktop-shortcut"))
        g_bWantDesktopShortcut = false;
    if (arguments.HasOption("uninstall"))
        g_bIsUninstall = true;
    return true;
}

void dided_Main()
{
    // The wizard's interface runs on this thread: the patch work's threads stand below it, so that
    // its ticks keep coming while a large patch applies.
    CXThread::SetBackgroundNiceness(CXThread::kInterfaceBackgroundNiceness);
    SetApplicationWorkingDirectory();
    DNTranslatorInit();
    // A built-in patch that misses one of its segment files asks the user for it with the open chooser.
    RegisterPatchSegmentPromptWithFileChooser();
    // A damaged configuration is the window's to report.
    (void)OrvaneWindowConfiguration::LoadConfigFile();
    // The application object builds the menus and opens the wizard window, which reports a damaged
    // configuration itself.
    if (!g_application) {
        g_application = new OrvaneApp();
        g_kolmApplication = g_application;
    }
}

void dided_Kill()
{
    if (g_application) {
        delete g_application;
        g_application = nullptr;
        g_kolmApplication = nullptr;
    }
    UnregisterPatchSegmentPromptWithFileChooser();
    if (g_bShouldDeleteSelfOnExit) {
        const CXFilePath self = CXFileSystem::GetApplicationFilePath();
        // Only a relaunch copy deletes itself, with the folders it was copied into; an installed
        // program given the flag stays.
        if (OrvaneElevation::IsRelaunchCopy(self) && OrvaneSelfDeletion::DeleteApplicationFolder(self))
            (void)OrvaneElevation::RemoveTemporaryCopyFolders(self);
    }
    CXWorkerHost::KillSingleton();
}
