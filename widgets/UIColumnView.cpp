/*
 * Draws a row of column headers and turns presses and drags on it into resizing, reordering,
 * sorting and icon clicks, which it reports to the parents by messages. The order of m_columns is
 * the order on screen; hidden columns keep their place in it but take no room. Draw and HitColumn
 * both start at minus the scroll position and add up the visible widths, so they must be changed
 * together. Track keeps the state of one press in members that ResetTracking clears on release, on
 * cancel and when the columns are cleared.
 */
#include "widgets/UIColumnView.h"

#include "datanodes/DNTree.h"
#include "system/CXDataFilePath.h"
#include "ui/CageGraf.h"
#include "ui/UIBitmap.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The pointer may be this far past a column's right edge and still hold it; this far inside it the
// press is on the edge.
constexpr int kEdgeZone = 3;
// A press turns into a move beyond this many points sideways, or this many up or down.
constexpr int kMoveThresholdX = 3;
// Tested with >= where the sideways limit uses >, so in whole points both take effect at a
// distance of 4.
constexpr int kMoveThresholdY = 4;
constexpr int kIconSize = 16;
// Icon size plus gap, 16 + 8, so neighbouring icons stand as far apart as the first one does from
// the title.
constexpr int kIconStep = 24;
constexpr int kIconGap = 8;
constexpr int kTitleOffset = 8;

struct IconFile {
    uint32_t flag;
    const char* file;
};
// The order here is the order of the icons from left to right, for drawing and for hit testing
// alike.
constexpr IconFile kIconFiles[] = {
    {UIColumnView::kIconZoomIn, "zoom-in-icon.bmp"},
    {UIColumnView::kIconZoomOut, "zoom-out-icon.bmp"},
    {UIColumnView::kIconMoreOnLeft, "more-on-left.bmp"},
    {UIColumnView::kIconMoreOnRight, "more-on-right.bmp"},
};

}  // namespace

UIColumnView::UIColumnView()
    : m_horizontalAxis(this), m_insertTitle("Insert Column"), m_removeTitle("Remove Column")
{
    m_columns.SetBlockSize(128);
    m_textStyle.m_fontName = CXString("System Font Regular");
    m_textStyle.m_size = 11;
    // Needed after the fields of a style are changed; the places that switch m_bold do the same.
    m_textStyle.FlushStyle();
    SetDoesAcceptKeyboardFocus(false);
    SetDoesWantActivatedMessage(true);
}

UIColumnView::~UIColumnView() { SaveSettings(); }

void UIColumnView::Activated(bool) {}

// The maximum is applied last and so wins over a larger minimum: with minimum 50 and maximum 40
// the result is 40 for any width. A maximum of 0 is a real limit.
int UIColumnView::ClampWidth(const Column& column, int width)
{
    width = std::max(width, column.minimumWidth);
    // A negative maximum is no maximum: a width of -1 would make the column vanish.
    if (column.maximumWidth >= 0)
        width = std::min(width, column.maximumWidth);
    return width;
}

// The notice carries nothing but its name and this view as the source; a handler asks the view for
// the new state, for example through GetSortColumnDetails.
void UIColumnView::SendToSelf(const char* name)
{
    CXMessage message{CXString(name), this};
    (void)Message(message);  // a notice for the parents; nobody answering is fine
}

// --- Columns ---

void UIColumnView::AddColumn(const Column& column)
{
    Column added = column;
    // The caller's sortKey and ascending are overwritten: a column added to an empty list becomes
    // the sort column, later ones do not. The count must be read before Append.
    added.sortKey = m_columns.GetCount() == 0;
    added.ascending = true;
    m_columns.Append(added);
    Invalidate();
}

void UIColumnView::Clear()
{
    if (m_columns.GetCount() == 0)
        return;
    // Must come before RemoveAll, while the columns are still there to be saved. The early return
    // above keeps an already empty view from saving.
    SaveSettings();
    ResetTracking();
    m_columns.RemoveAll();
    Invalidate();
}

int UIColumnView::GetTotalColumnWidth() const
{
    int total = 0;
    for (const Column& column : m_columns)
        if (column.visible)
            total += column.width;
    return total;
}

// The last visible column is stretched to fill the view: with a view 300 wide and columns of 100
// and 80, the second one answers max(80, 300 - 100) = 200. Any other visible column answers its
// stored width, and a hidden column or a bad index answers 0.
int UIColumnView::GetColumnWidth(int index) const
{
    if (index < 0 || static_cast<unsigned long>(index) >= m_columns.GetCount() || !m_columns[index].visible)
        return 0;
    int others = 0;
    bool followed = false;
    for (unsigned long i = 0; i < m_columns.GetCount(); ++i) {
        if (!m_columns[i].visible || i == static_cast<unsigned long>(index))
            continue;
        others += m_columns[i].width;
        followed = followed || i > static_cast<unsigned long>(index);
    }
    if (followed)
        return m_columns[index].width;
    return std::max(m_columns[index].width, GetWidth() - others);
}

int UIColumnView::GetColumnWithColumnID(int32_t id) const
{
    for (unsigned long i = 0; i < m_columns.GetCount(); ++i)
        if (m_columns[i].visible && m_columns[i].id == id)
            return static_cast<int>(i);
    return -1;
}

// An unknown or hidden id becomes index -1, which GetColumnWidth answers with 0.
int UIColumnView::GetColumnWidthForColumnID(int32_t id) const { return GetColumnWidth(GetColumnWithColumnID(id)); }

// Unlike GetColumnWithColumnID this also finds hidden columns.
int UIColumnView::FindColumnIndexByColumnID(int32_t id) const
{
    for (unsigned long i = 0; i < m_columns.GetCount(); ++i)
        if (m_columns[i].id == id)
            return static_cast<int>(i);
    return -1;
}

bool UIColumnView::IsColumnIDVisible(int32_t id) const
{
    const int index = FindColumnIndexByColumnID(id);
    return index >= 0 && m_columns[index].visible;
}

// Gives at most one entry. When the sort column is hidden, the list stays empty and the answer is
// false.
bool UIColumnView::GetSortColumnDetails(std::vector<SortColumnInfo>& out) const
{
    out.clear();
    for (const Column& column : m_columns) {
        if (column.visible && column.sortKey) {
            out.push_back({column.id, column.ascending});
            return true;
        }
    }
    return false;
}

// Compares addresses, so the column passed in must be the element of m_columns itself; a copy
// would never match.
bool UIColumnView::IsMouseDownOnColumnIcon(const Column& column, uint32_t icon) const
{
    return (m_pressedIcon & icon) != 0 && m_pressedColumn >= 0 &&
           static_cast<unsigned long>(m_pressedColumn) < m_columns.GetCount() && &m_columns[m_pressedColumn] == &column;
}

// Here x counts from the column's left edge, not the view's. With a title ending at 60, the first
// icon shown covers 68 to 83 and the second 92 to 107; the gap between them hits nothing.
uint32_t UIColumnView::FindIconAtPoint(int index, int x) const
{
    if (index < 0 || static_cast<unsigned long>(index) >= m_columns.GetCount())
        return 0;
    const Column& column = m_columns[index];
    if (column.iconFlags == 0)
        return 0;
    CXAutoReference<CageGraf> graf = GetCageGraf();
    if (!graf)
        return 0;
    // Works on a copy because this method is const and DrawColumn may have left m_textStyle bold.
    CXTextStyle style(m_textStyle);
    if (style.m_bold) {
        style.m_bold = 0;
        style.FlushStyle();
    }
    const int titleX = column.titleIndent + kTitleOffset;
    const int end = static_cast<int>(graf->GetTextDimensions(column.title, titleX, 0, 10000, 1, style).right);
    int left = end + kIconGap;
    for (const IconFile& icon : kIconFiles) {
        if (!(column.iconFlags & icon.flag))
            continue;
        if (left <= x && x < left + kIconSize)
            return icon.flag;
        left += kIconStep;
    }
    return 0;
}

// --- Drawing ---

void UIColumnView::Draw(CageGraf* graf)
{
    graf->PaintBox(graf->GetClip(Box2i(0, 0, GetWidth(), GetHeight())), CXColor(1, 1, 1));
    int x = -static_cast<int>(m_horizontalAxis.m_position);
    for (const Column& column : m_columns) {
        if (!column.visible)
            continue;
        DrawColumn(graf, Box2i(x, 0, x + column.width, GetHeight()), column);
        x += column.width;
    }
    graf->PaintLine(Vector2i(0, GetHeight() - 1), Vector2i(GetWidth(), GetHeight() - 1), CXColor(0.8f, 0.8f, 0.8f));
}

void UIColumnView::DrawColumn(CageGraf* graf, const Box2i& box, const Column& column)
{
    const bool bold = graf->GetFlags().IsAnySet(0x1);
    // The style is flushed only when the weight really changes, so columns drawn alike do not
    // rebuild it each time.
    if (static_cast<bool>(m_textStyle.m_bold) != bold) {
        m_textStyle.m_bold = bold ? 1 : 0;
        m_textStyle.FlushStyle();
    }
    // A fixed sample is measured instead of the title, so that all titles sit at the same height
    // whatever letters they hold.
    const Box2f sample = graf->GetTextDimensions("1WMmw_", 0, 0, 10000, 1, m_textStyle);
    const int boxHeight = box.bottom - box.top;
    const int x = box.left + column.titleIndent + kTitleOffset;
    // For a sample 14 high in a box of 24 this is min(38 / 2, 20) - 3 = 16 below the top. In a box
    // of 16 the second limit takes over: min(15, 12) - 3 = 9.
    const int y = box.top + std::min(static_cast<int>(sample.bottom - sample.top + static_cast<float>(boxHeight)) / 2,
                                     boxHeight - 4) - 3;
    // The 10 is the title offset of 8 plus 2 points of room before the right edge. In a very
    // narrow column it goes negative, so it is raised to 0 before the cast to unsigned.
    const int maximumWidth = box.right - box.left - column.titleIndent - 10;
    graf->DrawTextWithMaximumWidth(x, y, column.title, m_textStyle, static_cast<unsigned>(std::max(maximumWidth, 0)));
    graf->PaintLine(Vector2i(box.right, 2), Vector2i(box.right, GetHeight() - 3), CXColor(0.7f, 0.7f, 0.7f));
    if (column.iconFlags == 0)
        return;
    // This is the end of the full title, even if it was drawn shortened, so in a narrow column the
    // icons fall past the right edge and are left out below.
    const int end = static_cast<int>(graf->GetTextDimensions(column.title, x, y, 10000, 1, m_textStyle).right);
    const int middle = (box.top + box.bottom) / 2;
    Box2i icon(end + kIconGap, middle - kIconSize / 2, end + kIconGap + kIconSize, middle + kIconSize / 2);
    for (const IconFile& file : kIconFiles) {
        if (!(column.iconFlags & file.flag))
            continue;
        // A pressed icon vanishes until the release.
        if (icon.right <= box.right && !IsMouseDownOnColumnIcon(column, file.flag)) {
            CXAutoReference<UIBitmap> bitmap = UIBitmap::LoadUIBitmap(GetDataFilePath(file.file));
            if (bitmap)
                graf->DrawBitmap(*bitmap, icon, CXColor(1, 1, 1));
        }
        // Moves on even when the icon was not drawn, so the others keep their places, as
        // FindIconAtPoint expects.
        icon.left += kIconStep;
        icon.right += kIconStep;
    }
}

// --- Mouse ---

int UIColumnView::HitColumn(int x, int extra, int& left) const
{
    int columnLeft = -static_cast<int>(m_horizontalAxis.m_position);
    for (unsigned long i = 0; i < m_columns.GetCount(); ++i) {
        const Column& column = m_columns[i];
        if (!column.visible)
            continue;
        const int right = columnLeft + column.width;
        // The first match wins, so the border and the extra points belong to the column on the
        // left: with two columns 100 wide, no scrolling and an extra of 3, x = 103 is still column
        // 0 and 104 is column 1.
        if (columnLeft <= x && x <= right + extra) {
            left = columnLeft;
            return static_cast<int>(i);
        }
        columnLeft = right;
    }
    left = 0;
    return -1;
}

void UIColumnView::ResetTracking()
{
    m_resizing = false;
    m_moving = false;
    m_pressPoint = Vector2i(0, 0);
    m_pressedColumn = -1;
    m_targetColumn = -1;
    m_pressedIcon = 0;
}

bool UIColumnView::Track(Vector2i point, const KeyboardModifiers&, UICCTrackingEventKind kind)
{
    int left = 0;
    const int hit = HitColumn(point.x, kEdgeZone, left);
    // For a column from 0 to 100 the edge runs from 98 to 103, the last three points coming from
    // the extra passed to HitColumn.
    const bool onEdge = hit >= 0 && point.x > left + m_columns[hit].width - kEdgeZone;
    switch (kind) {
    case kTrackPress:
    case kTrackPressRepeated:
        m_pressedColumn = hit;
        m_targetColumn = hit;
        m_pressPoint = point;
        if (onEdge) {
            m_resizing = true;
            m_targetColumn = -1;
        } else {
            // A press beside the columns passes -1 here and gets 0, no icon.
            m_pressedIcon = FindIconAtPoint(hit, point.x - left);
        }
        Invalidate();
        break;
    case kTrackDrag:
        if (m_resizing) {
            if (m_pressedColumn < 0)
                break;
            const int dx = point.x - m_pressPoint.x;
            if (dx == 0)
                break;
            Column& column = m_columns[m_pressedColumn];
            column.width += dx;
            m_pressPoint = point;
            // A clamped edge stays put: the pointer must travel back over it before it moves again.
            if (column.width < column.minimumWidth) {
                // Example: pressed at 60 on a column 60 wide with minimum 50, then dragged to 30.
                // The width would be 30, so it is set to 50 and the press point to 30 + 20 = 50.
                // The column grows again only once the pointer is past 50.
                m_pressPoint.x += column.minimumWidth - column.width;
                column.width = column.minimumWidth;
            } else if (column.maximumWidth >= 0 && column.width > column.maximumWidth) {
                m_pressPoint.x -= column.width - column.maximumWidth;
                column.width = column.maximumWidth;
            }
            Invalidate();
            // Must follow the clamping, since the scroll range is computed from the stored widths.
            m_horizontalAxis.RecalcScrollRange();
            m_settingsChanged = true;
            SendToSelf("UIColumnView-column-position-change");
            break;
        }
        m_targetColumn = hit;
        if (m_pressedColumn >= 0 && (std::abs(point.x - m_pressPoint.x) > kMoveThresholdX ||
                                     std::abs(point.y - m_pressPoint.y) >= kMoveThresholdY))
            m_moving = true;
        if (!m_moving || hit < 0 || hit == m_pressedColumn)
            break;
        {
            const int pressedWidth = m_columns[m_pressedColumn].width;
            // The column moves only if the pointer will lie over it afterwards. Take a column 50
            // wide dragged right over a neighbour 100 wide at 50 to 150: the move waits for x =
            // 100. Moving at 60 would leave the pointer over the neighbour, now at 0 to 100, and
            // further drags could swap the two back and forth.
            const bool move = hit < m_pressedColumn ? point.x <= left + pressedWidth
                                                    : point.x >= left + m_columns[hit].width - pressedWidth;
            if (!move)
                break;
            // A copy, because the element is removed before it is inserted again.
            const Column moved = m_columns[m_pressedColumn];
            m_columns.Remove(static_cast<unsigned long>(m_pressedColumn));
            // Index hit is right in both directions: in A B C, moving A onto B first leaves B C,
            // and inserting before 1 gives B A C.
            m_columns.InsertBefore(static_cast<unsigned long>(hit), moved);
            // The pressed index must follow the column, or the next drag would move its neighbour.
            m_pressedColumn = hit;
            Invalidate();
            m_settingsChanged = true;
            SendToSelf("UIColumnView-column-position-change");
        }
        break;
    case kTrackRelease:
        if (m_pressedIcon != 0) {
            // The release must be on the same icon of the same column. Otherwise nothing is sent,
            // and the press does not fall through to sorting either.
            if (hit >= 0 && hit == m_pressedColumn && FindIconAtPoint(hit, point.x - left) == m_pressedIcon) {
                auto* message = new CXMessageDNValueParam(CXString("UIColumnView-icon-click"), this);
                // Takes over the new message, so it is released at the end of this block, after
                // the parents have seen it.
                CXAutoReference<CXMessageDNValueParam> hold = CXAutoReference<CXMessageDNValueParam>::SwallowNew(message);
                message->SetByKey(DNRawData("column-id"), DNRawData::FromInt(m_columns[hit].id));
                message->SetByKey(DNRawData("icon-flag"), DNRawData::FromInt(static_cast<int32_t>(m_pressedIcon)));
                (void)Message(*message);  // a notice for the parents
            }
        } else if (m_pressedColumn >= 0 && !m_resizing && !m_moving && m_columns[m_pressedColumn].sortable) {
            Column& pressed = m_columns[m_pressedColumn];
            if (pressed.sortKey) {
                pressed.ascending = !pressed.ascending;
            } else {
                // Runs over hidden columns too, so that one sort key remains.
                for (Column& column : m_columns)
                    column.sortKey = false;
                pressed.sortKey = true;
                pressed.ascending = true;
            }
            m_settingsChanged = true;
            SendToSelf("UIColumnView-sort-order-change");
        }
        // Comes after the branches above because they read the pressed state; the redraw then
        // brings a pressed icon back.
        ResetTracking();
        Invalidate();
        break;
    case kTrackCancel:
        // Only the press is dropped: widths and order already changed by dragging stay as they
        // are.
        ResetTracking();
        Invalidate();
        break;
    default:
        break;
    }
    return true;
}

// --- Scrolling ---

bool UIColumnView::SuggestScrollRange(const ScrollAxisRef& axis, double& minimum, double& maximum, double& page)
{
    minimum = 0;
    // The axis is recognised by its address; any other one gets an empty range and false.
    if (&axis != &m_horizontalAxis) {
        maximum = 0;
        page = 0;
        return false;
    }
    // With 500 points of visible columns in a view of 300 the position can go up to 200; when
    // everything fits, the maximum is 0 rather than negative.
    maximum = std::max(0, GetTotalColumnWidth() - GetWidth());
    page = GetWidth();
    return true;
}

// A redraw is enough, since Draw and HitColumn read the position from the axis each time.
void UIColumnView::ScrollChanged(const ScrollAxisRef&) { Invalidate(); }
