#include "bench/synthetic_screen.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

// Film grain: every pixel a few levels lighter or darker, as a camera's sensor leaves it.
// This is what makes a photo cost the codec more than a drawing.
void addGrain(QImage &image, quint32 seed, int amplitude)
{
    quint32 state = seed * 2654435761u + 1u;
    const quint32 levels = quint32(2 * amplitude + 1);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int grain = int(state % levels) - amplitude;
            const QRgb pixel = line[x];
            line[x] = qRgb(std::clamp(qRed(pixel) + grain, 0, 255),
                           std::clamp(qGreen(pixel) + grain, 0, 255),
                           std::clamp(qBlue(pixel) + grain, 0, 255));
        }
    }
}

// A landscape: sky, sun, clouds, hills and trees, softly lit.
void paintPhoto(QPainter &painter, QSize size, QRandomGenerator &random)
{
    const double w = size.width();
    const double h = size.height();
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(38, 84, 160));
    sky.setColorAt(0.45, QColor(150, 190, 225));
    sky.setColorAt(0.6, QColor(120, 150, 90));
    sky.setColorAt(1, QColor(60, 80, 40));
    painter.fillRect(QRectF(0, 0, w, h), sky);

    QRadialGradient sun(w * 0.75, h * 0.18, h * 0.25);
    sun.setColorAt(0, QColor(255, 250, 220, 255));
    sun.setColorAt(0.2, QColor(255, 230, 160, 200));
    sun.setColorAt(1, QColor(255, 230, 160, 0));
    painter.fillRect(QRectF(0, 0, w, h), sun);

    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 14; ++i) {
        const QPointF centre(random.bounded(w), random.bounded(h * 0.4));
        const double radius = 40 + random.bounded(160.0);
        QRadialGradient cloud(centre, radius);
        cloud.setColorAt(0, QColor(255, 255, 255, 170));
        cloud.setColorAt(1, QColor(255, 255, 255, 0));
        painter.setBrush(cloud);
        painter.drawEllipse(centre, radius * 1.8, radius);
    }
    for (int layer = 0; layer < 4; ++layer) {
        QPolygonF hill;
        hill << QPointF(0, h);
        const double base = h * (0.5 + 0.09 * layer);
        for (int x = 0; x <= 24; ++x)
            hill << QPointF(w * x / 24, base - random.bounded(h * 0.08));
        hill << QPointF(w, h);
        QLinearGradient shade(0, base - h * 0.08, 0, h);
        shade.setColorAt(0, QColor(70 + 25 * layer, 110 + 15 * layer, 60, 230));
        shade.setColorAt(1, QColor(30 + 10 * layer, 50 + 10 * layer, 25, 255));
        painter.setBrush(shade);
        painter.drawPolygon(hill);
    }
    for (int i = 0; i < 60; ++i) {
        const QPointF foot(random.bounded(w), h * 0.6 + random.bounded(h * 0.4));
        const double height = 30 + random.bounded(120.0);
        painter.setBrush(QColor(60, 40, 25));
        painter.drawRect(QRectF(foot.x() - 3, foot.y() - height * 0.4, 6, height * 0.4));
        QRadialGradient crown(foot.x(), foot.y() - height * 0.7, height * 0.45);
        crown.setColorAt(0, QColor(90, 150 + random.bounded(60), 60));
        crown.setColorAt(1, QColor(20, 60, 20, 200));
        painter.setBrush(crown);
        painter.drawEllipse(QPointF(foot.x(), foot.y() - height * 0.7), height * 0.35,
                            height * 0.45);
    }
}

// A window as a desktop shows it: title bar, white page, paragraphs of text.
void paintWindow(QPainter &painter, const QRect &frame, const QString &title, int paragraphs)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 60));
    painter.drawRect(frame.translated(6, 6));
    QLinearGradient bar(0, frame.top(), 0, frame.top() + 30);
    bar.setColorAt(0, QColor(70, 110, 180));
    bar.setColorAt(1, QColor(40, 80, 150));
    painter.fillRect(QRect(frame.left(), frame.top(), frame.width(), 30), bar);
    painter.fillRect(frame.adjusted(0, 30, 0, 0), QColor(250, 250, 248));

    painter.setPen(Qt::white);
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(15);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(frame.adjusted(10, 0, -10, 0).topLeft() + QPoint(0, 21), title);

    static const QString kText =
        u"The water cycle moves water between the oceans, the air and the land. Heat from "
        "the sun lifts water vapour into the air, where it cools, forms clouds and falls "
        "again as rain or snow. Rivers carry it back to the sea, and plants give part of it "
        "back to the air through their leaves. "_s;
    font.setBold(false);
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    QRect page = frame.adjusted(16, 44, -16, -12);
    for (int i = 0; i < paragraphs && page.height() > 20; ++i) {
        QRect used;
        painter.drawText(page, Qt::TextWordWrap, kText.repeated(1 + i % 2), &used);
        page.setTop(used.bottom() + 12);
    }
}

} // namespace

QImage SyntheticScreen(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paintPhoto(painter, size, random);
    }
    addGrain(image, seed, 6);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const int w = size.width();
    const int h = size.height();
    paintWindow(painter, QRect(w / 16, h / 10, w * 3 / 8, h / 2), u"Science - water cycle"_s, 4);
    paintWindow(painter, QRect(w * 9 / 16, h / 2, w * 3 / 8, h * 3 / 8), u"Notes"_s, 2);

    // The panel along the bottom edge, with its buttons and clock.
    const QRect panel(0, h - 36, w, 36);
    painter.fillRect(panel, QColor(32, 34, 40));
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(13);
    painter.setFont(font);
    const QStringList buttons{u"Files"_s, u"Browser"_s, u"Science - water cycle"_s, u"Notes"_s};
    int x = 8;
    for (const QString &button : buttons) {
        const QRect r(x, h - 31, 180, 26);
        painter.fillRect(r, QColor(58, 62, 72));
        painter.setPen(QColor(230, 230, 230));
        painter.drawText(r.adjusted(8, 0, -8, 0), Qt::AlignVCenter, button);
        x += 188;
    }
    painter.drawText(panel.adjusted(0, 0, -12, 0), Qt::AlignRight | Qt::AlignVCenter, u"10:45"_s);
    return image;
}

QImage MarkedScreen(const QImage &picture, int index)
{
    QImage image = picture.copy();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = image.width();
    const int h = image.height();
    const QRect box(w / 2 + (index * 37) % (w / 3), h / 12 + (index * 53) % (h / 4), 220, 90);
    painter.fillRect(box, QColor::fromHsv((index * 47) % 360, 160, 220));
    painter.setPen(Qt::black);
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(30);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(box, Qt::AlignCenter, u"PC %1"_s.arg(index + 1));
    return image;
}

int RunScreenBenchmarks(int argc, char **argv, const std::function<bool()> &prepare)
{
    // Fonts for the pictures' text; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (prepare && !prepare())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace corvela
