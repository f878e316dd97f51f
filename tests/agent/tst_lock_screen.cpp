// The lock screen's logic on the offscreen platform: background layouts and picture errors,
// where the panels go, the shutdown menu, connection effects, staying in front (with a fake
// guard), the waiting animation and the exit paths. The X11
// side (grabs, staying in front) is in tst_lock_screen_x11.

#include "agent/lock_screen.h"
#include "platform/fakes/fake_lock_guard.h"
#include "platform/system/power_control.h"
#include "resources/corvela_resources.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

using namespace corvela;

namespace {

// 40 x 40 red GIF (Qt reads GIF but does not write it).
const unsigned char kRedGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x28, 0x00, 0x28, 0x00, 0xf0, 0x00, 0x00, 0xff, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00,
    0x28, 0x00, 0x28, 0x00, 0x00, 0x02, 0x27, 0x84, 0x8f, 0xa9, 0xcb, 0xed, 0x0f, 0xa3, 0x9c, 0xb4,
    0xda, 0x8b, 0xb3, 0xde, 0xbc, 0xfb, 0x0f, 0x86, 0xe2, 0x48, 0x96, 0xe6, 0x89, 0xa6, 0xea, 0xca,
    0xb6, 0xee, 0x0b, 0xc7, 0xf2, 0x4c, 0xd7, 0xf6, 0x8d, 0xe7, 0xfa, 0xce, 0x23, 0x05, 0x00, 0x3b};

// Left half red, right half blue: shows position, scale and repetition at once.
QImage HalvesPicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter(&image).fillRect(0, 0, size.width() / 2, size.height(), Qt::red);
    return image;
}

QString WritePicture(const QTemporaryDir &dir, const QString &name, const QImage &image)
{
    const QString path = dir.filePath(name);
    const QByteArray format = QFileInfo(name).suffix().toLower().toLatin1();
    if (!image.save(path, format.constData()))
        qFatal("cannot write fixture %s", qPrintable(path));
    return path;
}

QString WriteBytes(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
    return path;
}

// What the background must show at p when the picture of two halves is drawn into `copy` with
// black around it, or, `tiled`, repeated at its natural size from the top left corner over the
// whole window. No answer for points next to an edge: smoothing blurs about one enlarged source
// pixel there.
std::optional<QColor> Expected(QSize picture, QRect copy, bool tiled, QPoint p)
{
    if (tiled) {
        p = QPoint(p.x() % copy.width(), p.y() % copy.height());
    } else {
        if (!copy.adjusted(-2, -2, 2, 2).contains(p))
            return QColor(Qt::black);
        if (!copy.adjusted(2, 2, -2, -2).contains(p))
            return std::nullopt;
    }
    const int x = p.x() - copy.x();
    const int width = copy.width();
    const int blur = width / picture.width() + 2;
    if (std::abs(x - width / 2) <= blur || x <= 1 || x >= width - 2)
        return std::nullopt;
    return x < width / 2 ? QColor(Qt::red) : QColor(Qt::blue);
}

bool Near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// A widget and where it is, for failure messages.
QString Where(const QWidget *widget)
{
    const QRect r = widget->geometry();
    return u"%1 at %2,%3 %4x%5"_s.arg(widget->objectName())
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

struct Fixture
{
    explicit Fixture(bool admin = false)
        : power(log.filePath(u"power.log"_s)), form(power, guard, admin)
    {}
    QStringList powerCalls() const
    {
        QFile file(log.filePath(u"power.log"_s));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    template<typename T> T *child(const char *name)
    {
        T *widget = form.findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }
    // What the background shows, as the window paints it.
    QImage background() { return child<QWidget>("Image")->grab().toImage(); }

    QTemporaryDir log;
    RecordingPowerControl power;
    FakeLockGuard guard;
    TFCorvela form;
};

} // namespace

class TestLockScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { InitAgentResources(); }

    // The wallpaper style decides where the picture goes in an 800 x 600 window:
    // 1 tiles it from the top left, 2 stretches it over the window, anything else centres it at
    // its natural size, shrunk (aspect ratio kept) when it does not fit, with black around.
    void wallpaperStyleLaysOutPicture_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("copy"); // where the (first) copy of the picture is shown
        QTest::addColumn<bool>("tiled");
        QTest::newRow("1 tiles") << u"1"_s << QSize(30, 20) << QRect(0, 0, 30, 20) << true;
        QTest::newRow("1 tiles a picture larger than the window")
            << u"1"_s << QSize(1000, 700) << QRect(0, 0, 1000, 700) << true;
        QTest::newRow("2 stretches, aspect ratio not kept")
            << u"2"_s << QSize(30, 20) << QRect(0, 0, 800, 600) << false;
        QTest::newRow("0 centres, wider picture shrunk to the width")
            << u"0"_s << QSize(1600, 600) << QRect(0, 150, 800, 300) << false;
        QTest::newRow("6 centres, taller picture shrunk to the height")
            << u"6"_s << QSize(300, 1200) << QRect(325, 0, 150, 600) << false;
        QTest::newRow("10 centres a smaller picture at natural size")
            << u"10"_s << QSize(30, 20) << QRect(385, 290, 30, 20) << false;
        QTest::newRow("no style centres")
            << QString() << QSize(30, 20) << QRect(385, 290, 30, 20) << false;
    }
    void wallpaperStyleLaysOutPicture()
    {
        QFETCH(QString, style);
        QFETCH(QSize, picture);
        QFETCH(QRect, copy);
        QFETCH(bool, tiled);
        QTemporaryDir dir;
        const QString file = WritePicture(dir, u"wall.png"_s, HalvesPicture(picture));
        Fixture f;
        f.form.show();
        f.form.resize(800, 600); // the window the table is written for
        QSignalSpy errors(&f.form, &TFCorvela::logError);
        f.form.setWallpaper(file, style);
        f.form.LoadSettings(QString(), true);
        QCOMPARE(errors.count(), 0);

        const QImage shown = f.background();
        QCOMPARE(shown.size(), QSize(800, 600));
        int checked = 0;
        for (int y = 0; y < shown.height(); y += 7) {
            for (int x = 0; x < shown.width(); x += 3) {
                const auto want = Expected(picture, copy, tiled, {x, y});
                if (!want)
                    continue;
                ++checked;
                const QColor got = shown.pixelColor(x, y);
                if (!Near(got, *want))
                    QFAIL(qPrintable(u"at %1,%2: %3, expected %4"_s.arg(x).arg(y).arg(
                        got.name(), want->name())));
            }
        }
        QVERIFY(checked > 1000);
    }

    // Every picture format with a reader is shown (centred at its natural size, black around).
    void pictureFormats_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name :
             {"p.bmp", "p.jpg", "p.jpeg", "p.png", "p.PNG", "p.ico", "p.gif", "p.svg"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void pictureFormats()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QString file;
        if (name.endsWith(u".gif"))
            file = WriteBytes(dir, name,
                              QByteArray(reinterpret_cast<const char *>(kRedGif), sizeof kRedGif));
        else if (name.endsWith(u".svg"))
            file = WriteBytes(dir, name,
                              "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
                              "<rect width='40' height='40' fill='#ff0000'/></svg>");
        else {
            QImage red(40, 40, QImage::Format_RGB32);
            red.fill(Qt::red);
            file = dir.filePath(name);
            QVERIFY(red.save(file, QFileInfo(name).suffix().toLower().toLatin1().constData()));
        }
        Fixture f;
        f.form.show();
        QSignalSpy errors(&f.form, &TFCorvela::logError);
        f.form.LoadBackground(file, false, false);
        QCOMPARE(errors.count(), 0);
        const QImage shown = f.background();
        const QPoint centre(shown.width() / 2, shown.height() / 2);
        QVERIFY(Near(shown.pixelColor(centre), Qt::red));
        QVERIFY(Near(shown.pixelColor(centre + QPoint(25, 0)), Qt::black));
    }

    // A picture that cannot be shown is logged (a missing one is not) and the display stays.
    void unusablePictures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("logged");
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            HalvesPicture({8, 8}).save(&buffer, "PNG");
        }
        QTest::newRow("missing file") << u"missing.png"_s << QByteArray() << false;
        QTest::newRow("damaged png") << u"broken.png"_s << QByteArray("not a picture") << true;
        QTest::newRow("png named jpg") << u"wrong.jpg"_s << png << true;
        QTest::newRow("unknown extension") << u"picture.txt"_s << png << true;
        QTest::newRow("no extension") << u"picture"_s << png << true;
        QTest::newRow("windows metafile")
            << u"picture.emf"_s << QByteArray("\x01\x00\x00\x00", 4) << true;
        QTest::newRow("damaged svg") << u"broken.svg"_s << QByteArray("<svg") << true;
        QTest::newRow("empty svg") << u"empty.svg"_s << QByteArray() << true;
    }
    void unusablePictures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, logged);
        QTemporaryDir dir;
        Fixture f;
        f.form.show();
        f.form.LoadBackground(WritePicture(dir, u"good.png"_s, HalvesPicture({30, 20})), true,
                              false);
        const QImage before = f.background();
        const QString file = logged ? WriteBytes(dir, name, content) : dir.filePath(name);

        QSignalSpy errors(&f.form, &TFCorvela::logError);
        f.form.LoadBackground(file, false, true);
        QCOMPARE(errors.count(), logged ? 1 : 0);
        if (logged)
            QVERIFY2(errors.at(0).at(0).toString().contains(name),
                     qPrintable(errors.at(0).at(0).toString()));
        QCOMPARE(f.background(), before);
        // The layout of the shown picture is kept too: a resize tiles it again.
        f.form.resize(f.form.width() - 10, f.form.height() - 10);
        QTRY_COMPARE(f.background().size(), f.form.size());
        QCOMPARE(f.background().pixelColor(31, 21), QColor(Qt::red));
    }

    // A Background setting naming an existing picture replaces the wallpaper; a missing one
    // leaves the built-in picture.
    void backgroundSettingWinsOverWallpaper()
    {
        QTemporaryDir dir;
        const QString wallpaper = WritePicture(dir, u"wall.png"_s, HalvesPicture({30, 20}));
        QImage green(30, 20, QImage::Format_RGB32);
        green.fill(Qt::green);
        const QString background = WritePicture(dir, u"back.png"_s, green);

        Fixture f;
        f.form.show();
        const QImage builtIn = f.background();
        QVERIFY(!Near(builtIn.pixelColor(builtIn.width() / 2, builtIn.height() / 2), Qt::black));
        f.form.setWallpaper(wallpaper, u"1"_s);
        // A Background naming a missing file keeps the built-in picture; no wallpaper then.
        f.form.LoadSettings(dir.filePath(u"gone.png"_s), true);
        QCOMPARE(f.background(), builtIn);
        // An existing one is centred, whatever the wallpaper style says.
        f.form.LoadSettings(background, true);
        const QImage shown = f.background();
        const QPoint centre(shown.width() / 2, shown.height() / 2);
        QCOMPARE(shown.pixelColor(centre), QColor(Qt::green));
        QCOMPARE(shown.pixelColor(0, 0), QColor(Qt::black));
    }

    // Only the word DISABLE (any a-z case, blanks around) turns the shutdown menu off.
    void shutdownSetting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("DISABLE") << u"DISABLE"_s << false;
        QTest::newRow("lower case with blanks") << u"  disable\t"_s << false;
        QTest::newRow("mixed case") << u"DiSaBlE"_s << false;
        QTest::newRow("other word") << u"DISABLED"_s << true;
        QTest::newRow("quoted") << u"\"DISABLE\""_s << true;
        QTest::newRow("inner blank") << u"DIS ABLE"_s << true;
        QTest::newRow("dotless i is not i") << u"D\u0131SABLE"_s << true;
    }
    void shutdownSetting()
    {
        QFETCH(QString, value);
        QFETCH(bool, allowed);
        QCOMPARE(TFCorvela::ShutdownAllowedBySetting(value), allowed);
    }

    // The menu's button follows the setting until a disconnection shows it and a connection
    // hides it; the button opens and closes the menu, a click on the background closes it.
    void shutdownMenuFollowsSettingsAndConnection()
    {
        Fixture f;
        f.form.show();
        auto *menuButton = f.child<QAbstractButton>("SBShutdownMenu");
        auto *menu = f.child<QWidget>("PShutdownMenu");
        QVERIFY(menuButton->isVisible());
        QVERIFY(!menu->isVisible());

        f.form.LoadSettings(QString(), false);
        QVERIFY(!menuButton->isVisible());
        f.form.disconnectedFromTeacher(); // shown whatever the settings say
        QVERIFY(menuButton->isVisible());

        QTest::mouseClick(menuButton, Qt::LeftButton);
        QVERIFY(menu->isVisible());
        // It opens inside the window, above its button without covering it.
        QVERIFY(f.form.rect().contains(menu->geometry()));
        QVERIFY(menu->geometry().bottom() < menuButton->geometry().top());
        QTest::mouseClick(menuButton, Qt::LeftButton);
        QVERIFY(!menu->isVisible());
        QTest::mouseClick(menuButton, Qt::LeftButton);
        QTest::mouseClick(f.child<QWidget>("Image"), Qt::LeftButton, {}, QPoint(400, 100));
        QVERIFY(!menu->isVisible());

        QTest::mouseClick(menuButton, Qt::LeftButton);
        f.form.connectedToTeacher();
        QVERIFY(!menu->isVisible());
        QVERIFY(!menuButton->isVisible());
        QVERIFY(f.powerCalls().isEmpty());
    }

    // Each menu button asks for its power action, always forced.
    void shutdownMenuButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("call");
        QTest::newRow("shut down") << u"SBShutdown"_s << u"ShutDown force=1"_s;
        QTest::newRow("reboot") << u"SBReboot"_s << u"Restart force=1"_s;
        QTest::newRow("log off") << u"SBLogOff"_s << u"LogOff force=1"_s;
    }
    void shutdownMenuButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, call);
        Fixture f;
        f.form.show();
        QTest::mouseClick(f.child<QAbstractButton>("SBShutdownMenu"), Qt::LeftButton);
        auto *b = f.form.findChild<QAbstractButton *>(button);
        QVERIFY(b && b->isVisible());
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(f.powerCalls(), QStringList{call});
    }

    // "Konec" is offered only with the ADMIN switch and asks the agent to quit.
    void exitButtonOnlyWithAdmin()
    {
        Fixture plain(false);
        plain.form.show();
        QVERIFY(!plain.child<QWidget>("SBX")->isVisible());

        Fixture admin(true);
        admin.form.show();
        auto *exit = admin.child<QAbstractButton>("SBX");
        QVERIFY(exit->isVisible());
        QCOMPARE(exit->text(), u"Konec"_s);
        QSignalSpy quit(&admin.form, &TFCorvela::quitRequested);
        QTest::mouseClick(exit, Qt::LeftButton);
        QCOMPARE(quit.count(), 1);
    }

    // A status text is shown whole, with a blank either side, inside the window, however long;
    // an empty one hides the label.
    void statusShownWholeOrHidden()
    {
        Fixture f;
        f.form.show();
        auto *label = f.child<QLabel>("LStatus");
        const auto shownWhole = [&f, label] {
            return label->isVisible() && f.form.rect().contains(label->geometry()) &&
                   label->contentsRect().width() >=
                       label->fontMetrics().horizontalAdvance(label->text());
        };
        f.form.SetStatus(u"* Offline *"_s);
        QCOMPARE(label->text(), u" * Offline * "_s);
        QVERIFY(shownWhole());
        f.form.SetStatus(u"The teacher's console cannot be reached, trying again"_s);
        QVERIFY(shownWhole());
        f.form.SetStatus(QString());
        QVERIFY(!label->isVisible());
    }

    // Whatever the size of the screen, everything the student sees is inside the window and
    // nothing covers anything else: the status text and the exit button at the top left, the
    // waiting panel in the middle, the shutdown menu's button at the bottom left with the open
    // menu right above it, and in the menu each caption whole, under its own button.
    void panelsInsideWindowAndApart_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("640 x 480") << QSize(640, 480);
        QTest::newRow("800 x 600") << QSize(800, 600);
        QTest::newRow("1920 x 1080") << QSize(1920, 1080);
        QTest::newRow("portrait 768 x 1024") << QSize(768, 1024);
    }
    void panelsInsideWindowAndApart()
    {
        QFETCH(QSize, size);
        Fixture f(true);
        f.form.show();
        f.form.SetStatus(u"* Offline *"_s);
        auto *menuButton = f.child<QAbstractButton>("SBShutdownMenu");
        QTest::mouseClick(menuButton, Qt::LeftButton);
        f.form.resize(size);
        QCOMPARE(f.form.size(), size);

        auto *status = f.child<QWidget>("LStatus");
        auto *exit = f.child<QWidget>("SBX");
        auto *wait = f.child<QWidget>("PWait");
        auto *menu = f.child<QWidget>("PShutdownMenu");
        const QList<QWidget *> seen{status, exit, wait, menuButton, menu};
        for (const QWidget *w : seen) {
            QVERIFY2(w->isVisible(), qPrintable(Where(w)));
            QVERIFY2(f.form.rect().contains(w->geometry()), qPrintable(Where(w)));
            for (const QWidget *other : seen)
                QVERIFY2(w == other || !w->geometry().intersects(other->geometry()),
                         qPrintable(Where(w) + u" covers "_s + Where(other)));
        }
        const auto inLeftQuarter = [&f](const QWidget *w) {
            return w->geometry().right() < f.form.width() / 4;
        };
        QVERIFY2(inLeftQuarter(status) && status->geometry().bottom() < size.height() / 4,
                 qPrintable(Where(status)));
        QVERIFY2(inLeftQuarter(exit) && exit->geometry().bottom() < size.height() / 4,
                 qPrintable(Where(exit)));
        QVERIFY2((wait->geometry().center() - f.form.rect().center()).manhattanLength() <= 1,
                 qPrintable(Where(wait)));
        QVERIFY2(inLeftQuarter(menuButton) && menuButton->geometry().top() > size.height() * 3 / 4,
                 qPrintable(Where(menuButton)));
        // The menu opens right above its button: nothing between them, the button under it.
        const QRect m = menu->geometry();
        const QRect b = menuButton->geometry();
        QVERIFY2(m.bottom() < b.top() && b.top() - m.bottom() <= b.height() &&
                     m.left() <= b.center().x() && b.center().x() <= m.right(),
                 qPrintable(Where(menu) + u" over "_s + Where(menuButton)));

        const QList<QPair<const char *, const char *>> items{
            {"SBShutdown", "LShutdown"}, {"SBReboot", "LReboot"}, {"SBLogOff", "LLogOff"}};
        QList<QWidget *> inMenu;
        for (const auto &[buttonName, captionName] : items) {
            auto *button = f.child<QWidget>(buttonName);
            auto *caption = f.child<QLabel>(captionName);
            QVERIFY2(button->isVisible() && caption->isVisible(), captionName);
            QVERIFY2(caption->contentsRect().width() >=
                         caption->fontMetrics().horizontalAdvance(caption->text()),
                     qPrintable(caption->text()));
            const QRect bg = button->geometry();
            const QRect cg = caption->geometry();
            QVERIFY2(cg.top() > bg.bottom() && cg.left() <= bg.center().x() &&
                         bg.center().x() <= cg.right(),
                     qPrintable(Where(caption) + u" under "_s + Where(button)));
            inMenu << button << caption;
        }
        for (const QWidget *w : inMenu) {
            QVERIFY2(menu->rect().contains(w->geometry()), qPrintable(Where(w)));
            for (const QWidget *other : inMenu)
                QVERIFY2(w == other || !w->geometry().intersects(other->geometry()),
                         qPrintable(Where(w) + u" covers "_s + Where(other)));
        }
    }

    // Locking covers the primary screen with a frameless, stay-on-top window, the waiting panel
    // in its middle, and takes the front and the input; unlocking hides it and gives them back.
    void lockCoversScreenUnlockHides()
    {
        Fixture f;
        f.form.webBrowserPanel()->show();
        f.form.LockScreen();
        QVERIFY(f.form.isVisible());
        QVERIFY(!f.form.webBrowserPanel()->isVisible());
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(f.form.geometry(), screen);
        QVERIFY(f.form.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(f.form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        auto *wait = f.child<QWidget>("PWait");
        QVERIFY(wait->isVisible());
        QVERIFY2((wait->geometry().center() - f.form.rect().center()).manhattanLength() <= 1,
                 qPrintable(Where(wait)));
        // The panels keep the usual colours on the black form (their text must be readable).
        QVERIFY(wait->palette().color(QPalette::Window) != QColor(Qt::black));
        QVERIFY(f.child<QWidget>("PShutdownMenu")->palette().color(QPalette::Window) !=
                QColor(Qt::black));
        QVERIFY(f.guard.forced.contains(&f.form));
        QVERIFY(f.guard.engaged);

        f.form.webBrowserPanel()->show();
        QCOMPARE(f.form.webBrowserPanel()->geometry(), f.form.rect());
        f.form.UnlockScreen();
        QVERIFY(!f.form.isVisible());
        QVERIFY(!f.form.webBrowserPanel()->isVisible());
        QVERIFY(!f.guard.engaged);
    }

    // A foreign window that took the front is pushed back behind the lock: at once when the
    // agent asks (it does when the application loses activation), and whenever the guard
    // reports that the lock lost the front. A screen saver or a window of our own is left in front,
    // and a lock that is not shown never comes forward.
    void pulledBackInFrontOfForeignWindows_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("screenSaver");
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("forced");
        QTest::newRow("foreign window in front") << true << false << false << true;
        QTest::newRow("screen saver in front") << true << true << false << false;
        QTest::newRow("own window in front") << true << false << true << false;
        QTest::newRow("unlocked") << false << false << false << false;
    }
    void pulledBackInFrontOfForeignWindows()
    {
        QFETCH(bool, shown);
        QFETCH(bool, screenSaver);
        QFETCH(bool, own);
        QFETCH(bool, forced);
        Fixture f;
        if (shown) {
            f.form.show();
            // Once shown, the window takes the front a moment later, whatever is there.
            QTRY_VERIFY(f.guard.forced.contains(&f.form));
        }
        f.guard.screenSaver = screenSaver;
        f.guard.ownForeground = own;
        f.guard.forced.clear();
        f.form.reassertLock();
        QCOMPARE(f.guard.forced.count(), forced ? 1 : 0);
        if (forced)
            QCOMPARE(f.guard.forced.first(), &f.form);
        f.guard.forced.clear();
        f.form.AppEventsDeactivate();
        QCOMPARE(f.guard.forced.count(), forced ? 1 : 0);

        // The guard's report that the lock lost the front runs the same check, each time;
        // while the grabs hold, nothing polls in between.
        f.guard.forced.clear();
        QVERIFY(f.guard.handlers.frontLost);
        f.guard.handlers.frontLost();
        f.guard.handlers.frontLost();
        QCOMPARE(f.guard.forced.count(), forced ? 2 : 0);
        if (forced)
            QVERIFY(std::all_of(f.guard.forced.cbegin(), f.guard.forced.cend(),
                                [&f](const QWidget *w) { return w == &f.form; }));
        f.guard.forced.clear();
        QTest::qWait(1200);
        QCOMPARE(f.guard.forced.count(), 0);
    }

    // Grabs that another client keeps from the lock are retried on their own until they
    // hold; the refusal and its end are each reported once, and an unlock ends a refusal.
    void grabsRetriedUntilTheyHold()
    {
        Fixture f;
        QSignalSpy held(&f.form, &TFCorvela::inputHeldChanged);
        f.guard.grabsSucceed = false;
        f.form.LockScreen();
        QVERIFY(!f.guard.engaged);
        QCOMPARE(held.count(), 1);
        QCOMPARE(held.at(0).at(0).toBool(), false);
        QVERIFY(!f.form.inputHeld());
        const int calls = f.guard.engageCalls;
        QTRY_VERIFY(f.guard.engageCalls >= calls + 2);
        QCOMPARE(held.count(), 1);
        f.guard.grabsSucceed = true;
        QTRY_VERIFY(f.guard.engaged);
        QCOMPARE(f.guard.engagedWindow, &f.form);
        QCOMPARE(held.count(), 2);
        QCOMPARE(held.at(1).at(0).toBool(), true);

        f.guard.grabsSucceed = false;
        f.form.reassertLock();
        QCOMPARE(held.count(), 3);
        f.form.UnlockScreen();
        QCOMPARE(held.count(), 4);
        QCOMPARE(held.at(3).at(0).toBool(), true);
        QVERIFY(f.form.inputHeld());
    }

    // Until the first connection to the teacher the waiting panel plays its frames up and back
    // down, on its own; the connection hides it and stops the animation for good, and later
    // locks do not bring it back.
    void waitingPanelAnimatesUntilFirstConnection()
    {
        Fixture f;
        f.form.show();
        QList<int> frames;
        for (int i = 0; i < 33; ++i) {
            f.form.TWaitTimer();
            frames.append(std::abs(f.form.waitCounter()));
        }
        const QList<int> cycle{1, 2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1, 0};
        QCOMPARE(frames, cycle + cycle + QList<int>{1});

        auto *wait = f.child<QWidget>("PWait");
        auto *picture = f.child<QWidget>("PBWait");
        QVERIFY(wait->isVisible());
        // Left alone, the picture the student sees keeps changing.
        QList<QImage> seen{picture->grab().toImage()};
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QImage now = picture->grab().toImage();
                if (!seen.contains(now))
                    seen.append(now);
                return seen.count() >= 3;
            },
            10000));

        auto *twait = f.form.findChild<QTimer *>(u"TWait"_s);
        QVERIFY(twait && twait->isActive());
        f.form.connectedToTeacher();
        QVERIFY(!wait->isVisible());
        QVERIFY(!twait->isActive());
        f.form.disconnectedFromTeacher();
        f.form.connectedToTeacher();
        f.form.LockScreen();
        QVERIFY(!wait->isVisible());
    }

    // A change of language sets every text of the window again from the translations.
    void languageChangeRetranslates()
    {
        Fixture f;
        auto *label = f.child<QLabel>("LShutdown");
        label->setText(u"x"_s);
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&f.form, &change);
        QCOMPARE(label->text(), u"Shutdown"_s);
        QCOMPARE(f.child<QLabel>("PWait")->text(), u"Initialization ..."_s);
    }

    // Runs last: the Quit event ends the application's event loops for good.
    void closeRefusedButApplicationQuitCloses()
    {
        Fixture f;
        f.form.LockScreen();
        QVERIFY(!f.form.close());
        QVERIFY(f.form.isVisible());
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
        QVERIFY(!f.form.isVisible());
    }
};

QTEST_MAIN(TestLockScreen)
#include "tst_lock_screen.moc"
