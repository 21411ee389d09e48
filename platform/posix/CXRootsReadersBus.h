// CXRootsReadersBus: the accessibility bus a window of root's own is read on, in root's own login
// session, asked for by the program itself before the toolkit starts.
//
// A toolkit finds the reader's bus by itself: the variable AT_SPI_BUS_ADDRESS, else the answer of
// "org.a11y.Bus" on the session bus, and on X also the property AT_SPI_BUS of the display's root
// window, which any client the display admits may set. Whatever address it finds, the bus library
// connects to it with the program's rights: "unixexec:" runs the program it names, "autolaunch:"
// starts a bus, "nonce-tcp:" reads the file it names and sends its bytes, "unix:" connects to any
// socket at all. Root's window is told an address, so its toolkit looks nowhere else:
//  - the address is asked of root's own session bus only: the socket root's session manager keeps,
//    opened without following a link, a socket root owns in a folder no one else writes, whose
//    listener is root's (its credentials, asked of the connection), connected through the descriptor
//    that was checked; never a path or an address from the environment;
//  - the asking is bounded by one deadline: a non-blocking connection, every wait a poll against it.
//    No child process runs, so nothing is left behind whatever the bus does;
//  - it asks as the toolkit would: whether a reader is on (the session's accessibility status) and
//    the accessibility bus's address (GetAddress), without asking the bus to start the accessibility
//    bus when it is not running;
//  - the answer is taken only as one "unix:path=" or "unix:abstract=" address (with the bus's guid),
//    whose socket is root's: a file root owns, in a folder only root writes (or a sticky one of
//    root's), and either way a listener of root's. Every other kind is refused, and so is any text
//    with a control character. What the toolkit is told is the address rebuilt from the parts that
//    were checked.
// Otherwise the toolkit is told "disabled:", an address of no transport: it connects nowhere and
// starts nothing. Every reason given is fit for the log: what came from a bus is quoted and escaped.
//
// What it does not do: a reader started after the window opened does not read it (the toolkit, told
// an address, watches for no later one), and a path the answer names is looked up as it is (only its
// last part is not followed).
#pragma once

#include <string>

// The address the toolkit is told when it is to join no reader's bus.
constexpr const char* kCXNoReadersBus = "disabled:";
// How long root's window waits for its session bus: a bus answers in milliseconds; one that says
// nothing costs the window's start this much, once.
constexpr int kCXReadersBusDeadlineMs = 3000;

// What a session bus answered.
struct CXReadersBusAnswer {
    bool readerOn = false; // a reader is on (ScreenReaderEnabled) or accessibility is (IsEnabled)
    std::string address;   // GetAddress's answer as the bus gave it; empty without one
    std::string problem;   // why no address came, fit for the log
};

// Whether socketPath is a socket of root's as above (root's file in a folder only root writes, its
// last part not followed) on which a process of root's listens, asked within deadlineMs (a connection
// made and closed unused); false with why otherwise. The session bus root's own toolkit is given is
// checked so, as the reader's bus is: a socket root owns says nothing of who listens on it.
bool CXIsRootsListeningSocket(const char* socketPath, int deadlineMs, std::string& why);

// Asks the session bus whose socket is socketPath, a socket of root's as above, within deadlineMs.
// True when the bus gave an address (answer.address); false with answer.problem otherwise.
bool CXAskRootsSessionBus(const char* socketPath, int deadlineMs, CXReadersBusAnswer& answer);

// The address the toolkit is to be told for answer, rebuilt from its checked parts, when it is one
// "unix:" address of a socket of root's, as above (the listener asked within deadlineMs); empty with
// why otherwise.
std::string CXCheckRootsReadersBusAddress(const std::string& answer, int deadlineMs, std::string& why);

// The whole: the reader's bus of the session bus at socketPath, used when a reader is on or alwaysOn
// (the toolkit's accessibility switched always on), checked; kCXNoReadersBus with why otherwise.
// Returns within deadlineMs and a little more.
std::string CXFindRootsReadersBus(const char* socketPath, bool alwaysOn, int deadlineMs, std::string& why);
