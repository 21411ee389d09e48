#include "platform/qt/NSWindowCage.h"

#include "platform/qt/CageAccessible_qt.h"

#include "platform/qt/CageClock.h"
#include "platform/qt/CageKeyGuard.h"
#include "platform/qt/CageKeyViewLoop_qt.h"
#include "platform/qt/CageMenuBar_qt.h"
#include "platform/qt/CageScreen.h"
#include "platform/qt/CageView_qt.h"
#include "platform/qt/NSMenuCage.h"

#include <QtGui/QAccessible>
#include <QtGui/QCloseEvent>
#include <QtCore/QAbstractNativeEventFilter>
#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QWindow>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenuBar>
#include <QtGui/QShortcut>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include <xcb/xcb.h>

namespace {

class WindowWidget;

std::vector<NSWindowCage*>& Windows()
{
    static auto* s_windows = new std::vector<NSWindowCage*>();
    return *s_windows;
}

NSWindowCage* s_keyWindow = nullptr;

std::function<void()>& PaintObserver()
{
    static auto* s_observer = new std::function<void()>();
    return *s_observer;
}

QRect QtRectOf(const CageFrame& rect, int32_t screenHeight)
{
    return QRect(rect.x, screenHeight - rect.y - rect.height, rect.width, rect.height);
}

CageFrame FrameOfQtRect(const QRect& rect, int32_t screenHeight)
{
    return CageFrame(rect.x(), screenHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

void ConnectApplicationSignals();

// Raising is stacking order only; platforms without windows to stack (offscreen) warn on every call.
void Raise(QWidget* widget)
{
    static const bool s_canRaise = QGuiApplication::platformName() != QLatin1String("offscreen") &&
                                   QGuiApplication::platformName() != QLatin1String("minimal");
    if (s_canRaise)
        widget->raise();
}

} // namespace

struct NSWindowCage::Impl {
    NSWindowCage* owner = nullptr;
    WindowWidget* widget = nullptr;
    CageView* contentView = nullptr;
    NSWindowCageDelegate* delegate = nullptr;
    uint32_t styleMask = 0;
    uint32_t collectionBehavior = 0;
    bool excludedFromWindowsMenu = false;
    bool documentEdited = false;
    CXString representedFilename;
    bool movableByBackground = false;
    bool hasBackgroundColor = false;
    CXColor backgroundColor;
    bool titlebarTransparent = false;
    int32_t borderThickness[4] = {0, 0, 0, 0};
    bool borderAutomatic[4] = {true, true, true, true};
    int32_t minimumWidth = 0;
    int32_t minimumHeight = 0;
    // What Qt last told about the window manager's frame (none until the window was shown).
    QMargins frameMargins;
    NSWindowCage* sheetParent = nullptr;
    std::vector<NSWindowCage*> sheets;
    // The window's own menu bar, mirroring the application's main menu above the content area: the
    // widget is the content plus the bar. A titled window gets one when the application has a main
    // menu as the window is made; a window that becomes a sheet loses it.
    QMenuBar* menuBar = nullptr;
    int barHeight = 0;
    // While sheets are up on this window: the shade over its own controls, the control that had the
    // focus when the first sheet came (it gets it back when the last one goes), and the content
    // height to return to when the window grew to hold a sheet taller than itself (-1: it did not).
    QWidget* sheetShade = nullptr;
    QPointer<QWidget> focusBeforeSheets;
    int heightBeforeSheets = -1;
    // How far the window moved up so that its growth for a sheet stays on the screen; it moves back
    // down by as much when the sheets go.
    int shiftForSheets = 0;
    // While this window is a sheet: the line drawn around its edge.
    QWidget* sheetFrame = nullptr;
    // Set while the window is being destroyed: it hands the keyboard to nothing then.
    bool dying = false;
    // ShowKeyboardFocus was asked for before the window was shown: showing it draws the focus then.
    bool showFocusWhenShown = false;
    // What a screen reader is told the window is.
    NSWindowCage::AccessibleRole accessibleRole = NSWindowCage::kAccessibleFrame;
    CXString accessibleName;
    // What the window shows, and from which press on keys reach it (the key guard's moment). Kept on
    // the window the keys reach, the top-level carrier of any sheets. The X server's notices of when
    // content was shown come in the order they were asked for: how many were asked and seen, and the
    // one that sets the moment (0: none is awaited).
    CageKeyGuard::Content content;
    // What the keys pressed on this window and its sheets were judged by, and the person's last action
    // here (a press or a click: content it opens takes the keys pressed after it; `stamp` on the input
    // clock, `pressedAt` on ours). It goes with the window: a window that comes later judges its keys
    // afresh, whatever another window saw of a key with the same stamp.
    CageKeyGuard keyGuard;
    struct PersonsAction {
        uint64_t stamp = 0;
        int64_t pressedAt = 0;
    };
    std::optional<PersonsAction> lastAction;
    uint64_t noticesAsked = 0;
    uint64_t noticesSeen = 0;
    uint64_t noticeAwaited = 0;
    // The content the person's action asked for, still on its way (NoteContentAsked); empty: none.
    std::function<void()> contentAsked;
    // Return's presses and releases typed for a way on that could not be taken yet, in the order they
    // came (CageKeyGuard::WaitsForWayOn); delivered once the content is noted again.
    struct WaitingKey {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode, virtualKey, nativeModifiers;
        QString text;
        bool autoRepeat;
        quint64 stamp;
    };
    std::vector<WaitingKey> waitingKeys;

    // The widget's place on the screen (Qt coordinates): a sheet's widget lies inside its carrier's.
    QRect ScreenGeometry() const;
    // The content area inside the widget's geometry (Qt coordinates, on the screen).
    QRect ContentGeometry() const;
    void RemoveMenuBar();

    Qt::WindowFlags FlagsForStyle() const;
    void ApplyStyle();
    void ApplySizeConstraints();
    // Gives the window the geometry's size (and its place, with move) and its constraints again.
    void Resize(const QRect& geometry, bool move);
    void UpdateFrameMargins();
    void LayOutContentView();
    // Resizes the content area to the height, keeping the top-left corner and the width.
    void SetContentHeight(int height);
    // What a carrier does when its first sheet comes and after its last one went.
    void CoverForSheets(const QSize& sheetSize);
    void UncoverAfterSheets();
    // Puts the sheets where they belong inside this carrier, growing it for a tall one: each at the top
    // edge of the content, right under the menu bar, centred. The newest is in front and takes the
    // keys; the ones under it are covered as the carrier's own controls are.
    void PlaceSheets();
    // Moves a carrier that grew for a sheet up until its bottom is on the screen's visible area again
    // (as far as its top allows).
    void KeepOnScreenForSheets();
    // The tallest content this window can have within the visible area of its screen, its frame and
    // menu bar taken off; -1 when no screen is known.
    int GetContentRoomOnScreen() const;
};

namespace {

void NotifySheetsMoved(NSWindowCage::Impl* impl);

class WindowWidget : public CageWidget<QWidget> {
public:
    explicit WindowWidget(NSWindowCage::Impl* impl) : m_impl(impl) {}

    // Cleared when the window dies before its widget (deferred deletion).
    NSWindowCage::Impl* m_impl;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (!m_impl || !m_impl->delegate) {
            event->accept();
            return;
        }
        // The element decides; the platform never closes a window that has one.
        if (m_impl->delegate->WindowShouldClose())
            event->accept();
        else
            event->ignore();
    }

    void resizeEvent(QResizeEvent* event) override
    {
        CageWidget<QWidget>::resizeEvent(event);
        if (!m_impl)
            return;
        m_impl->LayOutContentView();
        if (m_impl->delegate)
            m_impl->delegate->WindowDidResize();
    }

    void moveEvent(QMoveEvent* event) override
    {
        CageWidget<QWidget>::moveEvent(event);
        if (m_impl && m_impl->delegate)
            m_impl->delegate->WindowDidMove();
        // The sheets inside move with the window: their places on the screen changed too.
        if (m_impl && m_impl->sheetParent == nullptr)
            NotifySheetsMoved(m_impl);
    }

    void changeEvent(QEvent* event) override
    {
        CageWidget<QWidget>::changeEvent(event);
        if (!m_impl || event->type() != QEvent::WindowStateChange)
            return;
        auto* change = static_cast<QWindowStateChangeEvent*>(event);
        bool was = change->oldState().testFlag(Qt::WindowFullScreen);
        bool now = windowState().testFlag(Qt::WindowFullScreen);
        NSWindowCageDelegate* delegate = m_impl->delegate;
        if (!delegate || was == now)
            return;
        // Qt reports the change once it happened: the "will" and "did" handlers run back to back.
        if (now) {
            delegate->WindowWillEnterFullScreen();
            if (m_impl && m_impl->delegate == delegate)
                delegate->WindowDidEnterFullScreen();
        } else {
            delegate->WindowWillExitFullScreen();
            if (m_impl && m_impl->delegate == delegate)
                delegate->WindowDidExitFullScreen();
        }
    }

    // Every Tab and Shift-Tab that no view takes for itself ends here (Qt passes the request up to the
    // window): the window moves the focus along its key view loop rather than Qt's focus chain.
    bool focusNextPrevChild(bool next) override { return CageMoveFocusAlongKeyViewLoop(this, next); }

    void showEvent(QShowEvent* event) override
    {
        CageWidget<QWidget>::showEvent(event);
        if (m_impl)
            m_impl->UpdateFrameMargins();
    }

    void paintEvent(QPaintEvent* event) override
    {
        if (m_impl && m_impl->hasBackgroundColor) {
            QPainter painter(this);
            const CXColor& c = m_impl->backgroundColor;
            painter.fillRect(event->rect(), QColor::fromRgbF(c.red, c.green, c.blue, c.alpha));
        } else {
            CageWidget<QWidget>::paintEvent(event);
        }
        if (PaintObserver())
            PaintObserver()();
    }
};

// Lies over a window's own controls while a sheet is up on it: they show dimmed, as they cannot be
// used, and the sheet stands out above them with a shadow along its edges. Mouse events pass through
// (the sheet's modality already keeps them from the controls).
class SheetShade : public QWidget {
public:
    SheetShade(QWidget* carrier, NSWindowCage::Impl* impl) : QWidget(carrier), m_impl(impl)
    {
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // The window's controls under the shade take no clicks, wheel turns or double clicks while a sheet
    // is up: the shade swallows them.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 70));
        // A soft shadow: bands that fade out from the sheet's edges.
        for (NSWindowCage* sheet : m_impl->sheets) {
            QWidget* w = sheet->GetImpl()->widget;
            if (!w->isVisible())
                continue;
            QRect r = w->geometry().translated(-geometry().topLeft());
            for (int i = kShadowWidth; i >= 1; --i) {
                const int alpha = 60 * (kShadowWidth + 1 - i) / kShadowWidth;
                QPainterPath band;
                band.addRoundedRect(QRectF(r.adjusted(-i, 0, i, i + 2)), i, i);
                painter.fillPath(band, QColor(0, 0, 0, alpha / 4));
            }
        }
    }

private:
    static constexpr int kShadowWidth = 8;
    NSWindowCage::Impl* m_impl;
};

// Lies over a sheet's content along its edges: the line that tells the sheet from the window below.
class SheetFrame : public QWidget {
public:
    explicit SheetFrame(QWidget* sheet) : QWidget(sheet)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // One unit along each edge, filled inside the sheet. A one-unit pen on the edges' whole units
    // would lie half outside the sheet: at 1.5 and 2 the left and top lines came out thin or not at
    // all, and the right and bottom ones a device pixel in, with the sheet's background outside them.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor line = palette().color(QPalette::Shadow);
        const QRect r = rect();
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), line);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), line);
        painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), line);
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), line);
    }
};

NSWindowCage* WindowOfQWindow(const QObject* window)
{
    if (!window)
        return nullptr;
    for (NSWindowCage* w : Windows()) {
        QWidget* widget = w->GetImpl()->widget;
        if (widget->windowHandle() == window)
            return w;
    }
    return nullptr;
}

// Where the keyboard goes in a sheet that has no control of its own focused: its default button (a
// destructive action never is one), else the first control Tab reaches, else the sheet itself. A
// sheet's own focus names no control, so a reader that follows it could tell the user nothing to do.
QWidget* OpeningFocusOfSheet(QWidget* sheet)
{
    for (QPushButton* button : sheet->findChildren<QPushButton*>())
        if (button->isDefault() && button->isEnabled() && button->isVisibleTo(sheet) &&
            button->focusPolicy() != Qt::NoFocus && CageWindowWidgetOf(button) == sheet)
            return button;
    QWidget* first = CageFirstOfKeyViewLoop(sheet);
    return first ? first : sheet;
}

// The sheet's focus as it last was, when it is one of its own controls that can still take it, else
// where a sheet opens.
QWidget* FocusOfSheet(QWidget* sheet)
{
    QWidget* focus = sheet->focusWidget();
    if (focus && focus != sheet && CageWindowWidgetOf(focus) == sheet && focus->isVisibleTo(sheet) &&
        focus->isEnabled() && focus->focusPolicy() != Qt::NoFocus)
        return focus;
    return OpeningFocusOfSheet(sheet);
}

// A window with sheets on it hands the keys to its newest sheet.
NSWindowCage* FrontSheetOf(NSWindowCage* window)
{
    while (window && !window->GetImpl()->sheets.empty())
        window = window->GetImpl()->sheets.back();
    return window;
}

// The window the platform delivers a window's keys to: the top-level carrier of its sheets.
NSWindowCage* KeyCarrierOf(NSWindowCage* window)
{
    while (window && window->GetImpl()->sheetParent)
        window = window->GetImpl()->sheetParent;
    return window;
}

bool IsModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}


// The test's stand-in for the server's clock (NSWindowCage::SetInputClockForTesting).
std::function<int64_t()>& InputClockForTesting()
{
    static auto* s_clock = new std::function<int64_t()>();
    return *s_clock;
}

// Whether the keys' stamps are on a clock whose time we can learn when content is shown: the X
// server's (asked by a round trip), or the test's stand-in for it. Elsewhere (the offscreen platform,
// Wayland) only the mapping onto our clock reaches them (see CageKeyGuard).
bool StampsOnAServerClock()
{
    return InputClockForTesting() || QGuiApplication::platformName() == QLatin1String("xcb");
}

// The X server's time at the moment content was shown: a zero-length append to a property of our own
// on the window changes nothing, yet the server answers it with a PropertyNotify that bears its time.
// Qt's windows listen for property changes. Until the notice comes the content takes no key (a key
// that arrives first was pressed first); a window asked again waits for its last notice.
xcb_atom_t ShownAtom(xcb_connection_t* connection)
{
    static xcb_atom_t s_atom = XCB_ATOM_NONE;
    if (s_atom != XCB_ATOM_NONE)
        return s_atom;
    static const char kName[] = "_KOLM_CONTENT_SHOWN";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
    if (reply) {
        s_atom = reply->atom;
        free(reply);
    }
    return s_atom;
}

class ShownNoticeFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || m_atom == XCB_ATOM_NONE)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // Only the server's own notice bears its time: any client on the display may send one of the
        // same shape (its response type then carries the sent flag, 0x80), and is not believed.
        if (event->response_type != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notice = static_cast<const xcb_property_notify_event_t*>(message);
        if (notice->atom != m_atom)
            return false;
        for (NSWindowCage* window : Windows()) {
            NSWindowCage::Impl* impl = window->GetImpl();
            if (impl->noticesSeen == impl->noticesAsked || impl->widget->internalWinId() != notice->window)
                continue;
            if (++impl->noticesSeen != impl->noticeAwaited)
                continue; // an earlier question's, overtaken by what was shown since
            impl->noticeAwaited = 0;
            impl->content = CageKeyGuard::Content::CameByItself(CageKeyGuard::Content::Clock::kInputClock, notice->time,
                                                               impl->content.noted);
        }
        return false; // Qt's own handling of property notices goes on
    }
    xcb_atom_t m_atom = XCB_ATOM_NONE;
};

// Asks the X server for its time on the carrier's window; false when it cannot be asked.
bool AskServerWhenShown(NSWindowCage::Impl* carrier)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    const WId id = carrier->widget->internalWinId();
    if (!connection || id == 0)
        return false;
    static ShownNoticeFilter* s_filter = nullptr;
    if (!s_filter) {
        s_filter = new ShownNoticeFilter();
        s_filter->m_atom = ShownAtom(connection);
        qGuiApp->installNativeEventFilter(s_filter);
    }
    if (s_filter->m_atom == XCB_ATOM_NONE)
        return false;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(id), s_filter->m_atom,
                        XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection);
    carrier->noticeAwaited = ++carrier->noticesAsked;
    return true;
}

uint64_t s_bellsRung = 0;

// A key press that goes nowhere: the display's bell, as the platform's own key handling gives.
void RingBell()
{
    ++s_bellsRung;
    QApplication::beep();
}

// Brings what the person's action asked for on the carrier, before a key typed after that action is
// delivered. Bringing it may ask for more (an answer that posts a page change in turn): that comes too,
// a few rounds at most. The window stays alive while the content changes under the key being
// delivered to it (its widget's deletion waits). False when the window went meanwhile.
bool BringAskedContent(NSWindowCage* carrier)
{
    for (int round = 0; round < 4 && carrier->GetImpl()->contentAsked; ++round) {
        std::function<void()> bring = std::move(carrier->GetImpl()->contentAsked);
        carrier->GetImpl()->contentAsked = nullptr;
        CageNativeCallbackScope scope(carrier->GetImpl()->widget);
        bring();
        if (std::find(Windows().begin(), Windows().end(), carrier) == Windows().end())
            return false;
    }
    return true;
}

// Delivers a key to the top-level widget's window as the platform does: offered as a shortcut, unless
// the window claims it, else pressed where the focus is (a release goes straight there). What Qt's
// shortcut map does with an offer nobody claimed is done here through the window's own shortcuts.
void DeliverKey(QWidget* top, const NSWindowCage::Impl::WaitingKey& key)
{
    QWindow* window = top->windowHandle();
    if (!window)
        return;
    const auto make = [&](QEvent::Type type) {
        auto event = std::make_unique<QKeyEvent>(type, key.key, key.modifiers, key.scanCode, key.virtualKey,
                                                 key.nativeModifiers, key.text, key.autoRepeat);
        event->setTimestamp(key.stamp);
        return event;
    };
    if (key.type == QEvent::KeyRelease) {
        QCoreApplication::sendEvent(window, make(QEvent::KeyRelease).get());
        return;
    }
    const auto offer = make(QEvent::ShortcutOverride);
    QCoreApplication::sendEvent(window, offer.get());
    QPointer<QWidget> alive(top);
    if (!offer->isAccepted()) {
        const QKeySequence typed(QKeyCombination(key.modifiers, static_cast<Qt::Key>(key.key)));
        for (QShortcut* shortcut : top->findChildren<QShortcut*>()) {
            auto* owner = qobject_cast<QWidget*>(shortcut->parent());
            if (shortcut->key() == typed && shortcut->isEnabled() && owner && owner->isVisible()) {
                emit shortcut->activated();
                return;
            }
        }
    }
    if (alive)
        QCoreApplication::sendEvent(window, make(QEvent::KeyPress).get());
}

bool IsWayOnsKey(const QKeyEvent* key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Whether the window's way on is there and cannot be taken yet: its default button shown, disabled.
bool WayOnAwaited(const QWidget* top)
{
    for (const QPushButton* button : top->findChildren<QPushButton*>())
        if (button->isDefault() && button->isVisible() && !button->isEnabled())
            return true;
    return false;
}

bool s_deliveringWaitingKeys = false;

// The keys that waited for the way on go now, in order, each judged as it goes (by its own stamp,
// against what the window shows now).
void DeliverWaitingKeys(NSWindowCage* carrier)
{
    if (s_deliveringWaitingKeys)
        return;
    std::vector<NSWindowCage::Impl::WaitingKey> keys = std::move(carrier->GetImpl()->waitingKeys);
    carrier->GetImpl()->waitingKeys.clear();
    s_deliveringWaitingKeys = true;
    for (const auto& key : keys) {
        if (std::find(Windows().begin(), Windows().end(), carrier) == Windows().end())
            break;
        DeliverKey(carrier->GetImpl()->widget, key);
    }
    s_deliveringWaitingKeys = false;
}

// A Return typed, after the person's action, for a way on that cannot be taken yet waits for it
// (CageKeyGuard::WaitsForWayOn): its offer as a shortcut is claimed, and its press, repeats and
// release are kept. While keys wait, every later Return waits behind them.
bool WaitForWayOn(NSWindowCage* carrier, QKeyEvent* key)
{
    NSWindowCage::Impl* impl = carrier->GetImpl();
    if (s_deliveringWaitingKeys || !IsWayOnsKey(key))
        return false;
    if (impl->waitingKeys.empty()) {
        if (key->type() != QEvent::ShortcutOverride && key->type() != QEvent::KeyPress)
            return false; // the release of a press that went its way
        if (!CageKeyGuard::WaitsForWayOn(impl->content, WayOnAwaited(impl->widget), true))
            return false;
    }
    if (key->type() == QEvent::ShortcutOverride) {
        key->accept(); // no shortcut gets it now; its press comes next and waits
        return true;
    }
    impl->waitingKeys.push_back({key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                                 key->nativeVirtualKey(), key->nativeModifiers(), key->text(), key->isAutoRepeat(),
                                 key->timestamp()});
    return true;
}

// Every key the platform delivers to one of our windows, before Qt offers it to a shortcut or a widget:
// one that was pressed before what the window shows now appeared, or just after, goes no further (see
// CageKeyGuard). A key Qt offers as a shortcut first comes as ShortcutOverride; claiming that keeps it
// from every shortcut, and its press then comes here and is dropped. Modifiers always pass: the
// keyboard's state must follow them. Keys that our own code sends straight to a widget are not judged.
bool GuardKey(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    NSWindowCage* window = KeyCarrierOf(WindowOfQWindow(watched));
    if (!window)
        return false;
    // Typed after the person's action, for what it opens: that comes first, the key then goes there.
    if (!BringAskedContent(window))
        return true; // the window went: the key has nothing to reach
    if (IsModifierKey(key->key()))
        return false;
    // Keys that waited for a way on that can be taken now go first, in the order typed.
    if (!window->GetImpl()->waitingKeys.empty() && !WayOnAwaited(window->GetImpl()->widget))
        DeliverWaitingKeys(window);
    if (std::find(Windows().begin(), Windows().end(), window) == Windows().end())
        return true;
    if (WaitForWayOn(window, key))
        return true;
    using Kind = CageKeyGuard::Kind;
    const Kind kind = type == QEvent::KeyRelease ? (key->isAutoRepeat() ? Kind::kRepeatRelease : Kind::kRelease)
                                                 : (key->isAutoRepeat() ? Kind::kRepeat : Kind::kPress);
    const uint32_t which = key->nativeScanCode() != 0 ? key->nativeScanCode() : 0x80000000u | static_cast<uint32_t>(key->key());
    CageKeyGuard& guard = window->GetImpl()->keyGuard;
    const uint64_t droppedBefore = guard.GetDroppedPresses();
    // A key sent within the process without a stamp is a copy of one the platform delivered: Qt's
    // accessibility bridge takes a key away from its target while it asks the readers' registry over
    // D-Bus, then sends the target a copy, stamped with nothing, when the answer comes. It is the same
    // press as the one already judged here (as a shortcut, or before the bridge took it), and is not
    // judged anew by the time it came.
    const bool copy = !event->spontaneous() && key->timestamp() == 0;
    const int64_t arrival = CageClock::GetMilliseconds();
    const CageKeyGuard::Content& content = window->GetImpl()->content;
    if (copy ? guard.TakesCopy(kind, which, arrival, content)
             : guard.Takes(kind, which, key->timestamp(), arrival, content)) {
        // A key held down acts by its first press: what that opens takes none of its repeats.
        if (kind == Kind::kPress && !copy)
            if (const auto press = guard.FirstPressOf(which))
                window->GetImpl()->lastAction = NSWindowCage::Impl::PersonsAction{press->stamp, press->pressedAt};
        return false;
    }
    if (guard.GetDroppedPresses() != droppedBefore)
        RingBell();
    if (type == QEvent::ShortcutOverride)
        event->accept(); // the window wants the key: no shortcut gets it
    // A button pressed by Space before the page changed would stay drawn down without its release.
    if (type == QEvent::KeyRelease)
        if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget()); button && button->isDown())
            button->setDown(false);
    return true;
}

// Keys as they reach a window, before any widget handles them: the key guard, and Command-Tab (Ctrl
// plays the command key).
class KeyFilter : public QObject {
public:
    // The application's child: it goes with the application, when the toolkit ends.
    explicit KeyFilter(QObject* application) : QObject(application) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWindowType())
            return false;
        if (GuardKey(watched, event))
            return true;
        // A click on one of our windows is the person's action: what it opens takes the keys after it.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
            if (NSWindowCage* carrier = KeyCarrierOf(WindowOfQWindow(watched))) {
                NSWindowCage::Impl* impl = carrier->GetImpl();
                const uint64_t stamp = static_cast<QMouseEvent*>(event)->timestamp();
                impl->lastAction =
                    NSWindowCage::Impl::PersonsAction{stamp, impl->keyGuard.PressTime(stamp, CageClock::GetMilliseconds())};
            }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Tab || !key->modifiers().testFlag(Qt::ControlModifier))
            return false;
        NSWindowCage* window = WindowOfQWindow(watched);
        while (window && window->GetImpl()->sheetParent)
            window = window->GetImpl()->sheetParent;
        window = FrontSheetOf(window);
        if (window && window->GetImpl()->delegate)
            window->GetImpl()->delegate->WindowCommandTab();
        return false; // still reaches the platform
    }
};

void ChangeKeyWindow(NSWindowCage* now)
{
    NSWindowCage* old = s_keyWindow;
    if (now == old)
        return;
    s_keyWindow = now;
    // Each handler may destroy windows; look them up again rather than holding pointers.
    if (old && std::find(Windows().begin(), Windows().end(), old) != Windows().end() && old->GetImpl()->delegate)
        old->GetImpl()->delegate->WindowDidResignKey();
    if (now && s_keyWindow == now && now->GetImpl()->delegate)
        now->GetImpl()->delegate->WindowDidBecomeKey();
}

void FocusWindowChanged(QWindow* focus)
{
    NSWindowCage* now = WindowOfQWindow(focus);
    // A sheet's native window belongs to its carrier's top-level one.
    while (now && now->GetImpl()->sheetParent)
        now = now->GetImpl()->sheetParent;
    ChangeKeyWindow(FrontSheetOf(now));
}

void NotifySheetsMoved(NSWindowCage::Impl* impl)
{
    std::vector<NSWindowCage*> sheets = impl->sheets;
    for (NSWindowCage* sheet : sheets) {
        // A handler may end sheets: each is looked up again.
        if (std::find(impl->sheets.begin(), impl->sheets.end(), sheet) == impl->sheets.end())
            continue;
        if (NSWindowCageDelegate* delegate = sheet->GetImpl()->delegate)
            delegate->WindowDidMove();
        NotifySheetsMoved(sheet->GetImpl());
    }
}

void ConnectApplicationSignals()
{
    // Null again once the application is gone: a later one, wherever it lies, is connected afresh.
    static QPointer<QObject> s_connected;
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application || s_connected == application)
        return;
    s_connected = application;
    QObject::connect(application, &QGuiApplication::focusWindowChanged, application, &FocusWindowChanged);
    application->installEventFilter(new KeyFilter(application));
}

} // namespace

// --- Impl -------------------------------------------------------------------------------------------

Qt::WindowFlags NSWindowCage::Impl::FlagsForStyle() const
{
    // A sheet is a widget inside its carrier's: the window manager never sees it.
    if (sheetParent)
        return Qt::Widget;
    Qt::WindowFlags flags = Qt::Window;
    if (!(styleMask & kTitled))
        return flags | Qt::FramelessWindowHint;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (styleMask & kClosable)
        flags |= Qt::WindowCloseButtonHint;
    if (styleMask & kMiniaturizable)
        flags |= Qt::WindowMinimizeButtonHint;
    if (styleMask & kResizable)
        flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

void NSWindowCage::Impl::ApplyStyle()
{
    Qt::WindowFlags flags = FlagsForStyle();
    if (widget->windowFlags() == flags) {
        ApplySizeConstraints();
        return;
    }
    // Qt hides a window whose flags change, and the window manager takes it anew when it is shown again:
    // it lays out its frame (a handle to resize by, a maximize button that works or looks disabled) from
    // the size limits it finds then, and limits that come later change what it allows, not the frame.
    // So the limits are in place before the window is shown.
    bool visible = widget->isVisible();
    widget->setWindowFlags(flags);
    ApplySizeConstraints();
    if (visible)
        widget->show();
}

void NSWindowCage::Impl::ApplySizeConstraints()
{
    QSize size = widget->size();
    if (!(styleMask & kResizable)) {
        widget->setFixedSize(size);
        return;
    }
    widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Qt would grow a smaller window to its minimum; the program may set any size, the user may not
    // shrink it below the minimum.
    widget->setMinimumSize(std::min(minimumWidth, size.width()), std::min(minimumHeight + barHeight, size.height()));
}

void NSWindowCage::Impl::Resize(const QRect& geometry, bool move)
{
    const QSize size = geometry.size();
    QSize largest = widget->maximumSize();
    if ((styleMask & kResizable) || sheetParent || largest.width() >= QWIDGETSIZE_MAX || largest.height() >= QWIDGETSIZE_MAX) {
        // Constraints first, so that Qt takes the size as it is.
        widget->setMinimumSize(0, 0);
        widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (move && widget->geometry() != geometry)
            widget->setGeometry(geometry);
        else if (!move && widget->size() != size)
            widget->resize(size);
        ApplySizeConstraints();
        return;
    }
    // A window of a fixed size tells the window manager so at every step: its smallest size is never
    // below its largest one. A window manager that saw it resizable for a moment (openbox does) lays out
    // a maximize button in its frame for it and keeps the button, though it then allows no maximizing.
    // The smallest size goes up first, then the largest comes to the new size, then the smallest.
    widget->setMinimumSize(std::max(largest.width(), size.width()), std::max(largest.height(), size.height()));
    widget->setMaximumSize(size);
    widget->setMinimumSize(size);
    if (widget->size() != size)
        widget->resize(size);
    if (move && widget->pos() != geometry.topLeft())
        widget->move(geometry.topLeft());
}

void NSWindowCage::Impl::UpdateFrameMargins()
{
    if (QWindow* handle = widget->windowHandle())
        frameMargins = handle->frameMargins();
}

void NSWindowCage::Impl::LayOutContentView()
{
    if (menuBar)
        menuBar->setGeometry(0, 0, widget->width(), barHeight);
    if (contentView)
        contentView->SetFrame(CageFrame(0, 0, widget->width(), std::max(0, widget->height() - barHeight)));
    if (sheetShade)
        sheetShade->setGeometry(widget->rect().adjusted(0, barHeight, 0, 0));
    if (sheetFrame)
        sheetFrame->setGeometry(widget->rect());
}

void NSWindowCage::Impl::SetContentHeight(int height)
{
    Resize(QRect(widget->pos(), QSize(widget->width(), height + barHeight)), false);
    LayOutContentView();
}

void NSWindowCage::Impl::CoverForSheets(const QSize& sheetSize)
{
    if (!sheetShade) {
        focusBeforeSheets = widget->focusWidget();
        sheetShade = new SheetShade(widget, this);
        CageSetUnderSheet(widget, true);
    }
    (void)sheetSize; // PlaceSheets grows the window for it
    // The content dims; the menu bar above it stays as it is.
    sheetShade->setGeometry(widget->rect().adjusted(0, barHeight, 0, 0));
    sheetShade->show();
    sheetShade->raise();
    sheetShade->update();
}

void NSWindowCage::Impl::UncoverAfterSheets()
{
    delete sheetShade;
    sheetShade = nullptr;
    CageSetUnderSheet(widget, false);
    if (heightBeforeSheets >= 0) {
        const int height = heightBeforeSheets;
        heightBeforeSheets = -1;
        SetContentHeight(height);
    }
    if (shiftForSheets != 0) {
        widget->move(widget->pos() + QPoint(0, shiftForSheets));
        shiftForSheets = 0;
    }
    QPointer<QWidget> focus = focusBeforeSheets;
    focusBeforeSheets = nullptr;
    if (dying || !widget->isVisible())
        return;
    // The keyboard comes back to the window, and to the control that had it before the sheet when
    // that can still take it.
    if (sheetParent) {
        widget->raise();
    } else {
        Raise(widget);
        widget->activateWindow();
    }
    if (focus && CageWindowWidgetOf(focus) == widget && focus->isVisibleTo(widget) && focus->isEnabled() &&
        focus->focusPolicy() != Qt::NoFocus)
        focus->setFocus(Qt::OtherFocusReason);
    else if (sheetParent)
        widget->setFocus(Qt::OtherFocusReason);
}

int NSWindowCage::Impl::GetContentRoomOnScreen() const
{
    const std::vector<CageScreen> screens = CageScreen::GetScreens();
    if (screens.empty())
        return -1;
    // The whole window, its frame from the window manager included.
    const QRect frame = widget->frameGeometry();
    const int index = CageScreen::GetScreenIndexForPoint(Vector2i(frame.center().x(), frame.top()));
    const Box2i& visible = screens[static_cast<size_t>(std::max(index, 0))].visibleFrame;
    const int decoration = std::max(0, frame.height() - widget->height());
    return std::max(0, visible.bottom - visible.top - decoration - barHeight);
}

void NSWindowCage::Impl::PlaceSheets()
{
    // A sheet lies inside its carrier, and the carrier inside the screen's visible area: a sheet
    // taller than the carrier may grow to there is made that tall (its content follows its edges: a
    // text scrolls, the buttons keep their place at its bottom), never hung below the screen.
    // At a scale that is not whole (1.5) the sheet, placed under the menu bar, may end half a device
    // pixel lower than a window of the same height in points: the window takes one point more.
    const qreal ratio = widget->devicePixelRatioF();
    const int slack = ratio == std::floor(ratio) ? 0 : 1;
    const int room = GetContentRoomOnScreen() - slack;
    int tallest = 0;
    for (NSWindowCage* sheet : sheets) {
        Impl* s = sheet->GetImpl();
        if (room > 0 && s->widget->height() > room)
            s->SetContentHeight(room);
        tallest = std::max(tallest, s->widget->height() + slack);
    }
    // A sheet taller than the window would hang below it: the window grows to hold it while it is up.
    const int contentHeight = widget->height() - barHeight;
    if (tallest > contentHeight) {
        if (heightBeforeSheets < 0)
            heightBeforeSheets = contentHeight;
        SetContentHeight(tallest);
        KeepOnScreenForSheets();
    }
    for (size_t i = 0; i < sheets.size(); ++i) {
        QWidget* w = sheets[i]->GetImpl()->widget;
        w->move((widget->width() - w->width()) / 2, barHeight);
        const bool front = i + 1 == sheets.size();
        CageSetUnderSheet(w, !front);
        if (front)
            w->raise();
    }
    if (sheetShade)
        sheetShade->update();
}

void NSWindowCage::Impl::KeepOnScreenForSheets()
{
    if (sheetParent)
        return; // a sheet's place is inside its carrier
    const std::vector<CageScreen> screens = CageScreen::GetScreens();
    if (screens.empty())
        return;
    // The whole window, its frame from the window manager included.
    const QRect frame = widget->frameGeometry();
    const int index = CageScreen::GetScreenIndexForPoint(Vector2i(frame.center().x(), frame.top()));
    const Box2i& visible = screens[static_cast<size_t>(std::max(index, 0))].visibleFrame;
    const int below = frame.top() + frame.height() - visible.bottom;
    if (below <= 0)
        return;
    // Up by what hangs below the visible area, but never with the title bar above it.
    const int up = std::min(below, std::max(0, frame.top() - visible.top));
    if (up <= 0)
        return;
    widget->move(widget->pos() - QPoint(0, up));
    shiftForSheets += up;
}

QRect NSWindowCage::Impl::ScreenGeometry() const
{
    if (!sheetParent)
        return widget->geometry();
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QRect NSWindowCage::Impl::ContentGeometry() const { return ScreenGeometry().adjusted(0, barHeight, 0, 0); }

void NSWindowCage::Impl::RemoveMenuBar()
{
    if (!menuBar)
        return;
    QRect content = ContentGeometry();
    delete menuBar;
    menuBar = nullptr;
    barHeight = 0;
    Resize(content, true);
    LayOutContentView();
}

// --- Window ---------------------------------------------------------------------------------------

NSWindowCage::NSWindowCage() : m_impl(std::make_unique<Impl>()) { m_impl->owner = this; }

NSWindowCage* NSWindowCage::Create(const CageFrame& contentRect, uint32_t styleMask)
{
    ConnectApplicationSignals();
    auto* window = new NSWindowCage();
    Impl* impl = window->m_impl.get();
    impl->widget = new WindowWidget(impl);
    impl->styleMask = styleMask;
    impl->widget->setWindowFlags(impl->FlagsForStyle());
    impl->widget->setAttribute(Qt::WA_DeleteOnClose, false);
    if ((styleMask & kTitled) && NSMenuCage::GetMainMenu()) {
        impl->menuBar = CageMenuBarCreate(impl->widget);
        impl->barHeight = std::max(0, impl->menuBar->sizeHint().height());
    }
    int32_t h = window->GetScreenHeight();
    impl->widget->setGeometry(QtRectOf(contentRect, h).adjusted(0, -impl->barHeight, 0, 0));
    impl->contentView = CageView::Create(CageFrame(0, 0, contentRect.width, contentRect.height));
    // The content view lives inside the window's widget: it shows with the window and fills it.
    CageViewPrivate* content = impl->contentView->GetPrivate();
    content->widget->setParent(impl->widget);
    content->ApplyGeometry();
    content->ApplyVisibility();
    impl->ApplySizeConstraints();
    impl->LayOutContentView();
    Windows().push_back(window);
    return window;
}

NSWindowCage::~NSWindowCage()
{
    Impl* impl = m_impl.get();
    impl->delegate = nullptr;
    impl->dying = true;
    // Sheets carried by this window come off first: their widgets are children of ours.
    std::vector<NSWindowCage*> sheets = impl->sheets;
    for (NSWindowCage* sheet : sheets) {
        EndSheet(sheet);
        if (NSWindowCageDelegate* delegate = sheet->m_impl->delegate)
            delegate->WindowCarrierDidClose();
    }
    if (impl->sheetParent)
        impl->sheetParent->EndSheet(this);
    if (s_keyWindow == this)
        s_keyWindow = nullptr;
    auto& windows = Windows();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    // The content view takes the views still inside it out with it; they belong to their elements.
    delete impl->contentView;
    impl->contentView = nullptr;
    WindowWidget* widget = impl->widget;
    widget->m_impl = nullptr;
    if (widget->m_callbackDepth > 0) {
        widget->hide();
        widget->deleteLater();
    } else {
        delete widget;
    }
}

void NSWindowCage::SetDelegate(NSWindowCageDelegate* delegate) { m_impl->delegate = delegate; }
NSWindowCageDelegate* NSWindowCage::GetDelegate() const { return m_impl->delegate; }
CageView* NSWindowCage::GetContentView() const { return m_impl->contentView; }

int32_t NSWindowCage::GetScreenHeight() const
{
    std::vector<CageScreen> screens = CageScreen::GetScreens();
    if (screens.empty())
        return 0;
    QRect g = m_impl->ScreenGeometry();
    int index = CageScreen::GetScreenIndexForPoint(Vector2i(g.center().x(), g.center().y()));
    return screens[static_cast<size_t>(std::max(index, 0))].frame.Height();
}

CageFrame NSWindowCage::GetContentRect() const { return FrameOfQtRect(m_impl->ContentGeometry(), GetScreenHeight()); }

CageFrame NSWindowCage::GetFrame() const { return FrameRectForContentRect(GetContentRect()); }

CageFrame NSWindowCage::FrameRectForContentRect(const CageFrame& r) const
{
    const QMargins& m = m_impl->frameMargins;
    return CageFrame(r.x - m.left(), r.y - m.bottom(), r.width + m.left() + m.right(), r.height + m.top() + m.bottom());
}

CageFrame NSWindowCage::ContentRectForFrameRect(const CageFrame& r) const
{
    const QMargins& m = m_impl->frameMargins;
    return CageFrame(r.x + m.left(), r.y + m.bottom(), r.width - m.left() - m.right(), r.height - m.top() - m.bottom());
}

void NSWindowCage::SetFrame(const CageFrame& frame, bool display)
{
    (void)display;
    if (m_impl->sheetParent) {
        // A sheet's place is its carrier's business; only its size is its own.
        const CageFrame content = ContentRectForFrameRect(frame);
        SetContentSize(content.width, content.height);
        return;
    }
    QRect geometry = QtRectOf(ContentRectForFrameRect(frame), GetScreenHeight()).adjusted(0, -m_impl->barHeight, 0, 0);
    m_impl->Resize(geometry, true);
    // A hidden widget hears of its new size only when shown; the content view follows now.
    m_impl->LayOutContentView();
}

void NSWindowCage::SetContentSize(int32_t width, int32_t height)
{
    QWidget* widget = m_impl->widget;
    m_impl->Resize(QRect(widget->pos(), QSize(width, height + m_impl->barHeight)), false);
    m_impl->LayOutContentView();
    if (m_impl->sheetParent)
        m_impl->sheetParent->m_impl->PlaceSheets();
}

void NSWindowCage::SetContentMinSize(int32_t width, int32_t height)
{
    m_impl->minimumWidth = std::max(0, width);
    m_impl->minimumHeight = std::max(0, height);
    m_impl->ApplySizeConstraints();
}

uint32_t NSWindowCage::GetStyleMask() const { return m_impl->styleMask; }

void NSWindowCage::SetStyleMask(uint32_t mask)
{
    m_impl->styleMask = mask;
    m_impl->ApplyStyle();
}

uint32_t NSWindowCage::GetCollectionBehavior() const { return m_impl->collectionBehavior; }
void NSWindowCage::SetCollectionBehavior(uint32_t behavior) { m_impl->collectionBehavior = behavior; }

void NSWindowCage::SetTitle(const CXString& title) { m_impl->widget->setWindowTitle(QString::fromUtf8(title.GetCString())); }
CXString NSWindowCage::GetTitle() const { return CXString(m_impl->widget->windowTitle().toUtf8().constData()); }
void NSWindowCage::SetExcludedFromWindowsMenu(bool excluded) { m_impl->excludedFromWindowsMenu = excluded; }
bool NSWindowCage::IsExcludedFromWindowsMenu() const { return m_impl->excludedFromWindowsMenu; }

void NSWindowCage::SetDocumentEdited(bool edited)
{
    m_impl->documentEdited = edited;
    m_impl->widget->setWindowModified(edited);
}

bool NSWindowCage::IsDocumentEdited() const { return m_impl->documentEdited; }

void NSWindowCage::SetRepresentedFilename(const CXString& path)
{
    m_impl->representedFilename = path;
    m_impl->widget->setWindowFilePath(QString::fromUtf8(path.GetCString()));
}

CXString NSWindowCage::GetRepresentedFilename() const { return m_impl->representedFilename; }
void NSWindowCage::SetMovableByWindowBackground(bool movable) { m_impl->movableByBackground = movable; }
bool NSWindowCage::IsMovableByWindowBackground() const { return m_impl->movableByBackground; }

void NSWindowCage::SetBackgroundColor(const CXColor& color)
{
    m_impl->hasBackgroundColor = true;
    m_impl->backgroundColor = color;
    m_impl->widget->update();
}

void NSWindowCage::SetTitlebarAppearsTransparent(bool transparent) { m_impl->titlebarTransparent = transparent; }
bool NSWindowCage::GetTitlebarAppearsTransparent() const { return m_impl->titlebarTransparent; }

void NSWindowCage::SetAutorecalculatesContentBorderThickness(bool automatic, RectEdge edge)
{
    if (edge >= 0 && edge < 4)
        m_impl->borderAutomatic[edge] = automatic;
}

void NSWindowCage::SetContentBorderThickness(int32_t thickness, RectEdge edge)
{
    if (edge >= 0 && edge < 4)
        m_impl->borderThickness[edge] = thickness;
}

int32_t NSWindowCage::GetContentBorderThickness(RectEdge edge) const
{
    return edge >= 0 && edge < 4 ? m_impl->borderThickness[edge] : 0;
}

void NSWindowCage::MakeKeyAndOrderFront()
{
    QWidget* widget = m_impl->widget;
    if (NSWindowCage* carrier = m_impl->sheetParent) {
        // In front inside its carrier, which comes to the front; the keys go to the sheet.
        widget->show();
        widget->raise();
        carrier->MakeKeyAndOrderFront();
        // The keys go to the sheet: to a control in it, not the sheet itself (see FocusOfSheet). On a
        // button the focus is drawn, so that Return and Space go where the ring shows.
        QWidget* now = QApplication::focusWidget();
        if (!now || now == widget || !widget->isAncestorOf(now)) {
            QWidget* focus = FocusOfSheet(widget);
            CageView* view = nullptr;
            if (qobject_cast<QPushButton*>(focus) != nullptr) {
                carrier->ShowKeyboardFocus();
                view = CageViewFromWidget(focus);
            }
            if (!view || !view->MakeFirstResponder())
                focus->setFocus(Qt::OtherFocusReason);
        }
        if (FrontSheetOf(carrier) == this && widget->window()->isActiveWindow())
            ChangeKeyWindow(this);
        return;
    }
    widget->show();
    Raise(widget);
    widget->activateWindow();
    if (m_impl->showFocusWhenShown) {
        m_impl->showFocusWhenShown = false;
        widget->setAttribute(Qt::WA_KeyboardFocusChange);
        widget->update();
    }
}

void NSWindowCage::OrderOut() { m_impl->widget->hide(); }
bool NSWindowCage::IsVisible() const { return m_impl->widget->isVisible(); }
bool NSWindowCage::IsKeyWindow() const { return s_keyWindow == this; }

void NSWindowCage::MakeWindowFirstResponder()
{
    // The content view stands for the window: it belongs to no element, so no element has the focus.
    m_impl->widget->setFocus(Qt::OtherFocusReason);
    if (m_impl->contentView)
        (void)m_impl->contentView->MakeFirstResponder(); // always becomes it; the answer says so
}

void NSWindowCage::ShowKeyboardFocus()
{
    QWidget* top = m_impl->widget->window();
    top->setAttribute(Qt::WA_KeyboardFocusChange);
    top->update();
    // Showing and activating a window moves its focus in ways that hide the drawn focus again.
    m_impl->showFocusWhenShown = !top->isVisible();
}

bool NSWindowCage::IsShowingKeyboardFocusForTesting() const
{
    return m_impl->widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void NSWindowCage::Miniaturize() { m_impl->widget->showMinimized(); }
bool NSWindowCage::IsMiniaturized() const { return m_impl->widget->isMinimized(); }

void NSWindowCage::Zoom()
{
    if (m_impl->widget->isMaximized())
        m_impl->widget->showNormal();
    else
        m_impl->widget->showMaximized();
}

bool NSWindowCage::IsZoomed() const { return m_impl->widget->isMaximized(); }

void NSWindowCage::ToggleFullScreen()
{
    if (m_impl->widget->isFullScreen())
        m_impl->widget->showNormal();
    else
        m_impl->widget->showFullScreen();
}

bool NSWindowCage::IsFullScreen() const { return m_impl->widget->isFullScreen(); }

void NSWindowCage::DisplayIfNeeded()
{
    if (m_impl->widget->isVisible())
        m_impl->widget->repaint();
}

// --- Sheets ---------------------------------------------------------------------------------------

void NSWindowCage::BeginSheet(NSWindowCage* sheet)
{
    if (!sheet || sheet == this || sheet->m_impl->sheetParent == this)
        return;
    if (sheet->m_impl->sheetParent)
        sheet->m_impl->sheetParent->EndSheet(sheet);
    Impl* s = sheet->m_impl.get();
    s->RemoveMenuBar();
    QWidget* widget = s->widget;
    QSize size = widget->size();
    // The sheet becomes a child of the carrier's widget, drawn inside it above the shade: it moves,
    // hides and goes with the carrier, and no window manager frames it. On X it keeps a native window
    // of its own inside the carrier's, so that tools that look at the display find where it is.
    s->sheetParent = this;
    m_impl->sheets.push_back(sheet);
    widget->setParent(m_impl->widget, s->FlagsForStyle());
    CageSetSheetWidget(widget, true);
    // A child widget paints no background of its own: the sheet would show the shade through it.
    widget->setAutoFillBackground(true);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Only the sheet: the carrier's menu bar, content and shade stay drawn in the carrier's window.
        QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
        widget->setAttribute(Qt::WA_DontCreateNativeAncestors);
        widget->setAttribute(Qt::WA_NativeWindow);
    }
    widget->resize(size);
    s->ApplySizeConstraints();
    m_impl->CoverForSheets(size);
    m_impl->PlaceSheets();
    if (!s->sheetFrame)
        s->sheetFrame = new SheetFrame(widget);
    s->sheetFrame->setGeometry(widget->rect());
    s->sheetFrame->show();
    s->sheetFrame->raise();
    // A sheet the program raised by itself; one that the person's action raised is noted as such by
    // whoever raised it, after this.
    NoteContentReplaced(ContentCause::kByItself);
    sheet->MakeKeyAndOrderFront();
}

void NSWindowCage::EndSheet(NSWindowCage* sheet)
{
    if (!sheet || sheet->m_impl->sheetParent != this)
        return;
    auto& sheets = m_impl->sheets;
    sheets.erase(std::remove(sheets.begin(), sheets.end(), sheet), sheets.end());
    Impl* s = sheet->m_impl.get();
    QWidget* widget = s->widget;
    QRect geometry = s->ScreenGeometry();
    const bool wasKey = s_keyWindow == sheet;
    // The keyboard leaves the sheet before its widget leaves the carrier's: Qt's record of where the
    // carrier's focus is must not name a widget that is no longer inside it. It goes straight to a
    // control of the sheet in front now, or to the carrier's control that had it before the sheets
    // (a reader hears no stop at the window on the way).
    NSWindowCage* front = FrontSheetOf(this);
    QWidget* next = m_impl->widget;
    QWidget* before = m_impl->focusBeforeSheets;
    if (front != this && front->m_impl->widget->isVisible())
        next = FocusOfSheet(front->m_impl->widget);
    else if (before && CageWindowWidgetOf(before) == m_impl->widget && before->isVisibleTo(m_impl->widget) &&
             before->isEnabled() && before->focusPolicy() != Qt::NoFocus)
        next = before;
    for (QWidget* focus : {QApplication::focusWidget(), m_impl->widget->focusWidget()}) {
        if (focus && (focus == widget || widget->isAncestorOf(focus)))
            next->setFocus(Qt::OtherFocusReason);
    }
    widget->hide();
    s->sheetParent = nullptr;
    CageSetSheetWidget(widget, false);
    CageSetUnderSheet(widget, false);
    widget->setAutoFillBackground(false);
    widget->setParent(nullptr, s->FlagsForStyle());
    widget->setGeometry(geometry);
    s->ApplySizeConstraints();
    delete s->sheetFrame;
    s->sheetFrame = nullptr;
    if (sheets.empty())
        m_impl->UncoverAfterSheets();
    else
        m_impl->PlaceSheets();
    // What lay under the sheet takes its place: a key meant for the sheet does not reach it.
    NoteContentReplaced(ContentCause::kByItself);
    // The keys go back to the carrier, or to the sheet that is in front now.
    if (wasKey && !m_impl->dying) {
        front = FrontSheetOf(this);
        if (front != this && front->m_impl->widget->isVisible())
            FocusOfSheet(front->m_impl->widget)->setFocus(Qt::OtherFocusReason);
        ChangeKeyWindow(front);
    }
}

bool NSWindowCage::IsSheet() const { return m_impl->sheetParent != nullptr; }

// --- Keys -----------------------------------------------------------------------------------------

void NSWindowCage::NoteContentReplaced(ContentCause cause)
{
    using Content = CageKeyGuard::Content;
    NSWindowCage* carrierWindow = KeyCarrierOf(this);
    Impl* carrier = carrierWindow->m_impl.get();
    // Keys that waited for the way on are judged against what is shown now, once the change that is
    // being made (the page's own, after this note) is done.
    if (!carrier->waitingKeys.empty())
        QTimer::singleShot(0, carrier->widget, [carrierWindow] {
            if (std::find(Windows().begin(), Windows().end(), carrierWindow) != Windows().end())
                DeliverWaitingKeys(carrierWindow);
        });
    // A way on that became usable keeps what the keys were typed for (CageKeyGuard::WayOnReadyKeeps).
    if (cause == ContentCause::kWayOnReady) {
        if (CageKeyGuard::WayOnReadyKeeps(carrier->content))
            return;
        cause = ContentCause::kByItself;
    }
    const int64_t now = CageClock::GetMilliseconds();
    const bool serverClock = StampsOnAServerClock();
    carrier->noticeAwaited = 0; // what is shown now is judged as noted here, not by an answer still due
    if (cause == ContentCause::kPersonsAction) {
        // Keys pressed after the action reach what it opened; the action's own key, held, repeats
        // nothing onto it. No action seen yet: nothing is held back.
        if (!carrier->lastAction)
            carrier->content = Content{};
        else if (serverClock)
            carrier->content = Content::OpenedByAction(Content::Clock::kInputClock,
                                                       static_cast<int64_t>(carrier->lastAction->stamp), now);
        else
            carrier->content = Content::OpenedByAction(Content::Clock::kOurClock, carrier->lastAction->pressedAt, now);
        return;
    }
    if (InputClockForTesting()) {
        carrier->content = Content::CameByItself(Content::Clock::kInputClock, InputClockForTesting()(), now);
        return;
    }
    if (serverClock && AskServerWhenShown(carrier)) {
        carrier->content = Content::AwaitingServer(now);
        return;
    }
    // No server to ask (or no window of the server's yet): our own clock, and the mapping.
    carrier->content = Content::CameByItself(Content::Clock::kOurClock, now, now);
}

void NSWindowCage::NoteContentAsked(std::function<void()> bring)
{
    KeyCarrierOf(this)->m_impl->contentAsked = std::move(bring);
}

uint64_t NSWindowCage::GetBellsRungForTesting() { return s_bellsRung; }

void NSWindowCage::SetInputClockForTesting(std::function<int64_t()> clock)
{
    InputClockForTesting() = std::move(clock);
}

bool NSWindowCage::IsAwaitingServersTimeForTesting() const
{
    return KeyCarrierOf(const_cast<NSWindowCage*>(this))->m_impl->noticeAwaited != 0;
}

void NSWindowCage::TypeKeyForTesting(const CXString& key, int64_t pressedAt)
{
    const QString text = QString::fromUtf8(key.GetCString());
    const int qtKey = key == "\r" ? Qt::Key_Return : key == "\x1b" ? Qt::Key_Escape : key == " " ? Qt::Key_Space
                                                                          : QKeySequence(text)[0].key();
    QPointer<QWidget> top = KeyCarrierOf(this)->m_impl->widget;
    QWindow* window = top->windowHandle();
    if (!window)
        return;
    // As the platform delivers a key: offered as a shortcut unless the window claims it, else pressed
    // where the focus is; then released.
    Impl::WaitingKey typed{QEvent::KeyPress, qtKey, Qt::NoModifier, 0, 0, 0, text, false, static_cast<quint64>(pressedAt)};
    DeliverKey(top, typed);
    if (top && top->windowHandle() == window) {
        typed.type = QEvent::KeyRelease;
        DeliverKey(top, typed);
    }
}

void NSWindowCage::SetAccessibleRole(AccessibleRole role) { m_impl->accessibleRole = role; }
NSWindowCage::AccessibleRole NSWindowCage::GetAccessibleRole() const { return m_impl->accessibleRole; }

void NSWindowCage::SetAccessibleName(const CXString& name)
{
    if (m_impl->accessibleName == name)
        return;
    m_impl->accessibleName = name;
    QAccessibleEvent event(m_impl->widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}
CXString NSWindowCage::GetAccessibleName() const { return m_impl->accessibleName; }

NSWindowCage* CageAccessibleWindowOfWidget(const QWidget* widget)
{
    for (NSWindowCage* w : Windows())
        if (w->GetImpl()->widget == widget)
            return w;
    return nullptr;
}

QWidget* CageAccessibleWidgetOfWindow(const NSWindowCage* window) { return window ? window->GetImpl()->widget : nullptr; }
NSWindowCage* NSWindowCage::GetSheetParent() const { return m_impl->sheetParent; }
std::vector<NSWindowCage*> NSWindowCage::GetAttachedSheets() const { return m_impl->sheets; }

// --- The application's windows ----------------------------------------------------------------------

NSWindowCage* NSWindowCage::GetKeyWindow() { return s_keyWindow; }

void NSWindowCage::ArrangeInFront()
{
    for (NSWindowCage* window : Windows())
        if (window->IsVisible())
            Raise(window->m_impl->widget);
}

void NSWindowCage::MiniaturizeAll()
{
    for (NSWindowCage* window : Windows())
        if (window->IsVisible() && !window->IsSheet())
            window->m_impl->widget->showMinimized();
}

void NSWindowCage::DeminiaturizeAll()
{
    for (NSWindowCage* window : Windows())
        if (window->IsMiniaturized())
            window->m_impl->widget->showNormal();
}

void NSWindowCage::ActivateApplication()
{
    if (s_keyWindow)
        s_keyWindow->m_impl->widget->activateWindow();
    else if (!Windows().empty())
        Windows().back()->m_impl->widget->activateWindow();
}

// --- Tests ----------------------------------------------------------------------------------------

void NSWindowCage::SetPaintObserver(std::function<void()> observer) { PaintObserver() = std::move(observer); }

CageFrame NSWindowCage::GetPlatformGeometryForTesting() const
{
    QRect g = m_impl->ScreenGeometry();
    return CageFrame(g.x(), g.y(), g.width(), g.height());
}

bool NSWindowCage::HasCloseButtonForTesting() const { return m_impl->widget->windowFlags().testFlag(Qt::WindowCloseButtonHint); }
bool NSWindowCage::HasMinimizeButtonForTesting() const { return m_impl->widget->windowFlags().testFlag(Qt::WindowMinimizeButtonHint); }
bool NSWindowCage::HasZoomButtonForTesting() const { return m_impl->widget->windowFlags().testFlag(Qt::WindowMaximizeButtonHint); }
bool NSWindowCage::IsTopLevelForTesting() const { return m_impl->widget->isWindow(); }
bool NSWindowCage::IsFramelessForTesting() const { return m_impl->widget->windowFlags().testFlag(Qt::FramelessWindowHint); }

bool NSWindowCage::IsFixedSizeForTesting() const
{
    QWidget* w = m_impl->widget;
    return w->minimumSize() == w->maximumSize();
}

bool NSWindowCage::IsWindowModalForTesting() const
{
    // Modal to its carrier: the carrier's controls lie under the shade and take no keys.
    NSWindowCage* carrier = m_impl->sheetParent;
    return carrier && carrier->m_impl->sheetShade && CageIsUnderSheet(carrier->m_impl->widget) &&
           !m_impl->widget->isWindow();
}
bool NSWindowCage::IsInNativeCallback() const { return m_impl->widget->m_callbackDepth > 0; }
void NSWindowCage::PerformCloseForTesting() { m_impl->widget->close(); }

bool NSWindowCage::IsShadedForTesting() const
{
    return m_impl->sheetShade && m_impl->sheetShade->isVisibleTo(m_impl->widget);
}

bool NSWindowCage::HasSheetFrameForTesting() const
{
    return m_impl->sheetFrame && m_impl->sheetFrame->isVisibleTo(m_impl->widget);
}
