#pragma once

// While background mode is on, the launcher never takes the foreground for itself or a game.
// Set once by main from the settings; GUI thread.
void setBackgroundMode(bool on);
bool backgroundMode();
