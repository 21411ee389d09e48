// The patcher's window program: the application shell runs the entry hooks. "--checkforpatch" ends
// inside dided_ProcessArgv, before anything of the user interface exists, so it runs without a
// display. It is started by the program a person types (orvane-patcher, worker/OrvaneLauncher.h) with
// that command line, argv[0] included, and takes that program's name as its process's.
// Debug lines go to the program's log, never to the standard output or error, which are the user's.
#include "app/DidedMain.h"
#include "worker/OrvaneDebugLog.h"
#include "worker/OrvaneLauncher.h"
#include "app/OrvaneElevation_Wizard.h"
#include "ui/NSApplicationDelegateKolm.h"
#include "platform/posix/CXPlatformGlue.h"
#include "foundation/CXSanitizers.h"

#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#if KOLM_ADDRESS_SANITIZER
// Leak checking in address-sanitizer builds, for every run of the program whatever its environment
// (a fresh account's login passes on no LSAN_OPTIONS): the libraries' own leaks at exit are passed
// over. Qt's D-Bus connection thread keeps a read buffer of libdbus, and fontconfig keeps parts of the
// configuration it parsed without a pointer the checker can follow; both libraries are stripped, so
// the library is the narrowest pattern that matches (as cmake/lsan-suppressions.txt says for the
// end-to-end tests' other programs).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
// The table of suppressions used is no report, and the standard error is the user's: it says nothing
// of what was passed over.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv)
{
    // Run as root, the road's window may be handed on to a user: what started the road is taken
    // before anything else, so that its end from now on is seen.
    OrvaneLauncher::NoteWhatStartedTheRoad();
    // The program answers to the name typed, whatever this file is called: a copy of it that it starts
    // itself (a relaunch) is started by its own file's name, and takes the program's. The name is the
    // process's in process lists, the toolkit's for the windows' class, and starts every line said.
    static char s_programName[] = "orvane-patcher";
    if (argc > 0 && argv[0] && *argv[0]) {
        const char* slash = strrchr(argv[0], '/');
        if (strcmp(slash && slash[1] ? slash + 1 : argv[0], OrvaneLauncher::kWindowProgramName) == 0)
            argv[0] = s_programName;
        slash = strrchr(argv[0], '/');
        (void)prctl(PR_SET_NAME, slash && slash[1] ? slash + 1 : argv[0]); // a name cut to 15 bytes is still one
    }
    // Run as root (through pkexec, which passes on whatever umask its caller had, or by hand), the
    // program makes files and folders in places that others use: before anything else, a umask of
    // its own, so nothing it makes is writable by group or others unless it sets that mode itself.
    // A user's own run keeps the user's umask: what it makes is the user's, as the user wants it.
    if (IsRunningAsRoot()) {
        umask(022);
        // su -m, su -p and sudo -E hand root a user's whole environment: the program takes none of it
        // but what it needs (GetUserPlace), and neither do the libraries it uses, which read their
        // settings and folders from it themselves.
        MakeRootsEnvironment(CXRootEnvironment::Window);
    }
    // A write past the file-size limit (ulimit -f) fails with EFBIG, which the work says and rolls
    // back from, instead of ending the program with the product half written and nothing said.
    signal(SIGXFSZ, SIG_IGN);
    // A write to a reader that is gone (a first instance killed before its copy's end note, a
    // standard error whose reader closed) fails with EPIPE, which the program goes on from, instead
    // of ending it before its page, its record or its own folder's removal.
    signal(SIGPIPE, SIG_IGN);
    OrvaneDebugLog::Install();
    // An instance that handed its road on to a copy of itself ends with the copy: the shell that
    // started it sees how the road ended.
    return OrvaneWizardElevation::WaitForHandedOnInstance(KolmApplicationMain(argc, argv));
}
