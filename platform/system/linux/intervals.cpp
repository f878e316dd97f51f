#include "platform/system/intervals.h"

#include <QtGlobal>

namespace corvela {

int IntervalSetting(const char *variable, int standardMs)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(variable, &ok);
    return ok && value >= 50 && value <= 3600000 ? value : standardMs;
}

} // namespace corvela
