/*
 * Exercises CXImage against real encoders, decoders, streams and files by pushing one small known
 * picture through it and checking sizes, pixels, result codes and reference counts. Most cases
 * start from the fixture's Picture(), built pixel by pixel in a CXBitmap; the encoded bytes it
 * yields then feed the decoding, stream, file and pasteboard cases. ByteSource stands between
 * bytes and decoder to control what a stream admits to knowing, and NearPixel absorbs rounding
 * where alpha is involved. The fixture needs a GUI application before a test body runs, and the
 * icon and pasteboard cases must install the platform services before they call CXSystemCall.
 */
#include "ui/CXImage.h"

#include "foundation/CXTestTemporary.h"
#include "platform/qt/CXPlatformImage.h"
#include "platform/qt/CageTestApplication.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamFile.h"
#include "system/CXSystemCall.h"
#include "ui/CXBitmap.h"
#include "ui/KolmSoup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

class CXImageTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no image code is reached without
    // the application.
    void SetUp() override { ASSERT_TRUE(CageEnsureGuiApplicationForTesting()); }

    // A 3 x 2 picture: red, green, blue on top, then opaque black, white and a half-transparent grey.
    static CXAutoReference<CXImage> Picture()
    {
        CXBitmap bitmap;
        bitmap.SetMode(1);
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile
        // in a function that returns an image.
        EXPECT_EQ(bitmap.Create(3, 2), CXResultCode::OK);
        // Each word has alpha in the top byte and red in the lowest, so 0xFF0000FF is opaque red
        // and 0xFFFF0000 opaque blue.
        const uint32_t pixels[] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF000000, 0xFFFFFFFF, 0x80404040};
        // Row by row, three to a row: index 4 lands at (1, 1), the white pixel, and index 5 at (2,
        // 1), the half-transparent grey that later tests look at.
        for (unsigned i = 0; i < 6; ++i)
            bitmap.SetPixel(i % 3, i / 3, pixels[i]);
        CXAutoReference<CXImage> image = CXImage::FromCXBitmap(bitmap);
        // The bitmap is as it was.
        EXPECT_EQ(bitmap.GetPixel(0, 0), 0xFF0000FFu);
        return image;
    }
};

// A stream over bytes that knows what it is told to know: its size, its position, or neither.
class ByteSource : public CXStream {
public:
    // Reading and being open are given; the caller adds only what the stream claims about its
    // size. With caps 0 it still reads normally but does not advertise a size.
    ByteSource(std::string bytes, uint32_t caps)
        : CXStream(CAPS_READ | STATE_OPEN | caps), m_bytes(std::move(bytes))
    {
    }
    unsigned long long GetSize() const override
    {
        // With CAPS_SIZE_REMAINING the answer shrinks as bytes are read: after 30 of 100 it is 70,
        // where the plain size stays 100.
        return HasCaps(CAPS_SIZE_REMAINING) ? m_bytes.size() - m_position : m_bytes.size();
    }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        // Clamped to what is left, so a request past the end gives a short count, then 0, and
        // m_position never passes the size, which keeps this unsigned subtraction from wrapping.
        unsigned long long n = std::min<unsigned long long>(size, m_bytes.size() - m_position);
        memcpy(dst, m_bytes.data() + m_position, n);
        m_position += n;
        return n;
    }

private:
    std::string m_bytes;
    size_t m_position = 0;
};

// Pixels equal but for rounding: a channel may differ by one after premultiplying and back.
::testing::AssertionResult NearPixel(uint32_t actual, uint32_t expected)
{
    // Channels are compared as signed ints so that an expected 0 gives a lower bound of -1 and
    // does not wrap. The slack is needed for the grey pixel: 0x40 * 255 / 0x80 is 127.5, and both
    // 0x7F and 0x80 must pass for 0x80.
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xFF);
        const int e = static_cast<int>((expected >> shift) & 0xFF);
        if (a < e - 1 || a > e + 1)
            return ::testing::AssertionFailure() << std::hex << actual << " is not near " << expected;
    }
    return ::testing::AssertionSuccess();
}

// The length is passed along because encoded images contain zero bytes, at which a plain C string
// would end.
std::string Bytes(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

} // namespace

TEST_F(CXImageTest, BitmapPixelsBecomeTheImage)
{
    CXAutoReference<CXImage> image = Picture();
    ASSERT_TRUE(image);
    unsigned width = 0;
    unsigned height = 0;
    image->GetSize(width, height);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(image->GetNSImage()->GetPixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(image->GetNSImage()->GetPixel(2, 0), 0xFFFF0000u);
    EXPECT_EQ(image->GetNSImage()->GetPixel(1, 1), 0xFFFFFFFFu);
    // Read as premultiplied: 0x40 grey at half alpha is a full 0x80 grey.
    EXPECT_TRUE(NearPixel(image->GetNSImage()->GetPixel(2, 1), 0x80808080u));

    CXBitmap empty;
    EXPECT_FALSE(CXImage::FromCXBitmap(empty));
    CXBitmap small;
    // Set before Create so that the pixels are allocated in this format. The bitmap has a proper
    // size, so it is the format that gets it refused, unlike the empty one above.
    small.SetPixelFormat(CXBitmap::kPixelFormatRGBA4444);
    ASSERT_EQ(small.Create(2, 2), CXResultCode::OK);
    EXPECT_FALSE(CXImage::FromCXBitmap(small));
}

TEST_F(CXImageTest, PlatformImagesAreHeldByReference)
{
    EXPECT_FALSE(CXImage::FromNSImage(nullptr));
    EXPECT_FALSE(CXImage::FromCGImageRef(nullptr));
    CXAutoReference<CXImage> image = Picture();
    CXPlatformImage* platform = image->GetNSImage();
    EXPECT_EQ(platform->GetReferenceCount(), 1);
    {
        // FromNSImage adds a reference of its own (1 to 2) and gives it back when the wrapper
        // leaves this scope. FromNewPlatformImage, used further down, takes over the caller's
        // reference instead.
        CXAutoReference<CXImage> second = CXImage::FromNSImage(platform);
        EXPECT_EQ(second->GetNSImage(), platform);
        EXPECT_EQ(platform->GetReferenceCount(), 2);
    }
    EXPECT_EQ(platform->GetReferenceCount(), 1);
}

namespace {

struct FormatRow {
    const char* name;
    // Handed to GetDataWithFormat as it stands; the match is exact, case included, and an empty
    // type means PNG.
    const char* type;
    CXResultCode code;
    // The first bytes of the encoded file, when it encodes.
    std::string magic;
};

// Rows print as their names in test lists and failure reports.
void PrintTo(const FormatRow& row, std::ostream* os) { *os << row.name; }

class GetDataWithFormatTest : public CXImageTest, public ::testing::WithParamInterface<FormatRow> {};

// Two kinds of refusal are kept apart: InternalFailure for a known type that has no encoder,
// NotImplemented for a name that is not recognised. Rows that fail leave the magic empty, since
// the test returns before reading it.
const FormatRow kFormatRows[] = {
    {"Empty_PNG", "", CXResultCode::OK, "\x89PNG"},
    {"PNG", "public.png", CXResultCode::OK, "\x89PNG"},
    {"TIFF", "public.tiff", CXResultCode::OK, "II*"},
    {"BMP", "com.microsoft.bmp", CXResultCode::OK, "BM"},
    {"JPEG", "public.jpeg", CXResultCode::OK, "\xFF\xD8\xFF"},
    {"GIF_CannotWrite", "com.compuserve.gif", CXResultCode::InternalFailure, ""},
    {"JPEG2000_CannotWrite", "public.jpeg-2000", CXResultCode::InternalFailure, ""},
    {"MediaType_Unknown", "image/png", CXResultCode::NotImplemented, ""},
    {"Extension_Unknown", "png", CXResultCode::NotImplemented, ""},
    {"CaseMatters", "Public.PNG", CXResultCode::NotImplemented, ""},
};

} // namespace

TEST_P(GetDataWithFormatTest, EncodesOrAnswersTheCode)
{
    const FormatRow& row = GetParam();
    CXAutoReference<CXImage> image = Picture();
    ASSERT_TRUE(image);
    // Starts as a code that no row expects, so a call that forgets to set it fails the comparison
    // below.
    CXResultCode code = CXResultCode::ParamErr;
    CXString data = image->GetDataWithFormat(CXString(row.type), &code);
    EXPECT_EQ(code, row.code);
    (void)image->GetDataWithFormat(CXString(row.type), nullptr); // the code pointer may be null
    if (row.code.IsFailure()) {
        EXPECT_EQ(data.GetLength(), 0u);
        return;
    }
    ASSERT_GE(data.GetLength(), row.magic.size());
    EXPECT_EQ(Bytes(data).substr(0, row.magic.size()), row.magic);
    // What was written decodes again to the same picture (JPEG only approximately).
    CXAutoReference<CXImage> again = CXImage::FromData(data, CXString());
    ASSERT_TRUE(again);
    unsigned width = 0;
    unsigned height = 0;
    again->GetSize(width, height);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    // Only the PNG and TIFF rows compare the half-transparent pixel; for JPEG and BMP the decoded
    // size is the whole check.
    if (strcmp(row.name, "JPEG") != 0 && strcmp(row.name, "BMP") != 0) {
        EXPECT_TRUE(NearPixel(again->GetNSImage()->GetPixel(2, 1), 0x80808080u));
    }
}

// The row name becomes the end of the test's name, so it must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Formats, GetDataWithFormatTest, ::testing::ValuesIn(kFormatRows),
                         [](const ::testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

TEST_F(CXImageTest, TheFormatsThatCannotBeWrittenAreTheOnesQtLacks)
{
    // These two answers are what the InternalFailure rows of kFormatRows rest on: with a Qt that
    // can write either format, both places have to change.
    EXPECT_FALSE(CXPlatformImage::CanEncode(CXPlatformImage::kGIF));
    EXPECT_FALSE(CXPlatformImage::CanEncode(CXPlatformImage::kJPEG2000));
    EXPECT_TRUE(CXPlatformImage::CanEncode(CXPlatformImage::kPNG));
}

TEST_F(CXImageTest, WriteToDataStreamWritesTheBytesOrTheFailure)
{
    CXAutoReference<CXImage> image = Picture();
    CXStreamDynamicBuffer good;
    image->WriteToDataStream(&good, CXString("public.png"));
    EXPECT_EQ(good.GetLastResult(), CXResultCode::OK);
    // Compares two separate encodings of one image, so it relies on the encoder giving the same
    // length each time.
    EXPECT_EQ(good.GetSize(), image->GetDataWithFormat(CXString("public.png"), nullptr).GetLength());
    CXStreamDynamicBuffer bad;
    image->WriteToDataStream(&bad, CXString("com.compuserve.gif"));
    // The method's outcome is read from the stream: a failed encoding sets its last result and
    // leaves it empty.
    EXPECT_EQ(bad.GetLastResult(), CXResultCode::InternalFailure);
    EXPECT_EQ(bad.GetSize(), 0u);
    image->WriteToDataStream(nullptr, CXString());
}

TEST_F(CXImageTest, DecodingRefusesWhatIsNoImage)
{
    EXPECT_FALSE(CXImage::FromData(nullptr, 10, CXString()));
    EXPECT_FALSE(CXImage::FromData("x", 0, CXString()));
    EXPECT_FALSE(CXImage::FromData(CXString(), CXString()));
    EXPECT_FALSE(CXImage::FromData(CXString("not an image at all"), CXString("public.png")));
    // A PNG cut short does not decode.
    CXString png = Picture()->GetDataWithFormat(CXString(), nullptr);
    EXPECT_FALSE(CXImage::FromData(png.GetCString(), png.GetLength() / 2, CXString()));
    // The type hint is not used: BMP bytes under a PNG hint decode.
    CXString bmp = Picture()->GetDataWithFormat(CXString("com.microsoft.bmp"), nullptr);
    EXPECT_TRUE(CXImage::FromData(bmp, CXString("public.png")));
}

TEST_F(CXImageTest, StreamsAndFiles)
{
    const std::string png = Bytes(Picture()->GetDataWithFormat(CXString(), nullptr));
    // Knowing what remains, by its size or by size and position.
    ByteSource remaining(png, CXStream::CAPS_SIZE | CXStream::CAPS_SIZE_REMAINING);
    EXPECT_TRUE(CXImage::FromDataStream(&remaining, CXString()));
    // Knowing neither: NotImplemented, nothing read.
    ByteSource blind(png, 0);
    EXPECT_FALSE(CXImage::FromDataStream(&blind, CXString()));
    EXPECT_EQ(blind.GetLastResult(), CXResultCode::NotImplemented);
    // An exact length: whole, short, zero.
    ByteSource exact(png + "trailing", 0);
    // Only png.size() bytes are asked for, so the trailing text is not part of the image, and with
    // an explicit length the stream need not know its size.
    EXPECT_TRUE(CXImage::FromDataStream(&exact, png.size(), CXString()));
    ByteSource shortStream(png, 0);
    // One byte more than the stream holds: the read comes up short and the image is refused,
    // although the bytes that did arrive are a whole PNG.
    EXPECT_FALSE(CXImage::FromDataStream(&shortStream, png.size() + 1, CXString()));
    EXPECT_FALSE(CXImage::FromDataStream(&shortStream, 0, CXString()));
    EXPECT_FALSE(CXImage::FromDataStream(nullptr, 10, CXString()));
    EXPECT_FALSE(CXImage::FromDataStream(nullptr, CXString()));
    // A length far beyond what a sized stream holds is refused before anything is read.
    ByteSource sized(png, CXStream::CAPS_SIZE | CXStream::CAPS_SIZE_REMAINING);
    EXPECT_FALSE(CXImage::FromDataStream(&sized, 0xFFFFFFFFul, CXString()));

    std::string pattern = CXTestTemporaryPattern("cximage-test-XXXXXX");
    // mkstemp writes the chosen name over the X's in place, so from here on pattern is the real
    // path.
    int fd = mkstemp(pattern.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, png.data(), png.size()), static_cast<ssize_t>(png.size()));
    close(fd);
    CXAutoReference<CXImage> fromFile = CXImage::FromFilepath(CXFilePath(pattern.c_str()), CXString());
    // Removed before the assertion so that a failed load leaves no file behind; the same path then
    // serves as the missing file in the last check.
    unlink(pattern.c_str());
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->GetNSImage()->GetPixel(0, 0), 0xFF0000FFu);
    EXPECT_FALSE(CXImage::FromFilepath(CXFilePath(pattern.c_str()), CXString()));
}

TEST_F(CXImageTest, ResizedCopiesWithAnAlignmentBox)
{
    CXAutoReference<CXImage> image = Picture();
    Box2i alignment(1, 2, 5, 6);
    // Doubles both sides, 3 x 2 to 6 x 4. The box is stored as given and not scaled with the
    // picture; without one the image reports a box flagged empty.
    CXAutoReference<CXImage> larger = CXImage::FromImageWithSize(image, 6, 4, &alignment);
    ASSERT_TRUE(larger);
    unsigned width = 0;
    unsigned height = 0;
    larger->GetSize(width, height);
    EXPECT_EQ(width, 6u);
    EXPECT_EQ(height, 4u);
    EXPECT_EQ(larger->GetNSImage()->GetAlignmentRect(), alignment);
    EXPECT_EQ(larger->GetNSImage()->GetPixel(0, 0), 0xFF0000FFu); // the top-left pixel stays red
    CXAutoReference<CXImage> plain = CXImage::FromImageWithSize(image, 2, 2, nullptr);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->GetNSImage()->GetAlignmentRect().IsFlaggedEmpty());
    EXPECT_FALSE(CXImage::FromImageWithSize(image, 0, 4, nullptr));
    EXPECT_FALSE(CXImage::FromImageWithSize(image, 4, 0, nullptr));
    EXPECT_FALSE(CXImage::FromImageWithSize(CXAutoReference<CXImage>(), 4, 4, nullptr));
}

// The platform service calls answer real images once the image services are installed.
TEST_F(CXImageTest, FileIconsAreRealImages)
{
    // Called by each test that needs the services, so that either can run alone; run together, the
    // call happens twice in one process.
    CXImage::InstallPlatformServices();
    for (const char* path : {"/tmp", "/bin/sh"}) {
        CXAutoReference<CXImage> icon =
            CXImage::FromNewPlatformImage(CXSystemCall::GetIconImageForFileAtPath(CXFilePath(path)));
        ASSERT_TRUE(icon) << path;
        unsigned width = 0;
        unsigned height = 0;
        icon->GetSize(width, height);
        EXPECT_EQ(width, 16u) << path;
        EXPECT_EQ(height, 16u) << path;
        EXPECT_EQ(icon->GetNSImage()->GetReferenceCount(), 1); // the caller's reference only
        // An icon has something drawn in it.
        uint32_t opaque = 0;
        // Counts pixels whose alpha is above 128; of the 256 in a 16 x 16 icon at least 11 must
        // be, so a fully transparent image fails.
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                opaque += (icon->GetNSImage()->GetPixel(x, y) >> 24) > 128 ? 1 : 0;
        EXPECT_GT(opaque, 10u) << path;
    }
    EXPECT_EQ(CXSystemCall::GetIconImageForFileAtPath(CXFilePath()), nullptr);
}

TEST_F(CXImageTest, PasteboardImagesAreRealImages)
{
    CXImage::InstallPlatformServices();
    const CXString png = Picture()->GetDataWithFormat(CXString(), nullptr);
    KolmSoup soup(CXString("cximage-test"), true);
    EXPECT_FALSE(CXSystemCall::IsSoupItemSupportedImageType(&soup, 0));
    CXPlatformImage* image = nullptr;
    EXPECT_FALSE(CXSystemCall::GetImageFromSoupItem(&soup, 0, image));

    // Both entries go to item 0, text first: the item counts as an image because one of its types
    // is one, whatever came before it.
    soup.AddItem(0, CXString("TEXT"), "text", 4);
    soup.AddItem(0, CXString("PNG"), png.GetCString(), static_cast<uint32_t>(png.GetLength()));
    EXPECT_TRUE(CXSystemCall::IsSoupItemSupportedImageType(&soup, 0));
    EXPECT_FALSE(CXSystemCall::IsSoupItemSupportedImageType(&soup, 1));
    ASSERT_TRUE(CXSystemCall::GetImageFromSoupItem(&soup, 0, image));
    // The pointer filled in above carries a reference that this wrapper takes over, so nothing
    // else here releases it.
    CXAutoReference<CXImage> pasted = CXImage::FromNewPlatformImage(image);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->GetNSImage()->GetPixel(1, 0), 0xFF00FF00u);

    // Bytes under an image type that do not decode are no image.
    KolmSoup broken(CXString("cximage-test-broken"), true);
    broken.AddItem(0, CXString("JPEG"), "garbage", 7);
    EXPECT_TRUE(CXSystemCall::IsSoupItemSupportedImageType(&broken, 0));
    // The variable still holds the earlier image's pointer at this point, so the null check that
    // follows shows that a failed call clears it.
    EXPECT_FALSE(CXSystemCall::GetImageFromSoupItem(&broken, 0, image));
    EXPECT_EQ(image, nullptr);
}
