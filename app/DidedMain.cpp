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

#include <cstdlib>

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
}

void SetHeadlessExitForTesting(void (*exitFunction)(int code)) { s_headlessExit = exitFunction; }

bool dided_ProcessArgv(int argc, const char* const* argv)
{
    SetApplicationWorkingDirectory();
    DNTranslatorInit();

    CXCommandLineArguments arguments;
    arguments.SetOptionDefinitions(s_optionDefinitions);
    // The parser reports what it does not understand itself; none of it stops the program.
    (void)arguments.ParseArguments(argc, argv);

    // A value that starts with '-' ("-3") is taken for an option by the parser, so such a stage stays
    // 0; the relaunch only ever passes positive stages.
    g_escalationStage = CXStringToInt(CXStringArgument(arguments.GetStringOption("escalationstage", CXString())), 0);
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
        // A temporary copy also takes the folders it was copied into; for any other program the
        // removal finds they are not its own and leaves them.
        if (OrvaneSelfDeletion::DeleteApplicationFolder(self))
            (void)OrvaneElevation::RemoveTemporaryCopyFolders(self);
    }
    CXWorkerHost::KillSingleton();
}
