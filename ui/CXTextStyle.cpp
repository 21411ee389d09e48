/*
 * Manages a text style's fields, the two reference-counted fonts cached from them, and the style's
 * binary form. Fonts are made on first use by the const caching methods, shared between copies by
 * adding references, and dropped by the flush methods. Metrics and string attributes fill the
 * cache before they read it. Nothing here notices a direct change to a field, so a cached font
 * stays in use until it is flushed.
 */
#include "ui/CXTextStyle.h"

#include "foundation/CXDebug.h"
#include "streams/CXStream.h"

#include <cmath>
#include <cstring>

namespace {

// The size a font is made at when the style leaves it unset (the platform's default text size).
constexpr double kDefaultFontSize = 12;

// Takes the pointer by reference and nulls it, so a second call on the same pointer does nothing.
void Release(CageFont*& font)
{
    if (font) {
        font->RemoveReference();
        font = nullptr;
    }
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The value is narrowed to float first,
// so one within float precision of a half, such as 2.4999999999, also gives 3.
int32_t RoundHalfAwayFromZero(double value)
{
    return static_cast<int32_t>(std::lroundf(static_cast<float>(value)));
}

} // namespace

// Takes over the font's reference without adding one. The source must be nulled, or both
// destructors would release the same reference.
CXTextStyle::StringAttributes::StringAttributes(StringAttributes&& other) noexcept
    : font(other.font), color(other.color), alignment(other.alignment), underline(other.underline),
      strikethrough(other.strikethrough)
{
    other.font = nullptr;
}

CXTextStyle::StringAttributes::~StringAttributes()
{
    Release(font);
}

// The caches of a new style start out null, which is what CopyStyle expects.
CXTextStyle::CXTextStyle(const CXTextStyle& other)
{
    CopyFields(other);
    CopyStyle(other);
}

CXTextStyle& CXTextStyle::operator=(const CXTextStyle& other)
{
    // Without this test, assigning a style to itself would flush the very fonts it is about to
    // share.
    if (this == &other)
        return *this;
    FlushStyle();
    CopyFields(other);
    CopyStyle(other);
    return *this;
}

CXTextStyle::~CXTextStyle()
{
    FlushStyle();
}

// Copies the plain fields only; the cached fonts need reference counting and go through CopyStyle.
void CXTextStyle::CopyFields(const CXTextStyle& other)
{
    m_size = other.m_size;
    m_bold = other.m_bold;
    m_italic = other.m_italic;
    m_underline = other.m_underline;
    m_strikethrough = other.m_strikethrough;
    m_fontName = other.m_fontName;
    m_color = other.m_color;
    m_alignment = other.m_alignment;
    m_weight = other.m_weight;
}

void CXTextStyle::SetToTextStyle(const CXTextStyle& other)
{
    if (this == &other)
        return;
    FlushStyle();
    // Stays true only if both name and size come from the other style. If the other has size 18
    // but no name, this style takes 18 and keeps its own name; the other's font was not made for
    // that pair, so the cache stays empty until next use.
    bool fontTaken = true;
    if (!other.m_fontName.IsEmpty())
        m_fontName = other.m_fontName;
    else
        fontTaken = false;
    if (other.m_size != 0)
        m_size = other.m_size;
    else
        fontTaken = false;
    m_bold = other.m_bold;
    m_italic = other.m_italic;
    m_underline = other.m_underline;
    m_strikethrough = other.m_strikethrough;
    m_color = other.m_color;
    m_alignment = other.m_alignment;
    // The other style's fonts belong to its weight; this weight stays, as it always has.
    if (fontTaken)
        CopyStyle(other);
}

// Does not compare the fields of the two styles: the caller must already have made them agree, or
// the shared font will not match this style.
void CXTextStyle::CopyStyle(const CXTextStyle& other)
{
    if (this == &other)
        return;
    if (m_coreTextFont || m_coreGraphicsFont) {
        // Taking over would leak the fonts held now; flushing first keeps the counts right.
        CXDebugBreak("CXTextStyle::CopyStyle> the style's font caches are not empty");
        FlushStyle();
    }
    if (other.m_coreTextFont) {
        other.m_coreTextFont->AddReference();
        m_coreTextFont = other.m_coreTextFont;
    }
    if (other.m_coreGraphicsFont) {
        other.m_coreGraphicsFont->AddReference();
        m_coreGraphicsFont = other.m_coreGraphicsFont;
    }
}

bool CXTextStyle::operator==(const CXTextStyle& other) const
{
    return m_size == other.m_size && m_bold == other.m_bold && m_italic == other.m_italic &&
           m_underline == other.m_underline && m_strikethrough == other.m_strikethrough &&
           m_fontName == other.m_fontName && !(m_color != other.m_color) && m_alignment == other.m_alignment;
}

bool CXTextStyle::HasSameFontMetrics(const CXTextStyle& other) const
{
    return m_size == other.m_size && m_bold == other.m_bold && m_italic == other.m_italic &&
           m_strikethrough == other.m_strikethrough && m_fontName == other.m_fontName &&
           m_alignment == other.m_alignment;
}

// Drops only this style's references; copies that share the fonts hold their own.
void CXTextStyle::FlushStyle()
{
    FlushCoreTextFontRef();
    FlushCoreGraphicsFontRef();
}

// A cached graphics font survives this call through its own reference, and
// CacheCoreGraphicsFontRef would go on returning early with it. After a field change both caches
// have to go.
void CXTextStyle::FlushCoreTextFontRef()
{
    Release(m_coreTextFont);
}

void CXTextStyle::FlushCoreGraphicsFontRef()
{
    Release(m_coreGraphicsFont);
}

void CXTextStyle::CacheCoreTextFontRef() const
{
    // Only a font that was made counts as cached. After a failed creation the pointer is still
    // null, so the next call tries again.
    if (m_coreTextFont)
        return;
    CageFontRequest request;
    request.name = m_fontName;
    request.size = m_size != 0 ? static_cast<double>(m_size) : kDefaultFontSize;
    request.systemUIFont = m_fontName == CageFont::kSystemFontName;
    // For the system font the traits stay at the request's own defaults. An empty name is not the
    // system font's name, so it takes this branch and passes the flags on.
    if (!request.systemUIFont) {
        request.bold = m_bold;
        request.italic = m_italic;
        request.underline = m_underline;
        request.weight = m_weight;
    }
    m_coreTextFont = CageFont::Create(request);
}

void CXTextStyle::CacheCoreGraphicsFontRef() const
{
    if (m_coreGraphicsFont)
        return;
    // The graphics font is derived from the text font, so that one has to be made first; if it
    // cannot be, both stay null.
    CacheCoreTextFontRef();
    // The drawing font is the layout font itself on this platform.
    if (m_coreTextFont) {
        m_coreTextFont->AddReference();
        m_coreGraphicsFont = m_coreTextFont;
    }
}

bool CXTextStyle::GetFontMetrics(Metrics& metrics) const
{
    // Reset before anything can fail, so a false answer comes with zeros rather than the caller's
    // old values.
    metrics = Metrics();
    CacheCoreTextFontRef();
    if (!m_coreTextFont)
        return false;
    metrics.ascent = RoundHalfAwayFromZero(m_coreTextFont->GetAscent());
    metrics.descent = RoundHalfAwayFromZero(m_coreTextFont->GetDescent());
    metrics.leading = RoundHalfAwayFromZero(m_coreTextFont->GetLeading());
    return true;
}

CXTextStyle::StringAttributes CXTextStyle::GetCocoaStringAttributes() const
{
    StringAttributes attributes;
    CacheCoreTextFontRef();
    if (m_coreTextFont) {
        // The attributes get a reference of their own, so their font outlives a later flush or the
        // style itself.
        m_coreTextFont->AddReference();
        attributes.font = m_coreTextFont;
    }
    attributes.color = m_color;
    // The two numberings differ: a style's 1 is centred, while 1 in the attributes is right. A
    // plain cast would swap them.
    if (m_alignment == 2 || m_alignment == 3)
        attributes.alignment = StringAttributes::kRight;
    else if (m_alignment == 1)
        attributes.alignment = StringAttributes::kCentred;
    else
        attributes.alignment = StringAttributes::kLeft;
    attributes.underline = m_underline;
    attributes.strikethrough = m_strikethrough;
    return attributes;
}

// --- Binary form ----------------------------------------------------------------------------------

CXStreamer<CXStream, 0>& operator>>(CXStreamer<CXStream, 0>& streamer, CXColor& color)
{
    return streamer >> color.red >> color.green >> color.blue >> color.alpha;
}

CXStreamer<CXStream, 0>& operator<<(CXStreamer<CXStream, 0>& streamer, const CXColor& color)
{
    return streamer << color.red << color.green << color.blue << color.alpha;
}

CXResultCode StreamWrite(CXStream* stream, const CXStreamVersion& version, const CXTextStyle& style)
{
    if (!stream) {
        CXDebugBreak("StreamWrite[CXTextStyle]> null stream");
        return CXResultCode::ParamErr;
    }
    if (version.m_version > 1) {
        CXDebugBreak("StreamWrite[CXTextStyle]> unsupported version %d", static_cast<int>(version.m_version));
        // The error is also left in the stream, for callers that look only at the stream's result
        // after a series of writes.
        stream->SetLastResult(CXResultCode::BadFormat);
        return CXResultCode::BadFormat;
    }
    CXStreamer<CXStream, 0> streamer(*stream);
    streamer << static_cast<unsigned int>(style.m_size);
    streamer.WriteField<1>(style.m_bold ? 1 : 0);
    streamer.WriteField<1>(style.m_italic ? 1 : 0);
    streamer.WriteField<1>(style.m_underline ? 1 : 0);
    streamer.WriteField<1>(style.m_strikethrough ? 1 : 0);
    streamer << style.m_fontName << style.m_color;
    // Version 0 has no alignment field. Reader and writer must be given the same version, or
    // whatever follows the style in the stream is read from the wrong place.
    if (version.m_version == 1)
        streamer << static_cast<int>(style.m_alignment);
    return stream->GetLastResult();
}

CXResultCode StreamRead(CXStream* stream, const CXStreamVersion& version, CXTextStyle& style)
{
    // Comes before the checks, so a null stream or an unsupported version also leaves a default
    // style. The assignment flushes cached fonts too, so none made from the old fields remains,
    // and a version 0 style ends up with alignment 0.
    style = CXTextStyle();
    if (!stream) {
        CXDebugBreak("StreamRead[CXTextStyle]> null stream");
        return CXResultCode::ParamErr;
    }
    if (version.m_version > 1) {
        CXDebugBreak("StreamRead[CXTextStyle]> unsupported version %d", static_cast<int>(version.m_version));
        stream->SetLastResult(CXResultCode::BadFormat);
        return CXResultCode::BadFormat;
    }
    CXStreamer<CXStream, 0> streamer(*stream);
    // Read through a local that starts at 0, so a read that stores nothing gives a size that is
    // not set.
    unsigned int size = 0;
    streamer >> size;
    style.m_size = size;
    // Any non-zero byte is a set flag; a byte that cannot be read is a clear one.
    style.m_bold = streamer.ReadField<1>() != 0;
    style.m_italic = streamer.ReadField<1>() != 0;
    style.m_underline = streamer.ReadField<1>() != 0;
    style.m_strikethrough = streamer.ReadField<1>() != 0;
    streamer >> style.m_fontName >> style.m_color;
    if (version.m_version == 1) {
        int alignment = 0;
        streamer >> alignment;
        style.m_alignment = alignment;
    }
    return stream->GetLastResult();
}
