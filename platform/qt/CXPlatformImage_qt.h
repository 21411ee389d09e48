// The Qt side of CXPlatformImage, for the code of this folder that draws, copies or hands out
// platform images (the drawing context, pasteboards, icons). Private to platform/qt/.
#pragma once

#include "platform/qt/CXPlatformImage.h"

#include <QImage>

struct CXPlatformImage::Private {
    QImage image;
    Box2i alignment;
};

// A new platform image holding the picture (null for a null picture).
CXPlatformImage* CXPlatformImageFromQImage(const QImage& image, const Box2i* alignment = nullptr);

inline const QImage& CXPlatformImageGetQImage(const CXPlatformImage& image) { return image.GetPrivate().image; }

// The pixels of caller memory as a QImage: over the memory itself where QImage has the layout, else a
// converted copy (converted says which). The QImage must not outlive the memory.
QImage CageWrapPixels(const void* pixels, uint32_t width, uint32_t height, uint32_t rowBytes, CagePixelLayout layout,
                      bool& converted);
