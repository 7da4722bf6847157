#pragma once

// The console's printf formatting over guest arguments (DbgPrint and the Rtl printf family).

#include <cstdint>
#include <string>

namespace kernel {

// Successive 32-bit argument words in guest memory: the variadic part of a cdecl call, or a
// va_list. A word that is not committed reads as 0 and marks the arguments bad.
class GuestArguments {
public:
    explicit GuestArguments(uint32_t first) : next_(first) {}
    uint32_t Word();
    uint64_t Quad();
    bool Bad() const { return bad_; }

private:
    uint32_t next_;
    bool bad_ = false;
};

// Formats `format` with the guest's arguments. Supported: flags "-+ #0", width and precision
// (numbers or *), sizes h hh l ll L I32 I64 w z, conversions d i u o x X c C s S Z p e E f F g G
// a A and %%. %n writes nothing: its argument is skipped.
std::string FormatGuest(const std::string& format, GuestArguments& arguments);

} // namespace kernel
