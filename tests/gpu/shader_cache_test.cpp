/*
 * Drives the shader cache with hand-made draw states and checks the keys, shaders and counters
 * that come back. A test fills a DeviceState and a VertexInput, calls SelectVertexShader and,
 * where the pixel side matters, SelectPixelShader on the same DrawShaders. The log tests open a
 * log in a temporary folder, note its size before the step under test and read back what was
 * written after it.
 */
#include "runtime/gpu/shader_cache.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/shader_keys.h"
#include "runtime/gpu/shader_objects.h"
#include "runtime/gpu/shaders/hash.h"
#include "runtime/gpu/shaders/pixel_shader.h"
#include "runtime/gpu/vertex_input.h"
#include "runtime/shell/log.h"

namespace {

using gpu::DeviceState;
using gpu::DrawShaders;
using gpu::ShaderCache;
using gpu::VertexInput;

constexpr std::array<gpu::StageTexture, 4> NO_TEXTURES{};

VertexInput Triangles(uint16_t mask = 0x1) {
    VertexInput input;
    input.topology = 2;
    input.attributeMask = mask;
    return input;
}

// Handle 0x144 is even, and a vertex program needs an odd one, so draws take the fixed-function
// path. Entry 12 is stage 0's colour operation, where 1 disables the stage.
DeviceState FixedFunction() {
    DeviceState state;
    state.vertexShaderHandle = 0x144;
    state.renderStates[143] = 1; // depth test on
    state.textureStageStates[12] = 1;
    return state;
}

// The log's error lines written after `from` characters, without their time and level.
std::vector<std::string> ErrorLines(size_t from) {
    std::ifstream in(logPath());
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> lines;
    // substr throws when `from` lies past the end of the log, so the offset has to come from
    // LogSize on the same, still growing file.
    std::istringstream rest(all.str().substr(from));
    for (std::string line; std::getline(rest, line);) {
        const size_t at = line.find("] error: ");
        if (at != std::string::npos) {
            // Nine is the length of "] error: ", so the cut leaves just the logged text.
            lines.push_back(line.substr(at + 9));
        } else {
            lines.push_back(line); // a line break inside a logged text
        }
    }
    return lines;
}

// Flushes first, so that the size also covers text still held back by the logger. A file that
// can't be measured counts as 0, which makes ErrorLines start at the beginning of the log.
size_t LogSize() {
    flushLog();
    std::error_code ec;
    const auto size = std::filesystem::file_size(logPath(), ec);
    return ec ? 0 : static_cast<size_t>(size);
}

// Gives a test a log of its own. The process id in the folder name keeps test processes that run
// side by side apart; tests in one process share the name, so TearDown has to remove the folder
// between them.
class ShaderCacheLog : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = std::filesystem::temp_directory_path() /
                   ("shader_cache_test_" + std::to_string(::getpid()));
        // A fatal failure here makes gtest skip the test body, which could not read a log that
        // didn't open.
        ASSERT_TRUE(openLog(m_folder, "test", false));
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    std::filesystem::path m_folder;
};

TEST_F(ShaderCacheLog, FailedCompilationLogsOnceWithTheWholeText) {
    DeviceState state = FixedFunction();
    auto pixel = std::make_shared<gpu::PixelShader>();
    pixel->definition[53] = 1;           // one general stage
    pixel->definition[34] = 0xCFu << 24; // A = the EF product: no E and F outside the final
    pixel->definition[45] = 0xC << 4;    // AB to r0
    for (int i = 0; i < 40; ++i) {
        pixel->definition[53] = 8; // eight stages, so the text passes the log limit
        // Words 34 to 41 hold the colour inputs and words 45 to 52 the colour outputs of the eight
        // stages, so i % 8 keeps both writes inside their own block.
        pixel->definition[34 + i % 8] = 0xCFu << 24 | 0xC8u << 16;
        pixel->definition[45 + i % 8] = 0xC << 4;
    }
    state.pixelShader = pixel;
    ShaderCache cache;
    DrawShaders shaders;
    cache.SelectVertexShader(state, Triangles(), 3, shaders);
    // The vertex shader has to succeed, so that the failure examined below belongs to the pixel
    // shader alone.
    ASSERT_NE(shaders.vs, nullptr);

    const size_t before = LogSize();
    cache.SelectPixelShader(state, Triangles(), NO_TEXTURES, shaders);
    EXPECT_EQ(shaders.ps, nullptr);
    // The key of the text is reported even though no shader came out; the repeated draw below has
    // to give the same one.
    EXPECT_NE(shaders.psBlobKey, 0u);
    const size_t after = LogSize();
    std::vector<std::string> lines = ErrorLines(before);
    ASSERT_GE(lines.size(), 2u);
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(lines[0].rfind("d3d12: ps_5_0 compile failed: ", 0), 0u) << lines[0];

    // The text follows the message; every piece fits the log's limit and together they give the
    // text back.
    std::string text = gpu::MakePixelShader([&] {
        // Rebuilds the key the cache used, to get the same text. unstretch is 0 because
        // FixedFunction turns the depth test on, which rules it out.
        gpu::ShaderKey key;
        gpu::MakeShaderKey(key, state, NO_TEXTURES, false);
        key.unstretch = 0;
        return key;
    }());
    // A text within the limit would never be split, and the comparison below would prove nothing
    // about splitting.
    ASSERT_GT(text.size(), LOG_MAX_TEXT_CHARS);
    // The compiler's message can take several lines, so the shader text is found by its own first
    // line and not at a fixed offset.
    const std::string head = text.substr(0, text.find('\n'));
    size_t start = 0;
    while (start < lines.size() && lines[start] != head) {
        ++start;
    }
    ASSERT_LT(start, lines.size());
    std::string joined;
    for (size_t i = start; i < lines.size(); ++i) {
        // getline dropped the line breaks, so they are put back. The result equals the text only
        // if pieces end at line breaks and the text itself ends in one.
        joined += lines[i] + "\n";
    }
    EXPECT_EQ(joined, text);

    // Remembered: later draws with the key fail quietly, without compiling again.
    const uint64_t compiles = cache.CompileCount();
    DrawShaders again;
    cache.SelectVertexShader(state, Triangles(), 3, again);
    cache.SelectPixelShader(state, Triangles(), NO_TEXTURES, again);
    EXPECT_EQ(again.ps, nullptr);
    EXPECT_EQ(again.psBlobKey, shaders.psBlobKey);
    EXPECT_EQ(cache.CompileCount(), compiles);
    // An unchanged size shows that the second failure logged nothing at all.
    EXPECT_EQ(LogSize(), after);
}

TEST_F(ShaderCacheLog, LongLinesAreSplitNotCut) {
    // The compiler cuts long names in its messages, so the splitter is fed directly: a line of
    // 10000 characters between two short ones.
    std::string long_line;
    for (int i = 0; i < 10000; ++i) {
        long_line += char('a' + i % 26);
    }
    const std::string text = "d3d12: ps_5_0 compile failed: first\n" + long_line + "\nlast\n";
    const size_t before = LogSize();
    gpu::LogLongText(3, text);
    const std::vector<std::string> lines = ErrorLines(before);
    std::string joined;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), LOG_MAX_TEXT_CHARS);
        // Joined without line breaks, so the pieces of the long line must meet with no character
        // lost or repeated.
        joined += line;
    }
    EXPECT_EQ(lines.front(), "d3d12: ps_5_0 compile failed: first");
    EXPECT_EQ(lines.back(), "last");
    // Three pieces can hold 10000 characters only if the limit is at least 3334, so a smaller
    // LOG_MAX_TEXT_CHARS changes this count.
    EXPECT_EQ(lines.size(), 5u); // the long line takes three
    EXPECT_EQ(joined, "d3d12: ps_5_0 compile failed: first" + long_line + "last");
}

// With the depth test off, topology 2 gets the unstretch variant for 6 vertices but not for 7, and
// topology 1 gets it for 2. Turning the depth test on or using topology 0 takes it away from the
// same 6 vertices.
TEST(ShaderCache, UnstretchRule) {
    struct Case {
        uint8_t topology;
        uint32_t count, depth;
        bool unstretch;
    };
    const Case cases[] = {
        {2, 6, 0, true}, {2, 7, 0, false}, {2, 6, 1, false}, {0, 6, 0, false}, {1, 2, 0, true},
    };
    ShaderCache cache;
    for (const Case& c : cases) {
        DeviceState state = FixedFunction();
        state.renderStates[143] = c.depth;
        VertexInput input = Triangles();
        input.topology = c.topology;
        DrawShaders shaders;
        cache.SelectVertexShader(state, input, c.count, shaders);
        cache.SelectPixelShader(state, input, NO_TEXTURES, shaders);
        EXPECT_EQ(shaders.unstretch, c.unstretch) << int(c.topology) << " " << c.count;
        EXPECT_NE(shaders.vs, nullptr);
        EXPECT_NE(shaders.ps, nullptr);
    }
}

TEST(ShaderCache, VertexKeys) {
    DeviceState state = FixedFunction();
    VertexInput input = Triangles(0x9);
    input.conversions = 4ull << 12;
    ShaderCache cache;
    DrawShaders shaders;
    cache.SelectVertexShader(state, input, 30, shaders);
    EXPECT_FALSE(shaders.programmable);
    EXPECT_TRUE(shaders.notPretransformed);
    // The key is a chain in which each result seeds the next hash: the mask 0x9 plus 0x10000 seeds
    // the handle, that seeds the conversions, and that seeds the 24 bytes of the fixed-function
    // key. Another order gives another key.
    uint64_t h = gpu::HashBytes(&state.vertexShaderHandle, 4, 0x9 + 0x10000);
    h = gpu::HashBytes(&input.conversions, 8, h);
    EXPECT_EQ(shaders.vsKey, gpu::HashBytes(&shaders.fixedFunctionKey, 24, h));

    input.pretransformed = true;
    DrawShaders pre;
    cache.SelectVertexShader(state, input, 3, pre);
    // Only the depth test changes between these two draws, and that alone adds 0xC3C30000 to the
    // seed, on top of the 0x5A5A for pretransformed vertices.
    state.renderStates[143] = 0;
    DrawShaders both;
    cache.SelectVertexShader(state, input, 3, both);
    EXPECT_FALSE(pre.notPretransformed);
    EXPECT_EQ(pre.vsKey, gpu::HashBytes(&pre.fixedFunctionKey, 24, h ^ 0x5A5A));
    EXPECT_EQ(both.vsKey, gpu::HashBytes(&both.fixedFunctionKey, 24, h ^ 0x5A5A ^ 0xC3C30000));

    // A vertex program: the object caches its hash with bit 0 set.
    auto program = std::make_shared<gpu::VertexShader>();
    program->program = {0, 1u << 21 | 0x1B, 2u << 26, 15u << 12 | 1u << 11 | 1};
    state.vertexShaderHandle = 0x31;
    state.vertexShader = program;
    input.pretransformed = false;
    DrawShaders programmed;
    cache.SelectVertexShader(state, input, 3, programmed);
    EXPECT_TRUE(programmed.programmable);
    // The 16 bytes are the program's single four-word instruction. Setting bit 0 also means the
    // hash can't be 0.
    const uint64_t program_hash =
        gpu::HashBytes(program->program.data(), 16, gpu::PIXEL_KEY_SEED) | 1;
    EXPECT_EQ(program->programHash, program_hash);
    // Here the mask 0x9 goes into the seed, but 0xC3C30000 is applied after the last hash, unlike
    // in the fixed-function key.
    EXPECT_EQ(programmed.vsKey,
              gpu::HashBytes(&input.conversions, 8, program_hash ^ 0x9) ^ 0xC3C30000);
    EXPECT_NE(programmed.vs, nullptr);

    // An odd handle whose object has no program is fixed function.
    program->program.clear();
    // The object still carries the programHash from the draw before, so the empty program has to
    // decide, not the cached hash.
    DrawShaders empty;
    cache.SelectVertexShader(state, input, 3, empty);
    EXPECT_FALSE(empty.programmable);
}

TEST(ShaderCache, KeysCompileOnceAndEqualTextsShareABlob) {
    DeviceState state = FixedFunction();
    ShaderCache cache;
    DrawShaders first, second, flat;
    cache.SelectVertexShader(state, Triangles(), 30, first);
    cache.SelectPixelShader(state, Triangles(), NO_TEXTURES, first);
    const uint64_t compiles = cache.CompileCount();
    // One compile for the vertex shader and one for the pixel shader.
    EXPECT_EQ(compiles, 2u);
    cache.SelectVertexShader(state, Triangles(), 30, second);
    cache.SelectPixelShader(state, Triangles(), NO_TEXTURES, second);
    EXPECT_EQ(cache.CompileCount(), compiles);
    EXPECT_EQ(second.ps, first.ps);

    gpu::ShaderKey key;
    gpu::MakeShaderKey(key, state, NO_TEXTURES, false);
    key.unstretch = 0;
    EXPECT_EQ(first.psKeyHash, gpu::HashBytes(&key, sizeof key, gpu::PIXEL_KEY_SEED));

    // Flat shading is in the key but not in the text: a second key, the same blob.
    state.Method(0x37C) = 0x1D00;
    cache.SelectVertexShader(state, Triangles(), 30, flat);
    cache.SelectPixelShader(state, Triangles(), NO_TEXTURES, flat);
    EXPECT_NE(flat.psKeyHash, first.psKeyHash);
    EXPECT_EQ(flat.psBlobKey, first.psBlobKey);
    EXPECT_EQ(cache.CompileCount(), compiles);
    // Three shaders are the vertex shader and the two pixel keys; both pixel keys use one blob,
    // which leaves two.
    EXPECT_EQ(cache.ShaderCount(), 3u);
    EXPECT_EQ(cache.BlobCount(), 2u);
    EXPECT_GT(cache.CompileNanoseconds(), 0u);
}

} // namespace
