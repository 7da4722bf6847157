/*
 * Decides whether a built game-code library still belongs to the present program and executable,
 * and records that pairing after a build. CheckImage supplies the executable's hash, GameCodeStale
 * compares it and the program's size and time with the stored line, and WriteStamp stores a new
 * line. ReadProgramStamp leaves image_sha1 alone, so callers must fill it in before StampLine or
 * StampMatches.
 */
#include "runtime/shell/build_stamp.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "host/file_replace/file_replace.h"
#include "host/sysinfo/sysinfo.h"
#include "runtime/files/xbe_image.h"
#include "runtime/kernel/sha1.h"

namespace prepare {

namespace {

namespace fs = std::filesystem;

// Seconds from 1601-01-01 to 1970-01-01, the distance between the two epochs.
constexpr uint64_t UNIX_TO_FILE_TIME_SECONDS = 11644473600ull;
constexpr uint64_t FILE_TIME_UNITS_PER_SECOND = 10000000ull;

// An empty file still returns true, with an empty line that splitWords then rejects. Binary mode
// keeps a carriage return, which would become part of the third word.
bool readFirstLine(const fs::path& file, std::string& line) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::getline(in, line);
    return !in.bad();
}

// The first three words of `line`; each of the first two must be ended by one blank.
bool splitWords(const std::string& line, std::string words[3]) {
    const size_t first = line.find(' ');
    if (first == std::string::npos || first == 0) {
        return false;
    }
    // Searching from first + 1 makes a double blank show up as second == first + 1, an empty word,
    // which is refused.
    const size_t second = line.find(' ', first + 1);
    if (second == std::string::npos || second == first + 1) {
        return false;
    }
    words[0] = line.substr(0, first);
    words[1] = line.substr(first + 1, second - first - 1);
    // The third word may be empty: "12 34 " gives "12", "34" and "". Anything after a third blank
    // is ignored.
    const size_t third_end = line.find(' ', second + 1);
    words[2] = line.substr(second + 1, third_end == std::string::npos ? std::string::npos
                                                                      : third_end - second - 1);
    return true;
}

std::string hexOf(const kernel::Sha1::Digest& digest) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : digest) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 15];
    }
    return text;
}

} // namespace

// One second and 250 ns after the Unix epoch gives 116444736010000002; the remainder below 100 ns
// is dropped. A negative time wraps in the cast and wraps back in the addition, so -1 second
// becomes 11644473599.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    return (static_cast<uint64_t>(seconds) + UNIX_TO_FILE_TIME_SECONDS) *
               FILE_TIME_UNITS_PER_SECOND +
           static_cast<uint64_t>(nanoseconds) / 100;
}

bool ReadProgramStamp(const fs::path& program, ProgramStamp& stamp) {
    host::sysinfo::FileStamp file;
    if (!host::sysinfo::ReadFileStamp(program, file)) {
        return false;
    }
    stamp.size = file.size;
    stamp.file_time = FileTimeFromUnix(file.mtime_seconds, file.mtime_nanoseconds);
    return true;
}

std::string StampLine(const ProgramStamp& stamp) {
    return std::to_string(stamp.size) + " " + std::to_string(stamp.file_time) + " " +
           stamp.image_sha1 + "\n";
}

// Compares decimal text rather than numbers, so a word with a leading zero does not match.
bool ProgramWordsMatch(const std::string& line, const ProgramStamp& stamp) {
    std::string words[3];
    return splitWords(line, words) && words[0] == std::to_string(stamp.size) &&
           words[1] == std::to_string(stamp.file_time);
}

bool StampMatches(const std::string& line, const ProgramStamp& stamp) {
    std::string words[3];
    // The empty test keeps a line without a hash from matching a stamp whose image_sha1 was never
    // set.
    return ProgramWordsMatch(line, stamp) && splitWords(line, words) && !words[2].empty() &&
           words[2] == stamp.image_sha1;
}

bool CheckImage(const fs::path& xbe, std::string& sha1, std::string& error) {
    std::ifstream in(xbe, std::ios::binary);
    if (!in) {
        error = "it cannot be read";
        return false;
    }
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    if (in.bad()) {
        error = "it cannot be read";
        return false;
    }
    // The hash must be taken before Parse, which is handed the bytes by move. As a result `sha1`
    // is filled even when the headers are then refused.
    sha1 = hexOf(kernel::Sha1Of(bytes.data(), bytes.size()));
    xbe::Image image;
    return xbe::Parse(std::move(bytes), image, error);
}

// Whatever cannot be read counts as stale, so doubt leads to a rebuild rather than to using a
// mismatched library.
bool GameCodeStale(const fs::path& program, const fs::path& library, const fs::path& stamp_file,
                   const std::string& image_sha1) {
    std::error_code error;
    if (!fs::is_regular_file(library, error)) {
        return true;
    }
    ProgramStamp stamp;
    std::string line;
    if (!ReadProgramStamp(program, stamp) || !readFirstLine(stamp_file, line)) {
        return true;
    }
    stamp.image_sha1 = image_sha1;
    return !StampMatches(line, stamp);
}

bool WriteStamp(const fs::path& stamp_file, const ProgramStamp& stamp) {
    std::error_code error;
    // A failure here is not tested, since the write below then fails in turn.
    fs::create_directories(stamp_file.parent_path(), error);
    const std::string temporary = stamp_file.string() + ".tmp";
    const std::string line = StampLine(stamp);
    const host::file_replace::WriteResult written =
        host::file_replace::WriteDurable(temporary, line.data(), line.size());
    // Replace runs after a complete write, so a failed write leaves the old stamp in place. Either
    // failure removes the temporary file.
    if (written.failed != host::file_replace::WriteStage::Done ||
        host::file_replace::Replace(temporary, stamp_file.string()) != 0) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

} // namespace prepare
