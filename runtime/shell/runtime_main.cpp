#include "runtime/shell/runtime_main.h"

#include "runtime/shell/log.h"

int runtimeMain(int, char**) {
    logMessage(4, "runtime: started");
    flushLog();
    return 0;
}
