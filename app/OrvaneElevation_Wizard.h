// The wizard's side of the elevation: before the patch page makes its task, it decides whether this
// instance does the work, has the privileged worker do it, or hands it to a copy of itself, and hands
// it on. The rules it decides by (stages, copies, the worker's check) are the worker library's
// (worker/OrvaneElevation.h); what is here reaches the user interface and stays in the wizard.
//
// The wizard stays on the screen for the whole road. At stage 0, when the user cannot do the work
// alone (OrvaneElevation::UserCanDoTheWork), the page runs the work in the worker (NeedsWorker,
// MakeWorkerTask): "pkexec <worker> --target PATH --escalationstage 1 [--uninstall]", the worker
// beside the program in its application folder or, installed, in <prefix>/libexec/orvane-patcher
// (GetWorkerPath). pkexec gives the worker a clean environment of its own (no display, no runtime
// folder). A process that is already root starts the worker directly, and does so only when the work
// needs a copy. pkexec's 126 is a dismissed request, 127 a refused one or no agent, a missing pkexec
// is named: the page says so and stays.
//
// Every failure of the copy's road shows one plain sheet on the element's window; dismissing it quits
// the program. Main thread only.
#pragma once

#include "foundation/CXString.h"
#include "system/CXFilePath.h"

#include <functional>
#include <vector>
#include <sys/types.h>

class OrvaneTask;
class UIElement;

// True when this instance must not do the work (a copy was started, or a failure is being shown and
// the program will quit); false when the work goes on here, or in the worker the page starts.
bool ElevateIfNecessary(UIElement* element, const CXFilePath& target, bool isDataInternalised, const CXString& bundleId);

class OrvaneWizardElevation {
public:
    OrvaneWizardElevation() = delete;

    // pkexec's exit statuses that the worker's road tells apart.
    static constexpr int kPkexecCancelled = 126;
    static constexpr int kPkexecRefused = 127;

    // Whether the work of this stage-0 instance goes to the privileged worker: a user who cannot do
    // it alone, or root when it needs a copy.
    static bool NeedsWorker(const CXFilePath& target, bool isDataInternalised);
    // Whether ElevateIfNecessary, called now, would hand the work to another instance (which learns
    // the account and addresses from the saved record) rather than do it here.
    static bool WillHandWorkOn(const CXFilePath& target, bool isDataInternalised);
    // The worker's program: beside this one in an application folder, in the helpers' folder of an
    // installed one (system/CXInstalledLayout.h).
    static CXFilePath GetWorkerPath();
    // The worker's command line: pkexec (unless isRoot), the worker, its stage arguments. The
    // administrator's window (OrvaneRootsHalf) starts the worker's relay in pkexec's place.
    static std::vector<CXString> MakeWorkerCommandLine(const CXFilePath& target, bool uninstall, bool isRoot);

    // For a process with root's rights about to open its window: -1 when the window is root's to
    // draw (CXRootsWindow: no display, or root's own). Otherwise it does not return when the window
    // went to the user root acts for (started with that user's rights and environment, root's half
    // the worker's program serving it); else it says in one line why no window opens (root acts for
    // nobody, or the window or root's half could not be started) and answers the exit code.
    // program: the name every line for the user starts with.
    static int HandWindowOnIfNotRootsOwn(int argc, const char* const* argv, const char* program);
    // The administrator's window takes its channel to root's half (the "--rootshalf" value): its
    // privileged work goes there, and it ends when root's half does.
    static void TakeRootsHalf(const CXString& descriptor);
    // The page's task for the worker's road: starts the worker when released, hands it the patch
    // addresses (not for an uninstall) on its standard input.
    static OrvaneTask* MakeWorkerTask(const CXFilePath& target, const CXString& controlAddress,
                                      const CXString& dataAddress);
    // The end of a process that handed its work on to a copy it started (which runs on as its child,
    // with the window): answers the copy's exit code, so that whoever started this process learns how
    // the road ended, not only that it was handed on. The program's quit waited for the copy's end
    // with its run loop going (an application without windows that still answers its display and the
    // reader's bus); a copy still running is waited for here. A request to end this instance (SIGTERM,
    // SIGINT, SIGHUP) goes on to the copy meanwhile, and this instance keeps waiting. Answers code
    // unchanged when nothing was handed on; for a copy ended by a signal, 1, with one line on standard
    // error that names the signal, and the copy it could not delete is removed. Called once the user
    // interface is gone.
    static int WaitForHandedOnInstance(int code);

    // The option that hands a relaunch copy the pipe on which it tells the instance that started it how
    // its work ended ("--endnote=FD"; StartHandedOnInstance adds it).
    static constexpr const char* kEndNoteOption = "endnote";
    // A relaunch copy takes that pipe: only a pipe, and only at stage 2 or more.
    static void TakeEndNote(const CXString& descriptor);
    // The copy's page said how its work ended: the instance that started it learns it (once), so that
    // the copy's later end by a signal (a request to end passed on at its done page) is said as what it
    // is, and the road ends as its work did. Does nothing without an end note.
    static void TellHowTheWorkEnded(bool succeeded);

    // The launcher of a copy: starts the command line (its first entry is the program) as this
    // instance's child and holds on to it from its start, as WaitForHandedOnInstance says: a request to
    // end that comes while the copy starts goes on to it once it runs, and its end, however soon, is
    // waited for, said and cleaned up after. Answers 0 once the program runs, -1 when it could not be
    // started.
    static int StartHandedOnInstance(const std::vector<CXString>& commandLine);

    // --- Test seams ---
    // Starts the command line as StartHandedOnInstance does and answers 0 once the program runs, else
    // the status the launcher ended with (or -1 when nothing could be started).
    using Launcher = std::function<int(const std::vector<CXString>& commandLine)>;
    // Replaces the real launcher of a copy (StartHandedOnInstance); empty restores it.
    static void SetLauncherForTesting(Launcher launcher);
    // Runs between the copy's start and this instance's hold on it (the copy's number is known, the
    // requests to end are already kept for it); empty for none.
    static void SetCopyStartedHookForTesting(std::function<void(pid_t copy)> hook);
    // Rewrites the worker's command line before it starts (tests record it, or run a stand-in);
    // empty restores it.
    using WorkerLauncher = std::function<std::vector<CXString>(const std::vector<CXString>& commandLine)>;
    static void SetWorkerLauncherForTesting(WorkerLauncher launcher);
    // Takes copy (a child of this process) for the copy the work was handed on to, as a launch that
    // started it does.
    static void SetHandedOnInstanceForTesting(pid_t copy);
};
