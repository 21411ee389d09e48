// The Qt side of the accessibility interfaces, for the platform layer's own sources only: how the
// interfaces' factory tells a window's widget from the widgets of views.
#pragma once

#include <QtWidgets/QWidget>

class NSWindowCage;

// The window whose widget this is (a sheet's too), or null.
NSWindowCage* CageAccessibleWindowOfWidget(const QWidget* widget);
QWidget* CageAccessibleWidgetOfWindow(const NSWindowCage* window);
