#pragma once
// Addresses and files opened the way the desktop opens them (xdg-open).

#include "platform/system/process_runner.h"

namespace corvela {

class XdgShell : public Shell
{
public:
    bool openWithShell(const QString &text) override;
};

} // namespace corvela
