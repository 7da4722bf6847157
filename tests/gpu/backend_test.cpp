/*
 * Checks the renderer interface through a backend that only logs: the default fence and busy
 * answers, the way arguments are laid out in the log, and the process-wide renderer slot with its
 * lock. Each test builds its own CallLogBackend, so fence numbers start at 1 and the log starts
 * empty. Expectations index into `calls`, so they depend on the exact order of the calls made
 * above them. The last test changes shared state and puts the renderer back to null before it
 * ends.
 */
#include "runtime/gpu/backend.h"

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/gpu/d3d/hook_globals.h"
#include "runtime/gpu/device_state.h"
#include "tests/gpu/call_log_backend.h"

namespace gpu {
namespace {

using testing::CallLogBackend;

TEST(Backend, DefaultFencesCountUpAndNeverWait) {
    CallLogBackend backend;
    EXPECT_EQ(backend.InsertFence(), 1u);
    EXPECT_EQ(backend.InsertFence(), 2u);
    EXPECT_EQ(backend.InsertFence(), 3u);
    EXPECT_FALSE(backend.IsFencePending(3));
    // A number that was never handed out also counts as not pending.
    EXPECT_FALSE(backend.IsFencePending(1000));
    EXPECT_FALSE(backend.IsResourceBusy(0x80001000));
    EXPECT_FALSE(backend.HasFinishedCopy(0x80001000));

    // Drops the calls logged so far, so the names below come from BlockUntilIdle alone. The fence
    // counter is not reset: three fences exist, and the next one is 4.
    backend.calls.clear();
    backend.BlockUntilIdle();
    EXPECT_EQ(backend.fenceCounter, 4u);
    // The default waits through the virtual operations, so an override sees both.
    ASSERT_EQ(backend.Names(),
              (std::vector<std::string>{"BlockUntilIdle", "InsertFence", "BlockOnFence"}));
    // The wait is for the fence that was just inserted.
    EXPECT_EQ(backend.calls[2].args[0], 4u);
}

TEST(Backend, UserPictureDrawCarriesFourFloats) {
    CallLogBackend backend;
    DeviceState state;
    const float rect[4] = {10.0f, 20.0f, 330.0f, 260.0f};
    uint16_t packed[8];
    // Four floats fill the same 16 bytes as eight 16-bit indices, which is why the draw below
    // passes a count of 8.
    std::memcpy(packed, rect, sizeof rect);
    backend.Draw(state, USER_PICTURE_PRIMITIVE, 3, 8, packed);
    backend.Draw(state, USER_PICTURE_PRIMITIVE, 4, 0, nullptr);

    ASSERT_EQ(backend.calls.size(), 2u);
    EXPECT_EQ(backend.calls[0].args, (std::vector<uint64_t>{0x55494D47, 3, 8, 1}));
    ASSERT_EQ(backend.calls[0].bytes.size(), 16u);
    // Copied back into floats to show that the bit patterns pass through the index pointer
    // unchanged.
    float back[4];
    std::memcpy(back, backend.calls[0].bytes.data(), 16);
    EXPECT_EQ(back[2], 330.0f);
    EXPECT_TRUE(backend.calls[1].bytes.empty());
    EXPECT_EQ(backend.calls[1].args[3], 0u);
}

TEST(Backend, TheCallLogRecordsEveryOperationWithItsArguments) {
    CallLogBackend backend;
    DeviceState state;
    // The fields differ between the two surfaces, so a swapped source and destination would show
    // in the CopyRects arguments.
    const SurfaceRef a{0xB0000100, 0x1000, 0x1200, 0x0D1DF27F}, b{0xB0000200, 0x2000, 0, 0};
    const int32_t rect[4] = {1, 2, 3, 4};
    const uint16_t indices[3] = {0, 1, 2};
    // The gamma call takes no length and the log copies 768 bytes, so the vector must hold that
    // many.
    const std::vector<uint8_t> ramp(768, 9);
    backend.Init(640, 480);
    backend.Clear(state, 1, rect, 3, 0xFF00FF00, 1.0f, 0);
    backend.Draw(state, 5, 0, 3, indices);
    backend.CopyRects(a, b, 2, 0x80003000, 0);
    backend.Present(a);
    backend.ReadBack(0x80001000, 640 * 480 * 4);
    backend.LockNoOverwrite(0x80001000);
    backend.HasFinishedCopy(0x80001000);
    backend.PrepareLateCopy(0x80001000);
    backend.Flush();
    backend.SetGammaRamp(ramp.data());
    backend.ClearReports();
    backend.GetReport(0x80004000);
    // The inner call runs first, so InsertFence is logged ahead of IsFencePending and its result,
    // 1, becomes the argument checked at index 14.
    backend.IsFencePending(backend.InsertFence());
    backend.BlockOnFence(1);
    backend.IsResourceBusy(0xB0000100);
    backend.BlockOnResource(0xB0000100);
    EXPECT_EQ(backend.Names(),
              (std::vector<std::string>{"Init", "Clear", "Draw", "CopyRects", "Present", "ReadBack",
                                        "LockNoOverwrite", "HasFinishedCopy", "PrepareLateCopy",
                                        "Flush", "SetGammaRamp", "ClearReports", "GetReport",
                                        "InsertFence", "IsFencePending", "BlockOnFence",
                                        "IsResourceBusy", "BlockOnResource"}));
    // The second value is the flag for a non-null rectangle pointer, and the depth 1.0f appears as
    // its bit pattern 0x3F800000.
    EXPECT_EQ(backend.calls[1].args, (std::vector<uint64_t>{1, 1, 3, 0xFF00FF00, 0x3F800000, 0}));
    // One rectangle is four 32-bit values, 16 bytes; the three 16-bit indices of the draw make 6.
    EXPECT_EQ(backend.calls[1].bytes.size(), 16u);
    EXPECT_EQ(backend.calls[2].bytes.size(), 6u);
    EXPECT_EQ(backend.calls[3].args,
              (std::vector<uint64_t>{0xB0000100, 0x1000, 0x1200, 0x0D1DF27F, 0xB0000200, 0x2000, 0,
                                     0, 2, 0x80003000, 0}));
    EXPECT_EQ(backend.calls[10].bytes, ramp);
    EXPECT_EQ(backend.calls[14].args[0], 1u);
}

TEST(Backend, ReleasedCallbackIsEmptyUntilInstalled) {
    CallLogBackend backend;
    EXPECT_FALSE(backend.released);
    int calls = 0;
    backend.released = [&] { ++calls; };
    backend.released();
    EXPECT_EQ(calls, 1);
}

// The renderer pointer is process-wide: one test owns it from null to set and back.
TEST(Backend, RendererIsSetOnceAndTheLockIsRecursive) {
    // Holds only if nothing earlier in the process left a renderer installed.
    ASSERT_EQ(Renderer(), nullptr);
    CallLogBackend first, second;
    EXPECT_TRUE(SetRenderer(&first));
    // A second renderer is refused while one is set, and the first stays in place.
    EXPECT_FALSE(SetRenderer(&second));
    EXPECT_EQ(Renderer(), &first);
    // Taking returns the pointer and empties the slot. It also keeps the slot from pointing at a
    // local backend after the test.
    EXPECT_EQ(TakeRenderer(), &first);
    EXPECT_EQ(Renderer(), nullptr);

    std::recursive_mutex* lock = D3DLock();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock, D3DLock());
    std::lock_guard outer(*lock);
    // Locking again on the same thread must succeed at once; with a non-recursive mutex this line
    // could hang.
    std::lock_guard inner(*lock);
    // Starts as true, so only a failed try_lock on the other thread can make the check pass. This
    // thread already owns the lock and would succeed, hence the second thread, joined before the
    // result is read.
    bool other_got_it = true;
    std::thread([&] { other_got_it = lock->try_lock(); }).join();
    EXPECT_FALSE(other_got_it);
    EXPECT_EQ(DeviceStateBlock(), DeviceStateBlock());
}

} // namespace
} // namespace gpu
