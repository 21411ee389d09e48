// Inflate throughput: 64 MiB read through CXStreamReaderZLib (the patch engine's road, 4096-byte
// processor buffers, reads of 64 KiB) against zlib's own uncompress on the same compressed bytes into
// the same 64 MiB buffer. The ratio of bytes_per_second, wrapper / uncompress, is what counts.
#include "streams/CXStreamProcessorWrapper.h"
#include "streams/CXStreamStaticBuffer.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <vector>

namespace {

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

const std::vector<unsigned char>& Packed()
{
    static const std::vector<unsigned char> s_packed = [] {
        const auto& plain = Plain();
        uLongf size = compressBound(static_cast<uLong>(plain.size()));
        std::vector<unsigned char> out(size);
        if (compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
            abort();
        out.resize(size);
        return out;
    }();
    return s_packed;
}

void BM_CXStreamReaderZLib_Inflate(benchmark::State& state)
{
    const auto& packed = Packed();
    std::vector<unsigned char> out(kSize);
    const size_t piece = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        CXStreamStaticBuffer source;
        source.Open(CXStringArgument(reinterpret_cast<const char*>(packed.data()),
                                     static_cast<unsigned long>(packed.size())));
        CXStreamReaderZLib reader(&source);
        size_t done = 0;
        while (done < kSize) {
            size_t want = kSize - done < piece ? kSize - done : piece;
            unsigned long long n = reader.Read(out.data() + done, want);
            done += n;
            if (n < want)
                break;
        }
        if (done != kSize) {
            state.SkipWithError("short inflate");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["compressed_MiB"] = static_cast<double>(packed.size()) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_CXStreamReaderZLib_Inflate)->Arg(16 * 1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

void BM_ZLib_Uncompress(benchmark::State& state)
{
    const auto& packed = Packed();
    std::vector<unsigned char> out(kSize);
    for (auto _ : state) {
        uLongf size = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
            size != kSize) {
            state.SkipWithError("uncompress failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_ZLib_Uncompress)->Unit(benchmark::kMillisecond);

} // namespace
