// The column view's context menu (hide and show columns) and its layout in the application settings.
#include "widgets/UIColumnView.h"

#include "datanodes/DNMemory.h"
#include "ui/CXMenu.h"
#include "ui/CXMenuMessage.h"
#include "widgets/CXMessageContextualMenu.h"

#include <algorithm>
#include <memory>

namespace {

// Set as the submenu's title and compared with the source ID in Message, which is how a choice
// from this submenu is told from other "menu-select" messages.
const char* const kInsertMenuTitle = "menu-insert-column";
const char* const kRemoveCommand = "contextual-menu-remove-column";

}  // namespace

bool UIColumnView::ContextualMenuClick(Vector2i point, Vector2i screenPoint)
{
    int left = 0;
    // Inside the column only: no edge zone past its right side here.
    const int index = HitColumn(point.x, -1, left);
    auto insertMenu = std::make_unique<CXMenu>(this);
    insertMenu->SetTitle(CXString(kInsertMenuTitle));
    insertMenu->SetHierarchical();
    // Items are added in column order under the same test that InsertColumnWithHiddenColumnIndex
    // uses, so an item's index is the n it expects. Change both filters together.
    for (const Column& column : m_columns)
        if (column.listed && !column.visible)
            (void)insertMenu->AddMenuItem(column.title, CXString(), 0);
    CXMenu menu(this);
    menu.SetHierarchical();
    if (index >= 0 && m_columns[index].removable)
        (void)menu.AddMenuItem(m_removeTitle, CXString(kRemoveCommand), 0);
    // The menu gets the submenu through release(); an empty submenu stays with the unique_ptr and
    // is destroyed on return.
    if (insertMenu->CountMenuItems() > 0)
        (void)menu.AddMenuItem(m_insertTitle, insertMenu.release(), nullptr);
    CXMessageContextualMenu prepare(this, &menu, index);
    (void)Message(prepare);  // owners add their items; nobody answering is fine
    // The remove command carries no column, so Message reads it from here while the menu is open.
    // It must be set before tracking starts and reset only afterwards.
    m_pressedColumn = index;
    // Returns once the menu has closed; a choice has been handled by then.
    (void)menu.TrackAsContextualMenu(screenPoint, nullptr);
    m_pressedColumn = -1;
    return true;
}

CXResultCode UIColumnView::Message(const CXMessage& message)
{
    const CXString& name = message.GetMessage();
    if (name == "menu-select" && message.GetSourceID() == kInsertMenuTitle) {
        if (auto* choice = dynamic_cast<const CXMenuMessage*>(&message))
            InsertColumnWithHiddenColumnIndex(static_cast<int>(choice->GetIndex()));
        return CXResultCode::OK;
    }
    // An index of -1, as when no column was hit, is ignored by RemoveColumnWithIndex.
    if (name == kRemoveCommand) {
        RemoveColumnWithIndex(m_pressedColumn);
        return CXResultCode::OK;
    }
    return UICustomControl::Message(message);
}

void UIColumnView::InsertColumnWithIndex(int index)
{
    // The sign is tested before the cast, since a negative index would become a huge unsigned one.
    // A column already visible causes no redraw, no message and no pending save.
    if (index < 0 || static_cast<unsigned long>(index) >= m_columns.GetCount() || m_columns[index].visible)
        return;
    m_columns[index].visible = true;
    Invalidate();
    // Set before the message goes out, so a handler that calls SaveSettings at once does store
    // this change.
    m_settingsChanged = true;
    SendToSelf("UIColumnView-column-position-change");
}

void UIColumnView::RemoveColumnWithIndex(int index)
{
    if (index < 0 || static_cast<unsigned long>(index) >= m_columns.GetCount() || !m_columns[index].removable)
        return;
    // Only the flag changes: the column keeps its width and its place in the array, so showing it
    // again puts it back where it was.
    m_columns[index].visible = false;
    Invalidate();
    m_settingsChanged = true;
    SendToSelf("UIColumnView-column-position-change");
}

void UIColumnView::InsertColumnWithHiddenColumnIndex(int n)
{
    if (n < 0)
        return;
    // Counts n down over hidden, listed columns. With columns 2, 3 and 4 hidden and n = 1, column
    // 2 lowers n to 0 and column 3 is shown. An n past the last match does nothing.
    for (unsigned long i = 0; i < m_columns.GetCount(); ++i) {
        if (m_columns[i].visible || !m_columns[i].listed)
            continue;
        if (n == 0) {
            InsertColumnWithIndex(static_cast<int>(i));
            return;
        }
        --n;
    }
}

void UIColumnView::LoadSettings(const CXString& label, const CXApplicationSettingsRef& settings)
{
    // Compares the settings object by identity. A repeated call returns here, so it does not undo
    // changes made since the first load; ReloadSettings forces a restore.
    if (label == m_settingsLabel && settings.Get() == m_settings.Get())
        return;
    m_settingsLabel = label;
    m_settings = settings;
    m_settingsChanged = false;
    ReloadSettings(false);
}

void UIColumnView::ReloadSettings(bool visibility)
{
    if (!m_settings || m_settingsLabel.IsEmpty() || m_columns.GetCount() == 0)
        return;
    DNValueRef tree = m_settings->GetSettingsByLabel(m_settingsLabel);
    // A missing version reads as -1, so an absent layout leaves here too, before any column's
    // visibility is touched.
    if (tree->GetByKey(DNRawData("version"))->GetValue()->AsInt(-1) != 0)
        return;
    for (Column& column : m_columns)
        if (column.removable)
            column.visible = visibility;
    DNValueRef entries = tree->GetByKey(DNRawData("columns"))->GetValue();
    // The slot for the next entry that matches a column. With columns 1, 2, 3 and entries 3, 7, 1,
    // column 3 moves to slot 0, the unknown 7 uses no slot, and column 1 is already at slot 1,
    // giving 3, 1, 2.
    unsigned long position = 0;
    for (DNIteratorRef it = entries->GetFirst(); !it->IsNULL(); it->Inc()) {
        DNValueRef entry = it->GetValue();
        const int index = FindColumnIndexByColumnID(entry->GetByKey(DNRawData("column-id"))->GetValue()->AsInt(0));
        if (index < 0)
            continue;
        Column& column = m_columns[index];
        // A missing width reads as 0 and is raised to the minimum; a saved 900 with a maximum of
        // 200 becomes 200.
        column.width = ClampWidth(column, entry->GetByKey(DNRawData("width"))->GetValue()->AsInt(0));
        column.visible = entry->GetByKey(DNRawData("is-visible"))->GetValue()->AsBool(true);
        column.sortKey = entry->GetByKey(DNRawData("is-sort-key"))->GetValue()->AsBool(false);
        // SaveSettings writes the direction only for a sort key, so other columns come back with
        // ascending false.
        column.ascending = entry->GetByKey(DNRawData("is-ascending-sort"))->GetValue()->AsBool(false);
        // The saved order comes first; columns the layout does not name follow in their old order.
        if (static_cast<unsigned long>(index) > position) {
            // Copied before Remove, because the reference denotes the element being taken out of
            // the array.
            const Column moved = column;
            m_columns.Remove(static_cast<unsigned long>(index));
            m_columns.InsertBefore(position, moved);
        }
        ++position;
    }
    // A hidden column may not stay the sort key, so a restore can leave the view with no key at
    // all.
    for (Column& column : m_columns)
        if (!column.visible)
            column.sortKey = false;
}

void UIColumnView::SaveSettings() const
{
    if (m_settingsLabel.IsEmpty() || !m_settingsChanged || !m_settings)
        return;
    DNValueRef tree = DNValueRef::SwallowNew(new DNMemoryValue());
    // ReloadSettings accepts only version 0; a layout written with another number would be ignored
    // on load.
    tree->SetByKey(DNRawData("version"), DNRawData::FromInt(0));
    DNValueRef entries = tree->GetByKeyAdd(DNRawData("columns"))->GetValueAdd();
    // Hidden columns are written too, and the order of entries is the only record of the column
    // order.
    for (const Column& column : m_columns) {
        DNValueRef entry = entries->AddLast()->GetValueAdd();
        entry->SetByKey(DNRawData("column-id"), DNRawData::FromInt(column.id));
        entry->SetByKey(DNRawData("width"), DNRawData::FromInt(column.width));
        entry->SetByKey(DNRawData("is-sort-key"), DNRawData::FromBool(column.sortKey));
        if (column.sortKey)
            entry->SetByKey(DNRawData("is-ascending-sort"), DNRawData::FromBool(column.ascending));
        entry->SetByKey(DNRawData("is-visible"), DNRawData::FromBool(column.visible));
    }
    m_settings->SetSettingsByLabel(m_settingsLabel, tree);
    m_settingsChanged = false;
}
