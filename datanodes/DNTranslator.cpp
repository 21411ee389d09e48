/*
 * Converts tagged raw values (a byte string plus a type id) between ints, 64-bit ints, floats,
 * bools, int and float lists, and text. Each translator handles one pair of type ids and enters
 * the registry of DNRawData through its base constructor; the built-in ones come into being as
 * members of one object that DNTranslatorInit creates, so that call has to come before any
 * conversion that relies on them. The DNTranslate overloads, DNExtract and the stream operators
 * sit on top: they ask DNRawData::Coerce for the type they need and then unpack the resulting
 * bytes. Scalars and lists travel as the plain memory image of their elements, so a length check
 * is what tells a well-formed value from a broken one.
 */
#include "datanodes/DNTranslator.h"

#include "foundation/CXStringEdit.h"
#include "foundation/CXStringUtils.h"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

// The spellings written for bools. Reading ignores case, so both texts convert back to the same
// value.
const CXString kTrueStr("True");
const CXString kFalseStr("False");

// --- the translator base ---

DNTranslator::DNTranslator() : m_fromTypeID(kDNTypeNone), m_toTypeID(kDNTypeNone) { DNRawData::AddTranslator(this); }

// The registry holds plain pointers, so a translator has to take itself out before its memory goes
// away.
DNTranslator::~DNTranslator() { DNRawData::RemoveTranslator(this); }

namespace {

// --- numbers in the C locale ---

locale_t CLocale()
{
    // Created once on first use and kept for the whole process. newlocale can fail and return
    // null, which is why the users of this function test the result before relying on it.
    static const locale_t s_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return s_locale;
}

// Switches the calling thread to the C locale while it lives, so that printf-style formatting writes
// '.' as the decimal point whatever locale the process has set.
class CLocaleScope {
public:
    // uselocale changes only the calling thread and returns the locale that was in force there.
    // When no C locale could be made, nothing is switched and m_old stays null.
    CLocaleScope() : m_old(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(nullptr)) {}
    ~CLocaleScope()
    {
        // Null means the constructor switched nothing, so there is nothing to put back.
        if (m_old)
            uselocale(m_old);
    }
    // A copy would restore the old locale a second time, possibly in the middle of another scope,
    // so copying is ruled out.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t m_old;
};

// Only space and tab count as blanks. A line break does not, so the decimal text "5\n" is refused
// by ReadScalar.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Stops at the terminating zero at the latest, since zero is not a blank.
void SkipBlanks(const char*& cursor)
{
    while (IsBlank(*cursor))
        ++cursor;
}

// True when only blanks follow up to the end of the text.
bool OnlyBlanksFollow(const char* cursor)
{
    SkipBlanks(cursor);
    return *cursor == 0;
}

// The decimal number form: an optional '-', digits, optionally '.' and digits, at least one digit in
// all. The value is converted from exactly those characters in the C locale.
bool ReadDecimal(const char*& cursor, float* value)
{
    *value = 0;
    // Scans with a separate pointer so that the caller's cursor moves only on success; after a
    // failure it still points at the start and *value is 0.
    const char* p = cursor;
    if (*p == '-')
        ++p;
    // Set by digits on either side of the point: "5." and ".5" are numbers, while "-" and "."
    // alone are not.
    bool digits = false;
    while (IsDigit(*p)) {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (IsDigit(*p)) {
            ++p;
            digits = true;
        }
    }
    if (!digits)
        return false;
    // Converting a copy of just the scanned characters keeps strtof from taking more than this
    // form allows. In "1e5" only "1" is converted and the cursor stops at 'e', which the callers
    // then refuse.
    std::string number(cursor, p);
    *value = DNReadDecimalFloat(number.c_str());
    cursor = p;
    return true;
}

// Gives ParseSInt32 the signature that ReadScalar and ReadList expect. On failure *value is left
// unset, so callers must look at the result first.
bool ReadInt32Element(const char*& cursor, int32_t* value)
{
    int parsed = 0;
    if (!ParseSInt32(cursor, &parsed))
        return false;
    *value = parsed;
    return true;
}

// A list of elements separated by commas, blanks allowed around each element; the empty text, a
// trailing comma and two commas in a row fail.
template <typename T, typename ReadElement>
bool ReadList(const char* cursor, FastArray<T>& values, ReadElement readElement)
{
    // Each round reads one element and then needs either the end of the text or a comma. For "1,
    // 2" the first round appends 1 and steps over the comma; the second skips the blank, appends 2
    // and returns true at the end.
    for (;;) {
        SkipBlanks(cursor);
        T element;
        if (!readElement(cursor, &element))
            return false;
        // Checked before the append, so an element with something stuck to it, such as the 1 in
        // "1x", never enters the list. Elements from earlier rounds do stay in values after a
        // failure, so callers must discard them.
        if (*cursor != 0 && !IsBlank(*cursor) && *cursor != ',')
            return false;
        values.Append(element);
        SkipBlanks(cursor);
        if (*cursor == 0)
            return true;
        if (*cursor != ',')
            return false;
        // Past a comma another element is required, which is what makes "1," fail in the next
        // round.
        ++cursor;
    }
}

// Reads a text holding exactly one value with blanks allowed around it: " 12 " gives 12, "12 3"
// fails. In the failing case *out may already have been written, so it counts only when the result
// is true.
template <typename T>
bool ReadScalar(const DNRawData& source, T* out, bool (*read)(const char*&, T*))
{
    const char* cursor = source.GetDataString().GetCString();
    SkipBlanks(cursor);
    return read(cursor, out) && OnlyBlanksFollow(cursor);
}

// The byte count has to equal the size of T exactly; the type id of the source is not looked at.
// memcpy is used because the bytes of a string need not be aligned for T.
template <typename T>
bool Load(const DNRawData& source, T* value)
{
    if (source.GetDataString().GetLength() != sizeof(T))
        return false;
    memcpy(value, source.GetDataString().GetCString(), sizeof(T));
    return true;
}

// The length is passed explicitly because the bytes of a value may contain zeros, as those of the
// int 1 do, and these must not end the string.
template <typename T>
void Store(DNRawData& destination, const T& value, uint32_t typeID)
{
    destination = DNRawData(CXString(reinterpret_cast<const char*>(&value), sizeof(T)), typeID);
}

// The element count becomes a byte count here: three floats are stored as 12 bytes. LoadList does
// the reverse.
template <typename T>
void StoreArray(DNRawData& destination, const T* values, unsigned long count, uint32_t typeID)
{
    destination = DNRawData(CXString(reinterpret_cast<const char*>(values), count * sizeof(T)), typeID);
}

void StoreText(DNRawData& destination, const CXStringEdit& text)
{
    destination = DNRawData(CXString(text), kDNTypeString);
}

// Copies 4-byte elements out of a list's bytes (which need not be aligned).
template <typename T>
bool LoadList(const DNRawData& source, std::vector<T>& values)
{
    // The length arithmetic below uses a literal 4, so a wider element type must not compile.
    static_assert(sizeof(T) == 4, "list elements are 4 bytes");
    unsigned long length = source.GetDataString().GetLength();
    // A length that leaves part of an element over is refused before values is touched, so the
    // caller's old contents survive this failure.
    if (length % 4)
        return false;
    values.resize(length / 4);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes. An empty list still succeeds.
    if (length)
        memcpy(values.data(), source.GetDataString().GetCString(), length);
    return true;
}

// --- the sixteen built-in translators ---

class DNTranslator_INT_FLOAT : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        int32_t value;
        if (!Load(source, &value))
            return CXResultCode::BadFormat;
        // A float holds whole numbers exactly only up to 2^24, so larger ints may be rounded:
        // 16777217 becomes 16777216.
        Store(destination, static_cast<float>(value), kDNTypeFloat);
        return CXResultCode::OK;
    }
};

class DNTranslator_INTS_FLOATS : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        std::vector<int32_t> ints;
        if (!LoadList(source, ints))
            return CXResultCode::BadFormat;
        // The range constructor converts element by element, with the same rounding as for a
        // single int.
        std::vector<float> floats(ints.begin(), ints.end());
        StoreArray(destination, floats.data(), floats.size(), kDNTypeFloatList);
        return CXResultCode::OK;
    }
};

class DNTranslator_INT_STRING : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        int32_t value;
        if (!Load(source, &value))
            return CXResultCode::BadFormat;
        CXStringEdit text;
        text.Setf("%d", value);
        StoreText(destination, text);
        return CXResultCode::OK;
    }
};

class DNTranslator_STRING_INT : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        int32_t value;
        if (!ReadScalar<int32_t>(source, &value, ReadInt32Element))
            return CXResultCode::WrongFormat;
        Store(destination, value, kDNTypeInt);
        return CXResultCode::OK;
    }
};

class DNTranslator_FLOAT_STRING : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        float value;
        if (!Load(source, &value))
            return CXResultCode::BadFormat;
        CXStringEdit text;
        {
            // The inner block ends the scope right after formatting, so the thread has its own
            // locale back before the text is stored. %g writes up to six significant digits
            // without trailing zeros: 0.5 becomes "0.5".
            CLocaleScope cLocale;
            text.Setf("%g", static_cast<double>(value));
        }
        StoreText(destination, text);
        return CXResultCode::OK;
    }
};

class DNTranslator_STRING_FLOAT : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        float value;
        if (!ReadScalar<float>(source, &value, ReadDecimal))
            return CXResultCode::WrongFormat;
        Store(destination, value, kDNTypeFloat);
        return CXResultCode::OK;
    }
};

class DNTranslator_FLOATS_STRING : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        std::vector<float> values;
        if (!LoadList(source, values))
            return CXResultCode::BadFormat;
        CXStringEdit text;
        {
            CLocaleScope cLocale;
            // The separator goes in front of every element but the first, so there is no trailing
            // comma for ReadList to refuse. The values 1 and 2.5 give "1.000000, 2.500000"; an
            // empty list adds nothing.
            for (size_t i = 0; i < values.size(); ++i)
                text.Addf(i ? ", %f" : "%f", static_cast<double>(values[i]));
        }
        StoreText(destination, text);
        return CXResultCode::OK;
    }
};

class DNTranslator_STRING_FLOATS : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        // Collects into a local list, so what was read before a bad element is dropped and the
        // destination stays as it was.
        FastArray<float> values;
        if (!ReadList<float>(source.GetDataString().GetCString(), values, ReadDecimal))
            return CXResultCode::WrongFormat;
        StoreArray(destination, values.GetData(), values.GetCount(), kDNTypeFloatList);
        return CXResultCode::OK;
    }
};

class DNTranslator_BOOL_STRING : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        // Bools are stored as a single byte, and any nonzero byte is written as the true text.
        uint8_t value;
        if (!Load(source, &value))
            return CXResultCode::BadFormat;
        destination = DNRawData(value ? kTrueStr : kFalseStr, kDNTypeString);
        return CXResultCode::OK;
    }
};

class DNTranslator_STRING_BOOL : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        // The whole text up to its first zero byte, no blanks skipped.
        CXString text(source.GetDataString().GetCString());
        uint8_t value;
        // The whole text has to match, so " true" and "10" are both refused. The stored byte is 0
        // or 1.
        if (text.EqualsCaseInsensitive("true"))
            value = 1;
        else if (text.EqualsCaseInsensitive("false"))
            value = 0;
        else if (text.EqualsCaseInsensitive("0"))
            value = 0;
        else if (text.EqualsCaseInsensitive("1"))
            value = 1;
        else
            return CXResultCode::WrongFormat;
        Store(destination, value, kDNTypeBool);
        return CXResultCode::OK;
    }
};

class DNTranslator_INTS_STRING : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        std::vector<int32_t> values;
        if (!LoadList(source, values))
            return CXResultCode::BadFormat;
        CXStringEdit text;
        for (size_t i = 0; i < values.size(); ++i)
            text.Addf(i ? ", %d" : "%d", values[i]);
        StoreText(destination, text);
        return CXResultCode::OK;
    }
};

class DNTranslator_STRING_INTS : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        FastArray<int32_t> values;
        if (!ReadList<int32_t>(source.GetDataString().GetCString(), values, ReadInt32Element))
            return CXResultCode::WrongFormat;
        StoreArray(destination, values.GetData(), values.GetCount(), kDNTypeIntList);
        return CXResultCode::OK;
    }
};

class DNTranslator_INT64_STRING : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        int64_t value;
        if (!Load(source, &value))
            return CXResultCode::BadFormat;
        CXStringEdit text;
        // int64_t is long on some platforms and long long on others; the cast makes the argument
        // fit %lld on both.
        text.Setf("%lld", static_cast<long long>(value));
        StoreText(destination, text);
        return CXResultCode::OK;
    }
};

class DNTranslator_STRING_INT64 : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        // Declared long long rather than int64_t because ReadScalar takes a function pointer whose
        // value type must match ParseSInt64Checked exactly.
        long long value;
        // Text beyond the 64-bit range is refused rather than wrapped.
        if (!ReadScalar<long long>(source, &value, ParseSInt64Checked))
            return CXResultCode::WrongFormat;
        Store(destination, static_cast<int64_t>(value), kDNTypeInt64);
        return CXResultCode::OK;
    }
};

class DNTranslator_INT_INT64 : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        int32_t value;
        if (!Load(source, &value))
            return CXResultCode::BadFormat;
        // Widening keeps the sign and loses nothing, so the size check is the only way to fail
        // here.
        Store(destination, static_cast<int64_t>(value), kDNTypeInt64);
        return CXResultCode::OK;
    }
};

class DNTranslator_INT64_INT : public DNTranslator {
public:
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        int64_t value;
        if (!Load(source, &value))
            return CXResultCode::BadFormat;
        // Both limits are themselves allowed: 2147483647 converts, 2147483648 is refused instead
        // of being cut to its low 32 bits.
        if (value < INT32_MIN || value > INT32_MAX)
            return CXResultCode::WrongFormat;
        Store(destination, static_cast<int32_t>(value), kDNTypeInt);
        return CXResultCode::OK;
    }
};

// Declared ahead so that the pointer below can exist before the struct, whose destructor writes to
// it.
struct DNBuiltinTranslators;
// The built-ins once they are registered; null before and after their life.
std::atomic<const DNBuiltinTranslators*> s_builtins{nullptr};

// The built-ins, constructed (and so registered) in the order of their members: Coerce takes the
// first fitting translator, so this order is part of how values convert. They are made by the first
// DNTranslatorInit rather than by static initialisers, whose order between files C++ leaves open.
struct DNBuiltinTranslators {
    // A destructor's body runs before its members are destroyed, so the pointer is already null
    // when the translators begin to leave the registry.
    ~DNBuiltinTranslators() { s_builtins.store(nullptr, std::memory_order_release); }
    // The members are constructed, and therefore registered, before this body runs, still with
    // kDNTypeNone as both ids. A translator added as a member needs a SetIDs line here as well, or
    // it will match no real pair. The order of these calls does not affect the registration order.
    DNBuiltinTranslators()
    {
        SetIDs(dnTranslator_INT_FLOAT, kDNTypeInt, kDNTypeFloat);
        SetIDs(dnTranslator_INTS_FLOAT, kDNTypeIntList, kDNTypeFloatList);
        SetIDs(dnTranslator_INT_STRING, kDNTypeInt, kDNTypeString);
        SetIDs(dnTranslator_STRING_INT, kDNTypeString, kDNTypeInt);
        SetIDs(dnTranslator_FLOAT_STRING, kDNTypeFloat, kDNTypeString);
        SetIDs(dnTranslator_STRING_FLOAT, kDNTypeString, kDNTypeFloat);
        SetIDs(dnTranslator_FLOATS_STRING, kDNTypeFloatList, kDNTypeString);
        SetIDs(dnTranslator_STRING_FLOATS, kDNTypeString, kDNTypeFloatList);
        SetIDs(dnTranslator_BOOL_STRING, kDNTypeBool, kDNTypeString);
        SetIDs(dnTranslator_STRING_BOOL, kDNTypeString, kDNTypeBool);
        SetIDs(dnTranslator_INTS_STRING, kDNTypeIntList, kDNTypeString);
        SetIDs(dnTranslator_STRING_INTS, kDNTypeString, kDNTypeIntList);
        SetIDs(dnTranslator_INT64_STRING, kDNTypeInt64, kDNTypeString);
        SetIDs(dnTranslator_STRING_INT64, kDNTypeString, kDNTypeInt64);
        SetIDs(dnTranslator_INT_INT64, kDNTypeInt, kDNTypeInt64);
        SetIDs(dnTranslator_INT64_INT, kDNTypeInt64, kDNTypeInt);
    }

    // Whether the translator is one of these.
    bool Holds(const DNTranslator* translator) const
    {
        // The built-ins are members, so their addresses lie inside this object, and a range test
        // replaces a search. The comparison is done on integers because C++ does not specify the
        // ordering of pointers into unrelated objects.
        const uintptr_t self = reinterpret_cast<uintptr_t>(this);
        const uintptr_t at = reinterpret_cast<uintptr_t>(translator);
        return at >= self && at < self + sizeof(*this);
    }

    static void SetIDs(DNTranslator& translator, uint32_t from, uint32_t to)
    {
        translator.m_fromTypeID = from;
        translator.m_toTypeID = to;
    }

    // Moving a member changes its place in the registry. New translators go where they should rank
    // among the others.
    DNTranslator_INT_FLOAT dnTranslator_INT_FLOAT;
    DNTranslator_INTS_FLOATS dnTranslator_INTS_FLOAT;
    DNTranslator_INT_STRING dnTranslator_INT_STRING;
    DNTranslator_STRING_INT dnTranslator_STRING_INT;
    DNTranslator_FLOAT_STRING dnTranslator_FLOAT_STRING;
    DNTranslator_STRING_FLOAT dnTranslator_STRING_FLOAT;
    DNTranslator_FLOATS_STRING dnTranslator_FLOATS_STRING;
    DNTranslator_STRING_FLOATS dnTranslator_STRING_FLOATS;
    DNTranslator_BOOL_STRING dnTranslator_BOOL_STRING;
    DNTranslator_STRING_BOOL dnTranslator_STRING_BOOL;
    DNTranslator_INTS_STRING dnTranslator_INTS_STRING;
    DNTranslator_STRING_INTS dnTranslator_STRING_INTS;
    DNTranslator_INT64_STRING dnTranslator_INT64_STRING;
    DNTranslator_STRING_INT64 dnTranslator_STRING_INT64;
    DNTranslator_INT_INT64 dnTranslator_INT_INT64;
    DNTranslator_INT64_INT dnTranslator_INT64_INT;
};

} // namespace

void DNTranslatorInit()
{
    // Made, registered and given their ids once, under the guard of the function-local static, so a
    // later call writes nothing that other threads may be reading. Destroyed at exit in reverse
    // order; the last one to leave destroys the registry.
    static DNBuiltinTranslators s_made;
    // Published only after the constructor has finished. The release store pairs with the acquire
    // load in DNBuiltinTranslatorRunsFirst, so a thread that sees the pointer also sees the ids.
    s_builtins.store(&s_made, std::memory_order_release);
}

// Tells whether the first registered translator for exactly this pair is a built-in. One
// registered earlier for the same pair, for example int to float before DNTranslatorInit ran,
// makes the answer false. It is also false before the built-ins exist and after they are gone.
bool DNBuiltinTranslatorRunsFirst(uint32_t fromTypeID, uint32_t toTypeID)
{
    const DNBuiltinTranslators* builtins = s_builtins.load(std::memory_order_acquire);
    CXArray<DNTranslator*>* registry = DNRawData::g_translators;
    if (!builtins || !registry)
        return false;
    // Coerce tries the direct translators in registration order; the built-ins carry their own ids.
    for (const DNTranslator* translator : *registry)
        if (translator->m_fromTypeID == fromTypeID && translator->m_toTypeID == toTypeID)
            return builtins->Holds(translator);
    // No registered translator goes directly from one type to the other.
    return false;
}

// Converts the number at the start of the text and ignores what follows; without a number there
// the result is 0. It takes all the forms strtof knows, exponents included, so the stricter check
// is up to ReadDecimal. If no C locale could be made, the current locale decides the decimal
// point.
float DNReadDecimalFloat(const char* text)
{
    return CLocale() ? strtof_l(text, nullptr, CLocale()) : strtof(text, nullptr);
}

// --- conversion functions ---

void DNTranslate(CXString& text, const DNRawData& data)
{
    // Cleared first because the function reports no failure: a value that cannot become text
    // leaves an empty string.
    text.Clear();
    DNRawData converted;
    if (DNRawData::Coerce(data, kDNTypeString, converted, false) == CXResultCode::OK)
        text = converted.GetDataString();
}

void DNTranslate(DNRawData& data, const CXString& text) { data = DNRawData(text, kDNTypeString); }

namespace {

// Element has to be the element type of the list that typeID names, since LoadList only copies
// bytes and cannot notice an int list read as floats.
template <typename Point, typename Element>
void TranslatePoint(Point& point, const DNRawData& data, uint32_t typeID)
{
    // Reset before converting, so a failure or a short list leaves no old coordinates behind. A
    // list holding only 3 sets x and leaves y as Point() made it; elements after the second are
    // ignored.
    point = Point();
    DNRawData converted;
    std::vector<Element> values;
    if (DNRawData::Coerce(data, typeID, converted, false) != CXResultCode::OK || !LoadList(converted, values))
        return;
    if (values.size() >= 1)
        point.x = values[0];
    if (values.size() >= 2)
        point.y = values[1];
}

} // namespace

void DNTranslate(Vector2f& point, const DNRawData& data) { TranslatePoint<Vector2f, float>(point, data, kDNTypeFloatList); }

void DNTranslate(DNRawData& data, const Vector2f& point)
{
    // Copying into an array fixes the stored form as x then y without a gap, whatever the layout
    // of Vector2f.
    const float values[] = {point.x, point.y};
    StoreArray(data, values, 2, kDNTypeFloatList);
}

void DNTranslate(Vector2i& point, const DNRawData& data) { TranslatePoint<Vector2i, int32_t>(point, data, kDNTypeIntList); }

void DNTranslate(DNRawData& data, const Vector2i& point)
{
    const int32_t values[] = {point.x, point.y};
    StoreArray(data, values, 2, kDNTypeIntList);
}

bool DNTranslate(std::vector<int>& values, const DNRawData& data)
{
    DNRawData converted;
    if (DNRawData::Coerce(data, kDNTypeIntList, converted, false) != CXResultCode::OK ||
        !LoadList(converted, values)) {
        // Neither a failed Coerce nor a failed LoadList empties the vector, so it is done here to
        // keep old elements from passing as a result.
        values.clear();
        return false;
    }
    return true;
}

bool DNTranslate(std::vector<float>& values, const DNRawData& data)
{
    DNRawData converted;
    if (DNRawData::Coerce(data, kDNTypeFloatList, converted, false) != CXResultCode::OK ||
        !LoadList(converted, values)) {
        values.clear();
        return false;
    }
    return true;
}

// Goes through the vector overload, then the set sorts and drops duplicates: 3, 1, 3 ends as 1 and
// 3. After a failure the set is empty.
bool DNTranslate(std::set<int>& values, const DNRawData& data)
{
    values.clear();
    std::vector<int> list;
    if (!DNTranslate(list, data))
        return false;
    values.insert(list.begin(), list.end());
    return true;
}

// Copies a value of any type id into the caller's memory, which must have room for size bytes. On
// failure out is not written.
bool DNExtract(void* out, uint32_t size, const DNRawData& data, uint32_t typeID)
{
    DNRawData converted;
    if (DNRawData::Coerce(data, typeID, converted, false) != CXResultCode::OK)
        return false;
    // The size has to match exactly; a longer value is not cut and a shorter one is not padded.
    if (converted.GetDataString().GetLength() != size)
        return false;
    // Lets a caller expecting zero bytes pass a null out, which memcpy does not permit.
    if (size)
        memcpy(out, converted.GetDataString().GetCString(), size);
    return true;
}

// Replaces the contents rather than appending. An empty result can mean an empty list or a failed
// conversion; use the vector overload of DNTranslate to tell them apart.
FastArray<float>& operator<<(FastArray<float>& values, const DNRawData& data)
{
    values.SetCount(0);
    std::vector<float> list;
    if (!DNTranslate(list, data))
        return values;
    values.SetCount(list.size());
    // Copies only if SetCount really gave the array the full count, so the copy cannot run past
    // its storage.
    if (!list.empty() && values.GetCount() == list.size())
        memcpy(values.GetData(), list.data(), list.size() * sizeof(float));
    return values;
}

// Overwrites data, including its type id, and returns it so that calls can be chained.
DNRawData& operator<<(DNRawData& data, const FastArray<float>& values)
{
    StoreArray(data, values.GetData(), values.GetCount(), kDNTypeFloatList);
    return data;
}
