#include "platform/qt/CageStyle_qt.h"

#include "platform/qt/CXPlatformImage_qt.h"

#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QStyleOption>

#include <initializer_list>

namespace {

// Qt's own arrow pictures, one file per size (the sizes the common style offers).
QIcon IconFromQtPictures(const char* stem, std::initializer_list<int> sizes)
{
    QIcon icon;
    for (int size : sizes) {
        QFile file(QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png")
                       .arg(QLatin1StringView(stem))
                       .arg(size));
        if (!file.open(QIODevice::ReadOnly))
            return QIcon();
        const QImage image = CageReadImage(file);
        if (image.isNull())
            return QIcon();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace

CageStyle::CageStyle(QStyle* base) : QProxyStyle(base) {}

QIcon CageStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const
{
    // The direction as Qt's common style reads it: the option's, else the application's.
    const bool rightToLeft = option ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
    QIcon icon;
    if (standardIcon == SP_ToolBarHorizontalExtensionButton)
        icon = IconFromQtPictures(rightToLeft ? "toolbar-ext-h-rtl" : "toolbar-ext-h", {8, 16, 32});
    else if (standardIcon == SP_ToolBarVerticalExtensionButton)
        icon = IconFromQtPictures("toolbar-ext-v", {5, 10, 20});
    return icon.isNull() ? QProxyStyle::standardIcon(standardIcon, option, widget) : icon;
}

QRect CageStyle::FocusRingRect(const QRect& buttonRect) { return buttonRect.adjusted(4, 4, -5, -5); }

void CageStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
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
