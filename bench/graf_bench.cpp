// Drawing through the drawing context beside bare QPainter, and interface bitmaps from their cache
// beside loading them.
//
// Drawing: 10,000 filled boxes, 10,000 one-pixel lines and 2,000 short texts into a 1024 x 768 image
// (the offscreen buffer's opaque RGB format on both sides): ours through CageGraf over an offscreen
// buffer's context (y flipped once by its owner, as a view's is), Qt's with the calls a Qt program would
// make on one QPainter (fillRect, drawLine from pixel centre to pixel centre, drawText at the baseline,
// in DejaVu Sans at 12 pixels, antialiased as ours). Each side clears, draws and ends its painter per
// round; rounds alternate which side goes first. Before timing, the boxes and lines alone are drawn by
// both and compared pixel by pixel.
//
// Interface bitmaps: a cache hit (LoadUIBitmap of a path already cached) beside what a miss costs
// (opening the BMP file, reading it and converting it into an interface bitmap), for a 32 x 32 icon and
// a 256 x 256 picture.
//
// The ratios are speed ours / yardstick: above 1 is faster.
#include "BenchSupport.h"

#include "platform/qt/CageContext.h"
#include "bench/qt/CageQtPainterYardstick.h"
#include "bench/GuiBenchSupport.h"
#include "platform/qt/GWBuffer.h"
#include "streams/CXStreamFile.h"
#include "ui/CXBitmap.h"
#include "ui/CXTextStyle.h"
#include "ui/CageGraf.h"
#include "ui/UIBitmap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kBoxes = 10000;
constexpr int kLines = 10000;
constexpr int kTexts = 2000;
constexpr int kPixelSize = 12;
const char* const kFamily = "DejaVu Sans";

const CagePaintWorkload& GetWorkload()
{
    static CagePaintWorkload* s_workload = [] {
        auto* work = new CagePaintWorkload;
        bench::XorShift64 next(0x2545F4914F6CDD1Dull);
        auto color = [&]() {
            return CXColor(static_cast<float>(next() % 256) / 255.0f, static_cast<float>(next() % 256) / 255.0f,
                           static_cast<float>(next() % 256) / 255.0f, 1.0f);
        };
        for (int i = 0; i < kBoxes; ++i) {
            int x = static_cast<int>(next() % (kWidth - 40));
            int y = static_cast<int>(next() % (kHeight - 40));
            int w = 1 + static_cast<int>(next() % 40);
            int h = 1 + static_cast<int>(next() % 40);
            work->boxes.push_back({Box2i(x, y, x + w, y + h), color()});
        }
        for (int i = 0; i < kLines; ++i) {
            Vector2i from(static_cast<int>(next() % kWidth), static_cast<int>(next() % kHeight));
            Vector2i to(from.x + static_cast<int>(next() % 61) - 30, from.y + static_cast<int>(next() % 61) - 30);
            work->lines.push_back({from, to, color()});
        }
        static const char* const kWords[] = {"Next", "Cancel", "Install", "Patch 1.2.3", "Account", "Stream",
                                             "Préférences", "Größe", "OK", "Velmar", "Download 45%", "Back"};
        for (int i = 0; i < kTexts; ++i) {
            CagePaintWorkload::Text text;
            text.x = static_cast<int>(next() % (kWidth - 100));
            text.y = 12 + static_cast<int>(next() % (kHeight - 20));
            text.utf8 = kWords[next() % (sizeof(kWords) / sizeof(kWords[0]))];
            text.color = color();
            work->texts.push_back(text);
        }
        return work;
    }();
    return *s_workload;
}

// Our side: a drawing context over an offscreen buffer, flipped by its owner as a view's is.
class OursPainter {
public:
    OursPainter()
    {
        m_buffer.CreateBuffer(Box2i(0, 0, kWidth, kHeight));
        m_style.m_fontName = kFamily;
        m_style.m_size = kPixelSize;
    }

    void Draw(const CagePaintWorkload& work, bool withTexts)
    {
        CageContext* context = CageContext::CreateForBitmapContext(m_buffer.GetCGContextRef());
        context->ConcatCTM(CageAffine::Make(1, 0, 0, -1, 0, kHeight));
        {
            CageGraf graf(context, true, 0);
            graf.PaintBox(Box2i(0, 0, kWidth, kHeight), CXColor(1, 1, 1));
            for (const CagePaintWorkload::Box& box : work.boxes)
                graf.PaintBox(box.box, box.color);
            for (const CagePaintWorkload::Line& line : work.lines)
                graf.PaintLine(line.from, line.to, line.color);
            if (withTexts) {
                for (const CagePaintWorkload::Text& text : work.texts) {
                    m_style.m_color = text.color;
                    graf.DrawText(text.x, text.y, CXStringArgument(text.utf8.data(), text.utf8.size()), m_style);
                }
            }
        }
        context->RemoveReference();
    }
    uint32_t Pixel(int x, int y) const
    {
        const uint8_t* row = m_buffer.GetBaseAddress() + static_cast<size_t>(y) * m_buffer.GetRowBytes();
        uint32_t word;
        memcpy(&word, row + 4 * x, 4);
        return word & 0xFFFFFF;
    }

private:
    GWBuffer m_buffer;
    CXTextStyle m_style;
};

void BM_Draw_OursVsQPainter(benchmark::State& state)
{
    if (!bench::EnsureGuiApplication()) {
        state.SkipWithError("no application object");
        return;
    }
    const CagePaintWorkload& work = GetWorkload();
    OursPainter ours;
    CageQtPainterYardstick qt(kWidth, kHeight, kFamily, kPixelSize);
    qt.SetWorkload(work);

    // The same calls give the same picture: boxes and lines compared pixel by pixel (texts are set by
    // two different layouts, which may place a glyph edge a fraction apart).
    ours.Draw(work, false);
    qt.Draw(false);
    long differing = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            differing += ours.Pixel(x, y) != qt.Pixel(x, y) ? 1 : 0;
    state.counters["differing_pixels"] = static_cast<double>(differing);
    if (differing > kWidth * kHeight / 1000) {
        state.SkipWithError("our boxes and lines differ from QPainter's");
        return;
    }
    const bool withTexts = state.range(0) != 0;
    bench::Interleave(
        state, withTexts ? "boxes, lines and texts" : "boxes and lines", bench::Rounds(15),
        bench::RatioKind::Speed,
        [&](std::string&) {
            const auto start = std::chrono::steady_clock::now();
            ours.Draw(work, withTexts);
            return bench::Seconds(start);
        },
        "QPainter",
        [&](std::string&) {
            const auto start = std::chrono::steady_clock::now();
            qt.Draw(withTexts);
            return bench::Seconds(start);
        });
}
BENCHMARK(BM_Draw_OursVsQPainter)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- Interface bitmaps: a cache hit beside a load ---

std::string WriteBmp(int side)
{
    const std::string& folder = bench::Scratch("graf_bench");
    if (folder.empty())
        return std::string();
    std::string path = folder + "/picture-" + std::to_string(side) + ".bmp";
    CXBitmap bitmap;
    if (bitmap.Create(static_cast<unsigned>(side), static_cast<unsigned>(side)).IsFailure())
        return std::string();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            bitmap.SetPixel(static_cast<unsigned>(x), static_cast<unsigned>(y),
                            0xFF000000u | static_cast<uint32_t>(x * 7 + y * 13));
    CXStreamFile file;
    if (!file.Open(path.c_str(), CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE | CXStreamFile::OPEN_TRUNCATE) ||
        bitmap.WriteBitmap(file, true).IsFailure())
        return std::string();
    file.Close();
    return path;
}

void BM_UIBitmap_CacheHitVsLoad(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const std::string path = WriteBmp(side);
    if (path.empty()) {
        state.SkipWithError("could not write the picture");
        return;
    }
    const CXFilePath filePath(path.c_str());
    UIBitmap::UnloadUIBitmaps();
    CXAutoReference<UIBitmap> cached = UIBitmap::LoadUIBitmap(filePath);
    if (!cached) {
        state.SkipWithError("the picture did not load");
        return;
    }
    const int repeats = side <= 32 ? 2000 : 50;
    uint64_t sink = 0;
    bench::Interleave(
        state, "interface bitmap " + std::to_string(side) + "x" + std::to_string(side), bench::Rounds(15),
        bench::RatioKind::Speed,
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < repeats; ++i) {
                CXAutoReference<UIBitmap> hit = UIBitmap::LoadUIBitmap(filePath);
                sink += reinterpret_cast<uintptr_t>(hit.Get());
            }
            const double seconds = bench::Seconds(start);
            if (UIBitmap::LoadUIBitmap(filePath).Get() != cached.Get()) {
                error = "the cache did not answer its bitmap";
                return -1.0;
            }
            return seconds;
        },
        "loading the file",
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < repeats; ++i) {
                CXStreamFile file;
                CXBitmap bitmap;
                auto loaded = CXAutoReference<UIBitmap>::SwallowNew(new UIBitmap);
                if (!file.Open(path.c_str(), CXStreamFile::OPEN_READ) || bitmap.LoadStream(file, "bmp").IsFailure() ||
                    loaded->LoadBitmap(bitmap).IsFailure()) {
                    error = "the picture did not load";
                    return -1.0;
                }
                sink += loaded->GetPixel(0, 0);
            }
            return bench::Seconds(start);
        });
    state.counters["per_hit_ns"] = state.counters["ours_ms"] * 1e6 / repeats;
    state.counters["per_load_ns"] = state.counters["yard_ms"] * 1e6 / repeats;
    benchmark::DoNotOptimize(sink);
    UIBitmap::UnloadUIBitmaps();
}
BENCHMARK(BM_UIBitmap_CacheHitVsLoad)->Arg(32)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
