// Fuzz target: the headless check's handling of the web service's replies. The input is a reply text;
// both replies' rules must answer one of the exit codes, and a stream check that goes on must have
// found a stream.
#include "app/OrvaneHeadlessCheck.h"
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

    const CXString body(reinterpret_cast<const char*>(data), static_cast<unsigned long>(size));
    CXString streamId;
    int code = OrvaneHeadlessCheck::HandleStreamCheckReply(body, streamId);
    if (code == OrvaneHeadlessCheck::kContinue ? streamId.IsEmpty() : (code < 0 || code > 3 || code == 1 || code == 0))
        abort();
    code = OrvaneHeadlessCheck::HandlePatchLookupReply(body);
    if (code < 0 || code > 2)
        abort();
    return 0;
}
