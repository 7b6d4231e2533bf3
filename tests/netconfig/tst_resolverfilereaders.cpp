// The resolver file as a reader sees it while tunnels come and go, where the
// file is a mount point (as the lab's bind mount and the unit's
// ReadWritePaths make it) and so is rewritten in place: a reader reads it in
// a tight loop and must only ever find one whole file, never an empty or a
// cut-short one.
#include "systemdns.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using netconfig::SystemDns;
using netconfig::TunnelSettings;

namespace {

bool write(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TunnelSettings tunnel(const QStringList &servers, const QStringList &domains)
{
    TunnelSettings settings;
    settings.device = QStringLiteral("tun0");
    settings.dnsServers = servers;
    settings.searchDomains = domains;
    return settings;
}

// What a resolver takes from the text: its lines that are not blank and not
// comments.
QList<QByteArray> activeLines(const QByteArray &text)
{
    QList<QByteArray> lines;
    for (QByteArray line : text.split('\n')) {
        // As a resolver reads a line: a C string (a truncate leaves zero bytes
        // to a reader still copying).
        line.truncate(qstrnlen(line.constData(), uint(line.size())));
        if (!line.isEmpty() && line.at(0) != '#' && line.at(0) != ';')
            lines << line;
    }
    return lines;
}

// A reader may meet the file between two tunnels' settings, but every line it
// acts on must be a whole line of one of the files, and there must be a
// resolver: never an empty file, never a line cut short.
bool isWhole(const QByteArray &seen, const QList<QByteArray> &files)
{
    QSet<QByteArray> known;
    for (const QByteArray &file : files) {
        for (const QByteArray &line : activeLines(file))
            known.insert(line);
    }
    const QList<QByteArray> lines = activeLines(seen);
    const bool resolver = std::any_of(lines.begin(), lines.end(),
                                      [](const QByteArray &line) { return line.startsWith("nameserver "); });
    return resolver && std::all_of(lines.begin(), lines.end(),
                                   [&](const QByteArray &line) { return known.contains(line); });
}

} // namespace

class TestResolverFileReaders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_target = m_dir.filePath(QStringLiteral("resolv.conf"));
        const QString scratch = m_dir.filePath(QStringLiteral("mounted"));
        QVERIFY(write(m_target, "# underneath, never seen\n"));
        QVERIFY(write(scratch, QByteArray()));
        // The test runs in a mount namespace of its own (NAMESPACE): the mount
        // goes with it.
        QVERIFY2(::mount(QFile::encodeName(scratch).constData(), QFile::encodeName(m_target).constData(), nullptr,
                         MS_BIND, nullptr) == 0,
                 std::strerror(errno));
    }

    void cleanupTestCase() { ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH); }

    void readerNeverSeesPartOfAFile_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::newRow("shorter than any tunnel's") << QByteArray("nameserver 198.51.100.1\n");
        QTest::newRow("between the tunnels' lengths")
            << QByteArray("# from DHCP\nnameserver 198.51.100.1\nnameserver 198.51.100.2\nsearch home.test\n");
        QTest::newRow("longer than any tunnel's, no final line break")
            << QByteArray("# from DHCP on the home router of a family with a long comment line\n"
                          "nameserver 198.51.100.1\nnameserver 198.51.100.2\nnameserver 198.51.100.3\n"
                          "search home.test lan.home.test\noptions edns0 trust-ad rotate timeout:2");
    }

    void readerNeverSeesPartOfAFile()
    {
        QFETCH(QByteArray, original);
        QVERIFY(write(m_target, original));
        const TunnelSettings small = tunnel({"10.8.0.1"}, {});
        const TunnelSettings large = tunnel({"10.8.0.1", "203.0.113.53", "2001:db8::53"},
                                            {"corp.test", "eng.corp.test", "lab.corp.test"});
        const QList<QByteArray> files{original, SystemDns::resolvConfFor(small), SystemDns::resolvConfFor(large)};
        QVERIFY(files[1].size() < files[2].size());

        std::atomic<bool> stop{false};
        std::atomic<int> reads{0};
        std::atomic<int> bad{0};
        QByteArray firstBad;
        QSet<QByteArray> seen; // the settings in force the reader met
        const QByteArray path = QFile::encodeName(m_target);
        std::thread reader([&] {
            char buffer[8192];
            while (!stop) {
                const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    ++bad;
                    continue;
                }
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                ::close(fd);
                const QByteArray text(buffer, int(std::max<ssize_t>(n, 0)));
                ++reads;
                if (!isWhole(text, files)) {
                    if (bad++ == 0)
                        firstBad = text;
                    continue;
                }
                seen.insert(activeLines(text).join('\n'));
            }
        });

        bool ok = true;
        QString error;
        for (int round = 0; round < 600 && ok; ++round) {
            SystemDns dns(SystemDns::Method::ResolvConf, m_target);
            dns.apply(round % 2 ? large : small, [&](bool applied) { ok = ok && applied; });
            // In force while the tunnel runs: its settings alone.
            if (round < 2 && activeLines(read(m_target)) != activeLines(files[1 + round % 2])) {
                ok = false;
                error = QStringLiteral("applied: ") + QString::fromLatin1(read(m_target));
                break;
            }
            dns.restore([&](bool restored) { ok = ok && restored; });
            if (!ok && error.isEmpty())
                error = dns.errorString();
            // Give the reader a turn on a busy machine.
            if (round % 100 == 0)
                std::this_thread::yield();
        }
        stop = true;
        reader.join();

        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(read(m_target), original);
        QVERIFY2(bad == 0, qPrintable(QStringLiteral("%1 of %2 reads saw part of a file, first: \"%3\"")
                                          .arg(bad.load())
                                          .arg(reads.load())
                                          .arg(QString::fromLatin1(firstBad.toPercentEncoding(" #:\n")))));
        // The reader really read across the changes.
        QVERIFY2(seen.size() >= 2, qPrintable(QStringLiteral("%1 reads met only one state").arg(reads.load())));
    }

    // A change in place is journalled once, before it starts, with the text
    // it leaves; work handed to apply() runs once, while readers are waited
    // for, with the tunnel's lines already in force.
    void journalledOnceAndWorkDoneWhileReadersFinish()
    {
        const QByteArray original = "# from DHCP\nnameserver 198.51.100.1\n";
        QVERIFY(write(m_target, original));
        QList<QPair<QByteArray, QByteArray>> journal; // before, written
        QList<QByteArray> fileAtJournal;
        SystemDns dns(SystemDns::Method::ResolvConf, m_target);
        dns.setJournal([&](const QString &, const QByteArray &before, const QByteArray &written) {
            journal.append({before, written});
            fileAtJournal << read(m_target);
        });
        for (const TunnelSettings &settings : {tunnel({"10.8.0.1"}, {}), tunnel({"10.8.0.2"}, {"corp.test"})}) {
            journal.clear();
            fileAtJournal.clear();
            const QByteArray earlier = read(m_target);
            QList<QByteArray> inForceMeanwhile;
            bool applied = false;
            dns.apply(
                settings, [&](bool ok) { applied = ok; },
                [&] { inForceMeanwhile << activeLines(read(m_target)).join('\n'); });
            QVERIFY(applied);
            QCOMPARE(journal.size(), 1);
            QCOMPARE(journal.first().first, original);
            QCOMPARE(fileAtJournal.first(), earlier);
            QCOMPARE(journal.first().second, read(m_target));
            QCOMPARE(activeLines(read(m_target)), activeLines(SystemDns::resolvConfFor(settings)));
            QCOMPARE(inForceMeanwhile.size(), 1);
            // The new lines are on, the old ones not yet off.
            QVERIFY(inForceMeanwhile.first().contains("nameserver " + settings.dnsServers.first().toLatin1()));
            QVERIFY(inForceMeanwhile.first().contains(activeLines(earlier).first()));
        }
        bool restored = false;
        dns.restore([&](bool ok) { restored = ok; });
        QVERIFY(restored);
        QCOMPARE(read(m_target), original);
    }

private:
    QTemporaryDir m_dir;
    QString m_target;
};

QTEST_GUILESS_MAIN(TestResolverFileReaders)
#include "tst_resolverfilereaders.moc"
