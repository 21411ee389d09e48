// Font runs and the measuring and fitting built on them (the text-layout half of CXTextStyle).
#include "ui/CXTextStyle.h"

#include "foundation/CXStringEdit.h"
#include "foundation/CXStringUtils.h"
#include "foundation/CXUnicode.h"

#include <algorithm>
#include <new>

namespace {

// Scratch space of one layout: the UTF-16 units and the advances. Layouts run on the main thread one
// at a time and never nest, so one buffer per thread serves them all without allocating each time.
struct LayoutScratch {
    std::vector<unsigned short> units;
    std::vector<double> advances;
};

LayoutScratch& Scratch()
{
    thread_local LayoutScratch s_scratch;
    return s_scratch;
}

// Units of the character at i: 2 for a valid surrogate pair, else 1 (a unit that starts no valid
// character steps alone).
inline unsigned long CharacterLength(const unsigned short* units, unsigned long count, unsigned long i)
{
    unsigned int codePoint;
    unsigned long length;
    if (GetUTF16Glyph(units + i, count - i, codePoint, length) && length > 0)
        return length;
    return 1;
}

inline CageFont* Hold(const CageFont* font)
{
    font->AddReference();
    return const_cast<CageFont*>(font);
}

inline void Drop(CageFont*& font)
{
    if (font) {
        font->RemoveReference();
        font = nullptr;
    }
}

} // namespace

double CXTextStyle::CalculateFontRuns(const CageFont* font, const CXStringArgument& text, double x, double y,
                                      std::vector<CXTextStyleRun>& runs, unsigned short*& glyphs,
                                      CagePoint*& positions)
{
    glyphs = nullptr;
    positions = nullptr;
    if (!font)
        return 0;

    // As many units as bytes always suffice.
    LayoutScratch& scratch = Scratch();
    if (scratch.units.size() < text.length)
        scratch.units.resize(text.length);
    const unsigned long n = ConvertUTF8ToUTF16(scratch.units.data(), text.length, text.text, text.length);
    if (n == 0)
        return x;
    const unsigned short* units = scratch.units.data();

    glyphs = new (std::nothrow) unsigned short[n];
    positions = new (std::nothrow) CagePoint[n];
    if (scratch.advances.size() < n)
        scratch.advances.resize(n);
    if (!glyphs || !positions) {
        delete[] glyphs;
        delete[] positions;
        glyphs = nullptr;
        positions = nullptr;
        return x;
    }
    double* advances = scratch.advances.data();

    const CageFont* const base = font;
    CageFont* current = Hold(base);
    CageFont* remembered = nullptr;
    // The current font is a fallback just found for the stretch [L, J): once the stretch is done, or it
    // cannot show even its first character, the base font takes over again.
    bool fresh = false;
    unsigned long L = 0;
    unsigned long J = n;
    unsigned long E = 0;
    double pen = x;

    enum class Step { LookUp, Run, Done };
    Step step = Step::LookUp;
    while (step != Step::Done) {
        if (step == Step::LookUp) {
            bool all = current->GetGlyphsForCharacters(units + L, J - L, glyphs + L);
            if (all) {
                E = J;
            } else if (glyphs[L] != 0) {
                E = L;
                while (E < J && glyphs[E] != 0)
                    E += CharacterLength(units, n, E);
                E = std::min(E, J);
            } else if (fresh) {
                // The fallback cannot show the first character it was found for: skip that character.
                L += CharacterLength(units, n, L);
                Drop(current);
                current = Hold(base);
                fresh = false;
                if (L < n)
                    continue;
                break;
            } else {
                E = L;
            }
            step = Step::Run;
        }

        // A run over [L, E) in the current font, possibly empty.
        runs.push_back(CXTextStyleRun{Hold(current), L, E - L});
        current->GetAdvancesForGlyphs(glyphs + L, E - L, advances + L);
        for (unsigned long i = L; i < E; ++i) {
            positions[i].x = pen;
            positions[i].y = y;
            pen += advances[i];
        }

        if (E == J) {
            if (fresh) {
                Drop(current);
                current = Hold(base);
                fresh = false;
            }
            if (J < n) {
                L = J;
                J = n;
                step = Step::LookUp;
                continue;
            }
            break;
        }

        // The character at E has no glyph in the current font. The missing stretch runs to the next
        // character that has one; spaces and tabs between missing characters join it.
        unsigned long K = E;
        while (K < J && (glyphs[K] == 0 || units[K] == 0x20 || units[K] == 0x09))
            K += CharacterLength(units, n, K);
        K = std::min(K, J);
        Drop(current);

        if (remembered) {
            if (remembered->GetGlyphsForCharacters(units + E, K - E, glyphs + E)) {
                current = Hold(remembered);
                // As after a stretch in a fallback found for it, the base font takes over after this
                // stretch, so the text around it keeps its own font.
                fresh = true;
                L = E;
                J = K;
                E = K;
                step = Step::Run;
                continue;
            }
            if (glyphs[E] != 0) {
                current = Hold(remembered);
                fresh = true;
                unsigned long G = E;
                while (G < K && glyphs[G] != 0)
                    G += CharacterLength(units, n, G);
                L = E;
                J = K;
                E = std::min(G, K);
                step = Step::Run;
                continue;
            }
        }

        CageFont* found = base->CreateForString(units + E, K - E);
        unsigned long first = CharacterLength(units, n, E);
        if (!found && K - E > first)
            found = base->CreateForString(units + E, first);
        if (found) {
            Drop(remembered);
            remembered = found;
            current = Hold(found);
            fresh = true;
            L = E;
            J = K;
            step = Step::LookUp;
            continue;
        }
        // No font shows the character: it keeps glyph 0 and position (0, 0) and belongs to no run.
        glyphs[E] = 0;
        current = Hold(base);
        fresh = false;
        L = E + first;
        J = n;
        if (L >= n)
            break;
        step = Step::LookUp;
    }

    Drop(current);
    Drop(remembered);
    return pen;
}

void CXTextStyle::FreeFontRuns(std::vector<CXTextStyleRun>& runs, unsigned short*& glyphs, CagePoint*& positions)
{
    for (CXTextStyleRun& run : runs) {
        if (run.font)
            run.font->RemoveReference();
        run.font = nullptr;
    }
    runs.clear();
    delete[] glyphs;
    delete[] positions;
    glyphs = nullptr;
    positions = nullptr;
}

double CXTextStyle::GetTextWidth(CXStringArgument text) const
{
    CacheCoreTextFontRef();
    if (!m_coreTextFont)
        return 0;
    std::vector<CXTextStyleRun> runs;
    unsigned short* glyphs = nullptr;
    CagePoint* positions = nullptr;
    double width = CalculateFontRuns(m_coreTextFont, text, 0, 0, runs, glyphs, positions);
    FreeFontRuns(runs, glyphs, positions);
    return width;
}

bool CXTextStyle::GetGlyphMetrics(unsigned int codePoint, GlyphMetrics& metrics, unsigned int nextCodePoint) const
{
    metrics = GlyphMetrics();
    CacheCoreTextFontRef();
    if (!m_coreTextFont)
        return false;
    if (nextCodePoint != 0) {
        CXStringEdit pair;
        (void)pair.AddGlyph(codePoint); // a code point beyond Unicode adds nothing and measures as absent
        (void)pair.AddGlyph(nextCodePoint);
        std::vector<CXTextStyleRun> runs;
        unsigned short* glyphs = nullptr;
        CagePoint* positions = nullptr;
        CalculateFontRuns(m_coreTextFont, pair, 0, 0, runs, glyphs, positions);
        unsigned short units[4];
        unsigned long count = ConvertUTF8ToUTF16(units, 4, pair.GetBuffer(), pair.GetLength());
        if (positions && count >= 2)
            metrics.advance = positions[1].x;
        FreeFontRuns(runs, glyphs, positions);
    } else {
        unsigned short units[2];
        unsigned short glyphs[2] = {0, 0};
        unsigned long count = PutUTF16Glyph(units, 2, codePoint);
        if (count == 0 || !m_coreTextFont->GetGlyphsForCharacters(units, count, glyphs))
            return false;
        double advance = 0;
        m_coreTextFont->GetAdvancesForGlyphs(glyphs, 1, &advance);
        metrics.advance = advance;
    }
    metrics.height = m_coreTextFont->GetAscent() + m_coreTextFont->GetDescent() + m_coreTextFont->GetLeading();
    return true;
}

double CXTextStyle::GetTextHeight(CXStringArgument text, double maximumWidth) const
{
    CacheCoreTextFontRef();
    if (!m_coreTextFont)
        return 0;
    double total = 0;
    double lineHeight = 0;
    double lineWidth = 0;
    double wordWidth = 0;
    double wordHeight = 0;
    CXStringArgument rest = text;
    while (!rest.IsEmpty()) {
        unsigned int codePoint;
        unsigned long length;
        if (!GetUTF8Glyph(rest, codePoint, length))
            break;
        rest += static_cast<long>(length);
        GlyphMetrics metrics;
        const bool lineEnd = codePoint == '\n' || codePoint == '\r';
        if (!GetGlyphMetrics(codePoint, metrics, 0)) {
            if (!lineEnd)
                continue;
            // Fonts rarely have a glyph for a line end, yet it still ends the line; its advance is not
            // counted and its height is the font's line height, as for any character.
            metrics.advance = 0;
            metrics.height = m_coreTextFont->GetAscent() + m_coreTextFont->GetDescent() + m_coreTextFont->GetLeading();
        }
        double wordHeightBefore = wordHeight;
        wordHeight = std::max(wordHeight, metrics.height);
        if (codePoint == '\t' || codePoint == ' ') {
            wordWidth += metrics.advance;
            lineWidth += wordWidth;
            lineHeight = std::max(wordHeight, lineHeight);
            wordHeight = 0;
            wordWidth = 0;
            if (lineWidth > 0 && lineWidth > maximumWidth) {
                total += lineHeight;
                lineHeight = 0;
                lineWidth = 0;
            }
        } else if (lineEnd) {
            total += std::max(wordHeight, lineHeight);
            lineHeight = lineWidth = wordHeight = wordWidth = 0;
        } else {
            wordWidth += metrics.advance;
            if (lineWidth > 0 && lineWidth + wordWidth > maximumWidth) {
                // The word moves to the next line.
                total += lineHeight;
                lineHeight = 0;
                lineWidth = 0;
            } else if (wordWidth > maximumWidth) {
                // The word alone is too wide: it breaks before this character.
                total += std::max(wordHeightBefore, lineHeight);
                lineHeight = 0;
                lineWidth = 0;
                wordWidth = metrics.advance;
                wordHeight = metrics.height;
            }
        }
    }
    return total + std::max(wordHeight, lineHeight);
}

namespace {

// The binary search of the fitting operations over byte counts. The candidate of a count b is built
// by the caller; the search rounds b to a character boundary first (forward over continuation bytes
// for a head, backward for a tail), so no candidate ever splits a UTF-8 sequence. Answers the count of
// the last fitting candidate, or 0 when even the shortest does not fit.
template <class Measure>
unsigned long SearchFittingLength(const CXStringArgument& text, bool tail, Measure fits)
{
    const unsigned long n = text.length;
    const char* bytes = text.text;
    unsigned long low = 1;
    unsigned long high = n;
    unsigned long current = n;
    bool shortened = false;
    for (;;) {
        unsigned long b = current;
        if (tail) {
            while (b < n && IsUTF8FollowingByte(bytes[n - b]))
                ++b;
        } else {
            while (b < n && IsUTF8FollowingByte(bytes[b]))
                ++b;
        }
        if (!fits(b, shortened)) {
            // Nothing shorter is left to try once the candidate is a single byte or the first
            // character of the text (which may be several bytes: halving again gives the same
            // candidate, so the search must stop here rather than loop).
            if (b < 2 || current <= 1)
                return 0;
            high = current;
            current = (low + current) / 2;
            shortened = true;
        } else if (current + 1 < high) {
            low = current;
            current = (high + current) / 2;
        } else {
            return b;
        }
    }
}

} // namespace

CXString CXTextStyle::ReduceTextToFitMaximumWidth(const CXStringArgument& text, unsigned int maximumWidth) const
{
    const bool tail = m_alignment == 2 || m_alignment == 3;
    const unsigned long n = text.length;
    CXStringEdit candidate;
    auto build = [&](unsigned long b, bool shortened) {
        candidate.Clear();
        if (tail) {
            if (shortened)
                candidate += kEllipsisStr;
            candidate += CXStringArgument(text.text + (n - b), b);
        } else {
            candidate += CXStringArgument(text.text, b);
            if (shortened)
                candidate += kEllipsisStr;
        }
    };
    auto fits = [&](unsigned long b, bool shortened) {
        build(b, shortened);
        // The width counts in whole points, truncated.
        return static_cast<double>(static_cast<long long>(GetTextWidth(candidate))) <= maximumWidth;
    };
    unsigned long length = SearchFittingLength(text, tail, fits);
    if (length == 0 && n != 0)
        return CXString();
    // The search ends on a fitting candidate: the one built last.
    return candidate.AsString();
}

unsigned long CXTextStyle::CountLengthFittingWidth(const CXStringArgument& text, unsigned int maximumWidth,
                                                   unsigned int suffixCodePoint) const
{
    CXStringEdit candidate;
    auto fits = [&](unsigned long b, bool shortened) {
        candidate.Clear();
        candidate += CXStringArgument(text.text, b);
        if (shortened && suffixCodePoint != 0)
            (void)candidate.AddGlyph(suffixCodePoint); // a code point beyond Unicode adds nothing
        return static_cast<double>(static_cast<long long>(GetTextWidth(candidate))) <= maximumWidth;
    };
    return SearchFittingLength(text, false, fits);
}
