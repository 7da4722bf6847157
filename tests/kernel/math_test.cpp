/*
 * Checks six x86_ math functions bit for bit against a reference program built on musl. One list
 * of bit patterns is run through the functions in this process and written as text lines to a
 * temporary file, which the reference program reads on its standard input. Its printed results are
 * then compared by position with the local ones, so both sides have to keep the same order. A
 * second test pins a few exact values without needing the reference program.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
double x86_sin(double x);
double x86_cos(double x);
double x86_tan(double x);
double x86_atan2(double y, double x);
double x86_exp2(double x);
double x86_log2(double x);
}

namespace {

// Results are compared as bit patterns because == on doubles treats 0.0 and -0.0 as equal and a
// NaN as unequal to itself.
uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double fromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Specials given as bit patterns (a NaN written as an expression may be folded with either sign),
// then deterministic mixes of raw patterns and ordinary ranges.
std::vector<uint64_t> inputs() {
    std::vector<uint64_t> values = {
        0x0000000000000000, 0x8000000000000000, 0x3FF0000000000000, 0xBFF0000000000000,
        0x400921FB54442D18, 0x3FF921FB54442D18, 0x0000000000000001, 0x0010000000000000,
        0x44B52D02C7E14AF6, 0x7E37E43C8800759C, 0xFE37E43C8800759C, 0x7FF0000000000000,
        0xFFF0000000000000, 0x7FF8000000000000, 0xFFF8000000000000, 0x4086300000000000,
        0xC090CC0000000000, 0x4090000000000000, 0x3FE0000000000000, 0x4000000000000000,
    };
    // The fixed seed gives the same inputs on each run. It must not be zero, since shifts and xors
    // of zero would yield zero for ever.
    uint64_t state = 0x9E3779B97F4A7C15;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 3000; ++i) {
        values.push_back(next());
    }
    const double ranges[][2] = {{-10, 10}, {-1e6, 1e6}, {-1100, 948}, {1e-6, 100}};
    for (const auto& range : ranges) {
        for (int i = 0; i < 1500; ++i) {
            // The top 53 bits divided by 2^53 give a fraction from 0 up to but not including 1,
            // which a double holds exactly. For the range -10 to 10, a unit of 0.25 becomes -10 +
            // 0.25 * 20 = -5.
            const double unit = static_cast<double>(next() >> 11) / 9007199254740992.0;
            values.push_back(bitsOf(range[0] + unit * (range[1] - range[0])));
        }
    }
    return values;
}

TEST(X87MathTest, BitIdenticalToMusl) {
    const char* bin = std::getenv("BRUX_TEST_BIN");
    ASSERT_NE(bin, nullptr);
    const std::filesystem::path reference = std::filesystem::path(bin) / "musl_math_reference";
    ASSERT_TRUE(std::filesystem::exists(reference)) << reference;

    const std::vector<uint64_t> values = inputs();
    // Each row sets exactly one of the two pointers, and the loop below chooses the call by
    // testing one for null.
    struct Function {
        const char* name;
        double (*one)(double);
        double (*two)(double, double);
    } functions[] = {
        {"sin", x86_sin, nullptr},   {"cos", x86_cos, nullptr},   {"tan", x86_tan, nullptr},
        {"exp2", x86_exp2, nullptr}, {"log2", x86_log2, nullptr}, {"atan2", nullptr, x86_atan2},
    };
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("brux-math-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         std::to_string(reinterpret_cast<uintptr_t>(&values)));
    std::filesystem::create_directories(folder);
    const std::filesystem::path input = folder / "inputs.txt";
    std::vector<uint64_t> ours;
    {
        // The enclosing block ends the stream's life before the command starts, so the file is
        // flushed and closed by the time the reference program reads it.
        std::ofstream out(input);
        char line[64];
        for (const Function& f : functions) {
            for (size_t i = 0; i < values.size(); ++i) {
                const uint64_t x = values[i];
                // The second argument is the next value in the list, wrapping to the first at the
                // end. Functions of one argument ignore it, but their lines still carry it because
                // the reference program expects three fields.
                const uint64_t y = values[(i + 1) % values.size()];
                std::snprintf(line, sizeof line, "%s %016llx %016llx\n", f.name,
                              static_cast<unsigned long long>(x),
                              static_cast<unsigned long long>(y));
                out << line;
                ours.push_back(f.one != nullptr ? bitsOf(f.one(fromBits(x)))
                                                : bitsOf(f.two(fromBits(x), fromBits(y))));
            }
        }
    }
    const std::string command = reference.string() + " < " + input.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<uint64_t> theirs;
    unsigned long long bits;
    // Reading stops at the end of the output or at the first text that is not hexadecimal, so a
    // reply that breaks off shows up as a size mismatch.
    while (std::fscanf(pipe, "%llx", &bits) == 1) {
        theirs.push_back(bits);
    }
    EXPECT_EQ(pclose(pipe), 0);
    std::filesystem::remove_all(folder);
    // The loop below indexes both lists with the same i, so unequal lengths have to end the test
    // here.
    ASSERT_EQ(theirs.size(), ours.size());
    size_t differences = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        // Each mismatch is counted, but only the first five are described. The quotient gives the
        // function and the remainder the input: with 9020 inputs, index 9021 is input 1 of cos.
        if (ours[i] != theirs[i] && differences++ < 5) {
            ADD_FAILURE() << functions[i / values.size()].name << " of " << std::hex
                          << values[i % values.size()] << ": " << ours[i] << " vs musl "
                          << theirs[i];
        }
    }
    EXPECT_EQ(differences, 0u);
}

TEST(X87MathTest, SpecialValues) {
    EXPECT_EQ(x86_sin(0.0), 0.0);
    EXPECT_EQ(x86_cos(0.0), 1.0);
    EXPECT_EQ(x86_exp2(10.0), 1024.0);
    EXPECT_EQ(x86_log2(1024.0), 10.0);
    EXPECT_TRUE(std::isnan(x86_log2(-1.0)));
    EXPECT_EQ(x86_log2(0.0), -INFINITY);
    EXPECT_EQ(x86_atan2(0.0, -1.0), fromBits(0x400921FB54442D18));
}

} // namespace
