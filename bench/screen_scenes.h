#pragma once
// The scenes of the screen benchmarks on an X server of their own, and a marker window over
// them whose colour changes on request (the change whose way to a viewer is timed):
//
//   terminal  an xterm over the whole screen that scrolls a line every 20 ms
//   moving    the demo's moving picture over the whole screen
//   still     a still desktop with a small terminal whose clock ticks once a second

#include <QProcess>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace corvela::bench {

using namespace Qt::StringLiterals;

// A window of its own over the scene, whose colour changes on request.
class Marker
{
public:
    Marker(const QString &display, QRect area)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t values[] = {0xFF0000, 1};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root,
                          int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()),
                          uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                          values);
        xcb_map_window(m_connection, m_window);
        raise();
    }
    ~Marker() { xcb_disconnect(m_connection); }

    bool isValid() const { return xcb_connection_has_error(m_connection) == 0; }
    void raise()
    {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync();
    }
    void paint(bool red)
    {
        const uint32_t colour = red ? 0xFF0000 : 0x0000FF;
        xcb_change_window_attributes(m_connection, m_window, XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(m_connection, 0, m_window, 0, 0, 0, 0);
        xcb_flush(m_connection);
    }
    void sync()
    {
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window = 0;
};

// The scene's programs on the display.
inline std::unique_ptr<QProcess> StartScene(const QString &scene, const QString &display,
                                            const QString &home, const QString &movingPicture,
                                            const QString &label = u"PC"_s)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"HOME"_s, home);
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    process->setProcessEnvironment(environment);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    if (scene == u"moving") {
        process->start(movingPicture, {label});
    } else if (scene == u"terminal") {
        // A line every 20 ms, as a build or a log does; xterm draws what it got each round.
        process->start(u"xterm"_s,
                       {u"-geometry"_s, u"320x90+0+0"_s, u"-fa"_s, u"DejaVu Sans Mono"_s, u"-fs"_s,
                        u"10"_s, u"-e"_s, u"sh"_s, u"-c"_s,
                        u"i=0; while :; do i=$((i+1)); echo \"$i  $(date +%T.%N)  the quick "
                        "brown fox jumps over the lazy dog  0123456789 $i $i\"; sleep 0.02; "
                        "done"_s});
    } else {
        // A clock in a small terminal on a still desktop.
        process->start(u"xterm"_s,
                       {u"-geometry"_s, u"12x1+1700+20"_s, u"-e"_s, u"sh"_s, u"-c"_s,
                        u"while :; do printf '\\r%s' \"$(date +%T)\"; sleep 1; done"_s});
    }
    if (!process->waitForStarted(5000))
        return nullptr;
    return process;
}

} // namespace corvela::bench
