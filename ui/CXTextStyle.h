// CXTextStyle: how text looks (size, bold, italic, underline, strikethrough, font name, colour,
// alignment, weight) and the text measuring built on it: font runs with fallback fonts for characters
// the style's font lacks, text widths, single-glyph metrics, a word-wrap height estimate, and
// shortening a text with an ellipsis to fit a width.
//
// A style caches the platform fonts made from it (the text font for layout and measuring, the graphics
// font for drawing; on this platform both are the same CageFont, one reference each). The cache belongs
// to the size, name, bold, italic, underline and weight: whoever changes one of these fields calls
// FlushStyle() afterwards; colour and alignment do not touch the cache. The cache operations are const,
// so a const style fills its cache on first use. Copies share cached fonts by reference.
//
// A size of 0 means "not set"; a style measured with size 0 uses the platform's default of 12 points.
// The name "System Font Regular" stands for the platform's user-interface font, to which bold, italic,
// weight and underline do not apply (drawing still thickens and slants it).
//
// When no font can be made, measuring answers zeros (and false where it answers a bool) and fitting
// leaves texts unchanged. Main thread only.
#pragma once

#include "foundation/CXColor.h"
#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "platform/qt/CageFont.h"
#include "streams/CXStreamVersion.h"
#include "streams/CXStreamer.h"

#include <cstdint>
#include <vector>

class CXStream;

class CXTextStyle {
public:
    // Rounded to whole points; descent positive below the baseline.
    struct Metrics {
        int32_t ascent = 0;
        int32_t descent = 0;
        int32_t leading = 0;
    };

    struct GlyphMetrics {
        double advance = 0;
        // Ascent + descent + leading of the style's font.
        double height = 0;
    };

    // One run of a layout: a stretch of UTF-16 units drawn in one font. The run owns one reference to
    // its font, released by FreeFontRuns.
    struct CXTextStyleRun {
        CageFont* font = nullptr;
        uint64_t start = 0;
        uint64_t count = 0;
    };

    // What the native static-text control takes to show its text in this style.
    struct StringAttributes {
        enum Alignment { kLeft = 0, kRight = 1, kCentred = 2 };
        // A new reference, or null when no font could be made; released by the destructor.
        CageFont* font = nullptr;
        CXColor color;
        Alignment alignment = kLeft;
        bool underline = false;
        bool strikethrough = false;

        StringAttributes() = default;
        StringAttributes(const StringAttributes&) = delete;
        StringAttributes& operator=(const StringAttributes&) = delete;
        StringAttributes(StringAttributes&& other) noexcept;
        ~StringAttributes();
    };

    CXTextStyle() = default;
    CXTextStyle(const CXTextStyle& other);
    CXTextStyle& operator=(const CXTextStyle& other);
    ~CXTextStyle();

    // Merges another style into this one: its name and size where set, its flags, colour and
    // alignment; the weight stays. Shares its fonts when both name and size came from it.
    void SetToTextStyle(const CXTextStyle& other);
    // Shares the other style's cached fonts; for a style whose caches are empty.
    void CopyStyle(const CXTextStyle& other);

    // Size, flags, font name (byte-wise), colour and alignment; not the weight or the caches.
    bool operator==(const CXTextStyle& other) const;
    bool operator!=(const CXTextStyle& other) const { return !(*this == other); }
    // Size, bold, italic, strikethrough, font name and alignment (underline and colour do not change
    // where the glyphs go).
    bool HasSameFontMetrics(const CXTextStyle& other) const;

    void FlushStyle();
    void FlushCoreTextFontRef();
    void FlushCoreGraphicsFontRef();
    void CacheCoreTextFontRef() const;
    void CacheCoreGraphicsFontRef() const;
    // The cached fonts (no reference added), or null while not made.
    CageFont* GetCoreTextFontRef() const { return m_coreTextFont; }
    CageFont* GetCoreGraphicsFontRef() const { return m_coreGraphicsFont; }

    // Ascent, descent and leading of the text font, each rounded half away from zero; all 0 and false
    // when no font can be made.
    bool GetFontMetrics(Metrics& metrics) const;
    StringAttributes GetCocoaStringAttributes() const;

    // --- Font runs and measuring -------------------------------------------------------------------

    // Lays the text out in the font from the pen position (x, y): runs in text order, one glyph and
    // one pen position per UTF-16 unit (glyph 0 and position (0, 0) for a character no font shows).
    // Characters the font lacks go to a fallback font, which is remembered and tried first for later
    // missing stretches. The arrays are allocated here and freed with FreeFontRuns; runs must come in
    // empty. Answers the pen x after the last glyph (x for an empty text; 0 and null arrays without a
    // font).
    static double CalculateFontRuns(const CageFont* font, const CXStringArgument& text, double x, double y,
                                    std::vector<CXTextStyleRun>& runs, unsigned short*& glyphs,
                                    CagePoint*& positions);
    // Releases every run's font, empties the runs, frees both arrays and nulls the pointers.
    static void FreeFontRuns(std::vector<CXTextStyleRun>& runs, unsigned short*& glyphs, CagePoint*& positions);

    // The total advance of the text, fallback fonts included.
    double GetTextWidth(CXStringArgument text) const;
    // Advance and line height of one character; with a following character (not 0) the advance is
    // where the following one starts (fallback fonts take part), else the character's own advance in
    // the style's font (false when that font lacks it).
    bool GetGlyphMetrics(unsigned int codePoint, GlyphMetrics& metrics, unsigned int nextCodePoint) const;
    // Height of the text word-wrapped at maximumWidth, estimated from single-character metrics.
    double GetTextHeight(CXStringArgument text, double maximumWidth) const;
    // The text when it fits maximumWidth, else its longest head (alignment 2 or 3: tail) that fits with
    // the ellipsis behind (in front), cut only between characters; empty when not even one character
    // and the ellipsis fit.
    CXString ReduceTextToFitMaximumWidth(const CXStringArgument& text, unsigned int maximumWidth) const;
    // The byte length of the longest head that fits maximumWidth, followed by the suffix character when
    // the whole text does not fit (no suffix when it is 0); never ends inside a character.
    unsigned long CountLengthFittingWidth(const CXStringArgument& text, unsigned int maximumWidth,
                                          unsigned int suffixCodePoint) const;

    // --- Fields ------------------------------------------------------------------------------------
    // Text size in points; 0 means not set.
    uint32_t m_size = 0;
    uint8_t m_bold : 1 = 0;
    uint8_t m_italic : 1 = 0;
    uint8_t m_underline : 1 = 0;
    uint8_t m_strikethrough : 1 = 0;
    // Empty means not set.
    CXString m_fontName;
    CXColor m_color{0, 0, 0, 1};
    // 0 left, 1 centred, 2 and 3 right.
    int32_t m_alignment = 0;
    // The font weight trait handed to the platform; the framework's styles keep 0.
    float m_weight = 0;

private:
    void CopyFields(const CXTextStyle& other);

    mutable CageFont* m_coreGraphicsFont = nullptr;
    mutable CageFont* m_coreTextFont = nullptr;
};

// The binary form of a style (big-endian): size, four flag bytes, font name (the streamer's string
// form), colour as four float words, and in version 1 the alignment. Versions 0 and 1 exist; any
// other is reported and answers BadFormat without reading or writing. Reading first resets the style
// to the default and goes on after a short or broken field (which reads as 0 or clear); the stream's
// sticky result, which these answer, tells the caller whether the style is whole.
CXResultCode StreamWrite(CXStream* stream, const CXStreamVersion& version, const CXTextStyle& style);
CXResultCode StreamRead(CXStream* stream, const CXStreamVersion& version, CXTextStyle& style);

// A colour as four big-endian float words: red, green, blue, alpha.
CXStreamer<CXStream, 0>& operator>>(CXStreamer<CXStream, 0>& streamer, CXColor& color);
CXStreamer<CXStream, 0>& operator<<(CXStreamer<CXStream, 0>& streamer, const CXColor& color);
