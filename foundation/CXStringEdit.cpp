/*
 * Methods that grow the text share one pattern: ask Upsize for room, write after m_length, then
 * move m_length, so a failed growth leaves early with nothing appended. Formatted text goes
 * through Addv and decimal text through AddDecimal. Room requests include one byte beyond the
 * text, because operator[] and GetCString store a NUL at m_length. Upsize may replace m_buffer, so
 * write pointers have to be computed after it.
 */
#include "foundation/CXStringEdit.h"

#include <cstdio>

char CXStringEdit::operator[](unsigned long index) const
{
    // The NUL makes index == m_length a valid read that gives 0: with "abc", index 3 returns 0 and
    // index 4 is reported.
    m_buffer[m_length] = 0;
    if (index > m_length) {
        CXDebugBreak("CXStringEdit::operator[] > index out of range: %llu", static_cast<unsigned long long>(index));
        return 0;
    }
    return m_buffer[index];
}

char CXStringEdit::operator[](long long index) const
{
    m_buffer[m_length] = 0;
    if (index < 0 || static_cast<unsigned long long>(index) > m_length) {
        CXDebugBreak("CXStringEdit::operator[] > index out of range: %lld", index);
        return 0;
    }
    return m_buffer[index];
}

char CXStringEdit::operator[](int index) const
{
    m_buffer[m_length] = 0;
    if (index < 0 || static_cast<unsigned long long>(index) > m_length) {
        CXDebugBreak("CXStringEdit::operator[] > index out of range: %d", index);
        return 0;
    }
    return m_buffer[index];
}

void CXStringEdit::Addv(const char* format, va_list args)
{
    if (!format)
        return;
    // A formatter that keeps failing would grow the buffer without end; a few rounds are plenty.
    int failedRounds = 0;
    for (;;) {
        uint64_t room = m_capacity - m_length;
        int n = -1;
        if (room >= 1) {
            va_list copy;
            // vsnprintf uses up its va_list, so a copy keeps args intact for the round after the
            // buffer has grown.
            va_copy(copy, args);
            n = vsnprintf(m_buffer + m_length, room, format, copy);
            va_end(copy);
            // vsnprintf returns the length without the NUL, so n == room means the last character
            // was cut off and another round is needed.
            if (n >= 0 && static_cast<uint64_t>(n) < room) {
                m_length += static_cast<uint64_t>(n);
                return;
            }
        }
        if (n >= 0) {
            if (!Upsize(m_length, static_cast<unsigned long>(n) + 1))
                return;
        } else {
            // The needed size is unknown here, so the request starts from the full capacity to
            // force real growth; the fifth failure gives up.
            if (++failedRounds > 4 || !Upsize(m_capacity, 4096))
                return;
        }
    }
}

void CXStringEdit::Addf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Addv(format, args);
    va_end(args);
}

void CXStringEdit::Setv(const char* format, va_list args)
{
    // Emptying first reuses the current buffer from its front. A null format therefore leaves an
    // empty text here, while in Addv it changes nothing.
    m_length = 0;
    Addv(format, args);
}

void CXStringEdit::Setf(const char* format, ...)
{
    m_length = 0;
    va_list args;
    va_start(args, format);
    Addv(format, args);
    va_end(args);
}

namespace {

int CountDigits(unsigned long long v)
{
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

} // namespace

void CXStringEdit::AddInt64(long long value, int width)
{
    // Digits of a negative number without negating it, so the most negative value works.
    bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    AddDecimal(magnitude, negative, width);
}

void CXStringEdit::AddUInt64(unsigned long long value, int width) { AddDecimal(value, false, width); }

// Fills the field from right to left. For -7 at width 4, '7' goes to index 3 and '0' to indexes 2
// down to 0; the '-' then replaces the '0' at index 0, giving -007.
void CXStringEdit::AddDecimal(unsigned long long magnitude, bool negative, int width)
{
    int count = CountDigits(magnitude) + (negative ? 1 : 0);
    int total = width > count ? width : count;
    if (!Upsize(m_length, static_cast<unsigned long>(total) + 1))
        return;
    char* out = m_buffer + m_length;
    int pos = total - 1;
    do {
        out[pos--] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (pos >= 0)
        out[pos--] = '0';
    if (negative)
        out[0] = '-';
    m_length += static_cast<uint64_t>(total);
}

bool CXStringEdit::AddGlyph(unsigned int c)
{
    if (c <= 0x7F) {
        Add(static_cast<char>(c));
    } else if (c <= 0x7FF) {
        Add(static_cast<char>(0xC0 | (c >> 6)));
        Add(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0xFFFF) {
        Add(static_cast<char>(0xE0 | (c >> 12)));
        Add(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        Add(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
        Add(static_cast<char>(0xF0 | (c >> 18)));
        Add(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        Add(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        Add(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        return false;
    }
    return true;
}

CXStringEdit CXStringEdit::Copy(long start, long end) const
{
    CXStringEdit result;
    if (start < 0)
        start = 0;
    if (end > static_cast<long>(m_length))
        end = static_cast<long>(m_length);
    if (end <= 0 || start >= end)
        return result;
    result.Set(CXStringArgument(m_buffer + start, static_cast<unsigned long>(end - start)));
    return result;
}

void CXStringEdit::Replace(unsigned long position, unsigned long count, const CXStringArgument& text)
{
    if (position > m_length) {
        CXDebugBreak("CXStringEdit::Replace> target area is out of string bounds");
        return;
    }
    // An overlapping source could be overwritten by the moves below, or be freed when Upsize
    // replaces the buffer, so it is refused.
    if (text.length && text.text >= m_buffer && text.text < m_buffer + m_length) {
        CXDebugBreak("CXStringEdit::Replace> source area is inside string buffer");
        return;
    }
    if (count > m_length - position)
        count = m_length - position;
    uint64_t oldLength = m_length;
    if (text.length > count) {
        uint64_t grow = text.length - count;
        if (!Upsize(m_length, grow + 1))
            return;
        memset(m_buffer + oldLength, 0, grow);
        // The tail has to move before the longer text is copied in, which would overwrite it.
        // Replacing "hello" in "hello world" by "goodbye" gives grow 2 and moves 6 bytes from 5 to
        // 7.
        memmove(m_buffer + position + text.length, m_buffer + position + count, oldLength - position - count);
        memcpy(m_buffer + position, text.text, text.length);
        m_length = oldLength + grow;
    } else {
        // Here the text fits in the replaced range, so it can be written first; the tail then
        // moves down to close the gap.
        memcpy(m_buffer + position, text.text, text.length);
        memmove(m_buffer + position + text.length, m_buffer + position + count, oldLength - position - count);
        m_length = oldLength - (count - text.length);
    }
}

unsigned long CXStringEdit::Find(char c, unsigned long start) const
{
    if (start >= m_length)
        return static_cast<unsigned long>(-1);
    const void* hit = memchr(m_buffer + start, c, m_length - start);
    return hit ? static_cast<unsigned long>(static_cast<const char*>(hit) - m_buffer) : static_cast<unsigned long>(-1);
}

void CXStringEdit::ToLower()
{
    // Bytes of multi-byte UTF-8 sequences lie outside 'A' to 'Z', so non-ASCII letters stay as
    // they are.
    for (uint64_t i = 0; i < m_length; ++i)
        if (m_buffer[i] >= 'A' && m_buffer[i] <= 'Z')
            m_buffer[i] = static_cast<char>(m_buffer[i] + 32);
}

void CXStringEdit::ToUpper()
{
    for (uint64_t i = 0; i < m_length; ++i)
        if (m_buffer[i] >= 'a' && m_buffer[i] <= 'z')
            m_buffer[i] = static_cast<char>(m_buffer[i] - 32);
}

CXStringEdit CXStringEdit::operator+(const CXStringArgument& text) const
{
    CXStringEdit result(*this);
    result.Add(text);
    return result;
}
