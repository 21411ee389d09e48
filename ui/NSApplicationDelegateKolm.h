// NSApplicationDelegateKolm: the application delegate through which the platform application drives
// the program, and the program's start (CallDidedMain, KolmApplicationMain).
//
// Start. KolmApplicationMain is the whole of a program's main: it runs CallDidedMain, which starts the
// framework (Kolm_InitExtras), hands the process arguments without "-NSDocumentRevisionsDebugMode" and
// the argument after it to the application's dided_ProcessArgv, makes the platform application object
// and runs dided_Main (the hooks as the program's main handed them over); then it runs the platform's loop until the termination leaves it. The
// application object is made only after dided_ProcessArgv, so a run that ends inside it (the headless
// check) never needs a display; a run that goes on without one stops with the one line
// "no display: set DISPLAY or WAYLAND_DISPLAY" (in the language of the texts the application loaded)
// and exit code 1, and one whose display does not answer in time with a line that says so, and 1.
// dided_ProcessArgv answering false ends
// the process with exit code 0. CallDidedMain runs once per process, whichever handler calls it first.
//
// Running. Launch finished starts the idle timer (16 ms, precise, also inside modal loops; see
// KolmApplicationShell.h for the tick) and queues the check for an untitled document. Files handed
// over by the system go to g_kolmApplication as "open-filepath"; "open-application" asks it for an
// untitled document.
//
// Termination. The platform's should-terminate question sets the quit flag and answers "later"; the
// ticks close the windows and then confirm. Will-terminate stops the timer, closes what is still visible
// (each window once), reports leaked elements, calls dided_Kill exactly once, then drops the
// application's event context and stops the framework (Kolm_KillExtras). KolmApplicationMain then
// ends the toolkit (CageApplication::End) and returns g_didedProcessExitCode when it is non-zero, else
// the loop's code.
//
// Main thread only.
#pragma once

#include "platform/qt/CageApplication.h"
#include "platform/qt/CageRepeatingTimer.h"
#include "ui/KolmApplication.h"

#include <memory>
#include <string>
#include <vector>

class NSApplicationDelegateKolm : public CageApplicationDelegate {
public:
    static constexpr int32_t kIdleIntervalMilliseconds = 16;

    NSApplicationDelegateKolm();
    ~NSApplicationDelegateKolm() override;

    void ApplicationDidFinishLaunching() override;
    bool ApplicationOpenFile(const CXString& path) override;
    void ApplicationOpenFiles(const std::vector<CXString>& paths) override;
    bool ApplicationShouldOpenUntitledFile() override;
    bool ApplicationOpenUntitledFile() override;
    TerminateReply ApplicationShouldTerminate() override;
    bool ApplicationShouldTerminateAfterLastWindowClosed() override;
    void ApplicationWillTerminate() override;
    void OpenNewDocumentIfNeeded();
    void HandleIdleTimerEvent();

    CageRepeatingTimer* GetIdleTimer() const { return m_idleTimer.get(); }

private:
    std::unique_ptr<CageRepeatingTimer> m_idleTimer;
};

// The application's entry hooks and exit code (KolmApplication.h) as the shell reaches them. The
// program's main hands them over (KolmApplicationMain), so this library refers to no symbol that only
// an application defines, and any program or test links it in every build type. A hook that was not
// handed over is reported when the shell needs it; the start then goes on as if it answered true, and
// the exit code reads 0.
struct KolmEntryHooks {
    bool (*processArgv)(int argc, const char* const* argv) = nullptr;
    void (*main)() = nullptr;
    void (*kill)() = nullptr;
    int32_t* exitCode = nullptr;
};
void KolmSetEntryHooks(const KolmEntryHooks& hooks);

// The start of the framework and of the application, once per process (see above).
void CallDidedMain();
// The start, the run loop and the exit code of a program (see KolmApplicationMain), with the hooks
// handed over before.
int KolmRunApplicationMain(int argc, char** argv);

// A program's main. Inline on purpose: naming the application's hooks here, in the program's own
// object, makes the linker take them from the application's library, and hands them to the shell.
inline int KolmApplicationMain(int argc, char** argv)
{
    KolmEntryHooks hooks;
    hooks.processArgv = &dided_ProcessArgv;
    hooks.main = &dided_Main;
    hooks.kill = &dided_Kill;
    hooks.exitCode = &g_didedProcessExitCode;
    KolmSetEntryHooks(hooks);
    return KolmRunApplicationMain(argc, argv);
}

// The process arguments with every "-NSDocumentRevisionsDebugMode" and the argument after it dropped.
std::vector<std::string> KolmFilterProcessArguments(const std::vector<std::string>& arguments);

// --- Test seams ---
// The arguments CallDidedMain reads (KolmApplicationMain sets them from main's; without them, the
// process's own command line).
void KolmSetProcessArgumentsForTesting(const std::vector<std::string>& arguments);
// Replaces the framework's start and stop (Kolm_InitExtras, Kolm_KillExtras), for tests that run the
// start and the termination inside a test process; null restores them.
void KolmSetFrameworkStartStopForTesting(void (*start)(), void (*stop)());
// Lets CallDidedMain run again.
void KolmResetCallDidedMainForTesting();
