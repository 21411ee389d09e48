// The Qt side of pasteboards, for the platform layer's own sources only (the drag source, the drop
// side of views): wrapping the data of a drop for reading, and copying a pasteboard into the
// QMimeData that a QDrag carries. Nothing outside platform/qt includes it.
#pragma once

#include "platform/qt/CagePasteboard.h"

class QMimeData;

// Reads the drop's data while it lives; once Qt destroys it the pasteboard reads as empty.
CXAutoReference<CagePasteboard> CagePasteboardWrapMimeData(const QMimeData* data);

// A new QMimeData holding every type of the pasteboard (the caller or a QDrag owns it).
QMimeData* CagePasteboardCopyToMimeData(const CagePasteboard& pasteboard);
