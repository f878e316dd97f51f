#pragma once
// Programs run as child processes of ours.

#include "platform/system/process_runner.h"

namespace corvela {

// Real implementations: QProcess, and xdg-open started detached.
class SystemProcessRunner : public ProcessRunner
{
public:
    RunResult runProgram(const QString &commandLine, bool wait) override;
};

} // namespace corvela
