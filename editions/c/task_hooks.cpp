// Edition C's guest task scheduler: its scheduler words and the ten replaced functions.
// Edition C ends a task through the function at +12 of its method table (edition A: +16).

#include "runtime/netplay/tasks/task_hooks.h"

const tasks::EditionWords tasks::TASK_WORDS = {
    .edition = 'C',
    .current_task = 0x7350C0,
    .yield_wait = 0x7350C4,
    .release_word = 0x7350B4,
    .set_function_time = 0x5B8B38,
    .yield_return = 0x5B8B3C,
    .scheduler_return = 0x5B8B40,
    .scheduler_esp = 0x5B8B50,
    .stack_slot = 0x5B8B54,
    .scheduler_ebp = 0x5B8B60,
    .scheduler_resume = 0x1C4FEE,
    .release_offset = 0x0C,
};

TASK_HOOKS(001C51C0, 001C5340, 001C5430, 001C5470, 001C55A0, 001C5180, 001C50A0, 001C5010, 001C5610,
           001C5630)
