// Test support: the server's side of one X connection, for the fake displays the tests put on loopback
// sockets of their own. The connection's set-up is read, and then, as the test tells it:
// - kServes: the set-up is answered at once with a whole, well-formed reply (one screen), and every
//   request is replied to, an event before each reply: a live server, as a client sees it;
// - kFloods: the set-up is answered the same way, and then an event comes every interval, and never a
//   reply: a display that answers the connection and then floods it;
// - kTrickles: the set-up's reply (a large one: a screen with many visuals) comes a byte a millisecond.
// Blocking: it speaks until the client hangs up or stop is set, never longer. No Qt.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

struct CageTestX11Conduct {
    enum Kind { kServes, kFloods, kTrickles };
    Kind kind = kServes;
    int intervalMilliseconds = 0; // kFloods: between two events
};

namespace CageTestX11 {

// Numbers written in the byte order the client chose in its set-up.
struct Writer {
    bool little = true;
    std::string bytes;

    void U8(unsigned value) { bytes += static_cast<char>(value & 0xff); }
    void U16(unsigned value)
    {
        if (little) {
            U8(value);
            U8(value >> 8);
        } else {
            U8(value >> 8);
            U8(value);
        }
    }
    void U32(uint32_t value)
    {
        if (little) {
            U16(value & 0xffff);
            U16(value >> 16);
        } else {
            U16(value >> 16);
            U16(value & 0xffff);
        }
    }
    void Zeros(size_t count) { bytes.append(count, '\0'); }
};

// A successful set-up's reply: one screen of 1024 x 768 with one depth of 24 bits and as many
// true-colour visuals as asked (each 24 bytes).
inline std::string SetUpReply(bool little, size_t visuals)
{
    const std::string vendor = "Loopback";
    Writer rest{little, {}};
    rest.U32(1);          // release
    rest.U32(0x00200000); // resource id base
    rest.U32(0x001fffff); // resource id mask
    rest.U32(0);          // motion buffer
    rest.U16(static_cast<unsigned>(vendor.size()));
    rest.U16(0xffff); // maximum request length
    rest.U8(1);       // screens
    rest.U8(2);       // pixmap formats
    rest.U8(0);       // image byte order: least significant first
    rest.U8(0);       // bitmap bit order
    rest.U8(32);      // bitmap scanline unit
    rest.U8(32);      // bitmap scanline pad
    rest.U8(8);       // minimum key code
    rest.U8(255);     // maximum key code
    rest.Zeros(4);
    rest.bytes += vendor;
    rest.Zeros((4 - vendor.size() % 4) % 4);
    for (const unsigned depth : {1u, 24u}) {
        rest.U8(depth);
        rest.U8(depth == 1 ? 1 : 32); // bits per pixel
        rest.U8(32);                  // scanline pad
        rest.Zeros(5);
    }
    const uint32_t root = 0x100, colormap = 0x101, firstVisual = 0x21;
    rest.U32(root);
    rest.U32(colormap);
    rest.U32(0xffffff); // white
    rest.U32(0);        // black
    rest.U32(0);        // current input masks
    rest.U16(1024);
    rest.U16(768);
    rest.U16(271);
    rest.U16(203);
    rest.U16(1); // installed colormaps, least and most
    rest.U16(1);
    rest.U32(firstVisual);
    rest.U8(0);  // backing stores: never
    rest.U8(0);  // save unders
    rest.U8(24); // root depth
    rest.U8(1);  // allowed depths
    rest.U8(24);
    rest.U8(0);
    rest.U16(static_cast<unsigned>(visuals));
    rest.Zeros(4);
    for (size_t visual = 0; visual < visuals; ++visual) {
        rest.U32(firstVisual + static_cast<uint32_t>(visual));
        rest.U8(4); // true colour
        rest.U8(8); // bits per colour
        rest.U16(256);
        rest.U32(0xff0000);
        rest.U32(0x00ff00);
        rest.U32(0x0000ff);
        rest.Zeros(4);
    }
    Writer reply{little, {}};
    reply.U8(1); // success
    reply.U8(0);
    reply.U16(11);
    reply.U16(0);
    reply.U16(static_cast<unsigned>(rest.bytes.size() / 4));
    return reply.bytes + rest.bytes;
}

// An event that asks nothing of the client: a property of the root window changed.
inline std::string Event(bool little, unsigned sequence)
{
    Writer event{little, {}};
    event.U8(28); // property notify
    event.U8(0);
    event.U16(sequence);
    event.U32(0x100); // window
    event.U32(1);     // atom
    event.U32(0);     // time
    event.U8(0);      // state
    event.Zeros(15);
    return event.bytes;
}

// A reply without data, as one to GetInputFocus (no focus).
inline std::string Reply(bool little, unsigned sequence)
{
    Writer reply{little, {}};
    reply.U8(1);
    reply.U8(0);
    reply.U16(sequence);
    reply.U32(0);
    reply.Zeros(24);
    return reply.bytes;
}

// Waits up to milliseconds for the connection to be readable; false when stop was set or the time passed.
inline bool Readable(int fd, int milliseconds, const std::atomic<bool>& stop)
{
    for (int waited = 0; waited < milliseconds && !stop; waited += 50) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 50) != 0)
            return true;
    }
    return false;
}

inline bool ReadExactly(int fd, char* into, size_t size, const std::atomic<bool>& stop)
{
    for (size_t got = 0; got < size;) {
        if (!Readable(fd, 10000, stop))
            return false;
        const ssize_t n = read(fd, into + got, size - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

inline bool SendAll(int fd, const std::string& bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

} // namespace CageTestX11

// Speaks to one connection as conduct says (see above); returns when the client hung up or stop was set.
inline void CageTestServeX11(int fd, CageTestX11Conduct conduct, const std::atomic<bool>& stop)
{
    using namespace CageTestX11;
    char setup[12];
    if (!ReadExactly(fd, setup, sizeof(setup), stop))
        return;
    const bool little = setup[0] == 'l';
    const auto field = [&](size_t at) {
        const unsigned char low = static_cast<unsigned char>(setup[little ? at : at + 1]);
        const unsigned char high = static_cast<unsigned char>(setup[little ? at + 1 : at]);
        return static_cast<size_t>(low | high << 8);
    };
    std::string authorisation(((field(6) + 3) / 4 + (field(8) + 3) / 4) * 4, '\0');
    if (!ReadExactly(fd, authorisation.data(), authorisation.size(), stop))
        return;
    if (conduct.kind == CageTestX11Conduct::kTrickles) {
        for (const char byte : SetUpReply(little, 10000)) {
            if (stop || !SendAll(fd, std::string(1, byte)))
                return;
            usleep(1000);
        }
        while (!stop && !Readable(fd, 1000, stop)) {
        }
        return;
    }
    if (!SendAll(fd, SetUpReply(little, 1)))
        return;
    unsigned sequence = 0;
    if (conduct.kind == CageTestX11Conduct::kFloods) {
        // Whatever the client asks stays unread: only events come.
        while (!stop && SendAll(fd, Event(little, sequence)))
            usleep(static_cast<useconds_t>(conduct.intervalMilliseconds) * 1000);
        return;
    }
    for (;;) {
        char request[4];
        if (!ReadExactly(fd, request, sizeof(request), stop))
            return;
        const unsigned char low = static_cast<unsigned char>(request[little ? 2 : 3]);
        const unsigned char high = static_cast<unsigned char>(request[little ? 3 : 2]);
        const size_t units = static_cast<size_t>(low | high << 8);
        if (units == 0)
            return; // a big request: not spoken here
        std::string body((units - 1) * 4, '\0');
        if (!ReadExactly(fd, body.data(), body.size(), stop))
            return;
        ++sequence;
        if (!SendAll(fd, Event(little, sequence - 1) + Reply(little, sequence)))
            return;
    }
}
