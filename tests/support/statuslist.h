#pragma once

#include "status.h"

#include <QList>
#include <QSignalSpy>

// The statuses a spy on VPNConnection::statusChanged has seen, in order.
inline QList<int> statuses(const QSignalSpy &spy)
{
    QList<int> out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).value<Status>();
    return out;
}
