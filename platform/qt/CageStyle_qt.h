// The program's widget style: the style Qt chose (the desktop's, or the one named by -style or
// QT_STYLE_OVERRIDE), unchanged, except that the tool-bar extension arrows come from Qt's own pictures
// read by the built-in PNG reader, and that a push button shows the keyboard focus in a look of its own.
//
// The focus. Common styles mark the default button and the focused one with the same highlighted
// outline (and some only after the user has used the keyboard), so two buttons can look like the
// default and a button the program gave the focus shows none. Here the base style draws every button
// as if unfocused (the default keeps its own look), and a focused button gets a dashed ring inside
// its bezel, in the text colour, whenever it has the focus.
//
// Why: every QMenuBar asks the style for that arrow when it is made, and Qt's styles answer with an
// icon built from file names, whose format QImageReader guesses by loading every image-format plugin
// and the libraries behind them (WebP, MNG, JPEG, TIFF, colour management...). The first titled window
// paid those milliseconds before its first paint. The pictures, their sizes and their right-to-left
// variants are the same as the base style's; should Qt's pictures ever be missing, the base style
// answers as before. They are decoded when the icon is first asked for anything, which a menu bar
// does only when its menus do not fit and the arrow shows: even the built-in reader looks through
// the image-format plugins' descriptions once, and the first window need not pay for that either.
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
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

    // Where a focused push button of the rectangle draws its ring.
    static QRect FocusRingRect(const QRect& buttonRect);

    // How many times a set of arrow pictures has been decoded in this process.
    static int DecodedPictureSetsForTesting();
};
