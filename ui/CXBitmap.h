// CXBitmap: the framework's pixel buffer: a rectangle of 32-bit (or 16-bit) pixels in memory with its
// row stride, the size it was asked for and the size it really has. Window pictures are loaded into it
// from "bmp" and "raw" files, interface bitmaps keep their pixels in it, and a bitmap context can draw
// into it. Plain memory work: no platform service, no lock; a bitmap belongs to one thread at a time.
//
// Pixel formats (bytes per pixel from g_formatBytesPerPixel):
//   0  32-bit host-order word, red in bits 0-7, green 8-15, blue 16-23, alpha 24-31
//      (CXColor::GetUint32); every pixel operation but Clear expects it;
//   1  the same four bytes in reverse order (red in 24-31 ... alpha in 0-7);
//   2  16-bit word of four 4-bit channels, red 12-15, green 8-11, blue 4-7, alpha 0-3.
// Operations made for format 0 report another format; format 1 is then handled like format 0, and
// format 2, whose rows are half as wide, is left alone (and read as zero) so nothing strays past a row.
//
// Modes of Create(w, h): 0 gives w x h with rows rounded up to 32 bytes; 2 gives power-of-two sizes
// (width at least 8) with packed rows; any other mode (1 is used) gives w x h with packed rows.
//
// Sizes are worked out in 64 bits and a buffer above kMaxBitmapBytes is refused, so neither a caller's
// size nor one read from a file can wrap into a small block that later writes overrun. The file
// readers also refuse a picture that needs more bytes than a sized stream still holds, before they
// allocate anything.
#pragma once

#include "foundation/CXColor.h"
#include "foundation/CXResultCode.h"
#include "foundation/KeyedObject.h"

#include <cstdint>

class CXStream;

// Bytes per pixel of the formats 0, 1 and 2.
extern const uint32_t g_formatBytesPerPixel[3];

class CXBitmap : public KeyedObject {
public:
    enum PixelFormatEnum : int32_t {
        kPixelFormatRGBA = 0,      // format 0
        kPixelFormatRGBASwapped = 1,  // format 1
        kPixelFormatRGBA4444 = 2,  // format 2
    };

    // The largest pixel block Create makes (256 MiB: 8192 x 8192 pixels of 4 bytes), far above any
    // window picture, and low enough that a hostile header read from a pipe cannot claim the memory.
    static constexpr uint64_t kMaxBitmapBytes = uint64_t(1) << 28;

    CXBitmap() = default;
    // Copies pixels, mode and format; keyed values are not copied (they belong to the original).
    CXBitmap(const CXBitmap& other);
    CXBitmap& operator=(const CXBitmap& other);
    ~CXBitmap() override;

    // Mode or format of the next Create; on a bitmap with pixels reported, then set all the same.
    void SetMode(int mode);
    void SetPixelFormat(PixelFormatEnum format);
    int GetMode() const { return m_mode; }
    PixelFormatEnum GetPixelFormat() const { return m_pixelFormat; }
    uint32_t GetBytesPerPixel() const { return GetFormatBytesPerPixel(m_pixelFormat); }
    // 0 for a value that names no format.
    static uint32_t GetFormatBytesPerPixel(PixelFormatEnum format);

    // The smallest power of two >= value; 0 for 0 and for values above 2^31 (no 32-bit answer).
    static unsigned int NextPowerOfTwo(unsigned int value);
    // k for 2^k; another value is reported and answers the integer part of its base-2 logarithm (0 for
    // 0 and 1).
    static unsigned int GetPowerOfTwo(unsigned int value);

    // Zeroed pixels of a width and height in the current mode and format. Pixels already owned with the
    // same buffer and original sizes are kept as they are. ParamErr for a zero height or row length
    // and for a block above kMaxBitmapBytes (row bytes then 0); InternalFailure when memory runs out.
    [[nodiscard]] virtual CXResultCode Create(unsigned int width, unsigned int height);
    // Wraps a caller's buffer without copying (mode 1, not owned, never freed here).
    void CreateWithBuffer(unsigned int width, unsigned int height, unsigned int rowBytes, void* buffer);
    // Frees owned pixels; pixels null and every size 0.
    virtual void Destroy();
    virtual bool Exists() const { return m_pixels != nullptr; }
    // Null, reported, without pixels.
    virtual uint8_t* GetBaseAddress();
    virtual const uint8_t* GetBaseAddress() const;
    virtual uint32_t GetRowBytes() const { return m_rowBytes; }
    virtual void GetSize(unsigned int& width, unsigned int& height) const;
    virtual void GetOriginalSize(unsigned int& width, unsigned int& height) const;

    // The pixel at (x, y), 0 outside the buffer. A 32-bit word, or for format 2 the 16-bit pixel.
    unsigned int GetPixel(unsigned int x, unsigned int y) const;
    // Stores a pixel (the low 16 bits for format 2); nothing outside the buffer.
    void SetPixel(unsigned int x, unsigned int y, unsigned int value);

    // "raw" reads with LoadRawRGBA, "bmp" with LoadBitmap; any other kind answers NotImplemented.
    [[nodiscard]] CXResultCode LoadStream(CXStream& stream, const char* kind);
    // "raw": big-endian 16-bit width and height, then packed rows of 4-byte pixels, top row first.
    // RGBA puts byte 0 at bits 16-23, 1 at 8-15, 2 at 0-7, 3 at 24-31; BGRA puts byte 0 at 0-7; ARGB
    // copies the bytes as they are.
    [[nodiscard]] CXResultCode LoadRawRGBA(CXStream& stream);
    [[nodiscard]] CXResultCode LoadRawBGRA(CXStream& stream);
    [[nodiscard]] CXResultCode LoadRawARGB(CXStream& stream);
    // "bmp" with 8 (grey, the colour table not used), 24 or 32 bits a pixel, either row order.
    [[nodiscard]] CXResultCode LoadBitmap(CXStream& stream);
    // A 32-bit (with alpha) or 24-bit BMP of the buffer, rows bottom to top.
    [[nodiscard]] CXResultCode WriteBitmap(CXStream& stream, bool withAlpha);

    // Every pixel becomes the packed colour (reversed for format 1, reduced to 4 bits a channel for 2).
    void Clear(unsigned int color);
    void SetAlpha(unsigned char alpha);
    // The mean of all pixels; zero for a bitmap without pixels.
    CXColor GetAverageColor() const;
    // The bitwise or of all pixel words; 0 without pixels.
    unsigned int GetColorMask() const;
    // Moves the bytes of every pixel word: the byte at bits 24-31 to position p3, 16-23 to p2, 8-15 to
    // p1, 0-7 to p0, position k meaning bits (3 - k) * 8 upwards. (3, 2, 1, 0) reverses each word.
    void Reformat(unsigned int p3, unsigned int p2, unsigned int p1, unsigned int p0);
    // Box-filter reduction of source into target by the whole factors of their sizes. Nothing happens
    // when the target has no size or the source is smaller than the target in either direction.
    static void MipBlit(CXBitmap& target, const CXBitmap& source);

private:
    enum class RawOrder { RGBA, BGRA, ARGB };
    CXResultCode LoadRaw(CXStream& stream, RawOrder order);
    // Reports a format other than 0 under the operation's name; true when the pixels may be walked
    // as 32-bit words (formats 0 and 1).
    bool CheckWordFormat(const char* operation) const;

    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_rowBytes = 0;
    uint32_t m_originalWidth = 0;
    uint32_t m_originalHeight = 0;
    uint8_t* m_pixels = nullptr;
    int32_t m_mode = 0;
    PixelFormatEnum m_pixelFormat = kPixelFormatRGBA;
    bool m_ownsPixels = false;
};
