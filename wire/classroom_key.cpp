#include "wire/classroom_key.h"

#include "platform/system/files.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSslCipher>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>

#include <array>
#include <cctype>
#include <cstring>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

// Longest key file read; a key file is 65 bytes or so.
constexpr qint64 kMaxKeyFileBytes = 4096;

// Names in the handshake: "corvela-classroom-1:" + the key's fingerprint.
constexpr QByteArrayView kIdentityPrefix = "corvela-classroom-1:";

// The suites the link accepts, best first: ECDHE-PSK (a fresh key exchange in every
// handshake) with an AEAD cipher, else with CBC and SHA-2 where the library lacks ChaCha20.
constexpr std::array kSuites = {
    "ECDHE-PSK-CHACHA20-POLY1305",
    "ECDHE-PSK-AES256-CBC-SHA384",
    "ECDHE-PSK-AES128-CBC-SHA256",
};

const char *const kPeerIdentityProperty = "corvelaClassroomPeer";

QByteArray derive(QByteArrayView key, QByteArrayView purpose)
{
    return QMessageAuthenticationCode::hash(purpose.toByteArray(), key.toByteArray(),
                                            QCryptographicHash::Sha256);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::optional<QByteArray> ParseClassroomKey(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    const QByteArrayView digits = text.sliced(begin, end - begin);
    if (digits.size() != 2 * kClassroomKeyBytes)
        return std::nullopt;
    for (const char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    return QByteArray::fromHex(digits.toByteArray());
}

QByteArray FormatClassroomKey(QByteArrayView key)
{
    return key.toByteArray().toHex() + '\n';
}

QByteArray NewClassroomKey()
{
    QByteArray key(kClassroomKeyBytes, Qt::Uninitialized);
    // The system generator reads the kernel's random source (getrandom).
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()),
                                          kClassroomKeyBytes / sizeof(quint32));
    return key;
}

ClassroomKeyFile ReadClassroomKey(const QString &path)
{
    ClassroomKeyFile result;
    const PathStatus status = LookAtPath(path);
    if (status.kind == PathStatus::Kind::Absent)
        return result; // Absent
    result.state = ClassroomKeyFile::State::Unusable;
    if (status.kind == PathStatus::Kind::Unreadable) {
        result.problem = u"%1: %2"_s.arg(path, status.error);
        return result;
    }
    if (status.kind != PathStatus::Kind::File) {
        result.problem = u"%1: not a file"_s.arg(path);
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = u"%1: %2"_s.arg(path, file.errorString());
        return result;
    }
    const std::optional<QByteArray> key = ParseClassroomKey(file.read(kMaxKeyFileBytes));
    if (!key) {
        result.problem = u"%1: not a classroom key (64 hexadecimal digits)"_s.arg(path);
        return result;
    }
    result.state = ClassroomKeyFile::State::Present;
    result.key = *key;
    return result;
}

ClassroomTls::ClassroomTls(QByteArray key)
    : m_psk(derive(key, "corvela classroom link: pre-shared key")),
      m_keyId(derive(key, "corvela classroom link: key fingerprint").left(8).toHex()),
      m_configuration(QSslConfiguration::defaultConfiguration())
{
    m_configuration.setProtocol(QSsl::TlsV1_2);
    QList<QSslCipher> ciphers;
    const QList<QSslCipher> supported = QSslConfiguration::supportedCiphers();
    for (const char *name : kSuites)
        for (const QSslCipher &cipher : supported)
            if (cipher.name() == QLatin1StringView(name) && cipher.protocol() == QSsl::TlsV1_2)
                ciphers << cipher;
    // (Should the library offer none of them, the handshake is left to fail: provedKey()
    // refuses whatever else it might agree on.)
    if (ciphers.isEmpty())
        qWarning("Classroom link: the TLS library offers no ECDHE-PSK suite");
    m_configuration.setCiphers(ciphers);
    // No certificates: the pre-shared key authenticates both ends.
    m_configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_configuration.setCaCertificates({});
    m_configuration.setPreSharedKeyIdentityHint(identity());
    m_configuration.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
    m_configuration.setSslOption(QSsl::SslOptionDisableSessionSharing, true);
}

QByteArray ClassroomTls::identity() const
{
    return kIdentityPrefix.toByteArray() + m_keyId;
}

void ClassroomTls::prepare(QSslSocket *socket) const
{
    socket->setSslConfiguration(m_configuration);
    QObject::connect(
        socket, &QSslSocket::preSharedKeyAuthenticationRequired, socket,
        [socket, psk = m_psk, ours = identity()](QSslPreSharedKeyAuthenticator *authenticator) {
            // A server names its key in the hint, a client in its identity; either way our
            // key is used only with a peer that names it. No key given ends the handshake.
            const bool server = socket->mode() == QSslSocket::SslServerMode;
            // (The authenticator's bytes may be the TLS library's own, gone after the
            // handshake: a copy is kept.)
            const QByteArray named =
                server ? authenticator->identity() : authenticator->identityHint();
            const QByteArray peer(named.constData(), named.size());
            socket->setProperty(kPeerIdentityProperty, peer.isEmpty() ? QByteArray("-") : peer);
            if (server) {
                if (peer == ours)
                    authenticator->setPreSharedKey(psk);
                return;
            }
            // A console naming another key gets ours named back, so that its log can say so
            // too, with a random key in place of ours: the handshake fails on either side.
            authenticator->setIdentity(ours);
            authenticator->setPreSharedKey(peer == ours ? psk : NewClassroomKey());
        });
}

bool ClassroomTls::provedKey(const QSslSocket *socket)
{
    if (!socket->isEncrypted() || socket->sessionProtocol() != QSsl::TlsV1_2)
        return false;
    const QString cipher = socket->sessionCipher().name();
    for (const char *name : kSuites)
        if (cipher == QLatin1StringView(name))
            return true;
    return false;
}

QByteArray ClassroomTls::peerIdentity(const QSslSocket *socket)
{
    return socket->property(kPeerIdentityProperty).toByteArray();
}

QString ClassroomTls::failureText(const QSslSocket *socket) const
{
    const QByteArray peer = peerIdentity(socket);
    if (peer.isEmpty())
        return u"no keyed handshake (%1)"_s.arg(socket->errorString());
    if (peer == "-")
        return u"no classroom key named in the handshake"_s;
    if (peer != identity()) {
        if (peer.startsWith(kIdentityPrefix))
            return u"another classroom key (%1, ours %2)"_s.arg(
                QString::fromLatin1(peer.mid(kIdentityPrefix.size()).left(16)),
                QString::fromLatin1(m_keyId));
        return u"no classroom key in the handshake"_s;
    }
    return u"the classroom key did not match (%1)"_s.arg(socket->errorString());
}

} // namespace corvela
