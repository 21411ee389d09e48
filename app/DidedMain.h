// DidedMain: the patcher's side of the application shell's start and end protocol, the command-line
// options and the process-wide option globals that the rest of the program reads.
//
// The shell calls, on the main thread and after the framework's start, dided_ProcessArgv once with
// the process arguments, dided_Main right after it, and dided_Kill once from the termination handler
// (declared with the shell in ui/KolmApplication.h). dided_ProcessArgv parses the options into the
// globals below; for "--checkforpatch" it runs the headless patch check and ends the process there,
// before anything of the user interface exists. "--help" (or "-h") and "--version" print their text
// and end the process with 0, and a refused command line ends it with kUsageExitCode, all before any
// option takes effect and without a window (app/program/OrvaneCommandLineAnswers.h). Every line
// printed for the user starts with the program's name. A "--settings" value given with "--target"
// rewrites that target's saved record as the window is about to open (ApplySettingsOption).
//
// The globals live for the whole process and are touched only on the main thread.
#pragma once

#include "app/program/OrvaneCommandLineAnswers.h"
#include "app/program/OrvaneProgramOptions.h"
#include "concurrency/CXMessage.h"
#include "system/CXCommandLineArguments.h"
#include "system/CXFilePath.h"
#include "ui/KolmApplication.h"

#include <cstdint>
#include <string>

extern int32_t g_escalationStage;
extern CXFilePath g_guiDefaultTarget;
extern bool g_guiShouldStartImmediately;
extern bool g_bShouldDeleteSelfOnExit;
extern bool g_bShouldSetPatchStreamOnly;
extern bool g_bShouldLaunchTargetOnExit;
// The start was asked for on the command line ("--launchtargetonexit"), not only offered by the done
// page: a start that cannot be made is then said, as a failed one is.
extern bool g_bLaunchAskedOnCommandLine;
extern bool g_bIsUninstall;
// Sent as the "loc" value of the web-service calls; "US" unless "--locale" says otherwise.
extern CXString g_localeCode;
// Read by nothing: the desktop shortcut step does nothing.
extern bool g_bWantDesktopShortcut;
// The application object (it is also the framework's g_kolmApplication); null until dided_Main.
extern CXMessageTarget* g_application;


// The program's name (the last element of its argv[0], "orvane-patcher" before dided_ProcessArgv):
// every line the program prints for its user starts with it.
const char* GetProgramName();

// Writes the record that "--settings" with "--target" gave, once a window can open (dided_Main calls it
// first): a run that ends before, without a display, writes nothing.
void ApplySettingsOption();

// Puts every option global back to its start value (tests run the hooks more than once).
void ResetDidedGlobalsForTesting();
// Replaces the process exit of the headless check and of the command-line answers above: the hook
// receives the exit code instead (it may throw or jump; when it returns, dided_ProcessArgv returns
// false).
void SetHeadlessExitForTesting(void (*exitFunction)(int code));
