#include "ui/CXBitmap.h"

#include "foundation/CXDebug.h"
#include "streams/CXStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

const uint32_t g_formatBytesPerPixel[3] = {4, 4, 2};

namespace {

uint64_t NextPowerOfTwo64(uint64_t value)
{
    if (value == 0)
        return 0;
    uint64_t power = 1;
    while (power < value)
        power <<= 1;
    return power;
}

uint32_t LoadLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void StoreLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void StoreLE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint32_t ByteSwap32(uint32_t v) { return __builtin_bswap32(v); }

// Blue, green, red, alpha bytes (BMP order) to a format-0 word: swaps the bytes at 0-7 and 16-23 of
// the little-endian load.
inline uint32_t SwapRedBlue(uint32_t v) { return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16); }

// Bytes a picture needs from a stream, and whether a stream that can tell still holds them. Checked
// before anything is allocated, so a header that claims a huge picture in a short file costs nothing.
bool StreamHolds(const CXStream& stream, uint64_t needed)
{
    unsigned long long remaining = 0;
    return !stream.GetRemainingSize(remaining) || remaining >= needed;
}

// Reads until size bytes have come or a read brings nothing: streams that deliver in pieces (pipes,
// sockets) answer a read with what is there so far.
unsigned long long ReadFully(CXStream& stream, void* destination, unsigned long long size)
{
    auto* out = static_cast<uint8_t*>(destination);
    unsigned long long total = 0;
    while (total < size) {
        const unsigned long long got = stream.Read(out + total, size - total);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// One row of a "raw" file in RGBA or BGRA byte order, widened into format-0 words. A pixel cut short
// keeps the bytes of the one before it in the row that were not read; the first starts from zero.
void ReadRawRow(CXStream& stream, std::vector<uint8_t>& fileRow, uint8_t* row, unsigned int width, bool rgba)
{
    const unsigned long long rowGot = ReadFully(stream, fileRow.data(), fileRow.size());
    uint8_t pixel[4] = {0, 0, 0, 0};
    for (unsigned int x = 0; x < width; ++x) {
        const uint64_t offset = uint64_t(x) * 4;
        if (offset + 4 <= rowGot)
            memcpy(pixel, &fileRow[offset], 4);
        else if (offset < rowGot)
            memcpy(pixel, &fileRow[offset], static_cast<size_t>(rowGot - offset));
        const uint32_t word = rgba ? (uint32_t(pixel[3]) << 24) | (uint32_t(pixel[0]) << 16) |
                                         (uint32_t(pixel[1]) << 8) | pixel[2]
                                   : (uint32_t(pixel[3]) << 24) | (uint32_t(pixel[2]) << 16) |
                                         (uint32_t(pixel[1]) << 8) | pixel[0];
        memcpy(row + offset, &word, 4);
    }
}

} // namespace

// --- construction, copy ---

CXBitmap::CXBitmap(const CXBitmap& other) : KeyedObject() { *this = other; }

CXBitmap& CXBitmap::operator=(const CXBitmap& other)
{
    if (&other == this)
        return *this;
    Destroy();
    if (!other.Exists())
        return *this;
    m_mode = other.m_mode;
    m_pixelFormat = other.m_pixelFormat;
    unsigned int originalWidth = 0, originalHeight = 0;
    other.GetOriginalSize(originalWidth, originalHeight);
    const CXResultCode result = Create(originalWidth, originalHeight);
    if (result.IsFailure()) {
        CXDebugPrint("CXBitmap::operator= > failed with error %d", result.GetCode());
        Destroy();
        return *this;
    }
    const uint32_t ourRowBytes = GetRowBytes();
    const uint32_t theirRowBytes = other.GetRowBytes();
    if (ourRowBytes != theirRowBytes)
        CXDebugBreak("CXBitmap::operator= > pitch mismatched");
    // A wrapped caller's buffer may have another stride: each row copies what both rows hold.
    const uint32_t rowLength = std::min(ourRowBytes, theirRowBytes);
    unsigned int ourWidth = 0, ourHeight = 0, theirWidth = 0, theirHeight = 0;
    GetSize(ourWidth, ourHeight);
    other.GetSize(theirWidth, theirHeight);
    const uint32_t rows = std::min(ourHeight, theirHeight);
    uint8_t* destination = GetBaseAddress();
    const uint8_t* source = other.GetBaseAddress();
    for (uint32_t y = 0; y < rows; ++y)
        memcpy(destination + static_cast<size_t>(y) * ourRowBytes, source + static_cast<size_t>(y) * theirRowBytes,
               rowLength);
    return *this;
}

CXBitmap::~CXBitmap()
{
    if (m_ownsPixels)
        free(m_pixels);
}

void CXBitmap::SetMode(int mode)
{
    if (m_pixels)
        CXDebugBreak("CXBitmap::SetMode> Cannot be used on an existing buffer");
    m_mode = mode;
}

void CXBitmap::SetPixelFormat(PixelFormatEnum format)
{
    if (m_pixels)
        CXDebugBreak("CXBitmap::SetPixelFormat> Cannot be used on an existing buffer");
    m_pixelFormat = format;
}

uint32_t CXBitmap::GetFormatBytesPerPixel(PixelFormatEnum format)
{
    const auto index = static_cast<uint32_t>(format);
    return index < 3 ? g_formatBytesPerPixel[index] : 0;
}

unsigned int CXBitmap::NextPowerOfTwo(unsigned int value)
{
    const uint64_t power = NextPowerOfTwo64(value);
    return power > 0xFFFFFFFFu ? 0 : static_cast<unsigned int>(power);
}

unsigned int CXBitmap::GetPowerOfTwo(unsigned int value)
{
    unsigned int exponent = 0;
    while (exponent < 31 && (1u << (exponent + 1)) <= value)
        ++exponent;
    if (value == 0 || (value & (value - 1)) != 0)
        CXDebugBreak("GetPowerOfTwo> %d not a power of 2", static_cast<int>(value));
    return exponent;
}

// --- buffer ---

CXResultCode CXBitmap::Create(unsigned int width, unsigned int height)
{
    const uint64_t bytesPerPixel = GetBytesPerPixel();
    uint64_t bufferWidth = width;
    uint64_t bufferHeight = height;
    uint64_t rowBytes;
    if (m_mode == 0) {
        rowBytes = (bufferWidth * bytesPerPixel + 31) & ~uint64_t(31);
    } else if (m_mode == 2) {
        bufferWidth = std::max<uint64_t>(NextPowerOfTwo64(width), 8);
        bufferHeight = NextPowerOfTwo64(height);
        rowBytes = bufferWidth * bytesPerPixel;
    } else {
        rowBytes = bufferWidth * bytesPerPixel;
    }

    if (m_pixels && m_ownsPixels && bufferWidth == m_width && bufferHeight == m_height && width == m_originalWidth &&
        height == m_originalHeight && rowBytes == m_rowBytes)
        return CXResultCode::OK;
    Destroy();

    if (bufferHeight == 0 || rowBytes == 0) {
        CXDebugPrint("CXBitmap::Create> invalid size (w=%d, h=%d)", static_cast<int>(bufferWidth),
                     static_cast<int>(bufferHeight));
        m_rowBytes = 0;
        return CXResultCode::ParamErr;
    }
    // Each factor is below 2^34, so the product cannot wrap 64 bits.
    if (bufferWidth > 0xFFFFFFFFu || bufferHeight > 0xFFFFFFFFu || rowBytes > 0xFFFFFFFFu ||
        rowBytes * bufferHeight > kMaxBitmapBytes) {
        CXDebugPrint("CXBitmap::Create> invalid size (w=%llu, h=%llu): more than %llu bytes",
                     static_cast<unsigned long long>(bufferWidth), static_cast<unsigned long long>(bufferHeight),
                     static_cast<unsigned long long>(kMaxBitmapBytes));
        m_rowBytes = 0;
        return CXResultCode::ParamErr;
    }
    auto* pixels = static_cast<uint8_t*>(calloc(static_cast<size_t>(rowBytes * bufferHeight), 1));
    if (!pixels) {
        CXDebugPrint("CXBitmap::Create> out of memory (w=%llu, h=%llu)", static_cast<unsigned long long>(bufferWidth),
                     static_cast<unsigned long long>(bufferHeight));
        m_rowBytes = 0;
        return CXResultCode::InternalFailure;
    }
    m_pixels = pixels;
    m_width = static_cast<uint32_t>(bufferWidth);
    m_height = static_cast<uint32_t>(bufferHeight);
    m_rowBytes = static_cast<uint32_t>(rowBytes);
    m_originalWidth = width;
    m_originalHeight = height;
    m_ownsPixels = true;
    return CXResultCode::OK;
}

void CXBitmap::CreateWithBuffer(unsigned int width, unsigned int height, unsigned int rowBytes, void* buffer)
{
    Destroy();
    m_pixels = static_cast<uint8_t*>(buffer);
    m_width = m_originalWidth = width;
    m_height = m_originalHeight = height;
    m_rowBytes = rowBytes;
    m_mode = 1;
    m_ownsPixels = false;
}

void CXBitmap::Destroy()
{
    if (m_ownsPixels)
        free(m_pixels);
    m_pixels = nullptr;
    m_ownsPixels = false;
    m_width = m_height = m_rowBytes = m_originalWidth = m_originalHeight = 0;
}

uint8_t* CXBitmap::GetBaseAddress()
{
    if (!m_pixels)
        CXDebugBreak("CXBitmap::GetBaseAddress> CXBitmap not created");
    return m_pixels;
}

const uint8_t* CXBitmap::GetBaseAddress() const
{
    if (!m_pixels)
        CXDebugBreak("CXBitmap::GetBaseAddress> CXBitmap not created");
    return m_pixels;
}

void CXBitmap::GetSize(unsigned int& width, unsigned int& height) const
{
    width = m_width;
    height = m_height;
}

void CXBitmap::GetOriginalSize(unsigned int& width, unsigned int& height) const
{
    width = m_originalWidth;
    height = m_originalHeight;
}

unsigned int CXBitmap::GetPixel(unsigned int x, unsigned int y) const
{
    unsigned int width = 0, height = 0;
    GetSize(width, height);
    if (x >= width || y >= height || !Exists())
        return 0;
    const uint8_t* row = GetBaseAddress() + static_cast<size_t>(y) * GetRowBytes();
    // Pixels are addressed by their own width, so a 16-bit row is never read past its end.
    if (GetBytesPerPixel() == 2) {
        uint16_t value;
        memcpy(&value, row + static_cast<size_t>(x) * 2, 2);
        return value;
    }
    uint32_t value;
    memcpy(&value, row + static_cast<size_t>(x) * 4, 4);
    return value;
}

void CXBitmap::SetPixel(unsigned int x, unsigned int y, unsigned int value)
{
    unsigned int width = 0, height = 0;
    GetSize(width, height);
    if (x >= width || y >= height || !Exists())
        return;
    uint8_t* row = GetBaseAddress() + static_cast<size_t>(y) * GetRowBytes();
    if (GetBytesPerPixel() == 2) {
        const auto small = static_cast<uint16_t>(value);
        memcpy(row + static_cast<size_t>(x) * 2, &small, 2);
        return;
    }
    memcpy(row + static_cast<size_t>(x) * 4, &value, 4);
}

// --- files ---

CXResultCode CXBitmap::LoadStream(CXStream& stream, const char* kind)
{
    if (kind && strcmp(kind, "raw") == 0)
        return LoadRawRGBA(stream);
    if (kind && strcmp(kind, "bmp") == 0)
        return LoadBitmap(stream);
    return CXResultCode::NotImplemented;
}

CXResultCode CXBitmap::LoadRawRGBA(CXStream& stream) { return LoadRaw(stream, RawOrder::RGBA); }
CXResultCode CXBitmap::LoadRawBGRA(CXStream& stream) { return LoadRaw(stream, RawOrder::BGRA); }
CXResultCode CXBitmap::LoadRawARGB(CXStream& stream) { return LoadRaw(stream, RawOrder::ARGB); }

CXResultCode CXBitmap::LoadRaw(CXStream& stream, RawOrder order)
{
    Destroy();
    SetPixelFormat(kPixelFormatRGBA);

    uint8_t header[4] = {0, 0, 0, 0};
    const unsigned long long got = ReadFully(stream, header, 4);
    const unsigned int width = got >= 2 ? (header[0] << 8) | header[1] : 0;
    const unsigned int height = got >= 4 ? (header[2] << 8) | header[3] : 0;
    if (stream.GetLastResult().IsFailure())
        return stream.GetLastResult();

    const uint64_t fileRowBytes = uint64_t(width) * 4;
    if (!StreamHolds(stream, fileRowBytes * height)) {
        CXDebugPrint("CXBitmap::LoadRaw> file too short for %u x %u pixels", width, height);
        return CXResultCode::Eof;
    }
    const CXResultCode created = Create(width, height);
    if (created.IsFailure())
        return created;

    uint8_t* base = GetBaseAddress();
    const uint32_t rowBytes = GetRowBytes();
    std::vector<uint8_t> fileRow(order == RawOrder::ARGB ? 0 : static_cast<size_t>(fileRowBytes));
    for (unsigned int y = 0; y < height; ++y) {
        uint8_t* row = base + static_cast<size_t>(y) * rowBytes;
        if (order == RawOrder::ARGB) {
            (void)ReadFully(stream, row, fileRowBytes);  // a shortage leaves zeros; the stream's result tells
        } else {
            ReadRawRow(stream, fileRow, row, width, order == RawOrder::RGBA);
        }
        // Once the stream has failed every later row would read nothing and stay zero, as Create made it.
        if (stream.GetLastResult().IsFailure())
            break;
    }
    return stream.GetLastResult();
}

CXResultCode CXBitmap::LoadBitmap(CXStream& stream)
{
    Destroy();
    SetPixelFormat(kPixelFormatRGBA);
    if (!stream.HasCaps(CXStream::STATE_OPEN)) {
        CXDebugPrint("CXBitmap::LoadBitmap> stream not open");
        return CXResultCode::NodeRemoved;
    }

    // File header and the start of the info header: type, file size, reserved, data offset, header
    // size, width, height, planes, bits a pixel. A field not read whole is 0.
    uint8_t header[30];
    memset(header, 0, sizeof(header));
    const unsigned long long got = ReadFully(stream, header, sizeof(header));
    if (got < sizeof(header)) {
        static const uint8_t fieldEnds[] = {2, 6, 10, 14, 18, 22, 26, 28, 30};
        uint8_t start = 0;
        for (uint8_t end : fieldEnds) {
            if (got < end)
                memset(header + start, 0, end - start);
            start = end;
        }
    }
    const uint16_t fileType = LoadLE16(header);
    const uint32_t dataOffset = LoadLE32(header + 10);
    const auto width = static_cast<int32_t>(LoadLE32(header + 18));
    const auto height = static_cast<int32_t>(LoadLE32(header + 22));
    const uint16_t bitCount = LoadLE16(header + 28);

    if (fileType != 0x4D42) {
        CXDebugPrint("CXBitmap::LoadBitmap> Unrecognised BMP file header (possibly big-endian) or not BMP file "
                     "(bfType=0x%x)",
                     fileType);
        return CXResultCode::NotImplemented;
    }
    // Past the rest of the info header and any colour table; an offset below 30 wraps to a huge skip,
    // which runs into the end of the stream.
    (void)stream.ReadDiscard(static_cast<uint32_t>(dataOffset - 30u));
    if (stream.GetLastResult().IsFailure()) {
        CXDebugPrint("CXBitmap::LoadBitmap> Stream read error while reading bitmap header");
        return stream.GetLastResult();
    }
    if (bitCount != 8 && bitCount != 24 && bitCount != 32) {
        CXDebugPrint("CXBitmap::LoadBitmap> Unsupported bit count (%d)", bitCount);
        return CXResultCode::BadFormat;
    }

    const bool topDown = height < 0;
    const uint64_t rows = topDown ? uint64_t(-static_cast<int64_t>(height)) : uint64_t(height);
    if (width <= 0 || rows == 0) {
        CXDebugPrint("CXBitmap::LoadBitmap> Invalid size (w=%d, h=%d)", width, height);
        return CXResultCode::BadFormat;
    }
    const uint64_t bytesPerPixel = bitCount / 8;
    const uint64_t pixelBytes = uint64_t(width) * bytesPerPixel;
    const uint64_t fileRowBytes = (pixelBytes + 3) & ~uint64_t(3);
    // The last row's padding is not required: some writers leave it out.
    if (!StreamHolds(stream, fileRowBytes * (rows - 1) + pixelBytes)) {
        CXDebugPrint("CXBitmap::LoadBitmap> file too short for %d x %llu pixels", width,
                     static_cast<unsigned long long>(rows));
        return CXResultCode::Eof;
    }
    const CXResultCode created = Create(static_cast<unsigned int>(width), static_cast<unsigned int>(rows));
    if (created.IsFailure())
        return created;

    uint8_t* base = GetBaseAddress();
    const uint32_t rowBytes = GetRowBytes();
    const auto pixelCount = static_cast<uint32_t>(width);
    std::vector<uint8_t> fileRow(bitCount == 32 ? 0 : static_cast<size_t>(fileRowBytes));
    for (uint64_t r = 0; r < rows; ++r) {
        const uint64_t y = topDown ? r : rows - 1 - r;
        uint8_t* row = base + static_cast<size_t>(y) * rowBytes;
        if (bitCount == 32) {
            // Straight into the buffer, then the red and blue bytes change places in place.
            const unsigned long long rowGot = ReadFully(stream, row, pixelBytes);
            const uint64_t whole = rowGot / 4;
            memset(row + whole * 4, 0, static_cast<size_t>(pixelBytes - whole * 4));
            auto* words = reinterpret_cast<uint32_t*>(row);
            for (uint64_t x = 0; x < whole; ++x)
                words[x] = SwapRedBlue(words[x]);
            if (stream.GetLastResult().IsFailure())
                break;
            continue;
        }
        // 24 and 8 bits: the row with its padding into a scratch row, then widened. The last row's
        // padding is not read, so a file that leaves it out still reads whole.
        const unsigned long long rowGot =
            ReadFully(stream, fileRow.data(), r + 1 == rows ? pixelBytes : fileRowBytes);
        const uint64_t whole = std::min<uint64_t>(rowGot / bytesPerPixel, pixelCount);
        auto* words = reinterpret_cast<uint32_t*>(row);
        const uint8_t* in = fileRow.data();
        if (bitCount == 24) {
            for (uint64_t x = 0; x < whole; ++x, in += 3)
                words[x] = 0xFF000000u | (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
        } else {
            for (uint64_t x = 0; x < whole; ++x)
                words[x] = 0xFF000000u | (uint32_t(in[x]) * 0x010101u);
        }
        if (stream.GetLastResult().IsFailure())
            break;
    }
    return stream.GetLastResult();
}

CXResultCode CXBitmap::WriteBitmap(CXStream& stream, bool withAlpha)
{
    if (!stream.HasCaps(CXStream::STATE_OPEN))
        return CXResultCode::NodeRemoved;
    if (!CheckWordFormat("CXBitmap::WriteBitmap"))
        return CXResultCode::WrongFormat;
    const bool exists = Exists();
    if (!exists)
        CXDebugPrint("CXBitmap::WriteBitmap> bitmap buffer == NULL");
    unsigned int width = 0, height = 0;
    if (exists)
        GetSize(width, height);
    const uint32_t bitCount = withAlpha ? 32 : 24;
    const uint64_t rowSize = ((uint64_t(width) * bitCount / 8) + 3) & ~uint64_t(3);

    uint8_t header[54];
    memset(header, 0, sizeof(header));
    header[0] = 'B';
    header[1] = 'M';
    StoreLE32(header + 2, static_cast<uint32_t>(54 + rowSize * height));
    StoreLE32(header + 10, 54);
    StoreLE32(header + 14, 40);
    StoreLE32(header + 18, width);
    StoreLE32(header + 22, height);
    StoreLE16(header + 26, 1);
    StoreLE16(header + 28, static_cast<uint16_t>(bitCount));
    StoreLE32(header + 38, 2834);
    StoreLE32(header + 42, 2834);
    (void)stream.Write(header, sizeof(header));

    if (exists) {
        const uint8_t* base = GetBaseAddress();
        const uint32_t rowBytes = GetRowBytes();
        std::vector<uint8_t> out(static_cast<size_t>(rowSize), 0);
        for (unsigned int r = height; r-- > 0;) {
            const auto* words = reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(r) * rowBytes);
            uint8_t* p = out.data();
            if (withAlpha) {
                for (unsigned int x = 0; x < width; ++x, p += 4)
                    StoreLE32(p, SwapRedBlue(words[x]));
            } else {
                for (unsigned int x = 0; x < width; ++x, p += 3) {
                    const uint32_t w = words[x];
                    p[0] = static_cast<uint8_t>(w >> 16);
                    p[1] = static_cast<uint8_t>(w >> 8);
                    p[2] = static_cast<uint8_t>(w);
                }
            }
            if (stream.Write(out.data(), rowSize) != rowSize)
                break;
        }
    }
    return stream.GetLastResult();
}

// --- pixel operations ---

bool CXBitmap::CheckWordFormat(const char* operation) const
{
    if (m_pixelFormat == kPixelFormatRGBA)
        return true;
    CXDebugBreak("%s> unsupported pixel format", operation);
    return m_pixelFormat == kPixelFormatRGBASwapped;
}

void CXBitmap::Clear(unsigned int color)
{
    if (!Exists())
        return;
    const uint32_t bytesPerPixel = GetBytesPerPixel();
    if (m_pixelFormat != kPixelFormatRGBA && m_pixelFormat != kPixelFormatRGBASwapped &&
        m_pixelFormat != kPixelFormatRGBA4444) {
        CXDebugBreak("CXBitmap::Clear> unsupported pixel format: %d", static_cast<int>(m_pixelFormat));
        return;
    }
    if (bytesPerPixel != 2 && bytesPerPixel != 4) {
        CXDebugBreak("CXBitmap::Clear> unsupported pixel depth: %d", static_cast<int>(bytesPerPixel));
        return;
    }
    unsigned int width = 0, height = 0;
    GetSize(width, height);
    uint8_t* base = GetBaseAddress();
    const uint32_t rowBytes = GetRowBytes();
    if (bytesPerPixel == 2) {
        const auto value = static_cast<uint16_t>(((color >> 4) & 0xF) << 12 | ((color >> 12) & 0xF) << 8 |
                                                 ((color >> 20) & 0xF) << 4 | ((color >> 28) & 0xF));
        for (unsigned int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(base + static_cast<size_t>(y) * rowBytes);
            std::fill(row, row + width, value);
        }
        return;
    }
    const uint32_t value = m_pixelFormat == kPixelFormatRGBASwapped ? ByteSwap32(color) : color;
    for (unsigned int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * rowBytes);
        std::fill(row, row + width, value);
    }
}

void CXBitmap::SetAlpha(unsigned char alpha)
{
    if (!CheckWordFormat("CXBitmap::SetAlpha") || !Exists())
        return;
    unsigned int width = 0, height = 0;
    GetSize(width, height);
    uint8_t* base = GetBaseAddress();
    const uint32_t rowBytes = GetRowBytes();
    const uint32_t bits = uint32_t(alpha) << 24;
    for (unsigned int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * rowBytes);
        for (unsigned int x = 0; x < width; ++x)
            row[x] = (row[x] & 0x00FFFFFFu) | bits;
    }
}

CXColor CXBitmap::GetAverageColor() const
{
    if (!CheckWordFormat("CXBitmap::GetAverageColor") || !Exists())
        return CXColor(0, 0, 0, 0);
    unsigned int width = 0, height = 0;
    GetSize(width, height);
    if (width == 0 || height == 0)
        return CXColor(0, 0, 0, 0);
    const uint8_t* base = GetBaseAddress();
    const uint32_t rowBytes = GetRowBytes();
    uint64_t sums[4] = {0, 0, 0, 0};
    for (unsigned int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(y) * rowBytes);
        for (unsigned int x = 0; x < width; ++x) {
            const uint32_t w = row[x];
            sums[0] += w & 0xFF;
            sums[1] += (w >> 8) & 0xFF;
            sums[2] += (w >> 16) & 0xFF;
            sums[3] += w >> 24;
        }
    }
    const double divisor = double(width) * double(height) * 255.0;
    return CXColor(static_cast<float>(double(sums[0]) / divisor), static_cast<float>(double(sums[1]) / divisor),
                   static_cast<float>(double(sums[2]) / divisor), static_cast<float>(double(sums[3]) / divisor));
}

unsigned int CXBitmap::GetColorMask() const
{
    if (!CheckWordFormat("CXBitmap::GetColorMask") || !Exists())
        return 0;
    unsigned int width = 0, height = 0;
    GetSize(width, height);
    const uint8_t* base = GetBaseAddress();
    const uint32_t rowBytes = GetRowBytes();
    uint32_t mask = 0;
    for (unsigned int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(y) * rowBytes);
        for (unsigned int x = 0; x < width; ++x)
            mask |= row[x];
    }
    return mask;
}

void CXBitmap::Reformat(unsigned int p3, unsigned int p2, unsigned int p1, unsigned int p0)
{
    if (!CheckWordFormat("CXBitmap::Reformat") || !Exists())
        return;
    if (p3 > 3 || p2 > 3 || p1 > 3 || p0 > 3) {
        CXDebugBreak("CXBitmap::Reformat> position out of range (%u, %u, %u, %u)", p3, p2, p1, p0);
        return;
    }
    const unsigned int s3 = (3 - p3) * 8, s2 = (3 - p2) * 8, s1 = (3 - p1) * 8, s0 = (3 - p0) * 8;
    unsigned int width = 0, height = 0;
    GetSize(width, height);
    uint8_t* base = GetBaseAddress();
    const uint32_t rowBytes = GetRowBytes();
    for (unsigned int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * rowBytes);
        for (unsigned int x = 0; x < width; ++x) {
            const uint32_t w = row[x];
            row[x] = ((w >> 24) << s3) | (((w >> 16) & 0xFF) << s2) | (((w >> 8) & 0xFF) << s1) | ((w & 0xFF) << s0);
        }
    }
}

void CXBitmap::MipBlit(CXBitmap& target, const CXBitmap& source)
{
    if (!target.CheckWordFormat("CXBitmap::MipBlit") || !source.CheckWordFormat("CXBitmap::MipBlit"))
        return;
    unsigned int tw = 0, th = 0, sw = 0, sh = 0;
    target.GetSize(tw, th);
    source.GetSize(sw, sh);
    if (tw == 0 || th == 0)
        return;
    const unsigned int fx = sw / tw;
    const unsigned int fy = sh / th;
    // A source smaller than the target has no whole factor: there is nothing to average.
    if (fx == 0 || fy == 0 || !target.Exists() || !source.Exists())
        return;
    const float scale = 1.0f / (static_cast<float>(fx) * static_cast<float>(fy));
    uint8_t* targetBase = target.GetBaseAddress();
    const uint32_t targetRowBytes = target.GetRowBytes();
    const uint8_t* sourceBase = source.GetBaseAddress();
    const uint32_t sourceRowBytes = source.GetRowBytes();
    for (unsigned int y = 0; y < th; ++y) {
        auto* out = reinterpret_cast<uint32_t*>(targetBase + static_cast<size_t>(y) * targetRowBytes);
        for (unsigned int x = 0; x < tw; ++x) {
            CXColor sum(0, 0, 0, 0);
            for (unsigned int j = y * fy; j < (y + 1) * fy; ++j) {
                const auto* in = reinterpret_cast<const uint32_t*>(sourceBase + static_cast<size_t>(j) * sourceRowBytes);
                for (unsigned int i = x * fx; i < (x + 1) * fx; ++i)
                    sum += CXColor::FromABGR(in[i]);
            }
            sum.ScaleARGB(scale);
            out[x] = sum.GetABGR();
        }
    }
}
