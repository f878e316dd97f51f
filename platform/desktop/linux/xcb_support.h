#pragma once
// What the XCB parts of the student's desktop share: a reply freed with its holder, and a
// connection of their own to a named display with the screen that name asks for.

#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace corvela {

struct XcbFree
{
    void operator()(void *reply) const { std::free(reply); }
};
// An XCB reply or event, freed with the object.
template<typename T> using Reply = std::unique_ptr<T, XcbFree>;
template<typename T> Reply<T> TakeReply(T *reply)
{
    return Reply<T>(reply);
}

struct XcbDisplay
{
    xcb_connection_t *connection = nullptr; // never null: xcb_connection_has_error() tells
    const xcb_screen_t *screen = nullptr;   // the screen the name asks for; null on failure
};

// Opens the named display (":1", ":1.1"; empty: $DISPLAY). The caller disconnects.
inline XcbDisplay OpenXcbDisplay(const QString &displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    XcbDisplay display;
    display.connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (xcb_connection_has_error(display.connection))
        return display;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(display.connection));
    for (int i = 0; i < screenNumber && screens.rem > 1; ++i)
        xcb_screen_next(&screens);
    display.screen = screens.data;
    return display;
}

} // namespace corvela
