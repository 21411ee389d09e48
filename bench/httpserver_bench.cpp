// Serving a 256 MiB file over loopback to curl: our server (CXHTTPServer with the file as a body
// stream) beside nginx, the server a user would reach for, serving the same file from the same
// folder. nginx runs as a child of this process with its own configuration on a loopback port of its
// own, in the foreground, and dies with this process. curl runs as a process per download and writes
// to /dev/null, so the figure is the server's side; each server's download is checked once against
// the file, outside the clock. The two sides are interleaved download by download and the speed ratio
// (ours over nginx, above 1 is faster) taken pair by pair (bench::Interleave). The file, nginx's
// configuration, logs and temporary folders live in a scratch folder removed at exit, also when a
// run fails or is interrupted.
#include "bench/BenchSupport.h"
#include "concurrency/CXThread.h"
#include "streams/CXHTTPServer.h"
#include "streams/CXStreamFile.h"
#include "streams/CXTestLoopbackServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const size_t kBodySize = bench::FullOrQuick<size_t>(256u << 20, 8u << 20);


struct Fixture {
    std::string folder;
    std::string file;
    std::string received;
    CXHTTPServer ours;
    unsigned short nginxPort = 0;
    pid_t nginx = -1;
    std::string error;

    Fixture()
    {
        folder = bench::Scratch("httpserverbench");
        if (folder.empty()) {
            error = "could not make the scratch folder";
            return;
        }
        // The file: a pattern that differs per MiB, so that a repeated or dropped block shows.
        file = folder + "/www/big.bin";
        received = folder + "/received.bin";
        if (!bench::Run("mkdir -p '" + folder + "/www' '" + folder + "/temp'")) {
            error = "could not make the folders";
            return;
        }
        FILE* out = fopen(file.c_str(), "wb");
        std::string block(1 << 20, 0);
        for (size_t index = 0; out && index < kBodySize / block.size(); ++index) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>(i * 131 + (i >> 9) + index);
            if (fwrite(block.data(), 1, block.size(), out) != block.size())
                break;
        }
        if (!out || fclose(out) != 0) {
            error = "could not write the file";
            return;
        }

        if (!CXThread::CXIsInitialised())
            CXThread::CXInit();
        if (ours.Listen(0) != CXResultCode::OK) {
            error = "our server could not listen";
            return;
        }
        const std::string path = file;
        ours.Start([path](const CXHTTPServer::HTTPRequest*, CXHTTPServer::HTTPReply* reply) {
            auto* body = new CXStreamFile;
            if (!body->Open(path.c_str(), CXStreamFile::OPEN_READ)) {
                delete body;
                return; // 404
            }
            reply->m_status = 200;
            reply->m_headers["content-type"] = "application/octet-stream";
            reply->m_bodyStream = body;
        });
        StartNginx();
    }

    ~Fixture()
    {
        ours.Stop();
        if (nginx > 0) {
            kill(nginx, SIGTERM);
            int status;
            while (waitpid(nginx, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    void StartNginx()
    {
        const std::string nginxPath = bench::ToolPath("nginx");
        if (nginxPath.empty()) {
            error = bench::MissingTool("nginx", "nginx-light");
            return;
        }
        nginxPort = CXTestUnusedLoopbackPort();
        // Its usual production settings for static files: sendfile, one worker, no access log.
        std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + folder + "/nginx.pid;\n" +
                           "error_log " + folder + "/error.log;\nevents { worker_connections 64; }\nhttp {\n" +
                           "  access_log off;\n  sendfile on;\n  tcp_nopush on;\n" +
                           "  client_body_temp_path " + folder + "/temp/body;\n  proxy_temp_path " + folder +
                           "/temp/proxy;\n  fastcgi_temp_path " + folder + "/temp/fastcgi;\n  uwsgi_temp_path " + folder +
                           "/temp/uwsgi;\n  scgi_temp_path " + folder + "/temp/scgi;\n" +
                           "  default_type application/octet-stream;\n" +
                           "  server {\n    listen 127.0.0.1:" + std::to_string(nginxPort) + ";\n    root " + folder +
                           "/www;\n  }\n}\n";
        std::string confPath = folder + "/nginx.conf";
        if (!bench::WriteFile(confPath, conf)) {
            error = "could not write nginx's configuration";
            return;
        }
        nginx = fork();
        if (nginx == 0) {
            // The child goes when this process goes, however it ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(nginxPath.c_str(), "nginx", "-p", folder.c_str(), "-c", confPath.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (nginx < 0) {
            error = "could not start nginx";
            return;
        }
        // Ready once it answers.
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (bench::Spawn({"curl", "-s", "-f", "-o", "/dev/null", "-r", "0-0", Address(false)}))
                return;
            usleep(10000);
        }
        error = "nginx did not answer (see its error.log)";
    }

    std::string Address(bool useOurs) const
    {
        return "http://127.0.0.1:" + std::to_string(useOurs ? ours.GetPort() : nginxPort) + "/big.bin";
    }
};

Fixture* g_fixture = nullptr;

double Download(bool useOurs, std::string& error)
{
    auto start = std::chrono::steady_clock::now();
    bool ok = bench::Spawn({"curl", "-s", "-f", "-o", "/dev/null", g_fixture->Address(useOurs)});
    double seconds = bench::Seconds(start);
    if (!ok) {
        error = useOurs ? "the download from our server failed" : "the download from nginx failed";
        return -1;
    }
    return seconds;
}

// Once per server, outside the clock: the whole file arrives unchanged.
bool Verify(bool useOurs, std::string& error)
{
    unlink(g_fixture->received.c_str());
    bool ok = bench::Spawn({"curl", "-s", "-f", "-o", g_fixture->received, g_fixture->Address(useOurs)}) &&
              bench::SameContent(g_fixture->received, g_fixture->file);
    unlink(g_fixture->received.c_str());
    if (!ok)
        error = useOurs ? "our server's download differs from the file" : "nginx's download differs from the file";
    return ok;
}

void BM_HTTPServer_OursVsNginx(benchmark::State& state)
{
    if (!bench::HasTool("curl")) {
        state.SkipWithError(bench::MissingTool("curl", "curl"));
        return;
    }
    if (!g_fixture)
        g_fixture = new Fixture();
    std::string error = g_fixture->error;
    if (error.empty() && (!Verify(true, error) || !Verify(false, error))) {
    }
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    bench::Interleave(
        state, "Serving a 256 MiB file to curl over loopback", bench::Rounds(9), bench::RatioKind::Speed,
        [](std::string& e) { return Download(true, e); }, "nginx", [](std::string& e) { return Download(false, e); });
    state.SetBytesProcessed(static_cast<int64_t>(kBodySize));
}

BENCHMARK(BM_HTTPServer_OursVsNginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Stops both servers before the scratch folder goes at exit.
    return bench::RunBenchmarks(argc, argv, [] { delete g_fixture; });
}
