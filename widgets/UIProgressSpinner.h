// UIProgressSpinner: the framework's busy spinner (an NSProgressIndicatorCage in the spinning style,
// drawn by the platform layer). It spins from the moment its view is made for as long as it exists;
// its users show it while they are busy and hide it afterwards. Sends no messages. Main thread only.
#pragma once

#include "ui/CXUIControl.h"

class NSProgressIndicatorCage;

class UIProgressSpinner : public CXUIControl {
public:
    UIProgressSpinner();
    ~UIProgressSpinner() override;

    void CreateCarbonViewRef() override;
    NSProgressIndicatorCage* GetNativeIndicator() const;
};
