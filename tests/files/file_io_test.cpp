/*
 * The tests run the transfer, set-information and listing calls on a FileObject backed by real
 * files in a temporary folder. The fixture writes the wanted contents first, then opens them, and
 * the calls work on the position and listing state kept in that object. Steps within a test
 * therefore build on each other: an offset, a size or a place in a listing left by one call is
 * what the next one meets. Results are checked on the object and, for writes, by reading the host
 * file again after a flush.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/files/file_io.h"
#include "runtime/files/file_system.h"
#include "runtime/kernel/guest_access.h"
#include "tests/files/temp_folder.h"

namespace {

using files::FileObject;

std::string text(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Copies the value in the host's own byte order, so the record is little-endian on a little-endian
// host: 5 becomes 05 followed by seven zero bytes.
std::vector<uint8_t> le64(uint64_t value) {
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

// Returns a view, not a copy. In `bytesOf("gh")` the temporary string lives until the end of the
// full call expression, so the span may be passed on but must not be stored.
std::span<const uint8_t> bytesOf(const std::string& value) {
    return {reinterpret_cast<const uint8_t*>(value.data()), value.size()};
}

class FileIoTest : public ::testing::Test {
protected:
    // Each test gets a new fixture, hence a new folder. The file objects are locals of the test
    // body and go out of scope before this member removes the folder.
    FilesTempFolder folder;

    std::shared_ptr<FileObject> openFile(const std::string& name, const std::string& contents) {
        writeFileText(folder.path / name, contents);
        auto file = std::make_shared<FileObject>();
        // EXPECT is used since ASSERT can't return from a function with a result; after a failed
        // open the test is marked failed but still gets the object.
        EXPECT_TRUE(file->OpenHost(folder.path / name, false, true));
        return file;
    }
};

TEST_F(FileIoTest, TransferStartResolvesThePositionAndTheEnd) {
    const auto file = openFile("data.bin", "0123456789");
    // Position 4 differs from both 0 and the size 10, so a row shows which of them the offset came
    // from.
    file->position = 4;
    // An explicit offset isn't held to the file's size: 1 << 40 is accepted for a 10-byte file,
    // while 1 << 63, negative as a signed 64-bit number, is refused. The offset in a refused row
    // is only a filler and isn't compared.
    struct Case {
        uint64_t requested;
        bool write;
        bool accepted;
        uint64_t offset;
    } cases[] = {
        {files::OFFSET_FILE_POSITION, false, true, 4},
        {files::OFFSET_FILE_POSITION, true, true, 4},
        {files::OFFSET_END_OF_FILE, true, true, 10},
        {files::OFFSET_END_OF_FILE, false, false, 0}, // reads have no "end of file" offset
        {7, false, true, 7},
        {uint64_t{1} << 40, true, true, uint64_t{1} << 40},
        {uint64_t{1} << 63, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.requested << " write " << c.write);
        uint64_t offset = 0;
        EXPECT_EQ(files::TransferStart(*file, c.requested, c.write, offset), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(offset, c.offset);
        }
    }
}

TEST_F(FileIoTest, ReadsAndWritesMoveThePosition) {
    const auto file = openFile("save.bin", "abcdef");
    // The position ends at the given offset plus the bytes moved, here 2 + 3 = 5, whatever it was
    // before.
    files::ReadResult read = files::ReadFile(*file, 2, 3);
    EXPECT_EQ(read.status, kernel::STATUS_SUCCESS);
    EXPECT_EQ(text(read.bytes), "cde");
    EXPECT_EQ(file->position, 5u);

    read = files::ReadFile(*file, 4, 100); // short at the end
    EXPECT_EQ(text(read.bytes), "ef");
    // Offset 6 equals the size, so not one byte can be read and the status changes from success to
    // end of file; the short read above still counted as a success.
    read = files::ReadFile(*file, 6, 1);
    EXPECT_EQ(read.status, files::STATUS_END_OF_FILE);
    EXPECT_TRUE(read.bytes.empty());
    EXPECT_EQ(file->position, 6u); // unchanged by a read at the end

    // Writing at the very end makes the file grow from 6 to 8 bytes.
    const files::WriteResult wrote = files::WriteFile(*file, 6, bytesOf("gh"));
    EXPECT_EQ(wrote.status, kernel::STATUS_SUCCESS);
    EXPECT_EQ(wrote.count, 2u);
    EXPECT_EQ(file->position, 8u);
    // The check below opens the path through a separate stream, so the written bytes have to reach
    // the host file first.
    ASSERT_TRUE(file->Flush());
    EXPECT_EQ(readFileText(folder.path / "save.bin"), "abcdefgh");
}

TEST_F(FileIoTest, SetInformationChecksTheRecordAndTheClass) {
    const auto file = openFile("grow.bin", "xy");
    // The rows share one file and their effects add up. Class 14 with 1 sets the position, class
    // 20 with 5 sets the size, and the wrong lengths (3 bytes for class 14, 39 instead of 40 for
    // class 4) are refused. Class 99 is refused for the class itself.
    struct Case {
        uint32_t info_class;
        std::vector<uint8_t> record;
        uint32_t status;
    } cases[] = {
        {14, le64(1), kernel::STATUS_SUCCESS},
        {14, {1, 2, 3}, files::STATUS_INFO_LENGTH_MISMATCH},
        {20, le64(5), kernel::STATUS_SUCCESS},
        {4, std::vector<uint8_t>(40), kernel::STATUS_SUCCESS},
        {4, std::vector<uint8_t>(39), files::STATUS_INFO_LENGTH_MISMATCH},
        {99, std::vector<uint8_t>(64), files::STATUS_INVALID_INFO_CLASS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << c.info_class << ", " << c.record.size());
        EXPECT_EQ(files::SetInformation(*file, c.info_class, c.record), c.status);
    }
    // Position 1 is still the one from the first row: neither the refused records nor the growth
    // from 2 to 5 bytes moved it.
    EXPECT_EQ(file->position, 1u);
    uint64_t size = 0;
    ASSERT_TRUE(file->Size(size));
    EXPECT_EQ(size, 5u);
}

TEST_F(FileIoTest, FolderListingsMatchTheMaskInNameOrder) {
    // The files are made in a different order from the one expected below, so the order must come
    // from the listing.
    for (const char* name : {"b.sav", "A.SAV", "c.txt", "ab.sav"}) {
        writeFileText(folder.path / "saves" / name, "1");
    }
    auto saves = std::make_shared<FileObject>();
    ASSERT_TRUE(saves->OpenHost(folder.path / "saves", true, false));
    // Passing true starts the search again with the mask; passing false goes on from the place
    // kept in `saves`. The loop ends on the first status that isn't success, which depends on
    // whether the mask had matched before.
    const auto listAll = [&](const std::string& mask) {
        std::vector<std::string> names;
        files::ListResult next = files::NextFolderEntry(*saves, mask, true);
        for (; next.status == kernel::STATUS_SUCCESS;
             next = files::NextFolderEntry(*saves, mask, false)) {
            names.push_back(next.entry.name);
        }
        EXPECT_EQ(next.status,
                  names.empty() ? files::STATUS_NO_SUCH_FILE : files::STATUS_NO_MORE_FILES);
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(listAll("*"), (Names{"A.SAV", "ab.sav", "b.sav", "c.txt"}));
    EXPECT_EQ(listAll("*.sav"), (Names{"A.SAV", "ab.sav", "b.sav"}));
    // "?" stands for exactly one character here, so "ab.sav" matches and "A.SAV", with nothing
    // between the A and the dot, doesn't.
    EXPECT_EQ(listAll("a?.*"), (Names{"ab.sav"}));
    EXPECT_EQ(listAll("*.bin"), Names{});
    // Past the end the listing stays at its end until restarted.
    EXPECT_EQ(files::NextFolderEntry(*saves, "*", false).status, files::STATUS_NO_MORE_FILES);
    EXPECT_EQ(files::NextFolderEntry(*saves, "c*", true).entry.name, "c.txt");
}

} // namespace
