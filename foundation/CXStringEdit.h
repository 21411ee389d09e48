// CXStringEdit: the mutable text buffer in which text is built (formatted output, joins, paths being
// edited, parser tokens, log lines). It keeps 512 bytes inside the object, so almost every text is
// built without touching the heap, and moves to a heap buffer when it grows: to the larger of twice
// the capacity and the need, rounded up to a multiple of 4096 bytes. It never moves back.
//
// The text is not kept NUL-terminated; every access that hands it out as a C string writes the NUL
// at [length] first (length stays below the capacity, so the NUL always fits).
//
// Growth that cannot be met is reported and makes the operation a no-op for what did not fit. A
// buffer belongs to one thread at a time.
#pragma once

#include "foundation/CXDebug.h"
#include "foundation/CXString.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>

template <unsigned N>
class CXStringEditBase {
public:
    CXStringEditBase() : m_buffer(m_inline), m_capacity(N), m_length(0) {}
    CXStringEditBase(const CXStringEditBase& other) : m_buffer(m_inline), m_capacity(N), m_length(0)
    {
        AssignBytes(other.m_buffer, other.m_length);
    }
    CXStringEditBase& operator=(const CXStringEditBase& other)
    {
        if (this != &other) {
            m_length = 0;
            AssignBytes(other.m_buffer, other.m_length);
        }
        return *this;
    }
    ~CXStringEditBase()
    {
        if (m_buffer != m_inline)
            delete[] m_buffer;
    }

    // Makes room for length + add bytes.
    bool Upsize(unsigned long length, unsigned long add)
    {
        if (length + add < length) {
            CXDebugBreak("CXStringEdit::Upsize> length overflow");
            return false;
        }
        uint64_t need = static_cast<uint64_t>(length) + add;
        if (need < m_capacity)
            return true;
        uint64_t capacity = need;
        if (m_capacity < (1ull << 63) && m_capacity * 2 > capacity)
            capacity = m_capacity * 2;
        if (capacity <= ~0ull - 4096 + 1)
            capacity = (capacity + 4095) & ~4095ull;
        char* buffer = new (std::nothrow) char[capacity];
        if (!buffer) {
            CXDebugBreak("CXStringEdit::Upsize> failed to allocate new buffer");
            m_length = 0;
            return false;
        }
        uint64_t keep = m_length < capacity ? m_length : capacity;
        memcpy(buffer, m_buffer, keep);
        if (m_buffer != m_inline)
            delete[] m_buffer;
        m_buffer = buffer;
        m_capacity = capacity;
        return true;
    }

    unsigned long GetLength() const { return m_length; }
    unsigned long GetCapacity() const { return m_capacity; }
    bool IsInline() const { return m_buffer == m_inline; }
    // The raw bytes, not NUL-terminated.
    char* GetBuffer() { return m_buffer; }
    const char* GetBuffer() const { return m_buffer; }
    const char* GetCString() const
    {
        m_buffer[m_length] = 0;
        return m_buffer;
    }
    // The caller guarantees that length bytes are valid and that length is below the capacity.
    void SetLength(unsigned long length) { m_length = length; }
    void Clear() { m_length = 0; }

protected:
    void AssignBytes(const char* bytes, unsigned long length)
    {
        if (length == 0)
            return;
        if (!Upsize(m_length, length + 1))
            return;
        memcpy(m_buffer + m_length, bytes, length);
        m_length += length;
    }

    char m_inline[N];
    char* m_buffer;
    uint64_t m_capacity;
    uint64_t m_length;
};

class CXStringEdit : public CXStringEditBase<512u> {
public:
    CXStringEdit() = default;
    CXStringEdit(const CXStringArgument& text) { Set(text); }
    CXStringEdit(const char* text) { Set(CXStringArgument(text)); }
    CXStringEdit(const CXString& text) { Set(CXStringArgument(text)); }
    CXStringEdit(const CXStringEdit&) = default;
    CXStringEdit& operator=(const CXStringEdit&) = default;
    CXStringEdit& operator=(const CXStringArgument& text)
    {
        Set(text);
        return *this;
    }

    char operator[](unsigned long index) const;
    char operator[](long long index) const;
    char operator[](int index) const;

    void Set(const CXStringArgument& text)
    {
        if (!text.text && text.length) {
            CXDebugBreak("CXStringEdit::Set> null string with non-zero length");
            m_length = 0;
            return;
        }
        if (text.text >= m_buffer && text.text < m_buffer + m_capacity && m_buffer != nullptr && text.length) {
            // A view into this buffer: move the bytes to the front.
            memmove(m_buffer, text.text, text.length);
            m_length = text.length;
            return;
        }
        m_length = 0;
        AssignBytes(text.text, text.length);
    }
    void Add(const CXStringArgument& text)
    {
        if (!text.text && text.length) {
            CXDebugBreak("CXStringEdit::Set> null string with non-zero length");
            return;
        }
        if (text.length == 0)
            return;
        if (text.text >= m_buffer && text.text < m_buffer + m_capacity) {
            // Appending part of ourselves: the growth would free the source.
            CXStringEdit copy(text);
            AssignBytes(copy.m_buffer, copy.m_length);
            return;
        }
        AssignBytes(text.text, text.length);
    }
    void Add(char c)
    {
        if (m_capacity - 2 < m_length && !Upsize(m_length, 2))
            return;
        m_buffer[m_length++] = c;
    }
    CXStringEdit& operator+=(const CXStringArgument& text)
    {
        Add(text);
        return *this;
    }
    CXStringEdit& operator+=(char c)
    {
        Add(c);
        return *this;
    }

    void Addf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Addv(const char* format, va_list args);
    void Setf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Setv(const char* format, va_list args);

    // Decimal text of value, at least width characters, padded on the left with '0'; a '-' counts
    // toward the width.
    void AddInt(int value, int width = 0) { AddInt64(value, width); }
    void AddInt64(long long value, int width = 0);
    void AddUInt64(unsigned long long value, int width = 0);

    // Appends the UTF-8 form of a code point; false, with nothing appended, above 0x10FFFF.
    bool AddGlyph(unsigned int codePoint);

    // Glyph operations: a glyph is one UTF-8 code point, and a byte that starts no valid glyph steps as
    // a glyph of one byte. They stand beside the glyph readers, in CXUnicode.cpp.
    // The first or last glyph; 0 for an empty buffer or a glyph that does not decode.
    unsigned int GetFirstGlyph() const;
    unsigned int GetLastGlyph() const;
    // The glyph at a glyph index; 0 for a negative index, one past the end or a glyph that does not decode.
    unsigned int GetIndexedGlyph(long index) const;
    long CountGlyphs() const;
    void DeleteFirstGlyph();
    void DeleteLastGlyph();
    // The glyphs of glyph indexes [max(start, 0), end).
    CXStringEdit CopyGlyphs(long start, long end) const;

    // Bytes [max(start, 0), min(end, length)).
    CXStringEdit Copy(long start, long end) const;
    // Replaces count bytes at position (count clamped to the end) by text.
    void Replace(unsigned long position, unsigned long count, const CXStringArgument& text);
    // Index of the first equal byte at or after start, else -1 (all bits set).
    unsigned long Find(char c, unsigned long start = 0) const;
    void ToLower();
    void ToUpper();
    CXStringEdit operator+(const CXStringArgument& text) const;

    CXString AsString() const { return CXString(*this); }

private:
    // The digits of magnitude, '-' first when negative, padded with '0' to width.
    void AddDecimal(unsigned long long magnitude, bool negative, int width);
};

inline CXStringArgument::CXStringArgument(const CXStringEdit& s) : text(s.GetBuffer()), length(s.GetLength()) {}
