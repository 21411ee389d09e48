#include "patch/OrvanePatchSegments.h"

#include "concurrency/CXWorkerHost.h"
#include "foundation/CXDebug.h"
#include "streams/CXStreamCopy.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamer.h"
#include "system/CXFileSystem.h"
#include "system/CXFileSystemInfo.h"
#include "system/CXLocalisedString.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kMagic[4] = {'O', 'r', 'V', 'a'};
constexpr uint32_t kVersion = 0;

// The registered prompt and open function. Set from any thread, copied out under the lock before
// they are called.
std::mutex s_promptMutex;
PatchSegmentPromptFunction s_prompt;
PatchSegmentOpenFunction s_open;

PatchSegmentOpenFunction GetOpen()
{
    std::lock_guard<std::mutex> guard(s_promptMutex);
    return s_open;
}

// Owned by root or by the user this process runs for (or as), and writable by nobody else.
bool OwnedAndNotWritableByOthers(const struct stat& st)
{
    const bool owner = st.st_uid == 0 || st.st_uid == getuid() || st.st_uid == geteuid();
    return owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A segment file at a volume root: a regular file (not a link) that nobody but its trusted owner can
// have written.
bool IsTrustedSegmentFile(const CXFilePath& path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && OwnedAndNotWritableByOthers(st);
}

// Reads exactly size bytes; false when fewer came.
bool ReadExactly(CXStream& stream, void* buffer, unsigned long long size)
{
    unsigned long long got = 0;
    while (got < size) {
        unsigned long long n = stream.Read(static_cast<char*>(buffer) + got, size - got);
        if (n == 0)
            return false;
        got += n;
    }
    return true;
}

// Reads the data-set id and compares it with expected, without ever holding more than the expected
// id's length in memory: a length that differs is refused before any byte of the id is read.
bool ReadAndMatchId(CXStream& segment, const CXString& expected)
{
    CXStreamer<CXStream, 0> reader(segment);
    unsigned long long length = reader.ReadField<1>();
    if (length == 0xFF)
        length = reader.ReadField<4>();
    if (segment.GetLastResult().IsFailure() || length != expected.GetLength())
        return false;
    char buffer[4096];
    unsigned long long done = 0;
    while (done < length) {
        unsigned long long n = length - done < sizeof(buffer) ? length - done : sizeof(buffer);
        if (!ReadExactly(segment, buffer, n) || memcmp(buffer, expected.GetCString() + done, n) != 0)
            return false;
        done += n;
    }
    return true;
}

// Asks the user for segment number (one-based) on the main thread and waits for the answer. The empty
// path when the user cancelled or nobody can be asked.
CXFilePath AskForSegment(unsigned int number)
{
    PatchSegmentPromptFunction prompt = GetPatchSegmentPromptFunction();
    if (!prompt) {
        CXDebugPrint("CopyMultipartDataToFilepath> segment %u is missing and no prompt is registered", number);
        return CXFilePath();
    }
    // The job holds the result by a counted pointer: it can never write into a frame that is gone.
    struct Result {
        std::mutex lock;
        CXFilePath path;
    };
    auto result = std::make_shared<Result>();
    const CXString text = CXLocalisedString(CXString("$please_select_segment"), number);
    CXWorkerHost* pool = CXWorkerHost::GetSingleton();
    pool->EnqueueTaskOnMainThread(result.get(), [result, prompt, number, text] {
        CXFilePath chosen = prompt(number, text);
        std::lock_guard<std::mutex> guard(result->lock);
        result->path = chosen;
    });
    pool->WaitOnTasks(result.get());
    std::lock_guard<std::mutex> guard(result->lock);
    return result->path;
}

} // namespace

void SetPatchSegmentPromptFunction(PatchSegmentPromptFunction prompt)
{
    std::lock_guard<std::mutex> guard(s_promptMutex);
    s_prompt = std::move(prompt);
}

PatchSegmentPromptFunction GetPatchSegmentPromptFunction()
{
    std::lock_guard<std::mutex> guard(s_promptMutex);
    return s_prompt;
}

void SetPatchSegmentOpenFunction(PatchSegmentOpenFunction open)
{
    std::lock_guard<std::mutex> guard(s_promptMutex);
    s_open = std::move(open);
}

unsigned long long GetPatchSegmentHeaderSize(unsigned long long idLength)
{
    // magic 4, version 4, id prefix 1 (or 5), id, index 4, count 4, payload length 8
    return 4 + 4 + (idLength > 254 ? 5 : 1) + idLength + 4 + 4 + 8;
}

CXString GetPatchSegmentFileName(uint32_t index)
{
    return CXString::Fromf("patch-%llu.bin", static_cast<unsigned long long>(index) + 1);
}

bool IsTrustedPatchSegmentVolume(const CXFileSystemInfo& volume)
{
    if (!volume.m_mountPath)
        return false;
    // Scratch file systems in memory hold whatever anybody put there since the last boot.
    if (volume.m_type == "tmpfs" || volume.m_type == "ramfs")
        return false;
    struct stat st;
    return lstat(volume.m_mountPath, &st) == 0 && S_ISDIR(st.st_mode) && OwnedAndNotWritableByOthers(st);
}

bool ProcessNextPatchSegment(CXStreamFile& output, const CXFilePath& segmentPath, const CXString& expectedId,
                             uint32_t expectedIndex, uint32_t& expectedCount, const PatchSegmentOpenFunction& open)
{
    if (!segmentPath)
        return false;
    CXStreamFile segment;
    if (open ? !open(segmentPath, segment) : !segment.Open(segmentPath.c_str(), CXStreamFile::OPEN_READ))
        return false;

    char magic[4];
    if (!ReadExactly(segment, magic, sizeof(magic)) || memcmp(magic, kMagic, sizeof(magic)) != 0)
        return false;
    CXStreamer<CXStream, 0> reader(segment);
    // A field that is missing reads as 0; the checks below judge it, and a header cut short fails the
    // stream's result before the payload.
    if (reader.ReadField<4>() != kVersion)
        return false;
    if (!ReadAndMatchId(segment, expectedId))
        return false;
    if (reader.ReadField<4>() != expectedIndex)
        return false;
    const uint64_t count = reader.ReadField<4>();
    // A set of no segments does not exist: a count of 0 would end the join after this one.
    if (count == 0 || (expectedIndex != 0 && count != expectedCount))
        return false;
    const unsigned long long length = reader.ReadField<8>();
    if (segment.GetLastResult().IsFailure())
        return false;
    unsigned long long remaining = 0;
    if (!segment.GetRemainingSize(remaining) || length > remaining) {
        CXDebugPrint("ProcessNextPatchSegment> '%s' holds %llu payload bytes, not %llu", segmentPath.c_str(), remaining,
                     length);
        return false;
    }

    const unsigned long long before = output.Tell();
    CXResultCode copied = Copy(&output, &segment, length);
    if (copied == CXResultCode::OK) {
        output.Flush(0);
        if (output.GetLastResult().IsOK()) {
            if (expectedIndex == 0)
                expectedCount = static_cast<uint32_t>(count);
            return true;
        }
    }
    // Half a payload would shift every later segment: it goes before the next location is tried.
    // The output's own failure (a full disk) is forgotten once the cut-back has succeeded, so a later
    // location (or the user's pick, once room is made) can still be appended; a cut-back that fails
    // leaves its failure for the joiner to end on.
    CXDebugPrint("ProcessNextPatchSegment> '%s': payload not copied (result %d, output %d); cut back to %llu bytes",
                 segmentPath.c_str(), copied.GetCode(), output.GetLastResult().GetCode(), before);
    output.ResetLastResult();
    output.SetSize(before);
    if (output.GetLastResult().IsOK() && output.Tell() != before)
        output.SetLastResult(CXResultCode::InternalFailure);
    return false;
}

bool CopyMultipartDataToFilepath(const CXFilePath& output, CXFilePath firstFolder, const CXString& expectedId,
                                 const PatchSegmentProgressFunction& progress,
                                 const std::function<bool(const CXFilePath& path, CXStreamFile& file)>& openOutput)
{
    std::vector<CXFileSystemInfo> volumes;
    CXFileSystem::GetFileSystemList(volumes);

    CXStreamFile file;
    if (openOutput) {
        if (!openOutput(output, file))
            return false;
        file.SetSize(0);
    } else if (!file.Open(output.c_str(),
                          CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE | CXStreamFile::OPEN_TRUNCATE)) {
        return false;
    }
    // Once the output cannot even be cut back to its last whole payload, nothing more can be appended
    // to it: asking the user again and again would not help.
    auto outputFailed = [&file, &output] {
        if (file.GetLastResult().IsOK())
            return false;
        CXDebugPrint("CopyMultipartDataToFilepath> unable to write '%s' (result %d)", output.c_str(),
                     file.GetLastResult().GetCode());
        return true;
    };

    // From the user's first pick on, the first folder is the folder the user pointed at: what is
    // found there is opened as the user's pick is.
    const PatchSegmentOpenFunction userOpen = GetOpen();
    bool folderIsUsers = false;
    uint32_t count = 1;
    for (uint32_t index = 0; index < count; ++index) {
        const CXString name = GetPatchSegmentFileName(index);
        if (progress)
            progress(static_cast<float>(index) / static_cast<float>(count));

        if (firstFolder) {
            CXFilePath path = firstFolder;
            path.AddPath(name);
            if (ProcessNextPatchSegment(file, path, expectedId, index, count,
                                        folderIsUsers ? userOpen : PatchSegmentOpenFunction()))
                continue;
            if (outputFailed())
                return false;
        }

        bool found = false;
        for (const CXFileSystemInfo& volume : volumes) {
            if (!volume.m_mountPath)
                continue;
            CXFilePath path = volume.m_mountPath;
            path.AddPath(name);
            if (!CXFileSystem::Exists(path))
                continue;
            if (!IsTrustedPatchSegmentVolume(volume) || !IsTrustedSegmentFile(path)) {
                CXDebugPrint("CopyMultipartDataToFilepath> '%s' passed over: others can write there", path.c_str());
                continue;
            }
            if (ProcessNextPatchSegment(file, path, expectedId, index, count)) {
                found = true;
                break;
            }
            if (outputFailed())
                return false;
        }
        if (found)
            continue;

        for (;;) {
            CXFilePath chosen = AskForSegment(index + 1);
            if (!chosen)
                return false;
            if (ProcessNextPatchSegment(file, chosen, expectedId, index, count, userOpen)) {
                firstFolder = chosen.GetParentPath();
                folderIsUsers = true;
                break;
            }
            if (outputFailed())
                return false;
        }
    }
    file.Close();
    return file.GetLastResult().IsOK();
}

bool CreateMultipartDataFromFilepath(const CXFilePath& destinationFolder, const CXFilePath& source,
                                     const CXString& dataSetId, uint64_t limit)
{
    const unsigned long long header = GetPatchSegmentHeaderSize(dataSetId.GetLength());
    if (limit <= header)
        return false;
    CXStreamFile input;
    if (!input.Open(source.c_str(), CXStreamFile::OPEN_READ))
        return false;
    const unsigned long long size = input.GetSize();
    const unsigned long long perSegment = limit - header;
    const unsigned long long count = size / perSegment + (size % perSegment ? 1 : 0);
    if (count == 0 || count > kMaxPatchSegmentCount)
        return false;

    unsigned long long remaining = size;
    for (unsigned long long index = 0; index < count; ++index) {
        CXFilePath path = destinationFolder;
        path.AddPath(GetPatchSegmentFileName(static_cast<uint32_t>(index)));
        CXStreamFile file;
        if (!file.Open(path.c_str(), CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE | CXStreamFile::OPEN_TRUNCATE))
            return false;
        const unsigned long long length = remaining < perSegment ? remaining : perSegment;
        (void)file.Write(kMagic, sizeof(kMagic)); // write failures show in the last result below
        CXStreamer<CXStream, 0> writer(file);
        writer << static_cast<unsigned int>(kVersion);
        writer << dataSetId;
        writer << static_cast<unsigned int>(index);
        writer << static_cast<unsigned int>(count);
        writer << static_cast<unsigned long long>(length);
        if (Copy(&file, &input, length) != CXResultCode::OK)
            return false;
        file.Flush(0);
        file.Close();
        if (file.GetLastResult().IsFailure())
            return false;
        remaining -= length;
    }
    return true;
}
