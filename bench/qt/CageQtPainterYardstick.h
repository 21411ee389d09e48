// Bare QPainter drawing, reachable without a Qt header, for the benchmark that measures the drawing
// context beside it: the same boxes, lines and texts drawn with the calls a Qt program would make, into
// an image of the same format as an offscreen buffer's. Not used by the framework itself.
#pragma once

#include "foundation/Box2.h"
#include "foundation/CXColor.h"
#include "foundation/Vector2.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CagePaintWorkload {
    struct Box {
        Box2i box;
        CXColor color;
    };
    struct Line {
        Vector2i from;
        Vector2i to;
        CXColor color;
    };
    struct Text {
        int x = 0;
        int y = 0;
        std::string utf8;
        CXColor color;
    };
    std::vector<Box> boxes;
    std::vector<Line> lines;
    std::vector<Text> texts;
};

class CageQtPainterYardstick {
public:
    // An image of width x height opaque pixels; texts in the family at the pixel size. Needs the
    // application object.
    CageQtPainterYardstick(int width, int height, const char* family, int pixelSize);
    ~CageQtPainterYardstick();
    CageQtPainterYardstick(const CageQtPainterYardstick&) = delete;
    CageQtPainterYardstick& operator=(const CageQtPainterYardstick&) = delete;

    // Keeps the texts in Qt's own form, so that drawing measures the drawing only.
    void SetWorkload(const CagePaintWorkload& workload);
    // Clears the image to white, then draws boxes (filled), lines (one pixel, antialiased, from pixel
    // centre to pixel centre) and texts (pen position on the baseline) with one painter.
    void Draw(bool withTexts);
    // The pixel at (x, y): blue in bits 0-7, green 8-15, red 16-23.
    uint32_t Pixel(int x, int y) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
