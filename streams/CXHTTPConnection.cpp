#include "streams/CXHTTPConnection.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringUtils.h"
#include "streams/CXHTTPHeadReader.h"
#include "streams/CXTextStreamer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoringAsciiCase(const CXString& a, const CXString& b)
{
    if (a.GetLength() != b.GetLength())
        return false;
    for (unsigned long i = 0; i < a.GetLength(); ++i)
        if (AsciiLower(a.GetCString()[i]) != AsciiLower(b.GetCString()[i]))
            return false;
    return true;
}

// The host of a Host line without its ":port".
CXString HostWithoutPort(const CXString& host)
{
    unsigned long colon = host.Pos(':');
    return colon == ~0ul ? host : CXString(host.GetCString(), colon);
}

void Trim(CXStringEdit& text)
{
    RemoveLeadingWhitespace(text);
    RemoveTrailingWhitespace(text);
}

// A Content-Encoding that leaves the body as it is: none, or "identity".
bool IsPlainContentCoding(const CXString& coding)
{
    CXStringEdit text{CXStringArgument(coding)};
    Trim(text);
    return text.GetLength() == 0 || (strlen(text.AsString().GetCString()) == text.GetLength() &&
                                     text.AsString().EqualsCaseInsensitive("identity"));
}

// A length field's value: decimal digits only, between optional blanks, that fit a signed 64-bit
// number. Anything else (a sign, a letter, an empty text, a number past 2^63 - 1) is not a length.
bool ParseLength(const char* text, unsigned long length, long long& value)
{
    unsigned long start = 0;
    while (start < length && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    while (length > start && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        --length;
    if (start == length)
        return false;
    unsigned long long number = 0;
    const unsigned long long limit = 0x7fffffffffffffffull;
    for (unsigned long i = start; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        const unsigned long long digit = static_cast<unsigned long long>(text[i] - '0');
        if (number > (limit - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    value = static_cast<long long>(number);
    return true;
}

// A Content-Length value: one length, or a list of the same length separated by commas (what a
// proxy makes of repeated fields). False for anything else.
bool ParseContentLength(const CXString& text, long long& value)
{
    const char* p = text.GetCString();
    const unsigned long length = text.GetLength();
    bool have = false;
    unsigned long start = 0;
    for (;;) {
        const void* comma = memchr(p + start, ',', length - start);
        const unsigned long end = comma ? static_cast<unsigned long>(static_cast<const char*>(comma) - p) : length;
        long long one = 0;
        if (!ParseLength(p + start, end - start, one) || (have && one != value))
            return false;
        value = one;
        have = true;
        if (!comma)
            return true;
        start = end + 1;
    }
}

// A Content-Range value: "bytes first-last/total", "bytes first-last/*" or "bytes */total", with
// first <= last < total. hasRange says whether first-last was there, hasTotal whether the total was.
// False for anything else: a range without its start ("-5-26") or its end, another unit, a range
// past its total. Read otherwise, such a value would place the body where it does not belong.
bool ParseContentRange(const char* text, unsigned long length, bool& hasRange, long long& first, long long& last,
                       bool& hasTotal, long long& total)
{
    unsigned long start = 0;
    while (start < length && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    while (length > start && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        --length;
    if (length - start < 6 || memcmp(text + start, "bytes", 5) != 0 || (text[start + 5] != ' ' && text[start + 5] != '\t'))
        return false;
    const char* range = text + start + 6;
    const unsigned long rangeAndTotal = length - start - 6;
    const char* slash = static_cast<const char*>(memchr(range, '/', rangeAndTotal));
    if (!slash)
        return false;
    const unsigned long rangeLength = static_cast<unsigned long>(slash - range);
    const char* totalText = slash + 1;
    const unsigned long totalLength = rangeAndTotal - rangeLength - 1;
    hasTotal = !(totalLength == 1 && totalText[0] == '*');
    if (hasTotal && !ParseLength(totalText, totalLength, total))
        return false;
    hasRange = !(rangeLength == 1 && range[0] == '*');
    if (!hasRange)
        return hasTotal; // "*/*" says nothing
    const char* dash = static_cast<const char*>(memchr(range, '-', rangeLength));
    if (!dash || dash == range)
        return false;
    const unsigned long firstLength = static_cast<unsigned long>(dash - range);
    // ParseLength takes digits and blanks only, so a second '-' or a sign is refused there.
    if (!ParseLength(range, firstLength, first) || !ParseLength(dash + 1, rangeLength - firstLength - 1, last))
        return false;
    // A range that ends at the largest length could not count its own bytes (last - first + 1).
    if (last == 0x7fffffffffffffffll)
        return false;
    return first <= last && (!hasTotal || last < total);
}

// A status line's code: exactly three digits after the version and one blank, then a blank (before
// the reason) or nothing. "200x", "20", "2000" or a missing code is not a status.
bool ParseStatusCode(const char* text, unsigned long length, unsigned int& status)
{
    if (length < 3)
        return false;
    for (unsigned long i = 0; i < 3; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    if (length > 3 && text[3] != ' ' && text[3] != '\t')
        return false;
    status = static_cast<unsigned int>((text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0'));
    return true;
}

// A chunk-size line without its line end: hex digits, then optional blanks, then nothing or an
// extension after ';'. Blanks may follow the size, never split it: "1 b" is no size at all, rather
// than 0x1b or 1. A size past 64 bits would wrap to a small one and frame the body wrongly.
enum class ChunkSize { kRead, kTooLarge, kMalformed };

ChunkSize ParseChunkSize(const char* text, unsigned long length, unsigned long long& size)
{
    unsigned long i = 0;
    size = 0;
    for (; i < length; ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0)
            break;
        if (size > (~0ull >> 4))
            return ChunkSize::kTooLarge;
        size = size * 16 + static_cast<unsigned long long>(digit);
    }
    if (i == 0)
        return ChunkSize::kMalformed;
    while (i < length && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return i == length || text[i] == ';' ? ChunkSize::kRead : ChunkSize::kMalformed;
}

} // namespace

CXHTTPConnection::CXHTTPConnection() : m_output(nullptr), m_status(0) {}

bool CXHTTPConnection::SplitFieldLine(const char* text, unsigned long length, CXString& name,
                                      unsigned long& valueStart)
{
    unsigned long start = 0;
    while (start < length && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    unsigned long wordEnd = start;
    while (wordEnd < length && text[wordEnd] != ' ' && text[wordEnd] != '\t')
        ++wordEnd;
    // The name ends at the first colon of the line's first word: the blank after the colon is
    // optional ("Content-Length:5"), and a word without one names no field.
    const void* colon = memchr(text + start, ':', wordEnd - start);
    if (!colon)
        return false;
    const unsigned long nameEnd = static_cast<unsigned long>(static_cast<const char*>(colon) - text);
    if (nameEnd == start)
        return false;
    valueStart = nameEnd + 1;
    if (valueStart == wordEnd && wordEnd < length)
        valueStart = wordEnd + 1; // the one blank after "name:"
    CXStringEdit lowered(CXStringArgument(text + start, nameEnd - start));
    lowered.ToLower();
    name = lowered.AsString();
    return true;
}

CXHTTPConnection::~CXHTTPConnection() = default;

void CXHTTPConnection::SetSendHeader(const CXString& name, const CXString& value) { m_sendHeaders.Append(Header{name, value}); }

void CXHTTPConnection::ClearSendHeaders() { m_sendHeaders.RemoveAll(); }

void CXHTTPConnection::ClearSendHeader(const CXString& name)
{
    for (unsigned long i = m_sendHeaders.GetCount(); i > 0; --i)
        if (m_sendHeaders[i - 1].m_name == name)
            m_sendHeaders.Remove(i - 1);
}

CXString CXHTTPConnection::GetSendHeader(const CXString& name) const
{
    for (const Header& header : m_sendHeaders)
        if (header.m_name == name)
            return header.m_value;
    return CXString();
}

CXString CXHTTPConnection::GetHeader(const CXString& name) const
{
    for (const Header& header : m_receivedHeaders)
        if (header.m_name == name)
            return header.m_value;
    return CXString();
}

CXResultCode CXHTTPConnection::AppendToBody(const void* bytes, unsigned long long length)
{
    if (length > m_maxMemoryBody || m_body.GetLength() > m_maxMemoryBody - length)
        return CXResultCode::DataLost;
    m_body.Add(CXStringArgument(static_cast<const char*>(bytes), static_cast<unsigned long>(length)));
    return CXResultCode::OK;
}

void CXHTTPConnection::ParseCookie(const CXStringArgument& text, const CXString& host)
{
    std::vector<CXString> parts;
    Split(text, CXStringArgument(";"), parts);
    if (parts.empty())
        return;
    Cookie cookie;
    for (size_t i = 0; i < parts.size(); ++i) {
        CXStringEdit name;
        CXStringEdit value;
        if (!Split(CXStringEdit(parts[i]), CXStringArgument("="), name, value)) {
            // A part without '=' is all value.
            value = CXStringArgument(parts[i]);
            name.Clear();
        }
        Trim(name);
        Trim(value);
        if (i == 0) {
            cookie.m_name = name.AsString();
            cookie.m_value = value.AsString();
        } else if (name.AsString().EqualsCaseInsensitive("path")) {
            cookie.m_path = value.AsString();
        } else if (name.AsString().EqualsCaseInsensitive("domain")) {
            cookie.m_domain = value.AsString();
        }
    }
    cookie.m_host = host;
    if (m_cookies.GetCount() > 128)
        m_cookies.SetBlockSize(m_cookies.GetCount() / 2);
    m_cookies.Append(cookie);
}

CXResultCode CXHTTPConnection::ReadHeaders(CXHTTPHeadReader& reader, const CXString& host, bool& close,
                                           long long& contentLength, bool& hasContentLength, ContentRange& range,
                                           CXString& transferEncoding)
{
    CXStream* stream = &reader;
    unsigned long budget = kMaxHeaderBytes;
    // Only the first line of a head is its status line: one further down is not a field, and taking
    // it would let a later line overrule the status the server gave first.
    bool atHeadStart = true;
    for (;;) {
        if (atHeadStart && !reader.NextLineMayOpenWithHTTP()) {
            // No status line at all: this is no HTTP reply, and nothing more of it is read, however
            // its first line goes on (a CR without its LF, no line end in 64 KB). The status stays
            // 0, which the caller answers as it answers any status it cannot use.
            CXDebugPrint("CXHTTPConnection::PerformGET> the reply has no status line");
            m_status = 0;
            close = true;
            return CXResultCode::OK;
        }
        CXStringEdit line;
        bool ended = false;
        // The status line is the one line of a head that is no field.
        const CXResultCode read = atHeadStart ? reader.ReadLine(line, kMaxHeaderLine, budget, ended)
                                              : reader.ReadFieldLine(line, kMaxHeaderLine, budget, ended);
        if (read != CXResultCode::OK) {
            if (reader.WasFolded()) {
                CXDebugPrint("CXHTTPConnection::PerformGET> a folded line (one that starts with a blank) in the reply's "
                             "head");
                m_folded = true;
            } else {
                CXDebugPrint(reader.WasBareCR() ? "CXHTTPConnection::PerformGET> a CR without its LF in the reply's head"
                                                : "CXHTTPConnection::PerformGET> reply header too long");
            }
            return CXResultCode::BadFormat;
        }
        // An empty line ends the header section. The end of the stream ends it too, as the failure
        // (a time-out, a reset, a hang-up) that it is.
        if (!ended && stream->GetLastResult().IsFailure())
            return stream->GetLastResult();
        if (line.GetLength() == 0) {
            if (!ended)
                return CXResultCode::Eof;
            // An interim reply ("100 Continue") is not the answer: its head is dropped and the
            // reading goes on, within the same budget, to the reply that follows it. A 101 switches
            // the connection away from HTTP, which this client never asks for: it ends the head.
            if (m_status < 100 || m_status > 199 || m_status == 101)
                return CXResultCode::OK;
            m_status = 0;
            atHeadStart = true;
            contentLength = -1;
            hasContentLength = false;
            range = ContentRange();
            transferEncoding = CXString();
            m_receivedHeaders.RemoveAll();
            m_cookies.RemoveAll();
            continue;
        }

        // A status line opens with its version; any other line is a field.
        const char* text = line.GetBuffer();
        const unsigned long length = line.GetLength();
        unsigned long start = 0;
        while (start < length && (text[start] == ' ' || text[start] == '\t'))
            ++start;
        unsigned long wordEnd = start;
        while (wordEnd < length && text[wordEnd] != ' ' && text[wordEnd] != '\t')
            ++wordEnd;
        CXStringEdit word(CXStringArgument(text + start, wordEnd - start));
        word.ToLower();
        const bool statusLine = word.AsString() == "http/1.1" || word.AsString() == "http/1.0";
        unsigned long valueStart = wordEnd < length ? wordEnd + 1 : wordEnd;
        CXString key;
        if (!statusLine && !atHeadStart && !SplitFieldLine(text, length, key, valueStart))
            continue; // names no field: nothing to learn from it
        CXTextStreamerStringReader parser(CXStringArgument(text + valueStart, length - valueStart));
        CXStringEdit rest;
        if (atHeadStart && !statusLine) {
            // A first line that opens with "HTTP/" and is still no status line ("HTTP/2 200").
            CXDebugPrint("CXHTTPConnection::PerformGET> the reply has no status line");
            m_status = 0;
            close = true;
            return CXResultCode::OK;
        }
        if (atHeadStart || statusLine) {
            // The head of each reply (an interim one too) opens with its status line, and only there.
            unsigned int status = 0;
            if (!atHeadStart || !statusLine ||
                !ParseStatusCode(text + valueStart, length - valueStart, status)) {
                CXDebugPrint("CXHTTPConnection::PerformGET> %s", atHeadStart ? "unreadable status line"
                                                                             : "a status line inside the head");
                return CXResultCode::BadFormat;
            }
            m_status = status;
            atHeadStart = false;
        } else if (key == "set-cookie") {
            (void)parser.ReadLine(rest); // an empty rest adds no cookie
            ParseCookie(CXStringArgument(rest), host);
        } else if (key == "content-length") {
            // A length that does not read as one number leaves the body's end unknown, as two that
            // differ do: read as 0 or as its first part, it would cut the body short or take the
            // next reply's bytes for it.
            long long length = 0;
            (void)parser.ReadLine(rest);
            if (!ParseContentLength(rest.AsString(), length)) {
                CXDebugPrint("CXHTTPConnection::PerformGET> unreadable Content-Length header");
                return CXResultCode::BadFormat;
            }
            // Two lengths that differ leave the body's end unknown: a reply smuggled behind it, or a
            // body cut short, depending on which one wins.
            if (hasContentLength && length != contentLength) {
                CXDebugPrint("CXHTTPConnection::PerformGET> differing Content-Length headers");
                return CXResultCode::BadFormat;
            }
            contentLength = length;
            hasContentLength = true;
        } else if (key == "connection") {
            (void)parser.ReadLine(rest);
            rest.ToLower();
            if (rest.AsString() == "close")
                close = true;
        } else if (key == "transfer-encoding") {
            (void)parser.ReadLine(rest);
            Trim(rest);
            rest.ToLower();
            // The one coding this client reads is "chunked", spelled exactly so: any other (a second
            // coding, a NUL after the word) leaves the body's end unknown.
            if (strlen(rest.AsString().GetCString()) != rest.GetLength() || rest.AsString() != "chunked") {
                CXDebugPrint("CXHTTPConnection::PerformGET> a Transfer-Encoding other than chunked");
                return CXResultCode::BadFormat;
            }
            transferEncoding = rest.AsString();
        } else if (key == "content-range") {
            (void)parser.ReadLine(rest);
            ContentRange one;
            one.present = true;
            if (range.present ||
                !ParseContentRange(rest.GetBuffer(), rest.GetLength(), one.hasRange, one.first, one.last, one.hasTotal,
                                   one.total)) {
                CXDebugPrint("CXHTTPConnection::PerformGET> unreadable or repeated Content-Range header");
                return CXResultCode::BadFormat;
            }
            range = one;
        } else {
            (void)parser.ReadLine(rest);
            // The list grows by half of itself, not by a fixed step: a head of many short lines costs
            // time in proportion to its lines.
            if (m_receivedHeaders.GetCount() > 128)
                m_receivedHeaders.SetBlockSize(m_receivedHeaders.GetCount() / 2);
            m_receivedHeaders.Append(Header{key, rest.AsString()});
        }
    }
}

// Whether a 206 reply's Content-Range answers what the request asked for. A resumed request asked for
// "bytes=offset-": the part must start exactly there and run to the end of the whole it names (an
// unknown total leaves the end to the body's length). A request without a Range line asked for the
// whole: only a part that is the whole answers it, from byte 0 to its total less one, the total
// given; whether its length agrees with a Content-Length is judged with every other reply.
bool CXHTTPConnection::AnswersTheRangeAsked(const ContentRange& range, long long resumeOffset)
{
    if (!range.hasRange)
        return false;
    if (resumeOffset > 0)
        return range.first == resumeOffset && (!range.hasTotal || range.last == range.total - 1);
    return range.first == 0 && range.hasTotal && range.last == range.total - 1;
}

CXResultCode CXHTTPConnection::PerformGET(CXStream* stream, const CXString& host, const CXString& target, CXStream* body,
                                          const CXStreamProgressFunction& progress)
{
    bool close = false;
    const CXResultCode result = Exchange(stream, host, target, body, progress, close);
    // An exchange that did not end with its reply read whole leaves the connection where no reply
    // starts: the rest of a refused head or body, or of a request half sent, may still be on its
    // way, and the next exchange would take it for its own reply. The connection ends with it, and
    // the next exchange on it fails rather than reading what is left.
    if (stream && (close || result != CXResultCode::OK))
        stream->Close();
    return result;
}

CXResultCode CXHTTPConnection::Exchange(CXStream* stream, const CXString& host, const CXString& target, CXStream* body,
                                        const CXStreamProgressFunction& progress, bool& close)
{
    m_status = 0;
    m_refusedForOutputLimit = false;
    m_longerThanAnnounced = false;
    m_folded = false;
    m_announcedLength = -1;
    m_outputRoom = kNoOutputLimit;
    if (!stream) {
        CXDebugBreak("CXHTTPConnection::PerformGET> null stream");
        return CXResultCode::ParamErr;
    }
    const CXString cookieHost = HostWithoutPort(host);

    // Each reply's framing starts afresh: a body of an announced length is read by reads that wait
    // for what they ask, whatever an earlier exchange on a kept connection left set (a chunked body
    // reads in partial reads) or the caller set. The caller's setting comes back on every way out.
    struct PartialReadScope {
        CXStream& stream;
        const bool was;
        explicit PartialReadScope(CXStream& source)
            : stream(source), was(source.HasCaps(CXStream::CAPS_PARTIAL_READ))
        {
            stream.SetCaps(0, CXStream::CAPS_PARTIAL_READ);
        }
        ~PartialReadScope() { stream.SetCaps(was ? static_cast<unsigned int>(CXStream::CAPS_PARTIAL_READ) : 0u, CXStream::CAPS_PARTIAL_READ); }
    } partialRead(*stream);

    CXStringEdit request;
    request.Addf("%s %s HTTP/1.1\r\n", body ? "POST" : "GET", target.GetCString());
    request.Addf("Host: %s\r\n", host.GetCString());
    for (const Header& header : m_sendHeaders)
        request.Addf("%s: %s\r\n", header.m_name.GetCString(), header.m_value.GetCString());
    bool firstCookie = true;
    for (const Cookie& cookie : m_cookies) {
        if (!EqualsIgnoringAsciiCase(cookie.m_host, cookieHost))
            continue;
        request.Add(CXStringArgument(firstCookie ? "Cookie: " : ";"));
        request.Addf("%s=%s", cookie.m_name.GetCString(), cookie.m_value.GetCString());
        firstCookie = false;
    }
    if (!firstCookie)
        request.Add(CXStringArgument("\r\n"));
    long long resumeOffset = 0;
    if (m_output && m_output->HasCaps(CXStream::CAPS_SIZE | CXStream::CAPS_SEEK)) {
        unsigned long long size = m_output->GetSize();
        if (size > 0 && size < (1ull << 63)) {
            resumeOffset = static_cast<long long>(size);
            request.Addf("Range: bytes=%lld-\r\n", resumeOffset);
        }
    }
    // One request per connection: without this a keep-alive server leaves the connection open after
    // a reply that only the end of the connection delimits.
    request.Add(CXStringArgument("Connection: close\r\n"));
    if (body) {
        if (GetSendHeader("Content-Type").IsEmpty())
            request.Add(CXStringArgument("Content-Type: application/octet-stream\r\n"));
        unsigned long long remaining = 0;
        if (body->GetRemainingSize(remaining))
            request.Addf("Content-Length: %lld\r\n", static_cast<long long>(remaining));
    }
    request.Add(CXStringArgument("\r\n"));

    CXTextStreamer writer(*stream);
    if (!writer.Write(CXStringArgument(request))) {
        CXResultCode failure = stream->GetLastResult();
        return failure.IsFailure() ? failure : CXResultCode(CXResultCode::Eof);
    }
    if (body) {
        CXResultCode sent = Copy(stream, body, progress);
        if (sent != CXResultCode::OK)
            return sent;
    }

    // The reply.
    long long contentLength = -1;
    bool hasContentLength = false;
    ContentRange range;
    CXString transferEncoding;
    m_receivedHeaders.RemoveAll();
    m_cookies.RemoveAll();
    m_body.Clear();

    // The head is read in blocks; the bytes a block brings past it are the body's first (or, past an
    // announced body, bytes after it), so everything from here on reads through the head's reader.
    CXHTTPHeadReader reader(*stream);
    stream = &reader;
    CXResultCode result =
        ReadHeaders(reader, cookieHost, close, contentLength, hasContentLength, range, transferEncoding);
    const bool hasRangeStart = range.hasRange;
    const long long rangeStart = range.hasRange ? range.first : 0;
    // The body's length: Content-Length, or the range's own length (last - first + 1); never the
    // range's total, which counts the whole file rather than this body.
    const long long rangeLength = range.hasRange ? range.last - range.first + 1 : -1;
    bool announced = hasContentLength || range.hasRange;
    long long bodyLength = hasContentLength ? contentLength : rangeLength;

    if (result == CXResultCode::OK && m_status != 200 && m_status != 206) {
        // Nothing of an error reply goes to the output: a 404 page or a 416 refusal appended to a
        // partial download would spoil the bytes that were good. Its body is still passed over, so
        // that the next exchange on a kept connection starts at the next reply.
        PassOverTheBody(reader, transferEncoding == "chunked", announced ? bodyLength : -1, close);
    } else if (result == CXResultCode::OK) {
        if (m_status == 200 && range.present) {
            // A 200 carries the whole body: a range on it says two things at once.
            CXDebugPrint("CXHTTPConnection::PerformGET> a Content-Range on a 200 reply");
            result = CXResultCode::BadFormat;
        } else if (m_status == 206 && !AnswersTheRangeAsked(range, resumeOffset)) {
            // Any other part would be taken for the whole or laid over the wrong bytes.
            CXDebugPrint("CXHTTPConnection::PerformGET> a 206 reply that is not the range asked for (bytes=%lld-)",
                         resumeOffset);
            result = CXResultCode::BadFormat;
        } else if (hasContentLength && range.hasRange && contentLength != rangeLength) {
            CXDebugPrint("CXHTTPConnection::PerformGET> Content-Length and Content-Range disagree");
            result = CXResultCode::BadFormat;
        } else if (announced && bodyLength < 0) {
            result = CXResultCode::BadFormat;
        } else if (!IsPlainContentCoding(GetHeader("content-encoding"))) {
            // This client asks for no content coding: a body in one (gzip, br) taken as plain would
            // be stored as the download or read as the reply.
            CXDebugPrint("CXHTTPConnection::PerformGET> a Content-Encoding that was not asked for");
            result = CXResultCode::BadFormat;
        } else if (m_output && hasRangeStart && (rangeStart != 0 || resumeOffset > 0)) {
            if (m_output->Seek(rangeStart) != rangeStart)
                result = m_output->GetLastResult().IsFailure() ? m_output->GetLastResult()
                                                               : CXResultCode(CXResultCode::InternalFailure);
        } else if (m_output && resumeOffset > 0 && !hasRangeStart && m_status == 200) {
            // The server ignored the Range line and sends the whole body: start the output over,
            // rather than appending a second copy behind the partial one.
            if (m_output->Seek(0) != 0)
                result = CXResultCode::InternalFailure;
            m_output->SetSize(0);
            if (m_output->GetLastResult().IsFailure())
                result = m_output->GetLastResult();
        }

        // What the output may still take from its position now, when its size is limited.
        const unsigned long long outputRoom =
            !m_output || m_maxOutputSize == kNoOutputLimit
                ? kNoOutputLimit
                : (m_output->Tell() < m_maxOutputSize ? m_maxOutputSize - m_output->Tell() : 0);
        if (result == CXResultCode::OK && announced && outputRoom != kNoOutputLimit &&
            static_cast<unsigned long long>(bodyLength) > outputRoom) {
            CXDebugPrint("CXHTTPConnection::PerformGET> the reply announces %lld bytes; the output takes %llu more",
                         bodyLength, outputRoom);
            m_refusedForOutputLimit = true;
            result = CXResultCode::DataLost;
        }
        m_outputRoom = outputRoom;

        if (result == CXResultCode::OK) {
            // A body's pieces are as small as its chunks, or as the packets of a server that
            // trickles it: the output gathers them into large writes, and writes out what it holds
            // when the reader has waited for more until the write-out interval ran out, and when the
            // body ends.
            const bool outputFailedBefore = m_output && m_output->GetLastResult().IsFailure();
            const auto gatherOutput = [&] {
                (void)m_output->SetHint(kStreamHintWriteBufferSize, kOutputWriteBuffer); // a hint may be ignored
                reader.SetFlushBeforeReading(m_output, m_outputFlushIntervalMs);
            };
            const auto endGatheredOutput = [&](CXResultCode read) {
                reader.SetFlushBeforeReading(nullptr);
                m_output->Flush(0);
                if (read == CXResultCode::OK && !outputFailedBefore && m_output->GetLastResult().IsFailure())
                    return m_output->GetLastResult();
                return read;
            };
            if (transferEncoding == "chunked") {
                if (m_output)
                    gatherOutput();
                result = ReadChunkedData(reader, bodyLength, rangeStart, progress);
                if (m_output)
                    result = endGatheredOutput(result);
                if (result != CXResultCode::OK && stream->GetLastResult().IsOK())
                    stream->SetLastResult(result);
                if (result == CXResultCode::OK && announced)
                    result = RefuseBytesAfterTheBody(stream, bodyLength, close);
            } else if (announced && bodyLength == 0) {
                // No body.
                result = RefuseBytesAfterTheBody(stream, bodyLength, close);
            } else if (announced && m_output) {
                // The body comes in pieces as large as the reads that bring it: a large one goes past
                // the output's buffer in one write, small ones gather in it.
                gatherOutput();
                result = endGatheredOutput(
                    ReadAnnouncedBody(reader, static_cast<unsigned long long>(bodyLength), progress));
                if (result != CXResultCode::OK && stream->GetLastResult().IsOK())
                    stream->SetLastResult(result);
                if (result == CXResultCode::OK)
                    result = RefuseBytesAfterTheBody(stream, bodyLength, close);
            } else if (announced) {
                if (static_cast<unsigned long long>(bodyLength) > m_maxMemoryBody) {
                    result = CXResultCode::DataLost;
                } else if (!m_body.Upsize(0, static_cast<unsigned long>(bodyLength) + 1)) {
                    result = CXResultCode::DataLost;
                } else {
                    unsigned long long got = stream->Read(m_body.GetBuffer(), static_cast<unsigned long long>(bodyLength));
                    m_body.SetLength(static_cast<unsigned long>(got));
                    if (got < static_cast<unsigned long long>(bodyLength))
                        result = stream->GetLastResult().IsFailure() ? stream->GetLastResult()
                                                                     : CXResultCode(CXResultCode::Eof);
                    else
                        result = RefuseBytesAfterTheBody(stream, bodyLength, close);
                }
            } else {
                // Neither a length nor chunks: the body runs to the end of the connection. Its
                // orderly end is the body's end; a reset or a time-out is not.
                if (m_output && outputRoom != kNoOutputLimit) {
                    // As much as the room takes; then one byte more, read but never written, tells a
                    // body that is too long from one that fits.
                    result = Copy(m_output, stream, outputRoom, progress);
                    if (result == CXResultCode::OK) {
                        unsigned char extra;
                        if (stream->Read(&extra, 1) == 1) {
                            CXDebugPrint("CXHTTPConnection::PerformGET> the reply's body runs past the output's limit");
                            m_refusedForOutputLimit = true;
                            result = CXResultCode::DataLost;
                        } else {
                            result = stream->GetLastResult().IsFailure() ? stream->GetLastResult()
                                                                         : CXResultCode(CXResultCode::Eof);
                        }
                    }
                    if (result != CXResultCode::OK && result != CXResultCode::Eof && stream->GetLastResult().IsOK())
                        stream->SetLastResult(result);
                } else if (m_output) {
                    result = Copy(m_output, stream, progress);
                    if (result != CXResultCode::OK && result != CXResultCode::Eof && stream->GetLastResult().IsOK())
                        stream->SetLastResult(result);
                } else {
                    unsigned char block[16384];
                    while (result == CXResultCode::OK && stream->GetLastResult().IsOK()) {
                        unsigned long long got = stream->Read(block, sizeof(block));
                        if (got == 0)
                            break;
                        result = AppendToBody(block, got);
                    }
                    if (result == CXResultCode::OK)
                        result = stream->GetLastResult().IsFailure() ? stream->GetLastResult()
                                                                     : CXResultCode(CXResultCode::Eof);
                }
                if (result == CXResultCode::Eof && stream->HasCaps(CXStream::STATE_EOF))
                    result = CXResultCode::OK;
            }
        }
    }
    return result;
}

void CXHTTPConnection::PassOverTheBody(CXHTTPHeadReader& reader, bool chunked, long long length, bool& close)
{
    // A reply without a status line is read no further; 1xx (a 101 ends the head), 204 and 304 have
    // no body, whatever their fields say.
    if (m_status < 200 || m_status == 204 || m_status == 304) {
        if (m_status < 200)
            close = true;
        return;
    }
    // A connection that ends with this reply needs nothing passed over, nor a wait for it.
    if (close)
        return;
    bool passed = false;
    if (chunked) {
        // Decoded into the in-memory body, bounded, and dropped.
        CXStream* const output = m_output;
        const unsigned long long maxMemoryBody = m_maxMemoryBody;
        m_output = nullptr;
        m_maxMemoryBody = kMaxPassedOverBody;
        passed = ReadChunkedData(reader, -1, 0, CXStreamProgressFunction()) == CXResultCode::OK;
        m_output = output;
        m_maxMemoryBody = maxMemoryBody;
        m_body.Clear();
        // What refused the passed-over body says nothing of the reply, which the status answers.
        m_folded = false;
    } else if (length >= 0 && static_cast<unsigned long long>(length) <= kMaxPassedOverBody) {
        passed = reader.ReadDiscard(static_cast<unsigned long long>(length)) == static_cast<unsigned long long>(length);
    }
    // A body that only the connection's end delimits, one too large to read for nothing, or one
    // that could not be read leaves the connection where no reply starts: it ends here.
    if (!passed)
        close = true;
}

CXResultCode CXHTTPConnection::ReadAnnouncedBody(CXHTTPHeadReader& reader, unsigned long long length,
                                                 const CXStreamProgressFunction& progress)
{
    CXStreamProgressCallbackData record;
    record.m_indeterminate = false;
    record.m_total = length;
    // One reservation for an output that keeps its bytes in memory, never for more than 16 MiB ahead.
    (void)m_output->SetHint(kStreamHintReserve, static_cast<unsigned int>(std::min(length, 16ull << 20))); // a hint may be ignored
    // The body's length tells its end: reads must not wait for bytes beyond it.
    reader.SetCaps(CXStream::CAPS_PARTIAL_READ, CXStream::CAPS_PARTIAL_READ);
    unsigned long long rest = length;
    while (rest > 0) {
        // The bytes go from the reader's block to the output in one write, as one read brought them.
        const unsigned char* block = nullptr;
        const unsigned long long n = reader.ReadView(block, rest);
        if (n == 0) {
            const CXResultCode failure = reader.GetLastResult();
            return failure.IsFailure() ? failure : CXResultCode(CXResultCode::Eof);
        }
        if (m_output->Write(block, n) != n) {
            const CXResultCode failure = m_output->GetLastResult();
            return failure.IsFailure() ? failure : CXResultCode(CXResultCode::InternalFailure);
        }
        // Reported 16 KiB at a time at most, as a copy between streams reports its progress.
        for (unsigned long long reported = 0; progress && reported < n;) {
            const unsigned long long step = std::min(n - reported, 16384ull);
            reported += step;
            record.m_bytesDone += step;
            record.m_fraction =
                static_cast<float>(static_cast<double>(length - rest + reported) / static_cast<double>(length));
            if (!progress(record))
                return CXResultCode::Cancelled;
        }
        rest -= n;
    }
    return CXResultCode::OK;
}

CXResultCode CXHTTPConnection::RefuseLongerThanAnnounced(long long announced)
{
    CXDebugPrint("CXHTTPConnection::PerformGET> the body carries more than the %lld bytes the reply announced",
                 announced);
    m_longerThanAnnounced = true;
    m_announcedLength = announced;
    return CXResultCode::BadFormat;
}

CXResultCode CXHTTPConnection::RefuseBytesAfterTheBody(CXStream* stream, long long announced, bool close)
{
    // The request asked for this one reply on its connection and nothing was pipelined behind it, so
    // whatever follows the body belongs to a body longer than the reply said. A server that said it
    // ends the connection ends it at once, and its end is waited for. One that holds the connection
    // open may never send another byte: waiting would hold every such reply for the receive
    // time-out, so only what is there already counts. Only a byte counts: an end without the TLS
    // close notification or a reset after the whole body takes nothing from it.
    unsigned char extra;
    const unsigned long long got = close ? stream->Read(&extra, 1) : stream->ReadWithoutWaiting(&extra, 1);
    if (got == 0)
        return CXResultCode::OK;
    return RefuseLongerThanAnnounced(announced);
}

CXResultCode CXHTTPConnection::ReadFramingLine(CXHTTPHeadReader& reader, FramingLine& line, unsigned long maxLine,
                                               unsigned long& budget, const char* what, bool field)
{
    bool ended = false;
    CXResultCode read;
    if (field) {
        read = reader.ReadFieldLine(line.spill, maxLine, budget, ended);
        line.text = line.spill.GetBuffer();
        line.length = line.spill.GetLength();
    } else {
        read = reader.ReadLineView(line.text, line.length, line.spill, maxLine, budget, ended);
    }
    if (read != CXResultCode::OK) {
        if (field && reader.WasFolded()) {
            CXDebugPrint("CXHTTPConnection::ReadChunkedData> a folded line (one that starts with a blank) in %s", what);
            m_folded = true;
        } else if (reader.WasBareCR())
            CXDebugPrint("CXHTTPConnection::ReadChunkedData> a CR without its LF in %s", what);
        else
            CXDebugPrint("CXHTTPConnection::ReadChunkedData> %s too long", what);
        return CXResultCode::BadFormat;
    }
    if (ended)
        return CXResultCode::OK;
    CXDebugPrint("CXHTTPConnection::ReadChunkedData> unexpected eof in %s", what);
    const CXResultCode failure = reader.GetLastResult();
    return failure.IsFailure() ? failure : CXResultCode(CXResultCode::Eof);
}

CXResultCode CXHTTPConnection::ReadChunkedData(CXHTTPHeadReader& reader, long long contentLength, long long rangeStart,
                                               const CXStreamProgressFunction& progress)
{
    CXStreamProgressCallbackData record;
    record.m_indeterminate = contentLength <= 0;
    record.m_total = contentLength > 0 ? static_cast<unsigned long long>(contentLength) : 0;
    record.m_startOffset = rangeStart > 0 ? static_cast<unsigned long long>(rangeStart) : 0;
    record.m_bytesDone = 0;
    const auto cancelled = [&] {
        if (!progress || progress(record))
            return false;
        if (reader.GetLastResult().IsOK())
            reader.SetLastResult(CXResultCode::Cancelled);
        return true;
    };

    // A chunked body tells its own end: reads must not wait for bytes beyond it.
    reader.SetCaps(CXStream::CAPS_PARTIAL_READ, CXStream::CAPS_PARTIAL_READ);

    // Each line in turn, read in place where the reader holds it whole.
    FramingLine line;
    for (;;) {
        // The chunk-size line, read by the rule the head's lines are read by: in place when the block
        // holds it whole, as it does but once a block (a chunk of one byte costs little more than
        // its size line).
        CXResultCode result;
        if (!reader.TakeHeldLine(line.text, line.length, kMaxHeaderLine)) {
            unsigned long lineBudget = kMaxHeaderLine;
            result = ReadFramingLine(reader, line, kMaxHeaderLine, lineBudget, "a chunk-size line");
            if (result != CXResultCode::OK)
                return result;
        }
        unsigned long long size = 0;
        const ChunkSize parsed = ParseChunkSize(line.text, line.length, size);
        if (parsed == ChunkSize::kTooLarge) {
            CXDebugPrint("CXHTTPConnection::ReadChunkedData> chunk size too large");
            return CXResultCode::BadFormat;
        }
        if (parsed != ChunkSize::kRead) {
            CXDebugPrint("CXHTTPConnection::ReadChunkedData> bad character in chunk header");
            return CXResultCode::BadFormat;
        }

        // A chunk that says it is larger than what the output may still take is refused before a
        // byte of it is written.
        if (m_output && size > m_outputRoom) {
            CXDebugPrint("CXHTTPConnection::ReadChunkedData> a chunk runs past the output's limit");
            m_refusedForOutputLimit = true;
            return CXResultCode::DataLost;
        }
        // So is one that carries the body past the length the reply announced; and the last chunk
        // before that length is a body cut short.
        if (contentLength >= 0) {
            const unsigned long long announced = static_cast<unsigned long long>(contentLength);
            if (size > announced - record.m_bytesDone)
                return RefuseLongerThanAnnounced(contentLength);
            if (size == 0 && record.m_bytesDone < announced) {
                CXDebugPrint("CXHTTPConnection::ReadChunkedData> the chunks end before the %lld bytes the reply "
                             "announced",
                             contentLength);
                return CXResultCode::DataLost;
            }
        }
        if (cancelled())
            return CXResultCode::Cancelled;

        if (size == 0) {
            // The trailer section, up to its empty line, within the bounds of a head.
            unsigned long trailerBudget = kMaxHeaderBytes;
            do {
                result = ReadFramingLine(reader, line, kMaxHeaderLine, trailerBudget, "the chunked body's trailer",
                                         true);
                if (result != CXResultCode::OK)
                    return result;
            } while (line.length > 0);
            // What the same read brought past the last chunk follows the body, as a byte the
            // connection still holds would.
            if (contentLength >= 0 && reader.GetHeldCount() > 0)
                return RefuseLongerThanAnnounced(contentLength);
            return CXResultCode::OK;
        }

        while (size > 0) {
            // The bytes go from the reader's block to the output as they came, without a copy between.
            const unsigned char* block = nullptr;
            const unsigned long long n = reader.ReadView(block, size);
            if (n == 0) {
                CXDebugPrint("CXHTTPConnection::ReadChunkedData> unexpected eof");
                const CXResultCode failure = reader.GetLastResult();
                return failure.IsFailure() ? failure : CXResultCode(CXResultCode::Eof);
            }
            if (m_output && m_outputRoom != kNoOutputLimit)
                m_outputRoom -= n;
            if (m_output) {
                if (m_output->Write(block, n) != n) {
                    const CXResultCode failure = m_output->GetLastResult();
                    return failure.IsFailure() ? failure : CXResultCode(CXResultCode::DataLost);
                }
            } else {
                const CXResultCode appended = AppendToBody(block, n);
                if (appended != CXResultCode::OK)
                    return appended;
            }
            size -= n;
            record.m_bytesDone += n;
            if (!record.m_indeterminate)
                record.m_fraction = static_cast<float>(record.m_bytesDone + record.m_startOffset) /
                                    static_cast<float>(record.m_total + record.m_startOffset);
            if (cancelled())
                return CXResultCode::Cancelled;
            // The bytes of a short read are kept before its failure counts.
            if (reader.GetLastResult().IsFailure())
                return reader.GetLastResult();
        }

        // The chunk's data ends with a line end and nothing before it.
        if (!reader.TakeHeldLine(line.text, line.length, 0)) {
            unsigned long endBudget = 0;
            result = ReadFramingLine(reader, line, 0, endBudget, "the line end after a chunk");
            if (result != CXResultCode::OK)
                return result;
        }
    }
}
