/*
 * Finds the QRawFont that matches a CageFont and caches the answer, including a failure, by the
 * font's address. Both public functions go through Resolve, which tries the family's four bold and
 * italic combinations and keeps the first that Matches accepts. The bounding box height is read
 * from the accepted face at the same time, so later calls need only a map lookup.
 */
#include "platform/qt/CageRawFont_qt.h"

#include "platform/qt/CageContext.h"

#include <QByteArray>
#include <QFont>
#include <QGuiApplication>
#include <QPointF>
#include <QString>

#include <cmath>
#include <map>
#include <vector>

namespace {

struct RawFontEntry {
    bool found = false;
    QRawFont raw;
    // The 'head' table's yMax - yMin over its unitsPerEm; 0 when the table could not be read.
    double boundingBoxHeightPerEm = 0;
};

// Never destroyed: fonts must not be released during static destruction, after the application object.
std::map<const CageFont*, RawFontEntry>& Entries()
{
    static auto* s_entries = new std::map<const CageFont*, RawFontEntry>;
    return *s_entries;
}

// When the cache is full it is emptied whole, so a pointer from CageRawFontFor must not be kept
// across lookups of other fonts.
constexpr size_t kMaxEntries = 256;

// Letters of differing widths and shapes: a face of another weight or family differs in at least one
// advance.
const char16_t kProbe[] = u"AaBgilmWw0.,?@";

bool Matches(const CageFont& font, const QRawFont& raw)
{
    if (!raw.isValid())
        return false;
    // Leaves out the literal's terminating zero: 15 array elements give 14 probe characters.
    constexpr int count = static_cast<int>(sizeof(kProbe) / sizeof(kProbe[0])) - 1;
    unsigned short ours[count];
    font.GetGlyphsForCharacters(reinterpret_cast<const unsigned short*>(kProbe), count, ours);
    QChar chars[count];
    for (int i = 0; i < count; ++i)
        chars[i] = QChar(kProbe[i]);
    quint32 theirs[count];
    int theirCount = count;
    if (!raw.glyphIndexesForChars(chars, count, theirs, &theirCount) || theirCount != count)
        return false;
    double ourAdvances[count];
    font.GetAdvancesForGlyphs(ours, count, ourAdvances);
    QPointF theirAdvances[count];
    if (!raw.advancesForGlyphIndexes(theirs, theirAdvances, count, QRawFont::UseDesignMetrics))
        return false;
    // The tolerance grows with the font: 0.012 at size 12, but never below 0.001.
    const double tolerance = 1e-3 * std::fmax(1.0, font.GetSize());
    for (int i = 0; i < count; ++i) {
        if (ours[i] != theirs[i])
            return false;
        // Glyph 0 means the character is missing. Both faces lack it by this point, so its advance
        // tells nothing.
        if (ours[i] != 0 && std::fabs(ourAdvances[i] - theirAdvances[i].x()) > tolerance)
            return false;
    }
    return true;
}

// The table is big-endian, with signed yMin and yMax. For example, 1000 units per em, yMin -200
// and yMax 900 give 1.1. A short table, zero units or an empty box gives 0.
double ReadBoundingBoxHeightPerEm(const QRawFont& raw)
{
    QByteArray head = raw.fontTable("head");
    if (head.size() < 54)
        return 0;
    auto u16 = [&](int at) {
        return static_cast<unsigned>(static_cast<unsigned char>(head[at])) << 8 |
               static_cast<unsigned char>(head[at + 1]);
    };
    auto s16 = [&](int at) { return static_cast<int>(static_cast<int16_t>(u16(at))); };
    const unsigned unitsPerEm = u16(18);
    const int yMin = s16(38);
    const int yMax = s16(42);
    if (unitsPerEm == 0 || yMax <= yMin)
        return 0;
    return static_cast<double>(yMax - yMin) / unitsPerEm;
}

RawFontEntry& Resolve(const CageFont* font)
{
    auto& entries = Entries();
    auto found = entries.find(font);
    if (found != entries.end())
        return found->second;
    if (entries.size() >= kMaxEntries) {
        // Gives back the reference each key holds, before the keys are dropped.
        for (auto& entry : entries)
            entry.first->RemoveReference();
        entries.clear();
    }
    font->AddReference();
    RawFontEntry& entry = entries[font];
    // The entry is already stored, so a font first asked for before the application exists stays
    // unmatched until the cache is emptied.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return entry;
    CXString familyName = font->GetFamilyName();
    QString family = QString::fromUtf8(familyName.GetCString(), static_cast<qsizetype>(familyName.GetLength()));
    // The regular face first: most text is set in it.
    static const bool kTraits[4][2] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& traits : kTraits) {
        QFont qfont(family);
        // Without merging, glyph numbers come from this face and not from a fallback font.
        qfont.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferOutline));
        qfont.setHintingPreference(QFont::PreferNoHinting);
        qfont.setBold(traits[0]);
        qfont.setItalic(traits[1]);
        // QFont takes only whole, positive pixel sizes. The exact size is set on the raw font
        // below, before advances are compared: 12.5 is requested as 13, then set back to 12.5.
        qfont.setPixelSize(std::max(1, static_cast<int>(std::lround(font->GetSize()))));
        QRawFont raw = QRawFont::fromFont(qfont);
        if (!raw.isValid())
            continue;
        raw.setPixelSize(font->GetSize());
        if (Matches(*font, raw)) {
            entry.found = true;
            entry.raw = raw;
            entry.boundingBoxHeightPerEm = ReadBoundingBoxHeightPerEm(raw);
            break;
        }
    }
    return entry;
}

} // namespace

const QRawFont* CageRawFontFor(const CageFont* font)
{
    if (!font)
        return nullptr;
    RawFontEntry& entry = Resolve(font);
    return entry.found ? &entry.raw : nullptr;
}

bool CageFontGetBoundingBoxHeightPerEm(const CageFont* font, double& heightPerEm)
{
    heightPerEm = 0;
    if (!font)
        return false;
    RawFontEntry& entry = Resolve(font);
    if (!entry.found || entry.boundingBoxHeightPerEm <= 0)
        return false;
    heightPerEm = entry.boundingBoxHeightPerEm;
    return true;
}
