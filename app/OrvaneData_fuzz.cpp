// Fuzz target: the settings file's record reader. The input is one entry's stored value (the raw
// version bytes and the Base64 text); a value that reads back is written and read again and must give
// the same record.
#include "app/OrvaneData.h"
#include "datanodes/DNTranslator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_ready = [] {
        DNTranslatorInit();
        return true;
    }();
    (void)s_ready;

    const CXString value(reinterpret_cast<const char*>(data), static_cast<unsigned long>(size));
    OrvaneData record;
    if (!record.ReadStoredValue(value))
        return 0;
    OrvaneData again;
    if (!again.ReadStoredValue(record.MakeStoredValue()) || again != record)
        abort();
    // The override reader takes the same kind of outside text.
    record.ApplyPatchDataOverride(value);
    return 0;
}
