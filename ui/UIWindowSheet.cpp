/*
 * Shows a window as a sheet on the window that carries its parent element, or as a plain window
 * when it has no parent. The carrier is looked up afresh through the weak parent pointer at each
 * change of visibility, and its platform window begins the sheet. When the carrier closes, the
 * sheet hides itself and posts "Close" to itself.
 */
#include "ui/UIWindowSheet.h"

#include "concurrency/CXMessagePost.h"
#include "foundation/CXDebug.h"

UIWindowSheet::UIWindowSheet(UIElement* parent) : m_parentElement(parent)
{
    // A sheet has no close button: it ends through its own buttons.
    if (parent)
        SetClosable(false);
}

UIWindowSheet::~UIWindowSheet() { m_parentElement = nullptr; }

CXMessageTarget* UIWindowSheet::GetMessageParent() { return m_parentElement.Get(); }

CXUIWindow* UIWindowSheet::GetCarrierWindow() const
{
    UIElement* parent = m_parentElement.Get();
    if (!parent)
        return nullptr;
    if (auto* carrier = dynamic_cast<CXUIWindow*>(parent))
        return carrier;
    return GetParentWindowForUIElement(parent);
}

void UIWindowSheet::SetVisibility(bool visible)
{
    UIElement* parent = m_parentElement.Get();
    if (!parent) {
        CXUIWindow::SetVisibility(visible);
        return;
    }
    if (!parent->GetVisibility()) {
        CXDebugBreak("UIWindowSheet::SetVisibility> can't show a sheet on an invisible parent");
        CXUIWindow::SetVisibility(visible);
        return;
    }
    // CXUIWindow's version is passed over here, since the platform window has to come up through
    // BeginSheet and not as an ordinary window.
    UIElement::SetVisibility(visible);
    if (!m_platformWindow)
        return;
    CXUIWindow* carrier = GetCarrierWindow();
    if (!carrier || !carrier->GetPlatformWindow()) {
        CXUIWindow::SetVisibility(false);
        return;
    }
    // EndSheet goes to the window the sheet is attached to at this moment, not to the carrier just
    // looked up; a sheet attached to none is ordered out.
    if (visible)
        carrier->GetPlatformWindow()->BeginSheet(m_platformWindow);
    else if (NSWindowCage* sheetParent = m_platformWindow->GetSheetParent())
        sheetParent->EndSheet(m_platformWindow);
    else
        m_platformWindow->OrderOut();
}

void UIWindowSheet::WindowCarrierDidClose()
{
    // Hidden already; its own close comes on the next tick, outside the carrier's destruction.
    UIElement::SetVisibility(false);
    CXMessagePostTask::Get()->PostMessage(this, new CXMessage("Close", this), CXMessagePost::Context(), 0);
}
