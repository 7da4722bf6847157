/*
 * Lists the built program's dynamic symbols with nm and checks that each hook named below is
 * exported exactly once.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// TQN's dynamic symbol table, the one the game-code library resolves its hooks against.
std::map<std::string, int> exportedHooks() {
    std::map<std::string, int> counts;
    const std::string command = std::string("nm -D --defined-only ") + TQN_PROGRAM;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        // An empty map means that nm could not be started or listed no hook; the test stops on it.
        return counts;
    }
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        const size_t name = text.rfind(' ');
        // The symbol name is the last column, behind the last space.
        if (name != std::string::npos && text.compare(name + 1, 4, "sub_") == 0) {
            // Twelve characters are "sub_" and eight digits, which leaves out the newline kept by
            // fgets.
            ++counts[text.substr(name + 1, 12)];
        }
    }
    pclose(pipe);
    return counts;
}

TEST(ExportTable, HoldsTheGraphicsTaskRandomEventAndLoaderHooksOnceEach) {
    const auto counts = exportedHooks();
    ASSERT_FALSE(counts.empty()) << TQN_PROGRAM;
    for (const char* hook :
         {"sub_0040E7E0", "sub_0040CB90", "sub_001C5010", "sub_001B6750", "sub_0026A9C0",
          "sub_001D6280", "sub_00259300", "sub_0039C6B8", "sub_00258FF0", "sub_001D9530",
          "sub_0007B650", "sub_0038D7C0", "sub_0038CB20", "sub_000A0FD0", "sub_00080D30"}) {
        const auto found = counts.find(hook);
        EXPECT_TRUE(found != counts.end() && found->second == 1) << hook;
    }
}

} // namespace
