// The open redirect: the name test, the map check at most once a second, the lookup and the
// substitute.

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "host/clock/clock.h"
#include "runtime/files/file_system.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/jukebox/jukebox.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t CHECK_INTERVAL_NS = 1'000'000'000;
constexpr std::string_view BANK_FOLDER = "\\SNDSXBOX\\";

struct Bank {
    std::string name;    // upper case, as the guest path has it
    bool stream = false; // MSX; else MBX, its descriptor
};

// A music bank's name, when the guest path opens one. A name holding "/" or a NUL byte does not
// count: joined to a host folder it could lead out of it.
std::optional<Bank> bankOf(const std::string& guest_path) {
    // The last occurrence counts, so `file` is what follows the innermost such folder:
    // "D:\SNDSXBOX\SONG.MSX" gives the name "SONG" with `stream` true.
    const size_t folder = guest_path.rfind(BANK_FOLDER);
    if (folder == std::string::npos) {
        return std::nullopt;
    }
    const std::string_view file = std::string_view(guest_path).substr(folder + BANK_FOLDER.size());
    // The length 3 is given because the literal holds a NUL, where a plain C string would end. A
    // backslash is refused as well, so files in subfolders are not redirected.
    if (file.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos) {
        return std::nullopt;
    }
    const size_t dot = file.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view extension = file.substr(dot + 1);
    if (extension != "MSX" && extension != "MBX") {
        return std::nullopt;
    }
    return Bank{std::string(file.substr(0, dot)), extension == "MSX"};
}

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Everything below `lock` is read and written while holding it. `table` and `last_write` belong
// together: the time is that of the file the table was read from. The logged_ fields hold the last
// reported opening, so that repeats stay quiet.
struct State {
    std::mutex lock;
    std::string map_path;
    jukebox::ArenaSource arena = nullptr;
    std::vector<jukebox::MapEntry> table;
    bool checked = false;
    uint64_t last_check_ns = 0;
    std::optional<fs::file_time_type> last_write;
    bool absence_reported = false;
    bool logged_any = false;
    std::string logged_bank;
    int32_t logged_arena = -1;
};

State& state() {
    static State value;
    return value;
}

// Brings the table up to date with the map file. The caller must hold the state's lock.
void checkMap(State& s) {
    const uint64_t now = host::clock::SteadyNs();
    // `checked` marks the first call, since a `last_check_ns` of 0 alone could pass for a recent
    // check.
    if (s.checked && now - s.last_check_ns < CHECK_INTERVAL_NS) {
        return;
    }
    s.checked = true;
    s.last_check_ns = now;
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(s.map_path, error);
    if (error) {
        // Reported when a filled table is lost or when absence has not been reported since the
        // last successful read, so a file that stays away is logged once and not every second.
        if (!s.table.empty() || !s.absence_reported) {
            logMessage(3, "jukebox: %s is not there, the game's own music", s.map_path.c_str());
        }
        s.absence_reported = true;
        s.table.clear();
        // Forgetting the time makes a file that comes back be read again, even with its old time
        // stamp.
        s.last_write.reset();
        return;
    }
    // Any different time counts, an older one too, so putting back an earlier copy of the map
    // takes effect.
    if (s.last_write && *s.last_write == written) {
        return;
    }
    std::ifstream in(s.map_path, std::ios::binary);
    // `last_write` is still the old time here, so the change is noticed again later; until then
    // the old table stays in use.
    if (!in) {
        return; // the next check tries again
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    s.last_write = written;
    s.table = jukebox::ReadMap(text, s.map_path);
    s.absence_reported = false;
    logMessage(4, "jukebox: %s: %zu substitute%s", s.map_path.c_str(), s.table.size(),
               s.table.size() == 1 ? "" : "s");
}

// The first front-end or exact arena entry for the bank wins at once; the first "any arena" entry
// is only a fallback. With "*" listed before arena 3, arena 3 still gets its own entry and arena 5
// gets the "*" one. The result points into `table`, so it holds only while the lock keeps the
// table unchanged.
const jukebox::MapEntry* lookup(const std::vector<jukebox::MapEntry>& table,
                                const std::string& bank, int32_t arena) {
    const jukebox::MapEntry* any = nullptr;
    for (const jukebox::MapEntry& entry : table) {
        if (entry.bank != bank) {
            continue;
        }
        // The test for 0 or more keeps a "*" entry from counting as an exact match when there is
        // no arena, as both are -1.
        if (entry.select || (entry.arena >= 0 && entry.arena == arena)) {
            return &entry;
        }
        if (!any && entry.arena == -1) {
            any = &entry;
        }
    }
    return any;
}

} // namespace

namespace jukebox {

void Start(ArenaSource arena) {
    State& s = state();
    const char* value = launcherValue("JUKEBOX");
    {
        std::lock_guard guard(s.lock);
        s.arena = arena;
        if (!value || !*value) {
            return;
        }
        s.map_path = value; // the environment is UTF-8 here, as the host's file names are
    }
    // The inner block has released the lock by now, so it is not held during the call into the
    // file system.
    files::SetOpenRedirect(LoadMap);
    logMessage(4, "jukebox: map %s", value);
}

// Each path that returns false leaves `host_path` untouched, so the game's own bank is opened.
bool LoadMap(const std::string& guest_path, std::string& host_path) {
    const std::optional<Bank> bank = bankOf(guest_path);
    if (!bank) {
        return false;
    }
    State& s = state();
    std::lock_guard guard(s.lock);
    // The redirect outlives ResetForTests, which leaves this path empty.
    if (s.map_path.empty()) {
        return false;
    }
    checkMap(s);
    // The arena source runs under the non-recursive lock, so it must not open a music bank or call
    // back into this module.
    const int32_t arena = s.arena ? s.arena() : -1;
    // Only the stream is logged, so its descriptor adds no second line; a new bank or a new arena
    // is reported again.
    if (bank->stream && (!s.logged_any || s.logged_bank != bank->name || s.logged_arena != arena)) {
        s.logged_any = true;
        s.logged_bank = bank->name;
        s.logged_arena = arena;
        logMessage(4, "jukebox: bank %s opened, arena %d", bank->name.c_str(), arena);
    }
    const MapEntry* entry = lookup(s.table, bank->name, arena);
    if (!entry) {
        return false;
    }
    // Substitute files carry lower-case names, which matters on a host with case-sensitive file
    // names.
    const std::string file = lower(bank->name) + (bank->stream ? ".msx" : ".mbx");
    const fs::path substitute = fs::path(entry->folder) / file;
    std::error_code error;
    // With the error_code overload a missing file or unreachable folder gives false instead of an
    // exception.
    if (!fs::is_regular_file(substitute, error)) {
        if (bank->stream) {
            logMessage(3, "jukebox: %s has no %s, the game's own", entry->folder.c_str(),
                       file.c_str());
        }
        return false;
    }
    if (bank->stream) {
        if (entry->select) {
            logMessage(4, "jukebox: %s for the front end from %s", file.c_str(),
                       entry->folder.c_str());
        } else {
            logMessage(4, "jukebox: %s for arena %d from %s", file.c_str(), arena,
                       entry->folder.c_str());
        }
    }
    host_path = substitute.string();
    return true;
}

void ResetForTests() {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.map_path.clear();
    s.arena = nullptr;
    s.table.clear();
    s.checked = false;
    s.last_check_ns = 0;
    s.last_write.reset();
    s.absence_reported = false;
    s.logged_any = false;
    s.logged_bank.clear();
    s.logged_arena = -1;
}

} // namespace jukebox
