#pragma once
// The lock screen: a frameless window over the whole X screen (the root window as the X
// server has it, not only the monitors) with the background picture, and on the primary
// monitor's area within it the status label, the waiting panel shown until the first connection
// to the teacher console, the shutdown menu, the safe web panel and (with ADMIN) the exit
// button "Konec". Every further X screen is covered by a plain window with the same background.
// The windows are override-redirect: no window manager places, sizes or stacks them, and they
// follow the screens as they come, go and change size.
//
// While it is shown, the guard holds the keyboard and pointer on the root window (our own
// windows still get their events) and gives the lock window the input focus; it raises the
// lock over any window of another client mapped or raised above it, maps it again when
// another client unmaps it, and has a destroyed one created anew. The lock pulls itself back in
// front and takes the grabs again when the guard reports a lost focus or grab and when the
// application loses activation, unless the window in front is one of our own; while the X
// server's screen saver is on it takes the grabs but does not raise. Grabs that another client
// keeps from us are retried every 500 ms (the guard breaks such a grab where X11 allows it),
// and the refusal and its end are reported (inputHeldChanged). Unlocking only hides it.
//
// The window never closes at the user's request; it closes only when the application quits
// (QCoreApplication::quit, or the session manager ending the session), and the session's
// end is never held up.

#include "platform/system/power_control.h"

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

QT_BEGIN_NAMESPACE
class QPainter;
class QSvgRenderer;
class QTimer;
class QSessionManager;
QT_END_NAMESPACE

namespace Ui {
class TFCorvela;
}

namespace corvela {

class LockGuard;

class TFCorvela : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFrameCount = 9;

    TFCorvela(PowerControl &power, LockGuard &guard, bool adminSwitch, QWidget *parent = nullptr);
    ~TFCorvela() override;

    // Shows the form over the whole X screen in front of everything and grabs the input;
    // hides the safe web browser panel first.
    void LockScreen();
    // Hides the safe web browser panel and the form, and gives the input back.
    void UnlockScreen();

    // A screen shown to the class full screen: the show panel over everything the form holds,
    // the form shown and the input held as for LockScreen() (whatever the lock's state). Lock
    // and unlock requests meanwhile only say what the form does once the show ends: EndShow()
    // hides the panel and leaves the form locked (with its web page, if one is open) or hides
    // it, as the last of them asked.
    void BeginShow();
    void EndShow();
    bool showing() const { return m_showing; }
    // The hidden panel that holds the shown screen; it covers the primary monitor's area.
    QWidget *showPanel() const;

    // Status label: " text " and visible exactly when the text is not empty.
    void SetStatus(const QString &text);
    QString statusText() const;

    // The first connection hides the waiting panel for good and stops its animation; every
    // connection hides the shutdown menu and its button. A disconnection shows the button.
    void connectedToTeacher();
    void disconnectedFromTeacher();

    // The user's wallpaper (file and WallpaperStyle code), set before LoadSettings.
    void setWallpaper(const QString &file, const QString &style);
    // Background from the settings file (empty: the wallpaper) and whether the shutdown menu
    // is allowed. Called once after the first show.
    void LoadSettings(const QString &background, bool shutdownAllowed);
    // Shows the picture tiled, stretched over the form or centred (shrunk to fit when
    // larger). A missing file changes nothing; a file that cannot be loaded is reported
    // through logError and the previous display stays.
    void LoadBackground(const QString &file, bool tile, bool stretch);
    // The value of the settings key Shutdown allows the menu unless it is "DISABLE" (letter
    // case of a-z and surrounding blanks and control characters ignored).
    static bool ShutdownAllowedBySetting(const QString &value);

    // Always forced: applications are not asked. True when the system accepted it.
    bool RunPowerAction(PowerAction action);

    // The hidden panel that will hold the safe web browser; it covers the primary monitor's
    // area of the form.
    QWidget *webBrowserPanel() const;

    // The current frame of the waiting animation (its absolute value is the frame shown).
    int waitCounter() const { return m_waitCounter; }

    // The windows covering the further X screens while locked.
    QList<QWidget *> coverWindows() const;
    // False while locked and another client keeps the keyboard or pointer from us.
    bool inputHeld() const { return m_inputHeld; }

    // Timer handlers, public so that the agent and tests can run a step at once.
    void reassertLock();
    void AppEventsDeactivate() { reassertLock(); }
    void TWaitTimer();

signals:
    // "Konec" was pressed (only possible with the ADMIN switch).
    void quitRequested();
    // An error for the agent's log.
    void logError(const QString &message);
    // The form became visible (each time); the agent runs its first-show work from here,
    // through a queued connection.
    void formShown();
    // inputHeld() changed: false when a grab is refused while locked, true once both grabs
    // are held again or the lock is lifted.
    void inputHeldChanged(bool held);
    // True once the lock window is mapped and on the screen after LockScreen(), false when it
    // is hidden (UnlockScreen, or the form hidden otherwise).
    void lockShownChanged(bool shown);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Layout { Stretch, Centre, Tile };
    struct Background
    {
        QImage picture;
        QString svgFile; // SVG pictures are drawn again at the size they are shown
        Layout layout = Layout::Stretch;
    };

    void FormShow();
    // The form's set-up, step by step.
    void styleForm();
    void setUpControls(bool adminSwitch);
    void startTimers();
    void followApplication();
    void followScreenChanges();
    void handOverToGuard();
    void placeControls();
    void renderBackground();
    void drawBackground(QPainter &painter, QSize size) const;
    void PBWaitPaint();
    void commitData(QSessionManager &manager);
    void noteGrabs();
    void takeInput();
    void renewWindow(QWidget *window);
    void followScreens();
    void updateCovers();
    // The whole root window of the form's X screen (the primary monitor where the guard
    // cannot tell), and the primary monitor's part of the form, in its own coordinates (the
    // whole form when it covers only the primary monitor).
    QRect lockArea();
    QRect primaryArea() const;
    void noteShown(bool shown);
    // The form over the whole X screen with the input held; hidden with the input given back.
    void coverScreen();
    void uncoverScreen();

    PowerControl &m_power;
    LockGuard &m_guard;
    std::unique_ptr<Ui::TFCorvela> m_ui;
    QTimer *m_timer1 = nullptr;
    QTimer *m_twait = nullptr;
    QList<QPixmap> m_waitFrames;
    int m_waitCounter = 0;
    bool m_waitShown = true;
    bool m_appQuitting = false;
    bool m_renewing = false;
    bool m_inputHeld = true;
    QWidget *m_showPanel = nullptr;
    bool m_showing = false;
    bool m_lockWanted = false; // as the last LockScreen() or UnlockScreen() asked
    bool m_lockShown = false;
    bool m_coversRoot = false; // the form covers the root window, not only the primary monitor
    bool m_screensPending = false;
    std::vector<std::unique_ptr<QWidget>> m_covers;
    Background m_background;
    std::unique_ptr<QSvgRenderer> m_svg; // the SVG background, parsed once
    QString m_wallpaperFile;
    QString m_wallpaperStyle;
};

} // namespace corvela
