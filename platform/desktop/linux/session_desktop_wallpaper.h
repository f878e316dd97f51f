#pragma once
// The wallpaper of the session's desktop, read through the desktop's own settings tools.

#include "platform/desktop/desktop_wallpaper.h"
#include <QProcessEnvironment>

namespace corvela {

// Reads the settings of the desktop named by XDG_CURRENT_DESKTOP (or DESKTOP_SESSION).
class SessionDesktopWallpaper : public DesktopWallpaper
{
public:
    // Defaults: the process environment, and tools run with a 1500 ms limit each.
    SessionDesktopWallpaper();
    SessionDesktopWallpaper(QProcessEnvironment environment, SettingsToolRunner runner);
    WallpaperSetting read() override;

    // The gsettings text of a string value ('...' with backslash escapes) as plain text.
    static QString UnquoteGVariantString(const QString &text);

private:
    WallpaperSetting readGSettings(const QString &schema, const QString &fileKey);
    WallpaperSetting readXfce();
    WallpaperSetting readPlasma();
    QString configHome() const;

    QProcessEnvironment m_environment;
    SettingsToolRunner m_runner;
};

} // namespace corvela
