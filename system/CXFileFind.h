// CXFileFind: walks the entries of one folder, without "." and "..", in the order the system reads
// them. It is open exactly while it has a current entry: reaching the end closes it, so an empty
// folder closes again inside Open.
//
// The entry's own type decides IsFileADirectory: a symbolic link is never a folder, whatever it points
// at, and an entry whose type the file system does not report is looked up with lstat. Only the
// folder itself is opened through links (it is the caller's path). The usual loop:
//
//     CXFileFind find;
//     for (CXResultCode r = find.Open(folder); r.IsOK() && find.IsOpen(); find.Inc()) { ... }
//
// An enumerator belongs to one thread at a time. Use while closed is reported with CXDebugBreak and
// answers empty values.
#pragma once

#include "foundation/CXBase.h"
#include "foundation/CXResultCode.h"
#include "system/CXFilePath.h"
#include "foundation/CXTime.h"

#include <dirent.h>

class CXFileFind : public CXNonCopyable {
public:
    CXFileFind() = default;
    ~CXFileFind() { Close(); }

    // NotFound for a missing path, BadFormat for anything that is not a folder. A second Open on an
    // open enumerator is reported and closes the first.
    CXResultCode Open(const CXFilePath& folder);
    void Inc();
    bool IsOpen() const { return m_entry != nullptr; }
    void Close();

    // The folder joined with the current entry's name.
    CXFilePath GetFilePath() const;
    bool IsFileADirectory() const;
    CXTimestamp GetModificationTimestamp() const;
    unsigned long long GetFileSize() const;

private:
    CXFilePath m_path;
    DIR* m_dir = nullptr;
    dirent* m_entry = nullptr;
};
