/*
 * Runs the difference applier over hand-built record streams and compares the result codes,
 * messages and rebuilt bytes with expected values. A parameterised table covers short streams,
 * valid and broken; the tests after it cover files on disk with an inflating source, output of
 * several MiB, and an output that refuses writes. The record builders encode the bytes themselves,
 * so PerformDiffToStream plays no part here and cannot hide a fault the applier shares with it.
 * Random data comes from generators with fixed seeds, so a failure repeats.
 */
#include "patch/OrvaneDiff.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXTestTemporary.h"
#include "patch/OrvaneDiffTestSupport.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamProcessorWrapper.h"
#include "streams/CXStreamSubfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <unistd.h>

using namespace orvane_test;

namespace {

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

// One case: the difference is applied to the old bytes, then the code is compared, and after it
// either the output or the message. On a failure row the output field is not looked at, so it
// stays empty even where records before the failing one produced bytes.
struct ApplyRow {
    const char* name;
    std::string old;
    std::string diff;
    int32_t result;
    std::string output;   // expected output (on success)
    std::string message;  // expected message (on failure)
};
// The row's name where GoogleTest and CTest print the parameter.
void PrintTo(const ApplyRow& row, std::ostream* out) { *out << row.name; }

class ApplyDiffTable : public testing::TestWithParam<ApplyRow> {};

TEST_P(ApplyDiffTable, Row)
{
    const ApplyRow& row = GetParam();
    CXStreamStaticBuffer oldFile;
    ASSERT_TRUE(oldFile.Open(CXStringArgument(row.old.data(), row.old.size())));
    CXStreamStaticBuffer diff;
    ASSERT_TRUE(diff.Open(CXStringArgument(row.diff.data(), row.diff.size())));
    CXStreamDynamicBuffer output;
    // Starts out non-empty so that a success row proves the applier clears the message.
    CXString message = "stale";
    CXDebugCapture capture;
    CXResultCode result = ApplyDiffFromStream(&oldFile, &output, &diff, message);
    EXPECT_EQ(result.GetCode(), row.result);
    if (row.result == CXResultCode::OK) {
        EXPECT_TRUE(message.IsEmpty());
        EXPECT_EQ(Contents(output), row.output);
        // On success both the output's position and its size must equal the expected length.
        EXPECT_TRUE(capture.HasPrint("ApplyDiffFromStream> total: tell=" + std::to_string(row.output.size()) +
                                     " (size=" + std::to_string(row.output.size()) + ")"));
    } else {
        EXPECT_EQ(S(message), row.message);
    }
    // Expected on failure rows too, because the applier prints the difference's size before it
    // reads the first record.
    EXPECT_TRUE(capture.HasPrint("ApplyDiffFromStream> " + std::to_string(row.diff.size())));
}

// Twenty bytes, all different, so a copy from a wrong offset cannot produce the right output.
const std::string kOld = "0123456789abcdefghij";

// MixedRecords traced: copy 3 gives 012 and leaves the old position at 3; skip 2 moves it to 5 and
// XY is appended; copy 4 gives 5678 and reaches 9; skip 10 reaches 19; copy 1 gives j. Eof prints
// as -3. TruncatedInsideLiteral keeps 11 bytes, 9 of record header and 2 of the 6 literal bytes,
// so the count itself is refused. In HugeCountsAreNotTrusted the length prints as -1 because the
// message casts it to int.
INSTANTIATE_TEST_SUITE_P(
    Records, ApplyDiffTable,
    testing::Values(
        ApplyRow{"EmptyStream", kOld, "", CXResultCode::OK, "", ""},
        ApplyRow{"EmptyReplace", kOld, ReplaceRecord(0, ""), CXResultCode::OK, "", ""},
        ApplyRow{"EmptyCopy", kOld, CopyRecord(0), CXResultCode::OK, "", ""},
        ApplyRow{"CopyWholeOldFile", kOld, CopyRecord(20), CXResultCode::OK, kOld, ""},
        ApplyRow{"MixedRecords", kOld, CopyRecord(3) + ReplaceRecord(2, "XY") + CopyRecord(4) + ReplaceRecord(10, "") + CopyRecord(1),
                 CXResultCode::OK, "012XY5678j", ""},
        ApplyRow{"LiteralOnlyAgainstEmptyOld", "", ReplaceRecord(0, "new file"), CXResultCode::OK, "new file", ""},
        ApplyRow{"SkipPastTheEndThenLiteral", kOld, ReplaceRecord(100, "tail"), CXResultCode::OK, "tail", ""},
        ApplyRow{"TruncatedAfterCommandByte", kOld, std::string("\x01", 1), CXResultCode::Eof, "",
                 "ApplyDiffFromStream> error on input stream: -3"},
        ApplyRow{"TruncatedInsideLength", kOld, std::string("\x01\x00\x00", 3), CXResultCode::Eof, "",
                 "ApplyDiffFromStream> error on input stream: -3"},
        ApplyRow{"TruncatedInsideSkip", kOld, std::string("\x00\x00\x00\x00", 4), CXResultCode::Eof, "",
                 "ApplyDiffFromStream> error on input stream: -3"},
        ApplyRow{"TruncatedInsideLiteral", kOld, ReplaceRecord(0, "abcdef").substr(0, 11), CXResultCode::Eof, "",
                 "ApplyDiffFromStream> copy(6) returned -3"},
        ApplyRow{"UnknownCommand", kOld, CopyRecord(2) + std::string("\x02", 1), CXResultCode::BadFormat, "",
                 "ApplyDiffFromStream> unknown command: 2"},
        ApplyRow{"UnknownHighCommand", kOld, std::string("\xff", 1), CXResultCode::BadFormat, "",
                 "ApplyDiffFromStream> unknown command: 255"},
        ApplyRow{"CopyPastTheEndOfTheOldFile", kOld, CopyRecord(21), CXResultCode::Eof, "",
                 "ApplyDiffFromStream> copy(21) returned -3"},
        ApplyRow{"CopyAfterSkipPastTheEnd", kOld, ReplaceRecord(18, "") + CopyRecord(3), CXResultCode::Eof, "",
                 "ApplyDiffFromStream> copy(3) returned -3"},
        ApplyRow{"HugeCountsAreNotTrusted", kOld, CopyRecord(0xFFFFFFFFu), CXResultCode::Eof, "",
                 "ApplyDiffFromStream> copy(-1) returned -3"}),
    [](const testing::TestParamInfo<ApplyRow>& info) { return std::string(info.param.name); });

// The real data path: files on disk, and the difference read through a window of an inflating stream
// that holds more after it.
TEST(ApplyDiffFromStream, FromAWindowOfAnInflatingStream)
{
    std::string folder = CXTestTemporaryPattern("orvanediff-XXXXXX");
    ASSERT_TRUE(mkdtemp(folder.data()));
    std::string oldPath = std::string(folder) + "/old";
    std::string outPath = std::string(folder) + "/out";
    std::mt19937 random(7);
    std::string old = RandomBytes(random, 100000);
    {
        // The inner scope destroys the writing stream before the same path is opened for reading.
        CXStreamFile file;
        ASSERT_TRUE(file.Open(oldPath.c_str(), CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE));
        ASSERT_EQ(file.Write(old.data(), old.size()), old.size());
    }
    std::string literal = RandomBytes(random, 30000);
    // Copies old bytes 0 to 40000, adds the 30000 literal bytes, skips to 45000 and copies the
    // remaining 55000, which makes 125000 bytes of output.
    std::string diff = CopyRecord(40000) + ReplaceRecord(5000, literal) + CopyRecord(55000);
    std::string compressed = ZLibCompress(diff + "AFTER");
    CXStreamStaticBuffer source;
    ASSERT_TRUE(source.Open(CXStringArgument(compressed.data(), compressed.size())));
    CXStreamReaderZLib data(&source);

    CXStreamFile oldFile;
    ASSERT_TRUE(oldFile.Open(oldPath.c_str(), CXStreamFile::OPEN_READ));
    CXStreamFile output;
    ASSERT_TRUE(output.Open(outPath.c_str(), 0xB));
    CXString message;
    {
        CXStreamSubfile window;
        // The window ends the difference at its last record. The applier reads records up to its
        // stream's size, so without this bound it would take the A of AFTER for a command byte.
        window.Open(&data, diff.size());
        EXPECT_EQ(ApplyDiffFromStream(&oldFile, &output, &window, message), CXResultCode::OK) << S(message);
    }
    char after[5];
    // Reading the trailer next shows that the applier consumed exactly the window's bytes from the
    // inflating stream and nothing beyond.
    EXPECT_EQ(data.Read(after, 5), 5u);
    EXPECT_EQ(std::string(after, 5), "AFTER");
    EXPECT_EQ(output.GetSize(), 125000u);
    output.Seek(0);
    std::string written(125000, '\0');
    EXPECT_EQ(output.Read(written.data(), written.size()), written.size());
    EXPECT_EQ(written, old.substr(0, 40000) + literal + old.substr(45000, 55000));
    output.Close();
    oldFile.Close();
    std::string command = std::string("rm -rf ") + folder;
    (void)!system(command.c_str());
}

// Many records over several MiB: copies and literals that straddle the applier's 1 MiB assembly
// buffer, ending with a partly filled one.
TEST(ApplyDiffFromStream, RecordsAcrossManyBufferFills)
{
    std::mt19937 random(11);
    const std::string old = RandomBytes(random, 5000000);
    std::string diff, expected;
    size_t position = 0;
    while (position < old.size()) {
        // Clamped to what is left of the old file, as is the skip below, so that no copy runs past
        // its end and the loop finishes exactly at old.size().
        size_t copy = std::min<size_t>(random() % 700000, old.size() - position);
        diff += CopyRecord(static_cast<uint32_t>(copy));
        expected += old.substr(position, copy);
        position += copy;
        // About one literal in three is 1500000 bytes, more than the whole 1048576-byte buffer, so
        // a single append has to write out in its middle. The others are under 200 bytes and may
        // be empty.
        std::string literal = RandomBytes(random, random() % 3 == 0 ? 1500000 : random() % 200);
        size_t skip = std::min<size_t>(random() % 5000, old.size() - position);
        diff += ReplaceRecord(static_cast<uint32_t>(skip), literal);
        expected += literal;
        position += skip;
    }
    CXStreamStaticBuffer oldFile, diffStream;
    ASSERT_TRUE(oldFile.Open(CXStringArgument(old.data(), old.size())));
    ASSERT_TRUE(diffStream.Open(CXStringArgument(diff.data(), diff.size())));
    CXStreamDynamicBuffer output;
    CXString message;
    size_t records = 0;
    // Counts the records and answers true each time, so the application is never cancelled.
    ASSERT_EQ(ApplyDiffFromStream(&oldFile, &output, &diffStream, message,
                                  [&](unsigned long long, unsigned long long) { return ++records > 0; }),
              CXResultCode::OK)
        << S(message);
    EXPECT_GT(records, 10u);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both multi-megabyte strings on a
    // mismatch.
    EXPECT_TRUE(Contents(output) == expected);
}

// An output that takes a limited number of bytes, then fails every write as a full disk does.
class FullDisk : public CXStream {
public:
    explicit FullDisk(unsigned long long room) : CXStream(CAPS_WRITE | CAPS_TELL | CAPS_SIZE | STATE_OPEN), m_room(room) {}
    unsigned long long GetSize() const override { return m_written; }
    // Takes a request whole or not at all: one larger than the remaining room records DataLost,
    // returns 0 and leaves the room unchanged.
    unsigned long long VirtualWrite(const void*, unsigned long long size) override
    {
        if (size > m_room) {
            SetLastResult(CXResultCode::DataLost);
            return 0;
        }
        m_room -= size;
        m_written += size;
        m_cacheBufferOffset += size;
        return size;
    }

private:
    unsigned long long m_room;
    unsigned long long m_written = 0;
};

// A write that fails, in the middle or at the final write-out, is the output's failure, never success.
TEST(ApplyDiffFromStream, OutputFailureIsReported)
{
    std::mt19937 random(12);
    const std::string old = RandomBytes(random, 3000000);
    // The applier writes 3000000 bytes as 1048576, 1048576 and 902848. Room 0 fails the first
    // write and 1500000 the second, both while the copy record is being applied. Room 2999999 has
    // 902847 left for the last piece, one byte too few, so only the final write-out fails.
    for (unsigned long long room : {0ull, 1500000ull, 2999999ull}) {
        CXStreamStaticBuffer oldFile, diffStream;
        const std::string diff = CopyRecord(3000000);
        ASSERT_TRUE(oldFile.Open(CXStringArgument(old.data(), old.size())));
        ASSERT_TRUE(diffStream.Open(CXStringArgument(diff.data(), diff.size())));
        FullDisk output(room);
        CXString message;
        // No output limit is passed, so DataLost can come only from the output.
        EXPECT_EQ(ApplyDiffFromStream(&oldFile, &output, &diffStream, message), CXResultCode::DataLost)
            << "room " << room;
        EXPECT_FALSE(message.IsEmpty());
    }
}

}  // namespace
