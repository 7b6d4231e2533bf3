#pragma once

#include "openvpnevent.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>

namespace netconfig {

// Makes a tunnel's pushed DNS servers the system's resolvers, and puts back
// what was there before once the tunnel is gone. The resolver file has one
// owner at a time, the first tunnel to apply; later ones wait their turn and
// take it over, with the file as it is then, when the owner restores it. So
// the file ends as it was before the first tunnel, whatever the order of
// starts and ends (within this process).
class SystemDns
{
public:
    enum class Method {
        ResolvConf, // rewrite the resolver file, restore it byte for byte
        Resolved,   // systemd-resolved over D-Bus: servers and the "~." routing domain on the tunnel link
    };

    // Resolved where systemd-resolved runs and the resolver file is its own.
    static Method detect(const QString &resolvConf = defaultResolvConf());
    static QString defaultResolvConf() { return QStringLiteral("/etc/resolv.conf"); }

    explicit SystemDns(Method method = detect(), const QString &resolvConf = defaultResolvConf());
    ~SystemDns();
    SystemDns(const SystemDns &) = delete;
    SystemDns &operator=(const SystemDns &) = delete;

    // Both report through `done` (with the resolver file at once, through
    // systemd-resolved once it has answered); one at a time.
    using Done = std::function<void(bool ok)>;
    // Nothing to do (true) when the server pushed no DNS server; true too
    // while another tunnel owns the resolver file (this one waits its turn).
    // `meanwhile` runs once before `done`: where the change has to wait (for
    // readers of a file changed in place, for systemd-resolved), during that
    // wait.
    void apply(const TunnelSettings &settings, Done done, std::function<void()> meanwhile = {});
    // Puts back what apply() replaced; true when nothing is left to do. A
    // resolver file that someone else rewrote meanwhile is left as it is.
    void restore(Done done);
    // Gives up a step still waiting for systemd-resolved: it ends now, as failed.
    void cancel();
    bool isApplied() const { return m_applied; }
    bool isWaiting() const { return m_waiting; }
    QString errorString() const { return m_error; }

    // Told before the resolver file at `path` is written (`before`: what it
    // held before the tunnel, `written`: what comes now) and, with both empty,
    // once it is put back: a journal that lets a later start undo a crashed
    // tunnel's file.
    using Journal = std::function<void(const QString &path, const QByteArray &before, const QByteArray &written)>;
    void setJournal(Journal journal) { m_journal = std::move(journal); }
    // Writes `content` to the resolver file at `path` the way apply() does.
    static bool putBack(const QString &path, const QByteArray &content);

    // The resolver file naming `settings`' servers and search domains.
    static QByteArray resolvConfFor(const TunnelSettings &settings);

private:
    // One call of systemd-resolved's manager (on the system bus), bounded in time.
    void callResolved(const QString &method, const QVariantList &arguments, const QString &what, Done done);
    void applyResolved(const TunnelSettings &settings, Done done);
    void applyResolvConf(const TunnelSettings &settings, Done done);
    // *left: what the file holds afterwards (`content`, unless rewritten in place).
    bool writeResolvConf(const QByteArray &content, QByteArray *left);
    QByteArray target() const;
    // What the file holds once `content` is written (in place: beside the old lines).
    QByteArray resultOf(const QByteArray &content) const;
    QByteArray journalChange(const QByteArray &wanted);
    void noteWritten(const QByteArray &expected, const QByteArray &written);
    static bool isMountPoint(const QByteArray &path);
    void handOver();

    Method m_method;
    QString m_resolvConf;
    QString m_device;
    int m_link = 0; // the device's index, as systemd-resolved names links
    QByteArray m_saved;   // the file as it was before apply()
    QByteArray m_written; // what apply() left there
    bool m_applied = false;
    TunnelSettings m_settings; // what is applied, or waits to be
    bool m_waiting = false;
    QString m_error;
    QObject m_calls; // owns the calls still waiting for systemd-resolved
    Journal m_journal;
    std::function<void()> m_meanwhile; // of the apply() under way, until it has run
};

} // namespace netconfig
