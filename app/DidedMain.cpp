#include "app/DidedMain.h"

#include "app/OrvaneApp.h"
#include "app/OrvaneData.h"
#include "worker/OrvaneDebugLog.h"
#include "worker/OrvaneElevation.h"
#include "worker/OrvaneLauncher.h"
#include "app/OrvaneHeadlessCheck.h"
#include "worker/OrvaneRootsHalf.h"
#include "worker/OrvaneSelfDeletion.h"
#include "app/OrvaneElevation_Wizard.h"
#include "app/OrvaneWindowConfiguration.h"
#include "concurrency/CXThread.h"
#include "concurrency/CXWorkerHost.h"
#include "datanodes/DNTranslator.h"
#include "foundation/CXStringUtils.h"
#include "foundation/CXTerminalText.h"
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "platform/posix/CXPlatformGlue.h"
#include "system/CXApplicationFolders.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "widgets/CXFileNavPatchSegmentPrompt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int32_t g_escalationStage = 0;
CXFilePath g_guiDefaultTarget;
bool g_guiShouldStartImmediately = false;
bool g_bShouldDeleteSelfOnExit = false;
bool g_bShouldSetPatchStreamOnly = false;
bool g_bShouldLaunchTargetOnExit = false;
bool g_bLaunchAskedOnCommandLine = false;
bool g_bIsUninstall = false;
CXString g_localeCode("US");
bool g_bWantDesktopShortcut = true;
CXMessageTarget* g_application = nullptr;
int32_t g_didedProcessExitCode = 0;

namespace {

// The "--settings" value given with "--target", until ApplySettingsOption writes it.
CXString s_settingsOption;
bool s_hasSettingsOption = false;

void (*s_headlessExit)(int code) = nullptr;
std::string s_programName = "orvane-patcher";

// Ends a run that the command line settles before anything takes effect: nothing is logged, and the
// code goes to the shell (or the tests' hook). Answers false, for dided_ProcessArgv to return.
bool EndBeforeTheWindow(int code)
{
    OrvaneDebugLog::Discard();
    if (s_headlessExit)
        s_headlessExit(code);
    else
        g_didedProcessExitCode = code;
    return false;
}

// "--setstream" reviews the release stream of a product updated online. A copy whose configuration
// carries its own installation or patch has no stream (its road has no account or stream page): it
// would walk its other pages and end having done nothing. Answers why the road is refused, or nullptr
// to go on; a damaged configuration goes on, for the window to report. The refusal is said in the
// user's language: dided_ProcessArgv loaded the configuration's texts before the command line.
CXString WhyNoStreamToChange(const CXCommandLineArguments& arguments)
{
    if (!arguments.HasOption("setstream") || arguments.HasOption("checkforpatch"))
        return CXString();
    const DNValueRef config = OrvaneWindowConfiguration::GetConfigRoot();
    if (!OrvaneWindowConfiguration::IsUsableConfiguration(config) || !OrvaneWindowConfiguration::CarriesBuiltInPatch(config))
        return CXString();
    return OrvaneWindowConfiguration::IsInstallationConfiguration(config)
               ? CXLocalisedStringOr("$orvane_setstream_installation",
                                     "this copy installs the product and has no release stream to change")
               : CXLocalisedStringOr("$orvane_setstream_builtin_patch",
                                     "this copy carries its own patch and has no release stream to change");
}

} // namespace

void ResetDidedGlobalsForTesting()
{
    g_escalationStage = 0;
    g_guiDefaultTarget = CXFilePath();
    g_guiShouldStartImmediately = false;
    g_bShouldDeleteSelfOnExit = false;
    g_bShouldSetPatchStreamOnly = false;
    g_bShouldLaunchTargetOnExit = false;
    g_bLaunchAskedOnCommandLine = false;
    g_bIsUninstall = false;
    g_localeCode = "US";
    g_bWantDesktopShortcut = true;
    s_settingsOption = CXString();
    s_hasSettingsOption = false;
    CXFileSystem::ResetUserConfigFolderForTesting();
}

void SetHeadlessExitForTesting(void (*exitFunction)(int code)) { s_headlessExit = exitFunction; }

const char* GetProgramName() { return s_programName.c_str(); }

bool dided_ProcessArgv(int argc, const char* const* argv)
{
    // A refused command line writes nothing, not even a log: the debug lines wait until it is taken.
    OrvaneDebugLog::Hold();
    // A relative --target names a folder below the directory the user ran the program in: taken
    // before the program moves to its own folder.
    const CXFilePath startingDirectory = CXFileSystem::GetWorkingDirectory();
    SetApplicationWorkingDirectory();
    DNTranslatorInit();
    // Every line the program says about its command line is said in the user's language: the
    // configuration and its texts are loaded first (English where it has none of that language, or is
    // lost). It is read this once: every road from here on (the refusals, the headless check, the
    // "settings" option, the window) takes what was read now; a damaged one is reported by the road.
    (void)OrvaneWindowConfiguration::LoadConfigFile();

    s_programName = OrvaneLauncher::ProgramNameOf(argc > 0 ? argv[0] : nullptr);
    const char* program = s_programName.c_str();
    // "--help", "--version" and a refused command line end the process before any option takes effect.
    CXCommandLineArguments arguments;
    if (const int answered = OrvaneAnswerCommandLine(arguments, argc, argv); answered >= 0)
        return EndBeforeTheWindow(answered);

    // Refused before any option takes effect and before any page (the headless check has no pages).
    if (const CXString why = WhyNoStreamToChange(arguments); !why.IsEmpty()) {
        OrvaneSayUsageError(program, CXLocalisedStringOr("$orvane_usage_setstream", "option '--setstream': $1", why));
        return EndBeforeTheWindow(kUsageExitCode);
    }

    // A value that starts with '-' ("-3") is taken for an option by the parser unless it is written
    // "--escalationstage=-3"; the relaunch only ever passes positive stages.
    g_escalationStage = CXStringToInt(CXStringArgument(arguments.GetStringOption("escalationstage", CXString())), 0);
    if (arguments.HasOption("configfolder")) {
        // A relaunch keeps the records where its starter keeps them; a folder this instance may not
        // take (a root instance takes one only inside the invoking user's home) ends the run here.
        const CXFilePath folder(arguments.GetStringOption("configfolder", CXString()));
        CXString why;
        if (CXFileSystem::UseUserConfigFolder(folder, &why).IsFailure()) {
            const CXString refusal = CXLocalisedStringOr(
                "$orvane_usage_config_folder_refused", "refusing the configuration folder '$1': $2",
                CXString(EscapeForTerminal(folder.c_str()).c_str()), CXString(EscapeForTerminal(why.GetCString()).c_str()));
            fprintf(stderr, "%s: %s\n", program, refusal.GetCString());
            // Root keeps why it refused a folder in its own log, which lies in no user's home.
            if (IsRunningAsRoot())
                OrvaneDebugLog::Release();
            else
                OrvaneDebugLog::Discard();
            g_didedProcessExitCode = 2;
            return false;
        }
    }
    if (arguments.HasOption("target")) {
        g_guiDefaultTarget = CXFileSystem::GetFromNativeFilepathString(arguments.GetStringOption("target", CXString()));
        if (g_guiDefaultTarget && !g_guiDefaultTarget.IsAbsolutePath() && startingDirectory)
            g_guiDefaultTarget = CXFilePath::ResolvePathRelativeTo(g_guiDefaultTarget, startingDirectory);
    }
    g_guiShouldStartImmediately = arguments.HasOption("start");
    g_bShouldDeleteSelfOnExit = arguments.HasOption("selfdeleteonexit");
    g_bShouldSetPatchStreamOnly = arguments.HasOption("setstream");
    g_bShouldLaunchTargetOnExit = arguments.HasOption("launchtargetonexit");
    g_bLaunchAskedOnCommandLine = g_bShouldLaunchTargetOnExit;

    if (arguments.HasOption("checkforpatch")) {
        // The check's answer is the process's exit code. Refusing to go on makes the shell stop the
        // framework and end the process with that code, before any window or application object exists.
        // The check stores nothing, not even its diagnostics: its one line on standard error says
        // what failed.
        OrvaneDebugLog::Discard();
        int code = OrvaneHeadlessCheck::Run(arguments);
        if (s_headlessExit) {
            s_headlessExit(code);
            return false;
        }
        g_didedProcessExitCode = code;
        return false;
    }

    // Kept until the window is about to open (ApplySettingsOption): a run without one writes nothing.
    if (arguments.HasOption("settings") && g_guiDefaultTarget) {
        s_settingsOption = arguments.GetStringOption("settings", CXString());
        s_hasSettingsOption = true;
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
    // A relaunch copy tells the instance that started it how its work ended.
    if (arguments.HasOption(OrvaneWizardElevation::kEndNoteOption))
        OrvaneWizardElevation::TakeEndNote(arguments.GetStringOption(OrvaneWizardElevation::kEndNoteOption, CXString()));
    // An administrator's window drawn with a user's rights: its privileged work goes to root's half,
    // which started it and which it ends with.
    if (arguments.HasOption(OrvaneRootsHalf::kWizardOption) && !IsRunningAsRoot())
        OrvaneWizardElevation::TakeRootsHalf(arguments.GetStringOption(OrvaneRootsHalf::kWizardOption, CXString()));
    // A relaunch copy left by a run killed after its work (on the done page, say) goes at every start,
    // not only once a run reaches the work page again, and so does the patch log a run killed while it
    // wrote it left staged, whichever road comes next. Root's go before root hands its window on.
    OrvaneElevation::RemoveWhatKilledRunsLeft();
    // Root draws no window on a display that is not root's own: the window goes to the user root acts
    // for, with root's half left windowless, or the run ends here with why.
    if (IsRunningAsRoot()) {
        const int code = OrvaneWizardElevation::HandWindowOnIfNotRootsOwn(argc, argv, program);
        if (code >= 0)
            return EndBeforeTheWindow(code);
    }
    // The debug lines stay held until the window can open (dided_Main): a run that ends before it (no
    // display, or one that does not answer) leaves nothing behind, not even a log.
    return true;
}

void ApplySettingsOption()
{
    if (!s_hasSettingsOption)
        return;
    s_hasSettingsOption = false;
    const CXString settings = s_settingsOption;
    s_settingsOption = CXString();
    const DNValueRef config = OrvaneWindowConfiguration::GetConfigRoot();
    // A damaged configuration names no place for the record: nothing is written, and the window
    // reports the damage.
    if (!g_guiDefaultTarget || !OrvaneWindowConfiguration::IsUsableConfiguration(config))
        return;
    // The record of the folder the window then works on: for an installation named by the folder that
    // receives it, the product's own folder inside.
    OrvaneWindowConfiguration configuration;
    if (!configuration.ReadBuiltInPatchConfiguration())
        return;
    const CXFilePath target = configuration.GetTargetForGivenTarget(g_guiDefaultTarget);
    const CXString& bundleId = configuration.m_applicationBundleId;
    OrvaneData record;
    record.LoadDataForPatchFilepath(bundleId, target);
    record.ApplyPatchDataOverride(settings);
    // A refused write (an unreadable settings file) leaves the old record; the window then shows it.
    (void)record.SaveDataForPatchFilepath(bundleId, target);
}

void dided_Main()
{
    // The display answered: the lines held since the start are written now, and the later ones as
    // they come.
    OrvaneDebugLog::Release();
    // The wizard's interface runs on this thread: the patch work's threads stand below it, so that
    // its ticks keep coming while a large patch applies.
    CXThread::SetBackgroundNiceness(CXThread::kInterfaceBackgroundNiceness);
    SetApplicationWorkingDirectory();
    DNTranslatorInit();
    // A built-in patch that misses one of its segment files asks the user for it with the open chooser.
    RegisterPatchSegmentPromptWithFileChooser();
    ApplySettingsOption();
    // The configuration dided_ProcessArgv read is the window's (a damaged one is the window's to
    // report); the toolkit, which exists only now, takes its language.
    OrvaneWindowConfiguration::UseLanguageInToolkit();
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
