// Opens of the game's data files: a name opened before is opened again without asking the host
// about every part, yet every change of the folder in between is seen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/files/file_system.h"
#include "runtime/files/guest_path.h"
#include "tests/files/temp_folder.h"

namespace {

// Member order matters: `assets` is built from `folder.path`, so `folder` must be declared first.
// The game folder and the links are shared by the whole process, so each test creates this object
// before its first open.
struct GameFolder {
    FilesTempFolder folder;
    std::filesystem::path assets = folder.path / "assets";
    GameFolder() {
        std::filesystem::create_directories(assets);
        files::SetGameFolder(assets);
        // Drops links left by earlier tests; "D:" still leads to the game folder afterwards.
        files::ResetLinks();
    }
};

struct Opened {
    uint32_t status = 0;
    bool folder = false;
    std::string text;
};

// Copies what the tests compare into plain values and lets the open result go on return, so this
// helper holds no file open while a test renames or removes it. At most 64 bytes are read.
Opened OpenAndRead(const std::string& path, uint32_t options = 0) {
    files::OpenRequest request;
    request.path = path;
    request.options = options;
    const files::OpenResult result = files::Open(request);
    Opened opened{result.status, false, {}};
    if (result.file) {
        opened.folder = result.file->folder;
        std::vector<char> bytes(64);
        const int64_t got = result.file->Read(0, bytes.data(), bytes.size());
        // A negative or zero result leaves the text empty; the check also keeps a negative count
        // from becoming a huge size_t.
        if (got > 0) {
            opened.text.assign(bytes.data(), static_cast<size_t>(got));
        }
    }
    return opened;
}

TEST(GameFileOpen, RepeatedOpensSeeEveryChangeOfTheFolder) {
    GameFolder game;
    writeFileText(game.assets / "Data" / "Level.BIN", "one");
    for (int i = 0; i < 2; ++i) { // the second open finds the name in the cache
        EXPECT_EQ(OpenAndRead("D:\\data\\LEVEL.bin").text, "one");
    }
    // Only the case changes. On a case-sensitive host the spelling found earlier no longer exists,
    // so the open has to search the folder again.
    std::filesystem::rename(game.assets / "Data" / "Level.BIN", game.assets / "Data" / "level.bin");
    EXPECT_EQ(OpenAndRead("D:\\data\\LEVEL.bin").text, "one");

    // The same name now belongs to a folder. The option decides the outcome: with it the open is
    // refused, without it the folder itself is opened.
    std::filesystem::remove(game.assets / "Data" / "level.bin");
    std::filesystem::create_directory(game.assets / "Data" / "level.bin");
    EXPECT_EQ(OpenAndRead("D:\\data\\LEVEL.bin", files::FILE_NON_DIRECTORY_FILE).status,
              files::STATUS_FILE_IS_A_DIRECTORY);
    const Opened as_folder = OpenAndRead("D:\\data\\LEVEL.bin");
    EXPECT_EQ(as_folder.status, 0u);
    EXPECT_TRUE(as_folder.folder);

    std::filesystem::remove(game.assets / "Data" / "level.bin");
    // A missing last part gives "name not found"; a missing folder on the way, as after the rename
    // below, gives "path not found".
    EXPECT_EQ(OpenAndRead("D:\\data\\LEVEL.bin").status, files::STATUS_OBJECT_NAME_NOT_FOUND);
    writeFileText(game.assets / "Data" / "LEVEL.BIN", "two");
    EXPECT_EQ(OpenAndRead("D:\\data\\LEVEL.bin").text, "two");

    std::filesystem::rename(game.assets / "Data", game.assets / "Moved");
    EXPECT_EQ(OpenAndRead("D:\\data\\LEVEL.bin").status, files::STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(OpenAndRead("D:\\MOVED\\level.bin").text, "two");
}

// Needs a case-sensitive host, since "exact" and "EXACT" must be two files. Both are opened again
// after the other one, so a result remembered for one spelling must not answer for the other.
// "Mixed" has no exact match in the rows and is found by ignoring case.
TEST(GameFileOpen, AnExactNameWinsAlsoWhenOpenedAgain) {
    GameFolder game;
    writeFileText(game.assets / "exact", "lower");
    writeFileText(game.assets / "EXACT", "upper");
    writeFileText(game.assets / "Mixed", "mixed");
    const struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"D:\\exact", "lower"}, {"D:\\EXACT", "upper"}, {"D:\\mixed", "mixed"},
        {"D:\\MIXED", "mixed"}, {"D:\\exact", "lower"}, {"D:\\EXACT", "upper"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenAndRead(c.path).text, c.text) << c.path;
    }
}

} // namespace
