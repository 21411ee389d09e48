#include "foundation/CXTerminalText.h"

#include <cstdio>
#include <cstring>

namespace {

// The length of the UTF-8 sequence a first byte begins (0: none), by the rules that refuse an
// overlong form and the surrogates: C2..DF two bytes, E0..EF three, F0..F4 four.
size_t SequenceLength(unsigned char first)
{
    return first >= 0xc2 && first <= 0xdf ? 2 : first >= 0xe0 && first <= 0xef ? 3 : first >= 0xf0 && first <= 0xf4 ? 4 : 0;
}

// Whether the byte at index i (from 1) of a sequence that begins with first may stand there.
bool FitsAt(unsigned char first, size_t i, unsigned char byte)
{
    if ((byte & 0xc0) != 0x80)
        return false;
    if (i != 1)
        return true;
    if (first == 0xe0)
        return byte >= 0xa0; // overlong
    if (first == 0xed)
        return byte < 0xa0; // a surrogate
    if (first == 0xf0)
        return byte >= 0x90; // overlong
    if (first == 0xf4)
        return byte < 0x90; // past U+10FFFF
    return true;
}

bool IsBidirectionalControl(uint32_t code)
{
    return code == 0x061c || code == 0x200e || code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
           (code >= 0x2066 && code <= 0x2069);
}

} // namespace

CXTerminalText::CXTerminalText(Shown shown, const char* kept) : m_shown(shown), m_kept(kept ? kept : "") {}

void CXTerminalText::Refuse(const unsigned char* bytes, size_t count, std::string& out) const
{
    for (size_t i = 0; i < count; ++i) {
        if (m_shown == Shown::Replaced) {
            out += '?';
            continue;
        }
        char escaped[5];
        snprintf(escaped, sizeof escaped, "\\x%02x", bytes[i]);
        out += escaped;
    }
}

void CXTerminalText::RefuseCharacter(uint32_t code, size_t count, std::string& out) const
{
    if (m_shown == Shown::Replaced) {
        out.append(count, '?');
        return;
    }
    char escaped[12];
    snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
    out += escaped;
}

void CXTerminalText::Filter(const unsigned char* data, size_t size, bool hold, std::string& out)
{
    for (size_t at = 0; at < size;) {
        const unsigned char byte = data[at];
        if (byte < 0x80) {
            if ((byte < 0x20 && (byte == 0 || !strchr(m_kept.c_str(), byte))) || byte == 0x7f)
                Refuse(&byte, 1, out);
            else
                out += static_cast<char>(byte);
            ++at;
            continue;
        }
        const size_t length = SequenceLength(byte);
        size_t fitting = 1;
        while (length != 0 && fitting < length && at + fitting < size && FitsAt(byte, fitting, data[at + fitting]))
            ++fitting;
        if (length != 0 && fitting < length && at + fitting == size && hold) {
            // Cut by the piece's end: the next piece says whether it is whole.
            memcpy(m_held, data + at, fitting);
            m_heldCount = fitting;
            return;
        }
        if (length == 0 || fitting < length) {
            Refuse(&byte, 1, out);
            ++at;
            continue;
        }
        uint32_t code = length == 2 ? byte & 0x1fu : length == 3 ? byte & 0x0fu : byte & 0x07u;
        for (size_t i = 1; i < length; ++i)
            code = (code << 6) | (data[at + i] & 0x3fu);
        if ((code >= 0x80 && code <= 0x9f) || IsBidirectionalControl(code))
            RefuseCharacter(code, length, out);
        else
            out.append(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
}

void CXTerminalText::Add(const char* data, size_t size, std::string& out)
{
    if (m_heldCount == 0) {
        Filter(reinterpret_cast<const unsigned char*>(data), size, true, out);
        return;
    }
    // The held bytes go on with the piece, as the one text they are.
    std::string joined(reinterpret_cast<const char*>(m_held), m_heldCount);
    joined.append(data, size);
    m_heldCount = 0;
    Filter(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), true, out);
}

void CXTerminalText::Finish(std::string& out)
{
    const size_t held = m_heldCount;
    m_heldCount = 0;
    unsigned char bytes[4];
    memcpy(bytes, m_held, held);
    Filter(bytes, held, false, out);
}

std::string CXTerminalText::Make(const char* data, size_t size, Shown shown, const char* kept)
{
    CXTerminalText text(shown, kept);
    std::string out;
    out.reserve(size);
    text.Filter(reinterpret_cast<const unsigned char*>(data), size, false, out);
    return out;
}
