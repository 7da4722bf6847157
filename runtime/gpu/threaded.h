#pragma once

// The renderer every hook talks to: it records each call on the title's thread into batches and
// replays them in order on the "render" thread against the inner backend. The title blocks only
// where the console would: fences, busy resources, read-backs of what the GPU drew, flushes,
// idle waits, and once a frame so that it never runs more than one frame ahead.
//
// Every operation runs on a guest thread holding the D3D lock (which serialises all recording);
// the render thread never takes that lock. Lock order: D3D lock, then the queue lock, which is
// never held while the inner backend is called.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/gpu/backend.h"
#include "runtime/gpu/device_state.h"

namespace gpu {

inline constexpr uint32_t STAGING_RING_BYTES = 0x100000;
// A batch is handed over once Draw has put this many commands into it.
inline constexpr size_t BATCH_COMMANDS = 64;
// An unchanged header snapshot is reused while less than this much ring traffic followed it.
inline constexpr uint64_t SNAPSHOT_REUSE_BYTES = 0x7FFFF;
// CopyRects arrays go to the ring in pieces of at most this many rectangles, so one command
// never needs more than a small part of the ring.
inline constexpr uint32_t COPY_RECTS_PER_COMMAND = 8192;
// Shutdown lets the render thread finish the queue for at most this long.
inline constexpr uint32_t SHUTDOWN_WAIT_MS = 500;

// Wait kinds, the index of the wait-time counters.
enum class WaitKind : uint8_t { ReadBack = 0, Resource = 1, Fence = 2, Flush = 3, Copy = 4 };

class Threaded : public Backend {
public:
    // Takes over an initialised inner backend and starts the render thread.
    explicit Threaded(std::unique_ptr<Backend> inner);
    ~Threaded() override;
    Threaded(const Threaded&) = delete;
    Threaded& operator=(const Threaded&) = delete;

    bool Init(uint32_t width, uint32_t height) override;
    void Clear(const DeviceState& state, uint32_t rect_count, const int32_t* rects, uint32_t flags,
               uint32_t colour, float z, uint32_t stencil) override;
    void Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex, uint32_t count,
              const uint16_t* indices) override;
    void CopyRects(const SurfaceRef& source, const SurfaceRef& destination, uint32_t rect_count,
                   uint32_t rects, uint32_t points) override;
    void Present(const SurfaceRef& frame) override;
    void ReadBack(uint32_t data, uint32_t bytes) override;
    void LockNoOverwrite(uint32_t data) override;
    void Flush() override;
    void SetGammaRamp(const uint8_t* ramp) override;
    void ClearReports() override;
    void GetReport(uint32_t report) override;
    uint32_t InsertFence() override;
    bool IsFencePending(uint32_t fence) override;
    void BlockOnFence(uint32_t fence) override;
    bool IsResourceBusy(uint32_t header) override;
    void BlockOnResource(uint32_t header) override;
    void BlockUntilIdle() override;

    // Replays what is queued and stops the render thread; when it has not ended within
    // SHUTDOWN_WAIT_MS the inner backend is let go (left alive) instead of destroyed, and the
    // thread replays nothing after its current command.
    void Shutdown();

    // For tests and benchmarks.
    uint64_t CurrentSequence() const;
    uint64_t ReleasedSequence() const;
    uint64_t CompletedSequence() const;
    size_t CurrentCommands() const;
    uint32_t StagingBase() const { return m_staging_base; }
    uint64_t StagingPosition() const { return m_staging_position; }
    bool InnerLetGo() const { return m_inner_let_go; }

    // The recorder's own sources define these.
    struct Command;
    struct Batch;
    struct Core; // what the title side shares with the render thread

private:
    struct HeaderSnapshot {
        uint32_t staging = 0;
        uint64_t position = 0; // ring position just after the copy; 0 = none yet
        std::array<uint8_t, 20> bytes{};
    };
    struct CacheSlot {
        uint32_t address = 0;
        void* value = nullptr;
    };
    void SendStateDelta(const DeviceState& state);
    uint32_t SnapshotHeader(uint32_t header);
    // Running ring position of n bytes; 0 when there is no ring. May hand the current batch
    // over and wait, so callers record nothing of a command before it.
    uint32_t AllocateStaging(uint32_t bytes);
    void ProtectRing(uint64_t end);
    uint64_t SubmitBatch();
    void TakeBatch();
    void ReadBackNow(uint32_t address, bool no_overwrite);
    void WaitForBatch(uint64_t number, WaitKind kind, const char* name);
    void MarkUse(uint32_t header);
    void MarkGpuWrite(uint32_t data);
    uint32_t AppendData(const void* bytes, size_t size, bool aligned);
    Command& Record(uint8_t kind);
    uint64_t Widen(uint32_t fence) const;

    std::shared_ptr<Core> m_core;
    std::unique_ptr<Backend> m_inner;
    bool m_inner_let_go = false;
    bool m_shut_down = false;

    std::unordered_map<uint32_t, HeaderSnapshot> m_header_snapshots;
    std::array<CacheSlot, 64> m_snapshot_cache{};
    std::array<CacheSlot, 64> m_last_use_cache{};
    uint32_t m_staging_base = 0;
    uint64_t m_staging_position = 0;
    std::unique_ptr<Batch> m_current;
    uint64_t m_current_start = 0; // ring position when the current batch was taken
    // Submitted batches with their ring start, oldest first, until released.
    std::vector<std::pair<uint64_t, uint64_t>> m_ring_users;
    size_t m_ring_users_head = 0;
    DeviceState m_sent_state;
    std::unordered_map<uint32_t, uint64_t> m_last_use;
    std::unordered_set<uint32_t> m_gpu_written;
    std::unordered_set<uint64_t> m_logged_read_backs;
    uint64_t m_next_sequence = 0;
    uint64_t m_last_present_sequence = 0;
    bool m_wait_full = false;
};

} // namespace gpu
