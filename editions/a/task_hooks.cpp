// Edition A's guest task scheduler: its scheduler words and the ten replaced functions.

#include "runtime/netplay/tasks/task_hooks.h"

const tasks::EditionWords tasks::TASK_WORDS = {
    .edition = 'A',
    .current_task = 0x5FF3D4,
    .yield_wait = 0x5FF3D0,
    .release_word = 0x5FF3C8,
    .set_function_time = 0x46DDA4,
    .yield_return = 0x46DDA8,
    .scheduler_return = 0x46DDAC,
    .scheduler_esp = 0x46DDBC,
    .stack_slot = 0x46DDC0,
    .scheduler_ebp = 0x46DDCC,
    .scheduler_resume = 0x13C08B,
    .release_offset = 0x10,
};

TASK_HOOKS(0013C1F0, 0013C360, 0013C430, 0013C470, 0013C5A0, 0013C650, 0013C130, 0013C0B0, 0013C610,
           0013C630)
