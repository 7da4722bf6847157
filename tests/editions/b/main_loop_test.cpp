/*
 * Runs the shared MainLoopTable tests with edition B's row: the frame start and input hooks, the
 * guest address of each, the return address that belongs to each, and one further return address
 * that matches neither of them.
 */
#include "tests/fixtures/edition/main_loop_table.h"

extern "C" void sub_000D7F80(X86Context& context, uint8_t* guest_base);
extern "C" void sub_00143030(X86Context& context, uint8_t* guest_base);

namespace {

INSTANTIATE_TEST_SUITE_P(Programs, MainLoopTable,
                         ::testing::Values(MainLoopRow{
                             .tag = "TQKO",
                             .frame_start_hook = sub_000D7F80,
                             .frame_start_function = 0x000D7F80,
                             .frame_start_return = 0x000CAD9A,
                             .input_hook = sub_00143030,
                             .input_function = 0x00143030,
                             .input_return = 0x000CADF1,
                             .other_return = 0x000CAE00,
                         }),
                         RowName);

} // namespace
