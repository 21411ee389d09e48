// NSDatePickerCage: the platform's date and time entry field (text field and stepper) over a
// QDateTimeEdit, in local time. The value is whole seconds since 1970-01-01 UTC; the elements shown are
// chosen by the platform's element bits (0xE0 year, month and day; 0x0C hours and minutes; 0 none).
//
// The action fires on every change the user makes in the field, and only then: values set by the
// program (SetDateValue) do not fire it. The action object is kept with one reference. Main thread only.
#pragma once

#include "platform/qt/CageView.h"

#include <cstdint>

class CXSelectorObjectiveC;

class NSDatePickerCage : public CageView {
public:
    static constexpr uint32_t kElementsYearMonthDay = 0xE0;
    static constexpr uint32_t kElementsHourMinute = 0x0C;

    static NSDatePickerCage* Create(const CageFrame& frame);
    ~NSDatePickerCage() override;

    void SetDatePickerElements(uint32_t elements);
    uint32_t GetDatePickerElements() const { return m_elements; }
    void SetDateValue(int64_t secondsSince1970);
    int64_t GetDateValue() const;
    void SetAction(CXSelectorObjectiveC* action);

    bool RespondsToSetEnabled() const override { return true; }
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    bool RespondsToSetFont() const override { return true; }

    // The display format the field uses now (Qt's notation).
    CXString GetDisplayFormatForTesting() const;
    // Plays a user's step of the field's current section (as the stepper's arrow does).
    void StepUpForTesting();

private:
    explicit NSDatePickerCage(CageViewPrivate* priv);
    void FireAction();

    uint32_t m_elements = kElementsYearMonthDay;
    CXSelectorObjectiveC* m_action = nullptr;
};
