#include "platform/desktop/screen_damage.h"

#include "platform/desktop/linux/xcb_support.h"

#include <QSocketNotifier>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

// Rectangles kept one by one at most; beyond, their bounding box stands for them (a busy
// screen is compared tile by tile anyway, and a region of thousands of rectangles costs more
// than it saves).
constexpr int kMostRectangles = 256;

class XcbScreenDamage : public ScreenDamage
{
public:
    explicit XcbScreenDamage(const QString &displayName)
    {
        const XcbDisplay display = OpenXcbDisplay(displayName);
        m_connection = display.connection;
        if (!display.screen) {
            m_error = u"cannot open the display %1"_s.arg(displayName);
            return;
        }
        const xcb_query_extension_reply_t *extension =
            xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (!extension || !extension->present) {
            m_error = u"the X server has no Damage extension"_s;
            return;
        }
        m_firstEvent = extension->first_event;
        if (!TakeReply(xcb_damage_query_version_reply(
                m_connection,
                xcb_damage_query_version(m_connection, XCB_DAMAGE_MAJOR_VERSION,
                                         XCB_DAMAGE_MINOR_VERSION),
                nullptr))) {
            m_error = u"the X server's Damage extension does not answer"_s;
            return;
        }
        const xcb_screen_t *screen = display.screen;
        m_damage = xcb_generate_id(m_connection);
        // Every drawing's rectangle as it happens: nothing to acknowledge, nothing lost.
        xcb_damage_create(m_connection, m_damage, screen->root,
                          XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        // What the server reports of the screen as it was before (its whole area, on some
        // servers) comes in before the round trip's answer and is read past here: a new
        // watcher starts from the whole screen anyway.
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        m_notifier =
            new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &XcbScreenDamage::read);
        m_valid = true;
        read();
        m_region = QRegion(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    }

    ~XcbScreenDamage() override
    {
        delete m_notifier;
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool isValid() const override { return m_valid; }
    QString errorText() const override { return m_error; }

    std::optional<QRegion> take() override
    {
        if (m_valid)
            read(); // what came meanwhile, before the event loop got to it
        m_told = false;
        if (!m_valid)
            return std::nullopt;
        return std::exchange(m_region, QRegion());
    }

private:
    void read()
    {
        if (!m_valid)
            return;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == m_firstEvent + XCB_DAMAGE_NOTIFY) {
                const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(event);
                const QRect area(notify->area.x, notify->area.y, notify->area.width,
                                 notify->area.height);
                if (m_region.rectCount() >= kMostRectangles)
                    m_region = QRegion(m_region.boundingRect().united(area));
                else
                    m_region += area;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(m_connection)) {
            m_valid = false;
            m_error = u"the connection to the X server broke"_s;
            m_notifier->setEnabled(false);
        }
        if (!m_told && (!m_region.isEmpty() || !m_valid)) {
            m_told = true;
            emit damaged();
        }
    }

    xcb_connection_t *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    xcb_damage_damage_t m_damage = 0;
    uint8_t m_firstEvent = 0;
    bool m_valid = false;
    bool m_told = false;
    QString m_error;
    QRegion m_region;
};

} // namespace

std::unique_ptr<ScreenDamage> ScreenDamage::create(const QString &displayName)
{
    return std::make_unique<XcbScreenDamage>(displayName);
}

} // namespace corvela
