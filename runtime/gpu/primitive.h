#pragma once

// The console's ten primitive types and their conversion to host point, line and triangle lists.

#include <cstdint>
#include <vector>

namespace gpu {

enum Primitive : uint32_t {
    PRIMITIVE_POINT_LIST = 1,
    PRIMITIVE_LINE_LIST = 2,
    PRIMITIVE_LINE_LOOP = 3,
    PRIMITIVE_LINE_STRIP = 4,
    PRIMITIVE_TRIANGLE_LIST = 5,
    PRIMITIVE_TRIANGLE_STRIP = 6,
    PRIMITIVE_TRIANGLE_FAN = 7,
    PRIMITIVE_QUAD_LIST = 8,
    PRIMITIVE_QUAD_STRIP = 9,
    PRIMITIVE_POLYGON = 10,
};

inline bool IsValidPrimitive(uint32_t primitive) {
    return primitive >= 1 && primitive <= 10;
}
// Types the host draws as they are (point and line lists, line and triangle strips, lists).
bool IsHostPrimitive(uint32_t primitive);
// 0 points, 1 lines, 2 triangles.
uint8_t PrimitiveTopology(uint32_t primitive);
// Appends the host list of `count` vertices 0 to count - 1 drawn as `primitive`; strips become
// lists. Fewer vertices than a primitive needs append nothing.
void AppendListIndices(uint32_t primitive, uint32_t count, std::vector<int32_t>& out);
// Number of indices AppendListIndices would append.
uint64_t ListIndexCount(uint32_t primitive, uint32_t count);

} // namespace gpu
