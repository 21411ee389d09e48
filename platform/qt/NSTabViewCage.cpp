#include "platform/qt/NSTabViewCage.h"

#include "platform/qt/CageAccessible_qt.h"
#include "platform/qt/CageView_qt.h"

#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionTabWidgetFrame>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>

#include <algorithm>

namespace {

class TabWidget : public QTabWidget {
public:
    using QTabWidget::QTabWidget;

    // Qt lays its pages out only while shown; the rectangle is asked of the style instead.
    QRect ContentRect() const
    {
        QStyleOptionTabWidgetFrame option;
        initStyleOption(&option);
        return style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
    }
    using QTabWidget::tabBar;
};

using TabViewWidget = CageWidget<TabWidget>;

TabViewWidget* WidgetOf(const NSTabViewCage* view) { return static_cast<TabViewWidget*>(CageViewGetWidget(view)); }

} // namespace

NSTabViewCage::NSTabViewCage(CageViewPrivate* priv) : CageView(priv) {}

NSTabViewCage* NSTabViewCage::Create(const CageFrame& frame)
{
    auto* widget = new TabViewWidget(CageViewCreationParentWidget());
    auto* view = new NSTabViewCage(new CageViewPrivate(widget, widget));
    QObject::connect(widget, &QTabWidget::currentChanged, widget, [view, widget](int index) {
        // The widget may outlive its view (deleted later): ask the widget first.
        if (widget->m_owner != view || view->m_addingTab || !view->m_selectionCallback)
            return;
        CageNativeCallbackScope scope(widget);
        // A copy: the callback may end the view.
        std::function<void(int32_t)> callback = view->m_selectionCallback;
        callback(index);
    });
    view->SetFrame(frame);
    // The bar and its arrows are made with the widget, before it is known as a view's: whatever
    // interface they got then was the toolkit's.
    CageAccessibleRenewInterfaces(widget);
    return view;
}

NSTabViewCage::~NSTabViewCage() { m_selectionCallback = nullptr; }

int32_t NSTabViewCage::AddTab(const CXString& label)
{
    TabViewWidget* widget = WidgetOf(this);
    m_addingTab = true;
    int index = widget->addTab(new QWidget(), QString::fromUtf8(label.GetCString()));
    m_addingTab = false;
    return index;
}

int32_t NSTabViewCage::CountTabs() const { return WidgetOf(this)->count(); }

void NSTabViewCage::SelectTab(int32_t index) { WidgetOf(this)->setCurrentIndex(index); }

int32_t NSTabViewCage::GetSelectedTab() const { return WidgetOf(this)->currentIndex(); }

CXString NSTabViewCage::GetTabLabel(int32_t index) const
{
    return CXString(WidgetOf(this)->tabText(index).toUtf8().constData());
}

NSTabViewCage::ContentRect NSTabViewCage::GetContentRect() const
{
    QRect rect = WidgetOf(this)->ContentRect();
    ContentRect content;
    content.x = rect.x();
    content.y = rect.y();
    content.width = std::max(0, rect.width());
    content.height = std::max(0, rect.height());
    return content;
}

void NSTabViewCage::ClickTabForTesting(int32_t index)
{
    // The tab bar's own selection path, as a click takes it.
    WidgetOf(this)->tabBar()->setCurrentIndex(index);
}
