// The application shell's heartbeat and quit protocol, apart from the delegate that starts the program
// (NSApplicationDelegateKolm.h), so that widgets, tests and benchmarks can use them without the entry
// hooks of an application.
//
// The idle tick runs 60 times a second on the main thread (the delegate's precise timer, which also
// fires inside modal loops): it lets a waiting cooperative thread run (CXThread::Yield(0)), idles every
// task of the main thread's task host once, and, while a quit is pending, advances the quit protocol by
// one step.
//
// The quit protocol closes the windows one per tick, front to back: the first visible window is sent
// "Close" (unless it is a sheet whose parent still lives: the sheet waits for its user); when no window
// is visible, the first hidden one is sent "ForceClose"; a tick that finds no window at all answers the
// pending termination with yes, unless the quit's hold (KolmSetQuitHold) answers that the process must
// stay: the tick then answers nothing and asks the hold again on the next one, so that the run loop
// goes on serving the display and the platform's other clients (a screen reader's bus among them) as
// an application without windows. A window that refuses "Close" (it is still there, visible, on its next
// turn) is sent "ForceClose" instead, once, so that a quit can never loop for ever; a window that
// survives "ForceClose" too is taken off the list and left to the process's end.
//
// Main thread only; the state is plain globals.
#pragma once

// A quit is pending: set by QuitCage and by the platform's should-terminate question, cleared when the
// termination is confirmed or withdrawn.
extern bool g_bHasUserRequestedQuit;

// Starts the quit protocol: sets the flag and asks the platform application to terminate, without
// waiting. Does nothing while a quit is pending. With a file chooser up, the chooser is cancelled first
// and the quit starts once its modal loop has returned.
void QuitCage();
// Withdraws a pending quit and answers the platform's should-terminate question with no. Does nothing
// when no quit is pending.
void CancelQuitCage();

// What the last step of a quit waits for: while the hold answers true, the termination is not
// confirmed (see above). Null for none (the start).
void KolmSetQuitHold(bool (*hold)());

// One idle tick (Yield, the main task host's tasks, one step of the quit protocol).
void KolmIdleTick();
// One step of the quit protocol (only while a quit is pending).
void KolmAdvanceQuitProtocol();
// Forgets the windows that were given their one refusal (each quit starts from a clean protocol).
void KolmResetQuitProtocol();
