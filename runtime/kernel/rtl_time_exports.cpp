// Conversions between the kernel's 64-bit time (100 ns units since 1 January 1601) and its
// calendar fields {year, month, day, hour, minute, second, milliseconds, weekday}, 16-bit each.

#include <chrono>
#include <cstring>

#include "runtime/kernel/export_support.h"
#include "runtime/kernel/memory.h"

namespace kernel {
namespace {

constexpr uint32_t TIME_FIELDS_BYTES = 16;
constexpr int64_t UNITS_PER_MS = 10000;
constexpr int64_t MS_PER_DAY = 86400000;
constexpr int LAST_YEAR = 30827; // the last whole year a positive 64-bit time reaches

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Day 0 for both conversions. sys_days counts from 1970, so adding or subtracting this date shifts
// between the two counts.
constexpr sys_days EPOCH = sys_days{std::chrono::year{1601} / 1 / 1};

// Splits the time into whole days, which the calendar types turn into a date, and a remainder in
// milliseconds, which division turns into the clock fields. With 900610050000, ms is 90061005, day
// is 1 and in_day is 3661005: Tuesday 2 January 1601, 01:01:01.005. If either pointer fails, the
// fields stay as they were.
void rtlTimeToTimeFields(X86Context& c, uint8_t*) {
    const uint32_t time_pointer = guest::Arg(c, 0);
    const uint32_t fields_pointer = guest::Arg(c, 1);
    int64_t time;
    if (!guest::Read(time_pointer, time) ||
        guest::WritableBytes(fields_pointer, TIME_FIELDS_BYTES) == nullptr) {
        return;
    }
    if (time < 0) {
        time = 0; // before 1601: the console's arithmetic is unsigned there; the epoch instead
    }
    // Drops the units below a millisecond, so a round trip through the fields can lose up to 9999
    // units.
    const int64_t ms = time / UNITS_PER_MS;
    const int64_t day = ms / MS_PER_DAY;
    const int64_t in_day = ms % MS_PER_DAY;
    const sys_days date = EPOCH + days{day};
    const year_month_day calendar{date};
    const std::chrono::weekday weekday{date};
    // The array order is the guest's layout. The largest 64-bit time falls in the year 30828,
    // which still fits 16 bits.
    const int16_t fields[8] = {
        static_cast<int16_t>(static_cast<int>(calendar.year())),
        static_cast<int16_t>(static_cast<unsigned>(calendar.month())),
        static_cast<int16_t>(static_cast<unsigned>(calendar.day())),
        static_cast<int16_t>(in_day / 3600000),
        static_cast<int16_t>(in_day / 60000 % 60),
        static_cast<int16_t>(in_day / 1000 % 60),
        static_cast<int16_t>(in_day % 1000),
        static_cast<int16_t>(weekday.c_encoding()),
    };
    guest::WriteBytes(fields_pointer, fields, sizeof fields);
}

// FALSE for fields that name no moment (the weekday is not read).
void rtlTimeFieldsToTime(X86Context& c, uint8_t*) {
    const uint32_t fields_pointer = guest::Arg(c, 0);
    const uint32_t time_pointer = guest::Arg(c, 1);
    // Set first, so that each early return answers FALSE and leaves the guest's time unwritten.
    c.eax = 0;
    int16_t fields[8];
    if (!guest::ReadBytes(fields_pointer, fields, sizeof fields) ||
        guest::WritableBytes(time_pointer, 8) == nullptr) {
        return;
    }
    const int year = fields[0];
    const unsigned month = static_cast<uint16_t>(fields[1]);
    const unsigned day = static_cast<uint16_t>(fields[2]);
    const year_month_day calendar{std::chrono::year{year}, std::chrono::month{month},
                                  std::chrono::day{day}};
    // ok() also tests the day against the length of its month, so 29 February 1900 is refused. The
    // day count below needs a valid date.
    if (year < 1601 || year > LAST_YEAR || !calendar.ok() || fields[3] < 0 || fields[3] > 23 ||
        fields[4] < 0 || fields[4] > 59 || fields[5] < 0 || fields[5] > 59 || fields[6] < 0 ||
        fields[6] > 999) {
        return;
    }
    const int64_t day_count = (sys_days{calendar} - EPOCH).count();
    const int64_t ms = day_count * MS_PER_DAY + int64_t{fields[3]} * 3600000 +
                       int64_t{fields[4]} * 60000 + int64_t{fields[5]} * 1000 + fields[6];
    // Cannot overflow: the end of LAST_YEAR is about 9.2232e18 units, just under the 64-bit limit
    // of 9.2234e18.
    const int64_t time = ms * UNITS_PER_MS;
    guest::Write(time_pointer, time);
    c.eax = 1;
}

} // namespace

void RegisterRtlTimeExports() {
    RegisterFunction("RtlTimeToTimeFields", rtlTimeToTimeFields, CC::Stdcall, 2);
    RegisterFunction("RtlTimeFieldsToTime", rtlTimeFieldsToTime, CC::Stdcall, 2);
}

} // namespace kernel
