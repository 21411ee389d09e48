/*
 * Takes an address text apart into encoded parts, puts them together again, and converts between
 * plain and percent-encoded text. Parse scans left to right and decides at each delimiter what the
 * text before it was; a malformed text is logged in redacted form and leaves the object empty, so
 * callers learn of a failure only from the empty parts. The path is stored without its leading '/'
 * and the query without its '?', and the writers add them back. The named-parameter methods split
 * the stored query anew on each call and decode names only to compare them, so the other parts
 * keep their encoding when the query is rebuilt.
 */
#include "streams/CXURI.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "foundation/CXStringUtils.h"

#include <vector>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Takes an unsigned char because a plain char may be signed: the bytes of UTF-8 text from 0x80 up
// would then be negative and pass for control bytes.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The length up to the first NUL byte (the parser and the encoder treat a NUL as the end of the text).
unsigned long LengthToNul(const CXStringArgument& text)
{
    // memchr must not be given a null pointer, even for zero bytes, so an empty text is answered
    // without calling it.
    const void* nul = text.length ? memchr(text.text, 0, text.length) : nullptr;
    return nul ? static_cast<unsigned long>(static_cast<const char*>(nul) - text.text) : text.length;
}

CXString Lowered(const char* bytes, unsigned long length)
{
    CXString s(bytes, length);
    s.ToLower();
    return s;
}

// An IP literal as an address writes it, "[" address "]" (an IPv6 address, whose colons would read
// as a port's), at start: the host with its brackets, then an optional ':' and a port of one to five
// digits up to 65535, ended by '/', '?', '#' or the end of the text, where end is left. False for
// anything else: no closing bracket, an empty or a second bracket, another byte after it.
bool ReadBracketedHost(const char* s, unsigned long n, unsigned long start, CXString& host, unsigned short& port,
                       unsigned long& end)
{
    // Stops at the closing bracket or at a byte that cannot stand inside. For "[::1]:8080/x" close
    // is 4, the host becomes "[::1]", the port 8080, and end is 10, the index of the '/'. What
    // stands between the brackets is not checked to be an address.
    unsigned long close = start + 1;
    while (close < n && s[close] != ']' && s[close] != '[' && s[close] != '/' && s[close] != '?' && s[close] != '#' &&
           s[close] != '@')
        ++close;
    if (close >= n || s[close] != ']' || close == start + 1)
        return false;
    // Written before the port is checked, so a false answer can leave a host behind. Parse relies
    // on its final Clear to remove it.
    host = CXString(s + start, close - start + 1);
    port = 0;
    unsigned long e = close + 1;
    if (e < n && s[e] == ':') {
        // Digits past the fifth are counted but not added, so value stays at or below 99999
        // however long the run is.
        unsigned long digits = 0;
        unsigned long value = 0;
        for (++e; e < n && IsDigit(s[e]); ++e)
            if (++digits <= 5)
                value = value * 10 + static_cast<unsigned long>(s[e] - '0');
        if (digits == 0 || digits > 5 || value > 65535)
            return false;
        port = static_cast<unsigned short>(value);
    }
    if (e < n && s[e] != '/' && s[e] != '?' && s[e] != '#')
        return false;
    end = e;
    return true;
}

// A query part split at its first '=' into a name and a value.
struct QueryPart {
    CXString name;
    CXString value;
};

// The split has to come before the decoding: an encoded "%26" or "%3D" inside a value would
// otherwise become a separator. "a=b=c" gives the name "a" and the value "b=c"; "flag" gives a
// name and an empty value.
std::vector<QueryPart> SplitQuery(const CXString& query)
{
    std::vector<CXString> pieces;
    Split(CXStringArgument(query), CXStringArgument("&"), pieces);
    std::vector<QueryPart> parts;
    parts.reserve(pieces.size());
    for (const CXString& piece : pieces) {
        QueryPart part;
        unsigned long equals = piece.Pos('=');
        // ~0ul is what Pos answers when there is no '='.
        if (equals == ~0ul) {
            part.name = piece;
        } else {
            part.name = CXString(piece.GetCString(), equals);
            part.value = CXString(piece.GetCString() + equals + 1, piece.GetLength() - equals - 1);
        }
        parts.push_back(part);
    }
    return parts;
}

// The name is decoded with '+' as a blank, so the part "my+key=1" matches the name "My Key".
bool NameMatches(const QueryPart& part, const CXStringArgument& name)
{
    return CXURI::Decode(CXStringArgument(part.name)).EqualsCaseInsensitive(name);
}

} // namespace

CXURI::CXURI(CXStringArgument text) { Parse(text); }

CXURI::CXURI(const CXString& text) { Parse(CXStringArgument(text)); }

void CXURI::Clear()
{
    m_scheme.Clear();
    m_host.Clear();
    m_port = 0;
    m_user.Clear();
    m_password.Clear();
    m_path.Clear();
    m_query.Clear();
}

// Also true for some texts that did parse: "/" leaves an empty path and no other part.
bool CXURI::IsEmpty() const
{
    return m_scheme.IsEmpty() && m_host.IsEmpty() && m_port == 0 && m_user.IsEmpty() && m_password.IsEmpty() &&
           m_path.IsEmpty() && m_query.IsEmpty();
}

// Each round of the loop looks at the text from pos to the next delimiter. A scheme moves pos past
// itself and goes round again; a host, with or without user or port, ends the loop with pos on the
// delimiter behind it. Errors set bad and fall through to the one exit that logs and clears, so no
// branch needs to undo what it has stored.
void CXURI::Parse(CXStringArgument text)
{
    Clear();
    const char* s = text.text;
    unsigned long n = LengthToNul(text);

    // A control byte could end a request line and start a header of the sender's choosing; bytes after
    // a NUL would be silently dropped. Neither belongs in an address.
    bool bad = false;
    for (unsigned long i = 0; i < n && !bad; ++i)
        bad = IsControl(static_cast<unsigned char>(s[i]));
    // NUL bytes at the very end are accepted as padding; another byte after the first NUL makes
    // the text bad.
    for (unsigned long i = n; i < text.length && !bad; ++i)
        bad = s[i] != 0;

    unsigned long pos = 0;
    // kNone means that a path or query may follow at pos; kDone means that the host took the rest
    // of the text.
    enum { kNone, kPath, kQuery, kDone } next = kDone;

    while (!bad) {
        unsigned long start = pos;
        // Has to come before the search for a delimiter, which would stop at the first colon
        // inside the brackets.
        if (start < n && s[start] == '[') {
            bad = !ReadBracketedHost(s, n, start, m_host, m_port, pos);
            next = kNone;
            break;
        }
        unsigned long d = pos;
        while (d < n && s[d] != ':' && s[d] != '!' && s[d] != '@' && s[d] != '/' && s[d] != '?' && s[d] != '#')
            ++d;
        if (d >= n) {
            m_host = CXString(s + start, n - start);
            next = kDone;
            break;
        }
        char c = s[d];
        if (c == ':') {
            // Only the first "://" is taken as the scheme's, and the scheme is stored in lower
            // case.
            if (m_scheme.IsEmpty() && d + 2 < n && s[d + 1] == '/' && s[d + 2] == '/') {
                m_scheme = Lowered(s + start, d - start);
                pos = d + 3;
                continue;
            }
            // A colon without "//" is a port if one to five digits follow and then the end or a
            // part delimiter; otherwise the text before it is a scheme. "host:8080/x" gives port
            // 8080, but "host:123456" has six digits and gives the scheme "host" and the host
            // "123456".
            unsigned long e = d + 1;
            while (e < n && IsDigit(s[e]))
                ++e;
            unsigned long digits = e - d - 1;
            if (digits >= 1 && digits <= 5 && (e == n || s[e] == '/' || s[e] == '?' || s[e] == '#')) {
                m_host = CXString(s + start, d - start);
                unsigned long port = 0;
                for (unsigned long i = d + 1; i < e; ++i)
                    port = port * 10 + static_cast<unsigned long>(s[i] - '0');
                if (port > 65535) {
                    bad = true;
                    break;
                }
                m_port = static_cast<unsigned short>(port);
                pos = e;
                next = kNone;
                break;
            }
            // A scheme written without "//" (mailto:), taken as written.
            m_scheme = CXString(s + start, d - start);
            pos = d + 1;
            continue;
        }
        if (c == '!' || c == '@') {
            m_user = CXString(s + start, d - start);
            // The password ends at the first '@' after the '!', so an '@' within it has to be
            // written as %40. With '@' as the delimiter found, at is already right and there is no
            // password.
            unsigned long at = d;
            if (c == '!') {
                at = d + 1;
                while (at < n && s[at] != '@')
                    ++at;
                if (at >= n) {
                    bad = true;
                    break;
                }
                m_password = CXString(s + d + 1, at - d - 1);
            }
            unsigned long h = at + 1;
            if (h < n && s[h] == '[') {
                bad = !ReadBracketedHost(s, n, h, m_host, m_port, pos);
                next = kNone;
                break;
            }
            // Behind user information a colon can only begin a port, so the narrow test used above
            // is not needed and a wrong port is an error instead of a scheme.
            unsigned long e = h;
            while (e < n && s[e] != ':' && s[e] != '/' && s[e] != '?' && s[e] != '#')
                ++e;
            m_host = CXString(s + h, e - h);
            pos = e;
            if (e < n && s[e] == ':') {
                unsigned long f = e + 1;
                unsigned long port = 0;
                while (f < n && IsDigit(s[f])) {
                    port = port * 10 + static_cast<unsigned long>(s[f] - '0');
                    // Tested after each digit, so port cannot overflow however many digits follow.
                    if (port > 65535) {
                        bad = true;
                        break;
                    }
                    ++f;
                }
                if (bad)
                    break;
                // Text behind the digits, as in "u@h:80x", makes the whole address bad.
                if (f < n && s[f] != '/' && s[f] != '?' && s[f] != '#') {
                    bad = true;
                    break;
                }
                m_port = static_cast<unsigned short>(port);
                pos = f;
            }
            next = kNone;
            break;
        }
        // '/', '?' or '#': whatever stood before is the host.
        if (d > start)
            m_host = CXString(s + start, d - start);
        pos = d;
        next = kNone;
        break;
    }

    // Here s[pos] is '/', '?' or '#'. The path ends at the first '?' or '#', but the query ends
    // only at '#', so a second '?' belongs to the query.
    if (!bad && next == kNone && pos < n) {
        if (s[pos] == '/') {
            unsigned long e = pos + 1;
            while (e < n && s[e] != '?' && s[e] != '#')
                ++e;
            m_path = CXString(s + pos + 1, e - pos - 1);
            pos = e;
        }
        if (pos < n && s[pos] == '?') {
            unsigned long e = pos + 1;
            while (e < n && s[e] != '#')
                ++e;
            m_query = CXString(s + pos + 1, e - pos - 1);
            pos = e;
        }
        // What follows '#' is a fragment: it belongs to the reader, never to the server.
    }

    if (bad) {
        // The text goes through the redaction because it did not parse: there are no reliable
        // parts from which to build a log form.
        CXDebugPrint("CXURI> bad URI format '%s'", RedactTextForLog(text).GetCString());
        Clear();
    }
}

void CXURI::AddServerPart(CXStringEdit& out, bool withUser) const
{
    if (!m_scheme.IsEmpty())
        out.Addf("%s://", m_scheme.GetCString());
    if (withUser && !m_user.IsEmpty()) {
        if (!m_password.IsEmpty())
            out.Addf("%s!%s@", m_user.GetCString(), m_password.GetCString());
        else
            out.Addf("%s@", m_user.GetCString());
    }
    out.Add(CXStringArgument(m_host));
    // Port 0 stands for no port, so it is not written.
    if (m_port != 0)
        out.Addf(":%d", m_port);
}

// The '/' is written even for an empty path, so the result is never empty: an address without path
// or query gives "/".
void CXURI::AddFilePart(CXStringEdit& out) const
{
    out.Add('/');
    out.Add(CXStringArgument(m_path));
    if (!m_query.IsEmpty())
        out.Addf("?%s", m_query.GetCString());
}

CXString CXURI::GetString() const
{
    CXStringEdit out;
    AddServerPart(out, true);
    // An address with neither part ends after the host or port, so "host/" comes back as "host".
    // With a query alone the '/' is added: "host?q" comes back as "host/?q".
    if (!m_path.IsEmpty() || !m_query.IsEmpty())
        AddFilePart(out);
    return out.AsString();
}

CXString CXURI::GetServerPart() const
{
    CXStringEdit out;
    AddServerPart(out, true);
    return out.AsString();
}

CXString CXURI::GetFilePart() const
{
    CXStringEdit out;
    AddFilePart(out);
    return out.AsString();
}

CXString CXURI::GetStringForLog() const
{
    CXStringEdit out;
    // Leaves out user and password; the query is left out by not going through AddFilePart.
    AddServerPart(out, false);
    if (!m_path.IsEmpty()) {
        out.Add('/');
        out.Add(CXStringArgument(m_path));
    }
    return out.AsString();
}

CXFilePath CXURI::GetLocalFilePath() const
{
    // Compared without case because a scheme written without "//" is stored as it was written.
    if (!m_scheme.EqualsCaseInsensitive("file"))
        return CXFilePath();
    if (!m_host.IsEmpty() && !m_host.EqualsCaseInsensitive("localhost"))
        return CXFilePath();
    CXStringEdit path;
    path.Add('/');
    path.Add(CXStringArgument(m_path));
    return CXFilePath(Decode(CXStringArgument(path), false));
}

// Expects the bare scheme: AddServerPart adds the "://" itself.
void CXURI::SetScheme(const CXString& scheme)
{
    m_scheme = scheme;
    m_scheme.ToLower();
}

// Compares the tail of the host with the domain, then asks for a '.' in front of the tail. For the
// domain "b.c", the host "a.b.c" has offset 2 and a '.' at index 1 and matches; "ab.c" has an 'a'
// there and does not.
bool CXURI::IsUnderDomain(const CXStringArgument& domain) const
{
    unsigned long hostLength = m_host.GetLength();
    if (hostLength < domain.length)
        return false;
    unsigned long offset = hostLength - domain.length;
    const char* host = m_host.GetCString();
    for (unsigned long i = 0; i < domain.length; ++i)
        if (AsciiLower(host[offset + i]) != AsciiLower(domain.text[i]))
            return false;
    return offset == 0 || host[offset - 1] == '.';
}

CXString CXURI::Encode(CXStringArgument text, const CXStringArgument& extra)
{
    static const char kHex[] = "0123456789abcdef";
    unsigned long n = LengthToNul(text);
    unsigned long extraLength = LengthToNul(extra);
    CXStringEdit out;
    for (unsigned long i = 0; i < n; ++i) {
        // The unsigned value keeps both table indexes within 0 to 15: a negative char would give a
        // negative index. A blank is 0x20 and becomes "%20"; the byte 0xE2 becomes "%e2".
        unsigned char c = static_cast<unsigned char>(text.text[i]);
        // The length test keeps memchr away from an empty extra, whose pointer may be null.
        if (IsUnreserved(c) || (extraLength && memchr(extra.text, c, extraLength))) {
            out.Add(static_cast<char>(c));
        } else {
            out.Add('%');
            out.Add(kHex[c >> 4]);
            out.Add(kHex[c & 15]);
        }
    }
    return out.AsString();
}

CXString CXURI::Encode(const char* bytes, unsigned long long length)
{
    static const char kHex[] = "0123456789abcdef";
    // A null pointer is accepted and gives an empty string, whatever the length says.
    if (!bytes || length == 0)
        return CXString();
    CXStringEdit out;
    for (unsigned long long i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (IsUnreserved(c)) {
            out.Add(static_cast<char>(c));
        } else {
            out.Add('%');
            out.Add(kHex[c >> 4]);
            out.Add(kHex[c & 15]);
        }
    }
    return out.AsString();
}

CXString CXURI::Decode(CXStringArgument text) { return Decode(text, true); }

CXString CXURI::Decode(CXStringArgument text, bool plusIsBlank)
{
    unsigned long n = LengthToNul(text);
    CXStringEdit out;
    for (unsigned long i = 0; i < n; ++i) {
        char c = text.text[i];
        if (c == '+' && plusIsBlank) {
            out.Add(' ');
        } else if (c == '%' && i + 2 < n && HexDigitValue(text.text[i + 1]) >= 0 && HexDigitValue(text.text[i + 2]) >= 0) {
            out.Add(static_cast<char>(HexDigitValue(text.text[i + 1]) * 16 + HexDigitValue(text.text[i + 2])));
            // Skips the two digits, so the output is not decoded a second time: "%2541" becomes
            // "%41", not "A".
            i += 2;
        } else {
            out.Add(c);
        }
    }
    return out.AsString();
}

// Tells a parameter that is there but empty from one that is missing; GetEncodedNamedParameter
// gives an empty string for both.
bool CXURI::HasEncodedNamedParameter(const CXStringArgument& name) const
{
    if (name.length == 0)
        return false;
    for (const QueryPart& part : SplitQuery(m_query))
        if (NameMatches(part, name))
            return true;
    return false;
}

CXString CXURI::GetEncodedNamedParameter(const CXStringArgument& name) const
{
    if (name.length == 0)
        return CXString();
    for (const QueryPart& part : SplitQuery(m_query))
        if (NameMatches(part, name))
            return Decode(CXStringArgument(part.value));
    return CXString();
}

// Rebuilds the query with an '&' before each part. Setting a to 9 in "a=1&b=2&a=3" builds
// "&a=9&b=2&a=9": repeated names all stay, in their places, with the new value. The encoded name
// and value cannot contain '&' or '=', so they cannot break up the query.
void CXURI::SetEncodedNamedParameter(const CXStringArgument& name, const CXStringArgument& value)
{
    if (name.length == 0)
        return;
    CXString encodedName = Encode(name, CXStringArgument());
    CXString encodedValue = Encode(value, CXStringArgument());
    CXStringEdit out;
    bool matched = false;
    for (const QueryPart& part : SplitQuery(m_query)) {
        if (NameMatches(part, name)) {
            matched = true;
            out.Addf("&%s=%s", encodedName.GetCString(), encodedValue.GetCString());
        } else {
            // Written back as stored, since encoding again would turn each '%' into "%25". A part
            // without '=' gains one: "flag" becomes "flag=".
            out.Addf("&%s=%s", part.name.GetCString(), part.value.GetCString());
        }
    }
    if (!matched)
        out.Addf("&%s=%s", encodedName.GetCString(), encodedValue.GetCString());
    // Drops the leading '&'. At least one part has been written by now, a match or the appended
    // one, so the length cannot go below zero.
    m_query = CXString(out.GetBuffer() + 1, out.GetLength() - 1);
}

void CXURI::RemoveEncodedNamedParameter(const CXStringArgument& name)
{
    if (name.length == 0)
        return;
    CXStringEdit out;
    for (const QueryPart& part : SplitQuery(m_query))
        if (!NameMatches(part, name))
            out.Addf("&%s=%s", part.name.GetCString(), part.value.GetCString());
    // Unlike in the setter, nothing may be left here; the length is tested before 1 is taken off.
    m_query = out.GetLength() > 1 ? CXString(out.GetBuffer() + 1, out.GetLength() - 1) : CXString();
}

CXString CXURI::RedactTextForLog(const CXStringArgument& text)
{
    unsigned long n = LengthToNul(text);
    const char* s = text.text;
    // The query (and a fragment) may carry credentials of a web service: cut them off.
    unsigned long end = 0;
    while (end < n && s[end] != '?' && s[end] != '#')
        ++end;
    // The user information runs from the start of the authority to the last '@'; with a '!' and no
    // '@' everything after the authority's start may be a password, so all of it goes.
    unsigned long authority = 0;
    for (unsigned long i = 0; i + 2 < end; ++i) {
        if (s[i] == ':' && s[i + 1] == '/' && s[i + 2] == '/') {
            authority = i + 3;
            break;
        }
        if (s[i] == '@' || s[i] == '!' || s[i] == '/')
            break;
    }
    unsigned long at = end;
    // Counts down with i one above the index it tests, because an unsigned index could not go
    // below zero to end the loop.
    for (unsigned long i = end; i > authority; --i)
        if (s[i - 1] == '@') {
            at = i - 1;
            break;
        }
    unsigned long restStart = authority;
    if (at < end) {
        restStart = at + 1;
    } else {
        for (unsigned long i = authority; i < end; ++i)
            if (s[i] == '!') {
                restStart = end;
                break;
            }
    }

    static const char kHex[] = "0123456789abcdef";
    CXStringEdit out;
    // Writing a control byte as text keeps the report on one line: a line feed shows as "%0a".
    auto addBytes = [&](unsigned long from, unsigned long to) {
        for (unsigned long i = from; i < to; ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (IsControl(c)) {
                out.Add('%');
                out.Add(kHex[c >> 4]);
                out.Add(kHex[c & 15]);
            } else {
                out.Add(static_cast<char>(c));
            }
        }
    };
    // Keeps the scheme with its "://" and the text behind the user information; what lies between
    // the two is left out.
    addBytes(0, authority);
    addBytes(restStart, end);
    return out.AsString();
}
