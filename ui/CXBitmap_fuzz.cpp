// libFuzzer target: the bitmap-file readers ("bmp" and the three "raw" byte orders) on arbitrary bytes,
// through a stream that can tell its size and through one that cannot (like a pipe, in small pieces),
// in each of the three buffer modes.
//
// The first input byte chooses reader, stream and mode; the rest is the file. Besides the sanitizers'
// findings it checks what must hold for every input:
//   - a bitmap that loaded (fully or cut short) has row bytes and a size that fit its mode;
//   - the pixel operations run over it, and its copy has the same pixels;
//   - written as a 32-bit BMP and read back, the picture comes back unchanged.
// Build and run: see cmake/Fuzz.cmake.
#include "foundation/CXDebug.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamStaticBuffer.h"
#include "streams/CXTestSupport.h"
#include "ui/CXBitmap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Quiet(const char*) {}
bool QuietBreak(const char*) { return true; }

void Fail(const char* what)
{
    fprintf(stderr, "CXBitmap_fuzz: %s\n", what);
    abort();
}

class UnsizedStream : public CXTestPieceSource {
public:
    UnsizedStream(std::string data, size_t piece) : CXTestPieceSource(std::move(data), piece) { m_caps |= STATE_OPEN; }
};

CXResultCode Load(CXBitmap& bitmap, CXStream& stream, unsigned reader)
{
    switch (reader) {
    case 0:
        return bitmap.LoadBitmap(stream);
    case 1:
        return bitmap.LoadRawRGBA(stream);
    case 2:
        return bitmap.LoadRawBGRA(stream);
    default:
        return bitmap.LoadRawARGB(stream);
    }
}

bool SamePixels(const CXBitmap& a, const CXBitmap& b)
{
    unsigned aw, ah, bw, bh;
    a.GetSize(aw, ah);
    b.GetSize(bw, bh);
    if (aw != bw || ah != bh)
        return false;
    for (unsigned y = 0; y < ah; ++y)
        if (memcmp(a.GetBaseAddress() + size_t(y) * a.GetRowBytes(), b.GetBaseAddress() + size_t(y) * b.GetRowBytes(),
                   size_t(aw) * 4) != 0)
            return false;
    return true;
}

uint32_t Field(const std::string& file, size_t offset, size_t bytes, bool bigEndian)
{
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
        const uint8_t byte = offset + i < file.size() ? static_cast<uint8_t>(file[offset + i]) : 0;
        value |= uint32_t(byte) << (8 * (bigEndian ? bytes - 1 - i : i));
    }
    return value;
}

// Roughly the pixel bytes a header claims (at least what the reader would allocate, before padding).
uint64_t ClaimedBytes(const std::string& file, unsigned reader)
{
    if (reader != 0)
        return uint64_t(Field(file, 0, 2, true)) * Field(file, 2, 2, true) * 4;
    const auto width = static_cast<int32_t>(Field(file, 18, 4, false));
    const auto height = static_cast<int32_t>(Field(file, 22, 4, false));
    const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    return width <= 0 ? 0 : uint64_t(width) * rows * 4;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_CXDebugConsoleOutputCallback = &Quiet;
    g_CXDebugAssertCallback = &QuietBreak;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned selector = data[0];
    const unsigned reader = selector & 3;
    const bool sized = (selector & 4) == 0;
    const int mode = static_cast<int>((selector >> 3) % 3);
    const size_t piece = 1 + ((selector >> 5) & 7) * 5;
    const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);

    // A stream that cannot tell its size gets the picture the header claims, up to the size cap, before
    // the rows show whether they are there; under the sanitizer each such block costs tens of
    // milliseconds, so claims beyond 1 MiB (refused or not, as the unit tests check) are left out.
    if (!sized && ClaimedBytes(file, reader) > (uint64_t(1) << 20))
        return 0;

    CXBitmap bitmap;
    bitmap.SetMode(mode);
    CXResultCode result;
    if (sized) {
        CXStreamStaticBuffer stream;
        if (!stream.Open(CXStringArgument(file.data(), file.size())))
            return 0;
        result = Load(bitmap, stream, reader);
    } else {
        UnsizedStream stream(file, piece);
        result = Load(bitmap, stream, reader);
    }
    (void)result;
    if (!bitmap.Exists())
        return 0;

    unsigned width, height, originalWidth, originalHeight;
    bitmap.GetSize(width, height);
    bitmap.GetOriginalSize(originalWidth, originalHeight);
    if (uint64_t(bitmap.GetRowBytes()) < uint64_t(width) * 4 || width < originalWidth || height < originalHeight ||
        uint64_t(bitmap.GetRowBytes()) * height > CXBitmap::kMaxBitmapBytes)
        Fail("size out of step with the row bytes or the mode");

    // Headers may claim pictures up to the size cap; past a few megabytes the checks below only cost
    // time that the search spends better on other inputs.
    if (uint64_t(bitmap.GetRowBytes()) * height > (uint64_t(1) << 20))
        return 0;
    (void)bitmap.GetAverageColor();
    (void)bitmap.GetColorMask();
    CXBitmap copy(bitmap);
    if (!SamePixels(bitmap, copy))
        Fail("a copy differs from its source");

    CXStreamDynamicBuffer out;
    if (bitmap.WriteBitmap(out, true).IsFailure())
        Fail("writing a loaded bitmap failed");
    (void)out.Seek(0);
    CXBitmap back;
    if (back.LoadBitmap(out).IsFailure())
        Fail("reading back a written bitmap failed");
    if (!SamePixels(bitmap, back))
        Fail("a written bitmap read back differs");

    CXBitmap half;
    if (half.Create(width / 2 ? width / 2 : 1, height / 2 ? height / 2 : 1).IsOK())
        CXBitmap::MipBlit(half, bitmap);
    bitmap.Reformat(3, 2, 1, 0);
    bitmap.SetAlpha(0x80);
    return 0;
}
