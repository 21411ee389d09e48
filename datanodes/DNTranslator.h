// DNTranslator: converter of raw data from one type id to one other. Each object registers itself
// with DNRawData's registry when it is constructed (with both type ids 0, so that it takes part in no
// conversion yet) and leaves it when it is destroyed; its type ids are given to it at start-up.
//
// DNTranslatorInit registers the built-in translators between the standard types (int, int64,
// float, boolean, int list, float list, string) in one fixed order and gives them their type ids; the
// application calls it on the main thread before it reads any configuration text, and calling it
// again changes nothing. Until it has run, coercion between different types fails. Numbers are read
// and written in the C locale whatever locale the process uses, so "1.5" stays "1.5".
//
// The conversion functions below move values between raw data and program types through
// DNRawData::Coerce (not quietly: a failed conversion of a non-empty value is printed).
#pragma once

#include "datanodes/DNRawData.h"
#include "foundation/CXArray.h"
#include "foundation/Vector2.h"

#include <cstdint>
#include <set>
#include <vector>

class DNTranslator {
public:
    DNTranslator();
    virtual ~DNTranslator();
    DNTranslator(const DNTranslator&) = delete;
    DNTranslator& operator=(const DNTranslator&) = delete;

    // Writes the converted bytes and m_toTypeID into destination and answers OK; WrongFormat when
    // the content cannot be converted, BadFormat when the byte count does not fit the source type;
    // on failure the destination is left unchanged.
    [[nodiscard]] virtual CXResultCode Coerce(const DNRawData& source, DNRawData& destination) = 0;

    uint32_t m_fromTypeID;
    uint32_t m_toTypeID;
};

// Registers the built-in translators (first call) and gives them their type ids. Main thread, at
// start-up, before other threads convert values.
void DNTranslatorInit();

// Whether Coerce from fromTypeID to toTypeID runs the built-in translator between the two first: the
// built-ins are registered and no translator registered before them converts between those types.
// Then a value that the built-in converts (text in its number form, an int of four bytes, ...)
// converts exactly as the built-in does it, and a caller may convert such a value itself, with the
// same result, without going through the registry. The answer holds while the registry is not
// changed (start-up). Pairs without a built-in answer false.
bool DNBuiltinTranslatorRunsFirst(uint32_t fromTypeID, uint32_t toTypeID);
// The float that the built-in string-to-float translator reads from a decimal number (an optional
// '-', digits, a '.' and digits, then the terminating zero): converted in the C locale.
float DNReadDecimalFloat(const char* text);

// "True" and "False": the texts a boolean converts to.
extern const CXString kTrueStr;
extern const CXString kFalseStr;

// Empties text, then converts to a string; on success text shares the bytes.
void DNTranslate(CXString& text, const DNRawData& data);
// data becomes the text, type string.
void DNTranslate(DNRawData& data, const CXString& text);
// Sets the point to (0, 0), converts to a float list and copies its first two elements (or only the
// first when there is one).
void DNTranslate(Vector2f& point, const DNRawData& data);
// 8 bytes, x then y, type float list.
void DNTranslate(DNRawData& data, const Vector2f& point);
// The same with an int list.
void DNTranslate(Vector2i& point, const DNRawData& data);
void DNTranslate(DNRawData& data, const Vector2i& point);
// Converts to an int list; on failure the vector is emptied and false answered.
bool DNTranslate(std::vector<int>& values, const DNRawData& data);
// Converts to a float list; on failure the vector is emptied and false answered.
bool DNTranslate(std::vector<float>& values, const DNRawData& data);
// Empties the set, converts to an int list and inserts every element (equal ones collapse).
bool DNTranslate(std::set<int>& values, const DNRawData& data);
// Converts to typeID; copies the bytes to out and answers true only when there are exactly size.
bool DNExtract(void* out, uint32_t size, const DNRawData& data, uint32_t typeID);
// Empties the array, converts to a float list and copies the elements in.
FastArray<float>& operator<<(FastArray<float>& values, const DNRawData& data);
// data becomes the array's floats, type float list.
DNRawData& operator<<(DNRawData& data, const FastArray<float>& values);
