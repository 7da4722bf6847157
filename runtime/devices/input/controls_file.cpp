/*
 * Keeps the live controls in step with a TOML file. LoadControls settles the path on its first
 * call and from then on goes through to Check when a second has gone by. Check compares write
 * times, parses the text, builds a whole new record from the defaults and moves it in, so a file
 * that fails to parse leaves the live record untouched. The one Reader carries the path, the last
 * check and the last write time between calls, under the caller's input lock.
 */
#include "runtime/devices/input/controls_file.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <toml++/toml.h>

#include "runtime/devices/input/controls.h"
#include "runtime/devices/input/ports.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"

namespace input {

namespace {

constexpr uint64_t CHECK_INTERVAL_NS = 1'000'000'000;
constexpr int SEARCHED_FOLDERS = 6;
// No real write time takes this value: the file was missing at the last check.
constexpr int64_t MISSING_STAMP = std::numeric_limits<int64_t>::min();

uint64_t SteadyNanoseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// `stamp` is 0 before the first outcome, MISSING_STAMP while the file is absent, and otherwise the
// write time last handled. `from_file` tells whether the live record came from the file or is the
// defaults.
struct Reader {
    std::filesystem::path path;
    bool searched = false;
    uint64_t last_check = 0;
    int64_t stamp = 0;
    bool from_file = false;
    uint64_t (*now)() = SteadyNanoseconds;
};

Reader& State() {
    static Reader reader;
    return reader;
}

// Uses the error-code form so a missing file is an ordinary false, not an exception; `stamp` is
// then left alone. The count is compared only for equality, so its epoch does not matter.
bool ReadWriteTime(const std::filesystem::path& path, int64_t& stamp) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) {
        return false;
    }
    stamp = static_cast<int64_t>(time.time_since_epoch().count());
    return true;
}

bool ReadText(const std::filesystem::path& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    text = bytes.str();
    return true;
}

void ApplyKeys(Controls& controls, const std::string& path, const toml::table& keys) {
    for (const auto& [key, value] : keys) {
        const std::string name(key.str());
        const int control = ControlIndex(name);
        if (control < 0) {
            logMessage(4, "input: %s: [keys] has no %s", path.c_str(), name.c_str());
            continue;
        }
        std::vector<uint32_t>& list = controls.keys[static_cast<size_t>(control)];
        // A control named in the file loses its default keys, while one left out keeps them. An
        // empty array therefore leaves the control without a key.
        list.clear();
        if (const toml::array* array = value.as_array()) {
            for (const toml::node& element : *array) {
                ParseKeyName(list, path, element);
            }
        } else {
            ParseKeyName(list, path, value);
        }
    }
}

void ApplyButtons(Controls& controls, const std::string& path, const toml::table& buttons) {
    for (const auto& [key, value] : buttons) {
        const std::string name(key.str());
        const int row = PadRowIndex(name);
        if (row < 0) {
            logMessage(4, "input: %s: [buttons] has no %s", path.c_str(), name.c_str());
            continue;
        }
        // An empty text switches the row off without a message; an unknown name also ends as -1,
        // but is logged.
        int32_t control = -1;
        if (const auto* text = value.as_string()) {
            if (!text->get().empty()) {
                control = ControlIndex(text->get());
                if (control < 0) {
                    logMessage(4, "input: %s: %s: no such button", path.c_str(),
                               text->get().c_str());
                }
            }
        } else {
            // Not a text: the row drives nothing, and the file's author hears why.
            logMessage(4, "input: %s: %s: no such button", path.c_str(), "?");
        }
        controls.buttonMap[static_cast<size_t>(row)] = control;
    }
}

Controls Build(const toml::table& root, const std::string& path) {
    Controls controls;
    // Starting from the defaults rather than the live record means that an entry deleted from the
    // file goes back to its default.
    DefaultControls(controls);
    if (const toml::node* keyboard = root.get("keyboard")) {
        if (const auto* flag = keyboard->as_boolean()) {
            controls.keyboard = flag->get();
        } else if (const auto* number = keyboard->as_integer()) {
            controls.keyboard = number->get() != 0;
        }
    }
    if (const toml::table* keys = root["keys"].as_table()) {
        ApplyKeys(controls, path, *keys);
    }
    if (const toml::table* ports = root["ports"].as_table()) {
        if (const auto* name = (*ports)["player2"].as_string()) {
            controls.player2 = name->get();
        }
    }
    if (const toml::table* buttons = root["buttons"].as_table()) {
        ApplyButtons(controls, path, *buttons);
    }
    return controls;
}

void Check(Reader& reader) {
    const std::string path = reader.path.string();
    int64_t stamp = 0;
    if (!ReadWriteTime(reader.path, stamp)) {
        if (reader.from_file) {
            logMessage(4, "input: %s is gone, the default controls", path.c_str());
            DefaultControls(LiveControls());
            reader.from_file = false;
        } else if (reader.stamp == 0) {
            // Reached with the stamp still 0, so the message comes once and not at each check.
            logMessage(4, "input: the default controls until %s is written", path.c_str());
        }
        // Makes the file count as changed when it returns, even with its former write time.
        reader.stamp = MISSING_STAMP;
        return;
    }
    if (stamp == reader.stamp) {
        return;
    }
    std::string text;
    if (!ReadText(reader.path, text)) {
        // The stamp stays as it was, so the next check tries the read again.
        return;
    }
    toml::table root;
    try {
        root = toml::parse(std::string_view(text), std::string_view(path));
    } catch (const toml::parse_error& error) {
        logMessage(4, "input: %s line %u: %s; the controls stay as they were", path.c_str(),
                   static_cast<unsigned>(error.source().begin.line),
                   std::string(error.description()).c_str());
        // Remembered although the parse failed, so the same error is not logged again until the
        // file is written anew.
        reader.stamp = stamp;
        return;
    }
    Controls controls = Build(root, path);
    reader.stamp = stamp;
    // Compared before the live record is overwritten; the ports are dealt again only afterwards,
    // because ReassignPorts reads the new name from the live record.
    const bool player2_changed = controls.player2 != LiveControls().player2;
    LiveControls() = std::move(controls);
    reader.from_file = true;
    if (player2_changed) {
        ReassignPorts();
    }
    logMessage(4, "input: controls from %s%s", path.c_str(),
               LiveControls().keyboard ? "" : ", keyboard off");
}

} // namespace

std::filesystem::path FindControlsFile(const std::filesystem::path& folder) {
    std::filesystem::path current = folder;
    for (int i = 0; i < SEARCHED_FOLDERS; ++i) {
        std::error_code error;
        const std::filesystem::path candidate = current / "controls.toml";
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
        const std::filesystem::path parent = current.parent_path();
        // The parent of a root is the root itself, which would repeat the search: from /a/b the
        // folders tried are /a/b, /a and /.
        if (parent.empty() || parent == current) {
            break;
        }
        current = parent;
    }
    return {};
}

void ParseKeyName(std::vector<uint32_t>& keys, const std::string& path, const toml::node& value) {
    const auto* text = value.as_string();
    if (!text) {
        logMessage(4, "input: %s: %s: not a key", path.c_str(), "?");
        return;
    }
    const std::optional<uint32_t> code = KeyCodeFromName(text->get());
    if (!code) {
        logMessage(4, "input: %s: %s: not a key", path.c_str(), text->get().c_str());
        return;
    }
    keys.push_back(*code);
}

void LoadControls() {
    Reader& reader = State();
    const uint64_t now = reader.now();
    if (!reader.searched) {
        reader.searched = true;
        const char* named = switchValue("CONTROLS");
        // An empty value counts as unset. A named path is taken as it is, even when no such file
        // exists yet, and Check then waits for it.
        if (named && *named) {
            reader.path = named;
        } else {
            reader.path = FindControlsFile(exeFolder());
        }
        reader.last_check = now;
        if (reader.path.empty()) {
            logMessage(4, "input: no controls file, the default controls");
            return;
        }
        Check(reader);
        return;
    }
    // With the last check at 5.0 s, a call at 5.4 s returns here and one at 6.0 s goes on. An
    // empty path is final: the search is not repeated.
    if (reader.path.empty() || now - reader.last_check < CHECK_INTERVAL_NS) {
        return;
    }
    reader.last_check = now;
    Check(reader);
}

void SetControlsClock(uint64_t (*now_ns)()) {
    State().now = now_ns ? now_ns : SteadyNanoseconds;
}

} // namespace input
