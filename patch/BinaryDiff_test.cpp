/*
 * Checks the difference producer at two levels. Diff and Apply wrap PerformDiffToStream and its
 * inverse on byte strings, so a test can demand exact records, an exact rebuild or a size limit.
 * Other tests run BinaryDiff itself, through a subclass that notes the window length at each
 * callback or through BinaryDiffLog and its captured lines. Two small stream classes play a file
 * too large to describe and an output that stops taking bytes. The random input comes from fixed
 * seeds, so a failure can be repeated.
 */
#include "patch/BinaryDiff.h"

#include "foundation/CXDebugCapture.h"
#include "patch/OrvaneDiff.h"
#include "patch/OrvaneDiffTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace orvane_test;

namespace {

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

// The difference written by PerformDiffToStream.
std::string Diff(const std::string& oldBytes, const std::string& newBytes)
{
    CXStreamStaticBuffer oldFile;
    // The checks in this helper are EXPECT and not ASSERT, because a fatal assertion returns
    // without a value and so compiles only in a void function.
    EXPECT_TRUE(oldFile.Open(CXStringArgument(oldBytes.data(), oldBytes.size())));
    CXStreamStaticBuffer newFile;
    EXPECT_TRUE(newFile.Open(CXStringArgument(newBytes.data(), newBytes.size())));
    CXStreamDynamicBuffer output;
    EXPECT_EQ(PerformDiffToStream(&oldFile, &newFile, &output), CXResultCode::OK);
    return Contents(output);
}

// The new file rebuilt from the old file and a difference.
std::string Apply(const std::string& oldBytes, const std::string& diffBytes)
{
    CXStreamStaticBuffer oldFile;
    EXPECT_TRUE(oldFile.Open(CXStringArgument(oldBytes.data(), oldBytes.size())));
    CXStreamStaticBuffer diff;
    EXPECT_TRUE(diff.Open(CXStringArgument(diffBytes.data(), diffBytes.size())));
    CXStreamDynamicBuffer output;
    CXString message;
    // The message is printed only when the result is not OK, so a failed apply explains itself in
    // the test output.
    EXPECT_EQ(ApplyDiffFromStream(&oldFile, &output, &diff, message), CXResultCode::OK) << S(message);
    return Contents(output);
}

TEST(PerformDiffToStream, RecordsOfTheSimpleCases)
{
    std::mt19937 random(1);
    std::string big = RandomBytes(random, 64);
    // At 64 equal bytes the scan finds the match, and the empty gap behind it emits nothing.
    EXPECT_EQ(Diff(big, big), CopyRecord(64));
    std::string bigger = RandomBytes(random, 5000);
    EXPECT_EQ(Diff(bigger, bigger), CopyRecord(5000));
    std::string small = RandomBytes(random, 63);
    // One byte fewer is left to the last level of EmitReplace. Its common prefix covers all 63
    // bytes, yet it still calls CBEmitReplace, hence the empty replacement at the end.
    EXPECT_EQ(Diff(small, small), CopyRecord(63) + ReplaceRecord(0, ""));
    std::string fresh = RandomBytes(random, 300);
    EXPECT_EQ(Diff("", fresh), ReplaceRecord(0, fresh));
    // With both ranges empty, EmitReplace returns before any callback, so there is no record at
    // all.
    EXPECT_EQ(Diff("", ""), "");
    EXPECT_EQ(Diff(fresh, ""), ReplaceRecord(300, ""));
}

// One way of making a new file from an old one.
struct PairRow {
    const char* name;
    // Draws only on the generator passed in, so the seed alone decides both files.
    std::function<std::pair<std::string, std::string>(std::mt19937&)> make;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name where it would
// otherwise dump the raw bytes of the struct.
void PrintTo(const PairRow& row, std::ostream* out) { *out << row.name; }

// The XOR value lies between 1 and 255, never 0, so each step changes the byte it picks. A
// position can be drawn twice, so the result differs in at most edits bytes. The length stays the
// same, and empty text is returned as it is, which also avoids a remainder by zero.
std::string Edit(std::string text, std::mt19937& random, int edits)
{
    for (int i = 0; i < edits && !text.empty(); ++i)
        text[random() % text.size()] ^= static_cast<char>(1 + random() % 255);
    return text;
}

const PairRow kPairs[] = {
    {"Identical", [](std::mt19937& r) { std::string a = RandomBytes(r, 100000); return std::make_pair(a, a); }},
    {"BothEmpty", [](std::mt19937&) { return std::make_pair(std::string(), std::string()); }},
    {"OldEmpty", [](std::mt19937& r) { return std::make_pair(std::string(), RandomBytes(r, 7000)); }},
    {"NewEmpty", [](std::mt19937& r) { return std::make_pair(RandomBytes(r, 7000), std::string()); }},
    {"Tiny", [](std::mt19937& r) { return std::make_pair(RandomBytes(r, 1 + r() % 5), RandomBytes(r, 1 + r() % 5)); }},
    {"ScatteredEdits", [](std::mt19937& r) { std::string a = RandomBytes(r, 200000); return std::make_pair(a, Edit(a, r, 40)); }},
    {"SmallInsertions",
     [](std::mt19937& r) {
         std::string a = RandomBytes(r, 100000);
         std::string b = a;
         for (int i = 0; i < 20; ++i)
             b.insert(r() % b.size(), RandomBytes(r, 1 + r() % 100));
         return std::make_pair(a, b);
     }},
    {"LargeInsertion",
     [](std::mt19937& r) {
         // The old tail comes back 50000 bytes later in the new file, many more positions than the
         // 4091 table entries can remember. The match may be missed, but the rebuilt file must be
         // exact all the same.
         std::string a = RandomBytes(r, 60000);
         std::string b = a.substr(0, 20000) + RandomBytes(r, 50000) + a.substr(20000);
         return std::make_pair(a, b);
     }},
    {"Deletions",
     [](std::mt19937& r) {
         std::string a = RandomBytes(r, 100000);
         std::string b = a;
         // erase stops at the end of the string. The 20 rounds remove at most 40000 of the 100000
         // bytes, so b.size() never reaches 0.
         for (int i = 0; i < 20; ++i)
             b.erase(r() % b.size(), 1 + r() % 2000);
         return std::make_pair(a, b);
     }},
    {"MovedBlocks",
     [](std::mt19937& r) {
         // The three blocks of 30000 bytes return in reverse order. Old positions never go
         // backwards, so once the last block has been copied the other two can only be written out
         // as new bytes.
         std::string a = RandomBytes(r, 90000);
         std::string b = a.substr(60000) + a.substr(30000, 30000) + a.substr(0, 30000);
         return std::make_pair(a, b);
     }},
    {"AllDifferent", [](std::mt19937& r) { return std::make_pair(RandomBytes(r, 30000), RandomBytes(r, 40000)); }},
    {"Repetitive",
     [](std::mt19937& r) {
         // All windows made only of 'z' hash alike and share one table entry, so candidates are
         // plentiful and often overlap. The single 'y' breaks the run at a random place.
         std::string a(50000, 'z');
         std::string b = std::string(70000, 'z');
         b[r() % b.size()] = 'y';
         return std::make_pair(a, b);
     }},
    {"TextLike",
     [](std::mt19937& r) {
         // The number repeats every 97 lines, so the same window occurs at many places and a match
         // may start at the wrong repetition.
         std::string a;
         for (int i = 0; i < 3000; ++i)
             a += "line " + std::to_string(i % 97) + " of some text\n";
         std::string b = a;
         b.insert(r() % b.size(), "inserted line\n");
         b.erase(r() % b.size(), 40);
         return std::make_pair(a, b);
     }},
};

class DiffRoundTrip : public testing::TestWithParam<std::tuple<PairRow, int>> {};

// The size limit at the end allows nine bytes for every 64 new bytes and for two more such units.
// For 6400 new bytes that is 6400 + 9 * (100 + 2) = 7318, and for an empty new file it is 18.
TEST_P(DiffRoundTrip, RebuildsTheNewFile)
{
    const PairRow& row = std::get<0>(GetParam());
    std::mt19937 random(static_cast<unsigned>(std::get<1>(GetParam())));
    auto [oldBytes, newBytes] = row.make(random);
    std::string diff = Diff(oldBytes, newBytes);
    ASSERT_EQ(Apply(oldBytes, diff), newBytes);
    // A difference never needs to be much larger than the new file itself.
    EXPECT_LE(diff.size(), newBytes.size() + 9 * (newBytes.size() / 64 + 2));
}

// Combine pairs each of the 13 rows with each of the three seeds, which gives 39 tests.
INSTANTIATE_TEST_SUITE_P(Pairs, DiffRoundTrip, testing::Combine(testing::ValuesIn(kPairs), testing::Values(1, 2, 3)),
                         [](const testing::TestParamInfo<std::tuple<PairRow, int>>& info) {
                             // Gives names such as Tiny_2. Test names must be unique and hold only
                             // letters, digits and underscores, so row names must keep to that.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(PerformDiffToStream, ScatteredEditsStayCheap)
{
    std::mt19937 random(5);
    // One MiB with at most 100 changed bytes. An exact rebuild would also succeed if the whole
    // file were stored as one replacement; the limit of 20000 bytes, under 2 percent of the file,
    // rules that out.
    std::string a = RandomBytes(random, 1 << 20);
    std::string b = Edit(a, random, 100);
    std::string diff = Diff(a, b);
    EXPECT_EQ(Apply(a, diff), b);
    // Each edit costs a few records and a stretch of literal bytes, not a copy of the file.
    EXPECT_LT(diff.size(), 100u * 200u);
}

// Records the window length in force at every callback.
class WindowProbe : public BinaryDiff {
public:
    // EmitReplace lowers the window length before it runs PerformDiff on the copies, so the value
    // read here tells which level made the callback.
    void CBEmitReplace(CXStream*, uint32_t, uint32_t, CXStream*, uint32_t, uint32_t) override
    {
        m_replaceWindows.push_back(GetWindowLength());
    }
    void CBEmitMatch(CXStream*, uint32_t start, uint32_t end) override
    {
        m_matchWindows.push_back(GetWindowLength());
        m_matchLengths.push_back(end - start);
    }
    std::vector<unsigned long long> m_replaceWindows;
    std::vector<unsigned long long> m_matchWindows;
    std::vector<uint32_t> m_matchLengths;
};

TEST(BinaryDiff, RefinementQuartersTheWindowAndRestoresIt)
{
    // Shorter than the 33-byte window: only the first refinement (window 8) can find the match.
    std::string oldBytes = "abcdefghijklmnop";
    std::string newBytes = "XXXXabcdefghijklmnop";
    CXStreamStaticBuffer oldFile;
    ASSERT_TRUE(oldFile.Open(CXStringArgument(oldBytes.data(), oldBytes.size())));
    CXStreamStaticBuffer newFile;
    ASSERT_TRUE(newFile.Open(CXStringArgument(newBytes.data(), newBytes.size())));
    WindowProbe probe;
    // Integer division takes 33 to 8 and 8 to 2, the same steps as from the default of 32.
    probe.SetWindowLength(33);
    ASSERT_EQ(probe.PerformDiff(&oldFile, &newFile), CXResultCode::OK);
    EXPECT_EQ(probe.GetWindowLength(), 33u);
    // With window 8 the new bytes at 4, "abcdefgh", hit the table entry of old position 0, and
    // VerifyMatch extends the match to all 16 remaining bytes.
    ASSERT_EQ(probe.m_matchWindows.size(), 1u);
    EXPECT_EQ(probe.m_matchWindows[0], 8u);
    EXPECT_EQ(probe.m_matchLengths[0], 16u);
    // The four new bytes in front are the last level's replacement (window 2).
    ASSERT_EQ(probe.m_replaceWindows.size(), 1u);
    EXPECT_EQ(probe.m_replaceWindows[0], 2u);
}

TEST(BinaryDiff, BadWindowLengthIsReportedAndTheRunGoesOn)
{
    std::string bytes = "some bytes to compare";
    CXStreamStaticBuffer oldFile;
    ASSERT_TRUE(oldFile.Open(CXStringArgument(bytes.data(), bytes.size())));
    CXStreamStaticBuffer newFile;
    ASSERT_TRUE(newFile.Open(CXStringArgument(bytes.data(), bytes.size())));
    // The values lie just outside the range 1 to 64. With 0, CreateHash reads nothing and all
    // positions share one entry, but the minimum match length of 1 still applies and the scan ends
    // once both positions have passed their sizes. With 65 the window is longer than the 21 bytes,
    // so the scan takes no step and the refinement goes on with 65 / 4 = 16.
    for (unsigned long long window : {0ull, 65ull}) {
        CXDebugCapture capture;
        WindowProbe probe;
        probe.SetWindowLength(window);
        EXPECT_EQ(probe.PerformDiff(&oldFile, &newFile), CXResultCode::OK);
        EXPECT_TRUE(capture.HasBreak("LinearDifference> Bad footpringLength")) << window;
        EXPECT_EQ(probe.GetWindowLength(), window);
    }
}

TEST(BinaryDiffLog, LogsEachReplacementAtItsPosition)
{
    std::mt19937 random(11);
    std::string oldBytes = RandomBytes(random, 1000);
    std::string newBytes = oldBytes;
    // Inverting all bits makes each of the ten bytes differ from the old one at the same place, so
    // no common prefix shortens the replacement.
    for (int i = 100; i < 110; ++i)
        newBytes[i] = static_cast<char>(~newBytes[i]);
    CXStreamStaticBuffer oldFile;
    ASSERT_TRUE(oldFile.Open(CXStringArgument(oldBytes.data(), oldBytes.size())));
    CXStreamStaticBuffer newFile;
    ASSERT_TRUE(newFile.Open(CXStringArgument(newBytes.data(), newBytes.size())));
    CXDebugCapture capture;
    BinaryDiffLog log;
    ASSERT_EQ(log.PerformDiff(&oldFile, &newFile), CXResultCode::OK);
    std::vector<std::string> replaces;
    for (const std::string& line : capture.Prints())
        if (line.find("diff> replace") != std::string::npos)
            replaces.push_back(line.substr(line.find("diff>")));
    ASSERT_EQ(replaces.size(), 1u);
    EXPECT_EQ(replaces[0], "diff> replace 10 bytes at 100");
    // The gap is refined on copies whose positions start at 0, so the log cannot use the callback
    // positions. It adds up lengths instead: 100 matched, 10 replaced and 890 matched make 1000.
    EXPECT_EQ(log.GetPosition(), 1000u);
}

// A stream that claims a size without holding the bytes.
class HugeStream : public CXStream {
public:
    explicit HugeStream(unsigned long long size) : CXStream(CAPS_READ | CAPS_SIZE | CAPS_SEEK | CAPS_TELL | STATE_OPEN), m_size(size) {}
    unsigned long long GetSize() const override { return m_size; }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        memset(dst, 0, size);
        m_cacheBufferOffset += size;
        return size;
    }
    long long VirtualSeekSet(long long position) override
    {
        m_cacheBufferOffset = static_cast<unsigned long long>(position);
        return position;
    }

private:
    unsigned long long m_size;
};

TEST(PerformDiffToStream, RefusesFilesOfFourGiBOrMore)
{
    // 4294967296 is one more than kMaxFileSize, the smallest size that must be refused.
    HugeStream huge(1ull << 32);
    std::string small = "small";
    CXStreamStaticBuffer smallFile;
    ASSERT_TRUE(smallFile.Open(CXStringArgument(small.data(), small.size())));
    // Puts the huge stream on the old side first and then on the new side, since either one alone
    // must cause the refusal.
    for (int side = 0; side < 2; ++side) {
        CXStreamDynamicBuffer output;
        CXDebugCapture capture;
        CXResultCode result = side == 0 ? PerformDiffToStream(&huge, &smallFile, &output)
                                        : PerformDiffToStream(&smallFile, &huge, &output);
        EXPECT_EQ(result, CXResultCode::ParamErr);
        // An empty output shows that the refusal came before any record was written.
        EXPECT_EQ(output.GetSize(), 0u);
        EXPECT_TRUE(capture.HasPrint("4 GiB"));
    }
}

// A sink that takes the first few bytes and then refuses.
class FullSink : public CXStream {
public:
    FullSink() : CXStream(CAPS_WRITE | STATE_OPEN) {}
    // Takes part of a write when room runs short: with 10 bytes left, a write of 12 returns 10,
    // and the next one returns 0 and sets DataLost.
    unsigned long long VirtualWrite(const void*, unsigned long long size) override
    {
        if (m_room == 0) {
            SetLastResult(CXResultCode::DataLost);
            return 0;
        }
        unsigned long long taken = std::min(size, m_room);
        m_room -= taken;
        return taken;
    }
    unsigned long long m_room = 10;
};

TEST(PerformDiffToStream, AFailingOutputIsReported)
{
    std::mt19937 random(3);
    std::string bytes = RandomBytes(random, 1000);
    CXStreamStaticBuffer oldFile;
    // The old file holds only the first 100 bytes, so the other 900 must be written out as new
    // bytes, far more than the sink has room for.
    ASSERT_TRUE(oldFile.Open(CXStringArgument(bytes.data(), 100)));
    CXStreamStaticBuffer newFile;
    ASSERT_TRUE(newFile.Open(CXStringArgument(bytes.data(), bytes.size())));
    FullSink sink;
    EXPECT_EQ(PerformDiffToStream(&oldFile, &newFile, &sink), CXResultCode::DataLost);
}

}  // namespace
