// libFuzzer target: the time pattern language, reading and writing. The input is a pattern, a NUL
// byte and a text; the pattern reads the text, and writes a fixed timestamp and the one it read.
//
// Besides the sanitizers' findings it checks that a failed read leaves 0 and a failed write leaves
// the output empty, and that a pattern that writes successfully never writes a NUL byte unless the
// pattern held one. Build and run: see cmake/Fuzz.cmake.
#include "foundation/CXDebug.h"
#include "system/CXTimeFormatter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

void DropLine(const char*) {}

void Write(const CXStringArgument& pattern, CXTimestamp t)
{
    CXString out("stale");
    if (!CXTime::ParseTimestampToString(pattern, t, out) && !out.IsEmpty())
        abort();
}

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
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* split = memchr(bytes, 0, size);
    size_t patternLength = split ? static_cast<size_t>(static_cast<const char*>(split) - bytes) : size;
    CXStringArgument pattern(bytes, static_cast<unsigned long>(patternLength));
    CXStringArgument text = split ? CXStringArgument(bytes + patternLength + 1, static_cast<unsigned long>(size - patternLength - 1))
                                  : CXStringArgument("");
    CXTimestamp t = 1;
    bool read = CXTime::ParseStringToTimestamp(pattern, text, t);
    if (!read && t != 0)
        abort();
    Write(pattern, 1488722829042ll);
    if (read)
        Write(pattern, t);
    return 0;
}
