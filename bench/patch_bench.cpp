// The whole patch procedure on a 512 MiB pair of trees (about 40% new files, 40% edited binaries with
// scattered changes, 20% unchanged), applied from a local installation data file through the task
// interface, beside two yardsticks in the same run:
//  - the floor: inflating the data file (python3's zlib), writing the new and edited files (cp) and
//    the MD5 of the results (md5sum), done with standard tools;
//  - the xdelta3 route: `xdelta3 -d` per edited file (its deltas made beforehand with `xdelta3 -e`)
//    plus copying the new files.
// The patch task flushes the target's file system at its commit, so both yardsticks end with
// `sync -f` on their output too; the setup of each route is flushed before its clock starts. Each route runs once (the trees are large); the task runs in a child
// process so that its peak memory (maximum resident set) is its own. A second, 64 MiB pair shows that
// the peak does not grow with the patch. BM_Summary reports the ratios (ours / yardstick; below 1 is
// faster). A yardstick whose tool is missing is skipped with a message. Everything lives in a folder
// under $TMPDIR (or /tmp) that is removed at exit.
#include "bench/BenchSupport.h"
#include "concurrency/CXThread.h"
#include "datanodes/DNTranslator.h"
#include "foundation/CXDebug.h"
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "system/CXMessageDigest.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::HasTool;
using bench::Run;
using bench::Seconds;
using bench::WriteFile;


constexpr size_t kFileSize = 4u << 20;

void Quiet(const char*) {}

std::string MD5(const std::string& bytes)
{
    CXString digest = CXMessageDigest::CreateHexMD5(CXString(bytes.data(), static_cast<unsigned long>(bytes.size())));
    return std::string(digest.GetCString(), digest.GetLength());
}

// Binary data that compresses somewhat (six bits of randomness a byte), as shipped files do.
std::string Bytes(std::mt19937_64& random, size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        uint64_t r = random();
        for (size_t j = 0; j < 8 && i + j < size; ++j)
            s[i + j] = static_cast<char>('0' + ((r >> (j * 6)) & 0x3F));
    }
    return s;
}

void PutBE(std::string& out, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Streams the installation data through deflate into a file.
class Deflater {
public:
    explicit Deflater(const std::string& path) : m_file(fopen(path.c_str(), "wb"))
    {
        deflateInit(&m_stream, Z_DEFAULT_COMPRESSION);
    }
    ~Deflater()
    {
        Feed("", Z_FINISH);
        deflateEnd(&m_stream);
        if (m_file)
            fclose(m_file);
    }
    void Add(const std::string& bytes) { Feed(bytes, Z_NO_FLUSH); }
    void AddRecord(const std::string& payload, const std::string& checksum)
    {
        std::string head;
        PutBE(head, payload.size(), 8);
        Add(head);
        Add(payload);
        Add(std::string(1, static_cast<char>(checksum.size())) + checksum);
    }

private:
    void Feed(const std::string& bytes, int flush)
    {
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        m_stream.avail_in = static_cast<uInt>(bytes.size());
        unsigned char out[1 << 16];
        do {
            m_stream.next_out = out;
            m_stream.avail_out = sizeof(out);
            deflate(&m_stream, flush);
            fwrite(out, 1, sizeof(out) - m_stream.avail_out, m_file);
        } while (m_stream.avail_out == 0);
    }

    FILE* m_file;
    z_stream m_stream{};
};

struct Trees {
    std::string folder;  // old/, new/ (the reference), control.txt, data.bin, xd/ (xdelta3 deltas)
    std::vector<std::string> created;
    std::vector<std::string> edited;
    unsigned long long newBytes = 0;
    bool ok = false;
};

// The pair of trees and its patch, total bytes of the new tree about size.
Trees MakeTrees(const std::string& folder, size_t size)
{
    Trees trees;
    trees.folder = folder;
    if (mkdir(folder.c_str(), 0755) != 0 || mkdir((folder + "/old").c_str(), 0755) != 0 ||
        mkdir((folder + "/new").c_str(), 0755) != 0 || mkdir((folder + "/xd").c_str(), 0755) != 0)
        return trees;
    std::mt19937_64 random(size);
    const size_t files = size / kFileSize;
    const size_t created = files * 2 / 5;
    const size_t edited = files * 2 / 5;
    std::string ops;
    auto op = [&](const std::string& command, const std::string& path, const std::string& extra, size_t effort) {
        ops += "  op {\n    command " + command + "\n    destination-filepath \"" + path + "\"\n" + extra +
               "    estimated-effort " + std::to_string(effort) + "\n  }\n";
    };
    {
        Deflater data(folder + "/data.bin");
        for (size_t i = 0; i < files; ++i) {
            const std::string name = "file-" + std::to_string(i) + ".bin";
            std::string bytes = Bytes(random, kFileSize);
            trees.newBytes += bytes.size();
            if (i < created) {
                trees.created.push_back(name);
                WriteFile(folder + "/new/" + name, bytes);
                op("create-file", name, "    destination-checksum \"" + MD5(bytes) + "\"\n", bytes.size());
                data.AddRecord(bytes, MD5(bytes));
            } else if (i < created + edited) {
                trees.edited.push_back(name);
                WriteFile(folder + "/old/" + name, bytes);
                const std::string oldChecksum = MD5(bytes);
                // Scattered in-place changes, about one every 64 KiB; the difference by hand.
                std::string diff;
                size_t position = 0;
                for (;;) {
                    size_t gap = 1024 + random() % (128 << 10);
                    size_t length = 1 + random() % 64;
                    if (position + gap + length > bytes.size()) {
                        diff.push_back('\x01');
                        PutBE(diff, bytes.size() - position, 4);
                        break;
                    }
                    diff.push_back('\x01');
                    PutBE(diff, gap, 4);
                    std::string change = Bytes(random, length);
                    bytes.replace(position + gap, length, change);
                    diff.push_back('\x00');
                    PutBE(diff, length, 4);
                    PutBE(diff, length, 4);
                    diff += change;
                    position += gap + length;
                }
                WriteFile(folder + "/new/" + name, bytes);
                op("edit-file", name,
                   "    source-filepath \"" + name + "\"\n    source-checksum \"" + oldChecksum +
                       "\"\n    destination-checksum \"" + MD5(bytes) + "\"\n",
                   bytes.size());
                data.AddRecord(diff, MD5(bytes));
            } else {
                WriteFile(folder + "/old/" + name, bytes);
                WriteFile(folder + "/new/" + name, bytes);
            }
        }
    }
    struct stat st;
    if (stat((folder + "/data.bin").c_str(), &st) != 0)
        return trees;
    // The control file carries the data file's size; its MD5 is taken by md5sum (any tool will do).
    std::string md5Command = "md5sum '" + folder + "/data.bin' | cut -c1-32 > '" + folder + "/data.md5'";
    if (std::system(md5Command.c_str()) != 0)
        return trees;
    char checksum[33] = {};
    if (FILE* file = fopen((folder + "/data.md5").c_str(), "rb")) {
        if (fread(checksum, 1, 32, file) != 32)
            checksum[0] = 0;
        fclose(file);
    }
    WriteFile(folder + "/control.txt", "orvane-version 1\ndatafilesize " + std::to_string(st.st_size) +
                                           "\ndatafilechecksum \"" + checksum + "\"\npatch-operations {\n" + ops + "}\n");
    trees.ok = checksum[0] != 0;
    return trees;
}

// Every route ends by flushing its file system, which also writes out whatever else is waiting
// there: the freshly made trees, the copy of the old tree that the patch is applied to. That is
// setup, not the route's work, so it is flushed before each clock starts and every route starts
// from the same clean state.
bool FlushSetup(const Trees& trees) { return Run("sync -f '" + trees.folder + "'"); }

// Applies the patch to a fresh copy of the old tree in a child process; answers the wall time and the
// child's peak resident set in KiB (0 on failure).
double ApplyOurs(const Trees& trees, long& peakKiB)
{
    peakKiB = 0;
    const std::string target = trees.folder + "/target";
    if (!Run("rm -rf '" + target + "' && cp -a '" + trees.folder + "/old' '" + target + "'") || !FlushSetup(trees))
        return -1;
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        setenv("TMPDIR", trees.folder.c_str(), 1);  // the task's log goes there
        g_CXDebugConsoleOutputCallback = &Quiet;
        CXThread::CXInit();
        DNTranslatorInit();
        bool ok;
        {
            OrvaneTask_ApplyFilePatches task;
            task.Init(CXURI(("file://" + trees.folder + "/control.txt").c_str()),
                      CXURI(("file://" + trees.folder + "/data.bin").c_str()));
            task.SetTaskFilepath(CXFilePath(target.c_str()));
            task.StartTask();
            OrvaneTask::ProgressInfo record;
            for (;;) {
                task.GetTaskProgress(record);
                if ((record.state == OrvaneTask::ProgressInfo::STATE_SUCCEEDED ||
                     record.state == OrvaneTask::ProgressInfo::STATE_FAILED) &&
                    record.status.IsEmpty())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ok = record.state == OrvaneTask::ProgressInfo::STATE_SUCCEEDED;
            if (!ok)
                fprintf(stderr, "patch_bench: the patch failed: %s %s\n", record.error.GetCString(),
                        record.detail.GetCString());
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    double seconds = Seconds(start);
    peakKiB = usage.ru_maxrss;
    // The result must be the new tree.
    if (!Run("diff -r -q '" + trees.folder + "/new' '" + target + "'")) {
        fprintf(stderr, "patch_bench: the patched tree differs from the new tree\n");
        return -1;
    }
    return seconds;
}

double ApplyXdelta(const Trees& trees)
{
    const std::string out = trees.folder + "/xd-out";
    std::string script = "set -e; rm -rf '" + out + "'; mkdir '" + out + "'";
    for (const std::string& name : trees.edited)
        script += "; xdelta3 -d -f -s '" + trees.folder + "/old/" + name + "' '" + trees.folder + "/xd/" + name +
                  ".xd3' '" + out + "/" + name + "'";
    for (const std::string& name : trees.created)
        script += "; cp '" + trees.folder + "/new/" + name + "' '" + out + "/'";
    script += "; sync -f '" + out + "'";
    if (!FlushSetup(trees))
        return -1;
    auto start = std::chrono::steady_clock::now();
    if (!Run("sh -c \"" + script + "\""))
        return -1;
    return Seconds(start);
}

double Floor(const Trees& trees)
{
    const std::string out = trees.folder + "/floor-out";
    std::string script = "set -e; rm -rf '" + out + "'; mkdir '" + out + "'; python3 -c 'import sys,zlib\n"
                         "d = zlib.decompressobj()\nf = open(sys.argv[1], \\\"rb\\\")\n"
                         "for b in iter(lambda: f.read(1 << 20), b\\\"\\\"):\n    d.decompress(b)\n' '" +
                         trees.folder + "/data.bin'";
    for (const std::vector<std::string>* list : {&trees.created, &trees.edited})
        for (const std::string& name : *list)
            script += "; cp '" + trees.folder + "/new/" + name + "' '" + out + "/'";
    script += "; md5sum '" + out + "'/* > /dev/null; sync -f '" + out + "'";
    if (!FlushSetup(trees))
        return -1;
    auto start = std::chrono::steady_clock::now();
    if (!Run("sh -c \"" + script + "\""))
        return -1;
    return Seconds(start);
}

struct Results {
    std::string base;
    Trees big;
    Trees small;
    double ours = -1, xdelta = -1, floor = -1;
    long peakBig = 0, peakSmall = 0;
};

Results& GetResults()
{
    static Results s_results = [] {
        Results results;
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/patchbench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return results;
        results.base = pattern;
        // Kept apart from the results, which are gone by the time exit handlers run.
        static std::string* s_base = new std::string(pattern);
        atexit([] { (void)Run("rm -rf '" + *s_base + "'"); });
        results.big = MakeTrees(results.base + "/big", 512u << 20);
        results.small = MakeTrees(results.base + "/small", 64u << 20);
        if (results.big.ok && HasTool("xdelta3")) {
            for (const std::string& name : results.big.edited)
                (void)Run("xdelta3 -e -f -s '" + results.big.folder + "/old/" + name + "' '" + results.big.folder +
                          "/new/" + name + "' '" + results.big.folder + "/xd/" + name + ".xd3'");
        }
        return results;
    }();
    return s_results;
}

void BM_Apply_Ours(benchmark::State& state)
{
    Results& results = GetResults();
    if (!results.big.ok) {
        state.SkipWithError("the trees could not be made");
        return;
    }
    for (auto _ : state) {
        results.ours = ApplyOurs(results.big, results.peakBig);
        if (results.ours < 0) {
            state.SkipWithError("the patch failed");
            return;
        }
        state.SetIterationTime(results.ours);
    }
    state.counters["MiB/s"] = static_cast<double>(results.big.newBytes) / (1 << 20) / results.ours;
    state.counters["peak_MiB"] = results.peakBig / 1024.0;
}

void BM_Apply_Ours_64MiB(benchmark::State& state)
{
    Results& results = GetResults();
    if (!results.small.ok) {
        state.SkipWithError("the trees could not be made");
        return;
    }
    for (auto _ : state) {
        double seconds = ApplyOurs(results.small, results.peakSmall);
        if (seconds < 0) {
            state.SkipWithError("the patch failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["peak_MiB"] = results.peakSmall / 1024.0;
}

void BM_Apply_Xdelta3(benchmark::State& state)
{
    Results& results = GetResults();
    if (!HasTool("xdelta3")) {
        state.SkipWithError("xdelta3 is not installed: yardstick skipped");
        return;
    }
    for (auto _ : state) {
        results.xdelta = ApplyXdelta(results.big);
        if (results.xdelta < 0) {
            state.SkipWithError("xdelta3 failed");
            return;
        }
        state.SetIterationTime(results.xdelta);
    }
}

void BM_Floor_StandardTools(benchmark::State& state)
{
    Results& results = GetResults();
    if (!HasTool("python3") || !HasTool("md5sum")) {
        state.SkipWithError("python3 or md5sum is not installed: yardstick skipped");
        return;
    }
    for (auto _ : state) {
        results.floor = Floor(results.big);
        if (results.floor < 0) {
            state.SkipWithError("the floor's tools failed");
            return;
        }
        state.SetIterationTime(results.floor);
    }
}

void BM_Summary(benchmark::State& state)
{
    Results& results = GetResults();
    for (auto _ : state)
        state.SetIterationTime(0.001);
    if (results.ours > 0 && results.xdelta > 0)
        state.counters["ours/xdelta3"] = results.ours / results.xdelta;
    if (results.ours > 0 && results.floor > 0)
        state.counters["ours/floor"] = results.ours / results.floor;
    state.counters["peak_MiB_512"] = results.peakBig / 1024.0;
    state.counters["peak_MiB_64"] = results.peakSmall / 1024.0;
    fprintf(stderr,
            "patch_bench: ours %.2f s, xdelta3 route %.2f s, floor %.2f s; ours/xdelta3 %.2f, ours/floor %.2f; "
            "peak %.1f MiB (512 MiB patch), %.1f MiB (64 MiB patch)\n",
            results.ours, results.xdelta, results.floor, results.xdelta > 0 ? results.ours / results.xdelta : 0.0,
            results.floor > 0 ? results.ours / results.floor : 0.0, results.peakBig / 1024.0, results.peakSmall / 1024.0);
}

} // namespace

BENCHMARK(BM_Floor_StandardTools)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Apply_Xdelta3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Apply_Ours)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Apply_Ours_64MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
