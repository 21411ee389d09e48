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
// each view once. Widgets inside sheets belong to those sheets' loops, also where a sheet lies inside
// the window's widget. Main thread
// only.
#pragma once

#include <QtCore/QEvent>

#include <vector>

class QWidget;

// The widget that stands for the window a widget lies in: the top-level widget, or the sheet it lies
// in. A sheet is drawn inside its carrier's widget, yet keeps a focus, a key view loop and a first
// responder of its own.
QWidget* CageWindowWidgetOf(const QWidget* widget);
// Marks a widget as a sheet drawn inside its carrier (true) or as a window again (false).
void CageSetSheetWidget(QWidget* widget, bool sheet);
bool CageIsSheetWidget(const QWidget* widget);
// A window (or sheet) with a sheet over it takes no keys: the key equivalents of the controls in it
// are off while it is covered (Qt would find them beside the sheet's own in the same top-level
// widget and fire neither). Covering turns them off, uncovering on again; a control made meanwhile
// asks CageIsUnderSheet.
// Covering and uncovering also send each widget of the window an event of
// CageCoverChangedEventType(). Nothing under a sheet is acted on from outside the program: a reader finds
// a covered control disabled, and its press or edit is refused as the mouse and the keys are.
void CageSetUnderSheet(QWidget* windowWidget, bool covered);
bool CageIsUnderSheet(const QWidget* widget);
QEvent::Type CageCoverChangedEventType();

// Moves the keyboard focus of window to the next view of its loop (forward) or to the previous one,
// wrapping around at the ends. From a focus outside the loop (none, the window itself, or a widget
// that takes no tab focus) it goes to the view that follows that place. False when no view of the
// window can take the focus.
bool CageMoveFocusAlongKeyViewLoop(QWidget* window, bool forward);

// The first view of window's loop that Tab reaches, or null.
QWidget* CageFirstOfKeyViewLoop(QWidget* window);

// The loop of window as it stands, first view first.
std::vector<QWidget*> CageKeyViewLoopForTesting(QWidget* window);
