#pragma once

// The top-level windows of other processes (the runtimes'): finding, raising and minimizing
// them.

#include <QList>
#include <QtGlobal>

// A top-level window of any process (an X11 window id).
using WindowHandle = quint64;

// The visible top-level windows of the processes that no other window owns, largest first.
QList<WindowHandle> processWindows(const QList<qint64>& processes);
// Restores, raises and activates the window; true when it is the active window afterwards.
// False at once in background mode.
bool forceForeground(WindowHandle window);
// forceForeground on the largest window of the process and its children.
bool bringProcessToFront(qint64 processId);
// The windows of a runtime's dialog processes: those of its process tree's children, not of the
// runtime itself.
QList<WindowHandle> dialogWindows(qint64 runtimeId);
WindowHandle foregroundWindow();
// Minimises a window without activating it or any other.
bool minimizeWindow(WindowHandle window);

// While background mode is on, the launcher never takes the foreground for itself or a game.
// Set once by main from the settings; GUI thread.
void setBackgroundMode(bool on);
bool backgroundMode();
