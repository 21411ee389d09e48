// Building text: CXStringEdit against std::string, the yardstick a C++ user would pick instead.
#include "foundation/CXStringEdit.h"

#include <benchmark/benchmark.h>
#include <string>

// Times two ways of building text, 200 formatted lines and 4096 single characters, each with
// CXStringEdit and with std::string. Every iteration starts from a new object, so construction and
// destruction are timed along with the appends.
static void BM_CXStringEdit_Addf(benchmark::State& state)
{
    for (auto _ : state) {
        CXStringEdit edit;
        for (int i = 0; i < 200; ++i)
            edit.Addf("line %d of %s\n", i, "text");
        // Made inside the timed loop, so its cost counts; the std::string side has no such step.
        CXString s(edit);
        benchmark::DoNotOptimize(s.GetCString());
    }
}
BENCHMARK(BM_CXStringEdit_Addf);

static void BM_StdString_Append(benchmark::State& state)
{
    for (auto _ : state) {
        std::string s;
        char line[64];
        for (int i = 0; i < 200; ++i) {
            int n = snprintf(line, sizeof(line), "line %d of %s\n", i, "text");
            // n leaves out the terminating null: 15 for i = 0, 17 for i = 199, so 64 bytes never
            // truncate.
            s.append(line, static_cast<size_t>(n));
        }
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_StdString_Append);

static void BM_CXStringEdit_AddChars(benchmark::State& state)
{
    for (auto _ : state) {
        CXStringEdit edit;
        for (int i = 0; i < 4096; ++i)
            edit.Add(static_cast<char>('a' + i % 26));
        benchmark::DoNotOptimize(edit.GetBuffer());
    }
}
BENCHMARK(BM_CXStringEdit_AddChars);

static void BM_StdString_PushBack(benchmark::State& state)
{
    for (auto _ : state) {
        std::string s;
        // No reserve first, so regrowth is timed; the last letter is 'n' (4095 % 26 = 13).
        for (int i = 0; i < 4096; ++i)
            s.push_back(static_cast<char>('a' + i % 26));
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_StdString_PushBack);
