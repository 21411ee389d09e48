#include "system/CXLocalisedString.h"

#include "foundation/CXSpinLock.h"
#include "foundation/CXStringEdit.h"

#include <cstdint>
#include <map>

namespace {

// Constant-initialised, so it exists before any static initialiser runs.
CXSpinLock s_localiseStringLock;

// Made on first use rather than by this file's static initialiser, so that a static initialiser of
// another file that already asks for a text finds a table.
std::map<CXString, CXLocalisedStringData>& Table()
{
    static std::map<CXString, CXLocalisedStringData> s_localisedString;
    return s_localisedString;
}

unsigned DecimalDigits(uint32_t n)
{
    unsigned digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

} // namespace

CXString CXLocalisedString(const CXString& key)
{
    CXScopeLock<CXSpinLock> guard(s_localiseStringLock);
    const auto& table = Table();
    auto found = table.find(key);
    // Copying shares the block: the reference is added under the automatic-reference lock.
    return found != table.end() ? found->second.text : key;
}

CXString CXLocalisedString(const CXString& key, const std::vector<CXString>& parameters)
{
    const CXString text = CXLocalisedString(key);
    if (parameters.empty())
        return text;
    const uint32_t count = parameters.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(parameters.size());
    const unsigned maxDigits = DecimalDigits(count);

    // One pass over the text as looked up: a parameter's text is copied out and never searched
    // again, so a parameter that itself holds "$1" stays as it is.
    const char* bytes = text.GetCString();
    const unsigned long length = text.GetLength();
    CXStringEdit out;
    unsigned long start = 0; // first byte not yet copied
    unsigned long i = 0;
    while (i < length) {
        if (bytes[i] != '$' || i + 1 >= length || bytes[i + 1] < '1' || bytes[i + 1] > '9') {
            ++i;
            continue;
        }
        unsigned run = 0;
        while (run < maxDigits && i + 1 + run < length && bytes[i + 1 + run] >= '0' && bytes[i + 1 + run] <= '9')
            ++run;
        // The longest number that names a parameter: with twelve parameters "$123" is the twelfth
        // followed by "3", with five "$12" is the first followed by "2".
        unsigned digits = run;
        uint64_t number = 0;
        for (; digits > 0; --digits) {
            number = 0;
            for (unsigned d = 0; d < digits; ++d)
                number = number * 10 + static_cast<unsigned>(bytes[i + 1 + d] - '0');
            if (number <= count)
                break;
        }
        if (digits == 0) {
            ++i;
            continue;
        }
        out.Add(CXStringArgument(bytes + start, i - start));
        out.Add(CXStringArgument(parameters[number - 1]));
        i += 1 + digits;
        start = i;
    }
    if (start == 0)
        return text;
    out.Add(CXStringArgument(bytes + start, length - start));
    return out.AsString();
}

void CXLocalisedStringLoadPairs(void* owner, const std::vector<std::pair<CXString, CXString>>& pairs)
{
    CXScopeLock<CXSpinLock> guard(s_localiseStringLock);
    auto& table = Table();
    for (const auto& pair : pairs) {
        CXLocalisedStringData& entry = table[pair.first];
        // Assignment swaps the new block in under the automatic-reference lock, so a reader that
        // shares the old one keeps it whole.
        entry.text = pair.second;
        entry.owner = owner;
    }
}

void CXLocalisedStringUnload(void* owner)
{
    CXScopeLock<CXSpinLock> guard(s_localiseStringLock);
    auto& table = Table();
    for (auto it = table.begin(); it != table.end();) {
        if (it->second.owner == owner)
            it = table.erase(it);
        else
            ++it;
    }
}
