// CageFont: a platform font at one size, as text styles make it and font runs use it: glyph lookup for
// UTF-16 text, horizontal glyph advances, ascent, descent and leading, and the search for a fallback
// font that can show characters this one lacks. Sizes and advances are in points; one point is one
// pixel of the drawing context.
//
// A font is reference counted (DynamicReferenceCount) and its face never changes, so runs and styles
// share it by reference. Made fonts are kept in a process-wide cache: asking twice for the same font
// answers the same object with one more reference. Glyph numbers and advances are asked of Qt once per
// glyph and kept with the face, which is why fonts are used on the main thread only (like the rest of
// the user interface). They need the application object (QGuiApplication): before it exists Create
// reports the call and answers null.
//
// Text is addressed in UTF-16 units, one glyph slot per unit. A character outside the Basic
// Multilingual Plane takes two units: its glyph sits in the slot of the first unit and the second slot
// holds glyph 0, whose advance is 0. So a glyph array laid out by unit stays in step with the text,
// and whoever draws the glyphs skips glyph 0 (it also marks a character no font could show).
//
// Name resolution: "System Font Regular" is the platform's general user-interface font in its regular
// face; any other name is looked up through fontconfig as a PostScript name (one face), then as an
// installed family, then as a full name (one face), and last as a family with fontconfig's
// substitutions (a family that is not installed resolves to its metric equivalent or the default).
// For a family, bold and italic choose the matching face when it has one; the font never emboldens or
// slants glyphs itself (drawing does that, on top of the chosen face).
//
// Tests of text layout replace the fonts with fakes through SetFactoryForTesting.
#pragma once

#include "foundation/CXReferenceCount.h"
#include "foundation/CXString.h"

#include <cstdint>

// A pen position: x to the right, y as the drawing context's text matrix takes it.
struct CagePoint {
    double x = 0;
    double y = 0;
};

// What a text style asks of the platform: name, size in points and traits.
struct CageFontRequest {
    CXString name;
    double size = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    // The weight trait: -1 (thinnest) to 1 (heaviest), 0 the regular weight (then bold decides).
    double weight = 0;
    // The platform's user-interface font at the size; the name and traits do not apply.
    bool systemUIFont = false;
};

class CageFont : public DynamicReferenceCount {
public:
    static constexpr const char* kSystemFontName = "System Font Regular";

    // A new reference to the font of the request, or null when no font can be made (no application
    // object yet, a size that is not positive, no font installed at all).
    static CageFont* Create(const CageFontRequest& request);

    // Writes one glyph per UTF-16 unit (0 for a character the font cannot map, and for the second unit
    // of a surrogate pair); true when every character was mapped. An unpaired surrogate maps to
    // nothing.
    virtual bool GetGlyphsForCharacters(const unsigned short* units, unsigned long count,
                                        unsigned short* glyphs) const = 0;
    // The horizontal advance of each glyph; glyph 0 advances 0.
    virtual void GetAdvancesForGlyphs(const unsigned short* glyphs, unsigned long count, double* advances) const = 0;
    virtual double GetAscent() const = 0;
    // Positive below the baseline.
    virtual double GetDescent() const = 0;
    virtual double GetLeading() const = 0;
    virtual double GetSize() const = 0;
    // The name of the family the font was found in (for debug lines and drawing).
    virtual CXString GetFamilyName() const = 0;
    // The underline trait of the request it was made for (drawing reads it; the glyphs do not change).
    virtual bool IsUnderlined() const = 0;

    // A new reference to a font at this font's size and traits that can show every character of the
    // units, or null when there is none. The platform's fallback order for this font's family decides
    // which of several candidates answers.
    virtual CageFont* CreateForString(const unsigned short* units, unsigned long count) const = 0;

    // Replaces the way fonts are made (null restores the platform's). The factory answers a new
    // reference or null. Fonts already made are kept, so tests flush their styles after switching.
    using Factory = CageFont* (*)(const CageFontRequest& request);
    static void SetFactoryForTesting(Factory factory);
    // Drops the process-wide cache of made fonts (each font lives on while someone holds it).
    static void FlushFontCache();

protected:
    CageFont() = default;
    ~CageFont() override = default;
};
