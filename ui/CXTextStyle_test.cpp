/*
 * Checks a text style as a value: its byte form in stream versions 0 and 1, its equality, its
 * cached fonts under copying and merging, and what it asks of the font factory. The stream tests
 * go through helpers that turn a style into bytes and back, so that a test can alter or cut the
 * bytes in between. The font tests install fake fonts for their own scope and read the reference
 * counts and the recorded requests. The weight needs care throughout: it is neither streamed,
 * compared nor merged, so it is checked on its own.
 */
#include "ui/CXTextStyle.h"
#include "ui/CXTextStyleTestFonts.h"

#include "foundation/CXDebugCapture.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamStaticBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Takes just the first GetSize() bytes, so that any spare room in the storage vector is not
// compared.
std::vector<unsigned char> Bytes(const CXStreamDynamicBuffer& buffer)
{
    const std::vector<unsigned char>& storage = buffer.GetBuffer();
    return std::vector<unsigned char>(storage.begin(), storage.begin() + static_cast<long>(buffer.GetSize()));
}

// Uses a new buffer for each call, so the bytes hold this one style and offsets count from its
// start.
std::vector<unsigned char> Written(const CXTextStyle& style, uint32_t version)
{
    CXStreamDynamicBuffer buffer;
    EXPECT_EQ(StreamWrite(&buffer, CXStreamVersion(version, 0), style), CXResultCode::OK);
    return Bytes(buffer);
}

// Reads a style from exactly the given bytes and returns the result code, so that callers can also
// expect a failure.
CXResultCode ReadBack(const std::vector<unsigned char>& bytes, uint32_t version, CXTextStyle& style)
{
    CXStreamStaticBuffer stream;
    std::vector<unsigned char> copy = bytes;
    // Gives the vector a valid data pointer even when the input is empty. The stream is opened
    // with the original size, so the extra byte is not part of its data.
    copy.push_back(0);
    stream.Open(reinterpret_cast<char*>(copy.data()), bytes.size(), bytes.size());
    return StreamRead(&stream, CXStreamVersion(version, 0), style);
}

// A style that differs from the default in most fields. The colour channels are exact in binary,
// so they compare equal after a round trip, and the first and last of the four flags are set, so
// swapped flag bytes would be noticed.
CXTextStyle SampleStyle()
{
    CXTextStyle style;
    style.m_size = 14;
    style.m_bold = 1;
    style.m_strikethrough = 1;
    style.m_fontName = "Liberation Serif";
    style.m_color = CXColor(0.25f, 0.5f, 1.0f, 0.75f);
    style.m_alignment = 2;
    style.m_weight = 0.3f;
    return style;
}

} // namespace

TEST(CXTextStyle, DefaultStyleIsUnsetOpaqueBlack)
{
    CXTextStyle style;
    EXPECT_EQ(style.m_size, 0u);
    EXPECT_FALSE(style.m_bold || style.m_italic || style.m_underline || style.m_strikethrough);
    EXPECT_TRUE(style.m_fontName.IsEmpty());
    EXPECT_EQ(style.m_color, CXColor(0, 0, 0, 1));
    EXPECT_EQ(style.m_alignment, 0);
    EXPECT_EQ(style.m_weight, 0);
    // Asking for the font does not create one; it stays null until something fills the cache.
    EXPECT_EQ(style.GetCoreTextFontRef(), nullptr);
}

TEST(CXTextStyle, DefaultStyleBytesInBothVersions)
{
    // Four bytes of size, four flag bytes, one name length byte and four colour floats make 25
    // bytes. The last four are the alpha of 1.0, 0x3F800000.
    const std::vector<unsigned char> v0 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0x3F, 0x80, 0, 0};
    EXPECT_EQ(Written(CXTextStyle(), 0), v0);
    std::vector<unsigned char> v1 = v0;
    // Version 1 only appends the alignment as four bytes, for 29 in all.
    v1.insert(v1.end(), {0, 0, 0, 0});
    EXPECT_EQ(Written(CXTextStyle(), 1), v1);
}

TEST(CXTextStyle, BinaryFormRoundTripsInVersionsZeroAndOne)
{
    CXTextStyle style = SampleStyle();
    // A name past 254 bytes takes the long length form.
    std::string longName(300, 'x');
    for (const char* name : {"Liberation Serif", "", longName.c_str(), "Caf\xC3\xA9 Sans"}) {
        style.m_fontName = name;
        for (uint32_t version : {0u, 1u}) {
            SCOPED_TRACE(std::string("version ") + std::to_string(version) + " name of " +
                         std::to_string(strlen(name)) + " bytes");
            std::vector<unsigned char> bytes = Written(style, version);
            // The name's length counts bytes, not characters, so the accented letter adds two. The
            // 300-byte name has a five-byte length and gives 4 + 4 + 5 + 300 + 16 = 329 bytes in
            // version 0 and 333 in version 1.
            EXPECT_EQ(bytes.size(), 4 + 4 + (strlen(name) < 255 ? 1 : 5) + strlen(name) + 16 + (version ? 4 : 0));
            CXTextStyle back;
            // Starts from a wrong alignment, so the 0 expected in version 0 proves that the reader
            // resets the field and does not just leave it alone.
            back.m_alignment = 3;
            ASSERT_EQ(ReadBack(bytes, version, back), CXResultCode::OK);
            CXTextStyle expected = style;
            // Version 0 has no alignment; neither version keeps the weight.
            if (version == 0)
                expected.m_alignment = 0;
            // Equality ignores the weight, so this passes although the written style has 0.3 and
            // the read one 0; the next line checks the weight itself.
            EXPECT_EQ(back, expected);
            EXPECT_EQ(back.m_weight, 0);
            EXPECT_EQ(back.m_alignment, expected.m_alignment);
        }
    }
}

TEST(CXTextStyle, AnyNonZeroFlagByteReadsAsSet)
{
    std::vector<unsigned char> bytes = Written(CXTextStyle(), 1);
    // The flags follow the four size bytes in the order bold, italic, underline, strikethrough, at
    // offsets 4 to 7. The value 0x80 has its lowest bit clear, so a reader that tests only that
    // bit would fail here.
    bytes[4] = 0x80;
    bytes[7] = 7;
    CXTextStyle back;
    ASSERT_EQ(ReadBack(bytes, 1, back), CXResultCode::OK);
    EXPECT_TRUE(back.m_bold);
    EXPECT_FALSE(back.m_italic);
    EXPECT_FALSE(back.m_underline);
    EXPECT_TRUE(back.m_strikethrough);
}

TEST(CXTextStyle, ShortStylesAreRefusedAtEveryCut)
{
    std::vector<unsigned char> whole = Written(SampleStyle(), 1);
    // Begins with no bytes at all and ends one byte short. Cuts in the last four bytes lose just
    // part of the alignment, and even those must fail.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        std::vector<unsigned char> bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
        CXTextStyle back;
        EXPECT_TRUE(ReadBack(bytes, 1, back).IsFailure()) << "cut after " << cut << " bytes";
    }
}

TEST(CXTextStyle, GarbledNameLengthsAreRefused)
{
    struct Row {
        const char* name;
        std::vector<unsigned char> nameField;
        CXResultCode expected;
    };
    // A first byte of 0xFF announces a four-byte length. In the first two rows the length is
    // larger than what is left in the stream; the all-ones value has a result code of its own.
    const std::vector<Row> rows = {
        {"short length beyond the data", {200, 'a', 'b'}, CXResultCode::BadFormat},
        {"long length beyond the data", {0xFF, 0, 0x10, 0, 0, 'a'}, CXResultCode::BadFormat},
        {"the all-ones long length", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, CXResultCode::DataLost},
    };
    for (const Row& row : rows) {
        // A valid size of 12 and four flags, so that reading gets as far as the name.
        std::vector<unsigned char> bytes = {0, 0, 0, 12, 1, 0, 0, 0};
        bytes.insert(bytes.end(), row.nameField.begin(), row.nameField.end());
        // Room for the colour and the alignment. The failure thus comes from the name's length and
        // not from a missing end.
        bytes.insert(bytes.end(), 20, 0);
        CXTextStyle back;
        EXPECT_EQ(ReadBack(bytes, 1, back), row.expected) << row.name;
        EXPECT_TRUE(back.m_fontName.IsEmpty()) << row.name;
    }
}

TEST(CXTextStyle, UnsupportedVersionsAreReportedAndTouchNothing)
{
    // Has to exist before the calls below, as it collects the breaks they raise.
    CXDebugCapture capture;
    CXTextStyle style = SampleStyle();
    EXPECT_EQ(ReadBack(Written(SampleStyle(), 1), 2, style), CXResultCode::BadFormat);
    // A refused read does not keep the earlier contents: the sample style has become a default
    // one.
    EXPECT_EQ(style, CXTextStyle());

    CXStreamDynamicBuffer buffer;
    EXPECT_EQ(StreamWrite(&buffer, CXStreamVersion(2, 0), SampleStyle()), CXResultCode::BadFormat);
    // The version is refused before the first byte goes out, and the buffer keeps the failure as
    // its last result.
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::BadFormat);

    std::vector<std::string> breaks = capture.Breaks();
    // One break for each refused call; writing the version 1 bytes above raises none.
    ASSERT_EQ(breaks.size(), 2u);
    EXPECT_NE(breaks[0].find("StreamRead[CXTextStyle]> unsupported version 2"), std::string::npos);
    EXPECT_NE(breaks[1].find("StreamWrite[CXTextStyle]> unsupported version 2"), std::string::npos);
}

TEST(CXTextStyle, ColourStreamsAsBigEndianFloatWords)
{
    CXStreamDynamicBuffer buffer;
    CXStreamer<CXStream, 0> writer(buffer);
    // The -2 shows that channels are not limited to the range 0 to 1 when written.
    writer << CXColor(1, 0, 0.5f, -2);
    const std::vector<unsigned char> expected = {0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0};
    ASSERT_EQ(buffer.GetSize(), expected.size());
    EXPECT_EQ(Bytes(buffer), expected);

    // Ten bytes hold two whole channels and half of the third.
    std::vector<unsigned char> shortBytes(expected.begin(), expected.begin() + 10);
    CXStreamStaticBuffer stream;
    stream.Open(reinterpret_cast<char*>(shortBytes.data()), shortBytes.size(), shortBytes.size());
    CXStreamer<CXStream, 0> reader(stream);
    // The nines make sure that the zeros expected below come from the reader.
    CXColor color(9, 9, 9, 9);
    reader >> color;
    // Whole channels read; the cut one and the missing one are 0.
    EXPECT_EQ(color, CXColor(1, 0, 0, 0));
    EXPECT_TRUE(stream.GetLastResult().IsFailure());
}

TEST(CXTextStyle, EqualityAndSameMetrics)
{
    CXTextStyle a = SampleStyle();
    CXTextStyle b = SampleStyle();
    // The weight alone does not make two styles different.
    b.m_weight = -0.5f;
    EXPECT_EQ(a, b);

    b = a;
    // Underline and colour count for equality but not for the metrics, so the two comparisons give
    // different answers for this pair.
    b.m_underline = 1;
    b.m_color = CXColor(1, 1, 1, 1);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.HasSameFontMetrics(b));

    // Each entry changes one field that counts for both comparisons. Strikethrough and alignment
    // are among them, and font names that differ only in case are different names.
    for (auto change : std::vector<std::function<void(CXTextStyle&)>>{
             [](CXTextStyle& s) { s.m_size = 15; }, [](CXTextStyle& s) { s.m_bold = 0; },
             [](CXTextStyle& s) { s.m_italic = 1; }, [](CXTextStyle& s) { s.m_strikethrough = 0; },
             [](CXTextStyle& s) { s.m_fontName = "liberation serif"; }, [](CXTextStyle& s) { s.m_alignment = 3; }}) {
        CXTextStyle c = a;
        change(c);
        EXPECT_NE(a, c);
        EXPECT_FALSE(a.HasSameFontMetrics(c));
    }

    CXTextStyle nan = a;
    // NaN is unequal to itself, and the channels compare as floats, so a style with such a colour
    // does not even equal itself.
    nan.m_color.alpha = NAN;
    EXPECT_NE(nan, nan);
}

TEST(CXTextStyle, CopiesShareCachedFontsAndMergeFollowsItsRules)
{
    FakeFontScope fonts;
    FakeFont* base = fonts.Add("Base", 10, AsciiCharacters());
    fonts.World().base = base;

    CXTextStyle a = SampleStyle();
    // This one call fills both font caches, each with its own reference; with the scope's own that
    // makes 3.
    a.CacheCoreGraphicsFontRef();
    ASSERT_EQ(a.GetCoreTextFontRef(), base);
    ASSERT_EQ(a.GetCoreGraphicsFontRef(), base);
    EXPECT_EQ(base->GetReferenceCount(), 3);
    {
        CXTextStyle copy(a);
        EXPECT_EQ(copy.GetCoreTextFontRef(), base);
        EXPECT_EQ(base->GetReferenceCount(), 5);
        CXTextStyle assigned;
        // Gives the target a font of its own before the assignment. The count goes from 5 to 6,
        // then the old reference is dropped and two are taken, which makes 7; a forgotten release
        // would show as 8.
        assigned.CacheCoreTextFontRef();
        assigned = a;
        EXPECT_EQ(base->GetReferenceCount(), 7);
        // Assigning a style to itself must leave its fonts and their count as they were.
        assigned = assigned;
        EXPECT_EQ(base->GetReferenceCount(), 7);
    }
    EXPECT_EQ(base->GetReferenceCount(), 3);

    // A merge without name and size takes flags, colour and alignment only, and flushes the caches.
    CXTextStyle partial;
    partial.m_italic = 1;
    partial.m_color = CXColor(1, 0, 0);
    partial.m_alignment = 1;
    // The partial style has a cached font, yet the merge must not hand it over, because without
    // name and size the font does not describe the merged style.
    partial.CacheCoreTextFontRef();
    CXTextStyle merged = a;
    merged.SetToTextStyle(partial);
    EXPECT_EQ(merged.GetCoreTextFontRef(), nullptr);
    EXPECT_EQ(merged.GetCoreGraphicsFontRef(), nullptr);
    EXPECT_EQ(merged.m_size, 14u);
    EXPECT_STREQ(merged.m_fontName.GetCString(), "Liberation Serif");
    // Flags are replaced and not combined: the bold of the original is lost because the partial
    // style has it off.
    EXPECT_FALSE(merged.m_bold);
    EXPECT_TRUE(merged.m_italic);
    EXPECT_EQ(merged.m_color, CXColor(1, 0, 0));
    EXPECT_EQ(merged.m_alignment, 1);
    EXPECT_EQ(merged.m_weight, 0.3f);

    // With name and size the other style's fonts come along.
    CXTextStyle target;
    // Differs from the 0.3 of the other style, so the check below shows that a merge leaves the
    // target's own weight in place.
    target.m_weight = 0.5f;
    target.SetToTextStyle(a);
    EXPECT_EQ(target, a);
    EXPECT_EQ(target.m_weight, 0.5f);
    EXPECT_EQ(target.GetCoreTextFontRef(), base);
    // Merging a style into itself must not drop the font it is about to take over.
    target.SetToTextStyle(target);
    EXPECT_EQ(target.GetCoreTextFontRef(), base);
}

TEST(CXTextStyle, FontRequestsCarryTheStyleAndTheSystemFontIgnoresTraits)
{
    FakeFontScope fonts;
    FakeFont* base = fonts.Add("Base", 10, AsciiCharacters());
    // Halves show the rounding: 7.5 becomes 8, 2.5 becomes 3 and -0.5 becomes -1, so they go away
    // from zero and not simply upwards.
    base->m_ascent = 7.5;
    base->m_descent = 2.5;
    base->m_leading = -0.5;
    fonts.World().base = base;

    CXTextStyle style;
    style.m_bold = 1;
    style.m_italic = 1;
    style.m_underline = 1;
    style.m_fontName = CageFont::kSystemFontName;
    CXTextStyle::Metrics metrics;
    // No font is cached yet, so this call makes the first request itself.
    ASSERT_TRUE(style.GetFontMetrics(metrics));
    EXPECT_EQ(metrics.ascent, 8);
    EXPECT_EQ(metrics.descent, 3);
    EXPECT_EQ(metrics.leading, -1);

    // Drops the cached font so that the changed fields lead to a second request. The fields
    // themselves stay, which is why that request still has the three traits.
    style.FlushStyle();
    style.m_fontName = "Liberation Sans";
    style.m_size = 20;
    style.m_weight = 0.25f;
    style.CacheCoreTextFontRef();

    std::vector<CageFontRequest>& requests = fonts.World().requests;
    // Exactly two: one from the metrics call and one from the explicit caching after the flush.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].systemUIFont);
    EXPECT_FALSE(requests[0].bold || requests[0].italic || requests[0].underline);
    // An unset size asks for the platform's default.
    EXPECT_EQ(requests[0].size, 12);
    EXPECT_FALSE(requests[1].systemUIFont);
    EXPECT_STREQ(requests[1].name.GetCString(), "Liberation Sans");
    EXPECT_TRUE(requests[1].bold && requests[1].italic && requests[1].underline);
    EXPECT_EQ(requests[1].size, 20);
    EXPECT_EQ(requests[1].weight, 0.25);

    // The factory now returns null. The flush is needed, as the style would otherwise go on using
    // its cached font.
    fonts.World().base = nullptr;
    style.FlushStyle();
    EXPECT_FALSE(style.GetFontMetrics(metrics));
    // The structure still held 8 from the first call, so a failed call has to clear it.
    EXPECT_EQ(metrics.ascent, 0);
}

TEST(CXTextStyle, StringAttributesMapAlignmentAndFlags)
{
    FakeFontScope fonts;
    fonts.World().base = fonts.Add("Base", 10, AsciiCharacters());
    // Both 2 and 3 mean right; values outside 0 to 3, on either side, fall back to left.
    const struct {
        int32_t alignment;
        CXTextStyle::StringAttributes::Alignment expected;
    } rows[] = {{0, CXTextStyle::StringAttributes::kLeft},   {1, CXTextStyle::StringAttributes::kCentred},
                {2, CXTextStyle::StringAttributes::kRight},  {3, CXTextStyle::StringAttributes::kRight},
                {-1, CXTextStyle::StringAttributes::kLeft},  {4, CXTextStyle::StringAttributes::kLeft}};
    for (const auto& row : rows) {
        CXTextStyle style = SampleStyle();
        style.m_alignment = row.alignment;
        // Nothing has cached a font for this new style, so the call has to obtain it before it can
        // return it in the attributes.
        CXTextStyle::StringAttributes attributes = style.GetCocoaStringAttributes();
        EXPECT_EQ(attributes.alignment, row.expected) << row.alignment;
        EXPECT_EQ(attributes.font, fonts.World().base);
        EXPECT_EQ(attributes.color, style.m_color);
        EXPECT_FALSE(attributes.underline);
        EXPECT_TRUE(attributes.strikethrough);
    }
}
