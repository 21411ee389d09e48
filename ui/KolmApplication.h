// The meeting point of the application shell and the application built on the framework.
//
// The shell (the program's main, the platform application delegate, the idle tick and the quit
// protocol) owns g_kolmApplication, the message target that receives the files and the "open
// untitled" requests the system hands to the program. The application defines the three entry hooks
// and the exit code the shell reads at termination; the shell calls the hooks, on the main thread and
// after Kolm_InitExtras: dided_ProcessArgv once with the arguments (a false answer ends the process
// with exit code 0), then dided_Main, and dided_Kill once from the termination handler, before
// Kolm_KillExtras.
#pragma once

#include <cstdint>

class CXMessageTarget;

// Set and cleared by the application's entry hooks; null while there is no application object.
extern CXMessageTarget* g_kolmApplication;

// --- Defined by the application ---
bool dided_ProcessArgv(int argc, const char* const* argv);
void dided_Main();
void dided_Kill();
// The process's exit code at termination.
extern int32_t g_didedProcessExitCode;
