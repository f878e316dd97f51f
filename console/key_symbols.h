#pragma once
// The X keysym a key event of the teacher's stands for, for the control of a student's
// session: keys travel by keysym, so that the same character comes out whatever the layouts
// on either side. On X11 Qt gives the keysym the teacher's layout produced; elsewhere (and for
// events made by the program itself) it is worked out from the key and its text.

#include <QtGlobal>

class QKeyEvent;

namespace corvela {

// 0 when the key has no keysym we know.
quint32 KeySymbolFor(const QKeyEvent &event);

} // namespace corvela
