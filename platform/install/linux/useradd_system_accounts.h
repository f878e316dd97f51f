#pragma once
// System accounts and groups through the shadow tools.

#include "platform/install/system_accounts.h"

namespace corvela {

// The account database of the computer through useradd, groupadd and usermod. Under a scratch
// install root only the root's own /etc/passwd, /etc/group, /etc/shadow and /etc/gshadow are
// changed, and nothing at all when the root has no /etc/passwd or /etc/group.
class UseraddSystemAccounts : public SystemAccounts
{
public:
    bool ensureSystemAccount(const QString &name, const QString &home) override;
    bool ensureSystemGroup(const QString &name) override;
    bool addToGroup(const QString &account, const QString &group) override;
    std::optional<quint32> groupId(const QString &name) const override;
};

} // namespace corvela
