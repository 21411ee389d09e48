// Test seam for text layout: fake fonts with fixed advances and a chosen set of characters, installed
// as the platform's font factory while a FakeFontScope lives. Layout and fitting tests then measure in
// round numbers and decide which characters fall back to which font.
#pragma once

#include "platform/qt/CageFont.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

class FakeFont : public CageFont {
public:
    FakeFont(std::string name, double advance, std::set<unsigned> characters)
        : m_name(std::move(name)), m_advance(advance), m_characters(std::move(characters))
    {
    }

    bool Covers(unsigned codePoint) const { return m_characters.count(codePoint) != 0; }

    bool GetGlyphsForCharacters(const unsigned short* units, unsigned long count,
                                unsigned short* glyphs) const override
    {
        bool all = true;
        for (unsigned long i = 0; i < count;) {
            unsigned u = units[i];
            unsigned codePoint = u;
            unsigned long length = 1;
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                codePoint = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
                length = 2;
            }
            bool lone = length == 1 && u >= 0xD800 && u <= 0xDFFF;
            glyphs[i] = !lone && Covers(codePoint) ? static_cast<unsigned short>(codePoint % 60000 + 1) : 0;
            if (length == 2)
                glyphs[i + 1] = 0;
            all = all && glyphs[i] != 0;
            i += length;
        }
        return all;
    }
    void GetAdvancesForGlyphs(const unsigned short* glyphs, unsigned long count, double* advances) const override
    {
        for (unsigned long i = 0; i < count; ++i)
            advances[i] = glyphs[i] ? m_advance : 0;
    }
    double GetAscent() const override { return m_ascent; }
    double GetDescent() const override { return m_descent; }
    double GetLeading() const override { return m_leading; }
    double GetSize() const override { return m_advance; }
    CXString GetFamilyName() const override { return CXString(m_name.c_str()); }
    bool IsUnderlined() const override { return false; }

    CageFont* CreateForString(const unsigned short* units, unsigned long count) const override;

    std::string m_name;
    double m_advance;
    std::set<unsigned> m_characters;
    double m_ascent = 8;
    double m_descent = 2;
    double m_leading = 1;
    // A font that fontconfig would offer but whose glyph table then lacks the character: it answers the
    // fallback search for these characters without covering them.
    std::set<unsigned> m_claims;
};

// The installed fake fonts: the base font that every request gets, and the fallback fonts in the
// order the fallback search tries them.
struct FakeFontWorld {
    FakeFont* base = nullptr;
    std::vector<FakeFont*> fallbacks;
    std::vector<CageFontRequest> requests;
    int fallbackSearches = 0;
    static FakeFontWorld*& Current()
    {
        static FakeFontWorld* s_current = nullptr;
        return s_current;
    }
};

inline CageFont* FakeFont::CreateForString(const unsigned short* units, unsigned long count) const
{
    FakeFontWorld* world = FakeFontWorld::Current();
    ++world->fallbackSearches;
    std::vector<unsigned> codePoints;
    for (unsigned long i = 0; i < count; ++i) {
        unsigned u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            codePoints.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else {
            codePoints.push_back(u);
        }
    }
    for (FakeFont* font : world->fallbacks) {
        bool all = !codePoints.empty();
        for (unsigned c : codePoints)
            all = all && (font->Covers(c) || font->m_claims.count(c));
        if (all && font != this) {
            font->AddReference();
            return font;
        }
    }
    return nullptr;
}

// Installs the fake fonts as the font factory while it lives. The fonts hold one reference each here.
class FakeFontScope {
public:
    FakeFontScope()
    {
        FakeFontWorld::Current() = &m_world;
        CageFont::SetFactoryForTesting(&Make);
    }
    ~FakeFontScope()
    {
        CageFont::SetFactoryForTesting(nullptr);
        FakeFontWorld::Current() = nullptr;
        for (FakeFont* font : m_owned)
            font->RemoveReference();
    }
    FakeFontScope(const FakeFontScope&) = delete;
    FakeFontScope& operator=(const FakeFontScope&) = delete;

    FakeFont* Add(std::string name, double advance, std::set<unsigned> characters)
    {
        auto* font = new FakeFont(std::move(name), advance, std::move(characters));
        m_owned.push_back(font);
        return font;
    }
    FakeFontWorld& World() { return m_world; }

private:
    static CageFont* Make(const CageFontRequest& request)
    {
        FakeFontWorld* world = FakeFontWorld::Current();
        world->requests.push_back(request);
        if (!world->base)
            return nullptr;
        world->base->AddReference();
        return world->base;
    }

    FakeFontWorld m_world;
    std::vector<FakeFont*> m_owned;
};

// Printable ASCII, the characters a base font of the tests always has.
inline std::set<unsigned> AsciiCharacters(std::set<unsigned> more = {})
{
    for (unsigned c = 0x20; c < 0x7F; ++c)
        more.insert(c);
    return more;
}
