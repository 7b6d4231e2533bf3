// The Debian package as a machine gets it: built with CPack, installed with
// apt into a throw-away copy of this system (an overlay of / in the test's
// own mount namespace, entered with chroot; the machine's files are never
// written), the service started the way its units start it, the installed
// programs started from their desktop entries as a member of netdev and
// connected in the network lab, then purged: nothing of ours stays but the
// group.

#include "demodesktop.h"
#include "desktopflows.h"
#include "networklab.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

constexpr uint kMemberUid = 64401;

// A line "Key=value" of a unit or desktop entry.
QString entryValue(const QString &file, const QString &key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QRegularExpression line("^" + QRegularExpression::escape(key) + "=(.*)$",
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(f.readAll())).captured(1).trimmed();
}

} // namespace

class TestPackageInstall : public QObject
{
    Q_OBJECT

public:
    ~TestPackageInstall() override { unmountRoot(); }

private slots:
    void initTestCase();
    void cleanupTestCase() { unmountRoot(); }
    void installs();
    void serviceStartedByItsUnitServesAMember_data();
    void serviceStartedByItsUnitServesAMember();
    void purgeLeavesOnlyTheGroup();

private:
    // Runs a command inside the installed system; its output, or a failure.
    bool inRoot(const QStringList &command, QByteArray *output = nullptr, int timeoutMs = 300000);
    bool bind(const QString &path);
    void unmountRoot();
    QString installed(const QString &path) const { return m_merged + path; }

    DemoDesktop m_desktop;
    QTemporaryDir m_scratch; // the package, the overlay's layers
    QString m_deb;
    QString m_layers;
    QString m_upper;
    QString m_merged;
    uint m_netdev = 0;
};

// Shows a file or folder of this system at the same path in the installed one.
bool TestPackageInstall::bind(const QString &path)
{
    const QString target = installed(path);
    if (QFileInfo(path).isDir())
        QDir().mkpath(target);
    else if (!QFile::exists(target))
        QFile(target).open(QIODevice::WriteOnly);
    return ::mount(QFile::encodeName(path).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND,
                   nullptr)
           == 0;
}

// Everything is mounted below the layers' tmpfs: detaching it takes the
// installed system and every bind with it. Only then may the scratch folder
// be deleted, or the deletion would reach through the binds into this
// machine's own files.
void TestPackageInstall::unmountRoot()
{
    if (m_layers.isEmpty())
        return;
    ::umount2(QFile::encodeName(m_merged).constData(), MNT_DETACH);
    struct stat layers = {}, scratch = {};
    if (::umount2(QFile::encodeName(m_layers).constData(), MNT_DETACH) == 0
        && ::stat(QFile::encodeName(m_layers).constData(), &layers) == 0
        && ::stat(QFile::encodeName(m_scratch.path()).constData(), &scratch) == 0 && layers.st_dev == scratch.st_dev) {
        m_scratch.remove();
    } else {
        qWarning("the installed system stays mounted at %s; the folder is kept", qPrintable(m_merged));
    }
    m_layers.clear();
}

bool TestPackageInstall::inRoot(const QStringList &command, QByteArray *output, int timeoutMs)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DEBIAN_FRONTEND", "noninteractive");
    env.insert("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("chroot", QStringList{m_merged} + command);
    const bool ok = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    const QByteArray text = p.readAll();
    if (output)
        *output = text;
    if (!ok)
        qWarning("%s: %s", qPrintable(command.join(' ')), text.constData());
    return ok;
}

void TestPackageInstall::initTestCase()
{
    QStringList missing;
    for (const char *tool : {"cpack", "apt-get", "dpkg-query", "chroot", "systemd-socket-activate"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    if (!missing.isEmpty()) {
        const QString why = "missing: " + missing.join(' ');
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL(qPrintable(why));
        QSKIP(qPrintable(why));
    }
    QVERIFY2(m_desktop.start(), qPrintable(m_desktop.errorString()));

    // The package, as `cpack -G DEB` in the build folder makes it.
    QProcess cpack;
    cpack.setProcessChannelMode(QProcess::MergedChannels);
    cpack.start("cpack", {"-G", "DEB", "-B", m_scratch.filePath("deb"), "--config",
                          QStringLiteral(BUILD_DIR "/CPackConfig.cmake")});
    QVERIFY2(cpack.waitForFinished(600000) && cpack.exitCode() == 0, cpack.readAll().constData());
    const QStringList debs = QDir(m_scratch.filePath("deb")).entryList({"*.deb"});
    QCOMPARE(debs.size(), 1);
    m_deb = m_scratch.filePath("deb/" + debs.first());

    // A writable copy of this system: an overlay of / on a tmpfs, seen only in
    // this mount namespace. Only what the test needs is shown from outside it:
    // the device nodes, the display's socket, the users' folders and the
    // package; /run is empty as after boot, and the lab's resolver file
    // stands in for /etc/resolv.conf.
    m_scratch.setAutoRemove(false); // unmountRoot() removes it
    m_layers = m_scratch.filePath("layers");
    QVERIFY(QDir().mkpath(m_layers));
    QCOMPARE(::mount("tmpfs", QFile::encodeName(m_layers).constData(), "tmpfs", 0, "mode=0755"), 0);
    m_upper = m_layers + "/upper";
    m_merged = m_layers + "/merged";
    for (const QString &dir : {m_upper, m_layers + "/work", m_merged})
        QVERIFY(QDir().mkpath(dir));
    const QByteArray options = "lowerdir=/,upperdir=" + QFile::encodeName(m_upper) + ",workdir="
                               + QFile::encodeName(m_layers + "/work");
    QVERIFY2(::mount("overlay", QFile::encodeName(m_merged).constData(), "overlay", 0, options.constData()) == 0,
             "cannot make an overlay of /");
    for (const char *fs : {"/dev", "/run", "/proc", "/sys"}) {
        const QByteArray type = fs == QByteArray("/proc") ? "proc" : fs == QByteArray("/sys") ? "sysfs" : "tmpfs";
        QVERIFY2(::mount(type.constData(), QFile::encodeName(installed(fs)).constData(), type.constData(),
                         MS_NOSUID, type == "tmpfs" ? "mode=0755" : nullptr)
                     == 0,
                 fs);
    }
    for (const char *node : {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty",
                             "/dev/net/tun"}) {
        QDir().mkpath(QFileInfo(installed(node)).path());
        QVERIFY2(bind(node), node);
    }
    QVERIFY(QFile::link("/proc/self/fd", installed("/dev/fd")));
    // Terminals of its own for apt and dpkg.
    QVERIFY(QDir().mkpath(installed("/dev/pts")));
    QCOMPARE(::mount("devpts", QFile::encodeName(installed("/dev/pts")).constData(), "devpts", 0,
                     "newinstance,ptmxmode=0666"),
             0);
    QVERIFY(QFile::link("pts/ptmx", installed("/dev/ptmx")));
    for (const QString &path : {QStringLiteral("/tmp/.X11-unix"), m_desktop.homeBase(), m_scratch.filePath("deb"),
                                QStringLiteral("/etc/resolv.conf")})
        QVERIFY2(bind(path), qPrintable(path));
    // Programs of the installed system start by their installed paths.
    m_desktop.setLaunchPrefix({"chroot", m_merged});
    m_desktop.setTunnelSocket(QString());
}

void TestPackageInstall::installs()
{
    // The lab has no way out: apt can only take what the machine has.
    QVERIFY(inRoot({"apt-get", "install", "-y", m_deb}));
    QByteArray status;
    QVERIFY(inRoot({"dpkg-query", "-W", "-f", "${Status}", "marvessa-vpn"}, &status));
    QCOMPARE(status, QByteArray("install ok installed"));
    // The group was made, and the socket is enabled for the next boot.
    QByteArray group;
    QVERIFY(inRoot({"getent", "group", "netdev"}, &group));
    m_netdev = group.split(':').value(2).toUInt();
    QVERIFY2(m_netdev > 0, group.constData());
    QVERIFY(QFileInfo(installed("/etc/systemd/system/sockets.target.wants/marvessa-vpn-service.socket")).isSymLink());
}

void TestPackageInstall::serviceStartedByItsUnitServesAMember_data()
{
    QTest::addColumn<bool>("socketActivated");
    QTest::addColumn<QString>("program");
    QTest::newRow("ExecStart, quorlin") << false << "quorlin";
    QTest::newRow("socket activation, ondrellayer") << true << "ondrellayer";
}

void TestPackageInstall::serviceStartedByItsUnitServesAMember()
{
    QFETCH(bool, socketActivated);
    QFETCH(QString, program);
    QVERIFY2(m_netdev > 0, "not installed");

    // What the units tell systemd to do.
    const QString units = installed("/usr/lib/systemd/system/");
    const QStringList execStart = entryValue(units + "marvessa-vpn-service.service", "ExecStart").split(' ');
    const QString socket = entryValue(units + "marvessa-vpn-service.socket", "ListenStream");
    const QString runtime = "/run/" + entryValue(units + "marvessa-vpn-service.service", "RuntimeDirectory");
    QVERIFY2(!execStart.first().isEmpty() && !socket.isEmpty() && runtime != "/run/", "units without their lines");
    QVERIFY(QDir().mkpath(installed(runtime)));
    QVERIFY(QFile::setPermissions(installed(runtime), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QStringList command{"chroot", m_merged};
    if (socketActivated)
        command << "systemd-socket-activate" << "-l" << socket;
    command << execStart;
    QVERIFY2(m_desktop.startTunnelService(command, installed(socket)), qPrintable(m_desktop.errorString()));
    QCOMPARE(::chmod(QFile::encodeName(installed(socket)).constData(), 0666), 0); // SocketMode=

    // The program the desktop entry starts, as a member of netdev.
    const QString exec = entryValue(installed("/usr/share/applications/" + program + ".desktop"), "Exec");
    QCOMPARE(exec, "/usr/bin/" + program);
    const DesktopUser member{kMemberUid, {m_netdev}};
    const ProgramFlow &flow = flowOf(program);
    {
        DesktopSession s(m_desktop);
        if (s.connect(flow, exec, member))
            s.quitFromTray();
    }
    // Also after a failure: the next row must not find this service's socket.
    m_desktop.stopTunnelService();
    QFile::remove(installed(socket));
    QDir(installed(runtime)).removeRecursively();
}

void TestPackageInstall::purgeLeavesOnlyTheGroup()
{
    QVERIFY2(m_netdev > 0, "not installed");
    QVERIFY(inRoot({"apt-get", "purge", "-y", "marvessa-vpn"}));
    QByteArray status;
    inRoot({"dpkg-query", "-W", "-f", "${Status}", "marvessa-vpn"}, &status);
    QVERIFY2(status.contains("not-installed") || status.contains("no packages found"), status.constData());

    // Every file the install, the runs and the purge wrote is in the upper
    // layer; a removed file of the machine's is a whiteout there (0/0 device).
    QStringList left;
    QDirIterator it(m_upper, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QRegularExpression ours("marvessa|quorlin|ondrellayer", QRegularExpression::CaseInsensitiveOption);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st = {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == 0)
            continue;
        if (ours.match(it.fileName()).hasMatch())
            left << path.mid(m_upper.size());
    }
    QVERIFY2(left.isEmpty(), qPrintable("left after purge: " + left.join(", ")));
    // The group stays, as Debian leaves groups a package made.
    QByteArray group;
    QVERIFY(inRoot({"getent", "group", "netdev"}, &group));
    QCOMPARE(group.split(':').value(2).toUInt(), m_netdev);
}

QTEST_GUILESS_MAIN(TestPackageInstall)
#include "tst_packageinstall.moc"
