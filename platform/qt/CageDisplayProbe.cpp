#include "platform/qt/CageDisplayProbe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <system_error>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kX11TcpPort = 6000;
constexpr const char* kUnixSocketBase = "/tmp/.X11-unix/X";

// A display name as the X library reads it (see the header).
struct DisplayName {
    bool hasProtocol = false;
    std::string protocol;
    std::string host;
    unsigned long display = 0;
};

bool Parse(const char* value, DisplayName& out)
{
    std::string name = value ? value : "";
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        out.hasProtocol = true;
        out.protocol = name.substr(0, slash);
        name = name.substr(slash + 1);
    }
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos)
        return false;
    const char* number = name.c_str() + colon + 1;
    char* end = nullptr;
    errno = 0;
    out.display = strtoul(number, &end, 10);
    if (end == number || errno != 0 || out.display > INT_MAX - kX11TcpPort)
        return false;
    if (*end == '.') {
        const char* screen = end + 1;
        (void)strtoul(screen, &end, 10);
        if (end == screen)
            return false;
    }
    if (*end != '\0')
        return false;
    out.host = name.substr(0, colon);
    return true;
}

int RemainingMilliseconds(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

// Waits for the events on the descriptor until the deadline; false when it passed first.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, RemainingMilliseconds(deadline));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return true; // the call that follows says what is wrong
    }
}

enum class Connected { kYes, kNo, kTimedOut };

std::mutex s_resolverMutex;
CageDisplayProbe::Resolver s_resolver; // empty: getaddrinfo

// The look-up of a host's name, which getaddrinfo does without any limit of its own (a name server
// that never answers holds it for as long as the resolver's configuration lets it retry): it runs on
// a thread of its own, and the probe waits for it only until the deadline. An answer that comes later
// is freed by the thread that got it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    int result = EAI_AGAIN;
    addrinfo* found = nullptr;
};

Connected LookUp(const std::string& host, const std::string& service, const addrinfo& hints,
                 Clock::time_point deadline, addrinfo*& found)
{
    CageDisplayProbe::Resolver resolver;
    {
        const std::lock_guard<std::mutex> guard(s_resolverMutex);
        resolver = s_resolver;
    }
    if (!resolver)
        resolver = [](const char* h, const char* s, const addrinfo* i, addrinfo** f) { return getaddrinfo(h, s, i, f); };
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, resolver, host, service, hints] {
            addrinfo* answer = nullptr;
            const int result = resolver(host.c_str(), service.c_str(), &hints, &answer);
            const std::lock_guard<std::mutex> guard(lookup->mutex);
            if (lookup->abandoned) {
                if (result == 0 && answer)
                    freeaddrinfo(answer);
                return;
            }
            lookup->finished = true;
            lookup->result = result;
            lookup->found = answer;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return Connected::kNo; // no thread to be had: no connection either
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
        lookup->abandoned = true;
        return Connected::kTimedOut;
    }
    if (lookup->result != 0)
        return Connected::kNo;
    found = lookup->found;
    return Connected::kYes;
}

// A local socket, by its name in the abstract namespace (abstract) or by its path. A listener whose
// queue is full lets nobody in yet: that is tried again until the deadline, as the X library's
// blocking connect would wait.
Connected ConnectUnix(const std::string& path, bool abstract, Clock::time_point deadline, int& fd, int& error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof(address.sun_path)) {
        error = ENAMETOOLONG;
        return Connected::kNo;
    }
    memcpy(address.sun_path + offset, path.data(), path.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    for (;;) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error = errno;
            return Connected::kNo;
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return Connected::kYes;
        error = errno;
        close(fd);
        fd = -1;
        if (error != EAGAIN)
            return Connected::kNo;
        if (RemainingMilliseconds(deadline) == 0)
            return Connected::kTimedOut;
        usleep(50 * 1000);
    }
}

Connected ConnectTcp(std::string host, unsigned long port, Clock::time_point deadline, int& fd)
{
    if (host.empty())
        host = "localhost";
    // An IPv6 address may be written in brackets.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    Connected result = LookUp(host, std::to_string(port), hints, deadline, found);
    if (result != Connected::kYes)
        return result;
    result = Connected::kNo;
    for (addrinfo* at = found; at && result == Connected::kNo; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0)
            continue;
        if (connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
            result = Connected::kYes;
            break;
        }
        if (errno == EINPROGRESS) {
            if (!WaitFor(fd, POLLOUT, deadline)) {
                result = Connected::kTimedOut;
                break;
            }
            int error = 0;
            socklen_t size = sizeof(error);
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
                result = Connected::kYes;
                break;
            }
        }
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return result;
}

Connected Connect(const DisplayName& name, Clock::time_point deadline, int& fd)
{
    const bool local = (name.hasProtocol && name.protocol == "unix") || name.host.empty() || name.host == "unix";
    if (!local) {
        if (name.hasProtocol && name.protocol != "tcp" && name.protocol != "inet" && name.protocol != "inet6")
            return Connected::kNo;
        return ConnectTcp(name.host, kX11TcpPort + name.display, deadline, fd);
    }
    const std::string path = kUnixSocketBase + std::to_string(name.display);
    int error = 0;
    Connected connected = ConnectUnix(path, true, deadline, fd, error);
    if (connected != Connected::kNo || (error != ENOENT && error != ECONNREFUSED))
        return connected;
    connected = ConnectUnix(path, false, deadline, fd, error);
    if (connected == Connected::kNo && !name.hasProtocol && name.host.empty())
        connected = ConnectTcp(std::string(), kX11TcpPort + name.display, deadline, fd);
    return connected;
}

// Sends the bytes whole before the deadline: kWhole, kEnded (the server hung up or the connection
// failed) or kTimedOut (the server took nothing more until the deadline).
enum class Transfer { kWhole, kEnded, kTimedOut };

Transfer SendAll(int fd, const unsigned char* bytes, size_t size, Clock::time_point deadline)
{
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (WaitFor(fd, POLLOUT, deadline))
                continue;
            return Transfer::kTimedOut;
        }
        return Transfer::kEnded;
    }
    return Transfer::kWhole;
}

// Reads size bytes whole before the deadline, into into, or thrown away when into is null (a length
// the server gives is never allocated: the bytes go through a buffer of the stack).
Transfer ReceiveAll(int fd, unsigned char* into, size_t size, Clock::time_point deadline)
{
    unsigned char discarded[4096];
    for (size_t got = 0; got < size;) {
        if (!WaitFor(fd, POLLIN, deadline))
            return Transfer::kTimedOut;
        unsigned char* at = into ? into + got : discarded;
        const size_t wanted = into ? size - got : std::min(size - got, sizeof(discarded));
        const ssize_t n = recv(fd, at, wanted, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return Transfer::kEnded;
    }
    return Transfer::kWhole;
}

// Little-endian numbers of the server's messages: the set-up asks for that byte order.
size_t Field16(const unsigned char* at) { return static_cast<size_t>(at[0] | at[1] << 8); }
size_t Field32(const unsigned char* at)
{
    return static_cast<size_t>(at[0]) | static_cast<size_t>(at[1]) << 8 | static_cast<size_t>(at[2]) << 16 |
           static_cast<size_t>(at[3]) << 24;
}

// What the toolkit's own connection has to get through: the whole reply to the set-up, and, on a
// server that accepted it, the reply to a first request. Bytes that merely come (a flood of events, a
// reply trickled a byte at a time) are no answer: only those two, whole, before the deadline, are.
// A server that refuses the set-up has answered: the toolkit hears that at once. One that closes the
// connection first has hung up, as it will hang up the toolkit's.
CageDisplayProbe::Answer Converse(int fd, const unsigned char* setup, size_t size, Clock::time_point deadline)
{
    using Answer = CageDisplayProbe::Answer;
    const auto answerOf = [](Transfer transfer) {
        return transfer == Transfer::kTimedOut ? Answer::kSilent
               : transfer == Transfer::kEnded  ? Answer::kHungUp
                                               : Answer::kAnswered;
    };
    Transfer transfer = SendAll(fd, setup, size, deadline);
    if (transfer != Transfer::kWhole)
        return answerOf(transfer);
    // The reply's head: its status (0 refused, 1 accepted, 2 more authentication wanted) and, in its
    // last two bytes, the length of the rest in units of four bytes.
    unsigned char head[8];
    transfer = ReceiveAll(fd, head, sizeof(head), deadline);
    if (transfer == Transfer::kWhole)
        transfer = ReceiveAll(fd, nullptr, Field16(head + 6) * 4, deadline);
    if (transfer != Transfer::kWhole || head[0] != 1)
        return answerOf(transfer);
    // GetInputFocus: a request without arguments, whose reply is the first reply on the connection.
    const unsigned char request[4] = {43, 0, 1, 0};
    transfer = SendAll(fd, request, sizeof(request), deadline);
    while (transfer == Transfer::kWhole) {
        // Every message of the server starts with 32 bytes: an error (0), a reply (1), or an event.
        unsigned char message[32];
        transfer = ReceiveAll(fd, message, sizeof(message), deadline);
        if (transfer != Transfer::kWhole || message[0] == 0 || message[0] == 1)
            break;
        // An event; a generic one (35) carries more, in units of four bytes.
        if ((message[0] & 0x7f) == 35)
            transfer = ReceiveAll(fd, nullptr, Field32(message + 4) * 4, deadline);
    }
    return answerOf(transfer);
}
} // namespace

CageDisplayProbe::Answer CageDisplayProbe::ProbeX11(const char* display, int deadlineMilliseconds)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, deadlineMilliseconds));
    DisplayName name;
    if (!Parse(display, name))
        return Answer::kUnreachable;
    int fd = -1;
    switch (Connect(name, deadline, fd)) {
    case Connected::kNo: return Answer::kUnreachable;
    case Connected::kTimedOut: return Answer::kSilent;
    case Connected::kYes: break;
    }
    // The connection set-up: byte order, protocol 11.0, no authorisation (its name and data empty).
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Answer answer = Converse(fd, setup, sizeof(setup), deadline);
    close(fd);
    return answer;
}

void CageDisplayProbe::SetResolverForTesting(Resolver resolver)
{
    const std::lock_guard<std::mutex> guard(s_resolverMutex);
    s_resolver = std::move(resolver);
}
