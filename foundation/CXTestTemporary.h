// CXTestTemporaryPattern: where tests make their scratch files and folders. The answer is a pattern
// for mkdtemp or mkstemp inside TMPDIR, which the test runner points into the build tree, or inside
// /tmp when TMPDIR is not set; the caller removes what it makes. Test-only: nothing outside tests
// includes it.
#pragma once

#include <cstdlib>
#include <string>

// `name` ends with the six X that mkdtemp and mkstemp replace ("cxfs-test-XXXXXX").
inline std::string CXTestTemporaryPattern(const char* name)
{
    const char* folder = getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/" + name;
}
