#include "platform/qt/CageStyle_qt.h"

#include "platform/qt/CXPlatformImage_qt.h"

#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QIconEngine>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QStyleOption>

#include <vector>

namespace {

int s_decodedPictureSets = 0;

// Qt's own arrow picture of a size (the sizes the common style offers).
QString QtPicture(const char* stem, int size)
{
    return QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png").arg(QLatin1StringView(stem)).arg(size);
}

// Whether Qt carries every picture (a look-up in its resources, nothing decoded).
bool HaveQtPictures(const char* stem, const std::vector<int>& sizes)
{
    for (int size : sizes)
        if (!QFile::exists(QtPicture(stem, size)))
            return false;
    return true;
}

QIcon IconFromQtPictures(const char* stem, const std::vector<int>& sizes)
{
    ++s_decodedPictureSets;
    QIcon icon;
    for (int size : sizes) {
        QFile file(QtPicture(stem, size));
        if (!file.open(QIODevice::ReadOnly))
            return QIcon();
        const QImage image = CageReadImage(file);
        if (image.isNull())
            return QIcon();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// The arrow pictures of one direction, decoded when the icon is first asked for anything: a menu
// bar makes its extension button with the icon at once, but shows it (and asks for the pictures)
// only when its menus do not fit. Every question goes to the decoded icon, so the answers are the
// ones the icon itself gives.
class QtPicturesIconEngine : public QIconEngine {
public:
    QtPicturesIconEngine(const char* stem, std::vector<int> sizes) : m_stem(stem), m_sizes(std::move(sizes)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return Icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().availableSizes(mode, state);
    }
    bool isNull() override { return Icon().isNull(); }
    QString key() const override { return QStringLiteral("CageQtPictures"); }
    QIconEngine* clone() const override { return new QtPicturesIconEngine(*this); }

private:
    const QIcon& Icon()
    {
        if (!m_decoded) {
            m_decoded = true;
            m_icon = IconFromQtPictures(m_stem, m_sizes);
        }
        return m_icon;
    }

    const char* m_stem;
    std::vector<int> m_sizes;
    bool m_decoded = false;
    QIcon m_icon;
};

} // namespace

CageStyle::CageStyle(QStyle* base) : QProxyStyle(base) {}

QIcon CageStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const
{
    // The direction as Qt's common style reads it: the option's, else the application's.
    const bool rightToLeft = option ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
    const char* stem = nullptr;
    std::vector<int> sizes;
    if (standardIcon == SP_ToolBarHorizontalExtensionButton) {
        stem = rightToLeft ? "toolbar-ext-h-rtl" : "toolbar-ext-h";
        sizes = {8, 16, 32};
    } else if (standardIcon == SP_ToolBarVerticalExtensionButton) {
        stem = "toolbar-ext-v";
        sizes = {5, 10, 20};
    }
    if (stem && HaveQtPictures(stem, sizes))
        return QIcon(new QtPicturesIconEngine(stem, sizes));
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}

int CageStyle::DecodedPictureSetsForTesting() { return s_decodedPictureSets; }

QRect CageStyle::FocusRingRect(const QRect& buttonRect) { return buttonRect.adjusted(4, 4, -5, -5); }

void CageStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
    if (element == CE_MenuBarItem && widget && option && !(option->state & State_Selected)) {
        // The bar's bottom line runs under the items, and each item paints its own background over
        // it; at a fractional scale an item's edge falls inside a device pixel and the line came out
        // broken between two items. The line is drawn again under the item and one pixel beyond it on
        // either side, by the base style's own empty-area drawing, so that neighbours overlap.
        QProxyStyle::drawControl(element, option, painter, widget);
        QStyleOption bar(*option);
        bar.rect = widget->rect();
        painter->save();
        painter->setClipRect(QRect(option->rect.left() - 1, bar.rect.bottom() - 1, option->rect.width() + 2, 2));
        QProxyStyle::drawControl(CE_MenuBarEmptyArea, &bar, painter, widget);
        painter->restore();
        return;
    }
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !button || !(button->state & State_HasFocus)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    QStyleOptionButton unfocused(*button);
    unfocused.state &= ~(State_HasFocus | State_KeyboardFocusChange);
    QProxyStyle::drawControl(element, &unfocused, painter, widget);
    painter->save();
    QPen pen(button->palette.color(QPalette::Active, QPalette::ButtonText), 1, Qt::DashLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->drawRect(FocusRingRect(button->rect));
    painter->restore();
}
