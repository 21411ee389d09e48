// CXRootsReaderBus: how a window that runs with root's rights finds the accessibility bus a screen
// reader listens on, without letting a user choose what root connects to.
//
// A toolkit finds that bus by itself in three ways, each of which a user can steer: the variable
// AT_SPI_BUS_ADDRESS, the answer of "org.a11y.Bus" on the session bus to GetAddress, and the property
// AT_SPI_BUS on the display's root window (which any client of the display may set). Whatever address
// it gets there, the bus library connects to as the program: "unixexec:" runs the program it names,
// "autolaunch:" starts a bus, "nonce-tcp:" reads the file it names and sends its bytes, and "unix:" or
// "tcp:" connect to any socket at all. For root's window this module does the finding instead:
//  - it asks only for the user root's window is read for (GetRootsWindowReader): the user root acts
//    for, or root itself in root's own login session; for anybody else, no reader's bus at all;
//  - it asks with that user's rights: a child process that has taken the user's identity (ids, groups,
//    no new privileges, not dumpable) connects to the user's session bus and asks there, and hands
//    back the text of the answer, nothing more;
//  - of that answer, it takes the path of a "unix:path=" address alone, opens it without following a
//    final link, and keeps it only when it is a socket that user owns (a socket's file belongs to the
//    process that bound it, so it is one of that user's processes that listens);
//  - the toolkit is then given that socket through the process's own descriptor
//    ("unix:path=/proc/self/fd/N"): it cannot be swapped between the check and the connection, and
//    the toolkit, told an address, asks neither a bus nor the display for another.
// Without one (nobody to read for, no bus, no reader switched on, an answer of another kind, a socket
// of somebody else's, no answer in time), the toolkit is given an address of no transport, connects to
// nothing and starts nothing. The child is killed and reaped when it overstays; none is left running.
//
// What it does not do: it does not keep a reader that starts after the window opened (the toolkit,
// told an address, does not watch the session bus for a reader switched on later), and it does not
// stop the user whose reader's bus it is from reading or driving root's window through it: that user
// may, as anybody on the same display can send the window keys.
#pragma once

#include <string>
#include <sys/types.h>

// The address the toolkit of root's window is given when it gets no reader's bus: no transport the bus
// library knows, so it connects nowhere and starts nothing.
constexpr const char* kCXNoReadersBus = "disabled:";

struct CXReadersBusAnswer {
    bool readerOn = false;    // the session's accessibility status says a reader is on
    std::string address;      // the accessibility bus's address, as the session bus gave it
    std::string problem;      // why nothing usable came, for the log
};

// Asks the session bus listening at socketPath, as the calling process's user, whether a screen reader
// is on and for the accessibility bus's address. Makes no allocation between connecting and answering
// (it runs in a child forked from a process that may have threads). Waits at most timeoutMs.
bool CXAskReadersBus(const char* socketPath, int timeoutMs, CXReadersBusAnswer& answer);

// The socket path of the first "unix:path=" address in a bus address list (with the bus library's
// %XX escapes undone); empty when there is none. Every other kind of address is passed over.
std::string CXReadersBusSocketPath(const std::string& addresses);

// Opens path as a socket of user uid's: the descriptor (O_PATH, close-on-exec) when the file at path,
// its last part not followed if it is a link, is a socket that uid owns; -1 with the reason otherwise.
int CXOpenUsersSocket(const std::string& path, uid_t uid, std::string& why);

// The user root's window is read for: the user root acts for (GetUserRootActsFor), else root itself
// when the process runs in a login session of root's own; false when neither.
bool GetRootsWindowReader(uid_t& reader);

// The address the toolkit of root's window is to use for the reader's bus ("unix:path=/proc/self/fd/N"
// on a descriptor this process keeps open, or kCXNoReadersBus), found as the header says.
// sessionBusAddress is the session bus's address as the process was started with it (null: none);
// for a user, only its "unix:path=" addresses are used, else the user's own /run/user/UID/bus.
std::string FindRootsWindowReadersBus(const char* sessionBusAddress, bool alwaysOn);

// Kept by MakeRootsEnvironment for a window, before it clears the environment: the session bus's
// address it was started with (null: none) and whether the toolkit's accessibility is always on.
void CXRootsReaderBusRemember(const char* sessionBusAddress, bool alwaysOn);
// For a window with root's rights, just before its toolkit starts (when the program's log is its own):
// finds the reader's bus (FindRootsWindowReadersBus) and tells the toolkit (AT_SPI_BUS_ADDRESS).
// Nothing for a program whose environment MakeRootsEnvironment did not make a window's.
void CXRootsReaderBusTellToolkit();

// --- Test seams ---
// Waits this long for the child's answer, in place of the program's deadline (0 restores it).
void SetReadersBusDeadlineForTesting(int milliseconds);
