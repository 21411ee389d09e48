// Reading a file in small pieces through the buffered file stream, beside the C library's buffered
// stdio that a C++ user would otherwise reach for, on the same 32 MiB file in the same run.
#include "streams/CXStreamFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFileSize = 32u << 20;

const std::string& TestFile()
{
    static std::string path = [] {
        char name[] = "/tmp/stream_bench.XXXXXX";
        int fd = mkstemp(name);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + 7);
        for (size_t written = 0; written < kFileSize; written += block.size())
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                abort();
        close(fd);
        std::string made(name);
        atexit([] { unlink(TestFile().c_str()); });
        return made;
    }();
    return path;
}

void BM_CXStreamFile_Read(benchmark::State& state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(piece);
    for (auto _ : state) {
        CXStreamFile file;
        if (!file.Open(TestFile().c_str(), CXStreamFile::OPEN_READ)) {
            state.SkipWithError("cannot open the test file");
            return;
        }
        unsigned long long total = 0, n;
        while ((n = file.Read(buffer.data(), piece)) > 0)
            total += n;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CXStreamFile_Read)->Arg(4)->Arg(64)->Arg(4096);

void BM_Stdio_fread(benchmark::State& state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(piece);
    for (auto _ : state) {
        FILE* file = fopen(TestFile().c_str(), "rb");
        if (!file) {
            state.SkipWithError("cannot open the test file");
            return;
        }
        size_t total = 0, n;
        while ((n = fread(buffer.data(), 1, piece, file)) > 0)
            total += n;
        fclose(file);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Stdio_fread)->Arg(4)->Arg(64)->Arg(4096);

} // namespace
