#pragma once
// System accounts and groups that programs of ours run under or are read by (the student
// agent runs under an account of its own, so that the student cannot end it; the classroom
// key of a teacher's computer is readable by a group of the teachers). The setup creates
// them; they stay when it removes the installation.

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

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
    // Creates a system group of that name when there is none. True when it exists afterwards.
    virtual bool ensureSystemGroup(const QString &name) = 0;
    // Adds the account to the group, its other groups kept. True when it is a member
    // afterwards.
    virtual bool addToGroup(const QString &account, const QString &group) = 0;
    // The group's id in the install root's group database; nullopt when there is none.
    virtual std::optional<quint32> groupId(const QString &name) const = 0;
};

std::unique_ptr<SystemAccounts> CreateSystemAccounts();

} // namespace corvela
