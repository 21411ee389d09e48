/*
 * Keeps a native tab view and a list of pages in step by index: the tab at position n belongs to
 * m_pages[n]. A choice made in the native view comes back through the selection callback into
 * SelectIndexedTab, the same route a caller takes, and ends in ShowPage. UpdateBounds adds the
 * native content rectangle to the control's own position to place the pages.
 */
#include "widgets/UITabControl.h"

#include "platform/qt/NSTabViewCage.h"
#include "widgets/UIPanorama.h"

UITabControl::UITabControl() = default;

UITabControl::~UITabControl() = default;

NSTabViewCage* UITabControl::GetNativeTabView() const { return static_cast<NSTabViewCage*>(m_nativeNSView); }

void UITabControl::CreateCarbonViewRef()
{
    NSTabViewCage* view = NSTabViewCage::Create(CageFrame(m_x, m_y, m_width, m_height));
    m_nativeNSView = view;
    // The view dies before the control (DestroyCarbonViewRef clears the callback first).
    view->SetSelectionCallback([this](int32_t index) {
        // Cast to unsigned, -1 would match no page and hide them all.
        if (index < 0)
            return;
        SelectIndexedTab(static_cast<unsigned int>(index));
    });
}

void UITabControl::DestroyCarbonViewRef()
{
    if (NSTabViewCage* view = GetNativeTabView())
        view->SetSelectionCallback(nullptr);
    CXUIControl::DestroyCarbonViewRef();
}

UIPanorama* UITabControl::CreateTab(const CXString& title)
{
    if (NSTabViewCage* view = GetNativeTabView())
        (void)view->AddTab(title);  // the index is the page's place in the list
    auto* page = new UIPanorama();
    page->Init();
    page->SetCompositingHint(UICustomControlBase::kCompositingHintTransparent);
    page->SetDoesSupportScrolling(false, false);
    page->SetFixedVirtualSize(true);
    if (m_parent)
        m_parent->AddChild(page);
    // Tested before the page joins the list, so an empty list means that this is the first page,
    // which stays visible.
    if (!m_pages.empty())
        page->SetVisibility(false);
    m_pages.push_back(page);
    // Gives the new page its place at once; the earlier pages are only set again.
    UpdateBounds();
    return page;
}

void UITabControl::SelectIndexedTab(unsigned int index)
{
    if (NSTabViewCage* view = GetNativeTabView()) {
        if (view->GetSelectedTab() != static_cast<int32_t>(index))
            view->SelectTab(static_cast<int32_t>(index));
    }
    ShowPage(index);
}

void UITabControl::ShowPage(unsigned int index)
{
    // An index past the end matches nothing and leaves every page hidden.
    for (size_t i = 0; i < m_pages.size(); ++i)
        m_pages[i]->SetVisibility(i == index);
}

void UITabControl::UpdateBounds()
{
    CXUIControl::UpdateBounds();
    NSTabViewCage::ContentRect content;
    if (NSTabViewCage* view = GetNativeTabView())
        content = view->GetContentRect();
    for (UIElement* page : m_pages) {
        page->SetBounds(static_cast<int>(m_x + content.x), static_cast<int>(m_y + content.y),
                        static_cast<int>(m_x + (content.x + content.width)),
                        static_cast<int>(m_y + (content.y + content.height)), kAlignNear, kAlignNear);
    }
}
