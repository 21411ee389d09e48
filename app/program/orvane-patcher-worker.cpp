// The privileged worker's program (OrvaneWorker.h): no user interface, no display, no Qt. Its
// environment is cut down before anything reads it. Its debug lines go to root's own log
// (OrvaneDebugLog, in root's log folder), never to the wizard's standard error; its worker pool is
// stopped before the thread system is, so it ends with no thread of its own running.
#include "worker/OrvaneDebugLog.h"
#include "worker/OrvaneRootsHalf.h"
#include "worker/OrvaneWorker.h"
#include "concurrency/CXWorkerHost.h"
#include "concurrency/KolmExtras.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    // The administrator's window's relay runs with the window's user's rights and only hands its
    // standard input and output on to root's half (OrvaneRootsHalf): none of root's places are its.
    int code = 0;
    if (argc >= 2 && strncmp(argv[1], OrvaneRootsHalf::kThroughOption, strlen(OrvaneRootsHalf::kThroughOption)) == 0 &&
        OrvaneRootsHalf::RunMode(argc, argv, code))
        return code;
    OrvaneWorker::TakeRootsOwnPlaces();
    // Root's half's check of a target stores nothing: root's half logs its answer.
    if (argc >= 2 && strcmp(argv[1], OrvaneRootsHalf::kCheckOption) == 0)
        OrvaneDebugLog::Discard();
    else
        OrvaneDebugLog::Install();
    Kolm_InitExtras();
    // Root's half of the administrator's window: serves it until it ends; or its check of a target.
    if (OrvaneRootsHalf::RunMode(argc, argv, code)) {
        CXWorkerHost::KillSingleton();
        Kolm_KillExtras();
        return code;
    }
    // The standard output is the protocol's: it moves to a descriptor of its own, and whatever else
    // would be printed there (debug lines, a library's words) goes to the standard error instead.
    int protocol = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocol < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        protocol = STDOUT_FILENO;
    code = OrvaneWorker::Run(argc, argv, STDIN_FILENO, protocol);
    CXWorkerHost::KillSingleton();
    Kolm_KillExtras();
    return code;
}
