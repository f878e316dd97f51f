// The agent's cost of one screen frame: capturing the primary monitor of a 1920x1080 X screen
// that shows a photo-like picture with text, and compressing it at quality 90, through the
// agent's own ScreenCapture and JpegEncoder; beside it, in the same run, a bare tjCompress2 of
// the same pixels already in memory (the least the frame can cost) and the capture alone.
//
// Starts an Xvfb of its own unless given a display:
//   bench_screen_capture [--display :N] [--frames N]
// Prints the medians in milliseconds and the ratio of capture + encode to the bare compress.

#include "bench/synthetic_screen.h"
#include "images/jpeg_codec.h"
#include "platform/desktop/screen_capture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QWidget>
#include <QWindow>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

const QSize kScreen(1920, 1080);
constexpr int kQuality = 90;

// An Xvfb on a display number it picks itself; -1 when it did not come up.
int StartXvfb(QProcess &xvfb)
{
    xvfb.setStandardErrorFile(QProcess::nullDevice());
    xvfb.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s,
                           u"%1x%2x24"_s.arg(kScreen.width()).arg(kScreen.height()), u"-ac"_s,
                           u"-nolisten"_s, u"tcp"_s});
    if (!xvfb.waitForStarted(5000))
        return -1;
    QElapsedTimer waited;
    waited.start();
    while (!xvfb.canReadLine() && waited.elapsed() < 20000)
        xvfb.waitForReadyRead(1000);
    bool ok = false;
    const int display = xvfb.readLine().trimmed().toInt(&ok);
    return ok ? display : -1;
}

class Picture : public QWidget
{
public:
    explicit Picture(QImage image) : m_image(std::move(image)) {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, m_image); }

private:
    QImage m_image;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

double Milliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Measures on display; 0 when every frame worked.
int Run(const QString &display, int frames, char *program)
{
    // The capture runs on Qt's own display connection, as in the agent.
    qputenv("DISPLAY", display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int qtArgc = 1;
    char *qtArgv[] = {program, nullptr};
    QApplication app(qtArgc, qtArgv);

    Picture picture(SyntheticScreen(kScreen));
    picture.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    picture.setGeometry(QRect(QPoint(0, 0), kScreen));
    picture.show();
    QElapsedTimer waited;
    waited.start();
    while ((!picture.windowHandle() || !picture.windowHandle()->isExposed()) &&
           waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    const std::unique_ptr<ScreenCapture> capture = CreateScreenCapture();
    JpegEncoder encoder;
    const QRect monitor = capture->primaryMonitor();
    const ScreenPixels first = capture->capture(monitor);
    if (first.isNull()) {
        std::fprintf(stderr, "bench_screen_capture: %s\n", qPrintable(capture->errorText()));
        return 1;
    }
    // The same pixels in memory, for the bare compressor.
    const QImage inMemory =
        QImage(first.data, first.width, first.height, first.stride, QImage::Format_RGB32).copy();
    tjhandle bare = tjInitCompress();
    unsigned long bareCapacity = tjBufSize(inMemory.width(), inMemory.height(), TJSAMP_420);
    unsigned char *bareBuffer = tjAlloc(int(bareCapacity));

    std::vector<double> captureOnly;
    std::vector<double> captureEncode;
    std::vector<double> bareCompress;
    qsizetype jpegBytes = 0;
    constexpr int kWarmUp = 5;
    for (int i = 0; i < kWarmUp + frames; ++i) {
        QElapsedTimer timer;

        timer.start();
        const ScreenPixels alone = capture->capture(capture->primaryMonitor());
        const double aloneMs = Milliseconds(timer);

        timer.restart();
        const ScreenPixels pixels = capture->capture(capture->primaryMonitor());
        const QByteArrayView jpeg =
            pixels.isNull()
                ? QByteArrayView()
                : encoder.encode(pixels.data, pixels.width, pixels.height, pixels.stride, kQuality);
        const double frameMs = Milliseconds(timer);

        timer.restart();
        unsigned long size = bareCapacity;
        const int bareResult =
            tjCompress2(bare, inMemory.constBits(), inMemory.width(), int(inMemory.bytesPerLine()),
                        inMemory.height(), TJPF_BGRX, &bareBuffer, &size, TJSAMP_420, kQuality,
                        TJFLAG_NOREALLOC);
        const double bareMs = Milliseconds(timer);

        if (alone.isNull() || jpeg.isEmpty() || bareResult != 0) {
            std::fprintf(stderr, "bench_screen_capture: a frame failed: %s %s\n",
                         qPrintable(capture->errorText()), qPrintable(encoder.errorText()));
            return 1;
        }
        jpegBytes = jpeg.size();
        if (i >= kWarmUp) {
            captureOnly.push_back(aloneMs);
            captureEncode.push_back(frameMs);
            bareCompress.push_back(bareMs);
        }
    }
    tjFree(bareBuffer);
    tjDestroy(bare);

    const double frame = Median(captureEncode);
    const double compress = Median(bareCompress);
    std::printf("screen %dx%d on %s, capture through %s, %d frames, JPEG q%d of %lld bytes\n",
                monitor.width(), monitor.height(), qPrintable(display),
                qPrintable(capture->method()), frames, kQuality, qlonglong(jpegBytes));
    std::printf("capture alone            median %7.2f ms\n", Median(captureOnly));
    std::printf("capture + encode         median %7.2f ms   (goal: under 25 ms)\n", frame);
    std::printf("bare tjCompress2         median %7.2f ms\n", compress);
    std::printf("ratio capture+encode / bare compress  %.2f   (goal: at most 1.3)\n",
                compress > 0 ? frame / compress : 0.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QString display;
    int frames = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray option(argv[i]);
        if (option == "--display")
            display = QString::fromLocal8Bit(argv[i + 1]);
        else if (option == "--frames")
            frames = std::max(1, QByteArray(argv[i + 1]).toInt());
    }
    QProcess xvfb;
    if (display.isEmpty()) {
        const int number = StartXvfb(xvfb);
        if (number < 0) {
            std::fprintf(stderr, "bench_screen_capture: Xvfb did not start\n");
            return 1;
        }
        display = u":%1"_s.arg(number);
    }
    const int status = Run(display, frames, argv[0]);
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
    return status;
}
