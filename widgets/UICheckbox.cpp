/*
 * Ties the element to its native check box. Titles are kept in the element as well as passed on,
 * so a view created later still gets them, while the value is read from and written to the native
 * box alone.
 */
#include "widgets/UICheckbox.h"

#include "concurrency/CXSafePointer.h"
#include "platform/qt/NSButtonCageCheckbox.h"

UICheckbox::UICheckbox() = default;

UICheckbox::~UICheckbox() = default;

NSButtonCageCheckbox* UICheckbox::GetNativeCheckbox() const
{
    // Null until CreateCarbonViewRef has run, which is why the callers test the result.
    return static_cast<NSButtonCageCheckbox*>(m_nativeNSView);
}

void UICheckbox::SetTitle(const CXString& title)
{
    UIElement::SetTitle(title);
    if (NSButtonCageCheckbox* box = GetNativeCheckbox())
        box->SetTitle(title);
}

void UICheckbox::SetCheckValue(bool on)
{
    if (NSButtonCageCheckbox* box = GetNativeCheckbox())
        box->SetState(on ? NSButtonCageCheckbox::kOn : NSButtonCageCheckbox::kOff);
}

bool UICheckbox::GetCheckValue() const
{
    NSButtonCageCheckbox* box = GetNativeCheckbox();
    return box && box->GetState() == NSButtonCageCheckbox::kOn;
}

void UICheckbox::CreateCarbonViewRef()
{
    NSButtonCageCheckbox* box = NSButtonCageCheckbox::Create(CageFrame(m_x, m_y, m_width, m_height));
    m_nativeNSView = box;
    box->SetTitle(GetTitle());
    box->SetState(NSButtonCageCheckbox::kOff);
    box->SetAction(AddSelector(this, "click"));
    // The filter holds a safe pointer instead of this, so a press arriving after the control is
    // gone finds null and is refused.
    CXSafePointer<UICheckbox> self(this);
    box->SetPressFilter([self]() {
        UICheckbox* control = self.Get();
        if (!control)
            return false;
        CXResultCode result = control->Message(CXMessage("preclick", control));
        return result == CXResultCode::OK || result == CXResultCode::NotImplemented;
    });
}
