// Reading a 4096 x 4096 32-bit BMP file (64 MiB of pixels, warm in the page cache) into a bitmap,
// beside QImage loading the same file, which is what a Qt programmer would use. Both end with the
// pixels in memory in their own layout (ours: red in the low byte; QImage: its ARGB32 words).
//
// The two sides are interleaved round by round and the speed ratio (ours over QImage, above 1 is
// faster) taken pair by pair; every round checks the size and a few pixels of both against the picture
// that was written. The file lives in a scratch folder removed at exit.
#include "bench/BenchSupport.h"
#include "streams/CXStreamFile.h"
#include "ui/CXBitmap.h"

#include "bench/qt/CageQtImageYardstick.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

const unsigned kSide = bench::FullOrQuick(4096u, 512u);

uint32_t PixelAt(unsigned x, unsigned y) { return (x * 2654435761u) ^ (y * 40503u) ^ 0x80000000u; }

const std::string& GetTestFile()
{
    static const std::string s_path = [] {
        const std::string& folder = bench::Scratch("bitmapbench");
        if (folder.empty())
            return std::string();
        CXBitmap bitmap;
        if (bitmap.Create(kSide, kSide).IsFailure())
            return std::string();
        for (unsigned y = 0; y < kSide; ++y)
            for (unsigned x = 0; x < kSide; ++x)
                bitmap.SetPixel(x, y, PixelAt(x, y));
        const std::string path = folder + "/picture.bmp";
        CXStreamFile file;
        if (!file.Open(path.c_str(), CXStreamFile::OPEN_READ | CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE |
                                         CXStreamFile::OPEN_TRUNCATE))
            return std::string();
        if (bitmap.WriteBitmap(file, true).IsFailure())
            return std::string();
        file.Close();
        return path;
    }();
    return s_path;
}

bool Check(const CXBitmap& bitmap)
{
    unsigned w, h;
    bitmap.GetSize(w, h);
    return w == kSide && h == kSide && bitmap.GetPixel(0, 0) == PixelAt(0, 0) &&
           bitmap.GetPixel(kSide - 1, 17) == PixelAt(kSide - 1, 17) &&
           bitmap.GetPixel(5, kSide - 1) == PixelAt(5, kSide - 1);
}

// QImage's word holds blue in the low byte: our word with red and blue swapped. It reads a plain
// 32-bit BMP as opaque (the format's fourth byte is reserved), so alpha is not compared.
bool Check(const CageQtImageYardstick& image)
{
    auto expected = [](unsigned x, unsigned y) {
        const uint32_t v = PixelAt(x, y);
        return ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16);
    };
    auto at = [&image](unsigned x, unsigned y) { return image.GetPixel(int(x), int(y)) & 0xFFFFFFu; };
    return image.GetWidth() == int(kSide) && image.GetHeight() == int(kSide) && at(0, 0) == expected(0, 0) &&
           at(kSide - 1, 17) == expected(kSide - 1, 17) && at(5, kSide - 1) == expected(5, kSide - 1);
}

void BM_ReadBmp_OursVsQImage(benchmark::State& state)
{
    const std::string& path = GetTestFile();
    if (path.empty()) {
        state.SkipWithError("could not write the test file");
        return;
    }
    bench::Interleave(
        state, "reading a 4096 x 4096 32-bit BMP", bench::Rounds(11), bench::RatioKind::Speed,
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            CXBitmap bitmap;
            CXStreamFile file;
            if (!file.Open(path.c_str(), CXStreamFile::OPEN_READ) || bitmap.LoadBitmap(file).IsFailure()) {
                error = "our reader failed";
                return -1.0;
            }
            file.Close();
            const double seconds = bench::Seconds(start);
            if (!Check(bitmap)) {
                error = "our reader gave other pixels";
                return -1.0;
            }
            return seconds;
        },
        "QImage",
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            CageQtImageYardstick image;
            if (!image.Load(path.c_str(), "BMP")) {
                error = "QImage could not read the file";
                return -1.0;
            }
            const double seconds = bench::Seconds(start);
            if (!Check(image)) {
                error = "QImage gave other pixels";
                return -1.0;
            }
            return seconds;
        });
    state.SetBytesProcessed(int64_t(kSide) * kSide * 4);
}
BENCHMARK(BM_ReadBmp_OursVsQImage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
