#pragma once
// The login sessions of this computer as systemd-logind records them, and news of their coming
// and going.
//
// logind keeps one file per session in /run/systemd/sessions/ (KEY=value lines: UID, USER,
// STATE, TYPE, CLASS, DISPLAY, DESKTOP, LEADER, REMOTE, ...), the files its own client library
// reads; a session's file is replaced whole (written aside and renamed) on every change.
// CORVELA_LOGIN_SESSIONS_DIR names another folder (tests write their sessions there).

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <optional>

class QFileSystemWatcher;
class QTimer;

namespace corvela {

struct LoginSession
{
    QString id;
    quint32 uid = 0;
    QString user;
    QString type;         // "x11", "wayland", "tty", ...
    QString sessionClass; // "user", "greeter", "lock-screen", "background"
    QString state;        // "online", "active", "closing"
    QString display;      // ":0" for an X11 session
    QString desktop;      // the desktop the session runs ("xfce", "GNOME"), when known
    qint64 leader = 0;    // the process that opened the session
    bool remote = false;

    // A person's graphical session on an X server of this computer that is not ending.
    bool isLocalX11() const;
    // A person's Wayland session on this computer's own screen that is not ending: no X
    // server of its own to lock or show (Xwayland, where it runs, serves X11 programs only).
    bool isLocalWayland() const;
};

QString LoginSessionsFolder();

// One session file; nullopt when it does not describe a session (no UID, say).
std::optional<LoginSession> ParseLoginSession(const QString &id, const QByteArray &text);

// Every session described in the folder, by id.
QList<LoginSession> ReadLoginSessions(const QString &folder);

// Tells when the folder's sessions may have changed: on the folder's own change events, with
// a slow look now and then for a folder that does not exist yet (logind not started).
class LoginSessionWatch : public QObject
{
    Q_OBJECT
public:
    explicit LoginSessionWatch(QString folder = LoginSessionsFolder(), QObject *parent = nullptr);
    ~LoginSessionWatch() override;

    QList<LoginSession> sessions() const;
    QString folder() const { return m_folder; }

signals:
    void changed();

private:
    void watchFolder();

    QString m_folder;
    QFileSystemWatcher *m_watcher;
    QTimer *m_settle;   // one report for a burst of changes
    QTimer *m_backstop; // a folder that appears, a change that was missed
};

} // namespace corvela
