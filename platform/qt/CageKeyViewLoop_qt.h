// The key view loop of a window, for the layer's own sources only: the order in which Tab and
// Shift-Tab move the keyboard focus from view to view. The window works it out again from where its
// views stand each time the focus moves, so it always matches what the user sees: in reading order,
// rows from top to bottom and, within a row, from left to right. A view belongs to the row of the
// first view above it when its top edge lies above that view's vertical middle (a label and its
// field, buttons side by side).
//
// Qt's own focus chain is not used for this: it follows the order in which widgets were parented into
// the window, and the element tree parents a page's views as it attaches them, front to back (the
// newest first), or again when a control rebuilds its view, so that order says nothing about the form.
//
// The loop holds the views that Qt would let Tab reach: shown, enabled, with a focus policy that takes
// the tab key (Qt's tab focus behaviour decides whether buttons count), through their focus proxies,
// each view once. Widgets inside other windows (sheets) belong to those windows' loops. Main thread
// only.
#pragma once

#include <vector>

class QWidget;

// Moves the keyboard focus of window to the next view of its loop (forward) or to the previous one,
// wrapping around at the ends. From a focus outside the loop (none, the window itself, or a widget
// that takes no tab focus) it goes to the view that follows that place. False when no view of the
// window can take the focus.
bool CageMoveFocusAlongKeyViewLoop(QWidget* window, bool forward);

// The loop of window as it stands, first view first.
std::vector<QWidget*> CageKeyViewLoopForTesting(QWidget* window);
