// An uninstall's removal of the product's folder (OrvaneTargetFolder::RemoveTarget: opened with no
// link on its path, emptied through its descriptors, each entry going only while the folder is still
// at its name) beside two yardsticks on the same shape of tree, interleaved round by round, over a
// table of shapes of 100,000 empty files each:
//  - flat: all of them in one folder;
//  - 200 x 500: 200 folders of 500 files;
//  - deep: a chain of 500 folders, each holding 200 files and the next folder.
// The yardsticks:
//  - `rm -rf`, what a user would type;
//  - the earlier way: the removal as it was before it looked at the folder's name during the walk
//    (RemoveTheEarlierWay below: the name looked at before and after, the walk itself unwatched). Our
//    removal keeps its promise (a folder moved away during the removal is left where it went) at
//    most kBound times the earlier way's time: the row says whether the median ratio of the
//    interleaved rounds is within it, for the processor time both spend in this thread (beside the
//    ratios of elapsed time, which a busy machine spreads widely).
// Each side removes a tree of its own, made afresh (and flushed to the disk) before its clock starts,
// so none finds what another left in the caches. Empty files leave the removal's own work (the
// looks, the checks) the largest share of its time: a product's files, with blocks to free, only
// make every side slower. The ratios are of time, ours over the yardstick (below 1 is faster). Run as
// root, ours and the earlier way also judge each entry's owner, as an uninstall by root does. The
// trees live in a scratch folder removed at exit, also when a run fails or is interrupted.
#include "bench/BenchSupport.h"
#include "foundation/CXString.h"
#include "patch/OrvaneTargetFolder.h"
#include "platform/posix/CXScopedFileIdentity.h"
#include "system/CXFileSystem.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Shape {
    const char* name;
    // Folders in the tree (besides its top), and files in each (the top holds none when there are
    // folders); deep: each folder inside the one before.
    int folders;
    int filesPerFolder;
    bool deep;
};

const Shape kShapes[] = {
    {"flat", 0, bench::FullOrQuick(100000, 1000), false},
    {"200 x 500", bench::FullOrQuick(200, 10), bench::FullOrQuick(500, 50), false},
    {"deep", bench::FullOrQuick(500, 20), bench::FullOrQuick(200, 25), true},
};

bool MakeFiles(const std::string& folder, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::string file = folder + "/file-" + std::to_string(i);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        close(fd);
    }
    return true;
}

// The shape's tree at path, flushed to the disk.
bool MakeTree(const std::string& path, const Shape& shape)
{
    if (mkdir(path.c_str(), 0755) != 0)
        return false;
    if (shape.folders == 0 && !MakeFiles(path, shape.filesPerFolder))
        return false;
    std::string deeper = path;
    for (int i = 0; i < shape.folders; ++i) {
        const std::string folder = shape.deep ? deeper + "/d" : path + "/folder-" + std::to_string(i);
        if (mkdir(folder.c_str(), 0755) != 0 || !MakeFiles(folder, shape.filesPerFolder))
            return false;
        deeper = folder;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = fd >= 0 && syncfs(fd) == 0;
    if (fd >= 0)
        close(fd);
    return flushed;
}

bool IsGone(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A fresh tree of the shape, then its removal by remove, timed; the tree must be gone after. With
// cpu, the processor time this thread spent on the removal is added to it (for a removal in this
// process).
double TimeRemoval(const Shape& shape, const std::string& path, const char* side,
                   const std::function<bool()>& remove, std::string& error, std::vector<double>* cpu = nullptr)
{
    (void)bench::Run("rm -rf '" + path + "'");
    if (!MakeTree(path, shape)) {
        error = "cannot make the tree " + path;
        return -1;
    }
    const double cpuStart = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const bool removed = remove();
    const double seconds = bench::Seconds(start);
    if (cpu)
        cpu->push_back(ThreadCpuSeconds() - cpuStart);
    if (!removed || !IsGone(path)) {
        error = std::string(side) + " did not remove " + path;
        return -1;
    }
    return seconds;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.size() % 2 ? values[values.size() / 2]
                                                   : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
}

// Our removal's bound: its time over the earlier way's.
constexpr double kBound = 1.1;

bool OpenForUninstall(const std::string& path, OrvaneTargetFolder& folder)
{
    CXString reason;
    OrvaneTargetRules rules;
    rules.use = OrvaneTargetRules::Use::Uninstall;
    return folder.Open(CXFilePath(path.c_str()), rules, reason).IsOK();
}

// The removal before the walk looked at the folder's name: the name looked at once before the
// emptying and once after it, the folder's entries removed (by root, only root's and the folder's
// owner's) in one walk that asks nothing on its way, then the folder itself.
bool RemoveTheEarlierWay(const std::string& path)
{
    OrvaneTargetFolder folder;
    if (!OpenForUninstall(path, folder))
        return false;
    const std::string below = path.substr(path.rfind('/') + 1);
    struct stat now, target, held;
    if (folder.Above().Stat(below.c_str(), now).IsFailure())
        return false;
    std::vector<std::string> left;
    CXFileSystem::Owners owners{0, 0, &left};
    const bool asRoot = geteuid() == 0 && fstat(folder.Target().GetDescriptor(), &target) == 0;
    if (asRoot)
        owners.second = target.st_uid;
    CXResultCode emptied = CXResultCode::AccessDenied;
    {
        bool taken = false;
        const auto identity = OrvaneTargetFolder::TakeFolderOwnersIdentity(folder.Target().GetDescriptor(), taken);
        if (taken)
            emptied = CXFileSystem::DeleteContentsOf(folder.Target().GetDescriptor(), path.c_str(),
                                                     asRoot ? &owners : nullptr);
    }
    if (fstat(folder.Target().GetDescriptor(), &held) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino ||
        emptied.IsFailure())
        return false;
    bool taken = false;
    const auto identity = OrvaneTargetFolder::TakeFolderOwnersIdentity(folder.Above().GetDescriptor(), taken);
    return taken && folder.Above().Delete(below.c_str()).IsOK();
}

void BM_Removal(benchmark::State& state)
{
    const Shape& shape = kShapes[state.range(0)];
    const std::string& scratch = bench::Scratch("removalbench");
    if (scratch.empty()) {
        state.SkipWithError("could not make the scratch folder");
        return;
    }
    const std::string ours = scratch + "/ours", theirs = scratch + "/rm", earlier = scratch + "/earlier";
    const std::string rm = bench::ToolPath("rm");
    const std::string label = std::string("removal of ") + shape.name;
    std::vector<double> oursCpu, earlierCpu;
    const std::vector<bench::PairFigures> figures = bench::InterleaveAll(
        state, label, bench::Rounds(5), bench::RatioKind::Time,
        [&](std::string& error) {
            return TimeRemoval(shape, ours, "RemoveTarget", [&] {
                OrvaneTargetFolder folder;
                return OpenForUninstall(ours, folder) && folder.RemoveTarget().IsOK();
            }, error, &oursCpu);
        },
        {{"rm -rf", "rm",
          [&](std::string& error) {
              return TimeRemoval(shape, theirs, "rm -rf", [&] { return bench::Spawn({rm, "-rf", theirs}); }, error);
          }},
         {"the earlier way", "earlier", [&](std::string& error) {
              return TimeRemoval(shape, earlier, "the earlier way", [&] { return RemoveTheEarlierWay(earlier); }, error,
                                 &earlierCpu);
          }}});
    if (figures.size() != 2 || oursCpu.size() != earlierCpu.size())
        return;
    // Judged on the processor time of the two removals, which run in this thread: on a busy machine
    // their elapsed times mostly say how long each waited for a processor (the ratios of elapsed time
    // above spread from well below to well above 1 there). Both figures are given.
    std::vector<double> cpuRatios;
    for (size_t round = 0; round < oursCpu.size(); ++round)
        cpuRatios.push_back(oursCpu[round] / earlierCpu[round]);
    const double ratio = Median(cpuRatios);
    const double oursMin = *std::min_element(oursCpu.begin(), oursCpu.end());
    const double earlierMin = *std::min_element(earlierCpu.begin(), earlierCpu.end());
    state.counters["bound"] = kBound;
    state.counters["earlier_cpu_ratio_median"] = ratio;
    state.counters["within_bound"] = ratio <= kBound ? 1 : 0;
    printf("%s: processor time, ours over the earlier way: median ratio %.3f (ours median %.1f ms, min %.1f; the "
           "earlier way median %.1f ms, min %.1f; ratio of the minimums %.3f); elapsed time median ratio %.3f: %s "
           "the bound of %.2f\n",
           label.c_str(), ratio, Median(oursCpu) * 1e3, oursMin * 1e3, Median(earlierCpu) * 1e3, earlierMin * 1e3,
           oursMin / earlierMin, figures[1].ratio.median, ratio <= kBound ? "within" : "OVER", kBound);
    fflush(stdout);
    state.SetLabel(std::string(shape.name) + " vs rm -rf and the earlier way");
    state.SetItemsProcessed(static_cast<int64_t>(shape.filesPerFolder) * (shape.folders ? shape.folders : 1));
}
void Shapes(benchmark::internal::Benchmark* benchmark) { bench::AddArguments(benchmark, {{0}, {1}, {2}}); }
BENCHMARK(BM_Removal)->Apply(Shapes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
