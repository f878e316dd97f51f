#pragma once
// The setup without a window, for installing a room from a script or a package:
//
//   setup --install student|teacher [--classroom N] [--default 0|1|2] [--language enu|csy]
//         [--classroom-key FILE] [--reboot] --yes
//   setup --uninstall --yes
//   setup --status
//   setup --install student|teacher --packaged [...] --yes, setup --uninstall --packaged --yes
//         (the Debian package's scripts: configure and deconfigure this computer, keep the
//         programs where the package put them; see SetupActions::setPackaged)
//
// The same actions as the wizard, with its messages on stderr. Options left out keep what the
// computer has (classroom, default state, language of the installed program), else classroom
// 0, default state 0 and the system's language. No restart question: --reboot restarts the
// computer after a successful install. --classroom-key (student side) installs a copy of the
// classroom key that the teacher's computer's setup made; without it a key the computer has
// is kept.

#include <QStringList>

class QTextStream;

namespace corvela {

class LanguageModules;
class SetupActions;

// Whether the command line asks for the unattended mode rather than the wizard.
bool IsUnattendedCommandLine(const QStringList &arguments);

// Runs it; the result is the program's exit code: 0 done, 1 not done. What --status and
// --help report goes to report (stdout), everything else to out (stderr).
int RunUnattendedSetup(const QStringList &arguments, SetupActions &actions,
                       LanguageModules &languages, QTextStream &report, QTextStream &out);

} // namespace corvela
