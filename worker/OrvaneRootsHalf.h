// OrvaneRootsHalf: the administrator's run of the wizard on a user's display, split in two.
//
// Started with root's rights on a display that is not root's own (CXRootsWindow) while root acts for a
// user, the program draws no window itself. It starts the window as that user, in that user's
// environment, in a session of its own with no controlling terminal (so the window opens no terminal of
// root's and pushes no input into one), from the very file it checked (OrvaneLauncher), with one end of
// a channel (a Unix socket pair of packets), and becomes root's half: the worker's program in its
// serving mode,
//     orvane-patcher-worker --serve-window=FD --window=PID --window-output=OUT,ERR --started-by=PIDFD,TTY
// which loads nothing of the user interface. Root's half does one thing for the window: it starts the
// privileged worker, exactly as pkexec would start it for a window of the user's on the pkexec road,
// with the window's two pipes as the worker's standard input and output, and answers how it ended.
// The window asks through a relay it starts in pkexec's place (the worker's program again, as the
// user, which hands its own standard input and output over the channel):
//     orvane-patcher-worker --through-roots-half=FD --target PATH --escalationstage 1 [--uninstall]
// and which ends with the worker's exit status, as pkexec does.
//
// What root's half trusts: nothing the window says but a request to run the worker with the stage-1
// arguments the worker itself takes (OrvaneWorker::ParseArguments, at stage 1, no self-deletion), and
// exactly two descriptors that are pipes or sockets. The worker it starts is its own program (never a
// path the window names), in root's half's own cleaned environment, and applies root's rules to
// everything as on the pkexec road. A user may drive or replace the window: it is the user's process.
// One worker at a time; a request while one runs waits for it. A window may also ask, with the same
// arguments and no descriptors, what the worker would say of the target ("check"): the worker's own
// check with root's rules, the refusal it would give or none; what it reveals is what a run of the
// same request would say before it changes anything. The check runs in a process of its own (the
// worker's program in its check mode, kCheckOption), never in root's half's: one that has not answered
// within its deadline (a target in a user's file system whose server never answers) is killed and
// answered as not made, and while such a process has not ended, a further check is answered so at once.
// The worker and the check run in a session of their own (what is typed on root's terminal reaches
// them only through root's half) and are killed by the kernel when root's half's process ends, however
// it ends.
//
// Root's half holds nothing of what it hands on: the worker's two descriptors are closed as soon as
// the worker has them. The window gets none of root's own descriptors: its standard input is
// /dev/null, and its output and error come to root's half through two pipes, which root's half copies
// to its own standard output and error: without what a terminal would take for a command (control
// characters of both sets, also one cut between two reads), and without waiting on root's output past
// a bound (a terminal whose reader is stopped loses the copy, never holds root's half).
//
// Its end: root's half watches the window process itself (its own child, through a pidfd), not the
// channel, whose copies a user may keep anywhere. Once the window has ended, a worker still running is
// given a bound to end by itself (its input gone, it rolls back) and is then killed (what it did is
// left whole and the same road run again finishes it); root's half then ends with the window's status
// and says a window that a signal ended. A signal that would end root's half (a logout's SIGTERM,
// SIGHUP, a terminal's SIGINT) is passed to the window, which ends the road. So, as a SIGHUP, is the end
// of what started the road, on every road alike: the end of the process that started the launcher
// (sudo, or sudo's second process under its use_pty; su; root's shell), or a hang-up of the terminal
// the road was typed in. Both are watched from what the launcher took at its very start (its parent's
// pidfd, and its controlling terminal, opened but never read or written, polled for its hang-up only),
// so an end that came before root's half began to serve is seen the same. A window that has not ended
// within the bound (a stopped one) is killed; running work is left to the worker's own end within the
// bound (its input gone, it rolls back, or finishes a commit).
// Root's half leaves no process of its own behind and waits on nothing the user can hold without a
// bound: a process it killed (the worker, a check, the window) that has not ended a short while later
// (a request to a user's file system that its server holds ends only when the server answers, killed
// or not) is not waited for; it can do nothing more, and ends when the request does.
#pragma once

#include "foundation/CXString.h"

#include <string>
#include <sys/types.h>
#include <vector>

class OrvaneRootsHalf {
public:
    OrvaneRootsHalf() = delete;

    // The options of the two modes of the worker's program.
    static constexpr const char* kServeOption = "--serve-window=";
    static constexpr const char* kWindowOption = "--window=";
    // The read ends of the window's output and error pipes, "OUT,ERR" (an optional third argument).
    static constexpr const char* kOutputOption = "--window-output=";
    // What started the road, "PIDFD,TERMINAL" ('-' for none; the last argument): the launcher's parent
    // as a pidfd and its controlling terminal, taken at its very start (OrvaneLauncher).
    static constexpr const char* kStartedByOption = "--started-by=";
    // How long a worker may run on once its window has ended, and a window once it was asked to end.
    static constexpr int kEndBoundMilliseconds = 10000;
    static constexpr const char* kThroughOption = "--through-roots-half=";
    // The worker's program as root's half's check of a target: the stage-1 arguments follow, and the
    // answer ("checked " and the refusal, empty when the target is taken) goes to the standard output.
    static constexpr const char* kCheckOption = "--check-for-roots-half";
    // The wizard's internal option that hands its window the channel (the window's end).
    static constexpr const char* kWizardOption = "rootshalf";

    // The worker program's main for its modes (root's half, the relay, root's half's check): answers
    // true (and the exit code) when argv asks for one of them, false for the worker's own run. Root's
    // half, before it serves, takes what killed runs left in root's places
    // (OrvaneElevation::RemoveWhatKilledRunsLeftAtRoadStart).
    static bool RunMode(int argc, const char* const* argv, int& code);

    // Root's half: serves the channel until the window (its child) has ended, copying the window's
    // output and error pipes (-1: none) to its own; answers the window's exit status.
    static int Serve(int channel, pid_t window, int output = -1, int errors = -1);
    // The relay, as the window's user: hands in and out with the worker's arguments to root's half
    // and answers the worker's exit status (OrvaneWorker's codes; kExitRefused for a refused request,
    // kExitFailed when root's half cannot be reached or a signal ended the worker: then killedBy, when
    // given, is that signal, and 0 otherwise).
    static int Relay(int channel, const std::vector<std::string>& arguments, int in, int out, int* killedBy = nullptr);

    // The window's side of a check: asks root's half over channel what the worker's run with these
    // (stage-1) arguments would say of its target (OrvaneWorker::CheckTarget, with root's rules), and
    // sets refusal to it (empty: taken). False when root's half gave no such answer.
    static bool AskCheck(int channel, const std::vector<std::string>& arguments, CXString& refusal);

    // The window's side: the channel this window was handed (-1: none). Taken only when its other end
    // is root's (the socket's peer credentials); a window with a channel is the administrator's.
    static void TakeChannel(int fd);
    // The same, for the option's text (a descriptor's number); anything else is no channel.
    static void TakeChannel(const std::string& descriptor);
    static int GetChannel();
    static bool IsAdministratorsWindow() { return GetChannel() >= 0; }

    // Why root's half refuses a request's arguments; empty when it runs them.
    static CXString CheckRequest(const std::vector<std::string>& arguments);

    // --- Test seams ---
    // The program root's half starts as the worker, in place of its own; empty restores it.
    static void SetWorkerProgramForTesting(const std::string& path);
    // The bound of kEndBoundMilliseconds, shorter; 0 restores it.
    static void SetEndBoundForTesting(int milliseconds);
    // The deadline of a check (10 s), shorter; 0 restores it.
    static void SetCheckDeadlineForTesting(int milliseconds);
    // Forgets the taken channel.
    static void ForgetChannelForTesting();
};
