// The application's folders: the folder it works from, and whole files read as strings.
//
// GetApplicationStartupDirectory answers the folder of the running executable (/proc/self/exe), with
// two rules kept from the platform this framework began on: an executable inside a bundle laid out as
// X.app/Contents/MacOS answers the bundle's Contents/Resources folder, and a trailing developer build
// folder ("build/Debug", "build/Release", ... and after one of those "build/xcode" and its kind) is
// taken off, so a program run from its build folder finds the data beside its sources. The program's
// data files live in "data" inside that folder.
//
// The other folder services (home, settings, temporary, working folder, volumes) are static members
// of CXFileSystem and live in CXApplicationFolders.cpp beside these.
//
// Nothing here keeps state; each call asks the system again. The working directory is one per
// process: changing it from one thread changes it for all.
#pragma once

#include "foundation/CXString.h"
#include "system/CXFilePath.h"

CXFilePath GetApplicationStartupDirectory();
// Makes the start-up folder the working directory; a failure is ignored (file access then fails with
// its own error).
void SetApplicationWorkingDirectory();

// The whole file as one string (any bytes). The empty string for a missing or unreadable file; when
// the file shrinks while it is read, the bytes that were there. Never bytes that were not read.
CXString CXStringReadFromFilePath(const CXFilePath& path);

// Function pointers need no conversion on this platform: the pair hands the pointer back unchanged
// and releases nothing.
template <typename T>
T NewMachOFunctionPointer(T pointer)
{
    return pointer;
}
template <typename T>
void DeleteMachOFunctionPointer(T)
{
}
