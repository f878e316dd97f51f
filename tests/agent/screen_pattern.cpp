// A picture of known colours for tst_screen_sharing: a window over the top-left width x height
// pixels of the screen, in four quadrants, red and green above, blue and white below. Prints
// "shown" once it is on the screen and stays until killed.
//   screen_pattern <width> <height>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

class Pattern : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const int w = width() / 2;
        const int h = height() / 2;
        painter.fillRect(0, 0, w, h, QColor(255, 0, 0));
        painter.fillRect(w, 0, width() - w, h, QColor(0, 255, 0));
        painter.fillRect(0, h, w, height() - h, QColor(0, 0, 255));
        painter.fillRect(w, h, width() - w, height() - h, QColor(255, 255, 255));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    Pattern window;
    // No window manager places or decorates it: exactly where it is asked to be.
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setGeometry(0, 0, arguments.value(1).toInt(), arguments.value(2).toInt());
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (!window.windowHandle()->isExposed() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The first paint done, too.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    std::printf("shown\n");
    std::fflush(stdout);
    return QApplication::exec();
}
