// Binary differences on a 128 MiB file with scattered edits (in-place changes, small insertions and
// deletions of 1 to 64 bytes), file to file on disk:
//  - applying: ApplyDiffFromStream against `xdelta3 -d` on the same old and new files (its delta made
//    with `xdelta3 -e`), once with `-B 8388608` (a source window that it does not first-touch 64 MiB
//    of fresh memory for on every run: its fastest setting here) and once with its default window.
//    xdelta3 runs as one process per file, as it is used, and so does ours: this program started
//    again (--apply-diff-child), which opens, applies and closes; each side's time runs from the
//    spawn to the process's end. The runs are interleaved in pairs, the speed ratio (ours over
//    xdelta3, above 1 is faster) taken pair by pair; every output is compared with the new file
//    byte by byte. Both sides are always processes: a figure of ours applied inside this process
//    would spare ours the start that xdelta3 pays, and flatter it.
//  - producing: PerformDiffToStream (this program started again, --produce-diff-child) against
//    `xdelta3 -e`, both processes timed from the spawn to their end, interleaved: the speed ratio, with
//    both outputs' sizes beside it.
// Each benchmark prints that one figure.
// A yardstick whose tool is not installed is skipped with a message saying so. The files live in a
// scratch folder removed at exit, also when a run fails or is interrupted.
#include "bench/BenchSupport.h"
#include "foundation/CXDebug.h"
#include "patch/OrvaneDiff.h"
#include "streams/CXStreamFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::HasTool;
using bench::Seconds;
using bench::Spawn;
using bench::WriteFile;

const size_t kSize = bench::FullOrQuick<size_t>(128u << 20, 4u << 20);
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

void Quiet(const char*) {}

Files& GetFiles()
{
    // The applier's progress lines would drown the table.
    g_CXDebugConsoleOutputCallback = &Quiet;
    static Files s_files = [] {
        Files files;
        files.folder = bench::Scratch("diffbench");
        if (files.folder.empty())
            return files;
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
        files.ok = WriteFile(files.oldPath, old) && WriteFile(files.newPath, changed);
        return files;
    }();
    return s_files;
}

using bench::SelfPath;

// The child's side (main sends --produce-diff-child here): the difference from oldPath to newPath.
int ProduceChild(const char* oldPath, const char* newPath, const char* out)
{
    g_CXDebugConsoleOutputCallback = &Quiet;
    CXStreamFile oldFile, newFile, output;
    if (!oldFile.Open(oldPath, CXStreamFile::OPEN_READ) || !newFile.Open(newPath, CXStreamFile::OPEN_READ) ||
        !output.Open(out, CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE | CXStreamFile::OPEN_TRUNCATE))
        return 1;
    if (PerformDiffToStream(&oldFile, &newFile, &output) != CXResultCode::OK)
        return 1;
    output.Close();
    return output.GetLastResult().IsFailure() ? 1 : 0;
}

bool ProduceOurs(const Files& files, const std::string& out)
{
    return Spawn({SelfPath(), "--produce-diff-child", files.oldPath, files.newPath, out});
}

bool ProduceXdelta(const Files& files)
{
    return Spawn({"xdelta3", "-e", "-f", "-s", files.oldPath, files.newPath, files.xdeltaDiff});
}

// Producing: ours against `xdelta3 -e`, each a process of its own timed from the spawn to its end,
// interleaved; the figure is the speed ratio, the output sizes are counters.
double ProduceTimed(const Files& files, bool ours, std::string& error)
{
    const std::string& out = ours ? files.oursDiff : files.xdeltaDiff;
    unlink(out.c_str());
    auto start = std::chrono::steady_clock::now();
    if (!(ours ? ProduceOurs(files, out) : ProduceXdelta(files))) {
        error = ours ? "our producing process failed" : "xdelta3 -e failed";
        return -1;
    }
    return Seconds(start);
}

void BM_Produce_OursVsXdelta3(benchmark::State& state)
{
    Files& files = GetFiles();
    if (!files.ok) {
        state.SkipWithError("could not write the sample files");
        return;
    }
    if (!HasTool("xdelta3")) {
        state.SkipWithError(bench::MissingTool("xdelta3", "xdelta3"));
        return;
    }
    bench::Interleave(
        state, "diff produce, 128 MiB, both sides as processes, interleaved", bench::Rounds(3), bench::RatioKind::Speed,
        [&](std::string& error) { return ProduceTimed(files, true, error); }, "xdelta3 -e",
        [&](std::string& error) { return ProduceTimed(files, false, error); });
    state.counters["ours_KiB"] = static_cast<double>(FileSize(files.oursDiff)) / 1024.0;
    state.counters["xdelta3_KiB"] = static_cast<double>(FileSize(files.xdeltaDiff)) / 1024.0;
}
BENCHMARK(BM_Produce_OursVsXdelta3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opens the files, applies our difference and closes the output; false with the reason in error.
bool ApplyOursHere(const char* oldPath, const char* diffPath, const char* out, std::string& error)
{
    CXStreamFile oldFile, diff, output;
    if (!oldFile.Open(oldPath, CXStreamFile::OPEN_READ) || !diff.Open(diffPath, CXStreamFile::OPEN_READ) ||
        !output.Open(out, CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE | CXStreamFile::OPEN_TRUNCATE)) {
        error = "cannot open the files";
        return false;
    }
    CXString message;
    if (ApplyDiffFromStream(&oldFile, &output, &diff, message) != CXResultCode::OK) {
        error = message.GetCString();
        return false;
    }
    output.Close();
    if (output.GetLastResult().IsFailure()) {
        error = "closing the output failed";
        return false;
    }
    return true;
}

// The child's side (main sends --apply-diff-child here).
int ApplyChild(const char* oldPath, const char* diffPath, const char* out)
{
    g_CXDebugConsoleOutputCallback = &Quiet;
    std::string error;
    if (ApplyOursHere(oldPath, diffPath, out, error))
        return 0;
    fprintf(stderr, "diff_bench: %s\n", error.c_str());
    return 1;
}

// One application of our difference in a process of its own, from the spawn to the process's end as
// xdelta3 is timed; the output is then compared with the new file.
double ApplyOurs(const Files& files, std::string& error)
{
    const std::string out = files.folder + "/out.ours";
    unlink(out.c_str());
    auto start = std::chrono::steady_clock::now();
    if (!Spawn({SelfPath(), "--apply-diff-child", files.oldPath, files.oursDiff, out})) {
        error = "our applying process failed";
        return -1;
    }
    double seconds = Seconds(start);
    if (!bench::SameContent(out, files.newPath)) {
        error = "our output differs from the new file";
        return -1;
    }
    return seconds;
}

double ApplyXdelta(const Files& files, const char* window, std::string& error)
{
    const std::string out = files.folder + "/out.xd3";
    unlink(out.c_str());
    std::vector<std::string> arguments = {"xdelta3", "-d", "-f"};
    if (window) {
        arguments.push_back("-B");
        arguments.push_back(window);
    }
    for (const std::string& argument : {std::string("-s"), files.oldPath, files.xdeltaDiff, out})
        arguments.push_back(argument);
    auto start = std::chrono::steady_clock::now();
    if (!Spawn(arguments)) {
        error = "xdelta3 -d failed";
        return -1;
    }
    double seconds = Seconds(start);
    if (!bench::SameContent(out, files.newPath)) {
        error = "xdelta3's output differs from the new file";
        return -1;
    }
    return seconds;
}

// Ours against xdelta3 -d with the window in the argument (0: xdelta3's default), each in a process
// of its own.
void BM_Apply_OursVsXdelta3(benchmark::State& state)
{
    Files& files = GetFiles();
    if (!files.ok || (FileSize(files.oursDiff) == 0 && !ProduceOurs(files, files.oursDiff))) {
        state.SkipWithError("no difference to apply");
        return;
    }
    if (!HasTool("xdelta3")) {
        state.SkipWithError(bench::MissingTool("xdelta3", "xdelta3"));
        return;
    }
    if (FileSize(files.xdeltaDiff) == 0 && !ProduceXdelta(files)) {
        state.SkipWithError("xdelta3 -e failed");
        return;
    }
    const std::string window = state.range(0) ? std::to_string(state.range(0)) : std::string();
    const std::string name = window.empty() ? "xdelta3 -d (default window)" : "xdelta3 -d -B " + window;
    bench::Interleave(
        state, "diff apply, 128 MiB, both sides as processes, interleaved", bench::Rounds(11), bench::RatioKind::Speed,
        [&](std::string& error) { return ApplyOurs(files, error); },
        name.c_str(),
        [&](std::string& error) { return ApplyXdelta(files, window.empty() ? nullptr : window.c_str(), error); });
    state.SetBytesProcessed(static_cast<int64_t>(FileSize(files.newPath)));
}
BENCHMARK(BM_Apply_OursVsXdelta3)->Arg(8388608)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && strcmp(argv[1], "--apply-diff-child") == 0)
        return ApplyChild(argv[2], argv[3], argv[4]);
    if (argc == 5 && strcmp(argv[1], "--produce-diff-child") == 0)
        return ProduceChild(argv[2], argv[3], argv[4]);
    return bench::RunBenchmarks(argc, argv);
}
