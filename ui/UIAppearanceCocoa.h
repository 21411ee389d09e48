// UIAppearanceCocoa: the native family's appearance: background (0.95, 0.95, 0.95), owned by the main
// thread (compared with the current thread, not a fiber's effective one), and text styles completed with
// the system font at 12 points where they leave the name or the size unset.
#pragma once

#include "ui/UIAppearance.h"

class UIAppearanceCocoa : public UIAppearance {
public:
    UIAppearanceCocoa();
    // A copy of the style whose empty font name becomes "System Font Regular" and whose size 0 becomes 12.
    CXTextStyle GetEffectiveTextStyleFor(const CXTextStyle& style) const override;
};

class UIAppearanceCocoa_Implementation : public UIAppearanceImplementation {
public:
    UIAppearance* GetDefaultAppearance() const override;
};

// The native family's implementation object and appearance.
UIAppearanceImplementation* UIGetNativeAppearanceImplementation();
UIAppearance* UIGetNativeAppearance();
