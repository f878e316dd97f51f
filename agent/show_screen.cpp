#include "agent/show_screen.h"

#include "agent/lock_screen.h"
#include "screens/screen_picture.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

// The window of the window mode: the student may move, resize and minimise it; closing it
// only minimises it while the teacher shows.
class ShowWindow : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        event->ignore();
        showMinimized();
    }
};

// A caption over the picture, then the picture; in the widget given.
std::pair<QLabel *, ScreenPicture *> Fill(QWidget *parent)
{
    auto *layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *caption = new QLabel(parent);
    caption->setObjectName(u"LShowCaption"_s);
    caption->setAlignment(Qt::AlignCenter);
    caption->setAutoFillBackground(true);
    QPalette palette = caption->palette();
    palette.setColor(QPalette::Window, QColor(32, 32, 32));
    palette.setColor(QPalette::WindowText, Qt::white);
    caption->setPalette(palette);
    caption->setContentsMargins(4, 2, 4, 2);
    auto *picture = new ScreenPicture(parent);
    picture->setObjectName(u"IShowPicture"_s);
    layout->addWidget(caption);
    layout->addWidget(picture, 1);
    return {caption, picture};
}

} // namespace

ShowScreen::ShowScreen(TFCorvela &lock, QObject *parent) : QObject(parent), m_lock(lock)
{
    std::tie(m_panelCaption, m_panelPicture) = Fill(m_lock.showPanel());
}

ShowScreen::~ShowScreen() = default;

void ShowScreen::createWindow()
{
    if (m_window)
        return;
    m_window = std::make_unique<ShowWindow>();
    m_window->setObjectName(u"TFShow"_s);
    m_window->setAttribute(Qt::WA_QuitOnClose, false);
    std::tie(m_windowCaption, m_windowPicture) = Fill(m_window.get());
    // Half the screen to start with, wherever the student then puts it.
    const QScreen *screen = QGuiApplication::primaryScreen();
    m_window->resize(screen ? screen->availableSize() / 2 : QSize(800, 600));
}

ScreenPicture *ShowScreen::picture(Mode mode) const
{
    return mode == Mode::FullScreen ? m_panelPicture
           : mode == Mode::Window   ? m_windowPicture
                                    : nullptr;
}

bool ShowScreen::start(const QString &argument)
{
    const qsizetype semicolon = argument.indexOf(u';');
    if (semicolon < 0)
        return false;
    const QStringView word = QStringView(argument).first(semicolon);
    const QString computer = argument.sliced(semicolon + 1);
    const Mode mode = word == u"full"     ? Mode::FullScreen
                      : word == u"window" ? Mode::Window
                                          : Mode::None;
    // A computer's name as the console's list holds them: short, printable.
    const bool plainName =
        computer.size() <= 63 &&
        std::all_of(computer.cbegin(), computer.cend(), [](QChar c) { return c.isPrint(); });
    if (mode == Mode::None || !plainName)
        return false;
    m_title = computer.isEmpty() ? tr("Teacher's screen") : computer;
    if (mode != m_mode) {
        stop();
        m_mode = mode;
    }
    if (m_mode == Mode::FullScreen) {
        m_panelCaption->setText(m_title);
        m_panelPicture->setPicture(m_canvas.picture());
        m_lock.BeginShow();
    } else {
        createWindow();
        m_window->setWindowTitle(m_title);
        m_windowCaption->setText(m_title);
        m_windowPicture->setPicture(m_canvas.picture());
        // Back where the student can see it, whatever was done to it meanwhile: minimised, or
        // unmapped behind Qt's back (mapped anew).
        const QWindow *handle = m_window->windowHandle();
        if (m_window->isVisible() && (!handle || !handle->isExposed()))
            m_window->hide();
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
    return true;
}

bool ShowScreen::update(const QByteArray &body)
{
    if (m_mode == Mode::None)
        return true; // (one still on its way after the end)
    const std::optional<LiveUpdate> update = DecodeLiveUpdate(body);
    if (!update || m_canvas.apply(*update, m_decoder) != LiveCanvas::Result::Drawn)
        return false;
    ScreenPicture *shown = picture(m_mode);
    if (!update->tiles.isEmpty())
        shown->setPicture(m_canvas.picture());
    if (update->shape)
        shown->setPointerShape(LiveCanvas::pointerImage(*update->shape), update->shape->hotspot);
    if (update->pointer)
        shown->setPointerPosition(*update->pointer);
    return true;
}

void ShowScreen::stop()
{
    if (m_mode == Mode::FullScreen)
        m_lock.EndShow();
    else if (m_mode == Mode::Window)
        m_window->hide();
    m_mode = Mode::None;
    m_canvas.clear();
    for (ScreenPicture *shown : {m_panelPicture, m_windowPicture}) {
        if (shown) {
            shown->setPicture({});
            shown->clearPointer();
        }
    }
}

} // namespace corvela
