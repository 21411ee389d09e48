// Qt's own rich-text layout (QTextDocument laying out plain text at a fixed width), reachable without a
// Qt header, for the benchmark that measures the styled text model's layout beside it. It lays out what
// ours does: the same font at the same pixel size with unhinted advances (design metrics, as our
// layout measures) and no kerning (ours has none), at the same width, every line as high as the line
// height it is given. Not used by the framework itself.
#pragma once

#include <memory>
#include <string>

class CageQtTextDocumentYardstick {
public:
    // The font by family name at a pixel size; needs the application object.
    CageQtTextDocumentYardstick(const char* family, int pixelSize);
    ~CageQtTextDocumentYardstick();
    CageQtTextDocumentYardstick(const CageQtTextDocumentYardstick&) = delete;
    CageQtTextDocumentYardstick& operator=(const CageQtTextDocumentYardstick&) = delete;

    // Keeps the text in Qt's own form, so that laying out measures the layout only.
    void SetText(const std::string& utf8);
    // Lays the kept text out whole in a new document at the width (no document margin), every line
    // lineHeight pixels high; answers the document's height in pixels and its line count.
    double LayOut(int width, int lineHeight, long* lines) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
