/*
 * Checks the build stamp that decides whether the compiled game library still fits its program,
 * the check and digest of the game's executable, and the tool command templates. A stamp is one
 * text line of program size, program file time and image digest. ReadProgramStamp supplies the
 * first two from the file, the caller adds the digest, WriteStamp stores the line, and
 * GameCodeStale compares it with the program and digest given. The files live in temporary folders
 * that go away with each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "runtime/shell/prepare.h"
#include "tests/shell/temp_folder.h"

namespace {

TEST(BuildStamp, FileTimeUsesTheWindowsEpochIn100NsUnits) {
    // Unix time zero is 116444736000000000 units of 100 ns after the start of 1601, where Windows
    // file times begin.
    EXPECT_EQ(prepare::FileTimeFromUnix(0, 0), 116444736000000000ull);
    // One second adds 10,000,000 units, and 999 ns add 9, because the division by 100 drops the
    // remainder.
    EXPECT_EQ(prepare::FileTimeFromUnix(1, 999), 116444736010000009ull);
}

const std::string IMAGE_SHA1 = "0123456789abcdef0123456789abcdef01234567";
const std::string OTHER_SHA1 = "fedcba9876543210fedcba9876543210fedcba98";

TEST(BuildStamp, RoundTripAndStaleCases) {
    TempFolder folder;
    const auto program = folder.path / "TQT";
    const auto library = folder.path / "TQT.so";
    const auto stamp_file = folder.path / "compiler" / "work" / "TQT" / "built.txt";
    writeText(program, "program bytes");
    // Captures by reference, so each call looks at the files as they are at that moment; the
    // expected digest stays IMAGE_SHA1.
    auto stale = [&] { return prepare::GameCodeStale(program, library, stamp_file, IMAGE_SHA1); };
    EXPECT_TRUE(stale()); // no library
    writeText(library, "library");
    EXPECT_TRUE(stale()); // no stamp
    prepare::ProgramStamp stamp;
    ASSERT_TRUE(prepare::ReadProgramStamp(program, stamp));
    EXPECT_EQ(stamp.size, 13u);
    stamp.image_sha1 = IMAGE_SHA1;
    ASSERT_TRUE(prepare::WriteStamp(stamp_file, stamp));
    EXPECT_FALSE(stale());
    EXPECT_FALSE(std::filesystem::exists(stamp_file.string() + ".tmp"));
    const std::string line = readLines(stamp_file).at(0);
    EXPECT_EQ(line, "13 " + std::to_string(stamp.file_time) + " " + IMAGE_SHA1);
    // Another executable beside the program makes it stale.
    EXPECT_TRUE(prepare::GameCodeStale(program, library, stamp_file, OTHER_SHA1));
    // So does a stamp of the older kind, which names the program alone.
    writeText(stamp_file, "13 " + std::to_string(stamp.file_time) + " \n");
    EXPECT_TRUE(stale());
    // A complete stamp goes back first, so that the next stale result comes from the changed time
    // and not from the missing digest.
    ASSERT_TRUE(prepare::WriteStamp(stamp_file, stamp));

    // Another last-write time makes it stale.
    std::filesystem::last_write_time(program, std::filesystem::last_write_time(program) +
                                                  std::chrono::seconds(5));
    EXPECT_TRUE(stale());
    // The second read refreshes size and time but leaves image_sha1 in place, which is why the
    // stamp written next matches without setting the digest again.
    ASSERT_TRUE(prepare::ReadProgramStamp(program, stamp));
    ASSERT_TRUE(prepare::WriteStamp(stamp_file, stamp));
    EXPECT_FALSE(stale());
    // So does a different size.
    writeText(program, "program bytes, longer");
    std::filesystem::last_write_time(program, std::filesystem::file_time_type::clock::now());
    EXPECT_TRUE(stale());
}

TEST(BuildStamp, TwoBlankEndedProgramWordsThenTheImageDigest) {
    const prepare::ProgramStamp stamp{13, 1234, IMAGE_SHA1};
    // Both program words must match exactly and be followed by a blank: "13 1234" fails for want
    // of the last one, and "13 12345 " is not taken for 1234. Text after the digest is ignored,
    // but text in its place is not.
    struct Case {
        std::string line;
        bool program_words; // what a reader of the first two words alone sees
        bool matches;
    };
    const Case cases[] = {
        {"13 1234 " + IMAGE_SHA1, true, true},
        {"13 1234 " + IMAGE_SHA1 + " built by hand", true, true},
        {"13 1234 " + OTHER_SHA1, true, false},
        {"13 1234 ", true, false},
        {"13 1234 built by hand", true, false},
        {"13", false, false},
        {"13 ", false, false},
        {"13 1234", false, false},
        {"13 12345 " + IMAGE_SHA1, false, false},
        {"13  1234 " + IMAGE_SHA1, false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prepare::ProgramWordsMatch(c.line, stamp), c.program_words) << c.line;
        EXPECT_EQ(prepare::StampMatches(c.line, stamp), c.matches) << c.line;
    }
}

TEST(BuildStamp, TheExecutableIsCheckedAndDigested) {
    TempFolder folder;
    const auto xbe = folder.path / "default.xbe";
    std::string sha1;
    std::string why;
    EXPECT_FALSE(prepare::CheckImage(xbe, sha1, why));
    EXPECT_EQ(why, "it cannot be read");
    writeText(xbe, "XBEH and nothing else");
    EXPECT_FALSE(prepare::CheckImage(xbe, sha1, why));
    EXPECT_FALSE(why.empty());
    // The digest is that of the file's bytes (here the SHA-1 of "abc").
    writeText(xbe, "abc");
    // The result is not looked at here; the digest is filled in even for these three bytes.
    prepare::CheckImage(xbe, sha1, why);
    EXPECT_EQ(sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Toolchain, TemplatesExpandAndCanBeReplacedFromAFile) {
    EXPECT_EQ(prepare::ExpandWord("-I{include}", {{"include", "/x y"}}), "-I/x y");
    EXPECT_EQ(prepare::ExpandWord("{a}{b}", {{"a", "1"}, {"b", "2"}}), "12");
    EXPECT_EQ(prepare::ExpandWord("{unknown}", {}), "{unknown}");
    EXPECT_EQ(prepare::ExpandWord("{open", {}), "{open");
    TempFolder folder;
    writeText(folder.path / "toolchain.toml", "linker = ['{tools}/mold', '-o', '{library}']\n"
                                              "compiler = [1]\n");
    // Each key is taken on its own: the linker list replaces the default, the compiler list holds
    // a number instead of words and is dropped, and the absent translator keeps its default.
    const prepare::Toolchain toolchain = prepare::LoadToolchain(folder.path);
    EXPECT_EQ(toolchain.linker, (std::vector<std::string>{"{tools}/mold", "-o", "{library}"}));
    EXPECT_EQ(toolchain.compiler, prepare::DefaultToolchain().compiler);
    EXPECT_EQ(toolchain.translator, prepare::DefaultToolchain().translator);
}

} // namespace
