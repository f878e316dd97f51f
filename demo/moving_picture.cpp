// Something worth watching on a demo student's screen: a clock, a ball that bounces around and
// a turning square over a slowly changing sky, with the computer's name. It covers the whole
// screen (and follows its size), so that the teacher's viewer shows a picture that moves.
//   moving_picture [name]     (the name defaults to CORVELA_COMPUTER_NAME)

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTime>
#include <QTimer>
#include <QWidget>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

class MovingPicture : public QWidget
{
public:
    explicit MovingPicture(QString name) : m_name(std::move(name))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        m_clock.start();
        // About 20 pictures a second: smooth enough to see, light on a small machine.
        connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        m_timer.start(50);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const double t = double(m_clock.elapsed()) / 1000.0;
        const double w = width();
        const double h = height();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);

        // The sky turns through the colours about once a minute.
        const int hue = int(t * 6.0) % 360;
        QLinearGradient sky(0, 0, 0, h);
        sky.setColorAt(0, QColor::fromHsv(hue, 160, 200));
        sky.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 200, 90));
        painter.fillRect(rect(), sky);

        // A ball that bounces off the edges.
        const double r = std::max(8.0, std::min(w, h) / 10.0);
        const double x = r + Bounce(t * 0.23) * (w - 2 * r);
        const double y = r + Bounce(t * 0.31) * (h - 2 * r);
        QRadialGradient ball(x - r / 3, y - r / 3, r * 1.2);
        ball.setColorAt(0, Qt::white);
        ball.setColorAt(1, QColor::fromHsv((hue + 180) % 360, 230, 230));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ball);
        painter.drawEllipse(QPointF(x, y), r, r);

        // A square that turns in the lower right.
        painter.save();
        painter.translate(w * 0.78, h * 0.72);
        painter.rotate(t * 45.0);
        painter.setBrush(QColor(255, 255, 255, 150));
        const double s = std::min(w, h) / 6.0;
        painter.drawRect(QRectF(-s / 2, -s / 2, s, s));
        painter.restore();

        // The clock, and whose screen this is.
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(std::max(12, int(h / 6)));
        painter.setFont(font);
        painter.drawText(QRectF(0, h * 0.30, w, h * 0.25), Qt::AlignCenter,
                         QTime::currentTime().toString(u"HH:mm:ss"_s));
        font.setPixelSize(std::max(10, int(h / 14)));
        painter.setFont(font);
        painter.drawText(QRectF(0, h * 0.08, w, h * 0.15), Qt::AlignCenter, m_name);
    }

private:
    // 0 -> 1 -> 0 with period 2, linear: a bounce between two walls.
    static double Bounce(double phase)
    {
        const double f = phase - 2.0 * std::floor(phase / 2.0);
        return f <= 1.0 ? f : 2.0 - f;
    }

    QString m_name;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QString name = QCoreApplication::arguments().value(1);
    if (name.isEmpty())
        name = qEnvironmentVariable("CORVELA_COMPUTER_NAME", u"Student"_s);
    MovingPicture picture(name);
    picture.setWindowTitle(u"Moving picture"_s);
    picture.setWindowFlags(Qt::FramelessWindowHint);
    QScreen *screen = QGuiApplication::primaryScreen();
    picture.setGeometry(screen->geometry());
    // A screen whose size changes (a resizable Xephyr) stays covered.
    QObject::connect(screen, &QScreen::geometryChanged, &picture,
                     [&picture](const QRect &geometry) { picture.setGeometry(geometry); });
    picture.show();
    return QApplication::exec();
}
