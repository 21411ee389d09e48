// Eight streams multiplexed over one loopback TCP connection (CXStreamMultiplexer at both ends)
// beside one plain loopback TCP connection (sockets) carrying the same bytes: ours moves 64 MiB a
// stream, written in 1 MiB pieces by a thread per stream and read by a thread per stream; the
// connection moves the eight streams' 512 MiB in the same 1 MiB pieces with one thread writing and one
// reading. On loopback, eight connections would only split the one link, so one connection is the
// ceiling a multiplexer can approach. The sides are interleaved round by round and the speed ratio
// (ours over the connection, above 1 is faster) taken pair by pair (bench::InterleaveAll).
//
// The yardstick that the target is read against moves the same bytes between the same buffers as
// ours: the pieces of the eight streams in turn, each sent from its stream's own 1 MiB buffer and
// received into its stream's own 1 MiB buffer, as the eight writers and eight readers have them. The
// same connection sending every piece from one buffer and receiving into one runs beside it: its two
// megabytes stay in the processor's cache while the sixteen of the eight streams do not, which is
// worth about a tenth of the time on this kind of machine and nothing a multiplexer could win back.
//
// A first round of each side, outside the clock, checks every byte that arrives. Nothing is written to
// disk; every connection is loopback and ends with the process.
#include "bench/BenchSupport.h"
#include "concurrency/CXThread.h"
#include "streams/CXStreamMultiplexer.h"
#include "streams/CXStreamMultiplexerStream.h"
#include "streams/CXStreamTCP.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kStreams = 8;
constexpr size_t kPiece = 1 << 20;
// A whole number of pieces.
const size_t kPerStream = bench::FullOrQuick<size_t>(64u << 20, 2u << 20);

const std::vector<unsigned char>& Pattern()
{
    static const std::vector<unsigned char> s_pattern = [] {
        std::vector<unsigned char> bytes(kPiece);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
        return bytes;
    }();
    return s_pattern;
}

// The byte of stream s at offset i: the pattern shifted per stream, so crossed streams show.
unsigned char Expected(int s, size_t i) { return static_cast<unsigned char>(Pattern()[i % kPiece] + s); }

// One piece of stream s: what its writer sends again and again.
std::vector<unsigned char> StreamPiece(int s)
{
    std::vector<unsigned char> piece(Pattern());
    for (auto& byte : piece)
        byte = static_cast<unsigned char>(byte + s);
    return piece;
}

struct MultiplexerFixture {
    std::unique_ptr<CXStreamTCP> client;
    std::unique_ptr<CXStreamTCP> server;
    CXStreamMultiplexer sender;
    CXStreamMultiplexer receiver;
    std::unique_ptr<CXStream> zeroSender;
    std::unique_ptr<CXStream> zeroReceiver;
    std::string error;

    MultiplexerFixture()
    {
        if (!CXThread::CXIsInitialised())
            CXThread::CXInit();
        CXStreamTCP listener;
        CXInetAddress address;
        if (listener.Listen(0, true) != CXResultCode::OK || listener.GetLocalAddress(address) != CXResultCode::OK) {
            error = "could not listen";
            return;
        }
        client.reset(new CXStreamTCP);
        std::thread connector([&] { (void)client->Open(address, 5000); });
        server.reset(listener.AcceptNew());
        connector.join();
        if (!server || !client->IsOpen()) {
            error = "could not connect";
            return;
        }
        // Each write is pushed out at once by the frame flush; no coalescing delay either way.
        (void)client->SetNoDelay(true);
        (void)server->SetNoDelay(true);
        std::thread opener([&] { zeroReceiver.reset(receiver.Open(server.get(), false)); });
        zeroSender.reset(sender.Open(client.get(), true));
        opener.join();
        if (!zeroSender || !zeroReceiver)
            error = "the multiplexers did not shake hands";
    }
    ~MultiplexerFixture()
    {
        zeroSender.reset();
        zeroReceiver.reset();
        sender.Close();
        receiver.Close();
    }
};

// One plain loopback TCP connection: the yardstick. On loopback, eight connections only split the
// one link between them, so the fair comparison for eight multiplexed streams is one connection
// carrying the same bytes in the same pieces.
struct SocketFixture {
    int sender = -1;
    int receiver = -1;
    std::string error;

    SocketFixture()
    {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            error = "could not listen";
        } else {
            sender = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                error = "could not connect";
            else
                receiver = accept(listener, nullptr, nullptr);
            int on = 1;
            setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        }
        if (listener >= 0)
            close(listener);
    }
    ~SocketFixture()
    {
        if (sender >= 0)
            close(sender);
        if (receiver >= 0)
            close(receiver);
    }
};

MultiplexerFixture* g_mux = nullptr;
SocketFixture* g_sockets = nullptr;

// One round over the multiplexer; with check, every byte is compared.
double RunMultiplexed(bool check, std::string& error)
{
    std::vector<std::unique_ptr<CXStream>> out(kStreams);
    std::vector<std::unique_ptr<CXStream>> in(kStreams);
    for (int s = 0; s < kStreams; ++s) {
        unsigned int id;
        CXStream* stream;
        if (!g_mux->sender.CreateStream(id, stream)) {
            error = "CreateStream failed";
            return -1;
        }
        out[s].reset(stream);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!g_mux->receiver.IsCurrentStreamID(id) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (!g_mux->receiver.OpenStream(id, stream)) {
            error = "OpenStream failed";
            return -1;
        }
        in[s].reset(stream);
    }
    std::atomic<int> failures{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int s = 0; s < kStreams; ++s) {
        threads.emplace_back([&, s] {
            const std::vector<unsigned char> piece = StreamPiece(s);
            for (size_t sent = 0; sent < kPerStream; sent += kPiece)
                if (out[s]->Write(piece.data(), kPiece) != kPiece) {
                    ++failures;
                    return;
                }
        });
        threads.emplace_back([&, s] {
            std::vector<unsigned char> buffer(kPiece);
            std::vector<unsigned char> expected;
            if (check)
                for (size_t i = 0; i < kPiece; ++i)
                    expected.push_back(Expected(s, i));
            for (size_t received = 0; received < kPerStream; received += kPiece) {
                if (in[s]->Read(buffer.data(), kPiece) != kPiece) {
                    ++failures;
                    return;
                }
                // Every piece of stream s carries the same bytes (the pattern repeats each kPiece).
                if (check && memcmp(buffer.data(), expected.data(), kPiece) != 0) {
                    ++failures;
                    return;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    double seconds = bench::Seconds(start);
    if (failures.load() != 0) {
        error = check ? "the multiplexed bytes arrived wrong or short" : "a multiplexed transfer failed";
        return -1;
    }
    return seconds;
}

// Where the single connection's pieces come from and go to: one buffer for all of them, or each
// stream's own, as the multiplexed streams have them.
enum class Buffers { One, PerStream };

// One round over the single connection: the bytes of all the streams, 1 MiB a write, one thread
// writing and one reading; with check, every byte is compared. Piece k of the connection is piece
// k / 8 of stream k % 8.
double RunSocket(Buffers buffers, bool check, std::string& error)
{
    const int sources = buffers == Buffers::PerStream ? kStreams : 1;
    std::vector<std::vector<unsigned char>> out, in;
    for (int s = 0; s < sources; ++s) {
        out.push_back(StreamPiece(buffers == Buffers::PerStream ? s : 0));
        in.emplace_back(kPiece);
    }
    std::atomic<int> failures{0};
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        for (size_t sent = 0; sent < kPerStream * kStreams;) {
            const size_t offset = sent % kPiece;
            const unsigned char* piece = out[(sent / kPiece) % sources].data();
            ssize_t n = send(g_sockets->sender, piece + offset, kPiece - offset, MSG_NOSIGNAL);
            if (n <= 0) {
                ++failures;
                return;
            }
            sent += static_cast<size_t>(n);
        }
    });
    std::thread reader([&] {
        for (size_t received = 0; received < kPerStream * kStreams;) {
            const size_t offset = received % kPiece;
            const size_t index = received / kPiece;
            unsigned char* piece = in[index % sources].data();
            ssize_t n = recv(g_sockets->receiver, piece + offset, kPiece - offset, 0);
            if (n <= 0) {
                ++failures;
                return;
            }
            if (check) {
                const int stream = buffers == Buffers::PerStream ? static_cast<int>(index % kStreams) : 0;
                for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
                    if (piece[offset + i] != Expected(stream, offset + i)) {
                        ++failures;
                        return;
                    }
                }
            }
            received += static_cast<size_t>(n);
        }
    });
    writer.join();
    reader.join();
    if (failures.load() != 0) {
        error = check ? "the socket bytes arrived wrong or short" : "the socket transfer failed";
        return -1;
    }
    return bench::Seconds(start);
}

void BM_Multiplexer_OursVsOneConnection(benchmark::State& state)
{
    if (!g_mux)
        g_mux = new MultiplexerFixture();
    if (!g_sockets)
        g_sockets = new SocketFixture();
    std::string error = g_mux->error.empty() ? g_sockets->error : g_mux->error;
    if (error.empty() && RunMultiplexed(true, error) >= 0 && RunSocket(Buffers::PerStream, true, error) >= 0)
        (void)RunSocket(Buffers::One, true, error); // a failure shows in error
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::vector<bench::PairFigures> figures = bench::InterleaveAll(
        state, "Eight streams of 64 MiB over loopback", bench::Rounds(15), bench::RatioKind::Speed,
        [](std::string& e) { return RunMultiplexed(false, e); },
        {{"one TCP connection between the streams' own buffers", "yard",
          [](std::string& e) { return RunSocket(Buffers::PerStream, false, e); }},
         {"one TCP connection from one buffer into one", "onebuffer",
          [](std::string& e) { return RunSocket(Buffers::One, false, e); }}});
    if (figures.empty())
        return;
    state.SetLabel("vs one TCP connection");
    printf("target: at least 0.9x one connection between the same buffers; median %.3f %s (from one buffer into "
           "one: median %.3f)\n",
           figures[0].ratio.median, figures[0].ratio.median >= 0.9 ? "met" : "MISSED", figures[1].ratio.median);
    fflush(stdout);
    state.SetBytesProcessed(static_cast<int64_t>(kPerStream) * kStreams);
}

BENCHMARK(BM_Multiplexer_OursVsOneConnection)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::RunBenchmarks(argc, argv, [] {
        delete g_mux;
        delete g_sockets;
    });
}
