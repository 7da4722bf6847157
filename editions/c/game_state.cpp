// Edition C's main loop: the two hooks that count the game's frames and run the frame lists.

#include "runtime/shell/game_code.h"
#include "runtime/training/frame_hooks.h"

MAIN_LOOP_HOOK_EXPORTS(001B6750, 0x0019C8B1, 0026A9C0, 0x0019C8B6)
