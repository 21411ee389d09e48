// OrvaneLauncher: the program a person types, orvane-patcher, which loads nothing of the user
// interface. It decides whose window the run shows and starts the program that draws it, the window
// program orvane-patcher-window (beside it in an application folder, in the helpers' folder of an
// installation: GetHelperPath), keeping the command line word for word:
//  - a user's own run, and root on a display of root's own (or on none at all: CXRootsWindow), become
//    the window program (exec, same process);
//  - root's help, version and refused command line are answered here, in root's language, with
//    nothing of the toolkit loaded;
//  - root whose command line otherwise ends before any window (the headless check, a configuration
//    folder refused) becomes the window program with no display named, so that no display of anybody
//    else's is ever opened with root's rights;
//  - root on a display that is not root's own, acting for a user, starts the window program as that
//    user, in a session of its own with no controlling terminal, and becomes root's half
//    (OrvaneRootsHalf); acting for nobody, one line says why no window opens.
// Run as root, its very first step takes what started the road: its parent process (a pidfd) and its
// controlling terminal (opened, never read or written), which root's half watches: the parent's end
// or the terminal's hang-up ends the road as a logout does. A road whose starter had ended by the time
// the window would be handed on starts no window.
// So no process with root's rights maps the toolkit or a display library while a display that is not
// root's is named. The window program run as root on such a display (by hand, or a relaunch copy)
// hands its window on the same way (HandWindowOnIfNotRootsOwn), after its libraries have loaded.
//
// Every program root starts here is opened once, by descriptor, without following a link, and refused
// unless it is a regular file that only root or the owner of the running program may change
// (OpenTrustedProgram); root starts it from that descriptor, the user's window too (once the child has
// the user's rights), whatever its path names by then.
#pragma once

#include "foundation/CXString.h"
#include "platform/posix/CXSpawn.h"
#include "system/CXCommandLineArguments.h"
#include "system/CXFilePath.h"

#include <functional>
#include <string>
#include <sys/types.h>

class OrvaneLauncher {
public:
    OrvaneLauncher() = delete;

    static constexpr const char* kWindowProgramName = "orvane-patcher-window";

    // The command line's answer before anything else: its exit code once said (help, version, a refused
    // command line), or -1 when the run goes on.
    using CommandLineAnswer = int (*)(int argc, const char* const* argv);
    // The main of orvane-patcher: options is the window program's option table (it ends the same
    // command lines before the window as the window program does), answer gives root's run its help,
    // version and refusals. Answers only when nothing could be started, with one line said.
    static int Main(int argc, char** argv, const CXCommandLineArguments::OptionDefinition* options, CommandLineAnswer answer);

    // The last element of argv[0] ("orvane-patcher" when there is none): every line the programs
    // print for their user starts with it.
    static const char* ProgramNameOf(const char* argv0);

    // A helper program of the running one: beside it in an application folder, in the helpers' folder
    // of an installation (system/CXInstalledLayout.h).
    static CXFilePath GetHelperPath(const char* name);
    // The same for the program at that path (an absolute one).
    static CXFilePath GetHelperPathOf(const CXFilePath& program, const char* name);

    // Whether the command line ends the run before any window exists: "--help", "-h", "--version",
    // an option that does not exist, an option without its value or a switch with one, a stray word,
    // "--settings" without "--target", and "--checkforpatch".
    static bool EndsBeforeTheWindow(int argc, const char* const* argv, const CXCommandLineArguments::OptionDefinition* options);

    // Opens program for root to start: a descriptor (O_PATH, close-on-exec) of a regular file no link
    // led to, which nobody but root and the owner of the running program may change; -1 otherwise, with
    // why in the user's language (unopened: the text of key "$orvane_..._no_..." style pairs given).
    struct ProgramTexts {
        const char* unopenedKey;       // "$1" the program, "$2" the cause
        const char* unopenedText;
        const char* untrustedKey;      // "$1" the program
        const char* untrustedText;
    };
    static int OpenTrustedProgram(const CXFilePath& program, const ProgramTexts& texts, CXString& why);
    static const ProgramTexts kWorkerTexts;
    static const ProgramTexts kWindowTexts;

    // For a process with root's rights about to open its window: -1 when the window is root's to draw
    // (CXRootsWindow: no display, or root's own). Otherwise it does not return when the window went to
    // the user root acts for (window, started with that user's rights and environment, root's half the
    // worker's program serving it); else it says in one line why no window opens (root acts for
    // nobody, or the window or root's half could not be started) and answers the exit code.
    // program: the name every line for the user starts with.
    static int HandWindowOnIfNotRootsOwn(int argc, const char* const* argv, const char* program, const CXFilePath& window);

    // What started root's road, as taken at the launcher's very start: the parent process's pidfd and
    // the controlling terminal (opened without becoming it, never read or written), close-on-exec, -1
    // for none; parentGone when the parent had ended by then. Root's half watches both: the parent's end
    // or the terminal's hang-up ends the road as a logout does.
    struct Starter {
        int parent = -1;
        int terminal = -1;
        bool parentGone = false;
    };
    static Starter TakeWhatStartedTheRoad();
    // The first step of a program that may hand root's window on (orvane-patcher, and
    // orvane-patcher-window run as root): run as root, takes what started the road, once, for the
    // hand-off (HandWindowOnIfNotRootsOwn).
    static void NoteWhatStartedTheRoad();
    // Root's half's option that hands it the starter (OrvaneRootsHalf::kStartedByOption).
    static std::string StartedByOption(const Starter& starter);
    // Whether the starter has ended by now: its parent gone or its terminal hung up.
    static bool HasTheRoadEnded(const Starter& starter);

    // Starts window as user for root's half: the program is opened as OpenTrustedProgram opens it and
    // started from that very descriptor once the child has taken the user's rights (a file swapped in
    // at its path meanwhile is not what runs), in a session of its own with no controlling terminal
    // (the window opens no terminal of root's, and pushes no input into one). request: the rest of the
    // start; Keep. False with why, and nothing left running, when it could not be started.
    static bool StartUsersWindow(const CXFilePath& window, uid_t user, CXSpawnRequest& request, CXSpawnOutcome& outcome,
                                 CXString& why);

    // --- Test seams ---
    // Called by StartUsersWindow between the program's check and its start; empty: nothing.
    static void SetBeforeTheWindowStartsForTesting(std::function<void()> seam);
};
