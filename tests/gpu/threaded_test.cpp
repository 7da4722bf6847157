// The recorder over two inner renderers: the call log alone, and the call log in front of the
// real renderer on lavapipe (offscreen). Every call the render thread replays is logged, so the
// same checks hold for both.

#include "runtime/gpu/threaded.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "host/d3d12/factory.h"
#include "host/window/window.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/d3d/device.h"
#include "runtime/gpu/d3d/hook_globals.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/settings.h"
#include "tests/fixtures/edition/guest_memory.h"
#include "tests/gpu/call_log_backend.h"

namespace gpu::testing {
namespace {

using namespace std::chrono_literals;

// The validation layer watches the real renderer; its errors are checked once at the end.
class ValidationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { EXPECT_EQ(host::d3d12::DebugErrorCount(), 0u); }
};
// Registered while static objects are set up, so it needs no main function of its own. googletest
// owns the object and deletes it.
const auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new ValidationEnvironment);

// A gate the render thread can be held at.
struct Gate {
    std::mutex lock;
    std::condition_variable signal;
    bool open = true;
    // Raised on entry to Pass, so a test can poll it to learn that the render thread has really
    // arrived. It is atomic because that poll does not take the lock.
    std::atomic<int> waiting{0};
    void Close() {
        std::lock_guard l(lock);
        open = false;
    }
    void Open() {
        {
            std::lock_guard l(lock);
            open = true;
        }
        // Signalled after the lock is released, so a woken thread does not run straight into it.
        signal.notify_all();
    }
    // Goes straight through when the gate is open. Since the condition is checked under the lock,
    // an Open that comes just before the wait is not missed.
    void Pass() {
        std::unique_lock l(lock);
        ++waiting;
        signal.wait(l, [&] { return open; });
        --waiting;
    }
};

// The call log, optionally forwarding to the real renderer. What the test wants to see after
// the recorder is gone goes to `shared`.
struct Observed {
    // Guards the four vectors below. The atomics and the gate can be used without it.
    std::mutex lock;
    std::vector<std::string> names;
    std::vector<std::array<uint32_t, 4>> drawTextures;
    std::vector<uint32_t> texture0Word4; // word 4 of stage 0's header as the draw saw it
    std::vector<DeviceState> lastStates;
    std::atomic<bool> finishedCopy{false};
    std::atomic<int> drawDelayMs{0};
    std::atomic<int> drawsDone{0};
    Gate presentGate;
    std::atomic<int> presentsDone{0};
};

// Each override first lets CallLogBackend record the call, then notes it in the shared record, and
// then passes it to the real renderer if there is one. HasFinishedCopy is the exception, since its
// answer comes from the test. The class owns `real`, and deleting a null one does nothing.
class Inner : public CallLogBackend {
public:
    Inner(std::shared_ptr<Observed> observed, D3D12Backend* real)
        : m_observed(std::move(observed)), m_real(real) {
        if (m_real) {
            // The real renderer reports through its own callback, which is passed on to this
            // object's. `released` is read at the time of the call, so a callback that is set
            // after construction still works.
            m_real->released = [this] {
                if (released) {
                    released();
                }
            };
        }
    }
    ~Inner() override { delete m_real; }

    void Note(const char* name) {
        std::lock_guard l(m_observed->lock);
        m_observed->names.push_back(name);
    }
    void Clear(const DeviceState& state, uint32_t n, const int32_t* rects, uint32_t flags,
               uint32_t colour, float z, uint32_t stencil) override {
        CallLogBackend::Clear(state, n, rects, flags, colour, z, stencil);
        Note("Clear");
        if (m_real) {
            m_real->Clear(state, n, rects, flags, colour, z, stencil);
        }
    }
    void Draw(const DeviceState& state, uint32_t primitive, uint32_t start, uint32_t count,
              const uint16_t* indices) override {
        CallLogBackend::Draw(state, primitive, start, count, indices);
        // The sleep comes before the draw is recorded, and drawsDone is raised at the very end. A
        // draw that is still sleeping therefore counts neither as seen nor as done.
        std::this_thread::sleep_for(std::chrono::milliseconds(m_observed->drawDelayMs.load()));
        {
            std::lock_guard l(m_observed->lock);
            m_observed->names.push_back("Draw");
            m_observed->drawTextures.push_back(state.textures);
            // Read from guest memory at replay time, not when the draw was recorded. If the
            // header's copy had been overwritten in the meantime, the wrong word would show up
            // here.
            m_observed->texture0Word4.push_back(
                state.textures[0] ? guest::ReadOr<uint32_t>(state.textures[0] + 16) : 0);
            // Only the latest draw's state is kept, and of that only the fields copied here. The
            // others in lastStates say nothing.
            m_observed->lastStates.resize(1);
            m_observed->lastStates[0].methods = state.methods;
            m_observed->lastStates[0].vertexConstants = state.vertexConstants;
            m_observed->lastStates[0].colourTarget = state.colourTarget;
            m_observed->lastStates[0].vertexShader = state.vertexShader;
        }
        if (m_real) {
            m_real->Draw(state, primitive, start, count, indices);
        }
        ++m_observed->drawsDone;
    }
    void CopyRects(const SurfaceRef& s, const SurfaceRef& d, uint32_t n, uint32_t rects,
                   uint32_t points) override {
        CallLogBackend::CopyRects(s, d, n, rects, points);
        Note("CopyRects");
        if (m_real) {
            m_real->CopyRects(s, d, n, rects, points);
        }
    }
    void Present(const SurfaceRef& frame) override {
        CallLogBackend::Present(frame);
        Note("Present");
        // The name is noted before the gate and presentsDone is raised after it. A held present
        // can thus be seen in the names but does not count as finished.
        m_observed->presentGate.Pass();
        if (m_real) {
            // With the log alone nobody else reports the frame as released, so it is done here.
            // With the real renderer the report comes through the callback set in the constructor.
            m_real->Present(frame);
        } else if (released) {
            released();
        }
        ++m_observed->presentsDone;
    }
    void ReadBack(uint32_t data, uint32_t bytes) override {
        CallLogBackend::ReadBack(data, bytes);
        Note("ReadBack");
        if (m_real) {
            m_real->ReadBack(data, bytes);
        }
    }
    // Answered from the test's flag and never by the real renderer, so both kinds of inner
    // renderer take the same path. The call is not noted either, so the name lists do not contain
    // it.
    bool HasFinishedCopy(uint32_t data) override {
        CallLogBackend::HasFinishedCopy(data);
        return m_observed->finishedCopy.load();
    }
    void PrepareLateCopy(uint32_t data) override {
        CallLogBackend::PrepareLateCopy(data);
        Note("PrepareLateCopy");
        if (m_real) {
            m_real->PrepareLateCopy(data);
        }
    }
    void Flush() override {
        CallLogBackend::Flush();
        Note("Flush");
        if (m_real) {
            m_real->Flush();
        }
    }
    void SetGammaRamp(const uint8_t* ramp) override {
        CallLogBackend::SetGammaRamp(ramp);
        Note("SetGammaRamp");
        if (m_real) {
            m_real->SetGammaRamp(ramp);
        }
    }
    void ClearReports() override {
        CallLogBackend::ClearReports();
        Note("ClearReports");
        if (m_real) {
            m_real->ClearReports();
        }
    }
    void GetReport(uint32_t report) override {
        CallLogBackend::GetReport(report);
        Note("GetReport");
        if (m_real) {
            m_real->GetReport(report);
        }
    }

private:
    std::shared_ptr<Observed> m_observed;
    D3D12Backend* m_real;
};

enum class InnerKind { Log, Lavapipe };

class Recorder : public GuestSpace, public ::testing::WithParamInterface<InnerKind> {
protected:
    void SetUp() override {
        GuestSpace::SetUp();
        D3D12Backend* real = nullptr;
        if (GetParam() == InnerKind::Lavapipe) {
#if defined(__SANITIZE_THREAD__)
            // Leaves SetUp before m_observed and m_recorder exist, which is why TearDown has to
            // cope with both being empty.
            GTEST_SKIP() << "the real renderer runs without ThreadSanitizer";
#endif
            Settings& s = settings();
            s.width = 640;
            s.height = 480;
            s.vsync = 1;
            s.render_percent = 100;
            host::window::Init(true);
            real = new D3D12Backend();
            if (!real->Init(640, 480)) {
                delete real;
                FAIL() << "no renderer on lavapipe";
            }
        }
        // Shared, so the test can still read it after the recorder and its inner renderer are
        // gone.
        m_observed = std::make_shared<Observed>();
        auto inner = std::make_unique<Inner>(m_observed, real);
        // Taken before ownership moves to the recorder. The pointer is good for as long as the
        // recorder lives, and beyond that only if the recorder has let its inner renderer go.
        m_inner = inner.get();
        m_recorder = std::make_unique<Threaded>(std::move(inner));
        ResetDeviceState(m_state);
    }
    void TearDown() override {
        if (m_observed) {
            // Has to come before the recorder is destroyed: a render thread still held at the gate
            // could not finish its queue.
            m_observed->presentGate.Open();
        }
        m_recorder.reset();
        // Guest memory goes last, because the render thread reads headers from it while it
        // replays.
        GuestSpace::TearDown();
    }

    std::vector<std::string> Names() {
        std::lock_guard l(m_observed->lock);
        return m_observed->names;
    }
    // A linear A8R8G8B8 colour surface at a fresh piece of console memory.
    SurfaceRef Colour(uint32_t width, uint32_t height) {
        const uint32_t data = Contiguous(width * height * 4);
        const uint32_t format = FormatWord(0x12, 0, 0);
        // The pitch is rounded up to a multiple of 64. A width of 64 gives 256 bytes, which
        // already is one, and a width of 10 would give 40, rounded to 64.
        const uint32_t size = SizeWord(width, height, (width * 4 + 63) & ~63u);
        return {Header(data, format, size), memory::PhysicalAddress(data), format, size};
    }

    std::shared_ptr<Observed> m_observed;
    Inner* m_inner = nullptr;
    std::unique_ptr<Threaded> m_recorder;
    DeviceState m_state;
};

TEST_P(Recorder, ReplaysEveryCallInOrderWithItsPayload) {
    Threaded& r = *m_recorder;
    const int32_t rects[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    r.Clear(m_state, 2, rects, 0xF3, 0xFF102030, 0.5f, 7);
    const uint16_t indices[5] = {0, 1, 2, 2, 3};
    r.Draw(m_state, 5, 0, 5, indices);
    r.Draw(m_state, 6, 3, 4, nullptr);
    std::array<uint8_t, 768> ramp{};
    ramp[5] = 9;
    r.SetGammaRamp(ramp.data());
    r.ClearReports();
    r.GetReport(0x80001000);
    // The calls are read below without a lock, so the test relies on Flush returning only after
    // everything before it has been replayed.
    r.Flush();
    const std::vector<Call>& calls = m_inner->calls;
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].name, "Clear");
    // The depth is logged as the bits of the float: 0x3F000000 is 0.5.
    EXPECT_EQ(calls[0].args, (std::vector<uint64_t>{2, 1, 0xF3, 0xFF102030, 0x3F000000, 7}));
    EXPECT_EQ(std::memcmp(calls[0].bytes.data(), rects, sizeof rects), 0);
    // The last number tells whether indices were passed: 1 here, and 0 for the draw below that was
    // given none.
    EXPECT_EQ(calls[1].args, (std::vector<uint64_t>{5, 0, 5, 1}));
    EXPECT_EQ(std::memcmp(calls[1].bytes.data(), indices, sizeof indices), 0);
    EXPECT_EQ(calls[2].args, (std::vector<uint64_t>{6, 3, 4, 0}));
    EXPECT_TRUE(calls[2].bytes.empty());
    EXPECT_EQ(calls[3].name, "SetGammaRamp");
    EXPECT_EQ(calls[3].bytes[5], 9);
    EXPECT_EQ(calls[4].name, "ClearReports");
    EXPECT_EQ(calls[5].args, (std::vector<uint64_t>{0x80001000}));
    EXPECT_EQ(calls[6].name, "Flush");
}

TEST_P(Recorder, StateTravelsAsChangedChunksAndTranslatedHeaders) {
    Threaded& r = *m_recorder;
    const uint32_t texels = Contiguous(4096);
    const uint32_t texture = Header(texels, FormatWord(0x06, 4, 4));
    m_state.renderStates[10] = 77;
    m_state.vertexConstants[100] = {1, 2, 3, 4};
    r.Draw(m_state, 5, 0, 3, nullptr);
    // The count covers the batch being recorded. Five draws stay below the size at which a batch
    // is handed over, so the numbers keep growing from here on.
    const size_t first = r.CurrentCommands();
    EXPECT_EQ(first, 2u); // the delta, then the draw
    r.Draw(m_state, 5, 0, 3, nullptr);
    EXPECT_EQ(r.CurrentCommands(), first + 1) << "an unchanged state sends no delta";

    m_state.textures[1] = texture;
    r.Draw(m_state, 5, 0, 3, nullptr);
    // One command for the unchanged draw, then a delta and a draw for the new texture.
    EXPECT_EQ(r.CurrentCommands(), first + 3);
    // A rewritten header gets a copy of its own; an unchanged one keeps its copy.
    Put<uint32_t>(texture + 12, FormatWord(0x06, 5, 5));
    r.Draw(m_state, 5, 0, 3, nullptr);
    r.Draw(m_state, 5, 0, 3, nullptr);
    // The render thread must have replayed all five draws before their record is looked at.
    r.BlockUntilIdle();

    std::lock_guard l(m_observed->lock);
    const auto& seen = m_observed->drawTextures;
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[1][1], 0u);
    // The draw was given a copy inside the staging ring and not the title's own header. The title
    // may rewrite its header at once without changing a draw that is already queued.
    const uint32_t copy = seen[2][1];
    EXPECT_NE(copy, texture);
    EXPECT_GE(copy, r.StagingBase());
    EXPECT_LT(copy, r.StagingBase() + STAGING_RING_BYTES);
    // In the copy the data word is the physical address of the texels.
    EXPECT_EQ(Get<uint32_t>(copy + 4), memory::PhysicalAddress(texels));
    EXPECT_NE(seen[3][1], copy);
    EXPECT_EQ(Get<uint32_t>(seen[3][1] + 12), FormatWord(0x06, 5, 5));
    EXPECT_EQ(seen[4][1], seen[3][1]);
    EXPECT_EQ(Get<uint32_t>(copy + 12), FormatWord(0x06, 4, 4)) << "the first copy is kept";
    EXPECT_EQ(m_observed->lastStates[0].methods, m_state.methods);
    EXPECT_EQ(m_observed->lastStates[0].vertexConstants[100], m_state.vertexConstants[100]);
}

TEST_P(Recorder, TheSixtyFourthDrawHandsTheBatchOverAndClearsDoNot) {
    Threaded& r = *m_recorder;
    const uint64_t first = r.CurrentSequence();
    for (int i = 0; i < 64; ++i) {
        // Clears add commands but never hand the batch over, so all 64 stay in it.
        r.Clear(m_state, 0, nullptr, 0, 0, 0, 0);
    }
    EXPECT_EQ(r.CurrentSequence(), first);
    EXPECT_EQ(r.CurrentCommands(), 64u);
    // The batch is already full, so this first draw hands it over at once. The next batch starts
    // empty and needs 64 draws: 63 leave the sequence alone and the last one moves it.
    r.Draw(m_state, 5, 0, 3, nullptr);
    EXPECT_EQ(r.CurrentSequence(), first + 1);
    for (int i = 0; i < 63; ++i) {
        r.Draw(m_state, 5, 0, 3, nullptr);
    }
    EXPECT_EQ(r.CurrentSequence(), first + 1);
    r.Draw(m_state, 5, 0, 3, nullptr);
    EXPECT_EQ(r.CurrentSequence(), first + 2);
}

TEST_P(Recorder, FencesBusyResourcesAndIdleWaits) {
    Threaded& r = *m_recorder;
    const SurfaceRef target = Colour(64, 64);
    m_state.colourTarget = target;
    r.Draw(m_state, 5, 0, 3, nullptr);
    // A fence is the sequence number of the batch being recorded. It stays pending until that
    // batch has been handed over and replayed.
    const uint32_t fence = r.InsertFence();
    EXPECT_EQ(fence, r.CurrentSequence());
    EXPECT_TRUE(r.IsFencePending(fence));
    // The draw used the surface as its colour target, and that alone makes its header count as
    // busy.
    EXPECT_TRUE(r.IsResourceBusy(target.header));
    EXPECT_FALSE(r.IsResourceBusy(target.header + 0x100)) << "never used";
    r.BlockOnFence(fence); // submits the batch it names
    EXPECT_EQ(r.CurrentSequence(), uint64_t{fence} + 1);
    EXPECT_FALSE(r.IsFencePending(fence));
    EXPECT_FALSE(r.IsResourceBusy(target.header));

    r.Draw(m_state, 5, 0, 3, nullptr);
    EXPECT_TRUE(r.IsResourceBusy(target.header));
    // Like the wait on a fence, this must hand over the batch that uses the surface, or the wait
    // could not end.
    r.BlockOnResource(target.header);
    EXPECT_FALSE(r.IsResourceBusy(target.header));

    // Only state changes since the present: the idle wait ends with the present's batch.
    r.Present(target);
    const uint64_t after_present = r.CurrentSequence();
    m_state.renderStates[3] = 1;
    r.Draw(m_state, 5, 0, 3, nullptr); // a draw needs the GPU
    // The draw recorded after the present needs the GPU, so the wait has to hand its batch over
    // too, which moves the sequence by one.
    r.BlockUntilIdle();
    EXPECT_EQ(r.CurrentSequence(), after_present + 1);
    EXPECT_GE(r.ReleasedSequence(), after_present);
}

TEST_P(Recorder, IdleRightAfterAPresentWaitsOnlyForThePresent) {
    Threaded& r = *m_recorder;
    r.Present({});
    // Present handed its own batch over, so `current` is the empty one after it and the present
    // itself is in current - 1.
    const uint64_t current = r.CurrentSequence();
    r.BlockUntilIdle();
    EXPECT_EQ(r.CurrentSequence(), current) << "nothing recorded since needs a batch";
    EXPECT_GE(r.ReleasedSequence(), current - 1);
}

TEST_P(Recorder, ReadBacksOnlyWhatTheGpuWrote) {
    Threaded& r = *m_recorder;
    const SurfaceRef target = Colour(64, 64);
    const uint32_t address = memory::PhysicalToVirtual(target.data);
    const uint64_t before = r.CurrentSequence();
    r.ReadBack(address, 0);
    EXPECT_EQ(r.CurrentSequence(), before) << "nothing drawn: nothing recorded, no wait";
    m_state.colourTarget = target;
    r.Draw(m_state, 5, 0, 3, nullptr);
    r.ReadBack(address, 0);
    // The read back hands over the batch with the draw and waits for it, so the sequence moves by
    // one. The next call finds nothing newly written and records nothing.
    EXPECT_EQ(r.CurrentSequence(), before + 1);
    r.ReadBack(address, 0);
    EXPECT_EQ(r.CurrentSequence(), before + 1) << "read back already";
    const auto names = Names();
    // Of the three calls so far only the middle one may reach the inner renderer: before it
    // nothing was drawn, and after it the data was up to date.
    EXPECT_EQ(std::count(names.begin(), names.end(), "ReadBack"), 1);
    // A colour clear writes too, a depth-only clear does not.
    r.Clear(m_state, 0, nullptr, 0x03, 0, 1, 0);
    r.ReadBack(address, 0);
    EXPECT_EQ(r.CurrentSequence(), before + 1);
    r.Clear(m_state, 0, nullptr, 0xF0, 0, 1, 0);
    r.ReadBack(address, 0);
    EXPECT_EQ(r.CurrentSequence(), before + 2);
}

TEST_P(Recorder, NoOverwriteLocksReadBackWithoutAFinishedCopy) {
    Threaded& r = *m_recorder;
    const uint32_t address = 0x80200000;
    r.LockNoOverwrite(address); // never drawn, no copy: still read back
    // Set directly from the test thread, which works because the flag is atomic and the inner
    // renderer simply returns it.
    m_observed->finishedCopy = true;
    r.LockNoOverwrite(address); // served from the copy
    r.Flush();
    const auto names = Names();
    // The first lock gives ReadBack and PrepareLateCopy, the second only PrepareLateCopy. So each
    // lock asks for a later copy, and only the one without a finished copy reads back.
    EXPECT_EQ(names, (std::vector<std::string>{"ReadBack", "PrepareLateCopy", "PrepareLateCopy",
                                               "Flush"}));
}

TEST_P(Recorder, CopyRectanglesGoThroughTheRingInBoundedPieces) {
    Threaded& r = *m_recorder;
    const SurfaceRef a = Colour(64, 64), b = Colour(64, 64);
    // Three more than one command can carry, so the call has to be split into a full piece and a
    // piece of 3.
    const uint32_t count = COPY_RECTS_PER_COMMAND + 3;
    const uint32_t rects = Contiguous(count * 16);
    const uint32_t points = Contiguous(count * 8);
    for (uint32_t i = 0; i < count; ++i) {
        // The first number repeats every 60 rectangles and each point holds its own index, so the
        // start of a piece can be recognised by its values.
        const int32_t rect[4] = {static_cast<int32_t>(i % 60), 0, 4, 4};
        Write(rects + i * 16, rect, 16);
        Put<int32_t>(points + i * 8, static_cast<int32_t>(i));
    }
    r.CopyRects(a, b, count, rects, points);
    r.CopyRects(a, b, 0, 0, 0);
    r.CopyRects(a, b, 4, 0x7FFF0000, 0); // not readable: skipped
    r.Flush();
    std::vector<Call> copies;
    for (const Call& c : m_inner->calls) {
        if (c.name == "CopyRects") {
            copies.push_back(c);
        }
    }
    // Two pieces from the long call and one from the call with no rectangles, which is passed on
    // with a null list. The unreadable list produces nothing.
    ASSERT_EQ(copies.size(), 3u);
    // The two surfaces take the first eight arguments, four each. After them come the count, the
    // address of the rectangles and the address of the points.
    EXPECT_EQ(copies[0].args[8], COPY_RECTS_PER_COMMAND);
    EXPECT_EQ(copies[1].args[8], 3u);
    EXPECT_EQ(copies[2].args[8], 0u);
    EXPECT_EQ(copies[2].args[9], 0u);
    // The second piece starts with rectangle 8192; its points follow the rectangles.
    const uint32_t second = static_cast<uint32_t>(copies[1].args[9]);
    // 8192 % 60 = 32, the value written for rectangle 8192.
    EXPECT_EQ(Get<int32_t>(second), static_cast<int32_t>(COPY_RECTS_PER_COMMAND % 60));
    EXPECT_EQ(Get<int32_t>(static_cast<uint32_t>(copies[1].args[10])),
              static_cast<int32_t>(COPY_RECTS_PER_COMMAND));
    EXPECT_NE(copies[0].args[0], a.header) << "the source header travels as its copy";
    EXPECT_EQ(copies[0].args[1], a.data);
}

TEST_P(Recorder, TheRingNeverOverwritesWhatAQueuedBatchStillNames) {
    Threaded& r = *m_recorder;
    const uint32_t texels = Contiguous(4096);
    const uint32_t texture = Header(texels, FormatWord(0x06, 4, 4));
    // Hold the render thread at a present while more than a ring of new snapshots is made:
    // every draw must still see its own header.
    constexpr uint32_t DRAWS = 36000;
    m_observed->presentGate.Close();
    m_state.textures[0] = texture;
    r.Present({});
    // Recording has to stop once the ring is full of snapshots that queued draws still need. This
    // thread therefore has to be the one that opens the gate, or the test would never go on.
    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        m_observed->presentGate.Open();
    });
    for (uint32_t i = 0; i < DRAWS; ++i) {
        // Changing word 4 each time forces a new snapshot per draw, and the value says which draw
        // it belongs to.
        Put<uint32_t>(texture + 16, i);
        r.Draw(m_state, 5, 0, 3, nullptr);
    }
    // Comes before the record is read, so every queued draw has been replayed by then.
    r.BlockUntilIdle();
    opener.join();
    std::lock_guard l(m_observed->lock);
    ASSERT_EQ(m_observed->texture0Word4.size(), DRAWS);
    // Mismatches are counted and checked once, so a broken ring gives one failure and not
    // thousands.
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < DRAWS; ++i) {
        wrong += m_observed->texture0Word4[i] != i;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_P(Recorder, TheTitleRunsAtMostOneFrameAhead) {
    Threaded& r = *m_recorder;
    m_observed->presentGate.Close();
    r.Present({}); // frame 1 queued; the render thread holds in it
    std::atomic<bool> second_returned{false};
    // The second present runs on a thread of its own because it is expected to block, while this
    // thread has to stay free to open the gate.
    std::thread title([&] {
        r.Present({}); // frame 2: waits for frame 1's present to finish
        second_returned = true;
    });
    // Only once the render thread is inside frame 1 does it mean anything that the second present
    // has not returned.
    while (m_observed->presentGate.waiting.load() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    // Gives the second present time to return too early, if it were going to.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(second_returned.load());
    m_observed->presentGate.Open();
    title.join();
    EXPECT_GE(m_observed->presentsDone.load(), 1);
}

TEST_P(Recorder, ShutdownReplaysTheQueue) {
    Threaded& r = *m_recorder;
    for (int i = 0; i < 200; ++i) {
        r.Draw(m_state, 5, 0, 3, nullptr);
    }
    // No draw follows, so nothing hands this batch over before the recorder is destroyed. The
    // destructor has to do it.
    r.Clear(m_state, 0, nullptr, 0, 0, 0, 0); // still in the batch being recorded
    m_recorder.reset();
    // The shared record outlives the recorder, so the names are still there to be counted.
    const auto names = Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Draw"), 200);
    EXPECT_EQ(names.back(), "Clear");
}

TEST_P(Recorder, ARenderThreadStillReplayingAfterHalfASecondIsLetGo) {
    Threaded& r = *m_recorder;
    // 80 draws of 20 ms each are far more than the half second that Shutdown waits.
    m_observed->drawDelayMs = 20;
    for (int i = 0; i < 80; ++i) { // 1.6 s of replay
        r.Draw(m_state, 5, 0, 3, nullptr);
    }
    const auto start = std::chrono::steady_clock::now();
    r.Shutdown();
    // Well below the time a full replay takes, so a Shutdown that waited for the whole queue would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_TRUE(r.InnerLetGo());
    // It replays nothing after the draw it was in.
    int done = m_observed->drawsDone.load();
    // Waits until the count has not moved for ten checks in a row, about 100 ms or five times the
    // length of a draw. Only then is the render thread known to have stopped.
    for (int settled = 0; settled < 10;) {
        std::this_thread::sleep_for(10ms);
        const int now = m_observed->drawsDone.load();
        settled = now == done ? settled + 1 : 0;
        done = now;
    }
    EXPECT_LT(done, 80);
    // A recorder that has let go no longer frees its inner renderer, so the test does. The pointer
    // is deleted after the recorder, once no replay can still be using it.
    Inner* inner = m_inner;
    m_recorder.reset();
    delete inner;
}

TEST_P(Recorder, ARenderThreadThatDoesNotEndIsLetGo) {
    Threaded& r = *m_recorder;
    m_observed->presentGate.Close();
    r.Present({});
    // Shutdown should find the render thread stuck inside the present, so the test waits until it
    // is there.
    while (m_observed->presentGate.waiting.load() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    const auto start = std::chrono::steady_clock::now();
    r.Shutdown();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.InnerLetGo());
    // The wait should be about half a second, and 450 ms leaves some room for the clock.
    EXPECT_GE(waited, 450ms);
    // Let it end, then free what it was left with.
    Inner* inner = m_inner;
    m_observed->presentGate.Open();
    // presentsDone is the last thing Present touches in the inner renderer. Once it is raised,
    // only the return from the call is left, and the short sleep below covers that.
    while (m_observed->presentsDone.load() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    m_recorder.reset();
    std::this_thread::sleep_for(20ms);
    delete inner;
}

INSTANTIATE_TEST_SUITE_P(Inner, Recorder, ::testing::Values(InnerKind::Log, InnerKind::Lavapipe),
                         [](const auto& info) {
                             // Names the two variants, so a test reads for example
                             // Inner/Recorder.ShutdownReplaysTheQueue/CallLog.
                             return info.param == InnerKind::Log ? "CallLog" : "Lavapipe";
                         });

TEST(StartRenderer, PutsTheRecorderInFrontOfTheRealRenderer) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the real renderer runs without ThreadSanitizer";
#endif
    // These tests do not use the fixture, so they have to reserve guest memory and open the window
    // themselves.
    ASSERT_TRUE(memory::Reserve());
    settings().width = 640;
    settings().height = 480;
    host::window::Init(true);
    std::unique_ptr<Backend> renderer = StartRenderer(640, 480);
    ASSERT_NE(renderer, nullptr);
    // StartRenderer returns the general interface, and the cast shows that a recorder is really
    // what stands behind it.
    auto* recorder = dynamic_cast<Threaded*>(renderer.get());
    ASSERT_NE(recorder, nullptr);
    recorder->Present({});
    recorder->Present({});
    recorder->BlockUntilIdle();
    EXPECT_GE(recorder->CompletedSequence(), 1u);
}

// The process's renderer, as device creation makes it, with clears and presents still queued
// and on the GPU when the process exits: it replays and waits for them before the driver's own
// exit handlers run.
TEST(StartRenderer, AnExitWithGpuWorkInFlightEndsCleanly) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the real renderer runs without ThreadSanitizer";
#endif
    // Starts the child by running the test program again. A plain fork would copy only the calling
    // thread, while earlier tests may have left others running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!memory::Reserve()) {
                // Ends the child without running exit handlers. The codes 2 and 3 tell the two
                // setup failures apart and can never pass for the expected 0.
                std::_Exit(2);
            }
            settings().width = 1280;
            settings().height = 960;
            host::window::Init(true);
            if (!d3d::MakeRenderer(640, 480)) {
                std::_Exit(3);
            }
            Backend& renderer = *Renderer();
            DeviceState state;
            ResetDeviceState(state);
            for (int frame = 0; frame < 30; ++frame) {
                renderer.Clear(state, 0, nullptr, 0xF0, 0xFF102030u + static_cast<uint32_t>(frame),
                               1.0f, 0);
                // Nothing waits for these frames, so the exit below finds some still queued or on
                // the GPU. std::exit runs the exit handlers and _Exit would not, which is what
                // this test is about.
                renderer.Present({});
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RecorderWaitFull, IdleAfterAPresentSubmitsTheCurrentBatch) {
    ASSERT_TRUE(memory::Reserve());
    // Set only around the recorder's construction, which is when it has to take effect, and
    // removed again so later tests in this process do not see it.
    setenv("XBE_TEST_RENDER_WAIT_FULL", "1", 1);
    auto inner = std::make_unique<CallLogBackend>();
    Threaded r(std::move(inner));
    unsetenv("XBE_TEST_RENDER_WAIT_FULL");
    r.Present({});
    const uint64_t current = r.CurrentSequence();
    r.BlockUntilIdle();
    // Without the variable, the wait right after a present leaves the sequence alone. With it, the
    // empty batch is handed over as well.
    EXPECT_EQ(r.CurrentSequence(), current + 1);
}

} // namespace
} // namespace gpu::testing
