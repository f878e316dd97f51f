#pragma once
// The teacher's pointer, buttons, wheel and keys, played into the student's session as if
// typed there (XTest), through a connection of its own to the X server. The student's own
// keyboard and mouse keep working meanwhile.
//
// Keys come as X keysyms, never as key codes: the teacher's layout and the student's may
// differ (Czech, English), and a keysym types the same character under either. A keysym the
// student's keymap has on level 1 or 2 of the active group is typed on its key (Shift pressed
// or let go around it as that level needs, and restored after); one it does not have at all
// is typed on a spare key code that is mapped to it for the moment and given back once let
// go. Modifier keysyms (Shift, Control, Alt, Super, AltGr) press their own keys.
//
// Not shared between threads: use it on the thread that made it.

#include <QPoint>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace corvela {

class InputInjector
{
public:
    virtual ~InputInjector() = default;

    // Plays into the named display (":1"; empty: $DISPLAY). Always an object: isValid()
    // tells whether it can (the server has XTest and answers).
    static std::unique_ptr<InputInjector> create(const QString &displayName = {});

    virtual bool isValid() const = 0;
    virtual QString errorText() const = 0;

    // The pointer to this point of the screen (clamped to the screen).
    virtual bool movePointer(QPoint position) = 0;
    // Button 1 (left), 2 (middle), 3 (right), 4/5 (wheel up/down), 6/7 (wheel left/right);
    // false for any other number.
    virtual bool button(int number, bool down) = 0;
    // A key by keysym, pressed or let go. Letting go of a keysym lets go of the key its press
    // used, whatever the keymap became meanwhile; letting go of one never pressed does
    // nothing. False for keysym 0 or a keysym that cannot be typed.
    virtual bool key(quint32 keysym, bool down) = 0;
    // Lets go of every key and button pressed here and not yet let go, and gives back the
    // spare key codes (control ends, the link goes).
    virtual void releaseAll() = 0;
};

} // namespace corvela
