#pragma once

// The record that makes a runtime one edition. The edition part fills it once in a static
// initialiser (edition::Init) before the program's entry; afterwards it is constant and read
// without locks. The common code never names an edition: it reads texts, file names, the image
// list and the callbacks from here. A null callback is skipped by its caller.

#include <cstdint>
#include <vector>

namespace toml {
inline namespace v3 {
class table;
}
} // namespace toml

namespace input {
struct PadState;
}

// A guest executable the runtime can boot, with the game-code library built from it
// (`codeName` followed by ".so", beside the program).
struct EditionImage {
    const char* file = "";
    const char* codeName = "";
};

// An edition setting kept in the settings file beside the common keys. With `flag` the key is a
// boolean; without, it fills `number`.
struct ExtraSetting {
    const char* key = "";
    bool* flag = nullptr;
    uint32_t* number = nullptr;
};

// Texts are UTF-8 constants; the two lists are the record's only owned storage.
struct EditionInfo {
    const char* title = "";
    const char* tag = "";
    const char* windowClass = "";
    const char* logName = "game";
    const char* settingsFile = "settings.toml";
    const char* splashName = "splash";
    const char* missingGameText = "";
    std::vector<EditionImage> images;
    std::vector<ExtraSetting> extraSettings;
    // After the settings file was read and the extra settings were taken from it.
    void (*onSettingsLoaded)(const toml::table& settings) = nullptr;
    // With the table about to be written, after the common keys and the extra settings.
    void (*onSettingsSaved)(toml::table& settings) = nullptr;
    // Once at start-up, after the log is open and the settings are read, before the header.
    void (*onStartup)() = nullptr;
    // By the boot, once the executable's sections are in guest memory, before its main thread.
    void (*onImageLoaded)() = nullptr;
    // Once, with the main window, after Dear ImGui is set up: adds the edition's fonts.
    void (*onFonts)(void* window) = nullptr;
    // Every main-window message Dear ImGui did not take; true means handled, and the window
    // procedure then answers with *result.
    bool (*onWindowMessage)(void* window, uint32_t message, uint64_t wparam, int64_t lparam,
                            int64_t* result) = nullptr;
    // Inside the renderer's Dear ImGui frame at every present, under the overlay lock.
    void (*onOverlay)(double frames_per_second) = nullptr;
    // After every read of controller port 0 to 3, outside the input lock; may change the state.
    void (*onPadRead)(uint32_t port, input::PadState* state) = nullptr;
    // Before a rumble request goes to the host pad; may change both motor speeds.
    void (*onRumble)(uint32_t port, uint16_t* low_speed, uint16_t* high_speed) = nullptr;
    // 1 when the game draws a wide picture by itself.
    uint8_t wideScreen = 0;
};

// The process's record.
EditionInfo& editionInfo();

// Fills the record the way every edition starts it: `title`, `tag` (also the window class and the
// game-code library's name), the common file names, the one image default.xbe and `wide_screen`;
// the two lists are released at exit. An edition sets its callbacks and extra settings afterwards.
void InitEditionInfo(const char* title, const char* tag, uint8_t wide_screen);

// The start-ups that need the edition's whole game adapter (the netplay session, the launcher
// link and the sync test): an edition names them in its record once its adapter is complete.
struct EditionServices {
    void (*netplay)() = nullptr;
    bool (*link)() = nullptr;
    void (*sync_test)() = nullptr;
};

// What an edition's start-up needs: its texts, its start-up callback (may be null) and whether
// the netplay services run.
struct EditionStart {
    const char* title = "";
    const char* tag = "";
    uint8_t wide_screen = 0;
    void (*on_startup)() = nullptr;
    const EditionServices* services = nullptr;
};

namespace edition {

// The one start-up of every edition, from its static initialiser: fills the record
// (InitEditionInfo), sets onStartup, then starts, in this order, the netplay session, the
// launcher link, the debug monitor, the sync test and the sparring store.
void Start(const EditionStart& start);

} // namespace edition

// The text every edition shows when no game is found.
inline constexpr const char* MISSING_GAME_TEXT =
    "Put the game in the assets folder: its disc image (.iso), or default.xbe with its folders "
    "beside it.";
