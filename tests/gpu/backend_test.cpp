#include "runtime/gpu/backend.h"

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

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
    EXPECT_FALSE(backend.IsFencePending(1000));
    EXPECT_FALSE(backend.IsResourceBusy(0x80001000));
    EXPECT_FALSE(backend.HasFinishedCopy(0x80001000));

    backend.calls.clear();
    backend.BlockUntilIdle();
    EXPECT_EQ(backend.fenceCounter, 4u);
    // The default waits through the virtual operations, so an override sees both.
    ASSERT_EQ(backend.Names(),
              (std::vector<std::string>{"BlockUntilIdle", "InsertFence", "BlockOnFence"}));
    EXPECT_EQ(backend.calls[2].args[0], 4u);
}

TEST(Backend, UserPictureDrawCarriesFourFloats) {
    CallLogBackend backend;
    DeviceState state;
    const float rect[4] = {10.0f, 20.0f, 330.0f, 260.0f};
    uint16_t packed[8];
    std::memcpy(packed, rect, sizeof rect);
    backend.Draw(state, USER_PICTURE_PRIMITIVE, 3, 8, packed);
    backend.Draw(state, USER_PICTURE_PRIMITIVE, 4, 0, nullptr);

    ASSERT_EQ(backend.calls.size(), 2u);
    EXPECT_EQ(backend.calls[0].args, (std::vector<uint64_t>{0x55494D47, 3, 8, 1}));
    ASSERT_EQ(backend.calls[0].bytes.size(), 16u);
    float back[4];
    std::memcpy(back, backend.calls[0].bytes.data(), 16);
    EXPECT_EQ(back[2], 330.0f);
    EXPECT_TRUE(backend.calls[1].bytes.empty());
    EXPECT_EQ(backend.calls[1].args[3], 0u);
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
    ASSERT_EQ(Renderer(), nullptr);
    CallLogBackend first, second;
    EXPECT_TRUE(SetRenderer(&first));
    EXPECT_FALSE(SetRenderer(&second));
    EXPECT_EQ(Renderer(), &first);
    EXPECT_EQ(TakeRenderer(), &first);
    EXPECT_EQ(Renderer(), nullptr);

    std::recursive_mutex* lock = D3DLock();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock, D3DLock());
    std::lock_guard outer(*lock);
    std::lock_guard inner(*lock);
    bool other_got_it = true;
    std::thread([&] { other_got_it = lock->try_lock(); }).join();
    EXPECT_FALSE(other_got_it);
    EXPECT_EQ(DeviceStateBlock(), DeviceStateBlock());
}

} // namespace
} // namespace gpu
