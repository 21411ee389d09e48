// CXSpawn: starts a program as a child process from an argument vector. Every child process of the
// framework starts here: the process streams, the desktop services (opening a URL, revealing a
// file, the sleep inhibitor) and external launches.
//
// Guarantees:
//  - no shell is ever involved: the program receives exactly the strings of the argument vector, so
//    no text in an argument can change what runs. A string holding a NUL byte is refused (ParamErr)
//    rather than cut short;
//  - the child inherits only its standard input, output and error, and the descriptors the request
//    names to keep (at their own numbers): every other descriptor of the parent is closed when the
//    program starts, so a child never holds another child's pipe open;
//  - the child starts with an empty signal mask and the default action for SIGPIPE and SIGXFSZ,
//    whatever the parent blocks or ignores;
//  - a start that fails in the child (a folder that cannot be entered, a user that cannot be taken
//    on, a program that cannot be executed) is answered to the caller as the errno of the failure,
//    mapped by CXResultCode::FromPosixErr. That child ends with _exit(errno);
//  - the caller's memory is never made copy-on-write (no fork): the child runs on it, on a stack of
//    its own, until its program starts, while the calling thread waits; no thread of the caller pays
//    a fault afterwards for each page it writes;
//  - Wait reaps the child; Detach starts the program as a grandchild in its own session and reaps
//    the intermediate child at once, so no zombie is left behind;
//  - a Keep child may be bound to end with the calling thread (m_endWithCaller: the kernel's
//    parent-death signal, which follows the thread, not the process; start such a child from a thread
//    that lives as long as the child may run). A program that is set-user-id or carries capabilities
//    loses that bond when it starts;
//  - a program given as a descriptor is the very file that descriptor names, whatever its path names
//    by the time the child starts it (execveat, once the child has taken on the request's user);
//  - a program started in a session of its own has no controlling terminal: it can open no /dev/tty
//    of the caller's, push no input into it, and gets none of its terminal's signals.
//
// Not guaranteed: a Keep child is the caller's to reap (WaitForChild, or waitpid), also after a
// failed start. Changing to another user needs the rights to do so (in practice: root).
//
// The functions may run on any thread; they keep no state.
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"

#include <sys/types.h>
#include <vector>

enum class CXSpawnMode {
    // The child runs on; the caller keeps its process id.
    Keep,
    // The call returns when the child has ended, with its wait status.
    Wait,
    // The program runs on its own, in a session of its own; nobody waits for it.
    Detach,
};

struct CXSpawnRequest {
    // The program: a path that holds a '/', or a bare name looked up in m_searchPath. A relative
    // path is taken relative to the caller's working folder, not to m_workingDirectory.
    CXString m_executablePath;
    // The program as a descriptor of its file (3 or above; O_PATH will do): started from that very
    // file, whatever its path names by then; m_executablePath then only fills an empty argument
    // vector. A program the kernel starts itself (not a script). -1: by its path.
    int m_executableFd = -1;
    // Colon-separated folders for a bare name; empty: kCXSpawnDefaultSearchPath. Empty entries are
    // skipped (they never mean the working folder).
    CXString m_searchPath;
    // The argument vector, its first entry (the program's own name) included; empty: the
    // executable path alone.
    std::vector<CXString> m_arguments;
    // "NAME=value" entries; empty: the caller's environment.
    std::vector<CXString> m_environment;
    // The folder the program starts in; empty: the caller's.
    CXString m_workingDirectory;
    // Descriptors that become the child's standard input, output and error; -1 keeps the caller's.
    int m_stdinFd = -1;
    int m_stdoutFd = -1;
    int m_stderrFd = -1;
    // Further descriptors (3 or above) the program finds open at the same numbers: a channel its
    // caller hands on by number. Any other is closed when the program starts.
    std::vector<int> m_keptDescriptors;
    // Runs the program with this user's ids and supplementary groups (from the password and group
    // databases). Nothing changes when the caller already runs as that user.
    bool m_runAsUser = false;
    uid_t m_userID = 0;
    // Keep and Wait: the program starts in a session of its own (setsid), with no controlling
    // terminal. Detach always does.
    bool m_newSession = false;
    CXSpawnMode m_mode = CXSpawnMode::Keep;
    // Keep: the program is killed (SIGKILL) when the thread that started it ends, and so when the
    // caller's process ends however it ends; one whose caller was gone before it started never runs.
    bool m_endWithCaller = false;
};

struct CXSpawnOutcome {
    // Keep: the child, also after a failed start (it has then already ended); -1 otherwise.
    pid_t m_pid = -1;
    // Wait: the status waitpid gave.
    int m_waitStatus = 0;
};

// The folders searched for a bare program name when the request names none.
extern const char* const kCXSpawnDefaultSearchPath;

class CXSpawn {
public:
    CXSpawn() = delete;

    // Starts the request's program. OK when it runs (Keep, Detach) or ran (Wait; the program's own
    // exit status is in the outcome); NotFound when a bare name is not found; ParamErr for a NUL
    // inside a string; else the mapped errno of what failed.
    static CXResultCode Spawn(const CXSpawnRequest& request, CXSpawnOutcome& outcome);

    // Blocking waitpid for one child, retried when a signal interrupts it.
    static CXResultCode WaitForChild(pid_t pid, int& waitStatus);

    // Splits a command line into arguments and appends them: blanks and tabs separate arguments; an
    // argument that begins with a double quote runs to the next double quote (blanks kept); in both
    // forms a backslash takes the next character literally. An unclosed quote runs to the end of
    // the line; a backslash at the very end stands for itself. An empty line adds nothing.
    static void SplitArgumentList(const CXStringArgument& line, std::vector<CXString>& arguments);

    // The first entry of the colon-separated folder list that holds an executable regular file of
    // that name; empty when none does.
    static CXString FindExecutable(const char* name, const char* searchPath);

    // How a signal that ended a child is shown to the person: its name ("SIGKILL"), or its number
    // where it has none.
    static CXString SignalName(int signal);
};
