// Reading the user's wallpaper from the desktops' settings, with the settings tools replaced
// by canned answers and Plasma's file written to a temporary config folder.

#include "platform/desktop/desktop_wallpaper.h"
#include "platform/desktop/linux/session_desktop_wallpaper.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace corvela;

using Answers = QMap<QString, QString>; // "program arg arg ..." -> standard output

class TestDesktopWallpaper : public QObject
{
    Q_OBJECT

private slots:
    // Each desktop's picture and its placement, told in the WallpaperStyle codes the lock
    // screen understands (0 centred, 1 tiled, 2 stretched); no picture when none is shown.
    void desktops_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("style");

        const QString bg = u"gsettings get org.gnome.desktop.background "_s;
        QTest::newRow("GNOME zoom stretches")
            << u"ubuntu:GNOME"_s
            << Answers{{bg + u"picture-uri"_s, u"'file:///usr/share/backgrounds/a%20b.jpg'\n"_s},
                       {bg + u"picture-options"_s, u"'zoom'\n"_s}}
            << u"/usr/share/backgrounds/a b.jpg"_s << u"2"_s;
        QTest::newRow("GNOME wallpaper tiles")
            << u"GNOME"_s
            << Answers{{bg + u"picture-uri"_s, u"'file:///p.png'"_s},
                       {bg + u"picture-options"_s, u"'wallpaper'"_s}}
            << u"/p.png"_s << u"1"_s;
        QTest::newRow("GNOME scaled centres")
            << u"GNOME"_s
            << Answers{{bg + u"picture-uri"_s, u"'file:///p.png'"_s},
                       {bg + u"picture-options"_s, u"'scaled'"_s}}
            << u"/p.png"_s << u"0"_s;
        QTest::newRow("GNOME dark style uses the dark picture")
            << u"GNOME"_s
            << Answers{{bg + u"picture-uri"_s, u"'file:///light.png'"_s},
                       {bg + u"picture-uri-dark"_s, u"'file:///dark.png'"_s},
                       {u"gsettings get org.gnome.desktop.interface color-scheme"_s,
                        u"'prefer-dark'"_s},
                       {bg + u"picture-options"_s, u"'centered'"_s}}
            << u"/dark.png"_s << u"0"_s;
        QTest::newRow("GNOME without picture")
            << u"GNOME"_s
            << Answers{{bg + u"picture-uri"_s, u"''"_s}, {bg + u"picture-options"_s, u"'zoom'"_s}}
            << QString() << QString();
        QTest::newRow("GNOME option none") << u"GNOME"_s
                                           << Answers{{bg + u"picture-uri"_s, u"'file:///p.png'"_s},
                                                      {bg + u"picture-options"_s, u"'none'"_s}}
                                           << QString() << QString();
        QTest::newRow("gsettings missing") << u"GNOME"_s << Answers{} << QString() << QString();
        QTest::newRow("MATE path with quote")
            << u"MATE"_s
            << Answers{{u"gsettings get org.mate.background picture-filename"_s,
                        u"'/home/s/it\\'s.jpg'"_s},
                       {u"gsettings get org.mate.background picture-options"_s, u"'stretched'"_s}}
            << u"/home/s/it's.jpg"_s << u"2"_s;
        QTest::newRow("Cinnamon")
            << u"X-Cinnamon"_s
            << Answers{{u"gsettings get org.cinnamon.desktop.background picture-uri"_s,
                        u"'file:///c.jpg'"_s},
                       {u"gsettings get org.cinnamon.desktop.background picture-options"_s,
                        u"'wallpaper'"_s}}
            << u"/c.jpg"_s << u"1"_s;
        const QString xf =
            u"xfconf-query -c xfce4-desktop -p /backdrop/screen0/monitorVGA-1/workspace0/"_s;
        QTest::newRow("XFCE tiled")
            << u"XFCE"_s
            << Answers{{u"xfconf-query -c xfce4-desktop -l"_s,
                        u"/backdrop/screen0/monitorVGA-1/workspace0/color-style\n"
                        "/backdrop/screen0/monitorVGA-1/workspace0/image-style\n"
                        "/backdrop/screen0/monitorVGA-1/workspace0/last-image\n"_s},
                       {xf + u"last-image"_s, u"/usr/share/backgrounds/x.png\n"_s},
                       {xf + u"image-style"_s, u"2\n"_s}}
            << u"/usr/share/backgrounds/x.png"_s << u"1"_s;
        QTest::newRow("XFCE centred")
            << u"XFCE"_s
            << Answers{{u"xfconf-query -c xfce4-desktop -l"_s,
                        u"/backdrop/screen0/monitorVGA-1/workspace0/last-image\n"_s},
                       {xf + u"last-image"_s, u"/x.png"_s},
                       {xf + u"image-style"_s, u"1"_s}}
            << u"/x.png"_s << u"0"_s;
        QTest::newRow("plain window manager") << QString() << Answers{} << QString() << QString();
    }
    void desktops()
    {
        QFETCH(QString, desktop);
        QFETCH(Answers, answers);
        QFETCH(QString, file);
        QFETCH(QString, style);
        QProcessEnvironment env;
        if (!desktop.isEmpty())
            env.insert(u"XDG_CURRENT_DESKTOP"_s, desktop);
        SessionDesktopWallpaper reader(
            env,
            [&answers](const QString &program, const QStringList &args) -> std::optional<QString> {
                const QString key = (QStringList{program} + args).join(u' ');
                if (!answers.contains(key))
                    return std::nullopt;
                return answers.value(key);
            });
        const WallpaperSetting got = reader.read();
        QCOMPARE(got.file, file);
        QCOMPARE(got.style, style);
    }

    // Plasma's image wallpaper read from its own file, with its fill mode as a style code.
    void plasma_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("style");
        const QString other =
            u"[Containments][1][Wallpaper][org.kde.color][General]\nColor=0,0,0\n\n"_s;
        QTest::newRow("tiled") << other + u"[Containments][7][Wallpaper][org.kde.image][General]\n"
                                          "FillMode=3\nImage=file:///home/s/w.png\n"_s
                               << u"/home/s/w.png"_s << u"1"_s;
        QTest::newRow("default fill mode stretches")
            << u"[Containments][2][Wallpaper][org.kde.image][General]\nImage=/w.jpg\n\n[Other]\nImage=/no.png\n"_s
            << u"/w.jpg"_s << u"2"_s;
        QTest::newRow("centred")
            << u"[Containments][2][Wallpaper][org.kde.image][General]\nFillMode=6\nImage=/w.jpg\n"_s
            << u"/w.jpg"_s << u"0"_s;
        QTest::newRow("no image wallpaper") << other << QString() << QString();
    }
    void plasma()
    {
        QFETCH(QString, config);
        QFETCH(QString, file);
        QFETCH(QString, style);
        QTemporaryDir dir;
        QFile rc(dir.filePath(u"plasma-org.kde.plasma.desktop-appletsrc"_s));
        QVERIFY(rc.open(QIODevice::WriteOnly));
        rc.write(config.toUtf8());
        rc.close();
        QProcessEnvironment env;
        env.insert(u"XDG_CURRENT_DESKTOP"_s, u"KDE"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, dir.path());
        SessionDesktopWallpaper reader(
            env, [](const QString &, const QStringList &) { return std::optional<QString>(); });
        const WallpaperSetting got = reader.read();
        QCOMPARE(got.file, file);
        QCOMPARE(got.style, style);
    }
};

QTEST_GUILESS_MAIN(TestDesktopWallpaper)
#include "tst_desktop_wallpaper.moc"
