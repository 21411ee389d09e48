// The read-ahead against reading its source directly: the same bytes, counts, positions and failures
// read for read, for sources that end with each kind of result at and around block boundaries, read
// in pieces of every size; real zlib streams whole, cut short and damaged; a source with a failure
// already recorded; and the thread stopped while it waits for room or reads.
#include "patch/OrvaneReadAheadStream.h"

#include "patch/OrvaneTaskTestSupport.h"
#include "streams/CXStreamProcessorWrapper.h"
#include "streams/CXStreamStaticBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// A source that behaves like the inflating wrapper: it fills every read until its bytes run out, and
// the read that runs short records its end result (STATE_EOF with Eof), again on every later read.
class ScriptedSource : public CXStream {
public:
    ScriptedSource(std::string bytes, CXResultCode end)
        : CXStream(CAPS_READ | CAPS_TELL | STATE_OPEN), m_bytes(std::move(bytes)), m_end(end)
    {
        ClearCacheWindow();
    }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        ++m_reads;
        const unsigned long long left = m_bytes.size() - m_cacheBufferOffset;
        const unsigned long long take = size < left ? size : left;
        memcpy(dst, m_bytes.data() + m_cacheBufferOffset, take);
        m_cacheBufferOffset += take;
        if (take < size) {
            SetLastResult(m_end);
            if (m_end == CXResultCode::Eof)
                m_caps |= STATE_EOF;
        }
        return take;
    }
    std::atomic<int> m_reads{0};

private:
    std::string m_bytes;
    CXResultCode m_end;
};

struct ScriptCase {
    const char* name;
    size_t size;
    CXResultCode end;
    size_t blockSize;
    std::vector<unsigned long long> reads;  // cycled
};

class ReadAheadScriptTest : public testing::TestWithParam<ScriptCase> {
protected:
    void SetUp() override { OrvaneTestInitFramework(); }
};

// Reads both streams in the cycled sizes until three reads in a row found nothing, expecting the same
// bytes, counts, results, end state and positions at every step.
void ExpectReadsLikeTheSource(OrvaneReadAheadStream& ahead, CXStream& direct, const std::vector<unsigned long long>& reads)
{
    int emptyReads = 0;
    for (size_t step = 0; emptyReads < 3; ++step) {
        const unsigned long long size = reads[step % reads.size()];
        std::string want(size, '\0');
        std::string got(size, '\x55');
        const unsigned long long wantCount = direct.Read(want.data(), size);
        const unsigned long long gotCount = ahead.Read(got.data(), size);
        SCOPED_TRACE("read " + std::to_string(step) + " of " + std::to_string(size));
        ASSERT_EQ(gotCount, wantCount);
        ASSERT_EQ(got.substr(0, gotCount), want.substr(0, wantCount));
        ASSERT_EQ(ahead.GetLastResult().GetCode(), direct.GetLastResult().GetCode());
        ASSERT_EQ(ahead.HasCaps(CXStream::STATE_EOF), direct.HasCaps(CXStream::STATE_EOF));
        ASSERT_EQ(ahead.Tell(), direct.Tell());
        if (gotCount == 0)
            ++emptyReads;
    }
}

TEST_P(ReadAheadScriptTest, ReadsAndFailsExactlyLikeTheSource)
{
    const ScriptCase& row = GetParam();
    const std::string bytes = OrvaneTestBytes(row.size, 7);
    ScriptedSource direct(bytes, row.end);
    ScriptedSource behind(bytes, row.end);
    OrvaneReadAheadStream ahead(&behind, row.blockSize, 3);
    ExpectReadsLikeTheSource(ahead, direct, row.reads);
}

// An unnamed file for spilling, opened with flags (O_RDWR, or one direction only to make its writes or
// its reads fail); -1 when none can be made.
int SpillFile(const OrvaneTestFolder& folder, int flags)
{
    const std::string path = folder / "spill";
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    close(fd);
    fd = open(path.c_str(), flags | O_CLOEXEC);
    unlink(path.c_str());
    return fd;
}

// Waits (bounded) until the read-ahead's thread has spilled at least atLeast bytes, and then until
// the spilled count stands still.
void WaitForSpilling(OrvaneReadAheadStream& ahead, unsigned long long atLeast)
{
    for (int i = 0; i < 2000 && ahead.GetSpilledBytes() < atLeast; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    unsigned long long last = ~0ull;
    for (int i = 0; i < 200; ++i) {
        const unsigned long long now = ahead.GetSpilledBytes();
        if (now == last)
            return;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Spilled before the first read (all of it that fits the limit, part of it, or none because the
// file takes no writes), the bytes, counts, positions and failures are still those of the source.
TEST_P(ReadAheadScriptTest, SpilledAheadOfTheFirstReadReadsAndFailsExactlyLikeTheSource)
{
    const ScriptCase& row = GetParam();
    const std::string bytes = OrvaneTestBytes(row.size, 7);
    struct Spill {
        const char* name;
        int flags;
        unsigned long long limit;
        bool wait;  // for the thread to stop spilling before the first read; else read while it spills
    } spills[] = {{"unlimited", O_RDWR, ~0ull, true},
                  {"two blocks", O_RDWR, 2 * row.blockSize, true},
                  {"refused", O_RDONLY, ~0ull, true},
                  {"read while spilling", O_RDWR, ~0ull, false}};
    for (const Spill& spill : spills) {
        SCOPED_TRACE(spill.name);
        OrvaneTestFolder folder;
        const int fd = SpillFile(folder, spill.flags);
        ASSERT_GE(fd, 0);
        ScriptedSource direct(bytes, row.end);
        ScriptedSource* behind = new ScriptedSource(bytes, row.end);
        OrvaneReadAheadStream ahead(std::unique_ptr<CXStream>(behind), fd, spill.limit, row.blockSize, 3);
        if (spill.wait) {
            // The ring keeps at most its three blocks: the rest of the source goes to the spill file
            // as far as the limit lets it.
            const unsigned long long beyondRing = row.size > 3 * row.blockSize ? row.size - 3 * row.blockSize : 0;
            const unsigned long long expected = spill.flags == O_RDONLY ? 0 : std::min(beyondRing, spill.limit);
            WaitForSpilling(ahead, expected);
            const unsigned long long spilled = ahead.GetSpilledBytes();
            EXPECT_LE(spilled, spill.limit);
            if (spill.flags == O_RDONLY) {
                EXPECT_EQ(spilled, 0u);
            } else if (row.size > 4 * row.blockSize) {
                EXPECT_GT(spilled, 0u);
            }
        }
        ExpectReadsLikeTheSource(ahead, direct, row.reads);
    }
}

const ScriptCase kScriptCases[] = {
    {"EmptyEof", 0, CXResultCode::Eof, 64, {8}},
    {"EmptyDataLost", 0, CXResultCode::DataLost, 64, {1}},
    {"ByteReadsEof", 200, CXResultCode::Eof, 64, {1}},
    {"FieldReadsAcrossBlocks", 1000, CXResultCode::DataLost, 64, {8, 1, 3, 32}},
    {"EndOnBlockBoundary", 256, CXResultCode::WrongFormat, 64, {8}},
    {"EndOnBlockBoundaryExactReads", 256, CXResultCode::Eof, 64, {64}},
    {"EndOneAfterBoundary", 257, CXResultCode::DataLost, 64, {64}},
    {"EndOneBeforeBoundary", 255, CXResultCode::DataLost, 64, {64}},
    {"ReadsLargerThanTheRing", 5000, CXResultCode::Eof, 64, {1000, 7}},
    {"ReadEndingExactlyAtTheEnd", 128, CXResultCode::DataLost, 64, {128, 1}},
    {"SourceEndingWithoutResult", 100, CXResultCode::OK, 64, {30}},
    {"LargeBlocks", 300000, CXResultCode::WrongFormat, 65536, {16384, 8, 100000}},
};

INSTANTIATE_TEST_SUITE_P(Sources, ReadAheadScriptTest, testing::ValuesIn(kScriptCases),
                         [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

class ReadAheadTest : public testing::Test {
protected:
    void SetUp() override { OrvaneTestInitFramework(); }
};

std::string Deflate(const std::string& bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                       static_cast<uLong>(bytes.size())),
              Z_OK);
    out.resize(size);
    return out;
}

// Everything a stream gives in reads of size until it yields nothing, and its result then.
std::string Drain(CXStream& stream, unsigned long long size, CXResultCode& result)
{
    std::string all;
    std::string piece(size, '\0');
    for (;;) {
        const unsigned long long got = stream.Read(piece.data(), size);
        all.append(piece.data(), got);
        if (got == 0)
            break;
    }
    result = stream.GetLastResult();
    return all;
}

TEST_F(ReadAheadTest, InflatedStreamsWholeCutAndDamagedMatchTheWrapper)
{
    // Compressible enough that one block of compressed input spans many blocks of output.
    std::string plain = OrvaneTestBytes(700000, 3);
    for (size_t i = 0; i < plain.size(); i += 3)
        plain[i] = 'a';
    const std::string packed = Deflate(plain);
    struct Variant {
        const char* name;
        std::string data;
    } variants[] = {
        {"whole", packed},
        {"cut in the middle", packed.substr(0, packed.size() / 2)},
        {"cut before the trailer", packed.substr(0, packed.size() - 2)},
        {"damaged", packed},
        {"header only", packed.substr(0, 2)},
    };
    variants[3].data[packed.size() / 3] ^= 0x5A;
    variants[3].data[packed.size() / 3 + 1] ^= 0xA5;
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        CXStreamStaticBuffer directFile;
        directFile.Open(CXStringArgument(variant.data.data(), static_cast<unsigned long>(variant.data.size())));
        CXStreamReaderZLib direct(&directFile);
        CXResultCode directResult;
        const std::string want = Drain(direct, 65536, directResult);

        CXStreamStaticBuffer aheadFile;
        aheadFile.Open(CXStringArgument(variant.data.data(), static_cast<unsigned long>(variant.data.size())));
        OrvaneReadAheadStream ahead(std::unique_ptr<CXStream>(new CXStreamReaderZLib(&aheadFile)), 65536, 4);
        CXResultCode aheadResult;
        const std::string got = Drain(ahead, 65536, aheadResult);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        EXPECT_EQ(aheadResult.GetCode(), directResult.GetCode());
        if (variant.data == packed) {
            EXPECT_TRUE(got == plain);
            EXPECT_EQ(aheadResult.GetCode(), CXResultCode(CXResultCode::Eof).GetCode());
        }
    }
}

// Spilled bytes that cannot be read back end the stream where they begin, with DataLost: nothing
// after them is handed out.
TEST_F(ReadAheadTest, SpilledBytesThatCannotBeReadBackEndTheStreamThere)
{
    OrvaneTestFolder folder;
    const int fd = SpillFile(folder, O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string bytes = OrvaneTestBytes(10000, 5);
    OrvaneReadAheadStream ahead(std::unique_ptr<CXStream>(new ScriptedSource(bytes, CXResultCode::Eof)), fd, ~0ull, 64, 3);
    for (int i = 0; i < 400 && ahead.GetSpilledBytes() < 64; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(ahead.GetSpilledBytes(), 64u);
    char piece[100];
    EXPECT_EQ(ahead.Read(piece, sizeof piece), 0u);
    EXPECT_EQ(ahead.GetLastResult(), CXResultCode::DataLost);
    EXPECT_EQ(ahead.Read(piece, sizeof piece), 0u);
    EXPECT_EQ(ahead.GetLastResult(), CXResultCode::DataLost);
}

// The spill limit bounds what the file holds unread, not what was ever spilled: the bytes read back
// are freed in the file, and the thread spills on in their place while the reader is still on the
// spilled bytes; what is read is still the source, byte for byte.
TEST_F(ReadAheadTest, SpillingGoesOnAsTheSpilledBytesAreReadBack)
{
    OrvaneTestFolder folder;
    const int fd = SpillFile(folder, O_RDWR);
    ASSERT_GE(fd, 0);
    // A file system that cannot free part of a file keeps the limit one of all bytes spilled.
    char zeros[4096] = {};
    ASSERT_EQ(pwrite(fd, zeros, sizeof zeros, 0), static_cast<ssize_t>(sizeof zeros));
    if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, sizeof zeros) != 0) {
        close(fd);
        GTEST_SKIP() << "the test folder's file system frees no part of a file";
    }
    ASSERT_EQ(ftruncate(fd, 0), 0);
    constexpr size_t kBlock = 64;
    constexpr unsigned long long kLimit = 4 * kBlock;
    const std::string bytes = OrvaneTestBytes(200 * kBlock, 9);
    ScriptedSource direct(bytes, CXResultCode::Eof);
    OrvaneReadAheadStream ahead(std::unique_ptr<CXStream>(new ScriptedSource(bytes, CXResultCode::Eof)), fd, kLimit,
                                kBlock, 3);
    WaitForSpilling(ahead, kLimit);
    ASSERT_EQ(ahead.GetSpilledBytes(), kLimit);
    // Two spilled blocks read back: two more may be spilled.
    std::string want(2 * kBlock, '\0');
    std::string got(2 * kBlock, '\0');
    ASSERT_EQ(direct.Read(want.data(), want.size()), want.size());
    ASSERT_EQ(ahead.Read(got.data(), got.size()), got.size());
    ASSERT_TRUE(got == want);
    WaitForSpilling(ahead, kLimit + 2 * kBlock);
    EXPECT_EQ(ahead.GetSpilledBytes(), kLimit + 2 * kBlock);
    ExpectReadsLikeTheSource(ahead, direct, {kBlock / 2 + 3});
}

TEST_F(ReadAheadTest, FailureRecordedOnTheSourceBeforehandIsSeenAtOnce)
{
    ScriptedSource source(OrvaneTestBytes(100, 1), CXResultCode::Eof);
    source.SetLastResult(CXResultCode::DataLost);
    OrvaneReadAheadStream ahead(&source, 16, 2);
    EXPECT_EQ(ahead.GetLastResult(), CXResultCode::DataLost);
    char byte;
    EXPECT_EQ(ahead.Read(&byte, 1), 1u);  // the bytes still come, as from the source
}

TEST_F(ReadAheadTest, DestroyedWhileTheThreadWaitsForRoomOrReads)
{
    // Never read: the thread fills the ring and waits; destroying must not hang.
    for (int round = 0; round < 20; ++round) {
        ScriptedSource source(OrvaneTestBytes(1 << 20, round), CXResultCode::Eof);
        {
            OrvaneReadAheadStream ahead(&source, 4096, 2);
            if (round % 2) {
                char bytes[5000];
                EXPECT_EQ(ahead.Read(bytes, sizeof bytes), sizeof bytes);
            }
        }
        // At most the ring plus the block being read when it stopped: nothing read past that.
        EXPECT_LE(source.m_reads.load(), 4);
    }
}

}  // namespace
