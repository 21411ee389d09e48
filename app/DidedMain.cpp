#include "app/DidedMain.h"

#include "app/OrvaneApp.h"
#include "app/OrvaneData.h"
#include "worker/OrvaneDebugLog.h"
#include "worker/OrvaneElevation.h"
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

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "0"
#endif

// What "--help" prints: the options a user gives and the exit status, as the manual page
// (docs/orvane-patcher.1) has them; a test keeps the two, and the option table below, agreeing.
constexpr const char* kUsageText =
    "usage: %s [OPTION...]\n"
    "The installer and patcher wizard of the product described by its data/patch-config.txt.\n"
    "An option's value follows it as the next argument or behind '=' (--target=PATH); \"--\" ends the options.\n"
    "\n"
    "  --target=PATH          the product folder to patch or uninstall (or the folder to install into)\n"
    "  --start                go straight to the work page (never in --setstream mode)\n"
    "  --uninstall            uninstall the product named by --target, or the one found by its bundle id\n"
    "  --setstream            only review and change the release stream (of a product updated online)\n"
    "  --checkforpatch        no window: ask the publisher's web service whether a patch exists for\n"
    "                         --target; exit 0 no patch, 1 patch available, 2 error, 3 account or\n"
    "                         stream problem (one line on standard error says why)\n"
    "  --locale=CODE          the language code sent to the web service (\"US\" by default)\n"
    "  --settings=BASE64      rewrite the saved record (user name, password, stream id) of the folder\n"
    "                         given with --target, which it needs, before the work; other local users\n"
    "                         can read it in the process list meanwhile\n"
    "  --launchtargetonexit   open the product after a successful patch or installation\n"
    "  --selfdeleteonexit     internal: a relaunch copy of the program deletes itself at exit\n"
    "  --no-desktop-shortcut  accepted and changes nothing: the program makes no desktop shortcut\n"
    "  --escalationstage=N    internal: the stage of a relaunch (the user's own copy runs at stage 2)\n"
    "  --configfolder=PATH    internal: the configuration folder of the instance that relaunched this one\n"
    "  --rootshalf=FD         internal: the channel of an administrator's window to the instance that\n"
    "                         runs its privileged work\n"
    "  --endnote=FD           internal: the pipe on which a relaunch copy tells the instance that\n"
    "                         started it how its work ended\n"
    "  -h, --help             print this text and exit\n"
    "  --version              print the program's version and exit\n"
    "\n"
    "Exit status: 0 done (or nothing to do), 1 failed, refused or closed before done, 2 a refused\n"
    "command line. The manual page: orvane-patcher(1).\n";

// The last element of argv[0]: every line the program prints for its user starts with it.
const char* ProgramName(const char* argv0)
{
    if (!argv0 || !*argv0)
        return "orvane-patcher";
    const char* slash = strrchr(argv0, '/');
    return slash && slash[1] ? slash + 1 : argv0;
}

// Writes the text to the standard output; false (with one line on the standard error) when it could
// not be written whole: a help that never arrived is no success.
bool WriteStandardOutput(const char* program, const std::string& text)
{
    errno = 0;
    const bool written = fwrite(text.data(), 1, text.size(), stdout) == text.size();
    const bool flushed = fflush(stdout) == 0 && !ferror(stdout);
    if (written && flushed)
        return true;
    const int error = errno;
    fprintf(stderr, "%s: cannot write to the standard output: %s\n", program, error ? strerror(error) : "write error");
    fflush(stderr);
    clearerr(stdout);
    return false;
}

std::string Formatted(const char* format, const char* program)
{
    const int length = snprintf(nullptr, 0, format, program, program);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        snprintf(text.data(), text.size() + 1, format, program, program);
    return text;
}

// A refused command line's one line on the standard error, in the user's language: what is wrong, and
// where the options are told.
void SayUsageError(const char* program, const CXString& why)
{
    const CXString see = CXLocalisedStringOr("$orvane_usage_see_help", "see $1 --help", program);
    fprintf(stderr, "%s: %s (%s)\n", program, why.GetCString(), see.GetCString());
    fflush(stderr);
}

// Answers the exit code when the command line ends the process before anything else happens ("--help",
// "-h", "--version", an option that does not exist), or -1 to go on. The first such option decides, so
// "--nope --help" is refused and "--help --nope" helps. Help and version go to the standard output, the
// refusal is one line on the standard error that shows the option without any value written behind it
// ("--settings=..."); an unknown one-letter option has no value and shows whole ("-hsecret").
int ScreenCommandLine(const CXCommandLineArguments& arguments, int argc, const char* const* argv)
{
    const int index = arguments.FindUnknownOption(argc, argv);
    if (index < 0 || index >= argc)
        return -1;
    const char* program = ProgramName(argc > 0 ? argv[0] : nullptr);
    const char* option = argv[index];
    if (strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0)
        return WriteStandardOutput(program, Formatted(kUsageText, program)) ? 0 : kUsageExitCode;
    if (strcmp(option, "--version") == 0)
        return WriteStandardOutput(program, std::string(program) + " " + ORVANE_VERSION + "\n") ? 0 : kUsageExitCode;
    // Named without what follows it: "-settings=..." is read as "-s" with the rest its value.
    std::string shown = CXCommandLineArguments::GetPrintableOption(option).GetCString();
    if (option[1] != '-' && strlen(option) > 2)
        shown += "...";
    SayUsageError(program, CXLocalisedStringOr("$orvane_usage_unknown_option", "unknown option '$1'",
                                                CXString(EscapeForTerminal(shown).c_str())));
    return kUsageExitCode;
}

// After the parse: an option without its value, a value given to a switch or a word no option takes
// is a usage error, one line on the standard error naming the option (never a value or the word).
int CheckParsedCommandLine(const CXCommandLineArguments& arguments, const char* program)
{
    const CXCommandLineArguments::Problem problem = arguments.GetFirstProblem();
    switch (problem.kind) {
    case CXCommandLineArguments::ProblemKind::kMissingValue:
        SayUsageError(program, CXLocalisedStringOr("$orvane_usage_needs_value", "option '$1' needs a value", problem.option));
        break;
    case CXCommandLineArguments::ProblemKind::kUnexpectedValue:
        SayUsageError(program, CXLocalisedStringOr("$orvane_usage_takes_no_value", "option '$1' takes no value", problem.option));
        break;
    case CXCommandLineArguments::ProblemKind::kStrayArgument:
        SayUsageError(program, CXLocalisedStringOr("$orvane_usage_stray_argument",
                                                   "argument $1 is neither an option nor an option's value",
                                                   static_cast<long long>(problem.index)));
        break;
    default:
        // Nothing, or a repeated option (its first value counts).
        // The saved record an override rewrites is a named folder's: without one it would change
        // nothing (the product found by its bundle id is not asked for), so it is refused, not dropped.
        if (arguments.HasOption("settings") && !arguments.HasOption("target")) {
            SayUsageError(program, CXLocalisedStringOr("$orvane_usage_settings_needs_target",
                                                       "option '--settings' needs the product's folder: --target=PATH"));
            break;
        }
        return -1;
    }
    return kUsageExitCode;
}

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

std::string EscapeForTerminal(const std::string& text) { return CXTerminalText::Make(text, CXTerminalText::Shown::Escaped); }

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

    s_programName = ProgramName(argc > 0 ? argv[0] : nullptr);
    CXCommandLineArguments arguments;
    arguments.SetOptionDefinitions(s_optionDefinitions);
    // An option that does not exist (and "--help", "--version") ends the process before anything is
    // parsed or takes effect.
    const int screened = ScreenCommandLine(arguments, argc, argv);
    if (screened >= 0) {
        return EndBeforeTheWindow(screened);
    }
    // What else the parse cannot take (a missing value, a value on a switch, a stray word) is a usage
    // error too; a repeated option keeps its first value.
    (void)arguments.ParseArguments(argc, argv);
    const char* program = ProgramName(argc > 0 ? argv[0] : nullptr);
    const int refused = CheckParsedCommandLine(arguments, program);
    if (refused >= 0) {
        return EndBeforeTheWindow(refused);
    }

    // Refused before any option takes effect and before any page (the headless check has no pages).
    if (const CXString why = WhyNoStreamToChange(arguments); !why.IsEmpty()) {
        SayUsageError(program, CXLocalisedStringOr("$orvane_usage_setstream", "option '--setstream': $1", why));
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
