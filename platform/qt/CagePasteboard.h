// CagePasteboard: a platform pasteboard: data under several type names at once, where a type name is
// a MIME type ("text/plain", "text/uri-list", "image/png"). The framework's clipboard and drag data
// (KolmSoup in ui/) read and write through it by their own flavour names.
//
// Three kinds exist:
//  - the general pasteboard, which is the system clipboard (QClipboard). Writing a type keeps the
//    types already there, as a pasteboard does; Clear() empties it.
//  - named pasteboards of this process (the drag pasteboard among them): plain lists of typed data,
//    one per name for the life of the process, so that opening a name twice gives the same data.
//  - the data of an incoming drop, wrapped for reading while the drop is handled (platform layer only,
//    CagePasteboard_qt.h). Writing to it is refused with a report.
//
// Reading "text/plain" also finds text offered only as "text/plain;charset=utf-8" (both are UTF-8).
// Without a Qt application object the general pasteboard cannot reach the clipboard: it reports once,
// reads as empty and drops what is written. Reference-counted; main thread only. No Qt in this header.
#pragma once

#include "foundation/CXReferenceCount.h"
#include "foundation/CXString.h"

#include <vector>

class CagePasteboard : public DynamicReferenceCount {
public:
    static constexpr const char* kGeneralName = "general";
    static constexpr const char* kDragName = "drag";

    // The named pasteboard: kGeneralName is the system clipboard, every other name one of this process.
    static CXAutoReference<CagePasteboard> Open(const CXString& name);

    // The type names present, in the order the owner offered them.
    virtual std::vector<CXString> GetTypes() const = 0;
    // The data of a type; false (out emptied) when the type is absent.
    virtual bool GetData(const CXString& type, std::vector<char>& out) const = 0;
    // Stores the bytes under the type, replacing what the type held and keeping the other types.
    virtual void SetData(const CXString& type, const char* bytes, unsigned long length) = 0;
    // Removes every type.
    virtual void Clear() = 0;

protected:
    CagePasteboard() = default;
};
