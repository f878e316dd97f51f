/*
 * Reads logind's per-session state files into LoginSession records and watches their folder for
 * changes. ReadLoginSessions parses every file in the folder on each call; LoginSessionWatch only
 * emits changed(), after which the owner calls sessions() to read them again. A burst of folder
 * changes collapses into one signal after a short settle delay, and a periodic backstop signals
 * anyway and adds the folder to the watcher if it was not being watched.
 */
#include "platform/sessions/login_sessions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {
// Each folder change restarts this delay, so changed() comes once, 30 ms after the last change of
// a burst.
constexpr int kSettleMs = 30;
// Emits changed() every 5 s regardless, covering changes the watcher does not report.
constexpr int kBackstopMs = 5000;
// A session file is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxFileBytes = 64 * 1024;
} // namespace

bool LoginSession::isLocalX11() const
{
    // Only local user sessions that are not closing and whose display starts with ':' count, e.g.
    // ":0".
    return type == u"x11" && sessionClass == u"user" && state != u"closing" && !remote &&
           display.startsWith(u':');
}

bool LoginSession::isLocalWayland() const
{
    return type == u"wayland" && sessionClass == u"user" && state != u"closing" && !remote;
}

QString LoginSessionsFolder()
{
    const QString overridden = qEnvironmentVariable("CORVELA_LOGIN_SESSIONS_DIR");
    return overridden.isEmpty() ? u"/run/systemd/sessions"_s : overridden;
}

std::optional<LoginSession> ParseLoginSession(const QString &id, const QByteArray &text)
{
    LoginSession session;
    session.id = id;
    bool hasUid = false;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        // equals <= 0 drops lines with no '=' and lines whose key is empty.
        if (line.startsWith('#') || equals <= 0)
            continue;
        const QByteArray key = line.first(equals).trimmed();
        // The split is at the first '=' only, so a value may itself contain '='.
        const QString value = QString::fromUtf8(line.sliced(equals + 1)).trimmed();
        if (key == "UID") {
            // A UID that does not parse leaves hasUid false, and the whole file is rejected.
            session.uid = value.toUInt(&hasUid);
        } else if (key == "USER") {
            session.user = value;
        } else if (key == "TYPE") {
            session.type = value;
        } else if (key == "CLASS") {
            session.sessionClass = value;
        } else if (key == "STATE") {
            session.state = value;
        } else if (key == "DISPLAY") {
            session.display = value;
        } else if (key == "DESKTOP") {
            session.desktop = value;
        } else if (key == "LEADER") {
            // A LEADER that is not a number becomes 0.
            session.leader = value.toLongLong();
        } else if (key == "REMOTE") {
            session.remote = value == u"1";
        }
    }
    // A file needs a parsable UID and a non-empty id to be a session; every other field may be
    // missing and keeps its default.
    if (!hasUid || id.isEmpty())
        return std::nullopt;
    return session;
}

QList<LoginSession> ReadLoginSessions(const QString &folder)
{
    QList<LoginSession> sessions;
    const QDir dir(folder);
    // logind's temporary files start with a dot; session ids never do.
    for (const QString &id : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(id));
        // The size is checked before opening, and read() is capped at the same limit in case the
        // file grew in between.
        if (file.size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly))
            continue;
        if (std::optional<LoginSession> session = ParseLoginSession(id, file.read(kMaxFileBytes)))
            sessions << *session;
    }
    return sessions;
}

LoginSessionWatch::LoginSessionWatch(QString folder, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_watcher(new QFileSystemWatcher(this)),
      m_settle(new QTimer(this)), m_backstop(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &LoginSessionWatch::changed);
    // Each change restarts the settle timer, so the signal follows the last change of a burst.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_settle,
            qOverload<>(&QTimer::start));
    m_backstop->setInterval(kBackstopMs);
    connect(m_backstop, &QTimer::timeout, this, [this] {
        watchFolder();
        emit changed();
    });
    m_backstop->start();
    watchFolder();
}

LoginSessionWatch::~LoginSessionWatch() = default;

QList<LoginSession> LoginSessionWatch::sessions() const
{
    return ReadLoginSessions(m_folder);
}

void LoginSessionWatch::watchFolder()
{
    // Adds the folder only when it exists and nothing is watched, e.g. when it did not exist at
    // construction; the backstop's call then adds it once it appears.
    if (m_watcher->directories().isEmpty() && QFileInfo(m_folder).isDir())
        m_watcher->addPath(m_folder);
}

} // namespace corvela
