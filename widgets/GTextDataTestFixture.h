// Test seam for the styled text engine: a fake font with fixed advances per character (10 points
// unless told otherwise, a space 5) and round metrics (ascent 8, descent 2, leading 1: lines 11 high),
// installed as the platform's font factory, so that layout, editing and drawing are checked in round
// numbers without real fonts. Plus helpers that check the model's invariants.
#pragma once

#include "ui/CXTextStyleTestFonts.h"
#include "widgets/GTextData.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

class FixedAdvanceFont : public FakeFont {
public:
    FixedAdvanceFont() : FakeFont("Fixed", 10, AllCharacters()) {}

    void GetAdvancesForGlyphs(const unsigned short* glyphs, unsigned long count, double* advances) const override
    {
        for (unsigned long i = 0; i < count; ++i) {
            if (glyphs[i] == 0) {
                advances[i] = 0;
                continue;
            }
            const unsigned codePoint = glyphs[i] - 1u; // the fake's glyph is code point % 60000 + 1
            auto found = m_advances.find(codePoint);
            advances[i] = found != m_advances.end() ? found->second : m_advance;
        }
    }

    std::map<unsigned, double> m_advances{{' ', 5.0}};

private:
    static std::set<unsigned> AllCharacters()
    {
        std::set<unsigned> all = AsciiCharacters({9, 10, 13});
        for (unsigned c = 0xA0; c < 0x600; ++c)
            all.insert(c);
        all.insert(0x1F600);
        all.insert(0x20AC);
        return all;
    }
};

// Owns the fake font world for a test; make the models after it. Every size gets a font of its own
// with the same advances: 12 points and below have an ascent of 8, each point above adds 3.
class FixedFontWorld {
public:
    FixedFontWorld()
    {
        Current() = this;
        CageFont::SetFactoryForTesting(&Make); // over the fake world's factory; its scope resets it
    }
    ~FixedFontWorld()
    {
        Current() = nullptr;
        for (auto& [size, font] : m_fonts)
            font->RemoveReference();
    }
    FixedFontWorld(const FixedFontWorld&) = delete;
    FixedFontWorld& operator=(const FixedFontWorld&) = delete;

    // The font of a size; advances set on it apply to that size only.
    FixedAdvanceFont& Font(int size = 12) { return *FontFor(size); }

private:
    static FixedFontWorld*& Current()
    {
        static FixedFontWorld* s_current = nullptr;
        return s_current;
    }
    FixedAdvanceFont* FontFor(int size)
    {
        auto found = m_fonts.find(size);
        if (found != m_fonts.end())
            return found->second;
        auto* font = new FixedAdvanceFont();
        font->m_ascent = size > 12 ? 8 + (size - 12) * 3 : 8;
        m_fonts[size] = font;
        return font;
    }
    static CageFont* Make(const CageFontRequest& request)
    {
        FixedAdvanceFont* font = Current()->FontFor(request.size > 0 ? static_cast<int>(request.size) : 12);
        font->AddReference();
        return font;
    }

    FakeFontScope m_scope;
    std::map<int, FixedAdvanceFont*> m_fonts;
};

inline std::string TextOf(const GTextData& data)
{
    return std::string(data.GetTextBytes(), static_cast<size_t>(data.GetTextLength()));
}

inline void SetText(GTextData& data, const std::string& text)
{
    data.SetText(text.data(), static_cast<unsigned>(text.size()), nullptr);
}

// The line starts of the table, last entry included.
inline std::vector<int64_t> LineStarts(const GTextData& data)
{
    std::vector<int64_t> starts;
    for (const GTextData::tabu& entry : data.hlines)
        starts.push_back(entry.start);
    return starts;
}

// Runs: first at 0, increasing, the sentinel last, styles in the table; line entries name a run at or
// before the one in force at their start; the table ends at the text length with the total height.
inline void ExpectModelInvariants(const GTextData& data)
{
    const auto& runs = data.style_runs;
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs.front().ch, 0);
    EXPECT_EQ(runs.back().ch, GTextData::kSentinelOffset);
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_LT(runs[i - 1].ch, runs[i].ch) << "run " << i;
    for (size_t i = 0; i + 1 < runs.size(); ++i) {
        EXPECT_GE(runs[i].style, 0);
        EXPECT_LT(runs[i].style, static_cast<int64_t>(data.styles.size()));
    }
    ASSERT_GE(data.hlines.size(), 2u);
    EXPECT_EQ(data.hlines.back().start, data.GetTextLength());
    EXPECT_EQ(data.hlines.back().top, data.total_height);
    for (size_t i = 0; i < data.hlines.size(); ++i) {
        long covering;
        data.find_char_run(static_cast<long>(data.hlines[i].start), &covering);
        EXPECT_LE(data.hlines[i].run, covering) << "line " << i;
        if (i > 0) {
            EXPECT_LE(data.hlines[i - 1].start, data.hlines[i].start) << "line " << i;
        }
    }
}
