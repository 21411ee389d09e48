// CXString: the framework's one string value. Immutable UTF-8 text (any bytes are allowed) held in
// a shared, reference-counted block, so that copying a string copies one pointer and adds a
// reference. Every change builds a new block and swaps it in under the global automatic-reference
// lock, so a reader on another thread sees the old or the new block, never a torn one. A null block
// is the empty string: empty strings cost nothing and no block ever has length 0.
//
// CXStringArgument is the borrowed view {pointer, byte length} that text functions take, so that a
// CXString, a CXStringEdit or a C string can be passed without copying. It does not own its text.
//
// Bad input (an index out of range, an invalid pointer, a null view with a length) is reported
// through CXDebugBreak and the operation goes on with the sound result.
#pragma once

#include "foundation/CXReferenceCount.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

class CXString;
class CXStringEdit;

// The shared block: reference word, length, capacity, then the bytes and a NUL.
class CXStringData : public StaticReferenceCount {
public:
    uint64_t m_length;
    uint64_t m_capacity;

    char* Bytes() { return reinterpret_cast<char*>(this + 1); }
    const char* Bytes() const { return reinterpret_cast<const char*>(this + 1); }

    // A new block holding a copy of the bytes; null for a null pointer or a zero length.
    static CXStringData* Copy(const char* bytes, unsigned long length);
    static CXStringData* CopyDetach(const char* bytes, unsigned long length) { return Copy(bytes, length); }
    // A block of capacity size holding the buffer's size bytes with its length set to length; frees the
    // buffer (made with array new). A null buffer or a zero length gives null.
    static CXStringData* Swallow(char* buffer, unsigned long size, unsigned long length);
    // A block with room for size bytes, reference word 0x102 and nothing else set. The maker fills
    // length, capacity and the bytes before sharing it.
    static CXStringData* CreateRealloc(unsigned long size);
    // The kind-2 deallocator.
    static void StringDataDealloc(CXAllocator* allocator, void* block);
    // The room a block needs for length bytes (header, bytes, NUL; at least four bytes of byte area).
    static constexpr unsigned long SizeFor(unsigned long length)
    {
        return sizeof(CXStringData) + (length + 1 < 4 ? 4 : length + 1);
    }
    // A block made in memory that the caller provides (SizeFor(length) bytes, 8-aligned), holding a
    // copy of the bytes, with one reference and the given allocator kind: when its count reaches zero
    // the deallocator registered for that kind frees the memory. length must not be 0.
    static CXStringData* CreateIn(void* memory, uint8_t kind, const char* bytes, unsigned long length);

private:
    CXStringData() = default;
    static CXStringData* Allocate(unsigned long byteArea);
};

static_assert(sizeof(CXStringData) == 24, "string block header is three 64-bit words");

class CXStringArgument {
public:
    const char* text;
    unsigned long length;

    CXStringArgument();
    CXStringArgument(const CXString& s);
    CXStringArgument(const CXStringEdit& s);
    CXStringArgument(const char* s);
    CXStringArgument(const char* s, unsigned long n) : text(s), length(n) {}

    // The byte at pos; pos equal to the length reads 0; beyond it is reported and reads 0.
    char operator[](unsigned long pos) const;
    char operator[](long long pos) const;
    char operator[](int pos) const;
    // Drops the first n bytes.
    CXStringArgument& operator+=(long n);
    // Signed distance from this view's start to the other's; the two must be parts of one text.
    long GetOffsetTo(const CXStringArgument& other) const;

    unsigned long GetLength() const { return length; }
    const char* GetText() const { return text; }
    bool IsEmpty() const { return length == 0; }
};

class CXString {
public:
    static const char* const kEmptyCString;
    static const CXString EMPTY;
    static const CXString NULLCHAR;

    CXString() = default;
    CXString(const CXString&) = default;
    CXString(CXString&&) noexcept = default;
    CXString(const char* text) { *this = text; }
    CXString(const CXStringEdit& edit);
    CXString(const CXStringArgument& text);
    CXString(const char* bytes, unsigned long length) { SetChars(bytes, length); }
    // The bytes of text in front of the start of rest, rest being a view into text.
    CXString(const CXStringArgument& text, const CXStringArgument& rest);
    ~CXString() = default;

    CXString& operator=(const CXString&) = default;
    CXString& operator=(CXString&&) noexcept = default;
    CXString& operator=(const char* text);
    CXString& operator=(const CXStringEdit& edit);
    CXString& operator=(const CXStringArgument& text);

    void SetChars(const char* bytes, unsigned long length);
    void Set(const CXString& other) { node = other.node; }
    void Clear() { node.Clear(); }

    // Takes ownership of a buffer made with array new holding size bytes that end in a NUL.
    static CXString Swallow(char* buffer, unsigned long size);
    // A copy of a length-prefixed text (first byte the length).
    static CXString FromStr255(const unsigned char* text);

    void Setf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static CXString Fromf(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Lower-case hexadecimal, two digits a byte, high nibble first.
    void SetHex(const char* bytes, unsigned long length);
    static CXString FromHex(const CXStringArgument& bytes);
    // Bytes from hexadecimal text; blanks, tabs, line ends and ',' are skipped; any other non-digit
    // makes the result empty; a final unpaired nibble is dropped.
    static CXString ParseHex(const CXString& text);

    unsigned long GetLength() const { return node.reference ? node.reference->m_length : 0; }
    const char* GetCString() const { return node.reference ? node.reference->Bytes() : kEmptyCString; }
    bool IsEmpty() const { return node.reference == nullptr; }
    bool operator!() const { return node.reference == nullptr; }

    char operator[](unsigned long index) const;
    char operator[](long long index) const;
    char operator[](int index) const;
    char operator[](long index) const { return (*this)[static_cast<long long>(index)]; }

    // Index of the first byte equal to c at or after start, else -1 (all bits set).
    unsigned long Pos(char c, unsigned long start = 0) const;
    bool MatchesPrefix(const CXString& prefix) const;
    // Equality ignoring letter case (ASCII directly, other letters by Unicode case folding); in
    // CXStringCompare.cpp.
    bool EqualsCaseInsensitive(const CXStringArgument& other) const;
    // Number of UTF-8 glyphs, a byte that starts no valid glyph counting as one; in CXUnicode.cpp.
    long CountGlyphs() const;

    bool operator==(const CXString& other) const;
    bool operator!=(const CXString& other) const { return !(*this == other); }
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }
    bool operator<(const CXString& other) const { return strcmp(GetCString(), other.GetCString()) < 0; }
    bool operator<=(const CXString& other) const { return strcmp(GetCString(), other.GetCString()) <= 0; }
    bool operator>(const CXString& other) const { return strcmp(GetCString(), other.GetCString()) > 0; }
    bool operator>=(const CXString& other) const { return strcmp(GetCString(), other.GetCString()) >= 0; }

    CXString Copy(unsigned long start, unsigned long end) const;
    CXString Left(long n) const;
    CXString Right(long n) const;
    CXString RightOf(long pos) const;
    void Del(long start, long end);
    void PadToLength(unsigned long n, char c);
    void ToLower();
    void ToUpper();

    static void CXInit();
    static void DumpInfo() {}

    // True when both share one block (or are both empty).
    bool SharesBlockWith(const CXString& other) const { return node.reference == other.node.reference; }

    CXAutoReference<CXStringData, CXStringData> node;

private:
    void SwapIn(CXStringData* block);
};

CXString operator+(const CXString& a, const CXString& b);
CXString operator+(const CXStringArgument& a, const CXStringArgument& b);

// strlen with a guard: a non-null pointer within 4095 bytes of address zero is reported and counts
// as empty (answers -1 so callers can tell).
long cxstrlen(const char* text);

inline CXStringArgument::CXStringArgument() : text(CXString::kEmptyCString), length(0) {}
inline CXStringArgument::CXStringArgument(const CXString& s) : text(s.GetCString()), length(s.GetLength()) {}
inline CXStringArgument::CXStringArgument(const char* s)
{
    if (s) {
        text = s;
        length = strlen(s);
    } else {
        text = CXString::kEmptyCString;
        length = 0;
    }
}
