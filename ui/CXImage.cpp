/*
 * Wraps platform images in reference-counted objects and converts between them and encoded bytes,
 * streams, files and bitmaps. The readers narrow down step by step: a file becomes a stream, a
 * stream becomes a byte range, and the byte range is decoded by the platform. Every factory ends
 * in the one that takes over a platform reference and turns null into a null result, so a finished
 * object always has an image to use. Separate helper functions answer the platform service calls
 * for file icons and pasteboard pictures, and are registered once.
 */
#include "ui/CXImage.h"

#include "platform/qt/CXPlatformImage.h"
#include "platform/qt/CagePasteboard.h"
#include "streams/CXStream.h"
#include "streams/CXStreamFile.h"
#include "system/CXSystemCall.h"
#include "ui/CXBitmap.h"
#include "ui/KolmSoup.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads are made in pieces of this size, so that a length claimed by a caller or a stream never
// allocates more than the bytes that really arrive (plus one piece).
constexpr unsigned long kReadPiece = 64 * 1024;

struct TypeRow {
    const char* type;
    CXPlatformImage::FileType fileType;
};

// Searched from the top for an exact match; a type without a row is refused before the platform is
// asked to encode anything.
const TypeRow kTypes[] = {
    {"", CXPlatformImage::kPNG},
    {"public.tiff", CXPlatformImage::kTIFF},
    {"com.microsoft.bmp", CXPlatformImage::kBMP},
    {"com.compuserve.gif", CXPlatformImage::kGIF},
    {"public.jpeg", CXPlatformImage::kJPEG},
    {"public.png", CXPlatformImage::kPNG},
    {"public.jpeg-2000", CXPlatformImage::kJPEG2000},
};

// Pasteboard types that carry an encoded picture, in the order they are preferred.
const char* const kPasteboardImageTypes[] = {"image/png", "image/tiff", "image/jpeg", "image/bmp", "image/gif",
                                             "image/webp", "application/x-qt-image"};

// --- The image services of the platform service calls ---

CXPlatformImage* IconForFile(const CXFilePath& path) { return CXPlatformImage::CreateIconForFile(path.c_str(), 16); }

// Looks only at the type names on offer and decodes nothing, so a yes does not promise that
// ImageFromSoupItem can make a picture. Only item 0 can be an image.
bool IsSoupItemImage(KolmSoup* soup, int item)
{
    if (!soup || item != 0 || !soup->GetPasteboard())
        return false;
    std::vector<CXString> present = soup->GetPasteboard()->GetTypes();
    for (const char* type : kPasteboardImageTypes) {
        for (const CXString& candidate : present) {
            if (strcmp(candidate.GetCString(), type) == 0)
                return true;
        }
    }
    return false;
}

// Tries the types in order of preference until one decodes. A type that is absent, empty or
// undecodable only moves the search on: broken PNG data still lets a TIFF version be used. On
// success the caller owns the new image's reference; on failure the image is null.
bool ImageFromSoupItem(KolmSoup* soup, int item, CXPlatformImage*& image)
{
    image = nullptr;
    if (!soup || item != 0 || !soup->GetPasteboard())
        return false;
    std::vector<char> bytes;
    for (const char* type : kPasteboardImageTypes) {
        if (!soup->GetPasteboard()->GetData(CXString(type), bytes) || bytes.empty())
            continue;
        image = CXPlatformImage::CreateFromData(bytes.data(), bytes.size());
        if (image)
            return true;
    }
    return false;
}

// Installed when the first image code is linked in, so that the service calls answer real images
// without the start-up having to remember it; InstallPlatformServices does the same explicitly.
std::atomic<bool> s_servicesInstalled{false};
// The comma expression exists for its side effect: initialising this constant runs the
// installation.
const bool s_installAtStart = (CXImage::InstallPlatformServices(), true);

} // namespace

void CXImage::InstallPlatformServices()
{
    // The exchange sets the flag and reads its old value in one step, so just one caller goes on
    // to install.
    if (s_servicesInstalled.exchange(true))
        return;
    CXSystemCall::ImageServices services;
    services.iconForFile = &IconForFile;
    services.isSoupItemImage = &IsSoupItemImage;
    services.imageFromSoupItem = &ImageFromSoupItem;
    CXSystemCall::SetImageServices(services);
}

// Adds no reference: it keeps the one handed in, and the destructor gives it back.
CXImage::CXImage(CXPlatformImage* takenReference) : m_image(takenReference) {}

CXImage::~CXImage()
{
    if (m_image)
        m_image->RemoveReference();
}

CXAutoReference<CXImage> CXImage::FromNewPlatformImage(CXPlatformImage* image)
{
    if (!image)
        return CXAutoReference<CXImage>();
    return CXAutoReference<CXImage>::SwallowNew(new CXImage(image));
}

// The added reference is the one the new object takes over, so the caller's own reference stays
// the caller's.
CXAutoReference<CXImage> CXImage::FromNSImage(CXPlatformImage* image)
{
    if (!image)
        return CXAutoReference<CXImage>();
    image->AddReference();
    return FromNewPlatformImage(image);
}

CXAutoReference<CXImage> CXImage::FromCGImageRef(CXPlatformImage* image) { return FromNSImage(image); }

CXAutoReference<CXImage> CXImage::FromData(const char* bytes, unsigned long length, const CXString& /*typeHint*/)
{
    if (!bytes || length == 0)
        return CXAutoReference<CXImage>();
    return FromNewPlatformImage(CXPlatformImage::CreateFromData(bytes, length));
}

CXAutoReference<CXImage> CXImage::FromData(const CXString& bytes, const CXString& typeHint)
{
    if (bytes.GetLength() == 0)
        return CXAutoReference<CXImage>();
    return FromData(bytes.GetCString(), bytes.GetLength(), typeHint);
}

// Reads in pieces and decodes only when every byte asked for has arrived. A length of 150000 is
// read as 65536, 65536 and 18928 bytes.
CXAutoReference<CXImage> CXImage::FromDataStream(CXStream* stream, unsigned long length, const CXString& typeHint)
{
    if (!stream || length == 0)
        return CXAutoReference<CXImage>();
    unsigned long long remaining = 0;
    // A stream that cannot tell its remaining size skips this shortcut, and the loop finds out how
    // much there is.
    if (stream->GetRemainingSize(remaining) && remaining < length)
        return CXAutoReference<CXImage>(); // a short read, known before anything is allocated
    std::string bytes;
    while (bytes.size() < length) {
        const unsigned long piece = std::min<unsigned long>(kReadPiece, length - bytes.size());
        const size_t at = bytes.size();
        bytes.resize(at + piece);
        const unsigned long long got = stream->Read(&bytes[at], piece);
        // Cuts the string back to what was really read, so its size counts received bytes only and
        // the check after the loop can detect a short read.
        bytes.resize(at + static_cast<size_t>(got));
        if (got < piece)
            break;
    }
    if (bytes.size() != length)
        return CXAutoReference<CXImage>();
    return FromData(bytes.data(), length, typeHint);
}

CXAutoReference<CXImage> CXImage::FromDataStream(CXStream* stream, const CXString& typeHint)
{
    if (!stream)
        return CXAutoReference<CXImage>();
    unsigned long long remaining = 0;
    if (!stream->GetRemainingSize(remaining)) {
        stream->SetLastResult(CXResultCode::NotImplemented);
        return CXAutoReference<CXImage>();
    }
    // Matters where unsigned long has 32 bits: there a remaining size of 2^32 + 10 would be cast
    // to 10 and only the first bytes would be read.
    if (remaining == 0 || remaining > static_cast<unsigned long long>(~0ul))
        return CXAutoReference<CXImage>();
    return FromDataStream(stream, static_cast<unsigned long>(remaining), typeHint);
}

CXAutoReference<CXImage> CXImage::FromFilepath(const CXFilePath& path, const CXString& typeHint)
{
    CXStreamFile file;
    if (!file.Open(path.c_str(), CXStreamFile::OPEN_READ))
        return CXAutoReference<CXImage>();
    return FromDataStream(&file, typeHint);
}

CXAutoReference<CXImage> CXImage::FromCXBitmap(CXBitmap& bitmap)
{
    // The pixel layout passed below has four bytes per pixel, so other depths are turned away.
    if (!bitmap.Exists() || bitmap.GetBytesPerPixel() != 4)
        return CXAutoReference<CXImage>();
    unsigned int width = 0;
    unsigned int height = 0;
    // The qualified calls here and below use CXBitmap's own versions, even if a derived class
    // overrides them.
    bitmap.CXBitmap::GetSize(width, height);
    // Format-0 words (red in the low byte) are the bytes red, green, blue, alpha; the picture reads
    // them as premultiplied, as a bitmap context over the reversed words would.
    return FromNewPlatformImage(CXPlatformImage::CreateFromPixels(bitmap.CXBitmap::GetBaseAddress(), width, height,
                                                                  bitmap.CXBitmap::GetRowBytes(),
                                                                  CagePixelLayout::kRGBAPremultiplied));
}

// The source is held by value, which keeps it alive during the drawing; the result is a separate
// image.
CXAutoReference<CXImage> CXImage::FromImageWithSize(CXAutoReference<CXImage> image, unsigned int width,
                                                    unsigned int height, Box2i* alignment)
{
    if (width == 0 || height == 0 || !image)
        return CXAutoReference<CXImage>();
    return FromNewPlatformImage(CXPlatformImage::CreateScaled(*image->m_image, width, height, alignment));
}

// Needs no null check, since the factories never build an object around a null image.
void CXImage::GetSize(unsigned int& width, unsigned int& height) const { m_image->GetSize(width, height); }

CXString CXImage::GetDataWithFormat(const CXString& type, CXResultCode* code) const
{
    const TypeRow* row = nullptr;
    for (const TypeRow& candidate : kTypes) {
        // strcmp stops at the first zero byte, so the length is compared too: "public.png"
        // followed by a zero byte and one more character has length 12, not 10, and is refused.
        if (strcmp(candidate.type, type.GetCString()) == 0 && type.GetLength() == strlen(candidate.type)) {
            row = &candidate;
            break;
        }
    }
    if (!row) {
        if (code)
            *code = CXResultCode::NotImplemented;
        return CXString();
    }
    CXString bytes;
    CXResultCode result = m_image->Encode(row->fileType, bytes);
    if (code)
        *code = result;
    // Any bytes left by a failed encoding are dropped, so the result is empty whenever the code is
    // a failure.
    return result.IsFailure() ? CXString() : bytes;
}

// The whole picture is encoded before the stream is written to, so a failed encoding cannot leave
// part of a picture in it.
void CXImage::WriteToDataStream(CXStream* stream, const CXString& type) const
{
    if (!stream)
        return;
    CXResultCode code = CXResultCode::OK;
    CXString bytes = GetDataWithFormat(type, &code);
    if (code.IsFailure()) {
        stream->SetLastResult(code);
        return;
    }
    (void)stream->Write(bytes.GetCString(), bytes.GetLength()); // a short write is in the stream's result
}
