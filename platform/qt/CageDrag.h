// CageDrag: runs a platform drag of a pasteboard's data, behind a seam that tests replace.
//
// Operations are the framework's codes, also bit flags where a set is meant: 0 none, 1 copy, 2 move,
// 4 delete, 8 link. Qt has no delete operation, so a delete offered alone offers nothing and no drag
// ends with it. Run returns when the drag has ended; a drag needs a mouse button held (it follows a
// press), and without one (offscreen, or called outside a press) it ends at once with 0 rather than
// waiting for a release that will not come.
//
// Left to the caller: the drag image and the view the drag starts from (the element's drag, in ui/,
// brings them). Main thread only. No Qt in this header.
#pragma once

#include "platform/qt/CagePasteboard.h"

#include <cstdint>
#include <functional>

class CageDrag {
public:
    static constexpr uint32_t kNone = 0;
    static constexpr uint32_t kCopy = 1;
    static constexpr uint32_t kMove = 2;
    static constexpr uint32_t kDelete = 4;
    static constexpr uint32_t kLink = 8;

    // Drags the pasteboard's data offering the allowed operations; the operation performed, or 0.
    static uint32_t Run(CagePasteboard& pasteboard, uint32_t allowedOperations);

    using Runner = std::function<uint32_t(CagePasteboard& pasteboard, uint32_t allowedOperations)>;
    // Replaces the platform drag; an empty function restores it.
    static void SetRunnerForTesting(Runner runner);
};
