/*
 * Turns a Qt key press into a virtual-key code, or 0 when the key may not be assigned.
 * keyCodeOfEvent takes the native key through the keyboard layout when there is one and falls back
 * on keyCodeOfQtKey otherwise. Both ways end in acceptedKeyCode, so the refusals are the same for
 * either source.
 */
#include "launcher/games/key_codes.h"

#include <QKeyEvent>

#include <algorithm>
#include <iterator>

#include "host/keyboard_layout/keyboard_layout.h"

namespace {

// Decimal, unlike the table below: F3 is 114 here and 0x72 in hexadecimal.
constexpr int REFUSED[] = {18,  19,  27,  44,  91,  92,  93,  114, 117, 118, 119,
                           120, 121, 122, 123, 144, 145, 164, 165, 229, 231};

struct QtKeyCode {
    int qtKey;
    int code;
};

// Refused keys are listed too, such as Escape (0x1B, which is 27): this table only translates, and
// acceptedKeyCode does the refusing. Backtab is what Qt reports for Shift+Tab, so it shares the
// code of Tab.
constexpr QtKeyCode QT_KEYS[] = {
    {Qt::Key_Backspace, 0x08},    {Qt::Key_Tab, 0x09},         {Qt::Key_Backtab, 0x09},
    {Qt::Key_Return, 0x0D},       {Qt::Key_Enter, 0x0D},       {Qt::Key_Shift, 0xA0},
    {Qt::Key_Control, 0xA2},      {Qt::Key_Alt, 0xA4},         {Qt::Key_AltGr, 0xA5},
    {Qt::Key_Pause, 0x13},        {Qt::Key_CapsLock, 0x14},    {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20},        {Qt::Key_PageUp, 0x21},      {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},          {Qt::Key_Home, 0x24},        {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},           {Qt::Key_Right, 0x27},       {Qt::Key_Down, 0x28},
    {Qt::Key_Print, 0x2C},        {Qt::Key_Insert, 0x2D},      {Qt::Key_Delete, 0x2E},
    {Qt::Key_Meta, 0x5B},         {Qt::Key_Super_L, 0x5B},     {Qt::Key_Super_R, 0x5C},
    {Qt::Key_Menu, 0x5D},         {Qt::Key_NumLock, 0x90},     {Qt::Key_ScrollLock, 0x91},
    {Qt::Key_Semicolon, 0xBA},    {Qt::Key_Equal, 0xBB},       {Qt::Key_Comma, 0xBC},
    {Qt::Key_Minus, 0xBD},        {Qt::Key_Period, 0xBE},      {Qt::Key_Slash, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0},    {Qt::Key_BracketLeft, 0xDB}, {Qt::Key_Backslash, 0xDC},
    {Qt::Key_BracketRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE},  {Qt::Key_Less, 0xE2},
    {Qt::Key_Asterisk, 0x6A},     {Qt::Key_Plus, 0x6B},
};

} // namespace

int acceptedKeyCode(int code) {
    // The range check also turns away 0, the answer of keyCodeOfQtKey for an unknown key.
    if (code < 1 || code > 254 ||
        std::find(std::begin(REFUSED), std::end(REFUSED), code) != std::end(REFUSED)) {
        return 0;
    }
    return code;
}

int keyCodeOfQtKey(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        // Virtual-key codes of letters and digits equal their ASCII capitals and digits, so an
        // offset is enough.
        return 'A' + (qtKey - Qt::Key_A);
    }
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        return '0' + (qtKey - Qt::Key_0);
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
        // F5 is four past F1 and gives 0x74.
        return 0x70 + (qtKey - Qt::Key_F1);
    }
    for (const QtKeyCode& entry : QT_KEYS) {
        if (entry.qtKey == qtKey) {
            return entry.code;
        }
    }
    return 0;
}

int keyCodeOfEvent(const QKeyEvent* event) {
    const quint32 keysym = event->nativeVirtualKey();
    int code = keysym != 0
                   ? host::keyboard_layout::VirtualKeyForKeySym(keysym, event->nativeScanCode())
                   : keyCodeOfQtKey(event->key());
    // The keypad's digits without a native key: Qt marks them with the keypad modifier.
    if (keysym == 0 && (event->modifiers() & Qt::KeypadModifier) && code >= '0' && code <= '9') {
        // Keypad 7 arrives as '7' (0x37) and becomes 0x67, which keeps it apart from the 7 of the
        // top row.
        code = 0x60 + (code - '0');
    }
    return acceptedKeyCode(code);
}
