// The styled text engine on prose with long paragraphs.
//
// Layout: a 1 MB text laid out whole at 600 pixels in "Times New Roman" at 12 pixels (fontconfig gives
// its metric twin), by our model (a new GTextData, SetText) beside QTextDocument laying out the same
// text at the same width in the same font and size, with the same unhinted advances (design metrics)
// and the same fixed line height as ours (the text inserted through a cursor carrying that block
// format, then the document's size, which finishes the layout; reached through bench/qt). Each side
// starts from a new document and gets the text in its own form, made beforehand. Both line counts and
// heights are printed. What still differs is one rule of the line breakers: Qt lets the space after a
// line's last word hang past the width, ours keeps it inside, so ours makes a few more lines (0.6% on
// this text; Qt at 3 pixels, one space, less width comes within 0.1% of ours). Neither kerns. Interleaved
// pairs; the ratio is speed, ours over Qt's (above 1 is faster).
//
// Typing: one character inserted in the middle of a laid-out text of 100 KB, 1 MB and 10 MB (the
// insert and the relayout it causes), timed one keystroke at a time; reported as min / median / max
// microseconds and as a share of a 16.7 ms frame. Each keystroke is deleted again outside the timing,
// so the text keeps its size.
#include "BenchSupport.h"
#include "bench/qt/CageQtTextDocumentYardstick.h"
#include "bench/GuiBenchSupport.h"
#include "widgets/GTextData.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 600;
constexpr int kPixelSize = 12;
constexpr const char* kFamily = "Times New Roman";

// Prose: words of 1 to 12 letters (short ones common), commas and full stops, sentences of 5 to 30
// words, paragraphs of 8 to 40 sentences (1 to 6 KB), separated by a line feed.
std::string MakeProse(size_t bytes)
{
    static const char* const kWords[] = {
        "the", "of", "and", "a", "to", "in", "is", "was", "that", "for", "it", "with", "as", "his", "on",
        "be", "at", "by", "had", "not", "are", "but", "from", "or", "have", "an", "they", "which", "one",
        "you", "were", "her", "all", "she", "there", "would", "their", "we", "him", "been", "has", "when",
        "who", "will", "more", "no", "if", "out", "so", "said", "what", "up", "its", "about", "into",
        "than", "them", "can", "only", "other", "new", "some", "could", "time", "these", "two", "may",
        "then", "first", "any", "like", "now", "such", "our", "over", "man", "even", "most", "made",
        "after", "also", "many", "before", "must", "through", "years", "where", "much", "your", "way",
        "well", "down", "should", "because", "each", "just", "those", "people", "how", "little", "state",
        "good", "very", "make", "world", "still", "own", "see", "men", "work", "long", "here", "between",
        "both", "life", "being", "under", "never", "same", "another", "know", "while", "last", "might",
        "great", "old", "year", "off", "come", "since", "against", "came", "right", "used", "take",
        "three", "himself", "few", "house", "during", "without", "again", "place", "around", "however",
        "home", "small", "found", "thought", "went", "part", "general", "number", "government", "school",
        "understanding", "nevertheless", "particularly", "circumstances", "development", "information"};
    const size_t wordCount = sizeof(kWords) / sizeof(kWords[0]);
    bench::XorShift64 next(0x2545F4914F6CDD1Dull);
    std::string text;
    text.reserve(bytes + 8192);
    while (text.size() < bytes) {
        const int sentences = 8 + static_cast<int>(next() % 33);
        for (int s = 0; s < sentences; ++s) {
            const int words = 5 + static_cast<int>(next() % 26);
            for (int w = 0; w < words; ++w) {
                std::string word = kWords[next() % wordCount];
                if (w == 0)
                    word[0] = static_cast<char>(word[0] - 32);
                text += word;
                if (w + 1 < words)
                    text += (next() % 9 == 0) ? ", " : " ";
            }
            text += s + 1 < sentences ? ". " : ".";
        }
        text += "\n";
    }
    text.resize(bytes);
    return text;
}

const std::string& Prose(size_t bytes)
{
    static std::vector<std::pair<size_t, std::unique_ptr<std::string>>> s_texts;
    for (auto& [size, text] : s_texts)
        if (size == bytes)
            return *text;
    s_texts.emplace_back(bytes, std::make_unique<std::string>(MakeProse(bytes)));
    return *s_texts.back().second;
}

void BM_LayOut1MB_OursVsQTextDocument(benchmark::State& state)
{
    if (!bench::EnsureGuiApplication()) {
        state.SkipWithError("no application object");
        return;
    }
    const std::string& text = Prose(1 << 20);
    CageQtTextDocumentYardstick qt(kFamily, kPixelSize);
    qt.SetText(text);
    long ourLines = 0, qtLines = 0;
    double ourHeight = 0, qtHeight = 0;
    // Our line height (every line of one style is as high), given to Qt's layout too.
    int lineHeight = 0;
    {
        GTextData probe;
        probe.SetWidth(kWidth);
        probe.SetText(text.data(), static_cast<unsigned>(text.size()), nullptr);
        if (probe.nline() > 0)
            lineHeight = static_cast<int>(probe.total_height / probe.nline());
    }
    if (lineHeight <= 0) {
        state.SkipWithError("our layout made no lines");
        return;
    }
    bench::TimedRun ours = [&](std::string&) {
        const auto start = std::chrono::steady_clock::now();
        auto data = std::make_unique<GTextData>();
        data->SetWidth(kWidth);
        data->SetText(text.data(), static_cast<unsigned>(text.size()), nullptr);
        const double seconds = bench::Seconds(start);
        ourLines = data->nline();
        ourHeight = data->total_height;
        return seconds;
    };
    bench::Yardstick document{"QTextDocument", "qt", [&](std::string&) {
                                  const auto start = std::chrono::steady_clock::now();
                                  qtHeight = qt.LayOut(kWidth, lineHeight, &qtLines);
                                  return bench::Seconds(start);
                              }};
    bench::InterleaveAll(state, "layout of 1 MB prose at 600 px", 7, bench::RatioKind::Speed, ours, {document});
    state.counters["our_lines"] = static_cast<double>(ourLines);
    state.counters["qt_lines"] = static_cast<double>(qtLines);
    printf("  lines of %d px: ours %ld (height %.0f), QTextDocument %ld (height %.0f); Qt lets a line's last\n"
           "  space hang past the width, ours does not\n",
           lineHeight, ourLines, ourHeight, qtLines, qtHeight);
}

void BM_TypeInTheMiddle(benchmark::State& state)
{
    if (!bench::EnsureGuiApplication()) {
        state.SkipWithError("no application object");
        return;
    }
    const size_t bytes = static_cast<size_t>(state.range(0));
    const std::string& text = Prose(bytes);
    GTextData data;
    data.SetWidth(kWidth);
    data.SetText(text.data(), static_cast<unsigned>(text.size()), nullptr);
    std::vector<double> micros;
    const long middle = static_cast<long>(bytes / 2);
    int keystroke = 0;
    for (auto _ : state) {
        // A different spot each time, within a few hundred bytes of the middle.
        const long at = middle + (keystroke++ % 64) * 7;
        data.SetSelection(at, at, false);
        const auto start = std::chrono::steady_clock::now();
        data.Insert("x", 1, false);
        const double seconds = bench::Seconds(start);
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        data.del(-1);
    }
    const bench::Spread spread = bench::SpreadOf(micros);
    state.counters["us_min"] = spread.min;
    state.counters["us_median"] = spread.median;
    state.counters["us_max"] = spread.max;
    state.counters["frame_share_median"] = spread.median / 16700.0;
    printf("typing one character in the middle of %zu bytes (%ld lines): min %.1f us, median %.1f us, max %.1f us "
           "(median %.4f of a 16.7 ms frame)\n",
           bytes, data.nline(), spread.min, spread.median, spread.max, spread.median / 16700.0);
    fflush(stdout);
}

} // namespace

BENCHMARK(BM_LayOut1MB_OursVsQTextDocument)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void TypingSizes(benchmark::internal::Benchmark* benchmark)
{
    bench::AddArguments(benchmark, {{100 * 1024}, {1 << 20}, {10 << 20}});
}
BENCHMARK(BM_TypeInTheMiddle)
    ->Apply(TypingSizes)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
