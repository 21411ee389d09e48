// DNRawData: one typed value of a data-node tree: a byte string and a 32-bit type id that says how
// to read the bytes. Every leaf holds one, and keys are raw data too. It is a plain value: copies
// share the bytes (one immutable CXString), so copying costs one reference.
//
// The class also holds the process-wide registry of translators (DNTranslator) and Coerce, which
// converts a value to another type id by searching that registry: the same type is shared as it is;
// otherwise a direct translator, then a chain of two, in registration order. Coerce converts nothing
// itself. The registry is filled and given its type ids on the main thread during start-up
// (DNTranslatorInit); afterwards it is only read, without a lock, from any thread. Registering or
// removing translators after start-up while other threads convert is not supported.
//
// Nothing here checks that the byte count fits the type id: the translators do, and answer
// BadFormat when it does not. Numbers are stored in the machine's byte order.
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"

#include <cstdint>

class DNTranslator;
template <typename T>
class CXArray;

// The standard type ids. User type ids are four-character codes above kDNTypeLastReserved (the first
// character in the most significant byte).
enum : uint32_t {
    kDNTypeNone = 0,       // no bytes; also the type of the NULL value
    kDNTypeFolder = 1,     // a container node; never held as raw data
    kDNTypeInt = 2,        // 4 bytes, signed 32-bit
    kDNTypeFloat = 3,      // 4 bytes, IEEE 754 single
    kDNTypeString = 4,     // UTF-8 bytes without a terminator
    kDNTypeRaw = 5,        // any bytes
    kDNTypeCompressed = 6, // any bytes; no standard translator handles it
    kDNTypeFloatList = 7,  // 4 bytes per element, IEEE 754 single
    kDNTypeBool = 8,       // 1 byte; any non-zero byte reads as true
    kDNTypeIntList = 9,    // 4 bytes per element, signed 32-bit
    kDNTypeInt64 = 10,     // 8 bytes, signed 64-bit
    kDNTypeLastReserved = 0x01010100,
};

class DNRawData {
public:
    // No bytes, type 0.
    DNRawData() : m_typeID(kDNTypeNone) {}
    // Shares the text's bytes; type string.
    DNRawData(const CXString& text) : m_dataString(text), m_typeID(kDNTypeString) {}
    // Copies a NUL-terminated text (without the terminator); type string. A null pointer, or one the
    // guarded length refuses, gives no bytes.
    DNRawData(const char* text);
    // Shares the bytes and takes the type id unchanged.
    DNRawData(const CXString& bytes, uint32_t typeID) : m_dataString(bytes), m_typeID(typeID) {}

    const CXString& GetDataString() const { return m_dataString; }
    uint32_t GetTypeID() const { return m_typeID; }

    // Same type id and same bytes (two values without bytes and of one type are equal).
    bool operator==(const DNRawData& other) const
    {
        return m_typeID == other.m_typeID && m_dataString == other.m_dataString;
    }
    bool operator!=(const DNRawData& other) const { return !(*this == other); }

    static DNRawData FromInt(int32_t value);
    static DNRawData FromInt64(int64_t value);
    static DNRawData FromBool(bool value);
    static DNRawData FromString(const CXString& text) { return DNRawData(text, kDNTypeString); }
    static DNRawData FromFloat(float value);
    // Narrowed to a single float: there is no double type id.
    static DNRawData FromDouble(double value);
    static DNRawData FromFloats(float a, float b);
    static DNRawData FromFloats(float a, float b, float c);
    static DNRawData FromFloats(float a, float b, float c, float d);

    // Converts source to typeID into destination. On OK the destination holds the converted value;
    // WrongFormat when no path converts it (the destination is then empty, and, unless quiet or the
    // source has type 0, the failure is printed); any other failure of a translator (BadFormat for a
    // byte count that does not fit) ends the search and is answered unchanged, the destination left
    // as the translator left it.
    [[nodiscard]] static CXResultCode Coerce(const DNRawData& source, uint32_t typeID, DNRawData& destination,
                                             bool quiet);
    // Whether Coerce could find a path, judged by the registered type ids alone.
    static bool CoercionExists(uint32_t fromTypeID, uint32_t toTypeID);

    // The registry: DNTranslator's constructor and destructor call these.
    static void AddTranslator(DNTranslator* translator);
    static void RemoveTranslator(DNTranslator* translator);

    // The registered translators in registration order; null while there are none.
    static CXArray<DNTranslator*>* g_translators;

    CXString m_dataString;
    uint32_t m_typeID;
};
