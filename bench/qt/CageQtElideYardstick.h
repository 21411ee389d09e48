// Qt's own text elision (QFontMetrics::elidedText), reachable without a Qt header, for the benchmark
// that measures our fitting beside it. Not used by the framework itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CageQtElideYardstick {
public:
    // The font by family name at a pixel size; needs the application object.
    CageQtElideYardstick(const char* family, int pixelSize);
    ~CageQtElideYardstick();
    CageQtElideYardstick(const CageQtElideYardstick&) = delete;
    CageQtElideYardstick& operator=(const CageQtElideYardstick&) = delete;

    // Keeps the texts in Qt's own form, so that eliding measures the fitting only.
    void SetTexts(const std::vector<std::string>& utf8Texts);
    // Text number index elided at the end to width pixels; answers the result's length in UTF-16 units.
    long ElideRight(size_t index, int width) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
