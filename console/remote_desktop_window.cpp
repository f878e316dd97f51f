#include "console/remote_desktop_window.h"

#include "console/console_core.h"
#include "console/key_symbols.h"
#include "wire/protocol.h"

#include "ui_remote_desktop_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QWheelEvent>

using namespace Qt::StringLiterals;

namespace corvela {

TFRemoteDesktop::TFRemoteDesktop(ConsoleCore &core, QWidget *parent)
    : QWidget(parent, Qt::Tool), m_ui(std::make_unique<Ui::TFRemoteDesktop>()), m_core(core),
      m_controlButton(new QToolButton(this))
{
    m_ui->setupUi(this);
    // Keys reach the viewer (and, in control, the student) without a click first.
    setFocusPolicy(Qt::StrongFocus);
    m_controlButton->setObjectName(u"SBControl"_s);
    m_controlButton->setCheckable(true);
    m_controlButton->setFocusPolicy(Qt::NoFocus);
    m_controlButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(m_controlButton, &QToolButton::toggled, this, &TFRemoteDesktop::setControlling);
    // Moves of the pointer go out at most 60 times a second, the last one always.
    m_pointerTimer.setInterval(16);
    connect(&m_pointerTimer, &QTimer::timeout, this, [this] {
        if (m_pointerDue.x() < 0)
            m_pointerTimer.stop();
        else
            sendPointerNow();
    });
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
    connect(&m_core, &ConsoleCore::pointerChanged, this,
            [this](TComputer *, QPoint position, bool moved, const QImage &shape, QPoint hotspot) {
                // As the frames: the first comes before the viewer is set up.
                if (!shape.isNull())
                    m_ui->IScreen->setPointerShape(shape, hotspot);
                if (moved)
                    m_ui->IScreen->setPointerPosition(position);
            });
    // The title's state, and whether control is possible, follow the list.
    const auto listChanged = [this] {
        updateTitle();
        updateControlButton();
    };
    connect(&m_core.list(), &QAbstractItemModel::dataChanged, this, listChanged);
    connect(&m_core.list(), &QAbstractItemModel::modelReset, this, listChanged);
    connect(&m_core.list(), &QAbstractItemModel::rowsRemoved, this, listChanged);
    m_ui->IScreen->installEventFilter(this);
    updateControlButton();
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

QKeySequence TFRemoteDesktop::controlShortcut()
{
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C);
}

TComputer *TFRemoteDesktop::viewed() const
{
    return m_computer.isEmpty() ? nullptr : m_core.find(m_computer);
}

void TFRemoteDesktop::updateTitle()
{
    const TComputer *computer = viewed();
    if (!computer)
        return;
    setWindowTitle(
        m_controlling
            ? tr("%1 - %2 - controlling").arg(computer->Name, ConsoleCore::StatusText(*computer))
            : tr("%1 - %2").arg(computer->Name, ConsoleCore::StatusText(*computer)));
}

void TFRemoteDesktop::updateControlButton()
{
    const TComputer *computer = viewed();
    const QString shortcut = controlShortcut().toString(QKeySequence::NativeText);
    m_controlButton->setText(tr("Control"));
    if (!m_core.classroomMode()) {
        m_controlButton->setEnabled(false);
        m_controlButton->setToolTip(
            tr("Control needs classroom mode: on the open link anyone on the network could "
               "pretend to be this console."));
    } else if (computer && (!computer->online() || !m_core.isLive(computer))) {
        m_controlButton->setEnabled(false);
        m_controlButton->setToolTip(
            computer->online()
                ? tr("This computer cannot be controlled: its agent does not stream its screen "
                     "live.")
                : tr("This computer cannot be controlled: it is offline."));
    } else {
        m_controlButton->setEnabled(true);
        m_controlButton->setToolTip(
            m_controlling ? tr("Watch only: give the keyboard and mouse back (%1)").arg(shortcut)
                          : tr("Control this computer's keyboard and mouse (%1)").arg(shortcut));
    }
    if (m_controlling && !m_controlButton->isEnabled())
        setControlling(false);
    m_controlButton->adjustSize();
    placeCloseButton();
}

void TFRemoteDesktop::setControlling(bool on)
{
    if (on && !m_controlButton->isEnabled())
        on = false;
    if (on == m_controlling) {
        m_controlButton->setChecked(on);
        return;
    }
    if (!on)
        releaseHeld();
    m_controlling = on;
    m_controlButton->setChecked(on);
    m_ui->IScreen->setMouseTracking(on);
    m_wheel = QPoint();
    m_pointerSent = QPoint(-1, -1);
    updateTitle();
    updateControlButton();
}

bool TFRemoteDesktop::sendControl(QStringView command, const QString &argument)
{
    TComputer *computer = viewed();
    return computer && m_core.SendCommand(computer, command, argument);
}

void TFRemoteDesktop::releaseHeld()
{
    m_pointerTimer.stop();
    m_pointerDue = QPoint(-1, -1);
    if (m_heldKeys.isEmpty() && m_heldButtons.isEmpty() && !m_controlling)
        return;
    m_heldKeys.clear();
    m_heldButtons.clear();
    sendControl(Command::LVFREE, {});
}

void TFRemoteDesktop::sendPointerNow()
{
    if (m_pointerDue.x() < 0 || m_pointerDue == m_pointerSent)
        return;
    m_pointerSent = m_pointerDue;
    sendControl(Command::LVPTR, u"%1;%2"_s.arg(m_pointerDue.x()).arg(m_pointerDue.y()));
    m_pointerDue = QPoint(-1, -1);
}

void TFRemoteDesktop::sendButton(int number, bool down)
{
    sendPointerNow();
    if (down)
        m_heldButtons.insert(number);
    else if (!m_heldButtons.remove(number) && number <= 3)
        return; // its press was not ours
    sendControl(Command::LVBTN, u"%1;%2"_s.arg(number).arg(down ? 1 : 0));
}

bool TFRemoteDesktop::sendKey(const QKeyEvent &event, bool down)
{
    // The key that was pressed, so that its release finds the keysym its press sent.
    const quint64 which =
        event.nativeScanCode() != 0 ? event.nativeScanCode() : quint64(event.key()) << 32;
    quint32 keysym = 0;
    if (down) {
        keysym = KeySymbolFor(event);
        if (keysym == 0)
            return false;
        m_heldKeys.insert(which, keysym);
    } else {
        keysym = m_heldKeys.take(which);
        if (keysym == 0)
            return false; // pressed before control began
    }
    return sendControl(Command::LVKEY, u"%1;%2"_s.arg(keysym).arg(down ? 1 : 0));
}

bool TFRemoteDesktop::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // In control every key is the student's: no shortcut here takes one.
        if (m_controlling) {
            event->accept();
            return true;
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool press = event->type() == QEvent::KeyPress;
        if (press && m_controlButton->isEnabled() &&
            QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())) ==
                controlShortcut()[0]) {
            setControlling(!m_controlling);
            return true;
        }
        if (m_controlling) {
            // The student's own autorepeat types a held key.
            if (!key->isAutoRepeat())
                sendKey(*key, press);
            return true;
        }
        break;
    }
    case QEvent::WindowDeactivate:
        // Releases would not come to us any more: nothing stays held on the student's side.
        if (m_controlling)
            releaseHeld();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool TFRemoteDesktop::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_ui->IScreen || !m_controlling)
        return QWidget::eventFilter(watched, event);
    const auto buttonNumber = [](Qt::MouseButton button) {
        switch (button) {
        case Qt::LeftButton:
            return 1;
        case Qt::MiddleButton:
            return 2;
        case Qt::RightButton:
            return 3;
        default:
            return 0;
        }
    };
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        m_pointerDue = m_ui->IScreen->toScreen(mouse->position());
        if (!m_pointerTimer.isActive()) {
            sendPointerNow();
            m_pointerTimer.start();
        }
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        m_pointerDue = m_ui->IScreen->toScreen(mouse->position());
        if (const int number = buttonNumber(mouse->button()))
            sendButton(number, event->type() != QEvent::MouseButtonRelease);
        else
            sendPointerNow();
        return true;
    }
    case QEvent::Wheel: {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        m_pointerDue = m_ui->IScreen->toScreen(wheel->position());
        sendPointerNow();
        // A step of the wheel is 15 degrees (120 eighths); finer wheels add up to one.
        m_wheel += wheel->angleDelta();
        const auto steps = [this](int &eighths, int forward, int back) {
            for (; eighths >= 120; eighths -= 120) {
                sendButton(forward, true);
                sendButton(forward, false);
            }
            for (; eighths <= -120; eighths += 120) {
                sendButton(back, true);
                sendButton(back, false);
            }
        };
        steps(m_wheel.ry(), 4, 5);
        steps(m_wheel.rx(), 6, 7);
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void TFRemoteDesktop::SetUpViewer(TComputer *computer, int width, int height)
{
    if (computer->Name != m_computer)
        setControlling(false);
    m_computer = computer->Name;
    updateTitle();
    updateControlButton();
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
    setControlling(false);
    m_ui->IScreen->clearPointer();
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
        m_ui->retranslateUi(this);
        // The caption names the computer once one is shown.
        updateTitle();
        updateControlButton();
    }
    QWidget::changeEvent(event);
}

void TFRemoteDesktop::placeCloseButton()
{
    QWidget *button = m_ui->SBClose;
    button->move(width() - button->width(), 0);
    button->raise();
    // The control button beside it, or in the corner in window mode.
    const int right = button->isVisibleTo(this) ? button->x() : width();
    m_controlButton->move(right - m_controlButton->width(), 0);
    m_controlButton->raise();
}

} // namespace corvela
