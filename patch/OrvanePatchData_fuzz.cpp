// libFuzzer target for the installation data record readers.
//
// The first byte picks the mode: bit 0 set feeds the rest to the readers as the zlib stream itself
// (damaged deflate data), clear compresses it first (damaged records in a sound stream). The next
// four bytes are a script: one reader per record, in turn PerformWriteData, PerformBinaryDiff,
// SkipBinaryDiff, or a failure before any reading, each followed, when it failed, by
// PassOverRestOfRecord as the file-patch task does for an ignored failure. The readers must neither
// crash nor allocate from a length they have not seen delivered, and must keep their record position
// consistent: after a success, or after a successful pass-over, the record is done.
#include "foundation/CXDebug.h"
#include "patch/OrvanePatchData.h"
#include "streams/CXStreamProcessorWrapper.h"
#include "streams/CXStreamStaticBuffer.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Quiet(const char*) {}
bool QuietBreak(const char*) { return true; }

const char kOldFile[] = "the old file that edit-file records apply their differences to";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_CXDebugConsoleOutputCallback = &Quiet;
    g_CXDebugAssertCallback = &QuietBreak;
    if (size < 5)
        return 0;
    const bool raw = data[0] & 1;
    const uint8_t script[4] = {data[1], data[2], data[3], data[4]};
    data += 5;
    size -= 5;

    std::string compressed;
    if (raw) {
        compressed.assign(reinterpret_cast<const char*>(data), size);
    } else {
        uLongf bound = compressBound(static_cast<uLong>(size));
        compressed.resize(bound);
        if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &bound, data, static_cast<uLong>(size), 1) != Z_OK)
            return 0;
        compressed.resize(bound);
    }
    CXStreamStaticBuffer source;
    source.Open(CXStringArgument(compressed.data(), compressed.size()));
    CXStreamReaderZLib stream(&source);

    for (int record = 0; record < 16; ++record) {
        OrvanePatchData reader(&stream, OrvanePatchData::LogFunction());
        bool ok = false;
        switch (script[record % 4] & 3) {
        case 0: {
            CXStreamStaticBuffer output;
            output.Open(64 * 1024, 0);
            CXString error;
            ok = reader.PerformWriteData(output, error);
            if (!ok && error.IsEmpty())
                abort();
            break;
        }
        case 1: {
            CXStreamStaticBuffer old;
            old.Open(CXStringArgument(kOldFile, sizeof(kOldFile) - 1));
            CXStreamStaticBuffer output;
            output.Open(64 * 1024, 0);
            ok = reader.PerformBinaryDiff(old, output);
            break;
        }
        case 2:
            ok = reader.SkipBinaryDiff();
            break;
        default:
            break;
        }
        if (ok && reader.GetRecordPosition() != OrvanePatchData::kRecordDone)
            abort();
        if (!ok) {
            if (!reader.PassOverRestOfRecord())
                break;
            if (reader.GetRecordPosition() != OrvanePatchData::kRecordDone)
                abort();
        }
        if (stream.GetLastResult().IsFailure())
            break;
    }
    return 0;
}
