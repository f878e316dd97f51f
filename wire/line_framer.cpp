#include "wire/line_framer.h"

#include "wire/line_cipher.h"
#include "wire/text_fields.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvela {

void LineFramer::feed(QByteArrayView bytes)
{
    if (bytes.isEmpty() || hasError())
        return;
    m_line = {};
    compact();
    m_buffer.append(bytes);
}

void LineFramer::compact()
{
    // Drop what has been handed out once it is the larger part, so appending stays
    // amortised linear and the buffer never keeps more than twice what is pending.
    if (m_offset > 0 && m_offset >= m_buffer.size() - m_offset) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
}

LineFramer::Event LineFramer::next()
{
    m_line = {};
    if (hasError())
        return m_error;

    const char *data = m_buffer.constData() + m_offset;
    const qsizetype available = m_buffer.size() - m_offset;

    if (m_bodyRemaining >= 0) {
        const qsizetype take = static_cast<qsizetype>(std::min<qint64>(m_bodyRemaining, available));
        if (m_keepBody)
            m_body.append(data, take);
        m_offset += take;
        m_bodyRemaining -= take;
        if (m_bodyRemaining > 0)
            return Event::NeedMore;
        m_bodyRemaining = -1;
        return Event::Body;
    }

    // Look for the LF only as far as a line may reach; past that the line is too long
    // whether or not its LF ever comes.
    const qsizetype window = std::min(available, kMaxLineBytes + 1);
    const void *lf = std::memchr(data, '\n', static_cast<std::size_t>(window));
    if (!lf) {
        if (available > kMaxLineBytes) {
            m_error = Event::LineTooLong;
            m_buffer.clear();
            m_offset = 0;
            return m_error;
        }
        return Event::NeedMore;
    }
    const qsizetype lineEnd = static_cast<const char *>(lf) - data;
    qsizetype textEnd = lineEnd;
    if (textEnd > 0 && data[textEnd - 1] == '\r')
        --textEnd;
    m_line = QByteArrayView(data, textEnd);
    m_offset += lineEnd + 1;
    return Event::Line;
}

std::optional<QString> LineFramer::decodedLine(QStringView key) const
{
    return DecodeLineFromWire(m_line, key);
}

bool LineFramer::expectBody(qint64 count, BodyUse use)
{
    if (hasError())
        return false;
    if (count < 0 || count > kMaxBodyBytes) {
        m_error = Event::BadBodyCount;
        m_buffer.clear();
        m_offset = 0;
        return false;
    }
    m_body = QByteArray();
    m_keepBody = use == BodyUse::Keep;
    // Memory follows what actually arrives: a peer that announces a large body and sends
    // little of it costs little.
    if (m_keepBody)
        m_body.reserve(static_cast<qsizetype>(std::min<qint64>(count, kBodyReserveBytes)));
    m_bodyRemaining = count;
    return true;
}

qint64 LineFramer::ParseBodyCount(QStringView countText)
{
    QStringView digits = countText;
    bool negative = false;
    if (!digits.isEmpty() && (digits[0] == u'+' || digits[0] == u'-')) {
        negative = digits[0] == u'-';
        digits = digits.sliced(1);
    }
    qint64 count = 0;
    if (digits.isEmpty())
        return -1;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9' || count > kMaxBodyBytes)
            return -1;
        count = count * 10 + (c.unicode() - u'0');
    }
    if (count > kMaxBodyBytes || (negative && count != 0))
        return -1;
    return count;
}

bool LineFramer::expectBody(QStringView countText, BodyUse use)
{
    const qint64 count = ParseBodyCount(countText);
    return expectBody(count < 0 ? std::numeric_limits<qint64>::max() : count, use);
}

std::optional<QByteArray> BuildWireLine(QStringView command, QStringView argument, QStringView key)
{
    std::optional<QByteArray> line = EncodeLineToWire(JoinCommand(command, argument), key);
    if (line)
        line->append("\r\n", 2);
    return line;
}

} // namespace corvela
