#pragma once
// What the fuzz targets share: a check that stops the run (libFuzzer then keeps the input as
// a finding) and the conversion of raw input to the texts the parsers take.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Stops the run with a message when a property does not hold.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace corvela::fuzz {

// Reads the input front to back: single bytes for choices, the rest as data.
class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size)
        : m_data(reinterpret_cast<const char *>(data)), m_size(static_cast<qsizetype>(size))
    {}

    bool atEnd() const { return m_pos >= m_size; }
    qsizetype remaining() const { return m_size - m_pos; }

    // The next byte, 0 past the end.
    std::uint8_t byte() { return atEnd() ? 0 : static_cast<std::uint8_t>(m_data[m_pos++]); }

    // Up to n further bytes.
    QByteArrayView take(qsizetype n)
    {
        const qsizetype count = std::min(n, remaining());
        const QByteArrayView bytes(m_data + m_pos, count);
        m_pos += count;
        return bytes;
    }

    QByteArrayView rest() { return take(remaining()); }

private:
    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

// Element by element: QList's operator== hands memcmp null pointers for empty lists of
// plain values, which the undefined-behaviour sanitizer reports.
template<typename T> bool sameElements(const QList<T> &a, const QList<T> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace corvela::fuzz
