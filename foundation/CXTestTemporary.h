// CXTestTemporaryPattern: where tests make their scratch files and folders. The answer is a pattern
// for mkdtemp or mkstemp inside TMPDIR, which the test runner points into the build tree, or inside
// /tmp when TMPDIR is not set; the caller removes what it makes. CXTestMakeTemporaryFolder makes such
// a folder. Test-only: nothing outside tests includes it.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// `name` ends with the six X that mkdtemp and mkstemp replace ("cxfs-test-XXXXXX").
inline std::string CXTestTemporaryPattern(const char* name)
{
    const char* folder = getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/" + name;
}

// Makes a fresh folder from CXTestTemporaryPattern(name) and answers its path. A folder that cannot be
// made ends the test program: its tests would otherwise take "" for their folder and write their
// files below the file system's root.
inline std::string CXTestMakeTemporaryFolder(const char* name)
{
    std::string pattern = CXTestTemporaryPattern(name);
    if (!mkdtemp(pattern.data())) {
        fprintf(stderr, "cannot make the test's temporary folder '%s': %s\n", pattern.c_str(), strerror(errno));
        abort();
    }
    return pattern;
}
