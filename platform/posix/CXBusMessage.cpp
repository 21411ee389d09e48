/*
 * Converts between CXBusMessage and the D-Bus wire format. Writer appends aligned little-endian
 * values to a string it refers to, and Reader walks a bounded range of bytes and remembers its
 * first failure, so several reads can be checked at once. Encoding writes the fixed part, then the
 * header fields, whose length it fills in afterwards, then padding to 8 bytes and the body.
 * Decoding computes the whole length from the first 16 bytes, waits until that much is there, and
 * only then walks the fields. The body helpers use the same two structs on the body alone.
 */
#include "platform/posix/CXBusMessage.h"

#include <cstring>

namespace {

// Header fields by their codes.
enum Field : uint8_t {
    // The codes are fixed by the protocol. The decoder checks the range from kPath to kSignature,
    // so they must stay without gaps.
    kPath = 1,
    kInterface = 2,
    kMember = 3,
    kErrorName = 4,
    kReplySerial = 5,
    kDestination = 6,
    kSender = 7,
    kSignature = 8,
};

// Writes little-endian values, each at its natural boundary counted from the start of the text it
// writes into (a message, or a body that starts on an 8-byte boundary of one).
struct Writer {
    std::string& out;

    void Align(size_t to)
    {
        // For example, 13 bytes aligned to 4 get three zeros and become 16; 16 bytes stay as they
        // are.
        while (out.size() % to != 0)
            out.push_back('\0');
    }
    void U32(uint32_t value)
    {
        Align(4);
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
    void PatchU32(size_t at, uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            out[at + static_cast<size_t>(shift / 8)] = static_cast<char>((value >> shift) & 0xff);
    }
    void String(const std::string& text)
    {
        U32(static_cast<uint32_t>(text.size()));
        out += text;
        out.push_back('\0');
    }
    void Signature(const std::string& text)
    {
        // The length is a single byte and needs no alignment, so text must not exceed 255 bytes.
        out.push_back(static_cast<char>(text.size()));
        out += text;
        out.push_back('\0');
    }
    void Field(uint8_t code, char type, const std::string& value)
    {
        Align(8);
        out.push_back(static_cast<char>(code));
        // A field's value is a variant, so its type comes first. Code, length, letter and zero
        // make 4 bytes, which leaves a following 32-bit value aligned.
        Signature(std::string(1, type));
        if (type == 'g')
            Signature(value);
        else
            String(value);
    }
};

// Reads values within [0, size) of bytes, each at its natural boundary; any read past the end clears
// ok, and every later read answers nothing.
struct Reader {
    const unsigned char* bytes;
    size_t size;
    bool bigEndian;
    // Never passes size, so size - at cannot wrap around in the checks below.
    size_t at = 0;
    bool ok = true;

    bool Align(size_t to)
    {
        const size_t aligned = (at + to - 1) / to * to;
        ok = ok && aligned <= size;
        if (ok)
            at = aligned;
        return ok;
    }
    bool Skip(size_t count)
    {
        // Compares with what is left instead of adding to at, so a huge count cannot overflow.
        ok = ok && count <= size - at;
        if (ok)
            at += count;
        return ok;
    }
    uint8_t Byte()
    {
        ok = ok && at < size;
        return ok ? bytes[at++] : 0;
    }
    uint32_t U32()
    {
        if (!Align(4) || size - at < 4)
            return ok = false, 0;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint32_t byte = bytes[at + static_cast<size_t>(i)];
            value |= bigEndian ? byte << (24 - 8 * i) : byte << (8 * i);
        }
        at += 4;
        return value;
    }
    // length bytes of text and the zero after them.
    bool Text(size_t length, std::string& text)
    {
        // A length equal to the rest is refused too, because the closing zero needs a byte: with 4
        // bytes left, 3 is the longest text.
        if (!ok || length >= size - at || bytes[at + length] != 0)
            return ok = false;
        text.assign(reinterpret_cast<const char*>(bytes + at), length);
        at += length + 1;
        return true;
    }
    bool String(std::string& text)
    {
        const uint32_t length = U32();
        return ok && Text(length, text);
    }
    bool Signature(std::string& text)
    {
        const uint8_t length = Byte();
        return ok && Text(length, text);
    }
    // A value of one basic type, kept when it is text (into text) or a 32-bit number (into number).
    bool Basic(char type, std::string& text, uint32_t& number)
    {
        switch (type) {
        case 'y': return Skip(1);
        case 'n':
        case 'q': return Align(2) && Skip(2);
        case 'b':
        case 'i':
        case 'u': number = U32(); return ok;
        case 'x':
        case 't':
        case 'd': return Align(8) && Skip(8);
        case 's':
        case 'o': return String(text);
        case 'g': return Signature(text);
        // Containers such as 'a' and 'v' end here. Their extent is not worked out, so the next
        // field could not be found.
        default: return ok = false;
        }
    }
};

// The reader points into the message's body, so the message must outlive it.
Reader BodyReader(const CXBusMessage& message)
{
    return Reader{reinterpret_cast<const unsigned char*>(message.body.data()), message.body.size(), message.bigEndian};
}

} // namespace

std::string CXEncodeBusMessage(const CXBusMessage& message)
{
    std::string bytes;
    Writer out{bytes};
    const std::string* texts[] = {&message.path,        &message.interface, &message.member,   &message.errorName,
                                  &message.destination, &message.sender,    &message.signature};
    for (const std::string* text : texts)
        if (text->size() > kCXBusMessageLimit)
            return std::string();
    // The signature's length has to fit in one byte.
    if (message.signature.size() > 255 || message.body.size() > kCXBusMessageLimit)
        return std::string();
    bytes.push_back('l');
    bytes.push_back(static_cast<char>(message.type));
    bytes.push_back(static_cast<char>(message.flags));
    bytes.push_back(1); // the protocol's version
    out.U32(static_cast<uint32_t>(message.body.size()));
    out.U32(message.serial);
    // The offset is 12 here, already a multiple of 4, so U32 adds no padding and the saved
    // position is exactly that of the placeholder.
    const size_t fieldsLengthAt = bytes.size();
    out.U32(0);
    const size_t fieldsStart = bytes.size();
    const struct {
        uint8_t code;
        char type;
        const std::string& value;
    } fields[] = {{kPath, 'o', message.path},           {kInterface, 's', message.interface},
                  {kMember, 's', message.member},       {kErrorName, 's', message.errorName},
                  {kDestination, 's', message.destination}, {kSender, 's', message.sender},
                  {kSignature, 'g', message.signature}};
    for (const auto& field : fields)
        if (!field.value.empty())
            out.Field(field.code, field.type, field.value);
    if (message.replySerial != 0) {
        out.Align(8);
        bytes.push_back(static_cast<char>(kReplySerial));
        out.Signature("u");
        out.U32(message.replySerial);
    }
    // Taken before the last padding, which the format does not count in the fields' length.
    out.PatchU32(fieldsLengthAt, static_cast<uint32_t>(bytes.size() - fieldsStart));
    out.Align(8);
    // Copied as it stands under the 'l' mark, so the body must already be little-endian.
    bytes += message.body;
    return bytes.size() > kCXBusMessageLimit ? std::string() : bytes;
}

long CXDecodeBusMessage(const unsigned char* bytes, size_t size, CXBusMessage& message)
{
    // A wrong first byte is refused at once, without waiting for 16 bytes.
    if (size >= 1 && bytes[0] != 'l' && bytes[0] != 'B')
        return -1;
    if (size < 16)
        return 0;
    Reader head{bytes, 16, bytes[0] == 'B'};
    head.at = 4;
    const uint32_t bodyLength = head.U32();
    const uint32_t serial = head.U32();
    const uint32_t fieldsLength = head.U32();
    if (bytes[3] != 1 || bodyLength > kCXBusMessageLimit || fieldsLength > kCXBusMessageLimit)
        return -1;
    const size_t fieldsEnd = 16 + static_cast<size_t>(fieldsLength);
    // With 13 bytes of fields, fieldsEnd is 29 and the body starts at 32; a body of 14 bytes gives
    // a total of 46. Both lengths were bounded above, so the sum cannot overflow.
    const size_t total = (fieldsEnd + 7) / 8 * 8 + bodyLength;
    if (total > kCXBusMessageLimit)
        return -1;
    if (size < total)
        return 0;
    // Filled in place of the caller's message, which stays unchanged on each early return.
    CXBusMessage read;
    read.type = bytes[1];
    read.flags = bytes[2];
    read.serial = serial;
    read.bigEndian = bytes[0] == 'B';
    // The range ends with the fields, so a string in them cannot run into the body. It starts at
    // the message's first byte because alignment counts from there.
    Reader in{bytes, fieldsEnd, read.bigEndian};
    in.at = 16;
    while (in.ok && in.at < fieldsEnd) {
        if (!in.Align(8) || in.at == fieldsEnd)
            break;
        const uint8_t code = in.Byte();
        std::string type;
        if (!in.Signature(type) || type.size() != 1)
            return -1;
        std::string text;
        uint32_t number = 0;
        // Fields with unknown codes are read as well, since that is how the start of the next one
        // is found.
        if (!in.Basic(type[0], text, number))
            return -1;
        // A known field of another type than its own is no message of the bus's.
        const char expected = code == kPath ? 'o' : code == kReplySerial ? 'u' : code == kSignature ? 'g' : 's';
        if (code >= kPath && code <= kSignature && type[0] != expected)
            return -1;
        switch (code) {
        case kPath: read.path = text; break;
        case kInterface: read.interface = text; break;
        case kMember: read.member = text; break;
        case kErrorName: read.errorName = text; break;
        case kReplySerial: read.replySerial = number; break;
        case kDestination: read.destination = text; break;
        case kSender: read.sender = text; break;
        case kSignature: read.signature = text; break;
        default: break; // a field of a later version: passed over
        }
    }
    // Catches a failed alignment, which leaves the loop by break and not by a return.
    if (!in.ok)
        return -1;
    read.body.assign(reinterpret_cast<const char*>(bytes) + (total - bodyLength), bodyLength);
    message = std::move(read);
    return static_cast<long>(total);
}

void CXBusAppendString(std::string& body, const std::string& text) { Writer{body}.String(text); }

void CXBusAppendVariantBoolean(std::string& body, bool value)
{
    Writer out{body};
    // In an empty body this gives 3 bytes of signature, one zero of padding and the 4-byte number,
    // 8 in all.
    out.Signature("b");
    out.U32(value ? 1 : 0);
}

bool CXBusReadString(const CXBusMessage& message, std::string& text)
{
    if (message.signature.empty() || message.signature[0] != 's')
        return false;
    Reader in = BodyReader(message);
    return in.String(text);
}

bool CXBusReadVariantBoolean(const CXBusMessage& message, bool& value)
{
    if (message.signature != "v")
        return false;
    Reader in = BodyReader(message);
    std::string type;
    if (!in.Signature(type) || type != "b")
        return false;
    const uint32_t number = in.U32();
    // A D-Bus boolean is a 32-bit 0 or 1, so other numbers are refused and value keeps what it
    // had.
    if (!in.ok || number > 1)
        return false;
    value = number == 1;
    return true;
}
