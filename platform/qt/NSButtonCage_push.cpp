// The push-button extras of NSButtonCage. They live in a helper object that is a child of the button's
// widget (so it goes with the widget), filtering the widget's own events: presses before the button
// tracks them, Return while it has the focus, paints around the button's own painting.
#include "platform/qt/NSButtonCage.h"

#include "platform/qt/CXPlatformImage.h"
#include "platform/qt/CageEvent.h"
#include "platform/qt/CageKeyViewLoop_qt.h"
#include "platform/qt/CageKeyboard.h"
#include "platform/qt/CageKeyboard_qt.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

class PushButtonExtras : public QObject {
public:
    explicit PushButtonExtras(QPushButton* button) : QObject(button), m_button(button)
    {
        button->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_button)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // The filter may end the button (its owner's handler); the widget itself survives until the
            // event loop deletes it, and a dead view has no owner to ask.
            if (m_pressFilter && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                return !AskPressFilter(static_cast<QMouseEvent*>(event));
            return false;
        case QEvent::ShortcutOverride:
            // A focused button keeps Return for itself: the window's default button takes Return only
            // while the focus is on something that is not a button, or a focus ring would show one
            // button while Return pressed another.
            if (IsReturn(static_cast<QKeyEvent*>(event))) {
                event->accept();
                return true;
            }
            return false;
        case QEvent::KeyPress:
            if (!IsReturn(static_cast<QKeyEvent*>(event)))
                return false;
            // A held key clicks once, as Space does.
            if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
                Activate();
            return true;
        case QEvent::KeyRelease:
            return IsReturn(static_cast<QKeyEvent*>(event));
        case QEvent::Paint:
            if (m_painting)
                return false;
            return Paint(event);
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            UpdateDefault();
            return false;
        default:
            if (event->type() == CageCoverChangedEventType())
                UpdateDefault();
            return false;
        }
    }

    static bool IsReturn(const QKeyEvent* key)
    {
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
    }

    // Filters run before the widget's own event handling, which would mark the press as the current
    // event and the widget as inside a callback; the filter does both itself, as its owner's handler
    // may want the press and may end the button.
    bool AskPressFilter(QMouseEvent* press)
    {
        auto* access = dynamic_cast<CageViewWidgetAccess*>(m_button);
        if (!access || !access->m_owner)
            return false;
        CageNativeCallbackScope scope(access);
        bool capsLock = CageKeyboard::GetModifiers().IsSet(KeyboardModifiers::kCapsLock);
        QPoint global = press->globalPosition().toPoint();
        CageEvent* platformEvent =
            CageEvent::Create(CageEvent::kMouseDown, Vector2i(global.x(), global.y()),
                              CageModifiersFromQt(press->modifiers(), capsLock), 0, 1, press->timestamp() / 1000.0);
        CageEvent::CurrentEventScope current(platformEvent);
        platformEvent->RemoveReference(); // the scope holds it now
        std::function<bool()> filter = m_pressFilter;
        return filter();
    }

    bool Paint(QEvent* event)
    {
        if (m_willDraw) {
            std::function<void()> willDraw = m_willDraw;
            willDraw();
        }
        if (m_image.isNull())
            return false;
        // The button paints itself first (bezel, and no title while an image is shown), then the overlay.
        m_painting = true;
        QCoreApplication::sendEvent(m_button, event);
        m_painting = false;
        QPainter painter(m_button);
        QFontMetricsF metrics(m_button->font());
        double titleWidth = m_title.isEmpty() ? 0 : metrics.horizontalAdvance(m_title);
        double titleHeight = m_title.isEmpty() ? 0 : metrics.height();
        NSButtonCage::OverlayLayout layout = NSButtonCage::ComputeOverlayLayout(
            m_button->width(), m_button->height(), titleWidth, titleHeight, m_image.width(), m_image.height());
        if (!m_title.isEmpty())
            painter.drawText(QRectF(layout.title.x, layout.title.y, titleWidth, titleHeight), Qt::AlignLeft, m_title);
        painter.drawImage(QRect(layout.image.x, layout.image.y, layout.image.width, layout.image.height), m_image);
        return true;
    }

    void SetKeyEquivalent(const CXString& key)
    {
        m_key = key;
        MakeShortcuts();
    }

    void MakeShortcuts()
    {
        const CXString& key = m_key;
        for (QShortcut* shortcut : m_shortcuts)
            delete shortcut;
        m_shortcuts.clear();
        std::vector<QKeySequence> sequences;
        if (key == "\r") {
            sequences.push_back(QKeySequence(Qt::Key_Return));
            sequences.push_back(QKeySequence(Qt::Key_Enter));
        } else if (key == "\x1b") {
            sequences.push_back(QKeySequence(Qt::Key_Escape));
        } else if (key.GetLength() > 0) {
            sequences.push_back(QKeySequence(QString::fromUtf8(key.GetCString())));
        }
        if (m_escapeToo && !(key == "\x1b"))
            sequences.push_back(QKeySequence(Qt::Key_Escape));
        // The default button's look; its key is the shortcut's, which Qt matches before a dialog's own
        // Return handling could see the key, unless a focused push button claims Return first.
        UpdateDefault();
        for (const QKeySequence& sequence : sequences) {
            auto* shortcut = new QShortcut(sequence, m_button);
            shortcut->setContext(Qt::WindowShortcut);
            shortcut->setEnabled(!CageIsUnderSheet(m_button));
            QObject::connect(shortcut, &QShortcut::activated, this, [this]() { Activate(); });
            m_shortcuts.push_back(shortcut);
        }
    }

    // Only a shown button is the default: a hidden one (a page's way on that has not come yet) would be
    // the default a reader is told of, beside the one the user sees; so would one a sheet covers,
    // beside the sheet's own.
    bool IsDefault() const { return m_key == "\r"; }
    void UpdateDefault()
    {
        // Hidden by its own view, not merely not yet shown with its window.
        const bool hidden = m_button->isHidden() && m_button->testAttribute(Qt::WA_WState_ExplicitShowHide);
        const bool shown = IsDefault() && !hidden && !CageIsUnderSheet(m_button);
        if (m_button->isDefault() != shown)
            m_button->setDefault(shown);
    }
    // A typed key equivalent clicks an enabled, visible button, as a mouse click would.
    void Activate()
    {
        if (m_button->isEnabled() && m_button->isVisibleTo(m_button->window()))
            m_button->click();
    }

    QPushButton* m_button;
    std::function<bool()> m_pressFilter;
    std::function<void()> m_willDraw;
    CXString m_key;
    bool m_escapeToo = false;
    std::vector<QShortcut*> m_shortcuts;
    int32_t m_bezelStyle = 1;
    QImage m_image;
    QString m_title;
    bool m_painting = false;
};

QPushButton* Button(const NSButtonCage* view) { return static_cast<QPushButton*>(CageViewGetWidget(view)); }

PushButtonExtras* Extras(const NSButtonCage* view)
{
    QPushButton* button = Button(view);
    auto* extras = button->findChild<PushButtonExtras*>(QString(), Qt::FindDirectChildrenOnly);
    return extras ? extras : new PushButtonExtras(button);
}

} // namespace

void NSButtonCage::MakePushButtonExtras() { (void)Extras(this); }

void NSButtonCage::SetKeyEquivalent(const CXString& key) { Extras(this)->SetKeyEquivalent(key); }

CXString NSButtonCage::GetKeyEquivalent() const { return Extras(this)->m_key; }

void NSButtonCage::SetAlsoClickedByEscape(bool also)
{
    PushButtonExtras* extras = Extras(this);
    if (extras->m_escapeToo == also)
        return;
    extras->m_escapeToo = also;
    extras->MakeShortcuts();
}

bool NSButtonCage::IsAlsoClickedByEscape() const { return Extras(this)->m_escapeToo; }

void NSButtonCage::SetPressFilter(std::function<bool()> filter) { Extras(this)->m_pressFilter = std::move(filter); }

void NSButtonCage::SetBezelStyle(int32_t style)
{
    Extras(this)->m_bezelStyle = style;
    // Qt has one push-button look; the square and help bezels differ only in that they never grow a
    // default-button frame.
    Button(this)->setAutoDefault(false);
}

int32_t NSButtonCage::GetBezelStyle() const { return Extras(this)->m_bezelStyle; }

void NSButtonCage::SetBordered(bool bordered) { Button(this)->setFlat(!bordered); }

bool NSButtonCage::IsBordered() const { return !Button(this)->isFlat(); }

void NSButtonCage::SetWillDrawCallback(std::function<void()> callback) { Extras(this)->m_willDraw = std::move(callback); }

void NSButtonCage::SetOverlayImage(const CXPlatformImage* image, const CXString& title)
{
    PushButtonExtras* extras = Extras(this);
    QString newTitle = QString::fromUtf8(title.GetCString(), static_cast<qsizetype>(title.GetLength()));
    QImage newImage;
    if (image) {
        uint32_t width = image->GetPixelWidth();
        uint32_t height = image->GetPixelHeight();
        QImage pixels(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
        for (uint32_t y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<QRgb*>(pixels.scanLine(static_cast<int>(y)));
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t p = image->GetPixel(x, y);
                row[x] = qRgba(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF, p >> 24);
            }
        }
        // Drawn at its size in points, as the platform image reports it.
        unsigned pointWidth = 0, pointHeight = 0;
        image->GetSize(pointWidth, pointHeight);
        newImage = pixels.scaled(static_cast<int>(pointWidth), static_cast<int>(pointHeight));
    }
    // The widget layer sets the overlay from the button's will-draw callback, inside every paint: a
    // repaint asked for an unchanged overlay would paint again, and again, for as long as it is shown.
    if (newTitle == extras->m_title && newImage == extras->m_image)
        return;
    extras->m_title = newTitle;
    extras->m_image = newImage;
    Button(this)->update();
}

NSButtonCage::OverlayLayout NSButtonCage::ComputeOverlayLayout(int32_t width, int32_t height, double titleWidth,
                                                               double titleHeight, double imageWidth,
                                                               double imageHeight)
{
    double gap = titleHeight > 0 && imageHeight > 0 ? 4 : 0;
    auto top = static_cast<int32_t>((height - (titleHeight + imageHeight + gap)) * 0.5);
    OverlayLayout layout;
    layout.title = CageFrame(static_cast<int32_t>(std::floor(width * 0.5 - titleWidth * 0.5)),
                             static_cast<int32_t>(top + imageHeight + gap), static_cast<int32_t>(titleWidth),
                             static_cast<int32_t>(titleHeight));
    layout.image = CageFrame(static_cast<int32_t>(std::floor(width * 0.5 - imageWidth * 0.5)), top,
                             static_cast<int32_t>(imageWidth), static_cast<int32_t>(imageHeight));
    return layout;
}

int32_t NSButtonCage::GetFittingWidth(const CXString& title) const
{
    QPushButton* button = Button(this);
    const QString text = QString::fromUtf8(title.GetCString(), static_cast<qsizetype>(title.GetLength()));
    // What the button's own size hint asks for this text, measured the same way (the style adds the
    // bezel and its margins around the text).
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = text;
    option.features = Extras(this)->IsDefault() ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
    const QFontMetrics metrics = button->fontMetrics();
    QSize textSize = metrics.size(Qt::TextShowMnemonic, text);
    // Whole-pixel metrics round each advance; at a fractional scale the text is laid out with its
    // exact advances, which may add up to more.
    const QSizeF exact = QFontMetricsF(button->font()).size(Qt::TextShowMnemonic, text);
    textSize.setWidth(std::max(textSize.width(), static_cast<int>(std::ceil(exact.width()))));
    const QSize size = button->style()->sizeFromContents(QStyle::CT_PushButton, &option, textSize, button);
    // Two pixels either side more than the bezel's own, so a focus ring never runs over the text.
    return static_cast<int32_t>(size.width()) + 4;
}

int32_t NSButtonCage::GetTitleWidthForTesting(const CXString& title) const
{
    const QString text = QString::fromUtf8(title.GetCString(), static_cast<qsizetype>(title.GetLength()));
    return static_cast<int32_t>(std::ceil(QFontMetricsF(Button(this)->font()).horizontalAdvance(text)));
}

void NSButtonCage::MarkNeedsDisplay() { SetNeedsDisplay(true); }

bool NSButtonCage::TypeKeyEquivalentForTesting(const CXString& key)
{
    PushButtonExtras* extras = Extras(this);
    QKeySequence typed;
    if (key == "\r")
        typed = QKeySequence(Qt::Key_Return);
    else if (key == "\x1b")
        typed = QKeySequence(Qt::Key_Escape);
    else
        typed = QKeySequence(QString::fromUtf8(key.GetCString()));
    // What Qt's shortcut map does when the key is typed in the active window.
    QShortcut* shortcut = nullptr;
    for (QShortcut* candidate : extras->m_shortcuts)
        if (candidate->key() == typed)
            shortcut = candidate;
    if (!shortcut || !shortcut->isEnabled())
        return false;
    CageNativeCallbackScope scope(static_cast<CageWidget<QPushButton>*>(Button(this)));
    emit shortcut->activated();
    return true;
}

void NSButtonCage::ClickWithMouseForTesting()
{
    QPushButton* button = Button(this);
    QPointF local(button->width() / 2.0, button->height() / 2.0);
    QPointF global = button->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &press);
    if (!CageViewFromWidget(button))
        return;
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &release);
}

void NSButtonCage::PaintForTesting()
{
    QPushButton* button = Button(this);
    QImage target(button->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
    button->render(&target);
}
