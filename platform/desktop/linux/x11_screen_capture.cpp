#include "platform/desktop/screen_capture.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cerrno>
#include <cstdint>
#include <optional>

#include <sys/ipc.h>
#include <sys/shm.h>

// Xlib last: its macros (None, Bool, Status, ...) would clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

const QString kShmMethod = u"MIT-SHM"_s;
const QString kPlainMethod = u"XGetImage"_s;

Display *QtDisplay()
{
    if (!qGuiApp)
        return nullptr;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

QString ErrorText(Display *display, int code)
{
    char text[256] = {};
    XGetErrorText(display, code, text, int(sizeof text));
    return QString::fromLocal8Bit(text);
}

// Catches the X errors of the requests made while it lives, on one display, instead of the
// handler in place (Qt's ignores them, Xlib's own ends the process). Xlib reports the errors
// of its requests through the handler even on Qt's connection, where XCB owns the event
// queue. The handler is process-wide: traps are made and ended on one thread and never
// nested.
class ErrorTrap
{
public:
    explicit ErrorTrap(Display *display) : m_display(display)
    {
        s_current = this;
        m_previous = XSetErrorHandler(&ErrorTrap::handle);
    }
    ~ErrorTrap()
    {
        XSetErrorHandler(m_previous);
        s_current = nullptr;
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    // Requests that do not wait for a reply report their errors later: XSync() first.
    bool failed() const { return m_code != 0; }
    QString text() const { return ErrorText(m_display, m_code); }

private:
    static int handle(Display *display, XErrorEvent *event)
    {
        ErrorTrap *trap = s_current;
        if (trap && display == trap->m_display) {
            if (trap->m_code == 0)
                trap->m_code = event->error_code;
            return 0;
        }
        return trap && trap->m_previous ? trap->m_previous(display, event) : 0;
    }

    static inline ErrorTrap *s_current = nullptr;
    Display *m_display;
    XErrorHandler m_previous = nullptr;
    int m_code = 0;
};

class X11ScreenCapture final : public ScreenCapture
{
public:
    // own: a connection of the object's own, closed with it; null: Qt's connection.
    X11ScreenCapture(Display *own, QString openError)
        : m_own(own), m_openError(std::move(openError))
    {}

    ~X11ScreenCapture() override
    {
        dropShm();
        dropPlainImage();
        if (m_own)
            XCloseDisplay(m_own);
    }

    QRect primaryMonitor() override
    {
        Display *display = connection();
        if (!display)
            return {};
        const Window root = XDefaultRootWindow(display);
        ErrorTrap trap(display);
        // The screen's size from the server: Xlib's own copy of it is not kept up to date
        // on a connection whose events Qt reads.
        Window rootReturn = 0;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        const bool read =
            XGetGeometry(display, root, &rootReturn, &x, &y, &width, &height, &border, &depth) != 0;
        if (!read || trap.failed()) {
            m_error = u"The size of the screen could not be read: %1"_s.arg(
                trap.failed() ? trap.text() : u"no answer"_s);
            return {};
        }
        const QRect screen(0, 0, int(width), int(height));
        QRect monitor = screen;
        if (hasMonitors(display)) {
            int count = 0;
            if (XRRMonitorInfo *monitors = XRRGetMonitors(display, root, True, &count)) {
                const XRRMonitorInfo *chosen = count > 0 ? &monitors[0] : nullptr;
                for (int i = 0; i < count; ++i) {
                    if (monitors[i].primary) {
                        chosen = &monitors[i];
                        break;
                    }
                }
                if (chosen)
                    monitor = QRect(chosen->x, chosen->y, chosen->width, chosen->height);
                XRRFreeMonitors(monitors);
            }
        }
        // A monitor defined partly off the screen: only what the screen has can be read.
        monitor &= screen;
        if (monitor.isEmpty())
            m_error = u"The screen has no monitor to capture."_s;
        return monitor;
    }

    ScreenPixels capture(const QRect &area) override
    {
        Display *display = connection();
        if (!display)
            return {};
        if (!formatSupported(display))
            return {};
        if (area.isEmpty()) {
            m_error = u"Nothing to capture (%1 x %2)."_s.arg(area.width()).arg(area.height());
            return {};
        }
        QString shmFailure;
        if (m_useShm) {
            if (!m_shmImage || m_shmImage->width != area.width() ||
                m_shmImage->height != area.height()) {
                dropShm();
                if (!makeShm(display, area.size(), &shmFailure))
                    m_useShm = false; // the server cannot use our segments: plain from now on
            }
            if (m_shmImage) {
                ErrorTrap trap(display);
                if (XShmGetImage(display, XDefaultRootWindow(display), m_shmImage, area.x(),
                                 area.y(), XAllPlanes()) != 0 &&
                    !trap.failed()) {
                    m_method = kShmMethod;
                    return pixelsOf(m_shmImage);
                }
                shmFailure = trap.text();
            }
        }
        ScreenPixels pixels = capturePlain(display, area);
        if (!pixels.isNull() && m_shmImage) {
            // The plain request worked where the shared one failed: the server cannot write
            // into our segment any more.
            dropShm();
            m_useShm = false;
        } else if (pixels.isNull() && !shmFailure.isEmpty()) {
            m_error += u" (MIT-SHM: %1)"_s.arg(shmFailure);
        }
        return pixels;
    }

    QString errorText() const override { return m_error; }
    QString method() const override { return m_method; }

private:
    Display *connection()
    {
        Display *display = m_own ? m_own : (m_openError.isEmpty() ? QtDisplay() : nullptr);
        if (!display)
            m_error = m_openError.isEmpty()
                          ? u"The screen can be captured only on an X11 display."_s
                          : m_openError;
        return display;
    }

    static bool hasExtension(Display *display, const char *name)
    {
        int opcode = 0;
        int event = 0;
        int error = 0;
        return XQueryExtension(display, name, &opcode, &event, &error) != 0;
    }

    // RandR 1.5 or later: monitors.
    bool hasMonitors(Display *display)
    {
        if (!m_randrChecked) {
            m_randrChecked = true;
            int event = 0;
            int error = 0;
            int major = 0;
            int minor = 0;
            m_randr = XRRQueryExtension(display, &event, &error) != 0 &&
                      XRRQueryVersion(display, &major, &minor) != 0 &&
                      (major > 1 || (major == 1 && minor >= 5));
        }
        return m_randr;
    }

    // Pixels must come as B, G, R, X in memory: 24 or 32-bit TrueColor, 32 bits per pixel,
    // least significant byte first.
    bool formatSupported(Display *display)
    {
        if (!m_formatError) {
            const int screen = XDefaultScreen(display);
            const Visual *visual = XDefaultVisual(display, screen);
            const int depth = XDefaultDepth(display, screen);
            int bitsPerPixel = 0;
            int count = 0;
            if (XPixmapFormatValues *formats = XListPixmapFormats(display, &count)) {
                for (int i = 0; i < count; ++i)
                    if (formats[i].depth == depth)
                        bitsPerPixel = formats[i].bits_per_pixel;
                XFree(formats);
            }
            const bool supported = visual && visual->c_class == TrueColor &&
                                   (depth == 24 || depth == 32) && bitsPerPixel == 32 &&
                                   visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                                   visual->blue_mask == 0xff &&
                                   XImageByteOrder(display) == LSBFirst;
            m_formatError =
                supported
                    ? QString()
                    : u"The screen's pixel format is not supported (depth %1, %2 bits per "
                      "pixel): only 24 or 32-bit true colour with 32 bits per pixel."_s.arg(depth)
                          .arg(bitsPerPixel);
            m_useShm = hasExtension(display, "MIT-SHM") && XShmQueryExtension(display) != 0;
        }
        if (!m_formatError->isEmpty())
            m_error = *m_formatError;
        return m_formatError->isEmpty();
    }

    static ScreenPixels pixelsOf(const XImage *image)
    {
        return {reinterpret_cast<const uchar *>(image->data), image->width, image->height,
                image->bytes_per_line};
    }

    static bool bgrx(const XImage *image)
    {
        return image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    }

    // A shared image of size, its segment attached by the server.
    bool makeShm(Display *display, QSize size, QString *failure)
    {
        const int screen = XDefaultScreen(display);
        XImage *image = XShmCreateImage(
            display, XDefaultVisual(display, screen), unsigned(XDefaultDepth(display, screen)),
            ZPixmap, nullptr, &m_segment, unsigned(size.width()), unsigned(size.height()));
        if (!image || !bgrx(image)) {
            if (image)
                XDestroyImage(image);
            *failure = u"no shared image of %1 x %2"_s.arg(size.width()).arg(size.height());
            return false;
        }
        const size_t bytes = size_t(image->bytes_per_line) * size_t(image->height);
        m_segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (m_segment.shmid < 0) {
            *failure = qt_error_string(errno);
            XDestroyImage(image);
            return false;
        }
        void *address = shmat(m_segment.shmid, nullptr, 0);
        if (address == reinterpret_cast<void *>(std::intptr_t(-1))) {
            *failure = qt_error_string(errno);
            shmctl(m_segment.shmid, IPC_RMID, nullptr);
            XDestroyImage(image);
            return false;
        }
        m_segment.shmaddr = image->data = static_cast<char *>(address);
        m_segment.readOnly = False;
        bool attached = false;
        {
            ErrorTrap trap(display);
            attached = XShmAttach(display, &m_segment) != 0;
            XSync(display, False);
            attached = attached && !trap.failed();
            if (trap.failed())
                *failure = trap.text();
        }
        // Removed now, so that it goes when both sides have let go of it, however we end.
        shmctl(m_segment.shmid, IPC_RMID, nullptr);
        if (!attached) {
            XDestroyImage(image); // a shared image's destructor leaves the pixels alone
            shmdt(address);
            m_segment = {};
            return false;
        }
        m_shmImage = image;
        m_shmDisplay = display;
        return true;
    }

    void dropShm()
    {
        if (!m_shmImage)
            return;
        // After a loss of Qt's connection the display is not used any more.
        if (Display *display = m_own ? m_own : QtDisplay(); display == m_shmDisplay) {
            ErrorTrap trap(display);
            XShmDetach(display, &m_segment);
            XSync(display, False);
        }
        XDestroyImage(m_shmImage);
        shmdt(m_segment.shmaddr);
        m_shmImage = nullptr;
        m_shmDisplay = nullptr;
        m_segment = {};
    }

    ScreenPixels capturePlain(Display *display, const QRect &area)
    {
        dropPlainImage();
        XImage *image = nullptr;
        {
            ErrorTrap trap(display);
            image =
                XGetImage(display, XDefaultRootWindow(display), area.x(), area.y(),
                          unsigned(area.width()), unsigned(area.height()), XAllPlanes(), ZPixmap);
            if (!image || trap.failed()) {
                m_error = u"The screen could not be read: %1"_s.arg(trap.failed() ? trap.text()
                                                                                  : u"no image"_s);
                if (image)
                    XDestroyImage(image);
                return {};
            }
        }
        if (!bgrx(image)) {
            m_error = u"The screen's image has %1 bits per pixel; 32 are needed."_s.arg(
                image->bits_per_pixel);
            XDestroyImage(image);
            return {};
        }
        m_plainImage = image;
        m_method = kPlainMethod;
        return pixelsOf(image);
    }

    void dropPlainImage()
    {
        if (m_plainImage)
            XDestroyImage(m_plainImage);
        m_plainImage = nullptr;
    }

    Display *m_own = nullptr;
    QString m_openError;
    QString m_error;
    QString m_method;
    std::optional<QString> m_formatError; // set once the display's format has been checked
    bool m_randrChecked = false;
    bool m_randr = false;
    bool m_useShm = false;
    XShmSegmentInfo m_segment{};
    XImage *m_shmImage = nullptr;
    Display *m_shmDisplay = nullptr; // the connection the segment is attached on
    XImage *m_plainImage = nullptr;
};

} // namespace

std::unique_ptr<ScreenCapture> CreateScreenCapture()
{
    return std::make_unique<X11ScreenCapture>(nullptr, QString());
}

std::unique_ptr<ScreenCapture> CreateScreenCapture(const QString &displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    Display *display = XOpenDisplay(name.constData());
    return std::make_unique<X11ScreenCapture>(
        display, display ? QString() : u"The display %1 could not be opened."_s.arg(displayName));
}

} // namespace corvela
