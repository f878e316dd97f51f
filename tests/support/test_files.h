#pragma once
// Whole files in and out, for tests that look at what a program read or wrote.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace corvela::testing {

// The file's bytes; empty when it cannot be read.
inline QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates or replaces the file with bytes; false when that fails.
inline bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace corvela::testing
