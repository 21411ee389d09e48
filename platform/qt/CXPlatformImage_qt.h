// The Qt side of CXPlatformImage, for the code of this folder that draws, copies or hands out
// platform images (the drawing context, pasteboards, icons). Private to platform/qt/.
#pragma once

#include "platform/qt/CXPlatformImage.h"

#include <QImage>

class QIODevice;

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

// Decodes the picture the device holds from its current position. PNG and BMP, the formats our own
// pictures come in, are read by Qt's built-in readers straight away: left to guess, QImageReader first
// loads every image-format plugin (and their libraries) to ask each whether it knows the bytes, some
// milliseconds at start-up. Anything else, and a PNG or BMP the built-in reader refuses, goes through
// the full guess, so what decodes is the same either way. A null image when nothing reads it.
QImage CageReadImage(QIODevice& device);
