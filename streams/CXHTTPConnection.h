// CXHTTPConnection: one HTTP/1.1 exchange over an already open stream: it writes the request
// (request line, Host, the caller's headers, cookies, a Range line when it resumes into a partly
// written output, "Connection: close", an optional body) and reads the reply: status, headers,
// cookies, and the body by Content-Length, Content-Range, chunked transfer coding or the end of the
// connection, into an output stream or into memory.
//
// Guarantees:
//  - The output is moved only by a reply that says where its bytes belong: a 206 whose Content-Range
//    is exactly the range the request asked for (from what the output held to the end of the whole),
//    or a 200 to a ranged request, which carries the whole body and so empties the output first. A
//    request without a Range line asks for the whole: a 206 answers it only when its range is the
//    whole, from 0 to its given total less one (and a Content-Length, when there is one, agrees), and
//    is then taken as a 200 would be. A 206 without a Content-Range, or for any other range, is
//    refused (BadFormat). A reply with any other status than 200 or 206 leaves the output
//    as it was: an error page never lands in a download. Its body is read and dropped all the same
//    (up to 1 MiB; a larger one, or one only the connection's end delimits, ends the connection),
//    so a connection the server holds open is ready for the next exchange.
//  - A body kept in memory never grows beyond its limit (64 MiB unless the caller sets a smaller
//    one), announced or not: an announced length beyond it is refused before a byte is read, and an
//    unannounced body as soon as it passes it (DataLost).
//  - An output with a size limit (SetMaximumOutputSize) never grows past it: a reply that announces
//    more is refused before a byte is written, an unannounced body as soon as it would pass it.
//  - A reply that announces two different Content-Length values is refused (BadFormat): which one
//    frames the body cannot be known. The same value repeated is one length.
//  - A body whose length the reply announces (its Content-Length, or the range a 206 answers) holds
//    exactly that many bytes: chunks that carry more are refused as soon as their size is read,
//    before a byte of them is taken (BadFormat, WasLongerThanAnnounced), and chunks that end early
//    are a body cut short (DataLost). Nothing may follow a body of an announced length, since a
//    request asks for one reply on its connection and none is pipelined: a byte more is refused the
//    same way. A reply that says it ends its connection ends it with the body, and a byte before
//    that end is seen. On a connection the server holds open, a byte that is there when the body is
//    whole is seen (read ahead with the head, received by the socket, or held or decrypted by the
//    TLS layer), so bytes sent with the body's last ones are refused.
//  - The framing is read strictly, and a reply that frames its body two ways or unreadably is refused
//    (BadFormat): a head that opens with "HTTP/1.x" without a three-digit status, or holds a second
//    status line; a folded field line (one that starts with a space or a tab, in the head or in a
//    chunked body's trailers: WasFolded), which one reader joins to the field before it and another
//    takes for a field of its own; a Content-Range without its start or end, past its total, on a 200, or
//    disagreeing with Content-Length (the body's length is never taken from the range's total); a
//    chunk size split by blanks or without digits.
//  - The head is read in blocks (CXHTTPHeadReader), at most 64 KB a line and 1 MiB in all (BadFormat
//    beyond); what a block brings past the head is read as the body, or as bytes after it. Lines end
//    with CR LF or a lone LF; a head with a CR that no LF follows is refused (BadFormat), since a
//    reader in front of this one may take that line for one field where another takes it for two.
//    The lines of a chunked body (chunk-size lines with their extensions, the line end after each
//    chunk, trailer lines) are read by the same rule and bounded as a head's are, so a CR that no LF
//    follows there is refused too; the chunks taken before that line stay in the output.
//  - A failure of the output stream (a full disk) fails the exchange.
//  - An exchange that fails (a refused head or body, a cut reply, a request that could not be sent
//    whole, a cancel) closes its stream: what is left of that reply may still arrive, and the next
//    exchange on the stream fails rather than reading it as its own reply.
//  - Cookies of a reply go back only with the next request to the same host.
//  - A reply whose first bytes cannot open "HTTP/" has no status line, whatever follows (a CR
//    without its LF, a first line without end): it is read no further, and its status is 0.
// Not guaranteed: integrity of a body delimited only by the end of the connection (the caller's
// checksum must vouch for it); bytes that a server holding its connection open sends after an
// announced body in a later write: they may arrive after the exchange has ended, and are not waited
// for, since a conforming keep-alive server sends nothing more and the wait would last a time-out;
// bytes after the last chunk of a body whose length the reply does not announce (they are dropped).
//
// A connection belongs to one thread at a time.
#pragma once

#include "foundation/CXArray.h"
#include "foundation/CXString.h"
#include "foundation/CXStringEdit.h"
#include "streams/CXStream.h"
#include "streams/CXStreamCopy.h"

class CXHTTPHeadReader;

class CXHTTPConnection {
public:
    struct Header {
        CXString m_name;
        CXString m_value;
    };
    struct Cookie {
        CXString m_name;
        CXString m_value;
        // Recorded, never used when sending.
        CXString m_path;
        CXString m_domain;
        // The host whose reply set the cookie; it goes back to that host only.
        CXString m_host;
    };

    CXHTTPConnection();
    ~CXHTTPConnection();
    CXHTTPConnection(const CXHTTPConnection&) = delete;
    CXHTTPConnection& operator=(const CXHTTPConnection&) = delete;

    // Writes the request for target on stream and reads the reply. host is the Host line's text
    // (with ":port" when the port is not the scheme's default). A non-null body makes it a POST
    // whose body is the rest of that stream. The answer is OK when the exchange completed, whatever
    // the status (see GetResult).
    [[nodiscard]] CXResultCode PerformGET(CXStream* stream, const CXString& host, const CXString& target,
                                          CXStream* body, const CXStreamProgressFunction& progress);
    // Decodes a chunked body from the reader that read the reply's head into the output or the body
    // buffer. Its chunk-size lines (with their extensions), the line end after each chunk and the
    // trailer lines are read by the head's own line rule (CXHTTPHeadReader::ReadLine): a CR that no
    // LF follows, a chunk-size line or a trailer line past kMaxHeaderLine bytes, or a trailer section
    // past kMaxHeaderBytes is refused (BadFormat), as a malformed size is. contentLength, when not
    // negative, is the length the reply announced, which the decoded body must hold exactly; bytes
    // that the reader holds after the last chunk are then refused too. The chunks' bytes and their
    // size lines are taken where the reader's block holds them (CXHTTPHeadReader::ReadView and
    // ReadLineView): a chunk is copied once, into the output, and a size line not at all.
    [[nodiscard]] CXResultCode ReadChunkedData(CXHTTPHeadReader& reader, long long contentLength, long long rangeStart,
                                               const CXStreamProgressFunction& progress);

    // One field line of a reply's head, without its line end: its name, lower-cased and without the
    // colon, and where its value starts (past the colon and one blank after it). False for a line
    // that names no field, which the head passes over: one without a colon in its first word, or
    // with nothing before the colon (":value", a line of blanks).
    static bool SplitFieldLine(const char* text, unsigned long length, CXString& name, unsigned long& valueStart);

    // Headers sent with every request, in order; several may share a name.
    void SetSendHeader(const CXString& name, const CXString& value);
    void ClearSendHeaders();
    // Removes every send header with exactly that name.
    void ClearSendHeader(const CXString& name);
    // The first send header with exactly that name; empty when none.
    CXString GetSendHeader(const CXString& name) const;

    // The first received header with that name (received names are lower-case, without ':').
    CXString GetHeader(const CXString& name) const;
    CXString GetBody() const { return m_body.AsString(); }
    // The status of the last reply; 0 before a reply (or when it had no status line).
    int GetResult() const { return static_cast<int>(m_status); }
    const CXArray<Cookie>& GetCookies() const { return m_cookies; }
    const CXArray<Header>& GetReceivedHeaders() const { return m_receivedHeaders; }

    // Where the next reply's body goes; null keeps it in memory. Not owned.
    void SetOutput(CXStream* output) { m_output = output; }
    CXStream* GetOutput() const { return m_output; }

    // The most a body kept in memory may hold, and what SetMaximumMemoryBody can lower it to.
    static constexpr unsigned long long kMaxMemoryBody = 64ull * 1024 * 1024;
    // The limit of later bodies kept in memory; larger values are taken as kMaxMemoryBody.
    void SetMaximumMemoryBody(unsigned long long bytes)
    {
        m_maxMemoryBody = bytes < kMaxMemoryBody ? bytes : kMaxMemoryBody;
    }
    unsigned long long GetMaximumMemoryBody() const { return m_maxMemoryBody; }
    // The size the output may reach at most (a download's announced size); kNoOutputLimit for none.
    // A reply whose announced body would carry the output past it is refused before a byte is
    // written, and a body without an announced length (chunked, or to the end of the connection)
    // as soon as a byte would (DataLost in both cases).
    static constexpr unsigned long long kNoOutputLimit = ~0ull;
    // The write buffer a body's output is asked for (kStreamHintWriteBufferSize) before the body's
    // first byte, chunked or by its length; an output that takes the hint keeps it after the
    // exchange. Small pieces (a chunk, a packet of a server that trickles its body) gather in it and
    // reach the file in large writes; a large read goes past it. The buffer is written out (Flush)
    // when the body ends, and before the connection is waited for once kOutputFlushIntervalMs have
    // passed since the last write-out: bytes that arrive sooner are read without a write-out, and a
    // wait that lasts that long writes the buffer out before it goes on, over TLS too. So every byte
    // taken before a wait for more is in the output's file within that interval (a download killed
    // during a stall leaves it for its resumption). Over a stream that is no socket (nor TLS over
    // one) the buffer is written out before every read.
    static constexpr unsigned int kOutputWriteBuffer = 65536;
    static constexpr unsigned int kOutputFlushIntervalMs = 1000;
    // 0 writes the output's buffer out before every read of the connection.
    void SetOutputFlushIntervalForTesting(unsigned int ms) { m_outputFlushIntervalMs = ms; }
    void SetMaximumOutputSize(unsigned long long bytes) { m_maxOutputSize = bytes; }
    unsigned long long GetMaximumOutputSize() const { return m_maxOutputSize; }
    // True when the last exchange failed because its body would have carried the output past the limit.
    bool WasRefusedForOutputLimit() const { return m_refusedForOutputLimit; }
    // True when the last exchange was refused because its body carried more than the length the
    // reply announced, which GetAnnouncedLength gives.
    bool WasLongerThanAnnounced() const { return m_longerThanAnnounced; }
    long long GetAnnouncedLength() const { return m_announcedLength; }
    // True when the last exchange was refused for a folded line in the reply's head or trailers: a
    // field line that starts with a space or a tab.
    bool WasFolded() const { return m_folded; }
    static constexpr unsigned long kMaxHeaderLine = 65536;
    static constexpr unsigned long kMaxHeaderBytes = 1024 * 1024;

private:
    // A reply's Content-Range: present at all, first-last (hasRange), the total (hasTotal).
    struct ContentRange {
        bool present = false;
        bool hasRange = false;
        long long first = 0;
        long long last = 0;
        bool hasTotal = false;
        long long total = 0;
    };
    // Whether a 206 reply with this Content-Range answers the request: its Range line's offset, or
    // 0 when it sent none and so asked for the whole.
    static bool AnswersTheRangeAsked(const ContentRange& range, long long resumeOffset);
    // PerformGET's exchange; close says the reply ends the connection (it said so, or it cannot be
    // read to its end).
    CXResultCode Exchange(CXStream* stream, const CXString& host, const CXString& target, CXStream* body,
                          const CXStreamProgressFunction& progress, bool& close);
    // Reads the header section; BadFormat when a line or the whole is too long or a line holds a CR
    // that no LF follows, when the head does
    // not open with a well-formed status line or holds a second one, or when a Content-Range does
    // not read as one range within its total.
    CXResultCode ReadHeaders(CXHTTPHeadReader& reader, const CXString& host, bool& close, long long& contentLength,
                             bool& hasContentLength, ContentRange& range, CXString& transferEncoding);
    void ParseCookie(const CXStringArgument& text, const CXString& host);
    // A framing line: text and length, in the reader's block where it held the line whole (valid
    // until the reader's next read), else in spill.
    struct FramingLine {
        const char* text = "";
        unsigned long length = 0;
        CXStringEdit spill;
    };
    // One framing line of a chunked body (what names it in the log): OK for a line closed by its
    // line end; BadFormat for a CR that no LF follows or a line past its bounds; the reader's
    // failure, or Eof, when the reply ends first. A field line (field: a trailer line) is read by the
    // field rule: a folded one is refused too.
    CXResultCode ReadFramingLine(CXHTTPHeadReader& reader, FramingLine& line, unsigned long maxLine,
                                 unsigned long& budget, const char* what, bool field = false);
    // Reads a body of an announced length into the output from the reader's block, handing the
    // output what each read of the connection (of up to kBlockSize bytes) brought in one write (a
    // large piece goes past its buffer, small ones gather in it), reported to progress 16 KiB at a
    // time at most. The reader's failure, or Eof, when the
    // body ends early; the output's failure when it refuses a write; Cancelled when progress says so.
    CXResultCode ReadAnnouncedBody(CXHTTPHeadReader& reader, unsigned long long length,
                                   const CXStreamProgressFunction& progress);
    // Reads an error reply's body (chunked, or of length bytes; -1: to the connection's end) and
    // drops it, so that a kept connection's next reply is read from its start. A body it cannot pass
    // over (one to the connection's end, one over kMaxPassedOverBody, one cut or malformed) sets
    // close: the connection ends with the exchange.
    void PassOverTheBody(CXHTTPHeadReader& reader, bool chunked, long long length, bool& close);
    static constexpr unsigned long long kMaxPassedOverBody = 1024 * 1024;
    // Refuses a body longer than the announced length: BadFormat, and WasLongerThanAnnounced.
    CXResultCode RefuseLongerThanAnnounced(long long announced);
    // After a body of an announced length: a byte more is a body longer than announced. With close
    // (the reply says it ends the connection) it waits for that end; otherwise it takes only the
    // bytes that are there already and never waits.
    CXResultCode RefuseBytesAfterTheBody(CXStream* stream, long long announced, bool close);
    // Appends to the in-memory body; DataLost past the limit.
    CXResultCode AppendToBody(const void* bytes, unsigned long long length);

    CXStringEdit m_body;
    CXStream* m_output;
    unsigned long long m_maxMemoryBody = kMaxMemoryBody;
    unsigned long long m_maxOutputSize = kNoOutputLimit;
    unsigned int m_outputFlushIntervalMs = kOutputFlushIntervalMs;
    // What the output may still take during the current body.
    unsigned long long m_outputRoom = kNoOutputLimit;
    bool m_refusedForOutputLimit = false;
    bool m_longerThanAnnounced = false;
    bool m_folded = false;
    long long m_announcedLength = -1;
    unsigned int m_status;
    CXArray<Cookie> m_cookies;
    CXArray<Header> m_receivedHeaders;
    CXArray<Header> m_sendHeaders;
};
