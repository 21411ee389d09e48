// KolmSoup: the framework's view of a pasteboard (the clipboard, or the data of a drag), read and
// written by short flavour names ("TEXT", "PNG", "filepath") rather than the platform's type names.
//
// A soup holds one item, index 0: the pasteboard's whole content, with one flavour per type on the
// pasteboard. On Linux the platform's type names are MIME types. The fixed flavours map both ways:
//   "TEXT" text/plain (UTF-8)    "JPEG" image/jpeg    "PNG" image/png    "BMP" image/bmp
//   "PDF" application/pdf        "filepath" text/uri-list                "URL" text/x-moz-url
// "text/plain;charset=utf-8" also reads as "TEXT", and "text/rtf" and "application/rtf" read as "RTF". Any other type reads
// as a flavour of its own name, and a flavour that is not fixed is written under the type already on
// the pasteboard that reads as it, else under its own name ("RTF" to an empty pasteboard stays "RTF").
//
// Reading answers NotFound for an absent flavour or an item other than 0, and DataLost when the buffer
// is smaller than the data (the buffer then holds the first bytes). Writing to an item other than 0 is
// reported and goes to item 0. A soup holds one reference to its pasteboard. Main thread only.
#pragma once

#include "foundation/CXBase.h"
#include "foundation/CXReferenceCount.h"
#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "platform/qt/CagePasteboard.h"
#include "system/CXFilePath.h"

#include <cstdint>
#include <set>

class KolmSoup : public CXNonCopyable {
public:
    // Opens the named pasteboard (CagePasteboard::kGeneralName, kDragName, or a name of this
    // process's own); clear empties it first, for writing.
    KolmSoup(const CXString& pasteboardName, bool clear);
    // Wraps the given pasteboard (one more reference).
    explicit KolmSoup(CagePasteboard* pasteboard);
    virtual ~KolmSoup();

    // 1 when the pasteboard holds any type, else 0.
    virtual uint32_t CountItems();
    // The number of types of item 0; 0 for any other item.
    virtual uint32_t CountItemFlavors(uint32_t item);
    // The flavour of the type at the index (item 0); empty otherwise.
    virtual CXString GetItemFlavorType(uint32_t item, uint32_t flavorIndex);
    virtual bool GetItemFlavorExists(uint32_t item, const CXString& flavor);
    // The byte length of the flavour's data; 0 when absent or for another item. Data beyond 4 GiB
    // answers 0xFFFFFFFF, so that a read into a buffer of that size reports DataLost.
    virtual uint32_t GetItemFlavorSize(uint32_t item, const CXString& flavor);
    // Copies up to capacity bytes of the flavour's data into buffer.
    [[nodiscard]] virtual CXResultCode GetItemFlavorData(uint32_t item, const CXString& flavor, char* buffer,
                                                         uint32_t capacity);
    // Stores the bytes under the flavour's type, replacing what that type held.
    virtual void AddItem(uint32_t item, const CXString& flavor, const char* bytes, uint32_t length);

    // The flavour name of a platform type.
    static CXString CocoaTypeToCageType(const CXString& platformType);
    // The platform type of a flavour: a fixed type, else a type on the pasteboard (may be null) that
    // reads as the flavour, else the flavour itself. The integer has no effect.
    static CXString CageTypeToCocoaType(const CXString& flavor, CagePasteboard* pasteboard, int unused = 0);

    CagePasteboard* GetPasteboard() const { return m_pasteboard.Get(); }

protected:
    CXAutoReference<CagePasteboard> m_pasteboard;
};

// The clipboard.
class KolmSoupClipboard : public KolmSoup {
public:
    // clear: empty the clipboard first, for writing.
    explicit KolmSoupClipboard(bool clear) : KolmSoup(CagePasteboard::kGeneralName, clear) {}
};

// Adds every local file path of the soup's "filepath" data (a URI list) to the set; addresses that
// are not files on this machine and comment lines are passed over. Nothing without such data.
void ExtractFilePathsFromSoup(KolmSoup& soup, std::set<CXFilePath>& paths);
