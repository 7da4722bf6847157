#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

#include "runtime/files/xbe_image.h"
#include "tests/files/temp_folder.h"
#include "tests/needs_environment.h"
#include "tests/programs/install.h"

namespace {

namespace fs = std::filesystem;

fs::path binFolder() {
    return std::getenv("BRUX_TEST_BIN");
}

const char* const STEPS[] = {"sections",    "memory", "kernel library",  "objects and waits",
                             "threads",     "apcs",   "host calls",      "resume",
                             "tasks",       "time",   "files and saves", "sound",
                             "controllers", "launch", "pool kept",       "graphics"};

uint32_t get32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// TQT in a temporary install with the fake game-code toolchain; the game is added per test.
struct Install {
    FilesTempFolder folder;
    // Sound through SDL's dummy driver, which plays at real-time pace: the title requires the
    // positions to move.
    std::string sound = "SDL_AUDIODRIVER=dummy TQT_TITLE_SOUND_OUTPUT=1";

    Install() {
        fs::copy_file(binFolder() / "TQT", folder.path / "TQT");
        fs::create_directories(folder.path / "compiler");
        const fs::path tools = FAKE_TOOLCHAIN_DIR;
        for (const char* tool : {"xbelift", "clang", "ld.lld"}) {
            fs::copy_file(tools / tool, folder.path / "compiler" / tool);
        }
        fs::copy_file(binFolder() / "TQT.so", folder.path / "compiler" / "fake-library.so");
        fs::create_directories(folder.path / "assets");
    }
    void addFolderGame() {
        fs::copy(binFolder() / "title" / "assets", folder.path / "assets",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    void addDisc(const char* image, const char* name = "Title.ISO") {
        fs::copy_file(binFolder() / "title" / image, folder.path / "assets" / name);
    }
    fs::path xbe() const { return folder.path / "assets" / "default.xbe"; }

    bool headless = true; // false: a window on the test's X display
    int run(const std::string& arguments = "--autostart", const std::string& env = "") const {
        const std::string command =
            "cd '" + folder.path.string() + "' && " + (headless ? "XBE_HEADLESS=1 " : "") + sound +
            " " + env + " timeout 60 ./TQT " + arguments + " </dev/null >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string log() const { return readFileText(folder.path / "logs" / "game.log"); }
};

void expectFullRun(const std::string& log, const std::string& where) {
    for (const char* step : STEPS) {
        EXPECT_EQ(count(log, std::string("dbg: title: ") + step + " ok\n"), 1u) << where << step;
    }
    EXPECT_EQ(count(log, "FAILED"), 0u) << log;
    EXPECT_NE(log.find("dbg: title: done"), std::string::npos) << log;
    EXPECT_NE(log.find("the game asked to shut down (HalInitiateShutdown)"), std::string::npos);
    EXPECT_NE(log.find("] Exit (0)\n"), std::string::npos);
}

TEST(Title, RunsToItsEndFromTheFolderAndFromBothDiscLayouts) {
    {
        Install install;
        install.addFolderGame();
        EXPECT_EQ(install.run(), 0) << install.log();
        const std::string log = install.log();
        expectFullRun(log, "folder: ");
        // The one import without a handler is named once, with its ordinal.
        EXPECT_EQ(count(log, "has no handler"), 1u) << log;
        EXPECT_EQ(count(log, "boot: kernel import 82 (IoStartNextPacketByKey) has no handler\n"),
                  1u)
            << log;
        EXPECT_NE(log.find("Game: default.xbe in " + (install.folder.path / "assets").string() +
                           ", sha1 "),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("not the expected release"), std::string::npos);
        // Launches: the title's own image twice (two spellings), the unknown one refused.
        EXPECT_EQ(count(log, "] xapi: the game launches "), 2u) << log;
        EXPECT_NE(log.find("] xapi: the game launches \\Device\\CdRom0\\default.xbe\n"),
                  std::string::npos);
        EXPECT_EQ(log.find("other.xbe"), std::string::npos);
        EXPECT_EQ(readFileText(install.folder.path / "hdd" / "E" / "TDATA" / "save.dat"),
                  "saved game 42");
        EXPECT_TRUE(programs::processesLeftIn(install.folder.path).empty());
    }
    for (const char* image : {"disc-0.iso", "disc-18300000.iso"}) {
        Install install;
        install.addDisc(image);
        EXPECT_EQ(install.run(), 0) << image << install.log();
        const std::string log = install.log();
        expectFullRun(log, image);
        EXPECT_NE(log.find("Game: default.xbe in " +
                           (install.folder.path / "assets" / "Title.ISO").string()),
                  std::string::npos)
            << log;
    }
}

TEST(Title, TheJukeboxMapPutsItsBankInPlaceOfTheGamesOwnFromTheFolderAndTheDisc) {
    const std::string own = "dbg: title: the music bank begins \"the title's own music bank\"\n";
    const std::string substitute =
        "dbg: title: the music bank begins \"the jukebox's converted bank\"\n";
    for (const char* image : {"", "disc-0.iso"}) {
        SCOPED_TRACE(*image ? image : "folder");
        Install install;
        if (*image) {
            install.addDisc(image);
        } else {
            install.addFolderGame();
        }
        EXPECT_EQ(install.run(), 0) << install.log();
        std::string log = install.log();
        expectFullRun(log, "no jukebox: ");
        EXPECT_EQ(count(log, own), 1u) << log;
        EXPECT_EQ(log.find("jukebox:"), std::string::npos) << log;

        // The map as the launcher's jukebox writes it, its folder with a blank in the name.
        const fs::path folder = install.folder.path / "jukebox cache" / "MUSIC01";
        fs::create_directories(folder);
        std::ofstream(folder / "music01.msx", std::ios::binary) << "the jukebox's converted bank";
        const fs::path map = install.folder.path / "jukebox.map";
        std::ofstream(map) << "# BRUX jukebox for TQT, written by the launcher; the game reads it "
                              "again when it changes\nselect MUSIC01 "
                           << folder.string() << "\n";
        EXPECT_EQ(install.run("--autostart", "BRUX_JUKEBOX='" + map.string() + "'"), 0);
        log = install.log();
        expectFullRun(log, "jukebox: ");
        EXPECT_EQ(count(log, substitute), 1u) << log;
        EXPECT_EQ(count(log, own), 0u) << log;
        EXPECT_NE(log.find("jukebox: music01.msx for the front end from " + folder.string() + "\n"),
                  std::string::npos)
            << log;

        // The map gone: the game's own bank again, and one line that says so.
        fs::remove(map);
        EXPECT_EQ(install.run("--autostart", "BRUX_JUKEBOX='" + map.string() + "'"), 0);
        log = install.log();
        EXPECT_EQ(count(log, own), 1u) << log;
        EXPECT_EQ(count(log, "jukebox: " + map.string() + " is not there, the game's own music\n"),
                  1u)
            << log;
    }
}

TEST(Title, RelaunchHandsOverToANewProcessThatAppendsToTheLog) {
    Install install;
    install.addDisc("disc-0.iso");
    ASSERT_EQ(install.run("--autostart", "TQT_TITLE_RELAUNCH=1"), 0) << install.log();
    // The new process goes on after the first ended; it ends by itself.
    std::string log;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count(log = install.log(), "] Exit (0)\n") < 2 &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const size_t relaunching = log.find("] relaunching into \\Device\\CdRom0;default.xbe\n");
    const size_t relaunched = log.find("] Relaunched\n");
    ASSERT_NE(relaunching, std::string::npos) << log;
    ASSERT_NE(relaunched, std::string::npos) << log;
    EXPECT_LT(relaunching, relaunched);
    EXPECT_LT(log.find("title: the pre-relaunch hook ran"), relaunching) << log;
    EXPECT_EQ(count(log, "OS: "), 1u);
    EXPECT_EQ(count(log, "] Exit (0)\n"), 2u) << log;
    EXPECT_EQ(count(log, "dbg: title: relaunched ok"), 1u) << log;
    EXPECT_EQ(count(log, "dbg: title: done"), 1u) << log;
    EXPECT_EQ(count(log, "FAILED"), 0u) << log;
    // The new process took the instance over with its lock.
    EXPECT_EQ(count(log, "already running"), 0u) << log;
    // The parent's exit comes after the child took over.
    EXPECT_LT(relaunched, log.find("] Exit (0)\n", relaunching)) << log;
    EXPECT_FALSE(fs::exists(install.folder.path / "hdd" / "launch.bin"));
    // The first process's graphics step persisted its 640x480 front buffer; the new one's boot
    // restored it.
    EXPECT_NE(log.find("boot: the previous display was restored"), std::string::npos) << log;
    EXPECT_EQ(log.find("display.bin is ignored"), std::string::npos) << log;
    // Neither process, nor anything they started, is left.
    EXPECT_TRUE(programs::processesLeftIn(install.folder.path).empty());
    const std::string display = readFileText(install.folder.path / "hdd" / "display.bin");
    ASSERT_EQ(display.size(), 28u + 640 * 4 * 480);
    EXPECT_EQ(display.substr(0, 4), "DPSP");
    // The pixels are the host's picture read back, not the zeroed guest buffer.
    std::set<uint32_t> colours;
    for (size_t at = 28; at + 4 <= display.size(); at += 4) {
        colours.insert(get32(display, at) & 0xFFFFFF);
    }
    EXPECT_GT(colours.size(), 100u);
}

// The dump's 32-bit float samples that are not silence.
size_t soundingSamples(const std::string& wav) {
    size_t sounding = 0;
    for (size_t at = 44; at + 4 <= wav.size(); at += 4) {
        float sample;
        std::memcpy(&sample, wav.data() + at, 4);
        sounding += sample != 0.0f;
    }
    return sounding;
}

TEST(Title, SoundPlaysThroughTheHooksAndTheAuditFindsTheUnhookedRoutine) {
    Install install;
    install.addFolderGame();
    const fs::path dump = install.folder.path / "sound.wav";
    ASSERT_EQ(install.run("--autostart", "XBE_AUDIO_DUMP='" + dump.string() + "'"), 0);
    const std::string log = install.log();
    expectFullRun(log, "sound: ");
    // Of the three records only the unhooked sound routine counts: the hooked one and the id of
    // another library do not.
    EXPECT_EQ(count(log, "] title: the sound library audit finds: B0042 at 00011070\n"), 1u) << log;
    EXPECT_EQ(log.find("XAudio2 unavailable"), std::string::npos) << log;
    const std::string wav = readFileText(dump);
    ASSERT_GT(wav.size(), 44u + 4800 * 8) << "at least 100 ms of output";
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_GT(soundingSamples(wav), 1000u);
}

TEST(Title, RunsToItsEndWithoutAnAudioDeviceOrAKeyboard) {
    struct Case {
        const char* what;
        const char* sound;
        const char* env;
        size_t unavailable_lines;
    };
    const Case cases[] = {
        // An SDL driver that does not exist: FAudio finds no device, whatever the machine has.
        {"no audio device", "SDL_AUDIODRIVER=no-such-driver", "", 1},
        // Port 0 is fed by the pad alone: its handle reads "not connected" until the pad lands.
        {"no keyboard", "SDL_AUDIODRIVER=dummy TQT_TITLE_SOUND_OUTPUT=1", "XBE_KEYBOARD=0", 0},
    };
    for (const Case& c : cases) {
        Install install;
        install.sound = c.sound;
        install.addFolderGame();
        EXPECT_EQ(install.run("--autostart", c.env), 0) << c.what;
        const std::string log = install.log();
        expectFullRun(log, c.what);
        EXPECT_EQ(count(log, "] error: audio: XAudio2 unavailable ("), c.unavailable_lines)
            << c.what << log;
        if (c.unavailable_lines != 0) {
            EXPECT_NE(log.find("), no sound\n"), std::string::npos) << log;
        }
    }
}

// The channels of a 32-bit top-down BMP more than `tolerance` from an RGB PNG of the same size;
// SIZE_MAX when the sizes differ or the PNG does not decode.
size_t farChannels(const std::string& bmp, const std::string& png, int tolerance) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* rgb = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                         static_cast<int>(png.size()), &w, &h, &channels, 3);
    if (rgb == nullptr) {
        return SIZE_MAX;
    }
    const uint32_t offset = get32(bmp, 10);
    size_t far = SIZE_MAX;
    if (static_cast<int32_t>(get32(bmp, 18)) == w && static_cast<int32_t>(get32(bmp, 22)) == -h &&
        bmp.size() >= offset + size_t(w) * h * 4) {
        far = 0;
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            for (size_t k = 0; k < 3; ++k) { // BGRA against RGB
                const int have = uint8_t(bmp[offset + 4 * i + 2 - k]);
                far += std::abs(have - int(rgb[3 * i + k])) > tolerance;
            }
        }
    }
    stbi_image_free(rgb);
    return far;
}

// The RGB pixels of a PNG, empty when it does not decode.
std::vector<uint8_t> pngPixels(const std::string& png, int& w, int& h) {
    int channels = 0;
    stbi_uc* rgb = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                         static_cast<int>(png.size()), &w, &h, &channels, 3);
    if (rgb == nullptr) {
        return {};
    }
    std::vector<uint8_t> pixels(rgb, rgb + size_t(w) * h * 3);
    stbi_image_free(rgb);
    return pixels;
}

// The window the capture runs in, in its own settings file: the render scale follows the
// window's height and the render percentage, not the X screen.
void setWindow(const fs::path& folder, uint32_t width, uint32_t height, uint32_t percent) {
    std::ofstream(folder / "settings.toml")
        << "display_mode = 2\nwidth = " << width << "\nheight = " << height
        << "\nrender_percent = " << percent << "\n";
}

// The folder of the F3 capture of a run in a window of that size, empty when there is none.
fs::path captureIn(uint32_t width, uint32_t height, uint32_t percent, std::string& log,
                   const std::string& env = "") {
    static std::vector<std::unique_ptr<Install>> installs; // kept until the test ends
    installs.push_back(std::make_unique<Install>());
    Install& install = *installs.back();
    install.addFolderGame();
    install.headless = false;
    setWindow(install.folder.path, width, height, percent);
    EXPECT_EQ(install.run("--autostart", "TQT_TITLE_CAPTURE=1 XBE_CAPTURE_DIR=captures " + env), 0)
        << install.log();
    log = install.log();
    expectFullRun(log, "capture: ");
    EXPECT_TRUE(programs::processesLeftIn(install.folder.path).empty());
    fs::path folder;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(install.folder.path / "captures", error)) {
        folder = entry.path();
    }
    return folder;
}

TEST(Title, F3InTheWindowCapturesTheTitlesSceneAsTheReferenceShowsIt) {
    NEEDS_ENVIRONMENT(std::getenv("DISPLAY") != nullptr, "X display");
    const std::string reference =
        readFileText(fs::path(std::getenv("BRUX_SOURCE_DIR")) / "tests/fixtures/title/final.png");
    {
        // Render scale 1.5, as the reference was taken.
        std::string log;
        const fs::path folder = captureIn(640, 480, 150, log);
        ASSERT_FALSE(folder.empty()) << log;
        EXPECT_NE(log.find("window: 640x480, on the desktop, windowed"), std::string::npos) << log;
        EXPECT_TRUE(fs::exists(folder / "frame.txt"));
        EXPECT_TRUE(fs::exists(folder / "next_19.bmp"));
        const std::string picture = readFileText(folder / "final.bmp");
        ASSERT_GT(picture.size(), 54u);
        // The captured frame: the guest's 640x480 front buffer, rows top first.
        EXPECT_EQ(farChannels(picture, reference, 2), 0u)
            << "final.bmp differs from tests/fixtures/title/final.png; " << folder;
    }
    // Render scale 2.133 (a 640x512 window at 200 %): the host target is 1365x1024, whose two
    // ratios to the guest's 640x480 differ. The capture keeps the guest's size, the colours away
    // from any edge and the last row, which is drawn as the background.
    std::string log;
    const fs::path folder = captureIn(640, 512, 200, log);
    ASSERT_FALSE(folder.empty()) << log;
    EXPECT_NE(log.find("window: 640x512, on the desktop, windowed"), std::string::npos) << log;
    const std::string picture = readFileText(folder / "final.bmp");
    ASSERT_GT(picture.size(), 54u);
    int w = 0, h = 0;
    const std::vector<uint8_t> want = pngPixels(reference, w, h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    ASSERT_EQ(static_cast<int32_t>(get32(picture, 18)), w);
    ASSERT_EQ(static_cast<int32_t>(get32(picture, 22)), -h);
    const uint32_t offset = get32(picture, 10);
    ASSERT_GE(picture.size(), offset + size_t(w) * h * 4);
    const auto channel = [&](int x, int y, int k) { // RGB order from the BGRA picture
        return int(uint8_t(picture[offset + 4 * (size_t(y) * w + x) + 2 - k]));
    };
    const auto reference_at = [&](int x, int y, int k) {
        return int(want[3 * (size_t(y) * w + x) + k]);
    };
    // Interior pixels: those whose 3x3 neighbourhood in the reference is one colour, give or take
    // the background's gradient.
    size_t interior = 0, far = 0;
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            bool uniform = true;
            for (int dy = -1; dy <= 1 && uniform; ++dy) {
                for (int dx = -1; dx <= 1 && uniform; ++dx) {
                    for (int k = 0; k < 3; ++k) {
                        uniform =
                            uniform && reference_at(x + dx, y + dy, k) == reference_at(x, y, k);
                    }
                }
            }
            if (!uniform) {
                continue;
            }
            ++interior;
            for (int k = 0; k < 3; ++k) {
                far += std::abs(channel(x, y, k) - reference_at(x, y, k)) > 2;
            }
        }
    }
    EXPECT_GT(interior, size_t(w) * h / 8);
    EXPECT_EQ(far, 0u) << "interior colours differ at scale 2.133; " << folder;
    size_t last_row_far = 0;
    for (int x = 0; x < w; ++x) {
        for (int k = 0; k < 3; ++k) {
            last_row_far += std::abs(channel(x, h - 1, k) - reference_at(x, h - 1, k)) > 2;
        }
    }
    EXPECT_EQ(last_row_far, 0u) << "the last row is not the background; " << folder;
}

// A badge picture of w x h pixels: `fill` inside a two-pixel rim of `rim`, the left quarter
// darker so that its way round shows.
void writeBadge(const fs::path& path, int w, int h, const uint8_t (&fill)[3],
                const uint8_t (&rim)[3]) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool edge = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
            for (int k = 0; k < 3; ++k) {
                const uint8_t value = edge ? rim[k] : fill[k];
                rgba[4 * (size_t(y) * w + x) + k] = !edge && x < w / 4 ? value / 2 : value;
            }
            rgba[4 * (size_t(y) * w + x) + 3] = 255;
        }
    }
    ASSERT_NE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4), 0);
}

TEST(Title, RankBadgesBesideTheTimerQuadAreDrawnIntoTheCapturedFrame) {
    NEEDS_ENVIRONMENT(std::getenv("DISPLAY") != nullptr, "X display");
    FilesTempFolder ranks;
    // A square badge and one three times as wide as high, which is capped at 2.4 times.
    writeBadge(ranks.path / "gold.png", 16, 16, {230, 180, 40}, {120, 80, 0});
    writeBadge(ranks.path / "wide.png", 48, 16, {60, 200, 220}, {0, 60, 90});
    std::string log;
    const fs::path folder =
        captureIn(640, 480, 150, log,
                  "BRUX_RANKS_DIR='" + ranks.path.string() + "' TQT_TEST_RANKS='gold|wide'");
    ASSERT_FALSE(folder.empty()) << log;
    EXPECT_NE(log.find("ranks: badges from " + ranks.path.string() + "\n"), std::string::npos)
        << log;
    EXPECT_EQ(count(log, "ranks: P1 gold, P2 wide beside the timer\n"), 1u) << log;
    EXPECT_EQ(log.find("ranks: no badge"), std::string::npos) << log;
    const std::string picture = readFileText(folder / "final.bmp");
    const std::string reference =
        readFileText(fs::path(std::getenv("BRUX_SOURCE_DIR")) / "tests/fixtures/title/badges.png");
    EXPECT_EQ(farChannels(picture, reference, 1), 0u)
        << "final.bmp differs from tests/fixtures/title/badges.png; " << folder;
}

void put32(std::string& bytes, size_t at, uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

TEST(Title, BrokenImagesAreRefusedAtTheStart) {
    const std::string good = readFileText(binFolder() / "title" / "assets" / "default.xbe");
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"empty", [](std::string& b) { b.clear(); }, "too short"},
        {"magic", [](std::string& b) { b[1] = 'Q'; }, "XBEH"},
        {"section count", [](std::string& b) { put32(b, xbe::SECTION_COUNT_AT, 0x10000000); },
         "section count"},
        {"section headers", [](std::string& b) { put32(b, xbe::SECTION_HEADERS_AT, 0xFFFFFFF0); },
         "outside the headers"},
        {"entry", [](std::string& b) { put32(b, xbe::ENTRY_AT, 0x12345678); }, "entry point"},
        {"imports", [](std::string& b) { put32(b, xbe::KERNEL_THUNK_AT, 0); }, "kernel import"},
        {"truncated", [](std::string& b) { b.resize(0x1000); }, "outside the file"},
    };
    for (const Case& c : cases) {
        Install install;
        install.addFolderGame();
        std::string bytes = good;
        c.damage(bytes);
        std::ofstream(install.xbe(), std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(install.run(), 1) << c.what;
        const std::string log = install.log();
        EXPECT_NE(log.find("error: boot: default.xbe is refused: "), std::string::npos)
            << c.what << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << c.what << log;
        EXPECT_NE(log.find("The game failed to start"), std::string::npos) << c.what;
    }
    // A disc image that is not one: skipped, and without another game the game is missing.
    Install install;
    std::ofstream(install.folder.path / "assets" / "broken.iso", std::ios::binary)
        << std::string(0x20000, 'x');
    EXPECT_EQ(install.run(), 1);
    const std::string log = install.log();
    EXPECT_NE(log.find("boot: the disc image"), std::string::npos) << log;
    EXPECT_NE(log.find("no XDVDFS volume"), std::string::npos) << log;
    EXPECT_NE(log.find("Put the game in the assets folder"), std::string::npos) << log;
}

TEST(Title, AnotherReleaseIsNotedAndStartsAnywayWithoutADisplay) {
    Install install;
    install.addFolderGame();
    std::string bytes = readFileText(install.xbe());
    bytes[0x1000 + 0x80] = '\x90'; // in .text's filler, which nothing checks
    std::ofstream(install.xbe(), std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(install.run(), 0);
    const std::string log = install.log();
    EXPECT_NE(log.find(" (not the expected release)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("is not the release TQT expects"), std::string::npos) << log;
    expectFullRun(log, "other release: ");
}

TEST(Title, CarriedOverFilesAreReadOnlyAfterARelaunchAndBadOnesIgnored) {
    Install install;
    install.addFolderGame();
    ASSERT_EQ(install.run("--prepare"), 0);
    const fs::path hdd = install.folder.path / "hdd";
    fs::create_directories(hdd);
    // A display of 64 x 2 pixels (pitch 256), marked, named.
    std::string display(28, '\0');
    put32(display, 0, 0x50535044);
    put32(display, 12, 63 | 1 << 12 | 3u << 24);
    put32(display, 16, 512);
    put32(display, 20, 1);
    put32(display, 24, 4);
    display += std::string(512, '\x7F') + "main";
    std::ofstream(hdd / "display.bin", std::ios::binary) << display;
    std::ofstream(hdd / "launch.bin", std::ios::binary) << std::string(100, 'L');
    EXPECT_EQ(install.run("--autostart --relaunched"), 0);
    std::string log = install.log();
    EXPECT_NE(log.find("boot: launch.bin has 100 bytes, not 4096; ignored"), std::string::npos)
        << log;
    EXPECT_NE(log.find("boot: the previous display was restored"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(hdd / "launch.bin"));

    // Without --relaunched a left-over launch.bin is not used; a broken display.bin is ignored.
    std::ofstream(hdd / "launch.bin", std::ios::binary) << std::string(4096, '\0');
    EXPECT_EQ(install.run("--autostart"), 0);
    log = install.log();
    EXPECT_NE(log.find("boot: launch.bin of an earlier run is ignored"), std::string::npos) << log;
    // That run persisted its own display; a broken one in its place is ignored.
    put32(display, 16, 999);
    std::ofstream(hdd / "display.bin", std::ios::binary | std::ios::trunc) << display;
    EXPECT_EQ(install.run("--autostart --relaunched"), 0);
    log = install.log();
    EXPECT_NE(log.find("boot: display.bin is ignored: its pixel count does not match"),
              std::string::npos)
        << log;
}

} // namespace
