// The Qt side of views, for the platform layer's own sources only (views, native controls, windows):
// the private part of a CageView, the mix-in that every widget behind a view carries, and the scope
// that marks a native callback.
//
// Every widget behind a view is a CageWidget<QtClass>: its event() marks the view as inside a native
// callback while Qt delivers an event to it, makes input events the current CageEvent for that time and
// follows focus changes for the first responder. Signals that a native control turns into actions are
// wrapped in a CageNativeCallbackScope too, so a handler may end the view that called it whatever road
// the call came by (an event, or a program call such as QAbstractButton::click()).
#pragma once

#include "platform/qt/CageView.h"

#include <QtCore/QEvent>
#include <QtWidgets/QWidget>

#include <functional>

// Carried by every widget behind a view. The widget outlives its view when the view dies inside a
// callback (it is deleted later), so the callback depth lives here, not in the view.
class CageViewWidgetAccess {
public:
    CageViewWidgetAccess();
    virtual ~CageViewWidgetAccess();
    CageViewWidgetAccess(const CageViewWidgetAccess&) = delete;
    CageViewWidgetAccess& operator=(const CageViewWidgetAccess&) = delete;

    // The view; null once the view has died and the widget only waits for its deferred deletion.
    CageView* m_owner = nullptr;
    int32_t m_callbackDepth = 0;

    // The event hook of CageWidget: everything but the delivery itself.
    bool DeliverEvent(QWidget* widget, QEvent* event, const std::function<bool(QEvent*)>& deliver);
};

// The widget behind a view of the given Qt class.
template <class W>
class CageWidget : public W, public CageViewWidgetAccess {
public:
    using W::W;

protected:
    bool event(QEvent* event) override
    {
        // Deferred deletion destroys the widget inside this call: nothing may touch it afterwards.
        if (event->type() == QEvent::DeferredDelete)
            return W::event(event);
        return DeliverEvent(this, event, [this](QEvent* e) { return W::event(e); });
    }
};

// Marks the widget as inside a native callback for its lifetime.
class CageNativeCallbackScope {
public:
    explicit CageNativeCallbackScope(CageViewWidgetAccess* access) : m_access(access) { ++m_access->m_callbackDepth; }
    ~CageNativeCallbackScope() { --m_access->m_callbackDepth; }
    CageNativeCallbackScope(const CageNativeCallbackScope&) = delete;
    CageNativeCallbackScope& operator=(const CageNativeCallbackScope&) = delete;

private:
    CageViewWidgetAccess* m_access;
};

struct CageViewPrivate {
    CageViewPrivate(QWidget* w, CageViewWidgetAccess* a) : widget(w), access(a) {}

    // Qt y of a child frame inside this view: flips once, with the bounds origin applied.
    QRect QtGeometryOfSubviewFrame(const CageFrame& frame) const;
    // Puts the widget where the frame says, inside the superview.
    void ApplyGeometry();
    // Re-places every subview after this view's height or bounds origin changed.
    void LayoutSubviews();
    // Applies the visibility the view should have now (shown only inside a superview or parent widget).
    void ApplyVisibility();

    QWidget* widget;
    CageViewWidgetAccess* access;
    CageView* owner = nullptr;
    CageView* superview = nullptr;
    CageFrame frame;
    Vector2i boundsOrigin;
    bool clipView = false;
    bool hidden = false;
    uint64_t displayRequests = 0;
    std::function<void(bool)> responderCallback;
};

// The widget that views made now are made inside (see CageView::CreationParentScope), or null.
QWidget* CageViewCreationParentWidget();

// The widget behind a view.
inline QWidget* CageViewGetWidget(const CageView* view) { return view ? view->GetPrivate()->widget : nullptr; }
// The view behind a widget, or null when the widget is not behind a (living) view.
CageView* CageViewFromWidget(const QObject* object);
