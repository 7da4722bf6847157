#pragma once

class QWidget;

// Shows the widget's window and, unless in background mode, raises and activates it; the
// result is forceForeground's. False for null and in background mode.
bool raiseWidget(QWidget* widget);
// True when the widget's window is the active window.
bool isForegroundWidget(QWidget* widget);
// The desktop draws the title bar; the dark palette is all this system can ask for.
void useDarkTitleBar(QWidget* widget);
// Shrinks a top-level window that is larger than its screen's free area (never below its
// minimum size), so a small screen without a window manager still shows all of it.
void fitToScreen(QWidget* window);
