/*
 * Searches a vertex program for a direct read of c[59] by testing the register type of all three
 * operands of each instruction.
 */
#include "runtime/gpu/shaders/program_scan.h"

#include <cstddef>

namespace gpu {

bool ProgramReadsConstant59(const std::vector<uint32_t>& program) {
    constexpr uint32_t CONSTANT_REGISTER = 3;
    for (std::size_t i = 0; i + 4 <= program.size(); i += 4) {
        const uint32_t w1 = program[i + 1], w2 = program[i + 2], w3 = program[i + 3];
        const bool reads_constant = ((w2 >> 26) & 3) == CONSTANT_REGISTER ||
                                    ((w2 >> 11) & 3) == CONSTANT_REGISTER ||
                                    ((w3 >> 28) & 3) == CONSTANT_REGISTER;
        const bool relative = (w3 & 2) != 0;
        // The operands share a single constant index, bits 13-20 of the second word, so one
        // comparison serves all three.
        if (reads_constant && !relative && ((w1 >> 13) & 0xFF) == 59) {
            return true;
        }
    }
    return false;
}

} // namespace gpu
