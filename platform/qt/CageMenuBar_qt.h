// The menu bar of a window, for the platform layer's windows: a QMenuBar that mirrors the application's
// main menu (NSMenuCage::SetMainMenu). It shows the main menu's items (the same native items, so titles,
// enable states and key equivalents are shared) in the main menu's order, follows every change of the
// main menu and the replacement of the main menu itself, and is empty while there is none. The window
// places it above its content area. The bar belongs to its Qt parent like any widget.
#pragma once

class QMenuBar;
class QWidget;

QMenuBar* CageMenuBarCreate(QWidget* parent);
