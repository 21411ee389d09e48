// The program's widget style: the style Qt chose (the desktop's, or the one named by -style or
// QT_STYLE_OVERRIDE), unchanged, except that the tool-bar extension arrows come from Qt's own pictures
// read by the built-in PNG reader.
//
// Why: every QMenuBar asks the style for that arrow when it is made, and Qt's styles answer with an
// icon built from file names, whose format QImageReader guesses by loading every image-format plugin
// and the libraries behind them (WebP, MNG, JPEG, TIFF, colour management...). The first titled window
// paid those milliseconds before its first paint. The pictures, their sizes and their right-to-left
// variants are the same as the base style's; should Qt's pictures ever be missing, the base style
// answers as before.
//
// Installed by CageApplication::Create for the program. Private to platform/qt/.
#pragma once

#include <QtWidgets/QProxyStyle>

class CageStyle : public QProxyStyle {
public:
    // Takes ownership of the base style, as QProxyStyle does.
    explicit CageStyle(QStyle* base);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
