/*
 * Numbers become values by having their machine bytes put into a string under a type id, and
 * values change type by a search through one shared array of translators. Coerce takes two
 * shortcuts that need no translator, then tries single translators, then pairs; a WrongFormat
 * answer moves the search on and any other answer ends it. CoercionExists walks the same ids
 * without running anything. AddTranslator makes the array on first use and RemoveTranslator
 * deletes it with the last entry, so a null pointer is the one form of an empty registry.
 */
#include "datanodes/DNRawData.h"

#include "datanodes/DNTranslator.h"
#include "foundation/CXArray.h"
#include "foundation/CXDebug.h"
#include "foundation/CXStringUtils.h"

#include <cstring>

// Null is a constant initialiser, so the pointer is ready before any constructor of static
// duration runs and registers a translator.
CXArray<DNTranslator*>* DNRawData::g_translators = nullptr;

namespace {

// T must be a plain type without padding, as its memory is taken as it lies. The length is passed
// explicitly, so zero bytes count: an int 0 gives four bytes, not an empty string.
template <typename T>
DNRawData FromBytes(const T& value, uint32_t typeID)
{
    return DNRawData(CXString(reinterpret_cast<const char*>(&value), sizeof(T)), typeID);
}

// count is in elements, not bytes: three floats give 12 bytes.
DNRawData FromFloatArray(const float* values, unsigned count)
{
    return DNRawData(CXString(reinterpret_cast<const char*>(values), count * sizeof(float)), kDNTypeFloatList);
}

} // namespace

// The type is string even when no bytes are taken, so a null text does not equal a default
// DNRawData, whose type is 0.
DNRawData::DNRawData(const char* text) : m_typeID(kDNTypeString)
{
    // The length is signed. Testing it above zero before the cast keeps a negative result from
    // turning into a huge unsigned length.
    long length = cxstrlen(text);
    if (length > 0)
        m_dataString = CXString(text, static_cast<unsigned long>(length));
}

DNRawData DNRawData::FromInt(int32_t value) { return FromBytes(value, kDNTypeInt); }
DNRawData DNRawData::FromInt64(int64_t value) { return FromBytes(value, kDNTypeInt64); }
DNRawData DNRawData::FromBool(bool value)
{
    // Writing 1 or 0 into a uint8_t fixes the stored form at one byte, whatever size the platform
    // gives bool.
    uint8_t byte = value ? 1 : 0;
    return FromBytes(byte, kDNTypeBool);
}
DNRawData DNRawData::FromFloat(float value) { return FromBytes(value, kDNTypeFloat); }
DNRawData DNRawData::FromDouble(double value) { return FromFloat(static_cast<float>(value)); }
DNRawData DNRawData::FromFloats(float a, float b)
{
    const float values[] = {a, b};
    return FromFloatArray(values, 2);
}
DNRawData DNRawData::FromFloats(float a, float b, float c)
{
    const float values[] = {a, b, c};
    return FromFloatArray(values, 3);
}
DNRawData DNRawData::FromFloats(float a, float b, float c, float d)
{
    const float values[] = {a, b, c, d};
    return FromFloatArray(values, 4);
}

// Translators run here on the calling thread, and they may be run for nothing: a first step can
// succeed and its result be dropped because the second step answers WrongFormat.
CXResultCode DNRawData::Coerce(const DNRawData& sourceArgument, uint32_t typeID, DNRawData& destination, bool quiet)
{
    // The caller may pass one object as source and destination; the copy shares the bytes.
    const DNRawData source = sourceArgument;

    // Tested before the registry is looked at, so a type no translator knows still converts to
    // itself.
    if (source.m_typeID == typeID) {
        destination = source;
        return CXResultCode::OK;
    }
    // Only a value without bytes may lose its type this way. One with bytes goes on to the search
    // and needs a translator whose target is type 0.
    if (typeID == kDNTypeNone && source.m_dataString.IsEmpty()) {
        destination = DNRawData();
        return CXResultCode::OK;
    }
    // With no registry the failure is not printed, even when quiet is false.
    CXArray<DNTranslator*>* registry = g_translators;
    if (!registry) {
        destination = DNRawData();
        return CXResultCode::WrongFormat;
    }

    // The count is read once for all the loops, so a translator must not register or remove others
    // from within its Coerce.
    const unsigned long count = registry->GetCount();
    for (unsigned long i = 0; i < count; ++i) {
        DNTranslator* translator = (*registry)[i];
        if (translator->m_fromTypeID != source.m_typeID || translator->m_toTypeID != typeID)
            continue;
        CXResultCode result = translator->Coerce(source, destination);
        // WrongFormat means that this translator declines and a later one for the same ids may
        // still accept. BadFormat leaves here at once, before any pair is tried.
        if (result != CXResultCode::WrongFormat)
            return result;
    }

    for (unsigned long a = 0; a < count; ++a) {
        DNTranslator* first = (*registry)[a];
        if (first->m_fromTypeID != source.m_typeID)
            continue;
        for (unsigned long b = 0; b < count; ++b) {
            DNTranslator* second = (*registry)[b];
            if (second->m_fromTypeID != first->m_toTypeID || second->m_toTypeID != typeID)
                continue;
            // A new value for each pair, so nothing written by a failed attempt reaches the next
            // one.
            DNRawData intermediate;
            CXResultCode result = first->Coerce(source, intermediate);
            // The second step runs only on a converted intermediate. WrongFormat from either step
            // moves on to the next pair.
            if (result == CXResultCode::OK)
                result = second->Coerce(intermediate, destination);
            if (result != CXResultCode::WrongFormat)
                return result;
        }
    }

    if (source.m_typeID != kDNTypeNone && !quiet) {
        // Both strings are held in locals so that the pointers from GetCString stay valid during
        // the print.
        CXString from = CXStringFromFourCharCode(source.m_typeID);
        CXString to = CXStringFromFourCharCode(typeID);
        // GetCString always ends in a NUL, so the bytes print as text up to their first zero byte.
        CXDebugPrint("DNRawData::Coerce> unable to coerce from %s to %s (raw: \"%s\")", from.GetCString(),
                     to.GetCString(), source.m_dataString.GetCString());
    }
    // A translator may have written to the destination before it answered WrongFormat, so it is
    // emptied here.
    destination = DNRawData();
    return CXResultCode::WrongFormat;
}

// A true answer is no promise for a given value: type 0 is reported reachable from everywhere,
// while Coerce refuses it to a value with bytes when no translator leads there.
bool DNRawData::CoercionExists(uint32_t fromTypeID, uint32_t toTypeID)
{
    if (fromTypeID == toTypeID || toTypeID == kDNTypeNone)
        return true;
    CXArray<DNTranslator*>* registry = g_translators;
    if (!registry)
        return false;
    for (DNTranslator* translator : *registry)
        if (translator->m_fromTypeID == fromTypeID && translator->m_toTypeID == toTypeID)
            return true;
    for (DNTranslator* first : *registry) {
        if (first->m_fromTypeID != fromTypeID)
            continue;
        for (DNTranslator* second : *registry)
            if (second->m_fromTypeID == first->m_toTypeID && second->m_toTypeID == toTypeID)
                return true;
    }
    return false;
}

void DNRawData::AddTranslator(DNTranslator* translator)
{
    if (!g_translators)
        g_translators = new CXArray<DNTranslator*>();
    // Appending makes registration order the search order. The ids are read at search time, so
    // they may be set after this call.
    g_translators->Append(translator);
}

void DNRawData::RemoveTranslator(DNTranslator* translator)
{
    if (!g_translators)
        return;
    const unsigned long count = g_translators->GetCount();
    for (unsigned long i = 0; i < count; ++i) {
        if ((*g_translators)[i] == translator) {
            g_translators->Remove(i);
            // Remove shifts the later entries and makes count stale, so the loop must end here.
            break;
        }
    }
    // Deleting the emptied array restores the null state that the other methods test for. A
    // pointer to the array must not be kept across a removal.
    if (g_translators->IsEmpty()) {
        delete g_translators;
        g_translators = nullptr;
    }
}
