// CXBusMessage: one message of the message bus's wire format, as far as a program that asks a bus a
// few questions itself needs it (and a test's stand-in bus needs to answer them).
//
// Encoding writes a message in little-endian order with the header fields that are set. Decoding reads
// one whole message from the start of a buffer, in either byte order, and checks every length, offset
// and string against the bytes that are really there before it takes anything: a message longer than
// kCXBusMessageLimit, a header field of a type it does not know, a string without its end or a length
// past the buffer is refused, never read past. The body is kept as bytes, with its byte order; the
// body readers below take the few shapes the questions need (a string, a variant holding a boolean).
//
// What it does not do: it knows no container type beyond the header's own array, passes no
// descriptors, and does not check that names are well formed (a name from a bus is text to be shown
// escaped, never trusted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest message read: far more than any answer asked for here, far less than a bus may send.
constexpr size_t kCXBusMessageLimit = 64 * 1024;

struct CXBusMessage {
    enum Type : uint8_t { kMethodCall = 1, kMethodReturn = 2, kError = 3, kSignal = 4 };
    // Flags of the header: the bus is not to start the destination's service to deliver a call.
    static constexpr uint8_t kNoAutoStart = 0x2;

    uint8_t type = kMethodCall;
    uint8_t flags = 0;
    uint32_t serial = 0;
    uint32_t replySerial = 0; // 0: none
    std::string path, interface, member, errorName, destination, sender, signature;
    // The body as marshalled, from an 8-byte boundary of the message; bigEndian tells its order.
    std::string body;
    bool bigEndian = false;
};

// The message's bytes (little-endian), or empty when a field is too long for the format.
std::string CXEncodeBusMessage(const CXBusMessage& message);

// Reads the message at the start of bytes: its length in bytes when it is all there and sound; 0 when
// more bytes are needed for it; -1 when the bytes are no message (or one longer than the limit).
long CXDecodeBusMessage(const unsigned char* bytes, size_t size, CXBusMessage& message);

// Appends to a little-endian body: a string ("s"), a variant holding a boolean ("v" of "b").
void CXBusAppendString(std::string& body, const std::string& text);
void CXBusAppendVariantBoolean(std::string& body, bool value);
// Reads from a message's body: its first string (for a body whose signature starts with "s"), its
// first variant holding a boolean ("v"). False when the body is not of that shape.
bool CXBusReadString(const CXBusMessage& message, std::string& text);
bool CXBusReadVariantBoolean(const CXBusMessage& message, bool& value);
