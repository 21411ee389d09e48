// CXImage: the image: a reference-counted holder of a platform image (CXPlatformImage), made from
// encoded file data (PNG, JPEG, TIFF, GIF, BMP, or whatever else the platform decodes), from a file,
// from a platform image, from a CXBitmap, or scaled from another image, and able to encode itself again.
// Menus and buttons show images, the drawing context draws and tiles them, and the platform services
// make them of files' icons and pasteboard items.
//
// An image that was made always holds its platform image (one reference) and never changes; every
// operation that cannot make one answers a null reference. The type hints of the readers are not used:
// the platform recognises the format from the bytes. Encoding answers NotImplemented for a type it does
// not know and InternalFailure for one the platform cannot write (GIF and JPEG 2000 here).
//
// Images are made and used on the main thread.
#pragma once

#include "foundation/Box2.h"
#include "foundation/CXReferenceCount.h"
#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "system/CXFilePath.h"

#include <cstdint>

class CXBitmap;
class CXStream;
struct CXPlatformImage;

class CXImage : public DynamicReferenceCount {
public:
    // Holds one more reference to the platform image; null for null.
    static CXAutoReference<CXImage> FromNSImage(CXPlatformImage* image);
    // Takes over a reference the caller owns (what the platform services answer); null for null.
    static CXAutoReference<CXImage> FromNewPlatformImage(CXPlatformImage* image);
    // The platform's image of a raw picture: the same as FromNSImage here (the picture keeps its
    // pixel size).
    static CXAutoReference<CXImage> FromCGImageRef(CXPlatformImage* image);
    // Decodes a byte range (null pointer or length 0: null).
    static CXAutoReference<CXImage> FromData(const char* bytes, unsigned long length, const CXString& typeHint);
    // Decodes the bytes of a string (empty: null).
    static CXAutoReference<CXImage> FromData(const CXString& bytes, const CXString& typeHint);
    // Reads exactly length bytes and decodes them (null stream, length 0 or a short read: null).
    static CXAutoReference<CXImage> FromDataStream(CXStream* stream, unsigned long length, const CXString& typeHint);
    // Reads the rest of the stream and decodes it. A stream that cannot tell how much remains gets
    // NotImplemented as its result and answers null.
    static CXAutoReference<CXImage> FromDataStream(CXStream* stream, const CXString& typeHint);
    // Reads the file whole and decodes it; null when it does not open.
    static CXAutoReference<CXImage> FromFilepath(const CXFilePath& path, const CXString& typeHint);
    // An image of a format-0 bitmap's pixels (red in the low byte), read as premultiplied; the
    // bitmap is left as it was. Null without pixels or for 16-bit pixels.
    static CXAutoReference<CXImage> FromCXBitmap(CXBitmap& bitmap);
    // The image drawn at a width and height, with an optional alignment rectangle for menus and
    // buttons. Null for a zero width or height or a null image.
    static CXAutoReference<CXImage> FromImageWithSize(CXAutoReference<CXImage> image, unsigned int width,
                                                      unsigned int height, Box2i* alignment);

    // Installs the image answers of the platform service calls (a file's icon, pasteboard images).
    // Done once, before the first image is made; calling it again does nothing.
    static void InstallPlatformServices();

    // The platform image (no reference added).
    CXPlatformImage* GetNSImage() const { return m_image; }
    CXPlatformImage* GetCGImageRef() const { return m_image; }
    // Size in points, each truncated.
    void GetSize(unsigned int& width, unsigned int& height) const;

    // The image encoded in the file format named by a type identifier: "" and "public.png" PNG,
    // "public.tiff", "com.microsoft.bmp", "com.compuserve.gif", "public.jpeg", "public.jpeg-2000".
    // Another type: empty and NotImplemented; a format the platform cannot write or an encoding that
    // gave no bytes: empty and InternalFailure. The code pointer may be null.
    CXString GetDataWithFormat(const CXString& type, CXResultCode* code) const;
    // Writes GetDataWithFormat's bytes; on failure the stream's result becomes the code and nothing
    // is written.
    void WriteToDataStream(CXStream* stream, const CXString& type) const;

private:
    explicit CXImage(CXPlatformImage* takenReference);
    ~CXImage() override;

    CXPlatformImage* m_image;
};
