/*
 * Runs the shared MainLoopTable tests for one program, pairing its frame-start and input hooks
 * with the game function each replaces and a return address for each.
 */
#include "tests/fixtures/edition/main_loop_table.h"

extern "C" void sub_00130390(X86Context& context, uint8_t* guest_base);
extern "C" void sub_001C52F0(X86Context& context, uint8_t* guest_base);

namespace {

// other_return equals neither hook's own return address, so the row also supplies an unrelated
// caller.
INSTANTIATE_TEST_SUITE_P(Programs, MainLoopTable,
                         ::testing::Values(MainLoopRow{
                             .tag = "TQB",
                             .frame_start_hook = sub_00130390,
                             .frame_start_function = 0x00130390,
                             .frame_start_return = 0x000E000C,
                             .input_hook = sub_001C52F0,
                             .input_function = 0x001C52F0,
                             .input_return = 0x000E0011,
                             .other_return = 0x000E0100,
                         }),
                         RowName);

} // namespace
