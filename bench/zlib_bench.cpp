// Inflate throughput from a file: the patch engine's road (a file stream, CXStreamReaderZLib over it,
// reads of 16 or 64 KiB) beside what a C user of zlib would write, on two data sets:
//  - 64 MiB of text-like bytes that compress about three to one;
//  - 256 MiB of mixed data, as an installation's data file holds: 4 MiB pieces of text, of bytes
//    that do not compress (already packed files), of machine-code-like bytes with repeats, and of
//    nearly empty tables.
// The yardstick: zlib's inflate fed with read(2) of 64 KiB into one input buffer, asked for the output
// in pieces of our read size, one piece a call as our reader hands them out. Beside it, two that do
// less per byte asked: the same inflate given the whole output in one call, and zlib's uncompress
// given the whole file read with read(2) (the figures earlier runs gave). Every side writes into one
// pre-touched output buffer of the data's size, starts from the file and ends with every byte
// inflated; each result is compared with the original bytes outside the clock. The runs are
// interleaved round by round (bench::InterleaveAll) and the ratio taken per round; speed
// ours/yardstick, above 1 is faster.
#include "bench/BenchSupport.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamProcessorWrapper.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <vector>

namespace {

using bench::Seconds;

const size_t kTextSize = bench::FullOrQuick<size_t>(64u << 20, 2u << 20);
// The four kinds of pieces (kPiece) at least once.
const size_t kMixedSize = bench::FullOrQuick<size_t>(256u << 20, 16u << 20);
constexpr size_t kPiece = 4u << 20;
constexpr size_t kYardstickRead = 64u << 10;

// Text-like bytes: runs of repeated words with some noise.
void FillText(unsigned char* bytes, size_t size, uint32_t seed)
{
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<unsigned char>((x & 0xF000) ? "the quick brown fox jumps "[i % 26] : (x & 0xFF));
    }
}

// The data set of a size: all text, or the four kinds of mixed pieces in turn.
std::vector<unsigned char> MakePlain(size_t size, bool mixed)
{
    std::vector<unsigned char> bytes(size);
    if (!mixed) {
        FillText(bytes.data(), size, 2463534242u);
        return bytes;
    }
    bench::XorShift64 next(0x9E3779B97F4A7C15ull);
    for (size_t at = 0, piece = 0; at < size; at += kPiece, ++piece) {
        unsigned char* p = bytes.data() + at;
        const size_t n = size - at < kPiece ? size - at : kPiece;
        switch (piece % 4) {
        case 0:
            FillText(p, n, static_cast<uint32_t>(next()) | 1);
            break;
        case 1:
            for (size_t i = 0; i < n; i += 8) {
                const uint64_t v = next();
                memcpy(p + i, &v, n - i < 8 ? n - i : 8);
            }
            break;
        case 2:
            // Instruction-like: short random sequences repeated with small changes.
            for (size_t i = 0; i < n;) {
                const size_t run = 16 + next() % 48;
                const uint64_t v = next();
                for (size_t k = 0; k < run && i < n; ++k, ++i)
                    p[i] = static_cast<unsigned char>((v >> (8 * (k % 8))) ^ (k % 5 == 0 ? next() & 3 : 0));
            }
            break;
        default:
            // Tables: mostly zeros, a counter and a random value now and then.
            memset(p, 0, n);
            for (size_t i = 0; i + 8 <= n; i += 64) {
                const uint32_t counter = static_cast<uint32_t>(i / 64);
                memcpy(p + i, &counter, 4);
                if (next() % 4 == 0) {
                    const uint32_t v = static_cast<uint32_t>(next());
                    memcpy(p + i + 4, &v, 4);
                }
            }
            break;
        }
    }
    return bytes;
}

struct DataSet {
    std::vector<unsigned char> plain;
    std::string path;  // the compressed bytes in a file of the scratch folder (warm in the page cache)
    size_t packedSize = 0;
};

const DataSet* GetDataSet(bool mixed)
{
    static std::map<bool, std::unique_ptr<DataSet>> s_sets;
    auto found = s_sets.find(mixed);
    if (found != s_sets.end())
        return found->second.get();
    auto set = std::make_unique<DataSet>();
    set->plain = MakePlain(mixed ? kMixedSize : kTextSize, mixed);
    const std::string& folder = bench::Scratch("zlibbench");
    if (folder.empty())
        return nullptr;
    uLongf size = compressBound(static_cast<uLong>(set->plain.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, set->plain.data(), static_cast<uLong>(set->plain.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return nullptr;
    out.resize(size);
    set->packedSize = size;
    set->path = folder + (mixed ? "/mixed.z" : "/text.z");
    if (!bench::WriteFile(set->path, out))
        return nullptr;
    return (s_sets[mixed] = std::move(set)).get();
}

bool Matches(const DataSet& set, const std::vector<unsigned char>& out, size_t done)
{
    return done == set.plain.size() && memcmp(out.data(), set.plain.data(), done) == 0;
}

double Ours(const DataSet& set, std::vector<unsigned char>& out, size_t piece, std::string& error)
{
    memset(out.data(), 0, out.size());  // stale bytes from the last run cannot pass the check
    auto start = std::chrono::steady_clock::now();
    CXStreamFile file;
    if (!file.Open(set.path.c_str(), CXStreamFile::OPEN_READ)) {
        error = "cannot open the compressed file";
        return -1;
    }
    CXStreamReaderZLib reader(&file);
    const size_t total = out.size();
    size_t done = 0;
    while (done < total) {
        size_t want = total - done < piece ? total - done : piece;
        unsigned long long n = reader.Read(out.data() + done, want);
        done += n;
        if (n < want)
            break;
    }
    double seconds = Seconds(start);
    if (!Matches(set, out, done)) {
        error = "the wrapper's output differs from the original";
        return -1;
    }
    return seconds;
}

// zlib's inflate fed 64 KiB at a time with read(2), asked for the output piece by piece (a piece of 0:
// the whole output buffer in one call).
double Inflate(const DataSet& set, std::vector<unsigned char>& out, std::vector<unsigned char>& input, size_t piece,
               std::string& error)
{
    memset(out.data(), 0, out.size());
    auto start = std::chrono::steady_clock::now();
    int fd = open(set.path.c_str(), O_RDONLY);
    if (fd < 0) {
        error = "cannot open the compressed file";
        return -1;
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        close(fd);
        error = "inflateInit failed";
        return -1;
    }
    const size_t total = out.size();
    const size_t step = piece ? piece : total;
    size_t done = 0;
    int result = Z_OK;
    while (result == Z_OK && done < total) {
        // One piece asked for, as a reader's Read asks: inflate until it is full or the stream ends.
        const size_t want = total - done < step ? total - done : step;
        stream.next_out = out.data() + done;
        stream.avail_out = static_cast<uInt>(want);
        while (result == Z_OK && stream.avail_out > 0) {
            if (stream.avail_in == 0) {
                ssize_t n = read(fd, input.data(), input.size());
                if (n <= 0)
                    break;
                stream.next_in = input.data();
                stream.avail_in = static_cast<uInt>(n);
            }
            result = inflate(&stream, Z_NO_FLUSH);
        }
        const size_t got = want - stream.avail_out;
        done += got;
        if (got < want)
            break;
    }
    // The stream's check value follows its last byte: read to the end, as with the whole output.
    while (result == Z_OK && done == total) {
        if (stream.avail_in == 0) {
            ssize_t n = read(fd, input.data(), input.size());
            if (n <= 0)
                break;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(n);
        }
        result = inflate(&stream, Z_NO_FLUSH);
    }
    inflateEnd(&stream);
    close(fd);
    double seconds = Seconds(start);
    if (result != Z_STREAM_END || !Matches(set, out, done)) {
        error = "inflate's output differs from the original";
        return -1;
    }
    return seconds;
}

// zlib's uncompress given the whole file read with read(2).
double Uncompress(const DataSet& set, std::vector<unsigned char>& out, std::string& packed, std::string& error)
{
    memset(out.data(), 0, out.size());
    auto start = std::chrono::steady_clock::now();
    int fd = open(set.path.c_str(), O_RDONLY);
    if (fd < 0) {
        error = "cannot open the compressed file";
        return -1;
    }
    packed.resize(set.packedSize);
    size_t got = 0;
    ssize_t n;
    while (got < packed.size() && (n = read(fd, packed.data() + got, packed.size() - got)) > 0)
        got += static_cast<size_t>(n);
    close(fd);
    uLongf size = static_cast<uLongf>(out.size());
    int result = uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(got));
    double seconds = Seconds(start);
    if (result != Z_OK || !Matches(set, out, size)) {
        error = "uncompress's output differs from the original";
        return -1;
    }
    return seconds;
}

// range(0): our read size; range(1): 1 for the mixed data set.
void BM_Inflate(benchmark::State& state)
{
    const bool mixed = state.range(1) != 0;
    const DataSet* set = GetDataSet(mixed);
    if (!set) {
        state.SkipWithError("could not write the compressed file");
        return;
    }
    const size_t piece = static_cast<size_t>(state.range(0));
    const size_t size = set->plain.size();
    // Every output touched once before any clock runs, so no side pays for fresh pages.
    std::vector<unsigned char> oursOut(size, 1), piecesOut(size, 1), inflateOut(size, 1), uncompressOut(size, 1);
    std::vector<unsigned char> input(kYardstickRead, 1);
    std::string packed(set->packedSize, '\1');
    const std::string piecesName = "inflate, read(2) of 64 KiB, output in pieces of " + std::to_string(piece / 1024) + " KiB";
    std::vector<bench::Yardstick> yardsticks = {
        {piecesName, "inflate_pieces",
         [&](std::string& error) { return Inflate(*set, piecesOut, input, piece, error); }},
        {"inflate, read(2) of 64 KiB, the whole output in one call", "inflate",
         [&](std::string& error) { return Inflate(*set, inflateOut, input, 0, error); }},
        {"uncompress of the whole file", "uncompress",
         [&](std::string& error) { return Uncompress(*set, uncompressOut, packed, error); }}};
    bench::InterleaveAll(state,
                         std::string(mixed ? "256 MiB mixed" : "64 MiB text") + ", our reads of " +
                             std::to_string(piece / 1024) + " KiB",
                         bench::Rounds(mixed ? 7 : 15), bench::RatioKind::Speed,
                         [&](std::string& error) { return Ours(*set, oursOut, piece, error); }, yardsticks);
    state.SetBytesProcessed(static_cast<int64_t>(size));
}
BENCHMARK(BM_Inflate)
    ->Args({16 * 1024, 0})
    ->Args({64 * 1024, 0})
    ->Args({64 * 1024, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
