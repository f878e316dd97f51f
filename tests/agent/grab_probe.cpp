// A foreign X client for tst_lock_heal, by its argument:
//   hold   grabs the keyboard (retrying until it holds), prints "held" and keeps the grab until
//          killed;
//   try    for every line read on its standard input tries to grab the keyboard, prints
//          "grab=1" or "grab=0" and lets a grab that it got go again.

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString mode = QCoreApplication::arguments().value(1);
    QWidget window;
    window.setWindowTitle(u"corvela-grab-probe"_s);
    window.setGeometry(0, 0, 10, 10);
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (!window.windowHandle()->isExposed() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QWindow *handle = window.windowHandle();
    if (mode == u"hold") {
        while (!handle->setKeyboardGrabEnabled(true))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::printf("held\n");
        std::fflush(stdout);
        return QApplication::exec();
    }
    std::printf("ready\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            QCoreApplication::quit();
            return;
        }
        const bool grabbed = handle->setKeyboardGrabEnabled(true);
        if (grabbed)
            handle->setKeyboardGrabEnabled(false);
        std::printf("grab=%d\n", grabbed ? 1 : 0);
        std::fflush(stdout);
    });
    return QApplication::exec();
}
