// CageDisplayProbe: whether the X display a DISPLAY value names answers, asked before the toolkit
// connects. The toolkit's own connection waits for the server's first reply without any limit, so a
// server that accepts connections and never replies (a display stopped under a debugger, a forwarded
// socket whose far end is gone) would hold the program for ever; and what the program makes for the
// toolkit before that connection (its runtime folder) would stay behind if it were then stopped.
// The probe makes nothing: it opens the connection the way the X library does, sends the connection
// set-up, and waits, at most until the deadline, for what the toolkit's connection must get through
// before it can go on: the whole reply to the set-up (its length is in its head) and, when the server
// accepted it, the reply to one request. Bytes that merely keep coming are no answer: a server that
// floods the connection with events, or sends its reply a byte at a time, has not answered by the
// deadline however busy it keeps the line.
//
// The display name is read as the X library reads it: "[protocol/][host]:display[.screen]". An empty
// host, "unix", or the protocol "unix" is the local socket of that display (the abstract one first,
// then the one in /tmp/.X11-unix, then, for an empty host without a protocol, TCP on localhost);
// another host is TCP at port 6000 + display. The set-up brings the authorization the X library would
// bring on the same connection: the first entry of the authority file (XAUTHORITY, else
// $HOME/.Xauthority) for that display and that host, when it is a MIT-MAGIC-COOKIE-1; none when the
// file has no entry for it. A server that refuses the set-up (Failed or Authenticate) has answered,
// and what it said is handed back: it will refuse the toolkit's connection the same way, so the caller
// can say that the server refused this program's authorization and why. Where the file's entry for the
// display is of another kind, the probe cannot bring what the library brings, and its refusal proves
// nothing: none is handed back. A server that closes the connection
// before it has answered (as it would close the toolkit's) has hung up: kHungUp. A name the X library
// would not take, or a socket nobody listens on, is kUnreachable: the toolkit then fails at once with
// its own message.
//
// The deadline covers everything, the look-up of a host's name included: a name server that never
// answers holds the probe no longer than a display that never answers (the look-up goes on in a thread
// of its own, and its answer, when it comes late, is thrown away).
//
// Blocking; any thread. No Qt in this header.
#pragma once

#include <functional>
#include <string>

struct addrinfo;

class CageDisplayProbe {
public:
    enum class Answer {
        kAnswered,    // the server replied whole (refusals too)
        kUnreachable, // no connection could be made (or the name is no X display name)
        kSilent,      // connected, and the replies did not come whole before the deadline; or the host's
                      // name was not looked up by then
        kHungUp,      // connected, and the server closed the connection before its replies came whole
    };

    CageDisplayProbe() = delete;

    // A refusal of the set-up, as the server worded it: its reason text with what a terminal would act
    // on (control characters) made spaces and the ends trimmed; empty when it gave none.
    struct Refusal {
        bool refused = false;
        std::string reason;
    };

    static Answer ProbeX11(const char* display, int deadlineMilliseconds, Refusal* refusal = nullptr);

    // Stands in for getaddrinfo in the look-up of a host's name (empty: getaddrinfo itself). It runs on
    // a thread of its own that may outlive the probe; what it finds is freed with freeaddrinfo.
    using Resolver = std::function<int(const char* host, const char* service, const addrinfo* hints, addrinfo** found)>;
    static void SetResolverForTesting(Resolver resolver);
};
