// The line framer fed arbitrary byte chunks, read the way a link reads it: each line decoded
// under the receive key, `XHKEY` switching that key, `SCDATA n` announcing a body of n bytes.
//
// Input: a list of chunks, each handed to one feed(). A chunk is a byte b and then
//   b < 0xF0: the next (b + 1) bytes;
//   b >= 0xF0: a run of (b - 0xF0 + 1) * 1024 + next byte copies of the byte after that
//   (so lines past the length limit are in reach).
// The same bytes are then fed again in one piece: both readings must see the same events.
// A line whose raw text starts with "SCDATA " also counts as a frame header, so that frames
// are in reach without knowing the cipher.

#include "fuzz/fuzz_check.h"
#include "wire/line_cipher.h"
#include "wire/line_framer.h"
#include "wire/protocol.h"
#include "wire/text_fields.h"

#include <QList>

#include <algorithm>

#include <utility>
#include <vector>

using namespace corvela;

namespace {

// Bytes a single run may deliver in total, so that one input stays quick.
constexpr qsizetype kMaxStreamBytes = 48 * 1024;

struct Observed
{
    LineFramer::Event event;
    QByteArray bytes;
    bool operator==(const Observed &) const = default;
};

class Reader
{
public:
    // Feeds one chunk and pulls every event it completes.
    void feed(QByteArrayView chunk)
    {
        m_framer.feed(chunk);
        for (;;) {
            const LineFramer::Event event = m_framer.next();
            if (event == LineFramer::Event::NeedMore)
                break;
            if (event == LineFramer::Event::Line) {
                onLine();
            } else if (event == LineFramer::Event::Body) {
                QByteArray body = m_framer.takeBody();
                FUZZ_CHECK(body.size() == m_expected);
                m_events.push_back({event, std::move(body)});
            } else {
                // Errors are sticky: the framer says the same again and takes nothing more.
                FUZZ_CHECK(m_framer.hasError() && m_framer.error() == event);
                FUZZ_CHECK(m_framer.next() == event);
                m_framer.feed("x\n");
                FUZZ_CHECK(m_framer.next() == event);
                m_events.push_back({event, {}});
                return;
            }
        }
        // Between reads the framer holds at most one unfinished line.
        FUZZ_CHECK(m_framer.buffered() <= LineFramer::kMaxLineBytes);
    }

    const std::vector<Observed> &events() const { return m_events; }
    bool failed() const { return m_framer.hasError(); }

private:
    void onLine()
    {
        const QByteArrayView raw = m_framer.line();
        FUZZ_CHECK(raw.size() <= LineFramer::kMaxLineBytes);
        FUZZ_CHECK(!raw.contains('\n'));
        m_events.push_back({LineFramer::Event::Line, raw.toByteArray()});

        const std::optional<QString> text = m_framer.decodedLine(m_key);
        FUZZ_CHECK(text.has_value() == (!m_key.isEmpty() || raw.size() < 2 || raw.size() % 2));
        CommandLine line = text ? SplitCommand(*text) : CommandLine{};
        if (raw.startsWith("SCDATA "))
            line = SplitCommand(QString::fromLatin1(raw));
        if (line.command == Command::XHKEY) {
            m_key = line.argument;
        } else if (line.command == Command::SCDATA) {
            const bool accepted = m_framer.expectBody(QStringView(line.argument));
            // Accepted exactly for a plain count within the limit.
            bool isNumber = false;
            const qint64 count = line.argument.toLongLong(&isNumber);
            const bool plainDigits =
                !line.argument.isEmpty() &&
                std::all_of(line.argument.begin() +
                                (line.argument[0] == u'+' || line.argument[0] == u'-'),
                            line.argument.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
            const bool trusted =
                plainDigits && isNumber && count >= 0 && count <= LineFramer::kMaxBodyBytes;
            FUZZ_CHECK(accepted == trusted || (plainDigits && !isNumber && !accepted));
            m_expected = count;
            FUZZ_CHECK(accepted != m_framer.hasError());
        }
    }

    LineFramer m_framer;
    QString m_key = kInitialKey.toString();
    qint64 m_expected = -1;
    std::vector<Observed> m_events;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    QList<QByteArray> chunks;
    qsizetype total = 0;
    while (!input.atEnd() && total < kMaxStreamBytes) {
        const std::uint8_t b = input.byte();
        QByteArray chunk;
        if (b < 0xF0) {
            chunk = input.take(b + 1).toByteArray();
        } else {
            const qsizetype count = (b - 0xF0 + 1) * 1024 + input.byte();
            chunk = QByteArray(std::min(count, kMaxStreamBytes - total), char(input.byte()));
        }
        total += chunk.size();
        chunks.append(std::move(chunk));
    }

    Reader inPieces;
    QByteArray whole;
    for (const QByteArray &chunk : std::as_const(chunks)) {
        whole += chunk;
        if (!inPieces.failed())
            inPieces.feed(chunk);
    }
    Reader inOne;
    inOne.feed(whole);
    FUZZ_CHECK(inPieces.events() == inOne.events());
    return 0;
}
