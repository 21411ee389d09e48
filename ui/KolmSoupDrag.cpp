#include "ui/KolmSoupDrag.h"

UIElement* KolmSoupDrag::s_trackingElement = nullptr;

KolmSoupDrag::KolmSoupDrag() : KolmSoup(CagePasteboard::kDragName, true) {}

KolmSoupDrag::KolmSoupDrag(CagePasteboard* pasteboard) : KolmSoup(pasteboard) {}
