/*
 * Finds the game at boot, reads its files and decides whether its release may start. LocateGame
 * has to run first: it sets the game folder and may leave a disc image mounted, and the reading
 * functions depend on that state, not on the returned value. ReadGameFile serves from the mounted
 * disc, else from the game folder; GameFileOnHost uses it to copy a file off a disc, and
 * CheckRelease hashes what it returns.
 */
#include "runtime/files/game_location.h"

#include <algorithm>
#include <fstream>

#include "host/file_replace/file_replace.h"
#include "host/window/window.h"
#include "runtime/files/disc_image.h"
#include "runtime/files/guest_path.h"
#include "runtime/files/host_names.h"
#include "runtime/kernel/sha1.h"
#include "runtime/shell/fatal.h"
#include "runtime/shell/log.h"
#include "runtime/training/edition_info.h"

// Editions that know their release define their own.
__attribute__((weak)) const char* editionXbeSha1() {
    // A strong definition elsewhere in the program replaces this weak one at link time. With null,
    // CheckRelease has nothing to compare and accepts any default.xbe it can read.
    return nullptr;
}

namespace files {
namespace {

constexpr const char* XBE_NAME = "default.xbe";
// 256 MiB, inclusive; checked before the read, for disc entries as well as host files.
constexpr uint64_t MAX_XBE_BYTES = 256u << 20;

GameLocation g_game;

bool readHostFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(path, error);
    if (error || size > MAX_XBE_BYTES) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> read(size);
    in.read(reinterpret_cast<char*>(read.data()), static_cast<std::streamsize>(size));
    // A short read, as from a file that shrank after its size was taken, is a failure. `bytes` is
    // replaced only after this test, so the caller keeps its old contents.
    if (static_cast<uint64_t>(in.gcount()) != size) {
        return false;
    }
    bytes = std::move(read);
    return true;
}

} // namespace

const GameLocation& CurrentGame() {
    return g_game;
}

GameLocation LocateGame(const std::filesystem::path& assets) {
    GameLocation& game = g_game;
    // Cleared first, so a search that finds nothing leaves both paths empty instead of an earlier
    // result. `game` is g_game itself, so the assignments below also show through CurrentGame.
    game = GameLocation{};
    std::error_code error;
    SetGameFolder(assets);
    if (std::filesystem::is_regular_file(assets / XBE_NAME, error)) {
        game.folder = assets;
        return game;
    }
    std::vector<std::filesystem::path> images;
    for (std::filesystem::directory_iterator it(assets, error), end; !error && it != end;
         it.increment(error)) {
        if (UpperAscii(it->path().extension().string()) == ".ISO") {
            images.push_back(it->path());
        }
    }
    // Directory iteration has no specified order; sorting makes the choice repeatable.
    std::sort(images.begin(), images.end());
    for (const std::filesystem::path& image : images) {
        std::string why;
        if (!MountDisc(image, why)) {
            logMessage(3, "boot: the disc image %s is refused: %s", image.c_str(), why.c_str());
            continue;
        }
        if (MountedDisc()->FindPath(XBE_NAME) < 0) {
            logMessage(3, "boot: the disc image %s holds no %s", image.c_str(), XBE_NAME);
            // ReadGameFile prefers a mounted disc, so a refused image must not stay mounted.
            UnmountDisc();
            continue;
        }
        game.folder = assets;
        game.disc = image;
        return game;
    }
    return game;
}

bool ReadGameFile(const std::string& name, std::vector<uint8_t>& bytes) {
    if (const DiscImage* disc = MountedDisc()) {
        const int64_t entry = disc->FindPath(name);
        return entry > 0 && disc->entry(static_cast<uint32_t>(entry)).size <= MAX_XBE_BYTES &&
               disc->ReadWhole(static_cast<uint32_t>(entry), bytes);
    }
    std::filesystem::path host;
    bool exists = false;
    std::vector<std::string> parts{name};
    // HostPathOf also succeeds when only the last component is missing, with `exists` false, so
    // both are tested.
    return HostPathOf(GameFolder(), parts, host, exists) && exists && readHostFile(host, bytes);
}

std::filesystem::path GameFileOnHost(const std::string& name, const std::filesystem::path& work) {
    if (!MountedDisc()) {
        std::filesystem::path host;
        bool exists = false;
        return HostPathOf(GameFolder(), {name}, host, exists) && exists ? host
                                                                        : std::filesystem::path();
    }
    std::vector<uint8_t> bytes;
    if (!ReadGameFile(name, bytes)) {
        return {};
    }
    const std::filesystem::path copy = work / name;
    std::vector<uint8_t> existing;
    // An equal copy is reused without a write; a missing or unreadable one fails the read and is
    // written anew.
    if (readHostFile(copy, existing) && existing == bytes) {
        return copy;
    }
    std::error_code error;
    std::filesystem::create_directories(work, error);
    if (host::file_replace::WriteWhole(copy.string(), reinterpret_cast<const char*>(bytes.data()),
                                       bytes.size()) != 0) {
        return {};
    }
    return copy;
}

std::string Sha1Hex(const std::vector<uint8_t>& bytes) {
    const kernel::Sha1::Digest digest = kernel::Sha1Of(bytes.data(), bytes.size());
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : digest) {
        // High half first: 0xA5 becomes "a5".
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 15];
    }
    return text;
}

bool CheckRelease(const GameLocation& game) {
    std::vector<uint8_t> bytes;
    if (!ReadGameFile(XBE_NAME, bytes)) {
        logMessage(3, "boot: %s cannot be read", XBE_NAME);
        return false;
    }
    const std::string sha1 = Sha1Hex(bytes);
    const char* expected = editionXbeSha1();
    // Null and empty both mean no expected hash. Upper-casing both sides makes the case of the
    // edition's text irrelevant.
    const bool differs = expected && *expected && UpperAscii(expected) != UpperAscii(sha1);
    const std::filesystem::path where = game.disc.empty() ? game.folder : game.disc;
    logMessage(4, "Game: %s in %s, sha1 %s%s", XBE_NAME, where.c_str(), sha1.c_str(),
               differs ? " (not the expected release)" : "");
    if (!differs) {
        return true;
    }
    // Without a display nobody can answer the question below, so the mismatch is only logged.
    if (host::window::IsHeadless()) {
        logMessage(4, "boot: %s is not the release %s expects (sha1 %s); starting anyway", XBE_NAME,
                   editionInfo().tag, expected);
        return true;
    }
    if (askPlayer("This copy of the game is not the release this program was made for, and it "
                  "may not work. Start it anyway?") == PlayerAnswer::Yes) {
        return true;
    }
    logMessage(4, "boot: the player did not start a different release");
    return false;
}

} // namespace files
