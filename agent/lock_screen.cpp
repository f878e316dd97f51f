#include "agent/lock_screen.h"

#include "platform/desktop/lock_guard.h"
#include "ui_lock_screen.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QSessionManager>
#include <QSvgRenderer>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

const QString kBuiltInBackground = u":/agent/backgrounds/lock.svg"_s;
constexpr int kTimer1Ms = 500;
constexpr int kTWaitMs = 120;
constexpr int kMargin = 16;
constexpr int kMenuButtonBottomGap = 24;
// The status label and the exit button at the top left of the primary monitor.
constexpr QPoint kStatusAt(16, 24);
constexpr QPoint kExitAt(16, 64);

// Picture formats with a reader here, by file extension.
bool IsRasterExtension(const QString &ext)
{
    static const QStringList kKnown{u"bmp"_s, u"ico"_s, u"jpg"_s, u"jpeg"_s, u"gif"_s, u"png"_s};
    return kKnown.contains(ext);
}

// The application's palette with every role set explicitly, so that panels on the black form
// do not take its black for their own.
QPalette PanelPalette()
{
    const QPalette app = QApplication::palette();
    QPalette panel = app;
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            if (r != QPalette::NoRole)
                panel.setBrush(g, r, app.brush(g, r));
        }
    }
    return panel;
}

// A plain window with the lock's background over a further X screen: above the other windows,
// not managed by the window manager, never taking the focus.
class LockCover : public QWidget
{
public:
    using Painter = std::function<void(QPainter &, QSize)>;
    explicit LockCover(Painter painter)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus),
          m_painter(std::move(painter))
    {
        setObjectName(u"LockCover"_s);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        m_painter(painter, size());
    }
    void closeEvent(QCloseEvent *event) override { event->ignore(); }

private:
    Painter m_painter;
};

QImage RenderSvg(QSvgRenderer &renderer, QSize size)
{
    if (size.isEmpty())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

} // namespace

TFCorvela::TFCorvela(PowerControl &power, LockGuard &guard, bool adminSwitch, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::X11BypassWindowManagerHint),
      m_power(power), m_guard(guard), m_ui(std::make_unique<Ui::TFCorvela>())
{
    m_ui->setupUi(this);
    setObjectName(u"TFCorvela"_s);
    m_background.svgFile = kBuiltInBackground;
    m_background.layout = Layout::Stretch;

    styleForm();
    setUpControls(adminSwitch);
    startTimers();
    followApplication();
    followScreenChanges();
    handOverToGuard();
    placeControls();
}

// Black behind everything, the status line in yellow on dark red, the panels in their colours,
// and the waiting animation's frames drawn once.
void TFCorvela::styleForm()
{
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    QFont statusFont = m_ui->LStatus->font();
    statusFont.setFamily(u"Tahoma"_s);
    statusFont.setPixelSize(16);
    m_ui->LStatus->setFont(statusFont);
    QPalette status = m_ui->LStatus->palette();
    status.setColor(QPalette::WindowText, Qt::yellow);
    status.setColor(QPalette::Window, QColor(0x80, 0x00, 0x00));
    m_ui->LStatus->setPalette(status);
    m_ui->LStatus->setAutoFillBackground(true);
    m_ui->LStatus->hide();

    QFont waitFont = m_ui->PWait->font();
    waitFont.setFamily(u"Tahoma"_s);
    waitFont.setPixelSize(11);
    waitFont.setBold(true);
    m_ui->PWait->setFont(waitFont);
    m_ui->PWait->setAutoFillBackground(true);
    m_ui->PWait->setPalette(PanelPalette());
    m_ui->PShutdownMenu->setPalette(PanelPalette());

    // The waiting frames, drawn once on the panel's colour.
    const QColor waitBack = m_ui->PWait->palette().color(QPalette::Window);
    for (int i = 0; i < kFrameCount; ++i) {
        QPixmap frame(32, 32);
        frame.fill(waitBack);
        QPainter painter(&frame);
        QSvgRenderer(u":/agent/wait/wait%1.svg"_s.arg(i)).render(&painter);
        painter.end();
        m_waitFrames.append(frame);
    }
    m_ui->PBWait->installEventFilter(this);
    // Each frame covers the box: nothing beneath it is painted again with every frame.
    m_ui->PBWait->setAttribute(Qt::WA_OpaquePaintEvent);
}

void TFCorvela::setUpControls(bool adminSwitch)
{
    m_ui->SBShutdownMenu->setIcon(QIcon(u":/agent/glyphs/control_panel.svg"_s));
    m_ui->SBShutdown->setIcon(QIcon(u":/agent/glyphs/shutdown.svg"_s));
    m_ui->SBReboot->setIcon(QIcon(u":/agent/glyphs/reboot.svg"_s));
    m_ui->SBLogOff->setIcon(QIcon(u":/agent/glyphs/logoff.svg"_s));
    m_ui->PShutdownMenu->hide();
    m_ui->PWebBrowser->hide();
    // Over the web page, the screen the teacher shows (see BeginShow).
    m_showPanel = new QWidget(this);
    m_showPanel->setObjectName(u"PShow"_s);
    m_showPanel->setAutoFillBackground(true);
    QPalette black = m_showPanel->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_showPanel->setPalette(black);
    m_showPanel->hide();
    m_ui->SBX->setVisible(adminSwitch);

    connect(m_ui->SBShutdownMenu, &QToolButton::clicked, this,
            [this] { m_ui->PShutdownMenu->setVisible(m_ui->PShutdownMenu->isHidden()); });
    connect(m_ui->SBShutdown, &QToolButton::clicked, this,
            [this] { RunPowerAction(PowerAction::ShutDown); });
    connect(m_ui->SBReboot, &QToolButton::clicked, this,
            [this] { RunPowerAction(PowerAction::Restart); });
    connect(m_ui->SBLogOff, &QToolButton::clicked, this,
            [this] { RunPowerAction(PowerAction::LogOff); });
    connect(m_ui->SBX, &QPushButton::clicked, this, &TFCorvela::quitRequested);
    m_ui->Image->installEventFilter(this);
}

void TFCorvela::startTimers()
{
    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(u"Timer1"_s);
    m_timer1->setInterval(kTimer1Ms);
    // X reports what happens to the lock; only a grab that another client keeps from us has
    // no event, so it is retried here.
    connect(m_timer1, &QTimer::timeout, this, [this] {
        if (isVisible() && !m_guard.isEngaged())
            reassertLock();
    });
    m_timer1->start();
    m_twait = new QTimer(this);
    m_twait->setObjectName(u"TWait"_s);
    m_twait->setInterval(kTWaitMs);
    connect(m_twait, &QTimer::timeout, this, &TFCorvela::TWaitTimer);
    m_twait->start();
}

// What the application and the session manager say: the lock leaving the front, the session
// ending, the program quitting.
void TFCorvela::followApplication()
{
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive)
                    AppEventsDeactivate();
            });
    // The session may always end: agree at once and never ask to be restored (autostart
    // starts the agent at the next logon).
    connect(qApp, &QGuiApplication::commitDataRequest, this, &TFCorvela::commitData,
            Qt::DirectConnection);
    connect(qApp, &QGuiApplication::saveStateRequest, this, &TFCorvela::commitData,
            Qt::DirectConnection);
    // A Quit event (QCoreApplication::quit, or the session manager ending the session) asks
    // every window to close; this one must not refuse then.
    qApp->installEventFilter(this);
}

void TFCorvela::followScreenChanges()
{
    // Monitors and X screens that come, go or change size while locked are covered at once.
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &TFCorvela::followScreens);
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        connect(screen, &QScreen::geometryChanged, this, &TFCorvela::followScreens);
        followScreens();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &TFCorvela::followScreens);
    for (QScreen *screen : QGuiApplication::screens())
        connect(screen, &QScreen::geometryChanged, this, &TFCorvela::followScreens);
}

// The guard reports a lock window that was taken away and the front that was lost.
void TFCorvela::handOverToGuard()
{
    LockGuard::Handlers handlers;
    handlers.windowLost = [this](QWidget *window) {
        renewWindow(window);
    };
    handlers.frontLost = [this] {
        reassertLock();
    };
    handlers.areaChanged = [this] {
        followScreens();
    };
    m_guard.setHandlers(std::move(handlers));
}

TFCorvela::~TFCorvela()
{
    m_guard.setHandlers({});
    m_guard.setCoverWindows({});
}

void TFCorvela::LockScreen()
{
    m_lockWanted = true;
    m_ui->PWebBrowser->hide();
    coverScreen();
}

void TFCorvela::coverScreen()
{
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        if (QWindow *window = windowHandle())
            window->setScreen(screen);
    }
    // The whole X screen, not a monitor: no window state the window manager would size.
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen));
    setGeometry(lockArea());
    show();
    updateCovers();
    takeInput();
}

void TFCorvela::UnlockScreen()
{
    m_lockWanted = false;
    m_ui->PWebBrowser->hide();
    // The screen shown to the class stays in front until the show ends.
    if (!m_showing)
        uncoverScreen();
}

void TFCorvela::BeginShow()
{
    m_showing = true;
    m_showPanel->show();
    m_showPanel->raise();
    if (isVisible())
        takeInput();
    else
        coverScreen();
}

void TFCorvela::EndShow()
{
    if (!std::exchange(m_showing, false))
        return;
    m_showPanel->hide();
    if (!m_lockWanted)
        uncoverScreen();
}

QWidget *TFCorvela::showPanel() const
{
    return m_showPanel;
}

void TFCorvela::uncoverScreen()
{
    hide();
    m_guard.release();
    updateCovers();
    noteGrabs();
}

void TFCorvela::takeInput()
{
    raise();
    activateWindow();
    m_guard.forceForeground(this);
    m_guard.engage(this);
    noteGrabs();
}

QList<QWidget *> TFCorvela::coverWindows() const
{
    QList<QWidget *> covers;
    for (const auto &cover : m_covers)
        covers.append(cover.get());
    return covers;
}

void TFCorvela::noteGrabs()
{
    bool held = m_inputHeld;
    if (!isVisible() || m_guard.isEngaged())
        held = true;
    else if (m_guard.grabRefused())
        held = false;
    if (held != m_inputHeld) {
        m_inputHeld = held;
        emit inputHeldChanged(held);
    }
}

void TFCorvela::renewWindow(QWidget *window)
{
    if (!isVisible())
        return;
    if (window != this) {
        updateCovers();
        return;
    }
    // Destroyed by another client: a new native window, shown and holding the input again.
    m_renewing = true;
    destroy();
    create();
    show();
    m_renewing = false;
    FormShow();
    takeInput();
}

void TFCorvela::followScreens()
{
    // Screens are added and removed in steps: look once they have settled.
    if (m_screensPending)
        return;
    m_screensPending = true;
    QTimer::singleShot(0, this, [this] {
        m_screensPending = false;
        if (!isVisible())
            return;
        FormShow();
        updateCovers();
        reassertLock();
    });
}

void TFCorvela::updateCovers()
{
    m_covers.clear();
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (isVisible() && primary) {
        // The lock covers its whole X screen (where it knows it, else the primary monitor and
        // the monitors inside it); each further X screen gets one cover over its whole root
        // window (or one per monitor where that is unknown).
        const QRect lock = geometry();
        const QList<QScreen *> siblings = primary->virtualSiblings();
        QList<QScreen *> covered = siblings;
        if (!m_coversRoot)
            covered = {QGuiApplication::primaryScreen()};
        for (QScreen *screen : QGuiApplication::screens()) {
            if (covered.contains(screen) ||
                (siblings.contains(screen) && lock.contains(screen->geometry())))
                continue;
            auto cover = std::make_unique<LockCover>(
                [this](QPainter &painter, QSize size) { drawBackground(painter, size); });
            cover->setScreen(screen);
            QRect area = screen->geometry();
            if (!siblings.contains(screen)) {
                cover->winId();
                if (const QRect root = m_guard.rootArea(cover.get()); !root.isNull()) {
                    area = root;
                    covered += screen->virtualSiblings();
                }
            }
            cover->setGeometry(area);
            cover->show();
            cover->raise();
            m_covers.push_back(std::move(cover));
        }
    }
    m_guard.setCoverWindows(coverWindows());
}

QRect TFCorvela::lockArea()
{
    const QRect root = m_guard.rootArea(this);
    m_coversRoot = !root.isNull();
    if (m_coversRoot)
        return root;
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : geometry();
}

QRect TFCorvela::primaryArea() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!m_coversRoot)
        return rect();
    const QRect area =
        screen ? screen->geometry().translated(-geometry().topLeft()).intersected(rect()) : QRect();
    return area.isEmpty() ? rect() : area;
}

void TFCorvela::SetStatus(const QString &text)
{
    m_ui->LStatus->setText(u' ' + text + u' ');
    m_ui->LStatus->adjustSize();
    m_ui->LStatus->setVisible(!text.isEmpty());
}

QString TFCorvela::statusText() const
{
    return m_ui->LStatus->text();
}

void TFCorvela::connectedToTeacher()
{
    if (m_waitShown) {
        m_twait->stop();
        m_ui->PWait->hide();
        m_waitShown = false;
    }
    m_ui->PShutdownMenu->hide();
    m_ui->SBShutdownMenu->hide();
}

void TFCorvela::disconnectedFromTeacher()
{
    m_ui->SBShutdownMenu->show();
}

void TFCorvela::setWallpaper(const QString &file, const QString &style)
{
    m_wallpaperFile = file;
    m_wallpaperStyle = style;
}

void TFCorvela::LoadSettings(const QString &background, bool shutdownAllowed)
{
    if (!background.isEmpty())
        LoadBackground(background, false, false);
    else
        LoadBackground(m_wallpaperFile, m_wallpaperStyle == u"1", m_wallpaperStyle == u"2");
    m_ui->SBShutdownMenu->setVisible(shutdownAllowed);
}

void TFCorvela::LoadBackground(const QString &file, bool tile, bool stretch)
{
    const QFileInfo info(file);
    if (file.isEmpty() || !info.exists())
        return;
    Background next;
    next.layout = tile ? Layout::Tile : (stretch ? Layout::Stretch : Layout::Centre);
    const QString ext = info.suffix().toLower();
    QString error;
    if (ext == u"svg") {
        QSvgRenderer renderer(file);
        if (!renderer.isValid()) {
            error = u"not a valid SVG picture"_s;
        } else {
            next.svgFile = file;
            next.picture = RenderSvg(renderer, renderer.defaultSize());
        }
    } else if (ext == u"emf" || ext == u"wmf") {
        error = u"no reader for Windows metafiles on this system"_s;
    } else if (IsRasterExtension(ext)) {
        QImageReader reader(file, ext.toLatin1());
        reader.setAutoDetectImageFormat(false);
        next.picture = reader.read();
        if (next.picture.isNull())
            error = reader.errorString();
    } else {
        error = u"unknown picture format"_s;
    }
    if (!error.isEmpty()) {
        emit logError(
            u"Cannot load the picture %1: %2"_s.arg(QDir::toNativeSeparators(file), error));
        return;
    }
    m_background = std::move(next);
    renderBackground();
}

bool TFCorvela::ShutdownAllowedBySetting(const QString &value)
{
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && value.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && value.at(end - 1).unicode() <= 32)
        --end;
    QString v = value.mid(begin, end - begin);
    for (QChar &c : v)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    return v != u"DISABLE";
}

bool TFCorvela::RunPowerAction(PowerAction action)
{
    return m_power.request(action, true);
}

QWidget *TFCorvela::webBrowserPanel() const
{
    return m_ui->PWebBrowser;
}

void TFCorvela::reassertLock()
{
    if (!isVisible())
        return;
    // Re-take the grabs (they fail while another client holds a grab, and a popup of our own
    // takes them for a while), also while the X server's screen saver is on.
    if (!QApplication::activePopupWidget()) {
        m_guard.engage(this);
        noteGrabs();
    }
    if (m_guard.foregroundIsScreenSaver())
        return;
    for (const auto &cover : m_covers) {
        if (cover->isHidden())
            cover->show();
        cover->raise();
    }
    if (m_guard.foregroundIsOwnProcess())
        return;
    QWidget *target = this;
    if (m_ui->PWebBrowser->isVisible()) {
        // A dialog opened by the page stays usable.
        if (QWidget *modal = QApplication::activeModalWidget())
            target = modal;
    }
    m_guard.forceForeground(target);
}

void TFCorvela::TWaitTimer()
{
    if (m_ui->PWait->isHidden())
        return;
    if (m_waitCounter < kFrameCount - 1)
        ++m_waitCounter;
    else
        m_waitCounter = 2 - kFrameCount;
    m_ui->PBWait->update();
}

void TFCorvela::PBWaitPaint()
{
    QPainter painter(m_ui->PBWait);
    painter.drawPixmap(0, 0, m_waitFrames.at(std::abs(m_waitCounter)));
}

void TFCorvela::FormShow()
{
    const QRect area = lockArea();
    if (geometry() != area)
        setGeometry(area);
    // The monitors may have changed without the window's size.
    placeControls();
}

void TFCorvela::placeControls()
{
    m_ui->Image->setGeometry(rect());
    // The controls on the primary monitor, wherever it lies in the window.
    const QRect area = primaryArea();
    m_ui->PWebBrowser->setGeometry(area);
    m_showPanel->setGeometry(area);
    m_ui->LStatus->move(area.topLeft() + kStatusAt);
    m_ui->SBX->move(area.topLeft() + kExitAt);
    QWidget *menuButton = m_ui->SBShutdownMenu;
    menuButton->move(area.x() + kMargin,
                     area.bottom() + 1 - kMenuButtonBottomGap - menuButton->height());
    m_ui->PShutdownMenu->move(area.x() + kMargin, menuButton->y() - m_ui->PShutdownMenu->height());
    QWidget *wait = m_ui->PWait;
    wait->move(area.x() + (area.width() - wait->width()) / 2,
               area.y() + (area.height() - wait->height()) / 2);
    renderBackground();
}

void TFCorvela::renderBackground()
{
    // The background is drawn when the window paints: the window's own buffer is the one
    // full-screen copy of it the program keeps.
    m_svg.reset();
    if (!m_background.svgFile.isEmpty())
        m_svg = std::make_unique<QSvgRenderer>(m_background.svgFile);
    m_ui->Image->update();
}

void TFCorvela::drawBackground(QPainter &painter, QSize size) const
{
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage &picture = m_background.picture;
    const auto draw = [&](const QRect &target) {
        if (m_svg)
            m_svg->render(&painter, target);
        else
            painter.drawImage(target, picture);
    };
    switch (m_background.layout) {
    case Layout::Tile: {
        // The picture at its natural size at the top left, repeated column by column and row
        // by row until the area is covered. An empty picture leaves the area black.
        const int w = picture.width();
        const int h = picture.height();
        if (w <= 0 || h <= 0)
            break;
        for (int x = 0; x < size.width(); x += w)
            for (int y = 0; y < size.height(); y += h)
                painter.drawImage(x, y, picture);
        break;
    }
    case Layout::Stretch:
        draw(QRect(QPoint(0, 0), size));
        break;
    case Layout::Centre: {
        QSize shown = picture.size();
        if (shown.isEmpty())
            break;
        if (shown.width() > size.width() || shown.height() > size.height())
            shown = shown.scaled(size, Qt::KeepAspectRatio);
        draw(QRect(QPoint((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2),
                   shown));
        break;
    }
    }
}

void TFCorvela::commitData(QSessionManager &manager)
{
    manager.setRestartHint(QSessionManager::RestartNever);
}

void TFCorvela::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (QWindow *window = windowHandle())
        window->installEventFilter(this);
    FormShow();
    // The window is mapped a moment after show(): take the input then instead of waiting for
    // the next check.
    QTimer::singleShot(50, this, [this] {
        if (isVisible()) {
            m_guard.engage(this);
            m_guard.forceForeground(this);
            noteGrabs();
        }
    });
    if (!m_renewing)
        emit formShown();
}

void TFCorvela::hideEvent(QHideEvent *event)
{
    if (!m_renewing) {
        m_guard.release();
        noteShown(false);
    }
    QWidget::hideEvent(event);
}

void TFCorvela::noteShown(bool shown)
{
    if (shown == m_lockShown)
        return;
    m_lockShown = shown;
    emit lockShownChanged(shown);
}

void TFCorvela::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeControls();
}

void TFCorvela::closeEvent(QCloseEvent *event)
{
    // Alt+F4 and the window manager's close do nothing; only the application's end closes.
    if (m_appQuitting)
        event->accept();
    else
        event->ignore();
}

void TFCorvela::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        m_ui->retranslateUi(this);
    QWidget::changeEvent(event);
}

bool TFCorvela::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose) {
        // Mapped and on the screen (an unmap by someone else is healed by the guard and
        // changes nothing here).
        if (isVisible() && windowHandle()->isExposed())
            QTimer::singleShot(0, this, [this] { noteShown(isVisible()); });
        return false;
    }
    if (watched == qApp) {
        if (event->type() == QEvent::Quit) {
            m_appQuitting = true;
            // Windows close while the Quit event is handled; should the quit be turned down
            // after all, the lock refuses closing again.
            QTimer::singleShot(0, this, [this] { m_appQuitting = false; });
        }
        return false;
    }
    if (watched == m_ui->PBWait && event->type() == QEvent::Paint) {
        PBWaitPaint();
        return true;
    }
    if (watched == m_ui->Image && event->type() == QEvent::Paint) {
        QPainter painter(m_ui->Image);
        painter.setClipRegion(static_cast<QPaintEvent *>(event)->region());
        drawBackground(painter, m_ui->Image->size());
        return true;
    }
    if (watched == m_ui->Image && event->type() == QEvent::MouseButtonPress)
        m_ui->PShutdownMenu->hide();
    return QWidget::eventFilter(watched, event);
}

} // namespace corvela
