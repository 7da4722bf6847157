#pragma once

// The runtime's one log. Levels: 1 trace and 2 warning are dropped before formatting;
// 3 error and 4 info are written. Callable from any thread, before the log file is open too.
void logMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void flushLog();
