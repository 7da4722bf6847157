/*
 * Keeps the table of console settings in memory and mirrors it to a text file once a path has been
 * given. The public functions each take the single store's lock and then work through helpers that
 * expect it to be held. textOf and readText are the two halves of one format, used for the file as
 * well as for the text functions, so a change to one needs the other changed too. A save updates
 * the table first and then rewrites the whole file from it.
 */
#include "runtime/kernel/nonvolatile_settings.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "host/file_replace/file_replace.h"
#include "runtime/kernel/av_pack.h"
#include "runtime/shell/log.h"

namespace kernel {
namespace {

constexpr uint32_t LANGUAGE_ENGLISH = 1;
constexpr uint32_t GAME_REGION_NORTH_AMERICA = 1;
// A file of exactly 65536 bytes is still read; a larger one is not opened at all.
constexpr uint64_t LARGEST_FILE = 64 * 1024;

// Uses the host's byte order, as textOf does when it copies the number back out, so the text
// itself does not depend on it.
std::vector<uint8_t> word(uint32_t value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// Always four bytes: "GMT" becomes 47 4D 54 00, and a longer text would be cut with no terminating
// zero.
std::vector<uint8_t> text4(const char* text) {
    std::vector<uint8_t> bytes(4, 0);
    std::memcpy(bytes.data(), text, std::min<size_t>(std::strlen(text), 4));
    return bytes;
}

// The size given here is each setting's fixed size, against which saves and parsed lines are
// checked; a REG_DWORD entry must have four bytes because textOf copies four. The names are the
// keys in the file, so renaming one makes existing lines for it unreadable.
std::vector<NonVolatileSetting> defaults() {
    const auto binary = [](size_t size) { return std::vector<uint8_t>(size, 0); };
    return {
        {0x00, "time_zone_bias", REG_DWORD, word(0)},
        {0x01, "time_zone_standard_name", REG_BINARY, text4("GMT")},
        {0x02, "time_zone_standard_date", REG_DWORD, word(0)},
        {0x03, "time_zone_standard_bias", REG_DWORD, word(0)},
        {0x04, "time_zone_daylight_name", REG_BINARY, text4("GMT")},
        {0x05, "time_zone_daylight_date", REG_DWORD, word(0)},
        {0x06, "time_zone_daylight_bias", REG_DWORD, word(0)},
        {SETTING_LANGUAGE, "language", REG_DWORD, word(LANGUAGE_ENGLISH)},
        {SETTING_VIDEO_FLAGS, "video_flags", REG_DWORD, word(0)},
        {SETTING_AUDIO_FLAGS, "audio_flags", REG_DWORD, word(0)},
        {0x0A, "parental_control_games", REG_DWORD, word(0)},
        {0x0B, "parental_control_password", REG_DWORD, word(0)},
        {0x0C, "parental_control_movies", REG_DWORD, word(0)},
        {0x0D, "online_ip_address", REG_DWORD, word(0)},
        {0x0E, "online_dns_address", REG_DWORD, word(0)},
        {0x0F, "online_default_gateway_address", REG_DWORD, word(0)},
        {0x10, "online_subnet_address", REG_DWORD, word(0)},
        {0x11, "misc_flags", REG_DWORD, word(0)},
        {0x12, "dvd_region", REG_DWORD, word(0)},
        {0x100, "factory_serial_number", REG_BINARY, binary(12)},
        {0x101, "factory_ethernet_address", REG_BINARY, binary(6)},
        {0x102, "factory_online_key", REG_BINARY, binary(16)},
        {0x103, "factory_av_region", REG_DWORD, word(AV_REGION_NTSC_M)},
        {0x104, "factory_game_region", REG_DWORD, word(GAME_REGION_NORTH_AMERICA)},
    };
}

// The lock guards both the table and the path. An empty path means that saves stay in memory.
struct Store {
    std::mutex lock;
    std::vector<NonVolatileSetting> settings = defaults();
    std::filesystem::path file;
};

// Never deleted, so the store remains usable while other static objects are being destroyed at
// exit.
Store& store() {
    static Store* made = new Store;
    return *made;
}

// The pointer leads into the table itself: use it only while holding the lock, since a reset
// replaces the table's contents.
NonVolatileSetting* find(std::vector<NonVolatileSetting>& settings, uint32_t index) {
    for (NonVolatileSetting& setting : settings) {
        if (setting.index == index) {
            return &setting;
        }
    }
    return nullptr;
}

// Writes one line per setting in table order, such as "language = 0x1" or "time_zone_standard_name
// = 474d5400". The heading starts with '#', so readText skips it.
std::string textOf(const std::vector<NonVolatileSetting>& settings) {
    std::ostringstream out;
    out << "# The console's settings as this game's kernel keeps them.\n";
    for (const NonVolatileSetting& setting : settings) {
        out << setting.name << " = ";
        if (setting.type == REG_DWORD) {
            uint32_t value;
            std::memcpy(&value, setting.value.data(), 4);
            out << "0x" << std::hex << value << std::dec;
        } else {
            static const char DIGITS[] = "0123456789abcdef";
            for (uint8_t byte : setting.value) {
                out << DIGITS[byte >> 4] << DIGITS[byte & 15];
            }
        }
        out << '\n';
    }
    return out.str();
}

// Stripping '\r' lets a file with Windows line endings read the same. Blank text gives an empty
// string.
std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

// Leaves the setting alone and fills only `value`, which may be partly written when the result is
// false, so callers must then discard it.
bool parseValue(const NonVolatileSetting& setting, const std::string& text,
                std::vector<uint8_t>& value) {
    if (setting.type == REG_DWORD) {
        // A bare "0x" is too short to count as hex; it is tried as decimal, stops at the 'x' and
        // is refused.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const char* first = text.data() + (hex ? 2 : 0);
        const char* last = text.data() + text.size();
        uint32_t number = 0;
        // from_chars accepts no sign or leading space for an unsigned number and reports overflow,
        // so "-1" and "4294967296" both fail. Comparing `end` with `last` refuses trailing
        // characters such as "12abc".
        const auto [end, error] = std::from_chars(first, last, number, hex ? 16 : 10);
        if (error != std::errc{} || end != last || first == last) {
            return false;
        }
        value = word(number);
        return true;
    }
    // Byte fields need exactly two digits per byte, so a parsed value always has the setting's
    // full size.
    if (text.size() != 2 * setting.value.size()) {
        return false;
    }
    value.assign(setting.value.size(), 0);
    for (size_t i = 0; i < value.size(); ++i) {
        const auto [end, error] =
            std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, value[i], 16);
        // Without the check on `end`, a pair like "4g" would pass as 4.
        if (error != std::errc{} || end != text.data() + 2 * i + 2) {
            return false;
        }
    }
    return true;
}

// Caller holds the lock.
std::vector<int> readText(Store& kept, const std::string& text, std::vector<std::string>* keys) {
    // Good lines take effect one by one, even when others are bad. If a key is repeated the last
    // good line wins, and settings the text does not mention keep their current value.
    std::vector<int> bad;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so reported numbers match the lines of the
        // text, starting at 1.
        ++number;
        const std::string content = trimmed(line);
        if (content.empty() || content[0] == '#') {
            continue;
        }
        const size_t equals = content.find('=');
        const std::string key = trimmed(std::string_view(content).substr(0, equals));
        NonVolatileSetting* setting = nullptr;
        for (NonVolatileSetting& candidate : kept.settings) {
            if (key == candidate.name) {
                setting = &candidate;
            }
        }
        std::vector<uint8_t> value;
        // The test for a missing '=' must come first: npos + 1 wraps to 0, and the whole line
        // would be parsed as the value.
        if (equals == std::string::npos || setting == nullptr ||
            !parseValue(*setting, trimmed(std::string_view(content).substr(equals + 1)), value)) {
            bad.push_back(number);
            // Pushed in step with `bad`, so the two lists pair up by position.
            if (keys != nullptr) {
                keys->push_back(key);
            }
            continue;
        }
        setting->value = value;
    }
    return bad;
}

// Caller holds the lock.
bool writeFile(const Store& kept) {
    // Having no file counts as success, so a save then reports `saved` as true.
    if (kept.file.empty()) {
        return true;
    }
    const std::string text = textOf(kept.settings);
    const std::string path = kept.file.string();
    // The result is 0 or an error number that strerror can name. A failure is logged and the table
    // keeps its new value.
    const int replaced = host::file_replace::WriteWhole(path, text.data(), text.size());
    if (replaced != 0) {
        logMessage(3, "kernel: the console settings cannot be written to %s: %s", path.c_str(),
                   std::strerror(replaced));
        return false;
    }
    return true;
}

} // namespace

std::optional<NonVolatileSetting> QueryNonVolatileSetting(uint32_t index) {
    Store& kept = store();
    std::lock_guard guard(kept.lock);
    const NonVolatileSetting* setting = find(kept.settings, index);
    if (setting == nullptr) {
        return std::nullopt;
    }
    // Returns a copy, which stays valid after the lock is released.
    return *setting;
}

bool SaveNonVolatileSetting(uint32_t index, const std::vector<uint8_t>& value, bool& saved) {
    Store& kept = store();
    std::lock_guard guard(kept.lock);
    NonVolatileSetting* setting = find(kept.settings, index);
    // Set before the early return so that a refused value never reports as saved. The return value
    // says whether the table took the value, `saved` whether writing succeeded.
    saved = false;
    if (setting == nullptr || value.size() > setting->value.size()) {
        return false;
    }
    // Clearing first keeps the old tail from showing through: saving AA BB into a four-byte
    // setting gives AA BB 00 00, and the size never changes.
    std::fill(setting->value.begin(), setting->value.end(), 0);
    std::copy(value.begin(), value.end(), setting->value.begin());
    // Writing under the lock keeps concurrent saves from putting an older table over a newer one.
    saved = writeFile(kept);
    return true;
}

void UseNonVolatileSettingsFile(const std::filesystem::path& file) {
    Store& kept = store();
    std::lock_guard guard(kept.lock);
    // Set before any of the returns below, so later saves go to this path even when nothing could
    // be read from it.
    kept.file = file;
    std::error_code error;
    // The error_code form reports a missing file through `error` instead of throwing.
    const uint64_t size = std::filesystem::file_size(file, error);
    if (error) {
        return; // none yet: the defaults, written at the first save
    }
    if (size > LARGEST_FILE) {
        logMessage(3,
                   "kernel: %s is %llu bytes, more than console settings take; using the "
                   "defaults (remove the file to start again)",
                   file.string().c_str(), static_cast<unsigned long long>(size));
        return;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> keys;
    // Refused lines stay in the file only until the next save, which rewrites it from the table;
    // comments added by hand are lost then as well.
    const std::vector<int> bad = readText(kept, text, &keys);
    for (size_t i = 0; i < bad.size(); ++i) {
        logMessage(3,
                   "kernel: %s line %d: \"%s\" is not a console setting or its value is not "
                   "one; the default stays",
                   file.string().c_str(), bad[i], keys[i].c_str());
    }
}

std::string NonVolatileSettingsText() {
    Store& kept = store();
    std::lock_guard guard(kept.lock);
    return textOf(kept.settings);
}

// Changes only the table; the file follows at the next save.
std::vector<int> ReadNonVolatileSettingsText(const std::string& text) {
    Store& kept = store();
    std::lock_guard guard(kept.lock);
    return readText(kept, text, nullptr);
}

// Clearing the path detaches the file without deleting or rewriting it.
void ResetNonVolatileSettings() {
    Store& kept = store();
    std::lock_guard guard(kept.lock);
    kept.settings = defaults();
    kept.file.clear();
}

} // namespace kernel
