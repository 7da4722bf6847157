// The two readers an edition's placement callback is built on: the HUD bars' boxes and the
// game's screen fades, read from guest memory with every range checked first.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "runtime/kernel/guest_access.h"
#include "runtime/training/overlay/overlay.h"

namespace {

constexpr uint32_t NARROWEST_SCREEN = 320;
constexpr uint32_t WIDEST_SCREEN = 2048;
constexpr float VIRTUAL_WIDTH = 640.0f;
constexpr float VIRTUAL_HEIGHT = 480.0f;

// A bar object: serial +4, x and y offsets +20 and +24, its box +0x34.
constexpr uint32_t BAR_BYTES = 0x38;
constexpr uint32_t BAR_SERIAL = 4;
constexpr uint32_t BAR_X = 20;
constexpr uint32_t BAR_Y = 24;
constexpr uint32_t BAR_BOX = 0x34;
// A box: four points of 20 bytes, x at +0 and y at +4 of each.
constexpr uint32_t BOX_BYTES = 0x44;
constexpr uint32_t POINT_BYTES = 20;

// A fade node: object +0, next +4, the object's serial +0x10.
constexpr uint32_t NODE_BYTES = 0x14;
constexpr uint32_t NODE_NEXT = 4;
constexpr uint32_t NODE_SERIAL = 0x10;
constexpr uint32_t LONGEST_LIST = 4096;
// A fade object: serial +4, two words of -50 at +0x14 and +0x18, the floats 50 and 40 at the
// size offset.
constexpr uint32_t FADE_SERIAL = 4;
constexpr uint32_t FADE_MARKS = 0x14;
constexpr int32_t FADE_MARK = -50;
constexpr float FADE_WIDTH = 50.0f;
constexpr float FADE_HEIGHT = 40.0f;

struct Bar {
    float minX = 0;
    float maxX = 0;
    float maxY = 0; // with the bar's y offset
    float xOffset = 0;
};

bool readBar(uint32_t handle, Bar& bar) {
    uint32_t words[2];
    if (!guest::ReadBytes(handle, words, sizeof words) || words[0] == 0) {
        return false;
    }
    uint8_t object[BAR_BYTES];
    if (!guest::ReadBytes(words[0], object, sizeof object)) {
        return false;
    }
    uint32_t serial;
    uint32_t box_address;
    int32_t x_offset;
    int32_t y_offset;
    std::memcpy(&serial, object + BAR_SERIAL, 4);
    std::memcpy(&x_offset, object + BAR_X, 4);
    std::memcpy(&y_offset, object + BAR_Y, 4);
    std::memcpy(&box_address, object + BAR_BOX, 4);
    uint8_t box[BOX_BYTES];
    if (serial != words[1] || !guest::ReadBytes(box_address, box, sizeof box)) {
        return false;
    }
    std::array<float, 4> xs;
    std::array<float, 4> ys;
    for (uint32_t point = 0; point < 4; ++point) {
        std::memcpy(&xs[point], box + point * POINT_BYTES, 4);
        std::memcpy(&ys[point], box + point * POINT_BYTES + 4, 4);
        if (!std::isfinite(xs[point]) || !std::isfinite(ys[point])) {
            return false;
        }
    }
    bar.minX = *std::min_element(xs.begin(), xs.end());
    bar.maxX = *std::max_element(xs.begin(), xs.end());
    bar.maxY = *std::max_element(ys.begin(), ys.end()) + static_cast<float>(y_offset);
    bar.xOffset = static_cast<float>(x_offset);
    return true;
}

// The node's alpha byte when it is one of the game's screen fades, else -1.
int fadeAlpha(const overlay::FadeSource& source, const uint32_t (&node)[NODE_BYTES / 4]) {
    const uint64_t object_bytes =
        std::max({uint64_t{FADE_MARKS} + 8, uint64_t{source.sizeOffset} + 8,
                  uint64_t{source.materialOffset} + 4});
    const uint8_t* object = guest::ReadableBytes(node[0], object_bytes);
    if (object == nullptr) {
        return -1;
    }
    uint32_t serial;
    int32_t marks[2];
    float size[2];
    uint32_t material;
    std::memcpy(&serial, object + FADE_SERIAL, 4);
    std::memcpy(marks, object + FADE_MARKS, 8);
    std::memcpy(size, object + source.sizeOffset, 8);
    std::memcpy(&material, object + source.materialOffset, 4);
    if (serial != node[NODE_SERIAL / 4] || marks[0] != FADE_MARK || marks[1] != FADE_MARK ||
        size[0] != FADE_WIDTH || size[1] != FADE_HEIGHT) {
        return -1;
    }
    // The material is committed from its start through the alpha byte.
    const uint8_t* bytes = guest::ReadableBytes(material, uint64_t{source.alphaOffset} + 1);
    return bytes ? bytes[source.alphaOffset] : -1;
}

int largestAlpha(const overlay::FadeSource& source, uint32_t head) {
    int largest = 0;
    uint32_t address;
    if (head == 0 || !guest::Read32(head, address)) {
        return 0;
    }
    for (uint32_t walked = 0; walked < LONGEST_LIST; ++walked) {
        uint32_t node[NODE_BYTES / 4];
        if (!guest::ReadBytes(address, node, sizeof node)) {
            break;
        }
        largest = std::max(largest, fadeAlpha(source, node));
        address = node[NODE_NEXT / 4];
    }
    return largest;
}

} // namespace

namespace overlay {

bool ReadHudPlacement(const HudPlacement& hud, PlateLayout& layout) {
    uint32_t width_word;
    if (!guest::Read32(hud.widthWord, width_word) || width_word < NARROWEST_SCREEN ||
        width_word > WIDEST_SCREEN) {
        return false;
    }
    Bar p1;
    Bar p2;
    if (!readBar(hud.p1Handle, p1) || !readBar(hud.p2Handle, p2)) {
        return false;
    }
    const float w = static_cast<float>(width_word);
    const float k = VIRTUAL_WIDTH / w;
    layout.left = (p1.minX + hud.inset + p1.xOffset) * k;
    layout.leftEnd = (w / 2 - hud.gap) * k;
    layout.rightStart = (w / 2 + hud.gap) * k;
    layout.right = (p2.maxX - hud.inset + p2.xOffset) * k;
    layout.baseline = VIRTUAL_HEIGHT - (std::max(p1.maxY, p2.maxY) + hud.lift);
    return std::isfinite(layout.left) && std::isfinite(layout.right) &&
           std::isfinite(layout.baseline) && layout.baseline > 0;
}

float ReadFade(const FadeSource& source) {
    const int alpha =
        std::max(largestAlpha(source, source.list1), largestAlpha(source, source.list2));
    return 1.0f - static_cast<float>(alpha) / 255.0f;
}

} // namespace overlay
