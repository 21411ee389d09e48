// CXHTTPHeadReader: reads an HTTP message head (a request line or a status line, then header lines)
// from a stream in blocks, and is then the stream the message's body is read from: the bytes that
// the last block brought past the head come first, then the source's own. The HTTP client reads a
// reply through one per exchange; the HTTP server a connection's requests through one per connection.
//
// Guarantees:
//  - A head costs a read of the source per block of up to kBlockSize bytes, not one per byte. While
//    it reads the head the source is put in partial reads (CAPS_PARTIAL_READ), so that a block waits
//    only for the bytes that are there; its own setting is restored after each read. A source that
//    seeks holds its bytes at hand and is read as it is. A partial read of fewer than kBlockSize
//    bytes with nothing held reads a block too (a chunk's last bytes bring the lines after them);
//    larger reads go to the source directly once the held bytes are taken.
//  - Lines end with CR LF or with a lone LF. A CR that no LF follows ends no line and makes the line
//    malformed (BadFormat, WasBareCR): a reader that took it for a line end would see two fields
//    where a reader that does not sees one.
//  - A field line (ReadFieldLine: a header or trailer line) that opens with a blank is refused
//    (BadFormat, WasFolded): in the obsolete line folding it continues the field before it, and a
//    reader that joins the two and one that takes the blank line for a field of its own would frame
//    the message differently. Every head this project reads, a reply's, a request's and a proxy's,
//    reads its fields through it.
//  - Every line is bounded before a byte of it is kept: its own length and the bytes left for the
//    whole head (line ends not counted).
//  - Bytes read ahead are never lost: Read, ReadDiscard and ReadWithoutWaiting take them before the
//    source's, so a body that the head's block brought along, and whatever came after that body,
//    are read exactly where they stood on the wire.
//  - ReadLineView and ReadView hand out what the block holds in place (valid until the next read),
//    so that a chunked body's size lines and bytes are not copied on their way through.
//  - A failure or an end of the source is passed on (recorded here, STATE_EOF with it) once the held
//    bytes before it are taken, never earlier. Close closes the source; writes go to the source.
// Not guaranteed: the source must outlive the reader and is read by nobody else meanwhile.
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXStringEdit.h"
#include "streams/CXStream.h"

#include <memory>

class CXStreamSSL;
class CXStreamTCP;

class CXHTTPHeadReader : public CXStream {
public:
    static constexpr unsigned long kBlockSize = 131072;

    explicit CXHTTPHeadReader(CXStream& source);
    ~CXHTTPHeadReader() override;
    CXHTTPHeadReader(const CXHTTPHeadReader&) = delete;
    CXHTTPHeadReader& operator=(const CXHTTPHeadReader&) = delete;

    // One line of the head, without its line end. OK with ended = true for a line closed by a line
    // end; OK with ended = false when the source ended first (line holds what came; the recorded
    // result tells why). BadFormat as soon as the line would pass maxLine bytes or budget runs out
    // (budget is lowered by every byte kept), or when the line holds a CR that no LF follows
    // (WasBareCR then answers true).
    [[nodiscard]] CXResultCode ReadLine(CXStringEdit& line, unsigned long maxLine, unsigned long& budget, bool& ended);
    // ReadLine's line as a view: text and length name the line in the reader's block when the block
    // holds it whole with its line end (no copy), else in spill, which ReadLine then fills. The view
    // holds until the next read of this reader. Answers and bounds as ReadLine.
    [[nodiscard]] CXResultCode ReadLineView(const char*& text, unsigned long& length, CXStringEdit& spill,
                                            unsigned long maxLine, unsigned long& budget, bool& ended);
    // ReadLineView's common case, inline, for the lines of a chunked body that come once a chunk: the
    // next line as a view when the block holds it whole with its line end (CR LF or LF) and it is at
    // most maxLine bytes. False, with nothing taken, for anything else (a line not wholly held, a CR
    // without its LF, a longer line): ReadLineView then reads and judges it. It counts against no
    // budget, so it suits a line whose own bound is the whole budget.
    bool TakeHeldLine(const char*& text, unsigned long& length, unsigned long maxLine)
    {
        const unsigned char* const start = m_cacheBufferPos;
        const unsigned char* const end = m_cacheBufferReadEnd;
        const unsigned char* stop = start;
        while (stop < end && *stop != '\r' && *stop != '\n')
            ++stop;
        if (stop == end || static_cast<unsigned long>(stop - start) > maxLine)
            return false;
        const unsigned char* next;
        if (*stop == '\n')
            next = stop + 1;
        else if (stop + 1 < end && stop[1] == '\n')
            next = stop + 2;
        else
            return false;
        text = reinterpret_cast<const char*>(start);
        length = static_cast<unsigned long>(stop - start);
        m_cacheBufferPos = const_cast<unsigned char*>(next);
        return true;
    }
    // Up to size bytes as a view into the reader's block (no copy): the held bytes, or when none are
    // held one read of the source into the block. 0 when the source gave nothing (its failure or end
    // passed on). The view holds until the next read of this reader.
    [[nodiscard]] unsigned long long ReadView(const unsigned char*& bytes, unsigned long long size);
    // The last ReadLine refused its line for a CR that no LF followed.
    bool WasBareCR() const { return m_bareCR; }
    // One field line of a head or a trailer section, by ReadLine's rule; besides, a line that opens
    // with a space or a tab (a folded line) is refused: BadFormat, and WasFolded answers true.
    [[nodiscard]] CXResultCode ReadFieldLine(CXStringEdit& line, unsigned long maxLine, unsigned long& budget,
                                             bool& ended);
    // The last ReadFieldLine refused a folded line.
    bool WasFolded() const { return m_folded; }
    // Whether the bytes at the start of the next line could open "HTTP/" (ASCII case ignored): reads
    // until five bytes are held or the source ends, and answers true when nothing came at all. A
    // message whose first bytes cannot be the start of a status line is none, however it goes on.
    bool NextLineMayOpenWithHTTP();
    // When no byte is held, one read of the source into the block, which waits as the source's reads
    // wait (a socket's receive time-out bounds it); the reads that follow take what it brought. True
    // when bytes are held then; false when the source ended, failed or ran out of time first (passed
    // on, as a read passes it on).
    bool ReadAhead() { return GetHeldCount() > 0 || Refill(); }
    // The bytes read from the source and not yet taken.
    unsigned long long GetHeldCount() const
    {
        return static_cast<unsigned long long>(m_cacheBufferReadEnd - m_cacheBufferPos);
    }
    CXStream& GetSource() const { return *m_source; }
    // A stream whose write buffer is written out (Flush) before the reader waits for the source, so
    // that what the reader handed out has reached that stream's file before a wait for more (a process
    // killed meanwhile loses no byte it received before the wait). A failure of that flush ends the
    // read before the source is read, the stream's result recorded here. Null (the default): none.
    // Not owned.
    // With intervalMs 0 it is written out before every read of the source. With intervalMs > 0 and a
    // source that is a socket (CXStreamTCP) or TLS over one, a block that arrives within intervalMs of
    // the last write-out (or of this call) is taken without one, and a wait that reaches that time
    // writes the stream out and then waits on: a body that trickles in, a small packet a read, reaches
    // the file in writes as large as the stream's buffer, and a byte received is in the file at most
    // intervalMs after the last write-out once the reader waits for more. Any other source is
    // written out before every read.
    void SetFlushBeforeReading(CXStream* output, unsigned int intervalMs = 0);

    unsigned long long VirtualRead(void* dst, unsigned long long size) override;
    unsigned long long ReadWithoutWaiting(void* dst, unsigned long long size) override;
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override;
    // CAPS_PARTIAL_READ is the source's: set here, it is set there.
    void SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask) override;
    void Flush(Flags<unsigned int> flags) override;
    void Close() override;

private:
    // Reads a block from the source behind the bytes not yet taken; false when none came.
    bool Refill();
    // Takes the source's failure and end as this stream's.
    void PassOnTheSourceState();
    // Flushes the stream SetFlushBeforeReading named; false (its failure recorded here) when that fails.
    bool FlushBeforeReading();
    // With a write-out interval: takes into the block what the source brings before the next
    // write-out is due, waiting on the socket beneath it until then. False when nothing came by then,
    // or the source ended or failed (the waiting read that follows reports it).
    bool ReadBeforeTheWriteOutIsDue();

    CXStream* m_source;
    std::unique_ptr<unsigned char[]> m_buffer;
    CXStream* m_flushBeforeReading = nullptr;
    // The socket the source reads, which a wait with a deadline is made on; null when there is none.
    CXStreamTCP* m_waitable = nullptr;
    // The source when it is TLS, which may hold received bytes its socket no longer has.
    CXStreamSSL* m_tls = nullptr;
    // A read before a write-out was due found nothing: the next one waits first.
    bool m_foundNothing = false;
    unsigned long long m_flushIntervalNs = 0;
    unsigned long long m_lastFlushNs = 0;
    bool m_bareCR = false;
    bool m_folded = false;
};
