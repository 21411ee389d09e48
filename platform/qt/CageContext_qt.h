// The Qt side of CageContext, for the code of this folder that owns a QPainter (a view while it paints)
// and hands the drawing context a platform context over it. Private to platform/qt/.
#pragma once

#include "platform/qt/CageContext.h"

class QPainter;

// A context over a painter that is already active on a device of width x height pixels (a view's
// widget). Its user space starts at the bottom left of the device, y up. The painter's own state is
// saved now and restored when the context dies; the painter must outlive the context. Null for null.
CageContext* CageContextCreateForPainter(QPainter* painter, int width, int height);
