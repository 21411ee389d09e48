// UIBitmap: the interface bitmap: a reference-counted CXBitmap whose pixels are kept in the byte order
// the drawing context hands to the platform unchanged (every pixel a 32-bit word with red in bits
// 24-31, green 16-23, blue 8-15 and alpha, not premultiplied, in 0-7: a format-0 bitmap with the four
// bytes of each pixel reversed; the bitmap part keeps pixel format 0). CageGraf::DrawBitmap draws it.
//
// The icon widgets load their "bmp" and "raw" pictures through LoadUIBitmap, a process-wide cache that
// shares one interface bitmap per file path: it keeps every bitmap asked for within the last 64
// requests and every one still held elsewhere; the others go when the next new bitmap is loaded. The
// cache is guarded by its own lock, held for a whole request (file read and decoding included) and
// released on every road out of it. Everything else of an interface bitmap is main-thread work.
//
// A UIBitmap is also a message target, so safe pointers to it become null when it dies.
#pragma once

#include "concurrency/CXMessage.h"
#include "foundation/CXReferenceCount.h"
#include "foundation/CXResultCode.h"
#include "system/CXFilePath.h"
#include "ui/CXBitmap.h"

#include <cstdint>

class KeyedObject;

class UIBitmap : public DynamicReferenceCount, public CXMessageTarget, public CXBitmap {
public:
    // Requests a cache entry may stay unused before a sweep removes it.
    static constexpr uint32_t kCacheKeepRequests = 64;

    UIBitmap() = default;
    ~UIBitmap() override;

    // Copies the source and reverses the bytes of every pixel. ParamErr for a source without pixels.
    [[nodiscard]] CXResultCode LoadBitmap(const CXBitmap& source);
    // Reverses the bytes of every pixel, for format-0 pixels loaded into it directly.
    void AdjustCXBitmapForUIBitmap();
    // Frees the pixels.
    void Clear();

    bool Exists() const override;
    // The size asked for when the pixels were made; 0 x 0 without pixels.
    void GetSize(unsigned int& width, unsigned int& height) const override;
    // 0 without pixels.
    uint32_t GetRowBytes() const override;
    using CXBitmap::GetBaseAddress;
    const uint8_t* GetBaseAddress() const override;
    CXString GetMessageTargetID() const override;

    // The interface bitmap whose bitmap part is the keyed object; null for null, reported for an
    // object that is no bitmap.
    static UIBitmap* CastFrom(KeyedObject* object);

    // The cached interface bitmap of the file ("bmp" or "raw" by extension), loading it when needed;
    // null when the file does not open or decode (the failed entry is retried on the next request).
    static CXAutoReference<UIBitmap> LoadUIBitmap(const CXFilePath& path);
    // Empties the cache and resets its request counter; bitmaps held elsewhere live on.
    static void UnloadUIBitmaps();

    // For tests: the number of entries (loaded or failed) and the request counter.
    static size_t GetCacheEntryCountForTesting();
    static uint32_t GetCacheTimeForTesting();
};
