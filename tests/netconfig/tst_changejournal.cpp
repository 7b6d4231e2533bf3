// The journal of what a tunnel changes: records written before each change,
// and undone by the next start when their writer died. The machine is
// stood in for: the main table is a list, route changes and the firewall are
// noted, the resolver file is a scratch copy, and OpenVPN is a `sleep`.
#include "changejournal.h"
#include "scratchfile.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using netconfig::ChangeJournal;
using netconfig::KernelRoute;
using netconfig::KernelRoutes;

Q_DECLARE_METATYPE(netconfig::KernelRoute)

namespace {

KernelRoute route(const QString &destination, const QString &gateway, const QString &device, int metric = 0,
                  const QString &protocol = QStringLiteral("boot"))
{
    KernelRoute r;
    r.destination = destination;
    r.gateway = gateway;
    r.device = device;
    r.metric = metric;
    r.protocol = protocol;
    return r;
}

// Devices that exist wherever this runs: a route on "lo" can be put back.
const KernelRoute kHome = route("default", "198.51.100.1", "lo", 100, "dhcp");
const KernelRoute kToServer = route("203.0.113.1", "198.51.100.1", "lo");
const KernelRoute kGatewayHost = route("198.51.100.1", QString(), "lo");
const KernelRoute kTunnelDefault = route("default", "10.8.0.1", "tun-gone");


QString text(bool add, const KernelRoute &r)
{
    return QStringLiteral("%1 %2 via %3 dev %4").arg(add ? "add" : "del", r.destination, r.gateway, r.device);
}

} // namespace

class TestChangeJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void routesComeBackAsBefore_data();
    void routesComeBackAsBefore();
    void resolverFileComesBackAfterTakeOvers_data();
    void resolverFileComesBackAfterTakeOvers();
    void blockRoutesAndFirewallGo();
    void survivingOpenVpnIsEndedOnlyIfItIsThatProcess();
    void recordOfALiveWriterIsLeftAlone();
    void nothingIsWrittenUntilAChangeAndNothingIsLeftAfterFinish();

private:
    // Makes the journal's record look like one of a process that has died.
    QString orphan(ChangeJournal &journal);
    ChangeJournal::Undo fakeUndo();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    KernelRoutes m_table;
    QStringList m_changes;
    int m_firewallRemovals = 0;
};

void TestChangeJournal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath("journal");
    m_table.clear();
    m_changes.clear();
    m_firewallRemovals = 0;
}

QString TestChangeJournal::orphan(ChangeJournal &journal)
{
    static int n = 0;
    // No process has pid 0x7ffffff0 (pid_max is at most 2^22).
    const QString dead = QStringLiteral("%1/tunnel-2147483632-1-%2.json").arg(m_folder).arg(n++);
    return QFile::rename(journal.path(), dead) ? dead : QString();
}

ChangeJournal::Undo TestChangeJournal::fakeUndo()
{
    ChangeJournal::Undo undo;
    undo.readRoutes = [this] { return std::optional<KernelRoutes>(m_table); };
    undo.changeRoute = [this](bool add, const KernelRoute &r) {
        m_changes << text(add, r);
        return true;
    };
    undo.changeBlockRoute = [this](bool add, const QString &destination, int metric) {
        m_changes << QStringLiteral("%1 unreachable %2 metric %3").arg(add ? "add" : "del", destination).arg(metric);
        return true;
    };
    undo.removeFirewallTable = [this] {
        ++m_firewallRemovals;
        return true;
    };
    undo.writeResolverFile = [](const QString &path, const QByteArray &content) { return writeScratch(path, content); };
    return undo;
}

void TestChangeJournal::routesComeBackAsBefore_data()
{
    QTest::addColumn<bool>("routeUpRecorded");
    QTest::addColumn<KernelRoutes>("added");
    QTest::addColumn<KernelRoutes>("now"); // the table at recovery
    QTest::addColumn<QStringList>("changes");

    // Killed after --route-up: exactly what was recorded, where still so.
    QTest::newRow("plain redirect-gateway, killed")
        << true << KernelRoutes{kToServer, kTunnelDefault} << KernelRoutes{kToServer}
        << QStringList{text(false, kToServer), text(true, kHome)};
    QTest::newRow("def1 block-local, killed")
        << true << KernelRoutes{kToServer, kGatewayHost} << KernelRoutes{kHome, kToServer, kGatewayHost}
        << QStringList{text(false, kToServer), text(false, kGatewayHost)};
    // OpenVPN cleaned up itself before the service died.
    QTest::newRow("already as before") << true << KernelRoutes{kToServer} << KernelRoutes{kHome} << QStringList();
    // Killed between --up and --route-up: the host routes to the server and
    // the home gateway that are new are the tunnel's, and the default comes back.
    QTest::newRow("before --route-up")
        << false << KernelRoutes() << KernelRoutes{kToServer, kGatewayHost, route("192.0.2.0/24", "198.51.100.1", "lo")}
        << QStringList{text(false, kToServer), text(false, kGatewayHost), text(true, kHome)};
}

void TestChangeJournal::routesComeBackAsBefore()
{
    QFETCH(bool, routeUpRecorded);
    QFETCH(KernelRoutes, added);
    QFETCH(KernelRoutes, now);
    QFETCH(QStringList, changes);

    ChangeJournal journal(m_folder);
    QVERIFY(journal.routesBefore({kHome}, "203.0.113.1"));
    if (routeUpRecorded)
        QVERIFY(journal.routesChanged(added, {kHome}));
    QVERIFY(!orphan(journal).isEmpty());
    m_table = now;
    QCOMPARE(ChangeJournal::recover(m_folder, fakeUndo()), 1);
    QCOMPARE(m_changes, changes);
    QCOMPARE(QDir(m_folder).entryList(QDir::Files), QStringList());
    QCOMPARE(m_firewallRemovals, 0);
}

void TestChangeJournal::resolverFileComesBackAfterTakeOvers_data()
{
    QTest::addColumn<QString>("state"); // which tunnel's text the file holds at the crash
    QTest::newRow("first tunnel's") << "a";
    QTest::newRow("second tunnel's, taken over") << "b";
    QTest::newRow("already put back") << "home";
    QTest::newRow("changed by someone else") << "other";
}

void TestChangeJournal::resolverFileComesBackAfterTakeOvers()
{
    QFETCH(QString, state);
    const QString path = m_dir->filePath("resolv.conf");
    const QByteArray home = "nameserver 198.51.100.1\n", a = "nameserver 10.8.1.1\n", b = "nameserver 10.8.2.1\n";
    const QByteArray other = "nameserver 192.0.2.53\n";
    // b took the file over from a: what b saw before is a's text.
    ChangeJournal first(m_folder), second(m_folder);
    QVERIFY(first.resolverFile(path, home, a));
    QVERIFY(second.resolverFile(path, a, b));
    QVERIFY(!orphan(second).isEmpty() && !orphan(first).isEmpty());
    const QHash<QString, QByteArray> contents{{"a", a}, {"b", b}, {"home", home}, {"other", other}};
    QVERIFY(writeScratch(path, contents.value(state)));
    QCOMPARE(ChangeJournal::recover(m_folder, fakeUndo()), 2);
    QCOMPARE(readScratch(path), state == "other" ? other : home);
}

void TestChangeJournal::blockRoutesAndFirewallGo()
{
    ChangeJournal journal(m_folder);
    QVERIFY(journal.firewallTable(true));
    QVERIFY(journal.blockRoute(true, "::/1", 3001));
    QVERIFY(journal.blockRoute(true, "8000::/1", 3001));
    QVERIFY(journal.blockRoute(true, "1234::/16", 3002));
    QVERIFY(journal.blockRoute(false, "1234::/16", 3002)); // removed by the tunnel itself
    QVERIFY(!orphan(journal).isEmpty());
    QCOMPARE(ChangeJournal::recover(m_folder, fakeUndo()), 1);
    QCOMPARE(m_changes, QStringList({"del unreachable ::/1 metric 3001", "del unreachable 8000::/1 metric 3001"}));
    QCOMPARE(m_firewallRemovals, 1);
}

void TestChangeJournal::survivingOpenVpnIsEndedOnlyIfItIsThatProcess()
{
    // Two stand-ins for OpenVPN: one recorded as it is, one whose recorded
    // start time is another process's (its pid was reused).
    QProcess survivor, reused;
    survivor.start("sleep", {"30"});
    reused.start("sleep", {"30"});
    QVERIFY(survivor.waitForStarted() && reused.waitForStarted());
    ChangeJournal recorded(m_folder), stale(m_folder);
    QVERIFY(recorded.openVpnStarted(survivor.processId()));
    QVERIFY(stale.openVpnStarted(reused.processId()));
    const QString stalePath = orphan(stale);
    QVERIFY(!orphan(recorded).isEmpty() && !stalePath.isEmpty());
    QJsonObject record = QJsonDocument::fromJson(readScratch(stalePath)).object();
    QJsonObject openVpn = record.value("openvpn").toObject();
    const ChangeJournal::ProcessId reusedId = ChangeJournal::ProcessId::of(reused.processId());
    QVERIFY(reusedId.isAlive());
    QCOMPARE(qint64(openVpn.value("start").toDouble()), reusedId.startTime);
    openVpn.insert("start", double(reusedId.startTime - 1));
    record.insert("openvpn", openVpn);
    QVERIFY(writeScratch(stalePath, QJsonDocument(record).toJson()));
    const ChangeJournal::ProcessId survivorId = ChangeJournal::ProcessId::of(survivor.processId());
    QVERIFY(survivorId.isAlive());

    QCOMPARE(ChangeJournal::recover(m_folder, fakeUndo()), 2);
    QVERIFY(!survivorId.isAlive()); // gone, or a zombie until we reap it
    QVERIFY(survivor.waitForFinished(3000));
    QCOMPARE(survivor.exitStatus(), QProcess::CrashExit);
    QVERIFY(reusedId.isAlive());
    reused.kill();
    reused.waitForFinished();
}

void TestChangeJournal::recordOfALiveWriterIsLeftAlone()
{
    // A program running as root keeps its tunnel's record: it is still in use.
    ChangeJournal journal(m_folder);
    QVERIFY(journal.routesChanged({kToServer}, {}));
    QVERIFY(journal.routesBefore({kHome}, "203.0.113.1"));
    m_table = {kHome, kToServer};
    QCOMPARE(ChangeJournal::recover(m_folder, fakeUndo()), 0);
    QCOMPARE(m_changes, QStringList());
    QVERIFY(QFile::exists(journal.path()));
}

void TestChangeJournal::nothingIsWrittenUntilAChangeAndNothingIsLeftAfterFinish()
{
    {
        ChangeJournal journal(m_folder);
        QVERIFY(!QDir(m_folder).exists());
        QVERIFY(journal.routesBefore({kHome}, "203.0.113.1"));
        QCOMPARE(QDir(m_folder).entryList(QDir::Files), QStringList{QFileInfo(journal.path()).fileName()});
        QCOMPARE(QFileInfo(m_folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        journal.finish();
        QCOMPARE(QDir(m_folder).entryList(QDir::Files), QStringList());
    }
    // Without a folder nothing is ever written.
    ChangeJournal none{QString()};
    QVERIFY(none.routesBefore({kHome}, "203.0.113.1"));
    QVERIFY(none.path().isEmpty());
}

QTEST_GUILESS_MAIN(TestChangeJournal)
#include "tst_changejournal.moc"
