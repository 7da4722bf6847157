#pragma once

// What kind of thread the calling thread is, as crash and fatal lines name it. Reading it is safe
// in a signal handler.

namespace kernel {

enum class ThreadKind : unsigned char { Host, Game, Window };

// The calling thread's kind; Host until something says otherwise.
ThreadKind CurrentThreadKind();
void SetCurrentThreadKind(ThreadKind kind);

// "a game thread", "the window thread" or "a host thread".
const char* ThreadKindName(ThreadKind kind);

} // namespace kernel
