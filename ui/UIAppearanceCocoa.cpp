/*
 * Supplies the native appearance and its implementation as static objects, and installs the
 * delivery of native actions during static initialisation. Ownership is checked against the real
 * current thread, not a fiber's effective one, because the constructor passes false for that
 * choice.
 */
#include "ui/UIAppearanceCocoa.h"

#include "concurrency/CXSelectorObjectiveCHost.h"
#include "platform/qt/CageFont.h"
#include "ui/CXMessageNativeEvent.h"
#include "ui/CXTextStyle.h"

namespace {

UIAppearanceCocoa_Implementation s_UIAppearanceCocoa_Implementation;
UIAppearanceCocoa s_appearanceCocoa;

// Native actions fired while a platform event is handled reach elements as native-event messages. Only a
// function pointer is stored: no platform object is made before main.
const bool s_nativeEventDeliveryInstalled = [] {
    CXSelectorObjectiveC::SetNativeEventDelivery(&CXMessageNativeEvent::DeliverActionAsNativeEvent);
    return true;
}();

constexpr uint32_t kDefaultTextSize = 12;

} // namespace

UIAppearanceCocoa::UIAppearanceCocoa()
    : UIAppearance(CXColor(0.95f, 0.95f, 0.95f, 1.0f), &s_UIAppearanceCocoa_Implementation, kMainThread, false)
{
    (void)s_nativeEventDeliveryInstalled;
}

CXTextStyle UIAppearanceCocoa::GetEffectiveTextStyleFor(const CXTextStyle& style) const
{
    CXTextStyle effective(style);
    bool changed = false;
    // An empty name and a size of 0 mean unset, and each is filled in on its own: a style with no
    // name and size 14 gets the system font name and keeps 14.
    if (effective.m_fontName.IsEmpty()) {
        effective.m_fontName = CageFont::kSystemFontName;
        changed = true;
    }
    if (effective.m_size == 0) {
        effective.m_size = kDefaultTextSize;
        changed = true;
    }
    // The fields are assigned directly, so one FlushStyle call follows both changes; a style that
    // was already complete skips it.
    if (changed)
        effective.FlushStyle();
    return effective;
}

UIAppearance* UIAppearanceCocoa_Implementation::GetDefaultAppearance() const { return &s_appearanceCocoa; }

UIAppearanceImplementation* UIGetNativeAppearanceImplementation() { return &s_UIAppearanceCocoa_Implementation; }

UIAppearance* UIGetNativeAppearance() { return &s_appearanceCocoa; }
