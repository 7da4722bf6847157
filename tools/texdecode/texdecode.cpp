// texdecode: runs the renderer's texel decoder on a guest texture and writes what it produced
// as a PNG. The input file holds the five header words (little-endian) followed by the
// texture's data; the header's Data word is not used.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "formats/bc_decode.h"
#include "runtime/gpu/texel_decode.h"
#include "runtime/gpu/texture_format.h"

namespace {

// 512 << 20 is 536,870,912 bytes. readFile compares against it before it allocates.
constexpr uint64_t MAX_INPUT_BYTES = 512ull << 20;

using formats::texture::BcKind;
// main casts a format's hostKind straight to BcKind, which holds only while these values agree.
static_assert(gpu::HOST_BC1 == uint32_t(BcKind::Bc1) && gpu::HOST_BC2 == uint32_t(BcKind::Bc2) &&
              gpu::HOST_BC3 == uint32_t(BcKind::Bc3));

// Returns 2 for main to pass on as the exit code, apart from the 1 that fail gives. The help
// option prints the same text but drops this value and exits with 0.
int usage() {
    std::fprintf(stderr,
                 "usage: texdecode [--level N] [--face N] [--palette FILE] INPUT OUTPUT.png\n"
                 "  INPUT: 20 header bytes (common, data, lock, format, size words)\n"
                 "         followed by the texture data\n"
                 "  --palette: 1024 bytes, 256 colours in B, G, R, A byte order\n");
    return 2;
}

// Opens at the end of the file so that tellg yields the size, then rewinds to read. On failure
// error is set and false returned. An empty file is read successfully as no bytes, so callers
// check the length they need.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || uint64_t(size) > MAX_INPUT_BYTES) {
        error = path + " is larger than 512 MB";
        return false;
    }
    bytes.resize(size_t(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// Base 0 lets strtoul take the base from the prefix: "0x10" is 16 and "010" is 8. Text without
// digits or with anything after them is refused, and value is then left as it was.
bool parseNumber(const char* text, uint32_t& value) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0' || v > 0xFFFFFFFFul) {
        return false;
    }
    value = uint32_t(v);
    return true;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "texdecode: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    uint32_t level = 0, face = 0;
    std::string palette_path;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given as the last argument has no value, fails the i + 1 test and falls
        // through to the branch for unknown options, which prints the usage.
        if ((arg == "--level" || arg == "--face") && i + 1 < argc) {
            if (!parseNumber(argv[++i], arg == "--level" ? level : face)) {
                return usage();
            }
        } else if (arg == "--palette" && i + 1 < argc) {
            palette_path = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) {
        return usage();
    }

    std::vector<uint8_t> input;
    std::string error;
    if (!readFile(files[0], input, error)) {
        return fail(error);
    }
    // The copy into words below reads 20 bytes, so the length has to be checked first.
    if (input.size() < gpu::HEADER_BYTES) {
        return fail("the input is shorter than a 20-byte header");
    }
    uint32_t words[5];
    std::memcpy(words, input.data(), sizeof words);
    gpu::TextureDesc desc;
    if (!gpu::DecodeHeaderWords(words, 0, desc)) {
        return fail("the header is neither a texture nor a surface");
    }
    // Levels count from 0: a texture with 3 levels accepts 0, 1 and 2. Level and face are both
    // checked before they reach the decoder.
    if (level >= desc.levels) {
        return fail("level " + std::to_string(level) + " is past the texture's " +
                    std::to_string(desc.levels) + " levels");
    }
    // A cube has faces 0 to 5; everything else has face 0 alone.
    if (face >= (desc.cube ? 6u : 1u)) {
        return fail("face " + std::to_string(face) + " does not exist");
    }

    std::vector<uint32_t> palette;
    if (!palette_path.empty()) {
        std::vector<uint8_t> bytes;
        if (!readFile(palette_path, bytes, error)) {
            return fail(error);
        }
        // 256 entries of four bytes; the copy into palette relies on this exact size.
        if (bytes.size() != 1024) {
            return fail("a palette holds exactly 1024 bytes");
        }
        palette.resize(256);
        std::memcpy(palette.data(), bytes.data(), 1024);
    }

    // A view into input, not a copy, so input must stay alive and unresized while data is used.
    const std::span<const uint8_t> data(input.data() + gpu::HEADER_BYTES,
                                        input.size() - gpu::HEADER_BYTES);
    std::vector<uint8_t> out;
    uint32_t row_pitch = 0;
    // The decoder is handed a null palette when none was given on the command line.
    if (!gpu::DecodeTexels(desc, level, face, data, palette.empty() ? nullptr : palette.data(), out,
                           row_pitch)) {
        // Worked out only after a failure, to tell the user how far the requested level and face
        // reach into the data.
        const gpu::SourceRange range = gpu::LevelSourceRange(desc, level, face);
        return fail("the data holds " + std::to_string(data.size()) + " bytes; level " +
                    std::to_string(level) + " needs bytes up to " + std::to_string(range.end));
    }

    const gpu::FormatInfo& info = gpu::GetFormatInfo(desc.format);
    const gpu::LevelExtent e = gpu::LevelDimensions(desc, level);
    std::vector<uint8_t> bgra;
    if (info.compressed) {
        // Compressed rows are counted in blocks and partial ones round up: a height of 5 has (5 +
        // 3) / 4 = 2 block rows. Each depth slice is decoded separately and appended, so the
        // slices of a volume end up below one another.
        const uint64_t slice_bytes = uint64_t{row_pitch} * ((e.height + 3) / 4);
        for (uint32_t z = 0; z < e.depth; ++z) {
            const std::vector<uint8_t> slice = formats::texture::DecodeBcBlocks(
                out.data() + z * slice_bytes, row_pitch, e.width, e.height, BcKind(info.hostKind));
            bgra.insert(bgra.end(), slice.begin(), slice.end());
        }
    } else if (info.hostKind == gpu::HOST_DEPTH_FLOAT) {
        // Depth becomes an opaque grey. Values outside 0..1 are clamped, and adding 0.5 rounds to
        // nearest: 0.5 gives 127.5 + 0.5 = 128.
        bgra.resize(out.size());
        for (size_t i = 0; i < out.size(); i += 4) {
            float v;
            std::memcpy(&v, &out[i], 4);
            const float c = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
            const uint8_t grey = uint8_t(c * 255.0f + 0.5f);
            bgra[i] = bgra[i + 1] = bgra[i + 2] = grey;
            bgra[i + 3] = 255;
        }
    } else {
        bgra = std::move(out);
    }
    // Runs after all three branches, so each of them has to leave B, G, R, A in bgra. The grey
    // texels are unaffected because their channels are equal.
    for (size_t i = 0; i < bgra.size(); i += 4) {
        std::swap(bgra[i], bgra[i + 2]); // PNG wants R, G, B, A
    }
    // The slices form one tall picture: 16 x 16 x 4 is written as 16 wide and 64 high. The
    // products are made in 64 bits and checked because stb takes the row count and the stride as
    // int.
    const uint64_t rows = uint64_t{e.height} * e.depth;
    if (rows > 0x7FFFFFFF || uint64_t{e.width} * 4 > 0x7FFFFFFF) {
        return fail("the picture is too large for a PNG");
    }
    // The stride of width * 4 means the rows must lie in bgra without padding. stb returns 0 on
    // failure.
    if (!stbi_write_png(files[1].c_str(), int(e.width), int(rows), 4, bgra.data(),
                        int(e.width * 4))) {
        return fail("cannot write " + files[1]);
    }
    std::printf("texdecode: %s %ux%ux%u level %u face %u -> %s\n", info.name, e.width, e.height,
                e.depth, level, face, files[1].c_str());
    return 0;
}
