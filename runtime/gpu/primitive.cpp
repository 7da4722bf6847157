/*
 * Classifies primitive types and rewrites draws as indices of plain point, line or triangle lists.
 * ListIndexCount and AppendListIndices apply the same rules for each type: the count must equal
 * the number of indices appended, so a change to one needs the same change in the other.
 * Incomplete trailing primitives are dropped, and unknown types yield no indices.
 */
#include "runtime/gpu/primitive.h"

namespace gpu {

bool IsHostPrimitive(uint32_t primitive) {
    switch (primitive) {
    case PRIMITIVE_POINT_LIST:
    case PRIMITIVE_LINE_LIST:
    case PRIMITIVE_LINE_STRIP:
    case PRIMITIVE_TRIANGLE_LIST:
    case PRIMITIVE_TRIANGLE_STRIP:
        return true;
    default:
        return false;
    }
}

// 0 is points, 1 lines and 2 everything else, unknown types included. The range test relies on the
// line types having consecutive values.
uint8_t PrimitiveTopology(uint32_t primitive) {
    if (primitive == PRIMITIVE_POINT_LIST) {
        return 0;
    }
    if (primitive >= PRIMITIVE_LINE_LIST && primitive <= PRIMITIVE_LINE_STRIP) {
        return 1;
    }
    return 2;
}

uint64_t ListIndexCount(uint32_t primitive, uint32_t count) {
    // Widened because (n - 2) * 3 passes 32 bits from about 1.43 billion vertices.
    const uint64_t n = count;
    switch (primitive) {
    case PRIMITIVE_POINT_LIST:
        return n;
    case PRIMITIVE_LINE_LIST:
        return n / 2 * 2;
    case PRIMITIVE_LINE_STRIP:
        return n >= 2 ? (n - 1) * 2 : 0;
    case PRIMITIVE_LINE_LOOP:
        // Two vertices make one segment; closing the loop would draw it twice.
        return n < 2 ? 0 : (n == 2 ? 2 : n * 2);
    case PRIMITIVE_TRIANGLE_LIST:
        return n / 3 * 3;
    case PRIMITIVE_TRIANGLE_STRIP:
    case PRIMITIVE_TRIANGLE_FAN:
    case PRIMITIVE_POLYGON:
        return n >= 3 ? (n - 2) * 3 : 0;
    case PRIMITIVE_QUAD_LIST:
        return n / 4 * 6;
    case PRIMITIVE_QUAD_STRIP:
        // An odd last vertex is ignored: 5 vertices give 3 / 2 = 1 quad, 6 indices.
        return n >= 4 ? (n - 2) / 2 * 6 : 0;
    default:
        return 0;
    }
}

void AppendListIndices(uint32_t primitive, uint32_t count, std::vector<int32_t>& out) {
    const int64_t n = count;
    out.reserve(out.size() + ListIndexCount(primitive, count));
    auto add = [&out](int64_t a, int64_t b) {
        out.push_back(int32_t(a));
        out.push_back(int32_t(b));
    };
    auto tri = [&out](int64_t a, int64_t b, int64_t c) {
        out.push_back(int32_t(a));
        out.push_back(int32_t(b));
        out.push_back(int32_t(c));
    };
    switch (primitive) {
    case PRIMITIVE_POINT_LIST:
        for (int64_t k = 0; k < n; ++k) {
            out.push_back(int32_t(k));
        }
        break;
    case PRIMITIVE_LINE_LIST:
        for (int64_t k = 0; k + 1 < n; k += 2) {
            add(k, k + 1);
        }
        break;
    case PRIMITIVE_LINE_STRIP:
    case PRIMITIVE_LINE_LOOP:
        if (n < 2) {
            break;
        }
        for (int64_t k = 0; k + 1 < n; ++k) {
            add(k, k + 1);
        }
        if (primitive == PRIMITIVE_LINE_LOOP && n != 2) {
            add(n - 1, 0);
        }
        break;
    case PRIMITIVE_TRIANGLE_LIST:
        for (int64_t k = 0; k + 2 < n; k += 3) {
            tri(k, k + 1, k + 2);
        }
        break;
    case PRIMITIVE_TRIANGLE_STRIP:
        for (int64_t k = 0; k + 2 < n; ++k) {
            if (k % 2 == 0) {
                tri(k, k + 1, k + 2);
            } else {
                // Odd triangles swap their first two vertices to keep the winding of the even
                // ones: k = 1 gives (2, 1, 3).
                tri(k + 1, k, k + 2);
            }
        }
        break;
    case PRIMITIVE_TRIANGLE_FAN:
    case PRIMITIVE_POLYGON:
        // Five vertices give (0, 1, 2), (0, 2, 3) and (0, 3, 4).
        for (int64_t k = 1; k + 1 < n; ++k) {
            tri(0, k, k + 1);
        }
        break;
    case PRIMITIVE_QUAD_LIST:
        for (int64_t k = 0; k + 3 < n; k += 4) {
            tri(k, k + 1, k + 2);
            tri(k, k + 2, k + 3);
        }
        break;
    case PRIMITIVE_QUAD_STRIP:
        for (int64_t k = 0; k + 3 < n; k += 2) {
            // The outline of a strip quad runs 0, 1, 3, 2, so (0, 1, 2) and (1, 3, 2) wind the
            // same way.
            tri(k, k + 1, k + 2);
            tri(k + 1, k + 3, k + 2);
        }
        break;
    default:
        break;
    }
}

} // namespace gpu
