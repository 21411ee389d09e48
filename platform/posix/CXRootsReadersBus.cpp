/*
 * Finds the accessibility bus that a toolkit running as root may join, speaking the D-Bus protocol
 * directly over a local socket. CXFindRootsReadersBus drives it: it asks root's session bus for
 * the reader's switches and the address, then has CXCheckRootsReadersBusAddress judge that address
 * and write it anew from its checked parts. Both steps connect through ConnectToRootsSocket, which
 * accepts only a socket with a process of root's behind it. Waits are bounded by a deadline handed
 * down as a point in time, and a refusal carries its reason up in why or in the answer's problem.
 */
#include "platform/posix/CXRootsReadersBus.h"

#include "platform/posix/CXBusMessage.h"
#include "platform/posix/CXScopedDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Deadlines are points on the monotonic clock, so setting the system's time neither stretches nor
// cuts a wait.
int64_t NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A text from outside, for the log: quoted, with every control character as \xNN, cut when long.
std::string Quoted(const std::string& text)
{
    // A text of 300 bytes shows its first 256 and then "...". The backslash and the quote are
    // escaped too, so a text can neither end its own quoting nor imitate an escape; a line end
    // comes out as \x0a.
    constexpr size_t kShown = 256;
    std::string quoted = "'";
    for (size_t i = 0; i < text.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f || c == '\\' || c == '\'') {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    if (text.size() > kShown)
        quoted += "...";
    return quoted + "'";
}

// Waits until fd is ready for events, at most until the deadline.
bool WaitFor(int fd, short events, int64_t deadline)
{
    // The time left is worked out anew on each round, so a wait broken by signals still ends at
    // the deadline. It is positive when poll gets it, as a negative one would mean waiting without
    // limit. An error or hang-up on the socket counts as ready as well; the caller learns of it
    // from its next call.
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0)
            return false;
        pollfd wait = {fd, events, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

bool SendAll(int fd, const std::string& bytes, int64_t deadline)
{
    for (size_t sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL makes a closed connection an ordinary error here; without it SIGPIPE could
        // end the whole program.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

// Appends what the socket has to buffer (never past limit), waiting at most until the deadline; why
// says what ended it otherwise.
bool ReadMore(int fd, std::string& buffer, size_t limit, int64_t deadline, std::string& why)
{
    for (;;) {
        // Callers look for a complete line or message before they read on, so reaching the limit
        // means that none fitted into it. A peer that sends without end is cut off here instead of
        // filling memory.
        if (buffer.size() >= limit) {
            why = "sent more than " + std::to_string(limit) + " bytes where an answer was due";
            return false;
        }
        char bytes[4096];
        const ssize_t n = recv(fd, bytes, std::min(sizeof bytes, limit - buffer.size()), 0);
        if (n > 0) {
            buffer.append(bytes, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitFor(fd, POLLIN, deadline))
                continue;
            why = "did not answer in time";
            return false;
        }
        why = n == 0 ? std::string("closed the connection") : std::string("cannot be read: ") + strerror(errno);
        return false;
    }
}

// Whether folder may hold a socket of root's that nobody else can replace: a folder of root's that
// only root writes, or a sticky one of root's (in which nobody else may rename or remove root's files).
bool IsRootsFolder(const struct stat& folder)
{
    // 022 are the write bits of group and others. Of root's folders one with mode 0755 passes,
    // 0775 does not, and 1777 passes by its sticky bit.
    return S_ISDIR(folder.st_mode) && folder.st_uid == 0 && ((folder.st_mode & 022) == 0 || (folder.st_mode & S_ISVTX));
}

// Connects, without waiting past the deadline, to a socket of root's: the file at path (its folder
// root's, as IsRootsFolder says; its last part not followed), a socket root owns, connected through
// the very descriptor that was checked; or the abstract name. Either way the process listening there
// must be root's. -1 with why otherwise.
int ConnectToRootsSocket(const std::string& name, bool abstract, int64_t deadline, std::string& why)
{
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    socklen_t length = sizeof where;
    // Declared outside the branch because it must stay open until connect: the /proc/self/fd path
    // made from it works only as long as the descriptor does.
    CXScopedDescriptor checked;
    if (abstract) {
        if (name.empty() || name.size() + 1 > sizeof where.sun_path) {
            why = "the abstract socket name " + Quoted(name) + " is not one a socket can have";
            return -1;
        }
        memcpy(where.sun_path + 1, name.data(), name.size());
        // The length is part of an abstract name. With the size of the whole structure the unused
        // zero bytes would count too and make it a different name. The 1 is the zero byte in front
        // that marks the name as abstract.
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    } else {
        const size_t slash = name.rfind('/');
        if (name.empty() || name[0] != '/' || slash == std::string::npos || slash + 1 == name.size()) {
            why = Quoted(name) + " is not the absolute path of a file";
            return -1;
        }
        const std::string folderPath = slash == 0 ? "/" : name.substr(0, slash);
        // The file is opened relative to this descriptor further down, so the folder that was
        // checked is the one used, even if its path leads elsewhere by then.
        const CXScopedDescriptor folder(open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (folder.Get() < 0 || fstat(folder.Get(), &st) != 0) {
            why = "the folder " + Quoted(folderPath) + " cannot be opened: " + strerror(errno);
            return -1;
        }
        if (!IsRootsFolder(st)) {
            why = "the folder " + Quoted(folderPath) + " is not root's alone (owner " + std::to_string(st.st_uid) + ")";
            return -1;
        }
        // O_PATH with O_NOFOLLOW opens a symbolic link itself and not its target, so a link fails
        // the socket test below instead of leading out of the checked folder.
        checked.Reset(openat(folder.Get(), name.c_str() + slash + 1, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (checked.Get() < 0 || fstat(checked.Get(), &st) != 0) {
            why = Quoted(name) + " cannot be opened: " + strerror(errno);
            return -1;
        }
        if (!S_ISSOCK(st.st_mode)) {
            why = Quoted(name) + " is not a socket";
            return -1;
        }
        if (st.st_uid != 0) {
            why = "the socket " + Quoted(name) + " belongs to user " + std::to_string(st.st_uid) + ", not to root";
            return -1;
        }
        // Going through the descriptor avoids a second lookup by name, which could find another
        // file. It also keeps the text short, however long name is, since sun_path has little
        // room.
        snprintf(where.sun_path, sizeof where.sun_path, "/proc/self/fd/%d", checked.Get());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = std::string("no socket can be made: ") + strerror(errno);
        return -1;
    }
    const std::string shown = abstract ? "the abstract socket " + Quoted(name) : "the socket " + Quoted(name);
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&where), length) == 0)
            break;
        const int error = errno;
        if (error == EINTR)
            continue;
        // A listener whose queue is full: tried again until the deadline.
        if ((error == EAGAIN || error == EWOULDBLOCK) && NowMs() < deadline) {
            const timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
            continue;
        }
        // A socket that became writable only shows that the attempt is over; SO_ERROR tells how it
        // ended, 0 being success.
        int pending = 0;
        socklen_t size = sizeof pending;
        if (error == EINPROGRESS && WaitFor(fd, POLLOUT, deadline) &&
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending == 0)
            break;
        why = shown + " cannot be reached: " +
              (error == EAGAIN || error == EINPROGRESS ? std::string("it did not take the connection in time") : strerror(error));
        close(fd);
        return -1;
    }
    // The owner of the file says who made the socket, SO_PEERCRED who listens on it. An abstract
    // name has no file and no owner, so for it this is the only check.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != 0) {
        why = "the process listening on " + shown + " is user " + std::to_string(peer.uid) + "'s, not root's";
        close(fd);
        return -1;
    }
    return fd;
}

// The characters an address may hold as they are; every other byte is written %XX.
bool IsPlainInAddress(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
           c == '/' || c == '.' || c == '\\' || c == '*';
}

int HexValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

std::string EscapedForAddress(const std::string& value)
{
    static const char kHex[] = "0123456789abcdef";
    std::string escaped;
    // The bytes are taken as unsigned because a negative char would index outside kHex. A comma,
    // 0x2c, comes out as %2c.
    for (const unsigned char c : value) {
        if (IsPlainInAddress(c)) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        }
    }
    return escaped;
}

// A value of an address with its %XX undone; false when an escape is broken or the value holds a
// control character (a line end among them).
bool Unescape(const std::string& value, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '%') {
            // Two characters must follow the percent sign: "/x%2" has 4 characters with the sign
            // at index 2, and 4 >= 4 refuses it.
            if (i + 2 >= value.size())
                return false;
            const int high = HexValue(value[i + 1]), low = HexValue(value[i + 2]);
            if (high < 0 || low < 0)
                return false;
            c = static_cast<unsigned char>(high * 16 + low);
            i += 2;
        }
        // Tested after the escape is undone, so %0a is refused like a bare line end.
        if (c < 0x20 || c == 0x7f)
            return false;
        out += static_cast<char>(c);
    }
    // CXCheckRootsReadersBusAddress relies on an empty value being refused, as it takes an empty
    // string to mean a key not seen yet.
    return !out.empty();
}

// Replies are matched to their calls by these numbers and not by their order. They start at 1
// because D-Bus does not allow a serial of 0.
constexpr uint32_t kHelloSerial = 1, kReaderSerial = 2, kEnabledSerial = 3, kAddressSerial = 4;

CXBusMessage AccessibilityCall(uint32_t serial, const char* interface, const char* member)
{
    CXBusMessage call;
    call.serial = serial;
    // The toolkit itself joins only an accessibility bus that runs: it is not started for the asking.
    call.flags = CXBusMessage::kNoAutoStart;
    call.path = "/org/a11y/bus";
    call.destination = "org.a11y.Bus";
    call.interface = interface;
    call.member = member;
    return call;
}

CXBusMessage StatusCall(uint32_t serial, const char* property)
{
    CXBusMessage call = AccessibilityCall(serial, "org.freedesktop.DBus.Properties", "Get");
    call.signature = "ss";
    CXBusAppendString(call.body, "org.a11y.Status");
    CXBusAppendString(call.body, property);
    return call;
}

} // namespace

bool CXIsRootsListeningSocket(const char* socketPath, int deadlineMs, std::string& why)
{
    // A null path becomes an empty one, which is refused with a reason like any other that is not
    // absolute. Nothing is sent over the connection.
    const int fd = ConnectToRootsSocket(socketPath ? socketPath : "", false, NowMs() + deadlineMs, why);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool CXAskRootsSessionBus(const char* socketPath, int deadlineMs, CXReadersBusAnswer& answer)
{
    // After a false return only problem counts: readerOn may already be set by a reply that came
    // before the failure.
    answer = CXReadersBusAnswer();
    const int64_t deadline = NowMs() + deadlineMs;
    std::string why;
    const CXScopedDescriptor bus(ConnectToRootsSocket(socketPath ? socketPath : "", false, deadline, why));
    if (bus.Get() < 0) {
        answer.problem = "root's session bus: " + why;
        return false;
    }
    const auto fail = [&answer](const std::string& what) {
        answer.problem = "root's session bus " + what;
        return false;
    };
    // The bus knows the caller by its connection's credentials; the identity given is the user's number
    // as decimal text, in hexadecimal digits.
    std::string auth("\0AUTH EXTERNAL ", 15);
    static const char kHex[] = "0123456789abcdef";
    // For root the number is "0", the byte 0x30, so the line reads AUTH EXTERNAL 30 after the zero
    // byte that opens a D-Bus connection. The literal is given its length, 15, because it begins
    // with that zero and would otherwise make an empty string.
    for (const char digit : std::to_string(geteuid())) {
        auth += kHex[static_cast<unsigned char>(digit) >> 4];
        auth += kHex[static_cast<unsigned char>(digit) & 15];
    }
    auth += "\r\n";
    if (!SendAll(bus.Get(), auth, deadline))
        return fail("did not take the credentials in time");
    std::string in;
    size_t lineEnd = std::string::npos;
    while ((lineEnd = in.find("\r\n")) == std::string::npos)
        if (!ReadMore(bus.Get(), in, 512, deadline, why))
            return fail(why);
    if (in.compare(0, 3, "OK ") != 0)
        return fail("refused the credentials: " + Quoted(in.substr(0, lineEnd)));
    in.erase(0, lineEnd + 2);
    CXBusMessage hello;
    hello.serial = kHelloSerial;
    hello.path = "/org/freedesktop/DBus";
    hello.destination = "org.freedesktop.DBus";
    hello.interface = "org.freedesktop.DBus";
    hello.member = "Hello";
    // BEGIN ends the exchange of text lines, and binary messages follow. Hello has to be the first
    // of them, as a bus serves no other call before it. The four calls go out together, without a
    // wait for each reply.
    const std::string out = "BEGIN\r\n" + CXEncodeBusMessage(hello) + CXEncodeBusMessage(StatusCall(kReaderSerial, "ScreenReaderEnabled")) +
                            CXEncodeBusMessage(StatusCall(kEnabledSerial, "IsEnabled")) +
                            CXEncodeBusMessage(AccessibilityCall(kAddressSerial, "org.a11y.Bus", "GetAddress"));
    if (!SendAll(bus.Get(), out, deadline))
        return fail("did not take the questions in time");
    bool readerDone = false, enabledDone = false, addressDone = false;
    std::string addressProblem;
    // The replies may come in any order. An error sets its flag just as a value does, so a missing
    // property does not hold the loop until the deadline.
    while (!(readerDone && enabledDone && addressDone)) {
        // A bus that keeps sending something other than the answers is held to the deadline too.
        if (NowMs() >= deadline)
            return fail("did not answer in time");
        CXBusMessage message;
        const long used = CXDecodeBusMessage(reinterpret_cast<const unsigned char*>(in.data()), in.size(), message);
        if (used < 0)
            return fail("sent bytes that are no message of a bus's (or one longer than " +
                        std::to_string(kCXBusMessageLimit) + " bytes)");
        if (used == 0) {
            if (!ReadMore(bus.Get(), in, kCXBusMessageLimit, deadline, why))
                return fail(why);
            continue;
        }
        // One read may bring several messages. Only the decoded one is taken off, and the next
        // round decodes what is left before it reads again.
        in.erase(0, static_cast<size_t>(used));
        if (message.type != CXBusMessage::kMethodReturn && message.type != CXBusMessage::kError)
            continue; // a signal (the name the bus gave): not an answer
        // Either property is enough: ScreenReaderEnabled false and IsEnabled true give readerOn
        // true, whichever comes first.
        bool on = false;
        switch (message.replySerial) {
        case kReaderSerial:
        case kEnabledSerial:
            (message.replySerial == kReaderSerial ? readerDone : enabledDone) = true;
            // A session without the status property has no reader on.
            if (message.type == CXBusMessage::kMethodReturn && CXBusReadVariantBoolean(message, on))
                answer.readerOn = answer.readerOn || on;
            break;
        case kAddressSerial:
            // A problem with the address is kept and reported only after the loop, when both
            // switches have been answered too.
            addressDone = true;
            if (message.type == CXBusMessage::kError) {
                std::string said;
                (void)CXBusReadString(message, said); // an error without words is said by its name alone
                addressProblem = "answered GetAddress with the error " + Quoted(message.errorName) +
                                 (said.empty() ? std::string() : ": " + Quoted(said));
            } else if (!CXBusReadString(message, answer.address)) {
                addressProblem = "answered GetAddress with no text (signature " + Quoted(message.signature) + ")";
            } else if (answer.address.empty()) {
                addressProblem = "answered GetAddress with an empty address";
            }
            break;
        default: break; // Hello's answer
        }
    }
    if (!addressProblem.empty())
        return fail(addressProblem);
    return true;
}

std::string CXCheckRootsReadersBusAddress(const std::string& answer, int deadlineMs, std::string& why)
{
    const int64_t deadline = NowMs() + deadlineMs;
    const std::string shown = "the accessibility bus's address " + Quoted(answer);
    for (const unsigned char c : answer)
        if (c <= ' ' || c >= 0x7f) {
            why = shown + " holds a character no address has";
            return std::string();
        }
    // A semicolon separates several addresses; such a list is refused whole, so that just one
    // socket is judged and handed on.
    if (answer.size() > 1024 || answer.compare(0, 5, "unix:") != 0 || answer.find(';') != std::string::npos) {
        why = shown + " is not one address of a local socket";
        return std::string();
    }
    std::string path, abstract, guid;
    // The test is <= so that "unix:" alone, or an address ending in a comma, still gives an empty
    // pair, which has no equals sign and is refused. After the last pair, at is one past the size
    // and the loop ends.
    for (size_t at = 5; at <= answer.size();) {
        size_t comma = answer.find(',', at);
        if (comma == std::string::npos)
            comma = answer.size();
        const std::string pair = answer.substr(at, comma - at);
        at = comma + 1;
        const size_t equals = pair.find('=');
        const std::string key = pair.substr(0, equals);
        std::string value;
        // An unknown key and a repeated one both refuse the whole address: in
        // "unix:path=/a,path=/b" the second part fails because path is already filled.
        std::string* into = key == "path" ? &path : key == "abstract" ? &abstract : key == "guid" ? &guid : nullptr;
        if (equals == std::string::npos || !into || !into->empty() || !Unescape(pair.substr(equals + 1), value)) {
            why = shown + " has a part that names no socket of root's (" + Quoted(pair) + ")";
            return std::string();
        }
        *into = value;
    }
    // True when both are missing and when both are given; exactly one has to be there.
    if (path.empty() == abstract.empty()) {
        why = shown + " names no single socket";
        return std::string();
    }
    if (!guid.empty() && (guid.size() != 32 || guid.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)) {
        why = shown + " has a guid that is not one";
        return std::string();
    }
    std::string refused;
    const int fd = ConnectToRootsSocket(path.empty() ? abstract : path, path.empty(), deadline, refused);
    if (fd < 0) {
        why = shown + ": " + refused;
        return std::string();
    }
    close(fd); // asked whose it is, nothing more: the toolkit makes its own connection
    // Built from the checked values rather than passed on as it came, so it holds nothing that was
    // not looked at. A path "/run/a,b" goes out as "unix:path=/run/a%2cb".
    std::string handed = path.empty() ? "unix:abstract=" + EscapedForAddress(abstract) : "unix:path=" + EscapedForAddress(path);
    if (!guid.empty())
        handed += ",guid=" + guid;
    return handed;
}

std::string CXFindRootsReadersBus(const char* socketPath, bool alwaysOn, int deadlineMs, std::string& why)
{
    const int64_t deadline = NowMs() + deadlineMs;
    CXReadersBusAnswer answer;
    if (!CXAskRootsSessionBus(socketPath, deadlineMs, answer)) {
        why = answer.problem;
        return kCXNoReadersBus;
    }
    // With alwaysOn set, the address is used even when both properties are off or missing.
    if (!answer.readerOn && !alwaysOn) {
        why = "no reader is on in root's session, and the toolkit's accessibility is not switched always on";
        return kCXNoReadersBus;
    }
    // The listener is asked within what is left, and never less than a moment.
    const int left = static_cast<int>(std::max<int64_t>(deadline - NowMs(), 100));
    // If 2950 of 3000 ms are spent, 50 are left and the check still gets 100, so the whole call
    // can end a little past deadlineMs. An empty result is a refusal, with its reason already in
    // why.
    const std::string handed = CXCheckRootsReadersBusAddress(answer.address, left, why);
    return handed.empty() ? std::string(kCXNoReadersBus) : handed;
}
