// The privileged worker's program (OrvaneWorker.h): no user interface, no display, no Qt. Its
// environment is cut down before anything reads it.
#include "app/OrvaneWorker.h"
#include "concurrency/KolmExtras.h"

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    OrvaneWorker::TakeRootsOwnPlaces();
    Kolm_InitExtras();
    // The standard output is the protocol's: it moves to a descriptor of its own, and whatever else
    // would be printed there (debug lines, a library's words) goes to the standard error instead.
    int protocol = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocol < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        protocol = STDOUT_FILENO;
    const int code = OrvaneWorker::Run(argc, argv, STDIN_FILENO, protocol);
    Kolm_KillExtras();
    return code;
}
