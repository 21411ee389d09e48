/*
 * Implements a string value whose characters sit in one allocation with a reference-counted
 * header, where a null block stands for the empty string. Assignments copy the bytes into a new
 * block and then exchange it for the held one. Editing methods work the same way: they build the
 * new text in a CXStringEdit and assign it back, so a block that others may share is not written
 * to. The first allocation registers the function that frees the blocks.
 */
#include "foundation/CXString.h"

#include "foundation/CXStringEdit.h"
#include "foundation/CXStringUtils.h"

#include <cstdarg>
#include <new>

namespace {

constexpr uint8_t kStringAllocatorKind = 2;
bool cxInitialised = false;
// Constant-initialised, so a string made by a static constructor elsewhere can already lock it.
constinit CXSpinLock s_initMutex;

void EnsureInitialised()
{
    // The acquire load pairs with the release store in CXInit: whoever sees true also sees the
    // registered allocator, without taking the lock.
    if (__atomic_load_n(&cxInitialised, __ATOMIC_ACQUIRE))
        return;
    CXString::CXInit();
}

} // namespace

const char* const CXString::kEmptyCString = "";
const CXString CXString::EMPTY;
// The length is given because a measured one would stop at the NUL and come out as 0.
const CXString CXString::NULLCHAR("\0", 1);

long cxstrlen(const char* text)
{
    if (!text)
        return 0;
    long address = static_cast<long>(reinterpret_cast<intptr_t>(text));
    // Addresses from -4095 to 4095 are reported before strlen would read them. The -1 lets a
    // caller tell this from an empty text; operator= clears the string in both cases.
    if (address > -4096 && address < 4096) {
        CXDebugBreak("cxstrlen> invalid pointer: %p", static_cast<const void*>(text));
        return -1;
    }
    return static_cast<long>(strlen(text));
}

// --- CXStringData ---

void CXString::CXInit()
{
    CXScopeLock<CXSpinLock> guard(s_initMutex);
    // Checked again under the lock, since two threads may both have found the flag unset; the
    // second one then leaves.
    if (cxInitialised)
        return;
    CXAllocatorSet(kStringAllocatorKind, nullptr, &CXStringData::StringDataDealloc);
    __atomic_store_n(&cxInitialised, true, __ATOMIC_RELEASE);
}

// Header and byteArea bytes come from a single new char[], with an area of at least 4 bytes.
// Length and capacity stay 0: the caller fills the bytes and sets both.
CXStringData* CXStringData::Allocate(unsigned long byteArea)
{
    EnsureInitialised();
    if (byteArea < 4)
        byteArea = 4;
    char* memory = new char[sizeof(CXStringData) + byteArea];
    auto* block = new (memory) CXStringData();
    block->m_length = 0;
    block->m_capacity = 0;
    if (reinterpret_cast<uintptr_t>(block) & 3)
        CXDebugBreak("CXAutoReference::Swallow(T*)> bad object pointer");
    return block;
}

CXStringData* CXStringData::Copy(const char* bytes, unsigned long length)
{
    // Empty text gets no block at all, which keeps null as its one form here.
    if (!bytes || length == 0)
        return nullptr;
    CXStringData* block = Allocate(length + 1);
    memcpy(block->Bytes(), bytes, length);
    block->Bytes()[length] = 0;
    block->m_length = length;
    block->m_capacity = length + 1;
    return block;
}

// Builds the block in memory the caller supplies, which must have room for the header, length
// bytes and the closing NUL. Unlike Copy it takes no empty shortcut, and bytes must not be null
// when length is not 0.
CXStringData* CXStringData::CreateIn(void* memory, uint8_t kind, const char* bytes, unsigned long length)
{
    auto* block = new (memory) CXStringData();
    // One word holds both the count, starting at one reference, and the allocator kind.
    __atomic_store_n(&block->m_referenceWord, kOneReference | kind, __ATOMIC_RELAXED);
    memcpy(block->Bytes(), bytes, length);
    block->Bytes()[length] = 0;
    block->m_length = length;
    block->m_capacity = length + 1;
    return block;
}

// Takes ownership of a buffer made with new[] and deletes it on each path. The bytes are still
// copied, because the block needs its header in front of them. size counts the whole buffer,
// including the NUL expected at buffer[length].
CXStringData* CXStringData::Swallow(char* buffer, unsigned long size, unsigned long length)
{
    if (!buffer || length == 0) {
        delete[] buffer;
        return nullptr;
    }
    CXStringData* block = Allocate(size);
    memcpy(block->Bytes(), buffer, size);
    block->m_length = length;
    block->m_capacity = size;
    delete[] buffer;
    return block;
}

CXStringData* CXStringData::CreateRealloc(unsigned long size)
{
    // The check only reports; the allocation goes ahead, and a size of 0 ends up with the 4-byte
    // minimum.
    if (size == 0 || size > 0x7FFFFFF)
        CXDebugBreak("CXStringData::CreateRealloc> bad size %lu", size);
    return Allocate(size);
}

void CXStringData::StringDataDealloc(CXAllocator*, void* block)
{
    if (!block)
        return;
    auto* data = static_cast<CXStringData*>(block);
    // The block was placed in a char array, so its destructor is called by hand and the memory
    // goes back as char[], matching Allocate.
    data->~CXStringData();
    delete[] reinterpret_cast<char*>(data);
}

// --- CXStringArgument ---

char CXStringArgument::operator[](unsigned long pos) const
{
    if (pos < length)
        return text[pos];
    // Reading at the length itself is allowed and gives 0, as a terminator would: for "abc",
    // position 3 is quiet and position 4 is reported.
    if (pos > length)
        CXDebugBreak("CXStringArgument::operator[]> pos %lu overflows length %lu", pos, length);
    return 0;
}

char CXStringArgument::operator[](long long pos) const
{
    if (pos >= 0 && static_cast<unsigned long long>(pos) < length)
        return text[pos];
    if (pos < 0 || static_cast<unsigned long long>(pos) > length)
        CXDebugBreak("CXStringArgument::operator[]> pos %lld overflows length %llu", pos,
                     static_cast<unsigned long long>(length));
    return 0;
}

char CXStringArgument::operator[](int pos) const
{
    if (pos >= 0 && static_cast<unsigned long>(pos) < length)
        return text[pos];
    if (pos < 0 || static_cast<unsigned long>(pos) > length)
        CXDebugBreak("CXStringArgument::operator[]> pos %d overflows length %llu", pos,
                     static_cast<unsigned long long>(length));
    return 0;
}

CXStringArgument& CXStringArgument::operator+=(long n)
{
    if (n < 0) {
        CXDebugBreak("CXStringArgument::operator+= > probable negative input?");
        return *this;
    }
    // Advancing to or beyond the end gives the shared empty text rather than a pointer past the
    // bytes. "abc" plus 2 leaves "c"; plus 3 or more leaves "".
    if (static_cast<unsigned long>(n) >= length) {
        text = CXString::kEmptyCString;
        length = 0;
    } else {
        text += n;
        length -= static_cast<unsigned long>(n);
    }
    return *this;
}

long CXStringArgument::GetOffsetTo(const CXStringArgument& other) const
{
    // Related means that one text starts inside the other or right at its end. The offset is
    // negative when other starts first.
    bool related = (other.text >= text && other.text <= text + length) ||
                   (text >= other.text && text <= other.text + other.length);
    if (!related)
        CXDebugBreak("CXStringArgument::GetOffsetTo> strings are not related");
    return static_cast<long>(other.text - text);
}

// --- CXString ---

void CXString::SwapIn(CXStringData* block)
{
    // Covers null for null too: an empty string set to empty has nothing to exchange.
    if (block == node.reference)
        return;
    CXAutoReference<CXStringData, CXStringData> fresh;
    fresh.Swallow(block);
    node = std::move(fresh);
}

CXString::CXString(const CXStringEdit& edit) { SetChars(edit.GetBuffer(), edit.GetLength()); }

CXString::CXString(const CXStringArgument& text)
{
    if (!text.text && text.length) {
        CXDebugBreak("CXStringEdit::Set> null string with non-zero length");
        return;
    }
    SetChars(text.text, text.length);
}

// Takes the part of text in front of rest, where rest points into the same characters: "key=value"
// with a rest of "=value" gives "key". An empty rest means the whole text.
CXString::CXString(const CXStringArgument& text, const CXStringArgument& rest)
{
    if (rest.length == 0) {
        SetChars(text.text, text.length);
        return;
    }
    if (text.length == 0) {
        CXDebugBreak("CXString> invalid CXStringArgument range #1");
        return;
    }
    if (rest.text < text.text || rest.text > text.text + text.length) {
        CXDebugBreak("CXString> invalid CXStringArgument range #2");
        return;
    }
    SetChars(text.text, static_cast<unsigned long>(rest.text - text.text));
}

CXString& CXString::operator=(const char* text)
{
    long length = cxstrlen(text);
    if (length <= 0) {
        Clear();
        return *this;
    }
    // The copy is complete before the held block is replaced, so text may point into this very
    // string. SetChars relies on the same order.
    SwapIn(CXStringData::Copy(text, static_cast<unsigned long>(length)));
    return *this;
}

CXString& CXString::operator=(const CXStringEdit& edit)
{
    SetChars(edit.GetBuffer(), edit.GetLength());
    return *this;
}

CXString& CXString::operator=(const CXStringArgument& text)
{
    if (!text.text && text.length) {
        CXDebugBreak("CXStringEdit::Set> null string with non-zero length");
        Clear();
        return *this;
    }
    SetChars(text.text, text.length);
    return *this;
}

void CXString::SetChars(const char* bytes, unsigned long length)
{
    if (!bytes || length == 0) {
        Clear();
        return;
    }
    SwapIn(CXStringData::Copy(bytes, length));
}

CXString CXString::Swallow(char* buffer, unsigned long size)
{
    CXString result;
    // size includes the terminator, so below 2 there is no character to keep; "hello" comes with
    // size 6 and gets length 5. The buffer is deleted here as well, since the caller has given it
    // up.
    if (!buffer || size < 2) {
        delete[] buffer;
        return result;
    }
    result.SwapIn(CXStringData::Swallow(buffer, size, size - 1));
    return result;
}

CXString CXString::FromStr255(const unsigned char* text)
{
    if (!text)
        return CXString();
    // The first byte is the length, 0 to 255, and the characters follow it without needing a
    // terminator.
    return CXString(reinterpret_cast<const char*>(text + 1), text[0]);
}

void CXString::Setf(const char* format, ...)
{
    CXStringEdit edit;
    va_list args;
    va_start(args, format);
    // Formatted into a separate buffer first, so an argument may be this string's own text.
    edit.Addv(format, args);
    va_end(args);
    *this = edit;
}

CXString CXString::Fromf(const char* format, ...)
{
    CXStringEdit edit;
    va_list args;
    va_start(args, format);
    edit.Addv(format, args);
    va_end(args);
    return CXString(edit);
}

void CXString::SetHex(const char* bytes, unsigned long length)
{
    static const char kDigits[] = "0123456789abcdef";
    if (!bytes || length == 0) {
        Clear();
        return;
    }
    char* buffer = new char[2 * length + 1];
    for (unsigned long i = 0; i < length; ++i) {
        // Made unsigned first: a byte such as 0xAF would be negative as a signed char, and the
        // shift would index outside the digits. It gives "af".
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        buffer[2 * i] = kDigits[b >> 4];
        buffer[2 * i + 1] = kDigits[b & 15];
    }
    buffer[2 * length] = 0;
    SetChars(buffer, 2 * length);
    delete[] buffer;
}

CXString CXString::FromHex(const CXStringArgument& bytes)
{
    CXString result;
    result.SetHex(bytes.text, bytes.length);
    return result;
}

CXString CXString::ParseHex(const CXString& text)
{
    CXStringEdit out;
    const char* p = text.GetCString();
    unsigned long n = text.GetLength();
    // Holds the first digit of a pair until the second arrives; -1 means none is waiting. "4a, 6B"
    // gives the bytes 0x4A and 0x6B, and blanks or commas may also stand between the two digits of
    // a byte.
    int high = -1;
    for (unsigned long i = 0; i < n; ++i) {
        char c = p[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',')
            continue;
        int nibble = HexDigitValue(c);
        if (nibble < 0)
            return CXString();
        if (high < 0) {
            high = nibble;
        } else {
            out.Add(static_cast<char>((high << 4) | nibble));
            high = -1;
        }
    }
    return CXString(out);
}

char CXString::operator[](unsigned long index) const
{
    unsigned long length = GetLength();
    // An index equal to the length passes and reads the terminator; only beyond that is it
    // reported.
    if (index > length) {
        CXDebugBreak("CXString::operator[](%llu)> out of range (len=%llu)", static_cast<unsigned long long>(index),
                     static_cast<unsigned long long>(length));
        return 0;
    }
    return GetCString()[index];
}

char CXString::operator[](long long index) const
{
    unsigned long long length = GetLength();
    if (index < 0 || static_cast<unsigned long long>(index) > length) {
        CXDebugBreak("CXString::operator[](%lld)> out of range (len=%llu)", index, length);
        return 0;
    }
    return GetCString()[index];
}

char CXString::operator[](int index) const
{
    unsigned long long length = GetLength();
    if (index < 0 || static_cast<unsigned long long>(index) > length) {
        CXDebugBreak("CXString::operator[](%d)> out of range (len=%llu)", index, length);
        return 0;
    }
    return GetCString()[index];
}

unsigned long CXString::Pos(char c, unsigned long start) const
{
    unsigned long length = GetLength();
    // Keeps length - start below from wrapping around, and settles the empty string as well.
    if (start >= length)
        return static_cast<unsigned long>(-1);
    const char* p = GetCString();
    const void* hit = memchr(p + start, c, length - start);
    return hit ? static_cast<unsigned long>(static_cast<const char*>(hit) - p) : static_cast<unsigned long>(-1);
}

bool CXString::MatchesPrefix(const CXString& prefix) const
{
    unsigned long n = prefix.GetLength();
    if (n == 0)
        return true;
    return n <= GetLength() && memcmp(GetCString(), prefix.GetCString(), n) == 0;
}

bool CXString::operator==(const CXString& other) const
{
    // Two strings on one block, or two without any, are equal without comparing bytes.
    if (node.reference == other.node.reference)
        return true;
    unsigned long n = GetLength();
    return n == other.GetLength() && memcmp(GetCString(), other.GetCString(), n) == 0;
}

bool CXString::operator==(const char* text) const
{
    if (!text)
        return IsEmpty();
    return strcmp(GetCString(), text) == 0;
}

// Takes the half-open range from start to end, with end cut to the length; "hello" from 1 to 3
// gives "el". An empty or reversed range gives the empty string.
CXString CXString::Copy(unsigned long start, unsigned long end) const
{
    unsigned long length = GetLength();
    if (end > length)
        end = length;
    if (start >= end)
        return CXString();
    if (start == 0 && end == length)
        return *this;
    return CXString(GetCString() + start, end - start);
}

CXString CXString::Left(long n) const
{
    if (n <= 0)
        return CXString();
    return Copy(0, static_cast<unsigned long>(n));
}

CXString CXString::Right(long n) const
{
    unsigned long length = GetLength();
    if (n <= 0)
        return CXString();
    if (static_cast<unsigned long>(n) >= length)
        return *this;
    // For "hello" and n = 2 this is Copy(3, 5), "lo".
    return Copy(length - static_cast<unsigned long>(n), length);
}

// Gives what follows the character at pos: "key=v" with 3 gives "v". A position of -1, which is
// also Pos's not-found answer once converted to long, gives the whole string.
CXString CXString::RightOf(long pos) const
{
    if (pos < -1)
        pos = -1;
    return Copy(static_cast<unsigned long>(pos + 1), GetLength());
}

// Removes the half-open range from start to end after clamping it: "hello" without 1 to 3 becomes
// "hlo". A reversed range or a start behind the text changes nothing.
void CXString::Del(long start, long end)
{
    long length = static_cast<long>(GetLength());
    if (start < 0)
        start = 0;
    if (start >= end || start >= length)
        return;
    if (end > length)
        end = length;
    if (start == 0 && end == length) {
        Clear();
        return;
    }
    CXStringEdit edit;
    edit.Add(CXStringArgument(GetCString(), static_cast<unsigned long>(start)));
    edit.Add(CXStringArgument(GetCString() + end, static_cast<unsigned long>(length - end)));
    *this = edit;
}

// Pads on the right: "7" to length 3 with '0' becomes "700". An empty string stays empty, and a
// longer one is not cut.
void CXString::PadToLength(unsigned long n, char c)
{
    unsigned long length = GetLength();
    if (length == 0 || length >= n)
        return;
    CXStringEdit edit(*this);
    while (edit.GetLength() < n)
        edit.Add(c);
    *this = edit;
}

void CXString::ToLower()
{
    if (IsEmpty())
        return;
    CXStringEdit edit(*this);
    edit.ToLower();
    *this = edit;
}

void CXString::ToUpper()
{
    if (IsEmpty())
        return;
    CXStringEdit edit(*this);
    edit.ToUpper();
    *this = edit;
}

CXString operator+(const CXString& a, const CXString& b)
{
    // With one side empty the other is the answer, so no buffer is built.
    if (a.IsEmpty())
        return b;
    if (b.IsEmpty())
        return a;
    CXStringEdit edit(a);
    edit.Add(CXStringArgument(b));
    return CXString(edit);
}

CXString operator+(const CXStringArgument& a, const CXStringArgument& b)
{
    CXStringEdit edit;
    edit.Set(a);
    edit.Add(b);
    return CXString(edit);
}
