#pragma once

class QKeyEvent;

// The Windows virtual-key code the runtime will see for a key press, 0 for a key the games or
// the system keep (Alt, Esc, Pause, Print Screen, F3, F6 to F12, the Windows and menu keys,
// Num Lock, Scroll Lock). Shift and Ctrl always come with their side.
int keyCodeOfEvent(const QKeyEvent* event);
// The same rule for a code already known (1 to 254 are keys).
int acceptedKeyCode(int code);
// A Qt key as a virtual-key code, for events without a native key (the offscreen platform);
// a generic Shift or Ctrl is the left one.
int keyCodeOfQtKey(int qtKey);
