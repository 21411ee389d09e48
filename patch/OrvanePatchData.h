// OrvanePatchData: the installation data file of a patch. The file is one zlib stream; inflated, it is
// a plain run of records, one for each create-file and edit-file operation in the order of the
// operation list:
//   payload length L (unsigned 64-bit big-endian), L payload bytes (the new file, or a binary
//   difference stream), the hex MD5 of the file the record produces as a length-prefixed string (one
//   length byte, or 0xFF and a 32-bit big-endian length).
// This class reads one record from the inflating data stream: PerformWriteData (create-file),
// PerformBinaryDiff (edit-file) and SkipBinaryDiff (a record whose operation needs no writing), and
// downloads the data file with resume (DownloadPatchData). The file-patch task makes one reader per
// operation over its data stream; the task's log receives the readers' log lines.
//
// Guarantees:
// - No length from the data is trusted for an allocation: payloads are copied through the copy loop,
//   passed over by reading and dropping, and a checksum string longer than kMaxChecksumLength is
//   passed over unread (it cannot be a hex MD5 and never matches).
// - A reader knows how much of its record it has consumed. After a failure, PassOverRestOfRecord
//   reads over whatever is left (payload and checksum), so the next record starts where it should;
//   a reader that fails leaves the data stream at its payload's end when it got that far.
// - The written file is checked against the record's checksum: with a digesting output (see
//   OrvaneDigestingOutput) by the digest of the bytes the file accepted, computed while they were
//   written, when the file's result after a flush is clean and its size is the count written;
//   otherwise, and without one, by reading the file back.
//
// Not guaranteed: a damaged zlib stream cannot be resynchronised; once the data stream has failed,
// every later record fails too. One thread at a time (the task's).
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "foundation/CXStringEdit.h"
#include "streams/CXStreamCopy.h"
#include "streams/CXStreamStaticBuffer.h"
#include "streams/CXURI.h"
#include "system/CXFilePath.h"

#include <atomic>
#include <functional>
#include <memory>

class CXHTTPContext;
class CXStream;
class OrvaneDigestingOutput;
class CXStreamFile;

class OrvanePatchData {
public:
    // One line for the task's log.
    typedef std::function<void(const CXString& line)> LogFunction;
    // The task's retrying delete.
    typedef std::function<CXResultCode(const CXFilePath& path)> DeleteFunction;
    // Opens an existing file for writing (without following any link) into file; false when it cannot.
    typedef std::function<bool(const CXFilePath& path, CXStreamFile& file)> OpenOutputFunction;

    // How far the current record has been read.
    enum RecordPosition {
        kRecordStart,     // nothing read yet
        kRecordChecksum,  // length and payload read over, the checksum string not yet
        kRecordDone,      // the whole record read, or the data stream failed inside it
    };

    // A hex MD5 has 32 digits; a longer checksum string is read over without being kept.
    static constexpr unsigned long long kMaxChecksumLength = 1024;

    // dataStream is not owned and must outlive the reader. digestingOutput (not owned, may be null)
    // checksums the written files while they are written; without it they are read back.
    OrvanePatchData(CXStream* dataStream, LogFunction log, OrvaneDigestingOutput* digestingOutput = nullptr);

    // Copies one create-file record into output (readable, writable, seekable, at its start) and checks
    // the output's MD5 against the record's checksum. On failure error holds a localised message.
    bool PerformWriteData(CXStream& output, CXString& error);

    // What a create-file record asks of the file it wrote, for a check made later and elsewhere.
    struct WrittenRecord {
        CXString checksum;
        bool tooLong = false;
        unsigned long long length = 0;
    };
    // The same, except that a record of at most checkLater bytes is written straight into output
    // (not through the digesting output) and its check is left to the caller: true once the record is
    // read whole and written, with deferred set and left holding the record's checksum and length;
    // CheckWrittenData then gives the verdict PerformWriteData would have given. A longer record is
    // written and checked as by PerformWriteData (deferred false). Every other failure is answered
    // here, as by PerformWriteData.
    bool PerformWriteData(CXStream& output, CXString& error, unsigned long long checkLater, WrittenRecord& left,
                          bool& deferred);
    // The check PerformWriteData makes of its output, for a record it left unchecked: the MD5 of
    // output's first record.length bytes, read from its start, against the record's checksum. For any
    // thread: it touches only what it is given. On a mismatch error holds the same localised message;
    // raising stop (may be null) ends the reading early, as a mismatch.
    static bool CheckWrittenData(CXStream& output, const WrittenRecord& record, CXString& error,
                                 const std::atomic<bool>* stop);
    // Applies one edit-file record's difference stream to source (readable, seekable, at its start)
    // into output (as above) and checks the output's MD5. Failures go to the log only.
    bool PerformBinaryDiff(CXStream& source, CXStream& output);
    // Reads over one record without applying it; only the framing is checked.
    bool SkipBinaryDiff();

    // An edit-file record read whole into memory, to be applied away from the data stream.
    struct HeldDifference {
        // The difference stream (the record's payload), open at its start.
        std::unique_ptr<CXStreamStaticBuffer> payload;
        unsigned long long length = 0;
        // The record's checksum (empty and tooLong when it was longer than kMaxChecksumLength).
        CXString checksum;
        bool tooLong = false;
        // What the rebuilt file may write at most: the limit of the reader that held it.
        unsigned long long recordLimit = ~0ull;
    };
    enum HoldOutcome {
        kHeld,         // the whole record is in held; the data stream stands at the next record
        kNotHeld,      // the payload is longer than limit: PerformBinaryDiff applies it from the stream
        kHoldFailed,   // the data stream failed inside the record (logged as PerformBinaryDiff would)
    };
    // Reads one edit-file record into held when its payload is at most limit bytes (held then costs
    // that much memory). After kNotHeld the record stands as before, its length read.
    HoldOutcome HoldBinaryDiff(unsigned long long limit, HeldDifference& held);
    // Applies a held record to source into output as PerformBinaryDiff applies one from the data
    // stream, with the same checks and log lines (to log), checksumming the output with
    // digestingOutput (may be null: read back). For any thread: it touches only what it is given.
    // Raising stop (may be null) ends the application early, as a failure (Cancelled).
    static bool PerformHeldBinaryDiff(HeldDifference& held, CXStream& source, CXStream& output, LogFunction log,
                                      OrvaneDigestingOutput* digestingOutput, const std::atomic<bool>* stop);
    // Reads over one record, writing nothing, and tells what reading it would write: a create-file
    // record (difference false) its declared length, an edit-file record (difference true) the sum of
    // the pieces its difference stream copies or gives. False when the data stream fails inside the
    // record or the difference names an unknown command (its reader will say so); the data stream
    // then stands wherever that happened. The reading stops as soon as the record is known to write
    // more than limit: true, with writes past limit, the data stream inside the record. Raising stop
    // (may be null) ends the reading within one block of inflated data, as a failure.
    bool MeasureRecord(bool difference, unsigned long long& writes, unsigned long long limit = kNoRecordLimit,
                       const std::atomic<bool>* stop = nullptr);
    // Reads over what is left of the current record (all of it when nothing was read). True when the
    // data stream then stands at the next record.
    bool PassOverRestOfRecord();

    RecordPosition GetRecordPosition() const { return m_position; }

    // The most this reader's record may write (the room its output has); kNoRecordLimit for none. A
    // create-file record that declares more is refused before a byte of it is written; an edit-file's
    // output stops with DataLost before the copy or literal that would pass it. Either way the data
    // stream is not read further (kRecordDone).
    static constexpr unsigned long long kNoRecordLimit = ~0ull;
    void SetRecordLimit(unsigned long long bytes) { m_recordLimit = bytes; }
    // What the record wrote into its output (after PerformWriteData or PerformBinaryDiff).
    unsigned long long GetBytesWritten() const { return m_written; }

    // Fetches uri into the file at path. With resume the file is opened for writing without
    // truncation, so the HTTP client asks only for the missing rest; a file that cannot be opened so
    // is deleted and the download starts over. True when the whole body was written (error and detail
    // emptied); false with a localised error that says why in words, and a technical detail (result
    // code, path, address) that is logged, never shown. http is the client to use (null:
    // a client of its own). With an expectedSize above 0 the file never grows past it: a reply that
    // announces more, or sends more, is refused and what the file held is removed.
    static bool DownloadPatchData(const CXURI& uri, const CXFilePath& path, const CXStreamProgressFunction& progress,
                                  CXStringEdit& error, CXStringEdit& detail, bool resume, const LogFunction& log,
                                  const DeleteFunction& deleteFile, CXHTTPContext* http = nullptr,
                                  const OpenOutputFunction& openOutput = OpenOutputFunction(),
                                  long long expectedSize = 0);

    // Why a download failed, in the user's language and words (the result code goes to the log):
    // the text for the "$orvane_task_failed_to_download_installation_data" sentence's $1. A failed write
    // says writeError, the errno value the disk answered, when it is known.
    static CXString DownloadFailureReason(CXResultCode result, bool writeFailed, bool tooLong, int writeError = 0);

    // The hex MD5 of the whole file at path, read from disk; empty, with the failure in result, when
    // the file cannot be opened or read to its end.
    static CXString ComputeFileMD5(const CXFilePath& path, CXResultCode& result);
    // The same of a file already open for reading, from its start.
    static CXString ComputeFileMD5(CXStreamFile& file, CXResultCode& result);

private:
    void Log(const CXString& line) const;
    // Reads the payload length (or takes the one HoldBinaryDiff read and kept); false when the data
    // stream failed.
    bool ReadLength(unsigned long long& length);
    // Applies the difference of length bytes at the data stream to source into output and checks
    // the output against the checksum: held's, else the one read from the data stream after it.
    bool RebuildFromDifference(CXStream& source, CXStream& output, unsigned long long length,
                               const HeldDifference* held, const std::atomic<bool>* stop = nullptr);
    // Reads the checksum string into checksum (emptied and flagged too long when it exceeds
    // kMaxChecksumLength); false when the data stream failed.
    bool ReadChecksum(CXString& checksum, bool& tooLong);
    // The stream to write the output through: the digesting output started on it, or the output.
    CXStream* StartOutput(CXStream& output);
    // PerformWriteData's work; with left, a record of at most checkLater bytes is left unchecked.
    bool WriteData(CXStream& output, CXString& error, unsigned long long checkLater, WrittenRecord* left,
                   bool& deferred);
    // The hex MD5 of the output's first length bytes (after a flush and a move to its start): the
    // one computed while writing when it stands for exactly those bytes, else read back. Empty when
    // the bytes cannot all be read.
    CXString ComputeOutputMD5(CXStream& output, bool wholeOutput, unsigned long long length);

    CXStream* m_dataStream;
    LogFunction m_log;
    OrvaneDigestingOutput* m_digestingOutput;
    RecordPosition m_position;
    unsigned long long m_recordLimit = kNoRecordLimit;
    unsigned long long m_written = 0;
    // The length HoldBinaryDiff read and left for the next ReadLength.
    bool m_lengthKept = false;
    unsigned long long m_keptLength = 0;
};
