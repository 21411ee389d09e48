#include "datanodes/TextConfig.h"

#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "datanodes/TextConfigReader.h"
#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "foundation/CXStringUtils.h"
#include "streams/CXStream.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamStaticBuffer.h"
#include "system/CXFileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>
#include <utility>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsEOL(char c) { return c == '\n' || c == '\r'; }
bool IsNameEnd(char c) { return IsBlank(c) || IsEOL(c); }
// The bytes a literal is trimmed of at both ends.
bool IsTrimmed(char c) { return IsBlank(c) || IsEOL(c); }

// The cursor and the count always move together.
inline void Advance(const char*& cursor, unsigned long& remaining, unsigned long count)
{
    cursor += count;
    remaining -= count;
}

// A conversion asked for quietly: the literal typing reports nothing.
bool CoerceQuietly(const DNRawData& source, uint32_t typeID, DNRawData& destination)
{
    return DNRawData::Coerce(source, typeID, destination, true) == CXResultCode::OK;
}

const char kSpaces[] = "                                                                ";

// A node's text as AsString gives it; a string's own bytes are taken without a conversion.
CXString NodeText(const DNValueRef& node, uint32_t type)
{
    if (type == kDNTypeString)
        return node->AsRawData().GetDataString();
    return node->AsString(CXString());
}

// How many children ahead the writer asks for the nodes it will read, and the asking: both cache
// lines of the key and the value node (a hint only; nothing is read).
constexpr unsigned long kPrefetchAhead = 4;

void PrefetchNode(const DNValue* node)
{
    if (!node)
        return;
    __builtin_prefetch(node);
    __builtin_prefetch(reinterpret_cast<const char*>(node) + sizeof(DNMemoryDataValue) - 1);
}

void PrefetchNodes(const DNMemoryValue::ElemRec& element)
{
    PrefetchNode(element.key.Get());
    PrefetchNode(element.value.Get());
}

// The data of an in-memory leaf, read in place; null for any other node.
const DNRawData* LeafData(const DNValueRef& node)
{
    DNValue* leaf = node.Get();
    if (!leaf || typeid(*leaf) != typeid(DNMemoryDataValue))
        return nullptr;
    return &static_cast<DNMemoryDataValue*>(leaf)->m_data;
}

// The text of a leaf's data, as DNValue::AsString gives it (the same conversion, with its report
// when there is no text form, and the empty text then).
CXString LeafText(const DNRawData& data)
{
    DNRawData converted;
    if (DNRawData::Coerce(data, kDNTypeString, converted, false) != CXResultCode::OK)
        return CXString();
    return converted.GetDataString();
}

} // namespace

// ---- Members ----

void TextConfig::Open(const char* data, unsigned long length)
{
    m_root = DNValueRef::SwallowNew(new DNMemoryValue());
    Parse(data, length, m_root);
}

void TextConfig::Close() { m_root.Clear(); }

DNValueRef TextConfig::GetRoot() const
{
    if (!m_root)
        return DNValue::GetNULLRef();
    return m_root;
}

// ---- Reading ----

void TextConfig::Read(const DNValueRef& root, const char* data, unsigned long length)
{
    Parse(data, length, root);
}

DNValueRef TextConfig::Read(CXStream& stream, bool* endedCleanly)
{
    DNValueRef root = DNValueRef::SwallowNew(new DNMemoryValue());
    if (endedCleanly)
        *endedCleanly = false;

    unsigned long long size = 0;
    if (stream.HasCaps(CXStream::CAPS_SIZE | CXStream::CAPS_SIZE_REMAINING)) {
        size = stream.GetSize();
    } else if (stream.HasCaps(CXStream::CAPS_SIZE | CXStream::CAPS_TELL)) {
        unsigned long long total = stream.GetSize();
        unsigned long long position = stream.Tell();
        size = total > position ? total - position : 0;
    } else {
        stream.SetLastResult(CXResultCode::NotImplemented);
        return root;
    }
    if (size == 0) {
        if (endedCleanly)
            *endedCleanly = true;
        return root;
    }

    // The size is what the stream itself says it still holds; an amount the machine cannot give is
    // a read failure, not a crash.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) {
        stream.SetLastResult(CXResultCode::DataLost);
        return root;
    }
    unsigned long long got = 0;
    while (got < size) {
        unsigned long long n = stream.Read(buffer.get() + got, size - got);
        if (n == 0)
            break;
        got += n;
    }
    if (got < size)
        return root;
    Parse(buffer.get(), size, root, endedCleanly);
    return root;
}

DNValueRef TextConfig::ReadWholeFile(const char* path, unsigned long long maximumLength, CXResultCode* why, int* error)
{
    CXResultCode ignored;
    CXResultCode& reason = why ? *why : ignored;
    int ignoredError = 0;
    int& systemError = error ? *error : ignoredError;
    systemError = 0;
    DNValueRef empty = DNValueRef::SwallowNew(new DNMemoryValue());
    // The system's own answer is kept with the result code: the code folds causes the user tells
    // apart (a link loop with a time-out, a broken disk with a full one).
    auto failed = [&](int errnoValue) {
        systemError = errnoValue;
        reason = CXResultCode::FromPosixErr(errnoValue);
        return empty;
    };
    // Opened without waiting (a FIFO in its place would block the open, and a reader of one waits for
    // ever) and taken only when it is a regular file.
    const int injectedOpen = CXFileSystem::CheckFailureHook(CXFileSystem::Call::Open, path, nullptr);
    const int fd = injectedOpen ? -1 : open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed(injectedOpen ? injectedOpen : errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        reason = CXResultCode::WrongFormat;
        return empty;
    }
    // Checked before a byte is read: a text far past what it should hold is not it, and reading it
    // whole would take minutes and gigabytes.
    if (static_cast<unsigned long long>(st.st_size) > maximumLength) {
        close(fd);
        reason = CXResultCode::DataLost;
        return empty;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size ? size : 1]);
    if (!buffer) {
        close(fd);
        return failed(ENOMEM);
    }
    size_t got = 0;
    int readError = 0;
    while (got < size) {
        const int injected = CXFileSystem::CheckFailureHook(CXFileSystem::Call::Read, path, nullptr);
        const ssize_t n = injected ? (errno = injected, -1) : read(fd, buffer.get() + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readError = errno;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (readError != 0)
        return failed(readError);
    // Shorter than at the open: cut while it was read.
    bool endedCleanly = false;
    DNValueRef root = DNValueRef::SwallowNew(new DNMemoryValue());
    if (got == size)
        Parse(buffer.get(), static_cast<unsigned long>(size), root, &endedCleanly);
    if (!endedCleanly) {
        reason = CXResultCode::BadFormat;
        return empty;
    }
    reason = CXResultCode::OK;
    return root;
}

DNValueRef TextConfig::FromString(const CXString& text)
{
    CXStreamStaticBuffer stream;
    if (!stream.Open(CXStringArgument(text)))
        return DNValueRef::SwallowNew(new DNMemoryValue());
    return Read(stream);
}

void TextConfig::Parse(const char* data, unsigned long length, const DNValueRef& root, bool* endedCleanly)
{
    if (endedCleanly)
        *endedCleanly = false;
    if (!root) {
        CXDebugBreak("TextConfig::Parse> no container to read into");
        return;
    }
    if (!data && length) {
        CXDebugBreak("TextConfig::Parse> null data with length %lu", length);
        return;
    }
    const char* cursor = data;
    unsigned long remaining = length;
    bool clean = true;
    SubParse(cursor, remaining, root, &clean);
    if (remaining > 0) {
        CXDebugPrint("TextConfig::Parse> error in data");
        clean = false;
    }
    if (endedCleanly)
        *endedCleanly = clean;
}

void TextConfig::SubParse(const char*& cursor, unsigned long& remaining, const DNValueRef& container,
                          bool* endedCleanly)
{
    if (!container) {
        CXDebugBreak("TextConfig::SubParse> no container to read into");
        return;
    }
    TextConfigReader::Read(cursor, remaining, container, endedCleanly);
}

bool TextConfig::ParseTagName(const char*& cursor, unsigned long& remaining, CXString& out)
{
    if (remaining > 0 && *cursor == '"')
        return ParseQuote(cursor, remaining, out); // an unclosed quote takes the rest, as a value would
    const char* start = cursor;
    while (remaining > 0 && !IsNameEnd(*cursor))
        Advance(cursor, remaining, 1);
    out.SetChars(start, static_cast<unsigned long>(cursor - start));
    return true;
}

bool TextConfig::ParseTagValue(const char*& cursor, unsigned long& remaining, CXString& out, int& kind)
{
    if (remaining == 0) {
        out.Clear();
        kind = kValueLiteral;
        return true;
    }
    const char c = *cursor;
    if (c == '"') {
        // The parser does not judge a missing closing quote; it only tells whether the text ran out.
        kind = kValueText;
        return ParseQuote(cursor, remaining, out);
    }
    if (remaining >= 3 && c == '{' && cursor[1] == '{' && cursor[2] == '{') {
        kind = kValueText;
        return ParseBlockQuote(cursor, remaining, out);
    }
    if (c == '`') {
        kind = kValueHex;
        // Hex that stops at a bad pair is malformed, not cut short: the entry loop goes on there.
        // Fewer than two bytes left without the closing backquote means the text ran out inside it.
        return ParseHex(cursor, remaining, out) || remaining >= 2;
    }

    // A literal: the rest of the line, trimmed at both ends.
    const char* start = cursor;
    while (remaining > 0 && !IsEOL(*cursor))
        Advance(cursor, remaining, 1);
    const char* end = cursor;
    while (start < end && IsTrimmed(*start))
        ++start;
    while (end > start && IsTrimmed(end[-1]))
        --end;
    out.SetChars(start, static_cast<unsigned long>(end - start));
    kind = kValueLiteral;
    return true;
}

DNRawData TextConfig::GetRawDataForLiteral(const CXString& text)
{
    const DNRawData asString(text, kDNTypeString);
    const unsigned long length = text.GetLength();
    if (length == 0)
        return asString;
    const char* bytes = text.GetCString();
    // The number readers stop at a zero byte: "1<NUL>x" would come back as the int 1 and lose the
    // rest. Such text stays as it was written.
    if (memchr(bytes, 0, length))
        return asString;

    DNRawData converted;
    if (IsInteger(CXStringArgument(bytes, length), false)) {
        if (CoerceQuietly(asString, kDNTypeInt, converted))
            return converted;
        if (CoerceQuietly(asString, kDNTypeInt64, converted))
            return converted;
        // Beyond the 64-bit range: no number holds it, so the text is kept.
        return asString;
    }
    if (memchr(bytes, '.', length) && IsFloat(CXStringArgument(bytes, length), false)) {
        if (CoerceQuietly(asString, kDNTypeFloat, converted))
            return converted;
    }
    // A list of two or more elements has a comma between them; without one no list can come of it,
    // and ordinary words skip two failed conversions.
    if (memchr(bytes, ',', length)) {
        if (CoerceQuietly(asString, kDNTypeIntList, converted) && converted.GetDataString().GetLength() >= 8)
            return converted;
        if (CoerceQuietly(asString, kDNTypeFloatList, converted) && converted.GetDataString().GetLength() >= 8)
            return converted;
    }
    return asString;
}

bool TextConfig::ParseQuote(const char*& cursor, unsigned long& remaining, CXString& out)
{
    out.Clear();
    if (remaining == 0 || *cursor != '"')
        return false;
    Advance(cursor, remaining, 1);
    const char* const end = cursor + remaining;
    const char* plain;
    unsigned long plainLength;
    CXStringEdit unquoted;
    const bool closed = TextConfigReader::ScanQuoted(cursor, end, plain, plainLength, unquoted);
    remaining = static_cast<unsigned long>(end - cursor);
    if (plain)
        out.SetChars(plain, plainLength);
    else
        out = CXString(unquoted);
    return closed;
}

bool TextConfig::ParseBlockQuote(const char*& cursor, unsigned long& remaining, CXString& out)
{
    out.Clear();
    if (remaining < 3 || cursor[0] != '{' || cursor[1] != '{' || cursor[2] != '{')
        return false;
    Advance(cursor, remaining, 3);
    const void* close = memmem(cursor, remaining, "}}}", 3);
    if (!close) {
        out.SetChars(cursor, remaining);
        Advance(cursor, remaining, remaining);
        return false;
    }
    unsigned long span = static_cast<unsigned long>(static_cast<const char*>(close) - cursor);
    out.SetChars(cursor, span);
    Advance(cursor, remaining, span + 3);
    return true;
}

bool TextConfig::ParseHex(const char*& cursor, unsigned long& remaining, CXString& out)
{
    out.Clear();
    if (remaining == 0 || *cursor != '`')
        return false;
    Advance(cursor, remaining, 1);
    CXStringEdit bytes;
    bool closed = false;
    for (;;) {
        while (remaining > 0 && (IsBlank(*cursor) || IsEOL(*cursor)))
            Advance(cursor, remaining, 1);
        if (remaining == 0)
            break;
        if (*cursor == '`') {
            Advance(cursor, remaining, 1);
            closed = true;
            break;
        }
        if (remaining < 2)
            break;
        int high = HexDigitValue(cursor[0]);
        int low = HexDigitValue(cursor[1]);
        if (high < 0 || low < 0)
            break; // the entry loop resumes at this pair
        bytes.Add(static_cast<char>((high << 4) | low));
        Advance(cursor, remaining, 2);
    }
    out = CXString(bytes);
    return closed;
}

void TextConfig::SkipWhitespace(const char*& cursor, unsigned long& remaining)
{
    while (remaining > 0 && IsBlank(*cursor))
        Advance(cursor, remaining, 1);
}

void TextConfig::SkipToEndOfLine(const char*& cursor, unsigned long& remaining)
{
    while (remaining > 0 && !IsEOL(*cursor))
        Advance(cursor, remaining, 1);
}

void TextConfig::SkipEOL(const char*& cursor, unsigned long& remaining)
{
    while (remaining > 0 && IsEOL(*cursor))
        Advance(cursor, remaining, 1);
}

// ---- Writing ----

namespace {

// The quoting rules as byte tables: 1 for a byte that may not stand bare in a strict text (names, and
// values of type string), and in the text of any other value.
struct QuotingClasses {
    unsigned char strictNeedsQuotes[256] = {};
    unsigned char looseNeedsQuotes[256] = {};
    constexpr QuotingClasses()
    {
        for (int c = 0; c < 256; ++c) {
            const bool strictPlain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                     c == '_' || c == '-' || c == '#' || c == '$';
            const bool loosePlain = !(c == '"' || c == '`' || c == '{' || c == '}' || c == '$' || c < 0x20 || c >= 0x7F);
            strictNeedsQuotes[c] = strictPlain ? 0 : 1;
            looseNeedsQuotes[c] = loosePlain ? 0 : 1;
        }
    }
};
constexpr QuotingClasses kQuoting;

bool RequiresQuotingBytes(const char* text, unsigned long length, bool strict)
{
    if (length == 0)
        return true;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* needsQuotes = strict ? kQuoting.strictNeedsQuotes : kQuoting.looseNeedsQuotes;
    // Eight bytes a round, their verdicts gathered without a branch each.
    unsigned long i = 0;
    for (; i + 8 <= length; i += 8) {
        const unsigned verdict = needsQuotes[bytes[i]] | needsQuotes[bytes[i + 1]] | needsQuotes[bytes[i + 2]] |
                                 needsQuotes[bytes[i + 3]] | needsQuotes[bytes[i + 4]] | needsQuotes[bytes[i + 5]] |
                                 needsQuotes[bytes[i + 6]] | needsQuotes[bytes[i + 7]];
        if (verdict)
            return true;
    }
    unsigned verdict = 0;
    for (; i < length; ++i)
        verdict |= needsQuotes[bytes[i]];
    if (verdict)
        return true;
    // Bare, these would read back as numbers of another text ("007") or not at all.
    if (strict && length >= 2 && (bytes[0] == '0' || (bytes[0] == '-' && bytes[1] == '0')))
        return true;
    return false;
}

// A copy of a few bytes without a call: names and values are mostly short.
inline void CopyBytes(char* to, const char* from, unsigned long length)
{
    if (length > 32) {
        memcpy(to, from, length);
    } else if (length >= 16) {
        memcpy(to, from, 16);
        memcpy(to + length - 16, from + length - 16, 16);
    } else if (length >= 8) {
        memcpy(to, from, 8);
        memcpy(to + length - 8, from + length - 8, 8);
    } else {
        for (unsigned long i = 0; i < length; ++i)
            to[i] = from[i];
    }
}

// Appends a string as the writer spells it (bare, or quoted when it must be); false when it does not
// fit, or holds a quote that would need doubling, and the caller takes the general road.
bool AppendString(char*& at, const char* end, const char* text, unsigned long length, bool strict)
{
    const unsigned long room = static_cast<unsigned long>(end - at);
    if (!RequiresQuotingBytes(text, length, strict)) {
        if (length > room)
            return false;
        CopyBytes(at, text, length);
        at += length;
        return true;
    }
    if (length + 2 > room || (length && memchr(text, '"', length)))
        return false;
    at[0] = '"';
    CopyBytes(at + 1, text, length);
    at[length + 1] = '"';
    at += length + 2;
    return true;
}

// The decimal digits of a number as "%d" and "%lld" write them, ending at end; answers their start.
char* FormatDecimal(int64_t value, char* end)
{
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char* at = end;
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--at = '-';
    return at;
}

// "%g" of a float (widened to double, in the C locale) without printf: six significant digits,
// correctly rounded (ties to even, as printf rounds), then the shorter of the fixed and exponent forms
// by the rule of %g, trailing zeros dropped. The digits come from exact integer arithmetic on the
// float's mantissa and exponent; values whose arithmetic would not fit 128 bits (below about 1e-21),
// infinities and NaN answer null and are left to printf. Written at the end of a buffer of 24 bytes;
// answers the start.
const char* FormatFloat(float value, char* end)
{
    typedef unsigned __int128 Wide;
    uint32_t bits;
    memcpy(&bits, &value, 4);
    const bool negative = (bits >> 31) != 0;
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    uint32_t mantissa = bits & 0x7FFFFF;
    if (biased == 0xFF)
        return nullptr;
    char* at = end;
    if (biased == 0 && mantissa == 0) {
        *--at = '0';
        if (negative)
            *--at = '-';
        return at;
    }
    // value = mantissa * 2^exponent exactly.
    int exponent;
    if (biased == 0) {
        exponent = -149;
    } else {
        mantissa |= 0x800000;
        exponent = biased - 150;
    }
    struct Powers {
        Wide of[39];
        constexpr Powers() : of()
        {
            Wide power = 1;
            for (int i = 0; i < 39; ++i, power *= 10)
                of[i] = power;
        }
    };
    static constexpr Powers kPowers;
    // The power of ten of the first digit: estimated, then corrected by the digits themselves.
    int decimal = static_cast<int>(__builtin_floor(__builtin_log10(__builtin_fabs(static_cast<double>(value)))));
    uint64_t digits = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // digits = value / 10^(decimal - 5), rounded; numerator / denominator exactly.
        const int scale = decimal - 5;
        Wide numerator = mantissa;
        Wide denominator = 1;
        // Every factor is bounded so that numerator and denominator fit 128 bits.
        if (scale >= 0) {
            if (scale > 38)
                return nullptr;
            denominator = kPowers.of[scale];
        } else {
            if (-scale > 26)
                return nullptr;
            numerator *= kPowers.of[-scale];
        }
        if (exponent >= 0) {
            if (exponent > 104)
                return nullptr;
            numerator <<= exponent;
        } else {
            if (-exponent > 120 || denominator > (~Wide{0} >> -exponent))
                return nullptr;
            denominator <<= -exponent;
        }
        const Wide quotient = numerator / denominator;
        if (quotient < 100000) {
            decimal -= 1;
            continue;
        }
        if (quotient >= 1000000) {
            decimal += 1;
            continue;
        }
        const Wide remainder = numerator - quotient * denominator;
        digits = static_cast<uint64_t>(quotient);
        if (remainder * 2 > denominator || (remainder * 2 == denominator && (digits & 1)))
            digits += 1;
        if (digits == 1000000) {
            digits = 100000;
            decimal += 1;
        }
        break;
    }
    if (digits == 0)
        return nullptr;
    char six[6];
    for (int i = 5; i >= 0; --i) {
        six[i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    int significant = 6;
    while (significant > 1 && six[significant - 1] == '0')
        --significant;
    if (decimal >= -4 && decimal < 6) {
        // Fixed: the digits with the point after the first decimal + 1 of them (zeros in front when
        // decimal is negative).
        char text[16];
        int n = 0;
        if (decimal < 0) {
            text[n++] = '0';
            text[n++] = '.';
            for (int i = 0; i < -decimal - 1; ++i)
                text[n++] = '0';
            for (int i = 0; i < significant; ++i)
                text[n++] = six[i];
        } else {
            for (int i = 0; i <= decimal; ++i)
                text[n++] = six[i];
            if (significant > decimal + 1) {
                text[n++] = '.';
                for (int i = decimal + 1; i < significant; ++i)
                    text[n++] = six[i];
            }
        }
        at -= n;
        memcpy(at, text, static_cast<size_t>(n));
    } else {
        // Exponent form: d[.ddddd]e+XX, at least two exponent digits.
        char text[16];
        int n = 0;
        text[n++] = six[0];
        if (significant > 1) {
            text[n++] = '.';
            for (int i = 1; i < significant; ++i)
                text[n++] = six[i];
        }
        text[n++] = 'e';
        text[n++] = decimal < 0 ? '-' : '+';
        const int magnitude = decimal < 0 ? -decimal : decimal;
        if (magnitude >= 100)
            text[n++] = static_cast<char>('0' + magnitude / 100);
        text[n++] = static_cast<char>('0' + magnitude / 10 % 10);
        text[n++] = static_cast<char>('0' + magnitude % 10);
        at -= n;
        memcpy(at, text, static_cast<size_t>(n));
    }
    if (negative)
        *--at = '-';
    return at;
}

// The text of an int, int64 or float leaf as its built-in translator to text gives it, written at the
// end of a buffer of 24 bytes; null when the data is not one of those, or the registry would convert
// it another way.
const char* NumberText(const DNRawData& data, char* end)
{
    const uint32_t type = data.GetTypeID();
    const CXString& bytes = data.GetDataString();
    if (type == kDNTypeInt && bytes.GetLength() == 4) {
        int32_t value;
        memcpy(&value, bytes.GetCString(), 4);
        return DNBuiltinTranslatorRunsFirst(kDNTypeInt, kDNTypeString) ? FormatDecimal(value, end) : nullptr;
    }
    if (type == kDNTypeInt64 && bytes.GetLength() == 8) {
        int64_t value;
        memcpy(&value, bytes.GetCString(), 8);
        return DNBuiltinTranslatorRunsFirst(kDNTypeInt64, kDNTypeString) ? FormatDecimal(value, end) : nullptr;
    }
    if (type == kDNTypeFloat && bytes.GetLength() == 4) {
        float value;
        memcpy(&value, bytes.GetCString(), 4);
        return DNBuiltinTranslatorRunsFirst(kDNTypeFloat, kDNTypeString) ? FormatFloat(value, end) : nullptr;
    }
    return nullptr;
}

} // namespace

bool TextConfig::WriteLine(CXStream& stream, uint32_t level, const CXString& name, const char* text,
                           unsigned long length, bool strict)
{
    // A '$' name is always quoted (WriteName); the general road does that.
    if (name.GetLength() == 0 || name.GetCString()[0] == '$')
        return false;
    // Eight bytes of slack past the line: the indent goes in in words of eight spaces.
    char line[512 + 8];
    const char* end = line + 512;
    if (level + 2 > 512)
        return false;
    for (uint32_t i = 0; i < level; i += 8)
        memcpy(line + i, "        ", 8);
    char* at = line + level;
    if (!AppendString(at, end - 2, name.GetCString(), name.GetLength(), true))
        return false;
    *at++ = ' ';
    if (!AppendString(at, end - 1, text, length, strict))
        return false;
    *at++ = '\r';
    stream.Write(line, static_cast<unsigned long long>(at - line));
    return true;
}

void TextConfig::Write(const DNValueRef& root, CXStream& stream)
{
    if (!root)
        return;
    CXStreamer<CXStream, 0> streamer(stream);
    InnerWrite(root, streamer, 0);
}

CXString TextConfig::ToString(const DNValueRef& root)
{
    if (!root)
        return CXString();
    CXStreamDynamicBuffer buffer;
    Write(root, buffer);
    const unsigned long long size = buffer.GetSize();
    if (size == 0 || size > 0x80000000ull)
        return CXString();
    return CXString(reinterpret_cast<const char*>(buffer.GetBuffer().data()), static_cast<unsigned long>(size));
}

void TextConfig::InnerWrite(const DNValueRef& node, CXStreamer<CXStream, 0>& streamer, uint32_t level)
{
    CXStream& stream = streamer.GetStream();

    DNValueRef meta = node->GetValueMetaData();
    if (meta && meta->GetType() == kDNTypeFolder) {
        WriteIndent(streamer, level);
        stream.Write("$meta\r", 6);
        WriteIndent(streamer, level);
        stream.Write("{\r", 2);
        InnerWrite(meta, streamer, level + 2);
        WriteIndent(streamer, level);
        stream.Write("}\r\r", 3);
    }

    // An in-memory container is walked over its own array: no iterator, and no reference taken and
    // dropped on every key and value, which is most of the cost of writing a large tree that way.
    if (DNValue* container = node.Get(); container && typeid(*container) == typeid(DNMemoryValue)) {
        const CXArray<DNMemoryValue::ElemRec>& elements = static_cast<DNMemoryValue*>(container)->m_elements;
        const unsigned long count = elements.GetCount();
        for (unsigned long i = 0; i < count; ++i) {
            // Most of the time of writing a large tree is waiting for each node to arrive from memory:
            // the nodes a few children ahead are asked for while this one is written.
            if (i + kPrefetchAhead < count)
                PrefetchNodes(elements[i + kPrefetchAhead]);
            // A child without a key or value yet stands for the NULL value, as the iterator gives it.
            const DNMemoryValue::ElemRec& element = elements[i];
            if (element.key && element.value)
                WriteEntry(streamer, level, element.key, element.value);
            else
                WriteEntry(streamer, level, element.key ? element.key : DNValue::GetNULLRef(),
                           element.value ? element.value : DNValue::GetNULLRef());
        }
        return;
    }
    for (DNIteratorRef it = node->GetFirst(); !it->IsNULL(); it->Inc())
        WriteEntry(streamer, level, it->GetKey(), it->GetValue());
}

void TextConfig::WriteEntry(CXStreamer<CXStream, 0>& streamer, uint32_t level, const DNValueRef& key,
                            const DNValueRef& value)
{
    CXStream& stream = streamer.GetStream();
    const char cr = '\r';
    // In-memory leaves are read in place: a string's own bytes, other types converted from the data
    // itself, as AsString would, without copying the data or calling through the node first.
    CXString keyOwned;
    const CXString* keyText = &keyOwned;
    const DNRawData* keyData = LeafData(key);
    if (keyData && keyData->GetTypeID() == kDNTypeString)
        keyText = &keyData->GetDataString();
    else
        keyOwned = keyData ? LeafText(*keyData) : NodeText(key, key->GetType());

    const DNRawData* valueData = LeafData(value);
    const uint32_t type = valueData ? valueData->GetTypeID() : value->GetType();
    if (type == kDNTypeFolder) {
        WriteIndent(streamer, level);
        WriteName(streamer, *keyText);
        stream.Write(&cr, 1);
        WriteIndent(streamer, level);
        stream.Write("{\r", 2);
        InnerWrite(value, streamer, level + 2);
        WriteIndent(streamer, level);
        stream.Write("}\r\r", 3);
        return;
    }
    if (type == kDNTypeRaw) {
        WriteIndent(streamer, level);
        WriteName(streamer, *keyText);
        DNRawData raw = value->AsRawData();
        if (raw.GetDataString().GetLength() >= 9) {
            stream.Write(&cr, 1);
            WriteIndent(streamer, level);
        } else {
            stream.Write(" ", 1);
        }
        stream.Write("`", 1);
        WriteHex(streamer, level + 1, raw);
        stream.Write("`\r", 2);
        return;
    }
    CXString valueOwned;
    const CXString* valueText = &valueOwned;
    char digits[24];
    if (valueData && type == kDNTypeString) {
        valueText = &valueData->GetDataString();
    } else if (const char* number = valueData ? NumberText(*valueData, digits + sizeof digits) : nullptr) {
        // Numbers are spelled here as their translator would, without a string made for them.
        const unsigned long length = static_cast<unsigned long>(digits + sizeof digits - number);
        if (WriteLine(stream, level, *keyText, number, length, false))
            return;
        valueOwned = CXString(number, length);
    } else {
        valueOwned = valueData ? LeafText(*valueData) : NodeText(value, type);
    }
    // The common line goes out in one write: five or more small writes per line are a good part of
    // the cost of writing a large tree.
    if (WriteLine(stream, level, *keyText, valueText->GetCString(), valueText->GetLength(), type == kDNTypeString))
        return;
    WriteIndent(streamer, level);
    WriteName(streamer, *keyText);
    stream.Write(" ", 1);
    WriteString(streamer, *valueText, type == kDNTypeString);
    stream.Write(&cr, 1);
}

void TextConfig::WriteIndent(CXStreamer<CXStream, 0>& streamer, uint32_t count)
{
    CXStream& stream = streamer.GetStream();
    const uint32_t chunk = sizeof(kSpaces) - 1;
    while (count > 0) {
        uint32_t n = count < chunk ? count : chunk;
        stream.Write(kSpaces, n);
        count -= n;
    }
}

void TextConfig::WriteString(CXStreamer<CXStream, 0>& streamer, const CXString& text, bool strict)
{
    if (RequiresQuoting(text, strict))
        WriteQuoted(streamer.GetStream(), text);
    else
        WriteLiteral(streamer, text);
}

void TextConfig::WriteLiteral(CXStreamer<CXStream, 0>& streamer, const CXString& text)
{
    streamer.GetStream().Write(text.GetCString(), text.GetLength());
}

void TextConfig::WriteHex(CXStreamer<CXStream, 0>& streamer, uint32_t continuationIndent, const DNRawData& raw)
{
    static const char hex[] = "0123456789ABCDEF";
    CXStream& stream = streamer.GetStream();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(raw.GetDataString().GetCString());
    const unsigned long length = raw.GetDataString().GetLength();
    for (unsigned long row = 0; row < length; row += 16) {
        if (row > 0) {
            stream.Write("\r", 1);
            WriteIndent(streamer, continuationIndent);
        }
        // One row: at most 16 bytes of three characters each.
        char line[16 * 3];
        unsigned long n = 0;
        unsigned long rowEnd = row + 16 < length ? row + 16 : length;
        for (unsigned long i = row; i < rowEnd; ++i) {
            if (i > row)
                line[n++] = ' ';
            line[n++] = hex[bytes[i] >> 4];
            line[n++] = hex[bytes[i] & 0xF];
        }
        stream.Write(line, n);
    }
}

bool TextConfig::RequiresQuoting(const CXString& text, bool strict)
{
    return RequiresQuotingBytes(text.GetCString(), text.GetLength(), strict);
}

void TextConfig::WriteName(CXStreamer<CXStream, 0>& streamer, const CXString& name)
{
    if (name.GetLength() > 0 && name.GetCString()[0] == '$')
        WriteQuoted(streamer.GetStream(), name);
    else
        WriteString(streamer, name, true);
}

void TextConfig::WriteQuoted(CXStream& stream, const CXString& text)
{
    stream.Write("\"", 1);
    const char* bytes = text.GetCString();
    unsigned long remaining = text.GetLength();
    // Runs between quotes go out whole; each quote is doubled.
    while (remaining > 0) {
        const void* quote = memchr(bytes, '"', remaining);
        unsigned long span = quote ? static_cast<unsigned long>(static_cast<const char*>(quote) - bytes) : remaining;
        stream.Write(bytes, span);
        bytes += span;
        remaining -= span;
        if (remaining > 0) {
            stream.Write("\"\"", 2);
            bytes += 1;
            remaining -= 1;
        }
    }
    stream.Write("\"", 1);
}
