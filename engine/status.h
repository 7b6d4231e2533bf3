#pragma once

#include <QMetaType>
#include <QtGlobal>

// Connection status as the pages see it. Four bytes wide and registered as a
// meta type because it travels through queued connections.
enum Status : qint32 {
    Disconnected = 0,
    Connecting = 1,
    Connected = 2,
};

Q_DECLARE_METATYPE(Status)
