#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

namespace netconfig {

// `ip` from the system folders only, never from PATH ("" when not there).
QString ipProgram();

// How long a system tool may take before it is killed and counted as failed.
constexpr int kToolTimeoutMs = 10000;

// Runs a system tool without blocking the event loop. `done` is called once,
// later, with true when it exited with 0, and its output (both channels) or
// why it failed. The run goes with `context` (the tool is killed, `done` is
// not called).
using ToolDone = std::function<void(bool ok, const QString &output)>;
void runTool(QObject *context, const QString &program, const QStringList &arguments, ToolDone done,
             int timeoutMs = kToolTimeoutMs);

} // namespace netconfig
