#include "system/CXShownName.h"

#include "foundation/CXStringEdit.h"
#include "foundation/CXStringUtils.h"
#include "foundation/CXUnicode.h"
#include "system/CXFileSystem.h"

#include <vector>

namespace {

// The end offset of each glyph of the text, in order.
std::vector<unsigned long> GlyphEnds(const CXString& text)
{
    std::vector<unsigned long> ends;
    const char* bytes = text.GetCString();
    const unsigned long length = text.GetLength();
    for (unsigned long at = 0; at < length;) {
        unsigned int codePoint = 0;
        unsigned long glyph = 0;
        if (!GetUTF8Glyph(CXStringArgument(bytes + at, length - at), codePoint, glyph) || glyph == 0)
            glyph = 1; // a stray byte is a glyph of its own
        at += glyph;
        ends.push_back(at);
    }
    return ends;
}

} // namespace

CXString CXShownName(const CXString& name)
{
    const std::vector<unsigned long> ends = GlyphEnds(name);
    if (ends.size() <= kShownNameLimit)
        return name;
    // The end names what the path leads to: it keeps the larger part.
    const unsigned long kept = kShownNameLimit - 1;
    const unsigned long head = kept / 3;
    const unsigned long tail = kept - head;
    const unsigned long headBytes = ends[head - 1];
    const unsigned long tailStart = ends[ends.size() - tail - 1];
    CXStringEdit shown;
    shown.Add(CXStringArgument(name.GetCString(), headBytes));
    shown.Add(CXStringArgument(kEllipsisStr));
    shown.Add(CXStringArgument(name.GetCString() + tailStart, name.GetLength() - tailStart));
    return CXString(shown);
}

CXString CXShownName(const CXFilePath& path) { return CXShownName(CXFileSystem::GetNativeFilepathStringUTF8(path)); }
