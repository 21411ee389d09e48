/*
 * Fills a shown QTreeWidget with a three-level tree and offers the operations to be timed on it,
 * together with counts that confirm their effect. Build replaces the old content and records each
 * item that has a level below it, and ExpandAll and CollapseAll walk that record instead of the
 * tree. The tree owns its items, so the record is valid just until the next Clear. RenderScreen
 * paints into an image that RenderedSomething inspects afterwards.
 */
#include "bench/qt/CageQtTreeWidgetYardstick.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTreeWidget>

struct CageQtTreeWidgetYardstick::Impl {
    QTreeWidget* tree = nullptr;
    // Items with children, in display order.
    std::vector<QTreeWidgetItem*> containers;
    QImage image;
};

CageQtTreeWidgetYardstick::CageQtTreeWidgetYardstick(int width, int height) : m_impl(std::make_unique<Impl>())
{
    // Made without a parent, so the destructor has to delete it.
    m_impl->tree = new QTreeWidget();
    m_impl->tree->setColumnCount(1);
    m_impl->tree->setHeaderHidden(true);
    m_impl->tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_impl->tree->setUniformRowHeights(true);
    // Each scroll step one row, so that the scroll bar's range tells how many rows are laid out.
    m_impl->tree->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_impl->tree->resize(width, height);
    m_impl->tree->show();
    // Delivers the pending show and resize events, so that the view has its real geometry before
    // any rows are added.
    QCoreApplication::processEvents();
    m_impl->image = QImage(width, height, QImage::Format_RGB32);
}

CageQtTreeWidgetYardstick::~CageQtTreeWidgetYardstick()
{
    Clear();
    delete m_impl->tree;
}

void CageQtTreeWidgetYardstick::Build(const std::vector<std::string>& topNames, const std::vector<std::string>& midNames,
                                      const std::vector<std::string>& leafNames)
{
    Clear();
    QList<QTreeWidgetItem*> tops;
    tops.reserve(static_cast<qsizetype>(topNames.size()));
    for (const std::string& top : topNames) {
        auto* topItem = new QTreeWidgetItem(QStringList(QString::fromUtf8(top.data(), static_cast<qsizetype>(top.size()))));
        // Recorded before its children, which gives display order: 2 top names and 3 middle names
        // make 8 entries, with the tops at 0 and 4.
        m_impl->containers.push_back(topItem);
        for (const std::string& mid : midNames) {
            // Passing the parent to the constructor appends the item to it and hands over
            // ownership.
            auto* midItem =
                new QTreeWidgetItem(topItem, QStringList(QString::fromUtf8(mid.data(), static_cast<qsizetype>(mid.size()))));
            m_impl->containers.push_back(midItem);
            for (const std::string& leaf : leafNames)
                new QTreeWidgetItem(midItem, QStringList(QString::fromUtf8(leaf.data(), static_cast<qsizetype>(leaf.size()))));
        }
        tops.append(topItem);
    }
    // The top items join the tree in one call, with their children already attached, so the view
    // handles one insertion and not one for each item. From here on the tree owns them.
    m_impl->tree->addTopLevelItems(tops);
    // Adding items only schedules the layout; do it now, as a shown tree does before it is used, so
    // that expanding an item lays out its rows at once.
    m_impl->tree->doItemsLayout();
}

void CageQtTreeWidgetYardstick::ExpandAll()
{
    // Parents come before their children, so a middle item is already showing when it is expanded
    // and its leaves are laid out then.
    for (QTreeWidgetItem* item : m_impl->containers)
        item->setExpanded(true);
}

void CageQtTreeWidgetYardstick::CollapseAll()
{
    // Runs backwards so that middle items close while their parent is still open, each one
    // removing its own rows.
    for (auto it = m_impl->containers.rbegin(); it != m_impl->containers.rend(); ++it)
        (*it)->setExpanded(false);
}

void CageQtTreeWidgetYardstick::SelectAll() { m_impl->tree->selectAll(); }

void CageQtTreeWidgetYardstick::ClearSelection() { m_impl->tree->clearSelection(); }

void CageQtTreeWidgetYardstick::RenderScreen()
{
    m_impl->image.fill(Qt::white);
    m_impl->tree->render(&m_impl->image);
}

void CageQtTreeWidgetYardstick::Clear()
{
    // The pointers go first, because clearing the tree deletes the items they refer to.
    m_impl->containers.clear();
    m_impl->tree->clear();
}

int CageQtTreeWidgetYardstick::CountItems() const
{
    int count = 0;
    // The iterator also visits items under collapsed parents, so this counts the whole tree
    // whatever is expanded.
    for (QTreeWidgetItemIterator it(m_impl->tree); *it; ++it)
        ++count;
    return count;
}

int CageQtTreeWidgetYardstick::CountLaidOutRows() const
{
    const QScrollBar* bar = m_impl->tree->verticalScrollBar();
    if (bar->maximum() > 0)
        return bar->maximum() + bar->pageStep();
    // Every row fits the view: walk them, few as they are.
    int count = 0;
    // indexBelow steps to the next row on display and skips the children of collapsed items. An
    // empty tree has no valid first index and answers 0.
    for (QModelIndex row = m_impl->tree->model()->index(0, 0); row.isValid(); row = m_impl->tree->indexBelow(row))
        ++count;
    return count;
}

int CageQtTreeWidgetYardstick::CountSelectedItems() const { return static_cast<int>(m_impl->tree->selectedItems().size()); }

bool CageQtTreeWidgetYardstick::RenderedSomething() const
{
    // Any pixel that differs from the top left one counts as drawing, so an image of one flat
    // colour answers false. RenderScreen must have run before, since the constructor does not fill
    // the image.
    const QRgb first = m_impl->image.pixel(0, 0);
    for (int y = 0; y < m_impl->image.height(); ++y)
        for (int x = 0; x < m_impl->image.width(); ++x)
            if (m_impl->image.pixel(x, y) != first)
                return true;
    return false;
}
