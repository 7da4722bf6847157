/*
 * Calls the console's hardware, video and settings exports as a game would and checks the status,
 * the words written to guest memory and what is left alone on failure. Results go to one scratch
 * block, which each test divides up for itself. The settings form a table shared by the whole
 * process, so it is reset around each test. That table can be backed by a text file, and its video
 * flags also show up in what the video exports report. The last test covers the exports that are
 * data rather than functions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/kernel/nonvolatile_settings.h"
#include "tests/files/temp_folder.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace {

constexpr uint32_t SUCCESS = 0;
constexpr uint32_t UNSUCCESSFUL = 0xC0000001;
constexpr uint32_t ACCESS_VIOLATION = 0xC0000005;
constexpr uint32_t INVALID_PARAMETER = 0xC000000D;
constexpr uint32_t BUFFER_TOO_SMALL = 0xC0000023;
constexpr uint32_t NAME_NOT_FOUND = 0xC0000034;
// A guest address where the tests count on no memory being committed; a call that has to read or
// write there must answer ACCESS_VIOLATION.
constexpr uint32_t NOT_THERE = 0x00300000;

class ConsoleExportsTest : public ::testing::Test {
protected:
    GuestCall guest;
    // Members are initialised in the order they are declared, so this allocation runs after the
    // guest is set up.
    uint32_t scratch = memory::AllocateSystem(4096, 16);

    // Reset on both sides: a language saved by one test would otherwise be the next one's default,
    // and a settings file in a deleted temporary folder would stay in use.
    void SetUp() override { kernel::ResetNonVolatileSettings(); }
    void TearDown() override { kernel::ResetNonVolatileSettings(); }
};

TEST_F(ConsoleExportsTest, TheBusAnswersWhatAGameReadsAtStart) {
    const struct {
        uint32_t device;
        uint32_t command;
        uint32_t status;
        uint32_t value;
    } reads[] = {
        {0x21, 0x04, SUCCESS, 0x06},      // AV pack: standard cable
        {0x21, 0x03, SUCCESS, 0x60},      // tray closed on a disc
        {0x20, 0x09, SUCCESS, 45},        // CPU temperature, read bit either way
        {0x99, 0x00, SUCCESS, 35},        // the sensor's board temperature
        {0x99, 0x01, SUCCESS, 45},        // and the CPU's
        {0x8B, 0x00, SUCCESS, 0},         // the video encoder is there
        {0xD5, 0x00, UNSUCCESSFUL, 0x55}, // the other two encoders are not
        {0xE1, 0x00, UNSUCCESSFUL, 0x55},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.device);
        // The marker shows whether the call wrote: the absent encoders must fail and leave 0x55 in
        // place.
        guest.write32(scratch, 0x55);
        EXPECT_EQ(guest.call("HalReadSMBusValue", {read.device, read.command, 0, scratch}),
                  read.status);
        EXPECT_EQ(guest.read32(scratch), read.value);
    }
    std::string version;
    for (int i = 0; i < 3; ++i) {
        guest.call("HalReadSMBusValue", {0x21, 0x01, 0, scratch});
        version.push_back(static_cast<char>(guest.read32(scratch)));
    }
    EXPECT_EQ(version.size(), 3u);
    // Written at 0x8A and read at 0x8B: the lowest address bit only marks a read, so both name the
    // same device. The third argument chooses a word (1) or a byte (0).
    EXPECT_EQ(guest.call("HalWriteSMBusValue", {0x8A, 0x2E, 1, 0x1234}), SUCCESS);
    EXPECT_EQ(guest.call("HalReadSMBusValue", {0x8B, 0x2E, 1, scratch}), SUCCESS);
    EXPECT_EQ(guest.read32(scratch), 0x1234u);
    EXPECT_EQ(guest.call("HalReadSMBusValue", {0x8B, 0x2E, 0, scratch}), SUCCESS);
    EXPECT_EQ(guest.read32(scratch), 0x34u); // a byte read takes the low byte
    EXPECT_EQ(guest.call("HalReadSMBusValue", {0x21, 0x04, 0, NOT_THERE}), ACCESS_VIOLATION);

    EXPECT_EQ(guest.call("HalReadSMCTrayState", {scratch, scratch + 4}), SUCCESS);
    EXPECT_EQ(guest.read32(scratch), 0x60u);
    EXPECT_EQ(guest.call("HalReadSMCTrayState", {NOT_THERE, 0}), ACCESS_VIOLATION);

    // The mode set here is what option 13 must hand back below, so this call has to come first.
    guest.call("AvSetDisplayMode", {0xFD000000, 0, 0x44030301, 0x12, 2560, 0x80100000});
    guest.call("AvSendTVEncoderOption", {0xFD000000, 13, 0, scratch});
    EXPECT_EQ(guest.read32(scratch), 0x44030301u);
    guest.call("AvSendTVEncoderOption", {0xFD000000, 6, 0, scratch});
    EXPECT_EQ(guest.read32(scratch), 0x101u); // standard cable, NTSC-M, no video flags
    guest.call("AvSendTVEncoderOption", {0xFD000000, 9, 1, 0}); // blank: no result asked
}

TEST_F(ConsoleExportsTest, SettingsQueryWithTheConsoleDefaultsAndTheirChecks) {
    const uint32_t type = scratch;
    const uint32_t value = scratch + 16;
    const uint32_t length = scratch + 8;
    const struct {
        uint32_t index;
        uint32_t type;
        uint32_t size;
        uint32_t first_word;
    } settings[] = {
        {0x07, 4, 4, 1},          // English
        {0x08, 4, 4, 0},          // video flags
        {0x09, 4, 4, 0},          // audio flags: stereo
        {0x00, 4, 4, 0},          // time zone bias
        {0x01, 3, 4, 0x00544D47}, // "GMT"
        {0x0A, 4, 4, 0},          // parental control: none
        {0x103, 4, 4, 0x00400100}, {0x100, 3, 12, 0},
    };
    // The buffer of 64 bytes is larger than any of these settings, so the length that comes back
    // is the setting's own size and not the room offered. Type 4 is a four-byte number and type 3
    // raw bytes; "GMT" with its final zero reads as the little-endian word 0x00544D47.
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.index);
        EXPECT_EQ(guest.call("ExQueryNonVolatileSetting", {setting.index, type, value, 64, length}),
                  SUCCESS);
        EXPECT_EQ(guest.read32(type), setting.type);
        EXPECT_EQ(guest.read32(length), setting.size);
        EXPECT_EQ(guest.read32(value), setting.first_word);
    }
    // One byte short of the 12 needed: the length still tells the caller how much to offer, and
    // the marker 0x77 proves that no part of the value was copied.
    guest.write32(value, 0x77);
    EXPECT_EQ(guest.call("ExQueryNonVolatileSetting", {0x100, type, value, 11, length}),
              BUFFER_TOO_SMALL);
    EXPECT_EQ(guest.read32(length), 12u);
    EXPECT_EQ(guest.read32(value), 0x77u);
    EXPECT_EQ(guest.call("ExQueryNonVolatileSetting", {0x55, type, value, 64, 0}), NAME_NOT_FOUND);
    EXPECT_EQ(guest.call("ExQueryNonVolatileSetting", {0x07, NOT_THERE, value, 4, 0}),
              ACCESS_VIOLATION);
    // Four bytes from 0xFFFFFFFE run past the top of the 32-bit address space and wrap round to 2,
    // so the check has to cover the whole range and not just its start.
    EXPECT_EQ(guest.call("ExQueryNonVolatileSetting", {0x07, type, 0xFFFFFFFE, 4, 0}),
              ACCESS_VIOLATION);

    guest.write32(value, 2);
    // A save must match the setting's size exactly: 8 bytes for a four-byte number is refused.
    EXPECT_EQ(guest.call("ExSaveNonVolatileSetting", {0x07, 4, value, 8}), INVALID_PARAMETER);
    EXPECT_EQ(guest.call("ExSaveNonVolatileSetting", {0x07, 4, NOT_THERE, 4}), ACCESS_VIOLATION);
    EXPECT_EQ(guest.call("ExSaveNonVolatileSetting", {0x55, 4, value, 4}), NAME_NOT_FOUND);
    EXPECT_EQ(guest.call("ExSaveNonVolatileSetting", {0x07, 4, value, 4}), SUCCESS);
    // Read back into the next word, because value itself still holds the 2 that was passed in and
    // would match even if nothing had been written.
    EXPECT_EQ(guest.call("ExQueryNonVolatileSetting", {0x07, type, value + 4, 4, 0}), SUCCESS);
    EXPECT_EQ(guest.read32(value + 4), 2u);
}

TEST_F(ConsoleExportsTest, SettingsLiveInTheirFileAndABadLineKeepsTheDefault) {
    FilesTempFolder folder;
    const std::filesystem::path file = folder.path / kernel::NONVOLATILE_SETTINGS_FILE;
    // Numbers may be decimal or hexadecimal. The unknown name, the word "twelve" and the remark
    // must not stop the lines after them from being read.
    writeFileText(file,
                  "language = 3\nvideo_flags = 0x00490000\nno_such = 1\n"
                  "audio_flags = twelve\n# a remark\nfactory_ethernet_address = 0a0b0c0d0e0f\n");
    kernel::UseNonVolatileSettingsFile(file);
    // Copies a setting's first four bytes out as a number. The query result is dereferenced
    // unchecked, so the index must be one the table knows.
    const auto word = [](uint32_t index) {
        uint32_t value;
        std::memcpy(&value, kernel::QueryNonVolatileSetting(index)->value.data(), 4);
        return value;
    };
    EXPECT_EQ(word(0x07), 3u);
    EXPECT_EQ(word(0x08), 0x00490000u);
    EXPECT_EQ(word(0x09), 0u);
    // The address is six bytes written as twelve hex digits without separators; the last pair, 0f,
    // lands in byte 5.
    EXPECT_EQ(kernel::QueryNonVolatileSetting(0x101)->value[5], 0x0F);

    guest.call("AvSendTVEncoderOption", {0xFD000000, 6, 0, scratch});
    // The flags from the file are combined with the cable and standard bits: 0x00490000 and 0x101
    // give 0x00490101.
    EXPECT_EQ(guest.read32(scratch), 0x00490101u); // the video flags reach the capabilities

    guest.write32(scratch, 5);
    EXPECT_EQ(guest.call("ExSaveNonVolatileSetting", {0x09, 4, scratch, 4}), SUCCESS);
    const std::string text = readFileText(file);
    // Saving one setting writes the others out too, and in hexadecimal: the file's "language = 3"
    // comes back as 0x3.
    EXPECT_NE(text.find("audio_flags = 0x5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("language = 0x3\n"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

    // What was written reads back the same, in a fresh table.
    kernel::ResetNonVolatileSettings();
    kernel::UseNonVolatileSettingsFile(file);
    EXPECT_EQ(kernel::NonVolatileSettingsText(), text);
    // The result lists the rejected lines, counted from 1: the first has no value and the second
    // no digits after 0x. The third is still applied, so the language becomes 2.
    EXPECT_EQ(kernel::ReadNonVolatileSettingsText("language\ndvd_region = 0x\nlanguage = 2"),
              (std::vector<int>{1, 2}));
    EXPECT_EQ(word(0x07), 2u);

    // A folder that cannot be written: the value is taken, the save says it failed.
    kernel::UseNonVolatileSettingsFile(folder.path / "missing" / "settings.txt");
    // The scratch word still holds the 5 written before the first save.
    EXPECT_EQ(guest.call("ExSaveNonVolatileSetting", {0x09, 4, scratch, 4}), UNSUCCESSFUL);
    EXPECT_EQ(word(0x09), 5u);
}

TEST_F(ConsoleExportsTest, EveryDataExportIsABlockInGuestMemory) {
    const char* const data[] = {
        "ExEventObjectType",
        "ExMutantObjectType",
        "ExSemaphoreObjectType",
        "ExTimerObjectType",
        "IoCompletionObjectType",
        "IoDeviceObjectType",
        "IoFileObjectType",
        "ObDirectoryObjectType",
        "ObSymbolicLinkObjectType",
        "PsThreadObjectType",
        "MmGlobalData",
        "HalDiskCachePartitionCount",
        "HalDiskModelNumber",
        "HalDiskSerialNumber",
        "HalBootSMCVideoMode",
        "XePublicKeyData",
        "XboxAlternateSignatureKeys",
        "KiBugCheckData",
        "ObpObjectHandleTable",
        "IdexChannelObject",
        "XboxKrnlVersion",
        "XboxHardwareInfo",
        "XboxEEPROMKey",
        "KeTickCount",
        "KdDebuggerNotPresent",
    };
    for (const char* name : data) {
        const kernel::KernelExport* entry = kernel::FindExport(kernel::ExportOrdinal(name));
        ASSERT_NE(entry, nullptr) << name;
        // A data export has an address and no handler; a function export would be called instead
        // of read.
        EXPECT_EQ(entry->handler, nullptr) << name;
        EXPECT_TRUE(memory::IsCommitted(entry->data_address, 4)) << name;
    }
    // Looks names up without a null check, so use it only for names the loop above has already
    // asserted.
    const auto address = [](const char* name) {
        return kernel::FindExport(kernel::ExportOrdinal(name))->data_address;
    };
    EXPECT_EQ(std::memcmp(guest.base() + address("ExEventObjectType") + 24, "Even", 4), 0);
    EXPECT_EQ(std::memcmp(guest.base() + address("XePublicKeyData"), "RSA1", 4), 0);
    EXPECT_EQ(guest.read32(address("HalDiskCachePartitionCount")), 3u);
    const uint32_t model = address("HalDiskModelNumber");
    // A counted string: the low half of the first word is the length in use, the high half the
    // room, and the next word points to the characters. The length is 0 here, yet the whole room
    // must be committed.
    EXPECT_EQ(guest.read32(model) & 0xFFFF, 0u);
    EXPECT_TRUE(memory::IsCommitted(guest.read32(model + 4), guest.read32(model) >> 16));
    // The block is eight guest pointers, at offsets 0 to 28, and each must lead to at least 64
    // committed bytes.
    for (uint32_t field = 0; field < 8; ++field) {
        EXPECT_TRUE(memory::IsCommitted(guest.read32(address("MmGlobalData") + 4 * field), 64));
    }
}

} // namespace
