#pragma once
// Where the console and the agents of one classroom meet, and how: the classroom number from
// the computer's settings gives the port, the classroom key file the link (plain without a
// file, keyed with a key, none at all with a file that cannot be used). The console and the
// agent read them here alike.

#include "platform/system/config_store.h"
#include "wire/classroom_key.h"

#include <QString>
#include <QtGlobal>

namespace corvela {

struct ClassroomSettings
{
    quint16 port = 0;
    QString keyPath; // the key file looked at
    ClassroomKeyFile key;

    bool keyed() const { return key.state == ClassroomKeyFile::State::Present; }
    // A key file that cannot be used keeps the program off the link: never the plain one.
    bool linkBarred() const { return key.state == ClassroomKeyFile::State::Unusable; }
};

ClassroomSettings ReadClassroomSettings(const ConfigStore &config);

} // namespace corvela
