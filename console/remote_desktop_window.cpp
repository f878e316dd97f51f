#include "console/remote_desktop_window.h"

#include "console/console_core.h"

#include "ui_remote_desktop_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>

namespace corvela {

ScreenPicture::ScreenPicture(QWidget *parent) : QWidget(parent)
{
    // Everything is painted here: no background to clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ScreenPicture::setPicture(const QImage &picture)
{
    const QRect before = pictureRect();
    m_picture = picture;
    const QRect after = pictureRect();
    update(before == after ? after : rect());
}

QRect ScreenPicture::pictureRect() const
{
    if (m_picture.isNull())
        return {};
    QSize size = m_picture.size();
    if (size.width() > width() || size.height() > height())
        size.scale(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void ScreenPicture::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect target = pictureRect();
    if (target.isEmpty()) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    // The black around the picture, then the picture.
    const QRegion around = QRegion(event->rect()) - QRegion(target);
    for (const QRect &part : around)
        painter.fillRect(part, Qt::black);
    if (target.size() == m_picture.size()) {
        painter.drawImage(target.topLeft(), m_picture);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_picture);
    }
}

TFRemoteDesktop::TFRemoteDesktop(ConsoleCore &core, QWidget *parent)
    : QWidget(parent, Qt::Tool), m_ui(std::make_unique<Ui::TFRemoteDesktop>()), m_core(core)
{
    m_ui->setupUi(this);
    // Beside the console's window, not a reason to keep the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    m_ui->SBClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    m_ui->SBClose->hide();
    connect(m_ui->SBClose, &QToolButton::clicked, this, &QWidget::close);

    connect(&m_core, &ConsoleCore::viewerSetUp, this, &TFRemoteDesktop::SetUpViewer);
    connect(&m_core, &ConsoleCore::frameDecoded, this,
            [this](TComputer *, const QImage &frame) { ShowFrame(frame); });
    hide();
}

TFRemoteDesktop::~TFRemoteDesktop() = default;

const ScreenPicture &TFRemoteDesktop::screenPicture() const
{
    return *m_ui->IScreen;
}

bool TFRemoteDesktop::isFullScreenMode() const
{
    return windowFlags().testFlag(Qt::FramelessWindowHint);
}

void TFRemoteDesktop::ARemoteDesktopExecute(TComputer *computer)
{
    // Offline or no computer: nothing is sent and nothing is shown.
    m_core.StartScreen(computer, ConsoleCore::ScreenWatcher::Viewer);
}

void TFRemoteDesktop::SetUpViewer(TComputer *computer, int width, int height)
{
    setWindowTitle(computer->Name);
    m_computer = computer->Name;
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->size() : QSize(width, height);

    if (width == screenSize.width() && height == screenSize.height()) {
        // Full-screen mode: no border at all, covering the screen.
        m_windowModeSize = QSize();
        if (!isFullScreenMode()) {
            setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
            // (Changing the flags hides the window; it is shown again below.)
        }
        m_ui->SBClose->show();
        setGeometry(0, 0, width, height);
        // Asked of the window manager too, so that its panels do not stay on top.
        setWindowState(windowState() | Qt::WindowFullScreen);
    } else {
        if (isFullScreenMode() || !windowFlags().testFlag(Qt::Tool))
            setWindowFlags(Qt::Tool);
        setWindowState(windowState() & ~Qt::WindowFullScreen);
        m_ui->SBClose->hide();
        m_windowModeSize = QSize(width, height);
        fitWindow();
    }
    placeCloseButton();
    if (!isVisible())
        show();
    // Escape reaches the viewer without a click first.
    raise();
    activateWindow();
}

void TFRemoteDesktop::fitWindow()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (m_windowModeSize.isEmpty() || !screen)
        return;
    const QSize screenSize = screen->size();
    // The border as the window manager draws it now; none before the window was first shown,
    // so the fit is made again once the border is known (see moveEvent).
    const QRect outer = frameGeometry();
    const QSize border = outer.size() - size();
    m_fittedBorder = border;
    QSize client = m_windowModeSize;
    if (border.width() + client.width() > screenSize.width())
        client.setWidth(screenSize.width() - border.width());
    if (border.height() + client.height() > screenSize.height())
        client.setHeight(screenSize.height() - border.height());
    resize(client);
    const QSize outerSize = client + border;
    if (outer.left() + outerSize.width() > screenSize.width() ||
        outer.top() + outerSize.height() > screenSize.height())
        move(0, 0);
}

void TFRemoteDesktop::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // The window manager has framed the window: fitted again with its real border.
    if (!m_windowModeSize.isEmpty() && frameGeometry().size() - size() != m_fittedBorder)
        fitWindow();
}

void TFRemoteDesktop::ShowFrame(const QImage &frame)
{
    m_ui->IScreen->setPicture(frame);
}

void TFRemoteDesktop::FormClose()
{
    const QString name = std::exchange(m_computer, QString());
    if (name.isEmpty())
        return;
    // Sent on the computer's connection of now, if it has one (it may have reconnected).
    if (TComputer *computer = m_core.find(name))
        m_core.StopScreen(computer, ConsoleCore::ScreenWatcher::Viewer);
}

void TFRemoteDesktop::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TFRemoteDesktop::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        m_ui->SBClose->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFRemoteDesktop::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_ui->IScreen->setGeometry(rect());
    placeCloseButton();
}

void TFRemoteDesktop::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        const QString title = windowTitle();
        m_ui->retranslateUi(this);
        // The caption names the computer once one is shown.
        if (!m_computer.isEmpty())
            setWindowTitle(title);
    }
    QWidget::changeEvent(event);
}

void TFRemoteDesktop::placeCloseButton()
{
    QWidget *button = m_ui->SBClose;
    button->move(width() - button->width(), 0);
    button->raise();
}

} // namespace corvela
