// Edition B's guest task scheduler: its scheduler words and the ten replaced functions.

#include "runtime/netplay/tasks/task_hooks.h"

const tasks::EditionWords tasks::TASK_WORDS = {
    .edition = 'B',
    .current_task = 0x321428,
    .yield_wait = 0x321420,
    .release_word = 0x321418,
    .set_function_time = 0x2D4F4C,
    .yield_return = 0x2D4F50,
    .scheduler_return = 0x2D4F54,
    .scheduler_esp = 0x2D4F64,
    .stack_slot = 0x2D4F68,
    .scheduler_ebp = 0x2D4F74,
    .scheduler_resume = 0xE0575,
    .release_offset = 0x10,
};

TASK_HOOKS(000E0710, 000E0880, 000E06D0, 000E0960, 000E0A90, 000E0B40, 000E0610, 000E0590, 000E0B00,
           000E0B20)
