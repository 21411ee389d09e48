// Fuzz target: the reading of the web service's replies, as the wizard's pages and the headless
// check read them. The input is a reply text. Whatever it holds, both readers answer one outcome,
// a reply that goes on has values within their limits, and a patch names both of its files.
#include "app/OrvaneWebService.h"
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
    const OrvaneWebService::StreamCheckReply streams = OrvaneWebService::ReadStreamCheckReply(body);
    if (streams.outcome == OrvaneWebService::StreamCheckReply::kError && streams.error.IsEmpty())
        abort();
    if (streams.outcome != OrvaneWebService::StreamCheckReply::kStreams && !streams.streams.empty())
        abort();
    if (streams.streams.size() > OrvaneWebService::kMaximumStreamCount)
        abort();
    for (const auto& [id, name] : streams.streams)
        if (id.GetLength() + name.GetLength() >= OrvaneWebService::kMaximumValueLength)
            abort();

    const OrvaneWebService::PatchLookupReply lookup = OrvaneWebService::ReadPatchLookupReply(body);
    if (lookup.outcome == OrvaneWebService::PatchLookupReply::kPatch &&
        (lookup.controlAddress.IsEmpty() || lookup.dataAddress.IsEmpty() ||
         lookup.description.GetLength() > OrvaneWebService::kMaximumDescriptionLength))
        abort();
    if (lookup.outcome != OrvaneWebService::PatchLookupReply::kPatch && !lookup.controlAddress.IsEmpty())
        abort();
    (void)OrvaneWebService::IsUsablePatchAddress(lookup.controlAddress);
    return 0;
}
