#include "patch/OrvaneDiff.h"

#include "foundation/CXDebug.h"
#include "streams/CXStream.h"
#include "streams/CXStreamCopy.h"
#include "streams/CXStreamer.h"

#include <memory>

CXResultCode ApplyDiffFromStream(CXStream* oldFile, CXStream* output, CXStream* diff, CXString& message)
{
    return ApplyDiffFromStream(oldFile, output, diff, message, ApplyDiffProgressFunction());
}

CXResultCode ApplyDiffFromStream(CXStream* oldFile, CXStream* output, CXStream* diff, CXString& message,
                                 const ApplyDiffProgressFunction& progress)
{
    return ApplyDiffFromStream(oldFile, output, diff, message, progress, kNoDiffOutputLimit);
}

namespace {

// The applier's one buffer. Copies are short runs between edits (tens to hundreds of KiB); passing
// each through the streams in small pieces costs a read and a write call per piece, so the output is
// assembled here, each copy and literal read straight into it in one request, and written in pieces
// of this size.
constexpr unsigned long long kAssemblySize = 1ull << 20;

// A failure the stream recorded, or fallback when it recorded none.
CXResultCode FailureOf(const CXStream* stream, int32_t fallback)
{
    CXResultCode recorded = stream->GetLastResult();
    return recorded.IsFailure() ? recorded : CXResultCode(fallback);
}

class OutputAssembly {
public:
    OutputAssembly(CXStream* output, unsigned long long maximumOutput)
        : m_output(output), m_bytes(new unsigned char[kAssemblySize]), m_room(maximumOutput)
    {
    }

    // Appends the next length bytes of source; Eof (or the source's failure) when it delivers fewer,
    // the output's failure when a full buffer cannot be written, DataLost (before a byte is read) when
    // they would carry the output past its maximum.
    CXResultCode Append(CXStream* source, unsigned long long length)
    {
        if (length > m_room)
            return CXResultCode::DataLost;
        m_room -= length;
        while (length > 0) {
            const unsigned long long room = kAssemblySize - m_filled;
            const unsigned long long want = length < room ? length : room;
            const unsigned long long got = source->Read(m_bytes.get() + m_filled, want);
            m_filled += got;
            if (got < want)
                return FailureOf(source, CXResultCode::Eof);
            length -= got;
            if (m_filled == kAssemblySize) {
                CXResultCode written = Flush();
                if (written.IsFailure())
                    return written;
            }
        }
        return CXResultCode::OK;
    }

    // Writes out what is assembled.
    CXResultCode Flush()
    {
        const unsigned long long filled = m_filled;
        m_filled = 0;
        if (filled && m_output->Write(m_bytes.get(), filled) < filled)
            return FailureOf(m_output, CXResultCode::InternalFailure);
        return CXResultCode::OK;
    }

private:
    CXStream* m_output;
    std::unique_ptr<unsigned char[]> m_bytes;
    unsigned long long m_filled = 0;
    // What the output may still take.
    unsigned long long m_room;
};

// The records, applied into the assembly; the caller writes out what is left.
CXResultCode ApplyRecords(CXStream* oldFile, OutputAssembly& assembly, CXStream* diff, CXString& message,
                          const ApplyDiffProgressFunction& progress)
{
    const unsigned long long total = diff->GetSize();
    CXStreamer<CXStream, 0> reader(*diff);
    while (diff->Tell() < total) {
        // A byte that cannot be read counts as 0; the input check after the record reports it.
        const unsigned command = static_cast<unsigned>(reader.ReadField<1>());
        if (command == kDiffCommandCopy) {
            const unsigned long long length = reader.ReadField<4>();
            CXResultCode result = CXResultCode::OK;
            unsigned long long available;
            // A count past the old file's end is refused before anything is copied.
            if (oldFile->GetRemainingSize(available) && length > available)
                result = CXResultCode::Eof;
            else
                result = assembly.Append(oldFile, length);
            if (result != CXResultCode::OK) {
                message = CXString::Fromf("ApplyDiffFromStream> copy(%d) returned %d", static_cast<int>(length),
                                          result.GetCode());
                return result;
            }
        } else if (command == kDiffCommandReplace) {
            const unsigned long long skip = reader.ReadField<4>();
            const unsigned long long length = reader.ReadField<4>();
            (void)oldFile->Seek(static_cast<long long>(oldFile->Tell() + skip));  // a bad skip shows at the next copy
            CXResultCode result = CXResultCode::OK;
            // A literal longer than what is left of the difference is refused before anything is copied.
            const unsigned long long position = diff->Tell();
            if (length > (total > position ? total - position : 0))
                result = CXResultCode::Eof;
            else
                result = assembly.Append(diff, length);
            if (result != CXResultCode::OK) {
                message = CXString::Fromf("ApplyDiffFromStream> copy(%d) returned %d", static_cast<int>(length),
                                          result.GetCode());
                return result;
            }
        } else {
            message = CXString::Fromf("ApplyDiffFromStream> unknown command: %d", static_cast<int>(command));
            return CXResultCode::BadFormat;
        }
        CXResultCode input = diff->GetLastResult();
        if (input.IsFailure()) {
            message = CXString::Fromf("ApplyDiffFromStream> error on input stream: %d", input.GetCode());
            return input;
        }
        if (progress && !progress(diff->Tell(), total)) {
            message = "ApplyDiffFromStream> cancelled";
            return CXResultCode::Cancelled;
        }
    }
    return CXResultCode::OK;
}

}  // namespace

CXResultCode ApplyDiffFromStream(CXStream* oldFile, CXStream* output, CXStream* diff, CXString& message,
                                 const ApplyDiffProgressFunction& progress, unsigned long long maximumOutput)
{
    message.Clear();
    if (!oldFile || !output || !diff) {
        CXDebugBreak("ApplyDiffFromStream> null stream");
        message = "ApplyDiffFromStream> null stream";
        return CXResultCode::ParamErr;
    }
    CXDebugPrint("ApplyDiffFromStream> %d", static_cast<int>(static_cast<uint32_t>(diff->GetSize())));
    OutputAssembly assembly(output, maximumOutput);
    CXResultCode result = ApplyRecords(oldFile, assembly, diff, message, progress);
    // Also after a failure the output holds everything assembled before it.
    CXResultCode written = assembly.Flush();
    if (result != CXResultCode::OK)
        return result;
    if (written.IsFailure()) {
        message = CXString::Fromf("ApplyDiffFromStream> write returned %d", written.GetCode());
        return written;
    }
    CXDebugPrint("ApplyDiffFromStream> total: tell=%d (size=%d)", static_cast<int>(output->Tell()),
                 static_cast<int>(output->GetSize()));
    return CXResultCode::OK;
}

PerformDiffToStream_Helper::PerformDiffToStream_Helper(CXStream* output) : m_output(output), m_result(CXResultCode::OK)
{
    SetMinimumMatchLength(kMinimumMatchLength);
}

void PerformDiffToStream_Helper::CBEmitReplace(CXStream*, uint32_t oldStart, uint32_t oldEnd, CXStream* newStream,
                                               uint32_t newStart, uint32_t newEnd)
{
    CXStreamer<CXStream, 0> writer(*m_output);
    writer.WriteField<1>(kDiffCommandReplace);
    writer << static_cast<unsigned int>(oldEnd - oldStart) << static_cast<unsigned int>(newEnd - newStart);
    if (newEnd == newStart)
        return;
    CXResultCode result = CXResultCode::OK;
    if (newStream->Seek(newStart) != static_cast<long long>(newStart))
        result = newStream->GetLastResult().IsFailure() ? newStream->GetLastResult()
                                                        : CXResultCode(CXResultCode::InternalFailure);
    else
        result = Copy(m_output, newStream, newEnd - newStart);
    if (result.IsFailure() && m_result.IsOK())
        m_result = result;
}

void PerformDiffToStream_Helper::CBEmitMatch(CXStream*, uint32_t start, uint32_t end)
{
    CXStreamer<CXStream, 0> writer(*m_output);
    writer.WriteField<1>(kDiffCommandCopy);
    writer << static_cast<unsigned int>(end - start);
}

CXResultCode PerformDiffToStream(CXStream* oldFile, CXStream* newFile, CXStream* output)
{
    if (!output) {
        CXDebugBreak("PerformDiffToStream> null output");
        return CXResultCode::ParamErr;
    }
    PerformDiffToStream_Helper helper(output);
    CXResultCode result = helper.PerformDiff(oldFile, newFile);
    if (result.IsFailure())
        return result;
    if (helper.GetResult().IsFailure())
        return helper.GetResult();
    // A write that fell short shows only in the output's own result.
    return output->GetLastResult();
}
