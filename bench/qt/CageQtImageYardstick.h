// QImage reading a picture file, reachable without a Qt header, for the benchmark that measures our
// bitmap readers beside it. Not used by the framework itself.
#pragma once

#include <cstdint>
#include <memory>

class CageQtImageYardstick {
public:
    CageQtImageYardstick();
    ~CageQtImageYardstick();
    CageQtImageYardstick(const CageQtImageYardstick&) = delete;
    CageQtImageYardstick& operator=(const CageQtImageYardstick&) = delete;

    // Reads the file with QImage's reader for the format ("BMP", "PNG", ...); false when it fails.
    bool Load(const char* path, const char* format);
    int GetWidth() const;
    int GetHeight() const;
    // QImage's pixel word at (x, y): alpha, red, green, blue from the top byte down.
    uint32_t GetPixel(int x, int y) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
