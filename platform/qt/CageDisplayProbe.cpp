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
#include <sys/stat.h>
#include <arpa/inet.h>
#include <netinet/in.h>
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

// Reads size bytes whole before the deadline, keeping at most the first keep of them in kept (the rest go
// through the stack's buffer): a length the server gives is never allocated.
Transfer ReceiveKeeping(int fd, size_t size, size_t keep, std::string& kept, Clock::time_point deadline)
{
    const size_t wanted = std::min(size, keep);
    kept.assign(wanted, '\0');
    Transfer transfer = ReceiveAll(fd, reinterpret_cast<unsigned char*>(kept.data()), wanted, deadline);
    if (transfer == Transfer::kWhole)
        transfer = ReceiveAll(fd, nullptr, size - wanted, deadline);
    return transfer;
}

// How much of a refusal's reason is kept: a server's reason is a line or two.
constexpr size_t kReasonLimit = 512;

// The reason as the user may read it: what a terminal would act on becomes a space, the ends trimmed.
std::string Readable(std::string reason)
{
    for (char& c : reason)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    const size_t first = reason.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return reason.substr(first, reason.find_last_not_of(' ') - first + 1);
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
CageDisplayProbe::Answer Converse(int fd, const unsigned char* setup, size_t size, Clock::time_point deadline,
                                  CageDisplayProbe::Refusal* refusal)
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
    if (transfer != Transfer::kWhole)
        return answerOf(transfer);
    if (head[0] != 1) {
        // A refusal: Failed (0) counts its reason's bytes in its second byte, Authenticate (2) fills
        // the rest with its reason, padded with zeros.
        std::string reason;
        transfer = ReceiveKeeping(fd, Field16(head + 6) * 4, kReasonLimit, reason, deadline);
        if (transfer == Transfer::kWhole && refusal && (head[0] == 0 || head[0] == 2)) {
            if (head[0] == 0)
                reason.resize(std::min<size_t>(reason.size(), head[1]));
            refusal->refused = true;
            refusal->reason = Readable(reason);
        }
        return answerOf(transfer);
    }
    transfer = ReceiveAll(fd, nullptr, Field16(head + 6) * 4, deadline);
    if (transfer != Transfer::kWhole)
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
// The authority file's entry the X library would take for the display on the connection made (fd):
// its family and address are the local machine's (a local socket, or TCP to a loopback address: the
// host's name) or the peer's Internet address; its display number is the display's, or empty.
enum class Authorization { kNone, kCookie, kOther };

constexpr size_t kAuthorityLimit = 64 * 1024;
constexpr unsigned kFamilyInternet = 0, kFamilyInternet6 = 6, kFamilyLocal = 256, kFamilyWild = 65535;

// The authority file the X library reads, as its bytes; false when there is none to read. Read without
// waiting: a FIFO or a device is no file of cookies.
bool ReadAuthorityFile(std::string& bytes)
{
    std::string path;
    if (const char* named = getenv("XAUTHORITY"); named && *named)
        path = named;
    else if (const char* home = getenv("HOME"); home && *home)
        path = std::string(home) + "/.Xauthority";
    else
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
                static_cast<size_t>(st.st_size) <= kAuthorityLimit;
    if (read) {
        bytes.assign(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
    }
    close(fd);
    return read;
}

Authorization FindAuthorization(int fd, unsigned long display, std::string& name, std::string& data)
{
    std::string file;
    if (!ReadAuthorityFile(file))
        return Authorization::kNone;
    // Who the connection's other end is, as the X library names it in the file.
    unsigned family = kFamilyLocal;
    std::string address;
    sockaddr_storage peer{};
    socklen_t size = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) {
        if (peer.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
            if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) {
                family = kFamilyInternet;
                address.assign(reinterpret_cast<const char*>(&in->sin_addr), 4);
            }
        } else if (peer.ss_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
            if (!IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
                family = kFamilyInternet6;
                address.assign(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
            }
        }
    }
    if (family == kFamilyLocal) {
        char host[256] = {};
        if (gethostname(host, sizeof(host) - 1) != 0)
            return Authorization::kNone;
        address = host;
    }
    const std::string number = std::to_string(display);
    size_t at = 0;
    const auto counted = [&](std::string& out) {
        if (file.size() - at < 2)
            return false;
        const size_t length = static_cast<size_t>(static_cast<unsigned char>(file[at]) << 8 | static_cast<unsigned char>(file[at + 1]));
        at += 2;
        if (file.size() - at < length)
            return false;
        out = file.substr(at, length);
        at += length;
        return true;
    };
    while (file.size() - at >= 2) {
        const unsigned entryFamily = static_cast<unsigned>(static_cast<unsigned char>(file[at]) << 8 | static_cast<unsigned char>(file[at + 1]));
        at += 2;
        std::string entryAddress, entryNumber, entryName, entryData;
        if (!counted(entryAddress) || !counted(entryNumber) || !counted(entryName) || !counted(entryData))
            return Authorization::kNone; // cut short: the library reads no further either
        const bool forHost = entryFamily == kFamilyWild || (entryFamily == family && entryAddress == address);
        if (!forHost || (!entryNumber.empty() && entryNumber != number))
            continue;
        if (entryName != "MIT-MAGIC-COOKIE-1")
            return Authorization::kOther;
        name = entryName;
        data = entryData;
        return Authorization::kCookie;
    }
    return Authorization::kNone;
}

} // namespace

CageDisplayProbe::Answer CageDisplayProbe::ProbeX11(const char* display, int deadlineMilliseconds, Refusal* refusal)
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
    // The connection set-up: byte order, protocol 11.0, and the authorization the X library brings
    // (its name and data, each padded to four bytes).
    std::string authorizationName, authorizationData;
    const Authorization authorization = FindAuthorization(fd, name.display, authorizationName, authorizationData);
    std::string setup = {'l', 0, 11, 0, 0, 0};
    for (const size_t length : {authorizationName.size(), authorizationData.size()}) {
        setup += static_cast<char>(length & 0xff);
        setup += static_cast<char>(length >> 8 & 0xff);
    }
    setup += std::string(2, '\0');
    for (const std::string* part : {&authorizationName, &authorizationData})
        setup += *part + std::string((4 - part->size() % 4) % 4, '\0');
    Refusal refused;
    const Answer answer = Converse(fd, reinterpret_cast<const unsigned char*>(setup.data()), setup.size(), deadline,
                                   authorization == Authorization::kOther ? nullptr : &refused);
    close(fd);
    if (refusal)
        *refusal = refused;
    return answer;
}

void CageDisplayProbe::SetResolverForTesting(Resolver resolver)
{
    const std::lock_guard<std::mutex> guard(s_resolverMutex);
    s_resolver = std::move(resolver);
}
