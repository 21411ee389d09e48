// NSTabViewCage: the platform's tab view over a QTabWidget: a row of tabs above a framed content area.
// The tabs' contents are not Qt's: each tab has an empty page, and the framework lays its own elements
// over the content rectangle (GetContentRect).
//
// The content rectangle is measured from the view's top-left corner with y growing downwards, the way
// the element tree measures boxes, so a caller adds it to the control's position in its parent. It is
// computed from the style for the view's current size, whether or not the view is shown.
//
// The selection callback runs when the selected tab changes, by the user or by SelectTab, with the new
// index; it does not run while tabs are added. Main thread only.
#pragma once

#include "foundation/CXString.h"
#include "platform/qt/CageView.h"

#include <cstdint>
#include <functional>

class NSTabViewCage : public CageView {
public:
    // A rectangle with its origin at the view's top left, y down.
    struct ContentRect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
    };

    static NSTabViewCage* Create(const CageFrame& frame);
    ~NSTabViewCage() override;

    // Appends a tab with the label; answers its index.
    int32_t AddTab(const CXString& label);
    int32_t CountTabs() const;
    void SelectTab(int32_t index);
    // The selected tab's index, -1 without tabs.
    int32_t GetSelectedTab() const;
    CXString GetTabLabel(int32_t index) const;
    ContentRect GetContentRect() const;
    void SetSelectionCallback(std::function<void(int32_t)> callback) { m_selectionCallback = std::move(callback); }

    // Plays a user's click on the tab at the index.
    void ClickTabForTesting(int32_t index);

private:
    explicit NSTabViewCage(CageViewPrivate* priv);

    std::function<void(int32_t)> m_selectionCallback;
    bool m_addingTab = false;
};
