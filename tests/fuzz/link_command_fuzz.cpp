// The launcher link's command file: taken text, words, and every rule a start applies to them.
// The match id of a log path must never leave its folder; a meeting secret is whole bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/netplay/link/command.h"
#include "runtime/netplay/meeting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace launcher_link;
    const std::string text = CommandText(reinterpret_cast<const char*>(data), size);
    if (text.size() > COMMAND_MAX_BYTES) {
        std::abort();
    }
    const Command command = ParseCommand(text);
    for (const char* key : {"p1", "p2"}) {
        const CharacterWord word = ParseCharacterWord(GetKey(command, key, ""));
        if (word.extra < -1 || word.extra > 0xFFFFFFFFll) {
            std::abort();
        }
    }
    if (RoundsToWin(GetKey(command, "rounds", "3")) < 1) {
        std::abort();
    }
    LeadingUnsigned(GetKey(command, "seed", "0"));
    // A meeting secret is taken whole or not at all: 16 to 64 bytes.
    std::vector<uint8_t> secret;
    if (netplay::ParseSecret(GetKey(command, "secret", ""), secret) &&
        (secret.size() < 16 || secret.size() > 64)) {
        std::abort();
    }
    const std::string match = GetKey(command, "match", "none");
    const std::string path = NetLogPath("logs/{match}.log", false, 0, match);
    const std::string id = path.substr(5, path.size() - 9);
    if (id.find('/') != std::string::npos || id.find('\\') != std::string::npos || id == "." ||
        id == ".." || id.size() != match.size()) {
        std::abort();
    }
    return 0;
}
