// UIDateTimeControl: a native date and time entry field (NSDatePickerCage) in local time. The caller
// chooses the elements shown (SetDisplayFlags: 0x1 date, 0x2 hours and minutes, 0x4 date only, which
// overrides 0x2) and sets and reads the value as a CXTimestamp; the field holds whole seconds, so
// milliseconds are truncated toward zero (1999 ms reads back as 1000, -1500 ms is set as -1 s).
//
// Every change the user makes in the field sends "UIDateTimeControl::value-changed" (the control as
// source) to the control, which passes it up to its parents; values set by the program send nothing.
// The field stays hidden until the control's hierarchy is shown. Main thread only.
#pragma once

#include "ui/CXUIControl.h"

#include <cstdint>

class NSDatePickerCage;

class UIDateTimeControl : public CXUIControl {
public:
    static constexpr unsigned int kShowDate = 0x1;
    static constexpr unsigned int kShowTime = 0x2;
    static constexpr unsigned int kShowDateOnly = 0x4;

    UIDateTimeControl();
    ~UIDateTimeControl() override;

    CXResultCode Message(const CXMessage& message) override;
    void NotifyHierarchyVisibilityChanged(bool visible) override;
    // The field follows the hierarchy's visibility from the start, not only the element's own flag.
    void CreateSystemContext() override;
    void CreateCarbonViewRef() override;
    void DestroyCarbonViewRef() override;

    void SetDisplayFlags(unsigned int flags);
    // Milliseconds since 1970-01-01 UTC.
    void SetTimestamp(long long milliseconds);
    long long GetTimestamp() const;

    NSDatePickerCage* GetNativePicker() const;
};
