/*
 * Hands a body and a name to a new detached thread through one heap block. Start owns the block
 * until pthread_create succeeds; after that the thread owns it, names itself, tightens its timers
 * and runs the body. Nothing can join the thread, so a caller that needs its end must have the
 * body signal it.
 */
#include "host/threads/threads.h"

#include <cstring>
#include <memory>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace host::threads {
namespace {

constexpr unsigned long TIMER_SLACK_NS = 1000;

struct StartBlock {
    std::function<void()> body;
    char name[16] = {};
};

void* ThreadMain(void* argument) {
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(argument));
    pthread_setname_np(pthread_self(), block->name);
    // Timed waits end close to their time, as with the console's 1 ms timer resolution.
    prctl(PR_SET_TIMERSLACK, TIMER_SLACK_NS);
    // The body moves to this thread's stack so that the block is freed before a body that may run
    // for the whole process.
    std::function<void()> body = std::move(block->body);
    block.reset();
    body();
    return nullptr;
}

} // namespace

bool Start(const char* name, size_t stack_bytes, std::function<void()> body) {
    auto block = std::make_unique<StartBlock>();
    block->body = std::move(body);
    std::strncpy(block->name, name ? name : "", sizeof(block->name) - 1);

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stack_bytes != 0) {
        pthread_attr_setstacksize(&attributes, stack_bytes);
    }
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, ThreadMain, block.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        return false;
    }
    // The thread may have freed the block already: the pointer is given up without being read. On
    // the failure returns above, it is still freed here.
    block.release();
    return true;
}

void SetCurrentName(const char* name) {
    char cut[16] = {};
    std::strncpy(cut, name ? name : "", sizeof(cut) - 1);
    pthread_setname_np(pthread_self(), cut);
}

unsigned long CurrentId() {
    return static_cast<unsigned long>(syscall(SYS_gettid));
}

} // namespace host::threads
