#include <gtest/gtest.h>

#include <chrono>

#include "runtime/shell/prepare.h"
#include "tests/shell/temp_folder.h"

namespace {

TEST(BuildStamp, FileTimeUsesTheWindowsEpochIn100NsUnits) {
    EXPECT_EQ(prepare::FileTimeFromUnix(0, 0), 116444736000000000ull);
    EXPECT_EQ(prepare::FileTimeFromUnix(1, 999), 116444736010000009ull);
}

TEST(BuildStamp, RoundTripAndStaleCases) {
    TempFolder folder;
    const auto program = folder.path / "TQT";
    const auto library = folder.path / "TQT.so";
    const auto stamp_file = folder.path / "compiler" / "work" / "TQT" / "built.txt";
    writeText(program, "program bytes");
    EXPECT_TRUE(prepare::GameCodeStale(program, library, stamp_file)); // no library
    writeText(library, "library");
    EXPECT_TRUE(prepare::GameCodeStale(program, library, stamp_file)); // no stamp
    prepare::ProgramStamp stamp;
    ASSERT_TRUE(prepare::ReadProgramStamp(program, stamp));
    EXPECT_EQ(stamp.size, 13u);
    ASSERT_TRUE(prepare::WriteStamp(stamp_file, stamp));
    EXPECT_FALSE(prepare::GameCodeStale(program, library, stamp_file));
    const std::string line = readLines(stamp_file).at(0);
    EXPECT_EQ(line, "13 " + std::to_string(stamp.file_time) + " ");

    // Another last-write time makes it stale.
    std::filesystem::last_write_time(program, std::filesystem::last_write_time(program) +
                                                  std::chrono::seconds(5));
    EXPECT_TRUE(prepare::GameCodeStale(program, library, stamp_file));
    ASSERT_TRUE(prepare::ReadProgramStamp(program, stamp));
    ASSERT_TRUE(prepare::WriteStamp(stamp_file, stamp));
    EXPECT_FALSE(prepare::GameCodeStale(program, library, stamp_file));
    // So does a different size.
    writeText(program, "program bytes, longer");
    std::filesystem::last_write_time(program, std::filesystem::file_time_type::clock::now());
    EXPECT_TRUE(prepare::GameCodeStale(program, library, stamp_file));
}

TEST(BuildStamp, OnlyTwoBlankEndedWordsMatch) {
    const prepare::ProgramStamp stamp{13, 1234};
    EXPECT_TRUE(prepare::StampMatches("13 1234 ", stamp));
    EXPECT_TRUE(prepare::StampMatches("13 1234 built by hand", stamp));
    EXPECT_FALSE(prepare::StampMatches("13", stamp));
    EXPECT_FALSE(prepare::StampMatches("13 ", stamp));
    EXPECT_FALSE(prepare::StampMatches("13 1234", stamp));
    EXPECT_FALSE(prepare::StampMatches("13 12345 ", stamp));
    EXPECT_FALSE(prepare::StampMatches("13  1234 ", stamp));
    EXPECT_FALSE(prepare::StampMatches("", stamp));
}

TEST(Toolchain, TemplatesExpandAndCanBeReplacedFromAFile) {
    EXPECT_EQ(prepare::ExpandWord("-I{include}", {{"include", "/x y"}}), "-I/x y");
    EXPECT_EQ(prepare::ExpandWord("{a}{b}", {{"a", "1"}, {"b", "2"}}), "12");
    EXPECT_EQ(prepare::ExpandWord("{unknown}", {}), "{unknown}");
    EXPECT_EQ(prepare::ExpandWord("{open", {}), "{open");
    TempFolder folder;
    writeText(folder.path / "toolchain.toml", "linker = ['{tools}/mold', '-o', '{library}']\n"
                                              "compiler = [1]\n");
    const prepare::Toolchain toolchain = prepare::LoadToolchain(folder.path);
    EXPECT_EQ(toolchain.linker, (std::vector<std::string>{"{tools}/mold", "-o", "{library}"}));
    EXPECT_EQ(toolchain.compiler, prepare::DefaultToolchain().compiler);
    EXPECT_EQ(toolchain.translator, prepare::DefaultToolchain().translator);
}

} // namespace
