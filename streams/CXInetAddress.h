// CXInetAddress: one IPv4 socket address (family, port, address), laid out exactly as the platform's
// sockaddr_in so that it can be handed to socket calls as it is. An address is valid when its family
// is set; the empty address (all zero) is invalid.
//
// It only holds and prints numbers: it resolves no names (DNSResolverCore does) and knows nothing of
// IPv6.
#pragma once

#include "foundation/CXString.h"

#include <netinet/in.h>

class CXInetAddress {
public:
    // The empty address.
    CXInetAddress();
    // A dotted IPv4 text and a port in host order; text that is not an address gives address 0; a
    // null or empty text gives the empty address.
    CXInetAddress(const char* dotted, unsigned short port);
    // An address already in network order and a port in host order.
    CXInetAddress(unsigned int address, unsigned short port);
    explicit CXInetAddress(const sockaddr_in& address);

    void GetINADDR(sockaddr_in& out) const { out = m_address; }
    const sockaddr_in& GetSockAddr() const { return m_address; }

    bool operator==(const CXInetAddress& other) const;
    bool operator!=(const CXInetAddress& other) const { return !(*this == other); }
    explicit operator bool() const { return m_address.sin_family != 0; }

    // "%d.%d.%d.%d:%d" and "%d.%d.%d.%d".
    CXString GetAddressString() const;
    CXString GetIPAddressString() const;
    unsigned short GetPortNumber() const;
    // The address in network order.
    unsigned int GetAddress() const { return m_address.sin_addr.s_addr; }

    // "a.b.c.d" with the default port, or "a.b.c.d:port" (a port that does not parse gives 0).
    // Always true.
    bool Parse(const CXString& text, unsigned short defaultPort);
    // True when the dotted form is exactly "127.0.0.1".
    bool IsLoopbackAddress() const;

private:
    sockaddr_in m_address;
};

static_assert(sizeof(CXInetAddress) == sizeof(sockaddr_in), "CXInetAddress is a sockaddr_in");
