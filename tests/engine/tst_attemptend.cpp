// Why OpenVPN's tries failed, read from its raw output lines (--verb 3,
// --suppress-timestamps), as OpenVPN 2.6 writes them.
#include "attemptend.h"

#include <QtTest>

// QTest data columns need a registered metatype, and QList<QByteArray> is used as one in
// reasonOfTheLatestTry_data.
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// A complete VERIFY ERROR line. The rows below show the marker counts only at the start of a line.
const QByteArray kVerify = "VERIFY ERROR: depth=1, error=self-signed certificate in certificate chain: CN=Test CA, "
                           "serial=277510111205925190291344726647117675840880193122";
const QByteArray kHandshake = "TLS Error: TLS handshake failed";
// A restart after a TLS error. It ends one try, and by itself names no cause.
const QByteArray kTlsRestart = "SIGUSR1[soft,tls-error] received, process restarting";
const QByteArray kRefusedTcp = "TCP: connect to [AF_INET]203.0.113.1:9 failed: Connection refused";
// A restart after a failed connection. Alone, it classifies as Unreachable.
const QByteArray kFailedRestart = "SIGUSR1[connection failed(soft),connection-failed] received, process restarting";
const QByteArray kConnected = "Initialization Sequence Completed";

} // namespace

class TestAttemptEnd : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void reasonOfTheLatestTry_data();
    void reasonOfTheLatestTry();
};

// One line per row, and the reason that line alone yields with no earlier context.
void TestAttemptEnd::classify_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<FailureReason>("reason");

    // All four VERIFY forms map to Certificate.
    QTest::newRow("unknown CA") << kVerify << FailureReason::Certificate;
    QTest::newRow("key usage") << QByteArray("VERIFY KU ERROR") << FailureReason::Certificate;
    QTest::newRow("extended key usage") << QByteArray("VERIFY EKU ERROR") << FailureReason::Certificate;
    QTest::newRow("name") << QByteArray("VERIFY X509NAME ERROR: CN=server, must be gw1") << FailureReason::Certificate;
    QTest::newRow("login refused") << QByteArray("AUTH: Received control message: AUTH_FAILED")
                                   << FailureReason::Authentication;
    QTest::newRow("handshake") << kHandshake << FailureReason::Handshake;
    QTest::newRow("handshake timed out")
        << QByteArray("TLS Error: TLS key negotiation failed to occur within 60 seconds (check your network "
                      "connectivity)")
        << FailureReason::Handshake;
    QTest::newRow("name not resolved")
        << QByteArray("RESOLVE: Cannot resolve host address: gw.example.test:1194 (Temporary failure in name resolution)")
        << FailureReason::Unreachable;
    QTest::newRow("tcp refused") << kRefusedTcp << FailureReason::Unreachable;
    QTest::newRow("tcp restart") << kFailedRestart << FailureReason::Unreachable;
    QTest::newRow("udp refused") << QByteArray("read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)")
                                 << FailureReason::Unreachable;
    QTest::newRow("udp no route") << QByteArray("write UDPv4 []: Network is unreachable (fd=3,code=101)")
                                  << FailureReason::Unreachable;
    QTest::newRow("ping-restart") << QByteArray("SIGUSR1[soft,ping-restart] received, process restarting")
                                  << FailureReason::Unreachable;
    // The trailing "\r\n" still classifies, so a Windows-style line ending does not hide the
    // reason.
    QTest::newRow("connection reset") << QByteArray("SIGUSR1[soft,connection-reset] received, process restarting\r\n")
                                      << FailureReason::Unreachable;
    // The OpenSSL follow-up line gives Unknown. The VERIFY line before it carries the cause.
    QTest::newRow("consequence of the certificate")
        << QByteArray("OpenSSL: error:0A000086:SSL routines::certificate verify failed:") << FailureReason::Unknown;
    QTest::newRow("tls restart") << kTlsRestart << FailureReason::Unknown;
    QTest::newRow("connected") << kConnected << FailureReason::Unknown;
    QTest::newRow("empty") << QByteArray() << FailureReason::Unknown;
    // Text that others put into OpenVPN's log: our own commands, the
    // profile's server name, a message the server pushes.
    QTest::newRow("echoed command") << QByteArray("MANAGEMENT: CMD 'VERIFY ERROR: x'") << FailureReason::Unknown;
    QTest::newRow("pushed message") << QByteArray("ECHO-PULL:msg AUTH: Received control message: AUTH_FAILED")
                                    << FailureReason::Unknown;
    // A server name holding the marker still classifies by its RESOLVE start, as Unreachable.
    QTest::newRow("server name") << QByteArray("RESOLVE: Cannot resolve host address: VERIFY ERROR:1194")
                                 << FailureReason::Unreachable;
    // The same marker after a prefix gives Unknown.
    QTest::newRow("marker inside a line") << QByteArray("[server] VERIFY ERROR: depth=0") << FailureReason::Unknown;
}

void TestAttemptEnd::classify()
{
    QFETCH(QByteArray, line);
    QFETCH(FailureReason, reason);
    // classify is static and keeps no state between lines.
    QCOMPARE(FailureWatch::classify(line), reason);
}

// Rows are whole sequences of lines fed to one watch. The expected value is the reason of the most
// recent try.
void TestAttemptEnd::reasonOfTheLatestTry_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<FailureReason>("reason");

    // One complete failed try: the cause first, then vaguer lines and the restart.
    const QList<QByteArray> wrongCa{kVerify, "OpenSSL: error:0A000086:SSL routines::certificate verify failed:",
                                    kHandshake, kTlsRestart};
    QTest::newRow("nothing yet") << QList<QByteArray>() << FailureReason::Unknown;
    // Vaguer lines later in the same try do not replace Certificate.
    QTest::newRow("vaguer line after the cause") << wrongCa << FailureReason::Certificate;
    // A new try that has only begun keeps the previous try's reason.
    QTest::newRow("next try under way") << wrongCa + QList<QByteArray>{"TCP connection established with [AF_INET]x"}
                                        << FailureReason::Certificate;
    // A later try that fails for its own reason replaces the earlier one.
    QTest::newRow("later try failed otherwise") << wrongCa + QList<QByteArray>{kRefusedTcp, kFailedRestart}
                                                << FailureReason::Unreachable;
    // Even a vague handshake failure in a new try replaces the earlier Certificate reason.
    QTest::newRow("later try only failed its handshake") << wrongCa + QList<QByteArray>{kHandshake, kTlsRestart}
                                                         << FailureReason::Handshake;
    // Within one try, refused packets outrank the handshake timeout that follows, giving
    // Unreachable.
    QTest::newRow("silent server, refused packets")
        << QList<QByteArray>{"read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)",
                             "TLS Error: TLS key negotiation failed to occur within 60 seconds", kHandshake,
                             kTlsRestart}
        << FailureReason::Unreachable;
    // A completed connection clears any earlier reason back to Unknown.
    QTest::newRow("connected forgets") << wrongCa + QList<QByteArray>{kConnected} << FailureReason::Unknown;
    // After connecting, a reset restart gives Unreachable, not the old Certificate.
    QTest::newRow("lost after connected")
        << wrongCa + QList<QByteArray>{kConnected, "Connection reset, restarting [0]",
                                       "SIGUSR1[soft,connection-reset] received, process restarting"}
        << FailureReason::Unreachable;
}

void TestAttemptEnd::reasonOfTheLatestTry()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(FailureReason, reason);
    // A fresh watch per row, so no reason carries over between rows.
    FailureWatch watch;
    for (const QByteArray &line : lines)
        watch.addLine(line + "\n");
    QCOMPARE(watch.reason(), reason);
}

// QTEST_APPLESS_MAIN creates no application object; these tests need none.
QTEST_APPLESS_MAIN(TestAttemptEnd)
#include "tst_attemptend.moc"
