/*
 * Checks how a dispatcher header in guest memory is tied to a host object. The first
 * ObjectForHeader call builds the object from the header's type and state and stamps the header;
 * later calls find the same object through that stamp. When the guest initialises the header again
 * the stamp is lost and the next lookup binds a new object. HeaderForObject goes the other way and
 * gives a host-made object a header in guest memory.
 */
#include "runtime/kernel/headers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/sync_objects.h"

namespace kernel {
namespace {

class Headers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory::Reserve());
        header = memory::AllocateSystem(32, 16);
        ASSERT_NE(header, 0u);
    }
    void TearDown() override { memory::FreeSystem(header); }

    uint8_t* at(uint32_t offset) const { return memory::GuestBase() + header + offset; }
    uint32_t word(uint32_t offset) const {
        uint32_t value;
        // Copied bytewise, so the read makes no demand on alignment or pointer type.
        std::memcpy(&value, at(offset), 4);
        return value;
    }
    // What the guest's own initialisation leaves: type, size, state and an empty wait list.
    void initialise(uint8_t type, uint32_t state) const {
        std::memset(at(0), 0, 16);
        *at(0) = type;
        *at(2) = 4;
        std::memcpy(at(4), &state, 4);
        // An empty list points to itself, so both links hold the guest address of the list head,
        // header + 8. Binding writes its stamp over these two words.
        const uint32_t list = header + 8;
        std::memcpy(at(8), &list, 4);
        std::memcpy(at(12), &list, 4);
    }

    // A guest address, not a host pointer; at() adds the guest base to it.
    uint32_t header = 0;
};

TEST_F(Headers, BoundOnceAndStamped) {
    initialise(HEADER_NOTIFICATION_EVENT, 1);
    const auto object = ObjectForHeader(header);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->kind, ObjectKind::Event);
    EXPECT_TRUE(object->notification);
    EXPECT_EQ(object->signal_state, 1) << "the state comes from the header";
    EXPECT_EQ(std::memcmp(at(8), "KOBJ", 4), 0);
    EXPECT_NE(word(12), 0u);
    // The stamp leads back to the same object, where a second binding would give a different one.
    EXPECT_EQ(ObjectForHeader(header), object);

    // Host signals reach the guest's state word.
    ResetEvent(object);
    EXPECT_EQ(word(4), 0u);
    SetEvent(object);
    EXPECT_EQ(word(4), 1u);
}

TEST_F(Headers, ReboundAfterTheGuestInitialisesItAgain) {
    initialise(HEADER_SYNCHRONIZATION_EVENT, 0);
    const auto first = ObjectForHeader(header);
    const uint32_t first_serial = word(12);
    // Clears the first 16 bytes and with them the stamp at 8 and the serial at 12, so the old
    // binding can no longer be recognised.
    initialise(HEADER_SEMAPHORE, 3);
    const uint32_t limit = 5;
    std::memcpy(at(SEMAPHORE_LIMIT_OFFSET), &limit, 4);

    const auto second = ObjectForHeader(header);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->kind, ObjectKind::Semaphore);
    EXPECT_EQ(second->signal_state, 3);
    EXPECT_EQ(second->limit, 5);
    EXPECT_NE(word(12), first_serial);
    // If the old object kept the address, signalling it would overwrite the state word of the new
    // semaphore.
    EXPECT_EQ(first->header, 0u) << "the old object no longer speaks for the header";
}

TEST_F(Headers, CopiedStampDoesNotShareTheObject) {
    initialise(HEADER_NOTIFICATION_EVENT, 0);
    const auto original = ObjectForHeader(header);
    const uint32_t copy = memory::AllocateSystem(16, 16);
    // Copies the stamp and serial too, so they alone are not proof of a binding; the address must
    // match as well.
    std::memcpy(memory::GuestBase() + copy, at(0), 16);
    const auto other = ObjectForHeader(copy);
    EXPECT_NE(other, original);
    memory::FreeSystem(copy);
}

TEST_F(Headers, KindsFromTheTypeByte) {
    struct Case {
        uint8_t type;
        ObjectKind kind;
        bool notification;
    };
    const Case cases[] = {
        {HEADER_NOTIFICATION_EVENT, ObjectKind::Event, true},
        {HEADER_SYNCHRONIZATION_EVENT, ObjectKind::Event, false},
        {HEADER_MUTANT, ObjectKind::Mutant, false},
        {HEADER_NOTIFICATION_TIMER, ObjectKind::Timer, true},
        {HEADER_SYNCHRONIZATION_TIMER, ObjectKind::Timer, false},
        {0x44, ObjectKind::Other, true},
    };
    for (const Case& c : cases) {
        // Every case uses the same address; initialising it wipes the previous stamp, so the
        // lookup reads the new type byte.
        initialise(c.type, 1);
        const auto object = ObjectForHeader(header);
        ASSERT_TRUE(object) << int(c.type);
        EXPECT_EQ(object->kind, c.kind) << int(c.type);
        EXPECT_EQ(object->notification, c.notification) << int(c.type);
    }
}

TEST_F(Headers, UnreachableHeadersNameNothing) {
    EXPECT_FALSE(ObjectForHeader(0));
    EXPECT_FALSE(ObjectForHeader(0x00001000)); // never committed
    // A 16-byte header here would run past the end of the 32-bit address space: 0xFFFFFFF8 + 16
    // wraps to 8.
    EXPECT_FALSE(ObjectForHeader(0xFFFFFFF8));
}

TEST_F(Headers, ObjectWithoutHeaderGetsOne) {
    const auto semaphore = MakeSemaphore(2, 7);
    const uint32_t made = HeaderForObject(semaphore);
    ASSERT_NE(made, 0u);
    EXPECT_EQ(HeaderForObject(semaphore), made);
    // The new header is bound already, so looking it up gives the semaphore itself and not a
    // second object built from its bytes.
    EXPECT_EQ(ObjectForHeader(made), semaphore);
    uint32_t state;
    std::memcpy(&state, memory::GuestBase() + made + 4, 4);
    EXPECT_EQ(state, 2u);
    EXPECT_EQ(*(memory::GuestBase() + made), HEADER_SEMAPHORE);
}

} // namespace
} // namespace kernel
