#pragma once
// ConfigStore on two text files, one per scope, in the layout of a registry export:
//
//   [Software\Velmora\Corvela]
//   "Classroom"=dword:0000000c
//   "Install"="client"
//   "Rules"=multi:"a","b"
//   @="default value"
//
// dword data is hexadecimal, as a registry export writes it: up to eight digits holding the
// value's 32 bits (dword:ffffffff is -1); we write all eight.
// Key names compare without regard to letter case, value names exactly. Every write rewrites
// the file atomically, so a crash or a full disk leaves the previous file in place.

#include "platform/system/config_store.h"

namespace corvela {

class IniConfigStore : public ConfigStore
{
public:
    // Roots default to CORVELA_MACHINE_CONFIG_DIR (else /etc/corvela under the install root) and
    // CORVELA_USER_CONFIG_DIR (else $XDG_CONFIG_HOME/corvela).
    IniConfigStore();
    IniConfigStore(QString machineDir, QString userDir);

    static constexpr QStringView kFileName = u"settings.reg";

    QString filePath(ConfigScope scope) const;

    std::optional<ConfigValue> read(ConfigScope scope, QStringView key,
                                    QStringView name) const override;
    bool write(ConfigScope scope, QStringView key, QStringView name,
               const ConfigValue &value) override;
    bool remove(ConfigScope scope, QStringView key, QStringView name) override;
    bool keyExists(ConfigScope scope, QStringView key) const override;
    bool removeKey(ConfigScope scope, QStringView key) override;
    bool holdsUnreadable(ConfigScope scope, QStringView key, QStringView name) const override;

private:
    QString m_machineDir;
    QString m_userDir;
};

} // namespace corvela
