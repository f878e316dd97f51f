/*
 * Builds and reads the discovery datagrams. A request is built and parsed line by line with CR LF
 * ends, a reply is compared whole, and IsDottedQuad checks each request address character by
 * character.
 */
#include "wire/discovery.h"

#include "wire/text_fields.h"

namespace corvela {

namespace {
constexpr QStringView kLineEnd = u"\r\n";
}

QByteArray BuildDiscoveryRequest(const QStringList &addresses)
{
    QByteArray request("?\r\n");
    for (const QString &address : addresses) {
        // toLatin1 turns any character outside Latin-1 into '?'. A dotted address is plain ASCII,
        // so it passes unchanged.
        request.append(address.toLatin1());
        request.append("\r\n", 2);
    }
    return request;
}

QStringList ParseDiscoveryRequest(QByteArrayView datagram)
{
    const QByteArrayView received =
        datagram.first(std::min(datagram.size(), kDiscoveryReceiveBytes));
    // 7-bit ASCII: a byte above 0x7F is not ASCII and reads as '?'.
    QString text(received.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < received.size(); ++i) {
        const auto byte = static_cast<unsigned char>(received[i]);
        text[i] = QChar(byte < 0x80 ? char16_t(byte) : u'?');
    }

    QStringList addresses;
    // The first line decides: anything but "?" yields no addresses at all.
    if (FetchToken(text, kLineEnd) != u"?")
        return addresses;
    for (;;) {
        QString address = FetchToken(text, kLineEnd);
        if (address.isEmpty())
            break;
        addresses.append(std::move(address));
    }
    return addresses;
}

bool IsDottedQuad(QStringView address)
{
    int parts = 0;
    qsizetype i = 0;
    while (i < address.size()) {
        const qsizetype start = i;
        int value = 0;
        while (i < address.size() && address[i] >= u'0' && address[i] <= u'9') {
            value = value * 10 + (address[i].unicode() - u'0');
            // Checked at every digit, so a long run of digits stops before int can overflow: "256"
            // fails at its third digit.
            if (value > 255)
                return false;
            ++i;
        }
        const qsizetype digits = i - start;
        // Refuses an empty part ("1..2.3"), more than three digits ("0000", whose value never
        // exceeds 255) and a leading zero ("01").
        if (digits == 0 || digits > 3 || (digits > 1 && address[start] == u'0'))
            return false;
        ++parts;
        if (i == address.size())
            break;
        // A fifth part is refused at its dot: "1.2.3.4.5" fails once parts reaches 4 and a dot
        // follows.
        if (address[i] != u'.' || parts == 4)
            return false;
        ++i;
        // A trailing dot, as in "1.2.3.", leaves nothing after it and fails here.
        if (i == address.size())
            return false;
    }
    return parts == 4;
}

bool IsDiscoveryReply(QByteArrayView datagram)
{
    return datagram == kDiscoveryReply;
}

} // namespace corvela
