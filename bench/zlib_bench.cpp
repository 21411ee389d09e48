// Inflate throughput: 64 MiB read through CXStreamReaderZLib over a file (the patch engine's road:
// a file stream, the wrapper, reads of 16 or 64 KiB) against zlib's own uncompress given the same
// file read whole with read(2) (what a C user would write), into the same pre-touched 64 MiB buffer.
// Both sides start from the file and end with every byte inflated; each result is compared with the
// original bytes outside the clock. The runs are interleaved in pairs and the ratio taken pair by
// pair (bench::Interleave); speed ours/uncompress, above 1 is faster.
#include "bench/BenchSupport.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamProcessorWrapper.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <vector>

namespace {

using bench::Seconds;

constexpr size_t kSize = 64u << 20;

// Text-like bytes that compress about three to one, as installation data of mixed files does.
const std::vector<unsigned char>& Plain()
{
    static const std::vector<unsigned char> s_plain = [] {
        std::vector<unsigned char> bytes(kSize);
        uint32_t x = 2463534242u;
        for (size_t i = 0; i < kSize; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Runs of repeated words with some noise.
            bytes[i] = static_cast<unsigned char>((x & 0xF000) ? "the quick brown fox jumps "[i % 26] : (x & 0xFF));
        }
        return bytes;
    }();
    return s_plain;
}

// The compressed bytes in a file of the scratch folder (warm in the page cache for both sides).
const std::string& PackedFile()
{
    static const std::string s_path = []() -> std::string {
        const std::string& folder = bench::Scratch("zlibbench");
        if (folder.empty())
            return {};
        const auto& plain = Plain();
        uLongf size = compressBound(static_cast<uLong>(plain.size()));
        std::string out(size, '\0');
        if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, plain.data(), static_cast<uLong>(plain.size()),
                      Z_DEFAULT_COMPRESSION) != Z_OK)
            return {};
        out.resize(size);
        std::string path = folder + "/packed.z";
        return bench::WriteFile(path, out) ? path : std::string();
    }();
    return s_path;
}

double Ours(std::vector<unsigned char>& out, size_t piece, std::string& error)
{
    memset(out.data(), 0, out.size());  // stale bytes from the last run cannot pass the check
    auto start = std::chrono::steady_clock::now();
    CXStreamFile file;
    if (!file.Open(PackedFile().c_str(), CXStreamFile::OPEN_READ)) {
        error = "cannot open the compressed file";
        return -1;
    }
    CXStreamReaderZLib reader(&file);
    size_t done = 0;
    while (done < kSize) {
        size_t want = kSize - done < piece ? kSize - done : piece;
        unsigned long long n = reader.Read(out.data() + done, want);
        done += n;
        if (n < want)
            break;
    }
    double seconds = Seconds(start);
    if (done != kSize || memcmp(out.data(), Plain().data(), kSize) != 0) {
        error = "the wrapper's output differs from the original";
        return -1;
    }
    return seconds;
}

double Uncompress(std::vector<unsigned char>& out, std::string& packed, std::string& error)
{
    memset(out.data(), 0, out.size());  // stale bytes from the last run cannot pass the check
    auto start = std::chrono::steady_clock::now();
    int fd = open(PackedFile().c_str(), O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        if (fd >= 0)
            close(fd);
        error = "cannot open the compressed file";
        return -1;
    }
    packed.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    ssize_t n;
    while (got < packed.size() && (n = read(fd, packed.data() + got, packed.size() - got)) > 0)
        got += static_cast<size_t>(n);
    close(fd);
    uLongf size = static_cast<uLongf>(out.size());
    int result = uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(got));
    double seconds = Seconds(start);
    if (result != Z_OK || size != kSize || memcmp(out.data(), Plain().data(), kSize) != 0) {
        error = "uncompress's output differs from the original";
        return -1;
    }
    return seconds;
}

void BM_Inflate_OursVsUncompress(benchmark::State& state)
{
    if (PackedFile().empty()) {
        state.SkipWithError("could not write the compressed file");
        return;
    }
    const size_t piece = static_cast<size_t>(state.range(0));
    // Both outputs touched once before any clock runs, so neither side pays for fresh pages.
    std::vector<unsigned char> oursOut(kSize, 1), theirsOut(kSize, 1);
    std::string packed;
    packed.reserve(kSize);
    bench::Interleave(
        state, "inflate, reads of " + std::to_string(piece / 1024) + " KiB", bench::Rounds(15), bench::RatioKind::Speed,
        [&](std::string& error) { return Ours(oursOut, piece, error); }, "uncompress",
        [&](std::string& error) { return Uncompress(theirsOut, packed, error); });
    state.SetBytesProcessed(static_cast<int64_t>(kSize));
}
BENCHMARK(BM_Inflate_OursVsUncompress)
    ->Arg(16 * 1024)
    ->Arg(64 * 1024)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
