// The Qt side of the accessibility interfaces, for the platform layer's own sources only: how the
// interfaces' factory tells a window's widget from the widgets of views.
#pragma once

#include "platform/qt/CageAccessible.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QWidget>

class NSWindowCage;

// The window whose widget this is (a sheet's too), or null.
NSWindowCage* CageAccessibleWindowOfWidget(const QWidget* widget);
QWidget* CageAccessibleWidgetOfWindow(const NSWindowCage* window);

// Forgets the interfaces made so far for the widget and the widgets inside it; the next question makes
// each anew. For a view whose widget asks for interfaces while it is being made (before it is known as
// a view's widget, so that it got the toolkit's): called once the view exists.
void CageAccessibleRenewInterfaces(QWidget* widget);

// --- Tests ---
// The object as a reader gets it (a node with an empty role for null).
CageAccessibleNode CageAccessibleNodeOfInterfaceForTesting(QAccessibleInterface* iface);
// Does the named action of the object as a reader's bridge does it (Increase and Decrease by setting
// a value). False when the object does not offer it.
bool CageAccessibleDoActionOfInterfaceForTesting(QAccessibleInterface* iface, const QString& action);
