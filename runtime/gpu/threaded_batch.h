#pragma once

// The recorder's commands and batches, and what the title side shares with the render thread.
// Included by the recorder's own sources only.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/gpu/threaded.h"

namespace gpu {

enum CommandKind : uint8_t {
    COMMAND_STATE = 0,
    COMMAND_DRAW = 1,
    COMMAND_CLEAR = 2,
    COMMAND_COPY = 3,
    COMMAND_PRESENT = 4,
    COMMAND_READ_BACK = 5,
    COMMAND_LATE_COPY = 6,
    COMMAND_FLUSH = 7,
    COMMAND_GAMMA = 8,
    COMMAND_CLEAR_REPORTS = 9,
    COMMAND_GET_REPORT = 10,
};

struct Threaded::Command {
    uint8_t kind = 0;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    uint32_t e = 0; // the depth of a clear, as float bits
    uint32_t dataOffset = 0;
    uint32_t dataSize = 0;
    int32_t vertexShaderIndex = -1;
    int32_t pixelShaderIndex = -1;
    SurfaceRef surfaceA, surfaceB;
};

// free -> current (recording) -> queued -> replaying -> free; never destroyed while the
// recorder lives. It owns the shader references it carries until it has been replayed.
struct Threaded::Batch {
    uint64_t sequence = 0;
    std::vector<Command> commands;
    std::vector<uint8_t> data;
    std::vector<std::shared_ptr<VertexShader>> vertexShaders;
    std::vector<std::shared_ptr<PixelShader>> pixelShaders;
};

// Kept alive by the render thread too, so a thread still replaying when the recorder is
// destroyed never touches freed memory.
struct Threaded::Core {
    Backend* inner = nullptr;
    DeviceState renderState; // the render thread's own state
    std::atomic<uint64_t> replaying{0};

    std::mutex queueLock;
    std::condition_variable workSignal;
    std::condition_variable doneSignal;
    std::deque<std::unique_ptr<Batch>> queue;
    std::vector<std::unique_ptr<Batch>> freeBatches;
    std::atomic<uint64_t> releasedSequence{0};
    std::atomic<uint64_t> completedSequence{0};
    bool stopping = false;
    bool exited = false;
    // Set when shutdown gave up on the thread: it replays nothing more.
    std::atomic<bool> abandoned{false};

    void RenderThreadMain();
    void Replay(Batch& batch);
    void OnReleased();
};

} // namespace gpu
