/*
 * Turns file data, raw pixels, another picture or a file's icon into pictures held as a QImage,
 * then answers their size and pixels and encodes them. The factories each prepare a QImage and
 * hand it to CXPlatformImageFromQImage, which answers null for a null image, so a failed decode or
 * allocation needs no other signal. File data passes through CageReadImage and raw pixels through
 * CageWrapPixels, whose result may still lie over the caller's memory and has to be copied before
 * it is kept. Encode first asks CanEncode, whose answer depends on the formats installed with Qt.
 */
#include "platform/qt/CXPlatformImage_qt.h"

#include "foundation/CXDebug.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>

#include <limits>

namespace {

// Interface-bitmap words (red in the top byte, alpha in the bottom one) are QImage's ARGB words turned
// by one byte: rotating right by 8 moves alpha to the top and red, green, blue down one byte each.
inline uint32_t RotateRight8(uint32_t v) { return (v >> 8) | (v << 24); }

bool SizeFits(uint32_t width, uint32_t height)
{
    // The width bound keeps width * 4 within an int, so CageWrapPixels can compute it in 32 bits.
    // The total is taken in 64 bits, where it cannot wrap: 16384 x 32768 at 4 bytes a pixel is
    // exactly 2^31 and passes, one row more fails.
    return width > 0 && height > 0 && width <= static_cast<uint32_t>(std::numeric_limits<int>::max() / 4) &&
           height <= static_cast<uint32_t>(std::numeric_limits<int>::max()) &&
           static_cast<uint64_t>(width) * height * 4 <= (uint64_t(1) << 31);
}

const char* WriterFormat(CXPlatformImage::FileType type)
{
    // There is no default case: a value outside the enum falls through to null, which CanEncode
    // reads as not encodable. A new file type needs its case here.
    switch (type) {
    case CXPlatformImage::kTIFF: return "tiff";
    case CXPlatformImage::kBMP: return "bmp";
    case CXPlatformImage::kGIF: return "gif";
    case CXPlatformImage::kJPEG: return "jpeg";
    case CXPlatformImage::kPNG: return "png";
    case CXPlatformImage::kJPEG2000: return "jp2";
    }
    return nullptr;
}

// The built-in reader for the bytes' signature, or null to let QImageReader guess.
const char* BuiltInFormat(const QByteArray& head)
{
    static const char kPNG[] = "\x89PNG\r\n\x1a\n";
    if (head.startsWith(QByteArray::fromRawData(kPNG, sizeof(kPNG) - 1)))
        return "png";
    if (head.startsWith("BM"))
        return "bmp";
    return nullptr;
}

} // namespace

QImage CageReadImage(QIODevice& device)
{
    const qint64 start = device.pos();
    // peek leaves the position alone, so the reader still starts at the signature. Eight bytes are
    // just enough for the PNG signature.
    if (const char* format = BuiltInFormat(device.peek(8))) {
        QImageReader reader(&device, format);
        // Without the guess, a format no plugin names goes straight to Qt's own reader.
        reader.setAutoDetectImageFormat(false);
        QImage image = reader.read();
        // A reader that failed may have consumed bytes, so the second attempt needs the device
        // back at its start. Where it cannot seek back, the null image is the answer.
        if (!image.isNull() || !device.seek(start))
            return image;
    }
    QImageReader reader(&device);
    return reader.read();
}

QImage CageWrapPixels(const void* pixels, uint32_t width, uint32_t height, uint32_t rowBytes, CagePixelLayout layout,
                      bool& converted)
{
    converted = false;
    if (!pixels || !SizeFits(width, height) || rowBytes < width * 4)
        return QImage();
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const auto* bytes = static_cast<const uchar*>(pixels);
    switch (layout) {
    case CagePixelLayout::kRGBA:
        // Nothing is copied in this case or the next two: the QImage refers to the caller's
        // memory, and rowBytes allows padding after each row's pixels.
        return QImage(bytes, w, h, static_cast<qsizetype>(rowBytes), QImage::Format_RGBA8888);
    case CagePixelLayout::kRGBAPremultiplied:
        return QImage(bytes, w, h, static_cast<qsizetype>(rowBytes), QImage::Format_RGBA8888_Premultiplied);
    case CagePixelLayout::kRGB32:
        return QImage(bytes, w, h, static_cast<qsizetype>(rowBytes), QImage::Format_RGB32);
    case CagePixelLayout::kABGR:
    case CagePixelLayout::kABGRPremultiplied: {
        QImage image(w, h, layout == CagePixelLayout::kABGR ? QImage::Format_ARGB32
                                                              : QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return image;
        for (int y = 0; y < h; ++y) {
            // Source rows are rowBytes apart while the target has its own stride, so each row is
            // located separately. A source word 0x112233FF becomes 0xFF112233.
            const auto* source = reinterpret_cast<const uint32_t*>(bytes + static_cast<size_t>(y) * rowBytes);
            auto* target = reinterpret_cast<uint32_t*>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                target[x] = RotateRight8(source[x]);
        }
        converted = true;
        return image;
    }
    }
    return QImage();
}

CXPlatformImage::CXPlatformImage(std::unique_ptr<Private> data) : m_private(std::move(data)) {}
// Defaulted here rather than in the header because unique_ptr can delete Private only where that
// type is complete.
CXPlatformImage::~CXPlatformImage() = default;

CXPlatformImage* CXPlatformImageFromQImage(const QImage& image, const Box2i* alignment)
{
    if (image.isNull())
        return nullptr;
    struct Maker : CXPlatformImage {
        explicit Maker(std::unique_ptr<Private> data) : CXPlatformImage(std::move(data)) {}
    };
    auto data = std::make_unique<CXPlatformImage::Private>();
    // Copying a QImage shares its pixel data, so an image laid over caller memory must be
    // deep-copied before it gets here.
    data->image = image;
    if (alignment)
        data->alignment = *alignment;
    // Maker only opens the private constructor to this function; it adds nothing to the object.
    return new Maker(std::move(data));
}

CXPlatformImage* CXPlatformImage::CreateFromData(const void* bytes, size_t length)
{
    if (!bytes || length == 0 || length > static_cast<size_t>(std::numeric_limits<int>::max()))
        return nullptr;
    // fromRawData does not copy, so the caller's bytes must stay valid until decoding is done.
    QByteArray data = QByteArray::fromRawData(static_cast<const char*>(bytes), static_cast<qsizetype>(length));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // A hostile header may claim an enormous picture; Qt's reader refuses above its allocation limit.
    QImage image = CageReadImage(buffer);
    if (image.isNull())
        return nullptr;
    // Detach from the caller's bytes (a decoder may keep nothing, but be sure).
    image.detach();
    return CXPlatformImageFromQImage(image);
}

CXPlatformImage* CXPlatformImage::CreateFromPixels(const void* pixels, uint32_t width, uint32_t height,
                                                   uint32_t rowBytes, CagePixelLayout layout)
{
    bool converted = false;
    QImage image = CageWrapPixels(pixels, width, height, rowBytes, layout, converted);
    if (image.isNull())
        return nullptr;
    // A converted image already owns its pixels; a wrapped one needs copy(), or the picture would
    // point into memory the caller may free.
    return CXPlatformImageFromQImage(converted ? image : image.copy());
}

CXPlatformImage* CXPlatformImage::CreateScaled(const CXPlatformImage& source, uint32_t width, uint32_t height,
                                               const Box2i* alignment)
{
    if (!SizeFits(width, height))
        return nullptr;
    const QImage& from = source.m_private->image;
    QImage scaled(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    if (scaled.isNull())
        return nullptr;
    // A new QImage has undefined contents and drawImage blends over what is there, so the canvas
    // must be cleared first. The source is stretched to fill it, without keeping its proportions:
    // 300 x 100 drawn at 50 x 50 is squeezed sideways.
    scaled.fill(Qt::transparent);
    {
        QPainter painter(&scaled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(0, 0, width, height), from, QRectF(0, 0, from.width(), from.height()));
    }
    return CXPlatformImageFromQImage(scaled, alignment);
}

CXPlatformImage* CXPlatformImage::CreateIconForFile(const char* path, int size)
{
    // QPixmap needs a QGuiApplication; a plain QCoreApplication fails the cast and gives null.
    if (!path || !*path || size <= 0 || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    QFileIconProvider provider;
    QIcon icon = provider.icon(QFileInfo(QString::fromUtf8(path)));
    if (icon.isNull())
        return nullptr;
    QPixmap pixmap = icon.pixmap(size, size);
    if (pixmap.isNull())
        return nullptr;
    QImage image = pixmap.toImage();
    // With the ratio at 1, GetSize answers the pixel size: a 64-pixel image left at ratio 2 would
    // report 32.
    image.setDevicePixelRatio(1);
    return CXPlatformImageFromQImage(image);
}

void CXPlatformImage::GetSize(unsigned int& width, unsigned int& height) const
{
    const QImage& image = m_private->image;
    // The fallback to 1 keeps the division below defined. An image 65 pixels wide at ratio 2
    // reports 32.
    const double ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    width = static_cast<unsigned int>(image.width() / ratio);
    height = static_cast<unsigned int>(image.height() / ratio);
}

uint32_t CXPlatformImage::GetPixelWidth() const { return static_cast<uint32_t>(m_private->image.width()); }
uint32_t CXPlatformImage::GetPixelHeight() const { return static_cast<uint32_t>(m_private->image.height()); }

uint32_t CXPlatformImage::GetPixel(uint32_t x, uint32_t y) const
{
    const QImage& image = m_private->image;
    // The 0 given outside the picture is also what a fully transparent black pixel gives, so
    // callers that must tell them apart check the bounds themselves.
    if (x >= static_cast<uint32_t>(image.width()) || y >= static_cast<uint32_t>(image.height()))
        return 0;
    // pixelColor answers the colour without premultiplication whatever the image's format.
    QColor color = image.pixelColor(static_cast<int>(x), static_cast<int>(y));
    return static_cast<uint32_t>(color.red()) | static_cast<uint32_t>(color.green()) << 8 |
           static_cast<uint32_t>(color.blue()) << 16 | static_cast<uint32_t>(color.alpha()) << 24;
}

Box2i CXPlatformImage::GetAlignmentRect() const { return m_private->alignment; }

bool CXPlatformImage::CanEncode(FileType type)
{
    const char* format = WriterFormat(type);
    return format && QImageWriter::supportedImageFormats().contains(QByteArray(format));
}

CXResultCode CXPlatformImage::Encode(FileType type, CXString& out) const
{
    // Cleared before the first check, so that each failure return leaves out empty.
    out = CXString();
    if (!CanEncode(type))
        return CXResultCode::InternalFailure;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, WriterFormat(type));
    QImage image = m_private->image;
    // JPEG carries no alpha: flatten onto white rather than let transparent pixels turn black.
    if ((type == kJPEG) && image.hasAlphaChannel()) {
        // Drawing blends by alpha: black at alpha 128 over white comes out mid-grey. Only the
        // local image is replaced by the flat one; the stored picture keeps its alpha.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = flat;
    }
    if (!writer.write(image) || bytes.isEmpty())
        return CXResultCode::InternalFailure;
    // The length is passed along because encoded data can contain zero bytes, so a terminator
    // could not mark its end.
    out = CXString(bytes.constData(), static_cast<unsigned long>(bytes.size()));
    return CXResultCode::OK;
}
