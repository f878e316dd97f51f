// The computer list at the size of a whole school: start-up with N entries in the file, and
// N new names arriving one per event (as N agents registering would), with their saves.
//   - time to load the file (the console's start);
//   - time for the N registrations, the longest single event, and what was written.
// Usage: bench_computer_list [N=10000]

#include "console/computer_list.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace corvela;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10000;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"corvelateacher.ini"_s);
    {
        QByteArray text;
        for (int i = 0; i < n; ++i)
            text += "ROOM" + QByteArray::number(i % 40) + "-PC" + QByteArray::number(i) +
                    ";00-11-22-33-44-55;0;-1;;\r\n";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return 1;
    }

    QElapsedTimer clock;
    clock.start();
    {
        ComputerList list(path);
        list.load();
        std::printf("entries                 %d\n", list.count());
    }
    std::printf("start-up (load)         %.1f ms\n", double(clock.nsecsElapsed()) / 1e6);

    // A new list filled by registrations, one per event.
    const QString fresh = dir.filePath(u"fresh.ini"_s);
    ComputerList list(fresh);
    list.load();
    int next = 0;
    qint64 longestNs = 0;
    qint64 bytesWritten = 0;
    int lastSaves = 0;
    QTimer step;
    step.setInterval(0);
    clock.restart();
    QObject::connect(&step, &QTimer::timeout, [&] {
        QElapsedTimer event;
        event.start();
        list.findOrInsert(u"PC-%1"_s.arg((next * 7919) % n)); // arriving in no order
        list.requestSave();
        longestNs = std::max(longestNs, event.nsecsElapsed());
        if (list.saveCount() != lastSaves) {
            lastSaves = list.saveCount();
            bytesWritten += QFileInfo(fresh).size();
        }
        if (++next == n) {
            step.stop();
            QTimer::singleShot(1100, &app, &QCoreApplication::quit); // the last save
        }
    });
    step.start();
    QCoreApplication::exec();
    const double registrationMs = double(clock.nsecsElapsed()) / 1e6 - 1100;
    bytesWritten += list.saveCount() != lastSaves ? QFileInfo(fresh).size() : 0;
    std::printf("registrations           %d in %.0f ms (longest event %.2f ms)\n", n,
                registrationMs, double(longestNs) / 1e6);
    std::printf("saves                   %d, %.1f MB written\n", list.saveCount(),
                double(bytesWritten) / 1e6);
    return list.count() == n ? 0 : 1;
}
