// Binary differences on a 128 MiB file with scattered edits (in-place changes, small insertions and
// deletions of 1 to 64 bytes), file to file on disk:
//  - applying: ApplyDiffFromStream against `xdelta3 -d` on the same old and new files (its delta made
//    with `xdelta3 -e`). MB/s of output; BM_Apply_Ratio reports ours / xdelta3 (above 1 is faster).
//  - producing: PerformDiffToStream against `xdelta3 -e` and `bsdiff`: time and output size.
// The external tools are the yardsticks a user would pick instead; a benchmark whose tool is not
// installed is skipped with a message. The files live in a temporary folder removed at exit.
#include "bench/BenchSupport.h"
#include "foundation/CXDebug.h"
#include "patch/OrvaneDiff.h"
#include "streams/CXStreamFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::HasTool;
using bench::Run;
using bench::Seconds;
using bench::WriteFile;


constexpr size_t kSize = 128u << 20;
constexpr int kEdits = 1000;

struct Files {
    std::string folder;
    std::string oldPath, newPath;
    std::string oursDiff, xdeltaDiff;
    bool ok = false;
};

unsigned long long FileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<unsigned long long>(info.st_size) : 0;
}

void RemoveFolder(const std::string& folder) { (void)Run("rm -rf '" + folder + "'"); }

void Quiet(const char*) {}

Files& GetFiles()
{
    // The applier's progress lines would drown the table.
    g_CXDebugConsoleOutputCallback = &Quiet;
    static Files s_files = [] {
        Files files;
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/diffbench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return files;
        files.folder = pattern;
        files.oldPath = files.folder + "/old.bin";
        files.newPath = files.folder + "/new.bin";
        files.oursDiff = files.folder + "/ours.diff";
        files.xdeltaDiff = files.folder + "/new.xd3";
        std::mt19937_64 random(20240601);
        std::string old(kSize, '\0');
        for (size_t i = 0; i + 8 <= kSize; i += 8) {
            uint64_t v = random();
            memcpy(&old[i], &v, 8);
        }
        // Scattered edits, applied from the end so earlier offsets stay valid.
        std::string changed = old;
        std::vector<size_t> offsets;
        for (int i = 0; i < kEdits; ++i)
            offsets.push_back(random() % (kSize - 128));
        std::sort(offsets.rbegin(), offsets.rend());
        for (size_t offset : offsets) {
            size_t length = 1 + random() % 64;
            switch (random() % 10) {
            case 0:
                changed.insert(offset, length, static_cast<char>(random()));
                break;
            case 1:
                changed.erase(offset, length);
                break;
            default:
                for (size_t j = 0; j < length; ++j)
                    changed[offset + j] = static_cast<char>(~changed[offset + j]);
                break;
            }
        }
        if (!WriteFile(files.oldPath, old) || !WriteFile(files.newPath, changed))
            return files;
        files.ok = true;
        return files;
    }();
    // Registered after the files' record is made, so it runs before that record is destroyed.
    static const bool s_cleanup = [] {
        std::atexit([] { RemoveFolder(GetFiles().folder); });
        return true;
    }();
    (void)s_cleanup;
    return s_files;
}

// Mean seconds per iteration of each side, for the ratio.
double g_oursApplySeconds = 0;
double g_xdeltaApplySeconds = 0;

bool ProduceOurs(const Files& files, const std::string& out)
{
    CXStreamFile oldFile, newFile, output;
    if (!oldFile.Open(files.oldPath.c_str(), CXStreamFile::OPEN_READ) ||
        !newFile.Open(files.newPath.c_str(), CXStreamFile::OPEN_READ) ||
        !output.Open(out.c_str(), CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE | CXStreamFile::OPEN_TRUNCATE))
        return false;
    return PerformDiffToStream(&oldFile, &newFile, &output) == CXResultCode::OK;
}

void BM_Produce_Ours(benchmark::State& state)
{
    Files& files = GetFiles();
    if (!files.ok) {
        state.SkipWithError("could not write the sample files");
        return;
    }
    for (auto _ : state) {
        if (!ProduceOurs(files, files.oursDiff)) {
            state.SkipWithError("PerformDiffToStream failed");
            return;
        }
    }
    state.counters["output_KiB"] = static_cast<double>(FileSize(files.oursDiff)) / 1024.0;
}
BENCHMARK(BM_Produce_Ours)->Unit(benchmark::kSecond)->Iterations(1);

void BM_Produce_Xdelta3(benchmark::State& state)
{
    Files& files = GetFiles();
    if (!HasTool("xdelta3")) {
        state.SkipWithError("xdelta3 is not installed (apt-get install xdelta3)");
        return;
    }
    for (auto _ : state) {
        if (!Run("xdelta3 -e -f -s '" + files.oldPath + "' '" + files.newPath + "' '" + files.xdeltaDiff + "'")) {
            state.SkipWithError("xdelta3 -e failed");
            return;
        }
    }
    state.counters["output_KiB"] = static_cast<double>(FileSize(files.xdeltaDiff)) / 1024.0;
}
BENCHMARK(BM_Produce_Xdelta3)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_Produce_Bsdiff(benchmark::State& state)
{
    Files& files = GetFiles();
    if (!HasTool("bsdiff")) {
        state.SkipWithError("bsdiff is not installed (apt-get install bsdiff)");
        return;
    }
    std::string out = files.folder + "/new.bsdiff";
    for (auto _ : state) {
        if (!Run("bsdiff '" + files.oldPath + "' '" + files.newPath + "' '" + out + "'")) {
            state.SkipWithError("bsdiff failed");
            return;
        }
    }
    state.counters["output_KiB"] = static_cast<double>(FileSize(out)) / 1024.0;
}
BENCHMARK(BM_Produce_Bsdiff)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_Apply_Ours(benchmark::State& state)
{
    Files& files = GetFiles();
    if (!files.ok || (FileSize(files.oursDiff) == 0 && !ProduceOurs(files, files.oursDiff))) {
        state.SkipWithError("no difference to apply");
        return;
    }
    std::string out = files.folder + "/out.ours";
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        CXStreamFile oldFile, diff, output;
        if (!oldFile.Open(files.oldPath.c_str(), CXStreamFile::OPEN_READ) ||
            !diff.Open(files.oursDiff.c_str(), CXStreamFile::OPEN_READ) ||
            !output.Open(out.c_str(), CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE | CXStreamFile::OPEN_TRUNCATE)) {
            state.SkipWithError("cannot open the files");
            return;
        }
        CXString message;
        if (ApplyDiffFromStream(&oldFile, &output, &diff, message) != CXResultCode::OK) {
            state.SkipWithError(message.GetCString());
            return;
        }
        output.Close();
        total += Seconds(start);
    }
    g_oursApplySeconds = total / static_cast<double>(state.iterations());
    if (FileSize(out) != FileSize(files.newPath))
        state.SkipWithError("the output differs from the new file");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FileSize(files.newPath)));
}
BENCHMARK(BM_Apply_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Apply_Xdelta3(benchmark::State& state)
{
    Files& files = GetFiles();
    if (!HasTool("xdelta3")) {
        state.SkipWithError("xdelta3 is not installed (apt-get install xdelta3)");
        return;
    }
    if (FileSize(files.xdeltaDiff) == 0 &&
        !Run("xdelta3 -e -f -s '" + files.oldPath + "' '" + files.newPath + "' '" + files.xdeltaDiff + "'")) {
        state.SkipWithError("xdelta3 -e failed");
        return;
    }
    std::string out = files.folder + "/out.xd3";
    const std::string command = "xdelta3 -d -f -s '" + files.oldPath + "' '" + files.xdeltaDiff + "' '" + out + "'";
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!Run(command)) {
            state.SkipWithError("xdelta3 -d failed");
            return;
        }
        total += Seconds(start);
    }
    g_xdeltaApplySeconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FileSize(files.newPath)));
}
BENCHMARK(BM_Apply_Xdelta3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Runs last: the ratio of the two apply benchmarks' mean times.
void BM_Apply_Ratio(benchmark::State& state)
{
    for (auto _ : state) {
    }
    if (g_oursApplySeconds <= 0 || g_xdeltaApplySeconds <= 0) {
        state.SkipWithError("needs both BM_Apply_Ours and BM_Apply_Xdelta3");
        return;
    }
    const double megabytes = static_cast<double>(FileSize(GetFiles().newPath)) / 1e6;
    state.counters["ours_MBps"] = megabytes / g_oursApplySeconds;
    state.counters["xdelta3_MBps"] = megabytes / g_xdeltaApplySeconds;
    state.counters["ours_over_xdelta3"] = g_xdeltaApplySeconds / g_oursApplySeconds;
}
BENCHMARK(BM_Apply_Ratio)->Iterations(1);

}  // namespace
