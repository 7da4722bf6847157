#pragma once

class QWidget;

// Shows the widget's window and, unless in background mode, raises and activates it; the
// result is forceForeground's. False for null and in background mode.
bool raiseWidget(QWidget* widget);
// True when the widget's window is the active window.
bool isForegroundWidget(QWidget* widget);
// The desktop draws the title bar; the dark palette is all this system can ask for.
void useDarkTitleBar(QWidget* widget);
