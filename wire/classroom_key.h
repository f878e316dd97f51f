#pragma once
// The classroom key and the keyed link it opens. A classroom whose computers hold the same
// key (32 random bytes, kept as 64 hexadecimal digits in the machine settings folder) talks
// only over TLS authenticated by that key: without the key nobody gets a line through,
// neither as a console nor as an agent. Without the file the link is the plain one.
//
// The link is TLS 1.2 with an ECDHE-PSK cipher suite: the pre-shared key is derived from the
// classroom key, and each handshake adds an ephemeral key exchange, so a key that leaks later
// does not open recorded sessions. (Qt's OpenSSL back-end carries pre-shared keys on TLS 1.2
// only.) No certificates: both ends prove the same secret, and neither depends on the clock.

#include <QByteArray>
#include <QByteArrayView>
#include <QSslConfiguration>
#include <QString>

#include <optional>

class QSslPreSharedKeyAuthenticator;
class QSslSocket;

namespace corvela {

inline constexpr qsizetype kClassroomKeyBytes = 32;
inline constexpr QStringView kClassroomKeyFileName = u"classroom.key";

// The file's text: exactly 64 hexadecimal digits (either case), with blanks and line ends
// around them. nullopt for anything else.
std::optional<QByteArray> ParseClassroomKey(QByteArrayView text);
// 64 lower-case hexadecimal digits and a line end.
QByteArray FormatClassroomKey(QByteArrayView key);
// A new key from the system's random source.
QByteArray NewClassroomKey();

// What a computer's key file says.
struct ClassroomKeyFile
{
    enum class State {
        Absent,   // no file: the plain link
        Present,  // key holds the key
        Unusable, // there is a file, but it cannot be read or is not a key (problem says why)
    };
    State state = State::Absent;
    QByteArray key;
    QString problem; // untranslated, for the log; the programs say it in their own words
};
// Reads the key at path. Only a file that does not exist counts as absent: one that cannot be
// read (or a folder that cannot be searched) is unusable, so that a key the program may not
// read never turns the link plain.
ClassroomKeyFile ReadClassroomKey(const QString &path);

// The keyed link's TLS for one key, for either end.
class ClassroomTls
{
public:
    explicit ClassroomTls(QByteArray key);

    // The configuration both ends use: TLS 1.2, ECDHE-PSK suites only, no certificates.
    // Made once, for every connection of the link.
    const QSslConfiguration &configuration() const { return m_configuration; }

    // Sets the socket up for the keyed link (configuration, answers to the key request).
    // Client: call before connectToHostEncrypted(). Server: call before
    // startServerEncryption(); a client naming another key is answered with no key, and its
    // handshake fails.
    void prepare(QSslSocket *socket) const;

    // Whether the socket's finished handshake proved the key: it runs one of the link's
    // ECDHE-PSK suites. Checked again at both ends after `encrypted`, so that a library whose
    // suites do not match ours can never leave a link open without the key.
    static bool provedKey(const QSslSocket *socket);

    // What the peer named in the handshake, once known: empty before, else its identity
    // (client) or identity hint (server), as sent. Read after a failed handshake for the log.
    static QByteArray peerIdentity(const QSslSocket *socket);
    // Why a handshake with socket failed, in words for the log: another key, no key at all,
    // or the socket's own error.
    QString failureText(const QSslSocket *socket) const;

private:
    QByteArray identity() const;

    QByteArray m_psk;
    // A short fingerprint of the key (16 hexadecimal digits), sent in the clear during the
    // handshake so that either end can tell "another classroom's key" from "no key" in its
    // log. It gives nothing of the key away.
    QByteArray m_keyId;
    QSslConfiguration m_configuration;
};

} // namespace corvela
