#include "platform/desktop/screen_pointer.h"

#include "platform/desktop/linux/xcb_support.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

// The server's cursor image as the viewer needs it: at most kMaxSide on either side, the pixels
// around the hotspot kept (that is where the pointer points; a huge cursor's far edges matter
// least), the hotspot moved along and kept inside.
PointerShape ShapeFrom(const xcb_xfixes_get_cursor_image_reply_t *reply)
{
    PointerShape shape;
    shape.serial = reply->cursor_serial;
    const int fullWidth = reply->width;
    const int fullHeight = reply->height;
    if (fullWidth == 0 || fullHeight == 0) {
        // A cursor of no pixels: the pointer is not to be seen.
        shape.image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        shape.image.fill(Qt::transparent);
        return shape;
    }
    const int width = std::min(fullWidth, PointerShape::kMaxSide);
    const int height = std::min(fullHeight, PointerShape::kMaxSide);
    const int left = std::clamp(int(reply->xhot) - width / 2, 0, fullWidth - width);
    const int top = std::clamp(int(reply->yhot) - height / 2, 0, fullHeight - height);
    // The pixels are 32-bit premultiplied ARGB values in this machine's byte order (the server
    // writes replies in the client's), which is exactly how QImage keeps this format.
    const uint32_t *pixels = xcb_xfixes_get_cursor_image_cursor_image(reply);
    shape.image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y)
        std::memcpy(shape.image.scanLine(y),
                    pixels + std::size_t(top + y) * std::size_t(fullWidth) + std::size_t(left),
                    std::size_t(width) * sizeof(uint32_t));
    shape.hotspot = QPoint(std::clamp(int(reply->xhot) - left, 0, width - 1),
                           std::clamp(int(reply->yhot) - top, 0, height - 1));
    return shape;
}

class XcbScreenPointer : public ScreenPointer
{
public:
    explicit XcbScreenPointer(const QString &displayName)
    {
        const XcbDisplay display = OpenXcbDisplay(displayName);
        m_connection = display.connection;
        if (!display.screen) {
            m_error = u"cannot open the display %1"_s.arg(displayName);
            return;
        }
        const xcb_query_extension_reply_t *extension =
            xcb_get_extension_data(m_connection, &xcb_xfixes_id);
        if (!extension || !extension->present) {
            m_error = u"the X server has no XFixes extension"_s;
            return;
        }
        m_firstEvent = extension->first_event;
        // The server answers XFixes requests of a client only after this; cursor events and
        // images came with version 2.
        const auto version = TakeReply(xcb_xfixes_query_version_reply(
            m_connection,
            xcb_xfixes_query_version(m_connection, XCB_XFIXES_MAJOR_VERSION,
                                     XCB_XFIXES_MINOR_VERSION),
            nullptr));
        if (!version) {
            m_error = u"the X server's XFixes extension does not answer"_s;
            return;
        }
        if (version->major_version < 2) {
            m_error = u"the X server's XFixes extension is too old for the pointer's shape"_s;
            return;
        }
        // The screen the display's name asks for (":0.1": the second).
        m_root = display.screen->root;
        xcb_xfixes_select_cursor_input(m_connection, m_root,
                                       XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        xcb_flush(m_connection);
        m_notifier =
            new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &XcbScreenPointer::readSocket);
        m_valid = true;
    }

    ~XcbScreenPointer() override
    {
        delete m_notifier;
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool isValid() const override { return m_valid; }
    QString errorText() const override { return m_error; }

    std::optional<QPoint> position() override
    {
        if (!m_valid)
            return std::nullopt;
        const auto pointer = TakeReply(xcb_query_pointer_reply(
            m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
        readQueued();
        if (!pointer)
            return std::nullopt;
        if (!pointer->same_screen)
            return std::nullopt;
        return QPoint(pointer->root_x, pointer->root_y);
    }

    std::optional<PointerShape> takeShape() override
    {
        // What came meanwhile, before the event loop got to it.
        if (m_valid && drain(xcb_poll_for_event))
            m_changed = true;
        m_told = false;
        if (!m_valid || !m_changed)
            return std::nullopt;
        const auto image = TakeReply(xcb_xfixes_get_cursor_image_reply(
            m_connection, xcb_xfixes_get_cursor_image(m_connection), nullptr));
        if (image)
            m_changed = false; // else the next call asks again
        readQueued();
        if (!image)
            return std::nullopt;
        if (xcb_xfixes_get_cursor_image_cursor_image_length(image.get()) <
            qint64(image->width) * image->height)
            return std::nullopt;
        // Back to the shape the caller has already (the pointer left a window and came back):
        // nothing new to show.
        if (m_sent && image->cursor_serial == m_lastSerial)
            return std::nullopt;
        m_sent = true;
        m_lastSerial = image->cursor_serial;
        return ShapeFrom(image.get());
    }

private:
    // Reads the events there are (next: xcb_poll_for_event for the socket's too,
    // xcb_poll_for_queued_event for those XCB has read already); true when the shape changed
    // among them.
    bool drain(xcb_generic_event_t *(*next)(xcb_connection_t *))
    {
        bool notified = false;
        while (xcb_generic_event_t *event = next(m_connection)) {
            // Errors (response type 0) are read past: a failed request answers for itself.
            if ((event->response_type & 0x7f) == m_firstEvent + XCB_XFIXES_CURSOR_NOTIFY)
                notified = true;
            std::free(event);
        }
        if (xcb_connection_has_error(m_connection)) {
            m_valid = false;
            m_error = u"the connection to the X server broke"_s;
            m_notifier->setEnabled(false);
        }
        return notified;
    }

    // The socket has data.
    void readSocket()
    {
        if (!m_valid || !drain(xcb_poll_for_event))
            return;
        m_changed = true;
        announce();
    }

    // After a round trip: XCB read the events that came before the answer into its queue,
    // where the socket notifier no longer sees them. The signal goes out from the event loop,
    // not from inside the caller's call.
    void readQueued()
    {
        if (!m_valid || !drain(xcb_poll_for_queued_event))
            return;
        m_changed = true;
        if (!m_told)
            QMetaObject::invokeMethod(this, &XcbScreenPointer::announce, Qt::QueuedConnection);
    }

    void announce()
    {
        if (m_valid && m_changed && !m_told) {
            m_told = true;
            emit shapeChanged();
        }
    }

    xcb_connection_t *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    uint8_t m_firstEvent = 0;
    bool m_valid = false;
    // A notify came since the shape was last read (and the first call reads it anyway).
    bool m_changed = true;
    // shapeChanged() emitted since the last takeShape().
    bool m_told = false;
    // A shape went to the caller; its serial.
    bool m_sent = false;
    quint32 m_lastSerial = 0;
    QString m_error;
};

} // namespace

std::unique_ptr<ScreenPointer> ScreenPointer::create(const QString &displayName)
{
    return std::make_unique<XcbScreenPointer>(displayName);
}

} // namespace corvela
