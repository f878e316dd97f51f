/*
 * Gathers what the console and the agent read alike: the port from the machine-scope "Classroom"
 * setting, and the classroom key file's path and state.
 */
#include "wire/classroom_settings.h"

#include "platform/system/install_layout.h"
#include "wire/protocol.h"

namespace corvela {

ClassroomSettings ReadClassroomSettings(const ConfigStore &config)
{
    ClassroomSettings settings;
    settings.port =
        ClassroomPort(config.readInteger(ConfigScope::Machine, kProductKey, u"Classroom"));
    settings.keyPath = InstallPaths::ClassroomKeyFile();
    settings.key = ReadClassroomKey(settings.keyPath);
    return settings;
}

} // namespace corvela
