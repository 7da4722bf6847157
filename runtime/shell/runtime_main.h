#pragma once

// The runtime's whole start-up and run, called by each edition's main().
int runtimeMain(int argc, char** argv);
