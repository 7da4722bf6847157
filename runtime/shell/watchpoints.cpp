/*
 * Turns the edition's watch variables into armed watchpoints and logs the writes they catch.
 * ReadWatchpoints must run before ArmWatchpoints, which sets each range with a debug register, or
 * by page protection once the registers prove unavailable. A caught write runs onHit inside the
 * trap, which filters by thread, counts the hit and puts a record in a lock-free ring. A detached
 * service thread drains that ring through FlushWatchHits, where the writer is named and the line
 * is logged, and it also keeps the watched pages closed.
 */
#include "runtime/shell/watchpoints.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "host/dynlib/dynlib.h"
#include "host/watchpoints/watchpoints.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/env.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/edition_info.h"
#include "runtime/training/frame_hooks.h"

namespace diag {

namespace {

using host::watchpoints::MAX_WATCHES;

constexpr uint32_t DEFAULT_MAX_HITS = 100;
constexpr uint64_t GUEST_SPACE = uint64_t(1) << 32;
// The 64 MiB from 0x80000000 have a second address range 0x70000000 higher, from 0xF0000000.
// aliasOf maps either range to the other.
constexpr uint32_t WINDOW = 0x80000000;
constexpr uint32_t WINDOW_BYTES = 64u << 20;
constexpr uint32_t ALIAS_DELTA = 0x70000000;
constexpr auto SERVICE_PERIOD = std::chrono::milliseconds(10);

const char* tag() {
    return editionInfo().tag;
}

void refuse(const char* variable, const std::string& value, const char* why) {
    logMessage(3, "watch: %s_%s \"%s\" is refused: %s", tag(), variable, value.c_str(), why);
}

// A text of blanks alone gives an empty string, which ParseWatchSettings skips and wholeNumber
// refuses.
std::string trimmed(std::string text) {
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// A whole number in automatic base; false for anything else.
bool wholeNumber(const std::string& text, unsigned long long& value) {
    // strtoull accepts a sign and would turn -1 into a huge value, so signs are refused before it
    // runs. Base 0 means that 0x10 is 16 and 010 is octal 8.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 0);
    // errno catches a value too large for 64 bits, and the end pointer catches trailing characters
    // as in 12ab.
    return errno == 0 && end == text.c_str() + text.size();
}

// One entry of the list; false with the refusal logged.
bool parseRange(const std::string& entry, const std::vector<WatchRange>& taken, WatchRange& out) {
    const size_t colon = entry.find(':');
    // Without a colon, substr gets npos as its count and takes the whole entry, and the length
    // stays 4.
    const std::string address_text = trimmed(entry.substr(0, colon));
    unsigned long long address = 0;
    unsigned long long length = 4;
    if (!wholeNumber(address_text, address)) {
        refuse("WATCH", entry, "not an address (address[:length], e.g. 0x0054A000:4)");
        return false;
    }
    if (colon != std::string::npos && !wholeNumber(trimmed(entry.substr(colon + 1)), length)) {
        refuse("WATCH", entry, "the length is not a number");
        return false;
    }
    if (length != 1 && length != 2 && length != 4 && length != 8) {
        refuse("WATCH", entry, "the length must be 1, 2, 4 or 8");
        return false;
    }
    // The address is tested alone first because a huge 64-bit value could wrap in the sum.
    // 0xFFFFFFFC:4 ends exactly at 2^32 and is accepted.
    if (address >= GUEST_SPACE || address + length > GUEST_SPACE) {
        refuse("WATCH", entry, "it lies outside guest memory (0 to 0xFFFFFFFF)");
        return false;
    }
    if (address % length != 0) {
        refuse("WATCH", entry, "the address is not a multiple of the length");
        return false;
    }
    for (const WatchRange& other : taken) {
        // Both ranges are half-open, so neighbours pass: for 0x1004:4 after 0x1000:4 the first
        // test is 0x1004 < 0x1004, which is false. The 64-bit sum keeps a range that ends at 2^32
        // from wrapping to 0.
        if (address < uint64_t{other.address} + other.length && other.address < address + length) {
            refuse("WATCH", entry, "it overlaps a watchpoint given before it");
            return false;
        }
    }
    // This limit also keeps the indexes into g_armed in bounds, since ArmWatchpoints takes one
    // entry per accepted range.
    if (taken.size() == MAX_WATCHES) {
        refuse("WATCH", entry, "the machine has 4 watchpoints, and they are taken");
        return false;
    }
    out = {static_cast<uint32_t>(address), static_cast<uint32_t>(length), entry};
    return true;
}

// What the armed watchpoints need in the trap.
struct Armed {
    WatchRange range;
    bool by_pages = false;
    bool page_watched = false; // a page watch waits for its page to be committed
    // Counts the hits that pass the thread filter, including late ones above the maximum.
    // protectPages reads it to leave the page of a finished watch alone.
    std::atomic<uint32_t> hits{0};
};

WatchSettings& readSettings() {
    static WatchSettings* settings = new WatchSettings;
    return *settings;
}

// The index here is also the watch number given to the host layer, and it comes back as hit.watch.
Armed g_armed[MAX_WATCHES];
uint32_t g_armed_count = 0;
uint32_t g_max_hits = DEFAULT_MAX_HITS;
bool g_all_threads = false;
bool g_by_pages = false;
uint8_t* g_base = nullptr;
bool (*g_committed)(uint32_t, uint64_t) = nullptr;
std::atomic<uint64_t> g_main_thread{0};

// Hits travel from the trap to the log through a ring: the trap may not allocate or lock.
struct Record {
    std::atomic<uint32_t> sequence{0}; // slot number + 1 once written
    uint32_t watch = 0;
    uint64_t old_value = 0;
    uint64_t new_value = 0;
    uintptr_t pc = 0;
    uint64_t thread = 0;
    uint64_t frame = 0;
    char thread_name[32] = "";
    bool last = false;
};
// A power of two, so slot % RING_SLOTS stays continuous when the 32-bit slot counters wrap.
constexpr uint32_t RING_SLOTS = 256;
Record g_ring[RING_SLOTS];
std::atomic<uint32_t> g_ring_head{0};
std::atomic<uint32_t> g_ring_tail{0};
std::atomic<uint32_t> g_ring_dropped{0};
std::mutex g_flush_lock;

void onHit(const host::watchpoints::Hit& hit) {
    if (!g_all_threads) {
        // Until the first frame names the main thread, any game thread counts as it.
        const uint64_t main = g_main_thread.load();
        if (main != 0 ? hit.thread != main : CurrentThreadKind() != ThreadKind::Game) {
            return;
        }
    }
    Armed& armed = g_armed[hit.watch];
    // Writes by filtered-out threads have returned by now and do not use up the maximum. The
    // atomic add gives each hit its own number, so exactly one thread sees count == g_max_hits and
    // removes the watch, while hits already under way on other threads fall out at the test above
    // it.
    const uint32_t count = armed.hits.fetch_add(1) + 1;
    if (count > g_max_hits) {
        return;
    }
    if (count == g_max_hits) {
        host::watchpoints::Remove(hit.watch);
    }
    uint32_t slot = g_ring_head.load();
    do {
        // Head minus tail is the number of slots in use, and the unsigned difference stays right
        // across a wrap. With 256 in use the hit is only counted as dropped, because waiting in
        // the trap could block the thread that drains the ring.
        if (slot - g_ring_tail.load() >= RING_SLOTS) {
            g_ring_dropped.fetch_add(1);
            return;
        }
    } while (!g_ring_head.compare_exchange_weak(slot, slot + 1));
    // The exchange above gave this slot to this thread alone, so the plain fields can be filled
    // without a lock.
    Record& record = g_ring[slot % RING_SLOTS];
    record.watch = hit.watch;
    record.old_value = hit.old_value;
    record.new_value = hit.new_value;
    record.pc = hit.pc;
    record.thread = hit.thread;
    record.frame = game::FrameCounter();
    std::strncpy(record.thread_name, CurrentThreadName(), sizeof record.thread_name - 1);
    record.thread_name[sizeof record.thread_name - 1] = 0;
    record.last = count == g_max_hits;
    // Must stay the last store: its release pairs with the acquire in FlushWatchHits, so a reader
    // that sees the number also sees the fields written before it.
    record.sequence.store(slot + 1, std::memory_order_release);
}

// The translated functions by host address, to name the guest function a write came from.
struct GuestCode {
    std::vector<std::pair<uintptr_t, uint32_t>> functions; // host address, guest address
    uintptr_t module_base = 0;
};
GuestCode& guestCode() {
    // Allocated and not freed, so the detached service thread can still use it while static
    // objects are destroyed at exit.
    static GuestCode* code = new GuestCode;
    return *code;
}

// Sorts the functions by host address for the binary search in writer and takes the library's base
// from the lowest one. Without mappings the base stays 0, and writer then names every address as
// the runtime.
void indexGuestCode() {
    const gamecode::Tables& tables = gamecode::Current();
    GuestCode& code = guestCode();
    for (size_t i = 0; i < tables.mapping_count; ++i) {
        code.functions.emplace_back(reinterpret_cast<uintptr_t>(tables.mappings[i].function),
                                    tables.mappings[i].address);
    }
    std::sort(code.functions.begin(), code.functions.end());
    host::dynlib::AddressInfo info;
    if (!code.functions.empty() &&
        host::dynlib::Describe(reinterpret_cast<const void*>(code.functions.front().first), info)) {
        code.module_base = info.module_base;
    }
}

// "guest 00011D00 (TQT.so!sub_00011D00+2C)" for the game's translated functions, "the game code
// (...)" for the rest of its library, "the runtime (...)" for everything else.
std::string writer(uintptr_t pc) {
    char symbol[256];
    SymbolizeLocked(reinterpret_cast<const void*>(pc), symbol, sizeof symbol);
    const GuestCode& code = guestCode();
    host::dynlib::AddressInfo info;
    if (code.module_base == 0 || !host::dynlib::Describe(reinterpret_cast<const void*>(pc), info) ||
        info.module_base != code.module_base) {
        return std::string("the runtime (") + symbol + ")";
    }
    // The nearest translated function below, unless a symbol of the library lies between.
    const auto after =
        std::upper_bound(code.functions.begin(), code.functions.end(), std::pair{pc, UINT32_MAX});
    // UINT32_MAX makes the search key sort after an entry at pc itself, so a function that starts
    // exactly there is found. With functions at 0x1000 and 0x1400, pc 0x13F0 gives the first and
    // 0x1400 the second. An address below the first function, or one with a closer library symbol,
    // is reported as game code without a guest address.
    if (after == code.functions.begin() ||
        (!info.symbol.empty() && info.symbol_address > std::prev(after)->first)) {
        return std::string("the game code (") + symbol + ")";
    }
    char text[300];
    std::snprintf(text, sizeof text, "guest %08X (%s)", std::prev(after)->second, symbol);
    return text;
}

void logRecord(const Record& record) {
    const Armed& armed = g_armed[record.watch];
    // Two hexadecimal digits per byte, so a 2-byte watch prints 255 as 00FF.
    const int digits = static_cast<int>(2 * armed.range.length);
    logMessage(
        4, "watch: frame %llu, thread \"%s\" t%04llx: %08X (%u bytes) %0*llX -> %0*llX by %s",
        static_cast<unsigned long long>(record.frame), record.thread_name,
        static_cast<unsigned long long>(record.thread & 0xFFFF), armed.range.address,
        armed.range.length, digits, static_cast<unsigned long long>(record.old_value), digits,
        static_cast<unsigned long long>(record.new_value), writer(record.pc).c_str());
    if (record.last) {
        logMessage(4, "watch: %08X: %s_WATCH_MAX (%u) hits logged, the watchpoint ends",
                   armed.range.address, tag(), g_max_hits);
    }
}

uint8_t* hostAddress(uint32_t address) {
    return g_base + address;
}

// Returns the host address of the second view of a guest address, or null outside both windows:
// 0x80001000 gives 0xF0001000 and the reverse.
uint8_t* aliasOf(uint32_t address) {
    if (address >= WINDOW && address - WINDOW < WINDOW_BYTES) {
        return hostAddress(address + ALIAS_DELTA);
    }
    if (address >= WINDOW + ALIAS_DELTA && address - (WINDOW + ALIAS_DELTA) < WINDOW_BYTES) {
        return hostAddress(address - ALIAS_DELTA);
    }
    return nullptr;
}

host::watchpoints::Range hostRange(const WatchRange& range, bool with_alias) {
    return {hostAddress(range.address), range.length,
            with_alias ? aliasOf(range.address) : nullptr};
}

// Page watches start once their page is committed and are closed again every few milliseconds: a
// commit or the rollback engine may have opened the page.
void protectPages() {
    for (uint32_t i = 0; i < g_armed_count; ++i) {
        Armed& armed = g_armed[i];
        // A page that is not committed yet is simply tried again in the next round, about 10 ms
        // later. Watches that hold a debug register have by_pages false and are passed over.
        if (!armed.by_pages || armed.hits.load() >= g_max_hits ||
            !g_committed(armed.range.address, armed.range.length)) {
            continue;
        }
        if (armed.page_watched) {
            host::watchpoints::ProtectPage(i);
        } else if (host::watchpoints::AddPageWatch(i, hostRange(armed.range, true))) {
            armed.page_watched = true;
        }
    }
}

// The thread that runs the game's frames is its main thread.
void onFrame(uint64_t) {
    // The first frame start decides for the whole run. onHit reads 0 until then and goes by the
    // thread's kind instead.
    if (g_main_thread.load(std::memory_order_relaxed) == 0) {
        g_main_thread.store(host::signals::ThreadId());
    }
}

// Switches to page protection for every watch; false when the fault handler cannot be had.
bool usePageProtection() {
    if (!diag::AddFaultHandler(&host::watchpoints::OnPageFault, host::signals::Position::Last)) {
        return false;
    }
    // The crash handler stays the last of the chain.
    InstallCrashHandlers();
    // From here on ArmWatchpoints skips the debug registers for the remaining ranges and
    // ServiceWatchpoints closes pages. A watch that already got a register keeps it.
    g_by_pages = true;
    return true;
}

} // namespace

WatchSettings ParseWatchSettings(const char* watch, const char* max_hits, const char* all_threads) {
    WatchSettings settings;
    for (const char* entry = watch; entry && *entry;) {
        const char* comma = std::strchr(entry, ',');
        const std::string text =
            trimmed(comma ? std::string(entry, comma - entry) : std::string(entry));
        // Blank entries, as in "a,,b" or after a last comma, are skipped without a refusal.
        if (!text.empty()) {
            WatchRange range;
            if (parseRange(text, settings.ranges, range)) {
                settings.ranges.push_back(range);
            }
        }
        entry = comma ? comma + 1 : nullptr;
    }
    if (max_hits) {
        unsigned long long value = 0;
        if (wholeNumber(trimmed(max_hits), value) && value >= 1 && value <= UINT32_MAX) {
            settings.max_hits = static_cast<uint32_t>(value);
        } else {
            refuse("WATCH_MAX", max_hits, "not a number of at least 1; 100 hits are logged");
        }
    }
    // Unset, empty and exactly "0" mean off. Any other text turns it on, even "no" or "00".
    settings.all_threads = all_threads && *all_threads && std::strcmp(all_threads, "0") != 0;
    return settings;
}

void ReadWatchpoints() {
    readSettings() =
        ParseWatchSettings(envValue("WATCH"), envValue("WATCH_MAX"), envValue("WATCH_ALL"));
}

void ArmWatchpoints(uint8_t* guest_base, bool (*committed)(uint32_t address, uint64_t size)) {
    static std::once_flag once;
    const WatchSettings& settings = readSettings();
    // Returns before call_once, so a call without ranges or guest memory does not use up the one
    // arming.
    if (settings.ranges.empty() || !guest_base) {
        return;
    }
    std::call_once(once, [&] {
        // These globals must be set before the first watch, since onHit can run as soon as one is
        // armed.
        g_base = guest_base;
        g_committed = committed;
        g_max_hits = settings.max_hits;
        g_all_threads = settings.all_threads;
        if (!host::watchpoints::Start(&onHit)) {
            logMessage(3, "watch: watchpoints are unavailable here (the trap handler was refused); "
                          "nothing is watched");
            return;
        }
        // Done before any watch is set, so the index no longer changes by the time writer searches
        // it.
        indexGuestCode();
        const char* writers = g_all_threads ? "every thread" : "the game's main thread";
        for (const WatchRange& range : settings.ranges) {
            // The count goes up only when a range is taken on, so the next range reuses the index
            // of one refused for lack of room.
            const uint32_t index = g_armed_count;
            Armed& armed = g_armed[index];
            armed.range = range;
            if (!g_by_pages) {
                // Memory that is not committed cannot be read, so its starting value is given as
                // 0. The zeroed 64 bits also fill the upper bytes for lengths below 8.
                uint64_t current = 0;
                if (committed(range.address, range.length)) {
                    std::memcpy(&current, hostAddress(range.address), range.length);
                }
                std::string why;
                switch (host::watchpoints::AddDebugRegisterWatch(index, hostRange(range, false),
                                                                 current, &why)) {
                case host::watchpoints::Added::Yes:
                    logMessage(4, "watch: %08X (%u bytes): writes by %s, with a debug register",
                               range.address, range.length, writers);
                    ++g_armed_count;
                    continue;
                case host::watchpoints::Added::NoRoom:
                    refuse("WATCH", range.text, "no debug register of this machine is free for it");
                    continue;
                case host::watchpoints::Added::Unavailable:
                    if (!usePageProtection()) {
                        logMessage(3,
                                   "watch: the kernel gives no debug registers (%s) and page "
                                   "protection is unavailable; nothing is watched",
                                   why.c_str());
                        return;
                    }
                    logMessage(4,
                               "watch: the kernel gives no debug registers (%s); watching by page "
                               "protection",
                               why.c_str());
                    // Leaves only the switch, so this same range goes on to the page watch below,
                    // whereas the continue cases are finished with theirs.
                    break;
                }
            }
            armed.by_pages = true;
            logMessage(4, "watch: %08X (%u bytes): writes by %s, by page protection%s",
                       range.address, range.length, writers,
                       committed(range.address, range.length) ? "" : " once the page is committed");
            ++g_armed_count;
        }
        if (g_armed_count == 0) {
            return;
        }
        hooks::AddFrameStart(&onFrame);
        if (g_by_pages) {
            // Closes the pages that are already committed at once instead of one service period
            // later.
            protectPages();
        }
        // Runs until the process ends and is never joined, so whatever it touches must live that
        // long.
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(SERVICE_PERIOD);
                ServiceWatchpoints();
            }
        }).detach();
    });
}

void ServiceWatchpoints() {
    if (g_by_pages) {
        protectPages();
    }
    FlushWatchHits();
}

void FlushWatchHits() {
    // The trap side takes no lock. This one keeps two flushing threads from logging the same slot
    // or moving the tail twice.
    std::lock_guard guard(g_flush_lock);
    for (;;) {
        const uint32_t slot = g_ring_tail.load();
        Record& record = g_ring[slot % RING_SLOTS];
        // Slot 0 is ready when its sequence is 1. A record left from the previous round holds a
        // number 256 lower, so it is not mistaken for a new one. The loop stops at the first
        // unfinished slot even if later ones are ready, which keeps the hits in slot order.
        if (record.sequence.load(std::memory_order_acquire) != slot + 1) {
            break;
        }
        logRecord(record);
        // The tail moves only after the record is logged, because onHit may overwrite the slot
        // from then on.
        g_ring_tail.store(slot + 1);
    }
    // Reading and clearing in one step reports each dropped hit once, even if more arrive
    // meanwhile.
    if (const uint32_t dropped = g_ring_dropped.exchange(0)) {
        logMessage(3, "watch: %u hits came faster than they could be logged and are not", dropped);
    }
}

} // namespace diag
