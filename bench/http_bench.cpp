// Downloads of 256 MiB from a loopback server into a file, over HTTP and over HTTPS, by our client
// (CXHTTPContext) and by curl, the tool a user would reach for, in the same run against the same
// server. After the runs the throughput ratios (ours / curl) are printed.
#include "streams/CXHTTPContext.h"
#include "streams/CXStreamFile.h"
#include "streams/CXTestTrustStore.h"
#include "streams/DNSResolverCore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr size_t kBodySize = 256u << 20;
const char* kHost = "bench.test";

class BenchResolver : public DNSResolverCore {
public:
    void Resolve(const CXString&, CXString& result) override { result = "127.0.0.1"; }
};

void ServeBody(CXTestConnection& connection)
{
    static const std::string block = [] {
        std::string text(1 << 20, 0);
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>(i * 131 + (i >> 9));
        return text;
    }();
    if (connection.ReadRequestHead().empty())
        return;
    connection.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n");
    for (size_t sent = 0; sent < kBodySize; sent += block.size())
        if (!connection.WriteAll(block.data(), block.size()))
            return;
}

// Shared by every benchmark of the run: one trust store, one server of each kind, one output file.
struct Fixture {
    CXTestTrustStore trust;
    CXTestIdentity identity = trust.Issue(kHost, {std::string("DNS:") + kHost});
    CXTestLoopbackServer plain{ServeBody};
    CXTestLoopbackServer secure{ServeBody, &identity};
    std::string caPath = trust.WriteFile("ca.pem", trust.GetAuthority().GetCertificatePEM());
    std::string output = trust.WriteFile("download.bin", "");
};

Fixture& GetFixture()
{
    static Fixture* s_fixture = new Fixture();
    return *s_fixture;
}

std::string Address(bool https)
{
    Fixture& f = GetFixture();
    return std::string(https ? "https" : "http") + "://" + kHost + ":" +
           std::to_string(https ? f.secure.GetPort() : f.plain.GetPort()) + "/big";
}

bool DownloadOurs(bool https)
{
    Fixture& f = GetFixture();
    BenchResolver resolver;
    CXHTTPContext context;
    context.SetResolver(&resolver);
    CXStreamFile file;
    if (!file.Open(f.output.c_str(), CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE | CXStreamFile::OPEN_TRUNCATE))
        return false;
    CXResultCode result = context.PerformGET(CXURI(CXString(Address(https).c_str())), &file);
    unsigned long long size = file.GetSize();
    file.Close();
    return result == CXResultCode::OK && size == kBodySize;
}

bool DownloadCurl(bool https)
{
    Fixture& f = GetFixture();
    int port = https ? f.secure.GetPort() : f.plain.GetPort();
    std::string resolve = std::string(kHost) + ":" + std::to_string(port) + ":127.0.0.1";
    std::string url = Address(https);
    std::vector<std::string> arguments = {"curl", "-s", "-f", "-o", f.output, "--resolve", resolve, "--cacert", f.caPath,
                                          url};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Run(benchmark::State& state, bool https, bool ours)
{
    for (auto _ : state) {
        bool ok = ours ? DownloadOurs(https) : DownloadCurl(https);
        if (!ok) {
            state.SkipWithError("download failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodySize));
}

void BM_HTTP_Ours(benchmark::State& state) { Run(state, false, true); }
void BM_HTTP_Curl(benchmark::State& state) { Run(state, false, false); }
void BM_HTTPS_Ours(benchmark::State& state) { Run(state, true, true); }
void BM_HTTPS_Curl(benchmark::State& state) { Run(state, true, false); }

BENCHMARK(BM_HTTP_Ours)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTTP_Curl)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTTPS_Ours)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTTPS_Curl)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the real time of each run so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio(const char* label, const char* ours, const char* curl) const
    {
        auto o = m_seconds.find(ours);
        auto c = m_seconds.find(curl);
        if (o == m_seconds.end() || c == m_seconds.end() || o->second <= 0) {
            printf("%s: no ratio (a run failed or was filtered out)\n", label);
            return;
        }
        // Throughput ratio = curl's time per download / ours.
        printf("%s throughput ours/curl: %.2f\n", label, c->second / o->second);
    }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("HTTP ", "BM_HTTP_Ours/iterations:5/real_time", "BM_HTTP_Curl/iterations:5/real_time");
    reporter.PrintRatio("HTTPS", "BM_HTTPS_Ours/iterations:5/real_time", "BM_HTTPS_Curl/iterations:5/real_time");
    benchmark::Shutdown();
    return 0;
}
