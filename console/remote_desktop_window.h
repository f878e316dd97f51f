#pragma once
// The window that shows one computer's screen. Created hidden at start; it shows itself when
// the computer's agent answers the Remote desktop request with its screen size, and draws
// the frames the console core decodes (off this thread) for the computers it watches.
//
// A screen of the teacher's own size opens borderless over the whole screen with a close
// button in its top-right corner; any other size opens a tool window fitted to it as far as
// the teacher's screen allows. Escape, the close button or the close box let the computer's
// screen go again. The title names the computer and its state.
//
// A computer that streams live can be controlled: the Control button or its shortcut sends
// the teacher's pointer, buttons, wheel and keys (by keysym) to the student's session, and
// Escape then goes to the student too. Only in classroom mode: on the plain link anyone could
// pretend to be the console, so there the button stays disabled and says why.

#include "screens/screen_picture.h"

#include <QHash>
#include <QImage>
#include <QKeySequence>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

class QToolButton;

#include <memory>

namespace Ui {
class TFRemoteDesktop;
}

namespace corvela {

class ConsoleCore;
struct TComputer;

class TFRemoteDesktop : public QWidget
{
    Q_OBJECT
public:
    explicit TFRemoteDesktop(ConsoleCore &core, QWidget *parent = nullptr);
    ~TFRemoteDesktop() override;

    // Remote desktop on a computer: asks its agent for the screen (nothing when offline).
    void ARemoteDesktopExecute(TComputer *computer);
    // The agent's answer: sizes, titles and shows the viewer.
    void SetUpViewer(TComputer *computer, int width, int height);
    // A decoded frame: becomes the picture.
    void ShowFrame(const QImage &frame);

    // The computer being viewed; empty when the viewer is closed.
    QString computerName() const { return m_computer; }
    bool isFullScreenMode() const;
    const ScreenPicture &screenPicture() const;

    // Switches between watching and controlling.
    static QKeySequence controlShortcut();
    bool isControlling() const { return m_controlling; }
    void setControlling(bool on);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void FormClose();
    void placeCloseButton();
    TComputer *viewed() const;
    void updateTitle();
    // Whether control is possible for the viewed computer, and the button saying so.
    void updateControlButton();
    // Control: a key of the teacher's to the student (false when it is not sent).
    bool sendKey(const QKeyEvent &event, bool down);
    void sendButton(int number, bool down);
    void sendPointerNow();
    // Lets go of everything held on the student's side (LVFREE) and forgets it here.
    void releaseHeld();
    bool sendControl(QStringView command, const QString &argument);
    // Window mode: the client area of the agent's screen size, as far as the teacher's screen
    // allows, moved to the corner when it would stick out.
    void fitWindow();

    std::unique_ptr<Ui::TFRemoteDesktop> m_ui;
    ConsoleCore &m_core;
    QString m_computer;     // by name: the list may drop the entry while it is viewed
    QSize m_windowModeSize; // the agent's screen in window mode; empty in full-screen mode
    QSize m_fittedBorder;   // the border the last fit counted with
    QToolButton *m_controlButton;
    bool m_controlling = false;
    // Keys the student's side holds for us: the key that pressed them -> its keysym, so that
    // letting go sends the keysym of the press whatever the modifiers did meanwhile.
    QHash<quint64, quint32> m_heldKeys;
    QSet<int> m_heldButtons;
    QPoint m_pointerDue{-1, -1};  // a move not sent yet
    QPoint m_pointerSent{-1, -1}; // the last one sent
    QTimer m_pointerTimer;        // moves go at most this often
    QPoint m_wheel;               // eighths of a degree not yet a step of the wheel
};

} // namespace corvela
