// Fitting texts into widths with an ellipsis: our text style's ReduceTextToFitMaximumWidth beside Qt's
// QFontMetrics::elidedText, the call a Qt program would make. Both fit the same 10,000 strings (words of
// ASCII and Latin-1 letters, 4 to 90 characters) into the same widths, in the same font (Liberation Sans
// at 12 pixels), with the ellipsis at the end. Each side gets the text in its own form, made beforehand:
// UTF-8 for ours, QString for Qt's (kept inside the platform layer, the only place that sees Qt).
//
// Compare the items per second of the two; the ratio is ours / Qt's.
#include "BenchSupport.h"
#include "bench/qt/CageQtElideYardstick.h"
#include "bench/GuiBenchSupport.h"
#include "ui/CXTextStyle.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kStrings = 10000;
constexpr int kPixelSize = 12;

struct Corpus {
    std::vector<std::string> utf8;
    std::vector<unsigned> widths;
};

const Corpus& GetCorpus()
{
    static Corpus* s_corpus = [] {
        auto* corpus = new Corpus;
        bench::XorShift64 next(0x9E3779B97F4A7C15ull);
        static const char* const kLetters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "k", "l", "m",
                                               "n", "o", "p", "r", "s", "t", "u", "w", "y", "A", "M", "T",
                                               "\xC3\xA9", "\xC3\xBC", "\xC3\xB1", "0", "7", ".", ","};
        const size_t letterCount = sizeof(kLetters) / sizeof(kLetters[0]);
        for (int i = 0; i < kStrings; ++i) {
            size_t length = 4 + next() % 87;
            std::string text;
            for (size_t c = 0; c < length; ++c)
                text += (next() % 6 == 0 && c > 0) ? " " : kLetters[next() % letterCount];
            corpus->utf8.push_back(text);
            corpus->widths.push_back(static_cast<unsigned>(20 + next() % 400));
        }
        return corpus;
    }();
    return *s_corpus;
}

void BM_FitOurs(benchmark::State& state)
{
    if (!bench::EnsureGuiApplication()) {
        state.SkipWithError("no application object");
        return;
    }
    const Corpus& corpus = GetCorpus();
    CXTextStyle style;
    style.m_fontName = "Liberation Sans";
    style.m_size = kPixelSize;
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kStrings; ++i) {
            const std::string& text = corpus.utf8[static_cast<size_t>(i)];
            CXString fitted = style.ReduceTextToFitMaximumWidth(CXStringArgument(text.data(), text.size()),
                                                                corpus.widths[static_cast<size_t>(i)]);
            bytes += fitted.GetLength();
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kStrings);
}

void BM_FitQtElidedText(benchmark::State& state)
{
    if (!bench::EnsureGuiApplication()) {
        state.SkipWithError("no application object");
        return;
    }
    const Corpus& corpus = GetCorpus();
    CageQtElideYardstick qt("Liberation Sans", kPixelSize);
    qt.SetTexts(corpus.utf8);
    uint64_t units = 0;
    for (auto _ : state) {
        for (int i = 0; i < kStrings; ++i)
            units += static_cast<uint64_t>(
                qt.ElideRight(static_cast<size_t>(i), static_cast<int>(corpus.widths[static_cast<size_t>(i)])));
    }
    benchmark::DoNotOptimize(units);
    state.SetItemsProcessed(state.iterations() * kStrings);
}

} // namespace

BENCHMARK(BM_FitOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitQtElidedText)->Unit(benchmark::kMillisecond);
