// OrvaneDebugLog: where the program's debug lines go. The program installs it at its start, so that
// its diagnostics never reach the standard output or standard error, which belong to what the
// program says to its user and to scripts (the headless check's one line, the help text).
//
// Lines are appended to "orvane-patcher.log" in the log folder (CXFileSystem::GetLogFolderPath: the
// user's ~/.local/state/orvane-patcher, root's /tmp/kolm-0). The file is opened at the first line, so
// a run that prints nothing makes nothing; it is opened without following a link, must be a regular
// file of this user, is mode 0600, and is emptied when it has grown past kMaximumSize. Lines printed
// while the file is being opened are dropped (they could only be about opening it). When no file
// can be had, lines are dropped.
//
// Safe from any thread: lines are written whole, one at a time.
#pragma once

#include "system/CXFilePath.h"

#include <cstddef>

class OrvaneDebugLog {
public:
    OrvaneDebugLog() = delete;

    static constexpr const char* kFileName = "orvane-patcher.log";
    static constexpr long long kMaximumSize = 4ll << 20;

    // Sends every debug line of the process to the log.
    static void Install();
    // Drops every debug line from now on (and those held): a run that stores nothing (the headless
    // check, a refused command line) makes no log file and no log folder, whatever goes wrong in it.
    static void Discard();
    // Keeps the lines in memory (the first kMaximumHeldLines of them) instead of writing them, until
    // Release writes them or Discard drops them: from the start until the window can open, nothing is
    // written for a run that may yet be refused or find no display.
    static void Hold();
    static void Release();
    static constexpr size_t kMaximumHeldLines = 256;
    // One line, as the debug channel hands it over.
    static void WriteLine(const char* line);
    // The log file in use (empty before the first line); for tests.
    static CXFilePath GetPathForTesting();
    // Closes the file, so that the next line opens it again; for tests.
    static void ResetForTesting();
};
