// The whole patch procedure on a pair of trees of 64, 256 and 512 MiB (about 40% new files, 40% edited
// binaries with scattered changes, 20% unchanged; 4 MiB files), applied from a local installation
// data file through the task interface, beside two yardsticks, interleaved round by round:
//  - the fair floor: the same visible work as ours, written plainly in C, in a freshly executed process
//    of its own (this program started with --fair-floor-child) on a fresh copy of the old tree, as
//    ours: the MD5 of the whole data file checked before any of it is used, the data inflated with
//    zlib, each edited file's old contents checked by their MD5 and the file rebuilt from them and the
//    difference, each new and edited file written into a staging folder in the target with the MD5
//    of every written byte checked before the next file, then the commit: the file system flushed,
//    each replaced file given a backup name (a hard link) and the staged file renamed over it, the
//    file system flushed again, the backups and the staging folder deleted. One thread, no log.
//  - the xdelta3 route, in a freshly executed process of its own (this program started with
//    --xdelta-route-child), as ours and the fair floor: `xdelta3 -d` run once per edited file (its
//    deltas made beforehand with `xdelta3 -e`), once with `-B 8388608` and once with its default
//    window, the new files copied by that process (uncompressed: this route inflates nothing for
//    them), the file system flushed.
// Through the worker (BM_PatchThroughWorker, 256 MiB): the same patch as the program's built-in patch
// of a copy of the privileged worker, started as root and driven over its line protocol (the start,
// its progress lines, its end) as the wizard drives it, beside ours in its own process, interleaved;
// the ratio is the worker's time over ours (at most 1.05 is the target). The worker keeps its log and
// temporary files in root's own temporary folder /tmp/kolm-0, and works on no product below a folder
// others may change (the scratch folder may lie in /tmp): the benchmark moves into a mount namespace
// of its own, lays scratch folders over root's places there and reaches its trees through a folder
// of root's own (OrvaneTestRootsPlaces), as the end-to-end tests do.
// Ours runs in a freshly executed process (this program, started again with --apply-patch-child). Its
// peak memory is the high-water mark of its own resident set (VmHWM), which it reads itself as it
// ends and leaves in a file: wait4's ru_maxrss would not do, as a child spawned from this process
// inherits this process's resident set as its starting maximum. The patch
// task flushes the target's file system at its commit, so each yardstick ends with syncfs too, and
// whatever the setup left unwritten (the trees, the copy of the old tree ours patches) is flushed
// before each clock starts. Every output is compared with the new tree file by file. The ratios are
// of time (ours over the yardstick, below 1 is faster), per round. BM_Summary shows how time and peak
// memory grow with the size. A missing yardstick tool is skipped with a message saying so. Everything
// lives in a scratch folder removed at exit, also when a run fails or is interrupted.
//
// The figure is the time over the fair floor, both sides freshly executed processes: a floor run
// inside this process (the inflate, write and MD5 work alone) was spared a process's start and
// ran on this process's warm heap, and so printed a figure that flattered it. The figures depend on
// the disk: where writing is slow, the final flushes wait for everything; on a disk that takes
// 1 GB/s they cost little.
#include "app/OrvaneTestRootsPlaces.h"
#include "bench/BenchSupport.h"
#include "bench/PatchTreesSupport.h"
#include "concurrency/CXThread.h"
#include "datanodes/DNTranslator.h"
#include "foundation/CXDebug.h"
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "platform/posix/CXPlatformGlue.h"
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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char* const kWorkerProgram = KOLM_WORKER_PROGRAM;

using bench::FileMD5;
using bench::HasTool;
using bench::Hex;
using bench::kFileSize;
using bench::kPiece;
using bench::MakeTrees;
using bench::MatchesNewTree;
using bench::Seconds;
using bench::Spawn;
using bench::Trees;
using bench::WriteFile;

void Quiet(const char*) {}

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

// Empties and makes again a folder of the scratch tree.
bool FreshFolder(const std::string& folder) { return bench::Run("rm -rf '" + folder + "'") && mkdir(folder.c_str(), 0755) == 0; }

// --- Ours: the task in a freshly executed process ---

// The high-water mark of this process's resident set (VmHWM) in KiB, 0 when unknown.
long OwnPeakKiB()
{
    FILE* status = fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    long kib = 0;
    char line[256];
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    fclose(status);
    return kib;
}

// Where the child leaves its peak resident set.
std::string PeakFile(const std::string& folder) { return folder + "/child-peak-kib"; }

// The child's side (main sends --apply-patch-child here): applies the patch in folder to target and
// leaves its peak resident set in PeakFile(folder).
int ApplyPatchChild(const std::string& folder, const std::string& target)
{
    setenv("TMPDIR", folder.c_str(), 1); // the task's log goes there
    // Run as root, the log goes to root's own temporary folder whatever TMPDIR says: made in the
    // folder here, not in the machine's /tmp.
    SetTempFolderRootForTesting(folder.c_str());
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
    FILE* peak = fopen(PeakFile(folder).c_str(), "w");
    if (!peak)
        return 1;
    fprintf(peak, "%ld\n", OwnPeakKiB());
    return fclose(peak) == 0 ? 0 : 1;
}

using bench::SelfPath;

// The processor time of this process's waited-for children so far, in seconds.
double ChildrenProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processors this process may run on (taskset narrows them; the children inherit that).
int ProcessorsAllowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// Applies the patch to a fresh copy of the old tree; answers the wall time (from starting the process
// to its end) and the process's peak resident set in KiB (its own VmHWM, which it leaves in a file),
// and with cores the processor time it took over that wall time (the cores it kept busy). program
// is this benchmark's own executable or, for the earlier build's road, that build's.
double ApplyOurs(const Trees& trees, long& peakKiB, std::string& error, double* cores = nullptr,
                 const std::string& program = SelfPath())
{
    const std::string target = trees.folder + "/target";
    if (!bench::Run("rm -rf '" + target + "' && cp -a '" + trees.folder + "/old' '" + target + "'") ||
        !SyncFileSystem(trees.folder)) {
        error = "could not copy the old tree";
        return -1;
    }
    unlink(PeakFile(trees.folder).c_str());
    const double processorBefore = ChildrenProcessorSeconds();
    auto start = std::chrono::steady_clock::now();
    if (!Spawn({program, "--apply-patch-child", trees.folder, target})) {
        error = "the patch failed";
        return -1;
    }
    double seconds = Seconds(start);
    if (cores)
        *cores = seconds > 0 ? (ChildrenProcessorSeconds() - processorBefore) / seconds : 0;
    peakKiB = 0;
    if (FILE* peak = fopen(PeakFile(trees.folder).c_str(), "r")) {
        if (fscanf(peak, "%ld", &peakKiB) != 1)
            peakKiB = 0;
        fclose(peak);
    }
    if (peakKiB <= 0) {
        error = "the child left no peak memory figure";
        return -1;
    }
    return MatchesNewTree(trees, target, error) ? seconds : -1;
}

// --- The same patch through the privileged worker ---

// The worker's application folder: a copy of the worker, its configuration naming the trees' control
// and data files (linked in) as its built-in patch. The anchor is the last file, one the patch leaves
// alone.
bool MakeWorkerFolder(const Trees& trees, size_t size, const std::string& worker = kWorkerProgram,
                      const std::string& folder = "worker-app")
{
    const std::string app = trees.folder + "/" + folder;
    const std::string anchor = "file-" + std::to_string(size / kFileSize - 1) + ".bin";
    return FreshFolder(app) && mkdir((app + "/data").c_str(), 0755) == 0 &&
           bench::Run("cp '" + worker + "' '" + app + "/orvane-patcher-worker'") &&
           link((trees.folder + "/control.txt").c_str(), (app + "/data/control.txt").c_str()) == 0 &&
           link((trees.folder + "/data.bin").c_str(), (app + "/data/data.bin").c_str()) == 0 &&
           bench::WriteFile(app + "/data/patch-config.txt",
                            "application-bundle-id \"com.example.patch-bench\"\n"
                            "patch-anchor-file \"" + anchor + "\"\n"
                            "patch-control-file \"control.txt\"\n"
                            "patch-data-file \"data.bin\"\n") &&
           true;
}

// Applies the patch to a fresh copy of the old tree through the worker, as root; answers the wall
// time from starting the worker to its end, with the protocol read as the wizard reads it.
double ApplyThroughWorker(const Trees& trees, std::string& error, const std::string& folder = "worker-app")
{
    const std::string target = trees.folder + "/target";
    if (!bench::Run("rm -rf '" + target + "' && cp -a '" + trees.folder + "/old' '" + target + "'") ||
        !SyncFileSystem(trees.folder)) {
        error = "could not copy the old tree";
        return -1;
    }
    const std::string program = trees.folder + "/" + folder + "/orvane-patcher-worker";
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = "socketpair failed";
        return -1;
    }
    auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only system calls from here to the exec.
        const int quiet = open("/dev/null", O_WRONLY);
        if (dup2(pair[1], 0) < 0 || dup2(pair[1], 1) < 0 || quiet < 0 || dup2(quiet, 2) < 0)
            _exit(126);
        const char* argv[] = {program.c_str(), "--target", target.c_str(), "--escalationstage", "1", nullptr};
        execv(program.c_str(), const_cast<char* const*>(argv));
        _exit(127);
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        error = "fork failed";
        return -1;
    }
    const char startLine[] = "start\n";
    bool said = send(pair[0], startLine, sizeof startLine - 1, MSG_NOSIGNAL) == sizeof startLine - 1;
    // The lines as they come: every progress line is read, as the wizard's reader thread reads them.
    std::string heard, last;
    char buffer[16384];
    for (ssize_t n; (n = read(pair[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        heard.append(buffer, static_cast<size_t>(n));
        const size_t end = heard.rfind('\n');
        if (end != std::string::npos) {
            const size_t begin = heard.rfind('\n', end - 1);
            last = heard.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
            heard.erase(0, end + 1);
        }
    }
    close(pair[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double seconds = Seconds(start);
    if (!said || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || last != "end\t4") {
        error = "the worker's patch failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                ", last line '" + last + "')";
        return -1;
    }
    return MatchesNewTree(trees, target, error) ? seconds : -1;
}

std::string LoadAverage()
{
    std::string text;
    bench::ReadFile("/proc/loadavg", text);
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// --- The inflating and the rebuilding of files, in C, for the fair floor ---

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

// Rebuilds one file from its difference records (left bytes of them in data): a literal run comes
// from the data, a copy from the old file at the running position. False when either ends too soon.
bool RebuildFromDifference(Inflater& data, FloorOutput& output, int old, uint64_t left)
{
    bool ok = true;
    off_t position = 0;
    while (ok && left > 0) {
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
    return ok;
}

// --- The fair floor: the same work as ours in C, in a process of its own ---

// What the fair floor is told besides the control file's operations, which it does not parse: the
// data file's MD5, then per data record in order "c <name>" (a new file) or "e <name> <old MD5>" (an
// edited file). Written once per pair of trees, outside any clock.
std::string FairFloorManifest(const Trees& trees) { return trees.folder + "/fair-floor.txt"; }

bool WriteFairFloorManifest(const Trees& trees)
{
    std::string text = FileMD5(trees.folder + "/data.bin") + "\n";
    size_t created = 0, edited = 0;
    for (bool isDiff : trees.recordIsDiff) {
        if (isDiff) {
            const std::string& name = trees.edited[edited++];
            text += "e " + name + " " + FileMD5(trees.folder + "/old/" + name) + "\n";
        } else {
            text += "c " + trees.created[created++] + "\n";
        }
    }
    return WriteFile(FairFloorManifest(trees), text);
}

// The child's side (main sends --fair-floor-child here): patches target with the data of folder.
int FairFloorChild(const std::string& folder, const std::string& target)
{
    std::string manifest;
    if (!bench::ReadFile(folder + "/fair-floor.txt", manifest))
        return 1;
    struct Record {
        bool isDiff;
        std::string name, sourceMD5;
    };
    std::vector<Record> records;
    std::string dataMD5;
    for (size_t start = 0; start < manifest.size();) {
        size_t end = manifest.find('\n', start);
        const std::string line = manifest.substr(start, end - start);
        start = end == std::string::npos ? manifest.size() : end + 1;
        if (dataMD5.empty()) {
            dataMD5 = line;
            continue;
        }
        const size_t space = line.find(' ', 2);
        records.push_back({line[0] == 'e', line.substr(2, space == std::string::npos ? std::string::npos : space - 2),
                           space == std::string::npos ? std::string() : line.substr(space + 1)});
    }
    // The data file is checked whole before any of it is used.
    if (FileMD5(folder + "/data.bin") != dataMD5) {
        fprintf(stderr, "patch_bench: the data file's MD5 differs\n");
        return 1;
    }
    const std::string staging = target + "/patcher-temp";
    if (mkdir(staging.c_str(), 0700) != 0)
        return 1;
    Inflater data(folder + "/data.bin");
    std::vector<unsigned char> buffer(kPiece);
    for (const Record& record : records) {
        const std::string path = target + "/" + record.name;
        FloorOutput output(staging + "/" + record.name, buffer);
        uint64_t left = data.PullBE(8);
        bool ok = true;
        if (!record.isDiff) {
            while (ok && left > 0) {
                size_t room;
                unsigned char* at = output.Room(room);
                size_t n = left < room ? static_cast<size_t>(left) : room;
                ok = data.Pull(at, n) && output.Added(n);
                left -= n;
            }
        } else {
            // The old contents are checked before they are used.
            if (FileMD5(path) != record.sourceMD5) {
                fprintf(stderr, "patch_bench: %s is not the expected old file\n", record.name.c_str());
                return 1;
            }
            int old = open(path.c_str(), O_RDONLY);
            ok = ok && old >= 0 && RebuildFromDifference(data, output, old, left);
            if (old >= 0)
                close(old);
            ok = ok && old >= 0;
        }
        // Each written file's MD5 is checked before the next file starts.
        unsigned char size;
        char checksum[256];
        ok = ok && data.Pull(&size, 1) && data.Pull(checksum, size);
        if (!ok || output.Finish() != std::string(checksum, size)) {
            fprintf(stderr, "patch_bench: the fair floor could not rebuild %s\n", record.name.c_str());
            return 1;
        }
    }
    // The commit: the staged files on disk, then each replaced file kept under a second name while the
    // staged file is renamed over it, the renames on disk, then the backups and the staging folder go.
    if (!SyncFileSystem(target))
        return 1;
    std::vector<std::string> backups;
    for (const Record& record : records) {
        const std::string path = target + "/" + record.name;
        if (record.isDiff) {
            backups.push_back(staging + "/" + record.name + ".old");
            if (link(path.c_str(), backups.back().c_str()) != 0)
                return 1;
        }
        if (rename((staging + "/" + record.name).c_str(), path.c_str()) != 0)
            return 1;
    }
    if (!SyncFileSystem(target))
        return 1;
    for (const std::string& backup : backups)
        if (unlink(backup.c_str()) != 0)
            return 1;
    return rmdir(staging.c_str()) == 0 ? 0 : 1;
}

// Applies the patch to a fresh copy of the old tree with the fair floor; answers the wall time from
// starting its process to its end.
double FairFloor(const Trees& trees, std::string& error)
{
    const std::string target = trees.folder + "/fair-floor-target";
    if (!bench::Run("rm -rf '" + target + "' && cp -a '" + trees.folder + "/old' '" + target + "'") ||
        !SyncFileSystem(trees.folder)) {
        error = "could not copy the old tree for the fair floor";
        return -1;
    }
    auto start = std::chrono::steady_clock::now();
    if (!Spawn({SelfPath(), "--fair-floor-child", trees.folder, target})) {
        error = "the fair floor failed";
        return -1;
    }
    double seconds = Seconds(start);
    struct stat info;
    if (lstat((target + "/patcher-temp").c_str(), &info) == 0) {
        error = "the fair floor left its staging folder";
        return -1;
    }
    const bool matches = MatchesNewTree(trees, target, error);
    (void)bench::Run("rm -rf '" + target + "'"); // the room is needed by the next side
    return matches ? seconds : -1;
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

// The child's side (main sends --xdelta-route-child here): rebuilds each edited file of folder with
// `xdelta3 -d` (window "-" for its default), copies each new file, all into out, then flushes out's
// file system. The names come from the fair floor's list, in the same order.
int XdeltaRouteChild(const std::string& folder, const std::string& out, const std::string& window)
{
    std::string manifest;
    if (!bench::ReadFile(folder + "/fair-floor.txt", manifest))
        return 1;
    std::vector<unsigned char> buffer(kPiece);
    bool first = true;
    for (size_t start = 0; start < manifest.size();) {
        size_t end = manifest.find('\n', start);
        const std::string line = manifest.substr(start, end - start);
        start = end == std::string::npos ? manifest.size() : end + 1;
        if (first || line.size() < 3) {
            first = false; // the data file's MD5: this route does not use the data file
            continue;
        }
        const size_t space = line.find(' ', 2);
        const std::string name = line.substr(2, space == std::string::npos ? std::string::npos : space - 2);
        if (line[0] == 'c') {
            if (!CopyFile(folder + "/new/" + name, out + "/" + name, buffer))
                return 1;
            continue;
        }
        std::vector<std::string> arguments = {"xdelta3", "-d", "-f"};
        if (window != "-") {
            arguments.push_back("-B");
            arguments.push_back(window);
        }
        for (const std::string& argument :
             {std::string("-s"), folder + "/old/" + name, folder + "/xd/" + name + ".xd3", out + "/" + name})
            arguments.push_back(argument);
        if (!Spawn(arguments)) {
            fprintf(stderr, "patch_bench: xdelta3 -d failed on %s\n", name.c_str());
            return 1;
        }
    }
    return SyncFileSystem(out) ? 0 : 1;
}

// The xdelta3 route in a freshly executed process of its own, as ours and the fair floor run; the
// wall time from starting it to its end.
double ApplyXdelta(const Trees& trees, const char* window, std::string& error)
{
    const std::string out = trees.folder + "/xd-out";
    if (!FreshFolder(out) || !SyncFileSystem(trees.folder)) {
        error = "could not make the xdelta3 route's folder";
        return -1;
    }
    auto start = std::chrono::steady_clock::now();
    if (!Spawn({SelfPath(), "--xdelta-route-child", trees.folder, out, window ? window : "-"})) {
        error = "the xdelta3 route failed";
        return -1;
    }
    double seconds = Seconds(start);
    return MatchesNewTree(trees, out, error) ? seconds : -1;
}

// --- The benchmarks ---

// The trees' size for a size argument in MiB (a few files in quick mode).
size_t PatchBytes(long mebibytes) { return bench::FullOrQuick<size_t>(static_cast<size_t>(mebibytes) << 20, 16u << 20); }

struct SizeFigures {
    double oursSeconds = 0;
    long peakKiB = 0;
    double fairFloorRatio = 0, xdeltaRatio = 0, xdeltaDefaultRatio = 0;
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
    Trees trees = MakeTrees(scratch + "/" + std::to_string(mebibytes), PatchBytes(mebibytes));
    if (!trees.ok) {
        state.SkipWithError("the trees could not be made");
        return;
    }
    if (!WriteFairFloorManifest(trees)) {
        state.SkipWithError("could not write the fair floor's list");
        return;
    }
    // No yardstick runs inside this process: ours runs as a process, and a side spared that start
    // (and sharing this process's warm heap) would flatter or shame ours by the difference.
    std::vector<bench::Yardstick> yardsticks = {
        {"the fair floor (the same checks, staging, replacing and deleting, as a process)", "fair_floor",
         [&](std::string& error) { return FairFloor(trees, error); }}};
    // KOLM_PATCH_BENCH_NO_XDELTA=1 leaves the xdelta3 routes out (they take most of a round's time when
    // only ours against the fair floor or an earlier build is wanted).
    const char* noXdelta = getenv("KOLM_PATCH_BENCH_NO_XDELTA");
    const bool leaveOutXdelta = noXdelta && *noXdelta && strcmp(noXdelta, "0") != 0;
    const bool haveXdelta = !leaveOutXdelta && HasTool("xdelta3");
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
    } else if (!leaveOutXdelta) {
        (void)bench::MissingTool("xdelta3", "xdelta3");
    }
    // KOLM_BASELINE_PATCH_BENCH names this benchmark as built from an earlier tree: its own road (the
    // task of that build, in a process of its own) runs as one more contender in the same rounds, and
    // the ratio of this build's time over it is what a change gained, with the cores each kept busy.
    const char* baseline = getenv("KOLM_BASELINE_PATCH_BENCH");
    const bool haveBaseline = baseline && *baseline;
    std::vector<double> oursCores, baselineCores;
    long baselinePeakKiB = 0;
    if (haveBaseline)
        yardsticks.push_back({"the earlier build's road (KOLM_BASELINE_PATCH_BENCH)", "earlier_build",
                              [&](std::string& error) {
                                  long peak = 0;
                                  double cores = 0;
                                  const double seconds = ApplyOurs(trees, peak, error, &cores, baseline);
                                  baselineCores.push_back(cores);
                                  baselinePeakKiB = std::max(baselinePeakKiB, peak);
                                  return seconds;
                              }});
    const std::string loadBefore = LoadAverage();
    long peakKiB = 0;
    auto figures = bench::InterleaveAll(
        state, "whole patch, " + std::to_string(mebibytes) + " MiB", bench::Rounds(5), bench::RatioKind::Time,
        [&](std::string& error) {
            long peak = 0;
            double cores = 0;
            double seconds = ApplyOurs(trees, peak, error, &cores);
            oursCores.push_back(cores);
            peakKiB = std::max(peakKiB, peak);
            return seconds;
        },
        yardsticks);
    if (haveBaseline && !figures.empty()) {
        auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values.empty() ? 0.0 : values[values.size() / 2];
        };
        const bench::PairFigures& earlier = figures.back();
        // The targets on the whole machine; on two processors (taskset) the larger sizes at most 0.9.
        const double target = mebibytes < 256 ? 1.0 : ProcessorsAllowed() <= 2 ? 0.9 : mebibytes >= 512 ? 0.55 : 0.6;
        printf("whole patch %ld MiB on %d processors: this build median %.3f s (%.3f-%.3f) on %.2f cores, peak %.1f "
               "MiB; the earlier build median %.3f s (%.3f-%.3f) on %.2f cores, peak %.1f MiB; ratio median %.3f "
               "(min %.3f, max %.3f), target at most %.2f: %s; load average %s before, %s after\n",
               mebibytes, ProcessorsAllowed(), earlier.ours.median, earlier.ours.min, earlier.ours.max,
               median(oursCores), peakKiB / 1024.0, earlier.yardstick.median, earlier.yardstick.min,
               earlier.yardstick.max, median(baselineCores), baselinePeakKiB / 1024.0, earlier.ratio.median,
               earlier.ratio.min, earlier.ratio.max, target, earlier.ratio.median <= target ? "met" : "MISSED",
               loadBefore.c_str(), LoadAverage().c_str());
        fflush(stdout);
    }
    // Each size's trees go once measured: the next size needs the room.
    (void)bench::Run("rm -rf '" + trees.folder + "'");
    if (figures.empty())
        return;
    state.counters["peak_MiB"] = peakKiB / 1024.0;
    state.counters["MiB/s"] = static_cast<double>(trees.newBytes) / (1 << 20) / figures[0].ours.median;
    SizeFigures& size = Figures()[mebibytes];
    size.oursSeconds = figures[0].ours.median;
    size.peakKiB = peakKiB;
    size.fairFloorRatio = figures[0].ratio.median;
    if (haveXdelta && figures.size() >= 3) {
        size.xdeltaRatio = figures[1].ratio.median;
        size.xdeltaDefaultRatio = figures[2].ratio.median;
    }
}
void PatchSizes(benchmark::internal::Benchmark* benchmark) { bench::AddArguments(benchmark, {{64}, {256}, {512}}); }
BENCHMARK(BM_Patch)->Apply(PatchSizes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The benchmark's scratch folder as the worker reaches it: root's places (its temporary folder among
// them) laid over by folders of the scratch folder in a mount namespace of this process's own, made
// once, and the scratch folder reached through a folder of root's own. Empty, with why, when that
// cannot be done.
std::string WorkersScratch(std::string& why)
{
    static std::string s_why;
    static const std::string s_reached = []() -> std::string {
        const std::string& scratch = bench::Scratch("patchbench");
        if (scratch.empty()) {
            s_why = "could not make the scratch folder";
            return std::string();
        }
        std::string failure = bench::KeepRootsPlacesInScratch();
        const std::string reached = failure.empty() ? bench::RootsPlaces().ReachThroughRootsOwn(scratch, &failure) : scratch;
        if (!failure.empty()) {
            s_why = "run as root, the benchmark keeps the worker's places in its scratch folder through a mount "
                    "namespace of its own, and cannot make one: " + failure;
            return std::string();
        }
        return reached;
    }();
    why = s_why;
    return s_reached;
}

// The whole root patch through the worker beside ours in its own process, interleaved round by round.
void BM_PatchThroughWorker(benchmark::State& state)
{
    const long mebibytes = static_cast<long>(state.range(0));
    if (!*kWorkerProgram || geteuid() != 0) {
        state.SkipWithError(*kWorkerProgram ? "the worker is the privileged half: run the benchmark as root"
                                            : "the worker is not part of this build");
        return;
    }
    std::string why;
    const std::string scratch = WorkersScratch(why);
    if (scratch.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const size_t size = PatchBytes(mebibytes);
    Trees trees = MakeTrees(scratch + "/worker-" + std::to_string(mebibytes), size);
    if (!trees.ok || !MakeWorkerFolder(trees, size)) {
        state.SkipWithError("the trees or the worker's folder could not be made");
        return;
    }
    // KOLM_BASELINE_WORKER names the worker of an earlier build, run as a third contender in the same
    // rounds: the ratio of this build's worker over it is what a change costs.
    const char* baseline = getenv("KOLM_BASELINE_WORKER");
    if (baseline && *baseline && !MakeWorkerFolder(trees, size, baseline, "baseline-app")) {
        state.SkipWithError("the earlier build's worker could not be laid out");
        return;
    }
    const std::string loadBefore = LoadAverage();
    const int rounds = bench::Rounds(7);
    std::vector<bench::Yardstick> others = {
        {"ours in a process of its own (the task in the process, no protocol)", "in_process", [&](std::string& error) {
             long peak = 0;
             return ApplyOurs(trees, peak, error);
         }}};
    if (baseline && *baseline)
        others.push_back({"the worker of an earlier build (KOLM_BASELINE_WORKER)", "baseline_worker",
                          [&](std::string& error) { return ApplyThroughWorker(trees, error, "baseline-app"); }});
    auto figures = bench::InterleaveAll(
        state, "whole root patch, " + std::to_string(mebibytes) + " MiB, through the worker", rounds,
        bench::RatioKind::Time, [&](std::string& error) { return ApplyThroughWorker(trees, error); }, others);
    (void)bench::Run("rm -rf '" + trees.folder + "'");
    if (figures.empty())
        return;
    printf("whole root patch %ld MiB, %d rounds: through the worker median %.3f s (%.3f-%.3f), in the process median "
           "%.3f s (%.3f-%.3f); ratio median %.3f (min %.3f, max %.3f), target at most 1.05: %s; load average %s "
           "before, %s after\n",
           mebibytes, rounds, figures[0].ours.median, figures[0].ours.min, figures[0].ours.max,
           figures[0].yardstick.median, figures[0].yardstick.min, figures[0].yardstick.max, figures[0].ratio.median,
           figures[0].ratio.min, figures[0].ratio.max, figures[0].ratio.median <= 1.05 ? "met" : "MISSED",
           loadBefore.c_str(), LoadAverage().c_str());
    if (figures.size() > 1)
        printf("whole root patch %ld MiB: this build's worker over the earlier build's, ratio median %.3f (min %.3f, "
               "max %.3f); the earlier worker's median %.3f s\n",
               mebibytes, figures[1].ratio.median, figures[1].ratio.min, figures[1].ratio.max, figures[1].yardstick.median);
    fflush(stdout);
}
BENCHMARK(BM_PatchThroughWorker)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// How time and peak memory grow with the patch's size (run after the sizes).
void BM_Summary(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(0.001);
    // One figure a size: ours over the fair floor, both as freshly executed processes, interleaved.
    for (const auto& [mebibytes, size] : Figures())
        printf("whole patch %4ld MiB: time over the fair floor %.2f (both sides freshly executed processes, "
               "interleaved; ours median %.2f s, peak %.1f MiB)\n",
               mebibytes, size.fairFloorRatio, size.oursSeconds, size.peakKiB / 1024.0);
    fflush(stdout);
}
BENCHMARK(BM_Summary)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--apply-patch-child") == 0)
        return ApplyPatchChild(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "--fair-floor-child") == 0)
        return FairFloorChild(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "--xdelta-route-child") == 0)
        return XdeltaRouteChild(argv[2], argv[3], argv[4]);
    // The trees of the larger sizes are too large for a memory-backed /tmp.
    setenv("TMPDIR", "/var/tmp", 0);
    return bench::RunBenchmarks(argc, argv);
}
