#pragma once

#include "testvpnserver.h"

#include <QList>
#include <QString>
#include <QtTest>

// Interruptions a tunnel must come back from. The ways OpenVPN restarts when
// its server goes away and comes back: the
// device kept (persist-tun) with the same or changed pulled options, so that
// OpenVPN reopens it, or closed and opened again. TCP notices a lost server
// at once, UDP only by its ping-restart.
struct ServerRestart
{
    const char *name;
    TestVpnServer::Protocol protocol;
    QString profileLines; // added to the client's profile
    bool changePush;      // the server comes back pushing one more option
};

inline const QList<ServerRestart> &serverRestarts()
{
    static const QList<ServerRestart> list{
        {"tcp, device kept, same options", TestVpnServer::Tcp, QStringLiteral("persist-tun\n"), false},
        {"tcp, device kept, options changed", TestVpnServer::Tcp, QStringLiteral("persist-tun\n"), true},
        {"tcp, device reopened", TestVpnServer::Tcp, QString(), false},
        {"udp, device kept, same options", TestVpnServer::Udp, QStringLiteral("persist-tun\n"), false},
    };
    return list;
}

// The rows of a test over the ways the machine's own network changes under a
// tunnel: moved (another address and gateway, NetworkLab::moveHome) or the
// link down 10 s and back (NetworkLab::setHomeLink).
inline void addNetworkChangeRows()
{
    QTest::addColumn<bool>("moved");
    QTest::newRow("moved to another network") << true;
    QTest::newRow("link down 10 s and back") << false;
}

// What the server pushes more after a restart with changed options.
inline QString changedPushDomain()
{
    return QStringLiteral("restarted.test");
}

// The rows of a test over every kind of restart: protocol (a
// TestVpnServer::Protocol), profileLines, changePush.
inline void addServerRestartRows()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("profileLines");
    QTest::addColumn<bool>("changePush");
    for (const ServerRestart &restart : serverRestarts())
        QTest::newRow(restart.name) << int(restart.protocol) << restart.profileLines << restart.changePush;
}
