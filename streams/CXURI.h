// CXURI: the framework's value type for a network or file address. It splits an address text into
// scheme, host, port, user, password, path and query, writes the parts back as text, turns a file
// address into a CXFilePath, and offers the percent-encoding the HTTP client and the application use
// to build request addresses.
//
// The grammar is the framework's own, not RFC 3986: user information is written as user '!' password
// '@', a port is recognised only in a narrow form, and every part stays in its encoded form (nothing
// is decoded while parsing). A host written in brackets ("[::1]", an IPv6 address) is one host,
// brackets and all, whatever colons it holds. A malformed text (a '!' without a later '@', a port
// above 65535, a port after a user part followed by anything but '/', '?', '#' or the end, a
// bracketed host that does not close or is followed by anything but a port of one to five digits,
// '/', '?', '#' or the end, a control character) is reported and leaves every part empty. '?' and
// '#' end the authority; the fragment is never kept.
//
// Guarantees: a parsed URI holds no control byte in any part, so its parts can go into a request line
// as they are. Reports and log forms never show the user information or the query (they can carry
// passwords). Not guaranteed: that a host exists or that a scheme is one the client speaks.
#pragma once

#include "foundation/CXString.h"
#include "system/CXFilePath.h"

class CXURI {
public:
    CXURI() = default;
    CXURI(CXStringArgument text);
    CXURI(const CXString& text);
    CXURI(const char* text) : CXURI(CXStringArgument(text)) {}
    CXURI(const CXURI&) = default;
    CXURI(CXURI&&) noexcept = default;
    CXURI& operator=(const CXURI&) = default;
    CXURI& operator=(CXURI&&) noexcept = default;
    ~CXURI() = default;

    // The whole address: "scheme://", "user!password@" (or "user@"), the host, ":port", then
    // "/path" and "?query" when either is set. Parts are written as stored.
    CXString GetString() const;
    // The same text up to and including the port.
    CXString GetServerPart() const;
    // "/" + path, then "?" + query when the query is set: the request target of the HTTP client.
    CXString GetFilePart() const;
    // For log lines and reports: scheme, host, port and path, never the user information or query.
    CXString GetStringForLog() const;
    // A file address on this machine (scheme "file", host empty or "localhost") as a decoded path;
    // the empty path for every other address. '+' stays '+' in a path.
    CXFilePath GetLocalFilePath() const;

    const CXString& GetScheme() const { return m_scheme; }
    const CXString& GetHost() const { return m_host; }
    unsigned short GetPortNumber() const { return m_port; }
    const CXString& GetUser() const { return m_user; }
    const CXString& GetPassword() const { return m_password; }
    const CXString& GetPath() const { return m_path; }
    const CXString& GetQuery() const { return m_query; }
    bool IsEmpty() const;

    // Both store the text as the scheme, lower-cased.
    void SetScheme(const CXString& scheme);
    void SetProtocol(const CXString& scheme) { SetScheme(scheme); }
    void SetPortNumber(unsigned short port) { m_port = port; }

    // True when the host is the domain or ends in '.' followed by the domain (ASCII letters folded).
    bool IsUnderDomain(const CXStringArgument& domain) const;

    // Percent-encoding: letters, digits, '-', '.', '_', '~' and the bytes of extra are copied; every
    // other byte becomes '%' and two lower-case hex digits. The text form stops at a NUL byte; the
    // byte form encodes exactly length bytes (a NUL becomes %00).
    static CXString Encode(CXStringArgument text, const CXStringArgument& extra);
    static CXString Encode(const char* bytes, unsigned long long length);
    // '%' and two hex digits become that byte; a '%' without two hex digits stays as it is. The first
    // form decodes a query value, where '+' stands for a blank; the second lets the caller keep '+'
    // (paths and user information, where '+' is an ordinary character).
    static CXString Decode(CXStringArgument text);
    static CXString Decode(CXStringArgument text, bool plusIsBlank);

    // The query read as name=value parts joined by '&'. Names are decoded and compared ignoring case;
    // an empty name makes every operation do nothing.
    bool HasEncodedNamedParameter(const CXStringArgument& name) const;
    // The decoded value of the first matching part; empty when none matches.
    CXString GetEncodedNamedParameter(const CXStringArgument& name) const;
    // Replaces every matching part with the encoded name and value, or appends one when none matches.
    void SetEncodedNamedParameter(const CXStringArgument& name, const CXStringArgument& value);
    void RemoveEncodedNamedParameter(const CXStringArgument& name);

    // A text as it may appear in a report about a text that did not parse: the query and anything that
    // may be user information are cut out, and control bytes are shown as %xx.
    static CXString RedactTextForLog(const CXStringArgument& text);

private:
    void Parse(CXStringArgument text);
    void Clear();
    // Writes the parts up to the port; with user information only when withUser is set.
    void AddServerPart(CXStringEdit& out, bool withUser) const;
    // Writes '/', the path and, when there is one, '?' and the query.
    void AddFilePart(CXStringEdit& out) const;

    CXString m_scheme;
    CXString m_host;
    unsigned short m_port = 0;
    CXString m_user;
    CXString m_password;
    CXString m_path;
    CXString m_query;
};
