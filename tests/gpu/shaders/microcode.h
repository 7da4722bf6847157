#pragma once

// Builds console vertex-program instructions field by field for the translator's tests.

#include <cstdint>
#include <vector>

namespace shadertest {

struct Operand {
    uint32_t kind = 0; // 1 temporary, 2 input, 0 and 3 constant
    uint32_t temporary = 0;
    bool negate = false;
    uint32_t swizzle = 0x1B; // x selector in bits 6-7 down to w in bits 0-1
};

struct Instruction {
    uint32_t ilu = 0, mac = 0, constant = 0, input = 0;
    Operand a, b, c;
    uint32_t macMask = 0, temporary = 0, iluMask = 0, outMask = 0, outAddress = 0;
    bool outRegister = false, outFromIlu = false, relative = false, end = false;

    std::vector<uint32_t> Words() const {
        uint32_t w1 = ilu << 25 | mac << 21 | constant << 13 | input << 9 |
                      uint32_t(a.negate) << 8 | (a.swizzle & 0xFF);
        uint32_t w2 = a.temporary << 28 | a.kind << 26 | uint32_t(b.negate) << 25 |
                      (b.swizzle & 0xFF) << 17 | b.temporary << 13 | b.kind << 11 |
                      uint32_t(c.negate) << 10 | (c.swizzle & 0xFF) << 2 | (c.temporary >> 2);
        uint32_t w3 = (c.temporary & 3) << 30 | c.kind << 28 | macMask << 24 | temporary << 20 |
                      iluMask << 16 | outMask << 12 | uint32_t(outRegister) << 11 |
                      outAddress << 3 | uint32_t(outFromIlu) << 2 | uint32_t(relative) << 1 |
                      uint32_t(end);
        return {0, w1, w2, w3};
    }
};

} // namespace shadertest
