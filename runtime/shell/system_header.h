#pragma once

// The log's header: the edition's title, "OS: " and "CPU: " lines, or one "Relaunched" line in a
// relaunched process (whose log already holds the header). Written once per process: the crash
// paths call it too, so that a crash early in the start-up still follows the header.
void logSystemHeader();
