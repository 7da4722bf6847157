/*
 * Calls the kernel's file exports by name as a guest would, with strings, records and buffers in
 * guest memory, and checks the status codes, that memory and the files on the host. Install lays
 * out a game folder and a hard disk folder in a temporary folder and points the file system at
 * them; Guest registers the exports and hands out guest memory. Each test sets up Install before
 * it makes a call, so that paths resolve. Folders, links, the mounted disc, the write hook and the
 * redirect outlast a single call, so Install sets folders and links anew and a test that sets a
 * hook takes it away again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/files/boot.h"
#include "runtime/files/disc_image.h"
#include "runtime/files/file_system.h"
#include "runtime/files/guest_path.h"
#include "runtime/kernel/journal.h"
#include "runtime/kernel/object_status.h"
#include "tests/files/temp_folder.h"
#include "tests/fixtures/edition/guest_memory.h"
#include "tools/xdvdfs_image/xdvdfs_writer.h"

namespace {

constexpr uint32_t GENERIC_READ = 0x80000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
// A create option: the handle keeps a file position, which reads and writes without an offset use
// and move on.
constexpr uint32_t SYNCHRONOUS = 0x20;

// Guest memory for one test: strings, attributes, status blocks, buffers.
struct Guest : GuestCall {
    // `heap` and `next` must stay declared before `status` and `handle_out`: members are
    // initialized in order of declaration, and those two already call alloc().
    uint32_t heap = memory::AllocateSystem(1 << 20, 16);
    uint32_t next = heap;

    Guest() { kernel::RegisterFileExports(); }

    // Moves `next` on by the size rounded up to 16, so 5 bytes take 16 and 64 take 64, and returns
    // zeroed memory. No piece is given back, so one test's pieces together must stay within the 1
    // MiB of `heap`.
    uint32_t alloc(uint32_t bytes) {
        const uint32_t at = next;
        next += (bytes + 15) & ~15u;
        std::memset(base() + at, 0, bytes);
        return at;
    }
    // Builds a counted string: the length in the low 16 bits, the length with its closing zero in
    // the high 16, then the address of the characters. A text of 4 characters gives 0x00050004.
    // The zero comes from alloc(), which clears the extra byte.
    uint32_t string(const std::string& text) {
        const uint32_t chars = alloc(static_cast<uint32_t>(text.size()) + 1);
        std::memcpy(base() + chars, text.data(), text.size());
        const uint32_t counted = alloc(8);
        write32(counted, static_cast<uint32_t>(text.size()) | (text.size() + 1) << 16);
        write32(counted + 4, chars);
        return counted;
    }
    // The record is a folder handle, the name's address and the flags, where 0x40 asks for names
    // without regard to case. With `root` 0 the path has to be a full one; otherwise it is taken
    // from that folder.
    uint32_t attributes(const std::string& path, uint32_t root = 0) {
        const uint32_t record = alloc(12);
        write32(record, root);
        write32(record + 4, string(path));
        write32(record + 8, 0x40);
        return record;
    }
    std::string bytes(uint32_t at, uint32_t size) {
        return std::string(reinterpret_cast<const char*>(base() + at), size);
    }

    uint32_t status = alloc(8);
    uint32_t handle_out = alloc(4);

    // NtCreateFile; the handle, or 0 with the status in `last`.
    uint32_t last = 0;
    uint32_t create(const std::string& path, uint32_t access, uint32_t disposition,
                    uint32_t options = SYNCHRONOUS) {
        // Cleared first, so that a handle left by an earlier call cannot be taken for this one's.
        write32(handle_out, 0);
        last = call("NtCreateFile", {handle_out, access, attributes(path), status, 0, 0x80, 0,
                                     disposition, options});
        return last == 0 ? read32(handle_out) : 0;
    }
    // A negative `offset` passes a null address instead of an offset, and the read starts at the
    // handle's position. Otherwise the 64-bit offset is put in guest memory and its address
    // passed.
    uint32_t read(uint32_t handle, uint32_t buffer, uint32_t length, int64_t offset = -1) {
        uint32_t offset_at = 0;
        if (offset >= 0) {
            offset_at = alloc(8);
            std::memcpy(base() + offset_at, &offset, 8);
        }
        return call("NtReadFile", {handle, 0, 0, 0, status, buffer, length, offset_at});
    }
    uint32_t write(uint32_t handle, const std::string& text) {
        const uint32_t buffer = alloc(static_cast<uint32_t>(text.size()));
        std::memcpy(base() + buffer, text.data(), text.size());
        return call("NtWriteFile",
                    {handle, 0, 0, 0, status, buffer, static_cast<uint32_t>(text.size()), 0});
    }
    // Asks for a record of `bytes` bytes and takes the 64-bit field at `offset` in it, so offset +
    // 8 must not exceed `bytes`. The tests use class 14 for the position, and classes 5 and 34 for
    // the end of file, at 8 and at 40.
    uint64_t query64(uint32_t handle, uint32_t info_class, uint32_t offset, uint32_t bytes) {
        const uint32_t info = alloc(bytes);
        EXPECT_EQ(call("NtQueryInformationFile", {handle, status, info, bytes, info_class}), 0u);
        uint64_t value;
        std::memcpy(&value, base() + info + offset, 8);
        return value;
    }
    void close(uint32_t handle) { EXPECT_EQ(call("NtClose", {handle}), 0u); }
};

// Sets the process's game and hard disk folders and drops links made by an earlier test. The game
// folder holds two files whose mixed-case names the tests ask for in other cases.
struct Install {
    FilesTempFolder folder;
    Install() {
        writeFileText(folder.path / "assets" / "Data" / "Hello.TXT", "hello, guest");
        writeFileText(folder.path / "assets" / "default.xbe", "XBEH");
        for (const char* p : {"E", "C", "X", "Y", "Z"}) {
            std::filesystem::create_directories(folder.path / "hdd" / p);
        }
        files::SetGameFolder(folder.path / "assets");
        files::SetHardDiskFolder(folder.path / "hdd");
        files::ResetLinks();
    }
    // The image is made from the same assets folder, so a test can expect the same names and bytes
    // from either source. A failed assertion here leaves only this method, and the test goes on.
    void mountDisc() {
        std::string error;
        const auto image = folder.path / "game.iso";
        ASSERT_TRUE(xdvdfs::WriteImage(image.string(),
                                       xdvdfs::TreeFromFolder((folder.path / "assets").string()),
                                       {}, nullptr, &error))
            << error;
        ASSERT_TRUE(files::MountDisc(image, error)) << error;
    }
    // The body runs before `folder` is destroyed, so the image is unmounted before its temporary
    // folder goes. It also runs when no disc was mounted.
    ~Install() { files::UnmountDisc(); }
};

TEST(FileExports, ReadsTheGameFromTheFolderAndFromTheDisc) {
    for (const bool disc : {false, true}) {
        Install install;
        if (disc) {
            install.mountDisc();
        }
        Guest g;
        const uint32_t file = g.create("D:\\DATA\\HELLO.TXT", GENERIC_READ, files::FILE_OPEN);
        ASSERT_NE(file, 0u) << std::hex << g.last << " disc " << disc;
        EXPECT_EQ(g.read32(g.status + 4), files::FILE_OPENED);
        const uint32_t buffer = g.alloc(64);
        // "hello, guest" has 12 bytes, so 5 from offset 7 are "guest" and the position ends at 12,
        // the end of the file. The read further down that gives no offset therefore finds nothing.
        EXPECT_EQ(g.read(file, buffer, 5, 7), 0u);
        EXPECT_EQ(g.bytes(buffer, 5), "guest");
        EXPECT_EQ(g.read32(g.status), 0u);
        EXPECT_EQ(g.read32(g.status + 4), 5u);
        EXPECT_EQ(g.query64(file, 14, 0, 8), 12u); // position after the read
        EXPECT_EQ(g.query64(file, 5, 8, 24), 12u); // end of file
        EXPECT_EQ(g.query64(file, 34, 40, 56), 12u);
        // From the position: at the end there is nothing more.
        EXPECT_EQ(g.read(file, buffer, 5), files::STATUS_END_OF_FILE);
        EXPECT_EQ(g.read32(g.status + 4), 0u);
        // The disc device cannot be written.
        EXPECT_EQ(g.write(file, "x"), files::STATUS_ACCESS_DENIED);
        g.close(file);
        EXPECT_EQ(g.create("D:\\data\\hello.txt", GENERIC_WRITE, files::FILE_OPEN), 0u);
        EXPECT_EQ(g.last, files::STATUS_ACCESS_DENIED);
        EXPECT_EQ(g.create("D:\\new.txt", GENERIC_WRITE, files::FILE_CREATE), 0u);
        // A missing last name and a missing folder on the way to it give different statuses. A
        // path that climbs above the root counts as a missing folder and does not reach the host's
        // files.
        EXPECT_EQ(g.create("D:\\missing.txt", GENERIC_READ, files::FILE_OPEN), 0u);
        EXPECT_EQ(g.last, files::STATUS_OBJECT_NAME_NOT_FOUND);
        EXPECT_EQ(g.create("D:\\nowhere\\x.txt", GENERIC_READ, files::FILE_OPEN), 0u);
        EXPECT_EQ(g.last, files::STATUS_OBJECT_PATH_NOT_FOUND);
        EXPECT_EQ(g.create("D:\\..\\..\\etc\\passwd", GENERIC_READ, files::FILE_OPEN), 0u);
        EXPECT_EQ(g.last, files::STATUS_OBJECT_PATH_NOT_FOUND);
        // Option 1 asks for a folder. Its handle then serves as the root for the relative open
        // below, so it is closed only after that.
        const uint32_t folder = g.create("D:\\data", GENERIC_READ, files::FILE_OPEN, 1);
        ASSERT_NE(folder, 0u);
        // Opened relative to a folder handle.
        const uint32_t relative = g.alloc(4);
        ASSERT_EQ(g.call("NtOpenFile", {relative, GENERIC_READ, g.attributes("hello.TXT", folder),
                                        g.status, 0, SYNCHRONOUS}),
                  0u);
        g.close(g.read32(relative));
        g.close(folder);
        std::vector<uint8_t> whole;
        ASSERT_TRUE(files::ReadWholeFile("\\Device\\CdRom0\\data\\hello.txt", whole));
        EXPECT_EQ(std::string(whole.begin(), whole.end()), "hello, guest");
        // A failed read must leave the caller's vector as it was, which the single 9 shows.
        whole = {9};
        EXPECT_FALSE(files::ReadWholeFile("D:\\nothing", whole));
        EXPECT_EQ(whole, std::vector<uint8_t>{9});
    }
}

TEST(FileExports, SavesOnTheHardDiskThroughALink) {
    Install install;
    Guest g;
    // The link may be made before its target exists. Partition1 is the folder E of the hard disk,
    // so T: leads to hdd/E/TDATA, and the folder made next as tdata is found without regard to
    // case.
    ASSERT_EQ(g.call("IoCreateSymbolicLink",
                     {g.string("\\??\\T:"), g.string("\\Device\\Harddisk0\\Partition1\\TDATA")}),
              0u);
    std::filesystem::create_directories(install.folder.path / "hdd" / "E" / "tdata");
    uint32_t file = g.create("T:\\Save.dat", GENERIC_READ | GENERIC_WRITE, files::FILE_CREATE);
    ASSERT_NE(file, 0u) << std::hex << g.last;
    EXPECT_EQ(g.read32(g.status + 4), files::FILE_CREATED);
    EXPECT_EQ(g.write(file, "saved game"), 0u);
    EXPECT_EQ(g.read32(g.status + 4), 10u);
    g.close(file);
    EXPECT_EQ(readFileText(install.folder.path / "hdd" / "E" / "tdata" / "Save.dat"), "saved game");

    // Save.dat is already there under another case, so creating it has to fail and not add a
    // second file beside it.
    EXPECT_EQ(g.create("t:\\SAVE.DAT", GENERIC_WRITE, files::FILE_CREATE), 0u);
    EXPECT_EQ(g.last, files::STATUS_OBJECT_NAME_COLLISION);
    file = g.create("t:\\SAVE.DAT", GENERIC_READ, files::FILE_OPEN);
    ASSERT_NE(file, 0u);
    const uint32_t buffer = g.alloc(32);
    // Asks for 32 bytes and gets the 10 there are with status 0; the count in the status block
    // says how many are valid.
    EXPECT_EQ(g.read(file, buffer, 32, 0), 0u);
    EXPECT_EQ(g.bytes(buffer, g.read32(g.status + 4)), "saved game");
    g.close(file);

    // Overwrite empties it; end of file and delete-on-close through set information.
    file = g.create("T:\\save.dat", GENERIC_WRITE, files::FILE_OVERWRITE_IF);
    ASSERT_NE(file, 0u);
    EXPECT_EQ(g.read32(g.status + 4), files::FILE_OVERWRITTEN);
    const uint32_t info = g.alloc(8);
    // The new end of file is 64 bits wide; alloc() left the upper half zero, so this sets 100. The
    // file was just emptied, so the 100 bytes come from this call alone.
    g.write32(info, 100);
    EXPECT_EQ(g.call("NtSetInformationFile", {file, g.status, info, 8, 20}), 0u);
    EXPECT_EQ(g.query64(file, 5, 8, 24), 100u);

    // A folder listing, one entry per call.
    const uint32_t folder = g.create("T:\\", GENERIC_READ, files::FILE_OPEN, 1);
    ASSERT_NE(folder, 0u);
    g.close(g.create("T:\\b.sav", GENERIC_WRITE, files::FILE_CREATE));
    const uint32_t listing = g.alloc(512);
    std::vector<std::string> names;
    // Two names and the status that ends the list need three calls; the limit of 5 stops a listing
    // that never ends. In an entry the name's length is at 60 and its characters at 64.
    for (int i = 0; i < 5; ++i) {
        const uint32_t result = g.call("NtQueryDirectoryFile", {folder, 0, 0, 0, g.status, listing,
                                                                512, 1, g.string("*.*"), 0});
        if (result != 0) {
            EXPECT_EQ(result, files::STATUS_NO_MORE_FILES);
            break;
        }
        names.push_back(g.bytes(listing + 64, g.read32(listing + 60)));
    }
    // Sorted without regard to case: by character codes the capital S would come before b. The
    // name also keeps the case it was created with, although it was last opened as save.dat.
    EXPECT_EQ(names, (std::vector<std::string>{"b.sav", "Save.dat"}));
    g.close(folder);

    // The call with class 13 only marks the file for deletion through one byte; the check that it
    // is gone comes after the handle is closed.
    g.write32(info, 1);
    EXPECT_EQ(g.call("NtSetInformationFile", {file, g.status, info, 1, 13}), 0u);
    g.close(file);
    EXPECT_FALSE(std::filesystem::exists(install.folder.path / "hdd" / "E" / "tdata" / "Save.dat"));
    EXPECT_EQ(g.call("NtDeleteFile", {g.attributes("T:\\B.SAV")}), 0u);
    EXPECT_EQ(g.call("NtDeleteFile", {g.attributes("T:\\B.SAV")}),
              files::STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(g.call("IoDeleteSymbolicLink", {g.string("\\??\\T:")}), 0u);
    EXPECT_EQ(g.create("T:\\x", GENERIC_READ, files::FILE_OPEN), 0u);
}

// Filled by noteWrite for as long as it is the hook, and shared by the process, so a test clears
// it before the calls it wants to look at.
std::vector<std::pair<uint32_t, uint32_t>> g_writes;
void noteWrite(uint32_t address, uint32_t length) {
    g_writes.emplace_back(address, length);
}

TEST(FileExports, GuestWritesAreAnnouncedAndJournaledReadsCounted) {
    Install install;
    Guest g;
    g_writes.clear();
    files::SetGuestWriteHook(noteWrite);
    const uint32_t file = g.create("D:\\Data\\Hello.txt", GENERIC_READ, files::FILE_OPEN);
    ASSERT_NE(file, 0u);
    EXPECT_NE(std::find(g_writes.begin(), g_writes.end(), std::pair{g.handle_out, 4u}),
              g_writes.end());
    EXPECT_NE(std::find(g_writes.begin(), g_writes.end(), std::pair{g.status, 8u}), g_writes.end());
    g_writes.clear();
    const uint32_t buffer = g.alloc(16);
    // The count runs on for the whole process, so the test compares it with its value here and not
    // with fixed numbers.
    const uint32_t before = files::JournaledReadCount();
    g.read(file, buffer, 16, 0);
    EXPECT_EQ(files::JournaledReadCount(), before);
    // The buffer of 16 is announced with the 12 bytes really written, and before the status block.
    EXPECT_EQ(g_writes, (std::vector<std::pair<uint32_t, uint32_t>>{{buffer, 12}, {g.status, 8}}));
    journal::Begin(1);
    // The same read as before, now between Begin and End: only this one raises the count.
    g.read(file, buffer, 16, 0);
    journal::End();
    EXPECT_EQ(files::JournaledReadCount(), before + 1);
    files::SetGuestWriteHook(nullptr);
    g.close(file);
}

TEST(FileExports, OpenRedirectGetsTheUpperPathAndMayOpenAHostFile) {
    for (const bool disc : {false, true}) {
        Install install;
        if (disc) {
            install.mountDisc();
        }
        writeFileText(install.folder.path / "music.bin", "replaced");
        std::vector<std::pair<std::string, std::string>> seen;
        const std::string replacement = (install.folder.path / "music.bin").string();
        // The hook is asked once for each open, with the full device path in capitals and the host
        // path found for it. Returning true opens what it left in `host`; false keeps the usual
        // file.
        files::SetOpenRedirect([&](const std::string& guest, std::string& host) {
            seen.emplace_back(guest, host);
            if (guest.find("HELLO") != std::string::npos) {
                host = replacement;
                return true;
            }
            return false;
        });
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(files::ReadWholeFile("d:\\data\\hello.txt", bytes));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "replaced");
        ASSERT_TRUE(files::ReadWholeFile("d:\\default.xbe", bytes));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "XBEH");
        // The hook holds references to `seen` and `replacement`, which end with this round of the
        // loop, so it must not stay set.
        files::SetOpenRedirect(nullptr);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].first, "\\DEVICE\\CDROM0\\DATA\\HELLO.TXT");
        // A file inside a mounted image has no path of its own on the host, so the hook is given
        // an empty one.
        if (disc) {
            EXPECT_EQ(seen[1].second, "");
        } else {
            EXPECT_EQ(seen[1].second, (install.folder.path / "assets" / "default.xbe").string());
        }
    }
}

} // namespace

namespace {

TEST(FileExports, BadArgumentsGetStatusCodesNotCrashes) {
    Install install;
    Guest g;
    const uint32_t file = g.create("D:\\Data\\Hello.txt", GENERIC_READ, files::FILE_OPEN);
    ASSERT_NE(file, 0u);
    const uint32_t buffer = g.alloc(64);
    const uint32_t negative = g.alloc(8);
    g.write32(negative, 0);
    // Sets the top bit of the 64-bit offset, which makes it negative.
    g.write32(negative + 4, 0x80000000);
    const uint32_t unmapped = 0x7FFE0000;
    struct Case {
        const char* what;
        const char* name;
        std::vector<uint32_t> args;
        uint32_t status;
    };
    // A valid handle and buffer are used wherever they are not the thing under test, so the status
    // can come only from the one bad argument. For the huge length, buffer + 0xFFFFFFF0 wraps in
    // 32 bits to 16 bytes below the buffer; it is refused even though the file has only 12 bytes
    // to give. Class 34 needs 56 bytes and gets 4.
    const std::vector<Case> cases = {
        {"read of no handle",
         "NtReadFile",
         {0x4444, 0, 0, 0, g.status, buffer, 8, 0},
         kernel::STATUS_INVALID_HANDLE},
        {"read into unmapped memory",
         "NtReadFile",
         {file, 0, 0, 0, g.status, unmapped, 8, 0},
         kernel::STATUS_ACCESS_VIOLATION},
        {"read of a huge length",
         "NtReadFile",
         {file, 0, 0, 0, g.status, buffer, 0xFFFFFFF0, 0},
         kernel::STATUS_ACCESS_VIOLATION},
        {"read at a negative offset",
         "NtReadFile",
         {file, 0, 0, 0, g.status, buffer, 8, negative},
         kernel::STATUS_INVALID_PARAMETER},
        {"query of an unknown class",
         "NtQueryInformationFile",
         {file, g.status, buffer, 64, 99},
         files::STATUS_INVALID_INFO_CLASS},
        {"query into too little room",
         "NtQueryInformationFile",
         {file, g.status, buffer, 4, 34},
         files::STATUS_INFO_LENGTH_MISMATCH},
        {"query into unmapped memory",
         "NtQueryInformationFile",
         {file, g.status, unmapped, 64, 14},
         kernel::STATUS_ACCESS_VIOLATION},
        {"listing of a file",
         "NtQueryDirectoryFile",
         {file, 0, 0, 0, g.status, buffer, 64, 1, 0, 0},
         kernel::STATUS_INVALID_PARAMETER},
        {"open with unmapped attributes",
         "NtOpenFile",
         {g.handle_out, GENERIC_READ, unmapped, g.status, 0, 0},
         kernel::STATUS_ACCESS_VIOLATION},
        {"open with a bad disposition",
         "NtCreateFile",
         {g.handle_out, GENERIC_READ, g.attributes("D:\\x"), g.status, 0, 0, 0, 9, 0},
         kernel::STATUS_INVALID_PARAMETER},
        {"open relative to no folder",
         "NtOpenFile",
         {g.handle_out, GENERIC_READ, g.attributes("x", 0x4444), g.status, 0, 0},
         kernel::STATUS_INVALID_HANDLE},
        {"link without names", "IoCreateSymbolicLink", {0, 0}, kernel::STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        uint32_t result = 0;
        // Each export is called with a braced list of fixed length, so the arguments are spread
        // out by their count. A new case with another count needs its own branch here, or the test
        // stops at FAIL.
        switch (c.args.size()) {
        case 2:
            result = g.call(c.name, {c.args[0], c.args[1]});
            break;
        case 5:
            result = g.call(c.name, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4]});
            break;
        case 6:
            result =
                g.call(c.name, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]});
            break;
        case 8:
            result = g.call(c.name, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4],
                                     c.args[5], c.args[6], c.args[7]});
            break;
        case 9:
            result = g.call(c.name, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4],
                                     c.args[5], c.args[6], c.args[7], c.args[8]});
            break;
        case 10:
            result = g.call(c.name, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4],
                                     c.args[5], c.args[6], c.args[7], c.args[8], c.args[9]});
            break;
        default:
            FAIL() << c.what;
        }
        EXPECT_EQ(result, c.status) << c.what << std::hex << " got " << result;
    }
    // The refused calls must leave the handle open: close() expects status 0.
    g.close(file);
}

} // namespace
