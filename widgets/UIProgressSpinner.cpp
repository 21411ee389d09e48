/*
 * Makes the spinner's native indicator from the control's bounds, after releasing any earlier one,
 * and starts it unconditionally, with no stored animation flag such as UIProgressBar has.
 */
#include "widgets/UIProgressSpinner.h"

#include "platform/qt/NSProgressIndicatorCage.h"

UIProgressSpinner::UIProgressSpinner() = default;

UIProgressSpinner::~UIProgressSpinner() = default;

NSProgressIndicatorCage* UIProgressSpinner::GetNativeIndicator() const
{
    return static_cast<NSProgressIndicatorCage*>(m_nativeNSView);
}

void UIProgressSpinner::CreateCarbonViewRef()
{
    // A view made again replaces the one the control held; that one goes.
    ReleaseNativeView();
    NSProgressIndicatorCage* view = NSProgressIndicatorCage::Create(CageFrame(m_x, m_y, m_width, m_height),
                                                                    NSProgressIndicatorCage::kStyleSpinning);
    // Stored before the start, so GetNativeIndicator already answers with the new view.
    m_nativeNSView = view;
    view->StartAnimation();
}
