#pragma once

#include <QString>
#include <QStringList>

namespace netconfig {

// Runs a system tool to its end; true when it exited with 0. Its output
// (both channels) goes to `output` when given.
bool runTool(const QString &program, const QStringList &arguments, QString *output = nullptr);

} // namespace netconfig
