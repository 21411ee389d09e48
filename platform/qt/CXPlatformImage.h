// CXPlatformImage: the platform's image object, which CXImage (ui/) wraps and the platform service
// calls answer (a file's icon, a pasteboard image). A picture of whole pixels with a size in points
// and an optional alignment rectangle, decoded from file data by the platform's codecs (PNG, JPEG,
// TIFF, GIF, BMP and whatever else is installed), copied from caller pixels, scaled, and encoded again.
//
// Reference counted (count 1 when made) and immutable once made, so it may be shared freely; a
// picture is made and read on the main thread (decoding and encoding themselves touch no shared
// state). Every factory answers null when it cannot make a picture. No Qt in this header: the Qt side
// is in CXPlatformImage_qt.h.
#pragma once

#include "foundation/Box2.h"
#include "foundation/CXReferenceCount.h"
#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "platform/qt/CageContext.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct CXPlatformImage : public DynamicReferenceCount {
public:
    // File formats for encoding, numbered as the platform's bitmap file types.
    enum FileType { kTIFF = 0, kBMP = 1, kGIF = 2, kJPEG = 3, kPNG = 4, kJPEG2000 = 5 };

    // Decodes file data; the format is recognised from the bytes. Null for null, empty or
    // undecodable data.
    static CXPlatformImage* CreateFromData(const void* bytes, size_t length);
    // A copy of caller pixels. Null for a zero size or a null pointer.
    static CXPlatformImage* CreateFromPixels(const void* pixels, uint32_t width, uint32_t height, uint32_t rowBytes,
                                             CagePixelLayout layout);
    // The source drawn at a width and height (pixels and points), with an optional alignment rectangle.
    // Null for a zero width or height.
    static CXPlatformImage* CreateScaled(const CXPlatformImage& source, uint32_t width, uint32_t height,
                                         const Box2i* alignment);
    // The desktop's icon of the file or folder at the path, size x size pixels; null when there is no
    // application object or no icon.
    static CXPlatformImage* CreateIconForFile(const char* path, int size);

    // Size in points (pixels over the device pixel ratio), each truncated.
    void GetSize(unsigned int& width, unsigned int& height) const;
    uint32_t GetPixelWidth() const;
    uint32_t GetPixelHeight() const;
    // The pixel at (x, y) as red in bits 0-7 ... alpha in 24-31, not premultiplied; 0 outside.
    uint32_t GetPixel(uint32_t x, uint32_t y) const;
    // The alignment rectangle; flagged empty when none was given.
    Box2i GetAlignmentRect() const;

    // Whether this system can encode the type.
    static bool CanEncode(FileType type);
    // The picture in the file type. InternalFailure when the platform cannot encode it (GIF and
    // JPEG 2000 here) or encoding gave no bytes; out is then empty.
    [[nodiscard]] CXResultCode Encode(FileType type, CXString& out) const;

    struct Private;
    const Private& GetPrivate() const { return *m_private; }

protected:
    // Made by the factories only; released through the reference count.
    explicit CXPlatformImage(std::unique_ptr<Private> data);
    ~CXPlatformImage() override;

private:
    std::unique_ptr<Private> m_private;
};
