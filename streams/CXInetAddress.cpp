/*
 * Converts between dotted IPv4 text, numbers and the sockaddr_in in m_address. The address is kept
 * in network order throughout, while the port is swapped by htons on the way in and by ntohs on
 * the way out. Parse splits its text and hands the pieces to the dotted constructor, so both treat
 * a bad host alike.
 */
#include "streams/CXInetAddress.h"

#include "foundation/CXStringUtils.h"

#include <arpa/inet.h>
#include <cstring>

CXInetAddress::CXInetAddress() { memset(&m_address, 0, sizeof(m_address)); }

CXInetAddress::CXInetAddress(const char* dotted, unsigned short port)
{
    memset(&m_address, 0, sizeof(m_address));
    if (!dotted || !*dotted)
        return;
    m_address.sin_family = AF_INET;
    m_address.sin_port = htons(port);
    in_addr address;
    // On failure the address stays 0 from the memset, but family and port are already set, so the
    // object still tests true.
    if (inet_aton(dotted, &address))
        m_address.sin_addr = address;
}

CXInetAddress::CXInetAddress(unsigned int address, unsigned short port)
{
    memset(&m_address, 0, sizeof(m_address));
    m_address.sin_family = AF_INET;
    m_address.sin_port = htons(port);
    m_address.sin_addr.s_addr = address;
}

CXInetAddress::CXInetAddress(const sockaddr_in& address) { m_address = address; }

bool CXInetAddress::operator==(const CXInetAddress& other) const
{
    // Compares field by field, so differing sin_zero padding in a copied sockaddr_in doesn't
    // matter.
    return m_address.sin_family == other.m_address.sin_family &&
           m_address.sin_addr.s_addr == other.m_address.sin_addr.s_addr &&
           m_address.sin_port == other.m_address.sin_port;
}

CXString CXInetAddress::GetIPAddressString() const
{
    // Network order puts the first dotted number at the lowest address, whatever the host's byte
    // order.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&m_address.sin_addr.s_addr);
    return CXString::Fromf("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

CXString CXInetAddress::GetAddressString() const
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&m_address.sin_addr.s_addr);
    return CXString::Fromf("%d.%d.%d.%d:%d", b[0], b[1], b[2], b[3], GetPortNumber());
}

unsigned short CXInetAddress::GetPortNumber() const { return ntohs(m_address.sin_port); }

bool CXInetAddress::Parse(const CXString& text, unsigned short defaultPort)
{
    unsigned long colon = text.Pos(':');
    if (colon == ~0ul) {
        *this = CXInetAddress(text.GetCString(), defaultPort);
        return true;
    }
    CXString host(text.GetCString(), colon);
    CXString portText(text.GetCString() + colon + 1, text.GetLength() - colon - 1);
    int port = CXStringToInt(CXStringArgument(portText), 0);
    // Checked before the cast, which would turn 70000 into 4464.
    if (port < 0 || port > 65535)
        port = 0;
    *this = CXInetAddress(host.GetCString(), static_cast<unsigned short>(port));
    return true;
}

bool CXInetAddress::IsLoopbackAddress() const { return GetIPAddressString() == "127.0.0.1"; }
