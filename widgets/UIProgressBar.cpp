/*
 * Keeps a bar's range, value and modes in fields and passes changes on to a native indicator when
 * there is one. The range, value and mode setters store first and then forward, so they work with
 * or without a view. CreateCarbonViewRef builds the indicator and replays the stored range, value
 * and animation into it.
 */
#include "widgets/UIProgressBar.h"

#include "platform/qt/NSProgressIndicatorCage.h"

UIProgressBar::UIProgressBar() = default;

UIProgressBar::~UIProgressBar() = default;

NSProgressIndicatorCage* UIProgressBar::GetNativeIndicator() const
{
    return static_cast<NSProgressIndicatorCage*>(m_nativeNSView);
}

void UIProgressBar::SetProgressBarDeterminacy(bool determinate)
{
    m_indeterminate = !determinate;
    if (NSProgressIndicatorCage* view = GetNativeIndicator())
        view->SetIndeterminate(m_indeterminate);
}

void UIProgressBar::PrepareBusyPainting()
{
    // A static call that needs only the control's size, so it works before any view exists.
    NSProgressIndicatorCage::PrepareBusyPainting(GetWidth(), GetHeight());
}

void UIProgressBar::SetProgressBarAnimates(bool animates)
{
    // Compared with the stored flag, not with the view, so a repeated call sends nothing even if
    // the view was started or stopped directly.
    if (animates == m_animates)
        return;
    m_animates = animates;
    if (NSProgressIndicatorCage* view = GetNativeIndicator()) {
        if (animates)
            view->StartAnimation();
        else
            view->StopAnimation();
    }
}

void UIProgressBar::SetProgressMinimum(int minimum)
{
    m_minimum = minimum;
    if (NSProgressIndicatorCage* view = GetNativeIndicator())
        view->SetMinValue(minimum);
}

void UIProgressBar::SetProgressMaximum(int maximum)
{
    m_maximum = maximum;
    if (NSProgressIndicatorCage* view = GetNativeIndicator())
        view->SetMaxValue(maximum);
}

void UIProgressBar::SetProgressValue(int value)
{
    m_value = value;
    if (NSProgressIndicatorCage* view = GetNativeIndicator())
        view->SetDoubleValue(value);
}

void UIProgressBar::SetProgressComplete()
{
    // Without a view this leaves no trace: a view made later shows m_value, not a full bar.
    if (NSProgressIndicatorCage* view = GetNativeIndicator())
        view->SetDoubleValue(m_maximum);
}

void UIProgressBar::CreateCarbonViewRef()
{
    // A view made again replaces the one the control held; that one goes.
    ReleaseNativeView();
    NSProgressIndicatorCage* view =
        NSProgressIndicatorCage::Create(CageFrame(m_x, m_y, m_width, m_height), NSProgressIndicatorCage::kStyleBar);
    m_nativeNSView = view;
    view->SetMinValue(m_minimum);
    view->SetMaxValue(m_maximum);
    view->SetDoubleValue(m_value);
    if (m_animates)
        view->StartAnimation();
    else
        view->StopAnimation();
}
