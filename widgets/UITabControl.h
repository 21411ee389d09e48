// UITabControl: a native tab view (NSTabViewCage) with one page per tab. Each page is a UIPanorama that
// the control makes with scrolling off and a fixed size, laid over the tab view's content area; the
// pages are children of the control's parent, not of the control, and are shown only while their tab
// is selected (the first page starts visible).
//
// The control keeps a list of its pages but does not own them: they die with the parent. Moving or
// resizing the control places every page over the new content area. A user's choice of tab shows its
// page and sends no message. Main thread only.
#pragma once

#include "ui/CXUIControl.h"

#include <vector>

class NSTabViewCage;
class UIPanorama;

class UITabControl : public CXUIControl {
public:
    UITabControl();
    ~UITabControl() override;

    void UpdateBounds() override;
    void CreateCarbonViewRef() override;
    void DestroyCarbonViewRef() override;

    // Adds a tab with the title and answers its new page.
    UIPanorama* CreateTab(const CXString& title);
    void SelectIndexedTab(unsigned int index);

    const std::vector<UIElement*>& GetPages() const { return m_pages; }
    NSTabViewCage* GetNativeTabView() const;

private:
    // Shows exactly the page at the index.
    void ShowPage(unsigned int index);

    std::vector<UIElement*> m_pages;
};
