// CageDrag: runs a platform drag of a pasteboard's data, behind a seam that tests replace.
//
// Operations are the framework's codes, also bit flags where a set is meant: 0 none, 1 copy, 2 move,
// 4 delete, 8 link. Qt has no delete operation, so a delete offered alone offers nothing and no drag
// ends with it. Run returns when the drag has ended; a drag needs a mouse button held (it follows a
// press), and without one (offscreen, or called outside a press) it ends at once with 0 rather than
// waiting for a release that will not come.
//
// A drag may name where it starts (CageDragSource): a view, the part of it shown as the drag image (a
// box inside the view, drawn from the view's own pixels, with only the pixels of a clip shape showing
// and the rest transparent), an offset of the image from that box, and the event that started it. The
// image is made before the drag runs and held by the pointer where the box lay, moved by the offset,
// relative to the pointer at the event (or where the pointer is now, without one).
//
// Main thread only. No Qt in this header.
#pragma once

#include "foundation/Box2.h"
#include "foundation/Vector2.h"
#include "platform/qt/CagePasteboard.h"

#include <cstdint>
#include <functional>
#include <vector>

class CageEvent;
class CageShape;
class CageView;

struct CageDragSource {
    CageView* view = nullptr;
    // The drag image's part of the view, in the view's coordinates with the origin at its top left;
    // it must lie inside the view (a box of no width or height gives no image).
    Box2i box;
    // The pixels of the box that show, in the box's own coordinates (its top left is (0, 0)); null:
    // the whole box.
    const CageShape* clip = nullptr;
    // The image is drawn this far right and down of the box.
    Vector2i offset;
    // The press that started the drag (no reference taken), or null.
    CageEvent* event = nullptr;
};

// The drag image of a running drag as the platform shows it, for tests: pixels row by row in the
// framework's pixel words (red in bits 0-7 ... alpha in 24-31, not premultiplied), and the hot spot
// (the pointer's place in the image, which may lie outside it).
struct CageDragImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;
    Vector2i hotSpot;
};

class CageDrag {
public:
    static constexpr uint32_t kNone = 0;
    static constexpr uint32_t kCopy = 1;
    static constexpr uint32_t kMove = 2;
    static constexpr uint32_t kDelete = 4;
    static constexpr uint32_t kLink = 8;

    // Drags the pasteboard's data offering the allowed operations, from the source when one is given;
    // the operation performed, or 0.
    static uint32_t Run(CagePasteboard& pasteboard, uint32_t allowedOperations, const CageDragSource* source = nullptr);

    using Runner = std::function<uint32_t(CagePasteboard& pasteboard, uint32_t allowedOperations)>;
    // Replaces the platform drag; an empty function restores it.
    static void SetRunnerForTesting(Runner runner);
    // While a drag runs (inside a test's runner too): its source and its image; false between drags
    // and for a drag without a source.
    static bool GetRunningDragForTesting(CageDragSource& source, CageDragImageInfo& image);
};
