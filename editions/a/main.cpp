/*
 * Passes the command line to runtimeMain and returns its result.
 */
#include "runtime/shell/runtime_main.h"

int main(int argc, char** argv) {
    return runtimeMain(argc, argv);
}
