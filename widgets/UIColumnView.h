// UIColumnView: the custom-drawn header row of a list: titled columns left to right that the user
// resizes by dragging a column's right edge (3 points either side of it), reorders by dragging a
// column sideways (past 3 points horizontally or 4 vertically), sorts by clicking a sortable column,
// and acts on through small icons drawn after a title. It scrolls horizontally with the list under it
// through a shared scroll axis and reports every change to its parent, at once, as
// "UIColumnView-column-position-change", "UIColumnView-sort-order-change" and "UIColumnView-icon-click"
// (a CXMessageDNValueParam with "column-id" and "icon-flag").
//
// A context menu hides removable columns ("Remove Column") and shows hidden, listed ones again
// ("Insert Column"); its owner may add items on "prepare-contextual-menu". The layout (order, widths,
// visibility, sort key) is saved in the application settings under a label of the owner's choosing
// when it changed: from Clear, from the destructor, or when the owner asks; LoadSettings restores it.
//
// Widths stay within [minimum, maximum] when resized or restored; a negative maximum (the default)
// means no maximum. Hidden columns keep their place in the array and take no room. Main thread only.
#pragma once

#include "datanodes/CXApplicationSettings.h"
#include "foundation/CXArray.h"
#include "ui/CXTextStyle.h"
#include "ui/UICustomControl.h"
#include "widgets/ScrollAxisRef.h"

#include <cstdint>
#include <vector>

class UIColumnView : public UICustomControl, public Scrollable {
public:
    // Icons drawn after a column's title.
    static constexpr uint32_t kIconZoomIn = 1;
    static constexpr uint32_t kIconZoomOut = 2;
    static constexpr uint32_t kIconMoreOnLeft = 4;
    static constexpr uint32_t kIconMoreOnRight = 8;

    struct Column {
        int32_t id = -1;
        CXString title;
        int32_t width = 20;
        int32_t minimumWidth = 20;
        // Negative: no maximum.
        int32_t maximumWidth = -1;
        int32_t titleIndent = 5;
        uint32_t iconFlags = 0;
        bool sortable = false;
        // The user may hide the column; restoring a layout may hide it.
        bool removable = true;
        bool sortKey = false;
        bool ascending = true;
        bool visible = true;
        // A hidden column is offered in the insert submenu.
        bool listed = true;
    };

    struct SortColumnInfo {
        int32_t columnID = 0;
        bool ascending = true;
    };

    UIColumnView();
    // Saves the layout first.
    ~UIColumnView() override;

    // --- Element operations ---
    CXResultCode Message(const CXMessage& message) override;
    void Draw(CageGraf* graf) override;
    bool ContextualMenuClick(Vector2i point, Vector2i screenPoint) override;
    bool Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind) override;
    void Activated(bool active) override;
    // Draws one column into its box; a subclass may draw its columns its own way.
    virtual void DrawColumn(CageGraf* graf, const Box2i& box, const Column& column);

    // --- Scrollable ---
    bool SuggestScrollRange(const ScrollAxisRef& axis, double& minimum, double& maximum, double& page) override;
    void ScrollChanged(const ScrollAxisRef& axis) override;

    // --- Columns ---
    // Appends a copy; only the first column added becomes the sort key; ascending.
    void AddColumn(const Column& column);
    // Saves the layout, then removes every column.
    void Clear();
    unsigned long CountColumns() const { return m_columns.GetCount(); }
    const Column& GetColumn(unsigned long index) const { return m_columns[index]; }
    int GetTotalColumnWidth() const;
    int GetRecommendedHeight() const { return 24; }
    // 0 for -1 or a hidden column; the last visible column reaches the right end of the view.
    int GetColumnWidth(int index) const;
    // The index of the first visible column with the id, or -1.
    int GetColumnWithColumnID(int32_t id) const;
    int GetColumnWidthForColumnID(int32_t id) const;
    // The first column with the id, hidden or not, or -1.
    int FindColumnIndexByColumnID(int32_t id) const;
    bool IsColumnIDVisible(int32_t id) const;
    bool GetSortColumnDetails(std::vector<SortColumnInfo>& out) const;
    bool IsMouseDownOnColumnIcon(const Column& column, uint32_t icon) const;
    // The icon at an x relative to the column's left edge, or 0.
    uint32_t FindIconAtPoint(int index, int x) const;
    ScrollAxisRef& GetHorizontalAxis() { return m_horizontalAxis; }
    bool HasSettingsChanged() const { return m_settingsChanged; }

    // --- Menu and settings ---
    void InsertColumnWithIndex(int index);
    void RemoveColumnWithIndex(int index);
    // Shows the n-th hidden, listed column.
    void InsertColumnWithHiddenColumnIndex(int n);
    void LoadSettings(const CXString& label, const CXApplicationSettingsRef& settings);
    // Restores the saved layout; removable columns take the given visibility unless the layout names
    // them.
    void ReloadSettings(bool visibility);
    void SaveSettings() const;

private:
    // The visible column under x: left <= x <= right + extra; -1 when none. Also its left edge.
    int HitColumn(int x, int extra, int& left) const;
    void ResetTracking();
    void SendToSelf(const char* name);
    // The width within the column's bounds.
    static int ClampWidth(const Column& column, int width);

    ScrollAxisRef m_horizontalAxis;
    CXArray<Column> m_columns;
    CXApplicationSettingsRef m_settings;
    CXString m_settingsLabel;
    // Saving is a const operation that clears this.
    mutable bool m_settingsChanged = false;
    Vector2i m_pressPoint;
    int32_t m_pressedColumn = -1;
    int32_t m_targetColumn = -1;
    uint32_t m_pressedIcon = 0;
    bool m_resizing = false;
    bool m_moving = false;
    CXString m_insertTitle;
    CXString m_removeTitle;
    // mutable: measuring switches the bold face off.
    mutable CXTextStyle m_textStyle;
};
