/*
 * Defines raw-data types for boxes, points and colours, translators between them and plain number
 * lists, and the functions that store and read boxes and colours. Each type shares its byte layout
 * with the matching list, so a conversion is a length check and a change of type id, except that a
 * three-float colour gains an alpha. The type and translator objects are built during static
 * initialisation, and InitDNMathDataTypes later fills in the translators' ids. Storing writes the
 * bytes directly, while reading goes through DNExtract, which may use those translators.
 */
#include "datanodes/DNMathDataTypes.h"

#include "datanodes/DNTranslator.h"

#include <cstring>

// The four types, then the eight translators: the order of construction is the order of registration.
DNRawDataType dnBox2i(kDNTypeBox2i, CXString("Box2i"));
DNRawDataType dnVector2i(kDNTypeVector2i, CXString("Vector2i"));
DNRawDataType dnVector2(kDNTypeVector2, CXString("Vector2"));
DNRawDataType dnColor(kDNTypeColor, CXString("CXColor"));

namespace {

// A translator that accepts exactly the given byte counts and passes the bytes through unchanged
// under the target id: the fixed layouts of boxes, points and colours are the lists' layouts.
class DNTranslatorSameBytes : public DNTranslator {
public:
    // An otherLength of 0 means a single accepted length: both fields then hold the same number.
    DNTranslatorSameBytes(unsigned long length, unsigned long otherLength = 0)
        : m_length(length), m_otherLength(otherLength ? otherLength : length)
    {
    }

    // Checks the size and leaves the conversion to Translate, so an override may rely on a source
    // of one of the two lengths. On BadFormat the destination is untouched.
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        const unsigned long length = source.GetDataString().GetLength();
        if (length == 0 || (length != m_length && length != m_otherLength))
            return CXResultCode::BadFormat;
        return Translate(source, destination);
    }

protected:
    virtual CXResultCode Translate(const DNRawData& source, DNRawData& destination)
    {
        // The new value is complete before it is assigned, so source and destination may be the
        // same object.
        destination = DNRawData(source.GetDataString(), m_toTypeID);
        return CXResultCode::OK;
    }

private:
    unsigned long m_length;
    unsigned long m_otherLength;
};

} // namespace

class DNTranslator_Box2i_INTS : public DNTranslatorSameBytes {
public:
    // Four edges of 4 bytes each; 12 bytes, or three integers, are refused.
    DNTranslator_Box2i_INTS() : DNTranslatorSameBytes(16) {}
};

class DNTranslator_INTS_Box2i : public DNTranslatorSameBytes {
public:
    DNTranslator_INTS_Box2i() : DNTranslatorSameBytes(16) {}
};

class DNTranslator_Vector2i_INTS : public DNTranslatorSameBytes {
public:
    DNTranslator_Vector2i_INTS() : DNTranslatorSameBytes(8) {}
};

class DNTranslator_INTS_Vector2i : public DNTranslatorSameBytes {
public:
    DNTranslator_INTS_Vector2i() : DNTranslatorSameBytes(8) {}
};

class DNTranslator_Vector2_FLOATS : public DNTranslatorSameBytes {
public:
    // As long as a Vector2i, so the length cannot tell the two apart; the type ids do.
    DNTranslator_Vector2_FLOATS() : DNTranslatorSameBytes(8) {}
};

class DNTranslator_FLOATS_Vector2 : public DNTranslatorSameBytes {
public:
    DNTranslator_FLOATS_Vector2() : DNTranslatorSameBytes(8) {}
};

class DNTranslator_CXColor_FLOATS : public DNTranslatorSameBytes {
public:
    DNTranslator_CXColor_FLOATS() : DNTranslatorSameBytes(16) {}
};

// Three floats are an opaque colour: alpha starts at 1 and only the given floats are copied over.
class DNTranslator_FLOATS_CXColor : public DNTranslatorSameBytes {
public:
    DNTranslator_FLOATS_CXColor() : DNTranslatorSameBytes(12, 16) {}

protected:
    CXResultCode Translate(const DNRawData& source, DNRawData& destination) override
    {
        float channels[4] = {0, 0, 0, 1.0f};
        // Coerce let through only 12 or 16 bytes, so the copy fits the array. With 12 bytes
        // channels[3] keeps its 1: 0.5, 0.25, 1 becomes 0.5, 0.25, 1, 1.
        memcpy(channels, source.GetDataString().GetCString(), source.GetDataString().GetLength());
        destination = DNRawData(CXString(reinterpret_cast<const char*>(channels), sizeof(channels)), m_toTypeID);
        return CXResultCode::OK;
    }
};

DNTranslator_Box2i_INTS dnTranslator_Box2i_INTS;
DNTranslator_INTS_Box2i dnTranslator_INTS_Box2i;
DNTranslator_Vector2i_INTS dnTranslator_Vector2i_INTS;
DNTranslator_INTS_Vector2i dnTranslator_INTS_Vector2i;
DNTranslator_Vector2_FLOATS dnTranslator_Vector2_FLOATS;
DNTranslator_FLOATS_Vector2 dnTranslator_FLOATS_Vector2;
DNTranslator_CXColor_FLOATS dnTranslator_CXColor_FLOATS;
DNTranslator_FLOATS_CXColor dnTranslator_FLOATS_CXColor;

namespace {

void SetIDs(DNTranslator& translator, uint32_t from, uint32_t to)
{
    translator.m_fromTypeID = from;
    translator.m_toTypeID = to;
}

} // namespace

// Each pair gets the same two ids in opposite order. Translate stamps m_toTypeID on its result, so
// swapped arguments would label the bytes with the source type.
void InitDNMathDataTypes()
{
    SetIDs(dnTranslator_Box2i_INTS, dnBox2i.GetTypeID(), kDNTypeIntList);
    SetIDs(dnTranslator_INTS_Box2i, kDNTypeIntList, dnBox2i.GetTypeID());
    SetIDs(dnTranslator_Vector2i_INTS, dnVector2i.GetTypeID(), kDNTypeIntList);
    SetIDs(dnTranslator_INTS_Vector2i, kDNTypeIntList, dnVector2i.GetTypeID());
    SetIDs(dnTranslator_Vector2_FLOATS, dnVector2.GetTypeID(), kDNTypeFloatList);
    SetIDs(dnTranslator_FLOATS_Vector2, kDNTypeFloatList, dnVector2.GetTypeID());
    SetIDs(dnTranslator_CXColor_FLOATS, dnColor.GetTypeID(), kDNTypeFloatList);
    SetIDs(dnTranslator_FLOATS_CXColor, kDNTypeFloatList, dnColor.GetTypeID());
}

bool DNTranslate(Box2i& box, const DNRawData& data)
{
    // Read into a local first, so the caller's box is written only once all 16 bytes have arrived.
    int32_t edges[4];
    if (!DNExtract(edges, sizeof(edges), data, dnBox2i.GetTypeID()))
        return false;
    // All four edges must be zero: 0, 0, 0, 5 stays an ordinary box. A box of four zeros stored
    // without the flag comes back flagged empty.
    if (edges[0] == 0 && edges[1] == 0 && edges[2] == 0 && edges[3] == 0)
        box = Box2i::Empty();
    else
        box = Box2i(edges[0], edges[1], edges[2], edges[3]);
    return true;
}

bool DNTranslate(DNRawData& data, const Box2i& box)
{
    // The zeros stand unless the box is unflagged, so edges left in a flagged box, say 1, 2, 3, 4,
    // are not stored.
    int32_t edges[4] = {0, 0, 0, 0};
    if (!box.IsFlaggedEmpty()) {
        edges[0] = box.left;
        edges[1] = box.top;
        edges[2] = box.right;
        edges[3] = box.bottom;
    }
    // The length is passed explicitly because small edges contain zero bytes, at which a
    // terminated string would end.
    data = DNRawData(CXString(reinterpret_cast<const char*>(edges), sizeof(edges)), dnBox2i.GetTypeID());
    return true;
}

bool DNTranslate(CXColor& color, const DNRawData& data)
{
    float channels[4];
    if (!DNExtract(channels, sizeof(channels), data, dnColor.GetTypeID()))
        return false;
    // Red, green, blue, alpha: the same order in which the function below stores them.
    color = CXColor(channels[0], channels[1], channels[2], channels[3]);
    return true;
}

bool DNTranslate(DNRawData& data, const CXColor& color)
{
    const float channels[4] = {color.red, color.green, color.blue, color.alpha};
    data = DNRawData(CXString(reinterpret_cast<const char*>(channels), sizeof(channels)), dnColor.GetTypeID());
    return true;
}
