/*
 * Runs the shared MainLoopTable suite for one row, giving each of two hooks its function address
 * and its return address, plus one other return. The two returns lie five bytes apart, the length
 * of one x86 near call.
 */
#include "tests/fixtures/edition/main_loop_table.h"

extern "C" void sub_001B6750(X86Context& context, uint8_t* guest_base);
extern "C" void sub_0026A9C0(X86Context& context, uint8_t* guest_base);

namespace {

INSTANTIATE_TEST_SUITE_P(Programs, MainLoopTable,
                         ::testing::Values(MainLoopRow{
                             .tag = "TQN",
                             .frame_start_hook = sub_001B6750,
                             .frame_start_function = 0x001B6750,
                             .frame_start_return = 0x0019C8B1,
                             .input_hook = sub_0026A9C0,
                             .input_function = 0x0026A9C0,
                             .input_return = 0x0019C8B6,
                             .other_return = 0x0019C900,
                         }),
                         RowName);

} // namespace
