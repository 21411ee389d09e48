// Reading a file in small pieces through the buffered file stream, beside the C library's buffered
// stdio that a C++ user would otherwise reach for, on the same 32 MiB file (warm in the page cache).
// The two sides are interleaved run by run and the speed ratio (ours over fread, above 1 is faster)
// taken pair by pair; each run's bytes are summed and checked against the file's. The file lives in a
// scratch folder removed at exit, also when a run fails or is interrupted.
#include "bench/BenchSupport.h"
#include "streams/CXStreamFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const size_t kFileSize = bench::FullOrQuick<size_t>(32u << 20, 1u << 20);

// The test file, and the sum of its bytes that every read must reproduce.
struct TestFile {
    std::string path;
    unsigned long long sum = 0;
};

const TestFile& GetTestFile()
{
    static const TestFile s_file = [] {
        TestFile file;
        const std::string& folder = bench::Scratch("streambench");
        if (folder.empty())
            return file;
        std::string bytes(kFileSize, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i * 131 + 7 + (i >> 20));
            file.sum += static_cast<unsigned char>(bytes[i]);
        }
        if (bench::WriteFile(folder + "/data.bin", bytes))
            file.path = folder + "/data.bin";
        return file;
    }();
    return s_file;
}

unsigned long long Sum(const char* bytes, size_t n)
{
    unsigned long long sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<unsigned char>(bytes[i]);
    return sum;
}

double ReadOurs(size_t piece, std::vector<char>& buffer, std::string& error)
{
    auto start = std::chrono::steady_clock::now();
    CXStreamFile file;
    if (!file.Open(GetTestFile().path.c_str(), CXStreamFile::OPEN_READ)) {
        error = "cannot open the test file";
        return -1;
    }
    unsigned long long total = 0, sum = 0, n;
    while ((n = file.Read(buffer.data(), piece)) > 0) {
        total += n;
        sum += Sum(buffer.data(), static_cast<size_t>(n));
    }
    double seconds = bench::Seconds(start);
    if (total != kFileSize || sum != GetTestFile().sum) {
        error = "the file stream read other bytes than the file's";
        return -1;
    }
    return seconds;
}

double ReadStdio(size_t piece, std::vector<char>& buffer, std::string& error)
{
    auto start = std::chrono::steady_clock::now();
    FILE* file = fopen(GetTestFile().path.c_str(), "rb");
    if (!file) {
        error = "cannot open the test file";
        return -1;
    }
    unsigned long long total = 0, sum = 0;
    size_t n;
    while ((n = fread(buffer.data(), 1, piece, file)) > 0) {
        total += n;
        sum += Sum(buffer.data(), n);
    }
    fclose(file);
    double seconds = bench::Seconds(start);
    if (total != kFileSize || sum != GetTestFile().sum) {
        error = "fread read other bytes than the file's";
        return -1;
    }
    return seconds;
}

void BM_Read_OursVsFread(benchmark::State& state)
{
    if (GetTestFile().path.empty()) {
        state.SkipWithError("could not write the test file");
        return;
    }
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(piece);
    bench::Interleave(
        state, "file reads of " + std::to_string(piece) + " bytes", bench::Rounds(11), bench::RatioKind::Speed,
        [&](std::string& error) { return ReadOurs(piece, buffer, error); }, "fread",
        [&](std::string& error) { return ReadStdio(piece, buffer, error); });
    state.SetBytesProcessed(static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_Read_OursVsFread)->Arg(4)->Arg(64)->Arg(4096)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
