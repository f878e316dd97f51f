#pragma once
// Noticing that the connection to the display is gone: the X server ended, or the link to it
// broke.
//
// Qt's X11 platform ends the process on the spot (exit(1)) as soon as its event loop finds
// its display connection broken, so nothing that the program does at its end would run. The
// watch looks at the connection in the same event loop, ahead of Qt's own check, and reports
// the loss; a program that then quits its event loop ends in its usual way, and Qt's check
// never comes. Xlib calls on the lost display do nothing from then on instead of ending the
// process too.
//
// The watch needs the GLib event loop that Qt uses on Linux desktops; under Qt's own event
// loop (QT_NO_GLIB=1), or where the display is not X11, it is inactive.

#include <QObject>

#include <memory>

namespace corvela {

class DisplayConnectionWatch : public QObject
{
    Q_OBJECT
public:
    // Create it on the GUI thread, after the QGuiApplication, and let it live until the
    // program's end is done: after a loss, the display must not be used before it is gone.
    explicit DisplayConnectionWatch(QObject *parent = nullptr);
    ~DisplayConnectionWatch() override;

    bool isActive() const;

    // Qt still ends the process with exit(1) where it meets the broken connection outside its
    // event loop (inside a call that waits for the server's answer). With an exit code set
    // here, such an end after the connection broke ends with this code instead, so that
    // whoever started the program can tell a lost display from other failures.
    void setExitCodeOnLoss(int code);

signals:
    // Once, when the connection is found broken. Quit the event loop promptly: another
    // event loop run on this thread afterwards would meet Qt's check.
    void displayLost();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace corvela
