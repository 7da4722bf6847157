// Edition A's main loop: the two hooks that count the game's frames and run the frame lists.

#include "runtime/shell/game_code.h"
#include "runtime/training/frame_hooks.h"

MAIN_LOOP_HOOK_EXPORTS(00130390, 0x000E000C, 001C52F0, 0x000E0011)
