// OrvaneTargetLock: one task on a target folder at a time, whoever runs it (the user's own
// installer, the privileged worker, an uninstallation), in this process or in any other.
//
// The lock is an exclusive flock on a descriptor of the target folder itself, opened afresh from the
// descriptor the task already holds (never by name), so it is this lock's own open file and two tasks
// of one process exclude each other as two processes do. The kernel lets go of it when the holder
// closes it or dies: a killed run leaves no lock behind. Taking it never waits: a second task learns
// at once that the folder is busy and is refused, before it reads or removes anything there.
//
// Not guaranteed: exclusion from programs that do not take the lock (the user's own file manager).
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"

class OrvaneTargetLock {
public:
    OrvaneTargetLock() = default;
    ~OrvaneTargetLock() { Release(); }
    OrvaneTargetLock(const OrvaneTargetLock&) = delete;
    OrvaneTargetLock& operator=(const OrvaneTargetLock&) = delete;

    // Takes the lock on the folder open at folderFd. OK when it is held (also when it already was);
    // NodeBusy when another task holds it; the failure of opening the folder otherwise.
    [[nodiscard]] CXResultCode TryTake(int folderFd);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

    // The sentence a task refused for a busy folder ends with (localised, with an English default).
    static CXString GetBusyText();

private:
    int m_fd = -1;
};
