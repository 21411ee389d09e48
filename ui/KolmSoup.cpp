#include "ui/KolmSoup.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringUtils.h"
#include "streams/CXURI.h"

#include <cstring>
#include <vector>

namespace {

struct FixedFlavor {
    const char* flavor;
    const char* type;
};

// Written and read both ways.
constexpr FixedFlavor kFixedFlavors[] = {
    {"TEXT", "text/plain"},     {"JPEG", "image/jpeg"},          {"PNG", "image/png"},
    {"BMP", "image/bmp"},       {"PDF", "application/pdf"},      {"filepath", "text/uri-list"},
    {"URL", "text/x-moz-url"},
};

// Read only: other names Linux programs give the same data.
constexpr FixedFlavor kReadOnlyFlavors[] = {
    {"TEXT", "text/plain;charset=utf-8"},
    {"RTF", "text/rtf"},
    {"RTF", "application/rtf"},
};

// Type names of old pasteboard clients that carry a four-character code in hex.
constexpr char kFlavorTypePrefix[] = "CorePasteboardFlavorType 0x";
constexpr unsigned long kFlavorTypePrefixLength = sizeof kFlavorTypePrefix - 1;  // 27
constexpr unsigned long kFlavorTypeNumberOffset = kFlavorTypePrefixLength - 2;   // the "0x"

// The code of "0x" followed by hex digits (up to the first other byte); 0 when there are no digits
// or the number does not fit 32 bits.
uint32_t ParseFourCharCode(const char* text)
{
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return 0;
    uint64_t value = 0;
    for (const char* p = text + 2; HexDigitValue(*p) >= 0; ++p) {
        value = value * 16 + static_cast<uint64_t>(HexDigitValue(*p));
        if (value > 0xFFFFFFFFu)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

bool ReadFlavor(KolmSoup& soup, uint32_t item, const CXString& flavor, std::vector<char>& out)
{
    out.clear();
    CagePasteboard* pasteboard = soup.GetPasteboard();
    if (item != 0 || !pasteboard)
        return false;
    return pasteboard->GetData(KolmSoup::CageTypeToCocoaType(flavor, pasteboard), out);
}

}  // namespace

KolmSoup::KolmSoup(const CXString& pasteboardName, bool clear) : m_pasteboard(CagePasteboard::Open(pasteboardName))
{
    if (clear && m_pasteboard.Get())
        m_pasteboard->Clear();
}

KolmSoup::KolmSoup(CagePasteboard* pasteboard)
{
    m_pasteboard.Reference(pasteboard);
}

KolmSoup::~KolmSoup() = default;

uint32_t KolmSoup::CountItems()
{
    return m_pasteboard.Get() && !m_pasteboard->GetTypes().empty() ? 1 : 0;
}

uint32_t KolmSoup::CountItemFlavors(uint32_t item)
{
    if (item != 0 || !m_pasteboard.Get())
        return 0;
    return static_cast<uint32_t>(m_pasteboard->GetTypes().size());
}

CXString KolmSoup::GetItemFlavorType(uint32_t item, uint32_t flavorIndex)
{
    if (item != 0 || !m_pasteboard.Get())
        return CXString();
    std::vector<CXString> types = m_pasteboard->GetTypes();
    if (flavorIndex >= types.size())
        return CXString();
    return CocoaTypeToCageType(types[flavorIndex]);
}

bool KolmSoup::GetItemFlavorExists(uint32_t item, const CXString& flavor)
{
    std::vector<char> data;
    return ReadFlavor(*this, item, flavor, data);
}

uint32_t KolmSoup::GetItemFlavorSize(uint32_t item, const CXString& flavor)
{
    std::vector<char> data;
    if (!ReadFlavor(*this, item, flavor, data))
        return 0;
    return data.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(data.size());
}

CXResultCode KolmSoup::GetItemFlavorData(uint32_t item, const CXString& flavor, char* buffer, uint32_t capacity)
{
    std::vector<char> data;
    if (!ReadFlavor(*this, item, flavor, data))
        return CXResultCode::NotFound;
    size_t copied = data.size() < capacity ? data.size() : capacity;
    if (copied > 0)
        std::memcpy(buffer, data.data(), copied);
    return copied == data.size() ? CXResultCode::OK : CXResultCode::DataLost;
}

void KolmSoup::AddItem(uint32_t item, const CXString& flavor, const char* bytes, uint32_t length)
{
    if (item != 0)
        CXDebugBreak("KolmSoup::AddItem> non-zero itemIndex not supported");
    if (!m_pasteboard.Get())
        return;
    CXString type = CageTypeToCocoaType(flavor, m_pasteboard.Get());
    m_pasteboard->SetData(type, bytes, bytes ? length : 0);
}

CXString KolmSoup::CocoaTypeToCageType(const CXString& platformType)
{
    for (const FixedFlavor& fixed : kFixedFlavors)
        if (platformType == fixed.type)
            return fixed.flavor;
    for (const FixedFlavor& fixed : kReadOnlyFlavors)
        if (platformType == fixed.type)
            return fixed.flavor;
    const char* text = platformType.GetCString();
    if (platformType.GetLength() >= kFlavorTypePrefixLength &&
        std::memcmp(text, kFlavorTypePrefix, kFlavorTypePrefixLength) == 0) {
        uint32_t code = ParseFourCharCode(text + kFlavorTypeNumberOffset);
        if (code != 0)
            return CXStringFromFourCharCode(code);
    }
    // A dynamic type identifier names its preferred tag only through the platform's type database,
    // which Linux does not have: such a type reads as itself, like every other name.
    return platformType;
}

CXString KolmSoup::CageTypeToCocoaType(const CXString& flavor, CagePasteboard* pasteboard, int)
{
    for (const FixedFlavor& fixed : kFixedFlavors)
        if (flavor == fixed.flavor)
            return fixed.type;
    if (pasteboard)
        for (const CXString& type : pasteboard->GetTypes())
            if (CocoaTypeToCageType(type) == flavor)
                return type;
    return flavor;
}

void ExtractFilePathsFromSoup(KolmSoup& soup, std::set<CXFilePath>& paths)
{
    std::vector<char> data;
    if (!ReadFlavor(soup, 0, "filepath", data))
        return;
    // A URI list: one address a line (CR LF, or LF from lax writers); '#' starts a comment line.
    size_t start = 0;
    while (start < data.size()) {
        size_t end = start;
        while (end < data.size() && data[end] != '\n')
            ++end;
        size_t lineEnd = end;
        if (lineEnd > start && data[lineEnd - 1] == '\r')
            --lineEnd;
        // Only file addresses can name a path; other schemes are not even parsed.
        if (lineEnd - start > 5 && StringPosIgnoringAsciiCase(CXStringArgument(data.data() + start, 5), "file:") == 0) {
            CXURI address(CXStringArgument(data.data() + start, lineEnd - start));
            CXFilePath path = address.GetLocalFilePath();
            if (!!path)
                paths.insert(path);
        }
        start = end + 1;
    }
}
