/*
 * Wraps a native date picker, kept in the inherited m_nativeNSView, and converts between the
 * caller's milliseconds and the picker's seconds. CreateCarbonViewRef makes the picker hidden, and
 * the visibility overrides then match it to the hierarchy. Flags and timestamps live only in the
 * picker: without one, the setters do nothing and GetTimestamp returns 0, so set them after it is
 * created.
 */
#include "widgets/UIDateTimeControl.h"

#include "platform/qt/NSDatePickerCage.h"

UIDateTimeControl::UIDateTimeControl() = default;

UIDateTimeControl::~UIDateTimeControl() = default;

NSDatePickerCage* UIDateTimeControl::GetNativePicker() const { return static_cast<NSDatePickerCage*>(m_nativeNSView); }

CXResultCode UIDateTimeControl::Message(const CXMessage& message) { return UIElement::Message(message); }

void UIDateTimeControl::CreateCarbonViewRef()
{
    NSDatePickerCage* picker = NSDatePickerCage::Create(CageFrame(m_x, m_y, m_width, m_height));
    picker->SetDatePickerElements(NSDatePickerCage::kElementsYearMonthDay);
    picker->SetAction(AddSelector(this, "UIDateTimeControl::value-changed"));
    m_nativeNSView = picker;
    // Shown once the hierarchy is (NotifyHierarchyVisibilityChanged).
    picker->SetHidden(true);
}

void UIDateTimeControl::DestroyCarbonViewRef()
{
    // The action is detached before the base class tears the view down, while the picker is still
    // reachable.
    if (NSDatePickerCage* picker = GetNativePicker())
        picker->SetAction(nullptr);
    CXUIControl::DestroyCarbonViewRef();
}

void UIDateTimeControl::CreateSystemContext()
{
    // The base call comes first, so the visibility set below is the one that lasts.
    CXUIControl::CreateSystemContext();
    if (m_nativeNSView)
        m_nativeNSView->SetHidden(!IsHierarchyVisible());
}

void UIDateTimeControl::NotifyHierarchyVisibilityChanged(bool visible)
{
    CXUIControl::NotifyHierarchyVisibilityChanged(visible);
    if (m_nativeNSView)
        m_nativeNSView->SetHidden(!visible);
}

void UIDateTimeControl::SetDisplayFlags(unsigned int flags)
{
    NSDatePickerCage* picker = GetNativePicker();
    if (!picker)
        return;
    uint32_t elements = 0;
    // Flags 0x3 show date and time, while 0x6 shows the date alone because 0x4 wins over 0x2.
    if (flags & kShowDateOnly) {
        elements = NSDatePickerCage::kElementsYearMonthDay;
    } else {
        if (flags & kShowDate)
            elements |= NSDatePickerCage::kElementsYearMonthDay;
        if (flags & kShowTime)
            elements |= NSDatePickerCage::kElementsHourMinute;
    }
    picker->SetDatePickerElements(elements);
}

void UIDateTimeControl::SetTimestamp(long long milliseconds)
{
    // Integer division truncates toward zero: -1500 ms is -1 s.
    if (NSDatePickerCage* picker = GetNativePicker())
        picker->SetDateValue(milliseconds / 1000);
}

long long UIDateTimeControl::GetTimestamp() const
{
    NSDatePickerCage* picker = GetNativePicker();
    // The cast precedes the multiplication so that the product is computed as long long.
    return picker ? static_cast<long long>(picker->GetDateValue()) * 1000 : 0;
}
