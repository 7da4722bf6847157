// The monitor's hold on the main loop: parking at a frame start, steps, and guest calls run at
// the top of a frame on the main thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "runtime/netplay/monitor/monitor.h"
#include "runtime/shell/x86_context.h"
#include "runtime/training/frame_hooks.h"

namespace monitor {

namespace {

// The monitor's commands and the main thread meet in one State, under one mutex and one condition
// variable. Pause, Step and Call change it and wait; OnFrame, on the main thread, runs the queued
// calls, parks while paused and reports where it stands. Both sides wait on the same variable with
// different conditions, so changes are announced with notify_all.
constexpr auto PARK_LIMIT = std::chrono::seconds(5);
constexpr auto STEP_LIMIT = std::chrono::seconds(30);
constexpr auto CALL_LIMIT = std::chrono::seconds(30);

// Shared by the server and the main thread, so a call the server gave up on stays valid until
// the main thread has stored its result.
struct CallRequest {
    uint32_t target = 0;
    std::vector<uint32_t> arguments;
    bool done = false;
    uint32_t result = 0;
};

struct State {
    std::mutex lock;
    std::condition_variable changed;
    // What the commands ask for; `parked` is the main thread's answer that it has stopped in
    // OnFrame.
    bool paused = false;
    bool parked = false;
    uint64_t parked_frame = 0;
    // Frames the main loop may still run while paused.
    int64_t steps = 0;
    std::deque<std::shared_ptr<CallRequest>> calls;
};

State& state() {
    // Built at first use, so it is ready whichever thread asks first.
    static State value;
    return value;
}

// With the lock held; released while each call runs.
void runCalls(std::unique_lock<std::mutex>& held) {
    State& monitor = state();
    // Without a context nothing can be called; the requests stay queued for a later frame.
    X86Context* context = hooks::CurrentFrameHook();
    if (!context) {
        return;
    }
    while (!monitor.calls.empty()) {
        const std::shared_ptr<CallRequest> request = monitor.calls.front();
        monitor.calls.pop_front();
        // The request has left the queue by now, so it cannot run twice, and the commands can take
        // the lock while guest code runs.
        held.unlock();
        const uint32_t result =
            X86Context::callGuest(*context, request->target, request->arguments.data(),
                                  static_cast<uint32_t>(request->arguments.size()));
        held.lock();
        request->result = result;
        request->done = true;
        monitor.changed.notify_all();
    }
}

} // namespace

void OnFrame(uint64_t frame) {
    State& monitor = state();
    std::unique_lock held(monitor.lock);
    runCalls(held);
    if (!monitor.paused) {
        return;
    }
    monitor.parked = true;
    monitor.parked_frame = frame;
    monitor.changed.notify_all();
    for (;;) {
        // A queued call also ends the wait. It is run and the loop parks again, so calls work
        // while the game is paused.
        if (monitor.steps <= 0 && monitor.paused) {
            monitor.changed.wait(held, [&] {
                return !monitor.paused || monitor.steps > 0 || !monitor.calls.empty();
            });
        }
        runCalls(held);
        if (!monitor.paused || monitor.steps > 0) {
            break;
        }
    }
    // Letting a frame go costs one step. With 2 steps at frame 100, frame 101 parks and passes at
    // once, and frame 102 waits.
    if (monitor.paused && monitor.steps > 0) {
        --monitor.steps;
    }
    monitor.parked = false;
    monitor.changed.notify_all();
}

std::string Pause() {
    State& monitor = state();
    std::unique_lock held(monitor.lock);
    monitor.paused = true;
    // Drops steps left over from an earlier Step, which would otherwise let the loop run on.
    monitor.steps = 0;
    // After a timeout the pause stays requested, so the loop still parks at its next frame start.
    if (!monitor.changed.wait_for(held, PARK_LIMIT, [&] { return monitor.parked; })) {
        return "error main loop did not park";
    }
    return "ok parked at " + std::to_string(monitor.parked_frame);
}

std::string Resume() {
    State& monitor = state();
    std::lock_guard held(monitor.lock);
    monitor.paused = false;
    monitor.changed.notify_all();
    return "ok";
}

std::string Step(int64_t count) {
    State& monitor = state();
    std::unique_lock held(monitor.lock);
    if (!monitor.paused) {
        return "error not paused";
    }
    const uint64_t target = monitor.parked_frame + static_cast<uint64_t>(count);
    monitor.steps = count;
    monitor.changed.notify_all();
    // Being parked is not enough: the flag is still set from the old frame when the wait begins,
    // so the frame number has to reach the target as well.
    if (!monitor.changed.wait_for(
            held, STEP_LIMIT, [&] { return monitor.parked && monitor.parked_frame >= target; })) {
        return "error step timed out";
    }
    return "ok parked at " + std::to_string(monitor.parked_frame);
}

std::string Call(uint32_t target, const std::vector<uint32_t>& arguments) {
    State& monitor = state();
    const auto request = std::make_shared<CallRequest>();
    request->target = target;
    request->arguments = arguments;
    std::unique_lock held(monitor.lock);
    monitor.calls.push_back(request);
    monitor.changed.notify_all();
    if (!monitor.changed.wait_for(held, CALL_LIMIT, [&] { return request->done; })) {
        // Takes the request back if it is still queued. If the main thread has it already, nothing
        // is erased and the call runs to its end.
        std::erase(monitor.calls, request);
        return "error the main loop did not run the call";
    }
    char text[16];
    std::snprintf(text, sizeof text, "ok %08X", request->result);
    return text;
}

} // namespace monitor
