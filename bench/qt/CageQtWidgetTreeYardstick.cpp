/*
 * Builds a tree of plain nested widgets under vertical box layouts, lays it out on request and
 * reports its size. One flat list of the widgets, in breadth-first order, drives it: Build walks
 * the list while appending to it, and LayOut walks it again. Build must come before LayOut, which
 * otherwise does nothing.
 */
#include "bench/qt/CageQtWidgetTreeYardstick.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QWidget>

#include <vector>

struct CageQtWidgetTreeYardstick::Impl {
    QWidget* root = nullptr;
    // Breadth first, so parents come before their children.
    std::vector<QWidget*> widgets;
};

CageQtWidgetTreeYardstick::CageQtWidgetTreeYardstick() : m_impl(std::make_unique<Impl>()) {}

CageQtWidgetTreeYardstick::~CageQtWidgetTreeYardstick() { Destroy(); }

void CageQtWidgetTreeYardstick::Build(int count, int fanOut, int depth)
{
    Destroy();
    if (count <= 0)
        return;
    m_impl->widgets.reserve(static_cast<size_t>(count));
    m_impl->root = new QWidget();
    m_impl->widgets.push_back(m_impl->root);
    // Runs parallel to the widget list, with the root at level 0. Build(6, 2, 3) makes the root,
    // two children, then two under the first and one under the second.
    std::vector<int> levels{0};
    for (size_t parent = 0; static_cast<int>(m_impl->widgets.size()) < count; ++parent) {
        // Levels never decrease along the list, so the first parent too deep ends the walk; the
        // index check ends it when fanOut is 0.
        if (parent >= m_impl->widgets.size() || levels[parent] + 1 >= depth)
            break;
        QWidget* owner = m_impl->widgets[parent];
        auto* layout = new QVBoxLayout(owner);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->setSpacing(1);
        for (int i = 0; i < fanOut && static_cast<int>(m_impl->widgets.size()) < count; ++i) {
            auto* child = new QWidget(owner);
            layout->addWidget(child);
            m_impl->widgets.push_back(child);
            levels.push_back(levels[parent] + 1);
        }
    }
}

void CageQtWidgetTreeYardstick::LayOut(int width, int height)
{
    if (!m_impl->root)
        return;
    m_impl->root->resize(width, height);
    // Hidden widgets are laid out when they are shown; a program that lays out before showing asks each
    // layout itself, parents first so that children see their final sizes.
    for (QWidget* widget : m_impl->widgets)
        if (QLayout* layout = widget->layout())
            layout->activate();
}

void CageQtWidgetTreeYardstick::Destroy()
{
    // Qt deletes children with their parent, so the list's pointers dangle until cleared. A null
    // root makes repeated calls harmless.
    delete m_impl->root;
    m_impl->root = nullptr;
    m_impl->widgets.clear();
}

void CageQtWidgetTreeYardstick::ProcessPostedEvents() { QCoreApplication::sendPostedEvents(); }

int CageQtWidgetTreeYardstick::CountWidgets() const { return static_cast<int>(m_impl->widgets.size()); }

int CageQtWidgetTreeYardstick::GetLastWidth() const
{
    return m_impl->widgets.empty() ? 0 : m_impl->widgets.back()->width();
}
