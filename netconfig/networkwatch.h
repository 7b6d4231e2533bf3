#pragma once

#include "kernelroutes.h"

#include <QObject>
#include <QStringList>

#include <functional>

class QSocketNotifier;
class QTimer;

namespace netconfig {

// The way out of this machine outside any tunnel: the gateway and device of
// every default route, and of every host route through a gateway (OpenVPN's
// route to its server, which replaces the default with plain
// redirect-gateway), with the device's addresses. Routes on tun and tap
// devices never count: they are tunnels, ours among them. Sorted, so two
// ways compare equal when nothing that matters changed.
using WayOut = QStringList;
// `isTunnel` tells a tunnel device (or a link that is down); `addresses` names a device's addresses.
WayOut wayOutOf(const KernelRoutes &routes, const std::function<bool(const QString &)> &isTunnel,
                const std::function<QStringList(const QString &)> &addresses);

// Sleeps on the kernel's route and address notifications (rtnetlink
// multicast) and says when the way out changed: gone, another gateway,
// device or address, or back. Changes that follow one another within a
// second are told once at their start, and once more after that second if
// the way differs from the one told.
class NetworkWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr int kQuietMs = 1000;

    explicit NetworkWatch(QObject *parent = nullptr);
    ~NetworkWatch() override;

    // False when the kernel cannot be watched (no netlink).
    bool start();
    // Whether there is a way out at all: without one, no server can be reached.
    bool hasWayOut() const { return !m_current.isEmpty(); }
    WayOut wayOut() const { return m_current; }

signals:
    void changed();

private:
    void readNotifications();
    void look();

    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_quiet;
    WayOut m_current;
    WayOut m_told;
};

} // namespace netconfig
