// A game-code library for the launch hook's test: the game's own launch routine, exported under
// the test edition's hook name with "__imp_" in front, and the tables every library carries.

#include <cstring>

#include "x86_abi.h"

extern "C" {

// stdcall (path, launch data): answers 0x1A0 + the launch data word and pops both.
void __imp_sub_00011E70(X86Context& c, uint8_t* m) {
    uint32_t data;
    std::memcpy(&data, m + c.esp + 8, 4);
    c.eax = 0x1A0 + data;
    c.esp += 12;
}

void sub_00011000(X86Context& c, uint8_t*) {
    c.esp += 4;
}

extern const X86FuncMapping X86FuncMappings[] = {{0x00011000, sub_00011000}, {0, nullptr}};
extern const X86FuncMapping X86Continuations[] = {{0, nullptr}};
extern const uint32_t X86CodeBase = 0x00011000;
extern const uint32_t X86CodeEnd = 0x00015000;
extern const uint32_t X86EntryPoint = 0x00011000;

} // extern "C"
