// The Qt side of drags, for the platform layer's own sources only: the framework's operation codes
// (CageDrag) as Qt drop actions and back. The drop side of views answers with the same mapping.
#pragma once

#include <QtCore/qnamespace.h>

#include <cstdint>

// The allowed set: copy, move and link map to Qt's actions; delete has no Qt counterpart and is left out.
Qt::DropActions CageDragActionsToQt(uint32_t operations);
// One action a drag ended with: copy 1, move 2 (also the target's own move), link 8; anything else 0.
uint32_t CageDragActionFromQt(Qt::DropAction action);
