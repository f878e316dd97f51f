#pragma once
// System accounts that programs of ours run under (the student agent runs under one of its
// own, so that the student cannot end it). The setup creates them; they stay when it removes
// the installation.

#include <QString>

namespace corvela {

class SystemAccounts
{
public:
    virtual ~SystemAccounts() = default;
    // Creates the account when there is none of that name: a system account with a group of
    // its own, no password, no login shell and home as its home folder (not created here: the
    // program that runs under it makes it). home is a path under the install root, like every
    // path of the setup. True when the account exists afterwards.
    virtual bool ensureSystemAccount(const QString &name, const QString &home) = 0;
};

// The account database of the computer through useradd. Under a scratch install root only
// the root's own /etc/passwd, /etc/group, /etc/shadow and /etc/gshadow are changed, and
// nothing at all when the root has no /etc/passwd or /etc/group.
class UseraddSystemAccounts : public SystemAccounts
{
public:
    bool ensureSystemAccount(const QString &name, const QString &home) override;
};

} // namespace corvela
