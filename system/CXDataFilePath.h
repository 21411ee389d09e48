// GetDataFilePath: where the application's data files live: the data folder (see
// CXGetApplicationDataFolder: "data" in the start-up folder of an application folder, the data folder
// of an installed program) joined with the file's name. Every data file of the
// program, the TLS trust store "openssl.crt" among them, is found through it. It does not test that
// the file exists.
//
// Tests point the start-up folder elsewhere with SetDataFileStartupDirectoryForTesting, so that they
// can put their own data files (a throw-away trust store) in a temporary folder.
#pragma once

#include "system/CXFilePath.h"

// The data folder + name, joined with AddPath; a null name counts as "".
CXFilePath GetDataFilePath(const char* name);

// Test seam: GetDataFilePath uses this folder + "data" instead of the data folder; the empty path
// restores the real one.
void SetDataFileStartupDirectoryForTesting(const CXFilePath& folder);
