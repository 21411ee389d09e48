/*
 * Checks how boxes, points and colours are stored as raw bytes, read back, and converted to and
 * from integer and float lists. Raw and Values turn vectors into raw data and back, so tests can
 * state exact bytes and build wrong lengths on purpose. The first tests need no translators, since
 * they store and read values under their own types or expect failure. The last one calls
 * InitDNMathDataTypes and compares the same conversions before and after it.
 */
#include "datanodes/DNMathDataTypes.h"

#include "datanodes/DNTranslator.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Packs the elements as they lie in memory; nothing checks that the count suits the type, so three
// integers can pose as a 12-byte box.
template <typename T>
DNRawData Raw(const std::vector<T>& values, uint32_t type)
{
    return DNRawData(CXString(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)), type);
}

// The reverse of Raw. Bytes that do not fill a whole element are dropped by the division, and
// copying avoids relying on the alignment of the string's buffer.
template <typename T>
std::vector<T> Values(const DNRawData& data)
{
    std::vector<T> values(data.GetDataString().GetLength() / sizeof(T));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty())
        memcpy(values.data(), data.GetDataString().GetCString(), values.size() * sizeof(T));
    return values;
}

TEST(DNMathDataTypes, TypesAreRegisteredByName)
{
    // Literal numbers instead of the enum constants, so that changing a constant fails here.
    EXPECT_EQ(dnBox2i.GetTypeID(), 0x62783269u);
    EXPECT_EQ(dnVector2i.GetTypeID(), 0x76633269u);
    EXPECT_EQ(dnVector2.GetTypeID(), 0x76633266u);
    EXPECT_EQ(dnColor.GetTypeID(), 0x636f6c34u);
    EXPECT_EQ(std::string(dnBox2i.GetTypeName().GetCString()), "Box2i");
    EXPECT_EQ(std::string(dnVector2.GetTypeName().GetCString()), "Vector2");
    EXPECT_EQ(std::string(dnColor.GetTypeName().GetCString()), "CXColor");
}

TEST(DNMathDataTypes, BoxesAndColoursStoreAndReadBackWithoutTranslators)
{
    DNRawData data;
    EXPECT_TRUE(DNTranslate(data, Box2i(10, 20, 110, 220)));
    EXPECT_EQ(data.GetTypeID(), kDNTypeBox2i);
    EXPECT_EQ(Values<int32_t>(data), (std::vector<int32_t>{10, 20, 110, 220}));
    Box2i box;
    EXPECT_TRUE(DNTranslate(box, data));
    EXPECT_EQ(box, Box2i(10, 20, 110, 220));
    EXPECT_FALSE(box.IsFlaggedEmpty());

    // An empty box is stored as four zeros, whatever edges it held, and four zeros read back empty.
    Box2i flagged(1, 2, 3, 4);
    // The edges stay 1, 2, 3, 4, so the zeros below can only come from the flag.
    flagged.empty = 1;
    EXPECT_TRUE(DNTranslate(data, flagged));
    EXPECT_EQ(Values<int32_t>(data), (std::vector<int32_t>{0, 0, 0, 0}));
    // Starts from an unrelated box so that the empty result must come from the read.
    box = Box2i(5, 5, 6, 6);
    EXPECT_TRUE(DNTranslate(box, Raw<int32_t>({0, 0, 0, 0}, kDNTypeBox2i)));
    EXPECT_EQ(box, Box2i::Empty());
    EXPECT_TRUE(box.IsFlaggedEmpty());
    // A box of zero width with a non-zero edge stays a box.
    EXPECT_TRUE(DNTranslate(box, Raw<int32_t>({0, 0, 0, 5}, kDNTypeBox2i)));
    EXPECT_EQ(box, Box2i(0, 0, 0, 5));
    EXPECT_FALSE(box.IsFlaggedEmpty());

    // Four different channels, so that a swapped pair would show in the comparison.
    const CXColor colour(0.25f, 0.5f, 0.75f, 0.125f);
    EXPECT_TRUE(DNTranslate(data, colour));
    EXPECT_EQ(data.GetTypeID(), kDNTypeColor);
    CXColor back;
    EXPECT_TRUE(DNTranslate(back, data));
    EXPECT_EQ(back, colour);
}

TEST(DNMathDataTypes, UnreadableValuesLeaveTheOutputAlone)
{
    CXDebugCapture capture;  // failed coercions are printed
    Box2i box(1, 2, 3, 4);
    EXPECT_FALSE(DNTranslate(box, Raw<int32_t>({1, 2, 3}, kDNTypeBox2i)));  // 12 bytes
    EXPECT_FALSE(DNTranslate(box, DNRawData::FromString(CXString("1 2 3 4"))));
    EXPECT_FALSE(DNTranslate(box, DNRawData()));
    // Checked after all three failures: none of them wrote a part of the box.
    EXPECT_EQ(box, Box2i(1, 2, 3, 4));
    CXColor colour(0.1f, 0.2f, 0.3f, 0.4f);
    // Five floats are 20 bytes where the colour needs exactly 16.
    EXPECT_FALSE(DNTranslate(colour, Raw<float>({1, 2, 3, 4, 5}, kDNTypeColor)));
    EXPECT_FALSE(DNTranslate(colour, DNRawData::FromInt(3)));
    EXPECT_EQ(colour, CXColor(0.1f, 0.2f, 0.3f, 0.4f));
}

// Everything that depends on whether InitDNMathDataTypes has run lives in this one test, before and
// after the call, since the call changes the process-wide registry for good.
TEST(DNMathDataTypes, CoercionOnlyAfterInit)
{
    // The built-in translators are set up first, so the failures in the next block come from the
    // eight that still lack their ids.
    DNTranslatorInit();
    const DNRawData box = Raw<int32_t>({10, 20, 30, 40}, kDNTypeBox2i);
    const DNRawData ints = Raw<int32_t>({10, 20, 30, 40}, kDNTypeIntList);
    const DNRawData colour = Raw<float>({0.5f, 0.25f, 1.0f, 0.75f}, kDNTypeColor);
    const DNRawData floats3 = Raw<float>({0.5f, 0.25f, 1.0f}, kDNTypeFloatList);
    DNRawData out;
    {
        CXDebugCapture capture;
        // WrongFormat is the answer when no translator leads to the target. The BadFormat further
        // down comes from a translator that was found but refused the length.
        EXPECT_EQ(DNRawData::Coerce(colour, kDNTypeFloatList, out, false), CXResultCode::WrongFormat);
        EXPECT_EQ(DNRawData::Coerce(box, kDNTypeIntList, out, false), CXResultCode::WrongFormat);
        EXPECT_EQ(DNRawData::Coerce(box, kDNTypeString, out, false), CXResultCode::WrongFormat);
        Box2i read(1, 1, 2, 2);
        // The bytes are those of a valid box; only the type id stands in the way until the
        // translators take part.
        EXPECT_FALSE(DNTranslate(read, ints));
        CXColor colourRead;
        EXPECT_FALSE(DNTranslate(colourRead, floats3));
        EXPECT_TRUE(capture.HasPrint("DNRawData::Coerce> unable to coerce"));
    }

    InitDNMathDataTypes();
    InitDNMathDataTypes();  // a second call changes nothing

    Box2i read;
    EXPECT_TRUE(DNTranslate(read, ints));
    EXPECT_EQ(read, Box2i(10, 20, 30, 40));
    // The list must equal ints in both bytes and type id, since the translator copies one and
    // replaces the other.
    ASSERT_EQ(DNRawData::Coerce(box, kDNTypeIntList, out, false), CXResultCode::OK);
    EXPECT_EQ(out, ints);
    ASSERT_EQ(DNRawData::Coerce(colour, kDNTypeFloatList, out, false), CXResultCode::OK);
    EXPECT_EQ(Values<float>(out), (std::vector<float>{0.5f, 0.25f, 1.0f, 0.75f}));

    // Three floats make an opaque colour; five are refused.
    CXColor colourRead;
    EXPECT_TRUE(DNTranslate(colourRead, floats3));
    EXPECT_EQ(colourRead, CXColor(0.5f, 0.25f, 1.0f, 1.0f));
    out = DNRawData::FromInt(7);
    // 20 bytes are neither the 12 nor the 16 that the colour translator accepts.
    EXPECT_EQ(DNRawData::Coerce(Raw<float>({1, 2, 3, 4, 5}, kDNTypeFloatList), kDNTypeColor, out, false),
              CXResultCode::BadFormat);
    EXPECT_EQ(DNRawData::Coerce(Raw<int32_t>({1, 2, 3}, kDNTypeIntList), kDNTypeBox2i, out, false),
              CXResultCode::BadFormat);

    // Points both ways, and a text chained through the integer list.
    ASSERT_EQ(DNRawData::Coerce(Raw<int32_t>({-3, 4}, kDNTypeIntList), kDNTypeVector2i, out, false), CXResultCode::OK);
    EXPECT_EQ(out.GetTypeID(), kDNTypeVector2i);
    // The same object is source and destination, so the translator must finish reading before it
    // assigns.
    ASSERT_EQ(DNRawData::Coerce(out, kDNTypeIntList, out, false), CXResultCode::OK);
    EXPECT_EQ(Values<int32_t>(out), (std::vector<int32_t>{-3, 4}));
    ASSERT_EQ(DNRawData::Coerce(Raw<float>({1.5f, 2.5f}, kDNTypeFloatList), kDNTypeVector2, out, false),
              CXResultCode::OK);
    EXPECT_EQ(out.GetTypeID(), kDNTypeVector2);
    // One float is 4 bytes where a Vector2 needs 8.
    EXPECT_EQ(DNRawData::Coerce(Raw<float>({1.5f}, kDNTypeFloatList), kDNTypeVector2, out, false),
              CXResultCode::BadFormat);
    // The text becomes four integers, 16 bytes, and then a box, so the rule that four zeros mean
    // empty holds for text as well.
    EXPECT_TRUE(DNTranslate(read, DNRawData::FromString(CXString("0, 0, 0, 0"))));
    EXPECT_TRUE(read.IsFlaggedEmpty());
    EXPECT_TRUE(DNTranslate(read, DNRawData::FromString(CXString("1, 2, 3, 4"))));
    EXPECT_EQ(read, Box2i(1, 2, 3, 4));
}

} // namespace
