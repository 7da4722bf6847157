/*
 * Moves the settings between a TOML file and one process-wide record. Loading parses the file,
 * then copies each usable value over what the record holds, so a missing or unusable key leaves
 * its field as it was. Saving builds a new table from the same field list and writes it out whole.
 * The edition takes part both ways: its extra settings are read and written after the common ones,
 * and its callback then gets the table.
 */
#include "runtime/shell/settings.h"

#include <cmath>
#include <sstream>
#include <system_error>
#include <toml++/toml.h>

#include "host/file_replace/file_replace.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/edition_info.h"

namespace {

// One table for reading and writing: each field with its key.
template <typename Visit>
void eachField(Settings& s, Visit&& visit) {
    // A line here covers both loading and saving. The visitor gets each field by reference with
    // its own type, so a field must be a string or convert to and from an integer.
    visit("display_mode", s.display_mode);
    visit("width", s.width);
    visit("height", s.height);
    visit("render_percent", s.render_percent);
    visit("fps_cap", s.fps_cap);
    visit("vsync", s.vsync);
    visit("adaptive_sync", s.adaptive_sync);
    visit("stretch_4x3", s.stretch_4x3);
    visit("anisotropic_filtering", s.anisotropic_filtering);
    visit("brightness", s.brightness);
    visit("join_ip", s.join_ip);
}

// A number from an integer in range, a boolean, or a whole floating value in range.
template <typename T>
bool readNumber(const toml::node& node, T& out) {
    constexpr double LOW = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double HIGH = static_cast<double>(std::numeric_limits<T>::max());
    // value_exact does not convert between TOML types, so each branch sees one kind of value: 60
    // comes in here, true below, 60.0 last.
    if (auto value = node.value_exact<int64_t>()) {
        if (static_cast<double>(*value) < LOW || static_cast<double>(*value) > HIGH) {
            return false;
        }
        out = static_cast<T>(*value);
        return true;
    }
    if (auto value = node.value_exact<bool>()) {
        out = *value ? 1 : 0;
        return true;
    }
    if (auto value = node.value_exact<double>()) {
        // 60.0 passes and becomes 60, while 59.5 fails because its floor is 59. Infinities and NaN
        // are refused before the cast; out is untouched on each failure.
        if (!std::isfinite(*value) || std::floor(*value) != *value || *value < LOW ||
            *value > HIGH) {
            return false;
        }
        out = static_cast<T>(*value);
        return true;
    }
    return false;
}

constexpr const char* NUMBER = "a whole number in range";

// One line per unusable key. The log keeps only errors and information, so a warning that the
// player must see is written at the error level.
void warnUnusable(const char* key, const toml::node& node, const char* expected) {
    // This compares pointers, not text, so callers expecting a number must pass NUMBER itself. It
    // decides the wording: an integer under a text key is "a number", under a numeric key "a
    // number out of range".
    const bool wants_number = expected == NUMBER;
    logMessage(3, "settings: %s holds %s where %s belongs, the default is kept", key,
               node.is_string()                    ? "text"
               : node.is_boolean()                 ? "a boolean"
               : !wants_number && node.is_number() ? "a number"
               : node.is_integer()                 ? "a number out of range"
               : node.is_floating_point()          ? "a number that is not whole or out of range"
               : node.is_table()                   ? "a table"
               : node.is_array()                   ? "a list"
                                                   : "a date or time",
               expected);
}

// Overload resolution picks this one for string fields and the template below for the rest. An
// absent key is no error and logs nothing.
void readField(const toml::table& table, const char* key, std::string& out) {
    if (const toml::node* node = table.get(key)) {
        if (auto value = node->value_exact<std::string>()) {
            out = *value;
        } else {
            warnUnusable(key, *node, "text");
        }
    }
}

template <typename T>
void readField(const toml::table& table, const char* key, T& out) {
    if (const toml::node* node = table.get(key); node && !readNumber(*node, out)) {
        warnUnusable(key, *node, NUMBER);
    }
}

void readExtra(const toml::table& table, const ExtraSetting& extra) {
    const toml::node* node = table.get(extra.key);
    if (!node) {
        return;
    }
    // The flag wins when both pointers are set. It also takes an integer, so 0 reads as false and
    // 2 as true, but not a floating value.
    if (extra.flag) {
        if (auto value = node->value_exact<bool>()) {
            *extra.flag = *value;
        } else if (auto number = node->value_exact<int64_t>()) {
            *extra.flag = *number != 0;
        } else {
            warnUnusable(extra.key, *node, "a boolean");
        }
    } else if (extra.number && !readNumber(*node, *extra.number)) {
        warnUnusable(extra.key, *node, NUMBER);
    }
}

} // namespace

Settings& settings() {
    static Settings record;
    return record;
}

std::mutex& overlayMutex() {
    static std::mutex lock;
    return lock;
}

std::filesystem::path settingsPath() {
    return exeFolder() / editionInfo().settingsFile;
}

void loadSettings(const std::filesystem::path& file) {
    std::error_code error;
    // With no file, or a broken one below, the function returns before the edition's
    // onSettingsLoaded callback.
    if (!std::filesystem::exists(file, error)) {
        return;
    }
    toml::table table;
    try {
        table = toml::parse_file(file.string());
    } catch (const toml::parse_error& failure) {
        logMessage(3, "settings: %s is broken (%.*s at line %u), using the defaults", file.c_str(),
                   static_cast<int>(failure.description().size()), failure.description().data(),
                   static_cast<unsigned>(failure.source().begin.line));
        return;
    }
    Settings& record = settings();
    eachField(record, [&](const char* key, auto& field) {
        // Only join_ip is read and written under overlayMutex here; the other fields are accessed
        // without it. The string_view makes this a comparison of characters, not pointers.
        if (key == std::string_view("join_ip")) {
            std::lock_guard guard(overlayMutex());
            readField(table, key, field);
        } else {
            readField(table, key, field);
        }
    });
    for (const ExtraSetting& extra : editionInfo().extraSettings) {
        readExtra(table, extra);
    }
    if (editionInfo().onSettingsLoaded) {
        editionInfo().onSettingsLoaded(table);
    }
}

bool saveSettings(const std::filesystem::path& file) {
    // The table starts empty, so keys and comments in the old file that nothing below adds again
    // are lost on saving.
    toml::table table;
    Settings& record = settings();
    eachField(record, [&](const char* key, auto& field) {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, std::string>) {
            std::lock_guard guard(overlayMutex());
            table.insert_or_assign(key, field);
        } else {
            // Every field that is not a string is stored as an integer, a form readNumber accepts
            // on the next load.
            table.insert_or_assign(key, static_cast<int64_t>(field));
        }
    });
    for (const ExtraSetting& extra : editionInfo().extraSettings) {
        if (extra.flag) {
            table.insert_or_assign(extra.key, *extra.flag);
        } else if (extra.number) {
            table.insert_or_assign(extra.key, static_cast<int64_t>(*extra.number));
        }
    }
    // Runs last, so the edition can add to or replace any entry before the text is made.
    if (editionInfo().onSettingsSaved) {
        editionInfo().onSettingsSaved(table);
    }
    std::ostringstream text;
    text << table << "\n";
    const std::string contents = text.str();
    // Zero means success; another value is taken as an error number for the log, and the caller
    // gets false.
    if (const int error =
            host::file_replace::WriteWhole(file.string(), contents.data(), contents.size())) {
        logMessage(3, "settings: cannot write %s (%s)", file.c_str(),
                   std::generic_category().message(error).c_str());
        return false;
    }
    return true;
}
