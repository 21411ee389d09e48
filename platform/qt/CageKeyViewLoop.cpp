#include "platform/qt/CageKeyViewLoop_qt.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QAccessible>
#include <QtGui/QGuiApplication>
#include <QtGui/QShortcut>
#include <QtGui/QStyleHints>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cstddef>
#include <unordered_set>

namespace {

constexpr const char* kSheetProperty = "cageSheet";
constexpr const char* kCoveredProperty = "cageUnderSheet";

struct Entry {
    QWidget* view;   // where the entry stands (its place in the window)
    QWidget* target; // what takes the focus: the view, or the end of its focus proxies
    QRect rect;      // in the window's coordinates
    size_t chainIndex;
    bool inLoop;            // false: only the place the focus is at now
    bool isCurrent = false; // the place of the focus
    int rowTop = 0;         // the top of the first view of its row
};

QWidget* DeepestFocusProxy(QWidget* widget)
{
    // Qt refuses proxy cycles, so this ends.
    while (QWidget* proxy = widget->focusProxy())
        widget = proxy;
    return widget;
}

bool TakesTabFocus(const QWidget* widget, Qt::FocusPolicy flag)
{
    Qt::FocusPolicy policy = widget->isEnabled() ? widget->focusPolicy() : Qt::NoFocus;
    return (policy & flag) == flag;
}

Entry MakeEntry(QWidget* window, QWidget* view, QWidget* target, size_t chainIndex, bool inLoop)
{
    return Entry{view, target, QRect(view->mapTo(window, QPoint(0, 0)), view->size()), chainIndex, inLoop, false, 0};
}

// The entries in reading order: rows top to bottom, each row left to right.
void SortInReadingOrder(std::vector<Entry>& entries)
{
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.rect.top() != b.rect.top())
            return a.rect.top() < b.rect.top();
        return a.chainIndex < b.chainIndex;
    });
    for (size_t start = 0; start < entries.size();) {
        const QRect& first = entries[start].rect;
        const int middle = first.top() + std::max(1, first.height() / 2);
        size_t end = start + 1;
        while (end < entries.size() && entries[end].rect.top() < middle)
            ++end;
        std::stable_sort(entries.begin() + static_cast<std::ptrdiff_t>(start),
                         entries.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const Entry& a, const Entry& b) { return a.rect.left() < b.rect.left(); });
        for (size_t i = start; i < end; ++i)
            entries[i].rowTop = first.top();
        start = end;
    }
}

// The loop of window in reading order. The place of the focus (current, null for none) is marked: the
// view that takes it, else the innermost view of the loop that holds it (a part of a compound view),
// else an entry of its own that is no stop (a widget that takes no tab focus, or one being hidden).
std::vector<Entry> BuildLoop(QWidget* window, QWidget* current)
{
    const Qt::FocusPolicy flag = QGuiApplication::styleHints()->tabFocusBehavior() == Qt::TabFocusAllControls
                                     ? Qt::TabFocus
                                     : Qt::StrongFocus;
    std::vector<Entry> entries;
    std::unordered_set<QWidget*> targets;
    size_t currentIndex = 0;
    // The focus chain holds every widget of the window (and of windows inside it): it is walked only
    // to find them, in an order that breaks ties between views at the same place.
    size_t index = 0;
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain(), ++index) {
        if (CageWindowWidgetOf(w) != window)
            continue;
        if (w == current)
            currentIndex = index;
        if (!w->isEnabled() || !w->isVisibleTo(window))
            continue;
        QWidget* target = DeepestFocusProxy(w);
        if (!TakesTabFocus(target, flag) || !target->isVisibleTo(window))
            continue;
        // A compound view (a spin box and its editor) is one stop, where its outer widget stands.
        if (targets.insert(target).second)
            entries.push_back(MakeEntry(window, w, target, index, true));
    }
    if (current) {
        Entry* place = nullptr;
        for (Entry& e : entries)
            if (e.target == current)
                place = &e;
        for (Entry& e : entries)
            if (!place && e.view->isAncestorOf(current))
                place = &e;
        // The innermost of the views that hold the focus.
        for (Entry& e : entries)
            if (place && place->target != current && place->view->isAncestorOf(e.view) && e.view->isAncestorOf(current))
                place = &e;
        if (place)
            place->isCurrent = true;
    }
    SortInReadingOrder(entries);
    if (current && std::none_of(entries.begin(), entries.end(), [](const Entry& e) { return e.isCurrent; })) {
        // The place of the focus only finds its spot in the loop; it forms no row of its own, or a
        // large one (the content view) would pull the stops below it into one row.
        Entry place = MakeEntry(window, current, current, currentIndex, false);
        place.isCurrent = true;
        auto after = std::find_if(entries.begin(), entries.end(), [&place](const Entry& e) {
            return e.rowTop > place.rect.top() || (e.rowTop == place.rect.top() && e.rect.left() > place.rect.left());
        });
        entries.insert(after, place);
    }
    return entries;
}

} // namespace

bool CageIsSheetWidget(const QWidget* widget) { return widget && widget->property(kSheetProperty).toBool(); }

void CageSetSheetWidget(QWidget* widget, bool sheet) { widget->setProperty(kSheetProperty, sheet); }

QWidget* CageWindowWidgetOf(const QWidget* widget)
{
    QWidget* w = const_cast<QWidget*>(widget);
    while (w && !w->isWindow() && !CageIsSheetWidget(w))
        w = w->parentWidget();
    return w;
}

void CageSetUnderSheet(QWidget* windowWidget, bool covered)
{
    windowWidget->setProperty(kCoveredProperty, covered);
    for (QShortcut* shortcut : windowWidget->findChildren<QShortcut*>()) {
        auto* owner = qobject_cast<QWidget*>(shortcut->parent());
        if (owner && CageWindowWidgetOf(owner) == windowWidget)
            shortcut->setEnabled(!covered);
    }
    // The controls that look different while covered (a default button is none) are told.
    for (QWidget* child : windowWidget->findChildren<QWidget*>()) {
        if (CageWindowWidgetOf(child) != windowWidget)
            continue;
        QEvent changed(CageCoverChangedEventType());
        QCoreApplication::sendEvent(child, &changed);
        // A reader keeps what it was told of each control: it hears the control go disabled and
        // unfocusable under the sheet, and come back.
        if (QAccessible::isActive()) {
            QAccessible::State state;
            state.disabled = true;
            state.focusable = true;
            QAccessibleStateChangeEvent event(child, state);
            QAccessible::updateAccessibility(&event);
        }
    }
}

QEvent::Type CageCoverChangedEventType()
{
    static const QEvent::Type s_type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return s_type;
}

bool CageIsUnderSheet(const QWidget* widget)
{
    const QWidget* w = CageWindowWidgetOf(widget);
    return w && w->property(kCoveredProperty).toBool();
}

bool CageMoveFocusAlongKeyViewLoop(QWidget* window, bool forward)
{
    if (!window)
        return false;
    QWidget* current = window->focusWidget();
    if (current == window || (current && CageWindowWidgetOf(current) != window))
        current = nullptr;
    std::vector<Entry> entries = BuildLoop(window, current);
    const size_t count = entries.size();
    size_t here = count;
    for (size_t i = 0; i < count; ++i)
        if (entries[i].isCurrent)
            here = i;
    QWidget* next = nullptr;
    for (size_t step = 1; step <= count && !next; ++step) {
        size_t i;
        if (here == count)
            i = forward ? step - 1 : count - step; // from nowhere: the first, or the last
        else
            i = forward ? (here + step) % count : (here + count - step) % count;
        if (entries[i].inLoop)
            next = entries[i].target;
    }
    if (!next)
        return false;
    next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QWidget* CageFirstOfKeyViewLoop(QWidget* window)
{
    if (!window)
        return nullptr;
    for (const Entry& e : BuildLoop(window, nullptr))
        if (e.inLoop)
            return e.target;
    return nullptr;
}

std::vector<QWidget*> CageKeyViewLoopForTesting(QWidget* window)
{
    std::vector<QWidget*> loop;
    if (!window)
        return loop;
    for (const Entry& e : BuildLoop(window, nullptr))
        loop.push_back(e.target);
    return loop;
}
