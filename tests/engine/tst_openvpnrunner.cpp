/*
 * Drives OpenVpnRunner against a scripted management peer, which is installed as the OpenVPN
 * program: each test scripts what the peer expects, sends and waits for, starts a runner with
 * connect(), then checks the bytes the peer received and the signals the runner emitted. A
 * process-wide message handler records every logged line so credential rows can check what was
 * logged. LateReportingProcess, set through OpenVpnProcess::setFactory, reports the start later
 * than the child really starts. The runner is deleted once its process is gone, which tests watch
 * through a QPointer turning null. Tests that change the program, factory, TMPDIR or file size
 * limit restore it before their checks, because a failed QVERIFY returns at once and would
 * otherwise leave the change for later tests.
 */
#include "canonicalprofile.h"
#include "fakemanagementpeer.h"
#include "openvpnprocess.h"
#include "openvpnrunner.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QtTest/QSignalSpy>
#include <QTimer>
#include <QtTest/QtTest>

#ifdef Q_OS_WIN
#include <QHostAddress>
#include <QTcpSocket>
#else
#include <QLocalSocket>
#endif
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace {

// The exact bytes the runner writes first on a new management connection; every expected reply
// starts with them.
const QByteArray kHandshake = "state on\nstate\nbytecount 1\nhold release\n";
// Kept without a line ending so rows can append "\r\n", trailing blanks or a suffix and test how
// exactly the prompt must match.
const QByteArray kQuery = ">PASSWORD:Need 'Auth' username/password";
// The runner answers a hold notice asking no pause with a release, so this
// line marks the end of a row: once its answer has arrived, every earlier line
// has been handled.
const QByteArray kEndMarker = ">HOLD:Waiting for hold release:0\r\n";
// The runner's answer to a hold notice, so rows that do not end the attempt expect it last, drawn
// by kEndMarker.
const QByteArray kRelease = "hold release\n";

// Text of every message logged in the run, appended by recordMessage; credentials() clears it per
// row so its filters count only that row.
QStringList messages;
// Set in initTestCase before recordMessage is installed, so it is never called while null.
QtMessageHandler previousHandler = nullptr;

// Records the text, then forwards to the previous handler so QTest::ignoreMessage and normal
// output still see every message.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    messages << text;
    previousHandler(type, context, text);
}

// Callers pass values already quoted and escaped, e.g. credentialsReply("\"alice\"", "\"pw\"")
// gives the two lines username Auth "alice" and password Auth "pw", each ending in a line feed.
QByteArray credentialsReply(const QByteArray &user, const QByteArray &password)
{
    return "username Auth " + user + "\npassword Auth " + password + '\n';
}

// One runner against one scripted fake, with spies on every signal.
struct Attempt
{
    // Created without a parent and held by QPointer so a test can see the runner delete itself; it
    // is declared first because members are built in order and the spies need it.
    QPointer<OpenVpnRunner> runner = new OpenVpnRunner;
    QSignalSpy connected{runner.data(), &OpenVpnRunner::connected};
    QSignalSpy connecting{runner.data(), &OpenVpnRunner::connecting};
    QSignalSpy disconnected{runner.data(), &OpenVpnRunner::disconnected};
    QSignalSpy transfer{runner.data(), &OpenVpnRunner::transfer};

    // If the runner is already gone, data() is null and the delete does nothing.
    ~Attempt() { delete runner.data(); }

    // Turns each transfer signal into "first,second", e.g. transfer(1799, 964) gives "1799,964",
    // to compare with a row's expected list.
    QStringList transfers() const
    {
        QStringList out;
        for (const QList<QVariant> &args : transfer)
            out << args.at(0).toString() + QLatin1Char(',') + args.at(1).toString();
        return out;
    }
};

// The management address on the fake's command line: host and port, or a
// Unix socket path and "unix".
QStringList managementAddress(const FakeManagementPeer &peer)
{
    const QStringList args = peer.arguments();
    const int at = args.indexOf(QStringLiteral("--management"));
    return at < 0 ? QStringList() : args.mid(at + 1, 2);
}

// A client of the runner's listener, as any local program could open one.
#ifdef Q_OS_WIN
using ManagementClient = QTcpSocket;
// On Windows the listener is TCP on loopback, so only the port, the second element, is used.
void connectClient(QTcpSocket &client, const QStringList &address)
{
    // A port that does not parse becomes 0.
    client.connectToHost(QHostAddress::LocalHost, address.value(1).toUShort());
}
bool isConnected(const QTcpSocket &client) { return client.state() == QAbstractSocket::ConnectedState; }
#else
using ManagementClient = QLocalSocket;
// Elsewhere the first element is the Unix socket path and "unix" is ignored.
void connectClient(QLocalSocket &client, const QStringList &address)
{
    client.connectToServer(address.value(0));
}
bool isConnected(const QLocalSocket &client) { return client.state() == QLocalSocket::ConnectedState; }
#endif

// Another way of starting OpenVPN, as a helper acting for us would: the
// program runs as our child, but the start (or its failure) is reported only
// some time later.
class LateReportingProcess : public OpenVpnProcess
{
public:
    // Start and start failure reach the base class only 300 ms after the child reports them; the
    // timers take this as context, so a deleted process drops reports still pending. Readiness and
    // the end pass through at once.
    explicit LateReportingProcess(QObject *parent)
        : OpenVpnProcess(parent)
    {
        QObject::connect(&m_child, &OpenVpnChild::started, this, [this](qint64 pid) {
            QTimer::singleShot(300, this, [this, pid] { reportStarted(pid); });
        });
        QObject::connect(&m_child, &OpenVpnChild::failedToStart, this, [this](const QString &error) {
            QTimer::singleShot(300, this, [this, error] { reportFailedToStart(error); });
        });
        QObject::connect(&m_child, &OpenVpnChild::tunnelReady, this, [this] { reportReady(); });
        QObject::connect(&m_child, &OpenVpnChild::finished, this, [this](int code) { reportFinished(code); });
    }
    // Hands the launch to the child; the base class hears of the start only when the delayed
    // report fires.
    void start(const OpenVpnLaunch &launch) override { m_child.start(launch); }
    // The stop flag is ignored; the child always gets its standard grace period.
    void stop(bool) override { m_child.stop(OpenVpnChild::kStopGraceMs); }
    void kill() override { m_child.kill(); }

private:
    OpenVpnChild m_child;
};

} // namespace

class TestOpenVpnRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandLineConfigAndHandshake();
    void managementLines_data();
    void managementLines();
    void credentials_data();
    void credentials();
    void holdIsReleasedAfterThePauseItAsks();
    void silentTunnelIsRestarted_data();
    void silentTunnelIsRestarted();
    void offloadedTunnelIsCountedAtItsDevice();
    void impostorIsRefused();
    void tunnelEventsComeOnlyFromOpenVpn();
    void disconnectBeforeManagementConnection();
    void processEndingReportsDisconnectedOnce();
    void missingProgram();
    void startReportedLater();
    void unwritableTemporaryDirectory();
    void shortWrite();
};

void TestOpenVpnRunner::initTestCase()
{
    // The scripted peer must be built, and it serves as the OpenVPN program for every test; the
    // handler is installed once for the whole run.
    QVERIFY2(QFile::exists(FakeManagementPeer::program()), qPrintable(FakeManagementPeer::program()));
    OpenVpnRunner::setProgram(FakeManagementPeer::program());
    previousHandler = qInstallMessageHandler(recordMessage);
}

void TestOpenVpnRunner::commandLineConfigAndHandshake()
{
    FakeManagementPeer peer;
    // The peer waits for the handshake, sends a banner plus the end marker, then waits for the
    // runner to close the connection.
    peer.connect().expect(kHandshake).send(">INFO:OpenVPN Management Interface Version 5\r\n" + kEndMarker).waitClose();
    peer.install();

    QByteArray config;
    // Over 6000 bytes, with tabs, trailing blanks, CRLF endings and no final newline, so writing
    // the configuration is tried on long and untidy text.
    for (int i = 0; config.size() < 6000; ++i)
        config += "# line " + QByteArray::number(i) + " \t with blanks  \r\nremote 10.0.0." + QByteArray::number(i % 250) + " 1194\n";
    config += "no final newline";

    Attempt attempt;
    QVERIFY(attempt.runner->connect(QString::fromLatin1(config), QStringLiteral("u"), QStringLiteral("p")));
    QCOMPARE(attempt.connecting.count(), 1);
    // The release comes from the end marker's zero-pause hold, proving the banner before it was
    // handled.
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), kHandshake + kRelease, 20000);

    const QStringList args = peer.arguments();
    const QString configPath = args.value(1);
    const QStringList address = managementAddress(peer);
    // The exact argument list; index 1 is the configuration path, taken from the peer so only its
    // value is checked separately.
    QStringList expected{"--config", configPath, "--verb", "3", "--management", address.value(0),
                         address.value(1), "--management-client", "--management-query-passwords",
                         "--management-hold", "--suppress-timestamps"};
#ifdef Q_OS_LINUX
    // No program runs: only our plugin reports, over a socket in a private folder.
    const QString socket = args.value(15);
    // Index 15 follows the 11 common arguments, --script-security, 1, --plugin and the plugin
    // path.
    QVERIFY2(socket.endsWith("/s"), qPrintable(socket));
    // The plugin is looked for beside the test binary and takes the socket path as its only
    // argument.
    expected << "--script-security" << "1" << "--plugin" << QCoreApplication::applicationDirPath() + "/marvessa-tunnel-event.so"
             << socket << "--up-restart";
    // Its own packets carry the mark the firewall block lets through.
    expected << "--mark" << "19830";
    // The socket's folder must be mode 0700 so only its owner can reach the event socket.
    const QString eventDir = QFileInfo(socket).absolutePath();
    struct stat events {};
    QCOMPARE(::stat(QFile::encodeName(eventDir).constData(), &events), 0);
    QCOMPARE(events.st_mode & 07777, mode_t(0700));
#else
    expected << "--script-security" << "1";
#endif
    QCOMPARE(args, expected);
#ifdef Q_OS_WIN
    QCOMPARE(address.at(0), QStringLiteral("127.0.0.1"));
    QVERIFY(address.at(1).toUShort() > 0);
#else
    // A Unix socket in a folder of its own that only its user may enter.
    QCOMPARE(address.at(1), QStringLiteral("unix"));
    // The management socket's folder must be mode 0700 and owned by the effective user.
    const QString socketDir = QFileInfo(address.at(0)).absolutePath();
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(socketDir).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
    QCOMPARE(st.st_uid, geteuid());
#endif
    // The configuration goes straight into the temporary directory, named after the application
    // with a dot.
    QCOMPARE(QFileInfo(configPath).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    QVERIFY(QFileInfo(configPath).fileName().startsWith(QCoreApplication::applicationName() + '.'));
#ifdef Q_OS_LINUX
    // OpenVPN reads the text written from the options read, not our bytes.
    QByteArray written;
    QString problem;
    // The peer reports the configuration as OpenVPN would read it, which on Linux is the canonical
    // rewrite of the profile rather than the given bytes.
    QVERIFY2(CanonicalProfile::fromProfile(config, &written, &problem), qPrintable(problem));
    QCOMPARE(peer.config(), written);
#else
    QCOMPARE(peer.config(), config);
#endif
    // The peer reports the file's permission bits as it found them.
    QCOMPARE(peer.configMode(), QStringLiteral("600"));
    // The configuration lives on disk only until the first management line.
    QTRY_VERIFY(!QFile::exists(configPath));

    // One management connection only: the listener is closed once OpenVPN is in.
    ManagementClient late;
    // The listener closes after the first connection, so this client cannot connect within five
    // seconds.
    connectClient(late, address);
    QVERIFY(!late.waitForConnected(5000));

    // disconnected is emitted at once and only once, even when disconnect() is called twice.
    attempt.runner->disconnect();
    QCOMPARE(attempt.disconnected.count(), 1);
    attempt.runner->disconnect();
    QCOMPARE(attempt.disconnected.count(), 1);
    // The fake ends when the connection is gone; the runner goes with it.
    QTRY_VERIFY_WITH_TIMEOUT(attempt.runner.isNull(), 20000);
    // The process ending after disconnect() does not emit it a second time.
    QCOMPARE(attempt.disconnected.count(), 1);
    QCOMPARE(peer.failure(), QString());
    QCOMPARE(attempt.connected.count(), 0);
#ifndef Q_OS_WIN
    // The management socket's folder is removed along with the runner.
    QVERIFY(!QFileInfo::exists(socketDir));
#endif
}

void TestOpenVpnRunner::managementLines_data()
{
    // Each chunk is one write of the peer, sent 30 ms apart.
    QTest::addColumn<QByteArrayList>("chunks"); // each chunk is one write of the peer
    QTest::addColumn<QByteArray>("reply");      // what the runner answers
    QTest::addColumn<int>("connected");
    QTest::addColumn<int>("connecting");        // besides the one from connect()
    QTest::addColumn<QStringList>("transfers");
    QTest::addColumn<bool>("disconnects");

    const QByteArray creds = credentialsReply("\"alice\"", "\"s3\\\"cret\\\\\"");
    const QStringList none;
    QTest::newRow("info") << QByteArrayList{">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n"}
                          << QByteArray() << 0 << 0 << none << false;
    QTest::newRow("hold") << QByteArrayList{">HOLD:Waiting for hold release:0\r\n"} << kRelease << 0 << 0 << none << false;
    QTest::newRow("command replies") << QByteArrayList{"SUCCESS: real-time state notification set to ON\r\n",
                                                       "1797335614,CONNECTING,,,,,,\r\n", "END\r\n",
                                                       "SUCCESS: hold release succeeded\r\n",
                                                       "ERROR: unknown command\r\n"}
                                     << QByteArray() << 0 << 0 << none << false;
    // Only the exact 'Auth' prompt, with optional trailing blanks, draws credentials; a suffix,
    // another prompt or a lower-case prefix draws nothing.
    QTest::newRow("credentials query") << QByteArrayList{kQuery + "\r\n"} << creds << 0 << 0 << none << false;
    QTest::newRow("query with trailing blanks") << QByteArrayList{kQuery + " \t \r\n"} << creds << 0 << 0 << none << false;
    QTest::newRow("query with suffix") << QByteArrayList{kQuery + "s\r\n"} << QByteArray() << 0 << 0 << none << false;
    QTest::newRow("private key query") << QByteArrayList{">PASSWORD:Need 'Private Key' password\r\n"}
                                       << QByteArray() << 0 << 0 << none << false;
    QTest::newRow("query in lower case") << QByteArrayList{">password:Need 'Auth' username/password\r\n"}
                                         << QByteArray() << 0 << 0 << none << false;
    // Only CONNECTED with SUCCESS counts as connected; RECONNECTING and CONNECTING each emit
    // connecting, and every other state, CONNECTED with ERROR or a lower-case prefix is ignored.
    QTest::newRow("connected") << QByteArrayList{">STATE:1797335614,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n"}
                               << QByteArray() << 1 << 0 << none << false;
    QTest::newRow("reconnecting") << QByteArrayList{">STATE:1797335614,RECONNECTING,connection-reset,,,,,\r\n"}
                                  << QByteArray() << 0 << 1 << none << false;
    QTest::newRow("connecting") << QByteArrayList{">STATE:1797335614,CONNECTING,,,,,,\r\n"}
                                << QByteArray() << 0 << 1 << none << false;
    QTest::newRow("other states") << QByteArrayList{">STATE:1797335614,TCP_CONNECT,,,,,,\r\n",
                                                    ">STATE:1797335614,WAIT,,,,,,\r\n",
                                                    ">STATE:1797335614,AUTH,,,,,,\r\n",
                                                    ">STATE:1797335614,ASSIGN_IP,,,,,,\r\n",
                                                    ">STATE:1797335614,EXITING,auth-failure,,,,,\r\n",
                                                    ">STATE:1797335614,CONNECTED,ERROR,,127.0.0.1,1194,,\r\n"}
                                  << QByteArray() << 0 << 0 << none << false;
    QTest::newRow("state in lower case") << QByteArrayList{">state:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n"}
                                         << QByteArray() << 0 << 0 << none << false;
    // The only row that ends the attempt, so the end marker's release never comes.
    QTest::newRow("verification failed") << QByteArrayList{">PASSWORD:Verification Failed: 'Auth'\r\n"}
                                         << QByteArray() << 0 << 0 << none << true;
    // Counts are 64-bit, a field that is not a number becomes 0, and any other field count,
    // separator or prefix drops the line.
    QTest::newRow("byte count") << QByteArrayList{">BYTECOUNT:1799,964\r\n"} << QByteArray() << 0 << 0
                                << QStringList{"1799,964"} << false;
    QTest::newRow("byte count beyond 32 bits") << QByteArrayList{">BYTECOUNT:5000000000,6000000001\r\n"}
                                               << QByteArray() << 0 << 0 << QStringList{"5000000000,6000000001"} << false;
    QTest::newRow("byte count not a number") << QByteArrayList{">BYTECOUNT:x,5\r\n"} << QByteArray() << 0 << 0
                                             << QStringList{"0,5"} << false;
    QTest::newRow("malformed byte counts") << QByteArrayList{">BYTECOUNT:1024\r\n", ">BYTECOUNT:1,2,3\r\n",
                                                             ">BYTECOUNT:1:2,3\r\n", ">BYTECOUNT_CLI:1,2,3\r\n"}
                                           << QByteArray() << 0 << 0 << none << false;
    // Lines end at a line feed with or without a carriage return, and may arrive in pieces or
    // several to a read.
    QTest::newRow("line feed only") << QByteArrayList{">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\n"}
                                    << QByteArray() << 1 << 0 << none << false;
    QTest::newRow("split across reads") << QByteArrayList{">STATE:1797335614,CONN", "ECTED,SUCCESS,,127.0.0.1,1194,,\r", "\n"}
                                        << QByteArray() << 1 << 0 << none << false;
    QTest::newRow("query split across reads") << QByteArrayList{kQuery.left(20), kQuery.mid(20) + "\r\n"}
                                              << creds << 0 << 0 << none << false;
    QTest::newRow("several lines in one read")
        << QByteArrayList{">BYTECOUNT:1,2\r\n>STATE:1,RECONNECTING,ping-restart,,,,,\r\n>BYTECOUNT:3,4\r\n"}
        << QByteArray() << 0 << 1 << QStringList{"1,2", "3,4"} << false;
    // The length of 19 keeps the NUL; the text after it on that line is dropped, so only "5,6" is
    // reported.
    QTest::newRow("NUL ends the line") << QByteArrayList{QByteArray(">BYTECOUNT:5,6\0,7\r\n", 19)}
                                       << QByteArray() << 0 << 0 << QStringList{"5,6"} << false;
    // A full reconnect: two connected, one extra connecting, and the replies in order, release
    // then credentials.
    QTest::newRow("reconnect cycle")
        << QByteArrayList{">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n",
                          ">STATE:2,RECONNECTING,connection-reset,,,,,\r\n", ">HOLD:Waiting for hold release:0\r\n",
                          kQuery + "\r\n", ">STATE:3,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n"}
        << kRelease + creds << 2 << 1 << none << false;
}

void TestOpenVpnRunner::managementLines()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArray, reply);
    QFETCH(int, connected);
    QFETCH(int, connecting);
    QFETCH(QStringList, transfers);
    QFETCH(bool, disconnects);

    FakeManagementPeer peer;
    // The end marker goes last, so its release shows every chunk before it was handled.
    peer.connect().expect(kHandshake);
    for (const QByteArray &chunk : chunks)
        peer.send(chunk).sleep(30);
    peer.send(kEndMarker).waitClose();
    peer.install();

    Attempt attempt;
    QVERIFY(attempt.runner->connect(QStringLiteral("dev null\n"), QStringLiteral("alice"), QStringLiteral("s3\"cret\\")));
    // An ending attempt never reaches the end marker, so its reply lacks the release and the test
    // waits for the runner to go.
    if (disconnects) {
        QTRY_VERIFY_WITH_TIMEOUT(attempt.runner.isNull(), 20000);
        QCOMPARE(peer.received(), kHandshake + reply);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(peer.received(), kHandshake + reply + kRelease, 20000);
        attempt.runner->disconnect();
    }
    QCOMPARE(attempt.connected.count(), connected);
    // The 1 is the connecting emitted by connect() itself.
    QCOMPARE(attempt.connecting.count(), 1 + connecting);
    QCOMPARE(attempt.transfers(), transfers);
    QCOMPARE(attempt.disconnected.count(), 1);
}

void TestOpenVpnRunner::credentials_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    // An empty reply means the credentials must not be sent at all.
    QTest::addColumn<QByteArray>("reply"); // empty: must not be sent at all

    QTest::newRow("plain") << "alice" << "s3cret" << credentialsReply("\"alice\"", "\"s3cret\"");
    QTest::newRow("quote and backslash") << "a b" << "a\"\\" << credentialsReply("\"a b\"", "\"a\\\"\\\\\"");
    QTest::newRow("trailing backslash") << "bob\\" << "pw\\" << credentialsReply("\"bob\\\\\"", "\"pw\\\\\"");
    // A backslash already before a quote is escaped again, not taken as an escape.
    QTest::newRow("escaped quote already") << "x" << "a\\\"b" << credentialsReply("\"x\"", "\"a\\\\\\\"b\"");
    // Non-ASCII text is sent as UTF-8 without escaping.
    QTest::newRow("UTF-8") << QString::fromUtf8("jürgen") << QString::fromUtf8("пароль€")
                           << credentialsReply(QByteArray("\"jürgen\""), QByteArray("\"пароль€\""));
    QTest::newRow("empty password") << "alice" << "" << credentialsReply("\"alice\"", "\"\"");
    // Line feed, carriage return and NUL make the runner refuse the credentials instead of sending
    // them.
    QTest::newRow("line feed in password") << "alice" << "topsecret\nstate" << QByteArray();
    QTest::newRow("carriage return in user") << "topsecret\rx" << "pw" << QByteArray();
    // The explicit length keeps the NUL, which a plain literal would end at.
    QTest::newRow("NUL in password") << "alice" << QString::fromUtf16(u"topsecret\0x", 11) << QByteArray();
}

void TestOpenVpnRunner::credentials()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QByteArray, reply);

    FakeManagementPeer peer;
    peer.connect().expect(kHandshake).send(kQuery + "\r\n").send(kEndMarker).waitClose();
    peer.install();

    // Cleared so the "Credentials Rejected" count covers this row only.
    messages.clear();
    Attempt attempt;
    QVERIFY(attempt.runner->connect(QStringLiteral("dev null\n"), username, password));
    if (reply.isEmpty()) {
        // Refused like a failed verification, and never echoed in the log.
        QTRY_VERIFY_WITH_TIMEOUT(attempt.runner.isNull(), 20000);
        QCOMPARE(peer.received(), kHandshake);
        QVERIFY(messages.filter(QStringLiteral("Credentials Rejected")).size() == 1);
        QVERIFY(messages.filter(QStringLiteral("topsecret")).isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(peer.received(), kHandshake + reply + kRelease, 20000);
        attempt.runner->disconnect();
    }
    QCOMPARE(attempt.disconnected.count(), 1);
}

void TestOpenVpnRunner::holdIsReleasedAfterThePauseItAsks()
{
    // After a restart OpenVPN holds instead of pausing; the notice names the
    // pause it wanted, and the release waits that long.
    FakeManagementPeer peer;
    // The notice asks for a two-second pause; the peer then expects the release before waiting for
    // the close.
    peer.connect().expect(kHandshake).send(">HOLD:Waiting for hold release:2\r\n").expect(kRelease).waitClose();
    peer.install();

    Attempt attempt;
    QVERIFY(attempt.runner->connect(QStringLiteral("dev null\n"), QStringLiteral("alice"), QStringLiteral("pw")));
    // The timer starts once the handshake is seen, so the measured hold cannot include start-up
    // time.
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), kHandshake, 20000);
    QElapsedTimer held;
    held.start();
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), kHandshake + kRelease, 20000);
    // 1800 ms leaves 200 ms of slack under the two seconds asked for.
    QVERIFY2(held.elapsed() >= 1800, qPrintable(QString::number(held.elapsed())));
    attempt.runner->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(attempt.runner.isNull(), 20000);
    QCOMPARE(peer.failure(), QString());
}

void TestOpenVpnRunner::silentTunnelIsRestarted_data()
{
    // The counts are sent one every 300 ms after CONNECTED.
    QTest::addColumn<QByteArrayList>("counts"); // one a 300 ms, after CONNECTED
    QTest::addColumn<bool>("restarted");
    QByteArrayList sending, idle, answered;
    // Over eight counts, sending keeps the first figure at 500 while the second grows by 1000;
    // idle keeps both fixed; answered grows both.
    for (int i = 1; i <= 8; ++i) {
        sending << ">BYTECOUNT:500," + QByteArray::number(1000 * i) + "\r\n";
        idle << ">BYTECOUNT:500,1000\r\n";
        answered << ">BYTECOUNT:" + QByteArray::number(500 * i) + "," + QByteArray::number(1000 * i) + "\r\n";
    }
    QTest::newRow("sends, nothing comes back") << sending << true;
    QTest::newRow("idle") << idle << false;
    QTest::newRow("answered") << answered << false;
}

void TestOpenVpnRunner::silentTunnelIsRestarted()
{
    QFETCH(QByteArrayList, counts);
    QFETCH(bool, restarted);
    FakeManagementPeer peer;
    peer.connect().expect(kHandshake).send(">STATE:1,CONNECTED,SUCCESS,10.8.0.2,127.0.0.1,1194,,\r\n");
    for (const QByteArray &count : counts)
        peer.send(count).sleep(300);
    peer.send(kEndMarker).waitClose();
    peer.install();

    Attempt attempt;
    // A 1000 ms limit is passed by the 2400 ms the eight counts take.
    attempt.runner->setSilentTunnelMs(1000);
    QVERIFY(attempt.runner->connect(QStringLiteral("dev null\n"), QStringLiteral("alice"), QStringLiteral("pw")));
    // Waits for the end marker's release, so the whole series has been seen before the check for a
    // restart.
    QTRY_VERIFY_WITH_TIMEOUT(peer.received().endsWith(kRelease) && peer.received() != kHandshake, 20000);
    // A restart is asked for with SIGUSR1 only when one figure grows while the other stays still.
    QCOMPARE(peer.received().contains("signal SIGUSR1\n"), restarted);
    attempt.runner->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(attempt.runner.isNull(), 20000);
}

void TestOpenVpnRunner::offloadedTunnelIsCountedAtItsDevice()
{
    // Data channel offload: no byte counts from OpenVPN; the device that has
    // our tunnel address (here loopback's) counts instead.
    FakeManagementPeer peer;
    peer.connect().expect(kHandshake).send(">STATE:1,CONNECTED,SUCCESS,127.0.0.1,127.0.0.1,1194,,\r\n").sleep(4000);
    peer.send(kEndMarker).waitClose();
    peer.install();

    Attempt attempt;
    QVERIFY(attempt.runner->connect(QStringLiteral("dev null\n"), QStringLiteral("alice"), QStringLiteral("pw")));
    QTRY_VERIFY_WITH_TIMEOUT(!attempt.transfers().isEmpty(), 10000);
    const QStringList counts = attempt.transfers().first().split(QLatin1Char(','));
    // Both figures must be above zero, which only the device's counters can give here.
    QVERIFY2(counts.value(0).toULongLong() > 0 && counts.value(1).toULongLong() > 0, qPrintable(attempt.transfers().first()));
    attempt.runner->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(attempt.runner.isNull(), 20000);
}

void TestOpenVpnRunner::impostorIsRefused()
{
    FakeManagementPeer peer;
    const QString go = peer.dir() + QStringLiteral("/go");
    // The peer waits for the go file before connecting, leaving the listener open for the
    // impostor.
    peer.waitFile(go).connect().expect(kHandshake).send(kQuery + "\r\n")
        .send(">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n").waitClose();
    peer.install();

    Attempt attempt;
    QVERIFY(attempt.runner->connect(QStringLiteral("dev null\n"), QStringLiteral("alice"), QStringLiteral("pw")));
    QTRY_VERIFY_WITH_TIMEOUT(peer.started(), 20000);
    const QStringList address = managementAddress(peer);
    QCOMPARE(address.size(), 2);

    // Another local program gets to the listener first: it is dropped unanswered.
    ManagementClient impostor;
    QByteArray stolen;
    connect(&impostor, &QIODevice::readyRead, [&] { stolen += impostor.readAll(); });
    // The refusal is logged with a number, matched only as digits.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Management Connection Refused: \\d+$"));
    connectClient(impostor, address);
    QVERIFY(impostor.waitForConnected(5000));
    impostor.write(kQuery + "\r\n");
    // The impostor is dropped, nothing is written back, and the attempt goes on.
    QTRY_VERIFY_WITH_TIMEOUT(!isConnected(impostor), 10000);
    QCOMPARE(stolen, QByteArray());
    QCOMPARE(attempt.disconnected.count(), 0);

    // The real child is still let in afterwards.
    QFile(go).open(QIODevice::WriteOnly);
    // The real child connects after the go file and still gets the credentials.
    QTRY_COMPARE_WITH_TIMEOUT(attempt.connected.count(), 1, 20000);
    // The fake notes what it received while it waits for the close.
    QTRY_COMPARE(peer.received(), kHandshake + credentialsReply("\"alice\"", "\"pw\""));
    attempt.runner->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(attempt.runner.isNull(), 20000);
    QCOMPARE(peer.failure(), QString());
}

void TestOpenVpnRunner::tunnelEventsComeOnlyFromOpenVpn()
{
#ifndef Q_OS_LINUX
    QSKIP("OpenVPN sets the tunnel's network up itself here");
#else
    FakeManagementPeer peer;
    const QString go = peer.dir() + QStringLiteral("/go");
    peer.connect().expect(kHandshake).waitFile(go).send(">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n").waitClose();
    peer.install();
    Attempt attempt;
    QVERIFY(attempt.runner->connect(QStringLiteral("dev null\n"), QStringLiteral("alice"), QStringLiteral("pw")));
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), kHandshake, 20000);

    // A report of a complete tunnel on OpenVPN's own socket, but from another
    // process than OpenVPN: not heard, not answered.
    const QStringList args = peer.arguments();
    // The socket is the second argument after --plugin, following the plugin path.
    const QString socket = args.value(args.indexOf(QStringLiteral("--plugin")) + 2);
    QVERIFY2(socket.endsWith(QStringLiteral("/s")), qPrintable(socket));
    QLocalSocket stranger;
    QTest::ignoreMessage(QtWarningMsg, "Event Refused: not from this OpenVPN");
    stranger.connectToServer(socket);
    QVERIFY(stranger.waitForConnected(5000));
    // The 31 bytes include the NULs between entries and a final empty entry.
    stranger.write(QByteArray("script_type=route-up\0dev=null\0\0", 31));
    QVERIFY(stranger.waitForBytesWritten(5000));
    // The runner closes the stranger's connection without answering.
    QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QLocalSocket::UnconnectedState, 20000);
    QCOMPARE(stranger.readAll(), QByteArray());
    QCOMPARE(attempt.connected.count(), 0);

    // The same from OpenVPN (our plugin in the stand-in) completes the tunnel.
    QFile(go).open(QIODevice::WriteOnly);
    // The peer, running our plugin, reports after the go file, and the tunnel completes.
    QTRY_COMPARE_WITH_TIMEOUT(attempt.connected.count(), 1, 20000);
    attempt.runner->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(attempt.runner.isNull(), 20000);
    QCOMPARE(peer.failure(), QString());
#endif
}

void TestOpenVpnRunner::disconnectBeforeManagementConnection()
{
    FakeManagementPeer peer;
    const QString go = peer.dir() + QStringLiteral("/go");
    // The peer waits for the go file before connecting, so disconnect() comes first.
    peer.waitFile(go).connect();
    peer.install();

    Attempt attempt;
    QVERIFY(attempt.runner->connect(QStringLiteral("dev null\n"), QStringLiteral("alice"), QStringLiteral("pw")));
    QTRY_VERIFY_WITH_TIMEOUT(peer.started(), 20000);
    attempt.runner->disconnect();
    QCOMPARE(attempt.disconnected.count(), 1);
    // disconnected is emitted at once, but the runner stays until its process ends.
    QVERIFY(!attempt.runner.isNull()); // still waits for its process

    QFile(go).open(QIODevice::WriteOnly);
    QTRY_VERIFY_WITH_TIMEOUT(attempt.runner.isNull(), 20000);
    // The listener is gone by then, so the peer's connect fails.
    QVERIFY2(peer.failure().startsWith(QStringLiteral("connect failed")), qPrintable(peer.failure()));
    QCOMPARE(attempt.disconnected.count(), 1);
}

void TestOpenVpnRunner::processEndingReportsDisconnectedOnce()
{
    FakeManagementPeer peer;
    // The peer exits with code 1 after reporting a connected tunnel.
    peer.connect().expect(kHandshake).send(">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n").sleep(100).exit(1);
    peer.install();

    Attempt attempt;
    QVERIFY(attempt.runner->connect(QStringLiteral("dev null\n"), QStringLiteral("alice"), QStringLiteral("pw")));
    QTRY_VERIFY_WITH_TIMEOUT(attempt.runner.isNull(), 20000);
    QCOMPARE(attempt.connected.count(), 1);
    // The process ending emits disconnected once, after the one connected.
    QCOMPARE(attempt.disconnected.count(), 1);
}

void TestOpenVpnRunner::missingProgram()
{
    // With a missing program connect() fails synchronously, after emitting connecting and then
    // disconnected once.
    OpenVpnRunner::setProgram(QStringLiteral("/nonexistent/openvpn"));
    Attempt attempt;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^OpenVPN Process Error: \".+\"$"));
    const bool started = attempt.runner->connect(QStringLiteral("dev null\n"), QStringLiteral("a"), QStringLiteral("b"));
    // Reset before the checks so a failure here cannot leave the bad path for later tests.
    OpenVpnRunner::setProgram(FakeManagementPeer::program());
    QVERIFY(!started);
    QCOMPARE(attempt.connecting.count(), 1);
    QCOMPARE(attempt.disconnected.count(), 1);
    QTRY_VERIFY(attempt.runner.isNull());
    // Deleting itself afterwards emits no second disconnected.
    QCOMPARE(attempt.disconnected.count(), 1);
}

void TestOpenVpnRunner::startReportedLater()
{
    // Every process is built by LateReportingProcess until the factory is reset.
    OpenVpnProcess::setFactory([](QObject *parent) { return new LateReportingProcess(parent); });
    FakeManagementPeer peer;
    peer.connect().expect(kHandshake).send(">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n").waitClose();
    peer.install();
    Attempt attempt;
    const bool started = attempt.runner->connect(QStringLiteral("dev null\n"), QStringLiteral("a"), QStringLiteral("b"));
    QTRY_COMPARE_WITH_TIMEOUT(attempt.connected.count(), 1, 20000);
    attempt.runner->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(attempt.runner.isNull(), 20000);
    QCOMPARE(peer.failure(), QString());

    // A start refused later ends the attempt just the same.
    OpenVpnRunner::setProgram(QStringLiteral("/nonexistent/openvpn"));
    Attempt refused;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^OpenVPN Process Error: \".+\"$"));
    const bool refusedStarted = refused.runner->connect(QStringLiteral("dev null\n"), QStringLiteral("a"), QStringLiteral("b"));
    OpenVpnRunner::setProgram(FakeManagementPeer::program());
    // Both settings are restored before any check.
    OpenVpnProcess::setFactory(nullptr);
    QVERIFY(started);
    // The failure is reported 300 ms later, so connect() still returns true.
    QVERIFY(refusedStarted); // not known yet when connect returns
    QTRY_VERIFY_WITH_TIMEOUT(refused.runner.isNull(), 20000);
    QCOMPARE(refused.disconnected.count(), 1);
    QCOMPARE(refused.connected.count(), 0);
}

void TestOpenVpnRunner::unwritableTemporaryDirectory()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a directory even root cannot create files in");
#endif
    // Qt falls back to /tmp for a missing directory; /proc exists and refuses.
    const QByteArray previous = qgetenv("TMPDIR");
    // The attempt must fail at writing the configuration file.
    qputenv("TMPDIR", "/proc");
    Attempt attempt;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Config File Write Error: \".+\"$"));
    const bool started = attempt.runner->connect(QStringLiteral("dev null\n"), QStringLiteral("a"), QStringLiteral("b"));
    // Restored before the checks so a failure cannot leak the setting.
    qputenv("TMPDIR", previous);
    QVERIFY(!started);
    // The status must not stay at connecting.
    QCOMPARE(attempt.disconnected.count(), 1);
    QTRY_VERIFY(attempt.runner.isNull());
}

void TestOpenVpnRunner::shortWrite()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a file size limit");
#else
    // A file size limit makes the configuration write stop part-way.
    rlimit previous{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // SIGXFSZ is ignored so passing the limit makes the write fail instead of ending the test
    // process.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // 1024 bytes is far below the 8400 bytes of 1200 copies of "verb 3\n".
    small.rlim_cur = 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    Attempt attempt;
    // Our own text, unlike the toolkit's error strings, is not quoted.
    QTest::ignoreMessage(QtCriticalMsg, "Config File Write Error: Short write.");
    const bool started = attempt.runner->connect(QStringLiteral("verb 3\n").repeated(1200), QStringLiteral("a"), QStringLiteral("b"));
    // Both limit and signal handling are restored before the checks.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousSignal);
    QVERIFY(!started);
    QCOMPARE(attempt.disconnected.count(), 1);
    QTRY_VERIFY(attempt.runner.isNull());
#endif
}

QTEST_GUILESS_MAIN(TestOpenVpnRunner)
#include "tst_openvpnrunner.moc"
