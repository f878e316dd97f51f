#pragma once
// Power and session requests through systemd-logind and the desktop's session manager.

#include "platform/system/power_control.h"

namespace corvela {

class LogindPowerControl : public PowerControl
{
public:
    bool request(PowerAction action, bool force) override;
};

// A log-off without force goes to the desktop's session manager on the session bus (GNOME,
// KDE Plasma, Xfce, MATE, Cinnamon, tried in turn): no confirmation dialog, but the
// applications are asked and may save or object. False when none takes it; it then does not
// turn into a forced one. A forced log-off and every other action go to `system`.
class SessionPowerControl : public PowerControl
{
public:
    explicit SessionPowerControl(std::unique_ptr<PowerControl> system);
    bool request(PowerAction action, bool force) override;

private:
    std::unique_ptr<PowerControl> m_system;
};

} // namespace corvela
