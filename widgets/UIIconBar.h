// UIIconBar: a custom-drawn row of small named icons, like a compact toolbar. Icon i is a 16 x 16
// picture in the box (6 + 20i, 2, 22 + 20i, 18); clicking it posts a message named after the icon to
// the bar for the next idle tick, so it goes up to the bar's owner from there.
//
// A click is a press and a release over the same icon: dragging away and back still counts (once),
// a release over another icon posts nothing. While pressed, the icon is darkened only while the
// pointer is over it. Only x decides which icon is hit, and the 4 points left of the first icon count
// as the first icon. An icon whose file is missing or undecodable keeps its place as a light-red
// square and still posts its name.
//
// Transparent (no background of its own), never keyboard focus. Main thread only.
#pragma once

#include "foundation/CXReferenceCount.h"
#include "foundation/CXString.h"
#include "system/CXFilePath.h"
#include "ui/UIBitmap.h"
#include "ui/UICustomControl.h"

#include <cstdint>
#include <utility>
#include <vector>

class UIIconBar : public UICustomControl {
public:
    UIIconBar();
    ~UIIconBar() override;

    // Loads a "bmp" or "raw" picture (by the path's extension) and appends it under the name.
    void AddIcon(const CXFilePath& path, const CXString& name);
    // Removes every icon; a press in progress keeps its indexes until it ends.
    void Clear();

    void Draw(CageGraf* graf) override;
    bool Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind) override;
    CageRegion GetControlRegion(RegionEnum kind) const override;

    // The icon under x, or -1.
    int32_t GetIconIndexAt(int x) const;
    static Box2i GetIconBox(int32_t index);
    size_t CountIcons() const { return m_icons.size(); }
    // Whether the icon's picture loaded.
    bool HasPicture(size_t index) const { return index < m_icons.size() && m_icons[index].first; }
    int32_t GetPressedIcon() const { return m_pressed; }
    int32_t GetHoveredIcon() const { return m_hovered; }

private:
    std::vector<std::pair<CXAutoReference<UIBitmap>, CXString>> m_icons;
    int32_t m_pressed = -1;
    int32_t m_hovered = -1;
};
