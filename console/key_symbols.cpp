#include "console/key_symbols.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace corvela {

namespace {

struct KeyAndSymbol
{
    int key;
    quint32 keysym;
};

// The keys without a character of their own (X11's keysymdef.h).
constexpr KeyAndSymbol kSpecialKeys[] = {
    {Qt::Key_Escape, 0xff1b},    {Qt::Key_Tab, 0xff09},        {Qt::Key_Backtab, 0xfe20},
    {Qt::Key_Backspace, 0xff08}, {Qt::Key_Return, 0xff0d},     {Qt::Key_Enter, 0xff8d},
    {Qt::Key_Insert, 0xff63},    {Qt::Key_Delete, 0xffff},     {Qt::Key_Pause, 0xff13},
    {Qt::Key_Print, 0xff61},     {Qt::Key_Home, 0xff50},       {Qt::Key_End, 0xff57},
    {Qt::Key_Left, 0xff51},      {Qt::Key_Up, 0xff52},         {Qt::Key_Right, 0xff53},
    {Qt::Key_Down, 0xff54},      {Qt::Key_PageUp, 0xff55},     {Qt::Key_PageDown, 0xff56},
    {Qt::Key_Shift, 0xffe1},     {Qt::Key_Control, 0xffe3},    {Qt::Key_Meta, 0xffeb},
    {Qt::Key_Alt, 0xffe9},       {Qt::Key_AltGr, 0xfe03},      {Qt::Key_CapsLock, 0xffe5},
    {Qt::Key_NumLock, 0xff7f},   {Qt::Key_ScrollLock, 0xff14}, {Qt::Key_Menu, 0xff67},
    {Qt::Key_Space, 0x20},
};

} // namespace

quint32 KeySymbolFor(const QKeyEvent &event)
{
    // On X11 the native virtual key is the keysym itself.
    if (event.nativeVirtualKey() != 0 && QGuiApplication::platformName() == u"xcb")
        return event.nativeVirtualKey();
    const int key = event.key();
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return quint32(0xffbe + (key - Qt::Key_F1));
    for (const KeyAndSymbol &special : kSpecialKeys)
        if (special.key == key)
            return special.keysym;
    const QString text = event.text();
    // One character (of one or two UTF-16 units), not a control character.
    const char32_t character = text.size() == 1                                ? text[0].unicode()
                               : text.size() == 2 && text[0].isHighSurrogate() ? text.toUcs4()[0]
                                                                               : 0;
    if (character < 0x20 || (character >= 0x7f && character < 0xa0)) {
        // Ctrl+letter gives a control character: the letter's keysym, as X11 has it.
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return quint32(key - Qt::Key_A + 'a');
        return 0;
    }
    // Latin-1 keysyms are their characters; the rest of Unicode is 0x01000000 + code point.
    return character < 0x100 ? quint32(character) : 0x01000000u | quint32(character);
}

} // namespace corvela
