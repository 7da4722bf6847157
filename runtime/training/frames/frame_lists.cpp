// The frame lists and the frame counter. A std::deque grows without moving its entries, and a run
// takes the list's length once, so appends during a run neither disturb it nor join it.

#include <atomic>
#include <deque>

#include "runtime/kernel/guest_access.h"
#include "runtime/training/frame_hooks.h"

namespace {

// Number of the latest frame whose start was seen, 0 before the first. Only FrameStartHook
// advances it; InputHook and FrameCounter just load it.
std::atomic<uint64_t> g_frame_counter{0};

} // namespace

namespace hooks {

namespace {

// A function-local static is built on first use, so a registration made during another file's
// static initialisation still finds a constructed list.
std::deque<FrameCallback>& frameStartList() {
    static std::deque<FrameCallback> list;
    return list;
}

std::deque<FrameCallback>& beforeInputList() {
    static std::deque<FrameCallback> list;
    return list;
}

std::deque<FrameCallback>& afterInputList() {
    static std::deque<FrameCallback> list;
    return list;
}

std::deque<ArgCallback>& matchSetupList() {
    static std::deque<ArgCallback> list;
    return list;
}

// One pointer per thread, so a callback's context is never visible from another thread.
thread_local X86Context* t_frame_context = nullptr;

// Sets this thread's frame context for one run and clears it on every way out.
class ContextScope {
public:
    explicit ContextScope(X86Context& context) { t_frame_context = &context; }
    ~ContextScope() { t_frame_context = nullptr; }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
};

void run(std::deque<FrameCallback>& list, X86Context& context, uint64_t frame) {
    ContextScope scope(context);
    const size_t count = list.size();
    for (size_t i = 0; i < count; ++i) {
        list[i](frame);
    }
}

} // namespace

void AddFrameStart(FrameCallback callback) {
    frameStartList().push_back(callback);
}

void AddBeforeInput(FrameCallback callback) {
    beforeInputList().push_back(callback);
}

void AddAfterInput(FrameCallback callback) {
    afterInputList().push_back(callback);
}

void AddArgCallback(ArgCallback callback) {
    matchSetupList().push_back(callback);
}

// Null outside a run. It is also not set by RunMatchSetup, which opens no ContextScope and hands
// the context to its callbacks as an argument.
X86Context* CurrentFrameHook() {
    return t_frame_context;
}

void RunFrameStart(X86Context& context, uint64_t frame) {
    run(frameStartList(), context, frame);
}

void RunBeforeInput(X86Context& context, uint64_t frame) {
    run(beforeInputList(), context, frame);
}

void RunAfterInput(X86Context& context, uint64_t frame) {
    run(afterInputList(), context, frame);
}

void RunMatchSetup(X86Context& context) {
    std::deque<ArgCallback>& list = matchSetupList();
    const size_t count = list.size();
    for (size_t i = 0; i < count; ++i) {
        list[i](context);
    }
}

void FrameStartHook(X86Context& context, uint8_t* guest_base, uint32_t marked_return, X86Func own) {
    // On entry to an x86 function the word at esp is the return address, so this picks out calls
    // made from the one marked place. Calls from elsewhere go straight to `own`.
    if (guest::ReadOr<uint32_t>(context.esp) == marked_return) {
        // fetch_add returns the old value, so 1 is added again: with the counter at 0, the
        // callbacks get frame 1 and the counter holds 1.
        RunFrameStart(context, g_frame_counter.fetch_add(1) + 1);
    }
    own(context, guest_base);
}

void InputHook(X86Context& context, uint8_t* guest_base, uint32_t marked_return, X86Func own) {
    // Tested once, before `own` runs, because `own` may move esp past the return address. The kept
    // result makes the before and after runs come as a pair.
    const bool marked = guest::ReadOr<uint32_t>(context.esp) == marked_return;
    if (marked) {
        RunBeforeInput(context, g_frame_counter.load());
    }
    own(context, guest_base);
    if (marked) {
        RunAfterInput(context, g_frame_counter.load());
    }
}

} // namespace hooks

namespace game {

uint64_t FrameCounter() {
    return g_frame_counter.load();
}

} // namespace game
