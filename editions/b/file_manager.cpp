// Edition B's file manager: its drain before a match and, while the guest-state journal is on,
// after every frame's run on the main thread, so that its commands and their completions land in
// the frame that asked for them.

#include <atomic>
#include <cstdint>

#include "host/clock/clock.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/journal.h"
#include "runtime/kernel/thread.h"
#include "runtime/shell/env.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_adapter.h"

namespace aio {

bool DrainPasses(X86Context& context);

} // namespace aio

namespace {

constexpr uint32_t COMMAND_SLOT_WORD = 0x0031CCCC; // the command slot's address, 0 for none
constexpr uint32_t FILE_MANAGER_STEP = 0x001665A0;
constexpr int MAX_PASSES = 4096;
constexpr uint32_t LOGGED_FRAMES = 200;
constexpr uint32_t WARNED_FRAMES = 8;
constexpr uint64_t NS_PER_MS = 1'000'000;

std::atomic<uint32_t> g_hook_frames{0};

bool passLog() {
    static const bool on = envValue("AIO_LOG") != nullptr;
    return on && g_hook_frames.load() < LOGGED_FRAMES;
}

// A slot that cannot be read holds no command.
bool commandWaits() {
    const uint32_t slot = guest::ReadOr<uint32_t>(COMMAND_SLOT_WORD);
    uint32_t command = 0;
    return slot != 0 && guest::Read(slot, command) && command != 0;
}

void logPass(int pass, bool ran, bool waits) {
    if (passLog()) {
        logMessage(1, "aio: frame %llu pass %d: %s%s",
                   static_cast<unsigned long long>(game::FrameCounter()), pass,
                   ran ? "completions ran " : "", waits ? "a command waits" : "");
    }
}

void step(X86Context& context) {
    X86Context::callGuest(context, FILE_MANAGER_STEP, nullptr, 0);
}

bool atRest() {
    if (commandWaits()) {
        return false;
    }
    const kernel::Thread* thread = kernel::CurrentThread();
    return thread == nullptr || !kernel::HasQueuedApcs(*thread);
}

} // namespace

namespace aio {

bool DrainPasses(X86Context& context) {
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
        kernel::Thread* thread = kernel::CurrentThread();
        if (thread == nullptr) {
            if (!commandWaits()) {
                return true;
            }
            logPass(pass, false, true);
            step(context);
            continue;
        }
        const bool ran = kernel::Thread::RunApcs(thread);
        const bool waits = commandWaits();
        if (!ran && !waits) {
            return true;
        }
        logPass(pass, ran, waits);
        if (waits) {
            step(context);
        }
    }
    return false;
}

} // namespace aio

bool GameAdapter::DrainLoader(X86Context& context, uint32_t limit_ms) {
    const uint64_t start = host::clock::SteadyNs();
    const uint64_t limit_ns = uint64_t{limit_ms} * NS_PER_MS;
    for (;;) {
        if (atRest()) {
            return true;
        }
        if (host::clock::SteadyNs() - start >= limit_ns) {
            return false;
        }
        if (!aio::DrainPasses(context)) {
            host::clock::SleepNs(NS_PER_MS);
        }
    }
}

extern "C" {

// The game's per-frame run of the file manager.
void sub_00022F90(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(00022F90);
    own(context, guest_base);
    if (journal::IsEnabled() && journal::IsJournalThread() && !aio::DrainPasses(context) &&
        g_hook_frames.load() < WARNED_FRAMES) {
        logMessage(2, "aio: frame %llu: the file manager is still busy after %d passes",
                   static_cast<unsigned long long>(game::FrameCounter()), MAX_PASSES);
    }
    g_hook_frames.fetch_add(1);
}

} // extern "C"
