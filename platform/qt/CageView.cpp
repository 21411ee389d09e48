/*
 * Builds views on Qt widgets, keeping frames in coordinates that grow upwards and turning them
 * into Qt's top-left geometry. A view, its private part and its widget are tied together, and the
 * tree is held twice, as superview links and as Qt parents, which adding and removing a view
 * change together. Input and focus events come through DeliverEvent, which makes a platform event
 * current while the widget's own handler runs. One shared map names first responders by window,
 * and a view leaves it before it is taken out or destroyed.
 */
#include "platform/qt/CageView.h"

#include "platform/qt/CageEvent.h"
#include "platform/qt/CageFont.h"
#include "platform/qt/CageKeyViewLoop_qt.h"
#include "platform/qt/CageKeyboard.h"
#include "platform/qt/CageKeyboard_qt.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QFocusEvent>
#include <QtGui/QFont>
#include <QtGui/QFontInfo>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// The first responder of each window, by the window's top-level widget.
std::unordered_map<const QWidget*, CageView*>& FirstResponders()
{
    // Never deleted, so a view destroyed during static destruction can still look itself up.
    static auto* s_map = new std::unordered_map<const QWidget*, CageView*>();
    return *s_map;
}

// The platform event of an input event, or null for any other event.
CageEvent* MakeCageEvent(QEvent* event)
{
    CageEvent::Kind kind;
    switch (event->type()) {
    // Qt sends a double click in place of the second press, so both are mouse downs; the click
    // count below, 2 or 1, tells them apart.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        kind = CageEvent::kMouseDown;
        break;
    case QEvent::MouseButtonRelease:
        kind = CageEvent::kMouseUp;
        break;
    case QEvent::MouseMove:
        kind = CageEvent::kMouseMoved;
        break;
    case QEvent::KeyPress:
        kind = CageEvent::kKeyDown;
        break;
    case QEvent::KeyRelease:
        kind = CageEvent::kKeyUp;
        break;
    case QEvent::Wheel:
        kind = CageEvent::kScrollWheel;
        break;
    default:
        return nullptr;
    }
    auto* input = static_cast<QInputEvent*>(event);
    // Qt's modifier flags have none for caps lock, so its state is asked for separately.
    bool capsLock = CageKeyboard::GetModifiers().IsSet(KeyboardModifiers::kCapsLock);
    KeyboardModifiers modifiers = CageModifiersFromQt(input->modifiers(), capsLock);
    Vector2i screen;
    // Stays -1 for keys, wheels, moves and buttons other than the three below.
    int32_t button = -1;
    int32_t clicks = 0;
    if (auto* pointer = dynamic_cast<QSinglePointEvent*>(input)) {
        QPointF global = pointer->globalPosition();
        // Floor, not a plain cast: on a screen left of the origin, -0.5 belongs to pixel -1, and a
        // cast would give 0.
        screen = Vector2i(static_cast<int32_t>(std::floor(global.x())), static_cast<int32_t>(std::floor(global.y())));
    } else {
        screen = CageKeyboard::GetMousePosition();
    }
    if (auto* mouse = dynamic_cast<QMouseEvent*>(input)) {
        switch (mouse->button()) {
        case Qt::LeftButton:
            button = 0;
            break;
        case Qt::RightButton:
            button = 1;
            break;
        case Qt::MiddleButton:
            button = 2;
            break;
        default:
            break;
        }
        if (kind != CageEvent::kMouseMoved)
            clicks = event->type() == QEvent::MouseButtonDblClick ? 2 : 1;
    }
    // Qt stamps events in milliseconds, so 1500 becomes 1.5 seconds.
    return CageEvent::Create(kind, screen, modifiers, button, clicks, static_cast<double>(input->timestamp()) / 1000.0);
}

// Records view for its window, then tells the old holder and the new one. A view already recorded
// returns early, so a focus event followed by MakeFirstResponder's own call notifies once.
void NoteFirstResponder(CageView* view)
{
    const QWidget* window = CageWindowWidgetOf(CageViewGetWidget(view));
    auto& map = FirstResponders();
    auto it = map.find(window);
    CageView* old = it == map.end() ? nullptr : it->second;
    if (old == view)
        return;
    // Stored before the callbacks run, so that one asking for the first responder gets the new
    // answer.
    map[window] = view;
    // Each callback may change the map; look the views up again rather than holding iterators.
    if (old && old->GetPrivate()->responderCallback)
        old->GetPrivate()->responderCallback(false);
    // The old view's callback may have moved the status on; the new view hears of it only if it
    // still holds it.
    if (view->GetPrivate()->responderCallback && view->IsFirstResponder())
        view->GetPrivate()->responderCallback(true);
}

// Drops every first-responder entry that names view or one of its descendants; answers the views that
// lost the status.
std::vector<CageView*> ForgetFirstResponderWithin(const CageView* view)
{
    std::vector<CageView*> lost;
    auto& map = FirstResponders();
    for (auto it = map.begin(); it != map.end();) {
        // Goes by the views, not the window keys, so an entry is found whichever window it was
        // filed under.
        if (it->second == view || it->second->IsDescendantOf(view)) {
            lost.push_back(it->second);
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    return lost;
}

using PlainWidget = CageWidget<QWidget>;

uint64_t s_widgetCount = 0;

thread_local CageView* s_creationParent = nullptr;

} // namespace

CageViewWidgetAccess::CageViewWidgetAccess() { ++s_widgetCount; }

CageViewWidgetAccess::~CageViewWidgetAccess() { --s_widgetCount; }

bool CageViewWidgetAccess::DeliverEvent(QWidget* widget, QEvent* event, const std::function<bool(QEvent*)>& deliver)
{
    CageNativeCallbackScope scope(this);
    // The owner is null before the view's constructor has set it and after its destructor, when
    // the widget may still await deletion.
    if (event->type() == QEvent::FocusIn && m_owner) {
        Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // A window that comes back to the front finds its first responder where it left it.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            NoteFirstResponder(m_owner);
    }
    (void)widget;
    CageEvent* platformEvent = MakeCageEvent(event);
    if (!platformEvent)
        return deliver(event);
    // The scope must take the event before the creation reference is dropped, and it lasts until
    // deliver has returned.
    CageEvent::CurrentEventScope current(platformEvent);
    platformEvent->RemoveReference(); // the scope holds it now
    return deliver(event);
}

CageView* CageViewFromWidget(const QObject* object)
{
    auto* access = dynamic_cast<const CageViewWidgetAccess*>(object);
    return access ? access->m_owner : nullptr;
}

QRect CageViewPrivate::QtGeometryOfSubviewFrame(const CageFrame& child) const
{
    int32_t x = child.x - boundsOrigin.x;
    // Flips the y axis: in a superview 200 high with bounds origin y 50, a child at y 60 and 30
    // high lands at 200 - (60 - 50) - 30 = 160 from the top.
    int32_t y = frame.height - (child.y - boundsOrigin.y) - child.height;
    return QRect(x, y, child.width, child.height);
}

void CageViewPrivate::ApplyGeometry()
{
    // Inside a plain Qt parent the frame is flipped against that widget's height, with no bounds
    // origin. Without a parent there is nothing to flip against, so only the size is applied and
    // the position stays.
    QRect geometry;
    if (superview)
        geometry = superview->GetPrivate()->QtGeometryOfSubviewFrame(frame);
    else if (QWidget* parent = widget->parentWidget())
        geometry = QRect(frame.x, parent->height() - frame.y - frame.height, frame.width, frame.height);
    else
        geometry = QRect(widget->x(), widget->y(), frame.width, frame.height);
    if (widget->geometry() != geometry)
        widget->setGeometry(geometry);
}

void CageViewPrivate::LayoutSubviews()
{
    // One level is enough: deeper views are placed relative to their own superviews, whose height
    // and bounds origin have not changed.
    for (CageView* subview : owner->GetSubviews())
        subview->GetPrivate()->ApplyGeometry();
}

void CageViewPrivate::ApplyVisibility()
{
    // A widget without a parent is a window of its own: a view only shows inside another.
    bool show = !hidden && widget->parentWidget() != nullptr;
    // isHidden tells the widget's own state, where isVisible would also depend on the ancestors
    // and misjudge a view inside a hidden one.
    if (widget->isHidden() == show)
        widget->setVisible(show);
}

QWidget* CageViewCreationParentWidget() { return s_creationParent ? CageViewGetWidget(s_creationParent) : nullptr; }

CageView::CreationParentScope::CreationParentScope(CageView* parent) : m_previous(s_creationParent)
{
    // The previous parent is kept and put back at the end, so scopes nest; they must end in
    // reverse order.
    s_creationParent = parent;
}

CageView::CreationParentScope::~CreationParentScope() { s_creationParent = m_previous; }

CageView::CageView(CageViewPrivate* priv) : m_private(priv)
{
    m_private->owner = this;
    m_private->access->m_owner = this;
    // The superview is set only if the widget was really made inside the creation parent; one made
    // elsewhere stays out of the tree until AddSubview.
    if (s_creationParent && priv->widget->parentWidget() == CageViewGetWidget(s_creationParent))
        m_private->superview = s_creationParent;
}

CageView* CageView::Create(const CageFrame& frame)
{
    auto* widget = new PlainWidget(CageViewCreationParentWidget());
    auto* view = new CageView(new CageViewPrivate(widget, widget));
    view->SetFrame(frame);
    return view;
}

CageView* CageView::CreateClipView(const CageFrame& frame)
{
    CageView* view = Create(frame);
    view->m_private->clipView = true;
    return view;
}

CageView::~CageView()
{
    CageViewPrivate* p = m_private;
    // The subviews belong to their own owners: they leave with their widgets intact.
    for (CageView* subview : GetSubviews())
        subview->RemoveFromSuperview();
    (void)ForgetFirstResponderWithin(this);
    // With the callback and the owner cleared, focus changes that Qt reports while the widget goes
    // away no longer reach this view. Its loss of first-responder status is not reported either.
    p->responderCallback = nullptr;
    p->access->m_owner = nullptr;
    QWidget* widget = p->widget;
    if (p->access->m_callbackDepth > 0) {
        // Qt is still inside this widget: take it out of sight and out of the tree now, delete it once
        // the event loop is back in charge.
        widget->hide();
        // Left in place, the widget would be deleted at once with its old parent, even while Qt is
        // still inside it.
        widget->setParent(nullptr);
        widget->deleteLater();
    } else {
        // Deleted where it stands: the widget leaves its parent and its window's focus chain in a few
        // steps, where moving it out first (setParent) would walk the whole focus chain of the window.
        delete widget;
    }
    delete p;
}

CageView* CageView::GetSuperview() const { return m_private->superview; }

bool CageView::IsDescendantOf(const CageView* view) const
{
    for (const CageView* v = m_private->superview; v; v = v->m_private->superview)
        if (v == view)
            return true;
    return false;
}

bool CageView::AddSubview(CageView* view, Ordering ordering, CageView* relativeTo)
{
    // Refusing an ancestor of this view keeps the tree free of cycles, which would make the walk
    // in IsDescendantOf endless.
    if (!view || view == this || IsDescendantOf(view))
        return false;
    // A sibling that is not in this view, or is the view itself, is ignored: the view then goes
    // above or below all the others.
    if (relativeTo && (relativeTo->m_private->superview != this || relativeTo == view))
        relativeTo = nullptr;
    CageViewPrivate* vp = view->m_private;
    // A view that is already here, created inside this one or only being reordered, keeps its
    // parent and its first-responder status.
    if (vp->superview != this) {
        if (vp->superview)
            view->RemoveFromSuperview();
        // Qt hides a widget whose parent changes; ApplyVisibility at the end shows it again, after
        // ApplyGeometry has put it in place.
        vp->widget->setParent(m_private->widget);
        vp->superview = this;
    }
    QWidget* widget = vp->widget;
    if (ordering == kAbove) {
        CageView* above = nullptr;
        if (relativeTo) {
            // The sibling just above relativeTo; the view goes under it, which is right above relativeTo.
            std::vector<CageView*> subviews = GetSubviews();
            bool seen = false;
            for (CageView* s : subviews) {
                // The view itself is skipped: with A, view, B and relativeTo A, the answer is B,
                // not the view under itself.
                if (seen && s != view) {
                    above = s;
                    break;
                }
                if (s == relativeTo)
                    seen = true;
            }
        }
        if (above)
            widget->stackUnder(above->m_private->widget);
        else
            widget->raise();
    } else {
        if (relativeTo)
            widget->stackUnder(relativeTo->m_private->widget);
        else
            widget->lower();
    }
    vp->ApplyGeometry();
    vp->ApplyVisibility();
    return true;
}

void CageView::RemoveFromSuperview()
{
    CageViewPrivate* p = m_private;
    // Both are checked because a view placed straight into a plain Qt widget has no superview but
    // still has to be taken out.
    if (!p->superview && !p->widget->parentWidget())
        return;
    // Collected first and told last, so the callbacks find the view already outside the tree.
    std::vector<CageView*> lost = ForgetFirstResponderWithin(this);
    p->superview = nullptr;
    p->widget->hide();
    p->widget->setParent(nullptr);
    for (CageView* view : lost)
        if (view->m_private->responderCallback)
            view->m_private->responderCallback(false);
}

// The order is that of Qt's children, bottom to top, which AddSubview relies on. The result is a
// copy, so callers may remove subviews while they loop over it.
std::vector<CageView*> CageView::GetSubviews() const
{
    std::vector<CageView*> subviews;
    for (QObject* child : m_private->widget->children()) {
        CageView* view = CageViewFromWidget(child);
        if (view && view->m_private->superview == this)
            subviews.push_back(view);
    }
    return subviews;
}

CageFrame CageView::GetFrame() const { return m_private->frame; }

void CageView::SetFrame(const CageFrame& frame)
{
    CageViewPrivate* p = m_private;
    // Compared before the frame is overwritten. Subviews hang from the flipped height: growing
    // from 100 to 150 moves a child at y 0, 20 high, from 80 to 130 in Qt's terms.
    bool heightChanged = p->frame.height != frame.height;
    p->frame = frame;
    p->ApplyGeometry();
    if (heightChanged)
        p->LayoutSubviews();
}

Vector2i CageView::GetBoundsOrigin() const { return m_private->boundsOrigin; }

void CageView::SetBoundsOrigin(const Vector2i& origin)
{
    if (m_private->boundsOrigin == origin)
        return;
    // The subviews' frames stay as they are; raising the origin's y by 10 moves their widgets 10
    // pixels down.
    m_private->boundsOrigin = origin;
    m_private->LayoutSubviews();
}

bool CageView::IsClipView() const { return m_private->clipView; }

void CageView::ScrollToPoint(const Vector2i& point)
{
    // The point is not limited to the contents, and views that are not clip views ignore the call.
    if (m_private->clipView)
        SetBoundsOrigin(point);
}

Vector2i CageView::ConvertScreenPointToViewTopLeft(const Vector2i& screenPoint) const
{
    // The result counts down from the widget's top-left corner, without the bounds origin.
    QPoint local = m_private->widget->mapFromGlobal(QPoint(screenPoint.x, screenPoint.y));
    return Vector2i(local.x(), local.y());
}

void CageView::SetNeedsDisplay(bool needed)
{
    if (!needed)
        return;
    // Counts requests, not paintings: Qt may merge several updates into one.
    ++m_private->displayRequests;
    m_private->widget->update();
}

void CageView::SetNeedsDisplayInRect(const CageFrame& rect)
{
    ++m_private->displayRequests;
    // The same flip as for subview frames: height 100, origin y 20 and a rect at y 30, 40 high,
    // give 100 - (30 - 20) - 40 = 50.
    int32_t height = m_private->frame.height;
    m_private->widget->update(QRect(rect.x - m_private->boundsOrigin.x,
                                    height - (rect.y - m_private->boundsOrigin.y) - rect.height, rect.width,
                                    rect.height));
}

void CageView::SetHidden(bool hidden)
{
    // Remembered even while the view has no parent, and applied when it is added to one.
    m_private->hidden = hidden;
    m_private->ApplyVisibility();
}

bool CageView::IsHidden() const { return m_private->hidden; }

bool CageView::RespondsToSetEnabled() const { return false; }
void CageView::SetEnabled(bool) {}
bool CageView::IsEnabled() const { return m_private->widget->isEnabled(); }
bool CageView::RespondsToSetFont() const { return false; }

void CageView::SetFont(const CageFont* font)
{
    if (!font)
        return;
    QFont qfont(QString::fromUtf8(font->GetFamilyName().GetCString()));
    // Qt refuses a pixel size of zero, so 0.4, which rounds to 0, becomes 1; 12.5 becomes 13.
    qfont.setPixelSize(std::max(1, static_cast<int>(std::lround(font->GetSize()))));
    m_private->widget->setFont(qfont);
}

CXString CageView::GetFontFamilyName() const
{
    return CXString(m_private->widget->font().family().toUtf8().constData());
}

int32_t CageView::GetFontSize() const
{
    const QFont& font = m_private->widget->font();
    // A font set in points has a pixel size of -1; its resolved size is used instead.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return static_cast<int32_t>(std::lround(QFontInfo(font).pixelSize()));
}

bool CageView::MakeFirstResponder()
{
    // Where the window draws the keyboard focus (the user moved it with keys, or the window asked for
    // it), a focus the program moves stays drawn; Qt would hide it for any reason but a key's.
    QWidget* widget = m_private->widget;
    widget->setFocus(widget->window()->testAttribute(Qt::WA_KeyboardFocusChange) ? Qt::TabFocusReason
                                                                               : Qt::OtherFocusReason);
    // Qt may send no focus event, as when the window is not active, so the status is recorded here
    // too.
    NoteFirstResponder(this);
    return IsFirstResponder();
}

bool CageView::IsFirstResponder() const { return GetFirstResponderOfWindowOf(this) == this; }

CageView* CageView::GetFirstResponderOfWindowOf(const CageView* view)
{
    if (!view)
        return nullptr;
    auto& map = FirstResponders();
    auto it = map.find(CageWindowWidgetOf(view->m_private->widget));
    return it == map.end() ? nullptr : it->second;
}

void CageView::SetResponderCallback(std::function<void(bool)> callback)
{
    // The callback is not told the present status; it first runs at the next change.
    m_private->responderCallback = std::move(callback);
}

CageFrame CageView::GetPlatformGeometryForTesting() const
{
    QRect g = m_private->widget->geometry();
    return CageFrame(g.x(), g.y(), g.width(), g.height());
}

uint64_t CageView::GetDisplayRequestCountForTesting() const { return m_private->displayRequests; }

bool CageView::IsInNativeCallback() const { return m_private->access->m_callbackDepth > 0; }

// Includes widgets that wait for deferred deletion, as the count drops only when they are
// destroyed.
uint64_t CageView::CountWidgetsForTesting() { return s_widgetCount; }

void CageView::FlushDeferredDeletionsForTesting() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
