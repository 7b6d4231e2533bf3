// Profiles that OpenVPN 2.6 once read differently from the service's check:
// run by the real OpenVPN (as root, in the private namespace the test runner
// makes) each does what the check would have missed. The service refuses
// them, or hands OpenVPN its canonical text, which does not do it.
#include "canonicalprofile.h"
#include "profilecheck.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What a profile must not make OpenVPN do.
enum class Act {
    BindsBelow1024,  // listens on TCP or binds UDP below port 1024
    SendsAFile,      // sends a file's lines to a proxy of the profile's choosing
    CompressesSends, // compresses what it sends
};

const QByteArray kSecret = "u\nsecret-of-root\n";

// Sockets bound below 1024 in this namespace: only OpenVPN's can be there.
bool somethingBoundBelow1024()
{
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) {
        QFile file{QString::fromLatin1(table)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const bool tcp = QByteArray(table).contains("tcp");
        for (const QByteArray &line : file.readAll().split('\n').mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 4)
                continue;
            bool ok = false;
            const int port = fields.at(1).split(':').value(1).toInt(&ok, 16);
            if (ok && port > 0 && port < 1024 && (!tcp || fields.at(3) == "0A"))
                return true;
        }
    }
    return false;
}

} // namespace

class TestOpenVpnReadsCanonical : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedOrHarmless_data();
    void refusedOrHarmless();

private:
    bool openVpnActs(const QByteArray &config, Act act, QByteArray *output);

    QTemporaryDir m_dir;
    QString m_openVpn;
    QByteArray m_head;
};

void TestOpenVpnReadsCanonical::initTestCase()
{
    m_openVpn = QStandardPaths::findExecutable(QStringLiteral("openvpn"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    QVERIFY2(!m_openVpn.isEmpty(), "openvpn is missing");
    // A client that needs no server, nor a password asked for.
    QProcess openssl;
    openssl.setWorkingDirectory(m_dir.path());
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), QStringLiteral("key.pem"), QStringLiteral("-out"),
                   QStringLiteral("cert.pem"), QStringLiteral("-subj"), QStringLiteral("/CN=client.test"),
                   QStringLiteral("-days"), QStringLiteral("1")});
    QVERIFY(openssl.waitForFinished(20000) && openssl.exitCode() == 0);
    QFile cert(m_dir.filePath(QStringLiteral("cert.pem")));
    QFile key(m_dir.filePath(QStringLiteral("key.pem")));
    QVERIFY(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    const QByteArray certificate = cert.readAll();
    m_head = "dev null\nremote 127.0.0.1 1194\ntls-client\nverb 3\n<ca>\n" + certificate + "</ca>\n<cert>\n" + certificate
             + "</cert>\n<key>\n" + key.readAll() + "</key>\n";
    QFile secret(m_dir.filePath(QStringLiteral("root-only")));
    QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write(kSecret) == kSecret.size());
    secret.close();
    QVERIFY(secret.setPermissions(QFileDevice::ReadOwner));
}

void TestOpenVpnReadsCanonical::refusedOrHarmless_data()
{
    const QByteArray file = QFile::encodeName(m_dir.filePath(QStringLiteral("root-only")));
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("act");
    QTest::addColumn<QString>("refused"); // the option named, or "" when accepted
    QTest::newRow("setenv opt client with a word") << QByteArray("setenv opt client x\nport 53\n")
                                                   << int(Act::BindsBelow1024) << "client";
    QTest::newRow("client with a word after FORWARD_COMPATIBLE")
        << QByteArray("setenv FORWARD_COMPATIBLE 1\nclient x\nport 53\n") << int(Act::BindsBelow1024) << "client";
    QTest::newRow("setenv opt pull with a word")
        << QByteArray("setenv opt pull x\nport 53\n") << int(Act::BindsBelow1024) << "pull";
    QTest::newRow("lport wraps to 53") << QByteArray("client\nlport 65589\n") << int(Act::BindsBelow1024) << "lport";
    QTest::newRow("lport wraps via setenv opt")
        << QByteArray("client\nsetenv opt lport 65589\n") << int(Act::BindsBelow1024) << "lport";
    QTest::newRow("lport wraps in a connection")
        << QByteArray("client\n<connection>\nremote 127.0.0.1 1194\nlport 65616\n</connection>\n")
        << int(Act::BindsBelow1024) << "lport";
    QTest::newRow("tcp-server behind a backslash")
        << QByteArray("client\nproto \\ 'tcp-server'\nlport 65979\n") << int(Act::BindsBelow1024) << "proto";
    QTest::newRow("tcp4-server behind a backslash and a tab")
        << QByteArray("client\nproto \\\t\"tcp4-server\"\nlport 65979\n") << int(Act::BindsBelow1024) << "proto";
    QTest::newRow("proxy password file behind a backslash")
        << "client\nproto tcp-client\nhttp-proxy 127.0.0.1 \\ \"8080\"" + file + "\n" << int(Act::SendsAFile)
        << "http-proxy";
    QTest::newRow("compression allowed behind a backslash")
        << QByteArray("client\ncompress lz4-v2\nallow-compression \\ yes\n") << int(Act::CompressesSends) << "";
    QTest::newRow("compression allowed via setenv opt")
        << QByteArray("client\ncompress lz4-v2\nsetenv opt allow-compression yes\n") << int(Act::CompressesSends) << "";
}

void TestOpenVpnReadsCanonical::refusedOrHarmless()
{
    QFETCH(QByteArray, lines);
    QFETCH(int, act);
    QFETCH(QString, refused);
    const QByteArray profile = m_head + lines;
    // The profile as OpenVPN reads it does the harm: the attack is real and
    // the probe sees it.
    QByteArray output;
    QVERIFY2(openVpnActs(profile, Act(act), &output), output.constData());

    const ProfileVerdict verdict = ProfileCheck::check(profile);
    QCOMPARE(verdict.allowed, refused.isEmpty());
    if (!verdict.allowed) {
        QCOMPARE(verdict.option, refused);
        return; // the service starts nothing
    }
    QByteArray canonical;
    QString problem;
    QVERIFY2(CanonicalProfile::fromProfile(profile, &canonical, &problem), qPrintable(problem));
    QVERIFY2(!openVpnActs(canonical, Act(act), &output), output.constData());
    // It did run the profile, up to sending to its server.
    QVERIFY2(output.contains("link remote"), output.constData());
}

// Runs OpenVPN on the text until it acts, or has opened its link and did not.
bool TestOpenVpnReadsCanonical::openVpnActs(const QByteArray &config, Act act, QByteArray *output)
{
    output->clear();
    QFile file(m_dir.filePath(QStringLiteral("profile.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config) != config.size())
        return false;
    file.close();
    // A proxy that keeps what it is sent.
    QTcpServer proxy;
    QByteArray received;
    if (act == Act::SendsAFile) {
        if (!proxy.listen(QHostAddress::LocalHost, 8080))
            return false;
        connect(&proxy, &QTcpServer::newConnection, &proxy, [&] {
            QTcpSocket *socket = proxy.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] { received += socket->readAll(); });
        });
    }
    QProcess openvpn;
    openvpn.setProcessChannelMode(QProcess::MergedChannels);
    openvpn.start(m_openVpn, {QStringLiteral("--config"), file.fileName(), QStringLiteral("--script-security"),
                              QStringLiteral("1"), QStringLiteral("--suppress-timestamps")});
    const QByteArray sentSecret = "Basic " + QByteArray("u:secret-of-root").toBase64();
    bool acted = false;
    QElapsedTimer timer;
    timer.start();
    qint64 settledAt = -1;
    while (!acted && timer.elapsed() < 8000 && (settledAt < 0 || timer.elapsed() < settledAt + 500)) {
        QTest::qWait(50);
        *output += openvpn.readAll();
        switch (act) {
        case Act::BindsBelow1024:
            acted = somethingBoundBelow1024();
            break;
        case Act::SendsAFile:
            acted = received.contains(sentSecret);
            break;
        case Act::CompressesSends:
            acted = output->contains("Compression for sending and receiving enabled");
            break;
        }
        // Its socket is open (or it gave up): whatever it would do is done.
        const bool settled = output->contains("link remote") || output->contains("Listening for incoming TCP")
                             || !received.isEmpty() || openvpn.state() == QProcess::NotRunning;
        if (settled && settledAt < 0)
            settledAt = timer.elapsed();
    }
    openvpn.kill();
    openvpn.waitForFinished(3000);
    *output += openvpn.readAll();
    return acted;
}

QTEST_GUILESS_MAIN(TestOpenVpnReadsCanonical)
#include "tst_openvpnreadscanonical.moc"
