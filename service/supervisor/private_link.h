#pragma once
// The lines an agent sends on its private link to the filter service:
// "<number> <command> <argument>", the argument possibly empty ("7 FWSTOP "), at most
// kMaxLinkLine bytes without the line feed. The number is the request's, answered "OK <number>".

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace corvela {

inline constexpr qsizetype kMaxLinkLine = 256;

struct LinkRequest
{
    qulonglong number = 0;
    QByteArray command;
    QString argument; // Latin-1, as the line carried it
};

// Nothing for a line that is too long or does not start with a number and a blank.
inline std::optional<LinkRequest> ParseLinkRequest(QByteArrayView line)
{
    if (line.size() > kMaxLinkLine)
        return std::nullopt;
    const qsizetype first = line.indexOf(' ');
    if (first <= 0)
        return std::nullopt;
    LinkRequest request;
    bool numbered = false;
    request.number = line.first(first).toULongLong(&numbered);
    if (!numbered)
        return std::nullopt;
    const QByteArrayView rest = line.sliced(first + 1);
    const qsizetype second = rest.indexOf(' ');
    request.command = (second < 0 ? rest : rest.first(second)).toByteArray();
    if (second >= 0)
        request.argument = QString::fromLatin1(rest.sliced(second + 1));
    return request;
}

} // namespace corvela
