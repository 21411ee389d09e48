/*
 * Drives CXBitmap through its public calls and compares the outcome with sizes, pixel words and
 * file bytes worked out by hand. Small builders put bmp and raw files together in strings; a
 * stream over such a string goes to a loader, and the pixels or the result code are then checked.
 * Tables of cases cover buffer sizes by mode, write-and-read-back, and headers that must be
 * refused. Where a report is expected, a CXDebugCapture is set up before the call that causes it
 * and is asked for the text afterwards. The tests share no bitmap, so they can run in any order.
 */
#include "ui/CXBitmap.h"

#include "foundation/CXDebugCapture.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamStaticBuffer.h"
#include "streams/CXTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// --- file builders ---

void Put16(std::string& s, uint32_t v)
{
    // The low byte goes first whatever the host's byte order, so 0x4D42 comes out as the letters B
    // and M.
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& s, uint32_t v)
{
    // The low half goes first as well: 0x12345678 becomes the bytes 78 56 34 12.
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// A BMP header of 54 bytes (plus extra bytes before the pixels when offset says so).
std::string BmpHeader(int32_t width, int32_t height, uint16_t bits, uint32_t offset = 54, uint16_t type = 0x4D42)
{
    std::string s;
    Put16(s, type);
    // The file size and the reserved field stay 0 even in files that are expected to load, so the
    // tests also hold the reader to not depending on them.
    Put32(s, 0);
    Put32(s, 0);
    Put32(s, offset);
    Put32(s, 40);
    // The cast keeps the two's complement bits: a height of -2 is stored as FE FF FF FF, which the
    // reader has to take as signed again.
    Put32(s, static_cast<uint32_t>(width));
    Put32(s, static_cast<uint32_t>(height));
    Put16(s, 1);
    Put16(s, bits);
    // These 24 zero bytes complete the header: 14 bytes up to the pixel offset, 16 from the value
    // 40 to the bit count, and 24 here make 54.
    s.append(24, '\0');
    // The test guards an unsigned subtraction: for the case with offset 20, offset - 54 would wrap
    // to a length of about four billion. The filler is not zero, so a reader that ignored the
    // offset would show 0x7f in its pixels.
    if (offset > 54)
        s.append(offset - 54, '\x7f');
    return s;
}

// A stream over a text that is open and readable but cannot tell its size and hands out at most 5
// bytes a read, like a pipe.
class UnsizedStream : public CXTestPieceSource {
public:
    // This stream has no Open call, so the open state is set by hand; a stream that is not open
    // makes the loaders answer NodeRemoved. Pieces of 5 bytes do not line up with 4-byte pixels,
    // so a pixel may arrive split over two reads.
    explicit UnsizedStream(std::string data) : CXTestPieceSource(std::move(data), 5) { m_caps |= STATE_OPEN; }
};

// Loads a file held in a string through a stream that knows its size. The length is passed
// explicitly because the files are full of zero bytes. The check on Open is an EXPECT, since
// gtest's ASSERT macros cannot be used in a function that returns a value.
CXResultCode LoadBmp(CXBitmap& bitmap, const std::string& file)
{
    CXStreamStaticBuffer stream;
    EXPECT_TRUE(stream.Open(CXStringArgument(file.data(), file.size())));
    return bitmap.LoadBitmap(stream);
}

// Returns the written file as a string, expecting the write to succeed. WriteBitmap is not a const
// method, hence the cast, which lets callers pass a const bitmap.
std::string WriteBmp(const CXBitmap& bitmap, bool alpha)
{
    CXStreamDynamicBuffer out;
    EXPECT_EQ(const_cast<CXBitmap&>(bitmap).WriteBitmap(out, alpha), CXResultCode::OK);
    return Contents(out);
}

// --- Create ---

struct CreateCase {
    // Used as the last part of the gtest name, so it must be unique within its table and hold
    // nothing but letters, digits and underscores.
    const char* name;
    int mode;
    CXBitmap::PixelFormatEnum format;
    unsigned int w, h;
    // The code expected from Create. Table rows that should succeed give 0 here, and the test body
    // compares the field with CXResultCode::OK to choose which checks to run.
    int32_t result;
    unsigned int bufferWidth, bufferHeight, rowBytes;
};

class CXBitmapCreateTest : public testing::TestWithParam<CreateCase> {};

TEST_P(CXBitmapCreateTest, SizesByModeAndFormat)
{
    const CreateCase& c = GetParam();
    CXBitmap bitmap;
    bitmap.SetMode(c.mode);
    bitmap.SetPixelFormat(c.format);
    CXDebugCapture capture;
    EXPECT_EQ(bitmap.Create(c.w, c.h).GetCode(), c.result);
    // Both start at 1 so that a GetSize which left them untouched would fail the refused cases,
    // where 0 is expected.
    unsigned int w = 1, h = 1;
    bitmap.GetSize(w, h);
    EXPECT_EQ(w, c.bufferWidth);
    EXPECT_EQ(h, c.bufferHeight);
    EXPECT_EQ(bitmap.GetRowBytes(), c.rowBytes);
    EXPECT_EQ(bitmap.Exists(), c.result == CXResultCode::OK);
    if (c.result == CXResultCode::OK) {
        // The size asked for must survive the rounding: in mode 2 a request for 10 x 3 has a 16 x
        // 4 buffer but still answers 10 x 3 here.
        bitmap.GetOriginalSize(w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        const uint8_t* p = bitmap.GetBaseAddress();
        // Walks whole rows, padding included, so the bytes after the last pixel must be zero too.
        // The ASSERT stops at the first wrong byte instead of reporting thousands.
        for (size_t i = 0; i < size_t(c.rowBytes) * c.bufferHeight; ++i)
            ASSERT_EQ(p[i], 0) << i;
    } else {
        EXPECT_TRUE(capture.HasPrint("CXBitmap::Create> invalid size"));
    }
}

// Worked sizes: in mode 0, 10 pixels of 4 bytes are 40, rounded up to 64, and 17 pixels of 2 bytes
// are 34, also 64. Mode 2 turns 10 x 3 into 16 x 4 with rows of 64. Among the refusals, 0x40000000
// pixels of 4 bytes are exactly 2^32, which is 0 in 32 bits; 8193 pixels need 32772 bytes, padded
// to 32800, and 8192 such rows are 268697600 bytes, just above the cap of 268435456; 0x80000001
// has no power of two in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, CXBitmapCreateTest,
    testing::Values(
        CreateCase{"Mode0RoundsRowsTo32", 0, CXBitmap::kPixelFormatRGBA, 10, 3, 0, 10, 3, 64},
        CreateCase{"Mode0Format2", 0, CXBitmap::kPixelFormatRGBA4444, 17, 2, 0, 17, 2, 64},
        CreateCase{"Mode2PowersOfTwo", 2, CXBitmap::kPixelFormatRGBA, 10, 3, 0, 16, 4, 64},
        CreateCase{"Mode2ZeroWidthIsEight", 2, CXBitmap::kPixelFormatRGBA, 0, 5, 0, 8, 8, 32},
        CreateCase{"Mode1Packed", 1, CXBitmap::kPixelFormatRGBASwapped, 3, 3, 0, 3, 3, 12},
        CreateCase{"ZeroHeight", 0, CXBitmap::kPixelFormatRGBA, 5, 0, CXResultCode::ParamErr, 0, 0, 0},
        CreateCase{"ZeroWidth", 0, CXBitmap::kPixelFormatRGBA, 0, 5, CXResultCode::ParamErr, 0, 0, 0},
        CreateCase{"RowBytesWouldWrap32Bits", 0, CXBitmap::kPixelFormatRGBA, 0x40000000, 1, CXResultCode::ParamErr,
                   0, 0, 0},
        CreateCase{"NegativeWidthFromCaller", 1, CXBitmap::kPixelFormatRGBA, static_cast<unsigned int>(-4), 2,
                   CXResultCode::ParamErr, 0, 0, 0},
        CreateCase{"ProductAboveCap", 0, CXBitmap::kPixelFormatRGBA, 8193, 8192, CXResultCode::ParamErr, 0, 0, 0},
        CreateCase{"Mode2PowerBeyond32Bits", 2, CXBitmap::kPixelFormatRGBA, 0x80000001u, 1, CXResultCode::ParamErr,
                   0, 0, 0},
        CreateCase{"Mode2HeightBeyond32Bits", 2, CXBitmap::kPixelFormatRGBA, 8, 0xFFFFFFFFu, CXResultCode::ParamErr,
                   0, 0, 0}),
    [](const testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

TEST(CXBitmap, SecondCreateOfTheSameSizeKeepsPixels)
{
    CXBitmap bitmap;
    ASSERT_EQ(bitmap.Create(4, 4), CXResultCode::OK);
    // The marker tells kept pixels from new ones: a block made afresh would read 0 here, even if
    // it happened to get the same address.
    bitmap.SetPixel(1, 1, 0xDEADBEEF);
    const uint8_t* before = bitmap.GetBaseAddress();
    ASSERT_EQ(bitmap.Create(4, 4), CXResultCode::OK);
    EXPECT_EQ(bitmap.GetBaseAddress(), before);
    EXPECT_EQ(bitmap.GetPixel(1, 1), 0xDEADBEEFu);
    // One more row no longer matches the existing buffer, so the pixels are made anew and zeroed,
    // and the marker is gone.
    ASSERT_EQ(bitmap.Create(4, 5), CXResultCode::OK);
    EXPECT_EQ(bitmap.GetPixel(1, 1), 0u);
    // A failed Create leaves nothing behind.
    CXDebugCapture capture;
    EXPECT_EQ(bitmap.Create(4, 0), CXResultCode::ParamErr);
    EXPECT_FALSE(bitmap.Exists());
    // This call has to come before the check below, because asking for the address is what makes
    // the report; Exists just compares the pointer and reports nothing.
    EXPECT_EQ(bitmap.GetBaseAddress(), nullptr);
    EXPECT_TRUE(capture.HasBreak("CXBitmap::GetBaseAddress> CXBitmap not created"));
}

TEST(CXBitmap, ModeAndFormatChangesOnPixelsAreReported)
{
    CXBitmap bitmap;
    ASSERT_EQ(bitmap.Create(2, 2), CXResultCode::OK);
    CXDebugCapture capture;
    bitmap.SetMode(2);
    bitmap.SetPixelFormat(CXBitmap::kPixelFormatRGBASwapped);
    EXPECT_TRUE(capture.HasBreak("CXBitmap::SetMode> Cannot be used on an existing buffer"));
    EXPECT_TRUE(capture.HasBreak("CXBitmap::SetPixelFormat> Cannot be used on an existing buffer"));
    // The report does not stop the change: the mode reads back as 2 although the 2 x 2 pixels were
    // made in mode 0.
    EXPECT_EQ(bitmap.GetMode(), 2);
}

TEST(CXBitmap, PowersOfTwo)
{
    EXPECT_EQ(CXBitmap::NextPowerOfTwo(0), 0u);
    EXPECT_EQ(CXBitmap::NextPowerOfTwo(1), 1u);
    EXPECT_EQ(CXBitmap::NextPowerOfTwo(5), 8u);
    EXPECT_EQ(CXBitmap::NextPowerOfTwo(64), 64u);
    EXPECT_EQ(CXBitmap::NextPowerOfTwo(0x80000000u), 0x80000000u);
    // The next power would be 2^32, which does not fit, so the answer is 0 rather than a wrapped
    // or smaller value. In mode 2 this is what leads Create to refuse such a size.
    EXPECT_EQ(CXBitmap::NextPowerOfTwo(0x80000001u), 0u);
    EXPECT_EQ(CXBitmap::GetPowerOfTwo(64), 6u);
    EXPECT_EQ(CXBitmap::GetPowerOfTwo(1), 0u);
    CXDebugCapture capture;
    // 48 lies between 2^5 and 2^6, so the integer part of the logarithm, 5, is returned along with
    // the report.
    EXPECT_EQ(CXBitmap::GetPowerOfTwo(48), 5u);
    EXPECT_TRUE(capture.HasBreak("GetPowerOfTwo> 48 not a power of 2"));
    EXPECT_EQ(CXBitmap::GetPowerOfTwo(0), 0u);
    EXPECT_EQ(CXBitmap::GetPowerOfTwo(0xFFFFFFFFu), 31u);
}

TEST(CXBitmap, PixelsOutsideTheBufferReadZeroAndAreNotWritten)
{
    CXBitmap bitmap;
    ASSERT_EQ(bitmap.Create(3, 2), CXResultCode::OK);
    bitmap.SetPixel(2, 1, 0x11223344);
    // x equal to the width is already outside, even though the mode 0 row of 32 bytes goes on
    // after the 12 bytes of its three pixels.
    bitmap.SetPixel(3, 1, 0x55);
    bitmap.SetPixel(0, 2, 0x55);
    EXPECT_EQ(bitmap.GetPixel(2, 1), 0x11223344u);
    EXPECT_EQ(bitmap.GetPixel(3, 0), 0u);
    EXPECT_EQ(bitmap.GetPixel(0, 2), 0u);
    // The mask is the or of all pixels, so it equals the one stored word as long as neither 0x55
    // landed on a pixel; on any of them it would turn the low byte 0x44 into 0x55.
    EXPECT_EQ(bitmap.GetColorMask(), 0x11223344u);

    // Format 2: 16-bit pixels, addressed by their own width so the last one of the last row stays inside.
    CXBitmap small;
    // Mode 1 packs the rows: three 16-bit pixels take 6 bytes and two rows 12, so pixel (2, 1) is
    // the very last two bytes of the block and there is no padding to hide a wrong address.
    small.SetMode(1);
    small.SetPixelFormat(CXBitmap::kPixelFormatRGBA4444);
    ASSERT_EQ(small.Create(3, 2), CXResultCode::OK);
    // The upper half, 0xABCD, must be dropped; the zero expected at (1, 1) shows that the
    // neighbouring pixel was not touched.
    small.SetPixel(2, 1, 0xABCD1234);
    EXPECT_EQ(small.GetPixel(2, 1), 0x1234u);
    EXPECT_EQ(small.GetPixel(1, 1), 0u);
}

// --- copy ---

TEST(CXBitmap, CopyTakesPixelsModeAndFormat)
{
    CXBitmap source;
    // Mode 2 makes an 8 x 4 buffer out of 5 x 3, so a copy that did not take the mode over would
    // not end up with the same layout.
    source.SetMode(2);
    ASSERT_EQ(source.Create(5, 3), CXResultCode::OK);
    source.SetPixel(4, 2, 0x01020304);
    CXBitmap copy(source);
    EXPECT_EQ(copy.GetMode(), 2);
    EXPECT_EQ(copy.GetRowBytes(), source.GetRowBytes());
    EXPECT_EQ(copy.GetPixel(4, 2), 0x01020304u);
    // The copy must own a block of its own: both bitmaps free their pixels, and a shared address
    // would be freed twice.
    EXPECT_NE(copy.GetBaseAddress(), source.GetBaseAddress());

    copy = copy;  // self-assignment keeps the pixels
    EXPECT_EQ(copy.GetPixel(4, 2), 0x01020304u);

    CXBitmap empty;
    // Assigning a bitmap without pixels has to drop the ones held before, not just skip the
    // copying.
    copy = empty;
    EXPECT_FALSE(copy.Exists());
}

TEST(CXBitmap, CopyOfACallersBufferWithAnotherStrideStaysInside)
{
    // Rows wider and narrower than the copy's own packed rows of 3 pixels (12 bytes).
    for (uint32_t stride : {20u, 12u}) {
        // Four rows of stride / 4 words: 20 words for a stride of 20 bytes, 12 for one of 12. The
        // vector is declared before the bitmap that wraps it and so outlives it, as it must
        // because the bitmap does not own the memory.
        std::vector<uint32_t> block(stride / 4 * 4, 0xAAAAAAAAu);
        CXBitmap wrapped;
        wrapped.CreateWithBuffer(3, 4, stride, block.data());
        wrapped.SetPixel(2, 3, 0x12345678);
        CXDebugCapture capture;
        CXBitmap copy;
        copy = wrapped;
        EXPECT_EQ(copy.GetRowBytes(), 12u);
        // The report is due just for the stride of 20, which differs from the 12 bytes of the
        // copy's rows; there the copying has to go row by row, leaving out the last 8 bytes of
        // each.
        EXPECT_EQ(capture.HasBreak("CXBitmap::operator= > pitch mismatched"), stride != 12);
        EXPECT_EQ(copy.GetPixel(2, 3), 0x12345678u);
        EXPECT_EQ(copy.GetPixel(0, 0), 0xAAAAAAAAu);
    }
    // A stride narrower than the copy's rows: only what the caller's rows hold is copied.
    std::vector<uint8_t> narrow(8 * 2, 0x11);
    CXBitmap wrapped;
    // A row of 8 bytes holds two of the three pixels. The copy's third pixel must stay zero
    // instead of taking bytes from the next row or, in the last row, from behind the 16-byte
    // block. For that reason the checks read the copy and not the wrapper.
    wrapped.CreateWithBuffer(3, 2, 8, narrow.data());
    CXDebugCapture capture;
    CXBitmap copy(wrapped);
    EXPECT_EQ(copy.GetPixel(1, 1), 0x11111111u);
    EXPECT_EQ(copy.GetPixel(2, 1), 0u);
}

// --- pixel operations ---

TEST(CXBitmap, ClearPacksEachFormat)
{
    // The packed colour 0x80402010 has alpha 80, blue 40, green 20 and red 10. Format 1 reverses
    // the bytes; format 2 keeps the upper four bits of each channel in the order red, green, blue,
    // alpha, which gives 1, 2, 4, 8.
    struct {
        CXBitmap::PixelFormatEnum format;
        unsigned int expected;
    } rows[] = {{CXBitmap::kPixelFormatRGBA, 0x80402010u},
                {CXBitmap::kPixelFormatRGBASwapped, 0x10204080u},
                {CXBitmap::kPixelFormatRGBA4444, 0x1248u}};
    for (const auto& row : rows) {
        CXBitmap bitmap;
        bitmap.SetPixelFormat(row.format);
        ASSERT_EQ(bitmap.Create(3, 2), CXResultCode::OK);
        bitmap.Clear(0x80402010u);
        EXPECT_EQ(bitmap.GetPixel(0, 0), row.expected);
        EXPECT_EQ(bitmap.GetPixel(2, 1), row.expected);
        // Only the pixels: the rest of the 32-byte row stays zero.
        const uint8_t* p = bitmap.GetBaseAddress();
        EXPECT_EQ(p[bitmap.GetRowBytes() - 1], 0);
    }
}

TEST(CXBitmap, Format2OperationsReportAndLeaveTheBitmapAlone)
{
    CXBitmap bitmap;
    bitmap.SetMode(1);
    bitmap.SetPixelFormat(CXBitmap::kPixelFormatRGBA4444);
    ASSERT_EQ(bitmap.Create(3, 3), CXResultCode::OK);
    bitmap.Clear(0xFFFFFFFFu);
    // Three packed rows of three 2-byte pixels are 18 bytes. Clear does support format 2 and has
    // set them all to FF, so any later write of another value shows up in the comparison.
    const std::vector<uint8_t> before(bitmap.GetBaseAddress(), bitmap.GetBaseAddress() + 18);

    CXDebugCapture capture;
    bitmap.SetAlpha(0);
    bitmap.Reformat(3, 2, 1, 0);
    EXPECT_EQ(bitmap.GetColorMask(), 0u);
    EXPECT_EQ(bitmap.GetAverageColor(), CXColor(0, 0, 0, 0));
    CXBitmap target;
    ASSERT_EQ(target.Create(1, 1), CXResultCode::OK);
    CXBitmap::MipBlit(target, bitmap);
    EXPECT_EQ(target.GetPixel(0, 0), 0u);
    CXStreamDynamicBuffer out;
    // Unlike the operations above, the writer has a result code to refuse with, and it must do so
    // before the first header byte goes out, as the size of 0 confirms.
    EXPECT_EQ(bitmap.WriteBitmap(out, true), CXResultCode::WrongFormat);
    EXPECT_EQ(out.GetSize(), 0u);

    EXPECT_EQ(std::vector<uint8_t>(bitmap.GetBaseAddress(), bitmap.GetBaseAddress() + 18), before);
    for (const char* name : {"SetAlpha", "Reformat", "GetColorMask", "GetAverageColor", "MipBlit", "WriteBitmap"})
        EXPECT_TRUE(capture.HasBreak(std::string("CXBitmap::") + name + "> unsupported pixel format")) << name;
}

TEST(CXBitmap, AverageAlphaMaskAndReformat)
{
    CXBitmap none;
    EXPECT_EQ(none.GetAverageColor(), CXColor(0, 0, 0, 0));
    EXPECT_EQ(none.GetColorMask(), 0u);

    CXBitmap bitmap;
    ASSERT_EQ(bitmap.Create(2, 1), CXResultCode::OK);
    bitmap.SetPixel(0, 0, 0xFF0000FFu);  // opaque red
    bitmap.SetPixel(1, 0, 0x00FF0000u);  // clear blue
    // Every channel is averaged on its own, without weighting by alpha: red is (1 + 0) / 2, and
    // blue counts in full although its pixel is transparent.
    const CXColor average = bitmap.GetAverageColor();
    EXPECT_FLOAT_EQ(average.red, 0.5f);
    EXPECT_FLOAT_EQ(average.green, 0.0f);
    EXPECT_FLOAT_EQ(average.blue, 0.5f);
    EXPECT_FLOAT_EQ(average.alpha, 0.5f);
    EXPECT_EQ(bitmap.GetColorMask(), 0xFFFF00FFu);

    bitmap.SetAlpha(0x7F);
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0x7F0000FFu);
    EXPECT_EQ(bitmap.GetPixel(1, 0), 0x7FFF0000u);

    bitmap.SetPixel(0, 0, 0x11223344u);
    // Position 0 is the top byte and 3 the lowest, so (3, 2, 1, 0) sends 0x11 from the top to the
    // bottom and reverses the word. The same call again undoes it.
    bitmap.Reformat(3, 2, 1, 0);
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0x44332211u);
    bitmap.Reformat(3, 2, 1, 0);
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0x11223344u);
    bitmap.Reformat(0, 1, 2, 3);  // the identity
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0x11223344u);
    // The arguments name targets, not sources: 0x11 goes to position 1, 0x22 to position 0, 0x33
    // to position 3 and 0x44 to position 2, giving 0x22114433.
    bitmap.Reformat(1, 0, 3, 2);  // swap the halves' bytes
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0x22114433u);
}

TEST(CXBitmap, MipBlitAveragesBlocksAlphaIncluded)
{
    CXBitmap source;
    ASSERT_EQ(source.Create(4, 4), CXResultCode::OK);
    source.Clear(0xFF000000u);
    source.SetPixel(0, 0, 0xFFFFFFFFu);  // one white pixel in the top-left block
    source.SetPixel(2, 2, 0x00000000u);  // one clear pixel in the bottom-right block
    CXBitmap target;
    ASSERT_EQ(target.Create(2, 2), CXResultCode::OK);
    // The factor is 4 / 2 = 2 each way, so every target pixel is the mean of a 2 x 2 block. One
    // white pixel among black ones gives 255 / 4 = 63.75, cut to 0x3F; three opaque pixels out of
    // four give an alpha of 765 / 4 = 191.25, cut to 0xBF.
    CXBitmap::MipBlit(target, source);
    EXPECT_EQ(target.GetPixel(0, 0), 0xFF3F3F3Fu);  // a quarter of 255 in each colour, truncated
    EXPECT_EQ(target.GetPixel(1, 0), 0xFF000000u);
    EXPECT_EQ(target.GetPixel(1, 1), 0xBF000000u);  // three quarters opaque

    // A source smaller than the target has no whole factor: nothing happens.
    CXBitmap big;
    ASSERT_EQ(big.Create(8, 8), CXResultCode::OK);
    big.Clear(0x12345678u);
    CXBitmap::MipBlit(big, target);
    EXPECT_EQ(big.GetPixel(0, 0), 0x12345678u);
}

// --- BMP files ---

struct RoundTripCase {
    const char* name;
    unsigned int width, height;
    // Chooses the file written: 32 bits a pixel with alpha, or 24 bits without.
    bool alpha;
    int mode;
};

class CXBitmapRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(CXBitmapRoundTripTest, WrittenAndReadBackUnchanged)
{
    const RoundTripCase& c = GetParam();
    CXBitmap bitmap;
    bitmap.SetMode(c.mode);
    ASSERT_EQ(bitmap.Create(c.width, c.height), CXResultCode::OK);
    unsigned int w, h;
    // The loops use the buffer's size, not the one asked for, because the writer stores the whole
    // buffer: in mode 2 the 5 x 3 case is an 8 x 4 picture in the file.
    bitmap.GetSize(w, h);
    // The multiplier gives the channels of a pixel different values, so a mix-up of channels
    // cannot pass unnoticed: pixel (1, 0) of an opaque case becomes 0x246FBA03.
    for (unsigned int y = 0; y < h; ++y)
        for (unsigned int x = 0; x < w; ++x)
            bitmap.SetPixel(x, y, (x * 37 + y * 101) * 0x01030507u + (c.alpha ? (x + y) << 24 : 0xFF000000u));
    const std::string file = WriteBmp(bitmap, c.alpha);
    // File rows are filled up to a multiple of 4 bytes: at 24 bits, a width of 3 takes 9 bytes and
    // is stored as 12.
    const size_t rowSize = ((w * (c.alpha ? 4 : 3)) + 3) / 4 * 4;
    ASSERT_EQ(file.size(), 54 + rowSize * h);
    EXPECT_EQ(file.substr(0, 2), "BM");

    CXBitmap back;
    ASSERT_EQ(LoadBmp(back, file), CXResultCode::OK);
    unsigned int bw, bh;
    back.GetSize(bw, bh);
    ASSERT_EQ(bw, w);
    ASSERT_EQ(bh, h);
    // A 24-bit file carries no alpha and reads back opaque. The expected word is therefore or-ed
    // with 0xFF000000, which is needed because the pattern adds its alpha and the sum can carry to
    // another value.
    for (unsigned int y = 0; y < h; ++y)
        for (unsigned int x = 0; x < w; ++x)
            ASSERT_EQ(back.GetPixel(x, y), bitmap.GetPixel(x, y) | (c.alpha ? 0 : 0xFF000000u)) << x << "," << y;
}

// At 24 bits the widths 1, 2, 3 and 5 leave 1, 2, 3 and 1 padding bytes, so each possible padding
// length occurs.
INSTANTIATE_TEST_SUITE_P(Files, CXBitmapRoundTripTest,
                         testing::Values(RoundTripCase{"Alpha32", 7, 5, true, 1},
                                         RoundTripCase{"Opaque24Width1", 1, 3, false, 1},
                                         RoundTripCase{"Opaque24Width2", 2, 2, false, 1},
                                         RoundTripCase{"Opaque24Width3", 3, 4, false, 0},
                                         RoundTripCase{"Opaque24Width5", 5, 1, false, 1},
                                         RoundTripCase{"PowerOfTwoBuffer", 5, 3, true, 2}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST(CXBitmapFile, WriterHeaderFields)
{
    CXBitmap bitmap;
    ASSERT_EQ(bitmap.Create(1, 2), CXResultCode::OK);
    bitmap.SetPixel(0, 0, 0x00112233u);  // top row
    bitmap.SetPixel(0, 1, 0x00445566u);
    const std::string file = WriteBmp(bitmap, false);
    // The lengths are given explicitly because the literals contain zero bytes. 0x3e is the file
    // size, 54 + 2 rows of 4 bytes; 0x36 is the pixel offset 54, 0x28 the info header's 40 bytes
    // and 0x18 the 24 bits a pixel. The pair 0x0b12 is the resolution, 2834 pixels per metre.
    const std::string expected = std::string("BM") + std::string("\x3e\0\0\0", 4) + std::string(4, '\0') +
                                 std::string("\x36\0\0\0\x28\0\0\0\x01\0\0\0\x02\0\0\0\x01\0\x18\0", 20) +
                                 std::string(8, '\0') + std::string("\x12\x0b\0\0\x12\x0b\0\0", 8) +
                                 std::string(8, '\0') +
                                 // bottom row first: blue, green, red, one padding byte
                                 std::string("\x44\x55\x66\0\x11\x22\x33\0", 8);
    EXPECT_EQ(file, expected);

    // Without pixels only the header, with width and height 0.
    CXBitmap none;
    CXDebugCapture capture;
    // WriteBmp expects OK, so a bitmap without pixels is reported but does not count as a failed
    // write.
    EXPECT_EQ(WriteBmp(none, true).size(), 54u);
    EXPECT_TRUE(capture.HasPrint("CXBitmap::WriteBitmap> bitmap buffer == NULL"));
}

TEST(CXBitmapFile, EightBitGreyPaddedRowsAndNegativeHeight)
{
    // 3 pixels of 8 bits: rows of 4 bytes. A colour table of 8 bytes sits between header and pixels.
    std::string file = BmpHeader(3, 2, 8, 62);
    // The fourth byte is padding with a value of its own, so a reader that took rows as 3 bytes
    // long would bring 0xEE into the picture.
    file += std::string("\x10\x20\x30\xEE", 4);  // bottom row
    file += std::string("\x40\x50\x60\xEE", 4);  // top row
    CXBitmap bitmap;
    ASSERT_EQ(LoadBmp(bitmap, file), CXResultCode::OK);
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0xFF404040u);
    EXPECT_EQ(bitmap.GetPixel(2, 0), 0xFF606060u);
    EXPECT_EQ(bitmap.GetPixel(0, 1), 0xFF101010u);

    // Height -2: rows stored top to bottom.
    std::string topDown = BmpHeader(1, -2, 24);
    topDown += std::string("\x01\x02\x03\x00", 4);
    topDown += std::string("\x04\x05\x06\x00", 4);
    // The same bitmap is loaded again with another size, so each load must replace the picture
    // left by the one before.
    ASSERT_EQ(LoadBmp(bitmap, topDown), CXResultCode::OK);
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0xFF010203u);
    EXPECT_EQ(bitmap.GetPixel(0, 1), 0xFF040506u);

    // 32 bits: blue, green, red, alpha.
    std::string alpha = BmpHeader(1, 1, 32);
    alpha += std::string("\x01\x02\x03\x04", 4);
    ASSERT_EQ(LoadBmp(bitmap, alpha), CXResultCode::OK);
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0x04010203u);

    // A last row without its padding is accepted.
    std::string unpadded = BmpHeader(1, 2, 24);
    // Two rows of 4 bytes would be 8, but 7 are there. The check of the needed bytes against the
    // stream's size must therefore leave out the padding of the last row.
    unpadded += std::string("\x01\x02\x03\x00\x04\x05\x06", 7);
    ASSERT_EQ(LoadBmp(bitmap, unpadded), CXResultCode::OK);
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0xFF040506u);
}

struct HostileCase {
    const char* name;
    std::string file;
    int32_t result;
    // Decides which limit a huge claim meets first: with a known size it is the bytes left in the
    // file, answered with Eof; without one it is the size cap in Create, answered with ParamErr.
    bool sized;  // read through a stream that can tell its size
};

class CXBitmapHostileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(CXBitmapHostileTest, RefusedWithoutPixels)
{
    const HostileCase& c = GetParam();
    CXBitmap bitmap;
    ASSERT_EQ(bitmap.Create(2, 2), CXResultCode::OK);  // a load first drops what was there
    CXDebugCapture capture;
    CXResultCode result;
    if (c.sized) {
        result = LoadBmp(bitmap, c.file);
    } else {
        UnsizedStream stream(c.file);
        result = bitmap.LoadBitmap(stream);
    }
    EXPECT_EQ(result.GetCode(), c.result);
    EXPECT_FALSE(bitmap.Exists());
}

// Overwrites the offset field, bytes 10 to 13, without lengthening the file. Passing 5000 to
// BmpHeader would add filler up to that offset, and the pixels would really be there.
std::string WithOffset(std::string header, uint32_t offset)
{
    std::string field;
    Put32(field, offset);
    return header.replace(10, 4, field);
}

std::string Padded(std::string header, size_t extra) { return header + std::string(extra, '\x01'); }

// Some cases sit right on a limit: RowsBeyondTheFile needs 3 rows of 16 bytes, 48, and has 47.
// INT32_MIN has no positive counterpart in 32 bits, so its 2^31 rows must be counted in a wider
// type. In WideRowUnsized a row of one byte per pixel in the file becomes four bytes per pixel in
// memory, about 8 GiB. The type 0x424D is stored as the letters M and B, the wrong way round.
INSTANTIATE_TEST_SUITE_P(
    Headers, CXBitmapHostileTest,
    testing::Values(
        HostileCase{"Empty", "", CXResultCode::NotImplemented, true},
        HostileCase{"NotBM", BmpHeader(1, 1, 24, 54, 0x4142) + "xxxx", CXResultCode::NotImplemented, true},
        HostileCase{"BigEndianMagic", BmpHeader(1, 1, 24, 54, 0x424D) + "xxxx", CXResultCode::NotImplemented, true},
        HostileCase{"TruncatedHeader", BmpHeader(1, 1, 24).substr(0, 20), CXResultCode::Eof, true},
        HostileCase{"BitCount16", Padded(BmpHeader(1, 1, 16), 4), CXResultCode::BadFormat, true},
        HostileCase{"BitCount0", Padded(BmpHeader(1, 1, 0), 4), CXResultCode::BadFormat, true},
        HostileCase{"ZeroWidth", Padded(BmpHeader(0, 1, 24), 4), CXResultCode::BadFormat, true},
        HostileCase{"NegativeWidth", Padded(BmpHeader(-4, 1, 32), 64), CXResultCode::BadFormat, true},
        HostileCase{"ZeroHeight", Padded(BmpHeader(4, 0, 32), 64), CXResultCode::BadFormat, true},
        HostileCase{"MostNegativeHeight", Padded(BmpHeader(1, INT32_MIN, 8), 64), CXResultCode::Eof, true},
        HostileCase{"HugeClaimShortFile", Padded(BmpHeader(0x7FFFFFFF, 0x7FFFFFFF, 32), 64), CXResultCode::Eof, true},
        HostileCase{"RowsBeyondTheFile", Padded(BmpHeader(4, 3, 32), 47), CXResultCode::Eof, true},
        HostileCase{"OffsetBelowHeader", Padded(BmpHeader(1, 1, 24, 20), 4), CXResultCode::Eof, true},
        HostileCase{"OffsetBeyondFile", Padded(WithOffset(BmpHeader(1, 1, 24), 5000), 4), CXResultCode::Eof, true},
        // A stream that cannot tell its size: the size cap refuses before anything is allocated.
        HostileCase{"HugeUnsized", Padded(BmpHeader(0x7FFFFFFF, 0x7FFFFFFF, 32), 64), CXResultCode::ParamErr, false},
        HostileCase{"WideRowUnsized", Padded(BmpHeader(0x7FFFFFFF, 1, 8), 64), CXResultCode::ParamErr, false},
        HostileCase{"MostNegativeHeightUnsized", Padded(BmpHeader(1, INT32_MIN, 8), 64), CXResultCode::ParamErr, false}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST(CXBitmapFile, ShortFileThroughAStreamThatCannotTellGivesZerosAndEof)
{
    std::string file = BmpHeader(2, 2, 32) + std::string("\x01\x02\x03\x04\x05\x06", 6);
    UnsizedStream stream(file);
    CXBitmap bitmap;
    // The header asks for 16 pixel bytes and 6 are there. As the stream cannot tell this
    // beforehand, the bitmap is already made when the data ends, and it stays, with Eof as the
    // result. Callers must not take a failed load to mean that there are no pixels.
    EXPECT_EQ(bitmap.LoadBitmap(stream), CXResultCode::Eof);
    ASSERT_TRUE(bitmap.Exists());
    EXPECT_EQ(bitmap.GetPixel(0, 1), 0x04010203u);  // the bottom row comes first
    EXPECT_EQ(bitmap.GetPixel(1, 1), 0u);            // cut short
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0u);

    // A stream that was never opened is refused by both the reader and the writer.
    CXStreamStaticBuffer closed;
    CXDebugCapture capture;
    EXPECT_EQ(bitmap.LoadBitmap(closed), CXResultCode::NodeRemoved);
    EXPECT_EQ(bitmap.WriteBitmap(closed, false), CXResultCode::NodeRemoved);
}

// --- raw files ---

std::string RawFile(uint16_t w, uint16_t h, const std::string& pixels)
{
    std::string s;
    // The raw header has its high bytes first, the opposite of the bmp fields, so Put16 cannot be
    // used here.
    s += static_cast<char>(w >> 8);
    s += static_cast<char>(w & 0xFF);
    s += static_cast<char>(h >> 8);
    s += static_cast<char>(h & 0xFF);
    return s + pixels;
}

TEST(CXBitmapRaw, ThreeByteOrders)
{
    const std::string file = RawFile(2, 1, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    CXBitmap bitmap;
    {
        CXStreamStaticBuffer stream;
        ASSERT_TRUE(stream.Open(CXStringArgument(file.data(), file.size())));
        // In the order RGBA the first byte goes to bits 16-23, the second to 8-15, the third to
        // 0-7 and the fourth to 24-31: 01 02 03 04 becomes 0x04010203. A new stream is opened for
        // each order because a load uses up the bytes.
        ASSERT_EQ(bitmap.LoadStream(stream, "raw"), CXResultCode::OK);
        EXPECT_EQ(bitmap.GetPixel(0, 0), 0x04010203u);
        EXPECT_EQ(bitmap.GetPixel(1, 0), 0x08050607u);
    }
    {
        CXStreamStaticBuffer stream;
        ASSERT_TRUE(stream.Open(CXStringArgument(file.data(), file.size())));
        ASSERT_EQ(bitmap.LoadRawBGRA(stream), CXResultCode::OK);
        EXPECT_EQ(bitmap.GetPixel(0, 0), 0x04030201u);
    }
    {
        CXStreamStaticBuffer stream;
        ASSERT_TRUE(stream.Open(CXStringArgument(file.data(), file.size())));
        ASSERT_EQ(bitmap.LoadRawARGB(stream), CXResultCode::OK);
        uint32_t expected;
        // This order copies the bytes unchanged, so the word depends on the host's byte order;
        // building the expected value with memcpy keeps the test independent of it.
        memcpy(&expected, "\x05\x06\x07\x08", 4);
        EXPECT_EQ(bitmap.GetPixel(1, 0), expected);
    }
    CXStreamStaticBuffer stream;
    ASSERT_TRUE(stream.Open(CXStringArgument(file.data(), file.size())));
    EXPECT_EQ(bitmap.LoadStream(stream, "png"), CXResultCode::NotImplemented);
}

TEST(CXBitmapRaw, SizesAndShortFiles)
{
    CXBitmap bitmap;
    CXDebugCapture capture;
    {
        const std::string file = RawFile(0, 0, "");
        CXStreamStaticBuffer stream;
        ASSERT_TRUE(stream.Open(CXStringArgument(file.data(), file.size())));
        // A zero size is ParamErr here, the answer of Create, while the bmp reader calls it
        // BadFormat.
        EXPECT_EQ(bitmap.LoadRawRGBA(stream), CXResultCode::ParamErr);
    }
    {
        // A claim of 65535 x 65535 pixels in a file of a few bytes: refused before allocating.
        const std::string file = RawFile(0xFFFF, 0xFFFF, "abcd");
        CXStreamStaticBuffer stream;
        ASSERT_TRUE(stream.Open(CXStringArgument(file.data(), file.size())));
        // The claim is 65535 x 65535 x 4 bytes, about 16 GiB, against 4 bytes in the file. The
        // sized stream shows the shortage and gives Eof; the unsized one below runs into the cap
        // and gives ParamErr.
        EXPECT_EQ(bitmap.LoadRawRGBA(stream), CXResultCode::Eof);
        EXPECT_FALSE(bitmap.Exists());
        UnsizedStream unsized(file);
        EXPECT_EQ(bitmap.LoadRawRGBA(unsized), CXResultCode::ParamErr);
        EXPECT_FALSE(bitmap.Exists());
    }
    {
        // Header cut short: the stream's failure.
        UnsizedStream stream(std::string("\x00\x02\x00", 3));
        EXPECT_EQ(bitmap.LoadRawRGBA(stream), CXResultCode::Eof);
        EXPECT_FALSE(bitmap.Exists());
    }
    {
        // A pixel cut short keeps the unread bytes of the pixel before it in the row; the next row
        // starts from zero.
        UnsizedStream stream(RawFile(3, 2, std::string("\x01\x02\x03\x04\x05\x06", 6)));
        EXPECT_EQ(bitmap.LoadRawRGBA(stream), CXResultCode::Eof);
        ASSERT_TRUE(bitmap.Exists());
        EXPECT_EQ(bitmap.GetPixel(0, 0), 0x04010203u);
        EXPECT_EQ(bitmap.GetPixel(1, 0), 0x04050603u);  // bytes 05 06 then 03 04 of the pixel before
        // Nothing at all arrives for the third pixel, so it repeats the word of the second. This
        // differs from the bmp reader, which leaves a pixel cut short at zero.
        EXPECT_EQ(bitmap.GetPixel(2, 0), 0x04050603u);
        EXPECT_EQ(bitmap.GetPixel(0, 1), 0u);
    }
}

} // namespace
