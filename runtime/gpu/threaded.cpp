// The title side of the recorder: state deltas, header snapshots, the staging ring, batches and
// the waits.

#include "runtime/gpu/threaded.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/threads/threads.h"
#include "runtime/gpu/threaded_batch.h"
#include "runtime/gpu/threaded_counters.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace {

// The unit in which changed state is sent: one changed byte in a full chunk costs 64 bytes plus an
// 8-byte offset and size. The 1024-byte block only lets SendStateDelta pass over unchanged state
// with one compare.
constexpr size_t STATE_CHUNK_BYTES = 64;
constexpr size_t STATE_BLOCK_BYTES = 16 * STATE_CHUNK_BYTES;
constexpr size_t RENDER_STACK_BYTES = 8u << 20;
// A batch may name a header snapshot made this much ring traffic before it began (the reuse
// window plus one allocation), so the ring keeps that much behind every batch still queued.
constexpr uint64_t RING_LOOKBACK_BYTES = SNAPSHOT_REUSE_BYTES + 1 + 64;

// Addresses 512 bytes apart share a slot (0x1000 and 0x1200 both give 0), so users compare the
// stored address before they trust the stored pointer.
uint32_t SlotOf(uint32_t address) {
    return (address >> 3) % 64;
}

// 12 bytes for the resource types 0, 1 and 3 (bits 16-18 of the common word), else 20.
uint32_t HeaderBytes(uint32_t common) {
    const uint32_t type = (common >> 16) & 7;
    return (type == 0 || type == 1 || type == 3) ? 12 : 20;
}

// Adds the time on scope exit, early returns included. A ring wait inside the scope is counted
// here and again in the waiting counters.
struct ScopedNs {
    std::atomic<uint64_t>& counter;
    uint64_t start = SteadyNs();
    ~ScopedNs() { counter.fetch_add(SteadyNs() - start, std::memory_order_relaxed); }
};

} // namespace

// The title's state copy and the render side's start out equal because only differences are sent
// afterwards. A batch is taken here since Record and AppendData use m_current without a null
// check.
Threaded::Threaded(std::unique_ptr<Backend> inner)
    : m_core(std::make_shared<Core>()), m_inner(std::move(inner)) {
    m_core->inner = m_inner.get();
    ResetDeviceState(m_sent_state);
    ResetDeviceState(m_core->renderState);
    m_staging_base = memory::AllocateHostState(STAGING_RING_BYTES, 64);
    TakeBatch();
    m_wait_full = switchValue("TEST_RENDER_WAIT_FULL") != nullptr;
    if (!m_wait_full && m_inner) {
        Core* core = m_core.get();
        m_inner->released = [core] { core->OnReleased(); };
    }
    // The thread's closure holds its own reference to the Core, so the queue, lock and signals
    // stay alive even when Shutdown gives up waiting and this object is destroyed.
    std::shared_ptr<Core> core = m_core;
    if (!host::threads::Start("render", RENDER_STACK_BYTES, [core] { core->RenderThreadMain(); })) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "render thread");
    }
}

Threaded::~Threaded() {
    Shutdown();
}

// Runs once; the destructor's call after an explicit one returns at once. Nothing may be recorded
// afterwards, as m_current is then null.
void Threaded::Shutdown() {
    if (m_shut_down) {
        return;
    }
    m_shut_down = true;
    Core& core = *m_core;
    // What was recorded after the last submit is replayed too.
    if (m_current && !m_current->commands.empty()) {
        SubmitBatch();
    }
    {
        // The flags change under the queue lock, the same lock the wait uses to look at exited, so
        // the thread's end cannot slip between the test and the sleep. Whether the thread ended in
        // time decides below what may be destroyed.
        std::unique_lock lock(core.queueLock);
        core.stopping = true;
        core.workSignal.notify_all();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(SHUTDOWN_WAIT_MS);
        core.doneSignal.wait_until(lock, deadline, [&] { return core.exited; });
        if (!core.exited) {
            m_inner_let_go = true;
            core.abandoned = true;
        }
    }
    if (m_inner_let_go) {
        // The render thread still uses it; the process is ending.
        logMessage(4, "render thread: still replaying at exit; the renderer is left running");
        (void)m_inner.release();
    }
    m_current.reset();
    m_header_snapshots.clear();
    m_last_use.clear();
    m_gpu_written.clear();
    m_sent_state.vertexShader.reset();
    m_sent_state.pixelShader.reset();
    // The render-side shaders, the inner backend and the ring are given up only once the thread
    // has exited; until then a command being replayed may still use them.
    if (!m_inner_let_go) {
        m_core->renderState.vertexShader.reset();
        m_core->renderState.pixelShader.reset();
        m_inner.reset();
    }
    if (m_staging_base != 0 && !m_inner_let_go) {
        memory::FreeSystem(m_staging_base);
        m_staging_base = 0;
    }
}

uint64_t Threaded::CurrentSequence() const {
    return m_current ? m_current->sequence : 0;
}
uint64_t Threaded::ReleasedSequence() const {
    return m_core->releasedSequence.load();
}
uint64_t Threaded::CompletedSequence() const {
    return m_core->completedSequence.load();
}
size_t Threaded::CurrentCommands() const {
    return m_current ? m_current->commands.size() : 0;
}

// ---- recording

Threaded::Command& Threaded::Record(uint8_t kind) {
    // Fill in the returned command before recording another or submitting the batch, since the
    // reference points into the batch's own list.
    Command& c = m_current->commands.emplace_back();
    c.kind = kind;
    return c;
}

// Returns an offset, not a pointer, because the vector may move as it grows. With aligned set,
// zero bytes pad the start to a multiple of 4 (13 becomes 16); state patches pass false so that
// they lie back to back.
uint32_t Threaded::AppendData(const void* bytes, size_t size, bool aligned) {
    std::vector<uint8_t>& data = m_current->data;
    if (aligned) {
        data.resize((data.size() + 3) & ~size_t{3}, 0);
    }
    const uint32_t offset = static_cast<uint32_t>(data.size());
    const auto* p = static_cast<const uint8_t*>(bytes);
    data.insert(data.end(), p, p + size);
    return offset;
}

// Notes the batch being recorded as the last user of this header. Call it after the command is
// recorded, as snapshots may switch batches, and before SubmitBatch, which moves on to the next
// number. The cached pointer stays good when the map grows, because unordered_map does not move
// its elements.
void Threaded::MarkUse(uint32_t header) {
    if (header == 0) {
        return;
    }
    CacheSlot& slot = m_last_use_cache[SlotOf(header)];
    if (slot.address != header || slot.value == nullptr) {
        slot.address = header;
        slot.value = &m_last_use[header];
    }
    *static_cast<uint64_t*>(slot.value) = m_current->sequence;
}

// Keys are stored in virtual form, so ReadBackNow finds an entry only when it is given the same
// form.
void Threaded::MarkGpuWrite(uint32_t data) {
    m_gpu_written.insert(memory::PhysicalToVirtual(data));
}

// Positions count up without wrapping, so writing up to end destroys what lay before end minus the
// ring size. A batch may look back 0x80040 bytes from its start, hence the limit: for end 0x90000
// it is 0x90000 + 0x80040 - 0x100000 = 0x10040, and batches that started below that must be
// released first.
void Threaded::ProtectRing(uint64_t end) {
    // Whatever starts before `limit` may be overwritten by this allocation.
    if (end + RING_LOOKBACK_BYTES <= STAGING_RING_BYTES) {
        return;
    }
    const uint64_t limit = end + RING_LOOKBACK_BYTES - STAGING_RING_BYTES;
    const uint64_t released = m_core->releasedSequence.load();
    while (m_ring_users_head < m_ring_users.size() &&
           m_ring_users[m_ring_users_head].first <= released) {
        ++m_ring_users_head;
    }
    // Released entries are skipped by moving the head and erased only when they number over 256
    // and fill more than half the vector, which keeps the cost of shifting the rest low.
    if (m_ring_users_head > 256 && m_ring_users_head * 2 > m_ring_users.size()) {
        m_ring_users.erase(m_ring_users.begin(),
                           m_ring_users.begin() + static_cast<ptrdiff_t>(m_ring_users_head));
        m_ring_users_head = 0;
    }
    // Starts never decrease from one batch to the next, so the scan can stop at the first one at
    // or past the limit. Waiting for the newest batch before it covers the older ones too.
    uint64_t wait_for = 0;
    for (size_t i = m_ring_users_head; i < m_ring_users.size(); ++i) {
        if (m_ring_users[i].second >= limit) {
            break;
        }
        wait_for = m_ring_users[i].first;
    }
    if (m_current_start < limit) {
        wait_for = m_current->sequence; // the batch being recorded would lose its own copies
    }
    if (wait_for != 0) {
        WaitForBatch(wait_for, WaitKind::Copy, "staging ring");
    }
}

// Returns an address inside the ring, while m_staging_position keeps the running count. The
// largest request, 8192 rectangles with points, is 196608 bytes; even with a skipped tail it stays
// below the 524224 bytes between limit and end in ProtectRing, so a batch taken there starts past
// the limit.
uint32_t Threaded::AllocateStaging(uint32_t bytes) {
    if (m_staging_base == 0) {
        return 0;
    }
    uint64_t start = m_staging_position;
    const uint64_t offset = start % STAGING_RING_BYTES;
    // An allocation is never split across the ring's end. At position 0xFFFE0 a request for 64
    // bytes would reach 0x100020, so it skips to 0x100000, which is offset 0.
    if (offset + bytes > STAGING_RING_BYTES) {
        start += STAGING_RING_BYTES - offset;
    }
    // Must come before the position moves: a batch taken inside starts at the old position, so
    // this allocation counts as its own.
    ProtectRing(start + bytes);
    m_staging_position = start + bytes;
    return m_staging_base + static_cast<uint32_t>(start % STAGING_RING_BYTES);
}

// Gives the address of a copy of the header as it is now, so the title may change the original
// while the batch waits. Without a ring, or when the header is unreadable, the original address is
// passed on.
uint32_t Threaded::SnapshotHeader(uint32_t header) {
    if (header == 0 || m_staging_base == 0) {
        return header;
    }
    // Zero-filled so that a 12-byte header leaves the last 8 bytes equal from one call to the next
    // and the whole array can be compared.
    std::array<uint8_t, 20> bytes{};
    uint32_t common = 0;
    if (!guest::Read32(header, common) ||
        !guest::ReadBytes(header, bytes.data(), HeaderBytes(common))) {
        return header; // the renderer reads it itself and finds nothing
    }
    CacheSlot& slot = m_snapshot_cache[SlotOf(header)];
    if (slot.address != header || slot.value == nullptr) {
        slot.address = header;
        slot.value = &m_header_snapshots[header];
    }
    auto& entry = *static_cast<HeaderSnapshot*>(slot.value);
    // The contents are compared each time, as the title may rewrite a header in place. A reused
    // copy begins at most 0x7FFFF + 32 bytes before the current position, which is within the
    // look-back that ProtectRing keeps for the batch.
    if (entry.position != 0 && entry.bytes == bytes &&
        m_staging_position - entry.position <= SNAPSHOT_REUSE_BYTES) {
        return entry.staging;
    }
    const uint32_t staging = AllocateStaging(32);
    guest::WriteBytes(staging, bytes.data(), bytes.size());
    entry.staging = staging;
    // Read after the allocation, so it is the position just past the copy and cannot be 0, the
    // mark for no copy yet.
    entry.position = m_staging_position;
    entry.bytes = bytes;
    return staging;
}

// Compares the title's state with what was last sent, appends the differences to the batch data
// and records one COMMAND_STATE covering them. m_sent_state carries over from batch to batch,
// which works only because batches are replayed in order.
void Threaded::SendStateDelta(const DeviceState& state) {
    // Header snapshots first: their allocation may hand the batch over, which must happen
    // before any of this delta is in it.
    std::array<uint32_t, 4> textures, palettes;
    for (size_t i = 0; i < 4; ++i) {
        textures[i] = SnapshotHeader(state.textures[i]);
        palettes[i] = SnapshotHeader(state.palettes[i]);
    }
    std::array<StreamSource, 16> streams;
    for (size_t i = 0; i < 16; ++i) {
        streams[i] = {SnapshotHeader(state.streams[i].buffer), state.streams[i].stride};
    }
    SurfaceRef colour = state.colourTarget;
    colour.header = SnapshotHeader(colour.header);
    SurfaceRef depth = state.depthTarget;
    depth.header = SnapshotHeader(depth.header);

    const uint32_t start = static_cast<uint32_t>(m_current->data.size());
    const auto* from = reinterpret_cast<const uint8_t*>(&state);
    auto* sent = reinterpret_cast<uint8_t*>(&m_sent_state);
    // Each patch is an offset into DeviceState, a size and then that many bytes. The sent copy is
    // updated together with each patch; a change made to one alone would leave the two sides
    // different.
    auto patch = [&](size_t offset, const void* bytes, size_t size) {
        const uint32_t head[2] = {static_cast<uint32_t>(offset), static_cast<uint32_t>(size)};
        AppendData(head, sizeof head, false);
        AppendData(bytes, size, false);
    };
    for (const StateRange& range : RECORDER_RANGES) {
        // Whole blocks first: most of the state is unchanged from draw to draw.
        for (size_t block = range.begin; block < range.end; block += STATE_BLOCK_BYTES) {
            const size_t block_end = std::min(block + STATE_BLOCK_BYTES, range.end);
            if (std::memcmp(from + block, sent + block, block_end - block) == 0) {
                continue;
            }
            for (size_t at = block; at < block_end; at += STATE_CHUNK_BYTES) {
                const size_t n = std::min(STATE_CHUNK_BYTES, block_end - at);
                if (std::memcmp(from + at, sent + at, n) != 0) {
                    std::memcpy(sent + at, from + at, n);
                    patch(at, from + at, n);
                }
            }
        }
    }
    // These fields hold snapshot addresses, so they are compared with the translated values sent
    // before, not with the title's own. A changed field goes whole: one new texture resends all
    // four, 16 bytes after the 8-byte head. A header copied to a new place in the ring counts as a
    // change too.
    auto field = [&](auto& sent_field, const auto& value, size_t offset) {
        if (std::memcmp(&sent_field, &value, sizeof value) != 0) {
            std::memcpy(&sent_field, &value, sizeof value);
            patch(offset, &value, sizeof value);
        }
    };
    field(m_sent_state.textures, textures, offsetof(DeviceState, textures));
    field(m_sent_state.palettes, palettes, offsetof(DeviceState, palettes));
    field(m_sent_state.streams, streams, offsetof(DeviceState, streams));
    field(m_sent_state.colourTarget, colour, offsetof(DeviceState, colourTarget));
    field(m_sent_state.depthTarget, depth, offsetof(DeviceState, depthTarget));

    // Shaders are held by owning pointers, which cannot travel as raw bytes; the batch keeps its
    // own copies and the command names them by index. -1 means unchanged, while a shader set to
    // null gets an index to a null entry.
    int32_t vs_index = -1, ps_index = -1;
    if (state.vertexShader != m_sent_state.vertexShader) {
        m_sent_state.vertexShader = state.vertexShader;
        vs_index = static_cast<int32_t>(m_current->vertexShaders.size());
        m_current->vertexShaders.push_back(state.vertexShader);
    }
    if (state.pixelShader != m_sent_state.pixelShader) {
        m_sent_state.pixelShader = state.pixelShader;
        ps_index = static_cast<int32_t>(m_current->pixelShaders.size());
        m_current->pixelShaders.push_back(state.pixelShader);
    }
    const uint32_t size = static_cast<uint32_t>(m_current->data.size()) - start;
    if (size == 0 && vs_index < 0 && ps_index < 0) {
        return;
    }
    Command& c = Record(COMMAND_STATE);
    c.dataOffset = start;
    c.dataSize = size;
    c.vertexShaderIndex = vs_index;
    c.pixelShaderIndex = ps_index;
}

bool Threaded::Init(uint32_t width, uint32_t height) {
    // Not recorded: the call goes straight to the inner backend on the calling thread.
    return m_inner ? m_inner->Init(width, height) : false;
}

// The state delta is recorded first so that the clear is replayed with the state it was called
// with. Rectangles are copied at 16 bytes each, so the caller's array need only last for the call.
void Threaded::Clear(const DeviceState& state, uint32_t rect_count, const int32_t* rects,
                     uint32_t flags, uint32_t colour, float z, uint32_t stencil) {
    ScopedNs timer{titleThreadCounters().recordingNs};
    SendStateDelta(state);
    uint32_t offset = 0, size = 0;
    if (rects != nullptr && rect_count != 0) {
        size = rect_count * 16;
        offset = AppendData(rects, size, true);
    }
    Command& c = Record(COMMAND_CLEAR);
    c.a = rect_count;
    c.b = flags;
    c.c = colour;
    c.d = stencil;
    // Carries the bits of the float unchanged in an integer field.
    std::memcpy(&c.e, &z, 4);
    c.dataOffset = offset;
    c.dataSize = size;
    MarkUse(state.colourTarget.header);
    MarkUse(state.depthTarget.header);
    // Only a clear with one of these flag bits, and with a colour target set, makes a later
    // ReadBack of that target do any work.
    if ((flags & 0xF0) != 0 && state.colourTarget.header != 0) {
        MarkGpuWrite(state.colourTarget.data);
    }
}

void Threaded::Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex,
                    uint32_t count, const uint16_t* indices) {
    ScopedNs timer{titleThreadCounters().recordingNs};
    SendStateDelta(state);
    uint32_t offset = 0, size = 0;
    if (indices != nullptr) {
        size = count * 2;
        offset = AppendData(indices, size, true);
    }
    Command& c = Record(COMMAND_DRAW);
    c.a = primitive;
    c.b = start_vertex;
    c.c = count;
    // Tells an indexed draw from a plain one even when count is 0 and no index bytes were stored.
    c.d = indices != nullptr ? 1 : 0;
    c.dataOffset = offset;
    c.dataSize = size;
    // Marks use the title's own header addresses, not the snapshots', because IsResourceBusy and
    // BlockOnResource look those up.
    for (size_t i = 0; i < 4; ++i) {
        MarkUse(state.textures[i]);
        MarkUse(state.palettes[i]);
    }
    for (const StreamSource& s : state.streams) {
        MarkUse(s.buffer);
    }
    MarkUse(state.colourTarget.header);
    MarkUse(state.depthTarget.header);
    if (state.colourTarget.header != 0) {
        MarkGpuWrite(state.colourTarget.data);
    }
    // Checked after the marks so that they carry this batch's number. A draw can add a state
    // command and its own, so a batch at 63 commands may be handed over with 65.
    if (m_current->commands.size() >= BATCH_COMMANDS) {
        SubmitBatch();
    }
}

void Threaded::CopyRects(const SurfaceRef& source, const SurfaceRef& destination,
                         uint32_t rect_count, uint32_t rects, uint32_t points) {
    ScopedNs timer{titleThreadCounters().recordingNs};
    const bool with_rects = rect_count != 0 && rects != 0;
    const bool with_points = with_rects && points != 0;
    // Large arrays go in pieces, each copied whole into the ring with its command.
    uint32_t done = 0;
    // Runs once with n = 0 when there are no rectangles, passing rect_count on as given. Otherwise
    // 20000 rectangles become commands of 8192, 8192 and 3616.
    do {
        const uint32_t n = with_rects ? std::min(rect_count - done, COPY_RECTS_PER_COMMAND) : 0;
        // Both sizes round up to 32: three rectangles take 48 bytes and get 64, their points take
        // 24 and get 32, so the points begin 64 bytes into the allocation.
        const uint32_t rect_bytes = (n * 16 + 31) & ~31u;
        const uint32_t point_bytes = with_points ? (n * 8 + 31) & ~31u : 0;
        uint32_t rect_copy = 0, point_copy = 0;
        if (n != 0) {
            const uint8_t* from_rects = guest::ReadableBytes(rects + done * 16, uint64_t{n} * 16);
            const uint8_t* from_points =
                with_points ? guest::ReadableBytes(points + done * 8, uint64_t{n} * 8) : nullptr;
            if (from_rects == nullptr || (with_points && from_points == nullptr)) {
                LOG_FIRST_FEW(8, 1,
                              "render thread: CopyRects %08X to %08X skipped: its rectangles at "
                              "%08X are not readable",
                              source.data, destination.data, rects);
                return;
            }
            const uint32_t staging = AllocateStaging(rect_bytes + point_bytes);
            if (staging == 0) {
                // Without a ring the arrays cannot outlive the call; the copy is skipped.
                LOG_FIRST_FEW(8, 1, "render thread: CopyRects %08X to %08X skipped: no staging",
                              source.data, destination.data);
                return;
            }
            guest::WriteBytes(staging, from_rects, uint64_t{n} * 16);
            rect_copy = staging;
            if (with_points) {
                point_copy = staging + rect_bytes;
                guest::WriteBytes(point_copy, from_points, uint64_t{n} * 8);
            }
        }
        // A hand-over inside these snapshots leaves the arrays just behind the new batch's
        // start, inside the ring's look-back.
        SurfaceRef from = source, to = destination;
        from.header = SnapshotHeader(source.header);
        to.header = SnapshotHeader(destination.header);
        Command& c = Record(COMMAND_COPY);
        c.a = with_rects ? n : rect_count;
        c.b = rect_copy;
        c.c = point_copy;
        c.surfaceA = from;
        c.surfaceB = to;
        done += n;
    } while (done < rect_count && with_rects);
    // Marked after the loop, so the number is that of the batch holding the last piece and a wait
    // for it covers the earlier pieces.
    MarkUse(source.header);
    MarkUse(destination.header);
    if (destination.header != 0) {
        MarkGpuWrite(destination.data);
    }
}

// Hands the batch over, then waits until the batch of the previous present has completed. With
// presents in batches 10 and 14, the second returns once 10 is complete. Recording and waiting are
// timed apart here, so no ScopedNs is used.
void Threaded::Present(const SurfaceRef& frame) {
    TitleThreadCounters& counters = titleThreadCounters();
    const uint64_t start = SteadyNs();
    SurfaceRef translated = frame;
    translated.header = SnapshotHeader(frame.header);
    Record(COMMAND_PRESENT).surfaceA = translated;
    MarkUse(frame.header);
    const uint64_t submitted = SubmitBatch();
    const uint64_t recorded = SteadyNs();
    counters.recordingNs.fetch_add(recorded - start, std::memory_order_relaxed);
    Core& core = *m_core;
    if (m_last_present_sequence != 0 && core.completedSequence.load() < m_last_present_sequence) {
        {
            std::unique_lock lock(core.queueLock);
            core.doneSignal.wait(
                lock, [&] { return core.completedSequence.load() >= m_last_present_sequence; });
        }
        const uint64_t waited = SteadyNs() - recorded;
        counters.waitingNs.fetch_add(waited, std::memory_order_relaxed);
        counters.waitNs[NEXT_FRAME_WAIT].fetch_add(waited, std::memory_order_relaxed);
    }
    // Set only after the wait, which needs the previous present's number; 0 means there has been
    // none.
    m_last_present_sequence = submitted;
}

void Threaded::ReadBack(uint32_t data, uint32_t) {
    ReadBackNow(data, false);
}

void Threaded::LockNoOverwrite(uint32_t data) {
    if (m_inner == nullptr || !m_inner->HasFinishedCopy(data)) {
        LOG_FIRST_FEW(16, 1,
                      "render thread: no finished copy of %08X for a NOOVERWRITE lock, reading it "
                      "back now",
                      data);
        // Marks the address as written by the GPU, since ReadBackNow returns at once for one that
        // is not marked.
        m_gpu_written.insert(data);
        ReadBackNow(data, true);
    }
    Record(COMMAND_LATE_COPY).a = data;
}

void Threaded::ReadBackNow(uint32_t address, bool no_overwrite) {
    // The erase is both the test and the reset: a second read-back with no drawing in between
    // costs nothing.
    if (m_gpu_written.erase(address) == 0) {
        return; // nothing drawn there since its last read-back
    }
    TitleThreadCounters& counters = titleThreadCounters();
    (no_overwrite ? counters.noOverwriteReadBacks : counters.lockReadBacks)
        .fetch_add(1, std::memory_order_relaxed);
    // Address and reason share one key, so 0x1000 gives 0x2000 or 0x2001 and each pair is logged
    // once.
    if (PerfSwitch() &&
        m_logged_read_backs.insert(uint64_t{address} * 2 + (no_overwrite ? 1 : 0)).second) {
        logMessage(1, "render thread: read-back of %08X for %s", address,
                   no_overwrite ? "a NOOVERWRITE lock without a finished copy"
                                : "a lock / BlockOnResource");
    }
    // Goes behind all that is already recorded, so the drawing to this address is replayed before
    // the read-back, and the title continues only when that batch is released.
    Record(COMMAND_READ_BACK).a = address;
    WaitForBatch(SubmitBatch(), WaitKind::ReadBack, "read-back");
}

void Threaded::Flush() {
    Record(COMMAND_FLUSH);
    WaitForBatch(SubmitBatch(), WaitKind::Flush, "flush");
}

// Copies 768 bytes at once, so ramp must point to at least that many.
void Threaded::SetGammaRamp(const uint8_t* ramp) {
    const uint32_t offset = AppendData(ramp, 768, true);
    Command& c = Record(COMMAND_GAMMA);
    c.dataOffset = offset;
    c.dataSize = 768;
}

void Threaded::ClearReports() {
    Record(COMMAND_CLEAR_REPORTS);
}

void Threaded::GetReport(uint32_t report) {
    Record(COMMAND_GET_REPORT).a = report;
}

// ---- batches and waits

uint64_t Threaded::SubmitBatch() {
    const uint64_t number = m_current->sequence;
    m_ring_users.emplace_back(number, m_current_start);
    {
        std::lock_guard lock(m_core->queueLock);
        m_core->queue.push_back(std::move(m_current));
    }
    m_core->workSignal.notify_one();
    TakeBatch();
    return number;
}

void Threaded::TakeBatch() {
    {
        std::lock_guard lock(m_core->queueLock);
        if (!m_core->freeBatches.empty()) {
            m_current = std::move(m_core->freeBatches.back());
            m_core->freeBatches.pop_back();
        }
    }
    if (!m_current) {
        m_current = std::make_unique<Batch>();
    }
    // Numbers start at 1, which leaves 0 free to mean no batch in the waits and in
    // m_last_present_sequence.
    m_current->sequence = ++m_next_sequence;
    m_current_start = m_staging_position;
}

// Returns once the batch is released, handing over the current one if the wait needs it. Call it
// without the queue lock, which it takes itself.
void Threaded::WaitForBatch(uint64_t number, WaitKind kind, const char* name) {
    Core& core = *m_core;
    if (number == 0 || core.releasedSequence.load() >= number) {
        return;
    }
    // A batch still being recorded would never be released, so it is submitted first. A number
    // beyond it is lowered to the one just submitted, so the wait has an end.
    if (number >= m_current->sequence) {
        number = SubmitBatch();
    }
    const uint64_t start = SteadyNs();
    {
        std::unique_lock lock(core.queueLock);
        core.doneSignal.wait(lock, [&] { return core.releasedSequence.load() >= number; });
    }
    const uint64_t waited = SteadyNs() - start;
    TitleThreadCounters& counters = titleThreadCounters();
    counters.waitingNs.fetch_add(waited, std::memory_order_relaxed);
    counters.waitNs[static_cast<size_t>(kind)].fetch_add(waited, std::memory_order_relaxed);
    counters.waits.fetch_add(1, std::memory_order_relaxed);
    if (PerfSwitch()) {
        LOG_FIRST_FEW(32, 1, "render thread: the title waited %.2f ms for a %s",
                      static_cast<double>(waited) / 1e6, name);
    }
}

// Rebuilds the 64-bit number of a fence from its low half, taking it to be no newer than the
// current batch. With current 0x100000005, fence 0xFFFFFFFE first gives 0x1FFFFFFFE, which is too
// new, so it becomes 0xFFFFFFFE. Below 2^32 there is nothing to subtract and the value stays.
uint64_t Threaded::Widen(uint32_t fence) const {
    const uint64_t current = m_current->sequence;
    uint64_t wide = (current & ~uint64_t{0xFFFFFFFF}) | fence;
    if (wide > current && wide >= (uint64_t{1} << 32)) {
        wide -= uint64_t{1} << 32;
    }
    return wide;
}

// Records no command: the fence is the current batch's number, so fences taken during one batch
// are equal and pass together.
uint32_t Threaded::InsertFence() {
    return static_cast<uint32_t>(m_current->sequence);
}

bool Threaded::IsFencePending(uint32_t fence) {
    return m_core->releasedSequence.load() < Widen(fence);
}

void Threaded::BlockOnFence(uint32_t fence) {
    WaitForBatch(Widen(fence), WaitKind::Fence, "fence");
}

bool Threaded::IsResourceBusy(uint32_t header) {
    const auto it = m_last_use.find(header);
    return it != m_last_use.end() && it->second > m_core->releasedSequence.load();
}

// A header that no command has used returns at once; one used in the batch being recorded causes
// that batch to be handed over.
void Threaded::BlockOnResource(uint32_t header) {
    const auto it = m_last_use.find(header);
    if (it != m_last_use.end()) {
        WaitForBatch(it->second, WaitKind::Resource, "resource");
    }
}

void Threaded::BlockUntilIdle() {
    uint64_t target = m_current->sequence;
    // If the present went out in batch 10 and batch 11 is empty or holds only state commands,
    // waiting for 10 is enough and 11 stays open. With m_wait_full set, the current batch is
    // submitted and waited for instead.
    if (!m_wait_full && target == m_last_present_sequence + 1) {
        bool only_state = true;
        for (const Command& c : m_current->commands) {
            only_state = only_state && c.kind == COMMAND_STATE;
        }
        if (only_state) {
            target = m_last_present_sequence; // nothing since the present needs the GPU
        }
    }
    WaitForBatch(target, WaitKind::Fence, "recorded calls");
}

} // namespace gpu
