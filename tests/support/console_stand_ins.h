#pragma once
// Stand-ins the console's and the agent's tests share: an ARP table that knows nothing, a
// shell that opens nothing, free ports and classrooms on this machine, and screen frames of
// one colour.

#include "images/jpeg_codec.h"
#include "platform/network/network.h"
#include "platform/system/process_runner.h"

#include <QColor>
#include <QImage>
#include <QTcpServer>

namespace corvela::testing {

class NoArp : public ArpTable
{
public:
    QString findMacAddress(const QString &) const override { return {}; }
};

class NoShell : public Shell
{
public:
    bool openWithShell(const QString &) override { return true; }
};

// A TCP port that was free a moment ago.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// A classroom, from first on, whose port is free right now; 0 when none is.
inline int freeClassroom(int first)
{
    for (int classroom = first; classroom < 99; ++classroom) {
        QTcpServer probe;
        if (probe.listen(QHostAddress::AnyIPv4, quint16(55000 + 10 * classroom)))
            return classroom;
    }
    return 0;
}

// A screen frame as an agent sends it: a JPEG picture of one colour.
inline QByteArray jpegOf(QColor colour, QSize size = QSize(640, 480))
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    JpegEncoder encoder;
    return encoder.encode(picture, 90).toByteArray();
}

} // namespace corvela::testing
