#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private message bus (dbus-daemon with the session's rules, on a socket in
// a folder of the test's own) with a stand-in systemd-resolved on it
// (fakeresolved, beside the test): point DBUS_SYSTEM_BUS_ADDRESS at address()
// and org.freedesktop.resolve1 answers there, noting each call.
class StandInResolved
{
public:
    StandInResolved();
    ~StandInResolved(); // ends both

    StandInResolved(const StandInResolved &) = delete;
    StandInResolved &operator=(const StandInResolved &) = delete;

    // "" when the bus and the stand-in run, else what went wrong.
    QString start();
    QString address() const { return m_address; }
    // `environment` with the system bus pointed here.
    QProcessEnvironment environment(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) const;

    // The calls so far, in resolvectl's words with the link's index ("dns 1 10.8.0.1").
    QStringList calls() const;
    // Calls of `word` ("dns", "domain", "revert") fail from now on.
    bool refuse(const QString &word);
    // The next call of `word` is answered only after 5 s.
    bool hangOnce(const QString &word);
    // The held call has come.
    bool hangTaken(const QString &word) const;
    // Every call answered at once again.
    bool answerAll();

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_resolved;
    QString m_address;
};
