/*
 * Checks the SVG artwork bundled under the console, agent and setup resource prefixes.
 * `initTestCase` registers the resources first, and `artwork_data` then walks every file below
 * each prefix to make one test row per file. Each file must sit in a folder that promises a pixel
 * size, use only plain shapes, declare that size as both its default size and its viewBox, and
 * draw at least one visible pixel. `waitFrames` checks that each wait animation has exactly nine
 * frames and that neighbouring frames differ.
 */
#include "resources/corvela_resources.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Each prefix is filled by one of the three `Init...Resources` calls.
const QStringList kPrefixes{u":/console"_s, u":/agent"_s, u":/setup"_s};

// The pixel size each artwork folder promises to the code that draws from it.
QSize PromisedSize(const QString &folder)
{
    if (folder == u"glyphs")
        return {16, 16};
    if (folder == u"flags" || folder == u"wait")
        return {32, 32};
    if (folder == u"icons")
        return {64, 64};
    if (folder == u"backgrounds")
        return {1920, 1080};
    // An empty `QSize` is invalid, so artwork in any other folder fails the size check in
    // `artwork()`.
    return {};
}

QImage Render(QSvgRenderer &renderer, QSize size)
{
    // The image starts fully transparent, so any pixel with non-zero alpha was drawn by the
    // renderer.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// Scans row by row and stops at the first pixel with non-zero alpha. A blank background is scanned
// in full, which is 1920 by 1080 pixels.
bool HasVisiblePixel(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The resources must be registered before `QDir` can list anything under ":/", and an
        // empty prefix fails with a message naming it.
        InitConsoleResources();
        InitAgentResources();
        InitSetupResources();
        for (const QString &prefix : kPrefixes)
            QVERIFY2(
                !QDir(prefix).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot).isEmpty(),
                qPrintable(prefix + u" is empty: resources not registered"_s));
    }

    void artwork_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        for (const QString &prefix : kPrefixes) {
            QDirIterator it(prefix, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (QFileInfo(path).fileName().startsWith(u"LICENSE_"_s))
                    continue; // the setup's licence texts, not artwork
                // Only the file's direct parent folder counts. For example,
                // ":/console/icons/a.svg" gives "icons", which promises 64 by 64.
                const QString folder = QFileInfo(path).dir().dirName();
                QTest::newRow(qPrintable(path)) << path << PromisedSize(folder);
            }
        }
    }
    void artwork()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QVERIFY2(size.isValid(), "artwork in a folder that promises no size");
        QVERIFY(path.endsWith(u".svg"_s));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray svg = file.readAll();
        // Plain shapes only: no text, styling, filters or anything fetched from elsewhere.
        for (const char *banned : {"<text", "<style", "style=", "<filter", "filter=", "<image",
                                   "<script", "<foreignObject", "href"})
            QVERIFY2(!svg.contains(banned), banned);

        QSvgRenderer renderer(svg);
        QVERIFY(renderer.isValid());
        // The default size and the viewBox must both match the promised size, so one SVG unit
        // equals one pixel.
        QCOMPARE(renderer.defaultSize(), size);
        QCOMPARE(renderer.viewBoxF(), QRectF(QPointF(0, 0), QSizeF(size)));
        QVERIFY2(HasVisiblePixel(Render(renderer, size)), "renders to nothing");
    }

    void waitFrames_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("console") << u":/console/wait"_s;
        QTest::newRow("agent") << u":/agent/wait"_s;
    }
    void waitFrames()
    {
        QFETCH(QString, folder);
        QStringList expected;
        // Name order matches frame order only because the frame numbers are single digits.
        for (int frame = 0; frame < 9; ++frame)
            expected << u"wait%1.svg"_s.arg(frame);
        // Any extra or missing file in the folder makes this comparison fail.
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);

        // Shown 0..8 and back again, so every step between neighbours must move something.
        QImage previous;
        for (const QString &name : expected) {
            QSvgRenderer renderer(folder + u'/' + name);
            QVERIFY(renderer.isValid());
            const QImage image = Render(renderer, {32, 32});
            // The first frame has nothing before it to compare with.
            if (!previous.isNull())
                QVERIFY2(image != previous,
                         qPrintable(name + u" looks the same as the frame before"_s));
            previous = image;
        }
    }
};

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
