// CageDisplayProbe: whether the X display a DISPLAY value names answers, asked before the toolkit
// connects. The toolkit's own connection waits for the server's first reply without any limit, so a
// server that accepts connections and never replies (a display stopped under a debugger, a forwarded
// socket whose far end is gone) would hold the program for ever; and what the program makes for the
// toolkit before that connection (its runtime folder) would stay behind if it were then stopped.
// The probe makes nothing: it opens the connection the way the X library does, sends the connection
// set-up and waits for the first byte of the reply, at most until the deadline.
//
// The display name is read as the X library reads it: "[protocol/][host]:display[.screen]". An empty
// host, "unix", or the protocol "unix" is the local socket of that display (the abstract one first,
// then the one in /tmp/.X11-unix, then, for an empty host without a protocol, TCP on localhost);
// another host is TCP at port 6000 + display. The set-up is sent without credentials: a server that
// wants some refuses it at once, and that refusal is an answer. A name the X library would not take,
// or a socket nobody listens on, is kUnreachable: the toolkit then fails at once with its own message.
//
// Blocking; any thread. No Qt in this header.
#pragma once

class CageDisplayProbe {
public:
    enum class Answer {
        kAnswered,    // the server replied, or closed the connection: it is alive
        kUnreachable, // no connection could be made (or the name is no X display name)
        kSilent,      // connected, and nothing came back before the deadline
    };

    CageDisplayProbe() = delete;

    static Answer ProbeX11(const char* display, int deadlineMilliseconds);
};
