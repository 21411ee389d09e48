// GetDataFilePath: where the application's data files live: the start-up folder (see
// GetApplicationStartupDirectory) joined with "data" and the file's name. Every data file of the
// program, the TLS trust store "openssl.crt" among them, is found through it. It does not test that
// the file exists.
//
// Tests point the start-up folder elsewhere with SetDataFileStartupDirectoryForTesting, so that they
// can put their own data files (a throw-away trust store) in a temporary folder.
#pragma once

#include "system/CXFilePath.h"

// The start-up folder + "data" + name, each joined with AddPath; a null name counts as "".
CXFilePath GetDataFilePath(const char* name);

// Test seam: GetDataFilePath uses this folder instead of the start-up folder; the empty path
// restores the real one.
void SetDataFileStartupDirectoryForTesting(const CXFilePath& folder);
