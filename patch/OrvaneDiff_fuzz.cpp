// libFuzzer target for the binary difference stream.
//
// The first byte picks the mode, the next two the split point of the rest:
//  - even mode byte: the rest is an old file and a difference stream; ApplyDiffFromStream must
//    return without touching memory it does not own, fail with a message or succeed, and never
//    write more than the literal bytes plus the old file (which is read forward only, once);
//  - odd mode byte: the rest is an old and a new file; the difference that PerformDiffToStream writes
//    must apply to exactly the new file.
#include "foundation/CXDebug.h"
#include "patch/OrvaneDiff.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamStaticBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Quiet(const char*) {}
bool QuietBreak(const char*) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_CXDebugConsoleOutputCallback = &Quiet;
    g_CXDebugAssertCallback = &QuietBreak;
    if (size < 3)
        return 0;
    const bool roundTrip = data[0] & 1;
    size_t split = (static_cast<size_t>(data[1]) << 8 | data[2]);
    data += 3;
    size -= 3;
    if (split > size)
        split = size;
    const char* first = reinterpret_cast<const char*>(data);
    const char* second = first + split;
    const size_t secondSize = size - split;

    CXStreamStaticBuffer oldFile;
    oldFile.Open(CXStringArgument(first, split));
    if (!roundTrip) {
        CXStreamStaticBuffer diff;
        diff.Open(CXStringArgument(second, secondSize));
        CXStreamDynamicBuffer output;
        CXString message;
        CXResultCode result = ApplyDiffFromStream(&oldFile, &output, &diff, message);
        if (result == CXResultCode::OK && output.GetSize() > secondSize + split)
            abort();
        if (result != CXResultCode::OK && message.IsEmpty())
            abort();
        return 0;
    }

    CXStreamStaticBuffer newFile;
    newFile.Open(CXStringArgument(second, secondSize));
    CXStreamDynamicBuffer diff;
    if (PerformDiffToStream(&oldFile, &newFile, &diff) != CXResultCode::OK)
        abort();
    (void)oldFile.Seek(0);
    (void)diff.Seek(0);
    CXStreamDynamicBuffer rebuilt;
    CXString message;
    if (ApplyDiffFromStream(&oldFile, &rebuilt, &diff, message) != CXResultCode::OK)
        abort();
    if (rebuilt.GetSize() != secondSize || (secondSize && memcmp(rebuilt.GetBuffer().data(), second, secondSize) != 0))
        abort();
    return 0;
}
