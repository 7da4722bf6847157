/*
 * Keeps a kind for each thread, Host until that thread sets another, and turns kinds into phrases
 * for messages; no thread sees or changes another's kind.
 */
#include "runtime/kernel/thread_kind.h"

namespace kernel {
namespace {

thread_local ThreadKind t_kind = ThreadKind::Host;

} // namespace

ThreadKind CurrentThreadKind() {
    return t_kind;
}

void SetCurrentThreadKind(ThreadKind kind) {
    t_kind = kind;
}

const char* ThreadKindName(ThreadKind kind) {
    switch (kind) {
    case ThreadKind::Game:
        return "a game thread";
    case ThreadKind::Window:
        return "the window thread";
    case ThreadKind::Host:
        break;
    }
    return "a host thread";
}

} // namespace kernel
