#pragma once
// Another client of an X server that fills rectangles on its root window, in white or black,
// and moves the pointer: a change on the screen, for tests of what watches the screen.

#include <QPoint>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

namespace corvela::testing {

class XPainter
{
public:
    explicit XPainter(const QString &display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        m_white = screen->white_pixel;
        m_black = screen->black_pixel;
        m_gc = xcb_generate_id(m_connection);
        xcb_create_gc(m_connection, m_gc, m_root, XCB_GC_FOREGROUND, &m_white);
    }
    ~XPainter() { xcb_disconnect(m_connection); }
    XPainter(const XPainter &) = delete;
    XPainter &operator=(const XPainter &) = delete;

    bool isValid() const { return xcb_connection_has_error(m_connection) == 0; }
    void fill(const QRect &area, bool white = true)
    {
        const uint32_t colour = white ? m_white : m_black;
        xcb_change_gc(m_connection, m_gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t rectangle{int16_t(area.x()), int16_t(area.y()),
                                        uint16_t(area.width()), uint16_t(area.height())};
        xcb_poly_fill_rectangle(m_connection, m_root, m_gc, 1, &rectangle);
        xcb_flush(m_connection);
    }
    // The pointer to this point of the screen.
    void warp(QPoint point)
    {
        xcb_warp_pointer(m_connection, XCB_NONE, m_root, 0, 0, 0, 0, int16_t(point.x()),
                         int16_t(point.y()));
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
    uint32_t m_white = 0;
    uint32_t m_black = 0;
    xcb_gcontext_t m_gc = 0;
};

} // namespace corvela::testing
