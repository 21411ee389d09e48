/*
 * Wraps opendir and readdir as a cursor that stands on one entry at a time. Open checks the
 * folder, opens the stream and uses Inc to step to the first entry; Inc closes the stream when the
 * entries run out. The queries read the current entry, and those for size and time look the file
 * up again by its joined path.
 */
#include "system/CXFileFind.h"

#include "foundation/CXDebug.h"
#include "system/CXFileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

CXResultCode CXFileFind::Open(const CXFilePath& folder)
{
    if (m_dir) {
        CXDebugBreak("CXFileFind::Open> File already open");
        Close();
    }
    // Sorted out before opendir so that a missing path and a path of the wrong kind get different
    // codes.
    if (!CXFileSystem::IsDirectory(folder)) {
        if (!CXFileSystem::Exists(folder))
            return CXResultCode::NotFound;
        CXDebugPrint("CXFileFind::Open> Path '%s' is not a folder", folder.c_str());
        return CXResultCode::BadFormat;
    }
    m_dir = opendir(folder);
    if (!m_dir)
        return CXResultCode::FromPosixErr(errno);
    m_path = folder;
    // Steps to the first real entry, since a successful Open must leave the cursor on one or
    // closed.
    Inc();
    return CXResultCode::OK;
}

void CXFileFind::Inc()
{
    if (!m_dir)
        return;
    for (;;) {
        m_entry = readdir(m_dir);
        if (!m_entry) {
            Close();
            return;
        }
        const char* name = m_entry->d_name;
        // Skips exactly "." and ".."; names such as ".hidden" or "..a" pass.
        if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))))
            return;
    }
}

void CXFileFind::Close()
{
    m_path.Clear();
    // The entry lies in storage owned by the stream, so the pointer must not outlive closedir.
    m_entry = nullptr;
    if (m_dir) {
        closedir(m_dir);
        m_dir = nullptr;
    }
}

CXFilePath CXFileFind::GetFilePath() const
{
    if (!m_entry) {
        CXDebugBreak("CXFileFind::GetFilePath> not open");
        return CXFilePath();
    }
    CXFilePath path = m_path;
    path.AddPath(m_entry->d_name);
    return path;
}

bool CXFileFind::IsFileADirectory() const
{
    if (!m_entry) {
        CXDebugBreak("CXFileFind::IsFileADirectory> not open");
        return false;
    }
    if (m_entry->d_type == DT_DIR)
        return true;
    if (m_entry->d_type != DT_UNKNOWN)
        return false;
    // Some file systems do not report types while listing: ask, without following a link.
    struct stat st;
    // The name is looked up relative to the open stream's folder, so no path has to be built.
    return fstatat(dirfd(m_dir), m_entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

CXTimestamp CXFileFind::GetModificationTimestamp() const
{
    if (!m_entry) {
        CXDebugBreak("CXFileFind::GetModificationTimestamp> not open");
        return 0;
    }
    return CXFileSystem::GetModificationDate(GetFilePath());
}

unsigned long long CXFileFind::GetFileSize() const
{
    if (!m_entry) {
        CXDebugBreak("CXFileFind::GetFileSize> not open");
        return 0;
    }
    unsigned long long size = 0;
    // A failed lookup, for example of a file deleted since it was listed, gives 0, the same as an
    // empty file.
    if (CXFileSystem::GetFileSize(GetFilePath(), size).IsFailure())
        return 0;
    return size;
}
