#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Drives the fake OpenVPN program "fakemanagementpeer" (built beside the tests):
// build a script, point OpenVpnRunner::setProgram() at program(), then read what
// the fake saw. The script runs in order; a failed step makes the fake exit 3
// and write failure().
//
//   FakeManagementPeer peer;
//   peer.connect().expect("hold release\n").send(">STATE:1,CONNECTED,SUCCESS,,\r\n").waitClose();
//   peer.install();                       // writes the script, sets FAKE_PEER_DIR
//   OpenVpnRunner::setProgram(FakeManagementPeer::program());
class FakeManagementPeer
{
public:
    FakeManagementPeer();

    static QString program();

    FakeManagementPeer &connect();                      // to the management port
    FakeManagementPeer &send(const QByteArray &bytes);  // exact bytes, one write
    FakeManagementPeer &print(const QByteArray &bytes); // to standard output, as OpenVPN's log
    FakeManagementPeer &expect(const QByteArray &bytes); // wait until received (after the last expect)
    FakeManagementPeer &sleep(int ms);
    FakeManagementPeer &waitFile(const QString &path);  // wait until the file exists
    FakeManagementPeer &waitClose();                    // wait until the runner closes the connection
    FakeManagementPeer &exit(int code);
    // Completes the tunnel now (the --up and --route-up scripts of its command
    // line, then the completion line), not just before the next CONNECTED line.
    FakeManagementPeer &complete();

    // Writes the script and points the fake at this peer's directory.
    void install() const;

    QString dir() const { return m_dir.path(); }
    QStringList arguments() const;     // the command line the fake was given
    QByteArray config() const;         // the configuration file's bytes at start
    QString configMode() const;        // its permissions in octal, e.g. "600"
    QByteArray received() const;       // everything the runner wrote so far
    QString failure() const;           // why the script stopped, if it did
    bool started() const;              // the fake has recorded its arguments
    bool completed() const;            // its scripts were answered, the tunnel is complete
    qint64 pid() const;                // its process id once started, else 0
    bool hasExited() const;            // started, and has ended (reaped or not)

private:
    FakeManagementPeer &add(const QByteArray &line);
    QByteArray read(const QString &name) const;

    QTemporaryDir m_dir;
    QByteArray m_script;
};
