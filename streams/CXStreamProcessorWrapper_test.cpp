/*
 * Checks the zlib stream classes against zlib's own one-call functions, which pack the input and
 * unpack the output, so that a mistake made the same way in both directions would still show.
 * Repeatable sample text is packed, put into a memory stream and read back through a wrapper, a
 * bare processor or the one-call helpers, in reads from 1 byte to 1 MiB. Damaged and shortened
 * input must end in different result codes, and what came out of a shortened stream must be a true
 * prefix of the text.
 */
#include "streams/CXStreamProcessorWrapper.h"

#include "foundation/CXDebugCapture.h"
#include "streams/CXStreamDynamicBuffer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// compressBound gives the worst case for this length, so compress2 has enough room. It then lowers
// size to the bytes it wrote, and the vector is cut to that.
std::vector<unsigned char> ZLibCompress(const std::string& text, int level = Z_DEFAULT_COMPRESSION)
{
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<unsigned char> out(size);
    EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                        static_cast<uLong>(text.size()), level),
              Z_OK);
    out.resize(size);
    return out;
}

// expected must be at least the real length, or uncompress runs out of room and the check fails.
std::string ZLibUncompress(const std::vector<unsigned char>& data, size_t expected)
{
    std::string out(expected, '\0');
    uLongf size = static_cast<uLongf>(expected);
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, data.data(), static_cast<uLong>(data.size())),
              Z_OK);
    out.resize(size);
    return out;
}

// An open memory stream at position 0 holding the bytes.
void Fill(CXStreamDynamicBuffer& stream, const void* data, size_t size)
{
    // A failed ASSERT only leaves this helper; the test that called it goes on.
    ASSERT_EQ(stream.Write(data, size), size);
    stream.Seek(0);
}

std::string Contents(CXStreamDynamicBuffer& stream)
{
    const auto& buffer = stream.GetBuffer();
    return std::string(reinterpret_cast<const char*>(buffer.data()), stream.GetSize());
}

// Bytes that compress a little and come out over many 4096-byte frames.
std::string Sample(size_t size, uint32_t seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The unsigned seed wraps predictably, so the same size and seed give the same text. The
        // letters run from 'a' to 'w', 23 of them, so a byte carries about 4.5 bits and deflate
        // saves less than half.
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>((seed >> 16) % 23 + 'a');
    }
    return s;
}

// Reads the stream to its end in reads of piece bytes: everything up to the first short read.
std::string ReadInPieces(CXStream& stream, size_t piece)
{
    std::string out;
    std::vector<char> buffer(piece);
    for (;;) {
        // A text whose length is a multiple of piece needs one more read that returns 0: 70000
        // bytes in pieces of 5000 take 14 full reads and an empty fifteenth. That last read is
        // also the one that meets the end and records Eof.
        unsigned long long n = stream.Read(buffer.data(), piece);
        out.append(buffer.data(), n);
        if (n < piece)
            return out;
    }
}

// A source that delivers its bytes and then fails every read with a chosen code, as a file does
// when the disk goes away.
class FailingSource : public CXStream {
public:
    FailingSource(std::vector<unsigned char> bytes, size_t failAt, CXResultCode code)
        : CXStream(CAPS_READ | CAPS_SIZE | CAPS_TELL | STATE_OPEN), m_bytes(std::move(bytes)), m_failAt(failAt),
          m_code(code)
    {
    }
    unsigned long long GetSize() const override { return m_bytes.size(); }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        size_t position = static_cast<size_t>(m_cacheBufferOffset);
        size_t end = position + size;
        // A read that crosses m_failAt delivers nothing, not even the bytes before it. With
        // m_failAt at 10000, a read of 4096 at position 8192 would end at 12288 and fails.
        if (end > m_failAt) {
            SetLastResult(m_code);
            return 0;
        }
        memcpy(dst, m_bytes.data() + position, size);
        m_cacheBufferOffset += size;
        return size;
    }

private:
    std::vector<unsigned char> m_bytes;
    size_t m_failAt;
    CXResultCode m_code;
};

TEST(CXStreamProcessorWrapper, ElevenBytesThenEof)
{
    std::string text = "hello world";
    auto packed = ZLibCompress(text);
    CXStreamDynamicBuffer file;
    Fill(file, packed.data(), packed.size());

    CXStreamReaderZLib reader(&file);
    EXPECT_EQ(reader.m_caps, 0x111u);
    char out[16] = {};
    // This read is full after 11 bytes, so the wrapper's loop stops before it reports the end and
    // the result stays OK. Only the next read finds nothing more and records Eof.
    ASSERT_EQ(reader.Read(out, 11), 11u);
    EXPECT_EQ(std::string(out, 11), text);
    EXPECT_TRUE(reader.GetLastResult().IsOK());
    EXPECT_EQ(reader.Read(out, 1), 0u);
    EXPECT_EQ(reader.GetLastResult(), CXResultCode::Eof);
    EXPECT_TRUE(reader.m_caps & CXStream::STATE_EOF);
    EXPECT_EQ(reader.Tell(), 11u);
}

TEST(CXStreamProcessorWrapper, LongReadReturnsWhatThereIsAndEof)
{
    std::string text = "hello world";
    auto packed = ZLibCompress(text);
    CXStreamDynamicBuffer file;
    Fill(file, packed.data(), packed.size());
    CXStreamReaderZLib reader(&file);
    char out[100];
    // A read of 100 is below kDirectReadMinimum and goes through the output buffer. The frame that
    // yields the 11 bytes also reports the end, and the wrapper holds that back until the bytes
    // are taken.
    ASSERT_EQ(reader.Read(out, 100), 11u);
    EXPECT_EQ(std::string(out, 11), text);
    EXPECT_EQ(reader.GetLastResult(), CXResultCode::Eof);
}

TEST(CXStreamProcessorWrapper, StopsAtTheStreamEndBeforeTrailingBytes)
{
    std::string text = Sample(10000, 7);
    auto packed = ZLibCompress(text);
    packed.insert(packed.end(), {'t', 'r', 'a', 'i', 'l'});
    CXStreamDynamicBuffer file;
    Fill(file, packed.data(), packed.size());
    CXStreamReaderZLib reader(&file);
    std::string out(20000, '\0');
    // The wrapper leaves the five extra bytes unconsumed in the input buffer and still reports a
    // plain Eof with the full text.
    ASSERT_EQ(reader.Read(out.data(), out.size()), text.size());
    out.resize(text.size());
    EXPECT_EQ(out, text);
    EXPECT_EQ(reader.Tell(), text.size());
    EXPECT_EQ(reader.GetLastResult(), CXResultCode::Eof);
}

// Reads in awkward piece sizes must give exactly zlib's answer, across many frames.
TEST(CXStreamProcessorWrapper, MatchesZLibForEveryPieceSize)
{
    // The lengths 4095 and 4097 lie on either side of the output buffer's 4096 bytes, and the
    // zeros pack so tightly that a little input yields many frames of output.
    const std::string texts[] = {"", "x", Sample(4095, 1), Sample(4097, 2), Sample(70000, 3),
                                 std::string(100000, '\0')};
    // Pieces of 1 and 3 take the buffered path and 4096 is the smallest read that can go direct.
    // The last piece is larger than any of the texts, so one read meets both the data and the end.
    const size_t pieces[] = {1, 3, 4096, 5000, 1 << 20};
    for (const std::string& text : texts) {
        auto packed = ZLibCompress(text);
        for (size_t piece : pieces) {
            CXStreamDynamicBuffer file;
            Fill(file, packed.data(), packed.size());
            CXStreamReaderZLib reader(&file);
            const std::string out = ReadInPieces(reader, piece);
            EXPECT_EQ(out, text) << "size " << text.size() << " piece " << piece;
            EXPECT_EQ(reader.GetLastResult(), CXResultCode::Eof);
        }
    }
}

// Large reads inflate straight into the caller's memory and small ones through the buffer: switching
// between the two, with bytes still waiting in the buffer, must neither lose nor repeat a byte.
TEST(CXStreamProcessorWrapper, SmallAndLargeReadsInterleaved)
{
    const std::string text = Sample(300000, 5);
    auto packed = ZLibCompress(text);
    CXStreamDynamicBuffer file;
    Fill(file, packed.data(), packed.size());
    CXStreamReaderZLib reader(&file);
    // After the read of 7, 4089 of the first frame's 4096 bytes still wait. The read of 65536 must
    // take those first and gets the other 61447 directly. 4096 and 4095 lie on either side of the
    // direct-read limit, and one round adds up to 173738 bytes, so the 300000 need a second.
    const size_t pieces[] = {7, 65536, 1, 4096, 4095, 100000, 3};
    std::string out;
    std::vector<char> buffer(100000);
    for (size_t i = 0;; ++i) {
        size_t piece = pieces[i % (sizeof pieces / sizeof pieces[0])];
        unsigned long long n = reader.Read(buffer.data(), piece);
        out.append(buffer.data(), n);
        if (n < piece)
            break;
    }
    EXPECT_EQ(out, text);
    EXPECT_EQ(reader.GetLastResult(), CXResultCode::Eof);
    EXPECT_EQ(reader.Tell(), text.size());
}

// A memory source that records the size of every read asked of it.
class CountingSource : public CXStream {
public:
    explicit CountingSource(std::vector<unsigned char> bytes)
        : CXStream(CAPS_READ | CAPS_SIZE | CAPS_TELL | STATE_OPEN), m_bytes(std::move(bytes))
    {
    }
    unsigned long long GetSize() const override { return m_bytes.size(); }
    // Gives what is left when asked for more, as a read at the end of a file would, and logs the
    // size asked for, not the size delivered.
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        reads.push_back(size);
        const size_t position = static_cast<size_t>(m_cacheBufferOffset);
        const size_t n = static_cast<size_t>(std::min<unsigned long long>(size, m_bytes.size() - position));
        memcpy(dst, m_bytes.data() + position, n);
        m_cacheBufferOffset += n;
        return n;
    }
    std::vector<unsigned long long> reads;

private:
    std::vector<unsigned char> m_bytes;
};

// The input is fed a whole buffer at a time and only once the pending input is used up: every read
// of the source but the last asks for the whole input buffer, whatever the caller's read size, and the
// bytes come out exactly as zlib's. A stream cut short in a later buffer is still DataLost.
TEST(CXStreamProcessorWrapper, FeedsWholeInputBuffersOnlyWhenTheInputIsUsedUp)
{
    const std::string text = Sample(600000, 11);
    const auto packed = ZLibCompress(text);
    // Makes sure the loops below see several full feeds; with a small packed text the check on
    // full reads would have nothing to compare.
    ASSERT_GT(packed.size(), 3 * StreamProcessorZLib::kInputBufferSize);
    for (size_t piece : {size_t(1), size_t(4095), size_t(65536), size_t(1) << 20}) {
        CountingSource source(packed);
        CXStreamReaderZLib reader(&source);
        const std::string out = ReadInPieces(reader, piece);
        EXPECT_EQ(out, text) << "piece " << piece;
        EXPECT_EQ(reader.GetLastResult(), CXResultCode::Eof) << "piece " << piece;
        ASSERT_FALSE(source.reads.empty());
        // Writing i + 1 < size leaves out the last read, which is checked against the remainder
        // below. A packed stream of 200000 bytes would be read as 65536 three times and then 3392.
        for (size_t i = 0; i + 1 < source.reads.size(); ++i)
            EXPECT_EQ(source.reads[i], StreamProcessorZLib::kInputBufferSize) << "piece " << piece << " read " << i;
        EXPECT_EQ(source.reads.back(), packed.size() % StreamProcessorZLib::kInputBufferSize) << "piece " << piece;
    }
    // More than three buffers of packed data cut to two thirds still span more than two, so the
    // shortage shows only after full feeds have succeeded.
    std::vector<unsigned char> cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() * 2 / 3));
    CountingSource source(cut);
    CXStreamReaderZLib reader(&source);
    std::string out(text.size(), '\0');
    const unsigned long long n = reader.Read(out.data(), out.size());
    EXPECT_LT(n, text.size());
    EXPECT_EQ(out.substr(0, n), text.substr(0, n));
    EXPECT_EQ(reader.GetLastResult(), CXResultCode::DataLost);
}

// The one-call helpers over streams that span many input buffers, against zlib itself both ways.
TEST(StreamProcessorZLib, HelpersAgreeWithZLibAcrossManyInputBuffers)
{
    const std::string text = Sample(1 << 20, 12);
    const auto packed = ZLibCompress(text);
    CXStreamDynamicBuffer source, destination;
    Fill(source, packed.data(), packed.size());
    ASSERT_TRUE(DecompressStream(&destination, &source, packed.size()).IsOK());
    EXPECT_EQ(Contents(destination), text);

    CXStreamDynamicBuffer plain, deflated;
    Fill(plain, text.data(), text.size());
    ASSERT_TRUE(CompressStream(&deflated, &plain, text.size(), -1.0f).IsOK());
    // Unpacked by zlib itself and not by DecompressStream, and compared as text, since two valid
    // compressors need not produce the same packed bytes.
    const std::string ours = Contents(deflated);
    EXPECT_EQ(ZLibUncompress(std::vector<unsigned char>(ours.begin(), ours.end()), text.size()), text);
}

TEST(StreamProcessorZLib, DirectFrameIsRefusedWhileProducedBytesWait)
{
    auto packed = ZLibCompress(Sample(20000, 6));
    CXStreamDynamicBuffer file;
    Fill(file, packed.data(), packed.size());
    StreamProcessorZLibDecompress processor;
    // These 4096 packed bytes hold more than 4096 bytes of text, so the frame fills the output
    // buffer and answers OK with input still pending.
    ASSERT_TRUE(processor.WriteStreamToInputBuffer(&file, 4096).IsOK());
    ASSERT_EQ(processor.ProcessFrame(), CXResultCode::OK);
    ASSERT_GT(processor.GetOutputBufferData(), 0u);
    std::vector<char> out(65536);
    // Starts at 99 so that the check below proves a refused call sets the count to 0.
    unsigned long produced = 99;
    EXPECT_EQ(processor.ProcessFrameInto(out.data(), out.size(), produced), CXResultCode::ParamErr);
    EXPECT_EQ(produced, 0u);
}

// A download cut short must not look like a complete stream.
TEST(CXStreamProcessorWrapper, TruncatedStreamIsAFailureNotEof)
{
    std::string text = Sample(50000, 9);
    auto packed = ZLibCompress(text);
    // The cuts leave only the two-byte zlib header, a little of the first block, half of the
    // stream, and all but the last byte of the Adler-32 trailer. In the last case the whole text
    // can come out and the result must still be DataLost.
    for (size_t keep : {size_t(2), size_t(10), packed.size() / 2, packed.size() - 1}) {
        std::vector<unsigned char> cut(packed.begin(), packed.begin() + static_cast<long>(keep));
        CXStreamDynamicBuffer file;
        Fill(file, cut.data(), cut.size());
        CXStreamReaderZLib reader(&file);
        // Ten bytes more than the text, so the read can't be satisfied early and has to go on
        // until it learns how the stream ends.
        std::string out(text.size() + 10, '\0');
        unsigned long long n = reader.Read(out.data(), out.size());
        EXPECT_LE(n, text.size()); // cut in the trailer, every byte may have come out
        EXPECT_EQ(reader.GetLastResult(), CXResultCode::DataLost) << "kept " << keep;
        EXPECT_FALSE(reader.m_caps & CXStream::STATE_EOF);
        // Everything delivered is a true prefix.
        EXPECT_EQ(out.substr(0, n), text.substr(0, n));

        CXStreamDynamicBuffer source, destination;
        Fill(source, cut.data(), cut.size());
        EXPECT_EQ(DecompressStream(&destination, &source, cut.size()), CXResultCode::DataLost);
    }
}

TEST(CXStreamProcessorWrapper, CorruptHeaderIsWrongFormatFromTheFirstFrame)
{
    auto packed = ZLibCompress("some text to pack");
    packed[0] = 0x79; // not a deflate method
    CXStreamDynamicBuffer file;
    Fill(file, packed.data(), packed.size());

    StreamProcessorZLibDecompress processor;
    ASSERT_TRUE(processor.WriteStreamToInputBuffer(&file, static_cast<unsigned long>(packed.size())).IsOK());
    EXPECT_EQ(processor.ProcessFrame(), CXResultCode::WrongFormat);

    // The processor above consumed the file, so the wrapper needs it rewound to meet the same
    // broken header.
    file.Seek(0);
    CXStreamReaderZLib reader(&file);
    char out[32];
    EXPECT_EQ(reader.Read(out, sizeof(out)), 0u);
    EXPECT_EQ(reader.GetLastResult(), CXResultCode::WrongFormat);
}

TEST(CXStreamProcessorWrapper, CorruptBodyIsWrongFormat)
{
    std::string text = Sample(20000, 4);
    auto packed = ZLibCompress(text);
    // Sixteen damaged bytes in the middle either form invalid codes or decode to other text; in
    // the second case the Adler-32 at the end no longer matches. Both are WrongFormat.
    for (size_t i = packed.size() / 2; i < packed.size() / 2 + 16; ++i)
        packed[i] ^= 0x55;
    CXStreamDynamicBuffer source, destination;
    Fill(source, packed.data(), packed.size());
    CXResultCode result = DecompressStream(&destination, &source, packed.size());
    EXPECT_EQ(result, CXResultCode::WrongFormat);
}

// A broken Adler-32 trailer fails the stream at its end; with the check skipped every byte comes out
// and the stream ends there as usual, and a stream cut in its trailer still fails.
TEST(StreamProcessorZLib, SkippingTheChecksumCheckIgnoresOnlyTheTrailersValue)
{
    const std::string text = Sample(30000, 12);
    auto packed = ZLibCompress(text);
    // The last byte of the stream belongs to the Adler-32 trailer, so flipping a bit there leaves
    // the compressed text itself intact.
    packed.back() ^= 1;
    auto cut = packed;
    cut.pop_back();
    struct Row {
        const std::vector<unsigned char>* data;
        bool skip;
        CXResultCode result;
    } rows[] = {{&packed, false, CXResultCode::WrongFormat},
                {&packed, true, CXResultCode::Eof},
                {&cut, true, CXResultCode::DataLost}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.data->size()) + (row.skip ? " skipped" : " checked"));
        CXStreamDynamicBuffer file;
        Fill(file, row.data->data(), row.data->size());
        StreamProcessorZLibDecompress processor;
        if (row.skip) {
            ASSERT_TRUE(processor.SkipChecksumCheck());
        }
        // The processor is made outside the wrapper because the check has to be switched off on it
        // before the first read; CXStreamReaderZLib keeps its own processor private.
        CXStreamProcessorWrapper reader(&file, &processor, nullptr);
        std::string out(text.size() + 10, '\0');
        const unsigned long long n = reader.Read(out.data(), out.size());
        // All three rows deliver the full text, since only the trailer differs between them. In
        // the first row the frame fails after it has written the bytes, and they must still be
        // counted.
        EXPECT_EQ(n, text.size());
        EXPECT_EQ(out.substr(0, n), text);
        EXPECT_EQ(reader.GetLastResult(), row.result);
    }
}

TEST(StreamProcessorZLib, FeedingMoreThanTheFreeSpaceReadsNothing)
{
    constexpr unsigned long kSpace = StreamProcessorZLib::kInputBufferSize;
    std::vector<unsigned char> bytes(kSpace + 1000, 'a');
    CXStreamDynamicBuffer source;
    Fill(source, bytes.data(), bytes.size());
    StreamProcessorZLibDecompress processor;
    EXPECT_EQ(processor.GetInputBufferSpace(), kSpace);
    EXPECT_EQ(processor.GetInputBufferData(), 0u);
    // The size is checked before the source is read, so the refused feed leaves the source at
    // position 0.
    EXPECT_EQ(processor.WriteStreamToInputBuffer(&source, kSpace + 1), CXResultCode::ParamErr);
    EXPECT_EQ(source.Tell(), 0u);
    EXPECT_TRUE(processor.WriteStreamToInputBuffer(&source, 100).IsOK());
    EXPECT_EQ(processor.GetInputBufferSpace(), kSpace - 100);
    EXPECT_EQ(processor.GetInputBufferData(), 100u);
    // With 100 bytes pending, kSpace - 100 are free and this asks for one more than that.
    EXPECT_EQ(processor.WriteStreamToInputBuffer(&source, kSpace - 99), CXResultCode::ParamErr);
    EXPECT_EQ(source.Tell(), 100u);
    EXPECT_TRUE(processor.WriteStreamToInputBuffer(&source, 0).IsOK());
}

TEST(StreamProcessorZLib, OutputReadsAreBoundedByWhatWasProduced)
{
    auto packed = ZLibCompress("abcdefgh");
    CXStreamDynamicBuffer source;
    Fill(source, packed.data(), packed.size());
    StreamProcessorZLibDecompress processor;
    ASSERT_TRUE(processor.WriteStreamToInputBuffer(&source, static_cast<unsigned long>(packed.size())).IsOK());
    // Eight letters and the end of the stream fit in one frame, so Eof arrives while the output is
    // still waiting. A caller must drain after Eof too.
    EXPECT_EQ(processor.ProcessFrame(), CXResultCode::Eof);
    EXPECT_TRUE(processor.IsComplete());
    ASSERT_EQ(processor.GetOutputBufferData(), 8u);
    char out[8];
    EXPECT_EQ(processor.ReadStreamFromOutputBuffer(out, 9), CXResultCode::ParamErr);
    ASSERT_TRUE(processor.ReadStreamFromOutputBuffer(out, 3).IsOK());
    EXPECT_EQ(std::string(out, 3), "abc");
    // The first three bytes are gone and the other five have moved to the front, so this read
    // continues at 'd'.
    ASSERT_TRUE(processor.ReadStreamFromOutputBuffer(out, 5).IsOK());
    EXPECT_EQ(std::string(out, 5), "defgh");
    EXPECT_EQ(processor.GetOutputBufferData(), 0u);
}

TEST(StreamProcessorZLib, CompressThenDecompressTenThousandZeros)
{
    std::string zeros(10000, '\0');
    CXStreamDynamicBuffer plain, packed, unpacked;
    Fill(plain, zeros.data(), zeros.size());
    // A level of 0.5 maps to zlib's 5. On the way back the 10000 zeros don't fit in one output
    // buffer and need at least three drains, for example 4096, 4096 and 1808.
    ASSERT_TRUE(CompressStream(&packed, &plain, zeros.size(), 0.5f).IsOK());
    EXPECT_LT(packed.GetSize(), 200u);
    packed.Seek(0);
    ASSERT_TRUE(DecompressStream(&unpacked, &packed, packed.GetSize()).IsOK());
    EXPECT_EQ(Contents(unpacked), zeros);
}

// Input is fed a buffer at a time: a stream that ends while whole buffers of the length are still to
// be fed answers Eof (bytes that arrived in the same buffer as the end are not looked at).
TEST(StreamProcessorZLib, DecompressStopsEarlyWhenTheStreamEndsBeforeTheLength)
{
    auto packed = ZLibCompress("short");
    // The packed text and these 10000 bytes together still fit in the first 65536-byte feed, so
    // the remaining length is 0 when the stream ends. The Eof comes from the input left
    // unconsumed.
    packed.insert(packed.end(), 10000, 'x');
    CXStreamDynamicBuffer source, destination;
    Fill(source, packed.data(), packed.size());
    EXPECT_EQ(DecompressStream(&destination, &source, packed.size()), CXResultCode::Eof);
    EXPECT_EQ(Contents(destination), "short");
}

// Bytes after the stream's end that arrive in the same feed are not part of it either.
TEST(StreamProcessorZLib, DecompressReportsTrailingBytesFedWithTheStream)
{
    auto packed = ZLibCompress("short");
    packed.insert(packed.end(), 3, 'x');
    CXStreamDynamicBuffer source, destination;
    Fill(source, packed.data(), packed.size());
    EXPECT_EQ(DecompressStream(&destination, &source, packed.size()), CXResultCode::Eof);
    EXPECT_EQ(Contents(destination), "short");
}

TEST(StreamProcessorZLib, LevelMapping)
{
    struct Row {
        float level;
        int zlib;
    } rows[] = {{-0.5f, -1}, {-100.f, -1}, {0.f, 1}, {0.1f, 2}, {0.24f, 2}, {0.25f, 3}, {0.5f, 5},
                {0.875f, 8}, {0.99f, 8}, {1.0f, 9}, {1.5f, 9}};
    for (const Row& row : rows) {
        EXPECT_EQ(StreamProcessorZLibCompress::MapLevel(row.level), row.zlib) << row.level;
        StreamProcessorZLibCompress compressor(row.level);
        EXPECT_TRUE(compressor.IsInitialised());
        EXPECT_EQ(compressor.GetZLibLevel(), row.zlib);
    }
}

TEST(CXStreamWriterZLib, OutputIsAZLibStreamFinishedOnDestruction)
{
    std::string text = Sample(30000, 5);
    CXStreamDynamicBuffer destination;
    {
        // The inner scope destroys the writer before the output is examined. Until then part of
        // the text may still sit in the compressor, and the trailer is missing.
        CXStreamWriterZLib writer(&destination);
        EXPECT_EQ(writer.m_caps, 0x112u);
        for (size_t i = 0; i < text.size(); i += 777) {
            size_t n = std::min<size_t>(777, text.size() - i);
            ASSERT_EQ(writer.Write(text.data() + i, n), n);
        }
        EXPECT_EQ(writer.Tell(), text.size());
    }
    const auto& buffer = destination.GetBuffer();
    std::vector<unsigned char> packed(buffer.begin(), buffer.begin() + static_cast<long>(destination.GetSize()));
    EXPECT_EQ(ZLibUncompress(packed, text.size()), text);
}

TEST(CXStreamWriterZLib, WritesAfterFlushAreReported)
{
    CXStreamDynamicBuffer destination;
    CXStreamWriterZLib writer(&destination);
    ASSERT_EQ(writer.Write("abc", 3), 3u);
    // A flush does more than empty buffers here: it writes the trailer and ends the zlib stream,
    // so the write that follows has no stream to go into.
    writer.Flush(0);
    unsigned long long finishedSize = destination.GetSize();
    EXPECT_GT(finishedSize, 0u);
    CXDebugCapture capture;
    (void)writer.Write("def", 3); // the count does not matter here, only the report
    EXPECT_TRUE(capture.HasBreak("StreamProcessorZLib::WriteStreamToInputBuffer> stream already finished"));
}

TEST(CXStreamProcessorWrapper, CapabilitiesFollowTheProcessors)
{
    CXStreamDynamicBuffer source;
    StreamProcessorZLibDecompress reader;
    StreamProcessorZLibCompress writer(0.5f);
    {
        CXStreamProcessorWrapper both(&source, &reader, &writer);
        EXPECT_EQ(both.m_caps, 0x113u);
        // Detaching finishes the compressor into source and leaves the wrapper without a writer,
        // so the end of the scope doesn't flush again.
        both.DetachStreamProcessor();
    }
    CXStreamProcessorWrapper readOnly(&source, &reader, nullptr);
    EXPECT_EQ(readOnly.m_caps, 0x111u);
    EXPECT_EQ(readOnly.Write("x", 1), 0u);
    EXPECT_EQ(readOnly.GetLastResult(), CXResultCode::NotImplemented);

    // The capability value depends first on the reader: without one it is 0x112, even though the
    // writer is null here too. Reads are then refused with NotImplemented.
    CXStreamProcessorWrapper writeOnly(&source, nullptr, nullptr);
    EXPECT_EQ(writeOnly.m_caps, 0x112u);
    char c;
    EXPECT_EQ(writeOnly.Read(&c, 1), 0u);
    EXPECT_EQ(writeOnly.GetLastResult(), CXResultCode::NotImplemented);
}

TEST(CXStreamProcessorWrapper, SourceFailureIsRecorded)
{
    std::string text = Sample(60000, 6);
    auto packed = ZLibCompress(text, 0); // stored: many input frames
    // Level 0 stores the text, so the packed size is a little over 60000 and fits in one
    // 65536-byte feed. The first feed asks for all of it, crosses the failing point at 10000 and
    // delivers nothing. The code seen below is the source's own, passed on by the wrapper.
    FailingSource source(packed, 10000, CXResultCode::DataLost);
    CXStreamReaderZLib reader(&source);
    std::string out(text.size(), '\0');
    unsigned long long n = reader.Read(out.data(), out.size());
    EXPECT_LT(n, text.size());
    EXPECT_EQ(reader.GetLastResult(), CXResultCode::DataLost);
    EXPECT_EQ(out.substr(0, n), text.substr(0, n));
}

TEST(CXStreamProcessorWrapper, NeverReadsPastTheSourceSizeTakenAtConstruction)
{
    std::string text = Sample(8000, 8);
    auto packed = ZLibCompress(text);
    CXStreamDynamicBuffer file;
    Fill(file, packed.data(), packed.size());
    // The wrapper records the source's size here. The four bytes added afterwards lie beyond that
    // size and must stay unread, though the file itself would now deliver them.
    CXStreamReaderZLib reader(&file);
    // Bytes appended after the wrapper was made are not its to read.
    file.Seek(static_cast<long long>(packed.size()));
    ASSERT_EQ(file.Write("more", 4), 4u);
    file.Seek(0);
    std::string out(text.size(), '\0');
    ASSERT_EQ(reader.Read(out.data(), out.size()), text.size());
    EXPECT_EQ(out, text);
    EXPECT_LE(file.Tell(), packed.size());
}

} // namespace
