#pragma once

// Window messages in the numbering the edition callbacks are written against; the window layer
// translates the host's key and close events into them.

#include <cstdint>

namespace host::window {

inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUERYENDSESSION = 0x0011;
inline constexpr uint32_t WM_ENDSESSION = 0x0016;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_CHAR = 0x0102;
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr uint32_t WM_APP = 0x8000;
inline constexpr uint64_t SC_CLOSE = 0xF060;

// lParam bit 30: the key was already down (auto-repeat).
inline constexpr int64_t KEY_REPEAT_BIT = int64_t(1) << 30;

// Virtual key codes.
inline constexpr uint32_t VK_BACK = 0x08;
inline constexpr uint32_t VK_TAB = 0x09;
inline constexpr uint32_t VK_RETURN = 0x0D;
inline constexpr uint32_t VK_SHIFT = 0x10;
inline constexpr uint32_t VK_CONTROL = 0x11;
inline constexpr uint32_t VK_MENU = 0x12;
inline constexpr uint32_t VK_ESCAPE = 0x1B;
inline constexpr uint32_t VK_SPACE = 0x20;
inline constexpr uint32_t VK_PRIOR = 0x21;
inline constexpr uint32_t VK_NEXT = 0x22;
inline constexpr uint32_t VK_END = 0x23;
inline constexpr uint32_t VK_HOME = 0x24;
inline constexpr uint32_t VK_LEFT = 0x25;
inline constexpr uint32_t VK_UP = 0x26;
inline constexpr uint32_t VK_RIGHT = 0x27;
inline constexpr uint32_t VK_DOWN = 0x28;
inline constexpr uint32_t VK_INSERT = 0x2D;
inline constexpr uint32_t VK_DELETE = 0x2E;
inline constexpr uint32_t VK_F1 = 0x70; // VK_F1 + n - 1 up to VK_F12
inline constexpr uint32_t VK_F3 = 0x72;
inline constexpr uint32_t VK_F12 = 0x7B;
// Letters and digits use their upper-case ASCII codes.

struct Message {
    uint32_t message = 0;
    uint64_t wparam = 0;
    int64_t lparam = 0;
    bool taken_by_imgui = false; // Dear ImGui wanted this input
};

} // namespace host::window
