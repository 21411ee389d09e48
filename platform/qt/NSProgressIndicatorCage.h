// NSProgressIndicatorCage: the platform's progress indicator as a view, in one of two styles fixed when
// it is made: a horizontal bar with a range and a value that can also run indeterminate (busy), or a
// spinner, a ring of spokes drawn here (Qt has none) that turns while it animates.
//
// A new indicator is indeterminate and not animating, as the platform's is. Animation is a state of
// its own: a hidden spinner that animates still counts as animating and turns again as soon as it is
// shown (its timer only runs while it can be seen). Values are doubles; the bar shows them to a
// thousandth of its range. Main thread only.
#pragma once

#include "platform/qt/CageView.h"

#include <cstdint>

class NSProgressIndicatorCage : public CageView {
public:
    enum Style : int32_t { kStyleBar = 0, kStyleSpinning = 1 };

    static NSProgressIndicatorCage* Create(const CageFrame& frame, Style style);
    ~NSProgressIndicatorCage() override;

    Style GetStyle() const { return m_style; }
    void SetIndeterminate(bool indeterminate);
    bool IsIndeterminate() const { return m_indeterminate; }
    void SetMinValue(double value);
    void SetMaxValue(double value);
    void SetDoubleValue(double value);
    double GetMinValue() const { return m_minimum; }
    double GetMaxValue() const { return m_maximum; }
    double GetDoubleValue() const { return m_value; }
    void StartAnimation();
    void StopAnimation();
    bool IsAnimating() const { return m_animating; }
    // For a bar of the given size that is about to run busy: paints a busy bar of that size once into
    // an image nobody sees, so that the first busy frame's one-time costs (Qt starting the threads it
    // fills larger areas with, its style animation's clock reading the time zone) are paid now, while
    // a page waits, not in the first frame of the work. Qt lets those threads go after half a minute
    // unused, so the painting is done again once that long has passed; calls in between return at once.
    static void PrepareBusyPainting(int32_t width, int32_t height);

    // How full the bar is drawn, 0 to 1 (0 while indeterminate or for a spinner).
    double GetShownFractionForTesting() const;
    // Steps the spinner's turn, as its timer does; answers the spoke that leads now.
    int32_t TurnForTesting();

private:
    NSProgressIndicatorCage(CageViewPrivate* priv, Style style);
    void ApplyToBar();

    Style m_style;
    bool m_indeterminate = true;
    bool m_animating = false;
    double m_minimum = 0;
    double m_maximum = 100;
    double m_value = 0;
};
