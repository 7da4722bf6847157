/*
 * Checks the kernel export table: lookups between names and ordinals, registration of handlers,
 * and the dispatch that CallExport does from a guest stack. The dispatch tests put arguments and a
 * return address on that stack and then look at eax, esp and the handler's call count. The death
 * tests cover ordinals without an implementation and stack pointers outside committed memory, both
 * of which end the process with a message.
 */
#include <gtest/gtest.h>

#include "runtime/kernel/exports.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace {

TEST(ExportTableTest, NamesFollowTheConsoleOrdinals) {
    struct Case {
        const char* name;
        uint32_t ordinal;
    } cases[] = {
        {"AvGetSavedDataAddress", 1},   {"DbgPrint", 8},
        {"HalReturnToFirmware", 49},    {"KeTickCount", 156},
        {"LaunchDataPage", 164},        {"NtClose", 187},
        {"NtUserIoApcDispatcher", 232}, {"PsCreateSystemThreadEx", 255},
        {"XeImageFileName", 326},       {"XcSHAInit", 335},
        {"HalInitiateShutdown", 360},   {"RtlVsprintf", 364},
        {"MmDbgWriteCheck", 378},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kernel::ExportOrdinal(c.name), c.ordinal) << c.name;
        EXPECT_STREQ(kernel::ExportName(c.ordinal), c.name);
    }
    // 0 doubles as the "not found" result, which works because ordinal 0 has no name. The table
    // has an entry for 399 and ends before 400.
    EXPECT_EQ(kernel::ExportOrdinal("NoSuchExport"), 0u);
    EXPECT_EQ(kernel::ExportName(0), nullptr);
    EXPECT_EQ(kernel::ExportName(400), nullptr);
    EXPECT_EQ(kernel::FindExport(400), nullptr);
    ASSERT_NE(kernel::FindExport(399), nullptr);
}

int calls = 0;

// Adds its two arguments, so the result shows that both were read from the right stack slots.
void countingHandler(X86Context& context, uint8_t*) {
    ++calls;
    context.eax = guest::Arg(context, 0) + guest::Arg(context, 1);
}

TEST(ExportTableTest, DispatchPopsByCallingConvention) {
    GuestCall guest;
    // A null name replaces the handler but leaves the name already in the table.
    kernel::registerKernelExport(
        232, {nullptr, countingHandler, kernel::CallingConvention::Stdcall, 2, 0});
    EXPECT_STREQ(kernel::FindExport(232)->name, "NtUserIoApcDispatcher"); // kept
    EXPECT_EQ(guest.call("NtUserIoApcDispatcher", {40, 2}), 42u);

    kernel::registerKernelExport(
        232, {"Custom", countingHandler, kernel::CallingConvention::Cdecl, 2, 0});
    EXPECT_STREQ(kernel::FindExport(232)->name, "Custom");
    const uint32_t esp = guest.context.esp;
    // Laid out by hand because GuestCall::call resets esp after a Cdecl export. The last argument
    // is pushed first: 5 is argument 1, 6 is argument 0, and the return address is on top.
    guest.write32(esp - 4, 5);
    guest.write32(esp - 8, 6);
    guest.write32(esp - 12, 0x1234);
    guest.context.esp = esp - 12;
    kernel::CallExport(guest.context, guest.base(), 232);
    EXPECT_EQ(guest.context.eax, 11u);
    EXPECT_EQ(guest.context.esp, esp - 8); // only the return address
    EXPECT_EQ(calls, 2);
}

TEST(ExportTableDeathTest, UnimplementedExportsTrap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the clock thread runs
    GuestCall guest;
    // esp starts just past the end of the stack block; moving it down puts the words at esp inside
    // committed memory, so the trap comes from the export and not from the stack check.
    guest.context.esp -= 16;
    EXPECT_DEATH(kernel::CallExport(guest.context, guest.base(), 341),
                 "kernel: export 341 \\(XcPKEncPublic\\) is not implemented");
    EXPECT_DEATH(kernel::CallExport(guest.context, guest.base(), 0),
                 "kernel: export 0 \\(\\?\\) is not implemented");
    EXPECT_DEATH(kernel::CallExport(guest.context, guest.base(), 400), "does not exist");
    EXPECT_DEATH(kernel::CallExport(guest.context, guest.base(), 0xFFFFFFFF), "does not exist");
}

TEST(ExportTableDeathTest, AnUncommittedGuestStackTraps) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the clock thread runs
    GuestCall guest;
    // Nothing is committed here, so even the return address cannot be read.
    guest.context.esp = 0x00300000;
    EXPECT_DEATH(kernel::CallExport(guest.context, guest.base(),
                                    kernel::ExportOrdinal("MmGetPhysicalAddress")),
                 "guest stack 00300000 not committed");
    guest.context.esp = 0xFFFFFFFC; // the argument would wrap past 4 GB
    EXPECT_DEATH(kernel::CallExport(guest.context, guest.base(),
                                    kernel::ExportOrdinal("MmGetPhysicalAddress")),
                 "not committed");
}

} // namespace
