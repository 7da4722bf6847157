/*
 * The tests follow a guest path on its way to a host file: links and dots are resolved to a
 * partition number, an upper-case guest name and a list of parts, a partition number is mapped to
 * a host folder, and parts are matched against the names really present there. The link table and
 * the device folders are shared by the whole process, so tests that make links reset the table
 * before they start. The host name test works only on its own temporary folder.
 */
#include <gtest/gtest.h>

#include "runtime/files/guest_path.h"
#include "runtime/files/host_names.h"
#include "tests/files/temp_folder.h"

namespace {

// `partition` and `guest` are compared only when `ok` is true; in refused rows they are fillers.
struct PathCase {
    const char* path;
    bool ok;
    uint32_t partition;
    const char* guest;
};

TEST(GuestPath, ResolvesDrivesLinksAndDevices) {
    files::ResetLinks();
    // This link ends in a subfolder, so "T:\save.dat" gains TDATA and 54510001 in front of its own
    // name.
    files::CreateLink("\\??\\T:", "\\Device\\Harddisk0\\Partition1\\TDATA\\54510001");
    files::CreateLink("\\??\\Z:", "\\Device\\Harddisk0\\Partition5");
    files::CreateLink("\\??\\T:\\MUSIC", "\\Device\\Harddisk0\\Partition2\\tunes");
    files::CreateLink("\\??\\CACHE", "\\??\\Z:\\cache"); // a link onto a link
    // Forward slashes count as separators and doubled ones collapse. In "Z:\a\.\b\..\c" the dot is
    // dropped and ".." takes away b, leaving A\C; in "Z:\a\..\..\x" the second ".." has nothing
    // left to take away, so the path is refused. Device names must match as a whole: Partition10
    // isn't Partition1 with something after it.
    const PathCase cases[] = {
        {"D:\\data\\Hello.txt", true, 0, "\\DEVICE\\CDROM0\\DATA\\HELLO.TXT"},
        {"d:/data//x", true, 0, "\\DEVICE\\CDROM0\\DATA\\X"},
        {"\\??\\D:", true, 0, "\\DEVICE\\CDROM0"},
        {"\\Device\\CdRom0\\default.xbe", true, 0, "\\DEVICE\\CDROM0\\DEFAULT.XBE"},
        {"\\device\\harddisk0\\partition3\\a", true, 3, "\\DEVICE\\HARDDISK0\\PARTITION3\\A"},
        {"T:\\save.dat", true, 1, "\\DEVICE\\HARDDISK0\\PARTITION1\\TDATA\\54510001\\SAVE.DAT"},
        // The longest link wins, and only on whole components.
        {"t:\\music\\song", true, 2, "\\DEVICE\\HARDDISK0\\PARTITION2\\TUNES\\SONG"},
        {"T:\\musicbox", true, 1, "\\DEVICE\\HARDDISK0\\PARTITION1\\TDATA\\54510001\\MUSICBOX"},
        {"\\??\\cache\\f", true, 5, "\\DEVICE\\HARDDISK0\\PARTITION5\\CACHE\\F"},
        {"Z:\\a\\.\\b\\..\\c", true, 5, "\\DEVICE\\HARDDISK0\\PARTITION5\\A\\C"},
        // ".." never leaves the device, also not through a link's folder.
        {"D:\\..\\secret", false, 0, ""},
        {"Z:\\a\\..\\..\\x", false, 0, ""},
        {"\\Device\\Harddisk0\\Partition6\\x", false, 0, ""},
        {"\\Device\\Harddisk0\\Partition10", false, 0, ""},
        {"\\Device\\CdRom01\\x", false, 0, ""},
        {"Q:\\x", false, 0, ""},
        {"relative\\name", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const PathCase& c : cases) {
        files::ResolvedPath resolved;
        EXPECT_EQ(files::ResolveGuestPath(c.path, resolved), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(resolved.partition, c.partition) << c.path;
            EXPECT_EQ(resolved.guest, c.guest) << c.path;
        }
    }
    // A counted guest name may hold a NUL byte, which no host name can.
    files::ResolvedPath resolved;
    // The explicit length 8 carries the NUL into the string. Without it the string would end at
    // "D:\a", an ordinary name.
    EXPECT_FALSE(files::ResolveGuestPath(std::string("D:\\a\0b\\x", 8), resolved));
    files::ResetLinks();
}

TEST(GuestPath, LinkLoopsEndAndLinksCanBeReplacedAndDeleted) {
    files::ResetLinks();
    // Each link leads to the other, so following them would never end; the nesting limit turns
    // this into a refusal with a reason.
    files::CreateLink("\\??\\A:", "\\??\\B:");
    files::CreateLink("\\??\\B:", "\\??\\A:");
    files::ResolvedPath resolved;
    std::string why;
    EXPECT_FALSE(files::ResolveGuestPath("A:\\x", resolved, &why));
    EXPECT_EQ(why, "links nest too deep");
    // The lower-case name replaces the "B:" link, since link names ignore case, and that breaks
    // the loop: "A:\x" goes through "B:" to "bee\x" on the disc.
    files::CreateLink("\\??\\b:", "\\Device\\CdRom0\\bee");
    ASSERT_TRUE(files::ResolveGuestPath("A:\\x", resolved));
    EXPECT_EQ(resolved.guest, "\\DEVICE\\CDROM0\\BEE\\X");
    // The parts leave out the device and keep the spelling of the link target, while the guest
    // name is in upper case.
    EXPECT_EQ(resolved.parts, (std::vector<std::string>{"bee", "x"}));
    EXPECT_TRUE(files::DeleteLink("\\??\\B:"));
    EXPECT_FALSE(files::DeleteLink("\\??\\B:"));
    files::ResetLinks();
    EXPECT_FALSE(files::ResolveGuestPath("A:\\x", resolved));
    // A reset removes the links made by the test, but the drive letter D: keeps resolving.
    EXPECT_TRUE(files::ResolveGuestPath("D:\\x", resolved));
}

// Number 0 is the game folder and 1 to 5 are subfolders of the hard disk folder, in the order E,
// C, X, Y, Z. A number beyond them gives an empty path, not an error.
TEST(GuestPath, DevicesMapOntoTheGameAndHardDiskFolders) {
    files::SetGameFolder("/game/assets");
    files::SetHardDiskFolder("/game/hdd2");
    EXPECT_EQ(files::DeviceFolder(0), "/game/assets");
    EXPECT_EQ(files::DeviceFolder(1), "/game/hdd2/E");
    EXPECT_EQ(files::DeviceFolder(2), "/game/hdd2/C");
    EXPECT_EQ(files::DeviceFolder(3), "/game/hdd2/X");
    EXPECT_EQ(files::DeviceFolder(4), "/game/hdd2/Y");
    EXPECT_EQ(files::DeviceFolder(5), "/game/hdd2/Z");
    EXPECT_EQ(files::DeviceFolder(6), "");
}

// Relies on a case-sensitive host, where "exact" and "EXACT" can lie side by side.
TEST(HostNames, FindsHostNamesWithoutCase) {
    FilesTempFolder folder;
    writeFileText(folder.path / "Data" / "Hello.TXT", "hi");
    writeFileText(folder.path / "Data" / "exact", "1");
    writeFileText(folder.path / "Data" / "EXACT", "2");
    std::filesystem::path found;
    bool exists = false;
    ASSERT_TRUE(files::HostPathOf(folder.path, {"DATA", "hello.txt"}, found, exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(found, folder.path / "Data" / "Hello.TXT");
    // An exact name is taken first.
    ASSERT_TRUE(files::HostPathOf(folder.path, {"data", "EXACT"}, found, exists));
    EXPECT_EQ(readFileText(found), "2");
    // A missing last part keeps its spelling; a missing folder on the way fails.
    ASSERT_TRUE(files::HostPathOf(folder.path, {"data", "New.bin"}, found, exists));
    EXPECT_FALSE(exists);
    EXPECT_EQ(found, folder.path / "Data" / "New.bin");
    EXPECT_FALSE(files::HostPathOf(folder.path, {"nothing", "x"}, found, exists));
    // With no parts the result is the starting folder itself.
    ASSERT_TRUE(files::HostPathOf(folder.path, {}, found, exists));
    EXPECT_EQ(found, folder.path);

    // Names made, removed and renamed right after a lookup are seen at once.
    const auto data = folder.path / "Data";
    // The failed lookup comes first on purpose: a remembered miss must not hide the file created
    // next.
    EXPECT_FALSE(files::FindHostName(data, "LATER.BIN", found));
    writeFileText(data / "Later.bin", "3");
    ASSERT_TRUE(files::FindHostName(data, "LATER.BIN", found));
    EXPECT_EQ(found, data / "Later.bin");
    std::filesystem::rename(data / "Later.bin", data / "later.BIN");
    ASSERT_TRUE(files::FindHostName(data, "LATER.bin", found));
    EXPECT_EQ(found, data / "later.BIN");
    std::filesystem::remove(data / "later.BIN");
    EXPECT_FALSE(files::FindHostName(data, "LATER.BIN", found));
}

} // namespace
