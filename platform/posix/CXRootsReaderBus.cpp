#include "platform/posix/CXRootsReaderBus.h"

#include "foundation/CXDebug.h"
#include "platform/posix/CXDescriptorWrite.h"
#include "platform/posix/CXPasswordEntry.h"
#include "platform/posix/CXPlatformGlue.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long root's window waits for the user's session bus to answer: a bus that is there answers in
// milliseconds, and one that starts the accessibility bus on demand in a second or two on a busy
// machine. A bus that says nothing costs the window this much of its start, once.
constexpr int kDefaultDeadlineMs = 8000;
int s_deadlineForTestingMs = 0;
// What MakeRootsEnvironment kept for a window of root's.
bool s_remembered = false;
std::string s_sessionBusAddress;
bool s_hasSessionBus = false;
bool s_alwaysOn = false;

// --- The bus's wire format, as far as these three calls need it ---
// Everything below works in fixed buffers: the child that asks has been forked from a process that
// may have threads, and may not allocate.

constexpr size_t kMessageLimit = 16384;

bool IsLittleEndianHost()
{
    const uint16_t probe = 1;
    unsigned char first;
    memcpy(&first, &probe, 1);
    return first == 1;
}

struct Writer {
    unsigned char bytes[1024];
    size_t size = 0;
    bool fits = true;

    void Byte(unsigned char value)
    {
        if (size >= sizeof bytes) {
            fits = false;
            return;
        }
        bytes[size++] = value;
    }
    void Align(size_t to)
    {
        while (fits && size % to != 0)
            Byte(0);
    }
    void U32(uint32_t value)
    {
        Align(4);
        if (size + 4 > sizeof bytes) {
            fits = false;
            return;
        }
        memcpy(bytes + size, &value, 4); // the host's order, which the message's first byte names
        size += 4;
    }
    void PatchU32(size_t at, uint32_t value) { memcpy(bytes + at, &value, 4); }
    void String(const char* text)
    {
        const size_t length = strlen(text);
        U32(static_cast<uint32_t>(length));
        for (size_t i = 0; i <= length; ++i)
            Byte(static_cast<unsigned char>(text[i]));
    }
    void Signature(const char* text)
    {
        const size_t length = strlen(text);
        Byte(static_cast<unsigned char>(length));
        for (size_t i = 0; i <= length; ++i)
            Byte(static_cast<unsigned char>(text[i]));
    }
    // A header field: its code and a variant of one basic type.
    void Field(unsigned char code, const char* type, const char* value)
    {
        Align(8);
        Byte(code);
        Signature(type);
        if (type[0] == 'g')
            Signature(value);
        else
            String(value);
    }
};

// Appends a method call with the given serial; a body of two strings when first is not null.
void AppendCall(Writer& out, uint32_t serial, const char* path, const char* destination, const char* interface,
                const char* member, const char* first = nullptr, const char* second = nullptr)
{
    Writer message;
    message.Byte(IsLittleEndianHost() ? 'l' : 'B');
    message.Byte(1); // a method call
    message.Byte(0);
    message.Byte(1); // the protocol's version
    const size_t bodyLengthAt = message.size;
    message.U32(0);
    message.U32(serial);
    const size_t fieldsLengthAt = message.size;
    message.U32(0);
    const size_t fieldsStart = message.size; // already a multiple of 8
    message.Field(1, "o", path);
    message.Field(6, "s", destination);
    message.Field(2, "s", interface);
    message.Field(3, "s", member);
    if (first)
        message.Field(8, "g", "ss");
    message.PatchU32(fieldsLengthAt, static_cast<uint32_t>(message.size - fieldsStart));
    message.Align(8);
    const size_t bodyStart = message.size;
    if (first) {
        message.String(first);
        message.String(second);
    }
    message.PatchU32(bodyLengthAt, static_cast<uint32_t>(message.size - bodyStart));
    for (size_t i = 0; i < message.size && message.fits; ++i)
        out.Byte(message.bytes[i]);
    out.fits = out.fits && message.fits;
}

struct Reader {
    const unsigned char* bytes;
    size_t size;
    bool swap;
    size_t at = 0;
    bool ok = true;

    bool Align(size_t to)
    {
        at = (at + to - 1) / to * to;
        return ok = ok && at <= size;
    }
    uint32_t U32()
    {
        if (!Align(4) || at + 4 > size)
            return ok = false, 0;
        uint32_t value;
        memcpy(&value, bytes + at, 4);
        at += 4;
        return swap ? __builtin_bswap32(value) : value;
    }
    unsigned char Byte()
    {
        if (at >= size)
            return ok = false, 0;
        return bytes[at++];
    }
    // A string's text (null-terminated in the message); null when it does not fit.
    const char* String()
    {
        const uint32_t length = U32();
        if (!ok || length > size - at || at + length >= size || bytes[at + length] != 0)
            return ok = false, nullptr;
        const char* text = reinterpret_cast<const char*>(bytes + at);
        at += length + 1;
        return text;
    }
    const char* Signature()
    {
        const unsigned char length = Byte();
        if (!ok || at + length >= size || bytes[at + length] != 0)
            return ok = false, nullptr;
        const char* text = reinterpret_cast<const char*>(bytes + at);
        at += length + 1u;
        return text;
    }
};

void CopyText(char* to, size_t capacity, const char* text)
{
    size_t i = 0;
    for (; text && text[i] && i + 1 < capacity; ++i)
        to[i] = text[i];
    to[i] = 0;
}

// What the child finds, in fixed storage.
struct RawAnswer {
    bool readerOn = false;
    bool gotAddress = false;
    char address[2048] = {0};
    char problem[256] = {0};
};

int64_t NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads what is there into buffer[filled..capacity) from a socket or a pipe, waiting until the
// deadline; false at its end, at the end of the stream or on an error.
bool ReadSome(int fd, unsigned char* buffer, size_t capacity, size_t& filled, int64_t deadline)
{
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0 || filled >= capacity)
            return false;
        pollfd wait = {fd, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = read(fd, buffer + filled, capacity - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        filled += static_cast<size_t>(n);
        return true;
    }
}

constexpr uint32_t kHelloSerial = 1, kStatusSerial = 2, kAddressSerial = 3;

// Reads one message's reply to the status or the address call into the answer; other messages (the
// reply to Hello, signals) are passed over. Answers false when the message is not well formed.
bool TakeMessage(const unsigned char* bytes, size_t size, RawAnswer& answer, bool& statusDone, bool& addressDone)
{
    Reader in{bytes, size, bytes[0] == 'B' ? IsLittleEndianHost() : !IsLittleEndianHost()};
    in.at = 1;
    const unsigned char type = in.Byte();
    in.at = 12;
    const uint32_t fieldsLength = in.U32();
    const size_t fieldsEnd = 16 + static_cast<size_t>(fieldsLength);
    uint32_t replySerial = 0;
    const char* signature = "";
    const char* errorName = "";
    while (in.ok && in.at < fieldsEnd) {
        if (!in.Align(8) || in.at >= fieldsEnd)
            break;
        const unsigned char code = in.Byte();
        const char* type = in.Signature();
        if (!in.ok || !type[0] || type[1])
            return false;
        switch (type[0]) {
        case 'u': {
            const uint32_t value = in.U32();
            if (code == 5)
                replySerial = value;
            break;
        }
        case 's':
        case 'o': {
            const char* value = in.String();
            if (code == 4 && value)
                errorName = value;
            break;
        }
        case 'g': {
            const char* value = in.Signature();
            if (code == 8 && value)
                signature = value;
            break;
        }
        case 'y':
            (void)in.Byte();
            break;
        default:
            return false;
        }
    }
    if (!in.ok)
        return false;
    in.at = fieldsEnd;
    if (!in.Align(8))
        return false;
    if (type == 3 && (replySerial == kStatusSerial || replySerial == kAddressSerial)) {
        if (replySerial == kStatusSerial)
            statusDone = true;
        else
            addressDone = true;
        if (!answer.problem[0]) {
            CopyText(answer.problem, sizeof answer.problem, "the session bus answered with the error ");
            const size_t length = strlen(answer.problem);
            CopyText(answer.problem + length, sizeof answer.problem - length, errorName);
        }
        return true;
    }
    if (type != 2)
        return true;
    if (replySerial == kStatusSerial) {
        statusDone = true;
        // A property's value: a variant holding a boolean.
        if (strcmp(signature, "v") == 0) {
            const char* held = in.Signature();
            if (in.ok && strcmp(held, "b") == 0)
                answer.readerOn = in.U32() != 0 && in.ok;
        }
    } else if (replySerial == kAddressSerial) {
        addressDone = true;
        if (strcmp(signature, "s") == 0)
            if (const char* address = in.String(); in.ok && address) {
                CopyText(answer.address, sizeof answer.address, address);
                answer.gotAddress = true;
            }
        if (!answer.gotAddress && !answer.problem[0])
            CopyText(answer.problem, sizeof answer.problem, "the session bus's answer held no address");
    }
    return true;
}

bool AskRaw(const char* socketPath, int timeoutMs, RawAnswer& answer)
{
    const int64_t deadline = NowMs() + timeoutMs;
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    if (!socketPath || strlen(socketPath) >= sizeof where.sun_path) {
        CopyText(answer.problem, sizeof answer.problem, "the session bus's path is too long");
        return false;
    }
    CopyText(where.sun_path, sizeof where.sun_path, socketPath);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        // The error's number alone: its words may need memory, which a forked child may not take.
        char number[32] = "errno ";
        size_t at = 6;
        char digits[12];
        int count = 0;
        for (unsigned value = static_cast<unsigned>(errno); count == 0 || value != 0; value /= 10)
            digits[count++] = static_cast<char>('0' + value % 10);
        while (count > 0)
            number[at++] = digits[--count];
        number[at] = 0;
        CopyText(answer.problem, sizeof answer.problem, "the session bus cannot be reached: ");
        const size_t length = strlen(answer.problem);
        CopyText(answer.problem + length, sizeof answer.problem - length, number);
        if (fd >= 0)
            close(fd);
        return false;
    }
    // The bus knows the caller by its socket's credentials; the name it gives is the user's number in
    // hexadecimal digits of its decimal text.
    char hello[96] = "\0AUTH EXTERNAL ";
    size_t length = 15;
    char digits[16];
    int count = 0;
    for (unsigned value = static_cast<unsigned>(geteuid()); count == 0 || value != 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    static const char kHex[] = "0123456789abcdef";
    while (count > 0) {
        const unsigned char c = static_cast<unsigned char>(digits[--count]);
        hello[length++] = kHex[c >> 4];
        hello[length++] = kHex[c & 15];
    }
    hello[length++] = '\r';
    hello[length++] = '\n';
    bool done = false;
    unsigned char buffer[kMessageLimit];
    size_t filled = 0;
    if (CXSendAll(fd, hello, length)) {
        // "OK <guid>\r\n", then the messages.
        size_t lineEnd = 0;
        while (!lineEnd && ReadSome(fd, buffer, 512, filled, deadline))
            for (size_t i = 1; i < filled; ++i)
                if (buffer[i - 1] == '\r' && buffer[i] == '\n') {
                    lineEnd = i + 1;
                    break;
                }
        if (!lineEnd) {
            CopyText(answer.problem, sizeof answer.problem, "the session bus did not answer in time");
        } else if (filled < 3 || memcmp(buffer, "OK ", 3) != 0) {
            CopyText(answer.problem, sizeof answer.problem, "the session bus refused the user's credentials");
        } else {
            Writer out;
            for (const char* c = "BEGIN\r\n"; *c; ++c)
                out.Byte(static_cast<unsigned char>(*c));
            AppendCall(out, kHelloSerial, "/org/freedesktop/DBus", "org.freedesktop.DBus", "org.freedesktop.DBus", "Hello");
            AppendCall(out, kStatusSerial, "/org/a11y/bus", "org.a11y.Bus", "org.freedesktop.DBus.Properties", "Get",
                       "org.a11y.Status", "ScreenReaderEnabled");
            AppendCall(out, kAddressSerial, "/org/a11y/bus", "org.a11y.Bus", "org.a11y.Bus", "GetAddress");
            filled -= lineEnd;
            memmove(buffer, buffer + lineEnd, filled);
            bool statusDone = false, addressDone = false;
            if (out.fits && CXSendAll(fd, out.bytes, out.size)) {
                while (!(statusDone && addressDone)) {
                    // One whole message: its fixed part tells its length.
                    size_t total = 0;
                    while (total == 0 || filled < total) {
                        if (filled >= 16 && total == 0) {
                            Reader head{buffer, filled, buffer[0] == 'B' ? IsLittleEndianHost() : !IsLittleEndianHost()};
                            head.at = 4;
                            const uint32_t bodyLength = head.U32();
                            head.at = 12;
                            const uint32_t fieldsLength = head.U32();
                            if ((buffer[0] != 'l' && buffer[0] != 'B') || fieldsLength > kMessageLimit || bodyLength > kMessageLimit)
                                break;
                            total = (16 + static_cast<size_t>(fieldsLength) + 7) / 8 * 8 + bodyLength;
                            if (total > sizeof buffer)
                                break;
                            if (filled >= total)
                                break;
                        }
                        if (!ReadSome(fd, buffer, sizeof buffer, filled, deadline))
                            break;
                    }
                    if (total == 0 || filled < total || !TakeMessage(buffer, total, answer, statusDone, addressDone))
                        break;
                    filled -= total;
                    memmove(buffer, buffer + total, filled);
                }
            }
            done = statusDone && addressDone && answer.gotAddress;
            if (!(statusDone && addressDone) && !answer.problem[0])
                CopyText(answer.problem, sizeof answer.problem, "the session bus did not answer in time");
        }
    }
    close(fd);
    return done;
}

// The child's report to the window: a byte for the reader's switch, the address, a zero byte, the
// problem.
struct Report {
    char bytes[sizeof(RawAnswer::address) + sizeof(RawAnswer::problem) + 2];
};

} // namespace

bool CXAskReadersBus(const char* socketPath, int timeoutMs, CXReadersBusAnswer& answer)
{
    RawAnswer raw;
    const bool done = AskRaw(socketPath, timeoutMs, raw);
    answer.readerOn = raw.readerOn;
    answer.address = raw.gotAddress ? raw.address : "";
    answer.problem = raw.problem;
    return done;
}

std::string CXReadersBusSocketPath(const std::string& addresses)
{
    for (size_t start = 0; start < addresses.size();) {
        size_t end = addresses.find(';', start);
        if (end == std::string::npos)
            end = addresses.size();
        const std::string address = addresses.substr(start, end - start);
        start = end + 1;
        if (address.rfind("unix:", 0) != 0)
            continue;
        // "unix:key=value,key=value": only a path names a socket in the file system.
        for (size_t at = 5; at < address.size();) {
            size_t comma = address.find(',', at);
            if (comma == std::string::npos)
                comma = address.size();
            const std::string pair = address.substr(at, comma - at);
            at = comma + 1;
            if (pair.rfind("path=", 0) != 0)
                continue;
            std::string path;
            bool sound = pair.size() > 5;
            for (size_t i = 5; i < pair.size() && sound; ++i) {
                if (pair[i] != '%') {
                    path.push_back(pair[i]);
                    continue;
                }
                const auto hex = [](char c) {
                    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                };
                if (i + 2 >= pair.size() || hex(pair[i + 1]) < 0 || hex(pair[i + 2]) < 0) {
                    sound = false;
                    break;
                }
                path.push_back(static_cast<char>(hex(pair[i + 1]) * 16 + hex(pair[i + 2])));
                i += 2;
            }
            if (sound && path[0] == '/' && path.find('\0') == std::string::npos)
                return path;
        }
    }
    return std::string();
}

int CXOpenUsersSocket(const std::string& path, uid_t uid, std::string& why)
{
    const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = "'" + path + "' cannot be opened: " + strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        why = "'" + path + "' is not a socket";
        close(fd);
        return -1;
    }
    if (st.st_uid != uid) {
        why = "'" + path + "' belongs to user " + std::to_string(st.st_uid) + ", not to user " + std::to_string(uid);
        close(fd);
        return -1;
    }
    return fd;
}

bool GetRootsWindowReader(uid_t& reader)
{
    reader = GetUserRootActsFor();
    if (reader != 0)
        return true;
    return RunsInRootsOwnLoginSession();
}

void SetReadersBusDeadlineForTesting(int milliseconds) { s_deadlineForTestingMs = milliseconds; }

std::string FindRootsWindowReadersBus(const char* sessionBusAddress, bool alwaysOn)
{
    uid_t reader = 0;
    if (!GetRootsWindowReader(reader)) {
        CXDebugPrint("Root's window is read by no screen reader: it acts for nobody");
        return kCXNoReadersBus;
    }
    // For a user, the user's own session bus: one named in the address it was started with, else the
    // one the session manager keeps for the user. Either is asked with the user's rights alone.
    // Root's own is the one root's session manager keeps: an address root was handed (su -m from a
    // user's shell in root's session) names whatever that user chose.
    std::string busPath = sessionBusAddress && reader != 0 ? CXReadersBusSocketPath(sessionBusAddress) : std::string();
    if (busPath.empty())
        busPath = "/run/user/" + std::to_string(reader) + "/bus";
    gid_t group = 0;
    if (reader != 0) {
        CXPasswordEntry entry;
        if (!entry.Read(reader)) {
            CXDebugPrint("Root's window is read by no screen reader: user %lu is not in the password database",
                         static_cast<unsigned long>(reader));
            return kCXNoReadersBus;
        }
        group = entry.Get()->pw_gid;
    }
    const int timeoutMs = s_deadlineForTestingMs > 0 ? s_deadlineForTestingMs : kDefaultDeadlineMs;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return kCXNoReadersBus;
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        // Nothing of root's but the pipe: its descriptors are closed, its identity given up for good.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ends[1])
                (void)close(fd);
        if (reader != 0) {
            if (setgroups(1, &group) != 0 || setresgid(group, group, group) != 0 || setresuid(reader, reader, reader) != 0 ||
                getuid() != reader || geteuid() != reader)
                _exit(2);
        }
        (void)prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        RawAnswer answer;
        (void)AskRaw(busPath.c_str(), timeoutMs, answer);
        Report report;
        size_t length = 0;
        report.bytes[length++] = answer.readerOn ? '1' : '0';
        for (const char* c = answer.gotAddress ? answer.address : ""; *c; ++c)
            report.bytes[length++] = *c;
        report.bytes[length++] = 0;
        for (const char* c = answer.problem; *c; ++c)
            report.bytes[length++] = *c;
        (void)CXWriteAll(ends[1], report.bytes, length); // the window hears nothing when the pipe is gone
        _exit(0);
    }
    close(ends[1]);
    std::string text;
    if (child > 0) {
        const int64_t deadline = NowMs() + timeoutMs + 1000;
        unsigned char buffer[sizeof(Report)];
        size_t filled = 0;
        while (ReadSome(ends[0], buffer, sizeof buffer, filled, deadline)) {
        }
        text.assign(reinterpret_cast<const char*>(buffer), filled);
        // Whatever it was doing, it ends with the answer or the deadline. A child the kernel holds in
        // an uninterruptible wait (a look-up in a file system that never answers) ends only when that
        // wait does: it is waited for a bounded time, never for ever, and the window goes on unread.
        (void)kill(child, SIGKILL);
        const int64_t reapBy = NowMs() + 1000;
        for (;;) {
            const pid_t done = waitpid(child, nullptr, WNOHANG);
            if (done == child || (done < 0 && errno != EINTR))
                break;
            if (NowMs() >= reapBy) {
                CXDebugPrint("Root's window: the reader's bus's look-up (process %ld) is held by the kernel; not waited for",
                             static_cast<long>(child));
                break;
            }
            struct timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    close(ends[0]);
    const size_t zero = text.find('\0');
    if (text.empty() || zero == std::string::npos) {
        CXDebugPrint("Root's window is read by no screen reader: the session bus of user %lu gave no answer",
                     static_cast<unsigned long>(reader));
        return kCXNoReadersBus;
    }
    const bool readerOn = text[0] == '1';
    const std::string address = text.substr(1, zero - 1);
    std::string problem = text.substr(zero + 1);
    // The child could give an error's number alone: its words are said here.
    if (const size_t at = problem.rfind("errno "); at != std::string::npos && at + 6 < problem.size())
        problem = problem.substr(0, at) + strerror(atoi(problem.c_str() + at + 6));
    if (address.empty()) {
        CXDebugPrint("Root's window is read by no screen reader: %s", problem.empty() ? "no address" : problem.c_str());
        return kCXNoReadersBus;
    }
    if (!readerOn && !alwaysOn) {
        CXDebugPrint("Root's window is read by no screen reader: none is on in the session of user %lu",
                     static_cast<unsigned long>(reader));
        return kCXNoReadersBus;
    }
    const std::string socketPath = CXReadersBusSocketPath(address);
    if (socketPath.empty()) {
        CXDebugPrint("Root's window is read by no screen reader: the accessibility bus's address is not a socket's path");
        return kCXNoReadersBus;
    }
    std::string why;
    const int fd = CXOpenUsersSocket(socketPath, reader, why);
    if (fd < 0) {
        CXDebugPrint("Root's window is read by no screen reader: %s", why.c_str());
        return kCXNoReadersBus;
    }
    // Kept open for the program's life: the toolkit connects through it whenever it first needs to.
    return "unix:path=/proc/self/fd/" + std::to_string(fd);
}

void CXRootsReaderBusRemember(const char* sessionBusAddress, bool alwaysOn)
{
    s_remembered = true;
    s_hasSessionBus = sessionBusAddress != nullptr;
    s_sessionBusAddress = sessionBusAddress ? sessionBusAddress : "";
    s_alwaysOn = alwaysOn;
}

void CXRootsReaderBusTellToolkit()
{
    if (!s_remembered)
        return;
    s_remembered = false; // once: a second window of the same program is told the same
    const std::string address = FindRootsWindowReadersBus(s_hasSessionBus ? s_sessionBusAddress.c_str() : nullptr, s_alwaysOn);
    (void)setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
}
