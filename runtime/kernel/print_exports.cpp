// DbgPrint and the Rtl printf family. All are cdecl: the caller pops the arguments.

#include "runtime/kernel/exports.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/guest_format.h"
#include "runtime/kernel/guest_string.h"
#include "runtime/shell/log.h"

namespace kernel {
namespace {

using CC = CallingConvention;

// Upper limit passed to ReadGuestString when it reads a format string.
constexpr uint32_t FORMAT_LIMIT = 64 * 1024;

// `first_argument` is the guest address of the first variable argument, whether on the stack or in
// a list the guest passes.
std::string format(uint32_t format_address, uint32_t first_argument) {
    GuestArguments arguments(first_argument);
    return FormatGuest(ReadGuestString(format_address, FORMAT_LIMIT), arguments);
}

// Logs each non-empty line separately, without its line ending: "a\r\n\nb" gives two messages, "a"
// and "b". At entry esp points at the return address and esp + 4 at the format, so the variable
// arguments start at esp + 8.
void dbgPrint(X86Context& c, uint8_t*) {
    const std::string text = format(guest::Arg(c, 0), c.esp + 8);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // Without this, npos + 1 would wrap to 0 and the loop would start over for ever.
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            // The text goes in as an argument, so percent signs in it are not taken as directives.
            logMessage(4, "dbg: %s", line.c_str());
        }
        start = end + 1;
    }
    c.eax = STATUS_SUCCESS;
}

// Writes `text` and its NUL when the whole buffer is committed; the length, or -1.
uint32_t writeAll(uint32_t buffer, const std::string& text) {
    if (!guest::WriteBytes(buffer, text.c_str(), static_cast<uint32_t>(text.size() + 1))) {
        return 0xFFFFFFFF;
    }
    return static_cast<uint32_t>(text.size());
}

// The console's _snprintf: at most `count` bytes; the NUL only when it fits; -1 when the text
// was cut.
uint32_t writeCounted(uint32_t buffer, uint32_t count, const std::string& text) {
    // With a count of 5, "hell" is written with its NUL and returns 4, "hello" is written without
    // one and returns 5, and "hello!" is cut to 5 bytes and returns -1.
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(text.size(), count));
    const bool fits = text.size() < count;
    if (!guest::WriteBytes(buffer, text.c_str(), length + (fits ? 1 : 0))) {
        return 0xFFFFFFFF;
    }
    return text.size() <= count ? static_cast<uint32_t>(text.size()) : 0xFFFFFFFF;
}

// Buffer and format take the first two slots, so the variable arguments begin at esp + 12;
// rtlSnprintf has one more fixed argument and begins at esp + 16.
void rtlSprintf(X86Context& c, uint8_t*) {
    c.eax = writeAll(guest::Arg(c, 0), format(guest::Arg(c, 1), c.esp + 12));
}

void rtlSnprintf(X86Context& c, uint8_t*) {
    c.eax = writeCounted(guest::Arg(c, 0), guest::Arg(c, 1), format(guest::Arg(c, 2), c.esp + 16));
}

// The third argument is already the address of the argument list, so it is passed on as it is.
void rtlVsprintf(X86Context& c, uint8_t*) {
    c.eax = writeAll(guest::Arg(c, 0), format(guest::Arg(c, 1), guest::Arg(c, 2)));
}

void rtlVsnprintf(X86Context& c, uint8_t*) {
    c.eax = writeCounted(guest::Arg(c, 0), guest::Arg(c, 1),
                         format(guest::Arg(c, 2), guest::Arg(c, 3)));
}

} // namespace

// The last number counts the fixed arguments only; for the two V forms that includes the list
// pointer.
void RegisterPrintExports() {
    RegisterFunction("DbgPrint", dbgPrint, CC::Cdecl, 1);
    RegisterFunction("RtlSprintf", rtlSprintf, CC::Cdecl, 2);
    RegisterFunction("RtlSnprintf", rtlSnprintf, CC::Cdecl, 3);
    RegisterFunction("RtlVsprintf", rtlVsprintf, CC::Cdecl, 3);
    RegisterFunction("RtlVsnprintf", rtlVsnprintf, CC::Cdecl, 4);
}

} // namespace kernel
