#include "patch/OrvanePatchData.h"

#include "foundation/CXDebug.h"
#include "patch/OrvaneDiff.h"
#include "patch/OrvaneDigestingOutput.h"
#include "streams/CXHTTPContext.h"
#include "streams/CXStream.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamStaticBuffer.h"
#include "streams/CXStreamSubfile.h"
#include "streams/CXStreamer.h"
#include "system/CXLocalisedString.h"
#include "system/CXMessageDigest.h"

#include <memory>

namespace {

// The HTTP status of a refused range: the server holds nothing past what the file already has.
constexpr int kStatusRangeNotSatisfiable = 416;

// The data stream's failure, or Eof when a read came up short without one being recorded.
CXResultCode RecordShortRead(CXStream* stream)
{
    if (stream->GetLastResult().IsOK())
        stream->SetLastResult(CXResultCode::Eof);
    return stream->GetLastResult();
}

}  // namespace

OrvanePatchData::OrvanePatchData(CXStream* dataStream, LogFunction log, OrvaneDigestingOutput* digestingOutput)
    : m_dataStream(dataStream), m_log(std::move(log)), m_digestingOutput(digestingOutput), m_position(kRecordStart)
{
    if (!m_dataStream)
        CXDebugBreak("OrvanePatchData> null data stream");
}

void OrvanePatchData::Log(const CXString& line) const
{
    if (m_log)
        m_log(line);
}

CXStream* OrvanePatchData::StartOutput(CXStream& output)
{
    if (!m_digestingOutput)
        return &output;
    m_digestingOutput->Begin(&output);
    return m_digestingOutput;
}

CXString OrvanePatchData::ComputeOutputMD5(CXStream& output, bool wholeOutput, unsigned long long length)
{
    (void)output.Seek(0);  // a failed move gives no digest, which never matches
    if (wholeOutput)
        length = output.GetSize();
    if (m_digestingOutput) {
        // Only what the file took whole and holds no more of (the flush above wrote out its buffer):
        // anything else is read back, as without a digesting output.
        CXString digest;
        unsigned long long written = 0;
        if (m_digestingOutput->End(digest, written) && written == length && output.GetLastResult().IsOK())
            return digest;
    }
    return CXMessageDigest::CreateHexMD5(&output, length);
}

bool OrvanePatchData::ReadLength(unsigned long long& length)
{
    if (m_lengthKept) {
        m_lengthKept = false;
        length = m_keptLength;
        return true;
    }
    CXStreamer<CXStream, 0> reader(*m_dataStream);
    reader >> length;
    if (m_dataStream->GetLastResult().IsFailure()) {
        m_position = kRecordDone;
        return false;
    }
    return true;
}

bool OrvanePatchData::ReadChecksum(CXString& checksum, bool& tooLong)
{
    checksum.Clear();
    tooLong = false;
    m_position = kRecordDone;
    CXStreamer<CXStream, 0> reader(*m_dataStream);
    unsigned long long length = reader.ReadField<1>();
    if (length == 0xFF)
        length = reader.ReadField<4>();
    if (m_dataStream->GetLastResult().IsFailure())
        return false;
    if (length > kMaxChecksumLength) {
        // Not a hex MD5: passed over by reading and dropping, so the length costs no memory.
        tooLong = true;
        if (m_dataStream->ReadDiscard(length) < length) {
            (void)RecordShortRead(m_dataStream);  // the caller reads the result from the stream
            return false;
        }
        return true;
    }
    char buffer[kMaxChecksumLength];
    unsigned long long got = 0;
    while (got < length) {
        unsigned long long n = m_dataStream->Read(buffer + got, length - got);
        if (n == 0)
            break;
        got += n;
    }
    if (got < length) {
        (void)RecordShortRead(m_dataStream);  // the caller reads the result from the stream
        return false;
    }
    if (m_dataStream->GetLastResult().IsFailure())
        return false;
    checksum.SetChars(buffer, static_cast<unsigned long>(length));
    return true;
}

bool OrvanePatchData::PerformWriteData(CXStream& output, CXString& error)
{
    bool deferred = false;
    return WriteData(output, error, 0, nullptr, deferred);
}

bool OrvanePatchData::PerformWriteData(CXStream& output, CXString& error, unsigned long long checkLater,
                                       WrittenRecord& left, bool& deferred)
{
    return WriteData(output, error, checkLater, &left, deferred);
}

namespace {

// The verdict on a written file: its digest (empty when it could not be read whole) against the
// record's checksum.
bool WrittenDataMatches(const CXString& computed, const CXString& checksum, bool tooLong, CXString& error)
{
    if (!tooLong && !computed.IsEmpty() && computed == checksum)
        return true;
    error = CXLocalisedString(CXString("$orvane_task_result_checksum_mismatch"), checksum, computed);
    return false;
}

}  // namespace

bool OrvanePatchData::CheckWrittenData(CXStream& output, const WrittenRecord& record, CXString& error,
                                       const std::atomic<bool>* stop)
{
    error.Clear();
    CXString computed;
    if (output.Seek(0) == 0)
        computed = CXMessageDigest::CreateHexMD5(&output, record.length, stop);
    return WrittenDataMatches(computed, record.checksum, record.tooLong, error);
}

bool OrvanePatchData::WriteData(CXStream& output, CXString& error, unsigned long long checkLater, WrittenRecord* left,
                                bool& deferred)
{
    deferred = false;
    error.Clear();
    // The user reads the result in words; its code goes to the log.
    auto failed = [this](const char* what, CXResultCode result) {
        Log(CXString::Fromf("OrvanePatchData::PerformWriteData> %s (result %d)", what, result.GetCode()));
    };
    if (m_position != kRecordStart) {
        CXDebugBreak("OrvanePatchData::PerformWriteData> record already read");
        error = CXLocalisedString(CXString("$orvane_task_failed_read_datastreamsize"),
                                  CXLocalisedResultText(CXResultCode::WrongState));
        return false;
    }
    unsigned long long length = 0;
    (void)ReadLength(length);  // its failure is the data stream's result, tested next
    CXResultCode result = m_dataStream->GetLastResult();
    if (result.IsFailure()) {
        failed("the length cannot be read", result);
        error = CXLocalisedString(CXString("$orvane_task_failed_read_datastreamsize"), CXLocalisedResultText(result));
        m_position = kRecordDone;
        return false;
    }
    if (length > m_recordLimit) {
        // Declared larger than its output may grow: not a byte of it is inflated or written.
        Log(CXString::Fromf("OrvanePatchData::PerformWriteData> the record declares %llu bytes; its output takes "
                            "%llu at most",
                            length, m_recordLimit));
        error = CXLocalisedStringOr("$orvane_task_record_past_room",
                                    "the data holds $1 bytes for this file, more than the $2 bytes there is room "
                                    "for",
                                    static_cast<long long>(length), static_cast<long long>(m_recordLimit));
        m_position = kRecordDone;
        return false;
    }

    // A record small enough is checked later by the caller, from the file it wrote.
    const bool later = left && length <= checkLater;
    CXStreamSubfile window;
    window.Open(m_dataStream, length);
    CXStream* const destination = later ? &output : StartOutput(output);
    CXResultCode copied = Copy(destination, &window, length);
    m_written = length;
    // Closing reads over what the copy left of the payload; a data stream that broke inside the
    // payload fails again there and keeps that failure (the window takes the first one over).
    window.Close();
    m_position = m_dataStream->GetLastResult().IsOK() ? kRecordChecksum : kRecordDone;
    if (copied != CXResultCode::OK) {
        failed("the copy failed", copied);
        // A write the disk refused says the disk's own cause (a full disk, a file too large).
        const int cause = destination->GetLastResult() == copied ? destination->GetLastError() : 0;
        error = CXLocalisedString(CXString("$orvane_task_copy_failed"), CXLocalisedCauseText(copied, cause));
        return false;
    }
    result = m_dataStream->GetLastResult();
    if (result.IsFailure()) {
        failed("the data stream failed", result);
        error = CXLocalisedString(CXString("$orvane_task_error_on_stream"), CXLocalisedResultText(result));
        return false;
    }

    CXString checksum;
    bool tooLong = false;
    if (!ReadChecksum(checksum, tooLong)) {
        failed("the checksum cannot be read", m_dataStream->GetLastResult());
        error = CXLocalisedString(CXString("$orvane_task_failed_read_checksum"),
                                  CXLocalisedResultText(m_dataStream->GetLastResult()));
        return false;
    }

    if (later) {
        left->checksum = checksum;
        left->tooLong = tooLong;
        left->length = length;
        deferred = true;
        return true;
    }
    return WrittenDataMatches(ComputeOutputMD5(output, false, length), checksum, tooLong, error);
}

bool OrvanePatchData::PerformBinaryDiff(CXStream& source, CXStream& output)
{
    if (m_position != kRecordStart) {
        CXDebugBreak("OrvanePatchData::PerformBinaryDiff> record already read");
        return false;
    }
    unsigned long long length = 0;
    if (!ReadLength(length)) {
        Log(CXString::Fromf("OrvaneTask_ApplyFilePatches::PerformBinaryDiff> failed to read dataStreamSize. result %d",
                            m_dataStream->GetLastResult().GetCode()));
        return false;
    }
    return RebuildFromDifference(source, output, length, nullptr);
}

bool OrvanePatchData::RebuildFromDifference(CXStream& source, CXStream& output, unsigned long long length,
                                            const HeldDifference* held, const std::atomic<bool>* stop)
{
    CXStreamSubfile window;
    window.Open(m_dataStream, length);
    CXString message;
    const ApplyDiffProgressFunction progress =
        stop ? ApplyDiffProgressFunction([stop](unsigned long long, unsigned long long) {
            return !stop->load(std::memory_order_relaxed);
        })
             : ApplyDiffProgressFunction();
    CXResultCode applied = ApplyDiffFromStream(&source, StartOutput(output), &window, message, progress, m_recordLimit);
    m_written = output.GetSize();
    if (applied == CXResultCode::DataLost) {
        // The output would have passed its room: the rest of the record is neither inflated nor written.
        Log(CXString::Fromf("OrvaneTask_ApplyFilePatches::PerformBinaryDiff> the difference writes more than the %llu "
                            "bytes its output takes",
                            m_recordLimit));
        window.Abandon();
        m_position = kRecordDone;
        return false;
    }
    window.Close();
    m_position = m_dataStream->GetLastResult().IsOK() ? kRecordChecksum : kRecordDone;
    if (applied != CXResultCode::OK) {
        Log(CXString::Fromf("%s", message.GetCString()));
        Log(CXString::Fromf("OrvaneTask_ApplyFilePatches::PerformBinaryDiff> failed to apply diff. result %d",
                            applied.GetCode()));
        return false;
    }

    CXString checksum;
    bool tooLong = false;
    if (held) {
        checksum = held->checksum;
        tooLong = held->tooLong;
        m_position = kRecordDone;
    } else if (m_position != kRecordChecksum || !ReadChecksum(checksum, tooLong)) {
        m_position = kRecordDone;
        Log(CXString::Fromf("OrvaneTask_ApplyFilePatches::PerformBinaryDiff> failed to read checksum. result %d",
                            m_dataStream->GetLastResult().GetCode()));
        return false;
    }

    CXString computed = ComputeOutputMD5(output, true, 0);
    if (!tooLong && !computed.IsEmpty() && computed == checksum)
        return true;
    Log(CXString::Fromf("OrvaneTask_ApplyFilePatches::PerformBinaryDiff> result file checksum mismatch [%s, %s]",
                        tooLong ? "(too long)" : checksum.GetCString(), computed.GetCString()));
    return false;
}

OrvanePatchData::HoldOutcome OrvanePatchData::HoldBinaryDiff(unsigned long long limit, HeldDifference& held)
{
    held = HeldDifference();
    if (m_position != kRecordStart || m_lengthKept) {
        CXDebugBreak("OrvanePatchData::HoldBinaryDiff> record already read");
        return kNotHeld;
    }
    unsigned long long length = 0;
    if (!ReadLength(length)) {
        Log(CXString::Fromf("OrvaneTask_ApplyFilePatches::PerformBinaryDiff> failed to read dataStreamSize. result %d",
                            m_dataStream->GetLastResult().GetCode()));
        return kHoldFailed;
    }
    if (length > limit) {
        m_lengthKept = true;
        m_keptLength = length;
        return kNotHeld;
    }
    // The payload's bytes come out of the data stream through the same window as when a difference
    // is applied from it.
    CXStreamSubfile window;
    window.Open(m_dataStream, length);
    held.payload.reset(CXStreamStaticBuffer::Copy(&window, length));
    window.Close();
    if (m_dataStream->GetLastResult().IsFailure() || !held.payload || held.payload->GetLastResult().IsFailure() ||
        held.payload->GetSize() != length) {
        m_position = kRecordDone;
        const CXResultCode result = m_dataStream->GetLastResult().IsFailure() ? m_dataStream->GetLastResult()
                                                                              : CXResultCode(CXResultCode::DataLost);
        held = HeldDifference();
        Log(CXString::Fromf("OrvaneTask_ApplyFilePatches::PerformBinaryDiff> failed to apply diff. result %d",
                            result.GetCode()));
        return kHoldFailed;
    }
    m_position = kRecordChecksum;
    if (!ReadChecksum(held.checksum, held.tooLong)) {
        held = HeldDifference();
        Log(CXString::Fromf("OrvaneTask_ApplyFilePatches::PerformBinaryDiff> failed to read checksum. result %d",
                            m_dataStream->GetLastResult().GetCode()));
        return kHoldFailed;
    }
    held.length = length;
    held.recordLimit = m_recordLimit;
    return kHeld;
}

bool OrvanePatchData::PerformHeldBinaryDiff(HeldDifference& held, CXStream& source, CXStream& output, LogFunction log,
                                            OrvaneDigestingOutput* digestingOutput, const std::atomic<bool>* stop)
{
    if (!held.payload) {
        CXDebugBreak("OrvanePatchData::PerformHeldBinaryDiff> nothing held");
        return false;
    }
    (void)held.payload->Seek(0);
    OrvanePatchData reader(held.payload.get(), std::move(log), digestingOutput);
    reader.SetRecordLimit(held.recordLimit);
    return reader.RebuildFromDifference(source, output, held.length, &held, stop);
}

bool OrvanePatchData::SkipBinaryDiff()
{
    if (m_position != kRecordStart) {
        CXDebugBreak("OrvanePatchData::SkipBinaryDiff> record already read");
        return false;
    }
    unsigned long long length = 0;
    if (!ReadLength(length)) {
        Log(CXString::Fromf("OrvaneTask_ApplyFilePatches::SkipBinaryDiff> failed to read dataStreamSize. result %d",
                            m_dataStream->GetLastResult().GetCode()));
        return false;
    }
    if (m_dataStream->ReadDiscard(length) < length) {
        m_position = kRecordDone;
        Log(CXString::Fromf("OrvaneTask_ApplyFilePatches::SkipBinaryDiff> failed to skip. result %d",
                            RecordShortRead(m_dataStream).GetCode()));
        return false;
    }
    m_position = kRecordChecksum;
    CXString checksum;
    bool tooLong = false;
    if (!ReadChecksum(checksum, tooLong)) {
        Log(CXString::Fromf("OrvaneTask_ApplyFilePatches::SkipBinaryDiff> failed to read checksum. result %d",
                            m_dataStream->GetLastResult().GetCode()));
        return false;
    }
    return true;
}

static constexpr unsigned long long kDropBlock = 1 << 16;

// Reads count bytes and drops them, in large blocks: a window over an inflating stream cannot move by
// seeking. False when fewer came.
static bool ReadAndDrop(CXStream& stream, unsigned long long count, const std::atomic<bool>* stop = nullptr)
{
    std::unique_ptr<char[]> scratch(new char[kDropBlock]);
    while (count > 0) {
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        const unsigned long long got = stream.Read(scratch.get(), count < kDropBlock ? count : kDropBlock);
        if (got == 0)
            return false;
        count -= got;
    }
    return true;
}

bool OrvanePatchData::MeasureRecord(bool difference, unsigned long long& writes, unsigned long long limit,
                                    const std::atomic<bool>* stop)
{
    writes = 0;
    if (m_position != kRecordStart) {
        CXDebugBreak("OrvanePatchData::MeasureRecord> record already read");
        return false;
    }
    unsigned long long length = 0;
    if (!ReadLength(length))
        return false;
    if (!difference) {
        writes = length;
        if (length > limit)
            return true;  // the answer: the payload need not be inflated
        if (!ReadAndDrop(*m_dataStream, length, stop)) {
            m_position = kRecordDone;
            return false;
        }
    } else {
        // The difference's records: a copy (0x01, N) and a replacement (0x00, S, N, N bytes) each
        // append N bytes to the output. Read from the data stream itself, each piece held to what is
        // left of the record: a measure that stops early reads nothing past where it stopped.
        CXStreamer<CXStream, 0> reader(*m_dataStream);
        unsigned long long consumed = 0;
        bool known = true;
        while (consumed < length && known) {
            if (writes > limit)
                return true;  // the answer: the rest need not be inflated
            if (stop && stop->load(std::memory_order_relaxed)) {
                known = false;
                break;
            }
            const unsigned long long left = length - consumed;
            const unsigned long long command = reader.ReadField<1>();
            unsigned long long pieceLength = 0;
            if (command == 0x01 && left >= 5) {
                pieceLength = reader.ReadField<4>();
                consumed += 5;
            } else if (command == 0x00 && left >= 9) {
                (void)reader.ReadField<4>();  // the old bytes stepped over
                pieceLength = reader.ReadField<4>();
                consumed += 9;
                if (pieceLength > length - consumed || !ReadAndDrop(*m_dataStream, pieceLength, stop))
                    known = false;
                consumed += pieceLength;
            } else {
                known = false;
            }
            if (m_dataStream->GetLastResult().IsFailure())
                known = false;
            writes = pieceLength > ~0ull - writes ? ~0ull : writes + pieceLength;
        }
        if (!known || m_dataStream->GetLastResult().IsFailure()) {
            m_position = kRecordDone;
            return false;
        }
        if (writes > limit)
            return true;
    }
    m_position = kRecordChecksum;
    CXString checksum;
    bool tooLong = false;
    return ReadChecksum(checksum, tooLong);
}

bool OrvanePatchData::PassOverRestOfRecord()
{
    switch (m_position) {
    case kRecordStart:
        return SkipBinaryDiff();
    case kRecordChecksum: {
        CXString checksum;
        bool tooLong = false;
        if (!ReadChecksum(checksum, tooLong)) {
            Log(CXString::Fromf("OrvaneTask_ApplyFilePatches::PassOverRestOfRecord> failed to read checksum. result %d",
                                m_dataStream->GetLastResult().GetCode()));
            return false;
        }
        return true;
    }
    case kRecordDone:
        break;
    }
    return m_dataStream->GetLastResult().IsOK();
}

CXString OrvanePatchData::ComputeFileMD5(const CXFilePath& path, CXResultCode& result)
{
    CXStreamFile file;
    if (!file.Open(path.c_str(), CXStreamFile::OPEN_READ)) {
        result = file.GetLastResult().IsFailure() ? file.GetLastResult() : CXResultCode(CXResultCode::NotFound);
        return CXString();
    }
    return ComputeFileMD5(file, result);
}

CXString OrvanePatchData::ComputeFileMD5(CXStreamFile& file, CXResultCode& result)
{
    CXString digest = CXMessageDigest::CreateHexMD5(&file, file.GetSize());
    result = file.GetLastResult();
    if (result.IsOK() && digest.IsEmpty())
        result = CXResultCode::Eof;
    return result.IsOK() ? digest : CXString();
}

// What went wrong with a download, in the user's words: the page says this, the log the codes.
CXString OrvanePatchData::DownloadFailureReason(CXResultCode result, bool writeFailed, bool tooLong, int writeError)
{
    if (writeFailed)
        return CXLocalisedCauseText(result, writeError); // the disk's own failure, a full volume among them
    if (tooLong)
        return CXLocalisedStringOr("$orvane_task_download_too_long", "the server sent more than it announced");
    switch (result.GetCode()) {
    case CXResultCode::TimeOut:
        return CXLocalisedStringOr("$orvane_task_download_no_answer", "the server did not answer in time");
    case CXResultCode::DataLost:
    case CXResultCode::Eof:
        return CXLocalisedStringOr("$orvane_task_download_cut", "the connection broke off");
    case CXResultCode::NotFound:
        return CXLocalisedStringOr("$orvane_task_download_not_found", "the server does not have it");
    default:
        return CXLocalisedResultText(result);
    }
}

bool OrvanePatchData::DownloadPatchData(const CXURI& uri, const CXFilePath& path,
                                        const CXStreamProgressFunction& progress, CXStringEdit& error,
                                        CXStringEdit& detail, bool resume, const LogFunction& log,
                                        const DeleteFunction& deleteFile, CXHTTPContext* http,
                                        const OpenOutputFunction& openOutput, long long expectedSize)
{
    auto logLine = [&](const CXString& line) {
        if (log)
            log(line);
    };
    // Addresses are logged and shown without user information and query: either may hold a secret.
    const CXString address = uri.GetStringForLog();
    logLine(CXString::Fromf("OrvaneTask_ApplyFilePatches::DownloadPatchData> %s -> %s", address.GetCString(),
                            path.c_str()));

    const unsigned int createMode = CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE | CXStreamFile::OPEN_TRUNCATE;
    CXStreamFile file;
    bool open;
    if (openOutput) {
        // The caller made the file and opens it its own way; a fresh download empties it.
        open = openOutput(path, file);
        if (open && !resume)
            file.SetSize(0);
    } else {
        open = file.Open(path.c_str(), resume ? static_cast<unsigned int>(CXStreamFile::OPEN_WRITE) : createMode);
    }
    if (!open && resume && !openOutput) {
        logLine(CXString("OrvaneTask_ApplyFilePatches::DownloadPatchData> failed to open output file for resume. deleting"));
        if (deleteFile)
            (void)deleteFile(path);  // the fresh open below reports what matters
        open = file.Open(path.c_str(), createMode);
    }
    if (!open) {
        detail.Setf("Result: %d. Path: %s", file.GetLastResult().GetCode(), path.c_str());
        logLine(CXString::Fromf("OrvaneTask_ApplyFilePatches::DownloadPatchData> failed to open output file (%s)",
                                detail.GetCString()));
        error.Set(CXStringArgument(CXLocalisedString(CXString("$orvane_task_failed_to_open_output_file"),
                                                     CXLocalisedCauseText(file.GetLastResult(), file.GetLastError()))));
        return false;
    }

    std::unique_ptr<CXHTTPContext> own;
    if (!http) {
        own.reset(new CXHTTPContext());
        http = own.get();
    }
    const bool hadBytes = file.GetSize() > 0;
    // The file never grows past the size the control file announced: a server that sends more (or
    // says it will) is refused before it fills the volume.
    CXHTTPConnection& connection = http->GetConnection();
    const unsigned long long previousLimit = connection.GetMaximumOutputSize();
    connection.SetMaximumOutputSize(expectedSize > 0 ? static_cast<unsigned long long>(expectedSize)
                                                     : CXHTTPConnection::kNoOutputLimit);
    CXResultCode result = http->PerformGET(uri, &file, nullptr, progress);
    connection.SetMaximumOutputSize(previousLimit);
    const bool tooLong = result != CXResultCode::OK && connection.WasRefusedForOutputLimit();
    // A reply whose body carried more than it announced: the bytes it sent before that showed are
    // not to be trusted either.
    const bool longer = result != CXResultCode::OK && connection.WasLongerThanAnnounced();
    if (result != CXResultCode::OK && resume && hadBytes &&
        http->GetConnection().GetResult() == kStatusRangeNotSatisfiable) {
        // The server has nothing past what the file holds: the file is complete (or wrong, which the
        // size and MD5 checks that follow will tell). Failing here would fail every retry.
        logLine(CXString("OrvaneTask_ApplyFilePatches::DownloadPatchData> range not satisfiable; taking the file as complete"));
        result = CXResultCode::OK;
    }
    file.Close();
    // A write that failed (a full volume, a file size limit) leaves bytes that fill the volume and that a
    // resumed download would only add to: they go, and the next attempt starts from the beginning. Bytes
    // of a transfer that broke off stay, for the next attempt to resume after them.
    const CXResultCode written = file.GetLastResult();
    if (result == CXResultCode::OK && written.IsFailure())
        result = written;  // the last bytes did not reach the file
    // A reply longer than the announced size is not the data the control file describes: nothing of
    // it is kept, and the next attempt starts from the beginning.
    if (tooLong)
        logLine(CXString::Fromf("OrvaneTask_ApplyFilePatches::DownloadPatchData> the reply is longer than the "
                                "announced %lld bytes; removing what was written",
                                expectedSize));
    if (longer)
        logLine(CXString::Fromf("OrvaneTask_ApplyFilePatches::DownloadPatchData> the reply carries more than the "
                                "%lld bytes it announced; removing what was written",
                                connection.GetAnnouncedLength()));
    if (written.IsFailure() || tooLong || longer) {
        if (written.IsFailure())
            logLine(CXString::Fromf("OrvaneTask_ApplyFilePatches::DownloadPatchData> writing failed (result %d, "
                                    "errno %d); removing what was written",
                                    written.GetCode(), file.GetLastError()));
        CXStreamFile again;
        const bool reopened = openOutput ? openOutput(path, again)
                                         : again.Open(path.c_str(), static_cast<unsigned int>(CXStreamFile::OPEN_WRITE));
        if (reopened) {
            again.SetSize(0);
            again.Close();
        }
        if ((!reopened || again.GetLastResult().IsFailure()) && deleteFile)
            (void)deleteFile(path);  // the download has failed either way; the retry opens afresh
    }
    if (result != CXResultCode::OK) {
        detail.Setf("Result: %d. Path: '%s'. URL: '%s'", result.GetCode(), path.c_str(), address.GetCString());
        logLine(CXString::Fromf("OrvaneTask_ApplyFilePatches::DownloadPatchData> failed to download installation data (%s)",
                                detail.GetCString()));
        // A transfer cut, late or not there has its own words; any other failure of the request (a
        // refused certificate, a status, no connection) is said as the web client's table says it.
        const bool ownWords = written.IsFailure() || tooLong || result == CXResultCode::TimeOut ||
                              result == CXResultCode::DataLost || result == CXResultCode::Eof ||
                              result == CXResultCode::NotFound;
        const CXString reason =
            ownWords ? DownloadFailureReason(written.IsFailure() ? written : result, written.IsFailure(), tooLong,
                                             file.GetLastError())
                     : CXHTTPContext::DescribeFailure(http->GetLastFailure(result));
        logLine(CXString::Fromf("OrvaneTask_ApplyFilePatches::DownloadPatchData> %s", reason.GetCString()));
        error.Set(CXStringArgument(
            CXLocalisedString(CXString("$orvane_task_failed_to_download_installation_data"), reason)));
        return false;
    }
    logLine(CXString("OrvaneTask_ApplyFilePatches::DownloadPatchData> done"));
    error.Clear();
    detail.Clear();
    return true;
}
