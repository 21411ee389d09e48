#include "platform/qt/CageFont_qt.h"

#include "platform/qt/CageContext.h"

#include "foundation/CXDebug.h"

#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPointF>
#include <QRawFont>
#include <QString>

#include <fontconfig/fontconfig.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace {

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

// The units per em of an OpenType or TrueType file (its 'head' table), or 0 when the bytes are no
// such single face or the table is out of the file or out of the format's range (16 to 16384). The
// font engine reads the same field; loading the face only to ask for it would cost as much as the
// reference face itself.
unsigned SfntUnitsPerEm(const QByteArray& data)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const size_t size = static_cast<size_t>(data.size());
    auto u16 = [&](size_t at) { return static_cast<unsigned>(bytes[at]) << 8 | bytes[at + 1]; };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at)) << 16 | u16(at + 2); };
    if (size < 12)
        return 0;
    const uint32_t version = u32(0);
    if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ && version != 0x74727565 /* true */)
        return 0;
    const size_t tables = u16(4);
    if (tables > (size - 12) / 16)
        return 0;
    for (size_t i = 0; i < tables; ++i) {
        const size_t record = 12 + i * 16;
        if (u32(record) != 0x68656164 /* head */)
            continue;
        const size_t offset = u32(record + 8);
        const size_t length = u32(record + 12);
        if (length < 54 || offset > size || length > size - offset)
            return 0;
        const unsigned unitsPerEm = u16(offset + 18);
        return unitsPerEm >= 16 && unitsPerEm <= 16384 ? unitsPerEm : 0;
    }
    return 0;
}

// One face of a font file: what every size of it shares. Glyph numbers and advances at the size of
// one em are asked of Qt once per glyph and kept, so that measuring a text costs table look-ups.
struct CageFace {
    QString path;
    QString family;
    QByteArray data;
    // The face at one pixel per design unit, unhinted: its advances are the design advances.
    QRawFont reference;
    double unitsPerEm = 0;
    // The 'head' table's yMax - yMin over its unitsPerEm; 0 when the table could not be read.
    double boundingBoxHeightPerEm = 0;
    // Glyph of each code point of the Basic Multilingual Plane; kUnknownGlyph until asked.
    std::vector<uint16_t> bmpGlyphs;
    // Design advance of each glyph; NaN until asked.
    std::vector<double> designAdvances;
};

constexpr uint16_t kUnknownGlyph = 0xFFFF;

bool IsHighSurrogate(unsigned u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(unsigned u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

uint16_t AskGlyph(const CageFace& face, unsigned codePoint)
{
    QChar chars[2];
    int count = 1;
    if (codePoint >= 0x10000) {
        chars[0] = QChar(QChar::highSurrogate(codePoint));
        chars[1] = QChar(QChar::lowSurrogate(codePoint));
        count = 2;
    } else {
        chars[0] = QChar(static_cast<char16_t>(codePoint));
    }
    quint32 glyphs[2] = {0, 0};
    int glyphCount = 2;
    if (!face.reference.glyphIndexesForChars(chars, count, glyphs, &glyphCount) || glyphCount < 1)
        return 0;
    // Glyph numbers of the font formats are 16-bit; 0xFFFF is our "not asked" mark and never a glyph.
    return glyphs[0] < kUnknownGlyph ? static_cast<uint16_t>(glyphs[0]) : 0;
}

uint16_t LookUpGlyph(CageFace& face, unsigned codePoint)
{
    if (codePoint >= 0x10000)
        return AskGlyph(face, codePoint);
    if (face.bmpGlyphs.empty())
        face.bmpGlyphs.assign(0x10000, kUnknownGlyph);
    uint16_t& slot = face.bmpGlyphs[codePoint];
    if (slot == kUnknownGlyph)
        slot = AskGlyph(face, codePoint);
    return slot;
}

double DesignAdvance(CageFace& face, uint16_t glyph)
{
    if (glyph >= face.designAdvances.size())
        face.designAdvances.resize(static_cast<size_t>(glyph) + 1, std::numeric_limits<double>::quiet_NaN());
    double& slot = face.designAdvances[glyph];
    if (std::isnan(slot)) {
        quint32 index = glyph;
        QPointF advance;
        slot = face.reference.advancesForGlyphIndexes(&index, &advance, 1, QRawFont::UseDesignMetrics)
                   ? advance.x()
                   : 0;
    }
    return slot;
}

// The weight trait of a request (-1..1, 0 regular) as a fontconfig weight, through the OpenType weight
// classes it stands for.
int FontconfigWeight(const CageFontRequest& request)
{
    if (request.weight == 0 || std::isnan(request.weight))
        return request.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
    static const double kTrait[] = {-1.0, -0.8, -0.6, -0.4, 0.0, 0.23, 0.3, 0.4, 0.56, 0.62, 1.0};
    static const double kOpenType[] = {1, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
    double w = std::fmin(1.0, std::fmax(-1.0, request.weight));
    double openType = 400;
    for (size_t i = 1; i < sizeof(kTrait) / sizeof(kTrait[0]); ++i) {
        if (w <= kTrait[i]) {
            double t = (w - kTrait[i - 1]) / (kTrait[i] - kTrait[i - 1]);
            openType = kOpenType[i - 1] + t * (kOpenType[i] - kOpenType[i - 1]);
            break;
        }
    }
    return static_cast<int>(std::lround(FcWeightFromOpenTypeDouble(openType)));
}

class CageFontQt;

// The process-wide caches. Fonts are made on the main thread, but a lock costs nothing next to making
// a font and keeps a stray caller from corrupting the maps. Held as a never-destroyed object: fonts
// must not be released during static destruction, after the application object is gone.
struct CageFontCaches {
    std::recursive_mutex lock;
    CageFont::Factory factory = nullptr;
    bool fontconfigReady = false;
    std::map<QString, std::shared_ptr<CageFace>> faces;
    // Font files mapped for the life of the process (see FontFileBytes).
    std::map<QString, QByteArray> mappedFiles;
    // (path, size, fontconfig weight, fontconfig slant, underline) -> one reference held by the cache.
    std::map<std::tuple<QString, double, int, int, bool>, CageFont*> fonts;
    // (name, size, bold, italic, underline, weight, system font) -> one reference held by the cache.
    std::map<std::tuple<std::string, double, bool, bool, bool, double, bool>, CageFont*> requests;
};

CageFontCaches& Caches()
{
    static CageFontCaches* s_caches = new CageFontCaches;
    return *s_caches;
}

constexpr size_t kMaxCachedFonts = 512;

void FlushLocked(CageFontCaches& caches)
{
    for (auto& entry : caches.fonts)
        entry.second->RemoveReference();
    for (auto& entry : caches.requests)
        entry.second->RemoveReference();
    caches.fonts.clear();
    caches.requests.clear();
    // Faces live on in the fonts that still hold them.
    caches.faces.clear();
}

bool FontconfigReady(CageFontCaches& caches)
{
    if (!caches.fontconfigReady)
        caches.fontconfigReady = FcInit() == FcTrue;
    return caches.fontconfigReady;
}

bool HasCacheFolder(FcConfig* config)
{
    FcStrList* folders = FcConfigGetCacheDirs(config);
    const bool has = folders && FcStrListNext(folders) != nullptr;
    if (folders)
        FcStrListDone(folders);
    return has;
}

// The configuration fontconfig's own start (FcInit) would make, without its extra: FcInit also reads
// every template of fontconfig's conf.avail folder (some forty XML files, the largest of them the
// language rules no desktop enables) only so that a listing of the available files can describe
// them. None of that changes a rule or a font; on a common desktop it is some forty per cent of
// fontconfig's start, which comes before the first text can be measured. The configuration file (FONTCONFIG_FILE, FONTCONFIG_PATH)
// is found by the parser exactly as FcInit finds it. Null where fontconfig's own start should run
// instead: its debugging or system-root variables are set, the configuration does not load (FcInit
// then falls back to its built-in one) or names no cache folder (FcInit then adds its defaults).
FcConfig* LoadConfiguration()
{
    for (const char* variable : {"FC_DEBUG", "FONTCONFIG_SYSROOT"}) {
        const char* value = getenv(variable);
        if (value && *value)
            return nullptr;
    }
    FcConfig* config = FcConfigCreate();
    if (!config)
        return nullptr;
    if (!FcConfigParseAndLoad(config, nullptr, FcTrue) || !HasCacheFolder(config) || !FcConfigBuildFonts(config)) {
        FcConfigDestroy(config);
        return nullptr;
    }
    return config;
}

// The bytes of a font file. Mapped, not read: a face's tables are looked at only where glyphs and
// metrics are asked, so a font costs the pages it uses instead of a copy of the whole file (the
// common interface font is some 700 KB, read before the first page could paint). A file is mapped
// once and stays mapped for the life of the process: Qt's font engines keep pointers into the bytes
// they were given and may outlive our faces. (Qt's own engines map their font files the same way.)
// A file that cannot be mapped is read.
bool FontFileBytes(CageFontCaches& caches, const QString& path, QByteArray& bytes)
{
    auto found = caches.mappedFiles.find(path);
    if (found != caches.mappedFiles.end()) {
        bytes = found->second;
        return true;
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    void* mapped = MAP_FAILED;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<unsigned long long>(info.st_size) <= static_cast<unsigned long long>(std::numeric_limits<qsizetype>::max()))
        mapped = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
        close(fd);
        bytes = QByteArray::fromRawData(static_cast<const char*>(mapped), static_cast<qsizetype>(info.st_size));
        caches.mappedFiles.emplace(path, bytes);
        return true;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        return false;
    }
    bytes = file.readAll();
    return true;
}

std::shared_ptr<CageFace> LoadFace(CageFontCaches& caches, const QString& path)
{
    auto found = caches.faces.find(path);
    if (found != caches.faces.end())
        return found->second;
    QByteArray data;
    if (!FontFileBytes(caches, path, data))
        return nullptr;
    auto face = std::make_shared<CageFace>();
    face->path = path;
    face->data = data;
    face->unitsPerEm = SfntUnitsPerEm(face->data);
    if (face->unitsPerEm == 0) {
        // Not a single OpenType or TrueType face: the font engine tells, at the cost of loading it.
        QRawFont probe(face->data, 16, QFont::PreferNoHinting);
        if (!probe.isValid() || probe.unitsPerEm() <= 0)
            return nullptr;
        face->unitsPerEm = probe.unitsPerEm();
    }
    face->reference = QRawFont(face->data, face->unitsPerEm, QFont::PreferNoHinting);
    if (!face->reference.isValid())
        return nullptr;
    face->family = face->reference.familyName();
    face->boundingBoxHeightPerEm = ReadBoundingBoxHeightPerEm(face->reference);
    caches.faces.emplace(path, face);
    return face;
}

// The file of a fontconfig pattern, when it is the first face of its file (the only one Qt loads
// from data).
bool PatternFile(FcPattern* pattern, QString& path)
{
    FcChar8* file = nullptr;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch || !file)
        return false;
    int index = 0;
    if (FcPatternGetInteger(pattern, FC_INDEX, 0, &index) == FcResultMatch && index != 0)
        return false;
    path = QString::fromUtf8(reinterpret_cast<const char*>(file));
    return true;
}

std::shared_ptr<CageFace> FirstLoadableFace(CageFontCaches& caches, FcFontSet* set)
{
    if (!set)
        return nullptr;
    for (int i = 0; i < set->nfont; ++i) {
        QString path;
        if (!PatternFile(set->fonts[i], path))
            continue;
        if (auto face = LoadFace(caches, path))
            return face;
    }
    return nullptr;
}

// The face whose PostScript name or full name is exactly the name (fontconfig's own comparison
// ignores case and blanks, so "Liberation Sans" would find the face "LiberationSans").
std::shared_ptr<CageFace> FaceByExactName(CageFontCaches& caches, const char* object, const QByteArray& name)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(name.constData()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, object, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    std::shared_ptr<CageFace> face;
    for (int i = 0; set && i < set->nfont && !face; ++i) {
        FcChar8* value = nullptr;
        QString path;
        for (int n = 0; FcPatternGetString(set->fonts[i], object, n, &value) == FcResultMatch; ++n) {
            if (value && name == reinterpret_cast<const char*>(value)) {
                if (PatternFile(set->fonts[i], path))
                    face = LoadFace(caches, path);
                break;
            }
        }
    }
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return face;
}

bool FamilyInstalled(const QByteArray& family)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.constData()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    bool installed = set && set->nfont > 0;
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return installed;
}

// The fontconfig query of a family with traits: the pattern after fontconfig's substitutions.
FcPattern* FamilyPattern(const QString& family, int weight, int slant)
{
    FcPattern* pattern = FcPatternCreate();
    if (!family.isEmpty()) {
        QByteArray bytes = family.toUtf8();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(bytes.constData()));
    }
    FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    FcPatternAddInteger(pattern, FC_SLANT, slant);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    return pattern;
}

FcFontSet* SortedFamily(const QString& family, int weight, int slant)
{
    FcPattern* pattern = FamilyPattern(family, weight, slant);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    return set;
}

class CageFontQt final : public CageFont {
public:
    CageFontQt(std::shared_ptr<CageFace> face, double size, int weight, int slant, bool underline)
        : m_face(std::move(face)), m_size(size), m_weight(weight), m_slant(slant), m_underline(underline),
          m_raw(m_face->data, size, QFont::PreferNoHinting), m_scale(size / m_face->unitsPerEm)
    {
    }
    ~CageFontQt() override
    {
        if (m_fallbacks)
            FcFontSetDestroy(m_fallbacks);
    }

    bool IsValid() const { return m_raw.isValid(); }
    const QRawFont& GetRawFont() const { return m_raw; }
    double GetBoundingBoxHeightPerEm() const { return m_face->boundingBoxHeightPerEm; }

    bool GetGlyphsForCharacters(const unsigned short* units, unsigned long count,
                                unsigned short* glyphs) const override
    {
        bool all = true;
        CageFace& face = *m_face;
        for (unsigned long i = 0; i < count;) {
            unsigned u = units[i];
            if (u < 0xD800 || u > 0xDFFF) {
                uint16_t g = LookUpGlyph(face, u);
                glyphs[i++] = g;
                all = all && g != 0;
            } else if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
                unsigned codePoint = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
                uint16_t g = LookUpGlyph(face, codePoint);
                glyphs[i] = g;
                glyphs[i + 1] = 0;
                i += 2;
                all = all && g != 0;
            } else {
                glyphs[i++] = 0;
                all = false;
            }
        }
        return all;
    }

    void GetAdvancesForGlyphs(const unsigned short* glyphs, unsigned long count, double* advances) const override
    {
        CageFace& face = *m_face;
        for (unsigned long i = 0; i < count; ++i) {
            uint16_t g = glyphs[i];
            advances[i] = g == 0 ? 0 : DesignAdvance(face, g) * m_scale;
        }
    }

    double GetAscent() const override { return m_raw.ascent(); }
    double GetDescent() const override { return m_raw.descent(); }
    double GetLeading() const override { return m_raw.leading(); }
    double GetSize() const override { return m_size; }
    CXString GetFamilyName() const override
    {
        QByteArray bytes = m_face->family.toUtf8();
        return CXString(bytes.constData(), static_cast<unsigned long>(bytes.size()));
    }
    bool IsUnderlined() const override { return m_underline; }

    CageFont* CreateForString(const unsigned short* units, unsigned long count) const override;

    // Under the caches' lock: a new reference to the font of a face at a size and traits.
    static CageFont* Make(CageFontCaches& caches, const std::shared_ptr<CageFace>& face, double size, int weight,
                          int slant, bool underline)
    {
        auto key = std::make_tuple(face->path, size, weight, slant, underline);
        auto found = caches.fonts.find(key);
        if (found != caches.fonts.end()) {
            found->second->AddReference();
            return found->second;
        }
        auto* font = new CageFontQt(face, size, weight, slant, underline);
        if (!font->IsValid()) {
            font->RemoveReference();
            return nullptr;
        }
        if (caches.fonts.size() + caches.requests.size() >= kMaxCachedFonts)
            FlushLocked(caches);
        caches.fonts.emplace(key, font);
        font->AddReference();
        return font;
    }

private:
    std::shared_ptr<CageFace> m_face;
    double m_size;
    int m_weight;
    int m_slant;
    bool m_underline;
    QRawFont m_raw;
    double m_scale;
    // This family's fallback order, asked of fontconfig once.
    mutable FcFontSet* m_fallbacks = nullptr;
    mutable bool m_fallbacksAsked = false;
};

CageFont* CageFontQt::CreateForString(const unsigned short* units, unsigned long count) const
{
    std::vector<unsigned> codePoints;
    codePoints.reserve(count);
    for (unsigned long i = 0; i < count;) {
        unsigned u = units[i];
        if (u < 0xD800 || u > 0xDFFF) {
            codePoints.push_back(u);
            ++i;
        } else if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
            codePoints.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            i += 2;
        } else {
            // A lone surrogate is no character: no font shows it.
            return nullptr;
        }
    }
    if (codePoints.empty())
        return nullptr;

    CageFontCaches& caches = Caches();
    std::lock_guard<std::recursive_mutex> guard(caches.lock);
    if (!FontconfigReady(caches))
        return nullptr;
    if (!m_fallbacksAsked) {
        m_fallbacksAsked = true;
        m_fallbacks = SortedFamily(m_face->family, m_weight, m_slant);
    }
    if (!m_fallbacks)
        return nullptr;
    for (int i = 0; i < m_fallbacks->nfont; ++i) {
        FcPattern* candidate = m_fallbacks->fonts[i];
        FcCharSet* charset = nullptr;
        if (FcPatternGetCharSet(candidate, FC_CHARSET, 0, &charset) != FcResultMatch || !charset)
            continue;
        bool covers = true;
        for (unsigned codePoint : codePoints) {
            if (!FcCharSetHasChar(charset, codePoint)) {
                covers = false;
                break;
            }
        }
        QString path;
        if (!covers || !PatternFile(candidate, path) || path == m_face->path)
            continue;
        std::shared_ptr<CageFace> face = LoadFace(caches, path);
        if (!face)
            continue;
        // fontconfig's coverage comes from its own scan; the glyph table decides.
        bool mapped = true;
        for (unsigned codePoint : codePoints) {
            if (LookUpGlyph(*face, codePoint) == 0) {
                mapped = false;
                break;
            }
        }
        if (mapped)
            return Make(caches, face, m_size, m_weight, m_slant, m_underline);
    }
    return nullptr;
}

CageFont* CreatePlatformFont(CageFontCaches& caches, const CageFontRequest& request)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        CXDebugBreak("CageFont::Create> no application object: fonts cannot be made yet");
        return nullptr;
    }
    if (!(request.size > 0) || !std::isfinite(request.size) || !FontconfigReady(caches))
        return nullptr;

    auto key = std::make_tuple(std::string(request.name.GetCString(), request.name.GetLength()), request.size,
                               request.bold, request.italic, request.underline, request.weight,
                               request.systemUIFont);
    auto found = caches.requests.find(key);
    if (found != caches.requests.end()) {
        found->second->AddReference();
        return found->second;
    }

    std::shared_ptr<CageFace> face;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    if (request.systemUIFont) {
        // The general font's family as Qt resolves it, in its regular face: traits do not apply.
        QString family = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
        if (FcFontSet* set = SortedFamily(family, weight, slant)) {
            face = FirstLoadableFace(caches, set);
            FcFontSetDestroy(set);
        }
    } else {
        weight = FontconfigWeight(request);
        slant = request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN;
        QByteArray name(request.name.GetCString(), static_cast<qsizetype>(request.name.GetLength()));
        // A PostScript name names one face; a family name takes the traits; a full name names one
        // face again (it is tried after the family, since a regular face's full name is often its
        // family's name).
        if (!name.isEmpty()) {
            face = FaceByExactName(caches, FC_POSTSCRIPT_NAME, name);
            if (!face && !FamilyInstalled(name))
                face = FaceByExactName(caches, FC_FULLNAME, name);
        }
        if (!face) {
            if (FcFontSet* set = SortedFamily(QString::fromUtf8(name), weight, slant)) {
                face = FirstLoadableFace(caches, set);
                FcFontSetDestroy(set);
            }
        }
    }
    if (!face)
        return nullptr;
    CageFont* font = CageFontQt::Make(caches, face, request.size, weight, slant, request.underline);
    if (font) {
        caches.requests.emplace(key, font);
        font->AddReference();
    }
    return font;
}

} // namespace

CageFont* CageFont::Create(const CageFontRequest& request)
{
    CageFontCaches& caches = Caches();
    std::lock_guard<std::recursive_mutex> guard(caches.lock);
    if (caches.factory)
        return caches.factory(request);
    return CreatePlatformFont(caches, request);
}

void CageFont::SetFactoryForTesting(Factory factory)
{
    CageFontCaches& caches = Caches();
    std::lock_guard<std::recursive_mutex> guard(caches.lock);
    caches.factory = factory;
}

void CageFont::FlushFontCache()
{
    CageFontCaches& caches = Caches();
    std::lock_guard<std::recursive_mutex> guard(caches.lock);
    FlushLocked(caches);
}

void CageFontLoadConfiguration()
{
    CageFontCaches& caches = Caches();
    std::lock_guard<std::recursive_mutex> guard(caches.lock);
    // Once per process, and never under fonts already made: their configuration stays.
    static bool s_loaded = false;
    if (s_loaded || caches.fontconfigReady)
        return;
    s_loaded = true;
    // Our reference is kept for the life of the process, as FcInit keeps its own (whether making it
    // current takes another reference differs between fontconfig versions).
    if (FcConfig* config = LoadConfiguration())
        caches.fontconfigReady = FcConfigSetCurrent(config) == FcTrue;
    (void)FontconfigReady(caches);
}

FcConfig* CageFontLoadConfigurationForTesting() { return LoadConfiguration(); }

unsigned CageFontSfntUnitsPerEmForTesting(const QByteArray& data) { return SfntUnitsPerEm(data); }

const QRawFont* CageFontRawFont(const CageFont* font)
{
    const auto* platformFont = dynamic_cast<const CageFontQt*>(font);
    return platformFont && platformFont->IsValid() ? &platformFont->GetRawFont() : nullptr;
}

bool CageFontGetBoundingBoxHeightPerEm(const CageFont* font, double& heightPerEm)
{
    const auto* platformFont = dynamic_cast<const CageFontQt*>(font);
    heightPerEm = platformFont && platformFont->IsValid() ? platformFont->GetBoundingBoxHeightPerEm() : 0;
    return heightPerEm > 0;
}
