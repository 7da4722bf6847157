// The recordings file: its path, the reader of outside bytes and the whole-file writer.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include "host/file_replace/file_replace.h"
#include "host/sysinfo/sysinfo.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/game_adapter.h"
#include "runtime/training/recordings/module.h"
#include "runtime/training/recordings/recordings.h"

namespace record {

namespace {

// Turns the recording slots into a little-endian file and back. The file holds eight magic bytes
// and a slot count, then for each slot a style word, a frame count and nine bytes per frame.
// LoadFile also accepts the layout without style words and keeps the slots read before any damage,
// whereas Serialise writes one layout only. SaveFile writes to a temporary of its own process and
// then replaces the target, so a failed write leaves the earlier recordings in place.
constexpr char MAGIC_V2[8] = {'V', 'A', 'Z', 'A', 'R', 'I', 'R', '2'};
constexpr char MAGIC_V1[8] = {'B', 'R', 'U', 'X', 'R', 'E', 'C', '1'};
constexpr size_t NAME_CHARS = 32;
// Two four-byte words, buttons and sticks, and one byte for the facing.
constexpr size_t FRAME_BYTES = 9;

// Null selects the real replace step in SaveFile.
ReplaceStep g_replace = nullptr;

uint32_t le32(const unsigned char* bytes) {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would reach the sign bit.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

bool readWord(std::istream& in, uint32_t& value) {
    unsigned char bytes[4];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
        return false;
    }
    value = le32(bytes);
    return true;
}

// Low byte first, matching le32: 0x01020304 is written as 04 03 02 01.
void putWord(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>(value >> shift & 0xFF));
    }
}

} // namespace

std::filesystem::path& baseFolder() {
    static std::filesystem::path folder;
    return folder;
}

void SetBaseFolderForTests(const std::filesystem::path& folder) {
    baseFolder() = folder;
}

void SetReplaceForTests(ReplaceStep replace) {
    g_replace = replace;
}

// Works byte by byte, so "Ab c" becomes "ab_c" and a two-byte UTF-8 character becomes two
// underscores. A null or empty name gives "dummy", and bytes after the 32nd are dropped.
std::string NormaliseName(const char* name) {
    std::string out;
    for (size_t i = 0; name && name[i] != '\0' && i < NAME_CHARS; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('_');
        }
    }
    return out.empty() ? "dummy" : out;
}

std::filesystem::path FilePath(const std::string& name) {
    const std::filesystem::path& base = baseFolder().empty() ? exeFolder() : baseFolder();
    // The name goes in as given; one from NormaliseName holds no separator or dot.
    return base / "practice" / (std::string(GameAdapter::Tag()) + "-" + name + ".rec");
}

// Returns how many non-empty slots were stored. Slots the file does not reach keep what the caller
// had in them.
size_t LoadFile(const std::filesystem::path& path, const std::string& name, Slots& slots) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return 0;
    }
    char magic[8];
    uint32_t count = 0;
    const bool header = static_cast<bool>(in.read(magic, sizeof magic)) && readWord(in, count);
    const bool v2 = header && std::memcmp(magic, MAGIC_V2, 8) == 0;
    if (!header || (!v2 && std::memcmp(magic, MAGIC_V1, 8) != 0)) {
        logMessage(3, "record: %s is not a recordings file", path.c_str());
        return 0;
    }
    size_t stored = 0;
    std::vector<unsigned char> bytes;
    // 64-bit: a count of 0xFFFFFFFF reads only until the file ends.
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t style = 0xFFFFFFFF;
        uint32_t frames = 0;
        // The frame count is checked before the buffer is sized by it, so a damaged count cannot
        // ask for a huge allocation. Reading ends there, as the start of the next slot is unknown.
        if ((v2 && !readWord(in, style)) || !readWord(in, frames) || frames > MAX_FRAMES) {
            break;
        }
        if (frames == 0) {
            if (i < SLOT_COUNT) {
                // An empty slot in the file clears the caller's slot but is not counted as stored.
                slots[i] = {};
            }
            continue;
        }
        bytes.resize(size_t(frames) * FRAME_BYTES);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) {
            break;
        }
        if (i >= SLOT_COUNT) {
            continue;
        }
        // Filled only after all its bytes were read, so a cut-off slot never replaces one in
        // memory.
        Slot slot;
        // Without a style word in the file, the preset 0xFFFFFFFF becomes -1 here.
        slot.style = static_cast<int32_t>(style);
        slot.frames.resize(frames);
        for (uint32_t f = 0; f < frames; ++f) {
            const unsigned char* at = bytes.data() + size_t(f) * FRAME_BYTES;
            slot.frames[f] = {le32(at), le32(at + 4), at[8] != 0};
        }
        slots[i] = std::move(slot);
        ++stored;
    }
    if (stored != 0) {
        logMessage(4, "record: %zu slot%s for %s from %s", stored, stored == 1 ? "" : "s",
                   name.c_str(), path.c_str());
    }
    return stored;
}

std::string Serialise(const Slots& slots) {
    std::string out(MAGIC_V2, sizeof MAGIC_V2);
    putWord(out, SLOT_COUNT);
    for (const Slot& slot : slots) {
        // Clipped to the length LoadFile accepts; a longer slot would end its reading there and
        // lose the slots behind it.
        const size_t frames = std::min(slot.frames.size(), MAX_FRAMES);
        putWord(out, static_cast<uint32_t>(slot.style));
        putWord(out, static_cast<uint32_t>(frames));
        for (size_t f = 0; f < frames; ++f) {
            putWord(out, slot.frames[f].buttons);
            putWord(out, slot.frames[f].sticks);
            out.push_back(slot.frames[f].facesLeft ? 1 : 0);
        }
    }
    return out;
}

namespace {

// Removes `<file>.<pid>.tmp` left by a runtime killed between writing and renaming: only those
// whose process is gone, since another runtime in this folder may be saving right now.
void removeStaleTemporaries(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + ".";
    const std::string suffix = ".tmp";
    std::error_code error;
    for (std::filesystem::directory_iterator it(path.parent_path(), error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // At least one character must lie between prefix and suffix. This keeps the length below
        // from wrapping and stoll from getting an empty string.
        if (name.size() <= prefix.size() + suffix.size() ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string digits =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        // Ten digits fit a 64-bit number, so stoll cannot throw on a long run of them.
        if (digits.size() > 10 || !std::all_of(digits.begin(), digits.end(),
                                               [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        if (!host::sysinfo::ProcessRunning(std::stoll(digits))) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

} // namespace

bool SaveFile(const std::filesystem::path& path, const Slots& slots) {
    std::error_code ignored;
    // An error here is not reported by itself: without the folder the write below fails and is
    // logged.
    std::filesystem::create_directories(path.parent_path(), ignored);
    removeStaleTemporaries(path);
    // Unique to the process: two runtimes of one edition in one folder never share it.
    const std::string temporary =
        path.string() + "." + std::to_string(host::sysinfo::ProcessId()) + ".tmp";
    const std::string bytes = Serialise(slots);
    namespace files = host::file_replace;
    const files::WriteResult written = files::WriteDurable(temporary, bytes.data(), bytes.size());
    // The replace step runs only once the temporary is completely written, and 0 is its success
    // value.
    const bool saved = written.failed == files::WriteStage::Done &&
                       (g_replace ? g_replace : files::Replace)(temporary, path.string()) == 0;
    if (!saved) {
        // Removes what a failed write or replace left, as this process still runs and the stale
        // search would pass over its file.
        std::filesystem::remove(temporary, ignored);
        logMessage(3, "record: cannot write %s", path.c_str());
    }
    return saved;
}

} // namespace record
