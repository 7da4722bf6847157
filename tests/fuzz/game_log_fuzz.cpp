// A runtime's game.log through every reader: the exit reason, the crash scan for a few exit
// codes, the log tail, the desync lines and the scrubbing of a whole log.
#include <QByteArray>

#include <cstdint>

#include "launcher/rodado/game_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray log(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)exitReasonFromLog(log);
    for (const int code : {0, -1, 3, 62097, -1073741819}) {
        (void)findCrash(log, code, code == 3);
    }
    (void)tailLines(log, 20);
    (void)desyncLinesFrom(log, log);
    (void)scrubReportText(log);
    for (const QByteArray& line : splitLogLines(log)) {
        (void)scrubLogLine(line);
    }
    return 0;
}
