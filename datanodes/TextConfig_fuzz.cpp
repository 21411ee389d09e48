// libFuzzer target: the configuration text reader on arbitrary bytes (web-service replies and patch
// control files arrive in this format from the network), then the writer on what it read.
//
// Besides the sanitizers' findings it checks what must hold for every input:
//   - the reader's tree, written and read again, then written and read once more, gives the same
//     tree and the same text the second time (the writer's text is a fixed point after one round:
//     only the first round may change types, as "%g" floats and bare strings that spell numbers do);
//   - reading the writer's text reports nothing (no stray brace, no dropped directive block);
//   - a deep copy of the tree compares equal to it;
//   - the settings stream form over the same bytes loads without trusting its length prefix.
// Build and run: see cmake/Fuzz.cmake.
#include "datanodes/CXApplicationSettings.h"
#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "datanodes/DNTreeUtils.h"
#include "datanodes/TextConfig.h"
#include "foundation/CXDebug.h"
#include "streams/CXStreamStaticBuffer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

unsigned long s_printCount = 0;

// The reader reports into the debug channel; the fuzzer only counts the lines.
void CountLine(const char*) { ++s_printCount; }

void Fail(const char* what, const CXString& text)
{
    fprintf(stderr, "TextConfig_fuzz: %s\n--- text (%lu bytes) ---\n", what, text.GetLength());
    fwrite(text.GetCString(), 1, text.GetLength(), stderr);
    fprintf(stderr, "\n---\n");
    abort();
}

DNValueRef NewContainer() { return DNValueRef::SwallowNew(new DNMemoryValue()); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    DNTranslatorInit();
    g_CXDebugConsoleOutputCallback = &CountLine;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);

    DNValueRef first = NewContainer();
    TextConfig::Read(first, bytes, size);

    DNValueRef copy = NewContainer();
    DNCopyTree(copy, first);
    if (!DNCompare(first, copy, 0))
        Fail("a deep copy differs from its source", TextConfig::ToString(first));

    const CXString text1 = TextConfig::ToString(first);
    s_printCount = 0;
    DNValueRef second = TextConfig::FromString(text1);
    if (s_printCount != 0)
        Fail("reading the writer's text printed a report", text1);
    const CXString text2 = TextConfig::ToString(second);
    DNValueRef third = TextConfig::FromString(text2);
    if (s_printCount != 0)
        Fail("reading the writer's text printed a report", text2);
    if (!DNCompare(second, third, 0))
        Fail("the tree changed on the second round", text2);
    if (TextConfig::ToString(third) != text2)
        Fail("the text changed on the second round", text2);

    // The same bytes as the stream form of application settings.
    CXStreamStaticBuffer stream;
    if (stream.Open(CXStringArgument(bytes, size))) {
        CXApplicationSettings settings;
        settings.Open(&stream);
        (void)settings.GetSettingsByLabel(CXString("A"));
    }
    return 0;
}
