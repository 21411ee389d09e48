// libFuzzer target: the RFC 822 date reader (the form of HTTP date headers, which arrive from the
// network) on arbitrary bytes.
//
// Besides the sanitizers' findings it checks what must hold for every input: a text that reads
// gives a timestamp whose RFC 822 text reads back to the same second, and a failed read leaves 0.
// The zone is pinned to one with daylight saving so the transitions are reached.
// Build and run: see cmake/Fuzz.cmake.
#include "foundation/CXDebug.h"
#include "system/CXTimeNatural.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void DropLine(const char*) {}

const char* const kRFC822Pattern = "EEE, dd MMM yyyy HH:mm:ss z";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    g_CXDebugConsoleOutputCallback = &DropLine;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CXStringArgument text(reinterpret_cast<const char*>(data), static_cast<unsigned long>(size));
    CXTimestamp t = 1;
    if (!CXTime::ParseStringToTimestamp(kRFC822Pattern, text, t)) {
        if (t != 0)
            abort();
        return 0;
    }
    CXTimeNatural natural(t);
    if (!natural)
        return 0; // beyond what the platform's calendar holds
    CXString written = natural.GetRFC822String();
    CXTimestamp back = 1;
    if (!CXTime::ParseStringToTimestamp(kRFC822Pattern, written, back) || back != t / 1000 * 1000 - (t % 1000 < 0 ? 1000 : 0)) {
        fprintf(stderr, "round trip: %lld -> '%s' -> %lld\n", t, written.GetCString(), back);
        abort();
    }
    return 0;
}
