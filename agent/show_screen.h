#pragma once
// A screen the teacher shows to the class (SHSTART, SHDATA and SHSTOP on the teacher link, see
// wire/protocol.h): its pictures are drawn over a copy of the shown screen, with its pointer,
// either full screen inside the lock (its show panel: the keyboard and mouse are held as for a
// lock, and the lock heals as always) or in a window of its own, titled "Teacher's screen" or
// with the shown computer's name, which the student may move, resize or minimise but not close,
// and which comes back (shown, restored, raised) whenever the teacher shows again. Both say
// whose screen it is in a caption, so a picture can never pass for the student's own desktop.
// The end of the show leaves the lock as the teacher last asked for it.

#include "screens/live_canvas.h"

#include <QObject>
#include <QString>

#include <memory>

class QLabel;

namespace corvela {

class ScreenPicture;
class TFCorvela;

class ShowScreen : public QObject
{
    Q_OBJECT
public:
    enum class Mode { None, FullScreen, Window };

    explicit ShowScreen(TFCorvela &lock, QObject *parent = nullptr);
    ~ShowScreen() override;

    // SHSTART: "full;" or "window;" for the teacher's screen, with a computer's name after the
    // semicolon for that computer's. False (nothing changed) for anything else.
    bool start(const QString &argument);
    // An SHDATA body. False when it cannot be read or drawn (the next whole screen mends it).
    bool update(const QByteArray &body);
    // SHSTOP, or the end of the link.
    void stop();

    Mode mode() const { return m_mode; }
    QString title() const { return m_title; }
    // The shown screen as drawn so far (null before the first whole screen).
    const QImage &picture() const { return m_canvas.picture(); }
    // The window of the window mode (created with the first one; hidden otherwise).
    QWidget *window() const { return m_window.get(); }

private:
    ScreenPicture *picture(Mode mode) const;
    void createWindow();

    TFCorvela &m_lock;
    Mode m_mode = Mode::None;
    QString m_title;
    LiveCanvas m_canvas;
    JpegDecoder m_decoder;
    QLabel *m_panelCaption;
    ScreenPicture *m_panelPicture;
    std::unique_ptr<QWidget> m_window;
    QLabel *m_windowCaption = nullptr;
    ScreenPicture *m_windowPicture = nullptr;
};

} // namespace corvela
