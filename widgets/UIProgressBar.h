// UIProgressBar: the framework's native progress bar (an NSProgressIndicatorCage in the bar style):
// an integer range and value, or an indeterminate busy bar.
//
// The fields are kept here and sent to the native view as they change; without a view only the fields
// change. When the view is made, range, value and animation are applied; the determinacy is not: a new
// view is indeterminate until SetProgressBarDeterminacy is called (every user sets it before showing the
// bar). SetProgressComplete shows the bar full without changing the stored value. Sends no messages.
// Main thread only.
#pragma once

#include "ui/CXUIControl.h"

class NSProgressIndicatorCage;

class UIProgressBar : public CXUIControl {
public:
    UIProgressBar();
    ~UIProgressBar() override;

    void CreateCarbonViewRef() override;

    // True: determinate (the value shows); false: a busy bar.
    void SetProgressBarDeterminacy(bool determinate);
    void SetProgressBarAnimates(bool animates);
    void SetProgressMinimum(int minimum);
    void SetProgressMaximum(int maximum);
    void SetProgressValue(int value);
    void SetProgressComplete();
    // While the bar waits to run busy, shown or not (see NSProgressIndicatorCage::PrepareBusyPainting);
    // cheap when called again soon.
    void PrepareBusyPainting();

    int GetProgressMinimum() const { return m_minimum; }
    int GetProgressMaximum() const { return m_maximum; }
    int GetProgressValue() const { return m_value; }
    bool GetProgressBarAnimates() const { return m_animates; }
    bool IsIndeterminate() const { return m_indeterminate; }
    NSProgressIndicatorCage* GetNativeIndicator() const;

private:
    int32_t m_minimum = 0;
    int32_t m_maximum = 100;
    int32_t m_value = 0;
    bool m_animates = true;
    bool m_indeterminate = false;
};
