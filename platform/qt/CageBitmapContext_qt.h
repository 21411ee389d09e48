// CageBitmapContext: the platform bitmap context of an offscreen buffer: a QImage over the buffer's
// own pixels (not copied, not owned), which a painter paints into. It includes Qt and so is private to
// platform/qt/.
#pragma once

#include <QImage>

#include <cstdint>

class CageBitmapContext {
public:
    CageBitmapContext(uint8_t* pixels, int width, int height)
        : m_image(pixels, width, height, width * 4, QImage::Format_RGB32)
    {
    }

    QImage& GetImage() { return m_image; }

private:
    QImage m_image;
};
