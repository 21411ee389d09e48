/*
 * Feeds hand-built patch records and canned HTTP replies to OrvanePatchData and checks what comes
 * out. A record test builds plain records, compresses them, inflates them through a DataStream and
 * gives that stream to one new reader per record, then compares the result, the error or log text,
 * the bytes written and where the stream stands. The download tests run a loopback server whose
 * handler writes a fixed reply, and look at the file left on disk. Both groups rely on the fixture
 * having loaded its message texts first, because expected errors such as mismatch(a,b) are spelled
 * with them, and the log lines gather in one list per test.
 */
#include "patch/OrvanePatchData.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXTestTemporary.h"
#include "foundation/CXTestWaitingChild.h"
#include "patch/OrvaneDiffTestSupport.h"
#include "patch/OrvaneDigestingOutput.h"
#include "patch/OrvaneReadAheadStream.h"
#include "streams/CXHTTPContext.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamProcessorWrapper.h"
#include "streams/CXStreamer.h"
#include "streams/CXTestLoopbackServer.h"
#include "system/CXApplicationFolders.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXMessageDigest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvane_test;

namespace {

// Built from pointer and length, so a string holding zero bytes, as random payloads do, is
// compared whole instead of ending at the first zero.
std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }
std::string S(const CXStringEdit& s) { return std::string(s.GetBuffer(), s.GetLength()); }

std::string MD5(const std::string& bytes)
{
    return S(CXMessageDigest::CreateHexMD5(CXString(bytes.data(), static_cast<unsigned long>(bytes.size()))));
}

// The inflating data stream over the compressed form of plain; with readAhead, inflated ahead on a
// thread into blocks small enough that every record field crosses block boundaries.
class DataStream {
public:
    explicit DataStream(const std::string& plain, bool readAhead = false) : m_compressed(ZLibCompress(plain))
    {
        EXPECT_TRUE(m_source.Open(CXStringArgument(m_compressed.data(), m_compressed.size())));
        m_stream.reset(new CXStreamReaderZLib(&m_source));
        // The plain inflating reader is moved into the read-ahead stream before reset runs, so
        // reset finds m_stream empty and destroys nothing the new stream still needs.
        if (readAhead)
            m_stream.reset(new OrvaneReadAheadStream(std::move(m_stream), 7, 3));
    }
    // The stream stays owned by this object, and a reader does not own it either, so the
    // DataStream has to outlive each reader made over it.
    CXStream* Get() { return m_stream.get(); }
    // The next checksum string as the framework's streamer reads it.
    std::string ReadString()
    {
        // Reads from wherever the stream stands. It gives the record's checksum only when the
        // reader before it stopped exactly at the payload's end; one byte off, and the length
        // prefix would be taken from the wrong place.
        CXStreamer<CXStream, 0> reader(*m_stream);
        CXString text;
        reader >> text;
        return S(text);
    }

private:
    // The order of these members matters. Destruction runs backwards, so m_stream, which may have
    // a thread reading ahead, goes first, while the source it reads and the compressed bytes below
    // that still exist.
    std::string m_compressed;
    CXStreamStaticBuffer m_source;
    std::unique_ptr<CXStream> m_stream;
};

// An owned, readable and writable block.
std::unique_ptr<CXStreamStaticBuffer> Output(unsigned long long capacity = 1 << 20)
{
    std::unique_ptr<CXStreamStaticBuffer> output(new CXStreamStaticBuffer());
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value, which does not
    // compile in a function that returns one. A small capacity is how a test makes the output run
    // full.
    EXPECT_TRUE(output->Open(capacity, 0));
    return output;
}

std::string Written(CXStreamStaticBuffer& output)
{
    // The position is wherever the writer or a checksum read left it, usually behind the last
    // byte, so it must go back to the start before the whole content can be read. The position is
    // moved for the caller as well.
    output.Seek(0);
    std::string bytes(output.GetSize(), '\0');
    EXPECT_EQ(output.Read(bytes.data(), bytes.size()), bytes.size());
    return bytes;
}

// The texts of the keys, with their parameters, so that the tests see which parameter went where.
class OrvanePatchDataTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The fixture's address is the handle under which the pairs are loaded, and TearDown
        // unloads them by the same one. The download texts nest: the reason "not there" becomes $1
        // of the sentence above it, so a 404 reads "cannot download: not there".
        CXLocalisedStringLoadPairs(this, {
                                             {"$orvane_task_failed_read_datastreamsize", "size($1)"},
                                             {"$orvane_task_copy_failed", "copy($1)"},
                                             {"$orvane_task_error_on_stream", "stream($1)"},
                                             {"$orvane_task_failed_read_checksum", "checksum($1)"},
                                             {"$orvane_task_result_checksum_mismatch", "mismatch($1,$2)"},
                                             {"$orvane_task_failed_to_open_output_file", "cannot open: $1"},
                                             {"$orvane_task_failed_to_download_installation_data", "cannot download: $1"},
                                             {"$orvane_task_download_not_found", "not there"},
                                             {"$orvane_task_download_no_answer", "no answer"},
                                             {"$orvane_task_download_cut", "cut off"},
                                             {"$orvane_task_download_too_long", "too long"},
                                         });
    }
    void TearDown() override { CXLocalisedStringUnload(this); }

    OrvanePatchData::LogFunction Logger()
    {
        // The function keeps a pointer to the fixture and appends without a lock. A test that logs
        // from another thread must join it before it reads m_log or logs itself, as the
        // held-difference test does.
        return [this](const CXString& line) { m_log.push_back(S(line)); };
    }
    bool Logged(const std::string& text) const
    {
        // A substring search, so an expected text may leave out the start of the line. An empty
        // text is found in whatever line comes first, which is why the tables consult their logged
        // field only for rows that must fail.
        for (const std::string& line : m_log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::string> m_log;
};

const std::string kPayload = "the contents of a new file\n";

// One record and what reading it must give. The error is compared in full for each row, but output
// only where ok is true, so a failing row leaves it empty even when the payload was written before
// the checksum failed.
struct WriteRow {
    const char* name;
    std::string data;
    bool ok;
    std::string error;
    std::string output;
};
// The row's name where GoogleTest and CTest print the parameter.
void PrintTo(const WriteRow& row, std::ostream* out) { *out << row.name; }

class PerformWriteDataTable : public OrvanePatchDataTest, public testing::WithParamInterface<WriteRow> {};

// Each row read as the task reads it: straight from the inflating stream and the file read back,
// inflated ahead on a thread with the file checksummed while written, and written with its check left
// to CheckWrittenData (as on a job thread). All must give the same.
TEST_P(PerformWriteDataTable, Row)
{
    const WriteRow& row = GetParam();
    // One digesting output serves two of the three roads, so a second record is read with an
    // object that may have been used before. It has to start afresh on each output.
    OrvaneDigestingOutput digesting(16, 2);
    for (int road : {0, 1, 2}) {
        const bool threaded = road == 1;
        SCOPED_TRACE(road == 0 ? "read back" : threaded ? "inflated ahead, checksummed while written" : "checked later");
        DataStream data(row.data, threaded);
        OrvanePatchData reader(data.Get(), Logger(), road != 0 ? &digesting : nullptr);
        auto output = Output();
        // Starts with a leftover text, so that a success which forgets to empty the error shows up
        // as a difference from the row's empty string.
        CXString error = "stale";
        bool ok;
        if (road == 2) {
            OrvanePatchData::WrittenRecord left;
            bool deferred = false;
            // The limit of 1048576 bytes takes the 27-byte payload of these rows, so their check
            // is deferred. The row that declares 0x7fffffffffffffff bytes is above it and goes the
            // ordinary way, failing in the copy with deferred false.
            ok = reader.PerformWriteData(*output, error, 1 << 20, left, deferred);
            // Only a record read whole and written is left to be checked.
            EXPECT_EQ(deferred, ok);
            if (ok) {
                EXPECT_EQ(S(error), "");
                // Replaces both ok and error with the later verdict, so the expectations below
                // judge the two steps together and can be the same as for the other roads.
                ok = OrvanePatchData::CheckWrittenData(*output, left, error, nullptr);
            }
        } else {
            ok = reader.PerformWriteData(*output, error);
        }
        EXPECT_EQ(ok, row.ok);
        EXPECT_EQ(S(error), row.error);
        if (row.ok) {
            EXPECT_EQ(Written(*output), row.output);
        }
    }
}

// A record longer than what is left to be checked later is checked where it is written; a check
// asked to stop answers a mismatch, as for a file that could not be read whole.
TEST_F(OrvanePatchDataTest, ACheckLeftForLaterCoversOnlySmallRecordsAndStopsWhenAsked)
{
    {
        DataStream data(DataRecord(kPayload, MD5("other")));
        OrvanePatchData reader(data.Get(), Logger());
        auto output = Output();
        CXString error;
        OrvanePatchData::WrittenRecord left;
        bool deferred = true;
        // The payload has 27 bytes and the limit is 26, so the record is one byte too long to be
        // deferred. The mismatch must then come from this call, and deferred, set to true
        // beforehand, must have been cleared.
        EXPECT_FALSE(reader.PerformWriteData(*output, error, kPayload.size() - 1, left, deferred));
        EXPECT_FALSE(deferred);
        EXPECT_EQ(S(error), "mismatch(" + MD5("other") + "," + MD5(kPayload) + ")");
    }
    DataStream data(DataRecord(kPayload, MD5(kPayload)));
    OrvanePatchData reader(data.Get(), Logger());
    auto output = Output();
    CXString error;
    OrvanePatchData::WrittenRecord left;
    bool deferred = false;
    // The limit is inclusive: 27 bytes against a limit of 27 is still left for later. The call
    // succeeds although nothing has been compared yet, so a true result with deferred set is not a
    // verdict on the content.
    ASSERT_TRUE(reader.PerformWriteData(*output, error, kPayload.size(), left, deferred));
    ASSERT_TRUE(deferred);
    EXPECT_EQ(left.length, kPayload.size());
    std::atomic<bool> stop{true};
    EXPECT_FALSE(OrvanePatchData::CheckWrittenData(*output, left, error, &stop));
    // The second parameter is empty because the reading ended before there was a digest to show.
    EXPECT_EQ(S(error), "mismatch(" + MD5(kPayload) + ",)");
    stop = false;
    // The same record and output are checked again after the stopped attempt. This works because
    // the check starts at the beginning of the output each time, whatever position the previous
    // one left.
    EXPECT_TRUE(OrvanePatchData::CheckWrittenData(*output, left, error, &stop));
    EXPECT_EQ(S(error), "");
}

// drop must not exceed the length of text: the unsigned subtraction would wrap to a huge count and
// substr would return the text uncut.
std::string Cut(const std::string& text, size_t drop) { return text.substr(0, text.size() - drop); }

// A short-form record of the 27-byte payload is 8 + 27 + 1 + 32 = 68 bytes. Keeping 5 cuts the
// length field, and keeping 20 leaves 12 payload bytes. The long form has a 5-byte prefix, so
// dropping 34 takes the 32 digits and the last 2 prefix bytes. A checksum of 5000 characters is
// above kMaxChecksumLength and is reported as empty, hence "mismatch(,". Each stage has its own
// message, so a row also shows how far the reader came.
INSTANTIATE_TEST_SUITE_P(
    Records, PerformWriteDataTable,
    testing::Values(
        WriteRow{"EmptyPayload", DataRecord("", MD5("")), true, "", ""},
        WriteRow{"EmptyPayloadWrongChecksum", DataRecord("", MD5("x")), false, "mismatch(" + MD5("x") + "," + MD5("") + ")", ""},
        WriteRow{"Payload", DataRecord(kPayload, MD5(kPayload)), true, "", kPayload},
        WriteRow{"LongFormChecksum", DataRecord(kPayload, MD5(kPayload), true), true, "", kPayload},
        WriteRow{"ChecksumMismatch", DataRecord(kPayload, MD5("other")), false,
                 "mismatch(" + MD5("other") + "," + MD5(kPayload) + ")", ""},
        WriteRow{"UpperCaseChecksumDoesNotMatch", DataRecord(kPayload, "0123456789ABCDEF0123456789ABCDEF"), false,
                 "mismatch(0123456789ABCDEF0123456789ABCDEF," + MD5(kPayload) + ")", ""},
        WriteRow{"ChecksumTooLongToBeOne", DataRecord(kPayload, std::string(5000, 'a')), false,
                 "mismatch(," + MD5(kPayload) + ")", ""},
        WriteRow{"EmptyData", "", false, "size(the data ended too early)", ""},
        WriteRow{"TruncatedInLength", DataRecord(kPayload, MD5(kPayload)).substr(0, 5), false, "size(the data ended too early)", ""},
        WriteRow{"TruncatedInPayload", DataRecord(kPayload, MD5(kPayload)).substr(0, 20), false, "copy(the data ended too early)", ""},
        WriteRow{"TruncatedInChecksumPrefix", Cut(DataRecord(kPayload, MD5(kPayload), true), 34), false,
                 "checksum(the data ended too early)", ""},
        WriteRow{"TruncatedInChecksum", Cut(DataRecord(kPayload, MD5(kPayload)), 5), false, "checksum(the data ended too early)", ""},
        WriteRow{"LengthBeyondTheData", std::string("\x7f\xff\xff\xff\xff\xff\xff\xff", 8) + kPayload, false,
                 "copy(the data ended too early)", ""}),
    [](const testing::TestParamInfo<WriteRow>& info) { return std::string(info.param.name); });

// A data file cut off inside its zlib stream is lost data, not an early end of records, and every
// later reader fails too.
TEST_F(OrvanePatchDataTest, ACutOffDataFileFailsEveryLaterRecord)
{
    std::mt19937 random(2);
    std::string payload = RandomBytes(random, 30000);
    std::string compressed = ZLibCompress(DataRecord(payload, MD5(payload)) + DataRecord(kPayload, MD5(kPayload)));
    // Random bytes hardly compress, so half of the compressed data ends about halfway through the
    // first record's 30000-byte payload. The first failure is therefore in the copy and not in a
    // length or checksum.
    compressed.resize(compressed.size() / 2);
    CXStreamStaticBuffer source;
    ASSERT_TRUE(source.Open(CXStringArgument(compressed.data(), compressed.size())));
    CXStreamReaderZLib data(&source);
    {
        OrvanePatchData reader(&data, Logger());
        auto output = Output();
        CXString error;
        EXPECT_FALSE(reader.PerformWriteData(*output, error));
        // The reader reads the result in words; its code is in the log.
        EXPECT_EQ(S(error), "copy(" + S(CXLocalisedResultText(CXResultCode::DataLost)) + ")");
        // kRecordDone has two meanings: the record was read to its end, or the data stream failed
        // inside it. Here it is the second, and the false from PassOverRestOfRecord is what tells
        // a caller that no next record can be read.
        EXPECT_EQ(reader.GetRecordPosition(), OrvanePatchData::kRecordDone);
        EXPECT_FALSE(reader.PassOverRestOfRecord());
    }
    OrvanePatchData next(&data, Logger());
    EXPECT_FALSE(next.SkipBinaryDiff());
    // The code differs from the -3 that the truncation tests log. There a sound zlib stream simply
    // has no more plain data; here the compressed data itself is cut, which counts as lost data.
    EXPECT_TRUE(Logged("SkipBinaryDiff> failed to read dataStreamSize. result -6"));
}

TEST_F(OrvanePatchDataTest, AFailedRecordIsPassedOverAndTheNextOneReadsRight)
{
    const std::string second = "second file";
    const std::string third = "third file, longer than the others";
    // A way for the first of three records to fail, and the position the reader must report before
    // anything is passed over. The position decides how much PassOverRestOfRecord still has to
    // read.
    struct Case {
        const char* name;
        std::string first;                                   // the record that fails
        std::function<bool(OrvanePatchData&)> fail;          // what fails on it
        OrvanePatchData::RecordPosition after;
    };
    // After a valid copy of 2 bytes comes the command byte 7, which the difference reader does not
    // know. The 100 bytes behind it are still payload and have to be read over by count, since
    // they cannot be interpreted.
    std::string diffWithBadCommand = CopyRecord(2) + std::string("\x07", 1) + std::string(100, 'q');
    std::vector<Case> cases = {
        {"NothingRead", DataRecord(kPayload, MD5(kPayload)), [](OrvanePatchData&) { return false; },
         OrvanePatchData::kRecordStart},
        {"ChecksumMismatch", DataRecord(kPayload, MD5("x")),
         [](OrvanePatchData& r) {
             auto output = Output();
             CXString error;
             return r.PerformWriteData(*output, error);
         },
         OrvanePatchData::kRecordDone},
        {"OutputFull", DataRecord(std::string(50000, 'p'), MD5("x")),
         [](OrvanePatchData& r) {
             // 100 bytes of room for a 50000-byte payload. The write fails early, yet the reader
             // must run through the rest of the payload, so it ends at kRecordChecksum. The
             // record's wrong checksum plays no part, as it is not read by then.
             auto output = Output(100);
             CXString error;
             return r.PerformWriteData(*output, error);
         },
         OrvanePatchData::kRecordChecksum},
        {"DamagedDifference", DataRecord(diffWithBadCommand, MD5("y")),
         [](OrvanePatchData& r) {
             std::string old = "old bytes";
             CXStreamStaticBuffer source;
             source.Open(CXStringArgument(old.data(), old.size()));
             auto output = Output();
             return r.PerformBinaryDiff(source, *output);
         },
         OrvanePatchData::kRecordChecksum},
    };
    for (const Case& c : cases) {
        // All three records lie in one zlib stream without any separator. If the first is passed
        // over even one byte short or long, the second takes its 8-byte length from the wrong
        // place, so reading the other two correctly proves the position.
        DataStream data(c.first + DataRecord(second, MD5(second)) + DataRecord(third, MD5(third)));
        {
            OrvanePatchData reader(data.Get(), Logger());
            EXPECT_FALSE(c.fail(reader)) << c.name;
            EXPECT_EQ(reader.GetRecordPosition(), c.after) << c.name;
            // Must succeed from each of the three positions. After a checksum mismatch the record
            // is already consumed, so the call has nothing left to read and still answers true.
            EXPECT_TRUE(reader.PassOverRestOfRecord()) << c.name;
            EXPECT_EQ(reader.GetRecordPosition(), OrvanePatchData::kRecordDone) << c.name;
        }
        for (const std::string& expected : {second, third}) {
            // A reader keeps the position of a single record, so each record gets a new one; what
            // carries over is the shared data stream.
            OrvanePatchData reader(data.Get(), Logger());
            auto output = Output();
            CXString error;
            EXPECT_TRUE(reader.PerformWriteData(*output, error)) << c.name << " " << S(error);
            EXPECT_EQ(Written(*output), expected) << c.name;
        }
    }
}

TEST_F(OrvanePatchDataTest, ADamagedDifferenceLeavesTheStreamAtTheChecksum)
{
    // The difference first gives 3 literal bytes, so the output has been written to when the
    // unknown command 2 turns up. The 40 bytes after the command must be consumed although the
    // difference has already failed.
    std::string diff = ReplaceRecord(0, "abc") + std::string("\x02", 1) + std::string(40, 'z');
    DataStream data(DataRecord(diff, MD5("whatever")));
    OrvanePatchData reader(data.Get(), Logger());
    std::string old = "old";
    CXStreamStaticBuffer source;
    ASSERT_TRUE(source.Open(CXStringArgument(old.data(), old.size())));
    auto output = Output();
    EXPECT_FALSE(reader.PerformBinaryDiff(source, *output));
    EXPECT_TRUE(Logged("ApplyDiffFromStream> unknown command: 2"));
    EXPECT_TRUE(Logged("OrvaneTask_ApplyFilePatches::PerformBinaryDiff> failed to apply diff. result -12"));
    // Reading the checksum intact shows that the stream stands exactly at the payload's end,
    // without going through PassOverRestOfRecord.
    EXPECT_EQ(data.ReadString(), MD5("whatever"));
}

TEST_F(OrvanePatchDataTest, PerformBinaryDiff)
{
    std::mt19937 random(4);
    std::string old = RandomBytes(random, 3000);
    std::string literal = RandomBytes(random, 500);
    std::string expected = old.substr(0, 1000) + literal + old.substr(1100);
    // The pieces walk the whole old file: 1000 bytes copied, 100 replaced by the 500-byte literal,
    // 1900 copied, which is 3000 old bytes in and 1000 + 500 + 1900 = 3400 bytes out.
    std::string diff = CopyRecord(1000) + ReplaceRecord(100, literal) + CopyRecord(1900);
    // The cuts fall in the three parts of a record: 7 bytes is one short of the length field, 30
    // leaves 22 bytes of the difference, and dropping 1 takes the last checksum digit. A copy of
    // 3001 bytes from a 3000-byte file also gives -3, this time because the old file ends and not
    // the data. The mismatch line names the record's checksum first and the computed one second.
    struct Row {
        const char* name;
        std::string data;
        bool ok;
        std::string logged;
    } rows[] = {
        {"Applies", DataRecord(diff, MD5(expected)), true, ""},
        {"LongFormChecksum", DataRecord(diff, MD5(expected), true), true, ""},
        {"Mismatch", DataRecord(diff, MD5(old)),
         false, "PerformBinaryDiff> result file checksum mismatch [" + MD5(old) + ", " + MD5(expected) + "]"},
        {"TruncatedInLength", DataRecord(diff, MD5(expected)).substr(0, 7), false,
         "PerformBinaryDiff> failed to read dataStreamSize. result -3"},
        {"TruncatedInDifference", DataRecord(diff, MD5(expected)).substr(0, 30), false,
         "PerformBinaryDiff> failed to apply diff. result -3"},
        {"TruncatedInChecksum", Cut(DataRecord(diff, MD5(expected)), 1), false,
         "PerformBinaryDiff> failed to read checksum. result -3"},
        {"CopyPastTheOldFile", DataRecord(CopyRecord(3001), MD5(expected)), false,
         "PerformBinaryDiff> failed to apply diff. result -3"},
    };
    // Shared by the rows in turn, including a row that follows a failed one, so a digest left
    // unfinished by one record must not leak into the next.
    OrvaneDigestingOutput digesting(16, 2);
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "inflated ahead, checksummed while written" : "read back");
        for (const Row& row : rows) {
            m_log.clear();
            DataStream data(row.data, threaded);
            OrvanePatchData reader(data.Get(), Logger(), threaded ? &digesting : nullptr);
            CXStreamStaticBuffer source;
            ASSERT_TRUE(source.Open(CXStringArgument(old.data(), old.size())));
            auto output = Output();
            EXPECT_EQ(reader.PerformBinaryDiff(source, *output), row.ok) << row.name;
            if (row.ok) {
                EXPECT_EQ(Written(*output), expected) << row.name;
            } else {
                EXPECT_TRUE(Logged(row.logged)) << row.name;
            }
        }
    }
}

// A record writes no more than its output has room for: a create-file that declares more is refused
// before a byte of it is inflated or written, an edit-file stops before the piece that would pass it.
TEST_F(OrvanePatchDataTest, ARecordPastItsRoomStopsThere)
{
    std::mt19937 random(9);
    const std::string old = RandomBytes(random, 3000);
    const std::string literal = RandomBytes(random, 4000);
    const std::string edited = old.substr(0, 1000) + literal;
    // Copies 1000 old bytes and inserts the 4000-byte literal without passing over any old byte,
    // 5000 bytes in all. With room for 2000 the copy fits, but the literal would bring the total
    // to 5000, so it is refused whole and exactly 1000 bytes are written.
    const std::string diff = CopyRecord(1000) + ReplaceRecord(0, literal);
    // 8 MiB of zeros that inflate from a few kilobytes.
    const std::string zeros(8u << 20, '\0');
    struct Row {
        const char* name;
        bool create;
        std::string data;
        unsigned long long room;
        bool ok;
        size_t written;
        std::string logged;
    } rows[] = {
        {"CreateFits", true, DataRecord(kPayload, MD5(kPayload)), kPayload.size(), true, kPayload.size(), ""},
        {"CreatePastItsRoom", true, DataRecord(zeros, MD5(zeros)), 1u << 20, false, 0,
         "the record declares 8388608 bytes; its output takes 1048576 at most"},
        {"EditFits", false, DataRecord(diff, MD5(edited)), edited.size(), true, edited.size(), ""},
        {"EditPastItsRoom", false, DataRecord(diff, MD5(edited)), 2000, false, 1000,
         "the difference writes more than the 2000 bytes its output takes"},
    };
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "inflated ahead" : "inflated in turn");
        for (const Row& row : rows) {
            m_log.clear();
            DataStream data(row.data, threaded);
            OrvanePatchData reader(data.Get(), Logger());
            // Set before the first read, because a create-file record is judged as soon as its
            // length is known.
            reader.SetRecordLimit(row.room);
            // 16 MiB of capacity is more than the 8 MiB the largest record declares, so it is the
            // record limit that stops the writing and not a full buffer.
            auto output = Output(16u << 20);
            CXString error;
            CXStreamStaticBuffer source;
            ASSERT_TRUE(source.Open(CXStringArgument(old.data(), old.size())));
            const bool ok = row.create ? reader.PerformWriteData(*output, error) : reader.PerformBinaryDiff(source, *output);
            EXPECT_EQ(ok, row.ok) << row.name << " " << S(error);
            EXPECT_EQ(Written(*output).size(), row.written) << row.name;
            if (!row.ok) {
                EXPECT_TRUE(Logged(row.logged)) << row.name;
                // The record counts as done although its data was not read to the end. After such
                // a refusal the stream does not stand at the next record, so the caller cannot go
                // on to it.
                EXPECT_EQ(reader.GetRecordPosition(), OrvanePatchData::kRecordDone) << row.name;
            }
            if (row.create && !row.ok) {
                // Not a byte of the payload was read: the data stream stands at its start.
                char first[4] = {1, 1, 1, 1};
                // The array was filled with ones, so the zeros compared below can only have come
                // from this read.
                EXPECT_EQ(data.Get()->Read(first, 4), 4u) << row.name;
                EXPECT_EQ(std::string(first, 4), std::string(4, '\0')) << row.name;
                EXPECT_NE(S(error).find("8388608"), std::string::npos) << S(error);
            }
        }
    }
}

// What a record will write, told without writing: a create-file's declared length, an edit-file's
// copied and given pieces (a copy of the whole old file given twice writes it twice). The data stream
// then stands at the next record; a damaged record is not measured.
TEST_F(OrvanePatchDataTest, MeasureRecordTellsWhatTheRecordWrites)
{
    std::mt19937 random(11);
    const std::string literal = RandomBytes(random, 4000);
    const std::string zeros(8u << 20, '\0');
    const std::string next = DataRecord(kPayload, MD5(kPayload));
    std::string cutLength;
    // Gives the four bytes 00 00 00 05, of which the row uses two. The payload then ends inside
    // the length of a piece, and the measuring must fail there instead of taking the missing bytes
    // from the checksum that follows.
    PutBE(cutLength, 5, 4);
    // The edit rows have "x" as checksum, because measuring compares none. In EditCopyAndReplace
    // the 7 replaced old bytes do not count: 1000 + 4000 = 5000. Two copies of 4294967295 bytes
    // make 8589934590, which no longer fits 32 bits, and no old file is needed to know it.
    struct Row {
        const char* name;
        bool difference;
        std::string data;
        bool measured;
        unsigned long long writes;
    } rows[] = {
        {"Create", false, DataRecord(kPayload, MD5(kPayload)) + next, true, kPayload.size()},
        {"CreateOfZeros", false, DataRecord(zeros, MD5(zeros)) + next, true, zeros.size()},
        {"CreateEmpty", false, DataRecord("", MD5("")) + next, true, 0},
        {"EditCopyAndReplace", true, DataRecord(CopyRecord(1000) + ReplaceRecord(7, literal), "x") + next, true, 5000},
        {"EditCopiesCountEachTime", true, DataRecord(CopyRecord(0xFFFFFFFFu) + CopyRecord(0xFFFFFFFFu), "x") + next,
         true, 2 * 0xFFFFFFFFull},
        {"EditUnknownCommand", true, DataRecord(CopyRecord(10) + std::string(1, '\x07'), "x") + next, false, 0},
        {"EditPieceCutByTheRecord", true, DataRecord(std::string(1, '\x01') + cutLength.substr(0, 2), "x") + next,
         false, 0},
        {"CreateCutInItsPayload", false, DataRecord(kPayload, MD5(kPayload)).substr(0, 20), false, 0},
    };
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "inflated ahead" : "inflated in turn");
        for (const Row& row : rows) {
            DataStream data(row.data, threaded);
            OrvanePatchData reader(data.Get(), Logger());
            // An arbitrary start value, so that the row expecting 0 shows that writes was really
            // set.
            unsigned long long writes = 12345;
            EXPECT_EQ(reader.MeasureRecord(row.difference, writes), row.measured) << row.name;
            if (!row.measured)
                continue;
            EXPECT_EQ(writes, row.writes) << row.name;
            // The next record reads as it stands.
            OrvanePatchData second(data.Get(), Logger());
            auto output = Output();
            CXString error;
            EXPECT_TRUE(second.PerformWriteData(*output, error)) << row.name << " " << S(error);
            EXPECT_EQ(Written(*output), kPayload) << row.name;
        }
    }
}

// A create-file record writes its declared length and not a byte more, whatever follows it in the
// data: the bytes past it are read as the checksum, which then fails.
TEST_F(OrvanePatchDataTest, ACreateFileWritesNoMoreThanItDeclares)
{
    const std::string payload(5000, 'z');
    std::string data;
    // Declares 10 bytes in front of a payload of 5000. After ten of them the reader expects the
    // checksum's length prefix and finds the next 'z', which is 0x7A or 122, so it takes 122 more
    // 'z' as the checksum. That cannot equal an MD5 of 32 digits, and the record fails with 10
    // bytes written.
    PutBE(data, 10, 8);
    data += payload + PrefixedString(MD5(payload));
    for (bool threaded : {false, true}) {
        DataStream stream(data, threaded);
        OrvanePatchData reader(stream.Get(), Logger());
        auto output = Output();
        CXString error;
        EXPECT_FALSE(reader.PerformWriteData(*output, error));
        EXPECT_EQ(Written(*output), std::string(10, 'z'));
    }
}

// A difference record held in memory and applied away from the data stream gives the same verdicts
// and log lines as one applied from the stream, and leaves the stream at the next record; one longer
// than the limit is left to PerformBinaryDiff, its length already read.
TEST_F(OrvanePatchDataTest, AHeldDifferenceIsAppliedAsFromTheStream)
{
    std::mt19937 random(4);
    std::string old = RandomBytes(random, 3000);
    std::string literal = RandomBytes(random, 500);
    std::string expected = old.substr(0, 1000) + literal + old.substr(1100);
    std::string diff = CopyRecord(1000) + ReplaceRecord(100, literal) + CopyRecord(1900);
    const std::string next = DataRecord(kPayload, MD5(kPayload));
    struct Row {
        const char* name;
        std::string data;
        // Holding reads the record but does not interpret the difference. A copy past the old file
        // or a wrong checksum is therefore still kHeld and fails only when it is applied, while a
        // record cut short anywhere already fails here.
        OrvanePatchData::HoldOutcome held;  // with a limit that takes the whole difference
        bool ok;
        std::string logged;
    } rows[] = {
        {"Applies", DataRecord(diff, MD5(expected)) + next, OrvanePatchData::kHeld, true, ""},
        {"LongFormChecksum", DataRecord(diff, MD5(expected), true) + next, OrvanePatchData::kHeld, true, ""},
        {"Mismatch", DataRecord(diff, MD5(old)) + next, OrvanePatchData::kHeld, false,
         "PerformBinaryDiff> result file checksum mismatch [" + MD5(old) + ", " + MD5(expected) + "]"},
        {"ChecksumTooLong", DataRecord(diff, std::string(OrvanePatchData::kMaxChecksumLength + 1, 'a'), true) + next,
         OrvanePatchData::kHeld, false, "PerformBinaryDiff> result file checksum mismatch [(too long), " + MD5(expected) + "]"},
        {"CopyPastTheOldFile", DataRecord(CopyRecord(3001), MD5(expected)) + next, OrvanePatchData::kHeld, false,
         "PerformBinaryDiff> failed to apply diff. result -3"},
        {"TruncatedInLength", DataRecord(diff, MD5(expected)).substr(0, 7), OrvanePatchData::kHoldFailed, false,
         "PerformBinaryDiff> failed to read dataStreamSize. result -3"},
        {"TruncatedInDifference", DataRecord(diff, MD5(expected)).substr(0, 30), OrvanePatchData::kHoldFailed, false,
         "PerformBinaryDiff> failed to apply diff. result -3"},
        {"TruncatedInChecksum", Cut(DataRecord(diff, MD5(expected)), 1), OrvanePatchData::kHoldFailed, false,
         "PerformBinaryDiff> failed to read checksum. result -3"},
    };
    for (bool overLimit : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (overLimit ? ", over the limit" : ""));
            m_log.clear();
            DataStream data(row.data, true);
            OrvanePatchData reader(data.Get(), Logger());
            CXStreamStaticBuffer source;
            ASSERT_TRUE(source.Open(CXStringArgument(old.data(), old.size())));
            auto output = Output();
            OrvanePatchData::HeldDifference held;
            // Each complete difference in the table is longer than 4 bytes, so the small limit
            // gives kNotHeld, and 1048576 takes them all.
            const OrvanePatchData::HoldOutcome outcome = reader.HoldBinaryDiff(overLimit ? 4 : 1 << 20, held);
            bool ok;
            if (overLimit && row.held == OrvanePatchData::kHeld) {
                ASSERT_EQ(outcome, OrvanePatchData::kNotHeld);
                // The same reader has to go on. The 8 length bytes are already gone from the
                // stream, and only this object remembers them; a new reader would take the first
                // bytes of the difference for a length.
                ok = reader.PerformBinaryDiff(source, *output);
                // Needed before the next record is read. When the difference itself failed, the
                // checksum is still in the stream; after a mismatch it has been consumed and the
                // call changes nothing.
                if (!ok)
                    (void)reader.PassOverRestOfRecord();
            } else if (row.held == OrvanePatchData::kHeld) {
                ASSERT_EQ(outcome, OrvanePatchData::kHeld);
                // The record is done before it is applied, so the data stream is already free for
                // the next record while this one is worked on elsewhere.
                EXPECT_EQ(reader.GetRecordPosition(), OrvanePatchData::kRecordDone);
                // Applied on another thread, as the task does, checksummed while written.
                std::thread([&] {
                    OrvaneDigestingOutput digesting{OrvaneDigestingOutput::OnWritersThread(), 16};
                    // The lambda borrows held, source, output and ok by reference. Joining at once
                    // keeps them alive for the thread, and makes ok and the unlocked log readable
                    // afterwards.
                    ok = OrvanePatchData::PerformHeldBinaryDiff(held, source, *output, Logger(), &digesting, nullptr);
                }).join();
            } else {
                if (overLimit)
                    continue;  // cut short: the same as without a limit
                EXPECT_EQ(outcome, row.held);
                // Nothing was held, so there is nothing to apply. The log line compared below must
                // have been written by HoldBinaryDiff itself.
                ok = false;
            }
            EXPECT_EQ(ok, row.ok);
            if (row.ok)
                EXPECT_EQ(Written(*output), expected);
            else
                EXPECT_TRUE(Logged(row.logged)) << (m_log.empty() ? "" : m_log.back());
            if (row.held == OrvanePatchData::kHeld) {
                // The next record reads right.
                OrvanePatchData second(data.Get(), Logger());
                auto file = Output();
                CXString error;
                EXPECT_TRUE(second.PerformWriteData(*file, error)) << S(error);
                EXPECT_EQ(Written(*file), kPayload);
            }
        }
    }
}

// Raising the stop flag ends a held difference's application early, as a failure.
TEST_F(OrvanePatchDataTest, AHeldDifferenceStopsWhenAsked)
{
    std::mt19937 random(5);
    std::string old = RandomBytes(random, 3000);
    // Three copies of 1000 bytes rebuild the 3000-byte old file exactly, and the record carries
    // its right checksum. Without the flag the application would succeed, so the failure comes
    // from the flag alone.
    std::string diff = CopyRecord(1000) + CopyRecord(1000) + CopyRecord(1000);
    DataStream data(DataRecord(diff, MD5(old)));
    OrvanePatchData reader(data.Get(), Logger());
    OrvanePatchData::HeldDifference held;
    ASSERT_EQ(reader.HoldBinaryDiff(1 << 20, held), OrvanePatchData::kHeld);
    CXStreamStaticBuffer source;
    ASSERT_TRUE(source.Open(CXStringArgument(old.data(), old.size())));
    auto output = Output();
    std::atomic<bool> stop{true};
    EXPECT_FALSE(OrvanePatchData::PerformHeldBinaryDiff(held, source, *output, Logger(), nullptr, &stop));
    EXPECT_TRUE(Logged("PerformBinaryDiff> failed to apply diff"));
}

TEST_F(OrvanePatchDataTest, SkipBinaryDiffChecksOnlyTheFraming)
{
    // Nothing is written and no checksum compared, so a wrong checksum, an empty one and one of
    // 70000 characters all pass. What counts is that the text NEXT behind the record is read
    // intact. Keeping 12 bytes leaves the full length field and 4 of the 27 payload bytes.
    struct Row {
        const char* name;
        std::string data;
        bool ok;
        std::string logged;
    } rows[] = {
        {"WrongChecksumIsAccepted", DataRecord(kPayload, MD5("not it")) + "NEXT", true, ""},
        {"EmptyPayload", DataRecord("", "") + "NEXT", true, ""},
        {"LongChecksumIsReadOver", DataRecord(kPayload, std::string(70000, 'c')) + "NEXT", true, ""},
        {"TruncatedInLength", std::string("\0\0\0", 3), false, "SkipBinaryDiff> failed to read dataStreamSize. result -3"},
        {"TruncatedInPayload", DataRecord(kPayload, MD5(kPayload)).substr(0, 12), false,
         "SkipBinaryDiff> failed to skip. result -3"},
        {"TruncatedInChecksum", Cut(DataRecord(kPayload, MD5(kPayload)), 10), false,
         "SkipBinaryDiff> failed to read checksum. result -3"},
    };
    for (const Row& row : rows) {
        m_log.clear();
        DataStream data(row.data);
        OrvanePatchData reader(data.Get(), Logger());
        EXPECT_EQ(reader.SkipBinaryDiff(), row.ok) << row.name;
        if (row.ok) {
            char next[4];
            EXPECT_EQ(data.Get()->Read(next, 4), 4u) << row.name;
            EXPECT_EQ(std::string(next, 4), "NEXT") << row.name;
        } else {
            EXPECT_TRUE(Logged(row.logged)) << row.name;
        }
    }
}

TEST_F(OrvanePatchDataTest, WritesIntoARealFile)
{
    std::string folder = CXTestTemporaryPattern("orvanedata-XXXXXX");
    // mkdtemp writes the generated name over the X characters in place, so the path has to be put
    // together after this call.
    ASSERT_TRUE(mkdtemp(folder.data()));
    std::string path = std::string(folder) + "/new";
    std::mt19937 random(9);
    std::string payload = RandomBytes(random, 200000);
    DataStream data(DataRecord(payload, MD5(payload)));
    OrvanePatchData reader(data.Get(), Logger());
    {
        CXStreamFile output;
        ASSERT_TRUE(output.Open(path.c_str(), 0xB));
        CXString error;
        EXPECT_TRUE(reader.PerformWriteData(output, error)) << S(error);
    }
    // Read by path once the block above has ended the output stream's life, so the comparison sees
    // what reached the file and not what the stream still held.
    EXPECT_EQ(S(CXStringReadFromFilePath(CXFilePath(path.c_str()))), payload);
    std::string command = std::string("rm -rf ") + folder;
    (void)!system(command.c_str());
}

// ---- Downloading ----

class DownloadPatchDataTest : public OrvanePatchDataTest {
protected:
    void SetUp() override
    {
        OrvanePatchDataTest::SetUp();
        // Fills in the folder name inside m_folder; m_path below is built from the finished name
        // and would point nowhere if the two were swapped.
        ASSERT_TRUE(mkdtemp(m_folder.data()));
        m_path = CXFilePath((std::string(m_folder) + "/patch.bin").c_str());
        m_http.SetTimeoutsForTesting(5000, 5000);
    }
    void TearDown() override
    {
        // The open error is set through a static function and not on one stream, so a value that a
        // test left unused could otherwise hit a file opened by a later test.
        CXStreamFile::SetOpenErrorForTesting(0);
        std::string command = std::string("rm -rf ") + m_folder;
        (void)!system(command.c_str());
        OrvanePatchDataTest::TearDown();
    }

    bool Download(const std::string& address, bool resume,
                  const CXStreamProgressFunction& progress = CXStreamProgressFunction(), long long expectedSize = 0)
    {
        return OrvanePatchData::DownloadPatchData(
            CXURI(address.c_str()), m_path, progress, m_error, m_detail, resume, Logger(),
            [this](const CXFilePath& path) {
                // Noted before the file is deleted, so a test can tell a download that started
                // over, with one entry, from a real resume, with none.
                m_deleted.push_back(path.c_str());
                return CXFileSystem::Delete(path.c_str());
            },
            &m_http, OrvanePatchData::OpenOutputFunction(), expectedSize);
    }
    std::string FileText() { return S(CXStringReadFromFilePath(m_path)); }

    std::string m_folder = CXTestTemporaryPattern("orvanedl-XXXXXX");
    CXFilePath m_path;
    CXHTTPContext m_http;
    // Both texts start with leftovers, so a successful download has to empty them and a failed one
    // has to replace them.
    CXStringEdit m_error = "stale";
    CXStringEdit m_detail = "stale";
    std::vector<std::string> m_deleted;
};

// The letters repeat every 23 bytes, a length that round offsets do not share. The byte at 4000 is
// 'V', since 4000 leaves 21 when divided by 23, so a rest joined on at a slightly wrong place
// gives a different text.
std::string Pattern(size_t size)
{
    std::string text(size, 0);
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('A' + i % 23);
    return text;
}

std::string Reply200(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Address(const CXTestLoopbackServer& server, const char* rest = "/patch.bin")
{
    return "http://127.0.0.1:" + std::to_string(server.GetPort()) + rest;
}

TEST_F(DownloadPatchDataTest, FreshDownload)
{
    const std::string body = Pattern(70000);
    std::string head;
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        // Stored before the reply is written, so the request is complete in head by the time the
        // download has returned and the test looks at it.
        head = connection.ReadRequestHead();
        connection.Write(Reply200(body));
    });
    // Without resume the bytes already in the file count for nothing: they may neither lead to a
    // Range request nor survive in the result.
    ASSERT_TRUE(CXTestWriteFile(m_path.c_str(), "leftover bytes of something else"));
    bool progressed = false;
    EXPECT_TRUE(Download(Address(server), false, [&](const CXStreamProgressCallbackData&) {
        progressed = true;
        // True lets the transfer go on; a callback that returns false cancels it.
        return true;
    }));
    EXPECT_EQ(FileText(), body);
    EXPECT_TRUE(progressed);
    EXPECT_EQ(head.find("Range:"), std::string::npos);
    EXPECT_EQ(S(m_error), "");
    EXPECT_EQ(S(m_detail), "");
    EXPECT_TRUE(Logged("OrvaneTask_ApplyFilePatches::DownloadPatchData> " + Address(server) + " -> " + m_path.c_str()));
    EXPECT_TRUE(Logged("OrvaneTask_ApplyFilePatches::DownloadPatchData> done"));
}

TEST_F(DownloadPatchDataTest, ResumeAsksForTheRest)
{
    const std::string body = Pattern(9000);
    std::string head;
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        head = connection.ReadRequestHead();
        // The end of a content range is inclusive, so 4000-8999 is 5000 bytes, and together with
        // the 4000 already in the file they make the announced 9000.
        connection.Write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4000-8999/9000\r\nContent-Length: 5000\r\n\r\n" +
                         body.substr(4000));
    });
    ASSERT_TRUE(CXTestWriteFile(m_path.c_str(), body.substr(0, 4000)));
    EXPECT_TRUE(Download(Address(server), true));
    EXPECT_NE(head.find("\r\nRange: bytes=4000-\r\n"), std::string::npos) << head;
    EXPECT_EQ(FileText(), body);
    EXPECT_TRUE(m_deleted.empty());
}

TEST_F(DownloadPatchDataTest, NoMoreThanTheAnnouncedSize)
{
    // The control file announced 9000 bytes. A server that announces or sends more is refused, and
    // nothing of what it sent stays in the file; one that sends just that much is taken.
    const std::string body = Pattern(9000);
    const std::string more = Pattern(20000);
    // Covers the ways a reply can be too long: by its Content-Length, by its range, or only by
    // what arrives. The chunk size 4e20 is hexadecimal for 20000. The row without any length ends
    // with the connection, so its excess shows only while the bytes come in.
    struct Row {
        const char* name;
        size_t held;
        std::string reply;
        bool taken;
    } rows[] = {
        {"Exact", 0, Reply200(body), true},
        {"ResumedToTheSize", 4000,
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4000-8999/9000\r\n\r\n" + body.substr(4000), true},
        {"AnnouncesAGigabyte", 0, "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n" + more, false},
        {"ChunkedPastTheSize", 0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4e20\r\n" + more + "\r\n0\r\n\r\n",
         false},
        {"UnannouncedPastTheSize", 0, "HTTP/1.1 200 OK\r\n\r\n" + more, false},
        {"ResumeAnnouncesMore", 4000,
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4000-19999/20000\r\n\r\n" + more.substr(4000), false},
    };
    for (const Row& row : rows) {
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write(row.reply);
        });
        // The rows share one file, so it is set back to the held part each time; otherwise the
        // previous row's result would be resumed.
        ASSERT_TRUE(CXTestWriteFile(m_path.c_str(), body.substr(0, row.held)));
        EXPECT_EQ(Download(Address(server), row.held > 0, CXStreamProgressFunction(), 9000), row.taken) << row.name;
        // After a refusal the file is empty, including the 4000 bytes that were there before the
        // request, so a later attempt starts from nothing.
        EXPECT_EQ(FileText(), row.taken ? body : std::string()) << row.name;
    }
    EXPECT_TRUE(Logged("OrvaneTask_ApplyFilePatches::DownloadPatchData> the reply is longer than the announced 9000 "
                       "bytes; removing what was written"));
}

// A reply whose body carries more than the range (or the length) it announces is refused, whether
// the control file announced a size or not, and whether the server ends the connection or holds it
// open, its cause named, and nothing of it stays in the file; the exact whole-body 206 and an ordinary
// 200 are taken, also from a server that holds the connection open and sends nothing more.
TEST_F(DownloadPatchDataTest, AReplyLongerThanItAnnouncesIsRefused)
{
    const std::string body = Pattern(27);
    const std::string more(4096, 'x');
    const std::string whole206 = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-26/27\r\n";
    // In the chunked rows 1b is 27, exactly the announced range, and 1000 is 4096 bytes more. The
    // range 0-26 is also 27 bytes, as its end is inclusive.
    struct Row {
        const char* name;
        std::string reply;
        bool taken;
        // The server holds the connection open after the reply until the client hangs up.
        bool holdOpen = false;
    } rows[] = {
        {"WholeRangeChunkedLonger",
         whole206 + "Transfer-Encoding: chunked\r\n\r\n1b\r\n" + body + "\r\n1000\r\n" + more + "\r\n0\r\n\r\n", false},
        {"WholeRangeWithLengthThenMore", whole206 + "Content-Length: 27\r\nConnection: close\r\n\r\n" + body + more,
         false},
        {"OKWithLengthThenMore", "HTTP/1.1 200 OK\r\nContent-Length: 27\r\nConnection: close\r\n\r\n" + body + more,
         false},
        {"WholeRange", whole206 + "Content-Length: 27\r\nConnection: close\r\n\r\n" + body, true},
        {"WholeRangeChunked", whole206 + "Transfer-Encoding: chunked\r\n\r\n1b\r\n" + body + "\r\n0\r\n\r\n", true},
        {"OK", "HTTP/1.1 200 OK\r\nContent-Length: 27\r\nConnection: close\r\n\r\n" + body, true},
        {"WholeRangeWithLengthThenMoreKeptOpen",
         whole206 + "Content-Length: 27\r\nConnection: keep-alive\r\n\r\n" + body + more, false, true},
        {"OKWithLengthThenMoreKeptOpen", "HTTP/1.1 200 OK\r\nContent-Length: 27\r\n\r\n" + body + more, false, true},
        {"OKKeptOpen", "HTTP/1.1 200 OK\r\nContent-Length: 27\r\nConnection: keep-alive\r\n\r\n" + body, true, true},
    };
    // With 0 there is no size to hold the reply against. With 9000 the largest body, 27 + 4096 =
    // 4123 bytes, is still below it, so in both rounds the refusal can only come from the reply's
    // own announcement.
    for (const long long expectedSize : {0ll, 9000ll}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (expectedSize ? " with a size announced" : ""));
            CXTestLoopbackServer server([&](CXTestConnection& connection) {
                connection.ReadRequestHead();
                connection.Write(row.reply);
                char buffer[256];
                // Keeps the connection open until the client closes it and the read returns
                // nothing more. A client that waited for the end of the connection, instead of
                // stopping at the announced length, would not finish the taken row by itself.
                while (row.holdOpen && connection.ReadSome(buffer, sizeof(buffer)) > 0) {
                }
            });
            ASSERT_TRUE(CXTestWriteFile(m_path.c_str(), ""));
            EXPECT_EQ(Download(Address(server), false, CXStreamProgressFunction(), expectedSize), row.taken);
            EXPECT_EQ(FileText(), row.taken ? body : std::string());
            if (!row.taken) {
                EXPECT_NE(S(m_error).find("the reply carries more than the 27 bytes it announced"), std::string::npos)
                    << S(m_error);
            }
        }
    }
}

TEST_F(DownloadPatchDataTest, ResumeThatCannotOpenStartsOver)
{
    const std::string body = Pattern(3000);
    std::string head;
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        head = connection.ReadRequestHead();
        connection.Write(Reply200(body));
    });
    ASSERT_TRUE(CXTestWriteFile(m_path.c_str(), "partial"));
    // Makes the opening for resume fail although the file exists. The partial file must then be
    // deleted once and the whole body asked for, so the request may not carry a Range even though
    // resume was wanted.
    CXStreamFile::SetOpenErrorForTesting(EACCES);
    EXPECT_TRUE(Download(Address(server), true));
    ASSERT_EQ(m_deleted.size(), 1u);
    EXPECT_EQ(m_deleted[0], m_path.c_str());
    EXPECT_TRUE(Logged("DownloadPatchData> failed to open output file for resume. deleting"));
    EXPECT_EQ(head.find("Range:"), std::string::npos) << head;
    EXPECT_EQ(FileText(), body);
}

TEST_F(DownloadPatchDataTest, ResumeOfACompleteFileRefusedWith416)
{
    const std::string body = Pattern(2000);
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        connection.ReadRequestHead();
        // The total of 2000 in the answer equals the size of the file, so a refused range here
        // means that nothing is missing, and the resume succeeds with the file untouched.
        connection.Write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */2000\r\nContent-Length: 0\r\n\r\n");
    });
    ASSERT_TRUE(CXTestWriteFile(m_path.c_str(), body));
    EXPECT_TRUE(Download(Address(server), true));
    EXPECT_EQ(FileText(), body);
    // Without resume a 416 is a failure like any other status.
    EXPECT_FALSE(Download(Address(server), false));
}

TEST_F(DownloadPatchDataTest, FailuresCarryTheirDetailWithoutSecrets)
{
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    });
    // The address carries a user part and a query. The expected detail below has only host, port
    // and path, and the loop over the log makes sure that neither part slipped into any line.
    std::string address = "http://user!secret@127.0.0.1:" + std::to_string(server.GetPort()) + "/d.bin?token=abc";
    EXPECT_FALSE(Download(address, false));
    // The user reads what happened in words; the codes, the path and the address go to the log.
    EXPECT_EQ(S(m_error), "cannot download: not there");
    const std::string detail = "Result: -7. Path: '" + std::string(m_path.c_str()) + "'. URL: '" + Address(server, "/d.bin") + "'";
    EXPECT_EQ(S(m_detail), detail);
    EXPECT_TRUE(Logged("OrvaneTask_ApplyFilePatches::DownloadPatchData> failed to download installation data (" + detail + ")"));
    for (const std::string& line : m_log) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("token"), std::string::npos) << line;
    }
    // The 9-byte body of the error reply must not end up in the file, where a later resume would
    // take it for the start of the data.
    EXPECT_EQ(FileText(), "");
}

// Any other failure of the request is said as the web client's table says it: a status is named.
TEST_F(DownloadPatchDataTest, AStatusIsNamed)
{
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write("HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy");
    });
    EXPECT_FALSE(Download(Address(server, "/d.bin"), false));
    EXPECT_EQ(S(m_error), "cannot download: the server answered HTTP status 503: a failure on the server");
    EXPECT_EQ(FileText(), "");
}

TEST_F(DownloadPatchDataTest, ACancelledTransferFails)
{
    const std::string body = Pattern(200000);
    CXTestLoopbackServer server([&](CXTestConnection& connection) {
        connection.ReadRequestHead();
        connection.Write(Reply200(body));
    });
    EXPECT_FALSE(Download(Address(server), false, [](const CXStreamProgressCallbackData&) { return false; }));
    // rfind from position 0 can match only at the very start, so this demands that the detail
    // begins with the code for a cancelled transfer.
    EXPECT_EQ(S(m_detail).rfind("Result: -16.", 0), 0u) << S(m_detail);
}

// A full volume: the writes fail part way. What was written goes (the volume gets its room back and a
// retry starts over rather than resuming behind bytes that may be cut), and the download fails. The
// volume is a file size limit in a child process, where a write past it fails as on a full disk. The
// child is forked before the loopback server's thread starts and hears the server's address from it.
TEST_F(DownloadPatchDataTest, AWriteThatFailsRemovesWhatWasWritten)
{
    const std::string body = Pattern(1 << 20);
    ASSERT_TRUE(CXTestWriteFile(m_path.c_str(), ""));
    CXTestWaitingChild child([&](const std::string& address) {
        // Going past the file size limit raises SIGXFSZ, which by default ends the process.
        // Ignored, it lets the write return an error, which is the case to be tested.
        signal(SIGXFSZ, SIG_IGN);
        // 262144 bytes against a body of 1048576, so the write fails after about a quarter of it
        // has been written.
        const rlimit limit{256 * 1024, 256 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        const bool downloaded = Download(address, true);
        // The child works on its own copy of the fixture, so m_error never reaches the parent. The
        // exit status carries the verdict instead, and 0 stands for the wanted case: a failed
        // download with an error text.
        return downloaded ? 1 : (m_error.GetLength() == 0 ? 2 : 0);
    });
    ASSERT_GT(child.Pid(), 0);
    int status = 0;
    {
        CXTestLoopbackServer server([&](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write(Reply200(body));
        });
        EXPECT_TRUE(child.Tell(Address(server)));
        // Waits inside the block, because the server has to live until the child has finished its
        // download.
        status = child.Wait();
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the download succeeded; 2: it failed without its error text; 3: no "
                                         "size limit; "
                                      << CXTestWaitingChild::kUntold << ": no address came";
    struct stat st;
    // The file must still exist but be empty: its content is removed, not the file. The parent can
    // see this because the two processes share the disk, though not their memory.
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(DownloadPatchDataTest, OutputThatCannotBeOpened)
{
    // The folder does not exist, so neither the opening for resume nor a fresh start can create
    // the file. The error names the file and not the address, which shows that the output is
    // opened before the server is asked.
    m_path = CXFilePath((std::string(m_folder) + "/missing/patch.bin").c_str());
    EXPECT_FALSE(Download("http://127.0.0.1:9/never", true));
    EXPECT_EQ(S(m_error), "cannot open: there is no such file or folder");
    const std::string detail = "Result: -7. Path: " + std::string(m_path.c_str());
    EXPECT_EQ(S(m_detail), detail);
    EXPECT_TRUE(Logged("OrvaneTask_ApplyFilePatches::DownloadPatchData> failed to open output file (" + detail + ")"));
}

// Each way a download fails has its own words; a failed write is the disk's failure whatever the
// transfer answered.
TEST_F(DownloadPatchDataTest, TheReasonInWords)
{
    // The three DataLost rows differ only in their flags: "cut off" with none, "too long" with
    // tooLong, and the disk's words with writeFailed. No errno is passed, so the write failure
    // gets the general text instead of a specific cause.
    const struct {
        int32_t result;
        bool writeFailed;
        bool tooLong;
        const char* reason;
    } rows[] = {
        {CXResultCode::TimeOut, false, false, "no answer"},
        {CXResultCode::DataLost, false, false, "cut off"},
        {CXResultCode::Eof, false, false, "cut off"},
        {CXResultCode::NotFound, false, false, "not there"},
        {CXResultCode::DataLost, false, true, "too long"},
        {CXResultCode::DataLost, true, false, "an input or output error occurred, or the disk is full"},
        {CXResultCode::AccessDenied, false, false, "permission was denied"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(S(OrvanePatchData::DownloadFailureReason(row.result, row.writeFailed, row.tooLong)), row.reason)
            << row.result << " " << row.writeFailed << " " << row.tooLong;
}

}  // namespace
