// libFuzzer target: the joiner of multi-volume installation data on arbitrary segment files. The input
// is cut at each "|SEG|" into the files patch-1.bin, patch-2.bin, ... (at most eight) of a scratch
// folder, which the joiner is given as its first folder; no volume is searched and no user is asked,
// so a segment that is missing or refused ends the join.
//
// Besides the sanitizers' findings it compares the join with a reading of the format written here
// from its description: the join succeeds exactly when every segment from the first to the count the
// first one names is well formed and belongs to the set, and the output then holds their payloads
// in order and nothing else.
// Build and run: see cmake/Fuzz.cmake (the scratch folder is made in the current folder and removed
// at exit).
#include "foundation/CXDebug.h"
#include "patch/OrvanePatchSegments.h"
#include "system/CXFileSystem.h"
#include "system/CXFileSystemInfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string kId = "set-7";
const std::string kSeparator = "|SEG|";
constexpr size_t kMaxFiles = 8;

std::string s_folder;

void Quiet(const char*) {}
bool QuietBreak(const char*) { return true; }

void Fail(const char* what)
{
    fprintf(stderr, "OrvanePatchSegments_fuzz: %s\n", what);
    abort();
}

void RemoveFolder()
{
    if (!s_folder.empty())
        (void)CXFileSystem::DeleteTree(CXFilePath(s_folder.c_str()));
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

std::string ReadFile(const std::string& path)
{
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, n);
    fclose(file);
    return bytes;
}

uint64_t BigEndian(const std::string& bytes, size_t at, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The payload of segment index of the set, from the format's description; false when the file is
// not that segment. count is set by segment 0 and checked by the others.
bool Expected(const std::string& file, uint32_t index, uint32_t& count, std::string& payload)
{
    size_t at = 0;
    auto has = [&](size_t n) { return file.size() - at >= n; };
    if (!has(8) || file.compare(0, 4, "OrVa") != 0 || BigEndian(file, 4, 4) != 0)
        return false;
    at = 8;
    if (!has(1))
        return false;
    uint64_t idLength = static_cast<unsigned char>(file[at]);
    at += 1;
    if (idLength == 0xFF) {
        if (!has(4))
            return false;
        idLength = BigEndian(file, at, 4);
        at += 4;
    }
    if (idLength != kId.size() || !has(idLength) || file.compare(at, idLength, kId) != 0)
        return false;
    at += idLength;
    if (!has(16))
        return false;
    const uint64_t fileIndex = BigEndian(file, at, 4);
    const uint64_t fileCount = BigEndian(file, at + 4, 4);
    const uint64_t length = BigEndian(file, at + 8, 8);
    at += 16;
    if (fileIndex != index || fileCount == 0 || (index != 0 && fileCount != count) || length > file.size() - at)
        return false;
    if (index == 0)
        count = static_cast<uint32_t>(fileCount);
    payload = file.substr(at, length);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_CXDebugConsoleOutputCallback = &Quiet;
    g_CXDebugAssertCallback = &QuietBreak;
    char folder[] = "./segments-fuzz-XXXXXX";
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        abort();
    }
    char* absolute = realpath(folder, nullptr);
    s_folder = absolute;
    free(absolute);
    atexit(&RemoveFolder);
    // No volume root is searched: the join sees only the scratch folder.
    static const std::vector<CXFileSystemInfo> s_noVolumes;
    CXFileSystem::SetVolumeListForTesting(&s_noVolumes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> files;
    size_t start = 0;
    while (files.size() < kMaxFiles) {
        const size_t cut = input.find(kSeparator, start);
        if (cut == std::string::npos || files.size() + 1 == kMaxFiles) {
            files.push_back(input.substr(start));
            break;
        }
        files.push_back(input.substr(start, cut - start));
        start = cut + kSeparator.size();
    }
    for (size_t i = 0; i < kMaxFiles; ++i) {
        const std::string path = s_folder + "/" + GetPatchSegmentFileName(static_cast<uint32_t>(i)).GetCString();
        if (i < files.size()) {
            if (!WriteFile(path, files[i]))
                Fail("cannot write a segment file");
        } else {
            unlink(path.c_str());
        }
    }

    // What the join must give.
    bool expectedSuccess = true;
    std::string expectedOutput;
    uint32_t count = 1;
    for (uint32_t index = 0; index < count; ++index) {
        std::string payload;
        if (index >= files.size() || !Expected(files[index], index, count, payload)) {
            expectedSuccess = false;
            break;
        }
        expectedOutput += payload;
    }

    const std::string output = s_folder + "/joined.bin";
    const bool joined = CopyMultipartDataToFilepath(CXFilePath(output.c_str()), CXFilePath(s_folder.c_str()),
                                                    CXString(kId.c_str()), PatchSegmentProgressFunction());
    if (joined != expectedSuccess)
        Fail(joined ? "a join succeeded that should have failed" : "a join failed that should have succeeded");
    // A join, whole or failed, holds the payloads it accepted, whole and in order, and nothing else.
    if (ReadFile(output) != expectedOutput)
        Fail(joined ? "the joined data is not the payloads in order" : "a failed join left other data than its whole payloads");
    return 0;
}
