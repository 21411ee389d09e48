// Downloads of 256 MiB from a loopback server into a file, over HTTP and over HTTPS, by our client
// (CXHTTPContext) and by curl, the tool a user would reach for, against the same server; the same over
// HTTP and HTTPS in chunks (as a server that does not know the length ahead sends it), a table of chunk
// sizes from 1 byte (where the reading of each chunk's size line weighs) to 16 KiB (where the copying
// of the bytes does), the smaller chunks over a smaller body so that each row reads about as many
// chunks as its neighbour, at most 256 MiB; and runs of
// small requests (a reply of 1 KiB, as a patch lookup or a headless check gets), where the reading of
// the reply's head and the connection's set-up weigh rather than the body. The two
// sides are interleaved download by download and the speed ratio (ours over curl, above 1 is faster)
// taken pair by pair (bench::Interleave). Both sides run as a process per download: curl as it is
// used, ours as this program started again (--download-child), which makes one CXHTTPContext,
// downloads and ends; each side's time runs from the spawn to the process's end, so neither is
// spared a process's start. libcurl's headers are not a dependency of this project. Every downloaded file is checked by its MD5 outside the clock. The
// download lands in a scratch folder removed at exit, also when a run fails or is interrupted.
#include "bench/BenchSupport.h"
#include "streams/CXHTTPContext.h"
#include "streams/CXStreamFile.h"
#include "streams/CXTestTrustStore.h"
#include "streams/DNSResolverCore.h"
#include "system/CXDataFilePath.h"
#include "system/CXMessageDigest.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// A whole number of blocks (Block below).
const size_t kBodySize = bench::FullOrQuick<size_t>(256u << 20, 8u << 20);
const char* kHost = "bench.test";
// The small reply's size.
const size_t kSmallSize = 1024;
// The chunk sizes of the chunked downloads' table (each divides a block).
const std::vector<int64_t> kChunkSizes = {1, 8, 64, 1024, 16384};

// The body's size in a download: the whole for one by its length (chunkSize 0), else two blocks a
// byte of chunk, within the whole.
size_t BodySize(size_t chunkSize)
{
    return chunkSize == 0 ? kBodySize : std::min(kBodySize, chunkSize * 2 * (1u << 20));
}

class BenchResolver : public DNSResolverCore {
public:
    void Resolve(const CXString&, CXString& result) override { result = "127.0.0.1"; }
};

// The body is this block over and over; its last bytes differ per block so that a download that
// repeats or drops a block does not pass the check.
const std::string& Block()
{
    static const std::string s_block = [] {
        std::string text(1 << 20, 0);
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>(i * 131 + (i >> 9));
        return text;
    }();
    return s_block;
}

std::string BlockNumbered(size_t index)
{
    std::string block = Block();
    std::string number = std::to_string(index);
    block.replace(block.size() - number.size(), number.size(), number);
    return block;
}

// The MD5 of a body of `size` bytes (a whole number of blocks), made once for each size.
const std::string& ExpectedMD5(size_t size)
{
    static std::map<size_t, std::string> s_made;
    std::string& s_md5 = s_made[size];
    if (s_md5.empty())
        s_md5 = [size] {
        // OpenSSL's incremental MD5 (ours hashes whole texts or streams): 256 MiB need not be held.
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_md5(), nullptr);
        for (size_t index = 0; index < size / Block().size(); ++index) {
            std::string block = BlockNumbered(index);
            EVP_DigestUpdate(context, block.data(), block.size());
        }
        unsigned char digest[16];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        EVP_MD_CTX_free(context);
        std::string hex;
        for (unsigned char byte : digest) {
            hex.push_back("0123456789abcdef"[byte >> 4]);
            hex.push_back("0123456789abcdef"[byte & 15]);
        }
        return hex;
    }();
    return s_md5;
}

// The small reply's body.
const std::string& SmallBody()
{
    static const std::string s_body = [] {
        std::string text(kSmallSize, 0);
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('a' + i % 26);
        return text;
    }();
    return s_body;
}

void ServeBody(CXTestConnection& connection)
{
    const std::string head = connection.ReadRequestHead();
    if (head.empty())
        return;
    if (head.compare(0, 11, "GET /small/") == 0) {
        // The server ends each connection after its reply, and says so.
        connection.Write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                         std::to_string(kSmallSize) + "\r\nConnection: close\r\n\r\n" + SmallBody());
        return;
    }
    // "GET /chunked/<size> ": in chunks of that size; anything else by its length.
    const size_t chunkSize = head.compare(0, 13, "GET /chunked/") == 0 ? strtoul(head.c_str() + 13, nullptr, 10) : 0;
    const bool chunked = chunkSize > 0;
    const size_t bodySize = BodySize(chunkSize);
    connection.Write(chunked ? std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                             : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n");
    char size[32];
    snprintf(size, sizeof(size), "%zx\r\n", chunkSize);
    for (size_t index = 0; index < bodySize / Block().size(); ++index) {
        std::string block = BlockNumbered(index);
        if (chunked) {
            std::string framed;
            framed.reserve(block.size() + block.size() / chunkSize * 16);
            for (size_t at = 0; at < block.size(); at += chunkSize)
                framed.append(size).append(block, at, chunkSize).append("\r\n");
            block = std::move(framed);
        }
        if (!connection.WriteAll(block.data(), block.size()))
            return;
    }
    if (chunked)
        connection.Write("0\r\n\r\n");
}

// Shared by every benchmark of the run: one trust store, one server of each kind, one output file.
struct Fixture {
    CXTestTrustStore trust;
    CXTestIdentity identity = trust.Issue(kHost, {std::string("DNS:") + kHost});
    CXTestLoopbackServer plain{ServeBody};
    CXTestLoopbackServer secure{ServeBody, &identity};
    std::string caPath = trust.WriteFile("ca.pem", trust.GetAuthority().GetCertificatePEM());
    std::string output = bench::Scratch("httpbench") + "/download.bin";
};

// Made on first use; main ends it after the runs (its servers stop, its trust store's folder goes).
Fixture* g_fixture = nullptr;

Fixture& GetFixture()
{
    if (!g_fixture)
        g_fixture = new Fixture();
    return *g_fixture;
}

// The big body's address: "/big" by its length (chunkSize 0), "/chunked/<size>" in chunks.
std::string Address(bool https, size_t chunkSize)
{
    Fixture& f = GetFixture();
    return std::string(https ? "https" : "http") + "://" + kHost + ":" +
           std::to_string(https ? f.secure.GetPort() : f.plain.GetPort()) +
           (chunkSize ? "/chunked/" + std::to_string(chunkSize) : std::string("/big"));
}

// The child's side: one download of address into output, trusting the data folder in startup (the
// trust store's folder). Its exit code says whether the whole body (of bodySize bytes) arrived.
int DownloadChild(const char* address, const char* output, const char* startup, unsigned long long bodySize)
{
    SetDataFileStartupDirectoryForTesting(CXFilePath(startup));
    BenchResolver resolver;
    CXHTTPContext context;
    context.SetResolver(&resolver);
    CXStreamFile file;
    if (!file.Open(output, CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE | CXStreamFile::OPEN_TRUNCATE))
        return 1;
    CXResultCode result = context.PerformGET(CXURI(CXString(address)), &file);
    unsigned long long size = file.GetSize();
    file.Close();
    return result == CXResultCode::OK && size == bodySize ? 0 : 1;
}

// The child's side of the small requests: count requests of address + "/<n>" by one context, each
// reply's body written to the standard output. Its exit code says whether every reply came whole.
int SmallChild(const char* address, int count, const char* startup)
{
    SetDataFileStartupDirectoryForTesting(CXFilePath(startup));
    BenchResolver resolver;
    CXHTTPContext context;
    context.SetResolver(&resolver);
    for (int n = 1; n <= count; ++n) {
        CXString reply;
        if (context.PerformGET(CXURI(CXString::Fromf("%s/%d", address, n)), reply) != CXResultCode::OK ||
            reply.GetLength() != kSmallSize)
            return 1;
        if (fwrite(reply.GetCString(), 1, reply.GetLength(), stdout) != reply.GetLength())
            return 1;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

using bench::SelfPath;

bool DownloadOurs(bool https, size_t chunkSize)
{
    Fixture& f = GetFixture();
    const std::string startup = f.caPath.substr(0, f.caPath.rfind('/'));
    return bench::Spawn({SelfPath(), "--download-child", Address(https, chunkSize), f.output, startup,
                         std::to_string(BodySize(chunkSize))});
}

bool DownloadCurl(bool https, size_t chunkSize)
{
    Fixture& f = GetFixture();
    int port = https ? f.secure.GetPort() : f.plain.GetPort();
    std::string resolve = std::string(kHost) + ":" + std::to_string(port) + ":127.0.0.1";
    return bench::Spawn(
        {"curl", "-s", "-f", "-o", f.output, "--resolve", resolve, "--cacert", f.caPath, Address(https, chunkSize)});
}

// One download timed, then its file checked by size and MD5.
double Download(bool https, size_t chunkSize, bool ours, std::string& error)
{
    const size_t bodySize = BodySize(chunkSize);
    unlink(GetFixture().output.c_str());
    auto start = std::chrono::steady_clock::now();
    bool ok = ours ? DownloadOurs(https, chunkSize) : DownloadCurl(https, chunkSize);
    double seconds = bench::Seconds(start);
    if (!ok) {
        error = ours ? "our download failed" : "curl's download failed";
        return -1;
    }
    CXStreamFile file;
    if (!file.Open(GetFixture().output.c_str(), CXStreamFile::OPEN_READ) || file.GetSize() != bodySize) {
        error = "the downloaded file has the wrong size";
        return -1;
    }
    CXString hex = CXMessageDigest::CreateHexMD5(&file, bodySize);
    if (std::string(hex.GetCString(), hex.GetLength()) != ExpectedMD5(bodySize)) {
        error = ours ? "our download differs from the body" : "curl's download differs from the body";
        return -1;
    }
    return seconds;
}

// chunkSize 0: the body by its length; else in chunks of that size.
void Compare(benchmark::State& state, bool https, size_t chunkSize = 0)
{
    if (!bench::HasTool("curl")) {
        state.SkipWithError(bench::MissingTool("curl", "curl"));
        return;
    }
    if (bench::Scratch("httpbench").empty()) {
        state.SkipWithError("could not make the scratch folder");
        return;
    }
    const size_t bodySize = BodySize(chunkSize);
    (void)ExpectedMD5(bodySize);
    const std::string size = bodySize % (1u << 20) == 0 && bodySize >= (1u << 20)
                                 ? std::to_string(bodySize >> 20) + " MiB"
                                 : std::to_string(bodySize) + " bytes";
    const std::string chunks = chunkSize == 0       ? std::string()
                               : chunkSize % 1024 == 0 ? " in chunks of " + std::to_string(chunkSize / 1024) + " KiB"
                                                       : " in chunks of " + std::to_string(chunkSize) + " B";
    bench::Interleave(
        state, std::string(https ? "HTTPS" : "HTTP") + " download" + chunks + ", " + size +
                   ", both sides as processes, interleaved",
        bench::Rounds(7), bench::RatioKind::Speed,
        [&](std::string& error) { return Download(https, chunkSize, true, error); }, "curl",
        [&](std::string& error) { return Download(https, chunkSize, false, error); });
    state.SetBytesProcessed(static_cast<int64_t>(bodySize));
}

std::string SmallAddress(bool https)
{
    Fixture& f = GetFixture();
    return std::string(https ? "https" : "http") + "://" + kHost + ":" +
           std::to_string(https ? f.secure.GetPort() : f.plain.GetPort()) + "/small";
}

// One process making `requests` requests, timed, then what it wrote checked: every reply's body, one
// after the other.
double SmallRequests(bool https, bool ours, int requests, std::string& error)
{
    Fixture& f = GetFixture();
    const std::string startup = f.caPath.substr(0, f.caPath.rfind('/'));
    const int port = https ? f.secure.GetPort() : f.plain.GetPort();
    const std::string resolve = std::string(kHost) + ":" + std::to_string(port) + ":127.0.0.1";
    unlink(f.output.c_str());
    auto start = std::chrono::steady_clock::now();
    // curl fetches the numbered addresses one after another by its own counting ("[1-N]").
    const bool ok =
        ours ? bench::SpawnWritingTo({SelfPath(), "--small-child", SmallAddress(https), std::to_string(requests),
                                      startup},
                                     f.output)
             : bench::SpawnWritingTo({"curl", "-s", "-f", "--resolve", resolve, "--cacert", f.caPath,
                                      SmallAddress(https) + "/[1-" + std::to_string(requests) + "]"},
                                     f.output);
    const double seconds = bench::Seconds(start);
    if (!ok) {
        error = ours ? "our small requests failed" : "curl's small requests failed";
        return -1;
    }
    std::string written;
    std::string expected;
    for (int n = 0; n < requests; ++n)
        expected += SmallBody();
    if (!bench::ReadFile(f.output, written) || written != expected) {
        error = ours ? "our small replies differ from the bodies" : "curl's small replies differ from the bodies";
        return -1;
    }
    return seconds;
}

// state.range(0) requests a process.
void CompareSmall(benchmark::State& state, bool https)
{
    const int requests = static_cast<int>(state.range(0));
    if (!bench::HasTool("curl")) {
        state.SkipWithError(bench::MissingTool("curl", "curl"));
        return;
    }
    if (bench::Scratch("httpbench").empty()) {
        state.SkipWithError("could not make the scratch folder");
        return;
    }
    const std::string label = std::string(https ? "HTTPS" : "HTTP") + " small requests, " +
                              std::to_string(requests) + " of 1 KiB a process, a connection each, both sides as processes, interleaved";
    bench::Interleave(
        state, label, bench::Rounds(9), bench::RatioKind::Speed,
        [&](std::string& error) { return SmallRequests(https, true, requests, error); }, "curl",
        [&](std::string& error) { return SmallRequests(https, false, requests, error); });
    state.SetItemsProcessed(requests);
}

void BM_HTTP_OursVsCurl(benchmark::State& state) { Compare(state, false); }
void BM_HTTPS_OursVsCurl(benchmark::State& state) { Compare(state, true); }

BENCHMARK(BM_HTTP_OursVsCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTTPS_OursVsCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// state.range(0): the chunk size.
void BM_HTTP_Chunked_OursVsCurl(benchmark::State& state) { Compare(state, false, static_cast<size_t>(state.range(0))); }
void BM_HTTPS_Chunked_OursVsCurl(benchmark::State& state) { Compare(state, true, static_cast<size_t>(state.range(0))); }

void ChunkSizes(benchmark::internal::Benchmark* benchmark)
{
    std::vector<std::vector<int64_t>> runs;
    for (int64_t size : kChunkSizes)
        runs.push_back({size});
    bench::AddArguments(benchmark, runs);
}

BENCHMARK(BM_HTTP_Chunked_OursVsCurl)->Apply(ChunkSizes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTTPS_Chunked_OursVsCurl)->Apply(ChunkSizes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HTTP_SmallRequests_OursVsCurl(benchmark::State& state) { CompareSmall(state, false); }
void BM_HTTPS_SmallRequests_OursVsCurl(benchmark::State& state) { CompareSmall(state, true); }

// One request a process (the process's start weighs), then 100 (the requests do).
void SmallRuns(benchmark::internal::Benchmark* benchmark) { bench::AddArguments(benchmark, {{1}, {100}}); }

BENCHMARK(BM_HTTP_SmallRequests_OursVsCurl)->Apply(SmallRuns)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTTPS_SmallRequests_OursVsCurl)->Apply(SmallRuns)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && strcmp(argv[1], "--download-child") == 0)
        return DownloadChild(argv[2], argv[3], argv[4], strtoull(argv[5], nullptr, 10));
    if (argc == 5 && strcmp(argv[1], "--small-child") == 0)
        return SmallChild(argv[2], atoi(argv[3]), argv[4]);
    return bench::RunBenchmarks(argc, argv, [] { delete g_fixture; });
}
