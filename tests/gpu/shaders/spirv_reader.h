/*
 * Walks a module's instruction stream once, in the constructor, and files what it finds in maps
 * keyed by id. A test then turns a name into an id with Named and uses that id as the key into the
 * other maps. Instructions of no interest are skipped by their length.
 */
#pragma once

// Reads what the tests check in a SPIR-V module: names, member offsets, locations.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace shadertest {

struct SpirvModule {
    std::map<uint32_t, std::string> names;                       // id -> OpName
    std::map<uint32_t, std::map<uint32_t, std::string>> members; // struct -> member -> name
    std::map<uint32_t, std::map<uint32_t, uint32_t>> offsets;    // struct -> member -> Offset
    std::map<uint32_t, uint32_t> locations;                      // id -> Location
    std::map<uint32_t, uint32_t> bindings;                       // id -> Binding
    std::map<uint32_t, uint32_t> storage;                        // variable id -> storage class

    explicit SpirvModule(const std::vector<uint32_t>& words) {
        // The first five words are the SPIR-V header; instructions start after it.
        for (size_t at = 5; at < words.size();) {
            // The first word holds the opcode in its low half and the length, itself included, in
            // its high half: 0x00040047 is opcode 71 with 4 words.
            const uint32_t opcode = words[at] & 0xFFFF;
            const uint32_t count = words[at] >> 16;
            // A zero length would loop forever and one past the end would read outside the vector.
            // Parsing stops there and keeps what was gathered.
            if (count == 0 || at + count > words.size()) {
                break;
            }
            const uint32_t* w = &words[at];
            switch (opcode) {
            case 5: // OpName
                names[w[1]] = String(w + 2);
                break;
            case 6: // OpMemberName
                members[w[1]][w[2]] = String(w + 3);
                break;
            case 59: // OpVariable
                storage[w[2]] = w[3];
                break;
            case 71: // OpDecorate
                // Decoration 30 is Location and 33 is Binding. The operand is read only after the
                // match, since decorations such as Block have none.
                if (w[2] == 30) {
                    locations[w[1]] = w[3];
                } else if (w[2] == 33) {
                    bindings[w[1]] = w[3];
                }
                break;
            case 72: // OpMemberDecorate
                if (w[3] == 35) {
                    offsets[w[1]][w[2]] = w[4];
                }
                break;
            default:
                break;
            }
            at += count;
        }
    }

    // The id named `name`, or 0.
    uint32_t Named(const std::string& name) const {
        // The map is ordered by id, so of several ids with the same name the lowest is returned.
        for (const auto& [id, text] : names) {
            if (text == name) {
                return id;
            }
        }
        return 0;
    }

private:
    static std::string String(const uint32_t* w) {
        // SPIR-V strings are nul-terminated and packed from the low byte of each word, so on a
        // little-endian host the words read directly as a C string.
        return std::string(reinterpret_cast<const char*>(w));
    }
};

} // namespace shadertest
