// The whole patch procedure on a pair of trees of 64, 256 and 512 MiB (about 40% new files, 40% edited
// binaries with scattered changes, 20% unchanged; 4 MiB files), applied from a local installation
// data file through the task interface, beside two yardsticks, interleaved round by round:
//  - the floor: the same inflate, write and MD5 work in C in this process: the data file inflated with
//    zlib, each new and edited file written (an edited one rebuilt from its old file and the
//    difference), the MD5 of every written byte, and the file system flushed at the end. No checks,
//    no staging, no log: what any patcher must do at the least.
//  - the xdelta3 route: `xdelta3 -d` run once per edited file (its deltas made beforehand with
//    `xdelta3 -e`), once with `-B 8388608` and once with its default window, the new files copied in
//    this process (uncompressed: this route inflates nothing for them), the file system flushed.
// Ours runs in a freshly executed process (this program, started again with --apply-patch-child), so
// its peak memory (maximum resident set) is the task's own and not this benchmark's pages. The patch
// task flushes the target's file system at its commit, so each yardstick ends with syncfs too, and
// whatever the setup left unwritten (the trees, the copy of the old tree ours patches) is flushed
// before each clock starts. Every output is compared with the new tree file by file. The ratios are
// of time (ours over the yardstick, below 1 is faster), per round. BM_Summary shows how time and peak
// memory grow with the size. A missing yardstick tool is skipped with a message saying so. Everything
// lives in a scratch folder removed at exit, also when a run fails or is interrupted.
#include "bench/BenchSupport.h"
#include "concurrency/CXThread.h"
#include "datanodes/DNTranslator.h"
#include "foundation/CXDebug.h"
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "system/CXMessageDigest.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::HasTool;
using bench::Seconds;
using bench::Spawn;
using bench::WriteFile;

constexpr size_t kFileSize = 4u << 20;
constexpr size_t kPiece = 1u << 20;

void Quiet(const char*) {}

std::string MD5(const std::string& bytes)
{
    CXString digest = CXMessageDigest::CreateHexMD5(CXString(bytes.data(), static_cast<unsigned long>(bytes.size())));
    return std::string(digest.GetCString(), digest.GetLength());
}

std::string Hex(const unsigned char* bytes, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

// The MD5 of a file's bytes as hex, empty when it cannot be read.
std::string FileMD5(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    std::vector<unsigned char> buffer(kPiece);
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), file)) > 0)
        EVP_DigestUpdate(context, buffer.data(), n);
    bool ok = !ferror(file);
    fclose(file);
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return ok ? Hex(digest, 16) : std::string();
}

// Flushes the file system that holds path, as the patch task does at its commit (syncfs).
bool SyncFileSystem(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    bool ok = syncfs(fd) == 0;
    close(fd);
    return ok;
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
    // True per data record, in the data file's order: an edited file's difference (else a new file).
    std::vector<bool> recordIsDiff;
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
                trees.recordIsDiff.push_back(false);
                WriteFile(folder + "/new/" + name, bytes);
                op("create-file", name, "    destination-checksum \"" + MD5(bytes) + "\"\n", bytes.size());
                data.AddRecord(bytes, MD5(bytes));
            } else if (i < created + edited) {
                trees.edited.push_back(name);
                trees.recordIsDiff.push_back(true);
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
    // The control file carries the data file's size and MD5.
    std::string checksumText = FileMD5(folder + "/data.bin");
    if (checksumText.empty())
        return trees;
    const char* checksum = checksumText.c_str();
    WriteFile(folder + "/control.txt", "orvane-version 1\ndatafilesize " + std::to_string(st.st_size) +
                                           "\ndatafilechecksum \"" + checksum + "\"\npatch-operations {\n" + ops + "}\n");
    trees.ok = true;
    return trees;
}


// True when every new and edited file in folder matches the new tree.
bool MatchesNewTree(const Trees& trees, const std::string& folder, std::string& error)
{
    for (const std::vector<std::string>* list : {&trees.created, &trees.edited})
        for (const std::string& name : *list)
            if (!bench::SameContent(trees.folder + "/new/" + name, folder + "/" + name)) {
                error = folder + "/" + name + " differs from the new tree";
                return false;
            }
    return true;
}

// The seconds since start once what was written to out is on disk, when it matches the new tree;
// -1 (with the error) otherwise. The sync is timed: a run is done when its files are stored.
double SyncedAndChecked(const Trees& trees, const std::string& out, std::chrono::steady_clock::time_point start,
                        std::string& error)
{
    if (!SyncFileSystem(out)) {
        error = "syncfs failed";
        return -1;
    }
    double seconds = Seconds(start);
    return MatchesNewTree(trees, out, error) ? seconds : -1;
}

// Empties and makes again a folder of the scratch tree.
bool FreshFolder(const std::string& folder) { return bench::Run("rm -rf '" + folder + "'") && mkdir(folder.c_str(), 0755) == 0; }

// --- Ours: the task in a freshly executed process ---

// The child's side (main sends --apply-patch-child here): applies the patch in folder to target.
int ApplyPatchChild(const std::string& folder, const std::string& target)
{
    setenv("TMPDIR", folder.c_str(), 1); // the task's log goes there
    g_CXDebugConsoleOutputCallback = &Quiet;
    CXThread::CXInit();
    DNTranslatorInit();
    OrvaneTask_ApplyFilePatches task;
    task.Init(CXURI(("file://" + folder + "/control.txt").c_str()), CXURI(("file://" + folder + "/data.bin").c_str()));
    task.SetTaskFilepath(CXFilePath(target.c_str()));
    task.StartTask();
    OrvaneTask::ProgressInfo record;
    for (;;) {
        task.GetTaskProgress(record);
        // A failed step asks whether to retry; here nobody would answer, so the answer is no and
        // the run fails instead of waiting for ever.
        if (record.state == OrvaneTask::ProgressInfo::STATE_RETRY_QUESTION) {
            fprintf(stderr, "patch_bench: a step failed: %s %s\n", record.error.GetCString(), record.detail.GetCString());
            task.SetRetryResponse(false);
        }
        if ((record.state == OrvaneTask::ProgressInfo::STATE_SUCCEEDED ||
             record.state == OrvaneTask::ProgressInfo::STATE_FAILED) &&
            record.status.IsEmpty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (record.state != OrvaneTask::ProgressInfo::STATE_SUCCEEDED) {
        fprintf(stderr, "patch_bench: the patch failed: %s %s\n", record.error.GetCString(), record.detail.GetCString());
        return 1;
    }
    return 0;
}

std::string SelfPath()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Applies the patch to a fresh copy of the old tree; answers the wall time (from starting the process
// to its end) and the process's peak resident set in KiB.
double ApplyOurs(const Trees& trees, long& peakKiB, std::string& error)
{
    const std::string target = trees.folder + "/target";
    if (!bench::Run("rm -rf '" + target + "' && cp -a '" + trees.folder + "/old' '" + target + "'") ||
        !SyncFileSystem(trees.folder)) {
        error = "could not copy the old tree";
        return -1;
    }
    auto start = std::chrono::steady_clock::now();
    if (!Spawn({SelfPath(), "--apply-patch-child", trees.folder, target}, &peakKiB)) {
        error = "the patch failed";
        return -1;
    }
    double seconds = Seconds(start);
    return MatchesNewTree(trees, target, error) ? seconds : -1;
}

// --- The floor: inflate, write and MD5 in C, in this process ---

class Inflater {
public:
    explicit Inflater(const std::string& path) : m_file(fopen(path.c_str(), "rb")), m_input(kPiece)
    {
        m_ok = m_file && inflateInit(&m_stream) == Z_OK;
    }
    ~Inflater()
    {
        inflateEnd(&m_stream);
        if (m_file)
            fclose(m_file);
    }
    // Inflates exactly size bytes into out.
    bool Pull(void* out, size_t size)
    {
        m_stream.next_out = static_cast<Bytef*>(out);
        m_stream.avail_out = static_cast<uInt>(size);
        while (m_ok && m_stream.avail_out > 0) {
            if (m_stream.avail_in == 0) {
                size_t n = fread(m_input.data(), 1, m_input.size(), m_file);
                if (n == 0)
                    return m_ok = false;
                m_stream.next_in = m_input.data();
                m_stream.avail_in = static_cast<uInt>(n);
            }
            int result = inflate(&m_stream, Z_NO_FLUSH);
            if (result != Z_OK && !(result == Z_STREAM_END && m_stream.avail_out == 0))
                m_ok = false;
        }
        return m_ok;
    }
    uint64_t PullBE(int width)
    {
        unsigned char bytes[8] = {};
        Pull(bytes, static_cast<size_t>(width));
        uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | bytes[i];
        return value;
    }

private:
    FILE* m_file;
    std::vector<unsigned char> m_input;
    z_stream m_stream{};
    bool m_ok;
};

// One output file: bytes gathered into a buffer, hashed as they arrive, written a buffer at a time.
class FloorOutput {
public:
    FloorOutput(const std::string& path, std::vector<unsigned char>& buffer)
        : m_fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)), m_buffer(buffer), m_context(EVP_MD_CTX_new())
    {
        EVP_DigestInit_ex(m_context, EVP_md5(), nullptr);
    }
    ~FloorOutput()
    {
        EVP_MD_CTX_free(m_context);
        if (m_fd >= 0)
            close(m_fd);
    }
    unsigned char* Room(size_t& room)
    {
        room = m_buffer.size() - m_filled;
        return m_buffer.data() + m_filled;
    }
    bool Added(size_t n)
    {
        EVP_DigestUpdate(m_context, m_buffer.data() + m_filled, n);
        m_filled += n;
        return m_filled < m_buffer.size() || Flush();
    }
    bool Flush()
    {
        bool ok = m_fd >= 0 && write(m_fd, m_buffer.data(), m_filled) == static_cast<ssize_t>(m_filled);
        m_filled = 0;
        return ok;
    }
    std::string Finish()
    {
        unsigned char digest[16];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, digest, &length);
        return Flush() ? Hex(digest, 16) : std::string();
    }

private:
    int m_fd;
    std::vector<unsigned char>& m_buffer;
    size_t m_filled = 0;
    EVP_MD_CTX* m_context;
};

double Floor(const Trees& trees, std::string& error)
{
    const std::string out = trees.folder + "/floor-out";
    if (!FreshFolder(out) || !SyncFileSystem(trees.folder)) {
        error = "could not make the floor's folder";
        return -1;
    }
    auto start = std::chrono::steady_clock::now();
    Inflater data(trees.folder + "/data.bin");
    std::vector<unsigned char> buffer(kPiece);
    size_t created = 0, edited = 0;
    for (bool isDiff : trees.recordIsDiff) {
        const std::string& name = isDiff ? trees.edited[edited++] : trees.created[created++];
        FloorOutput output(out + "/" + name, buffer);
        uint64_t left = data.PullBE(8);
        bool ok = true;
        if (!isDiff) {
            while (ok && left > 0) {
                size_t room;
                unsigned char* at = output.Room(room);
                size_t n = left < room ? static_cast<size_t>(left) : room;
                ok = data.Pull(at, n) && output.Added(n);
                left -= n;
            }
        } else {
            int old = open((trees.folder + "/old/" + name).c_str(), O_RDONLY);
            off_t position = 0;
            while (ok && old >= 0 && left > 0) {
                unsigned char command;
                ok = data.Pull(&command, 1);
                uint64_t length = data.PullBE(4);
                left -= 5;
                bool literal = command == 0;
                if (literal) {
                    position += static_cast<off_t>(length);
                    length = data.PullBE(4);
                    left -= 4 + length;
                }
                while (ok && length > 0) {
                    size_t room;
                    unsigned char* at = output.Room(room);
                    size_t n = length < room ? static_cast<size_t>(length) : room;
                    if (literal) {
                        ok = data.Pull(at, n);
                    } else {
                        ok = pread(old, at, n, position) == static_cast<ssize_t>(n);
                        position += static_cast<off_t>(n);
                    }
                    ok = ok && output.Added(n);
                    length -= n;
                }
            }
            if (old >= 0)
                close(old);
            ok = ok && old >= 0;
        }
        unsigned char size;
        char checksum[256];
        ok = ok && data.Pull(&size, 1) && data.Pull(checksum, size);
        if (!ok || output.Finish() != std::string(checksum, size)) {
            error = "the floor could not rebuild " + name;
            return -1;
        }
    }
    return SyncedAndChecked(trees, out, start, error);
}

// --- The xdelta3 route ---

// Copies a file in pieces of a MiB with read and write.
bool CopyFile(const std::string& from, const std::string& to, std::vector<unsigned char>& buffer)
{
    int in = open(from.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = in >= 0 && out >= 0;
    ssize_t n;
    while (ok && (n = read(in, buffer.data(), buffer.size())) > 0)
        ok = write(out, buffer.data(), static_cast<size_t>(n)) == n;
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    return ok;
}

double ApplyXdelta(const Trees& trees, const char* window, std::string& error)
{
    const std::string out = trees.folder + "/xd-out";
    if (!FreshFolder(out) || !SyncFileSystem(trees.folder)) {
        error = "could not make the xdelta3 route's folder";
        return -1;
    }
    std::vector<unsigned char> buffer(kPiece);
    auto start = std::chrono::steady_clock::now();
    for (const std::string& name : trees.edited) {
        std::vector<std::string> arguments = {"xdelta3", "-d", "-f"};
        if (window) {
            arguments.push_back("-B");
            arguments.push_back(window);
        }
        for (const std::string& argument :
             {std::string("-s"), trees.folder + "/old/" + name, trees.folder + "/xd/" + name + ".xd3", out + "/" + name})
            arguments.push_back(argument);
        if (!Spawn(arguments)) {
            error = "xdelta3 -d failed on " + name;
            return -1;
        }
    }
    for (const std::string& name : trees.created)
        if (!CopyFile(trees.folder + "/new/" + name, out + "/" + name, buffer)) {
            error = "could not copy " + name;
            return -1;
        }
    return SyncedAndChecked(trees, out, start, error);
}

// --- The benchmarks ---

struct SizeFigures {
    double oursSeconds = 0;
    long peakKiB = 0;
    double floorRatio = 0, xdeltaRatio = 0, xdeltaDefaultRatio = 0;
};

std::map<long, SizeFigures>& Figures()
{
    static std::map<long, SizeFigures> s_figures;
    return s_figures;
}

void BM_Patch(benchmark::State& state)
{
    const long mebibytes = static_cast<long>(state.range(0));
    const std::string& scratch = bench::Scratch("patchbench");
    if (scratch.empty()) {
        state.SkipWithError("could not make the scratch folder");
        return;
    }
    Trees trees = MakeTrees(scratch + "/" + std::to_string(mebibytes), static_cast<size_t>(mebibytes) << 20);
    if (!trees.ok) {
        state.SkipWithError("the trees could not be made");
        return;
    }
    std::vector<bench::Yardstick> yardsticks = {
        {"the floor (inflate, write, MD5 in C)", "floor", [&](std::string& error) { return Floor(trees, error); }}};
    const bool haveXdelta = HasTool("xdelta3");
    if (haveXdelta) {
        for (const std::string& name : trees.edited)
            if (!Spawn({"xdelta3", "-e", "-f", "-s", trees.folder + "/old/" + name, trees.folder + "/new/" + name,
                        trees.folder + "/xd/" + name + ".xd3"})) {
                state.SkipWithError("xdelta3 -e failed");
                return;
            }
        yardsticks.push_back({"the xdelta3 route (-B 8388608)", "xdelta3_B8M",
                              [&](std::string& error) { return ApplyXdelta(trees, "8388608", error); }});
        yardsticks.push_back({"the xdelta3 route (default window)", "xdelta3_default",
                              [&](std::string& error) { return ApplyXdelta(trees, nullptr, error); }});
    } else {
        (void)bench::MissingTool("xdelta3", "xdelta3");
    }
    long peakKiB = 0;
    auto figures = bench::InterleaveAll(
        state, "whole patch, " + std::to_string(mebibytes) + " MiB", bench::Rounds(5), bench::RatioKind::Time,
        [&](std::string& error) {
            long peak = 0;
            double seconds = ApplyOurs(trees, peak, error);
            peakKiB = std::max(peakKiB, peak);
            return seconds;
        },
        yardsticks);
    // Each size's trees go once measured: the next size needs the room.
    (void)bench::Run("rm -rf '" + trees.folder + "'");
    if (figures.empty())
        return;
    state.counters["peak_MiB"] = peakKiB / 1024.0;
    state.counters["MiB/s"] = static_cast<double>(trees.newBytes) / (1 << 20) / figures[0].ours.median;
    SizeFigures& size = Figures()[mebibytes];
    size.oursSeconds = figures[0].ours.median;
    size.peakKiB = peakKiB;
    size.floorRatio = figures[0].ratio.median;
    if (figures.size() == 3) {
        size.xdeltaRatio = figures[1].ratio.median;
        size.xdeltaDefaultRatio = figures[2].ratio.median;
    }
}
BENCHMARK(BM_Patch)->Arg(64)->Arg(256)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// How time and peak memory grow with the patch's size (run after the sizes).
void BM_Summary(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(0.001);
    for (const auto& [mebibytes, size] : Figures())
        printf("whole patch %4ld MiB: ours median %.2f s (%.0f MiB/s), peak %.1f MiB; time over the floor %.2f, "
               "over the xdelta3 route -B 8388608 %.2f, default window %.2f\n",
               mebibytes, size.oursSeconds, static_cast<double>(mebibytes) / size.oursSeconds, size.peakKiB / 1024.0,
               size.floorRatio, size.xdeltaRatio, size.xdeltaDefaultRatio);
    fflush(stdout);
}
BENCHMARK(BM_Summary)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--apply-patch-child") == 0)
        return ApplyPatchChild(argv[2], argv[3]);
    return bench::RunBenchmarks(argc, argv);
}
